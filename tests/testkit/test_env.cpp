/*
 * Gives tests a clock they control, temporary folders that clean up after themselves, and a
 * bounded wait on other threads. The clock and sleeper functions share one FakeTime under its
 * mutex, so a sleep on one thread moves the time seen by the others. They hold a plain pointer to
 * it, so it must outlive them.
 */
#include "test_env.h"

#include <unistd.h>
#include <atomic>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "support/platform.h"

namespace testkit {
namespace fs = std::filesystem;

timing::Clock FakeTime::clock() {
  return [this] { return now(); };
}

timing::Sleeper FakeTime::sleeper() {
  return [this](double s) {
    std::lock_guard lock(mu_);
    sleeps_.push_back(s);
    // A zero or negative wait is recorded but never moves the clock back.
    if (s > 0) now_ += s;
  };
}

double FakeTime::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeTime::advance(double seconds) {
  std::lock_guard lock(mu_);
  now_ += seconds;
}

std::vector<double> FakeTime::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

bool wait_until(const std::function<bool()>& done, std::chrono::steady_clock::duration bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    // One last check, in case the state was reached just before the deadline.
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::yield();
  }
  return true;
}

namespace {
fs::path fresh_dir(const char* tag) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (;;) {
    fs::path p = fs::temp_directory_path() /
                 ("torvane-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
                  std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
    std::error_code ec;
    // False also means the folder already exists, so the loop tries another name instead of
    // sharing it.
    if (fs::create_directory(p, ec)) return p;
  }
}
}  // namespace

TempHome::TempHome() : path_(fresh_dir("home")) { platform::set_home_override(path_); }

TempHome::~TempHome() {
  platform::set_home_override(std::nullopt);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TempDir::TempDir() : path_(fresh_dir("tmp")) {}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace testkit
