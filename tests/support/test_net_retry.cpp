/*
 * Checks the retry loop of net_retry: which failures are tried again, how long it waits between
 * attempts, what it logs and which exception leaves it in the end. The first tests drive it with a
 * Script that returns or throws step by step; the later ones send real requests to a local
 * FakeServer through fetch, which turns statuses into the exceptions the loop knows. Sleepers are
 * replaced throughout, so waits are recorded or dropped and never slept. The log callback is
 * process-wide state, so a test that sets it has to clear it again before the next one runs.
 */
#include "support/net_retry.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "support/http.h"
#include "support/thread_pool.h"
#include "test_env.h"

namespace nr = net_retry;

namespace {

// Collects the retry lines for the test's lifetime.
class LogCapture {
 public:
  // The callback keeps this, so the object must outlive every call that may log. There is one
  // process-wide slot: a second capture alive at the same time would replace the first.
  LogCapture() {
    nr::set_log_callback([this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
  }
  // Clears the slot rather than restoring an earlier callback, so captures must not be nested.
  ~LogCapture() { nr::set_log_callback(nullptr); }
  // Returns a copy made under the lock, so the caller can walk it while another thread still logs.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Stands for a failure that trying again cannot cure, such as a 401; the loop must let it through
// at once.
struct ClientError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// A scripted operation: each step either returns or throws.
enum class Step { Ok, Transport, Retryable, RateLimit, Client };

// Pass it with std::ref: a copy would count its own calls and leave the test's object at 0.
struct Script {
  std::vector<Step> steps;
  // Given to every RateLimit step of the script; nullopt means that the server named no wait.
  std::optional<Json> retry_after;
  int calls = 0;
  int operator()() {
    // The count goes up before the step acts, so attempts that throw are counted too, and an Ok
    // step returns its attempt number: {Transport, Ok} returns 2. at() throws if the loop asks for
    // more attempts than were scripted.
    Step s = steps.at(static_cast<std::size_t>(calls++));
    switch (s) {
      case Step::Ok: return calls;
      case Step::Transport: throw http::TransportError(http::FailureKind::ReadTimeout, "timed out");
      case Step::Retryable: throw nr::RetryableError("HTTP 503");
      case Step::RateLimit: throw nr::RateLimitError("HTTP 429", retry_after);
      case Step::Client: throw ClientError("HTTP 401");
    }
    return -1;
  }
};

}  // namespace

TEST(NetRetry, FirstSuccessReturnsAtOnce) {
  LogCapture log;
  testkit::FakeTime time;
  Script s{{Step::Ok}};
  EXPECT_EQ(nr::call_with_retry(std::ref(s), {.sleeper = time.sleeper()}), 1);
  EXPECT_EQ(s.calls, 1);
  EXPECT_TRUE(time.sleeps().empty());
  EXPECT_TRUE(log.lines().empty());
}

// Waits lie between attempts, so five failures give four waits and none after the last. A rate
// limit uses up an attempt like any other failure: in the last row it waits 8, and the transport
// failure after it is attempt 2 and waits 6, not 3.
TEST(NetRetry, FailureSequencesGiveWaitsLinesAndAttempts) {
  using S = Step;
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<double> waits;
    int calls;
    const char* outcome;  // "ok", "transport", "retryable", "ratelimit", "client"
  };
  const std::vector<Row> rows = {
      {"four transport failures then success",
       {S::Transport, S::Transport, S::Transport, S::Transport, S::Ok},
       {3, 6, 12, 24},
       5,
       "ok"},
      {"five transport failures",
       {S::Transport, S::Transport, S::Transport, S::Transport, S::Transport},
       {3, 6, 12, 24},
       5,
       "transport"},
      {"client error on the third attempt",
       {S::Retryable, S::Transport, S::Client, S::Ok},
       {3, 6},
       3,
       "client"},
      {"rate limit on the last attempt",
       {S::Retryable, S::Retryable, S::Retryable, S::Retryable, S::RateLimit},
       {3, 6, 12, 24},
       5,
       "ratelimit"},
      {"rate limit then transport", {S::RateLimit, S::Transport, S::Ok}, {8, 6}, 3, "ok"},
  };
  // The log, the clock and the script are new for each row, so nothing counted in one row leaks
  // into the next.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogCapture log;
    testkit::FakeTime time;
    Script s{r.steps};
    // Stays "ok" unless a handler below changes it; an exception of another type escapes and fails
    // the test.
    std::string outcome = "ok";
    try {
      nr::call_with_retry(std::ref(s), {.what = "Test call", .sleeper = time.sleeper()});
    } catch (const nr::RateLimitError&) {
      outcome = "ratelimit";
    } catch (const nr::RetryableError&) {
      outcome = "retryable";
    } catch (const http::TransportError&) {
      outcome = "transport";
    } catch (const ClientError&) {
      outcome = "client";
    }
    EXPECT_EQ(outcome, r.outcome);
    EXPECT_EQ(s.calls, r.calls);
    EXPECT_EQ(time.sleeps(), r.waits);
    // Each wait is announced by exactly one line, and a failure that ends the loop adds none.
    EXPECT_EQ(log.lines().size(), r.waits.size());
  }
}

TEST(NetRetry, LogLinesNameTheCallTheKindAndTheAttempt) {
  LogCapture log;
  testkit::FakeTime time;
  // The "10" replaces the default wait of 8 for the rate-limited step only; the two failures
  // before it keep the 3 and 6 of the doubling.
  Script s{{Step::Transport, Step::Retryable, Step::RateLimit, Step::Ok}, Json("10")};
  nr::call_with_retry(std::ref(s), {.what = "OpenAI API call", .sleeper = time.sleeper()});
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          "  Network hiccup on OpenAI API call (ReadTimeout) -- retrying in 3s (attempt 1/5)...",
          "  Network hiccup on OpenAI API call (RetryableError) -- retrying in 6s (attempt 2/5)...",
          "  Rate limited on OpenAI API call -- waiting 10s before retry (attempt 3/5)...",
      }));
  EXPECT_EQ(time.sleeps(), (std::vector<double>{3, 6, 10}));
}

