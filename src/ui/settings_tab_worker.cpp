// The Cloudflare Worker set-up buttons: the question, the launch (the copy
// and the script's window, in runs/worker_setup) and what the dialogs say of
// it. The program does not wait for the script; it writes the Worker's
// address and secret into the settings file, and the next "Save all
// settings" takes them up where the form still shows what it loaded.
#include <string>

#include "runs/worker_setup.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"

namespace settings_tab {
namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char* WINDOW_KIND = "PowerShell window";
constexpr const char* MANUAL_STEP = "double-click setup_ai_images.bat";
#else
constexpr const char* WINDOW_KIND = "terminal window";
constexpr const char* MANUAL_STEP = "run setup_ai_images.sh";
#endif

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

void SettingsTab::run_worker_setup(bool switch_account) {
  tk::Interp& in = app_.root();
  const std::optional<fs::path> delivered = worker_setup::delivered_dir();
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
  try {
    worker_setup::launch(*delivered, switch_account, worker_setup_options);
  } catch (const worker_setup::LaunchError& e) {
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
