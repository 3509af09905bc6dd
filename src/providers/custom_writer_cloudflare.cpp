/*
 * Generates articles through the /text route of the user's Worker and offers a fixed list of free
 * models. One request is built up front and sent on each attempt; the status and error message of
 * the answer are classified by the shared wire code, and each class gets its own outcome: the
 * reply, a retry, or a WriterError telling the user what to do. The text of a good reply is
 * stripped of code fences and, unless raw, split into title and body.
 */
#include "providers/custom_writer_cloudflare.h"

#include "support/chat_wire.h"
#include "support/net_retry.h"
#include "support/unicode.h"

namespace custom_writer {

const std::vector<std::pair<std::string, std::string>> CLOUDFLARE_FREE_MODELS = {
    {"cf-free-llama-3.1-8b", "Llama 3.1 8B Instruct \u2014 free, solid general quality"},
    {"cf-free-llama-3.3-70b", "Llama 3.3 70B (fast) \u2014 free, stronger reasoning"},
    {"cf-free-mistral-7b", "Mistral 7B Instruct \u2014 free, lightweight"},
    {"cf-free-qwen-14b", "Qwen 1.5 14B Chat \u2014 free, good multilingual"},
};

// Accepts an error of any JSON shape: a string is returned bare, while an object such as
// {"code":5} is returned as that JSON text. An empty or otherwise falsy error counts as absent and
// gives the generic message with the status.
std::string worker_text_err(const http::Response& resp) {
  auto j = json_io::try_parse(resp.body);
  if (j && j->is_object() && j->contains("error") && json_io::truthy((*j)["error"])) {
    const Json& e = (*j)["error"];
    return e.is_string() ? e.get<std::string>() : e.dump();
  }
  return "Cloudflare Worker error (HTTP " + std::to_string(resp.status) + ")";
}

// The address is stripped before it is reduced to the Worker's base, and the base must suit having
// "/text" appended to it later.
CloudflareClient::CloudflareClient(std::string_view url, std::string_view secret, ClientEnv env)
    : worker_url(chat_wire::worker_base(unicode::strip(url))),
      worker_secret(unicode::strip(secret)),
      env_(std::move(env)) {}

GeneratedArticle CloudflareClient::generate_article(std::string_view prompt, std::string_view model,
                                                    std::int64_t max_tok,
                                                    std::string_view system_prompt,
                                                    double temperature, bool raw) const {
  // Both values are needed, so one missing is enough to stop before a request is made.
  if (worker_url.empty() || worker_secret.empty())
    throw WriterError(
        "Cloudflare Worker URL/secret aren't configured. Set them in Varnisk \u2192 Settings \u2192 "
        "AI images (the same Worker used for images also serves free text models).");
  // Built outside the lambda because nothing in it changes between attempts.
  const http::Request req = chat_wire::json_post(
      worker_url + "/text", chat_wire::worker_headers(worker_secret),
      chat_wire::worker_text_body(model, prompt, system_prompt, max_tok, temperature),
      env_.request_timeout);

  auto exchange = [&]() -> http::Response {
    http::Response r = http::send(req);
    const long s = r.status;
    // The error text is read only for statuses other than 200; the classifier needs it beside the
    // status, since one status can stand for several causes.
    const std::string msg = s == 200 ? std::string() : worker_text_err(r);
    switch (chat_wire::read_worker_text(s, msg)) {
      case chat_wire::WorkerAnswer::ok: return r;
      case chat_wire::WorkerAnswer::not_set_up:
        throw WriterError("The Cloudflare Worker isn't set up: " +
                          chat_wire::error_text(msg, worker_secret));
      case chat_wire::WorkerAnswer::transient:
        // This type marks a failure worth asking again, unlike the WriterErrors around it, which
        // waiting would not cure.
        throw net_retry::RetryableError("Cloudflare Worker HTTP " + std::to_string(s) +
                                        " (transient)");
      case chat_wire::WorkerAnswer::no_text_route:
        throw WriterError(
            "This Worker doesn't have the /text route yet. Redeploy your Worker from the updated "
            "cloudflare_worker/worker.js (adds free text models alongside the existing image "
            "routes).");
      case chat_wire::WorkerAnswer::old_image_worker:
        throw WriterError(
            "This Worker is still running the OLD image-only code (no /text route), so it read "
            "your text model name as an image model and rejected it. Redeploy your Worker from "
            "the updated cloudflare_worker/worker.js to enable free text models.");
      case chat_wire::WorkerAnswer::allowance_spent:
        throw WriterError(
            "Cloudflare's daily Workers AI allowance (10,000 neurons) is used up -- shared between "
            "images and free text models on this account. It resets at 00:00 UTC. Switch to a "
            "paid provider (OpenAI/Gemini/Anthropic) until then.");
      // Leaves the switch for the throw below, which shows the Worker's own message.
      case chat_wire::WorkerAnswer::refused: break;
    }
    throw WriterError(chat_wire::error_text(msg, worker_secret));
  };

  const http::Response reply = chat_wire::with_retries<WriterError>(
      exchange, {.what = "Cloudflare Worker text call", .sleeper = env_.sleeper},
      "Cloudflare Worker kept returning transient errors: ");
  const Json j = reply.json();
  std::string text;
  // Missing or non-string content leaves the text empty, so it ends in the same error as a blank
  // answer.
  if (j.is_object() && j.contains("content") && j["content"].is_string())
    text = unicode::strip(j["content"].get<std::string>());
  if (text.empty()) throw WriterError("Cloudflare Worker returned no text.");
  text = strip_fences(text);
  // The token count is reported as 0 on both paths because no usage figure is read from the
  // Worker's reply.
  if (raw) return GeneratedArticle{"", text, 0};
  return parse_title_body(text, 0);
}

// Makes no request and needs no address or secret; a change to the table above is what changes
// this list.
std::vector<ModelEntry> CloudflareClient::fetch_models() const {
  std::vector<ModelEntry> out;
  for (const auto& [id, label] : CLOUDFLARE_FREE_MODELS) out.push_back({id, label});
  return out;
}

}  // namespace custom_writer
