// The Settings screen's frame and save: the page with its panels in order,
// the save bar, the readers the panels share, and "Save all settings" (every
// panel's fields checked first, then all applied or none). Each panel is a
// class in a source of its own: settings_tab_models.cpp,
// settings_tab_research.cpp, settings_tab_images.cpp, settings_tab_worker.cpp,
// settings_tab_sites.cpp.
#include "ui/settings_tab.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>

#include "lists/openai_client.h"
#include "providers/custom_writer_anthropic.h"
#include "providers/custom_writer_cloudflare.h"
#include "providers/custom_writer_defs.h"
#include "support/config_manager.h"
#include "support/openai_models.h"
#include "support/settings_keys.h"
#include "support/unicode.h"
#include "ui/list_app.h"
#include "ui/ui_theme.h"
#include "writing/languages.h"

namespace settings_tab {
namespace {

// Lays out the settings page and carries its values back to Config and the settings file. The
// panels reach Config and the interpreter through the SettingsTab they are given, and build must
// have run before a save, because their fields are empty handles until then. A save has two
// phases: read_form gathers key and value pairs and may throw while Config is still untouched,
// then save_settings sets them, writes the file and puts the old values back if the write fails.
// The chat client and the bridge are updated only after the file is written. The sites panel takes
// no part in this save.
constexpr const char* PANEL_BG = "#f4f6fb";

std::string header(std::string_view name) {
  return std::string(SECTION_HEADER_MARK) + " " + std::string(name) + " " +
         std::string(SECTION_HEADER_MARK);
}

}  // namespace

// --- what the panels share ---------------------------------------------------------

std::string stored_text(const config_manager::Config& cfg, std::string_view key,
                        std::string_view fallback) {
  // A key stored as null gives the fallback as well, while a stored empty text is returned as it
  // is. Texts skip dump, which would put quotes around them; the number 5 becomes "5" and a flag
  // becomes "true" or "false".
  const Json v = cfg.get(key);
  if (v.is_null()) return std::string(fallback);
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

tk::Widget note(const tk::Widget& parent, const std::string& text) {
  return tk::make(parent, "ttk::label", {{"-text", text}, {"-foreground", NOTE_FG}});
}

std::vector<tk::Arg> args_of(const std::vector<std::string>& items) {
  std::vector<tk::Arg> out;
  for (const std::string& i : items) out.emplace_back(i);
  return out;
}

// The limits govern the arrows only. Text typed into the box can lie outside them or be no number
// at all, so reading the field needs its own check.
tk::Widget spinbox(const tk::Widget& parent, const tk::Var& var, double from, double to,
                   double increment, int width) {
  return tk::make(parent, "ttk::spinbox",
                  {{"-textvariable", var},
                   {"-from", from},
                   {"-to", to},
                   {"-increment", increment},
                   {"-width", width}});
}

std::string trimmed(const tk::Var& var) { return unicode::strip(var.text()); }

long long whole_field(const tk::IntVar& var, const std::string& field) {
  try {
    // Checks no range. The message quotes the raw text, so an entry of abc is reported as: it
    // reads 'abc'.
    return var.get();
  } catch (const tk::TkError&) {
    throw SettingsError(field + " must be a whole number; it reads '" + var.text() + "'.");
  }
}

// Panel row 3 sits in grid row 6, which leaves grid row 7 for its hint.
int images_row(int row) { return 2 * row; }

// Call it after the entry has been placed: grid keeps the row and column given earlier and changes
// only the span.
void span_hint_column(const tk::Widget& entry) { entry.grid({{"-columnspan", 2}}); }

std::vector<std::string> model_menu() {
  std::vector<std::string> menu{header("OpenAI")};
  // Moving the texts out relies on values() returning a list of its own; a shared table would be
  // emptied.
  for (std::string& v : openai_models::values()) menu.push_back(std::move(v));
  menu.push_back(header("Gemini"));
  for (std::string_view m : GEMINI_MENU_MODELS) menu.emplace_back(m);
  menu.push_back(header("Anthropic (Claude)"));
  // These entries hold the id, then " -- " and a label, so the chosen text is not a bare model id
  // as it is in the OpenAI section.
  for (const auto& [id, label] : custom_writer::ANTHROPIC_CURATED_MODELS)
    menu.push_back(id + " -- " + label);
  menu.push_back(header("OmniRoute Cloudflare (free)"));
  for (std::string_view m : GATEWAY_CLOUDFLARE_MODELS) menu.emplace_back(m);
  menu.push_back(header("Cloudflare Worker (free)"));
  for (const auto& [id, label] : custom_writer::CLOUDFLARE_FREE_MODELS)
    menu.push_back(id + " -- " + label);
  return menu;
}

std::vector<std::pair<std::string, std::string>> language_labels() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const languages::Language& l : languages::LANGUAGES())
    out.emplace_back(std::string(l.english_name) + " (" + std::string(l.code) + ")",
                     std::string(l.code));
  return out;
}

