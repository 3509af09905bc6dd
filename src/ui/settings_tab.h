#pragma once
// The Settings section of the main window: the global settings form and the
// WordPress site profiles, with the variables the other sections read; one
// class per panel, each building, reading and loading its own fields.
//
// Every setting lives in a variable of its panel, filled once from Config
// when the form is built. Config and the settings file take the form's values
// only when "Save all settings" runs, and that save checks every field first:
// it applies all of them or none.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "publishing/wp_client.h"
#include "runs/settings_checks.h"
#include "runs/worker_setup.h"
#include "support/json_io.h"
#include "support/openai_models.h"
#include "ui/tk.h"

namespace config_manager {
class Config;
}
namespace list_app {
class VarniskApp;
}

namespace settings_tab {

// A field of the form that cannot be saved; the message names the field and
// what is wrong with it.
struct SettingsError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// The model menu's section headers start with these two box-drawing characters.
inline constexpr std::string_view SECTION_HEADER_MARK = openai_models::SECTION_HEADER_MARK;

// The gateway ids of the free Cloudflare models offered through the local gateway.
inline constexpr std::string_view GATEWAY_CLOUDFLARE_MODELS[] = {
    "cf/@cf/zai-org/glm-4.7-flash", "cf/@cf/google/gemma-4-26b-a4b-it",
    "cf/@cf/meta/llama-3.3-70b-instruct-fp8-fast"};
inline constexpr std::string_view GEMINI_MENU_MODELS[] = {
    "gemini-3-flash-preview", "gemini-3.1-flash-lite", "gemini-3.5-flash-lite",
    "gemini-flash-latest"};

// Appended after the fetched models by "Fetch my models".
inline constexpr std::string_view FETCHED_MENU_GEMINI_MODELS[] = {
    "gemini-3-flash-preview", "gemini-3.1-flash-lite", "gemini-2.5-flash", "gemini-flash-latest"};

// The image prompt writers and the image back-ends: (value, menu label), in menu order.
extern const std::vector<std::pair<std::string, std::string>> PROMPT_ENGINE_LABELS;
extern const std::vector<std::pair<std::string, std::string>> IMAGE_PROVIDER_LABELS;
// The Gemini models offered for writing image prompts (any other id may be typed).
inline constexpr std::string_view IMAGE_PROMPT_GEMINI_MODELS[] = {
    "gemini-flash-latest", "gemini-3-flash-preview", "gemini-3.1-flash-lite"};

// The model combobox's list: one section per back-end, each under its header.
std::vector<std::string> model_menu();

// The language labels of the output-language menu ("English (en)"), in the
// table's order, each with its code.
std::vector<std::pair<std::string, std::string>> language_labels();

// ---- What the panels' sources share

inline constexpr const char* NOTE_FG = "#6B7280";

// A stored value as text: texts as they are, numbers and flags as JSON writes
// them; the fallback when the key is absent. For the keys that only this
// screen reads; every other key has its one reader in support/settings_keys.h.
std::string stored_text(const config_manager::Config& cfg, std::string_view key,
                        std::string_view fallback = "");
// The items as Tcl words (a combobox's -values).
std::vector<tk::Arg> args_of(const std::vector<std::string>& items);
// A grey note beside a field; a number box on var.
tk::Widget note(const tk::Widget& parent, const std::string& text);
tk::Widget spinbox(const tk::Widget& parent, const tk::Var& var, double from, double to,
                   double increment, int width);

// The values "Save all settings" takes from a panel, checked, as (key, value)
// in the order they are written.
using Entries = std::vector<std::pair<std::string, Json>>;

// A variable's text with the white space around it removed.
std::string trimmed(const tk::Var& var);
// A number box read as a whole number (a decimal entry reads as its whole
// part); throws SettingsError naming the field when it holds no number.
long long whole_field(const tk::IntVar& var, const std::string& field);

// The images panel's grid, which the Worker rows continue: each row of the
// panel takes two grid rows, the row itself and, under it, the place its hint
// moves to when the column beside the fields is narrow.
int images_row(int row);
// A wide entry of the images panel reaches into the hint column, so the
// narrow menus and hints beside it keep the panel within the window.
void span_hint_column(const tk::Widget& entry);
inline constexpr const char* HINT_FG = "#777";

class SettingsTab;

// ---- AI models panel (settings_tab_models.cpp) -------------------------------

// The API keys, the writing model and its menu, temperature and token limits,
// the output language and the Custom Writer's system prompt; "Fetch my
// models" and the Gemini quota check (asked on workers, settings_checks).
class ModelsPanel {
 public:
  struct Form {
    tk::StringVar openai_key;
    tk::StringVar gemini_key;
    tk::StringVar anthropic_key;
    tk::StringVar openai_model;
    tk::Widget cmb_model;
    tk::DoubleVar temperature;
    tk::IntVar max_tokens;
    tk::IntVar openai_max_tokens;
    tk::StringVar output_lang;  // a label of the language menu
    tk::Widget quota_lbl;
    tk::Widget cw_sysprompt;  // the Custom Writer's system prompt (text box)
    tk::BooleanVar openai_call_direct;
    tk::StringVar openai_direct_key;
  };
  // The panel's part of the save: the keys and the model come first, how the
  // model writes (temperature, token limits, language, system prompt) last.
  struct Saving {
    Entries keys;
    Entries writing;
    // The model field holds a section header of the menu: no model is
    // written, and the stored one stays.
    bool model_is_header = false;
  };