TEST(NetRetry, DefaultLabelIsRequestAndCapApplies) {
  LogCapture log;
  testkit::FakeTime time;
  // Seven steps for seven attempts. An eighth call would throw out_of_range from the script and
  // fail the check for TransportError.
  Script s{std::vector<Step>(7, Step::Transport)};
  EXPECT_THROW(
      nr::call_with_retry(std::ref(s), {.retries = 7, .base_delay = 4, .sleeper = time.sleeper()}),
      http::TransportError);
  // From a base of 4 the fourth wait would be 32; it and the later ones are held at 30.
  EXPECT_EQ(time.sleeps(), (std::vector<double>{4, 8, 16, 30, 30, 30}));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[3],
            "  Network hiccup on request (ReadTimeout) -- retrying in 30s (attempt 4/7)...");
}

// The message carries the attempt number, so "attempt 2" shows that the last exception gets out,
// not the first and not a wrapper with other text.
TEST(NetRetry, LastFailurePropagatesUnchanged) {
  testkit::FakeTime time;
  int calls = 0;
  // Without this flag a call that returned normally would skip the handler and its check
  // unnoticed.
  bool thrown = false;
  try {
    nr::call_with_retry(
        [&]() -> int {
          ++calls;
          throw nr::RetryableError("attempt " + std::to_string(calls));
        },
        {.retries = 2, .sleeper = time.sleeper()});
  } catch (const nr::RetryableError& e) {
    thrown = true;
    EXPECT_STREQ(e.what(), "attempt 2");
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(calls, 2);
}

TEST(NetRetry, RetryAfterValues) {
  struct Row {
    std::optional<Json> value;
    int wait;
  };
  // Usable values are held between 1 and 30: "120" gives 30, "0" and "-5" give 1. A string must be
  // a whole number, with blanks and a plus sign allowed, so "2.5" and a date fall back to 8. A
  // JSON number is cut to its whole part, 2.9 to 2, but the number 0 counts as absent and gives 8,
  // unlike the string "0".
  const std::vector<Row> rows = {
      {Json("120"), 30},  {Json("0"), 1},
      {Json(0), 8},       {std::nullopt, 8},
      {Json(""), 8},      {Json("2.5"), 8},
      {Json("soon"), 8},  {Json("Wed, 21 Oct 2015 07:28:00 GMT"), 8},
      {Json(2.9), 2},     {Json("-5"), 1},
      {Json(" 12 "), 12}, {Json("+7"), 7},
      {Json(nullptr), 8}, {Json(45), 30},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value ? json_io::dump(*r.value) : "absent");
    // The wait is checked twice: as computed here, and below as the loop really uses it.
    EXPECT_EQ(nr::rate_limit_wait(r.value), r.wait);
    testkit::FakeTime time;
    Script s{{Step::RateLimit, Step::Ok}, r.value};
    nr::call_with_retry(std::ref(s), {.sleeper = time.sleeper()});
    EXPECT_EQ(time.sleeps(), std::vector<double>{static_cast<double>(r.wait)});
  }
}

