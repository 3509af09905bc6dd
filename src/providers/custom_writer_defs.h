#pragma once
// What the Custom Writer's text providers share: the two generation error
// types, the default article system prompt with its first-line contract, and
// the seams (service addresses, clock, sleep) that tests replace.
#include <string>
#include <string_view>

#include "support/errors.h"
#include "support/timing.h"
#include "writing/custom_writer_cleanup.h"

namespace custom_writer {

// A recoverable generation error; the message is complete and meant for the user.
struct WriterError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// A Gemini model's daily request cap is reached: the job waits for the next
// quota day instead of failing.
struct DailyCapError : WriterError {
  using WriterError::WriterError;
};

// The default system prompt of article generation. It makes the model open
// its reply with {"title":"..."} on the first line, then a blank line, then
// the HTML body.
extern const std::string DEFAULT_SYSTEM_PROMPT;

// What the job run needs of a text provider: the router implements it, and
// tests can stand in for it.
class ArticleWriter {
 public:
  virtual ~ArticleWriter() = default;
  // Writes the article for the prompt with `model`, or the global model when empty.
  virtual GeneratedArticle generate_article(std::string_view prompt,
                                            std::string_view model = "") const = 0;
  // The back-end name of the global model ("openai", "gemini", "anthropic", "cloudflare").
  virtual std::string backend() const = 0;
  // The global model id.
  virtual std::string global_model() const = 0;
};

// Where the text clients send their requests, and how they wait.
struct ClientEnv {
  std::string openai_base = "http://127.0.0.1:20128/v1";  // the local AI gateway
  std::string gemini_base = "https://generativelanguage.googleapis.com/v1beta";
  std::string anthropic_base = "https://api.anthropic.com/v1";
  timing::Clock clock;           // empty: the real wall clock
  timing::Sleeper sleeper;       // empty: the real sleep
  double request_timeout = 600;  // seconds, one generation request
  double list_timeout = 30;      // seconds, one model-list request

  double now() const { return clock ? clock() : timing::now(); }
  void sleep(double s) const {
    if (sleeper) {
      sleeper(s);
    } else {
      timing::sleep_for(s);
    }
  }
};

}  // namespace custom_writer
