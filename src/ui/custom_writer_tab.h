#pragma once
// The Custom Writer section: its controller, built into the section's body,
// the three sub-tabs it builds (Generate, Bulk, History), and the handler
// that turns its runs' messages (custom_writer::MessageQueue) into widget
// changes on the Tk thread.
#include <atomic>
#include <cstdint>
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
#include "runs/custom_writer_bulk.h"
#include "runs/custom_writer_queue.h"
#include "runs/custom_writer_wiring.h"
#include "runs/url_list.h"
#include "support/config_manager.h"
#include "support/errors.h"
#include "support/json_io.h"
#include "support/log.h"
#include "support/timing.h"
#include "ui/list_app.h"
#include "ui/tk.h"
#include "ui/ui_theme.h"
#include "writing/custom_writer_jobs.h"

namespace custom_writer_tab {

// Appends one line to a read-only log box and shows it; empties one. Tk
// thread only; the box is left disabled so the user cannot type into it.
void log_line(const tk::Widget& log_box, std::string_view text);
void clear_log(const tk::Widget& log_box);

// The open AI Prompt Builder as the message handler sees it.
struct PromptBuilderSlot {
  tk::Widget dlg;                       // the dialog window
  tk::Widget status;                    // its status label
  tk::Widget gen_btn;                   // its Generate button
  std::string base_text;                // the prompt the model wrote
  std::function<void()> apply_toggles;  // shows base_text with the dialog's toggles
};

// What the messages change. A widget that has not been built (an empty
// handle) is left out of the handling.
struct MessageTargets {
  tk::Widget gen_btn, gen_result, gen_log;
  tk::Widget bulk_log, bulk_progress, bulk_save_urls_btn, bulk_start_btn, bulk_stop_btn;
  std::function<void()> refresh_history;
  std::optional<PromptBuilderSlot> ai_pb;  // set while the AI Prompt Builder is open
  // The (job name, post address) pairs of the last bulk run that collected any.
  std::optional<std::vector<std::pair<std::string, std::string>>> bulk_urls;
};

// Shows the runs' messages on the widgets: each message posted to queue()
// goes to the Tk thread through the window's poster, as the other sections'
// hand-overs do, and is handled there in the order posted. A message that
// arrives after the screen is gone is dropped; a handler that fails goes to
// the interpreter's error reporter and the messages behind it are still
// handled.
class MessageHandler {
 public:
  explicit MessageHandler(tk::Interp& interp);
  ~MessageHandler();
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;

  MessageTargets& targets() { return targets_; }
  const MessageTargets& targets() const { return targets_; }
  // Where the section's runs report (any thread).
  custom_writer::MessageQueue& queue() { return queue_; }

 private:
  void deliver(const custom_writer::Message& m);
  void handle(const custom_writer::Message& m);

