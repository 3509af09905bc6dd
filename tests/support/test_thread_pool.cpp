// The completion-order thread pool: results as jobs finish, errors thrown
// again where the result is taken, and leaving waits for every job.
#include "support/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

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
