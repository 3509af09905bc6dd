// The Cloudflare Worker set-up launcher without the window: where it finds
// the delivered folder, the private copy it makes, the command that opens
// the script's window, and what each failure is called, with a recording
// stand-in for the program start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runs/worker_setup.h"
#include "support/platform.h"
#include "test_env.h"

namespace {
namespace fs = std::filesystem;

const std::vector<std::string> DELIVERED_FILES = {"setup_ai_images.sh",  "setup_ai_images.ps1",
                                                  "setup_ai_images.bat", "worker.js",
                                                  "wrangler.toml",       "write_settings.js"};

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    exe = dirs.path() / "app" / "bin";
    fs::create_directories(exe);
    platform::set_executable_dir_override(exe);
    temp = dirs.path() / "tmp";
    fs::create_directories(temp);
  }
  void TearDown() override { platform::set_executable_dir_override(std::nullopt); }
  // A delivered folder inside dir, with the given files; returns it.
  fs::path deliver(const fs::path& dir, const std::vector<std::string>& files) {
    const fs::path d = dir / "cloudflare_worker";
    fs::create_directories(d);
    for (const auto& name : files) std::ofstream(d / name) << name;
    return d;
  }
  worker_setup::Options options() {
    return {.start =
                [this](const std::vector<std::string>& argv, const fs::path& cwd) {
                  started.push_back(argv);
                  cwds.push_back(cwd);
                  if (start_error) throw std::runtime_error(start_error);
                },
            .temp_root = temp,
            .have_program = [this](const std::string& name) { return programs.count(name) > 0; }};
  }
  std::vector<fs::path> temp_entries() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(temp)) out.push_back(e.path());
    return out;
  }

  testkit::TempDir dirs;
  fs::path exe, temp;
  std::vector<std::vector<std::string>> started;
  std::vector<fs::path> cwds;
  std::set<std::string> programs = {"x-terminal-emulator", "xterm"};
  const char* start_error = nullptr;
};

TEST_F(Launcher, TheDeliveredFolderIsBesideTheExecutableElseBesideItsFolder) {
  EXPECT_FALSE(worker_setup::delivered_dir());
  deliver(exe.parent_path(), DELIVERED_FILES);
  EXPECT_EQ(worker_setup::delivered_dir(), exe.parent_path() / "cloudflare_worker");
  deliver(exe, DELIVERED_FILES);
  EXPECT_EQ(worker_setup::delivered_dir(), exe / "cloudflare_worker");
}

TEST_F(Launcher, TheScriptStartsInATerminalFromANewPrivateCopy) {
  const fs::path delivered = deliver(exe, DELIVERED_FILES);
  fs::permissions(delivered / "worker.js", fs::perms::owner_read, fs::perm_options::replace);
  const fs::path copy = worker_setup::launch(delivered, false, options());
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(cwds[0], copy);
  EXPECT_EQ(started[0],
            (std::vector<std::string>{"x-terminal-emulator", "-T", "Torvane Cloudflare Setup", "-e",
                                      "sh", (copy / "setup_ai_images.sh").string()}));
  // A folder of the user's own inside the temporary folder, holding every file.
  EXPECT_EQ(copy.filename(), "cloudflare_worker");
  EXPECT_EQ(copy.parent_path().parent_path(), temp);
  EXPECT_EQ(copy.parent_path().filename().string().rfind("torvane_worker_setup.", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(copy.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& name : DELIVERED_FILES) EXPECT_TRUE(fs::exists(copy / name)) << name;
  // A read-only delivered file can be written in the copy, where the set-up writes.
  EXPECT_NE(fs::status(copy / "worker.js").permissions() & fs::perms::owner_write, fs::perms::none);

  // Switching the account: the second terminal, the flag after the script,
  // and a fresh copy of its own.
  programs = {"xterm"};
  const fs::path second = worker_setup::launch(delivered, true, options());
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].front(), "xterm");
  EXPECT_EQ(started[1].back(), "--switch-account");
  EXPECT_NE(second, copy);
  EXPECT_EQ(temp_entries().size(), 2u);
}

