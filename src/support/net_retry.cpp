#include "support/net_retry.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

#include "support/ascii.h"
#include "support/http.h"
#include "support/worker.h"

namespace net_retry {
namespace {

std::mutex g_sink_mu;
std::shared_ptr<const LogCallback> g_sink;
thread_local std::shared_ptr<const LogCallback> t_sink;

// A whole decimal number with an optional sign and white space around it.
std::optional<long long> parse_whole(std::string_view s) {
  s = ascii::trim(s);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  if (!ascii::all_digits(s)) return std::nullopt;
  // Only the clamped value matters: a huge number saturates.
  long long v = 0;
  for (char c : s) {
    if (v > 1'000'000'000) break;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

}  // namespace

void set_log_callback(LogCallback fn) {
  auto next = fn ? std::make_shared<const LogCallback>(std::move(fn)) : nullptr;
  std::lock_guard lock(g_sink_mu);
  g_sink = std::move(next);
}

ScopedLogCallback::ScopedLogCallback(LogCallback fn)
    : ScopedLogCallback(fn ? std::make_shared<const LogCallback>(std::move(fn)) : nullptr) {}

ScopedLogCallback::ScopedLogCallback(std::shared_ptr<const LogCallback> fn)
    : previous_(std::move(t_sink)) {
  t_sink = std::move(fn);
}

ScopedLogCallback::~ScopedLogCallback() { t_sink = std::move(previous_); }

std::shared_ptr<const LogCallback> thread_log_callback() { return t_sink; }

int rate_limit_wait(const std::optional<Json>& retry_after) {
  std::optional<long long> secs;
  if (retry_after && !retry_after->is_null()) {
    const Json& v = *retry_after;
    if (v.is_number_integer() || v.is_number_unsigned()) {
      if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        secs = u > 1'000'000'000ull ? 1'000'000'000ll : static_cast<long long>(u);
      } else {
        secs = v.get<std::int64_t>();
      }
      if (*secs == 0) secs.reset();  // the number 0 counts as no value
    } else if (v.is_number_float()) {
      double d = v.get<double>();
      if (d == 0.0 || !std::isfinite(d)) {
        secs.reset();
      } else {
        d = std::trunc(d);
        if (d > 1e9) d = 1e9;
        if (d < -1e9) d = -1e9;
        secs = static_cast<long long>(d);
      }
    } else if (v.is_boolean()) {
      if (v.get<bool>()) secs = 1;
    } else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      if (!s.empty()) secs = parse_whole(s);
    }
  }
  if (!secs) return RATE_LIMIT_COOLDOWN;
  long long w = *secs < 1 ? 1 : *secs;
  if (w > RATE_LIMIT_MAX_COOLDOWN) w = RATE_LIMIT_MAX_COOLDOWN;
  return static_cast<int>(w);
}

std::string format_seconds(double s) {
  if (std::isfinite(s) && s == std::trunc(s) && std::fabs(s) < 1e15) {
    return std::to_string(static_cast<long long>(s));
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, s);
  return std::string(buf, res.ptr);
}

namespace {

// Hands a line to the sink; a failure raised by the sink is swallowed.
void emit(const std::string& msg) {
  std::shared_ptr<const LogCallback> sink = t_sink;
  if (!sink) {
    std::lock_guard lock(g_sink_mu);
    sink = g_sink;
  }
  if (!sink || !*sink) return;
  try {
    (*sink)(msg);
  } catch (...) {
    // A sink that fails must not change the retry.
  }
}

}  // namespace

namespace detail {

std::optional<double> wait_after(const std::exception_ptr& failure, int n, int retries,
                                 double base_delay, const std::string& what) {
  // The owner of this worker is going away: nothing more is asked.
  if (worker::current_stop_token().stop_requested()) return std::nullopt;
  enum class Kind { RateLimit, Transient };
  Kind kind;
  std::string kind_name;
  std::optional<Json> retry_after;
  try {
    std::rethrow_exception(failure);
  } catch (const RateLimitError& e) {
    kind = Kind::RateLimit;
    retry_after = e.retry_after;
  } catch (const RetryableError&) {
    kind = Kind::Transient;
    kind_name = "RetryableError";
  } catch (const http::TransportError& e) {
    // A refused destination stays refused, and an answer past its size cap
    // would be again: asking again changes nothing.
    if (e.kind == http::FailureKind::BlockedDestination || e.kind == http::FailureKind::TooLarge)
      return std::nullopt;
    kind = Kind::Transient;
    kind_name = e.kind_name();
  } catch (...) {
    return std::nullopt;
  }
  if (n >= retries) return std::nullopt;
  const std::string counter =
      "(attempt " + std::to_string(n) + "/" + std::to_string(retries) + ")...";
  if (kind == Kind::RateLimit) {
    int delay = rate_limit_wait(retry_after);
    emit("  Rate limited on " + what + " -- waiting " + std::to_string(delay) + "s before retry " +
         counter);
    return static_cast<double>(delay);
  }
  double delay = base_delay * std::pow(2.0, n - 1);
  if (!(delay < MAX_DELAY)) delay = MAX_DELAY;
  emit("  Network hiccup on " + what + " (" + kind_name + ") -- retrying in " +
       format_seconds(delay) + "s " + counter);
  return delay;
}

}  // namespace detail
}  // namespace net_retry
