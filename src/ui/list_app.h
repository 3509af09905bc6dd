#pragma once
// The application's entry and its one main window: start-up in a fixed order
// (settings, the browser-extension bridge, the chat credentials, the Varnisk
// resume set), then the landing page and the three sections, each built
// inside its own guard.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/config_manager.h"
#include "ui/tk.h"

namespace custom_writer_tab {
class CustomWriterTab;
}

namespace list_app {

inline constexpr const char* APP_TITLE = "Torvane";
inline constexpr const char* APP_GEOMETRY = "1040x780";
inline constexpr int DEFAULT_BRIDGE_PORT = 8765;
// A file no part of the program writes any more; removed at start-up.
inline constexpr const char* STALE_WORKER_STATE_FILE = "cf_worker_state.json";

// Creates the Tk root and runs the application until the window is closed.
// Returns the process's exit code (1 when the window could not open).
int main(int argc, char** argv);
// Builds the main window on root and runs the event loop until it ends.
void run_app(tk::Interp& root);
// Ends the process once the window has closed: flushes the standard streams
// and leaves without running static destructors, so that worker threads
// (daemons by design, still running) never see their objects torn down.
[[noreturn]] void exit_process(int code);

// A worker thread that the process does not wait for. Copies share it.
class DaemonThread {
 public:
  // Starts fn on a new detached thread. An exception escaping fn is written
  // to standard error.
  static DaemonThread start(std::function<void()> fn);
  // True until fn has returned.
  bool is_alive() const { return running_ && running_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> running_;
};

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

class VarniskApp {
 public:
  // Seams for tests; an empty member means the real step.
  struct Hooks {
    std::function<int(int)> start_bridge;             // flow_bridge_server::start
    std::function<void(VarniskApp&)> build_settings;  // build_settings_tab
    std::function<void(VarniskApp&)> build_list;      // build_list_tab
    std::function<void(VarniskApp&)> build_custom;    // build_custom_writer_tab
  };

  // Does the whole start-up on root (the calling thread is the Tk thread).
  explicit VarniskApp(tk::Interp& root, Hooks hooks = {});
  ~VarniskApp();
  VarniskApp(const VarniskApp&) = delete;
  VarniskApp& operator=(const VarniskApp&) = delete;

  // --- shared state of the screens ---------------------------------------
  // The Tk root. Worker threads hand their results to the Tk thread with
  // root.post(fn) (or a root.poster() kept by the worker), in order.
  tk::Interp& root;
  // Help labels whose wrap length follows the window width: (label, right padding).
  std::vector<std::pair<tk::Widget, int>> wrap_labels;
  config_manager::Config cfg;

  // Run state of the Varnisk batch. The flags may be read and written from
  // any thread; the three containers are guarded by list_run_mu whenever a
  // worker thread is running.
  std::optional<DaemonThread> list_worker_thread;
  std::atomic<bool> list_stop_requested{false};
  std::atomic<bool> list_quota_exhausted{false};
  std::mutex list_run_mu;
  std::vector<std::pair<std::string, std::string>> list_failed_keywords;  // (topic, error)
  std::vector<std::pair<std::string, std::string>> list_published_urls;   // (topic, address)
  std::set<std::string> list_published_topic_set;

  bool loading_site = false;  // the Settings screen's site form
  // The name of the chosen site profile, shared by every site picker. The
  // Settings builder creates it; until then the handle is empty and reading
  // it throws, so the later builders fail when the Settings builder did.
  tk::StringVar var_active_site;

  tk::Widget view_container;
  tk::Widget settings_tab, list_tab, custom_writer_tab;
  std::vector<std::pair<std::string, tk::Widget>> sections;  // in order: settings, list, custom
  std::map<std::string, std::string> section_titles;
  std::map<std::string, tk::Widget> section_bodies;
  tk::Widget landing_frame;
  std::unique_ptr<custom_writer_tab::CustomWriterTab> custom_writer;

  // --- start-up -----------------------------------------------------------
  void build_ui();
  void apply_theme();
  void build_settings_tab();
  void build_list_tab();
  void build_custom_writer_tab();

  // --- landing page and navigation ------------------------------------------
  void build_landing(const tk::Widget& parent);
  void show_home();
  void show_section(const std::string& key);

  // --- layout helpers of the screens -----------------------------------------
  tk::Widget make_scrollable(const tk::Widget& parent);
  tk::Widget labeled_entry(const tk::Widget& parent, int row, const std::string& label,
                           const tk::Var& var, const LabeledEntryOptions& options = {});
  tk::Widget wrap_label(const tk::Widget& parent, int row, const std::string& text,
                        const WrapLabelOptions& options = {});
  void update_wrap_label(const tk::Widget& label, int right_padding);
  void on_root_resize(const tk::Event* event = nullptr);

 private:
  // Runs one section builder; an error is reported in a dialog and start-up goes on.
  void build_guarded(const std::string& label, const std::function<void()>& builder);
  Hooks hooks_;
};

}  // namespace list_app
