// Worker threads owned by their owner: the stop request reaches the work
// (its token, an HTTP transfer under way, a retry, a pool job), and the owner
// waits for every worker before it goes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include "fake_server.h"
#include "support/http.h"
#include "support/net_retry.h"
#include "support/thread_pool.h"
#include "support/worker.h"

namespace {

// Blocks until the worker's owner asks it to stop.
void wait_for_stop() {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, worker::current_stop_token(), [] { return false; });
}

TEST(WorkerThreads, TheOwnerStopsItsWorkersAndWaitsForThem) {
  std::promise<void> started;
  bool finished = false;
  worker::Threads threads;
  EXPECT_FALSE(threads);
  EXPECT_FALSE(worker::current_stop_token().stop_possible()) << "not a worker's thread";
  threads.start([&] {
    started.set_value();
    wait_for_stop();
    finished = true;
  });
  started.get_future().wait();
  EXPECT_TRUE(threads);
  EXPECT_TRUE(threads.is_alive());
  threads.stop_and_join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(threads.is_alive());
  // A worker started after the stop sees it at once.
  threads.start([&] { EXPECT_TRUE(worker::current_stop_token().stop_requested()); });
}

TEST(WorkerThreads, EndedWorkersAreJoinedAndAFailureEndsOnlyItsWorker) {
  worker::Threads threads;
  for (int i = 0; i < 3; ++i) threads.start([] { throw std::runtime_error("worker failed"); });
  std::promise<void> started;
  threads.start([&] {
    started.set_value();
    wait_for_stop();
  });
  started.get_future().wait();
  EXPECT_TRUE(threads.is_alive());
  // The destructor asks and waits.
}

TEST(WorkerThreads, APoolJobDoesItsWorkersShareWithItsStopToken) {
  worker::Threads threads;
  std::promise<bool> seen;
  threads.start([&] {
    thread_pool::CompletionPool<bool> pool(2);
    pool.submit([] {
      wait_for_stop();
      return worker::current_stop_token().stop_requested();
    });
    seen.set_value(pool.next());
  });
  threads.stop_and_join();
  EXPECT_TRUE(seen.get_future().get());
}

// A worker in a long HTTP call when its owner goes: the call ends with a
// transport failure, is not tried again, and the owner is not kept waiting
// for the server's answer.
TEST(WorkerThreads, AnHttpCallUnderWayEndsWhenTheOwnerStops) {
  std::promise<void> asked;
  std::promise<void> answer;
  std::shared_future<void> may_answer = answer.get_future().share();
  // Declared after what its handler waits on, so it is gone (its threads
  // joined) before they are.
  testkit::FakeServer server;
  server.on("GET", "/slow", [&](const testkit::RecordedRequest&) {
    asked.set_value();
    may_answer.wait();
    return testkit::Reply::text("late");
  });
  std::string error;
  {
    worker::Threads threads;
    threads.start([&] {
      try {
        net_retry::call_with_retry(
            [&] { return http::send({.url = server.base_url() + "/slow", .timeout = 0}); },
            {.retries = 3, .sleeper = [](double) {}});
      } catch (const http::TransportError& e) {
        error = e.what();
      }
    });
    asked.get_future().wait();
    threads.stop_and_join();
  }
  answer.set_value();
  EXPECT_NE(error.find("the request was stopped"), std::string::npos) << error;
  EXPECT_EQ(server.count("/slow"), 1u);
}

}  // namespace
