#pragma once
// The Varnisk section of the main window: the list tool's form, log and run
// controls, and the run state of its batch.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lists/corpus.h"
#include "lists/openai_client.h"
#include "lists/varnisk_client.h"
#include "research/serp_client.h"
#include "runs/list_batch.h"
#include "runs/list_images.h"
#include "runs/list_import.h"
#include "runs/list_research.h"
#include "support/json_io.h"
#include "support/log.h"
#include "ui/list_app.h"
#include "ui/tk.h"
#include "ui/ui_theme.h"

namespace list_tab {

// Where the screen reads the research settings when a run or a preview
// starts (on the Tk thread). The Settings screen installs a reader of its
// live variables; until then they come from Config.
using ResearchSettingsSource = std::function<list_research::Settings()>;

// What the section reaches outside the process; tests replace it.
struct Services {
  corpus::WpAccess wp;         // empty request: the application's WordPress client
  serp_client::Services serp;  // search and page addresses, cache folder, clock
  list_research::ChatFn chat;  // the chat call of the SEO-term step; empty: openai_client::chat
};

// The Varnisk screen. The main window makes it at start-up, which restores
// the resume set of an interrupted batch, and builds it after the Settings
// section, whose variables it binds to.
class ListTab {
 public:
  // The form's own variables and the widgets other code reads or updates.
  // The site picker and the Images panel show the Settings screen's
  // variables (its panels' forms), so a change on either screen shows on
  // both. Changing a widget writes nothing to Config: the batch start saves
  // the values when a run starts.
  struct Form {
    tk::StringVar content_type;  // a name of varnisk_client::CONTENT_TYPES (or as stored)
    tk::IntVar target;           // items per article
    tk::BooleanVar dedupe;       // skip items already published on the site
    tk::BooleanVar outbound;     // one outbound authority link
    tk::BooleanVar focus;        // focus keyphrase + meta description
    tk::BooleanVar seo_terms;    // extract and weave SEO terms
    tk::IntVar seo_count;        // how many terms (Config custom_writer.seo_terms_count)
    tk::BooleanVar seo_bold;     // bold the terms
    tk::StringVar copy_label;    // the copy button's label
    tk::DoubleVar overgen;       // over-generation ratio
    tk::BooleanVar resume;       // "Resume from where it stopped"; never stored

    tk::Widget site_combo;          // on SettingsTab::active_site()
    tk::Widget content_type_combo;  // read-only
    tk::Widget ct_hint;             // "(4-12 words per item)"
    tk::Widget target_spin, seo_count_spin, copy_label_entry, overgen_spin, image_count_spin;
    tk::Widget keywords_box;  // the topics, one per line (a text widget)
    tk::Widget corpus_label;
    tk::Widget import_button;
    tk::Widget style_button;  // opens the style builder
    tk::Widget voice_combo;   // on ResearchPanel::Form::voice_preset
    tk::Widget generate_button, preview_button, stop_button, save_urls_button;
    tk::Widget resume_check;
    tk::Widget progress_label;  // "<d> done, <f> failed, <t> total"
    tk::Widget progress;        // determinate ttk::progressbar
    ui_theme::Panel content, output, advanced, images;
  };

  explicit ListTab(list_app::VarniskApp& app);
  // Stops the batch and waits for every worker of the screen to end.
  ~ListTab();
  ListTab(const ListTab&) = delete;
  ListTab& operator=(const ListTab&) = delete;

  // Builds the form into the section's body. Throws when it cannot be built
  // (among others when the Settings section failed before making the
  // variables this one reads, or a stored terms count that is not a whole
  // number); what was built before stays.
  void build();
  const Form& form() const { return form_; }

  // The topics of the topics box (Tk thread): its lines stripped of
  // surrounding white space, blank lines dropped, order and repeats kept.
  std::vector<std::string> topics() const;
  // Sets the hint beside the content type from the chosen type's word range
  // (an unknown name shows the default type's range). Tk thread.
  void update_ct_hint();
  // "Stop": asks the running batch to stop before its next topic; nothing else.
  void request_stop() { batch_.stop_requested = true; }

  // --- the list batch (its runner lives in list_batch*.cpp) -------------------
  // "Generate & Publish" (Tk thread): checks the form, saves it into Config
  // and starts the batch on a worker thread; does nothing while one runs.
  void start_list_generation();
  // "Save URL list…" (Tk thread): writes the pairs of the last batch.
  void save_list_urls();

  // --- the facet preview -----------------------------------------------------
  // "Preview facets only" (Tk thread): checks the topics and the key, plans
  // the counts of the first topic and starts a worker that logs its facet
  // split. A preview whose facets arrive after a newer preview has shown its
  // own logs a note in place of its stale listing.
  void preview_facets();

  // --- the style prompt ------------------------------------------------------
  // The effective style prompt: the Settings screen's base style text with the
  // voice preset's sentence and the AI-cliché ban. Reads Tk state: call it on
  // the Tk thread (a run gets it read when it starts).
  std::string list_style_prompt() const;
  // Opens the "Build a style prompt" dialog and returns at once.
  void open_style_builder();
  // The open style builder's window; an empty handle when none is open (tests).
  tk::Widget style_builder() const;

