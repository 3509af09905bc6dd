#pragma once
// The Custom Writer section: its controller, built into the section's body,
// the message queue through which its workers report, and the poller that
// turns those messages into widget changes on the Tk thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "images/custom_writer_images.h"
#include "images/image_provider.h"
#include "providers/custom_writer_provider.h"
#include "research/serp_client.h"
#include "support/config_manager.h"
#include "support/errors.h"
#include "support/json_io.h"
#include "support/log.h"
#include "support/timing.h"
#include "ui/list_app.h"
#include "ui/tk.h"
#include "writing/custom_writer_jobs.h"

namespace custom_writer_tab {

// One report of a worker: its kind ("gen_log", "gen_done", ...) and payload
// (a text, the job's result map, a list of pairs, or null).
struct Message {
  std::string kind;
  Json payload;
};

// Unbounded first-in-first-out queue that any thread may post to without
// waiting; only the poller takes messages out.
class MessageQueue {
 public:
  void post(std::string kind, Json payload = nullptr);
  // The oldest message, or nothing when the queue is empty; never waits.
  std::optional<Message> try_take();

 private:
  std::mutex mu_;
  std::deque<Message> q_;
};

// Appends one line to a read-only log box and shows it; empties one. Tk
// thread only; the box is left disabled so the user cannot type into it.
void log_line(const tk::Widget& log_box, std::string_view text);
void clear_log(const tk::Widget& log_box);

// The open AI Prompt Builder as the poller sees it.
struct PromptBuilderSlot {
  tk::Widget dlg;                       // the dialog window
  tk::Widget status;                    // its status label
  tk::Widget gen_btn;                   // its Generate button
  std::string base_text;                // the prompt the model wrote
  std::function<void()> apply_toggles;  // shows base_text with the dialog's toggles
};

// What the poller's handlers change. A widget that has not been built (an
// empty handle) is left out of the handling.
struct PollTargets {
  tk::Widget gen_btn, gen_result, gen_log;
  tk::Widget bulk_log, bulk_progress, bulk_save_urls_btn, bulk_start_btn, bulk_stop_btn;
  std::function<void()> refresh_history;
  std::optional<PromptBuilderSlot> ai_pb;  // set while the AI Prompt Builder is open
  // The (job name, post address) pairs of the last bulk run that collected any.
  std::optional<std::vector<std::pair<std::string, std::string>>> bulk_urls;
};

// Drains the queue on the Tk thread every POLL_MS and re-arms itself, also
// after a handler failed (the failure goes to the interpreter's error
// reporter and the messages behind it are still handled).
class MessagePoller {
 public:
  static constexpr int POLL_MS = 300;
  // Arms a one-shot timer; by default the interpreter's own.
  using Scheduler = std::function<void(int ms, std::function<void()> fn)>;

  MessagePoller(tk::Interp& interp, MessageQueue& queue, Scheduler scheduler = {});
  ~MessagePoller();
  MessagePoller(const MessagePoller&) = delete;
  MessagePoller& operator=(const MessagePoller&) = delete;

  PollTargets& targets() { return targets_; }
  // One tick: handles every waiting message in the order posted, then arms
  // the next tick.
  void poll();

 private:
  void handle(const Message& m);

