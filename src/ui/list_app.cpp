#include "ui/list_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "images/flow_bridge_server.h"
#include "images/image_bytes.h"
#include "lists/openai_client.h"
#include "publishing/wp_client.h"
#include "support/errors.h"
#include "support/http.h"
#include "support/json_io.h"
#include "support/platform.h"
#include "support/settings_keys.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_tab.h"
#include "ui/settings_tab.h"
#include "ui/ui_theme.h"

namespace list_app {
namespace fs = std::filesystem;

// --- process ------------------------------------------------------------------

int main(int /*argc*/, char** /*argv*/) {
  tk::Interp* root = nullptr;
  try {
    // Never deleted: the process ends with exit_process while worker threads
    // may still hold on to the window's objects.
    root = new tk::Interp();
  } catch (const std::exception& e) {
    std::cerr << "Torvane could not open its window: " << e.what() << std::endl;
    return 1;
  }
  // One running application per data folder: a second window would run the
  // same batches and save over the same settings. Held until the process ends.
  try {
    std::error_code ec;
    fs::create_directories(config_manager::config_dir(), ec);
    auto lock = platform::FileLock::try_acquire(config_manager::config_dir() / INSTANCE_LOCK_FILE);
    if (!lock) {
      root->call({"wm", "withdraw", "."});
      root->call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", APP_TITLE, "-message",
                  "Torvane is already running.", "-detail",
                  "Another Torvane window uses the settings folder " +
                      config_manager::config_dir().string() +
                      ". Switch to that window; this one closes without changing anything."});
      return 1;
    }
    (void)lock.release();  // never let go: the system drops it with the process
  } catch (const std::exception& e) {
    // No lock can be had here (a read-only home): the job store's claims still
    // keep two windows from running one job.
    std::cerr << "Torvane could not lock its settings folder: " << e.what() << std::endl;
  }
  // Server certificates are checked against the CA bundle shipped beside the
  // executable when there is one, else against the system's store.
  const fs::path bundle = platform::executable_dir() / "cacert.pem";
  std::error_code ec;
  if (fs::is_regular_file(bundle, ec)) {
    http::set_default_ca_bundle(bundle.string());
    wp_client::configure({.ca_bundle = bundle.string()});
  }
  // The image library's limits as the system lets them be, once, when the
  // first image step starts the library (not before the window shows).
  image_bytes::log_limits(
      [](const std::string& line) { std::cout << "[images] " << line << std::endl; });
  try {
    run_app(*root);
  } catch (...) {
    std::cerr << "Torvane stopped on an unexpected error: "
              << tk::exception_type_name(std::current_exception()) << ": "
              << errors::message(std::current_exception(), errors::UNKNOWN_ERROR) << std::endl;
    return 1;
  }
  return 0;
}

void run_app(tk::Interp& root) {
  // Kept for as long as the loop runs, and beyond: see main.
  auto* app = new VarniskApp(root);
  (void)app;
  root.mainloop();
}

void exit_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::quick_exit(code);
}

// --- start-up -------------------------------------------------------------------

VarniskApp::VarniskApp(tk::Interp& root, Hooks hooks) : root_(root), hooks_(std::move(hooks)) {
  root_.call({"wm", "title", ".", APP_TITLE});
  root_.call({"wm", "geometry", ".", APP_GEOMETRY});
  wrap_labels_.clear();
  root_.bind(".", "<Configure>", tk::handler([this](const tk::Event& e) { on_root_resize(&e); }));

  cfg_ = config_manager::load_config({.protect_plain_secrets = true});

  try {
    start_bridge(settings_keys::bridge_port(cfg_));
  } catch (...) {
    std::cout << "[flow bridge] " << errors::message(std::current_exception(), errors::UNKNOWN_ERROR)
              << std::endl;
  }

  openai_client::set_credentials(openai_client::credentials_of(cfg_));

  // The sections' objects hold their own state from here on (the Varnisk
  // batch's run state and resume set, the Settings site form's flag); their
  // widgets come with build_ui.
  list_ = std::make_unique<list_tab::ListTab>(*this);
  settings_ = std::make_unique<settings_tab::SettingsTab>(*this);

  {
    std::error_code ec;
    const fs::path stale = config_manager::config_dir() / STALE_WORKER_STATE_FILE;
    if (fs::exists(stale, ec)) fs::remove(stale, ec);
  }

  build_ui();
}

