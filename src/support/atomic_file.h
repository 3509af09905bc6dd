#pragma once
// Replacing a file so that a reader, a crash or a power cut sees the old
// bytes or the new ones, never a mix: the bytes go to a temporary sibling
// with a fresh random name (created exclusively, so two writers never share
// one), are flushed to disk, and the temporary file is renamed over the
// target; the folder is then synced (best effort). On any failure the
// temporary file is removed and the target is left as it was.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/errors.h"

namespace atomic_file {

// A write that failed. The message names the file and the system's reason
// ("Couldn't write <path>: <reason>."); reason() is the system's words alone,
// for a caller that names the file its own way.
class AtomicFileError : public TorvaneError {
 public:
  AtomicFileError(const std::string& path, std::string reason)
      : TorvaneError("Couldn't write " + path + ": " + reason + "."), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

struct WriteOptions {
  // Readable and writable by the user alone from the moment it exists
  // (0600 here); otherwise the usual permissions under the umask.
  bool private_to_user = false;
  // False: the new file is put in place only when the target does not exist
  // yet (a racing writer's file wins and write() returns false).
  bool replace_existing = true;
  // The modification time the new file gets (for copies that keep it).
  std::optional<std::filesystem::file_time_type> mtime;
  // Called after the temporary file is on disk and before the rename (a
  // seam for tests that stop a process right there).
  std::function<void()> before_replace;
};

// The name the temporary file of target starts with: "<name>.tmp-", followed
// by random hexadecimal digits.
std::string temporary_prefix(const std::filesystem::path& target);

// The first half of a replacement, for a caller that puts the file in place
// later or not at all (a backup rotated in after the main file is saved):
// the bytes are in a temporary sibling of target, flushed to disk. Uses the
// private_to_user and mtime options. The temporary file is removed when the
// object goes without having been committed.
class Staged {
 public:
  // Throws AtomicFileError (nothing is left behind then).
  Staged(const std::filesystem::path& target, std::string_view bytes,
         const WriteOptions& options = {});
  ~Staged();
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;

  // The temporary file; empty once committed.
  const std::filesystem::path& path() const { return tmp_; }
  // Renames the temporary file over target and syncs the folder (best
  // effort). Throws AtomicFileError; the temporary file then stays until
  // this object goes.
  void commit();

 private:
  std::filesystem::path target_, tmp_;
};

// Forces the renames made in dir to disk (best effort; nothing on Windows,
// where a rename is written through).
void sync_folder(const std::filesystem::path& dir);

// Replaces target with bytes as described above. True when the bytes are in
// place; false only when replace_existing is off and target already existed.
// Throws AtomicFileError.
bool write(const std::filesystem::path& target, std::string_view bytes,
           const WriteOptions& options = {});

}  // namespace atomic_file