  tk::Interp& interp_;
  MessageQueue& queue_;
  Scheduler scheduler_;
  PollTargets targets_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The publish step of a job: the article sanitised, given a recipe card and
// recipe structured data when it reads as a recipe, converted into blocks and
// created as a post with the site's credentials. The status falls back to the
// site's, then "draft"; an empty or zero category to the site's. Returns the
// client's post ({"id", "link", ...}); catches nothing (WPError and the like
// reach the job, which fails with their message).
Json wp_publish(const custom_writer::PublishRequest& req);
// The markup posted: blocks (is_blocks true), or the sanitised HTML when
// nothing converts.
std::string post_markup(const custom_writer::PublishRequest& req, bool* is_blocks = nullptr);

// A setting of the section cannot be used (for example a count that is not a
// whole number); the message names it.
struct CustomWriterTabError : TorvaneError {
  using TorvaneError::TorvaneError;
};

using ResearchHook = std::function<std::string(const std::string& topic)>;
using TermsHook =
    std::function<std::vector<std::string>(const std::string& topic, const std::string& research)>;
using ImageHook = decltype(custom_writer::GeneratorHooks::image_hook);
using PublishHook = decltype(custom_writer::GeneratorHooks::wp_publish);

// What a run's generator and hooks are made from. The settings are the live
// Config: hooks read the keys, the search provider and the image options again
// at every call.
struct WiringEnv {
  config_manager::Config* cfg = nullptr;
  // A new text provider (one per run, and one per model term request).
  std::function<std::unique_ptr<custom_writer::ArticleWriter>()> make_provider;
  serp_client::Services services;  // search and page-fetch addresses, cache, clock
  ImageHook image_hook;            // empty: default_image_hook when images are on
  PublishHook publish;             // empty: wp_publish
  // What the default image hook calls outside itself.
  image_provider::Services image_services;  // the image back-ends' addresses
  custom_writer::ImageHooks image_hooks;    // empty members: the defaults
  custom_writer::PhotoHooks photo_hooks;    // empty members: the defaults
};

// An option switch of a section: absent gives def; any other value counts by
// its truth value (null, 0 and "" are off).
bool option_switch(const Json& section, const char* key, bool def);
// The job row of a Generate click, with the model and back-end of provider.
Json generate_job_row(const std::string& site_name, const Json& site_profile,
                      const std::string& topic, const std::string& prompt,
                      const std::string& keywords, const std::string& post_status,
                      std::int64_t word_count, bool outbound_link,
                      const std::string& focus_keyphrase, const custom_writer::Provider& provider);
// A number box's text as a whole number of at least 0: a decimal is cut to
// its whole part, a text that is not a number gives 0.
std::int64_t whole_at_least_zero(std::string_view text);
// A job's result as the poller reads it.
Json result_to_json(const custom_writer::JobResult& r);

// A stored count: absent, null, empty or 0 gives def; a number is cut toward
// zero, a text must read as a whole number. Throws CustomWriterTabError.
std::int64_t stored_count(const Json& section, const char* key, std::int64_t def);

// Search-result research for a topic as the prompt's research block; "" and
// one line when no Serper key is set. Search errors leave the hook.
ResearchHook research_hook(const WiringEnv& env, LogCallback log = {});
// SEO terms: TF-IDF over competitor pages when the deep path is on and a key
// is set, else (or when too few pages were read) the text model's list.
TermsHook terms_hook(const WiringEnv& env, LogCallback log = {});
// The text model's term list for a topic; empty (and one line) on failure.
std::vector<std::string> model_terms(const WiringEnv& env, int want, const std::string& topic,
                                     const std::string& research, const LogCallback& log);
// A model reply read as terms: tags as blanks, split at commas, semicolons and
// line breaks, bullets/numbers/quotes trimmed, pieces over 40 characters or 5
// words dropped; at most want.
std::vector<std::string> parse_model_terms(std::string_view raw, std::size_t want);

// The article images of one job: image_count images (absent, empty or 0
// gives 1; hero included) from the back-end the settings name, or credited
// real photos when image_source_mode is exactly "real_photos" (trimmed).
// Both read at build; Config itself at every call. Throws
// CustomWriterTabError when image_count is not a whole number.
ImageHook default_image_hook(const WiringEnv& env, LogCallback log = {});

// One run's generator with the provider it writes with.
struct RunGenerator {
  std::unique_ptr<custom_writer::ArticleWriter> provider;
  std::unique_ptr<custom_writer::Generator> generator;
};
// The generator of one run, its hooks following the options as they stand now.
RunGenerator make_generator(const WiringEnv& env, custom_writer::JobStore& store,
                            LogCallback log = {});

// What the screen reaches outside the process; tests point it at local
// servers. Empty members mean the real thing.
struct TabServices {
  custom_writer::ClientEnv client_env;    // the text providers' addresses, clock and sleep
  serp_client::Services serp;             // research and SEO-term searches and page fetches
  image_provider::Services images;        // the image back-ends' addresses
  custom_writer::ImageHooks image_hooks;  // empty members: prompt writers, back-ends, upload
  custom_writer::PhotoHooks photo_hooks;  // empty members: image search, download, upload
  PublishHook publish;                    // empty: wp_publish
  // How the section saves the settings file; empty: config_manager::save_config.
  std::function<void(config_manager::Config&)> save;
  MessagePoller::Scheduler scheduler;  // empty: the interpreter's timer
};

// The active site profile: its name and a copy of its stored map.
struct ActiveSite {
  std::string name;
  Json profile;  // an object
};

// A word-wrapping text box with its vertical scroll bar, in a frame of its own
// (the frame is what the caller places).
struct ScrolledText {
  tk::Widget frame;
  tk::Widget text;
};
ScrolledText scrolled_text(const tk::Widget& parent, const tk::Opts& text_options = {});
// The whole content of a text box, without the line break Tk always ends it with.
std::string text_content(const tk::Widget& text_box);
void set_text_content(const tk::Widget& text_box, std::string_view text);

// ---- prompt dialogs (custom_writer_tab_prompts.cpp) -------------------------
// The open AI Prompt Builder: its widgets, its ten toggles and the closures
// behind its controls. Made afresh at each opening; released when the window
// goes. The model's last reply lives in the screen's PromptBuilderSlot while
// the dialog is registered there.
struct AiPromptDialog {
  tk::Widget target;  // the text box that "Use this prompt" fills
  tk::Widget dlg, raw_box, status, out_box, gen_btn, use_btn, close_btn;
  tk::Widget namecount_cb, recitation_cb, pinterest_cb, tipblocks_cb;
  std::string engine_line;  // "OpenAI (gpt-4o-mini)", taken at opening
  tk::BooleanVar v_intro, v_concl, v_faq, v_lists, v_tables, v_voice;
  tk::BooleanVar v_namecount, v_recitation, v_pinterest, v_tipblocks;
  // Set by the user's first click on the name-list / quoting box; from then
  // on Generate leaves that box alone.
  bool user_touched_namecount = false;
  bool user_touched_recitation = false;
  std::function<void()> apply_toggles;  // the preview: the reply with the toggles' clauses
  std::function<void()> generate;       // "Generate prompt"
  std::function<void()> use_it;         // "Use this prompt"
  std::function<void()> close;          // "Close" and the window's close box
};

// The open "Build a prompt" dialog: its answers, the controls its gates
// change, and its closures.
struct BuildPromptDialog {
  tk::Widget target;
  tk::Widget dlg, type_combo, extra_combo, group_cb, per_label, per_spin, wl_label, wl_spin;
  tk::Widget pin_note, scr_cb, t_extra, preview, flash, sys_cb, use_btn, cancel_btn;
  tk::StringVar v_type, v_tone, v_aud, v_extra;
  tk::IntVar v_per, v_wl;
  tk::BooleanVar v_intro, v_concl, v_faq, v_lists, v_tables, v_voice, v_group, v_scr, v_sys;
  std::function<std::string()> assemble;  // the prompt for the answers as they stand
  std::function<void()> refresh;          // the live preview
  std::function<void()> sync_grouping, sync_pin_mode, sync_scripture;  // the gates
  std::function<void()> use_it;
  std::function<void()> close;  // "Cancel" and the window's close box
};

// ---- option panels shared by the Generate and Bulk forms -----------------

// How the section writes the settings file; empty: config_manager::save_config.
using SaveConfig = std::function<void(config_manager::Config&)>;

// The site line, the research and SEO-term panel, the keyword-slug option, the
// image option panel and the image-instructions boxes. Each form builds its own
// copy of each group; every copy is bound to one set of Tk variables, created
// from Config by the first build, so a change in one copy shows in the other.
// Every change is written into cfg["custom_writer"] (the prompt-writer switch:
// the top-level "ai_written_image_prompts") and the settings file is saved at
// once; runs read Config, never these widgets. Tk thread only. Errors of the
// save reach the Tk callback barrier; the value stays in Config.
class OptionPanels {
 public:
  // active_site: the main window's variable holding the active profile's name.
  OptionPanels(tk::Interp& interp, config_manager::Config& cfg, tk::StringVar active_site,
               SaveConfig save = {});
  OptionPanels(const OptionPanels&) = delete;
  OptionPanels& operator=(const OptionPanels&) = delete;

