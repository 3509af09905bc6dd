/*
 * Holds the default article prompt and the step that turns a classified chat exchange into control
 * flow. An answered exchange and a refusal come back as true and false, while passing failures
 * leave as an exception, so callers handle just two outcomes.
 */
#include "providers/custom_writer_defs.h"

#include "support/net_retry.h"

namespace custom_writer {

// Adjacent literals join into one string with nothing between them, so each piece must carry its
// own space at a break.
const std::string DEFAULT_SYSTEM_PROMPT =
    "You are an expert content writer. Write comprehensive, well-structured, SEO-optimised "
    "informational articles in HTML format. IMPORTANT: Your response MUST start with exactly this "
    "JSON on the very first line, nothing before it: "
    "{\"title\":\"Your Article Title Here\"}"
    " \u2014 then a blank line \u2014 then the HTML article body. No <html>/<body> tags. No preamble "
    "before the JSON. Do NOT repeat the title as an <h1> (or any heading) at the start of the body "
    "\u2014 the title is handled separately. Begin the body with an intro paragraph. Use <h2> and "
    "<h3> for section headings only; never use <h1> in the body. Write natural, specific titles. Do "
    "NOT use filler phrases like "
    "\"The Complete Guide\", \"Comprehensive Guide\", \"Ultimate Guide\", \"Detailed Guide\", or "
    "\"Everything You Need to Know\""
    ". Do not repeat the same exact keyword phrase many times \u2014 write naturally and vary your "
    "wording; forced keyword repetition reads as spam. Use proper headings (h2, h3), paragraphs, and "
    "lists where appropriate.";

bool exchange_answered(const chat_wire::Exchange& ex, std::string_view service) {
  switch (chat_wire::read_exchange(ex).kind) {
    case chat_wire::Answer::ok: return true;
    case chat_wire::Answer::rate_limited:
    case chat_wire::Answer::transient:
      // The status comes from the first answer of the exchange, giving for example "Anthropic HTTP
      // 529 (transient)".
      throw net_retry::RetryableError(std::string(service) + " HTTP " +
                                      std::to_string(ex.first.status) + " (transient)");
    case chat_wire::Answer::refused: break;
  }
  // On false the caller must raise its own error, as there is no usable result.
  return false;
}

}  // namespace custom_writer
