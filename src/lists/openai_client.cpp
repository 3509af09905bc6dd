// The chat entry, the credential state and the four chat back-ends.
#include "lists/openai_client.h"

#include <mutex>

#include "support/chat_wire.h"
#include "support/net_retry.h"
#include "support/openai_models.h"
#include "support/settings_keys.h"
#include "support/unicode.h"

namespace openai_client {
namespace {

std::mutex g_state_mu;
Credentials g_creds;  // written on the Tk thread, read by every chat call
Environment g_env;

std::string status_text(long status) { return std::to_string(status); }

net_retry::RetryOptions retry_options(const char* what, const Environment& env) {
  return net_retry::RetryOptions{.what = what, .sleeper = env.sleeper};
}

chat_wire::Poster poster(const std::string& url, const http::Headers& headers, double timeout) {
  return [url, headers, timeout](const Json& body) {
    return http::send(chat_wire::json_post(url, headers, body, timeout));
  };
}

// A 200 answer that is not JSON is no reply of the service: the address is
// likely wrong (a proxy's or portal's page answered instead).
Json reply_json(const http::Response& resp, const char* service, std::string_view secret) {
  auto j = json_io::try_parse(resp.body);
  if (!j)
    throw ChatError(std::string(service) +
                      " answered with something that is not JSON; check the service address. "
                      "The answer began: " +
                      chat_wire::body_start(resp, secret));
  return *j;
}

// What one attempt does with the kind of answer a service gave, worded alike
// on the OpenAI-style, Gemini and Anthropic routes by the service's name: a
// rate limit and a passing failure are asked again, any other refusal ends
// the call with the status and the start of the answer's body. `answer` is
// the service's first answer of the attempt.
void raise_unless_ok(const chat_wire::Reading& reading, const http::Response& answer,
                     const std::string& service, std::string_view key) {
  switch (reading.kind) {
    case chat_wire::Answer::ok: return;
    case chat_wire::Answer::rate_limited:
      throw net_retry::RateLimitError(service + " returned HTTP 429 (rate limit)",
                                      reading.retry_after);
    case chat_wire::Answer::transient:
      throw net_retry::RetryableError(service + " returned HTTP " + status_text(answer.status) +
                                      " (transient)");
    case chat_wire::Answer::refused: break;
  }
  throw ChatError(service + " returned HTTP " + status_text(answer.status) + ": " +
                  chat_wire::body_start(answer, key));
}

// The Worker's error text in an answer: its "error" member (an "error" that
// is not text is shown as the JSON it is), else the whole body.
std::string worker_detail(const http::Response& resp) {
  if (auto j = json_io::try_parse(resp.body); j && j->is_object() && j->contains("error")) {
    const Json& e = (*j)["error"];
    return e.is_string() ? e.get<std::string>() : json_io::dump(e);
  }
  return resp.body;
}

}  // namespace

const std::string FORMAT_RULES =
    "\n\nFormatting rules (always follow these):\n"
    "- Never use an em dash (\u2014). Use a comma, colon, or a new sentence instead.\n"
    "- Keep paragraphs short: at most 3 sentences each. If you'd naturally write more, split into "
    "two or more paragraphs (separated by a blank line). But don't create several one-sentence "
    "paragraphs in a row.\n"
    "- Bold 2-4 of the most important words or short phrases per paragraph using **double "
    "asterisks** (markdown bold), the way a skimmable blog post would, highlighting key terms, "
    "numbers, or standout features. Don't bold entire sentences.\n"
    "- Every sentence starts with a capital letter.\n"
    "- Never write in third person about yourself; you're speaking directly to the reader.\n"
    "- Never mention 'testing' or 'trying' the product yourself. Write from research and publicly "
    "available information, not hands-on experience.";

Credentials credentials_of(const config_manager::Config& cfg) {
  return cfg.read([](const Json& map) {
    return Credentials{
        .gemini_api_key = settings_keys::text(map, "gemini_api_key"),
        .anthropic_api_key = settings_keys::text(map, "anthropic_api_key"),
        .cf_worker_url = settings_keys::text(map, "cf_worker_url"),
        .cf_worker_secret = settings_keys::text(map, "cf_worker_secret"),
        .openai_max_tokens_floor = settings_keys::whole(map, "openai_max_tokens"),
        .openai_call_direct = settings_keys::flag(map, "openai_call_direct"),
        .openai_direct_api_key = settings_keys::text(map, "openai_direct_api_key"),
    };
  });
}

void set_credentials(const Credentials& in) {
  Credentials c;
  c.gemini_api_key = unicode::strip(in.gemini_api_key);
  c.anthropic_api_key = unicode::strip(in.anthropic_api_key);
  c.cf_worker_url = unicode::strip(in.cf_worker_url);
  c.cf_worker_secret = unicode::strip(in.cf_worker_secret);
  c.openai_max_tokens_floor = in.openai_max_tokens_floor;
  c.openai_call_direct = in.openai_call_direct;
  c.openai_direct_api_key = unicode::strip(in.openai_direct_api_key);
  std::lock_guard lock(g_state_mu);
  g_creds = std::move(c);
}

Credentials credentials() {
  std::lock_guard lock(g_state_mu);
  return g_creds;
}

void set_environment(Environment env) {
  std::lock_guard lock(g_state_mu);
  g_env = std::move(env);
}

Environment environment() {
  std::lock_guard lock(g_state_mu);
  return g_env;
}

std::string provider_for(std::string_view model) {
  const std::string m = unicode::lower(model);
  if (m.starts_with("gemini")) return "gemini";
  if (m.starts_with("claude")) return "anthropic";
  if (m.starts_with("cf-free")) return "cloudflare";
  return "openai";
}

std::string chat(std::string_view api_key, std::string_view model, std::string_view system_prompt,
                 std::string_view user_prompt, const ChatOptions& options) {
  if (openai_models::is_section_header(model))
    throw ChatError(std::string(openai_models::NOT_A_MODEL));
  std::string full(user_prompt);
  if (options.apply_format_rules) full += FORMAT_RULES;
  const std::string route = provider_for(model);
  if (route == "gemini")
    return chat_gemini(model, system_prompt, full, options.max_tokens, options.temperature);
  if (route == "anthropic")
    return chat_anthropic(model, system_prompt, full, options.max_tokens, options.temperature);
  if (route == "cloudflare")
    return chat_cloudflare(model, system_prompt, full, options.max_tokens, options.temperature);
  return chat_openai(api_key, model, system_prompt, full, options.max_tokens, options.temperature);
}

// ---- OpenAI-compatible -------------------------------------------------------

std::string chat_openai(std::string_view api_key, std::string_view model,
                        std::string_view system_prompt, std::string_view full_prompt,
                        std::int64_t max_tokens, double temperature) {
  const Credentials creds = credentials();
  const Environment env = environment();
  const bool direct = creds.openai_call_direct;
  const std::string key = direct ? creds.openai_direct_api_key : std::string(api_key);
  const std::string& url = direct ? env.direct_endpoint : env.openai_endpoint;
  const Json body = chat_wire::openai_body(
      model, system_prompt, full_prompt,
      chat_wire::openai_token_budget(model, max_tokens, creds.openai_max_tokens_floor),
      temperature);
  const chat_wire::Poster post = poster(url, chat_wire::openai_headers(key), env.timeout);

  auto attempt = [&]() -> http::Response {
    chat_wire::Exchange ex = chat_wire::openai_exchange(post, body);
    raise_unless_ok(chat_wire::read_exchange(ex), ex.first, "OpenAI", key);
    return ex.result();
  };

  const http::Response reply = chat_wire::with_retries<ChatError>(
      attempt, retry_options("OpenAI API call", env),
      "OpenAI kept returning transient errors after several retries: ");

  const Json j = reply_json(reply, "OpenAI", key);
  auto shape = [](const std::string& what) {
    return ChatError("Unexpected OpenAI response shape: " + what);
  };
  if (!j.is_object()) throw shape("the reply is not an object");
  if (!j.contains("choices")) throw shape("'choices'");
  const Json& choices = j["choices"];
  if (!choices.is_array()) throw shape("'choices' is not a list");
  if (choices.empty()) throw shape("list index out of range");
  if (!choices[0].is_object()) throw shape("the first choice is not an object");
  if (!choices[0].contains("message")) throw shape("'message'");
  const Json& message = choices[0]["message"];
  if (!message.is_object()) throw shape("'message' is not an object");
  if (!message.contains("content")) throw shape("'content'");
  const Json& content = message["content"];
  if (!content.is_string()) throw shape("'content' is not text");
  return unicode::strip(content.get<std::string>());
}

// ---- Gemini ------------------------------------------------------------------

std::string chat_gemini(std::string_view model, std::string_view system_prompt,
                        std::string_view full_prompt, std::int64_t max_tokens, double temperature) {
  const std::string key = credentials().gemini_api_key;
  if (key.empty()) throw ChatError("Gemini model selected but no Gemini API key is configured.");
  const Environment env = environment();

  Json body = Json::object();
  body["system_instruction"] = chat_wire::gemini_parts(system_prompt);
  body["contents"] = chat_wire::gemini_contents(full_prompt);
  Json gen = Json::object();
  gen["temperature"] = temperature;
  gen["maxOutputTokens"] = max_tokens;
  body["generationConfig"] = gen;
  const chat_wire::Poster post = poster(chat_wire::gemini_url(env.gemini_base, model),
                                        chat_wire::gemini_headers(key), env.timeout);

  auto attempt = [&]() -> http::Response {
    http::Response r = post(body);
    raise_unless_ok(chat_wire::read_gemini(r), r, "Gemini", key);
    return r;
  };

  const http::Response reply = chat_wire::with_retries<ChatError>(
      attempt, retry_options("Gemini API call", env),
      "Gemini kept returning transient errors after several retries: ");

  const Json j = reply_json(reply, "Gemini", key);
  if (auto text = chat_wire::gemini_text(j)) return unicode::strip(*text);
  throw ChatError(
      "Empty/blocked Gemini response (finishReason=" + chat_wire::gemini_finish_reason(j) +
      "): " + chat_wire::error_text(json_io::dump(j, {.ensure_ascii = false}), key));
}

// ---- Anthropic ---------------------------------------------------------------

std::string chat_anthropic(std::string_view model, std::string_view system_prompt,
                           std::string_view full_prompt, std::int64_t max_tokens,
                           double temperature) {
  const std::string key = credentials().anthropic_api_key;
  if (key.empty()) throw ChatError("Claude model selected but no Anthropic API key is configured.");
  const Environment env = environment();
  const Json body =
      chat_wire::anthropic_body(model, max_tokens, system_prompt, full_prompt, temperature);
  const chat_wire::Poster post =
      poster(env.anthropic_base + "/messages", chat_wire::anthropic_headers(key), env.timeout);

  auto attempt = [&]() -> http::Response {
    chat_wire::Exchange ex = chat_wire::anthropic_exchange(post, body);
    raise_unless_ok(chat_wire::read_exchange(ex), ex.first, "Anthropic", key);
    return ex.result();
  };

  const http::Response reply = chat_wire::with_retries<ChatError>(
      attempt, retry_options("Anthropic API call", env),
      "Anthropic kept returning transient errors after several retries: ");

  const Json j = reply_json(reply, "Anthropic", key);
  const std::string text = unicode::strip(chat_wire::anthropic_text(j));
  if (!text.empty()) return text;
  std::string stop = "unknown";
  if (j.is_object() && j.contains("stop_reason")) {
    const Json& s = j["stop_reason"];
    stop = s.is_string() ? s.get<std::string>() : s.is_null() ? "None" : json_io::dump(s);
  }
  if (stop == "max_tokens")
    throw ChatError("Claude hit the output token limit before producing text. Raise Max Tokens.");
  throw ChatError("Claude returned no text (stop_reason=" + stop + ").");
}

// ---- Cloudflare Worker -------------------------------------------------------

std::string chat_cloudflare(std::string_view model, std::string_view system_prompt,
                            std::string_view full_prompt, std::int64_t max_tokens,
                            double temperature) {
  const Credentials creds = credentials();
  const std::string base = chat_wire::worker_base(creds.cf_worker_url);
  const std::string& secret = creds.cf_worker_secret;
  if (base.empty() || secret.empty())
    throw ChatError(
        "Cloudflare free model selected, but the Worker URL/secret aren't configured. Set them in "
        "Settings \u2192 AI images (the same Worker also serves free text models).");
  const Environment env = environment();
  const http::Request req = chat_wire::json_post(
      base + "/text", chat_wire::worker_headers(secret),
      chat_wire::worker_text_body(model, full_prompt, system_prompt, max_tokens, temperature),
      env.timeout);

  auto attempt = [&]() -> http::Response {
    http::Response r = http::send(req);
    const long s = r.status;
    const std::string detail = s == 200 ? std::string() : worker_detail(r);
    switch (chat_wire::read_worker_text(s, detail)) {
      case chat_wire::WorkerAnswer::ok: return r;
      case chat_wire::WorkerAnswer::not_set_up:
        throw ChatError("The Cloudflare Worker isn't set up: " +
                        chat_wire::error_text(detail, secret));
      case chat_wire::WorkerAnswer::transient:
        throw net_retry::RetryableError("Cloudflare Worker HTTP " + status_text(s) +
                                        " (transient)");
      case chat_wire::WorkerAnswer::no_text_route:
        throw ChatError(
            "This Worker doesn't have the /text route yet. Redeploy your Worker from the updated "
            "cloudflare_worker/worker.js.");
      case chat_wire::WorkerAnswer::old_image_worker:
        throw ChatError(
            "This Worker is still running the OLD image-only code (no /text route), so it read "
            "your text model name as an image model and rejected it. Redeploy your Worker from "
            "the updated cloudflare_worker/worker.js to enable free text models.");
      case chat_wire::WorkerAnswer::allowance_spent:
        throw ChatError(
            "Cloudflare's daily Workers AI allowance (10,000 neurons) is used up -- shared between "
            "images and free text models. It resets at 00:00 UTC. Switch to a paid provider until "
            "then.");
      case chat_wire::WorkerAnswer::refused: break;
    }
    throw ChatError("Cloudflare Worker returned HTTP " + status_text(s) + ": " +
                    chat_wire::error_text(detail, secret));
  };

  const http::Response reply =
      chat_wire::with_retries<ChatError>(attempt, retry_options("Cloudflare Worker text call", env),
                                         "Cloudflare Worker kept returning transient errors: ");

  const Json j = reply_json(reply, "The Cloudflare Worker", secret);
  std::string text;
  if (j.is_object() && j.contains("content") && j["content"].is_string())
    text = unicode::strip(j["content"].get<std::string>());
  if (text.empty()) throw ChatError("Cloudflare Worker returned no text.");
  return text;
}

}  // namespace openai_client
