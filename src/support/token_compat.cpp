#include "support/token_compat.h"

#include <charconv>

#include "support/regex.h"
#include "support/unicode.h"

namespace token_compat {
namespace {

template <class Table>
bool starts_with_any(const std::string& id, const Table& table) {
  for (std::string_view p : table) {
    if (id.starts_with(p)) return true;
  }
  return false;
}

bool contains(const std::string& hay, std::string_view needle) {
  return hay.find(needle) != std::string::npos;
}

}  // namespace

std::string bare_model(std::string_view model) {
  std::string s = unicode::lower(unicode::strip(model));
  if (auto pos = s.find(" -- "); pos != std::string::npos) s.resize(pos);
  return unicode::strip(s);
}

bool uses_max_completion_tokens(std::string_view model) {
  return starts_with_any(bare_model(model), REASONING_PREFIXES);
}

bool accepts_custom_temperature(std::string_view model) {
  return !starts_with_any(bare_model(model), FIXED_TEMPERATURE_PREFIXES);
}

bool anthropic_accepts_temperature(std::string_view model) {
  return !starts_with_any(bare_model(model), ANTHROPIC_NO_TEMPERATURE_PREFIXES);
}

Json build_openai_payload(std::string_view model, const Json& messages, std::int64_t max_tokens,
                          std::optional<double> temperature) {
  Json body = Json::object();
  body["model"] = std::string(model);
  body["messages"] = messages;
  body["stream"] = false;
  body[uses_max_completion_tokens(model) ? "max_completion_tokens" : "max_tokens"] = max_tokens;
  if (temperature && accepts_custom_temperature(model)) body["temperature"] = *temperature;
  return body;
}

bool is_wrong_token_param_error(std::string_view error_text) {
  std::string t = unicode::lower(error_text);
  return contains(t, "unsupported parameter") && contains(t, "max_tokens") &&
         contains(t, "max_completion_tokens");
}

Json swap_token_param(const Json& payload) {
  Json copy = payload;
  if (!copy.is_object()) return copy;
  auto move_field = [&copy](const char* from, const char* to) {
    Json v = copy[from];
    copy.erase(from);
    copy.erase(to);
    copy[to] = std::move(v);
  };
  if (copy.contains("max_tokens")) {
    move_field("max_tokens", "max_completion_tokens");
  } else if (copy.contains("max_completion_tokens")) {
    move_field("max_completion_tokens", "max_tokens");
  }
  return copy;
}

std::optional<std::int64_t> parse_anthropic_max_tokens_limit(std::string_view error_text) {
  auto m = rx::cached(ANTHROPIC_MAX_TOKENS_RE, rx::I).search(error_text);
  if (!m) return std::nullopt;
  std::string_view g = m->group(1);
  std::int64_t v = 0;
  auto res = std::from_chars(g.data(), g.data() + g.size(), v);
  if (res.ec != std::errc() || res.ptr != g.data() + g.size()) {
    // Digits of another script: the number value of each code point.
    std::u32string u = unicode::to_u32(unicode::nfkc(g));
    v = 0;
    for (char32_t c : u) {
      if (c < U'0' || c > U'9') return std::nullopt;
      v = v * 10 + static_cast<std::int64_t>(c - U'0');
    }
  }
  return v;
}

bool is_temperature_deprecated_error(std::string_view error_text) {
  std::string t = unicode::lower(error_text);
  return contains(t, "temperature") && contains(t, "deprecated");
}

}  // namespace token_compat
