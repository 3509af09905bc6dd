// Starting programs and private folders (the part of the platform layer the
// Cloudflare Worker set-up uses), and the advisory file lock that keeps one
// running application per data folder.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace platform {
namespace fs = std::filesystem;

bool find_program(const std::string& name) {
  if (name.empty()) return false;
#if defined(_WIN32)
  wchar_t buf[MAX_PATH];
  const std::wstring wide = fs::path(name).wstring();
  return SearchPathW(nullptr, wide.c_str(), L".exe", MAX_PATH, buf, nullptr) > 0;
#else
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
#endif
}

void start_detached(const std::vector<std::string>& argv, const fs::path& cwd) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "no program given");
#if defined(_WIN32)
  std::wstring line = L"\"" + fs::path(argv[0]).wstring() + L"\"";
  for (std::size_t i = 1; i < argv.size(); ++i) line += L" " + fs::path(argv[i]).wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const std::wstring dir = cwd.wstring();
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "couldn't start " + argv[0]);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
#else
  // Everything the child needs is made before it exists.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string dir = cwd.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: it does not end with this process's terminal or group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "couldn't start " + argv[0]);
  // Reaped when it ends, so it leaves no zombie behind; nobody waits for it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
#endif
}

fs::path make_private_dir(const fs::path& parent, const std::string& prefix) {
#if defined(_WIN32)
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = parent / (prefix + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
    if (ec) throw std::system_error(ec, "couldn't create a folder in " + parent.string());
  }
  throw std::system_error(EEXIST, std::generic_category(),
                          "couldn't create a folder in " + parent.string());
#else
  std::string templ = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(templ.data()))
    throw std::system_error(errno, std::generic_category(),
                            "couldn't create a folder in " + parent.string());
  return fs::path(templ);
#endif
}

bool is_private_dir(const fs::path& dir) {
#if defined(_WIN32)
  const DWORD a = GetFileAttributesW(dir.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
         !(a & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
#endif
}

std::unique_ptr<FileLock> FileLock::try_acquire(const fs::path& path) {
  std::unique_ptr<FileLock> lock(new FileLock());
#if defined(_WIN32)
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "Couldn't open " + path.string());
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return nullptr;
    throw std::system_error(static_cast<int>(err), std::system_category(),
                            "Couldn't lock " + path.string());
  }
  lock->handle_ = reinterpret_cast<std::intptr_t>(h);
#else
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Couldn't open " + path.string());
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return nullptr;
    throw std::system_error(err, std::generic_category(), "Couldn't lock " + path.string());
  }
  lock->handle_ = fd;
#endif
  return lock;
}

FileLock::~FileLock() {
#if defined(_WIN32)
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
#endif
}

}  // namespace platform