TEST(NetRetry, PassesTheSameArgumentsEachAttempt) {
  testkit::FakeTime time;
  std::vector<std::string> seen;
  auto fn = [&](const std::string& a, int b) {
    seen.push_back(a + std::to_string(b));
    // Fails while fewer than three calls are recorded, so the third call is the one that returns,
    // with 3.
    if (seen.size() < 3) throw nr::RetryableError("again");
    return seen.size();
  };
  EXPECT_EQ(nr::call_with_retry(fn, {.sleeper = time.sleeper()}, std::string("x"), 7), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"x7", "x7", "x7"}));
}

TEST(NetRetry, SilentWithoutSinkAndSinkFailuresAreIgnored) {
  testkit::FakeTime time;
  // No callback is set at this point, and the retry must still run and wait.
  Script quiet{{Step::Transport, Step::Ok}};
  nr::call_with_retry(std::ref(quiet), {.sleeper = time.sleeper()});
  EXPECT_EQ(time.sleeps(), std::vector<double>{3});

  // A callback that throws must not end the loop or replace its result: the script still reaches
  // its second step and returns 2.
  nr::set_log_callback([](const std::string&) { throw std::runtime_error("sink broke"); });
  Script s{{Step::Transport, Step::Ok}};
  EXPECT_EQ(nr::call_with_retry(std::ref(s), {.sleeper = time.sleeper()}), 2);
  nr::set_log_callback(nullptr);
}

// Two runs at once, each with its own log: every retry line lands in the log
// of the run whose call retried, never in the other's nor the process-wide
// sink; a pool thread working for a run writes to that run's log; the thread
// gets its former sink back when the scope ends.
TEST(NetRetry, EachRunsRetryLinesGoToThatRunsOwnLog) {
  // Catches any line that misses the sink of its run; it must stay empty until the scopes are
  // gone.
  LogCapture process_wide;
  struct Run {
    // The run's own thread and its pool thread both append to lines.
    std::mutex mu;
    std::vector<std::string> lines;
    LogCallback log() {
      return [this](const std::string& line) {
        std::lock_guard lock(mu);
        lines.push_back(line);
      };
    }
  } a, b;
  // Writes one line for each of the given failures, then one more from the pool job.
  auto work = [](Run& run, const std::string& what, int failures) {
    const nr::ScopedLogCallback scope(run.log());
    std::vector<Step> steps(static_cast<std::size_t>(failures), Step::Retryable);
    steps.push_back(Step::Ok);
    Script s{steps};
    nr::call_with_retry(std::ref(s), {.what = what, .sleeper = [](double) {}});
    // A share of the same run done on a pool thread.
    thread_pool::CompletionPool<int> pool(1);
    // The job is submitted while the scope is active and sets no sink itself, so its line can
    // reach this run's log only if the pool hands the submitter's sink on.
    pool.submit([what] {
      Script p{{Step::Transport, Step::Ok}};
      return nr::call_with_retry(std::ref(p), {.what = what + " image", .sleeper = [](double) {}});
    });
    // next() gives the job's result, so the job's line is written before the scope ends.
    return pool.next();
  };
  std::thread ta([&] { work(a, "list call", 3); });
  std::thread tb([&] { work(b, "bulk call", 2); });
  // Once both threads are joined, lines can be read without the lock.
  ta.join();
  tb.join();
  auto only = [](const std::vector<std::string>& lines, const std::string& what) {
    for (const std::string& l : lines)
      if (l.find(" on " + what) == std::string::npos) return false;
    return true;
  };
  // Three failures plus the pool job's one make 4; for the other run 2 plus 1 make 3.
  EXPECT_EQ(a.lines.size(), 4u);
  EXPECT_EQ(b.lines.size(), 3u);
  EXPECT_TRUE(only(a.lines, "list call")) << a.lines.front();
  EXPECT_TRUE(only(b.lines, "bulk call")) << b.lines.front();
  // The pool job starts after the run's own call has finished, so its line is the last.
  EXPECT_EQ(a.lines.back().rfind("  Network hiccup on list call image (ReadTimeout)", 0), 0u);
  EXPECT_TRUE(process_wide.lines().empty());

  // Nested scopes: the inner one wins, the outer one is back after it.
  std::vector<std::string> outer, inner;
  {
    // Each script fails once and so writes one line: the first to inner, the second, after the
    // inner scope has closed, to outer.
    const nr::ScopedLogCallback o([&](const std::string& l) { outer.push_back(l); });
    {
      const nr::ScopedLogCallback i([&](const std::string& l) { inner.push_back(l); });
      Script s{{Step::Retryable, Step::Ok}};
      nr::call_with_retry(std::ref(s), {.sleeper = [](double) {}});
    }
    Script s{{Step::Retryable, Step::Ok}};
    nr::call_with_retry(std::ref(s), {.sleeper = [](double) {}});
  }
  EXPECT_EQ(inner.size(), 1u);
  EXPECT_EQ(outer.size(), 1u);
  // Without a scope the process-wide sink has them again.
  Script s{{Step::Retryable, Step::Ok}};
  nr::call_with_retry(std::ref(s), {.sleeper = [](double) {}});
  EXPECT_EQ(process_wide.lines().size(), 1u);
}

