/*
 * Checks file replacement by what is left on disk: the target's bytes, its mode and time, and the
 * full list of names in its folder. The tests write into a temporary folder of their own, then
 * read the target back and list the folder, so a leftover temporary file fails them as surely as
 * wrong content does. They cover plain replacement, writers in parallel, a target that cannot be
 * replaced, and a write that must not replace.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "support/atomic_file.h"
#include "test_env.h"

namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sorted, because a directory is listed in no particular order and the tests compare whole lists.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesNothingElse) {
  testkit::TempDir dir;
  const fs::path target = dir.path() / "list.csv";
  EXPECT_TRUE(atomic_file::write(target, "one"));
  // The length is given, as a plain literal would end at the zero byte: 3 + 1 + 5 makes 9.
  EXPECT_TRUE(atomic_file::write(target, std::string("two\0bytes", 9)));
  EXPECT_EQ(read(target), std::string("two\0bytes", 9));
  EXPECT_THAT(names(dir.path()), ::testing::ElementsAre("list.csv"));
}

// A temporary name already taken (a leftover of a killed writer, or a folder
// in its place) is never in the way: every writer gets a fresh one.
TEST(AtomicFile, ManyWritersAtOnceEachPutAWholeFileInPlace) {
  testkit::TempDir dir;
  const fs::path target = dir.path() / "quota.json";
  fs::create_directories(dir.path() / "quota.json.tmp");
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      // Each writer repeats a letter of its own, the third one "c", so a whole file holds a single
      // letter and any mixture shows.
      const std::string bytes(4096, static_cast<char>('a' + w));
      for (int i = 0; i < 20; ++i) {
        try {
          atomic_file::write(target, bytes);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, 0);
  const std::string got = read(target);
  ASSERT_EQ(got.size(), 4096u);
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos) << "bytes of two writers mixed";
  EXPECT_THAT(names(dir.path()), ::testing::ElementsAre("quota.json", "quota.json.tmp"));
}

TEST(AtomicFile, AFailedReplaceKeepsTheTargetAndRemovesTheTemporaryFile) {
  testkit::TempDir dir;
  // A folder with content cannot be replaced by a file.
  const fs::path target = dir.path() / "entry.json";
  fs::create_directories(target / "inside");
  try {
    atomic_file::write(target, "new");
    FAIL() << "the write should fail";
  } catch (const atomic_file::AtomicFileError& e) {
    // Only the start is compared, since the reason after the colon comes from the system.
    EXPECT_THAT(e.what(), ::testing::StartsWith("Couldn't write " + target.string() + ": "));
  }
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_THAT(names(dir.path()), ::testing::ElementsAre("entry.json"));
}

TEST(AtomicFile, WithoutReplacingTheFirstWriterWins) {
  testkit::TempDir dir;
  const fs::path target = dir.path() / "secret.key";
  EXPECT_TRUE(atomic_file::write(target, "first", {.replace_existing = false}));
  // An existing target is an ordinary outcome here, reported by false and not by an exception.
  EXPECT_FALSE(atomic_file::write(target, "second", {.replace_existing = false}));
  EXPECT_EQ(read(target), "first");
  EXPECT_THAT(names(dir.path()), ::testing::ElementsAre("secret.key"));
}

TEST(AtomicFile, PrivateFilesAreTheUsersAloneAndTheTimeCanBeKept) {
  testkit::TempDir dir;
  const fs::path target = dir.path() / "config.json";
  // Thirty hours back, so that the time of the write itself cannot pass for the one asked for.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(30);
  atomic_file::write(target, "{}", {.private_to_user = true, .mtime = stamp});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::last_write_time(target), stamp);
}

}  // namespace