  explicit ModelsPanel(SettingsTab& screen) : screen_(screen) {}
  ModelsPanel(const ModelsPanel&) = delete;
  ModelsPanel& operator=(const ModelsPanel&) = delete;

  // Builds the panel's rows into panel, filled from Config. Throws for a
  // stored number that is not one, before the widgets of its row exist.
  void build(const tk::Widget& panel);
  const Form& form() const { return form_; }
  // Reads and checks the fields (the numbers first); throws SettingsError.
  Saving read() const;
  // After a section header was refused: the field shows the stored model.
  void show_stored_model() const;

  // "Fetch my models": asks the local AI gateway on a worker thread which chat
  // models the entered key reaches, and puts them in the model menu.
  void fetch_openai_models();
  // "Check Gemini quota": shows the chosen model's requests recorded today
  // against its daily cap, read from the Custom Writer's quota file on a
  // worker thread.
  void check_gemini_quota();

 private:
  // The steps of build, in row order.
  void build_keys(const tk::Widget& panel);
  void build_model_menu(const tk::Widget& panel);
  void build_token_limits(const tk::Widget& panel);
  void build_output_language(const tk::Widget& panel);
  void build_quota_row(const tk::Widget& panel);
  void build_system_prompt(const tk::Widget& panel);
  void build_direct_call(const tk::Widget& panel);
  // A frame across the panel's three columns in row, for widgets packed from the left.
  tk::Widget row_frame(const tk::Widget& panel, int row, const tk::Arg& pady) const;
  // A note beside a field, wrapping at the window's edge.
  tk::Widget note_beside(const tk::Widget& parent, const std::string& text) const;

  SettingsTab& screen_;
  Form form_;
  std::vector<std::pair<std::string, std::string>> lang_labels_;  // label, code
  // The model list and quota checks: the last member, so they are stopped
  // and joined before anything else of the panel goes.
  tk::Workers workers_;
};

// ---- Research panel and style settings (settings_tab_research.cpp) -----------

// The search-result research provider, its keys and options, which the
// Varnisk screen reads live; and the style settings of the Varnisk writing,
// kept without a widget on the page.
class ResearchPanel {
 public:
  struct Form {
    tk::BooleanVar serp_enabled;
    tk::StringVar serp_provider;  // "serper" or "scrapeowl"
    tk::StringVar serper_key;
    tk::StringVar scrapeowl_key;
    tk::IntVar serp_num;
    tk::BooleanVar serp_headings;
    tk::BooleanVar serp_premium;
    tk::Widget style_box;  // a text widget that is never shown
    tk::StringVar voice_preset;
    tk::BooleanVar nuke_ai_words;
  };

  explicit ResearchPanel(SettingsTab& screen) : screen_(screen) {}
  ResearchPanel(const ResearchPanel&) = delete;
  ResearchPanel& operator=(const ResearchPanel&) = delete;

  // Builds the panel into panel, hands the Varnisk screen its reader of the
  // research settings, and makes the hidden style fields.
  void build(const tk::Widget& panel);
  const Form& form() const { return form_; }
  // The style fields, then the research fields; throws SettingsError.
  Entries read() const;

 private:
  void build_provider_rows(const tk::Widget& panel);
  void build_options_row(const tk::Widget& panel);
  // The research variables, read live by the Varnisk research step.
  void install_research_readers();
  void build_style_fields();