  tk::Interp& interp_;
  MessageTargets targets_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  custom_writer::MessageQueue queue_;
};

// The job row of a Generate click, with the model and back-end of provider.
Json generate_job_row(const std::string& site_name, const Json& site_profile,
                      const std::string& topic, const std::string& prompt,
                      const std::string& keywords, const std::string& post_status,
                      std::int64_t word_count, bool outbound_link,
                      const std::string& focus_keyphrase, const custom_writer::Provider& provider);

// What the screen reaches outside the process; tests point it at local
// servers. Empty members mean the real thing.
struct TabServices {
  // The text providers' addresses, clock and sleep; the sleep also paces the
  // retries of the login check before a run's paid work.
  custom_writer::ClientEnv client_env;
  serp_client::Services serp;             // research and SEO-term searches and page fetches
  image_provider::Services images;        // the image back-ends' addresses
  custom_writer::ImageHooks image_hooks;  // empty members: prompt writers, back-ends, upload
  custom_writer::PhotoHooks photo_hooks;  // empty members: image search, download, upload
  custom_writer::PublishHook publish;     // empty: wp_publish
  // The login check before paid work; empty: the WordPress client's when
  // publish is empty, else none.
  decltype(custom_writer::GeneratorHooks::check_login) check_login;
  // How the section saves the settings file; empty: config_manager::save_config.
  std::function<void(config_manager::Config&)> save;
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

// ---- rows shared by the Generate and Bulk forms (custom_writer_tab.cpp) -----

// A widget of the classic type on a group-panel body of colour tint; a check
// box also gets the tint when active and no focus ring.
tk::Widget tinted(const tk::Widget& parent, const std::string& type, const std::string& tint,
                  tk::Opts opts = {});
// The word-count and post-status row of a form's "Output options" (colour
// tint): the form's own label, the word-count spin box (0 to 10000 in steps
// of 100) on word_count, and "Post status:" with its drop-down of draft,
// publish and pending on status. Packed at the end of parent; returns the
// spin box.
tk::Widget word_count_row(const tk::Widget& parent, const std::string& tint,
                          const std::string& label, const tk::IntVar& word_count,
                          const tk::StringVar& status);
// A form's log: the "Log:" row with its "Clear log" button, and under it the
// read-only log box, 20 lines high, that takes the height left over; the
// wheel over it scrolls only the box. Packed at the end of parent.
struct LogPane {
  tk::Widget clear_btn;  // empties the box
  tk::Widget log;        // the text box
};
LogPane log_pane(const tk::Widget& parent);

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
  // The panel's variables and its image-instruction boxes (tests).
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

class CustomWriterTab;

// ---- Generate sub-tab (custom_writer_tab_generate.cpp) ---------------------

// The single-article form and its "Generate & Publish" command, which checks
// the form and starts the single run on a worker (custom_writer::run_generate),
// which stores the job and runs it. The screen builds it into its page and
// reaches the rest (options, prompt dialogs, store, queue) through the
// controller. Tk thread only.
class GenerateTab {
 public:
  // The form's variables and the widgets the screen's message handler and
  // the prompt dialogs reach.
  struct Form {
    tk::Widget topic, prompt, keywords, focus_kp;
    tk::Widget word_count_box;  // the word-count spin box
    tk::Widget generate_btn, result, log;
    // The buttons that open the two prompt dialogs onto prompt.
    tk::Widget ai_pb_btn, build_pb_btn;
    tk::IntVar word_count;
    tk::StringVar status;
    tk::BooleanVar outbound, focus_on;
  };
  // What the form says at the click, read and checked (steps before the
  // settings save).
  struct Request {
    ActiveSite site;
    std::string topic, prompt, keywords, post_status, focus_keyphrase;
    std::int64_t word_count = 0;
    bool outbound_link = false;
    bool focus_on = false;
  };

  explicit GenerateTab(CustomWriterTab& screen) : screen_(screen) {}
  // Asks the runs still going to stop and waits for them.
  ~GenerateTab();
  GenerateTab(const GenerateTab&) = delete;
  GenerateTab& operator=(const GenerateTab&) = delete;

  // Builds the form into f.
  void build(const tk::Widget& f);
  const Form& form() const { return form_; }
  // The form as the click reads it; nullopt after a warning dialog (no
  // site, no topic).
  std::optional<Request> read_form() const;

 private:
  // The form's parts, top to bottom (the site line comes first).
  void build_article(const tk::Widget& f);
  void build_prompt_row(const ui_theme::Panel& article);
  void build_output(const tk::Widget& f);
  void build_focus_row(const ui_theme::Panel& output);
  void build_research(const tk::Widget& f);
  void build_images(const tk::Widget& f);
  void build_button_row(const tk::Widget& f);
  void build_log(const tk::Widget& f);

  // "Generate & Publish": checks, builds the job row, starts the run.
  void generate();

