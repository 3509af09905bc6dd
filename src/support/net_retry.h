#pragma once
// The shared retry policy of network calls: a transient failure (a transport
// failure of the HTTP client, a RetryableError, a RateLimitError) is ridden out
// by waiting and sending the same request again; anything else fails at once.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/errors.h"
#include "support/json_io.h"
#include "support/log.h"
#include "support/timing.h"

namespace net_retry {

inline constexpr int DEFAULT_RETRIES = 5;
inline constexpr double DEFAULT_BASE_DELAY = 3;
inline constexpr double MAX_DELAY = 30;
inline constexpr int RATE_LIMIT_COOLDOWN = 8;
inline constexpr int RATE_LIMIT_MAX_COOLDOWN = 30;

// A transient failure a client recognised itself (HTTP 500/502/503/504, a
// transport of its own that failed).
struct RetryableError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// HTTP 429. retry_after keeps what the client took from the reply unchanged:
// the Retry-After header's text, or a number of seconds from the body. The
// number 0 and the text "0" mean different waits, so the JSON type is kept.
struct RateLimitError : RetryableError {
  explicit RateLimitError(const std::string& message,
                          std::optional<Json> retry_after = std::nullopt)
      : RetryableError(message), retry_after(std::move(retry_after)) {}
  std::optional<Json> retry_after;
};

struct RetryOptions {
  int retries = DEFAULT_RETRIES;           // attempts in all, the first included (at least 1)
  double base_delay = DEFAULT_BASE_DELAY;  // first backoff wait in seconds, doubled per attempt
  std::string what = "request";            // label of the call in the log lines
  timing::Sleeper sleeper;                 // empty: the real sleep
};

// Installs the process-wide sink of the retry lines (empty removes it). A
// sink set on the calling thread by ScopedLogCallback is used in its place.
// For tests: the program installs none, and every run's lines reach its own
// log through ScopedLogCallback.
void set_log_callback(LogCallback fn);

// For as long as it lives, the retry lines of the calls made on this thread
// go to fn (the log of the run the thread works for) and to no other sink;
// the thread's former sink is put back at its end. Runs that go at once each
// set their own, so one run's retries never show in another run's log.
class ScopedLogCallback {
 public:
  explicit ScopedLogCallback(LogCallback fn);
  // Installs a sink taken from thread_log_callback() on another thread.
  explicit ScopedLogCallback(std::shared_ptr<const LogCallback> fn);
  ~ScopedLogCallback();
  ScopedLogCallback(const ScopedLogCallback&) = delete;
  ScopedLogCallback& operator=(const ScopedLogCallback&) = delete;

 private:
  std::shared_ptr<const LogCallback> previous_;
};

// The sink set on this thread (empty when none): handed to helper threads
// that do a share of the same run's work.
std::shared_ptr<const LogCallback> thread_log_callback();

// The wait after a rate-limit failure carrying this Retry-After value.
int rate_limit_wait(const std::optional<Json>& retry_after);

// The wait's plain text form ("3", "0.5").
std::string format_seconds(double s);

namespace detail {
// Looks at the failure just caught on attempt n: nullopt when it must
// propagate (not retried, or the last attempt); else the wait in seconds,
// after the log line has been emitted.
std::optional<double> wait_after(const std::exception_ptr& failure, int n, int retries,
                                 double base_delay, const std::string& what);
}  // namespace detail

// Runs fn(args...) up to options.retries times and returns its first result.
// The same arguments are passed at every attempt. When every attempt fails
// with a retried failure, the last one propagates unchanged.
template <class F, class... Args>
decltype(auto) call_with_retry(F&& fn, const RetryOptions& options = {}, Args&&... args) {
  const int retries = options.retries < 1 ? 1 : options.retries;
  for (int n = 1;; ++n) {
    try {
      return std::invoke(fn, args...);
    } catch (...) {
      std::optional<double> wait = detail::wait_after(std::current_exception(), n, retries,
                                                      options.base_delay, options.what);
      if (!wait) throw;
      if (options.sleeper) {
        options.sleeper(*wait);
      } else {
        timing::sleep_for(*wait);
      }
    }
  }
}

}  // namespace net_retry
