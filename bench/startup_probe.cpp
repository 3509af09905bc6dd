// Start-up probe: starts the application under the X server in $DISPLAY and
// reports the time from exec to the first map of its main window, and the
// memory it holds once idle.
//
//   startup_probe <torvane binary> [runs=7] [idle_ms=1500]
//
// Each run gets the same scratch home folder (made afresh by the probe, with
// one unmeasured start first so that the settings file exists, as it does for
// every start but a user's first). Prints one line per run and the medians.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double map_ms = -1;
  double rss_mb = -1;
  double pss_mb = -1;
};

double smaps_field_mb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream s(line.substr(field.size() + 1));
      double kb = 0;
      s >> kb;
      return kb / 1024.0;
    }
  }
  return -1;
}

pid_t launch(const std::string& binary, const std::string& home) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Waits for the first top-level map after the launch; -1 on a 20 s time-out
// or when the child exits first.
double wait_for_map(Display* dpy, pid_t pid, Clock::time_point t0) {
  const Window root = DefaultRootWindow(dpy);
  const int fd = ConnectionNumber(dpy);
  while (Clock::now() - t0 < std::chrono::seconds(20)) {
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect)
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    timeval tv{0, 5000};
    select(fd + 1, &fds, nullptr, nullptr, &tv);
  }
  return -1;
}

Sample run_once(Display* dpy, const std::string& binary, const std::string& home, int idle_ms) {
  Sample s;
  XSync(dpy, True);
  const auto t0 = Clock::now();
  const pid_t pid = launch(binary, home);
  s.map_ms = wait_for_map(dpy, pid, t0);
  if (s.map_ms >= 0) {
    usleep(static_cast<useconds_t>(idle_ms) * 1000);
    s.rss_mb = smaps_field_mb(pid, "Rss");
    s.pss_mb = smaps_field_mb(pid, "Pss");
  }
  stop(pid);
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <torvane binary> [runs] [idle_ms]\n", argv[0]);
    return 2;
  }
  const std::string binary = std::filesystem::absolute(argv[1]).string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const int idle_ms = argc > 3 ? std::max(0, std::atoi(argv[3])) : 1500;

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "no X display (set DISPLAY)\n");
    return 2;
  }
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);

  char tmpl[] = "/tmp/torvane-startup-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 2;

  run_once(dpy, binary, home, 200);  // first start: writes the settings file
  std::vector<double> maps, rss, pss;
  for (int i = 0; i < runs; ++i) {
    const Sample s = run_once(dpy, binary, home, idle_ms);
    std::printf("run %d: map %.1f ms, idle RSS %.1f MB, PSS %.1f MB\n", i + 1, s.map_ms, s.rss_mb,
                s.pss_mb);
    if (s.map_ms >= 0) {
      maps.push_back(s.map_ms);
      rss.push_back(s.rss_mb);
      pss.push_back(s.pss_mb);
    }
  }
  std::printf("median: map %.1f ms, idle RSS %.1f MB, PSS %.1f MB (%zu of %d runs mapped)\n",
              median(maps), median(rss), median(pss), maps.size(), runs);
  std::filesystem::remove_all(home);
  XCloseDisplay(dpy);
  return maps.empty() ? 1 : 0;
}