  // "Publish to site:" with a read-only list of the profile names (as stored
  // when the form is built), bound to the active-site variable. Packed at the
  // end of parent; returns the combo box.
  tk::Widget site_line(const tk::Widget& parent);
  // The research row and the SEO-terms group in a group-panel body of colour
  // tint; returns the research row.
  tk::Widget research_controls(const tk::Widget& parent, const std::string& tint);
  // Writes the six research keys (the terms count clamped to 5..40, 15 when the
  // field holds no number) and saves.
  void save_research_opts();
  // The keyword-slug check box.
  void slug_control(const tk::Widget& parent, const std::string& tint);
  void save_slug_opt();
  // The four rows of the image options; returns the first row.
  tk::Widget image_controls(const tk::Widget& parent, const std::string& tint);
  // The count field holds a number (a Tcl integer, or a real cut toward zero).
  bool img_n_valid() const;
  // Writes all eight image options (the count as typed, no range; 1 when the
  // field holds no number) and saves.
  void save_image_opts();
  // One image-instructions box with its "Clear" button; returns the text box.
  tk::Widget image_instructions_box(const tk::Widget& parent, const std::string& tint);
  // Stores the trimmed text of source, saves, and copies it into the other boxes.
  void save_image_instructions(const tk::Widget& source);
  // Empties every box and stores the empty text.
  void clear_image_instructions();
  // Called when a run starts: a value typed into a field that saves only on
  // its own commands (the terms count) is stored now, so the run uses what the
  // form shows. Saves only when something changes.
  void commit_fields();

