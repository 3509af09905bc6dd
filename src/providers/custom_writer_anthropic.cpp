#include "providers/custom_writer_anthropic.h"

#include "support/net_retry.h"
#include "support/token_compat.h"
#include "support/unicode.h"

namespace custom_writer {

const std::vector<std::pair<std::string, std::string>> ANTHROPIC_CURATED_MODELS = {
    {"claude-opus-4-8", "Claude Opus 4.8 \u2014 flagship, highest cost"},
    {"claude-sonnet-5", "Claude Sonnet 5 \u2014 balanced, recommended default"},
    {"claude-haiku-4-5-20251001", "Claude Haiku 4.5 \u2014 fastest/cheapest"},
};

std::string extract_anthropic_err(const http::Response& resp) {
  auto j = json_io::try_parse(resp.body);
  if (j && j->is_object()) {
    const Json err = json_io::get_object(*j, "error");
    const std::string msg = json_io::get_string(err, "message");
    if (!msg.empty()) return msg;
  }
  return "Unknown Anthropic error (HTTP " + std::to_string(resp.status) + ")";
}

AnthropicClient::AnthropicClient(std::string_view key, ClientEnv env)
    : api_key(unicode::strip(key)), env_(std::move(env)) {}

GeneratedArticle AnthropicClient::generate_article(std::string_view prompt, std::string_view model,
                                                   std::int64_t max_tok,
                                                   std::string_view system_prompt,
                                                   double temperature, bool raw) const {
  if (api_key.empty()) throw WriterError("Anthropic API key is not configured.");
  const http::Headers headers = {{"x-api-key", api_key},
                                 {"anthropic-version", std::string(ANTHROPIC_API_VERSION)},
                                 {"content-type", "application/json"}};
  Json body = Json::object();
  body["model"] = std::string(model);
  body["max_tokens"] = max_tok;
  body["system"] = std::string(system_prompt);
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", std::string(prompt)}}});
  if (token_compat::anthropic_accepts_temperature(model)) body["temperature"] = temperature;
  const std::string url = env_.anthropic_base + "/messages";

  auto post = [&](const Json& b) {
    return http::send({.method = "POST",
                       .url = url,
                       .headers = headers,
                       .body = json_io::dump(b),
                       .timeout = env_.request_timeout});
  };
  auto exchange = [&]() -> http::Response {
    http::Response first = post(body);
    const long s = first.status;
    if (s == 429 || s == 500 || s == 502 || s == 503 || s == 504)
      throw net_retry::RetryableError("Anthropic HTTP " + std::to_string(s) + " (transient)");
    if (s == 400) {
      const auto limit = token_compat::parse_anthropic_max_tokens_limit(first.body);
      if (limit && *limit != 0 && *limit < max_tok) {
        Json capped = body;
        capped["max_tokens"] = *limit;
        http::Response r = post(capped);
        if (r.status == 200) return r;
      }
      if (token_compat::is_temperature_deprecated_error(first.body)) {
        Json plain = body;
        plain.erase("temperature");
        http::Response r = post(plain);
        if (r.status == 200) return r;
      }
    }
    if (s != 200) throw WriterError(extract_anthropic_err(first));
    return first;
  };

  http::Response reply;
  try {
    reply = net_retry::call_with_retry(exchange,
                                       {.what = "Anthropic article call", .sleeper = env_.sleeper});
  } catch (const WriterError&) {
    throw;
  } catch (const net_retry::RetryableError& e) {
    throw WriterError(std::string("Anthropic kept returning transient errors: ") + e.what());
  }

  const Json j = reply.json();
  std::string text;
  if (j.is_object()) {
    for (const auto& block : json_io::get_array(j, "content")) {
      if (block.is_object() && json_io::get_string(block, "type") == "text")
        text += json_io::get_string(block, "text");
    }
  }
  text = unicode::strip(text);
  if (text.empty()) {
    const Json stop = j.is_object() && j.contains("stop_reason") ? j["stop_reason"] : Json();
    if (stop == "max_tokens")
      throw WriterError(
          "Claude hit the output token limit before producing text. Raise Max Tokens in Custom "
          "Writer \u2192 Settings.");
    const std::string reason = stop.is_string() ? stop.get<std::string>()
                               : stop.is_null() ? "None"
                                                : stop.dump();
    throw WriterError("Claude returned no text (stop_reason: " + reason + ").");
  }
  text = strip_fences(text);
  std::int64_t tokens = 0;
  if (j.is_object()) {
    const Json usage = json_io::get_object(j, "usage");
    tokens = json_io::get_int(usage, "input_tokens") + json_io::get_int(usage, "output_tokens");
  }
  if (raw) return GeneratedArticle{"", text, tokens};
  return parse_title_body(text, tokens);
}

std::vector<ModelEntry> AnthropicClient::fetch_models() const {
  if (api_key.empty()) throw WriterError("Anthropic API key not set.");
  http::Response r =
      http::send({.url = env_.anthropic_base + "/models",
                  .headers = {{"x-api-key", api_key},
                              {"anthropic-version", std::string(ANTHROPIC_API_VERSION)}},
                  .timeout = env_.list_timeout});
  if (r.status != 200) throw WriterError(extract_anthropic_err(r));
  std::vector<ModelEntry> out;
  for (const auto& m : json_io::get_array(r.json(), "data")) {
    if (!m.is_object()) continue;
    const std::string id = json_io::get_string(m, "id");
    out.push_back({id, id});
  }
  return out;
}

}  // namespace custom_writer
