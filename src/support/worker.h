#pragma once
// Threads owned by what they work for. An owner (a screen, a dialog's
// controller) starts its workers through one Threads and, before anything
// they use goes away, asks them to stop and waits for them to end; the
// destructor does both. No worker is ever detached.
//
// The stop request reaches the work through the thread's stop token
// (current_stop_token()): an HTTP transfer in progress is abandoned, a failed
// call is not tried again, and a wait for the Tk thread ends. A run's own
// stop flags (Stop after the current job) are the owner's to set first.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace worker {

// The stop token of the worker running on this thread; a token that is
// never stopped on a thread that no Threads started.
std::stop_token current_stop_token();

// Gives this thread a worker's stop token while it lives (helper threads
// that do a share of a worker's job).
class ScopedStopToken {
 public:
  explicit ScopedStopToken(std::stop_token token);
  ~ScopedStopToken();
  ScopedStopToken(const ScopedStopToken&) = delete;
  ScopedStopToken& operator=(const ScopedStopToken&) = delete;

 private:
  std::stop_token previous_;
};

class Threads {
 public:
  Threads() = default;
  // stop_and_join().
  ~Threads();
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

  // Runs fn on a new thread whose stop token is this owner's; threads of
  // earlier starts that have ended are joined first. An exception escaping
  // fn is written to standard error. After stop_and_join the new thread
  // starts with its stop already requested.
  void start(std::function<void()> fn);
  // True while a thread started here has not returned from its fn.
  bool is_alive() const;
  // True once a thread was started here.
  explicit operator bool() const;
  // Requests the stop of every thread started here and waits for them all.
  void stop_and_join();
  std::stop_token stop_token() const { return stop_.get_token(); }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> running;
  };
  mutable std::mutex mu_;
  std::stop_source stop_;
  std::vector<Entry> threads_;
  bool started_ = false;
};

}  // namespace worker
