// The real application started twice on one data folder: the second start
// says in a dialog that Torvane is already running and leaves without
// touching the folder, while the first window runs on.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "support/platform.h"
#include "test_env.h"
#include "tk_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TopLevel {
  Window id = 0;
  std::string title, klass;
  bool viewable = false;
};

// The top-level windows on the display (no window manager runs under the
// test server, so they are the root's children).
std::vector<TopLevel> top_levels(Display* d) {
  std::vector<TopLevel> out;
  Window root_ret = 0, parent = 0;
  Window* kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &kids, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    TopLevel t{.id = kids[i]};
    char* name = nullptr;
    if (XFetchName(d, kids[i], &name) && name) {
      t.title = name;
      XFree(name);
    }
    XClassHint hint{};
    if (XGetClassHint(d, kids[i], &hint)) {
      if (hint.res_class) t.klass = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, kids[i], &attrs)) t.viewable = attrs.map_state == IsViewable;
    out.push_back(t);
  }
  if (kids) XFree(kids);
  return out;
}

// What a window manager sends when the user closes a window.
void close_window(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

// Starts the application with HOME at `home`, its standard output going to
// `out` when given.
pid_t start_app(const fs::path& home, const fs::path& out = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string(*e).starts_with("HOME=")) env.emplace_back(*e);
  env.push_back("HOME=" + home.string());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = TORVANE_APP;
  char* argv[] = {prog.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

struct FileState {
  std::string bytes;
  fs::file_time_type mtime;
  bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> folder_state(const fs::path& root) {
  std::map<std::string, FileState> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).string();
    if (!e.is_regular_file()) {
      out[name + "/"] = {};
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    out[name] = {std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                 fs::last_write_time(e.path())};
  }
  return out;
}

// Ends the started programs however the test ends.
struct Children {
  std::vector<pid_t> pids;
  ~Children() {
    for (pid_t p : pids) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
};

// The viewable windows titled "Torvane": main windows and dialogs. (The
// test runs alone: other window tests make main windows of that title.)
struct Seen {
  std::vector<Window> mains, dialogs;
};
Seen torvane_windows(Display* d) {
  Seen s;
  for (const TopLevel& t : top_levels(d)) {
    if (!t.viewable || t.title != "Torvane") continue;
    if (t.klass == "Dialog") {
      s.dialogs.push_back(t.id);
    } else {
      s.mains.push_back(t.id);
    }
  }
  return s;
}

// The data folder in `home`, its settings putting the extension bridge on a
// port free a moment ago, with `members` after that one.
void write_settings(const fs::path& home, const std::string& members = "") {
  fs::create_directories(home / ".torvane");
  std::ofstream(home / ".torvane" / "config.json")
      << "{\"flow_bridge_port\": " << testkit::free_port() << members << "}";
}

// Whether a main window was mapped (its start-up is over, the event loop
// runs) before `app` ended. Waits by steps, with no clock: CTest's time-out
// ends a test that hangs.
bool main_window_shows(Display* d, pid_t app) {
  while (torvane_windows(d).mains.empty()) {
    int status = 0;
    if (waitpid(app, &status, WNOHANG) != 0) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(SecondStart, SaysTorvaneIsRunningAndLeavesTheFolderAlone) {
  TORVANE_REQUIRE_DISPLAY();
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(torvane_windows(d).mains.empty()) << "another Torvane window is on this display";
  testkit::TempDir home;
  write_settings(home.path(), ", \"marker\": \"first\"");

  Children children;
  const pid_t first = start_app(home.path());
  ASSERT_GT(first, 0);
  children.pids.push_back(first);
  ASSERT_TRUE(main_window_shows(d, first)) << "the first start ended";
  const auto before = folder_state(home.path());

  const std::vector<Window> dialogs_before = torvane_windows(d).dialogs;
  const pid_t second = start_app(home.path());
  ASSERT_GT(second, 0);
  children.pids.push_back(second);
  Window dialog = 0;
  bool second_ended = false;
  int status = 0;
  for (;;) {
    const Seen s = torvane_windows(d);
    for (Window w : s.dialogs)
      if (std::find(dialogs_before.begin(), dialogs_before.end(), w) == dialogs_before.end()) dialog = w;
    if (dialog) break;
    if (s.mains.size() > 1) break;  // a second main window opened
    if (waitpid(second, &status, WNOHANG) == second) {
      second_ended = true;
      break;
    }
    std::this_thread::yield();
  }
  EXPECT_FALSE(second_ended) << "the second start ended without a word";
  EXPECT_EQ(torvane_windows(d).mains.size(), 1u) << "a second main window opened";
  ASSERT_NE(dialog, 0u);
  EXPECT_EQ(folder_state(home.path()), before) << "with the dialog open";

  close_window(d, dialog);  // OK
  ASSERT_EQ(waitpid(second, &status, 0), second);
  children.pids.pop_back();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(folder_state(home.path()), before) << "after the second start ended";

  // The first window runs on and still holds the folder.
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0);
  EXPECT_EQ(torvane_windows(d).mains.size(), 1u);
  EXPECT_EQ(platform::FileLock::try_acquire(home.path() / ".torvane" / "torvane.lock"), nullptr);
  kill(first, SIGKILL);
  waitpid(first, &status, 0);
  children.pids.clear();
  // Its lock went with it: the next start is not blocked.
  EXPECT_NE(platform::FileLock::try_acquire(home.path() / ".torvane" / "torvane.lock"), nullptr);
  XCloseDisplay(d);
}

// The window opens without starting the image library: the line of its
// limits, which the library's start writes to standard output, is not there
// once the window shows (the library's memory and start-up are paid by the
// first image made).
TEST(FirstStart, TheWindowShowsWithoutStartingTheImageLibrary) {
  TORVANE_REQUIRE_DISPLAY();
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(torvane_windows(d).mains.empty()) << "another Torvane window is on this display";
  testkit::TempDir home;
  write_settings(home.path());
  const fs::path out = home.path() / "stdout.txt";
  Children children;
  const pid_t app = start_app(home.path(), out);
  ASSERT_GT(app, 0);
  children.pids.push_back(app);
  ASSERT_TRUE(main_window_shows(d, app)) << "the start ended";
  std::ifstream in(out);
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(printed.find("Image library limits"), std::string::npos) << printed;
  XCloseDisplay(d);
}

}  // namespace
