#pragma once
// The small platform layer: the folders the system uses, resolved for the
// machine it runs on. Everything above it uses std::filesystem only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The user's home folder. Tests replace it with a fresh temporary folder.
std::filesystem::path home_dir();
void set_home_override(std::optional<std::filesystem::path> dir);

std::filesystem::path temp_dir();
// The folder that holds the executable (assets/ and data files live there).
std::filesystem::path executable_dir();
// Tests replace it with a folder of their own.
void set_executable_dir_override(std::optional<std::filesystem::path> dir);

// True when the file may be read and written by the user alone (0600 here).
bool restrict_to_user(const std::filesystem::path& file);

// Hands memory the process has freed back to the system where the allocator
// keeps it otherwise (after a large transient allocation has ended).
void release_free_memory();

}  // namespace platform

namespace platform {

// An identity of this process that stays unique when the system reuses
// process ids: the id and the process's start time, "pid:start".
std::string process_identity();
// False when the process an identity names has ended (or the identity is
// empty or unreadable); true while it runs.
bool process_alive(const std::string& identity);

}  // namespace platform

namespace platform {

// Whether a program of that name is found on PATH (an executable file).
bool find_program(const std::string& name);
// Starts a program and does not wait for it; it runs on after this process
// ends. argv[0] is looked up on PATH; cwd is its working folder. No shell
// reads the arguments. On Windows argv[0] is the program and the further
// items are joined with blanks into its command line as they stand.
// Throws std::system_error when it cannot be started.
void start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd);
// Makes a new, empty folder that only the user may enter, with a name that
// begins with prefix, inside parent. Throws std::system_error.
std::filesystem::path make_private_dir(const std::filesystem::path& parent,
                                       const std::string& prefix);
// True when dir is a folder itself (not a link to one) that is the user's own
// and that nobody else may enter, as make_private_dir makes them. On Windows:
// a folder that is no link or junction (the temporary folder is the user's
// own there).
bool is_private_dir(const std::filesystem::path& dir);

}  // namespace platform

namespace platform {

// An exclusive advisory lock on a file (flock on POSIX, LockFileEx on
// Windows), held for as long as the object lives. The system lets go of it
// when the process ends, however it ends, so a crash never blocks the next
// start. Two opens of the file conflict even within one process.
class FileLock {
 public:
  // Takes the lock on path (the file is created when missing and never
  // written); null when another holder has it. Throws std::system_error
  // when the file cannot be opened or locked for another reason.
  static std::unique_ptr<FileLock> try_acquire(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  FileLock() = default;
  std::intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE
};

}  // namespace platform