  SettingsTab& screen_;
  Form form_;
  // Lives as long as the panel; the Varnisk screen's reader checks it.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// ---- AI images panel (settings_tab_images.cpp) --------------------------------

// Rows 0 to 19 of the images panel: whether and how articles get AI images,
// the image back-end and its models, WebP output and the image count. Five
// of its settings are shown by the Varnisk Images panel as well.
class ImagesPanel {
 public:
  struct Form {
    // Shown by the Varnisk Images panel too.
    tk::BooleanVar generate_ai_images;
    tk::StringVar image_count;  // images per article, as typed
    tk::BooleanVar ai_written_prompts;
    tk::BooleanVar overlay_hero_title;
    tk::BooleanVar overlay_facet_item;
    // This panel's own.
    tk::StringVar image_prompt_engine_display;
    tk::StringVar image_prompt_gemini_model;
    tk::StringVar image_prompt_openai_model;
    tk::BooleanVar watermark_domain;
    tk::StringVar watermark_text;
    tk::StringVar image_provider;  // the stored back-end as it was at build
    tk::StringVar image_provider_display;
    tk::StringVar flow_bridge_port;
    tk::StringVar image_model;
    tk::StringVar openai_image_model;
    tk::StringVar openai_image_quality;
    tk::StringVar image_steps;
    tk::StringVar image_size;
    tk::BooleanVar webp_enabled;
    tk::IntVar webp_quality;  // the slider's position; read as its whole part
    tk::Widget webp_q_val;    // the live value beside the slider
  };

  explicit ImagesPanel(SettingsTab& screen) : screen_(screen) {}
  ImagesPanel(const ImagesPanel&) = delete;
  ImagesPanel& operator=(const ImagesPanel&) = delete;

  // Builds rows 0 to 19 into the panel body img (the Worker rows follow).
  void build(const tk::Widget& img);
  const Form& form() const { return form_; }
  // The image fields (the numbers checked first); throws SettingsError.
  Entries read() const;

 private:
  class Hints;
  // The steps of build, in row order.
  void make_shared_settings();
  void build_prompt_rows(const tk::Widget& img, Hints& hints);
  void build_overlay_rows(const tk::Widget& img);
  void build_backend_rows(const tk::Widget& img, Hints& hints);
  void build_webp_row(const tk::Widget& img);
  void build_count_rows(const tk::Widget& img);

  SettingsTab& screen_;
  Form form_;
  std::vector<std::pair<std::string, std::string>> prompt_engine_display_rev_;   // label, value
  std::vector<std::pair<std::string, std::string>> image_provider_display_rev_;  // label, value
};

// ---- Cloudflare Worker fields (settings_tab_worker.cpp) -----------------------

// Rows 20 to 30 of the images panel: the Worker set-up buttons, Worker 1's
// address and secret with the image style hint, and Workers 2 to 10, the
// rows of the extra-Worker section.
class WorkerPanel {
 public:
  struct Form {
    tk::Widget btn_worker_setup, btn_worker_switch;
    tk::StringVar cf_worker_url;
    tk::StringVar cf_worker_secret;
    tk::StringVar image_style_hint;
    tk::Widget cf_extra_rows_frame;
    tk::Widget cf_add_worker_btn;
    tk::Widget cf_worker_count_label;
  };
  // One extra Worker row; its Remove button holds the row itself, so it
  // removes the right one after any renumbering.
  struct WorkerRow {
    tk::Widget frame;
    tk::Widget index_label;  // "Worker N:"
    tk::StringVar label_var;
    tk::StringVar url_var;
    tk::StringVar secret_var;
    tk::Widget remove_btn;
  };

  explicit WorkerPanel(SettingsTab& screen) : screen_(screen) {}
  WorkerPanel(const WorkerPanel&) = delete;
  WorkerPanel& operator=(const WorkerPanel&) = delete;

  // Builds rows 20 to 30 into the images panel body img, with the saved rows.
  void build(const tk::Widget& img);
  const Form& form() const { return form_; }
  // Worker 1, the extra Workers and the style hint. A field the user has not
  // edited takes what the set-up script has written into the file since
  // (the field then shows it).
  Entries read();
  // The save went through: what the Worker fields now hold is what Config
  // and the file hold.
  void saved();

