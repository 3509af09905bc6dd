// The completion-order thread pool: results as jobs finish, errors thrown
// again where the result is taken, and leaving waits for every job; and the
// log wrapper that lets its jobs share one callback.
#include "support/thread_pool.h"

#include "support/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A gate that jobs wait on until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(CompletionPool, ResultsComeInTheOrderTheJobsFinish) {
  thread_pool::CompletionPool<std::string> pool(2);
  Gate first_may_end;
  pool.submit([&] {
    first_may_end.wait();
    return std::string("first");
  });
  pool.submit([] { return std::string("second"); });
  EXPECT_EQ(pool.next(), "second");  // the first job is still held
  first_may_end.open();
  EXPECT_EQ(pool.next(), "first");
  EXPECT_EQ(pool.outstanding(), 0u);
}

TEST(CompletionPool, JobsStartInTheOrderSubmittedOnAsManyThreadsAsAsked) {
  // One thread: strictly one after another, in order.
  thread_pool::CompletionPool<int> one(0);  // 0 counts as 1
  std::atomic<int> running{0}, most{0};
  for (int i = 0; i < 5; ++i) {
    one.submit([&, i] {
      most = std::max(most.load(), ++running);
      --running;
      return i;
    });
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(one.next(), i);
  EXPECT_EQ(most, 1);

  // Three threads: three jobs that wait for each other all run at once.
  thread_pool::CompletionPool<int> three(3);
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  for (int i = 0; i < 3; ++i) {
    three.submit([&, i] {
      std::unique_lock lock(mu);
      ++arrived;
      cv.notify_all();
      cv.wait(lock, [&] { return arrived == 3; });
      return i;
    });
  }
  int sum = 0;
  for (int i = 0; i < 3; ++i) sum += three.next();
  EXPECT_EQ(sum, 3);
}

TEST(CompletionPool, AJobsErrorIsThrownWhereItsResultIsTaken) {
  thread_pool::CompletionPool<int> pool(1);
  pool.submit([]() -> int { throw std::runtime_error("job failed"); });
  pool.submit([] { return 7; });
  EXPECT_THROW(
      {
        try {
          pool.next();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "job failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(pool.next(), 7);
}

TEST(CompletionPool, LeavingThePoolWaitsForEveryJob) {
  std::atomic<int> ended{0};
  Gate go;
  auto opener = std::async(std::launch::async, [&] { go.open(); });
  {
    thread_pool::CompletionPool<int> pool(2);
    for (int i = 0; i < 6; ++i) {
      pool.submit([&] {
        go.wait();
        return ++ended;
      });
    }
    // No result taken: the destructor still runs every queued job to its end.
  }
  EXPECT_EQ(ended, 6);
  opener.get();
}

}  // namespace

// The image steps hand the user's log callback to the pool's jobs; wrapped,
// it is entered by one thread at a time however many jobs log at once.
TEST(OneLineAtATime, JobsLoggingAtOnceReachTheCallbackOneLineAtATime) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::string> lines;  // unguarded on purpose: the wrapper is the guard
  const LogCallback log = one_line_at_a_time([&](const std::string& line) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    lines.push_back(line);
    std::this_thread::yield();
    inside.fetch_sub(1);
  });
  constexpr int kJobs = 4, kLines = 2000;
  {
    thread_pool::CompletionPool<int> pool(kJobs);
    for (int j = 0; j < kJobs; ++j)
      pool.submit([&log, j] {
        for (int i = 0; i < kLines; ++i) log("job " + std::to_string(j));
        return j;
      });
    while (pool.outstanding() > 0) pool.next();
  }
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kJobs * kLines));
  EXPECT_FALSE(one_line_at_a_time(LogCallback{}));
}