  CustomWriterTab& screen_;
  Form form_;
  tk::Workers gen_thread_;  // the Generate runs
};

// ---- Bulk sub-tab (custom_writer_tab_bulk.cpp) -----------------------------

// The bulk form, Start and Stop (the run itself is custom_writer::run_bulk,
// on a worker of this tab) and "Save URL list…". Tk thread only, except
// the stop flag, which the worker reads.
class BulkTab {
 public:
  // The form's variables and widgets.
  struct Form {
    tk::Widget topics, prompt, keywords;
    tk::Widget delay_box, word_count_box;
    tk::Widget start_btn, stop_btn, save_urls_btn, progress, log;
    tk::Widget clear_titles_btn, ai_pb_btn, build_pb_btn, clear_log_btn;
    tk::IntVar delay, word_count;
    tk::StringVar status;
    tk::BooleanVar outbound, focus_on, resume;
  };
  // Stand-ins for tests; an empty member is the real one.
  struct Seams {
    std::function<custom_writer::RunGenerator(LogCallback)> make_generator;  // empty: generator()
    custom_writer::PostFinder find_post;
    timing::Sleeper sleeper;
    timing::Clock clock;  // names new batches
  };

  explicit BulkTab(CustomWriterTab& screen) : screen_(screen) {}
  // Stops the run still going (as Stop does, and its calls in flight) and
  // waits for it.
  ~BulkTab();
  BulkTab(const BulkTab&) = delete;
  BulkTab& operator=(const BulkTab&) = delete;

  // Builds the form into f.
  void build(const tk::Widget& f);
  const Form& form() const { return form_; }
  // What the form says now, as Start reads it.
  custom_writer::BulkForm read_form() const;
  // Takes effect from the next Start (tests).
  void set_seams(Seams seams) { seams_ = std::move(seams); }

  // The run state: whether a run was ever started here (tests) and whether
  // its worker still runs; whether Stop was pressed since the last Start; the
  // batch queued or resumed last (memory only; tests).
  bool started() const { return static_cast<bool>(bulk_thread_); }
  bool running() const { return bulk_thread_.is_alive(); }
  bool stop_requested() const { return bulk_stop_; }
  const std::string& last_batch() const { return bulk_last_batch_; }

 private:
  // The form's parts, top to bottom (the site line comes first).
  void build_topics(const tk::Widget& f);
  void build_topic_lines(const ui_theme::Panel& topics);
  void build_base_prompt(const ui_theme::Panel& topics);
  void build_output(const tk::Widget& f);
  void make_output_variables();
  void build_keywords_row(const ui_theme::Panel& output);
  void build_status_row(const ui_theme::Panel& output);
  void build_output_checks(const ui_theme::Panel& output);
  void build_images_and_research(const ui_theme::Panel& output);
  void build_buttons(const tk::Widget& f);
  void build_log(const tk::Widget& f);

  // "Start Bulk Run": queues or resumes a batch and starts its worker;
  // nothing while the last run's worker is alive.
  void start();
  // "Stop": the worker stops after the job in progress or during the delay.
  void stop();
  // "Save URL list…": the pairs of the last run that collected any.
  void save_urls();

  CustomWriterTab& screen_;
  Form form_;
  Seams seams_;
  tk::Workers bulk_thread_;             // the current or last bulk run
  std::atomic<bool> bulk_stop_{false};  // set by Stop, read by the bulk worker
  std::string bulk_last_batch_;         // the batch queued or resumed last (memory only)
};

// ---- History sub-tab (custom_writer_tab_history.cpp) -----------------------

// The newest jobs of the store (at most HISTORY_LIMIT), one row per job:
// id, creation time, status, provider, topic (first 80 characters), post id,
// and the error message of a failed job. "Refresh" reloads; "Delete selected"
// removes the selected jobs from the store (never the posts on WordPress).
// Tk thread only.
class HistoryTab {
 public:
  static constexpr int HISTORY_LIMIT = 200;
  explicit HistoryTab(custom_writer::JobStore& store)
      : store_([&store]() -> custom_writer::JobStore& { return store; }) {}
  // The store is asked for only when the list is first loaded.
  explicit HistoryTab(std::function<custom_writer::JobStore&()> store) : store_(std::move(store)) {}
  HistoryTab(const HistoryTab&) = delete;
  HistoryTab& operator=(const HistoryTab&) = delete;

