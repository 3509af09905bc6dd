/*
 * Generates articles and lists models over Anthropic's HTTP API. An article call checks the key,
 * builds one JSON body, and hands a posting function to the shared exchange and retry helpers. The
 * final reply is then reduced to text, stripped of code fences and split into title and body,
 * unless the caller asks for raw text. Failures reach the caller as WriterError, worded from the
 * service's own error message where there is one.
 */
#include "providers/custom_writer_anthropic.h"

#include "support/chat_wire.h"
#include "support/unicode.h"

namespace custom_writer {

const std::vector<std::pair<std::string, std::string>> ANTHROPIC_CURATED_MODELS = {
    {"claude-opus-4-8", "Claude Opus 4.8 \u2014 flagship, highest cost"},
    {"claude-sonnet-5", "Claude Sonnet 5 \u2014 balanced, recommended default"},
    {"claude-haiku-4-5-20251001", "Claude Haiku 4.5 \u2014 fastest/cheapest"},
};

// Falls back in steps: a body that is not a JSON object, or one whose error message is empty,
// gives the generic text with the status, such as "Unknown Anthropic error (HTTP 502)".
std::string extract_anthropic_err(const http::Response& resp) {
  auto j = json_io::try_parse(resp.body);
  if (j && j->is_object()) {
    const Json err = json_io::get_object(*j, "error");
    const std::string msg = json_io::get_string(err, "message");
    if (!msg.empty()) return msg;
  }
  return "Unknown Anthropic error (HTTP " + std::to_string(resp.status) + ")";
}

// Stripping here means a key of blanks alone counts as not configured in the checks below.
AnthropicClient::AnthropicClient(std::string_view key, ClientEnv env)
    : api_key(unicode::strip(key)), env_(std::move(env)) {}

GeneratedArticle AnthropicClient::generate_article(std::string_view prompt, std::string_view model,
                                                   std::int64_t max_tok,
                                                   std::string_view system_prompt,
                                                   double temperature, bool raw) const {
  if (api_key.empty()) throw WriterError("Anthropic API key is not configured.");
  const http::Headers headers = chat_wire::anthropic_headers(api_key);
  const Json body = chat_wire::anthropic_body(model, max_tok, system_prompt, prompt, temperature);
  const std::string url = env_.anthropic_base + "/messages";

  // The body is a parameter, not a capture, because the exchange may post a repaired body in place
  // of the one it was given.
  const chat_wire::Poster post = [&](const Json& b) {
    return http::send(chat_wire::json_post(url, headers, b, env_.request_timeout));
  };
  // Runs once per attempt and starts from the unmodified body each time. A passing failure leaves
  // through the exception that exchange_answered raises, so the throw below is reached for
  // refusals alone.
  auto exchange = [&]() -> http::Response {
    chat_wire::Exchange ex = chat_wire::anthropic_exchange(post, body);
    if (exchange_answered(ex, "Anthropic")) return ex.result();
    // After a failed repair the first answer's error is the one shown.
    throw WriterError(chat_wire::error_text(extract_anthropic_err(ex.first), api_key));
  };

  const http::Response reply = chat_wire::with_retries<WriterError>(
      exchange, {.what = "Anthropic article call", .sleeper = env_.sleeper},
      "Anthropic kept returning transient errors: ");

  const Json j = reply.json();
  std::string text = chat_wire::anthropic_text(j);
  text = unicode::strip(text);
  if (text.empty()) {
    // A reply without a stop reason yields a null value, which the comparison below treats as
    // different from "max_tokens".
    const Json stop = j.is_object() && j.contains("stop_reason") ? j["stop_reason"] : Json();
    if (stop == "max_tokens")
      throw WriterError(
          "Claude hit the output token limit before producing text. Raise Max Tokens in Custom "
          "Writer \u2192 Settings.");
    // Strings are shown as they are, null as "None", and other JSON types in their serialised
    // form.
    const std::string reason = stop.is_string() ? stop.get<std::string>()
                               : stop.is_null() ? "None"
                                                : stop.dump();
    throw WriterError("Claude returned no text (stop_reason: " + reason + ").");
  }
  text = strip_fences(text);
  std::int64_t tokens = 0;
  if (j.is_object()) {
    const Json usage = json_io::get_object(j, "usage");
    // Input and output are added: 1200 and 800 give 2000.
    tokens = json_io::get_int(usage, "input_tokens") + json_io::get_int(usage, "output_tokens");
  }
  // Raw callers get an empty title and the unsplit text, so they must not rely on the title field.
  if (raw) return GeneratedArticle{"", text, tokens};
  return parse_title_body(text, tokens);
}

std::vector<ModelEntry> AnthropicClient::fetch_models() const {
  if (api_key.empty()) throw WriterError("Anthropic API key not set.");
  http::Response r =
      http::send({.url = env_.anthropic_base + "/models",
                  .headers = {{"x-api-key", api_key},
                              {"anthropic-version", std::string(chat_wire::ANTHROPIC_API_VERSION)}},
                  .timeout = env_.list_timeout});
  if (r.status != 200) throw WriterError(chat_wire::error_text(extract_anthropic_err(r), api_key));
  std::vector<ModelEntry> out;
  for (const auto& m : json_io::get_array(r.json(), "data")) {
    if (!m.is_object()) continue;
    const std::string id = json_io::get_string(m, "id");
    // The id doubles as the label, since no display name is read from the reply.
    out.push_back({id, id});
  }
  return out;
}

}  // namespace custom_writer
