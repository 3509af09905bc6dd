#include "support/platform.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {
namespace fs = std::filesystem;
namespace {
std::mutex g_mu;
std::optional<fs::path> g_home_override;
std::optional<fs::path> g_exe_override;
}  // namespace

fs::path home_dir() {
  {
    std::lock_guard lock(g_mu);
    if (g_home_override) return *g_home_override;
  }
#if defined(_WIN32)
  if (const char* p = std::getenv("USERPROFILE"); p && *p) return fs::path(p);
#else
  if (const char* p = std::getenv("HOME"); p && *p) return fs::path(p);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
#endif
  return fs::current_path();
}

void set_home_override(std::optional<fs::path> dir) {
  std::lock_guard lock(g_mu);
  g_home_override = std::move(dir);
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

fs::path executable_dir() {
  {
    std::lock_guard lock(g_mu);
    if (g_exe_override) return *g_exe_override;
  }
#if defined(_WIN32)
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path();
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
#endif
}

void set_executable_dir_override(std::optional<fs::path> dir) {
  std::lock_guard lock(g_mu);
  g_exe_override = std::move(dir);
}

bool restrict_to_user(const fs::path& file) {
#if defined(_WIN32)
  (void)file;  // the profile folder is already private to the user
  return true;
#else
  return ::chmod(file.c_str(), S_IRUSR | S_IWUSR) == 0;
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace platform

#include <signal.h>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

#if !defined(_WIN32)
// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot.
std::string start_time_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return "";
  const auto close = line.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 3 && (field == "Z" || field == "X")) return "";  // ended, not yet reaped
    if (i == 22) return field;
  }
  return "";
}
#endif

}  // namespace

std::string process_identity() {
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return std::to_string(GetCurrentProcessId()) + ":" +
         std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                        created.dwLowDateTime);
#else
  const long pid = static_cast<long>(::getpid());
  return std::to_string(pid) + ":" + start_time_of(pid);
#endif
}

bool process_alive(const std::string& identity) {
  const auto colon = identity.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  long pid = 0;
  try {
    pid = std::stol(identity.substr(0, colon));
  } catch (...) {
    return false;
  }
  if (pid <= 0) return false;
#if defined(_WIN32)
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  FILETIME created, exited, kernel, user;
  const bool ok = GetProcessTimes(h, &created, &exited, &kernel, &user);
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  if (!ok || code != STILL_ACTIVE) return false;
  return identity.substr(colon + 1) ==
         std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                        created.dwLowDateTime);
#else
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // The same id with another start time is another process.
  return start_time_of(pid) == identity.substr(colon + 1);
#endif
}

}  // namespace platform
