#pragma once
// What the Custom Writer's text providers share: the default article system
// prompt with its first-line contract, and the seams (service addresses,
// clock, sleep) that tests replace. The providers implement the job run's
// `ArticleWriter` and raise its error types (writing/custom_writer_jobs.h).
#include <string>
#include <string_view>

#include "support/chat_wire.h"
#include "support/timing.h"
#include "writing/custom_writer_cleanup.h"
#include "writing/custom_writer_jobs.h"

namespace custom_writer {

// The default system prompt of article generation. It makes the model open
// its reply with {"title":"..."} on the first line, then a blank line, then
// the HTML body.
extern const std::string DEFAULT_SYSTEM_PROMPT;

// How the gateway and Anthropic article clients take one exchange: true when
// it gave the reply (ex.result()); a rate limit or a passing failure raises
// the retried failure "<service> HTTP <status> (transient)", the rate limit
// waited out like any passing failure; false for a refusal, which each client
// words itself.
bool exchange_answered(const chat_wire::Exchange& ex, std::string_view service);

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