  // The shared variables (empty until their group is first built).
  struct Vars {
    tk::BooleanVar res_on, res_head, seo_terms, seo_bold, seo_deep;
    tk::IntVar seo_count;
    tk::BooleanVar keyphrase_slug;
    tk::BooleanVar img_on, img_title, img_aiprompt, img_cc_only, img_hide_credit, pin_plain_bg;
    tk::IntVar img_n;
    tk::StringVar img_source_mode;
  };
  const Vars& vars() const { return v_; }
  const std::vector<tk::Widget>& image_instruction_boxes() const { return img_instr_boxes_; }

 private:
  void save();
  // The terms count as the research save would store it.
  std::int64_t seo_count_to_store() const;

  tk::Interp& interp_;
  config_manager::Config& cfg_;
  tk::StringVar active_site_;
  SaveConfig save_;
  Vars v_;
  std::vector<tk::Widget> img_instr_boxes_;
};

// ---- History sub-tab ------------------------------------------------------

// The newest jobs of the store (at most HISTORY_LIMIT), one row per job:
// id, creation time, status, provider, topic (first 80 characters), post id,
// and the error message of a failed job. "Refresh" reloads; "Delete selected"
// removes the selected jobs from the store (never the posts on WordPress).
// Tk thread only.
class HistoryView {
 public:
  static constexpr int HISTORY_LIMIT = 200;
  explicit HistoryView(custom_writer::JobStore& store) : store_(store) {}
  HistoryView(const HistoryView&) = delete;
  HistoryView& operator=(const HistoryView&) = delete;

  // Builds the button bar, the list and the detail line into f, then loads the list.
  void build(const tk::Widget& f);
  // Empties the list and fills it from the store. A store error propagates
  // (the list stays empty, the detail line says the history could not be read).
  void refresh();
  // Deletes the selected rows' jobs (a row that fails is skipped) and reloads
  // once; with nothing selected it does nothing.
  void delete_selected();

  const tk::Widget& tree() const { return hist_; }
  // The line under the list: the selected failed job's message, or a store error.
  const tk::Widget& detail() const { return detail_; }

 private:
  void show_selection_detail();

