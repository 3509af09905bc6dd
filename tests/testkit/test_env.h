#pragma once
// Fake clock and sleeper, and a fresh temporary home folder per test.
#include <filesystem>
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

}  // namespace testkit