  // The extra Worker rows: add one (at most nine; a tenth is refused with a
  // dialog), remove one, and the count of Worker slots used beside the add
  // button. Editing the rows changes nothing until the settings are saved.
  void add_cf_worker_row(const std::string& label = "", const std::string& url = "",
                         const std::string& secret = "");
  void remove_cf_worker_row(const std::shared_ptr<WorkerRow>& row);
  void refresh_cf_worker_count();
  // The rows of the extra Workers, in order (tests).
  const std::vector<std::shared_ptr<WorkerRow>>& cf_extra_rows() const { return cf_extra_rows_; }

  // The Cloudflare Worker set-up buttons: finds the delivered folder
  // (worker_setup::delivered_dir), asks, and launches the set-up script from
  // a private copy of it (worker_setup::launch), without waiting; each
  // outcome is a dialog. switch_account first clears the cached Cloudflare
  // login.
  void run_worker_setup(bool switch_account = false);

 private:
  // The steps of build, in row order.
  void build_setup_row(const tk::Widget& img);
  void build_first_worker(const tk::Widget& img);
  void build_extra_section(const tk::Widget& img);
  // The Worker address and secret to save (see read).
  std::pair<std::string, std::string> worker_values_to_save();

  SettingsTab& screen_;
  Form form_;
  std::vector<std::shared_ptr<WorkerRow>> cf_extra_rows_;
  // Worker 1's address and secret as the form last took them from Config or
  // gave them to it: a field still holding these has not been edited.
  std::string loaded_cf_url_, loaded_cf_secret_;
};

// ---- WordPress sites panel (settings_tab_sites.cpp) ---------------------------

// The site profiles: the picker of the active site (shared by every site
// picker of the window), the form of one profile with its category picker,
// the connection test and the category load (asked on workers,
// settings_checks), and saving and deleting a profile, each of which writes
// the settings file at once ("Save all settings" reads none of it).
class SitesPanel {
 public:
  struct Form {
    tk::Widget site_combo;
    tk::StringVar site_name;
    tk::StringVar wp_site_url;
    tk::StringVar wp_username;
    tk::StringVar wp_app_password;
    tk::StringVar wp_status;
    tk::StringVar wp_category_id;       // no widget shows it
    tk::StringVar wp_category_display;  // the category picker's text
    tk::Widget combo_wp_category;
    tk::StringVar site_language;  // a label of the site language menu
    tk::Widget btn_new_site, btn_delete_site, btn_load_categories, btn_test_wp, btn_save_site;
  };

  explicit SitesPanel(SettingsTab& screen) : screen_(screen) {}
  SitesPanel(const SitesPanel&) = delete;
  SitesPanel& operator=(const SitesPanel&) = delete;

  // Builds the panel into panel and loads the active site's profile.
  void build(const tk::Widget& panel);
  const Form& form() const { return form_; }

  // The site form: fills it from the stored profile of that name (nothing
  // happens for a name without one), clears it for a new profile, and reads
  // it back as a profile of six texts.
  void load_site_into_form(const std::string& name);
  void new_site();
  Json form_to_site_dict() const;
  // Shows the label of a saved category id in the category picker.
  void sync_category_dropdown_to_saved_id(const std::string& saved_id);
  // "Save site" and "Delete site": each writes the settings file at once; a
  // write that fails leaves Config, the file and the pickers as they were.
  void save_site();
  void delete_site();
  // "Test WordPress Connection" and "Load categories". Both ask the site on
  // a worker thread and hand the answer to the Tk thread; an answer for a
  // profile that is no longer in the form is dropped.
  void test_wp();
  void load_wp_categories();

  // See SettingsTab::active_site, form_site, add_site_picker and loading_site.
  const tk::StringVar& active_site() const { return var_active_site_; }
  const tk::StringVar& form_site() const { return var_form_site_; }
  void add_site_picker(const tk::Widget& combo);
  bool loading_site() const { return loading_site_; }

 private:
  // The steps of build.
  void make_site_choice();
  void build_picker_row(const tk::Widget& panel);
  void build_profile_form(const tk::Widget& panel);
  void build_category_row(const tk::Widget& form, int row);
  void build_language_row(const tk::Widget& form, int row);
  void build_buttons_row(const tk::Widget& form, int row);
  void on_site_selected();
  void on_category_selected();
  void categories_loaded(const std::vector<wp_client::Category>& cats,
                         const std::string& remembered_id);
  // The login the form shows, trimmed.
  settings_checks::SiteLogin login() const;
  // A hand-over to the Tk thread for the profile the form shows now (any
  // thread may call it): what it is given runs there unless the form has
  // shown another profile meanwhile or the panel is gone.
  std::function<void(std::function<void()>)> to_this_form();
  // Gives every site picker the stored profile names, in stored order.
  void refresh_site_pickers();
  std::vector<std::string> site_names() const;