  // Builds the button bar, the list and the detail line into f, then loads
  // the list; with load_now false the list is loaded when it is first shown.
  void build(const tk::Widget& f, bool load_now = true);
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

  std::function<custom_writer::JobStore&()> store_;
  bool loaded_ = false;
  tk::Widget hist_;
  tk::Widget detail_;
};

// The Custom Writer screen's controller. It keeps the main window and the
// very same Config map for the life of the window, owns the job store, the
// message queue, the option panels and the prompt dialogs that both forms
// share, and builds the three sub-tabs (Generate, Bulk, History) into a
// notebook in the section's body. The sub-tabs reach what they share
// through the accessors below.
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
  custom_writer::MessageQueue& msg_q() { return messages_.queue(); }
  // What the messages change: the sub-tabs' widgets once built, the open
  // AI Prompt Builder and the last bulk URLs.
  const MessageTargets& message_targets() const { return messages_.targets(); }
  // The job database (jobs.db in the data folder), shared by every thread;
  // opened at its first use, from any thread. Throws when it cannot be opened.
  custom_writer::JobStore& store() const;
  const std::filesystem::path& data_folder() const { return data_dir_; }  // tests
  // The Gemini quota file handed to every provider.
  const std::filesystem::path& quota_path() const { return quota_path_; }

  // A new text provider over the settings as they stand now (never cached).
  // Throws WriterError when a numeric setting does not read as a number.
  std::unique_ptr<custom_writer::Provider> provider() const;
  // What a run's generator is made from: the live Config, a provider per
  // request, the search services, the default image hook and the publish step.
  custom_writer::WiringEnv wiring_env() const;
  // The generator of one run (any thread); its hooks log through log.
  custom_writer::RunGenerator generator(LogCallback log = {}) const;
  // The hook that illustrates a finished article, following image_count and
  // image_source_mode as they stand now (AI images or credited real photos).
  custom_writer::ImageHook image_hook(LogCallback log = {}) const;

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
  // The option switches, read afresh at every call (tests).
  bool keyphrase_slug_enabled() const;
  bool terms_enabled() const;
  bool bold_terms_enabled() const;
  bool research_enabled() const;
  bool images_enabled() const;
  // Removes the faith sentence that an older prompt builder left in the
  // stored system prompt; true when it changed the prompt (then saved, a
  // failed save ignored).
  bool clean_stale_system_prompt();

  // ---- the notebook and its sub-tabs (custom_writer_tab.cpp) ---------------
  // The notebook's pages, in tab order. Generate and Bulk are built into the
  // scrolling frames generate_body and bulk_body; History directly into its page.
  struct Pages {
    tk::Widget generate, bulk, history;
    tk::Widget generate_body, bulk_body;
  };
  const Pages& pages() const { return pages_; }
  const GenerateTab& generate() const { return *generate_; }
  const BulkTab& bulk() const { return *bulk_; }
  BulkTab& bulk() { return *bulk_; }
  const HistoryTab& history() const { return *history_; }
  // The (job name, post address) pairs of the last bulk run that collected
  // any; absent before the first.
  const std::optional<url_list::UrlPairs>& bulk_urls() const { return message_targets().bulk_urls; }
  // The open AI Prompt Builder, as the message handler delivers its answers.
  const std::optional<PromptBuilderSlot>& ai_pb() const { return message_targets().ai_pb; }