// The loop must also take an operation that returns nothing: the first call throws, the second
// ends normally.
TEST(NetRetry, VoidOperations) {
  testkit::FakeTime time;
  int calls = 0;
  nr::call_with_retry(
      [&] {
        if (++calls == 1) throw nr::RetryableError("once");
      },
      {.sleeper = time.sleeper()});
  EXPECT_EQ(calls, 2);
}

// The policy against a real local server: a client that follows the
// convention (429 -> RateLimitError with Retry-After, 5xx -> RetryableError,
// other statuses -> its own error).
namespace {
// An error status comes back from send as a response, so it is turned into an exception here; a
// transport failure passes through as it is.
std::string fetch(const std::string& url) {
  http::Request req;
  req.url = url;
  req.timeout = 60;  // a hang guard: the local server answers at once
  http::Response r = http::send(req);
  if (r.status == 429) {
    std::string ra = r.header("Retry-After");
    // An empty header is treated as a missing one. Otherwise the text is passed on as a JSON
    // string, so "0" asks for the shortest wait and not for the default.
    throw nr::RateLimitError("HTTP 429", ra.empty() ? std::nullopt : std::optional<Json>(Json(ra)));
  }
  // Only these four server errors are retried; another one, such as 501, becomes a ClientError
  // below.
  if (r.status == 500 || r.status == 502 || r.status == 503 || r.status == 504) {
    throw nr::RetryableError("HTTP " + std::to_string(r.status));
  }
  if (!r.ok()) throw ClientError("HTTP " + std::to_string(r.status));
  return r.body;
}
}  // namespace

namespace {
// A null pointer gives a 429 without the header.
testkit::Reply throttle(const char* retry_after) {
  testkit::Reply r = testkit::Reply::text("slow down", 429);
  if (retry_after) r.headers = {{"Retry-After", retry_after}};
  return r;
}
testkit::Reply dropped() {
  testkit::Reply r;
  r.drop = true;
  return r;
}
}  // namespace