  custom_writer::JobStore& store_;
  tk::Widget hist_;
  tk::Widget detail_;
};

// ---- bulk runs: start and worker -------------------------------------------

// One job of a bulk run and the site it publishes to.
struct BulkJob {
  std::int64_t id = 0;
  Json site;               // the site profile (a copy)
  std::string site_error;  // not empty: the job fails with this message, unrun
};

// What Start read of the Bulk form, as typed.
struct BulkForm {
  bool resume = false;
  std::string topics;       // the whole topics box
  std::string base_prompt;  // trimmed here
  std::string keywords;     // trimmed here
  std::string word_count;   // a whole number; anything else counts as 0
  std::string delay;        // whole seconds; anything else counts as 0
  std::string post_status = "draft";
  bool outbound = false;
  bool focus = false;
};

// What Start needs besides the form.
struct BulkStartEnv {
  custom_writer::JobStore* store = nullptr;
  config_manager::Config* cfg = nullptr;  // sites, custom_writer.focus_keyphrase_on
  std::function<void()> save_config;      // saves cfg whole
  // The provider whose model and back-end a new batch's jobs record.
  std::function<std::unique_ptr<custom_writer::ArticleWriter>()> make_provider;
  timing::Clock clock;  // names the batch; empty: the real clock
  // The site active at Start (nothing: none is picked).
  std::optional<std::pair<std::string, Json>> active_site;
};

// What Start decided: a warning to show (and nothing queued), or the jobs of
// the run with the delay and the line to log.
struct BulkPlan {
  std::string warning_title, warning_text;
  std::vector<BulkJob> jobs;
  std::int64_t delay = 0;
  std::string batch;
  bool resumed = false;
  std::string log_line;
};

// Start without the window: resumes the unfinished jobs of last_batch (else
// of the newest batch that has any), each toward the site stored with it, or
// stores one pending job per topic line under a batch name of its own.
// Sets last_batch to the batch it queued or resumed.
BulkPlan plan_bulk_start(const BulkStartEnv& env, const BulkForm& form, std::string& last_batch);

// The post a create left on its site, if any (see wp_client::find_created_post).
using PostFinder = std::function<std::optional<Json>(const Json& site, const std::string& title,
                                                     const std::string& slug, double sent_at)>;
// The real look-up with the site profile's credentials.
std::optional<Json> find_post_on_site(const Json& site, const std::string& title,
                                      const std::string& slug, double sent_at);

// What the bulk worker works with, so it runs without the window.
struct BulkRunEnv {
  custom_writer::JobStore* store = nullptr;
  MessageQueue* queue = nullptr;
  std::function<RunGenerator(LogCallback)> make_generator;
  PostFinder find_post;     // empty: find_post_on_site
  timing::Sleeper sleeper;  // the one-second steps of the delay; empty: the real sleep
  const std::atomic<bool>* stop = nullptr;  // Stop was pressed
};

// The bulk worker: runs the jobs in order with the delay between them,
// stops before a job or during a delay when stop is set and at a daily cap,
// and reports on the queue ("bulk_log", "bulk_progress", "bulk_urls"). A job
// whose create was recorded but never answered is first looked up on its
// site, so no post is made twice. Whatever ends it, the last message is
// "bulk_finish".
void run_bulk(const BulkRunEnv& env, const std::vector<BulkJob>& jobs, std::int64_t delay);

// The Custom Writer screen's controller. It keeps the main window and the
// very same Config map for the life of the window, owns the job store, the
// message queue and the bulk-run state, and builds the three sub-tabs
// (Generate, Bulk, History) into a notebook in the section's body.
//
// Each sub-tab and dialog is built by its own source file; they reach the
// screen through the accessors below and add their own members in their
// own blocks.
class CustomWriterTab {
 public:
  CustomWriterTab(list_app::VarniskApp& app, const tk::Widget& parent, TabServices services = {});
  ~CustomWriterTab();
  CustomWriterTab(const CustomWriterTab&) = delete;
  CustomWriterTab& operator=(const CustomWriterTab&) = delete;

  // ---- shared state and accessors (custom_writer_tab.cpp) ----------------
  list_app::VarniskApp& app() const { return app_; }
  config_manager::Config& cfg() const { return cfg_; }
  tk::Interp& interp() const { return parent_.interp(); }
  // The section's body frame: the notebook is packed into it and the
  // section's dialogs open over it.
  const tk::Widget& parent() const { return parent_; }
  const TabServices& services() const { return services_; }
  // Where the section's workers report (any thread).
  MessageQueue& msg_q() { return msg_q_; }
  // What the poller's handlers change: each sub-tab puts its widgets here
  // once built; the open AI Prompt Builder and the last bulk URLs live here.
  PollTargets& poll_targets() { return poller_.targets(); }
  MessagePoller& poller() { return poller_; }
  // The job database (jobs.db in the data folder), shared by every thread.
  custom_writer::JobStore& store() { return *store_; }
  const std::filesystem::path& data_folder() const { return data_dir_; }
  // The Gemini quota file handed to every provider.
  const std::filesystem::path& quota_path() const { return quota_path_; }

  // A new text provider over the settings as they stand now (never cached).
  // Throws WriterError when a numeric setting does not read as a number.
  std::unique_ptr<custom_writer::Provider> provider() const;
  // What a run's generator is made from: the live Config, a provider per
  // request, the search services, the default image hook and the publish step.
  WiringEnv wiring_env() const;
  // The generator of one run (any thread); its hooks log through log.
  RunGenerator generator(LogCallback log = {}) const;
  // The hook that illustrates a finished article, following image_count and
  // image_source_mode as they stand now (AI images or credited real photos).
  ImageHook image_hook(LogCallback log = {}) const;