VarniskApp::~VarniskApp() = default;

int VarniskApp::start_bridge(int port) {
  return hooks_.start_bridge ? hooks_.start_bridge(port) : flow_bridge_server::start(port);
}

void VarniskApp::apply_theme() {
  ui_theme::apply_theme(root_);
  // Tk announces a theme or style change to every widget that exists at the
  // next idle moment (a virtual event per widget, which also gives each one
  // an input context). Handled now, while the window holds no widget yet,
  // it costs nothing; left to the event loop it would visit every widget of
  // the three sections. The idle moment would also map the root early, so an
  // unmapped root is held back until its contents are built.
  if (root_.call({"winfo", "ismapped", "."}) == "0" &&
      root_.call({"wm", "state", "."}) == "normal") {
    root_.call({"wm", "withdraw", "."});
    root_held_back_ = true;
  }
  root_.call({"update", "idletasks"});
}

void VarniskApp::release_root() {
  if (!root_held_back_) return;
  root_held_back_ = false;
  root_.call({"wm", "deiconify", "."});
}

void VarniskApp::build_ui() {
  apply_theme();

  try {
    const fs::path ico = platform::executable_dir() / "assets" / "app_icon.ico";
    std::error_code ec;
    if (fs::exists(ico, ec)) root_.call({"wm", "iconbitmap", ".", ico.string()});
  } catch (...) {
    // Best effort (X11 takes no .ico bitmap; the icon photo below serves there).
  }
  try {
    if (auto icon = ui_theme::load_image(root_, "app_icon_64.png"))
      root_.call({"wm", "iconphoto", ".", "-default", *icon});
  } catch (...) {
    // Best effort: Tk's default icon stays.
  }

  const tk::Widget top = root_.root_window();
  view_container_ = tk::make(top, "ttk::frame");
  view_container_.pack({{"-fill", "both"}, {"-expand", true}});
  // The section frames: created here, packed only while shown.
  sections_ = {{"settings", tk::make(view_container_, "ttk::frame")},
               {"list", tk::make(view_container_, "ttk::frame")},
               {"custom", tk::make(view_container_, "ttk::frame")}};
  section_titles_ = {{"settings", "Settings"}, {"list", "Varnisk"}, {"custom", "Custom Writer"}};
  section_bodies_.clear();
  for (const auto& [key, frame] : sections_) {
    tk::Widget bar = ui_theme::home_bar(frame, section_titles_.at(key), [this] { show_home(); });
    bar.pack({{"-fill", "x"}, {"-side", "top"}});
    tk::Widget body = tk::make(frame, "ttk::frame");
    body.pack({{"-fill", "both"}, {"-expand", true}});
    section_bodies_[key] = body;
  }

  landing_frame_ = tk::make(view_container_, "ttk::frame");
  build_landing(landing_frame_);

  build_guarded("Settings", [this] {
    if (hooks_.build_settings) {
      hooks_.build_settings(*this);
    } else {
      settings_->build();
    }
  });
  build_guarded("Varnisk", [this] {
    if (hooks_.build_list) {
      hooks_.build_list(*this);
    } else {
      list_->build();
    }
  });
  build_guarded("Custom Writer", [this] {
    if (hooks_.build_custom) {
      hooks_.build_custom(*this);
    } else {
      build_custom_writer_tab();
    }
  });

  show_home();
  release_root();
}