TEST(NetRetryServer, ReplySequencesGiveWaitsLinesAndAttempts) {
  const auto ok = testkit::Reply::text("done");
  const auto busy = testkit::Reply::text("busy", 503);
  struct Row {
    const char* name;
    std::vector<testkit::Reply> replies;  // the last one repeats
    std::vector<double> waits;
    std::vector<std::string> line_starts;
    std::size_t attempts;
    const char* outcome;
  };
  // In the first row the header sets the first wait to 2, and the next failures are attempts 2 and
  // 3, hence 6 and 12. Where the name of the transport failure is left open, only the start of the
  // line is given.
  const std::vector<Row> rows = {
      {"429 with Retry-After, 503, reset, success",
       {throttle("2"), busy, dropped(), ok},
       {2, 6, 12},
       {"  Rate limited on Test call -- waiting 2s before retry (attempt 1/5)...",
        "  Network hiccup on Test call (RetryableError) -- retrying in 6s (attempt 2/5)...",
        "  Network hiccup on Test call ("},
       4,
       "ok"},
      {"429 without Retry-After",
       {throttle(nullptr), ok},
       {8},
       {"  Rate limited on Test call -- waiting 8s before retry (attempt 1/5)..."},
       2,
       "ok"},
      {"Retry-After too long, then zero",
       {throttle("120"), throttle("0"), ok},
       {30, 1},
       {"  Rate limited on Test call -- waiting 30s", "  Rate limited on Test call -- waiting 1s"},
       3,
       "ok"},
      {"503 every time",
       {busy},
       {3, 6, 12, 24},
       {"  Network hiccup on Test call (RetryableError) -- retrying in 3s (attempt 1/5)...",
        "  Network hiccup on Test call (RetryableError) -- retrying in 6s (attempt 2/5)...",
        "  Network hiccup on Test call (RetryableError) -- retrying in 12s (attempt 3/5)...",
        "  Network hiccup on Test call (RetryableError) -- retrying in 24s (attempt 4/5)..."},
       5,
       "retryable"},
      {"reset every time",
       {dropped()},
       {3, 6, 12, 24},
       {"  Network hiccup", "  Network hiccup", "  Network hiccup", "  Network hiccup"},
       5,
       "transport"},
      {"502 then 401",
       {testkit::Reply::text("bad gateway", 502), testkit::Reply::text("no", 401)},
       {3},
       {"  Network hiccup on Test call (RetryableError) -- retrying in 3s (attempt 1/5)..."},
       2,
       "client"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A server of its own for each row, so count() gives the attempts of this row alone.
    testkit::FakeServer server;
    server.on("GET", "/v1/thing", r.replies);
    LogCapture log;
    testkit::FakeTime time;
    std::string outcome = "ok";
    try {
      // If the call throws, the comparison is never made and a handler below sets the outcome.
      EXPECT_EQ(nr::call_with_retry([&] { return fetch(server.base_url() + "/v1/thing"); },
                                    {.what = "Test call", .sleeper = time.sleeper()}),
                "done");
    } catch (const nr::RetryableError&) {
      outcome = "retryable";
    } catch (const http::TransportError&) {
      outcome = "transport";
    } catch (const ClientError&) {
      outcome = "client";
    }
    EXPECT_EQ(outcome, r.outcome);
    EXPECT_EQ(server.count("/v1/thing"), r.attempts);
    EXPECT_EQ(time.sleeps(), r.waits);
    auto lines = log.lines();
    // The loop below indexes line_starts by line, so unequal sizes must stop the test here.
    ASSERT_EQ(lines.size(), r.line_starts.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(r.line_starts[i])) << lines[i];
      EXPECT_TRUE(lines[i].ends_with(")...")) << lines[i];
    }
  }
}

TEST(NetRetryServer, AResetIsNamedByTheHttpClientsKind) {
  testkit::FakeServer server;
  server.on("GET", "/r", {dropped(), testkit::Reply::text("done")});
  LogCapture log;
  testkit::FakeTime time;
  nr::call_with_retry([&] { return fetch(server.base_url() + "/r"); }, {.sleeper = time.sleeper()});
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The name in brackets must come from the transport failure itself; which name a reset gets is
  // left open.
  EXPECT_EQ(lines[0].find("(RetryableError)"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].starts_with("  Network hiccup on request (")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(") -- retrying in 3s (attempt 1/5)...")) << lines[0];
}

// retries counts all attempts, the first included: 3 attempts give two waits, 3 and 6.
TEST(NetRetryServer, RefusedConnectionUsesEveryAttempt) {
  testkit::FakeTime time;
  const std::string url = "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/";
  try {
    nr::call_with_retry([&] { return fetch(url); }, {.retries = 3, .sleeper = time.sleeper()});
    // FAIL returns from the test, so a call that wrongly succeeds does not go on to the check of
    // the waits.
    FAIL() << "expected a transport failure";
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind, http::FailureKind::ConnectionError);
  }
  EXPECT_EQ(time.sleeps(), (std::vector<double>{3, 6}));
}