  // The Custom Writer options (Config "custom_writer"), a copy; an empty
  // object when there are none. Safe from any thread.
  Json cw_cfg() const;
  // Writes one option into Config "custom_writer" (in memory; the section is
  // created when missing). Tk thread.
  void set_cw_option(const std::string& key, Json value);
  // Saves the whole Config (the services' saver). Throws its error.
  void save_cfg();
  // The site chosen in the shared site picker when Config "sites" holds it.
  std::optional<ActiveSite> active_site_cfg() const;
  // The option switches, read afresh at every call.
  bool keyphrase_slug_enabled() const;
  bool terms_enabled() const;
  bool bold_terms_enabled() const;
  bool research_enabled() const;
  bool images_enabled() const;
  // Removes the faith sentence that an older prompt builder left in the
  // stored system prompt; true when it changed the prompt (then saved, a
  // failed save ignored).
  bool clean_stale_system_prompt();

  // ---- the notebook (custom_writer_tab.cpp) --------------------------------
  // The notebook's pages, in tab order. Generate and Bulk are built into the
  // scrolling frames below; History directly into its page.
  tk::Widget tab_generate, tab_bulk, tab_history;
  tk::Widget generate_body, bulk_body;

  // ---- bulk-run state (the Bulk sub-tab) ------------------------------------
  std::optional<list_app::DaemonThread> bulk_thread;  // the current or last bulk run
  std::atomic<bool> bulk_stop{false};                 // set by Stop, read by the bulk worker
  std::string bulk_last_batch;  // the batch queued or resumed last (memory only)
  // The (job name, post address) pairs of the last bulk run that collected
  // any; absent before the first.
  std::optional<std::vector<std::pair<std::string, std::string>>>& bulk_urls() {
    return poll_targets().bulk_urls;
  }
  // The open AI Prompt Builder, as the poller delivers its answers.
  std::optional<PromptBuilderSlot>& ai_pb() { return poll_targets().ai_pb; }

  // ---- Generate sub-tab (custom_writer_tab_generate.cpp) --------------------
  void build_generate(const tk::Widget& f);
  // The "Generate & Publish" command: checks, builds the job, starts the run.
  void do_generate();
  // What the form says at the click, read and checked (steps before the
  // settings save); nullopt after a warning dialog (no site, no topic).
  struct GenerateRequest {
    ActiveSite site;
    std::string topic, prompt, keywords, post_status, focus_keyphrase;
    std::int64_t word_count = 0;
    bool outbound_link = false;
    bool focus_on = false;
  };
  std::optional<GenerateRequest> read_generate_form();
  tk::Widget gen_topic, gen_prompt, gen_keywords, gen_focus_kp, gen_btn, gen_result, gen_log;
  tk::Widget gen_word_count_box;  // the word-count spin box
  tk::IntVar gen_word_count;
  tk::StringVar gen_status;
  tk::BooleanVar gen_outbound, gen_focus_on;
  // The buttons that open the two prompt dialogs onto gen_prompt.
  tk::Widget gen_ai_pb_btn, gen_build_pb_btn;

  // ---- option panels (custom_writer_tab_options.cpp) ------------------------
  // Both forms build every group; all copies share the state of options().
  tk::Widget site_line(const tk::Widget& parent);
  tk::Widget research_controls(const tk::Widget& parent, const std::string& tint);
  void slug_control(const tk::Widget& parent, const std::string& tint);
  void image_controls(const tk::Widget& parent, const std::string& tint);
  tk::Widget image_instructions_box(const tk::Widget& parent, const std::string& tint);
  // The shared variables and their save handlers (made at the first use, Tk thread).
  OptionPanels& options();
  // Called when a Generate or Bulk run starts: what a field shows but has not
  // stored yet (the terms count typed without a further click) is saved now.
  void commit_option_fields();

 private:
  std::unique_ptr<OptionPanels> options_;