  // The batch's run state: whether its worker thread runs (Tk thread), and
  // the two flags (any thread).
  bool running() const { return worker_.is_alive(); }
  bool stop_requested() const { return batch_.stop_requested; }
  bool quota_exhausted() const { return batch_.quota_exhausted; }
  // The batch's run state: flags, failures, the addresses of the posts and
  // the resume set (read them under its lock while a batch runs).
  const list_batch::RunState& batch() const { return batch_; }
  // The seam of the batch's image step: its back-ends (tests).
  void set_image_environment(list_images::Environment env) { image_env_ = std::move(env); }
  // The topics an interrupted batch has already published (its resume set).
  std::set<std::string> published_topics() const;

  // The screen's site picker on the shared active-site variable; an empty
  // handle until the screen has built it. The Settings site save and delete
  // replace its list of names.
  const tk::Widget& site_combo() const { return form_.site_combo; }

  // --- the log ---------------------------------------------------------------
  // Appends one line to the log pane; from any thread. The line is handed to
  // the Tk thread and shown when it next runs its event loop, after every
  // line posted before it. Throws tk::TkError when the window is gone.
  void log(const std::string& msg) const;
  // The section's log function, for the engines its actions call.
  LogCallback logger() const;
  // The read-only log pane (a text widget); empty until the form is built (tests).
  tk::Widget log_pane() const { return *pane_; }
  // Appends one line at once (Tk thread only), for steps that already run there.
  void append_log_now(const std::string& msg) const;

  // --- the corpus ------------------------------------------------------------
  // Shows the number of items the corpus remembers for the active site (Tk
  // thread). Queries the corpus also before the form is built.
  void refresh_corpus_count();
  // The "Import existing posts" command (Tk thread).
  void import_corpus();
  tk::Widget corpus_label() const { return form_.corpus_label; }
  tk::Widget import_button() const { return form_.import_button; }
  // True while an import of this site runs (any thread).
  bool importing(const std::string& site) const;

  // --- the research steps ------------------------------------------------------
  // The research settings as the Settings screen shows them now, saved or
  // not (Tk thread): what a run or a preview hands to its research steps.
  list_research::Settings research_settings() const;
  // What the research steps report through and reach: the section's log, its
  // search and page services and its chat call (any thread).
  list_research::Context research_context() const;

  // --- seams -----------------------------------------------------------------
  // The search, page and chat services the section reaches (tests).
  void set_services(Services services) { services_ = std::move(services); }
  void set_research_settings(ResearchSettingsSource source) { research_src_ = std::move(source); }

 private:
  // Shows the listing of a preview started as the generation-th (Tk thread).
  void show_preview(unsigned generation, const std::string& topic,
                    const std::vector<std::string>& lines);
  void build_form(const tk::Widget& page);
  // The rows of the form, top to bottom.
  void build_site_row(const tk::Widget& page);
  void build_intro(const tk::Widget& page);
  void build_content_panel(const tk::Widget& page);
  void build_output_panel(const tk::Widget& page);
  void build_advanced_panel(const tk::Widget& page);
  void build_images_panel(const tk::Widget& page);
  void build_run_controls(const tk::Widget& page);
  void build_progress_bar(const tk::Widget& page);
  void build_log(const tk::Widget& page);
  void on_site_selected();
  struct StyleDialog;

  list_app::VarniskApp& app_;
  Services services_;
  ResearchSettingsSource research_src_;
  Form form_;

  // The pane, shared with the append steps still waiting in the queue.
  std::shared_ptr<tk::Widget> pane_ = std::make_shared<tk::Widget>();
  // Facet previews, numbered as started; the newest whose facets are shown.
  // Both are used on the Tk thread only.
  unsigned preview_started_ = 0;
  unsigned preview_shown_ = 0;
  // The open style builder; null when it is closed.
  std::shared_ptr<StyleDialog> style_dialog_;
  // Sites with an import running; imports of one site never overlap.
  list_import::Running imports_;

  // The batch start's steps, in the order "Generate & Publish" takes them
  // (list_tab_batch.cpp). Each that can refuse shows its dialog and gives
  // nothing (or false).
  struct BatchValues;
  // The site, the topics, the key and the model, checked.
  std::optional<list_batch::StartRequest> checked_start_request() const;
  // The form's values for the batch; its number boxes checked.
  std::optional<BatchValues> read_batch_values(const list_batch::StartRequest& req) const;
  // The topics to run under the Resume rule.
  std::optional<list_batch::TopicPlan> plan_batch(const list_batch::StartRequest& req);
  // The list options written into Config and saved whole.
  bool save_list_options(const BatchValues& values);
  // The run state and the counter as a new batch starts.
  void reset_batch(bool resuming);
  // The progress bar's range, and where a resumed batch starts on it.
  void show_batch_start(int total_all, int offset);
  // The batch's steps (runs/list_batch_wiring) and what it shows here.
  std::shared_ptr<list_batch::Host> make_batch_host(const list_research::Settings& research);

  // The batch: its worker thread and run state, and its image step's seam.
  tk::Workers worker_;
  list_batch::RunState batch_;
  list_images::Environment image_env_;
  // The imports and facet previews.
  tk::Workers helpers_;
};

// The terms count the form starts from: Config custom_writer.seo_terms_count
// by its reader (settings_keys::option_count: 15 when the section or key is
// missing or the value is empty, false or 0; unclamped, as the run start
// clamps when it saves). Throws settings_keys::SettingError for a value that
// is no whole number.
long long initial_seo_count(const Json& custom_writer_section);
// The content-type hint: "(<min>-<max> words per item)".
std::string ct_hint_text(const std::string& content_type);

}  // namespace list_tab
