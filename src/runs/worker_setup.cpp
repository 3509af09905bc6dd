// The Cloudflare Worker set-up launcher: the private copy of the delivered
// folder and the start of its script in a window of its own.
#include "runs/worker_setup.h"

#include <system_error>

#include "support/platform.h"

namespace worker_setup {
namespace fs = std::filesystem;

namespace {

void require_file(const fs::path& dir, const char* name) {
  std::error_code ec;
  if (!fs::is_regular_file(dir / name, ec))
    throw LaunchError("File not found", std::string(name) + " missing from bundle");
}

// A new folder of the user's own each time: nothing another user left in the
// shared temporary folder can take its place.
fs::path private_copy(const fs::path& delivered, const Options& o) {
  const fs::path root = o.temp_root.empty() ? platform::temp_dir() : o.temp_root;
  try {
    fs::path work = platform::make_private_dir(root, "torvane_worker_setup.") / "cloudflare_worker";
    fs::copy(delivered, work, fs::copy_options::recursive);
    // The delivered files may be read-only; the set-up writes beside them.
    for (const auto& entry : fs::recursive_directory_iterator(work))
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    fs::permissions(work, fs::perms::owner_all, fs::perm_options::add);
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

fs::path launch(const fs::path& delivered, bool switch_account, const Options& o) {
  const fs::path work = private_copy(delivered, o);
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
