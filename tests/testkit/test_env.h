#pragma once
// Fake clock and sleeper, a fresh temporary home folder per test, and the
// wait for what another thread does.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "support/timing.h"

namespace testkit {

// A clock that only moves when told to, and a sleeper that advances it and
// records each wait instead of waiting.
class FakeTime {
 public:
  explicit FakeTime(double start = 1'800'000'000.0) : now_(start) {}
  timing::Clock clock();
  timing::Sleeper sleeper();
  double now() const;
  void advance(double seconds);
  std::vector<double> sleeps() const;

 private:
  mutable std::mutex mu_;
  double now_;
  std::vector<double> sleeps_;
};

// Creates a fresh folder, points platform::home_dir() at it for the test's
// lifetime, and removes it afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh temporary folder removed at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// How long a test waits for another thread before it calls the wait a hang:
// far past anything a loaded machine takes, so only a hang reaches it.
inline constexpr std::chrono::seconds HANG_BOUND{120};

// Checks `done` again and again, yielding in between, until it holds; false
// when it still does not at `bound`. For a state that another thread reaches
// after the event the test saw, say a server's counter after the client has
// its last answer:
//   ASSERT_TRUE(testkit::wait_until([&] { return ...; })) << "what never happened";
bool wait_until(const std::function<bool()>& done,
                std::chrono::steady_clock::duration bound = HANG_BOUND);

}  // namespace testkit
