#pragma once
// The wire work of the four chat protocols (the OpenAI-compatible chat
// completions, Gemini generate-content, Anthropic messages and the Cloudflare
// Worker text route), shared by every text client: request headers and
// bodies, the one-off corrective re-posts, what kind of answer a service gave
// (the one reading of its statuses and error texts), and reading the text out
// of a reply. Each client keeps its own error type, error texts and what it
// does with each kind of answer; nothing here raises an error of its own.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/http.h"
#include "support/json_io.h"
#include "support/net_retry.h"

namespace chat_wire {

inline constexpr std::string_view ANTHROPIC_API_VERSION = "2023-06-01";

// One POST of a JSON body; the client decides address, headers and time-out.
using Poster = std::function<http::Response(const Json& body)>;

// The largest chat reply read, in bytes; a longer one ends the transfer while
// it is being read (TransportError TooLarge). A long article is well under
// 1 MB, so this is far more than any real reply.
inline constexpr std::size_t MAX_REPLY_BYTES = 8u << 20;
// How much of a service's error text a message shows, in characters.
inline constexpr std::size_t ERROR_CHARS = 300;

// HTTP 500, 502, 503 and 504: worth sending the same request again.
bool is_transient_status(long status);
// A service's text for an error message: the secret redacted first, then cut
// to n characters (http::error_text).
inline std::string error_text(std::string_view text, std::string_view secret,
                              std::size_t n = ERROR_CHARS) {
  return http::error_text(text, secret, n);
}
// error_text of an answer's body.
std::string body_start(const http::Response& resp, std::string_view secret,
                       std::size_t n = ERROR_CHARS);

// A POST of the body written by the JSON writer (stray bytes of a prompt are
// sent as U+FFFD instead of failing), its reply capped at MAX_REPLY_BYTES.
http::Request json_post(std::string url, http::Headers headers, const Json& body, double timeout);

// What one exchange with a corrective re-post gave: the first answer and,
// when a re-post answered 200, that answer.
struct Exchange {
  http::Response first;
  std::optional<http::Response> repaired;
  std::optional<http::Response> failed_repost;  // a re-post that did not answer 200
  const http::Response& result() const { return repaired ? *repaired : first; }
};

// ---- What kind of answer a chat service gave ----
// One rule for the OpenAI-compatible, Anthropic and Gemini services: 200 is
// the reply, 429 a rate limit, 500, 502, 503 and 504 a passing failure worth
// asking again, and any other status a refusal that asking again does not
// mend. Each client words every kind in its own sentences and error type; a
// client that waits out a rate limit like any passing failure treats the two
// kinds alike.
enum class Answer { ok, rate_limited, transient, refused };

struct Reading {
  Answer kind = Answer::ok;
  // A rate limit's wait as the service gave it (unset when it gave none, and
  // for every other kind); net_retry reads it.
  std::optional<Json> retry_after;
};

// An exchange of the OpenAI-compatible or Anthropic service: the kind of its
// first answer, except that a corrective re-post that answered 200 makes it
// ok (the reply is ex.result()). A rate limit's wait is the first answer's
// Retry-After header text.
Reading read_exchange(const Exchange& ex);
// One Gemini answer; a rate limit's wait is the one its body suggests
// (gemini_retry_delay), in seconds.
Reading read_gemini(const http::Response& resp);
// The wait Gemini suggests in a 429 body (its RetryInfo "retryDelay"), in seconds.
std::optional<double> gemini_retry_delay(const http::Response& resp);

// ---- What kind of answer the Worker's text route gave ----
enum class WorkerAnswer {
  ok,                // 200: the reply
  not_set_up,        // a 500 naming what the Worker's own set-up lacks: asking again won't mend it
  transient,         // 500, 502, 503 or 504: worth asking again
  no_text_route,     // 404: a Worker deployed before the text route
  old_image_worker,  // an image-only Worker read the text model id as an image model
  allowance_spent,   // the Workers AI daily allowance of the account is used up
  refused,           // any other status, 429 included: not asked again
};
// The kind of one answer of the Worker's text route, tested in this order:
// ok, not_set_up, transient, no_text_route, old_image_worker,
// allowance_spent, refused. detail is the Worker's error text as the client
// reads it out of the answer (which member, and what stands in when there is
// none, is the client's own); it is looked at only for a status other than 200.
WorkerAnswer read_worker_text(long status, std::string_view detail);

// The plain sentence for an AI service that could not be reached, naming it
// and where it was asked: "The local AI gateway at 127.0.0.1:20128 is not
// answering. Is it running?" for an address on this machine, "The AI service
// at <host> ..." for any other. No class names or library texts.
std::string unreachable_message(const http::TransportError& e);

// Runs one attempt through the shared retry wrapper; when the retries ran out
// on a transient failure, raises the client's own Error with the prefix and
// the last failure's message. Every other failure passes through unchanged.
// A transport failure that outlasted the retries is raised as the client's
// Error with unreachable_message's sentence.
template <class Error, class F>
http::Response with_retries(F&& attempt, const net_retry::RetryOptions& options,
                            const std::string& exhausted_prefix) {
  try {
    return net_retry::call_with_retry(std::forward<F>(attempt), options);
  } catch (const net_retry::RetryableError& e) {
    throw Error(exhausted_prefix + e.what());
  } catch (const http::TransportError& e) {
    if (e.kind == http::FailureKind::BlockedDestination || e.kind == http::FailureKind::TooLarge)
      throw;
    throw Error(unreachable_message(e));
  }
}

// ---- OpenAI-compatible chat completions ----
http::Headers openai_headers(std::string_view key);
// The token budget: the floor raises it for the reasoning families only.
std::int64_t openai_token_budget(std::string_view model, std::int64_t max_tokens,
                                 std::int64_t floor);
// {"model", "messages": [system, user], "stream": false, the token limit, "temperature"}.
Json openai_body(std::string_view model, std::string_view system_prompt,
                 std::string_view user_prompt, std::int64_t budget, double temperature);
// Posts the body; a 400 that asks for the other token-limit member is posted
// once more with the member renamed. The body itself is never changed.
Exchange openai_exchange(const Poster& post, const Json& body);

// ---- Anthropic messages ----
http::Headers anthropic_headers(std::string_view key);
// {"model", "max_tokens", "system", "messages": [user], "temperature" when the model takes one}.
Json anthropic_body(std::string_view model, std::int64_t max_tokens, std::string_view system_prompt,
                    std::string_view user_prompt, double temperature);
// Posts the body; a 400 naming a token ceiling below the body's budget is
// posted once with that ceiling, and a 400 about a deprecated temperature once
// without "temperature". The two repairs never combine.
Exchange anthropic_exchange(const Poster& post, const Json& body);
// The "text" of every "text" block of "content", joined, untrimmed.
std::string anthropic_text(const Json& reply);

// ---- Gemini generate-content ----
// The key travels in a header only: addresses end up in error texts and logs.
http::Headers gemini_headers(std::string_view key);
// base + "/models/" + the model id (percent-encoded, so an id can never change
// the path or add a query) + ":generateContent".
std::string gemini_url(std::string_view base, std::string_view model);
// The one user turn: [{"role": "user", "parts": [{"text": prompt}]}].
Json gemini_contents(std::string_view prompt);
// {"parts": [{"text": text}]}.
Json gemini_parts(std::string_view text);
// The first candidate's content parts, their "text" joined, untrimmed;
// nullopt when "candidates", "content" or "parts" is missing or the list is empty.
std::optional<std::string> gemini_text(const Json& reply);
// The first candidate's "finishReason", "" when there is none.
std::string gemini_finish_reason(const Json& reply);

// ---- Cloudflare Worker text route ----
http::Headers worker_headers(std::string_view secret);
// The Worker address without its trailing "/" characters.
std::string worker_base(std::string_view url);
// {"model", "prompt", "system_prompt", "max_tokens", "temperature"}.
Json worker_text_body(std::string_view model, std::string_view prompt,
                      std::string_view system_prompt, std::int64_t max_tokens, double temperature);
// The Workers AI daily allowance is spent: its code 4006 as a number standing
// alone ("4006: ...", "(4006)"; not "14006", "4006.5" or an id such as
// "9f1a-4006-b2c3"), or its wording ("daily free allocation", "used up your
// daily").
bool is_daily_allowance_error(std::string_view detail);
// The Worker's own set-up is incomplete (no AUTH_TOKEN secret, no Workers AI
// binding): its 500 says what to set, and asking again changes nothing.
bool is_worker_settings_error(std::string_view detail);

}  // namespace chat_wire
