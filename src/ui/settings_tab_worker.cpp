// The Cloudflare Worker set-up launcher: the delivered cloudflare_worker
// folder is copied into a new private temporary folder and its set-up script
// starts there in a window of its own (a terminal here, a PowerShell console
// on Windows). The program does not wait for it; the script writes the
// Worker's address and secret into the settings file, and the next "Save
// all settings" takes them up where the form still shows what it loaded.
#include <filesystem>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "support/errors.h"
#include "support/platform.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"

namespace settings_tab {
namespace fs = std::filesystem;

namespace {

constexpr const char* WINDOW_TITLE = "Torvane Cloudflare Setup";

#if defined(_WIN32)
constexpr const char* WINDOW_KIND = "PowerShell window";
constexpr const char* MANUAL_STEP = "double-click setup_ai_images.bat";
#else
constexpr const char* WINDOW_KIND = "terminal window";
constexpr const char* MANUAL_STEP = "run setup_ai_images.sh";
#endif

// A failure of the launch, with the kind the dialog names.
struct LaunchError : TorvaneError {
  LaunchError(std::string kind, const std::string& message)
      : TorvaneError(message), kind(std::move(kind)) {}
  std::string kind;
};

void require_file(const fs::path& dir, const char* name) {
  std::error_code ec;
  if (!fs::is_regular_file(dir / name, ec))
    throw LaunchError("File not found", std::string(name) + " missing from bundle");
}

std::string question_text(bool switch_account) {
  const std::string w = WINDOW_KIND;
  if (!switch_account)
    return "A " + w +
           " will open and walk you through setup. In it:\n\n"
           "  - Node.js and Wrangler install if needed (may ask for admin)\n"
           "  - YOUR browser opens to log into YOUR Cloudflare account\n"
           "  - your image Worker deploys\n"
           "  - the Worker URL and secret get filled in below automatically\n\n"
           "Do everything in that " +
           w +
           " \u2014 don't close it until it says it's finished. Then reopen this app's Settings "
           "to see the filled-in values.\n\n"
           "You'll need a free Cloudflare account. Continue?";
  return "A " + w +
         " will open. It will first clear the Cloudflare login this app has cached, then walk "
         "you through setup again:\n\n"
         "  - Node.js and Wrangler install if needed (may ask for admin)\n"
         "  - YOUR browser opens \u2014 log into the DIFFERENT Cloudflare account you want to use "
         "this time\n"
         "  - a new image Worker deploys under that account\n"
         "  - the Worker URL and secret below get overwritten automatically\n\n"
         "Do everything in that " +
         w +
         " \u2014 don't close it until it says it's finished. Then reopen this app's Settings to "
         "see the new values.\n\n"
         "Continue?";
}

}  // namespace

std::optional<fs::path> SettingsTab::worker_setup_dir() {
  const fs::path base = platform::executable_dir();
  for (const fs::path& candidate :
       {base / "cloudflare_worker", base.parent_path() / "cloudflare_worker"}) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

void SettingsTab::run_worker_setup(bool switch_account) {
  tk::Interp& in = app_.root();
  const std::optional<fs::path> delivered = worker_setup_dir();
  if (!delivered) {
    tk::show_error(in, "Setup files not found",
                   "The Cloudflare Worker setup files weren't bundled with this build.\n\n"
                   "Rebuild the exe with build_exe.bat, which includes them.");
    return;
  }
  if (!tk::ask_ok_cancel(in,
                         switch_account ? "Switch Cloudflare account" : "Set up Cloudflare Worker",
                         question_text(switch_account)))
    return;

  const WorkerSetupOptions& o = worker_setup_options;
  try {
    // A new folder of the user's own each time: nothing another user left
    // in the shared temporary folder can take its place.
    const fs::path root = o.temp_root.empty() ? platform::temp_dir() : o.temp_root;
    fs::path work;
    try {
      work = platform::make_private_dir(root, "torvane_worker_setup.") / "cloudflare_worker";
      fs::copy(*delivered, work, fs::copy_options::recursive);
      // The delivered files may be read-only; the set-up writes beside them.
      for (const auto& entry : fs::recursive_directory_iterator(work))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
      fs::permissions(work, fs::perms::owner_all, fs::perm_options::add);
    } catch (const fs::filesystem_error& e) {
      throw LaunchError("Copy failed", e.code().message() + ": " + e.path1().string());
    } catch (const std::system_error& e) {
      throw LaunchError("Copy failed", e.what());
    }

    std::vector<std::string> argv;
#if defined(_WIN32)
    require_file(work, "setup_ai_images.bat");
    require_file(work, "setup_ai_images.ps1");
    std::string line = "start \"" + std::string(WINDOW_TITLE) +
                       "\" powershell -NoProfile -ExecutionPolicy Bypass -NoExit -File \"" +
                       (work / "setup_ai_images.ps1").string() + "\"";
    if (switch_account) line += " -SwitchAccount";
    argv = {"cmd.exe", "/c", line};
#else
    require_file(work, "setup_ai_images.sh");
    auto have = o.have_program ? o.have_program : [](const std::string& name) {
      return platform::find_program(name);
    };
    std::string terminal;
    for (const char* t : {"x-terminal-emulator", "xterm"})
      if (have(t)) {
        terminal = t;
        break;
      }
    if (terminal.empty())
      throw LaunchError("No terminal",
                        "no terminal program was found (x-terminal-emulator or xterm)");
    argv = {terminal, "-T", WINDOW_TITLE, "-e", "sh", (work / "setup_ai_images.sh").string()};
    if (switch_account) argv.emplace_back("--switch-account");
#endif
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
  } catch (const LaunchError& e) {
    tk::show_error(in, "Couldn't start setup",
                   e.kind + ": " + e.what() +
                       "\n\nYou can run it manually: open the cloudflare_worker folder and " +
                       MANUAL_STEP + ".");
    return;
  }
  tk::show_info(
      in, "Setup started",
      "A setup window has opened. Follow the prompts there.\n\n"
      "When it says it's done, close and reopen this app's Settings \u2014 the Worker URL "
      "and secret will be filled in.");
}

}  // namespace settings_tab