  SettingsTab& screen_;
  Form form_;
  bool loading_site_ = false;
  tk::StringVar var_active_site_;
  tk::StringVar var_form_site_;
  std::vector<tk::Widget> site_pickers_;                               // pickers of other screens
  std::vector<std::pair<std::string, std::string>> site_lang_labels_;  // label, code
  std::vector<std::pair<std::string, std::string>> wp_category_map_;   // label, id
  // Raised by every load of a profile into the form and by New site.
  unsigned form_generation_ = 0;
  // The connection tests and category loads: the last member, so they are
  // stopped and joined before anything else of the panel goes.
  tk::Workers workers_;
};

// ---- The screen (settings_tab.cpp) --------------------------------------------

// The Settings screen. The main window makes it before any section is built
// and builds it first, since the other sections read its variables. It holds
// what its panels share: the main window with the one Config, the services,
// the page with its panels in order and the save bar, and "Save all
// settings", which reads every panel.
class SettingsTab {
 public:
  explicit SettingsTab(list_app::VarniskApp& app);
  SettingsTab(const SettingsTab&) = delete;
  SettingsTab& operator=(const SettingsTab&) = delete;

  // Builds the form into the section's body. Throws when it cannot be built
  // (for instance a stored temperature that is not a number); what was built
  // before stays.
  void build();

  // "Save all settings": checks every field, then writes Config and the
  // settings file, hands the keys to the chat client, makes sure the
  // browser-extension bridge listens on the saved port, and confirms. A field
  // that cannot be saved, or a file that cannot be written, is reported in a
  // dialog and leaves Config and the file as they were.
  void save_settings();

  // The panels, in page order (the Worker rows are part of the images panel
  // on the page). Their forms are empty handles until the screen is built.
  ModelsPanel& models() { return *models_; }
  const ModelsPanel& models() const { return *models_; }
  ResearchPanel& research() { return *research_; }
  const ResearchPanel& research() const { return *research_; }
  ImagesPanel& images() { return *images_; }
  const ImagesPanel& images() const { return *images_; }
  WorkerPanel& worker() { return *worker_; }
  const WorkerPanel& worker() const { return *worker_; }
  SitesPanel& sites() { return *sites_; }
  const SitesPanel& sites() const { return *sites_; }

  // The panels' outer frames, in page order, and the save bar below them (tests).
  const std::vector<tk::Widget>& panels() const { return panels_; }
  const tk::Widget& save_bar() const { return save_bar_; }

  // The name of the chosen site profile, shared by every site picker. The
  // form creates it; until then the handle is empty and reading it throws,
  // so the sections built after a failed Settings build fail as well.
  const tk::StringVar& active_site() const { return sites_->active_site(); }
  // The name of the profile the site form shows: the Settings picker's own
  // variable. It follows every choice of active_site; "New site" blanks only
  // this one, so the other screens keep their target.
  const tk::StringVar& form_site() const { return sites_->form_site(); }
  // A picker on active_site elsewhere in the window: it is given the saved
  // names whenever they change.
  void add_site_picker(const tk::Widget& combo) { sites_->add_site_picker(combo); }
  // True while a site profile is being loaded into the site form.
  bool loading_site() const { return sites_->loading_site(); }

  // What the panels share.
  list_app::VarniskApp& app() const { return app_; }
  config_manager::Config& cfg() const;
  tk::Interp& root() const;
  // The services: where the model list is asked (tests point it at a local
  // server), and where the Worker set-up's copy goes and how its script starts.
  openai_models::FetchOptions model_fetch_options;
  worker_setup::Options worker_setup_options;

 private:
  void build_save_bar(const tk::Widget& body);
  tk::Widget add_panel(const tk::Widget& page, int row, const std::string& title,
                       const std::string& accent, const std::string& key, bool sticky_all,
                       const tk::Arg& pady);
  // The values of the save, checked, as (key, value) in the order written.
  Entries read_form();

  list_app::VarniskApp& app_;
  std::vector<tk::Widget> panels_;
  tk::Widget save_bar_;
  std::unique_ptr<ModelsPanel> models_;
  std::unique_ptr<ResearchPanel> research_;
  std::unique_ptr<ImagesPanel> images_;
  std::unique_ptr<WorkerPanel> worker_;
  std::unique_ptr<SitesPanel> sites_;
};

}  // namespace settings_tab