// The panels receive this object while it is still being constructed, so their constructors may
// only store the reference. No widget is made here.
SettingsTab::SettingsTab(list_app::VarniskApp& app)
    : app_(app),
      models_(std::make_unique<ModelsPanel>(*this)),
      research_(std::make_unique<ResearchPanel>(*this)),
      images_(std::make_unique<ImagesPanel>(*this)),
      worker_(std::make_unique<WorkerPanel>(*this)),
      sites_(std::make_unique<SitesPanel>(*this)) {}

config_manager::Config& SettingsTab::cfg() const { return app_.cfg(); }

tk::Interp& SettingsTab::root() const { return app_.root(); }

// --- frame ------------------------------------------------------------------------

void SettingsTab::build() {
  const tk::Widget body = app_.section_body("settings");
  // Made before the page so that it claims the bottom edge first, and placed in body rather than
  // in the page so that it does not scroll with the panels.
  build_save_bar(body);

  const tk::Widget page = app_.make_scrollable(body);
  page.interp().call({"grid", "columnconfigure", page.path(), 1, "-weight", 1});
  panels_.clear();

  // Each frame is added before its panel fills it. If a panel's build throws, the panels above it
  // stay and those below it are never made.
  models_->build(add_panel(page, 0, "OpenAI", "purple", "", false, tk::Arg::pair(10, 6)));
  research_->build(add_panel(page, 1,
                             "SERP research (optional) \u2014 ground facets in what actually ranks",
                             "blue", "vr_settings_research", false, 6));
  // One panel on the page: the image rows, then the Worker rows below them.
  const tk::Widget images = add_panel(page, 2, "AI images (Cloudflare Worker) \u2014 optional",
                                      "amber", "vr_settings_images", false, 6);
  images_->build(images);
  worker_->build(images);
  const tk::Widget sites = add_panel(page, 4, "WordPress sites", "teal", "", true, 6);
  // Must name the same grid row as the sites panel, which then takes the spare height. Row 3 is
  // unused and, being empty, has no height.
  page.interp().call({"grid", "rowconfigure", page.path(), 4, "-weight", 1});
  sites_->build(sites);
}

void SettingsTab::build_save_bar(const tk::Widget& body) {
  save_bar_ = tk::make(body, "ttk::frame");
  save_bar_.pack(
      {{"-side", "bottom"}, {"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(4, 8)}});
  tk::make(save_bar_, "ttk::separator", {{"-orient", "horizontal"}})
      .pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(0, 6)}});
  ui_theme::accent_button(
      save_bar_, "Save all settings", [this] { save_settings(); }, "primary")
      .pack({{"-side", "left"}});
  tk::make(save_bar_, "ttk::label",
           {{"-text",
             "Saves API keys, SERP options, and site defaults. Sites have their own Save site "
             "button."},
            {"-foreground", "#777"}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(10, 0)}});
}

