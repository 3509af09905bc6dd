// The Settings screen's Worker set-up launcher: each button asks, then starts
// the set-up script from a private copy in a terminal (with a stand-in for
// starting programs), and says what failed and how to run it by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runs/worker_setup.h"
#include "settings_images_fixture.h"
#include "support/platform.h"
#include "test_env.h"
#include "ui/settings_tab.h"

namespace {
namespace fs = std::filesystem;
using settings_images_test::ImagesPanel;
using settings_tab::SettingsTab;
using ::testing::HasSubstr;

// Runs the Settings tab's Worker set-up launcher against temporary folders and checks what it
// asks, starts and reports. The fixture points the executable folder at a temporary one, and its
// hooks record each launch instead of opening a terminal. A test puts set-up files in place with
// deliver, builds the tab with start_launcher, triggers the launcher by button or by
// run_worker_setup, then compares the dialogs with started, cwds and temp_entries. The hooks read
// programs and start_error at the time of the call, so a test can change them between launches.
class WorkerSetup : public ImagesPanel {
 protected:
  void SetUp() override {
    ImagesPanel::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the rest
    // would still run.
    if (IsSkipped()) return;
    // Two levels deep, so that the folder's parent is also inside dirs and a test can deliver
    // files there.
    exe = dirs.path() / "app" / "bin";
    fs::create_directories(exe);
    platform::set_executable_dir_override(exe);
    temp = dirs.path() / "tmp";
    fs::create_directories(temp);
  }
  // A delivered folder inside dir, with the given files.
  void deliver(const fs::path& dir, const std::vector<std::string>& files) {
    fs::create_directories(dir / "cloudflare_worker");
    // Each file holds its own name as content, and the temporary stream closes it at the end of
    // the statement, before any launch.
    for (const auto& name : files) std::ofstream(dir / "cloudflare_worker" / name) << name;
  }
  SettingsTab& start_launcher() {
    SettingsTab& s = start();
    s.worker_setup_options = {
        .start =
            [this](const std::vector<std::string>& argv, const fs::path& cwd) {
              // Recorded before the possible throw, so a failed start still counts as one attempt.
              started.push_back(argv);
              cwds.push_back(cwd);
              if (start_error) throw std::runtime_error(start_error);
            },
        .temp_root = temp,
        .have_program = [this](const std::string& name) { return programs.count(name) > 0; },
    };
    return s;
  }
  // Lists the top level only, in no particular order; each launch that makes a copy adds one
  // entry.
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
  // Null lets the start succeed; otherwise this is the text of the exception it throws.
  const char* start_error = nullptr;
};

const std::vector<std::string> ALL_FILES = {"setup_ai_images.sh",  "setup_ai_images.ps1",
                                            "setup_ai_images.bat", "worker.js",
                                            "wrangler.toml",       "write_settings.js"};

TEST_F(WorkerSetup, EachButtonAsksThenStartsTheScriptFromAPrivateCopyInATerminal) {
  deliver(exe, ALL_FILES);
  start_launcher();
  worker().btn_worker_setup.call({"invoke"});
  pump();
  ASSERT_EQ(titles(), (std::vector<std::string>{"Set up Cloudflare Worker", "Setup started"}));
  EXPECT_EQ(dialogs->messages[0].type, "okcancel");
  EXPECT_THAT(dialogs->messages[0].message,
              HasSubstr("A terminal window will open and walk you through setup. In it:\n\n"
                        "  - Node.js and Wrangler install if needed (may ask for admin)\n"));
  EXPECT_THAT(dialogs->messages[0].message,
              HasSubstr("You'll need a free Cloudflare account. Continue?"));
  ASSERT_EQ(started.size(), 1u);
  const fs::path copy = cwds[0];
  EXPECT_EQ(started[0],
            (std::vector<std::string>{"x-terminal-emulator", "-T", "Torvane Cloudflare Setup", "-e",
                                      "sh", (copy / "setup_ai_images.sh").string()}));
  // The copy is a new folder of the user's own inside the temporary folder.
  EXPECT_EQ(copy.filename(), "cloudflare_worker");
  EXPECT_EQ(copy.parent_path().parent_path(), temp);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the name open.
  EXPECT_EQ(copy.parent_path().filename().string().rfind("torvane_worker_setup.", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(copy.parent_path().c_str(), &st), 0);
  // The mask drops the file type bits; 0700 gives access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& name : ALL_FILES) EXPECT_TRUE(fs::exists(copy / name)) << name;

  // The second button: its own question, and the switch after the script.
  programs = {"xterm"};
  // Only the dialogs are cleared; started and cwds keep the first launch, so the second is at
  // index 1.
  dialogs->messages.clear();
  worker().btn_worker_switch.call({"invoke"});
  pump();
  ASSERT_EQ(titles(), (std::vector<std::string>{"Switch Cloudflare account", "Setup started"}));
  EXPECT_THAT(dialogs->messages[0].message,
              HasSubstr("It will first clear the Cloudflare login this app has cached"));
  ASSERT_EQ(started.size(), 2u);
  // With x-terminal-emulator no longer in programs, the launcher falls back to xterm.
  EXPECT_EQ(started[1].front(), "xterm");
  EXPECT_EQ(started[1].back(), "--switch-account");
  // Each launch has a fresh copy of its own.
  EXPECT_NE(cwds[1], cwds[0]);
  EXPECT_EQ(temp_entries().size(), 2u);
}

TEST_F(WorkerSetup, TheFolderBesideTheExecutablesFolderIsUsedWhenNoneIsInIt) {
  deliver(exe.parent_path(), ALL_FILES);
  // This name is not in ALL_FILES, so finding it in the working folder proves which folder was
  // copied.
  std::ofstream(exe.parent_path() / "cloudflare_worker" / "marker") << "parent";
  EXPECT_EQ(worker_setup::delivered_dir(), exe.parent_path() / "cloudflare_worker");
  SettingsTab& s = start_launcher();
  s.worker().run_worker_setup();
  ASSERT_EQ(cwds.size(), 1u);
  EXPECT_TRUE(fs::exists(cwds[0] / "marker"));
}

TEST_F(WorkerSetup, NoFolderOrCancelStartsNothing) {
  SettingsTab& s = start_launcher();
  EXPECT_FALSE(worker_setup::delivered_dir());
  s.worker().run_worker_setup();
  // The error comes in place of the question, not after it.
  ASSERT_EQ(titles(), std::vector<std::string>{"Setup files not found"});
  EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::error);
  EXPECT_EQ(dialogs->messages[0].message,
            "The Cloudflare Worker setup files weren't bundled with this build.\n\n"
            "Rebuild the exe with build_exe.bat, which includes them.");

  deliver(exe, ALL_FILES);
  dialogs->messages.clear();
  dialogs->message_answers = {"cancel"};
  s.worker().run_worker_setup(true);
  EXPECT_EQ(titles(), std::vector<std::string>{"Switch Cloudflare account"});
  EXPECT_TRUE(started.empty());
  // The copy is made only once the question is accepted, so cancelling leaves no folder behind.
  EXPECT_TRUE(temp_entries().empty());
}

TEST_F(WorkerSetup, FailuresAfterTheQuestionSayWhatFailedAndHowToRunItByHand) {
  struct Case {
    std::vector<std::string> files;
    std::set<std::string> programs;
    const char* start_error;
    std::string message;
  };
  const std::string manual =
      "\n\nYou can run it manually: open the cloudflare_worker folder and run "
      "setup_ai_images.sh.";
  const std::vector<Case> cases = {
      {{"setup_ai_images.ps1", "setup_ai_images.bat"},
       {"xterm"},
       nullptr,
       "File not found: setup_ai_images.sh missing from bundle" + manual},
      {ALL_FILES,
       {},
       nullptr,
       "No terminal: no terminal program was found (x-terminal-emulator or xterm)" + manual},
      {ALL_FILES, {"xterm"}, "no such program", "Start failed: no such program" + manual},
  };
  for (const Case& c : cases) {
    // Deliver only adds files, so the folder is emptied to keep one case's script from reaching
    // another.
    fs::remove_all(exe / "cloudflare_worker");
    deliver(exe, c.files);
    // The tab is built once, in the first round; later cases reach it through the members its
    // hooks read.
    if (!app) start_launcher();
    programs = c.programs;
    start_error = c.start_error;
    dialogs->messages.clear();
    started.clear();
    app->settings().worker().run_worker_setup();
    ASSERT_EQ(titles(),
              (std::vector<std::string>{"Set up Cloudflare Worker", "Couldn't start setup"}))
        << c.message;
    EXPECT_EQ(dialogs->messages[1].kind, tk::MessageKind::error);
    EXPECT_EQ(dialogs->messages[1].message, c.message);
    // Only the third case gets as far as the start hook; a missing script or terminal stops the
    // launch earlier.
    EXPECT_EQ(started.size(), c.start_error ? 1u : 0u);
  }
}

// --- the research settings the Varnisk screen reads -------------------------------------

}  // namespace
