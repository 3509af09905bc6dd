#pragma once
// The Cloudflare Worker set-up launcher: the delivered cloudflare_worker
// folder is copied into a new private temporary folder and its set-up script
// starts there in a window of its own (a terminal here, a PowerShell console
// on Windows). The launcher does not wait for it; the script writes the
// Worker's address and secret into the settings file itself.
//
// Each launch removes the earlier copies that no set-up uses any more. A
// copy is in use while one of two locks in it is held: LAUNCH_LOCK, by the
// application that made it, for as long as that application runs (this
// covers the moments before the script starts), and SETUP_LOCK, by the
// set-up script, for as long as it runs (it may outlive the application).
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

// A copy lives in a folder named COPY_PREFIX and a few letters or digits;
// the files inside it are under COPY_NAME.
inline constexpr const char* COPY_PREFIX = "torvane_worker_setup.";
inline constexpr const char* COPY_NAME = "cloudflare_worker";
// The two locks of a copy: beside COPY_NAME, and inside it.
inline constexpr const char* LAUNCH_LOCK = "launch.lock";
inline constexpr const char* SETUP_LOCK = "setup.lock";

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

// Removes the earlier copies inside the temporary folder, first, then copies
// the delivered folder into a new private folder there (made writable by its
// owner), holds its launch lock until this process ends and starts the
// set-up script from the copy, without waiting. switch_account makes the
// script first clear the cached Cloudflare login. Returns the copy. Throws
// LaunchError.
std::filesystem::path launch(const std::filesystem::path& delivered, bool switch_account,
                             const Options& options = {});

// Removes every copy in temp_root that no set-up uses: only real folders of
// the user's own named as copies, never through a link; every error is
// ignored (a copy that cannot go stays for the next launch).
void remove_earlier_copies(const std::filesystem::path& temp_root);

}  // namespace worker_setup
