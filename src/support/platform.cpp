#include "support/platform.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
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

}  // namespace platform
