/*
 * Sends a prompt to the chat-completions endpoint and turns the reply into an article, and lists
 * the models the endpoint offers. generate_article builds headers and body once, runs the exchange
 * under with_retries, then reads text and token count from the reply. Failures it detects leave as
 * WriterError, worded from the reply's own error message when extract_err finds one. Both requests
 * need a non-empty api_key, checked before anything is sent.
 */
#include "providers/custom_writer_openai.h"

#include "support/chat_wire.h"
#include "support/token_compat.h"
#include "support/unicode.h"

namespace custom_writer {
namespace {

std::string unknown_error(long status) {
  return "Unknown OpenAI error (HTTP " + std::to_string(status) + ")";
}

}  // namespace

// A body that is not a JSON object gives "", which callers take as the cue for their own fallback
// text. {"error":{"message":"bad key"}} gives "bad key".
std::string extract_err(const http::Response& resp) {
  auto j = json_io::try_parse(resp.body);
  if (!j || !j->is_object()) return "";
  const Json err = json_io::get_object(*j, "error");
  return json_io::get_string(err, "message");
}

// Stripping makes a key of blanks only count as empty, so the checks before each request catch it.
OpenAIClient::OpenAIClient(std::string_view key, ClientEnv env)
    : api_key(unicode::strip(key)), env_(std::move(env)) {}

GeneratedArticle OpenAIClient::generate_article(std::string_view prompt, std::string_view model,
                                                std::int64_t max_tok,
                                                std::string_view system_prompt, double temperature,
                                                bool raw) const {
  if (api_key.empty()) throw WriterError("OpenAI API key is not configured.");
  const http::Headers headers = chat_wire::openai_headers(api_key);
  const Json body = chat_wire::openai_body(
      model, system_prompt, prompt,
      chat_wire::openai_token_budget(model, max_tok, max_tokens_floor), temperature);
  const std::string url = env_.openai_base + "/chat/completions";

  // The body is a parameter, so openai_exchange decides what each post carries.
  const chat_wire::Poster post = [&](const Json& b) {
    return http::send(chat_wire::json_post(url, headers, b, env_.request_timeout));
  };
  auto attempt = [&]() -> http::Response {
    chat_wire::Exchange ex = chat_wire::openai_exchange(post, body);
    if (exchange_answered(ex, "OpenAI")) return ex.result();
    // The gateway's message of the answer that ended the exchange: the
    // re-post's when the re-post failed too.
    const http::Response& last = ex.failed_repost ? *ex.failed_repost : ex.first;
    const std::string msg = chat_wire::error_text(extract_err(last), api_key);
    throw WriterError(msg.empty() ? unknown_error(last.status) : msg);
  };

  const http::Response reply = chat_wire::with_retries<WriterError>(
      attempt, {.what = "OpenAI article call", .sleeper = env_.sleeper},
      "OpenAI kept returning transient errors: ");

  const Json j = reply.json();  // a 200 that is not JSON reaches the caller as it is
  std::string content;
  std::string finish_reason;
  // Shape is checked level by level: a reply without a usable first choice leaves both strings
  // empty and ends below as an answer without text. Later choices are ignored.
  if (j.is_object()) {
    const Json choices = json_io::get_array(j, "choices");
    if (!choices.empty() && choices[0].is_object()) {
      content = json_io::get_string(json_io::get_object(choices[0], "message"), "content");
      finish_reason = json_io::get_string(choices[0], "finish_reason");
    }
  }
  const std::string text = strip_fences(content);
  const std::int64_t tokens =
      j.is_object() ? json_io::get_int(json_io::get_object(j, "usage"), "total_tokens") : 0;
  // Returns before the empty-text check, so a raw caller gets empty content where an article
  // caller gets an exception.
  if (raw) return GeneratedArticle{"", unicode::strip(text), tokens};
  if (unicode::strip(text).empty()) {
    // An answer without text is a failed generation, not an empty article.
    if (finish_reason == "length")
      throw WriterError(
          "OpenAI hit the output token limit before producing text. Raise Max Tokens in Settings.");
    throw WriterError(
        "OpenAI returned no text" +
        (finish_reason.empty() ? std::string(".") : " (finish_reason: " + finish_reason + ").") +
        " Try again or pick another model.");
  }
  return parse_title_body(text, tokens);
}

// Sends one request with no retry, under list_timeout.
std::vector<ModelEntry> OpenAIClient::fetch_models() const {
  if (api_key.empty()) throw WriterError("OpenAI API key not set.");
  http::Response r = http::send({.url = env_.openai_base + "/models",
                                 .headers = {{"Authorization", "Bearer " + api_key}},
                                 .timeout = env_.list_timeout});
  if (r.status != 200) {
    const std::string msg = chat_wire::error_text(extract_err(r), api_key);
    throw WriterError(msg.empty() ? "Could not retrieve OpenAI model list." : msg);
  }
  const Json j = r.json();
  std::vector<std::string> ids;
  for (const auto& m : json_io::get_array(j, "data")) {
    if (!m.is_object() || !m.contains("id") || !m["id"].is_string()) continue;
    std::string id = m["id"].get<std::string>();
    // A case-sensitive match anywhere in the id: "chatgpt-4o-latest" stays, "o3" goes.
    if (id.find("gpt") != std::string::npos) ids.push_back(std::move(id));
  }
  // Descending text order, not numeric: "gpt-5" precedes "gpt-4o", but "gpt-10" would follow both.
  std::sort(ids.begin(), ids.end(), std::greater<>());
  std::vector<ModelEntry> out;
  for (auto& id : ids) out.push_back({id, id});
  return out;
}

}  // namespace custom_writer
