// The Cloudflare Worker set-up launcher: the private copy of the delivered
// folder and the start of its script in a window of its own.
#include "runs/worker_setup.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/ascii.h"
#include "support/platform.h"

namespace worker_setup {
namespace fs = std::filesystem;

namespace {

// The launch locks of the copies this process made, held until it ends.
void keep_until_exit(std::unique_ptr<platform::FileLock> lock) {
  static std::mutex mu;
  static std::vector<std::unique_ptr<platform::FileLock>> held;
  const std::lock_guard<std::mutex> guard(mu);
  held.push_back(std::move(lock));
}

// COPY_PREFIX and one or more letters a-z, A-Z or digits. Read as UTF-8, so
// that no name in the temporary folder fails to convert.
bool is_copy_name(const fs::path& entry) {
  const std::u8string name = entry.filename().u8string();
  const std::string_view prefix = COPY_PREFIX;
  if (name.size() <= prefix.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = static_cast<char>(name[i]);
    if (i < prefix.size()) {
      if (c != prefix[i]) return false;
    } else if (!ascii::is_alnum(c)) {
      return false;
    }
  }
  return true;
}

// Whether a process holds the lock (the file is made when missing). A lock
// that cannot even be tried counts as held: the copy is kept.
bool held(const fs::path& lock) {
  try {
    return !platform::FileLock::try_acquire(lock);
  } catch (...) {
    return true;
  }
}

bool in_use(const fs::path& copy) {
  if (held(copy / LAUNCH_LOCK)) return true;
  std::error_code ec;
  const fs::path files = copy / COPY_NAME;
  // No folder of files (not one of its own, at least): no script runs there.
  if (fs::symlink_status(files, ec).type() != fs::file_type::directory) return false;
  return held(files / SETUP_LOCK);
}

// Deletes a tree without following any link inside it: a link is removed
// itself, what it points to stays.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  if (fs::symlink_status(p, ec).type() == fs::file_type::directory) {
    std::vector<fs::path> children;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(it->path());
    for (const fs::path& child : children) remove_tree(child);
  }
  fs::remove(p, ec);
}

void require_file(const fs::path& dir, const char* name) {
  std::error_code ec;
  if (!fs::is_regular_file(dir / name, ec))
    throw LaunchError("File not found", std::string(name) + " missing from bundle");
}

// A new folder of the user's own each time: nothing another user left in the
// shared temporary folder can take its place. Its launch lock is taken before
// anything is copied into it, so no other launch takes it for a left-over.
fs::path private_copy(const fs::path& delivered, const fs::path& root) {
  try {
    const fs::path dir = platform::make_private_dir(root, COPY_PREFIX);
    try {
      if (auto lock = platform::FileLock::try_acquire(dir / LAUNCH_LOCK))
        keep_until_exit(std::move(lock));
    } catch (const std::system_error&) {
      // Without it the copy is still used; only a launch in the moment before
      // the script takes its own lock could take it for a left-over.
    }
    fs::path work = dir / COPY_NAME;
    fs::copy(delivered, work, fs::copy_options::recursive);
    // The delivered files may be read-only; the set-up writes beside them.
    for (const auto& entry : fs::recursive_directory_iterator(work))
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(work, fs::perms::owner_all, fs::perm_options::add);
    // The script holds this one while it runs.
    std::ofstream(work / SETUP_LOCK, std::ios::binary | std::ios::app);
    return work;
  } catch (const fs::filesystem_error& e) {
    throw LaunchError("Copy failed", e.code().message() + ": " + e.path1().string());
  } catch (const std::system_error& e) {
    throw LaunchError("Copy failed", e.what());
  }
}

// The command line that opens the script's window in the copy.
std::vector<std::string> script_command(const fs::path& work, bool switch_account,
                                        [[maybe_unused]] const Options& o) {
#if defined(_WIN32)
  require_file(work, "setup_ai_images.bat");
  require_file(work, "setup_ai_images.ps1");
  std::string line = "start \"" + std::string(WINDOW_TITLE) +
                     "\" powershell -NoProfile -ExecutionPolicy Bypass -NoExit -File \"" +
                     (work / "setup_ai_images.ps1").string() + "\"";
  if (switch_account) line += " -SwitchAccount";
  return {"cmd.exe", "/c", line};
#else
  require_file(work, "setup_ai_images.sh");
  auto have = o.have_program ? o.have_program
                             : [](const std::string& name) { return platform::find_program(name); };
  std::string terminal;
  for (const char* t : {"x-terminal-emulator", "xterm"})
    if (have(t)) {
      terminal = t;
      break;
    }
  if (terminal.empty())
    throw LaunchError("No terminal",
                      "no terminal program was found (x-terminal-emulator or xterm)");
  std::vector<std::string> argv = {terminal, "-T", WINDOW_TITLE,
                                   "-e",     "sh", (work / "setup_ai_images.sh").string()};
  if (switch_account) argv.emplace_back("--switch-account");
  return argv;
#endif
}

}  // namespace

std::optional<fs::path> delivered_dir() {
  const fs::path base = platform::executable_dir();
  for (const fs::path& candidate :
       {base / "cloudflare_worker", base.parent_path() / "cloudflare_worker"}) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

void remove_earlier_copies(const fs::path& temp_root) {
  try {
    std::error_code ec;
    std::vector<fs::path> copies;
    for (fs::directory_iterator it(temp_root, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      if (is_copy_name(it->path())) copies.push_back(it->path());
    }
    for (const fs::path& p : copies) {
      if (fs::symlink_status(p, ec).type() != fs::file_type::directory) continue;
      if (!platform::is_private_dir(p) || in_use(p)) continue;
      remove_tree(p);
    }
  } catch (...) {
    // Left-overs are tidied at the next launch; this one goes on.
  }
}

fs::path launch(const fs::path& delivered, bool switch_account, const Options& o) {
  const fs::path root = o.temp_root.empty() ? platform::temp_dir() : o.temp_root;
  remove_earlier_copies(root);
  const fs::path work = private_copy(delivered, root);
  const std::vector<std::string> argv = script_command(work, switch_account, o);
  try {
    if (o.start) {
      o.start(argv, work);
    } else {
      platform::start_detached(argv, work);
    }
  } catch (const LaunchError&) {
    throw;
  } catch (const std::exception& e) {
    throw LaunchError("Start failed", e.what());
  }
  return work;
}

}  // namespace worker_setup