  // ---- option panels (custom_writer_tab_options.cpp) ------------------------
  // Both forms build every group; all copies share the state of options().
  tk::Widget site_line(const tk::Widget& parent);
  // A form's collapsible group panel of this accent: closed at first, its
  // open state kept in Config under key and saved with the services' saver.
  ui_theme::GroupPanelOptions collapsed_panel_options(const char* accent, const char* key) const;
  tk::Widget research_controls(const tk::Widget& parent, const std::string& tint);
  void slug_control(const tk::Widget& parent, const std::string& tint);
  void image_controls(const tk::Widget& parent, const std::string& tint);
  tk::Widget image_instructions_box(const tk::Widget& parent, const std::string& tint);
  // The shared variables and their save handlers (made at the first use, Tk thread).
  OptionPanels& options();
  // Called when a Generate or Bulk run starts: what a field shows but has not
  // stored yet (the terms count typed without a further click) is saved now.
  void commit_option_fields();

  // ---- prompt dialogs (custom_writer_tab_prompts.cpp) -----------------------
  // Both fill target (a text box) with the prompt chosen; the Generate
  // form's prompt box when empty. Each is modal and returns as soon as it is
  // built; opening one while one of its kind is still open closes the older
  // first.
  void open_ai_prompt_builder(const tk::Widget& target = {});
  void open_prompt_builder(const tk::Widget& target = {});
  // The open dialogs; null while closed (tests).
  const std::shared_ptr<AiPromptDialog>& ai_prompt_dialog() const { return ai_prompt_dialog_; }
  const std::shared_ptr<BuildPromptDialog>& build_prompt_dialog() const {
    return build_prompt_dialog_;
  }
  // Whether the AI Prompt Builder has asked the model since the screen was
  // built, and whether its latest request still runs (tests).
  bool prompt_request_started() const { return static_cast<bool>(ai_pb_thread_); }
  bool prompt_request_running() const { return ai_pb_thread_.is_alive(); }

 private:
  void build();
  MessageTargets& targets() { return messages_.targets(); }
  std::optional<PromptBuilderSlot>& ai_pb_slot() { return targets().ai_pb; }

  list_app::VarniskApp& app_;
  config_manager::Config& cfg_;
  tk::Widget parent_;
  TabServices services_;
  std::filesystem::path data_dir_;
  std::filesystem::path quota_path_;
  mutable std::mutex store_mu_;
  mutable std::unique_ptr<custom_writer::JobStore> store_;  // see store()
  MessageHandler messages_;
  std::unique_ptr<OptionPanels> options_;
  // The sub-tabs and the dialogs go before the store and the queue their
  // workers use.
  Pages pages_;
  std::unique_ptr<GenerateTab> generate_;
  std::unique_ptr<BulkTab> bulk_;
  std::unique_ptr<HistoryTab> history_;
  std::shared_ptr<AiPromptDialog> ai_prompt_dialog_;
  std::shared_ptr<BuildPromptDialog> build_prompt_dialog_;
  // The AI Prompt Builder's requests, running or done.
  tk::Workers ai_pb_thread_;
};

// The Custom Writer's data folder (the job database, the Gemini quota file):
// "custom_writer" beside the settings file, created with its parents when missing.
std::filesystem::path data_dir();

// Builds the Custom Writer screen inside parent (the section's body) and
// returns its controller. Throws when the screen cannot be built.
std::unique_ptr<CustomWriterTab> build_custom_writer_tab(list_app::VarniskApp& app,
                                                         const tk::Widget& parent);

// The "Save URL list…" command, on the Tk thread: with no pairs the
// information dialog "No URLs"; else the save dialog (suggested
// "torvane-urls.csv"), the file written, and "Saved <n> URLs to <path>" handed
// to log; a write failure shows the error dialog "Couldn't save" with the
// system's message and logs nothing. Returns the path written, or nothing.
std::optional<std::filesystem::path> save_url_list(
    tk::Interp& interp, const url_list::UrlPairs& pairs,
    const std::function<void(const std::string&)>& log, const std::string& dialog_parent = "");

}  // namespace custom_writer_tab