// Each launch removes the application's own earlier copies, never one that
// a set-up still runs from or that another running application made, never
// what a link points to, and nothing that is not such a copy.
TEST_F(Launcher, EarlierCopiesAreRemovedUnlessASetUpStillUsesThem) {
  enum class Kind {
    Copy,                // an earlier copy, its set-up ended
    CopyScriptRunning,   // its set-up script still runs
    CopyAppRunning,      // made by an application that still runs
    CopyWithLinkInside,  // holds a link to a folder elsewhere
    OpenToOthers,        // named like a copy but others may enter it
    LinkToFolder,        // a link named like a copy
    File,                // a file named like a copy
    OtherName,           // another program's folder
  };
  struct Entry {
    const char* name;
    Kind kind;
    bool removed;
  };
  const Entry entries[] = {
      {"torvane_worker_setup.Ab12cD", Kind::Copy, true},
      {"torvane_worker_setup.123456", Kind::Copy, true},
      {"torvane_worker_setup.run001", Kind::CopyScriptRunning, false},
      {"torvane_worker_setup.app001", Kind::CopyAppRunning, false},
      {"torvane_worker_setup.lnk001", Kind::CopyWithLinkInside, true},
      {"torvane_worker_setup.open01", Kind::OpenToOthers, false},
      {"torvane_worker_setup.link01", Kind::LinkToFolder, false},
      {"torvane_worker_setup.file01", Kind::File, false},
      {"torvane_worker_setup", Kind::OtherName, false},
      {"torvane_worker_setupXYZ", Kind::OtherName, false},
      {"other_tool.Ab12cD", Kind::OtherName, false},
  };
  // A folder elsewhere, which links point to: never touched.
  const fs::path elsewhere = dirs.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep.txt") << "keep";
  std::vector<std::unique_ptr<platform::FileLock>> held;
  for (const Entry& e : entries) {
    const fs::path p = temp / e.name;
    if (e.kind == Kind::LinkToFolder) {
      fs::create_directory_symlink(elsewhere, p);
      continue;
    }
    if (e.kind == Kind::File) {
      std::ofstream(p) << "x";
      continue;
    }
    fs::create_directories(p / "cloudflare_worker");
    std::ofstream(p / "cloudflare_worker" / "worker.js") << "worker";
    fs::permissions(p, e.kind == Kind::OpenToOthers ? fs::perms(0755) : fs::perms::owner_all,
                    fs::perm_options::replace);
    if (e.kind == Kind::CopyScriptRunning)
      held.push_back(platform::FileLock::try_acquire(p / "cloudflare_worker" / "setup.lock"));
    if (e.kind == Kind::CopyAppRunning)
      held.push_back(platform::FileLock::try_acquire(p / "launch.lock"));
    if (e.kind == Kind::CopyWithLinkInside)
      fs::create_directory_symlink(elsewhere, p / "cloudflare_worker" / "linked");
  }
  for (const auto& lock : held) ASSERT_TRUE(lock);

  const fs::path delivered = deliver(exe, DELIVERED_FILES);
  const fs::path copy = worker_setup::launch(delivered, false, options());
  for (const Entry& e : entries) {
    std::error_code ec;
    EXPECT_EQ(!fs::exists(fs::symlink_status(temp / e.name, ec)), e.removed) << e.name;
  }
  EXPECT_TRUE(fs::exists(copy / "setup_ai_images.sh"));
  EXPECT_EQ(std::ifstream(elsewhere / "keep.txt").get(), 'k') << "a link was followed";

  // The copy just made is this running application's: a later launch keeps
  // it; once the set-ups have ended, the next application's launch removes both.
  const fs::path second = worker_setup::launch(delivered, false, options());
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_TRUE(fs::exists(second));
  // The copy holds the files a running set-up is known by.
  EXPECT_TRUE(fs::is_regular_file(copy / "setup.lock"));
  EXPECT_TRUE(fs::is_regular_file(copy.parent_path() / "launch.lock"));
}

TEST_F(Launcher, EachFailureNamesItsStep) {
  struct Case {
    std::vector<std::string> files;
    std::set<std::string> programs;
    const char* start_error;
    std::string kind, message;
  };
  const std::vector<Case> cases = {
      {{"setup_ai_images.ps1", "setup_ai_images.bat"},
       {"xterm"},
       nullptr,
       "File not found",
       "setup_ai_images.sh missing from bundle"},
      {DELIVERED_FILES,
       {},
       nullptr,
       "No terminal",
       "no terminal program was found (x-terminal-emulator or xterm)"},
      {DELIVERED_FILES, {"xterm"}, "no such program", "Start failed", "no such program"},
  };
  for (const Case& c : cases) {
    fs::remove_all(exe / "cloudflare_worker");
    const fs::path delivered = deliver(exe, c.files);
    programs = c.programs;
    start_error = c.start_error;
    started.clear();
    try {
      worker_setup::launch(delivered, false, options());
      ADD_FAILURE() << "no failure for " << c.kind;
    } catch (const worker_setup::LaunchError& e) {
      EXPECT_EQ(e.kind, c.kind);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(started.size(), c.start_error ? 1u : 0u) << c.kind;
  }
}

TEST_F(Launcher, AFolderThatCannotBeCopiedIsACopyFailure) {
  const fs::path missing = dirs.path() / "nowhere" / "cloudflare_worker";
  try {
    worker_setup::launch(missing, false, options());
    ADD_FAILURE() << "no failure";
  } catch (const worker_setup::LaunchError& e) {
    EXPECT_EQ(e.kind, "Copy failed");
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
  EXPECT_TRUE(started.empty());
}

}  // namespace