void VarniskApp::build_guarded(const std::string& label, const std::function<void()>& builder) {
  try {
    builder();
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    const std::string type = tk::exception_type_name(e);
    const std::string message = errors::message(e, errors::UNKNOWN_ERROR);
    std::cerr << "Error while building the " << label << " tab\n"
              << type << ": " << message << std::endl;
    const std::string text = type + ": " + message + "\n\nYour settings file is at:\n" +
                             config_manager::config_path().string() +
                             "\n\nIt has NOT been modified. Nothing was deleted.";
    try {
      release_root();  // the dialog opens over the window, as without the hold-back
      tk::show_error(root_, "Couldn't build the " + label + " tab", text);
    } catch (...) {
      std::cerr << "The error dialog could not be shown." << std::endl;
    }
  }
}

void VarniskApp::build_custom_writer_tab() {
  custom_writer_ = custom_writer_tab::build_custom_writer_tab(*this, section_body("custom"));
}

// --- landing page and navigation ------------------------------------------------

void VarniskApp::build_landing(const tk::Widget& parent) {
  using ui_theme::LANDING_BG;
  tk::Widget outer = tk::make(parent, "frame", {{"-bg", LANDING_BG}});
  outer.pack({{"-fill", "both"}, {"-expand", true}});
  tk::Widget centre = tk::make(outer, "frame", {{"-bg", LANDING_BG}});
  centre.place({{"-relx", 0.5}, {"-rely", 0.46}, {"-anchor", "center"}});

  if (auto logo = ui_theme::load_image(root_, "logo_banner.png")) {
    tk::Widget l = tk::make(centre, "label", {{"-image", *logo}, {"-bg", LANDING_BG}});
    l.pack({{"-pady", tk::Arg::pair(0, 4)}});
  } else {
    tk::Widget l = tk::make(centre, "label",
                            {{"-text", APP_TITLE},
                             {"-bg", LANDING_BG},
                             {"-fg", "#3d3550"},
                             {"-font", ui_theme::font(root_, 26, "bold")}});
    l.pack();
  }
  tk::Widget tagline =
      tk::make(centre, "label",
               {{"-text", "Bulk SEO content & list articles, straight to WordPress"},
                {"-bg", LANDING_BG},
                {"-fg", "#8a82a0"},
                {"-font", ui_theme::font(root_, 11)}});
  tagline.pack({{"-pady", tk::Arg::pair(0, 26)}});

  tk::Widget row = tk::make(centre, "frame", {{"-bg", LANDING_BG}});
  row.pack();
  struct Card {
    const char* icon;
    const char* title;
    const char* description;
    const char* accent;
    const char* key;
  };
  static constexpr Card CARDS[] = {
      {"\u2699", "Settings", "API keys, WordPress sites, research options", "blue", "settings"},
      {"\u2630", "Varnisk",
       "Puns, captions, quotes & prayers \u2014 big list articles with copy buttons", "green",
       "list"},
      {"\u270E", "Custom Writer",
       "Informational articles, recipes & net-worth posts, single or bulk", "amber", "custom"},
  };
  for (const Card& c : CARDS) {
    const std::string key = c.key;
    tk::Widget card = ui_theme::section_card(row, c.icon, c.title, c.description, c.accent,
                                             [this, key] { show_section(key); });
    card.pack({{"-side", "left"}, {"-padx", 10}});
  }
}

std::vector<std::string> VarniskApp::section_keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, frame] : sections_) keys.push_back(key);
  return keys;
}

tk::Widget VarniskApp::section_frame(const std::string& key) const {
  for (const auto& [k, frame] : sections_)
    if (k == key) return frame;
  throw std::out_of_range("No section '" + key + "' in the window.");
}

tk::Widget VarniskApp::section_body(const std::string& key) const {
  return section_bodies_.at(key);
}

void VarniskApp::show_home() {
  for (const auto& [key, frame] : sections_) frame.pack_forget();
  landing_frame_.pack({{"-fill", "both"}, {"-expand", true}});
}

void VarniskApp::show_section(const std::string& key) {
  landing_frame_.pack_forget();
  for (const auto& [k, frame] : sections_) {
    if (k == key) {
      frame.pack({{"-fill", "both"}, {"-expand", true}});
    } else {
      frame.pack_forget();
    }
  }
}

// --- layout helpers -----------------------------------------------------------------

tk::Widget VarniskApp::make_scrollable(const tk::Widget& parent) {
  return ui_theme::make_scrollable(parent);
}

