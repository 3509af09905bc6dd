#pragma once
// The Settings section of the main window: the global settings form and the
// WordPress site profiles, with the variables the other sections read.
//
// Every setting lives in a variable of this class, filled once from Config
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

// The Settings screen. The main window makes it before any section is built
// and builds it first, since the other sections read its variables.
class SettingsTab {
 public:
  // The form's variables and the widgets other code reads or fills.
  struct Form {
    // AI models panel.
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
    // Research panel.
    tk::BooleanVar serp_enabled;
    tk::StringVar serp_provider;  // "serper" or "scrapeowl"
    tk::StringVar serper_key;
    tk::StringVar scrapeowl_key;
    tk::IntVar serp_num;
    tk::BooleanVar serp_headings;
    tk::BooleanVar serp_premium;
    // Image settings, shown by the images panel and by the Varnisk Images panel.
    tk::BooleanVar generate_ai_images;
    tk::StringVar image_count;  // images per article, as typed
    tk::BooleanVar ai_written_prompts;
    tk::BooleanVar overlay_hero_title;
    tk::BooleanVar overlay_facet_item;
    // Style settings of the Varnisk writing, kept without a widget on the page.
    tk::Widget style_box;  // a text widget that is never shown
    tk::StringVar voice_preset;
    tk::BooleanVar nuke_ai_words;
    // WordPress sites panel: the picker and the form of one profile.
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
    // AI images panel (with the five image settings above).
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
    tk::StringVar cf_worker_url;
    tk::StringVar cf_worker_secret;
    tk::StringVar image_style_hint;
    tk::Widget btn_worker_setup, btn_worker_switch;
    // Workers 2 to 10: the rows of the extra-Worker section.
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
  // "Fetch my models": asks the local AI gateway on a worker thread which chat
  // models the entered key reaches, and puts them in the model menu.
  void fetch_openai_models();
  // "Check Gemini quota": shows the chosen model's requests recorded today
  // against its daily cap, read from the Custom Writer's quota file on a
  // worker thread.
  void check_gemini_quota();
  // Where the model list is asked (tests point it at a local server).
  openai_models::FetchOptions model_fetch_options;

  // The extra Worker rows: add one (at most nine; a tenth is refused with a
  // dialog), remove one, and the count of Worker slots used beside the add
  // button. Editing the rows changes nothing until the settings are saved.
  void add_cf_worker_row(const std::string& label = "", const std::string& url = "",
                         const std::string& secret = "");
  void remove_cf_worker_row(const std::shared_ptr<WorkerRow>& row);
  void refresh_cf_worker_count();
  const std::vector<std::shared_ptr<WorkerRow>>& cf_extra_rows() const { return cf_extra_rows_; }

  // The Cloudflare Worker set-up buttons: finds the delivered folder
  // (worker_setup::delivered_dir), asks, and launches the set-up script from
  // a private copy of it (worker_setup::launch), without waiting; each
  // outcome is a dialog. switch_account first clears the cached Cloudflare
  // login.
  void run_worker_setup(bool switch_account = false);
  worker_setup::Options worker_setup_options;  // where the copy goes, how the script starts

  const Form& form() const { return form_; }
  // The panels' outer frames, in page order (for tests and the layout).
  const std::vector<tk::Widget>& panels() const { return panels_; }
  const tk::Widget& save_bar() const { return save_bar_; }

  // The name of the chosen site profile, shared by every site picker. The
  // form creates it; until then the handle is empty and reading it throws,
  // so the sections built after a failed Settings build fail as well.
  const tk::StringVar& active_site() const { return var_active_site_; }
  // The name of the profile the site form shows: the Settings picker's own
  // variable. It follows every choice of active_site; "New site" blanks only
  // this one, so the other screens keep their target.
  const tk::StringVar& form_site() const { return var_form_site_; }
  // A picker on active_site elsewhere in the window: it is given the saved
  // names whenever they change.
  void add_site_picker(const tk::Widget& combo);
  // True while a site profile is being loaded into the site form.
  bool loading_site() const { return loading_site_; }

 private:
  void build_save_bar(const tk::Widget& body);
  tk::Widget add_panel(const tk::Widget& page, int row, const std::string& title,
                       const std::string& accent, const std::string& key, bool sticky_all,
                       const tk::Arg& pady);
  void build_models_panel(const tk::Widget& panel);
  void build_research_panel(const tk::Widget& panel);
  void build_style_fields();
  void build_sites_panel(const tk::Widget& panel);
  void build_images_panel(const tk::Widget& panel);
  void build_images_output_rows(const tk::Widget& panel);
  // The research variables, read live by the Varnisk research step.
  void install_research_readers();
  // The Worker address and secret to save: the file's values where the
  // set-up script has written new ones and the form still shows what it
  // loaded (the fields are then updated to show them).
  std::pair<std::string, std::string> worker_values_to_save();
  // The values of the save, checked, as (key, value) in the order written.
  std::vector<std::pair<std::string, Json>> read_form();
  void on_site_selected();
  void on_category_selected();
  void categories_loaded(const std::vector<wp_client::Category>& cats,
                         const std::string& remembered_id);
  // Runs work on a worker thread and then done(result) on the Tk thread,
  // unless the form has shown another profile meanwhile or the screen is gone.
  void off_tk_thread(std::function<std::function<void()>()> work);
  // Gives every site picker the stored profile names, in stored order.
  void refresh_site_pickers();
  std::vector<std::string> site_names() const;

  list_app::VarniskApp& app_;
  bool loading_site_ = false;
  tk::StringVar var_active_site_;
  tk::StringVar var_form_site_;
  std::vector<tk::Widget> site_pickers_;  // pickers of other screens
  Form form_;
  std::vector<std::pair<std::string, std::string>> lang_labels_;       // label, code
  std::vector<std::pair<std::string, std::string>> site_lang_labels_;  // label, code
  std::vector<std::pair<std::string, std::string>> wp_category_map_;   // label, id
  std::vector<tk::Widget> panels_;
  tk::Widget save_bar_;
  std::vector<std::pair<std::string, std::string>> prompt_engine_display_rev_;   // label, value
  std::vector<std::pair<std::string, std::string>> image_provider_display_rev_;  // label, value
  std::vector<std::shared_ptr<WorkerRow>> cf_extra_rows_;
  // Worker 1's address and secret as the form last took them from Config or
  // gave them to it: a field still holding these has not been edited.
  std::string loaded_cf_url_, loaded_cf_secret_;
  // Raised by every load of a profile into the form and by New site.
  unsigned form_generation_ = 0;
  // Lives as long as the screen; callbacks of workers check it on the Tk thread.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  // The screen's workers (a connection test, a model list, a quota check):
  // the last member, so they are stopped and joined before anything else of
  // the screen goes.
  tk::Workers workers_;
};

}  // namespace settings_tab
