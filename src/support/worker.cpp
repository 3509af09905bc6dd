/*
 * Runs functions on threads that are later joined, handing each its owner's stop token through a
 * thread-local slot that code deeper in the call can read. One mutex guards the list of entries,
 * while the joins happen outside it.
 */
#include "support/worker.h"

#include <exception>
#include <iostream>
#include <utility>

namespace worker {
namespace {
thread_local std::stop_token t_token;
}  // namespace

std::stop_token current_stop_token() { return t_token; }

ScopedStopToken::ScopedStopToken(std::stop_token token) : previous_(std::move(t_token)) {
  // The initialiser has already saved the outer token, so nested scopes unwind in reverse order.
  t_token = std::move(token);
}

ScopedStopToken::~ScopedStopToken() { t_token = std::move(previous_); }

Threads::~Threads() { stop_and_join(); }

void Threads::start(std::function<void()> fn) {
  std::vector<Entry> ended;
  // True before the thread exists, so is_alive cannot miss a worker that has yet to run.
  auto running = std::make_shared<std::atomic<bool>>(true);
  {
    std::lock_guard lock(mu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->running->load()) {
        ++it;
      } else {
        ended.push_back(std::move(*it));
        it = threads_.erase(it);
      }
    }
    threads_.push_back(
        {std::thread([running, token = stop_.get_token(), fn = std::move(fn)]() mutable {
           {
             const ScopedStopToken scope(token);
             try {
               if (fn) fn();
             } catch (const std::exception& e) {
               std::cerr << "Exception in worker thread\n" << e.what() << std::endl;
             } catch (...) {
               std::cerr << "Exception in worker thread" << std::endl;
             }
             // What fn holds goes while its owner still waits for it.
             fn = nullptr;
           }
           // Set last, once fn's captures are gone, so joining an ended entry waits only for
           // thread exit.
           running->store(false);
         }),
         running});
    started_ = true;
  }
  for (Entry& e : ended) e.thread.join();
}

bool Threads::is_alive() const {
  std::lock_guard lock(mu_);
  for (const Entry& e : threads_)
    if (e.running->load()) return true;
  return false;
}

Threads::operator bool() const {
  std::lock_guard lock(mu_);
  return started_;
}

void Threads::stop_and_join() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mu_);
    stop_.request_stop();
    // With the list emptied, workers can still take the mutex during the joins, but is_alive no
    // longer counts them.
    all.swap(threads_);
  }
  for (Entry& e : all)
    if (e.thread.joinable()) e.thread.join();
}

}  // namespace worker
