#pragma once
// A fixed-size pool of worker threads whose results are taken in the order
// the jobs finish. Jobs start first come, first served; leaving the pool
// (its destructor) waits until every submitted job has run to its end.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "support/net_retry.h"
#include "support/worker.h"

namespace thread_pool {

template <class R>
class CompletionPool {
 public:
  // Starts max(1, threads) worker threads.
  explicit CompletionPool(std::size_t threads) {
    if (threads == 0) threads = 1;
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~CompletionPool() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : workers_) t.join();
  }
  CompletionPool(const CompletionPool&) = delete;
  CompletionPool& operator=(const CompletionPool&) = delete;

  // Queues one job; it runs on the first free thread, with the retry-line
  // sink and the worker's stop token of the thread that submitted it.
  void submit(std::function<R()> job) {
    std::function<R()> wrapped = [sink = net_retry::thread_log_callback(),
                                  token = worker::current_stop_token(),
                                  job = std::move(job)]() -> R {
      const net_retry::ScopedLogCallback scope(sink);
      const worker::ScopedStopToken stop(token);
      return job();
    };
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(wrapped));
      ++outstanding_;
    }
    work_cv_.notify_one();
  }

  // Results not yet taken (running, queued or finished).
  std::size_t outstanding() const {
    std::lock_guard lock(mu_);
    return outstanding_;
  }

  // Waits for the next job to finish and returns its result; an exception
  // the job threw is thrown again here. Only call it while outstanding() > 0.
  R next() {
    Done d;
    {
      std::unique_lock lock(mu_);
      done_cv_.wait(lock, [&] { return !done_.empty(); });
      d = std::move(done_.front());
      done_.pop_front();
      --outstanding_;
    }
    if (d.error) std::rethrow_exception(d.error);
    return std::move(*d.value);
  }

 private:
  struct Done {
    std::optional<R> value;
    std::exception_ptr error;
  };

  void work() {
    for (;;) {
      std::function<R()> job;
      {
        std::unique_lock lock(mu_);
        work_cv_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // closing, and nothing left to run
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Done d;
      try {
        d.value.emplace(job());
      } catch (...) {
        d.error = std::current_exception();
      }
      {
        std::lock_guard lock(mu_);
        done_.push_back(std::move(d));
      }
      done_cv_.notify_one();
    }
  }

  mutable std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<std::function<R()>> jobs_;
  std::deque<Done> done_;
  std::size_t outstanding_ = 0;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace thread_pool
