#pragma once
// The Cloudflare Worker set-up launcher: the delivered cloudflare_worker
// folder is copied into a new private temporary folder and its set-up script
// starts there in a window of its own (a terminal here, a PowerShell console
// on Windows). The launcher does not wait for it; the script writes the
// Worker's address and secret into the settings file itself.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/errors.h"

namespace worker_setup {

// The title of the set-up script's window.
inline constexpr const char* WINDOW_TITLE = "Torvane Cloudflare Setup";

// Where the set-up's files are copied and how its window is started.
struct Options {
  // Starts a program without waiting for it: argv[0] is looked up on PATH,
  // cwd is its working folder. Throws std::exception when it cannot start.
  // Empty: platform::start_detached.
  std::function<void(const std::vector<std::string>& argv, const std::filesystem::path& cwd)> start;
  // Where the new private working copy is made. Empty: the system's
  // temporary folder.
  std::filesystem::path temp_root;
  // Whether a program is on PATH (the terminal is picked with it). Empty:
  // platform::find_program.
  std::function<bool(const std::string& name)> have_program;
};

// A launch that failed: `kind` names the step ("Copy failed", "File not
// found", "No terminal", "Start failed"), the message says what went wrong.
struct LaunchError : TorvaneError {
  LaunchError(std::string kind, const std::string& message)
      : TorvaneError(message), kind(std::move(kind)) {}
  std::string kind;
};

// The delivered cloudflare_worker folder: beside the executable, else beside
// its folder; nullopt when neither holds one.
std::optional<std::filesystem::path> delivered_dir();

// Copies the delivered folder into a new private folder inside the temporary
// folder (made writable by its owner) and starts the set-up script from the
// copy, without waiting. switch_account makes the script first clear the
// cached Cloudflare login. Returns the copy. Throws LaunchError.
std::filesystem::path launch(const std::filesystem::path& delivered, bool switch_account,
                             const Options& options = {});

}  // namespace worker_setup
