// The data folder's lock: one holder at a time, and a holder that dies lets
// go of it with its process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/platform.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(FileLock, OneHolderAtATimeAndTheFileIsNeverWritten) {
  testkit::TempDir dir;
  const fs::path file = dir.path() / "torvane.lock";
  auto first = platform::FileLock::try_acquire(file);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(platform::FileLock::try_acquire(file), nullptr) << "a second open conflicts";
  first.reset();
  auto again = platform::FileLock::try_acquire(file);
  EXPECT_NE(again, nullptr) << "released with its object";
  EXPECT_EQ(fs::file_size(file), 0u);
  // A missing folder throws, while a lock that is already held gives null, so callers can tell the
  // two apart.
  EXPECT_THROW(platform::FileLock::try_acquire(dir.path() / "missing" / "torvane.lock"),
               std::system_error);
}

TEST(FileLock, AHolderKilledWithItsProcessLetsGo) {
  testkit::TempDir dir;
  const fs::path file = dir.path() / "torvane.lock";
  // The pipe tells the parent when the child has tried the lock; without it the parent could get
  // there first.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto held = platform::FileLock::try_acquire(file);
    const char b = held ? 'y' : 'n';
    (void)!::write(ready[1], &b, 1);
    // The child must not return into the test runner; it holds the lock until it is killed.
    for (;;) pause();
  }
  // With this write end closed, the read ends instead of hanging if the child dies early.
  close(ready[1]);
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  close(ready[0]);
  ASSERT_EQ(b, 'y');
  EXPECT_EQ(platform::FileLock::try_acquire(file), nullptr);
  kill(child, SIGKILL);
  // Waiting ensures the child's descriptors are closed before the next attempt.
  waitpid(child, nullptr, 0);
  EXPECT_NE(platform::FileLock::try_acquire(file), nullptr);
}

}  // namespace