tk::Widget VarniskApp::labeled_entry(const tk::Widget& parent, int row, const std::string& label,
                                     const tk::Var& var, const LabeledEntryOptions& o) {
  tk::Widget lbl = o.tint.empty() ? tk::make(parent, "ttk::label", {{"-text", label}})
                                  : tk::make(parent, "label", {{"-text", label}, {"-bg", o.tint}});
  lbl.grid({{"-row", row}, {"-column", 0}, {"-sticky", "w"}, {"-padx", 8}, {"-pady", 5}});
  tk::Opts eo{{"-textvariable", var}, {"-width", o.width}};
  if (!o.show.empty()) eo.emplace_back("-show", o.show);
  tk::Widget entry = tk::make(parent, "ttk::entry", eo);
  entry.grid({{"-row", row}, {"-column", 1}, {"-sticky", "w"}, {"-padx", 8}, {"-pady", 5}});
  return entry;
}

tk::Widget VarniskApp::wrap_label(const tk::Widget& parent, int row, const std::string& text,
                                  const WrapLabelOptions& o) {
  tk::Arg padx = 8;
  tk::Arg pady = tk::Arg::pair(0, 4);
  tk::Opts rest;
  for (const auto& [name, value] : o.grid) {
    const std::string n = name.starts_with('-') ? name.substr(1) : name;
    if (n == "row" || n == "column" || n == "columnspan" || n == "sticky")
      throw std::invalid_argument("wrap_label: the grid option -" + n +
                                  " is set by wrap_label itself");
    if (n == "padx") {
      padx = value;
    } else if (n == "pady") {
      pady = value;
    } else {
      rest.emplace_back("-" + n, value);
    }
  }
  tk::Widget lbl = tk::make(parent, "ttk::label",
                            {{"-text", text}, {"-foreground", "#777"}, {"-justify", "left"}});
  tk::Opts g{{"-row", row},    {"-column", o.column}, {"-columnspan", o.columnspan},
             {"-sticky", "w"}, {"-padx", padx},       {"-pady", pady}};
  g.insert(g.end(), rest.begin(), rest.end());
  lbl.grid(g);
  wrap_labels_.push_back({lbl, o.right_padding, false, 0});
  update_wrap_label(wrap_labels_.back());
  return lbl;
}

void VarniskApp::wrap_to_window(const tk::Widget& label, int right_padding, int max_wrap) {
  label.configure({{"-justify", "left"}});
  const WrapLabel w{label, right_padding, true, max_wrap};
  wrap_labels_.push_back(w);
  update_wrap_label(w);
  // Where the label stands is known once it is shown (its section opened),
  // and changes when the layout around it does: a resize of the window moves
  // it only once the window has been laid out again, after the root's event.
  label.bind("<Map>", tk::handler([this, w](const tk::Event&) { update_wrap_label(w); }));
  label.bind("<Configure>", tk::handler([this, w](const tk::Event&) { update_wrap_label(w); }));
}

void VarniskApp::update_wrap_label(const WrapLabel& w) {
  int width = 0;
  int left = 0;
  try {
    const tk::Widget root = root_.root_window();
    width = root.winfo_int("width");
    if (w.from_label && w.label.winfo_int("ismapped"))
      left = w.label.winfo_int("rootx") - root.winfo_int("rootx");
  } catch (const tk::TkError&) {
    return;
  }
  int wrap = w.from_label ? std::max(40, width - left - w.right_padding)
                          : std::max(320, width - w.right_padding);
  if (w.max_wrap > 0) wrap = std::min(wrap, w.max_wrap);
  try {
    if (w.label.cget("-wraplength") != std::to_string(wrap))
      w.label.configure({{"-wraplength", wrap}});
  } catch (const tk::TkError&) {
    // A label destroyed since it was registered.
  }
}

void VarniskApp::on_root_resize(const tk::Event* event) {
  if (event && event->widget != ".") return;
  const auto labels = wrap_labels_;
  for (const WrapLabel& w : labels) update_wrap_label(w);
}

}  // namespace list_app