 public:
  // ---- Bulk sub-tab (custom_writer_tab_bulk.cpp) ----------------------------
  void build_bulk(const tk::Widget& f);
  // "Start Bulk Run": queues or resumes a batch and starts its worker;
  // nothing while the last run's worker is alive.
  void start_bulk();
  // "Stop": the worker stops after the job in progress or during the delay.
  void stop_bulk();
  // "Save URL list…": the pairs of the last run that collected any.
  void save_bulk_urls();
  // What the form says now, as Start reads it.
  BulkForm read_bulk_form() const;
  tk::Widget bulk_topics, bulk_prompt, bulk_keywords;
  tk::Widget bulk_delay_box, bulk_word_count_box;
  tk::Widget bulk_start_btn, bulk_stop_btn, bulk_save_urls_btn, bulk_progress, bulk_log;
  tk::Widget bulk_clear_titles_btn, bulk_ai_pb_btn, bulk_build_pb_btn, bulk_clear_log_btn;
  tk::IntVar bulk_delay, bulk_word_count;
  tk::StringVar bulk_status;
  tk::BooleanVar bulk_outbound, bulk_focus_on, var_bulk_resume;
  // Stand-ins for tests; an empty member is the real one.
  struct BulkSeams {
    std::function<RunGenerator(LogCallback)> make_generator;  // empty: generator()
    PostFinder find_post;
    timing::Sleeper sleeper;
    timing::Clock clock;  // names new batches
  };
  BulkSeams bulk_seams;

  // ---- History sub-tab (custom_writer_tab_history.cpp) ----------------------
  void build_history(const tk::Widget& f);
  void refresh_history();
  void delete_history_row();
  // The list itself; empty until build_history.
  HistoryView* history() const { return history_.get(); }

 private:
  std::unique_ptr<HistoryView> history_;

 public:
  // ---- prompt dialogs (custom_writer_tab_prompts.cpp) -----------------------
  // Both fill target (a text box) with the prompt chosen; gen_prompt when empty.
  // Each is modal and returns as soon as it is built; opening one while one of
  // its kind is still open closes the older first.
  void open_ai_prompt_builder(const tk::Widget& target = {});
  void open_prompt_builder(const tk::Widget& target = {});
  // The open dialogs; null while closed.
  std::shared_ptr<AiPromptDialog> ai_prompt_dialog;
  std::shared_ptr<BuildPromptDialog> build_prompt_dialog;
  // The AI Prompt Builder's latest request, running or done.
  std::optional<list_app::DaemonThread> ai_pb_thread;

 private:
  void build();

  list_app::VarniskApp& app_;
  config_manager::Config& cfg_;
  tk::Widget parent_;
  TabServices services_;
  std::filesystem::path data_dir_;
  std::filesystem::path quota_path_;
  std::unique_ptr<custom_writer::JobStore> store_;
  MessageQueue msg_q_;
  MessagePoller poller_;
};

// The Custom Writer's data folder (the job database, the Gemini quota file):
// "custom_writer" beside the settings file, created with its parents when missing.
std::filesystem::path data_dir();

// Builds the Custom Writer screen inside parent (the section's body) and
// returns its controller. Throws when the screen cannot be built.
std::unique_ptr<CustomWriterTab> build_custom_writer_tab(list_app::VarniskApp& app,
                                                         const tk::Widget& parent);

// ---- bulk runs: the URL list file -------------------------------------------
// The URL list file is the one format of exported URL lists (the Bulk
// sub-tab's and the list batch's "Save URL list…"): CSV with the header
// "Title","URL" and CR LF row ends, or, for a name ending in ".txt" in any
// letter case, one URL per line with LF line ends. UTF-8 without a byte-order
// mark; the file is replaced whole.

// (topic or job name, post address) pairs, in the order the posts were made.
using UrlPairs = std::vector<std::pair<std::string, std::string>>;

// The file cannot be written; the message is the system's, naming the file.
struct UrlListError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// True when the file name, lower-cased, ends in ".txt" (the text form).
bool url_list_is_text(const std::filesystem::path& path);
// The bytes of the file in either form.
std::string url_list_content(const UrlPairs& pairs, bool as_text);
// Writes the list to path in the form its name chooses: into a temporary file
// beside it, then renamed into place, so an existing file is either replaced
// whole or left as it was. Throws UrlListError.
void write_url_list(const std::filesystem::path& path, const UrlPairs& pairs);

// The "Save URL list…" command, on the Tk thread: with no pairs the
// information dialog "No URLs"; else the save dialog (suggested
// "torvane-urls.csv"), the file written, and "Saved <n> URLs to <path>" handed
// to log; a write failure shows the error dialog "Couldn't save" with the
// system's message and logs nothing. Returns the path written, or nothing.
std::optional<std::filesystem::path> save_url_list(
    tk::Interp& interp, const UrlPairs& pairs, const std::function<void(const std::string&)>& log,
    const std::string& dialog_parent = "");

}  // namespace custom_writer_tab
