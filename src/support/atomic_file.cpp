#include "support/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "support/digest.h"
#include "support/platform.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace atomic_file {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const fs::path& p, int err) {
  throw AtomicFileError(p.string(), std::strerror(err));
}

// A new file at a fresh name beside target, opened for writing.
int create_exclusive(const fs::path& target, bool private_to_user, fs::path& tmp) {
  for (int attempt = 0;; ++attempt) {
    tmp = target;
    tmp += ".tmp-" + digest::random_hex(6);
#if defined(_WIN32)
    const int fd =
        _wopen(tmp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    (void)private_to_user;  // restricted after it is written
#else
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          private_to_user ? S_IRUSR | S_IWUSR : 0666);
#endif
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt >= 8) fail(target, errno);
  }
}

int close_fd(int fd) {
#if defined(_WIN32)
  return _close(fd);
#else
  return ::close(fd);
#endif
}

// Writes every byte and forces them to disk; the error number or 0.
int write_all_and_sync(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
#if defined(_WIN32)
    const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
#if defined(_WIN32)
  if (_commit(fd) != 0) return errno;
#else
  if (::fsync(fd) != 0) return errno;
#endif
  return 0;
}

struct RemoveOnExit {
  const fs::path& path;
  bool armed = true;
  ~RemoveOnExit() {
    std::error_code ec;
    if (armed) fs::remove(path, ec);
  }
};

}  // namespace

std::string temporary_prefix(const fs::path& target) {
  return target.filename().string() + ".tmp-";
}

void sync_folder(const fs::path& dir) {
#if !defined(_WIN32)
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
#else
  (void)dir;
#endif
}

Staged::Staged(const fs::path& target, std::string_view bytes, const WriteOptions& options)
    : target_(target) {
  const int fd = create_exclusive(target, options.private_to_user, tmp_);
  RemoveOnExit cleanup{tmp_};
  int err = write_all_and_sync(fd, bytes);
  if (close_fd(fd) != 0 && err == 0) err = errno;
  if (err != 0) fail(target, err);
  std::error_code ec;
  if (options.mtime) fs::last_write_time(tmp_, *options.mtime, ec);  // best effort
#if defined(_WIN32)
  if (options.private_to_user) platform::restrict_to_user(tmp_);
#endif
  cleanup.armed = false;
}

Staged::~Staged() {
  std::error_code ec;
  if (!tmp_.empty()) fs::remove(tmp_, ec);
}

void Staged::commit() {
  std::error_code ec;
  fs::rename(tmp_, target_, ec);
  if (ec) fail(target_, ec.value());
  tmp_.clear();
  sync_folder(target_.parent_path());
}

bool write(const fs::path& target, std::string_view bytes, const WriteOptions& options) {
  Staged staged(target, bytes, options);
  if (options.before_replace) options.before_replace();
  if (options.replace_existing) {
    staged.commit();
    return true;
  }
#if defined(_WIN32)
  if (!MoveFileExW(staged.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return false;
    fail(target, EIO);
  }
#else
  // link() never replaces: of two racing writers, the first one's file stays.
  if (::link(staged.path().c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return false;
    fail(target, errno);
  }
#endif
  // The temporary name goes with staged; the target keeps the bytes.
  sync_folder(target.parent_path());
  return true;
}

}  // namespace atomic_file