tk::Widget SettingsTab::add_panel(const tk::Widget& page, int row, const std::string& title,
                                  const std::string& accent, const std::string& key,
                                  bool sticky_all, const tk::Arg& pady) {
  ui_theme::GroupPanelOptions o{.accent = accent, .body_bg = PANEL_BG};
  // Without a key the panel cannot be folded, as with "OpenAI"; with one it can, and it is closed
  // by default.
  if (!key.empty()) {
    o.collapsible = true;
    o.key = key;
    o.cfg = &app_.cfg();
    o.default_open = false;
  }
  const ui_theme::Panel p = ui_theme::group_panel(page, title, o);
  p.outer.grid({{"-row", row},
                {"-column", 0},
                {"-columnspan", 2},
                {"-sticky", sticky_all ? "nsew" : "ew"},
                {"-padx", 8},
                {"-pady", pady}});
  page.interp().call({"grid", "columnconfigure", p.path(), 1, "-weight", 1});
  panels_.push_back(p.outer);
  return p;
}

// --- saving ------------------------------------------------------------------------------

Entries SettingsTab::read_form() {
  // Every panel reads and checks its fields before anything is written or
  // asked, so a field that cannot be read stops the save here.
  const ModelsPanel::Saving models = models_->read();
  const Entries research = research_->read();
  const Entries images = images_->read();
  // A header does not stop the save; the other fields still go through. The warning waits for the
  // research and image reads, so a save they refuse shows only its error.
  if (models.model_is_header) {
    tk::show_warning(
        root(), "Not a model",
        std::string(openai_models::NOT_A_MODEL) + " Keeping the previous model setting.");
    models_->show_stored_model();
  }
  // This read can change what its panel shows, so it comes after the reads that can refuse the
  // save.
  const Entries worker = worker_->read();

  Entries out;
  for (const Entries* part : {&models.keys, &research, &images, &worker, &models.writing})
    out.insert(out.end(), part->begin(), part->end());
  return out;
}

void SettingsTab::save_settings() {
  tk::Interp& in = app_.root();
  config_manager::Config& cfg = app_.cfg();

  Entries values;
  try {
    values = read_form();
  } catch (const SettingsError& e) {
    tk::show_error(in, "Invalid setting", std::string(e.what()) + " Nothing was saved.");
    return;
  }

  // Each key is replaced on its own, so jobs running meanwhile read either
  // the old or the new value of it; the old ones come back if the file
  // cannot be written.
  std::vector<std::pair<std::string, std::optional<Json>>> before;
  for (const auto& [key, value] : values) {
    // Taken before the set below. An absent key is kept as nullopt, so that undoing the save
    // erases it instead of storing a null.
    before.emplace_back(key, cfg.contains(key) ? std::optional<Json>(cfg.get(key)) : std::nullopt);
    cfg.set(key, value);
  }
  try {
    config_manager::save_config(cfg);
  } catch (const std::exception& e) {
    // Goes forward through the list, so it relies on each key appearing once in values. With k
    // stored as 1 and entries setting it to 2 and then 3, before would hold 1 and 2, and k would
    // end as 2.
    for (const auto& [key, old] : before) {
      if (old) {
        cfg.set(key, *old);
      } else {
        cfg.erase(key);
      }
    }
    tk::show_error(
        in, "Settings not saved",
        "The settings could not be saved: " + std::string(e.what()) + " Nothing was changed.");
    return;
  }
  // Comes before the bridge step, whose failure returns early although the file has been written.
  worker_->saved();

  // Taken from Config after the write, so a failed save leaves the client with the keys it had.
  openai_client::set_credentials(openai_client::credentials_of(cfg));

  // A bridge that fails to start undoes nothing: the settings stay saved, and the warning takes
  // the place of the confirmation.
  try {
    app_.start_bridge(settings_keys::bridge_port(cfg));
  } catch (const std::exception& e) {
    tk::show_warning(
        in, "Flow bridge",
        "Settings were saved, but the Flow bridge couldn't start: " + std::string(e.what()));
    return;
  }
  tk::show_info(in, "Saved", "Settings saved.");
}

}  // namespace settings_tab
