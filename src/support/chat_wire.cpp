#include "support/chat_wire.h"

#include <algorithm>

#include "support/regex.h"
#include "support/settings_value.h"
#include "support/token_compat.h"
#include "support/unicode.h"

namespace chat_wire {

namespace {

// "host:port" of an address, without scheme, user and path ("" for none).
std::string host_and_port(std::string_view url) {
  if (auto at = url.find("://"); at != std::string_view::npos) url.remove_prefix(at + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}

bool on_this_machine(std::string_view where) {
  std::string host(where);
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.find(']') == std::string::npos ? host.size() : host.find(']') - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  host = unicode::lower(host);
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

std::string unreachable_message(const http::TransportError& e) {
  const std::string where = host_and_port(e.url);
  const bool local = on_this_machine(where);
  const std::string service = local ? "The local AI gateway" : "The AI service";
  const std::string at = where.empty() ? "" : " at " + where;
  switch (e.kind) {
    case http::FailureKind::ReadTimeout:
      return service + at + " did not answer in time. Try again, or pick a faster model.";
    case http::FailureKind::SSLError:
      return "The secure connection to " + (local ? std::string("the local AI gateway") : "the AI service") +
             at + " failed; check its address and this computer's date and time.";
    case http::FailureKind::NameResolution:
      return "The address of " + (local ? std::string("the local AI gateway") : "the AI service") +
             at + " could not be found; check it in Settings and this computer's connection.";
    case http::FailureKind::ConnectionError:
    case http::FailureKind::ConnectTimeout:
      return local ? service + at + " is not answering. Is it running?"
                   : service + at + " is not answering; check its address and this computer's "
                                    "connection.";
    default:
      return service + at + " could not be reached; its answer broke off or was not usable.";
  }
}

bool is_transient_status(long status) {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

std::string body_start(const http::Response& resp, std::string_view secret, std::size_t n) {
  return error_text(resp.body, secret, n);
}

// ---- What kind of answer ----

namespace {

Answer kind_of(long status) {
  if (status == 200) return Answer::ok;
  if (status == 429) return Answer::rate_limited;
  if (is_transient_status(status)) return Answer::transient;
  return Answer::refused;
}

}  // namespace

Reading read_exchange(const Exchange& ex) {
  const Answer kind = kind_of(ex.first.status);
  if (kind == Answer::rate_limited) {
    const std::string wait = ex.first.header("Retry-After");
    return {kind, wait.empty() ? std::nullopt : std::optional<Json>(Json(wait))};
  }
  // A re-post is made only after a 400, so only a refusal can be mended.
  if (kind == Answer::refused && ex.repaired) return {Answer::ok, std::nullopt};
  return {kind, std::nullopt};
}

Reading read_gemini(const http::Response& resp) {
  const Answer kind = kind_of(resp.status);
  if (kind != Answer::rate_limited) return {kind, std::nullopt};
  const std::optional<double> wait = gemini_retry_delay(resp);
  return {kind, wait ? std::optional<Json>(Json(*wait)) : std::nullopt};
}

std::optional<double> gemini_retry_delay(const http::Response& resp) {
  const auto j = json_io::try_parse(resp.body);
  if (!j || !j->is_object() || !j->contains("error")) return std::nullopt;
  const Json& err = j->at("error");
  if (!err.is_object() || !err.contains("details")) return std::nullopt;
  const Json& details = err.at("details");
  if (!details.is_array()) return std::nullopt;
  for (const Json& d : details) {
    if (!d.is_object()) return std::nullopt;
    if (!d.contains("retryDelay")) continue;
    const Json& v = d["retryDelay"];
    if (!json_io::truthy(v)) continue;
    if (!v.is_string() && !v.is_number()) return std::nullopt;
    std::string text = v.is_string() ? v.get<std::string>() : json_io::dump(v);
    while (!text.empty() && text.back() == 's') text.pop_back();
    return settings_value::real(text);
  }
  return std::nullopt;
}

http::Request json_post(std::string url, http::Headers headers, const Json& body, double timeout) {
  return http::Request{.method = "POST",
                       .url = std::move(url),
                       .headers = std::move(headers),
                       .body = json_io::dump(body),
                       .timeout = timeout,
                       .max_body_bytes = MAX_REPLY_BYTES};
}

// ---- OpenAI-compatible ----

http::Headers openai_headers(std::string_view key) {
  return {{"Authorization", "Bearer " + std::string(key)}, {"Content-Type", "application/json"}};
}

std::int64_t openai_token_budget(std::string_view model, std::int64_t max_tokens,
                                 std::int64_t floor) {
  if (floor != 0 && token_compat::uses_max_completion_tokens(model))
    return std::max(max_tokens, floor);
  return max_tokens;
}

Json openai_body(std::string_view model, std::string_view system_prompt,
                 std::string_view user_prompt, std::int64_t budget, double temperature) {
  Json messages = Json::array();
  messages.push_back(Json{{"role", "system"}, {"content", std::string(system_prompt)}});
  messages.push_back(Json{{"role", "user"}, {"content", std::string(user_prompt)}});
  return token_compat::build_openai_payload(model, messages, budget, temperature);
}

Exchange openai_exchange(const Poster& post, const Json& body) {
  Exchange ex{post(body), std::nullopt, std::nullopt};
  if (ex.first.status == 400 && token_compat::is_wrong_token_param_error(ex.first.body)) {
    http::Response second = post(token_compat::swap_token_param(body));
    if (second.status == 200) {
      ex.repaired = std::move(second);
    } else {
      ex.failed_repost = std::move(second);
    }
  }
  return ex;
}

// ---- Anthropic ----

http::Headers anthropic_headers(std::string_view key) {
  return {{"x-api-key", std::string(key)},
          {"anthropic-version", std::string(ANTHROPIC_API_VERSION)},
          {"content-type", "application/json"}};
}

Json anthropic_body(std::string_view model, std::int64_t max_tokens, std::string_view system_prompt,
                    std::string_view user_prompt, double temperature) {
  Json body = Json::object();
  body["model"] = std::string(model);
  body["max_tokens"] = max_tokens;
  body["system"] = std::string(system_prompt);
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", std::string(user_prompt)}}});
  if (token_compat::anthropic_accepts_temperature(model)) body["temperature"] = temperature;
  return body;
}

Exchange anthropic_exchange(const Poster& post, const Json& body) {
  Exchange ex{post(body), std::nullopt, std::nullopt};
  if (ex.first.status != 400) return ex;
  const std::int64_t budget = json_io::get_int(body, "max_tokens");
  const auto ceiling = token_compat::parse_anthropic_max_tokens_limit(ex.first.body);
  if (ceiling && *ceiling != 0 && *ceiling < budget) {
    Json capped = body;
    capped["max_tokens"] = *ceiling;
    http::Response r = post(capped);
    if (r.status == 200) {
      ex.repaired = std::move(r);
      return ex;
    }
    ex.failed_repost = std::move(r);
  }
  if (token_compat::is_temperature_deprecated_error(ex.first.body)) {
    Json plain = body;
    plain.erase("temperature");
    http::Response r = post(plain);
    if (r.status == 200) {
      ex.repaired = std::move(r);
      return ex;
    }
    ex.failed_repost = std::move(r);
  }
  return ex;
}

std::string anthropic_text(const Json& reply) {
  std::string text;
  if (!reply.is_object()) return text;
  for (const auto& block : json_io::get_array(reply, "content"))
    if (block.is_object() && json_io::get_string(block, "type") == "text")
      text += json_io::get_string(block, "text");
  return text;
}

// ---- Gemini ----

http::Headers gemini_headers(std::string_view key) {
  return {{"Content-Type", "application/json"}, {"x-goog-api-key", std::string(key)}};
}

std::string gemini_url(std::string_view base, std::string_view model) {
  return std::string(base) + "/models/" + http::url_encode(model) + ":generateContent";
}

Json gemini_parts(std::string_view text) {
  return Json{{"parts", Json::array({Json{{"text", std::string(text)}}})}};
}

Json gemini_contents(std::string_view prompt) {
  Json turn = Json::object();
  turn["role"] = "user";
  turn["parts"] = Json::array({Json{{"text", std::string(prompt)}}});
  return Json::array({turn});
}

std::optional<std::string> gemini_text(const Json& reply) {
  if (!reply.is_object() || !reply.contains("candidates")) return std::nullopt;
  const Json& cands = reply["candidates"];
  if (!cands.is_array() || cands.empty() || !cands[0].is_object()) return std::nullopt;
  const Json& cand = cands[0];
  if (!cand.contains("content") || !cand["content"].is_object()) return std::nullopt;
  const Json& content = cand["content"];
  if (!content.contains("parts") || !content["parts"].is_array()) return std::nullopt;
  std::string text;
  for (const auto& part : content["parts"])
    if (part.is_object()) text += json_io::get_string(part, "text");
  return text;
}

std::string gemini_finish_reason(const Json& reply) {
  if (!reply.is_object()) return "";
  const Json cands = json_io::get_array(reply, "candidates");
  if (cands.empty() || !cands[0].is_object()) return "";
  const Json& cand = cands[0];
  if (!cand.contains("finishReason") || cand["finishReason"].is_null()) return "";
  return cand["finishReason"].is_string() ? cand["finishReason"].get<std::string>()
                                          : cand["finishReason"].dump();
}

// ---- Cloudflare Worker ----

http::Headers worker_headers(std::string_view secret) {
  return {{"X-Auth-Token", std::string(secret)}, {"Content-Type", "application/json"}};
}

std::string worker_base(std::string_view url) { return unicode::rstrip_chars(url, "/"); }

Json worker_text_body(std::string_view model, std::string_view prompt,
                      std::string_view system_prompt, std::int64_t max_tokens, double temperature) {
  Json body = Json::object();
  body["model"] = std::string(model);
  body["prompt"] = std::string(prompt);
  body["system_prompt"] = std::string(system_prompt);
  body["max_tokens"] = max_tokens;
  body["temperature"] = temperature;
  return body;
}

bool is_daily_allowance_error(std::string_view detail) {
  static const rx::Regex marker(
      R"((?<![\w.\-])4006(?![\w\-]|\.\d)|daily\s+free\s+allocation|used\s+up\s+your\s+daily)",
      rx::I);
  return marker.test(unicode::sanitize(detail));
}

bool is_worker_settings_error(std::string_view detail) {
  return detail.starts_with("The Worker has no ");
}

namespace {

// An old image-only Worker read the text model id as an image model: its
// refusal names both image models.
bool is_old_image_worker_error(std::string_view detail) {
  return detail.find("flux-1-schnell") != std::string_view::npos &&
         detail.find("sdxl-base") != std::string_view::npos;
}

}  // namespace

WorkerAnswer read_worker_text(long status, std::string_view detail) {
  if (status == 200) return WorkerAnswer::ok;
  if (status == 500 && is_worker_settings_error(detail)) return WorkerAnswer::not_set_up;
  if (is_transient_status(status)) return WorkerAnswer::transient;
  if (status == 404) return WorkerAnswer::no_text_route;
  if (is_old_image_worker_error(detail)) return WorkerAnswer::old_image_worker;
  if (is_daily_allowance_error(detail)) return WorkerAnswer::allowance_spent;
  return WorkerAnswer::refused;
}

}  // namespace chat_wire
