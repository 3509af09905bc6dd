#pragma once
// The application's entry and its one main window: start-up in a fixed order
// (settings, the browser-extension bridge, the chat credentials, the Varnisk
// resume set), then the landing page and the three sections, each built
// inside its own guard.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/config_manager.h"
#include "support/log.h"
#include "ui/tk.h"

namespace custom_writer_tab {
class CustomWriterTab;
}
namespace list_tab {
class ListTab;
}
namespace settings_tab {
class SettingsTab;
}

namespace list_app {

inline constexpr const char* APP_TITLE = "Torvane";
inline constexpr const char* APP_GEOMETRY = "1040x780";
// A file no part of the program writes any more; removed at start-up.
inline constexpr const char* STALE_WORKER_STATE_FILE = "cf_worker_state.json";

// The file in the data folder whose lock the running application holds.
inline constexpr const char* INSTANCE_LOCK_FILE = "torvane.lock";

// Creates the Tk root, takes the data folder's lock and runs the application
// until the window is closed. Returns the process's exit code: 1 when the
// window could not open, or when another Torvane holds the data folder (then
// a dialog says so and nothing in the folder is touched).
int main(int argc, char** argv);
// Builds the main window on root and runs the event loop until it ends.
void run_app(tk::Interp& root);
// Ends the process once the window has closed: flushes the standard streams
// and leaves without running static destructors: the application is left in
// place at exit, so workers still running never see their objects torn down.
// (An object that is really destroyed stops and joins its workers first.)
[[noreturn]] void exit_process(int code);

struct LabeledEntryOptions {
  int width = 48;    // characters
  std::string show;  // masking character, empty: shown as typed
  std::string tint;  // label background, empty: a themed label
};

struct WrapLabelOptions {
  int columnspan = 2;
  int column = 0;
  int right_padding = 90;  // pixels kept free right of the wrapped text
  // Further grid options; -padx and -pady replace the defaults 8 and {0 4}.
  // -row, -column, -columnspan and -sticky may not appear (std::invalid_argument).
  tk::Opts grid;
};

// The main window: what every section shares (the Tk root with its hand-over
// queue, the one Config, the theme, the views and the layout helpers) and
// the three sections, each an object of its own built here and reached
// through its interface.
class VarniskApp {
 public:
  // Seams for tests; an empty member means the real step.
  struct Hooks {
    std::function<int(int)> start_bridge;             // flow_bridge_server::start
    std::function<void(VarniskApp&)> build_settings;  // in place of SettingsTab::build
    std::function<void(VarniskApp&)> build_list;      // in place of ListTab::build
    std::function<void(VarniskApp&)> build_custom;    // in place of build_custom_writer_tab
  };

  // Does the whole start-up on root (the calling thread is the Tk thread).
  explicit VarniskApp(tk::Interp& root, Hooks hooks = {});
  ~VarniskApp();
  VarniskApp(const VarniskApp&) = delete;
  VarniskApp& operator=(const VarniskApp&) = delete;

  // --- shared by every section -------------------------------------------
  // The Tk root. Worker threads hand their results to the Tk thread with
  // root().post(fn) (or a root().poster() kept by the worker), in order.
  tk::Interp& root() const { return root_; }
  // The one settings map: every section reads and writes this same object.
  config_manager::Config& cfg() { return cfg_; }
  // Makes sure the browser-extension bridge listens on port (0: the default
  // port); returns the port served. Throws the bridge's error.
  int start_bridge(int port);

  // --- the sections ----------------------------------------------------------
  settings_tab::SettingsTab& settings() const { return *settings_; }
  list_tab::ListTab& list() const { return *list_; }
  // The Custom Writer's controller; null when its screen failed to build.
  custom_writer_tab::CustomWriterTab* custom_writer() const { return custom_writer_.get(); }

  // --- views and navigation -------------------------------------------------
  // The section keys in order: "settings", "list", "custom" (tests).
  std::vector<std::string> section_keys() const;
  // A section's frame (its home bar above its body; tests) and its body
  // frame, the one its screen builds into. std::out_of_range for another key.
  tk::Widget section_frame(const std::string& key) const;
  tk::Widget section_body(const std::string& key) const;
  tk::Widget landing_frame() const { return landing_frame_; }  // tests
  void show_home();
  void show_section(const std::string& key);

  // --- layout helpers of the screens -----------------------------------------
  tk::Widget make_scrollable(const tk::Widget& parent);
  tk::Widget labeled_entry(const tk::Widget& parent, int row, const std::string& label,
                           const tk::Var& var, const LabeledEntryOptions& options = {});
  // A grey help label whose wrap length follows the window width.
  tk::Widget wrap_label(const tk::Widget& parent, int row, const std::string& text,
                        const WrapLabelOptions& options = {});
  // Makes a label placed anywhere wrap at what the window leaves right of
  // where it stands, less right_padding, following every resize; lines are
  // never longer than max_wrap pixels (0: no such limit).
  // The default padding keeps clear of the page's scroll bar and panel edges.
  void wrap_to_window(const tk::Widget& label, int right_padding = 64, int max_wrap = 0);

 private:
  void build_ui();
  void apply_theme();
  // Shows the root again when apply_theme held it back.
  void release_root();
  void build_custom_writer_tab();
  // Runs one section builder; an error is reported in a dialog and start-up goes on.
  void build_guarded(const std::string& label, const std::function<void()>& builder);
  void build_landing(const tk::Widget& parent);
  struct WrapLabel;
  void update_wrap_label(const WrapLabel& w);
  void on_root_resize(const tk::Event* event = nullptr);

  tk::Interp& root_;
  Hooks hooks_;
  // Help labels whose wrap length follows the window width: (label, right
  // padding, measured from the label's own left edge rather than the window's).
  struct WrapLabel {
    tk::Widget label;
    int right_padding = 0;
    bool from_label = false;
    int max_wrap = 0;
  };
  std::vector<WrapLabel> wrap_labels_;
  config_manager::Config cfg_;

  tk::Widget view_container_;
  std::vector<std::pair<std::string, tk::Widget>> sections_;  // in order: settings, list, custom
  std::map<std::string, std::string> section_titles_;
  std::map<std::string, tk::Widget> section_bodies_;
  tk::Widget landing_frame_;
  bool root_held_back_ = false;  // withdrawn by apply_theme until the contents exist

  std::unique_ptr<list_tab::ListTab> list_;
  std::unique_ptr<settings_tab::SettingsTab> settings_;
  std::unique_ptr<custom_writer_tab::CustomWriterTab> custom_writer_;
};

}  // namespace list_app
