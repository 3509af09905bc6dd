// The Bulk sub-tab: its form, Start and Stop (the run itself is
// custom_writer::run_bulk), and the "Save URL list…" command.
#include "runs/custom_writer_bulk.h"
#include "runs/url_list.h"
#include "support/settings_keys.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/ui_theme.h"

namespace custom_writer_tab {

namespace fs = std::filesystem;

namespace {

constexpr const char* COLOR_BLUE = "#2563EB";

}  // namespace

// Parts are packed in call order, so this order is the layout from top to bottom. The log goes
// last because its box takes the height left over. The button commands capture this and look
// widgets up in form_ when clicked, so a command may name a widget that a later step creates.
void BulkTab::build(const tk::Widget& f) {
  screen_.site_line(f);
  build_topics(f);
  build_output(f);
  build_buttons(f);
  build_log(f);
}

void BulkTab::build_topics(const tk::Widget& f) {
  const ui_theme::Panel topics = ui_theme::group_panel(f, "Topics", {.accent = "purple"});
  topics.outer.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(8, 4)}});
  build_topic_lines(topics);
  build_base_prompt(topics);
  // The text of this box goes into Config through the option panels, which is why read_form does
  // not pick it up.
  screen_.image_instructions_box(topics, topics.tint);
}

void BulkTab::build_topic_lines(const ui_theme::Panel& topics) {
  const std::string& tint = topics.tint;
  const tk::Widget trow = tinted(topics, "frame", tint);
  trow.pack({{"-fill", "x"}});
  // The button is placed first, so that the long hint wraps beside it
  // instead of pushing it out of the row.
  form_.clear_titles_btn = tk::make(
      trow, "ttk::button",
      {{"-text", "Clear titles"},
       {"-command", std::function<void()>([this] { tk::set_text_content(form_.topics, ""); })}});
  form_.clear_titles_btn.pack({{"-side", "right"}});
  tinted(trow, "label", tint,
         {{"-text",
           "Topics (one per line \u2014 each becomes an article). Per line, optionally add \"| "
           "900\" for a word count and \":: keyphrase\" for a focus keyphrase, e.g.  My Title :: "
           "my keyphrase | 900"},
          {"-justify", "left"},
          {"-wraplength", 760}})
      .pack({{"-side", "left"}});
  // "Clear titles" above already refers to this box. That works because its command reads
  // form_.topics at the click, after the assignment below.
  const ScrolledText topics_box = scrolled_text(topics, {{"-height", 8}});
  form_.topics = topics_box.text;
  topics_box.frame.pack({{"-fill", "both"}, {"-pady", tk::Arg::pair(2, 8)}});
}

// Both dialog buttons pass this form's own prompt box. An empty target would make the dialog fill
// the Generate form's prompt instead, so form_.prompt has to be set before a click can happen; the
// end of this method does that.
void BulkTab::build_base_prompt(const ui_theme::Panel& topics) {
  const std::string& tint = topics.tint;
  const tk::Widget prow = tinted(topics, "frame", tint);
  prow.pack({{"-fill", "x"}});
  tinted(prow, "label", tint,
         {{"-text",
           "Base prompt (optional). Placeholders: {topic}, {count}, {sections}, {per_section} "
           "\u2014 derived per line, so one prompt adapts to every topic."},
          {"-justify", "left"},
          {"-wraplength", 620}})
      .pack({{"-side", "left"}});
  form_.ai_pb_btn = ui_theme::accent_button(
      prow, "\u2728 AI Prompt Builder", [this] { screen_.open_ai_prompt_builder(form_.prompt); },
      "accent");
  // With "-side right" the widget packed first sits furthest right, so this button ends up at the
  // edge and "Build a prompt…" to its left.
  form_.ai_pb_btn.pack({{"-side", "right"}, {"-padx", tk::Arg::pair(0, 6)}});
  form_.build_pb_btn = ui_theme::accent_button(
      prow, "Build a prompt\u2026", [this] { screen_.open_prompt_builder(form_.prompt); },
      "accent");
  form_.build_pb_btn.pack({{"-side", "right"}});
  const ScrolledText prompt_box = scrolled_text(topics, {{"-height", 3}});
  form_.prompt = prompt_box.text;
  prompt_box.frame.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(2, 0)}});
}

// Output options, with the Images and Research panels inside.
void BulkTab::build_output(const tk::Widget& f) {
  const ui_theme::Panel output =
      ui_theme::group_panel(f, "Output options",
                            screen_.collapsed_panel_options("green", "cw_bulk_output"));
  output.outer.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", 4}});
  // Must run before the rows are built: they bind their widgets to these variables, and until this
  // call the handles in form_ are empty.
  make_output_variables();
  build_keywords_row(output);
  build_status_row(output);
  build_output_checks(output);
  build_images_and_research(output);
}

// Gives each output control its starting value: 5 seconds of delay, no default word count, draft
// posts, no resume. The stored focus_keyphrase_on option only seeds its check box; from then on
// read_form goes by the box.
void BulkTab::make_output_variables() {
  tk::Interp& in = screen_.interp();
  form_.delay = tk::IntVar(in, 5);
  form_.word_count = tk::IntVar(in, 0);
  form_.status = tk::StringVar(in, "draft");
  form_.outbound = tk::BooleanVar(in, false);
  form_.focus_on =
      tk::BooleanVar(in, settings_keys::option_flag(screen_.cw_cfg(), "focus_keyphrase_on"));
  form_.resume = tk::BooleanVar(in, false);
}

void BulkTab::build_keywords_row(const ui_theme::Panel& output) {
  const std::string& otint = output.tint;
  const tk::Widget row1 = tinted(output, "frame", otint);
  row1.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(0, 6)}});
  tinted(row1, "label", otint, {{"-text", "Keywords (shared):"}}).pack({{"-side", "left"}});
  form_.keywords = tk::make(row1, "ttk::entry", {{"-width", 30}});
  form_.keywords.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 16)}});
  tinted(row1, "label", otint, {{"-text", "Delay between jobs (s):"}}).pack({{"-side", "left"}});
  // The range 0 to 120 binds the arrows only. A ttk spin box accepts whatever is typed unless
  // validation is set up, so the field may hold 500 or no number at all when Start reads it.
  form_.delay_box = tk::make(row1, "ttk::spinbox",
                             {{"-textvariable", form_.delay},
                              {"-from", 0},
                              {"-to", 120},
                              {"-increment", 1},
                              {"-width", 5}});
  form_.delay_box.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
}

void BulkTab::build_status_row(const ui_theme::Panel& output) {
  form_.word_count_box = word_count_row(output, output.tint, "Default word count (0 = none):",
                                        form_.word_count, form_.status);
}

// The outbound link and focus keyphrase boxes, and the slug control.
void BulkTab::build_output_checks(const ui_theme::Panel& output) {
  const std::string& otint = output.tint;
  tinted(output, "checkbutton", otint,
         {{"-text", "Add one outbound link per article (nofollow)"}, {"-variable", form_.outbound}})
      .pack({{"-anchor", "w"}});
  tinted(output, "checkbutton", otint,
         {{"-text",
           "Set focus keyphrase (Yoast / Rank Math) \u2014 auto-derived from each title, or use "
           "\":: keyphrase\" per line"},
          {"-variable", form_.focus_on}})
      .pack({{"-anchor", "w"}});
  // This is a second copy of the control, bound to the same variable as the one on the Generate
  // form, so a tick here shows there too and is saved at once.
  screen_.slug_control(output, otint);
}

// Nests two collapsible panels in the output panel. Each has its own settings key, so its open
// state is remembered apart from the others. The controls inside work on variables shared with the
// Generate form, and runs take these options from Config, not from read_form.
void BulkTab::build_images_and_research(const ui_theme::Panel& output) {
  const ui_theme::Panel images = ui_theme::group_panel(
      output, "Images", screen_.collapsed_panel_options("amber", "cw_bulk_images"));
  images.outer.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(6, 2)}});
  screen_.image_controls(images, images.tint);

  const ui_theme::Panel research =
      ui_theme::group_panel(output, "Research & SEO terms",
                            screen_.collapsed_panel_options("blue", "cw_bulk_research"));
  research.outer.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(6, 2)}});
  screen_.research_controls(research, research.tint);
}

// The buttons, the Resume box and the progress.
void BulkTab::build_buttons(const tk::Widget& f) {
  const tk::Widget brow = tk::make(f, "ttk::frame");
  brow.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(10, 4)}});
  form_.start_btn = ui_theme::accent_button(
      brow, "Start Bulk Run", [this] { start(); }, "primary");
  form_.start_btn.pack({{"-side", "left"}});
  form_.stop_btn = ui_theme::accent_button(
      brow, "Stop", [this] { stop(); }, "neutral");
  // There is nothing to stop yet; start() enables this button once a run has passed its checks.
  form_.stop_btn.configure({{"-state", "disabled"}});
  form_.stop_btn.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
  form_.save_urls_btn = ui_theme::accent_button(
      brow, "Save URL list\u2026", [this] { save_urls(); }, "neutral");
  form_.save_urls_btn.configure({{"-state", "disabled"}});
  form_.save_urls_btn.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
  tk::make(brow, "ttk::checkbutton",
           {{"-text", "Resume from where it stopped"}, {"-variable", form_.resume}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(16, 0)}});
  // Starts empty. Messages from the run change it through MessageTargets, since the worker must
  // not touch widgets itself.
  form_.progress = tk::make(brow, "ttk::label", {{"-text", ""}, {"-foreground", COLOR_BLUE}});
  form_.progress.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(12, 0)}});
}

void BulkTab::build_log(const tk::Widget& f) {
  const LogPane pane = log_pane(f);
  form_.clear_log_btn = pane.clear_btn;
  form_.log = pane.log;
}

// The flag is raised first so that the worker can leave its loop or delay, then the join waits for
// it. The join has to happen here: bulk_stop_ is declared after bulk_thread_ and so is destroyed
// before it, while the worker still holds a pointer to the flag.
BulkTab::~BulkTab() {
  bulk_stop_ = true;
  bulk_thread_.stop_and_join();
}

// Word count and delay are passed on as the text in the field, not as numbers, so a typed "abc"
// reaches plan_bulk_start as "abc". Code that uses the result must not assume a valid number or
// the range of the spin box.
custom_writer::BulkForm BulkTab::read_form() const {
  return {.resume = form_.resume.get(),
          .topics = tk::text_content(form_.topics),
          .base_prompt = tk::text_content(form_.prompt),
          .keywords = form_.keywords.call({"get"}),
          .word_count = form_.word_count.text(),
          .delay = form_.delay.text(),
          .post_status = form_.status.get(),
          .outbound = form_.outbound.get(),
          .focus = form_.focus_on.get()};
}

// Every step that can refuse the run with a dialog comes before the buttons change, so those early
// returns leave Start enabled and Stop disabled. Only after them are the flag cleared, the buttons
// switched and the worker started.
void BulkTab::start() {
  // After Stop, the old worker may still be finishing its job. Going on here would clear the flag
  // it is due to read and so cancel that stop.
  if (bulk_thread_.is_alive()) return;
  std::optional<std::pair<std::string, Json>> site;
  // The site stays absent when no active profile is found or when the profile is not an object or
  // is empty; the planner is given that absence instead of an unusable profile.
  if (std::optional<ActiveSite> a = screen_.active_site_cfg();
      a && a->profile.is_object() && !a->profile.empty())
    site = std::pair<std::string, Json>{a->name, a->profile};
  custom_writer::JobStore* job_store = nullptr;
  try {
    // The first use opens the database and may throw, so it is done here, where the error can be
    // shown and nothing has been queued yet.
    job_store = &screen_.store();
  } catch (const std::exception& e) {
    tk::show_error(screen_.interp(), "Couldn't start", e.what(), screen_.parent().path());
    return;
  }
  const custom_writer::BulkStartEnv env{
      .store = job_store,
      .cfg = &screen_.cfg(),
      .save_config = [&screen = screen_] { screen.save_cfg(); },
      .make_provider = [&screen = screen_]() -> std::unique_ptr<custom_writer::ArticleWriter> {
        return screen.provider();
      },
      .clock = seams_.clock,
      .active_site = std::move(site)};
  custom_writer::BulkPlan plan;
  try {
    // The batch name lives only in memory, so the first Start after the screen is built passes an
    // empty one.
    plan = custom_writer::plan_bulk_start(env, read_form(), bulk_last_batch_);
  } catch (const std::exception& e) {
    // The settings file, the job store or a setting of the provider failed:
    // no worker starts; jobs stored before the failure stay pending.
    tk::show_error(screen_.interp(), "Couldn't start", e.what(), screen_.parent().path());
    return;
  }
  // An empty warning title means the plan can run; a title that is set means it was refused, and
  // plan.jobs is not used.
  if (!plan.warning_title.empty()) {
    tk::show_warning(screen_.interp(), plan.warning_title, plan.warning_text,
                     screen_.parent().path());
    return;
  }
  // Has to precede the worker, whose generator reads the live Config. For example, a terms count
  // typed as 50 and not yet saved is stored as 40, the upper limit, before the first job runs.
  screen_.commit_option_fields();
  // Cleared before the worker starts; otherwise a Stop from the previous run would end the new one
  // at once.
  bulk_stop_ = false;
  form_.start_btn.configure({{"-state", "disabled"}});
  form_.stop_btn.configure({{"-state", "normal"}});
  log_line(form_.log, plan.log_line);

  // The store, the queue and the stop flag are handed over as pointers, so all three must outlive
  // the worker. The join in the destructor ensures this for the flag, and the screen declares its
  // store and queue before this tab, so they are destroyed after it.
  custom_writer::BulkRunEnv run_env{.store = job_store,
                                    .queue = &screen_.msg_q(),
                                    .make_generator = seams_.make_generator,
                                    .find_post = seams_.find_post,
                                    .sleeper = seams_.sleeper,
                                    .stop = &bulk_stop_};
  if (!run_env.make_generator)
    run_env.make_generator = [&screen = screen_](LogCallback log) {
      return screen.generator(std::move(log));
    };
  // The closure owns its copies of the environment, the jobs and the delay, because start()
  // returns while the run goes on. The second callback posts its lines to the queue instead of
  // calling log_line, which belongs to the Tk thread.
  bulk_thread_.start([run_env = std::move(run_env), jobs = plan.jobs,
                      delay = plan.delay] { custom_writer::run_bulk(run_env, jobs, delay); },
                     [&screen = screen_](const std::string& line) {
                       screen.msg_q().post(custom_writer::MessageKind::bulk_log, line);
                     });
}

// Only raises the flag and returns without waiting, so the window stays responsive. The job in
// progress is finished, and start() does nothing until the worker has ended.
void BulkTab::stop() {
  bulk_stop_ = true;
  log_line(form_.log, "Stopping after the current job\u2026");
}

void BulkTab::save_urls() {
  // Takes a copy, because messages can still be handled while the file dialog is open and may
  // replace the stored pairs. No run with URLs yet counts as an empty list.
  const url_list::UrlPairs pairs = screen_.bulk_urls().value_or(url_list::UrlPairs{});
  save_url_list(
      screen_.interp(), pairs, [this](const std::string& line) { log_line(form_.log, line); },
      screen_.parent().path());
}

std::optional<fs::path> save_url_list(tk::Interp& interp, const url_list::UrlPairs& pairs,
                                      const std::function<void(const std::string&)>& log,
                                      const std::string& dialog_parent) {
  if (pairs.empty()) {
    interp.dialogs().message(interp, {.kind = tk::MessageKind::info,
                                      .title = "No URLs",
                                      .message = "There are no URLs from the last run to save yet.",
                                      .parent = dialog_parent});
    return std::nullopt;
  }
  const std::string chosen =
      interp.dialogs().file(interp, {.kind = tk::FileRequest::Kind::save,
                                     .title = "Save URL list",
                                     .initialfile = "torvane-urls.csv",
                                     .defaultextension = ".csv",
                                     .filetypes = {{"CSV file", "*.csv"}, {"Text file", "*.txt"}},
                                     .parent = dialog_parent});
  // An empty name means the user cancelled the dialog, which is neither reported nor logged.
  if (chosen.empty()) return std::nullopt;
  // The name is treated as UTF-8. Building the path from a plain std::string would use the local
  // code page on Windows and could garble a name with accents.
  const fs::path path(std::u8string(chosen.begin(), chosen.end()));
  // Only the list writer's own error becomes a dialog; any other exception passes to the caller.
  try {
    url_list::write(path, pairs);
  } catch (const url_list::UrlListError& e) {
    interp.dialogs().message(interp, {.kind = tk::MessageKind::error,
                                      .title = "Couldn't save",
                                      .message = e.what(),
                                      .parent = dialog_parent});
    return std::nullopt;
  }
  // An empty log function is allowed. Twelve pairs saved to list.csv give "Saved 12 URLs to
  // list.csv", with the name just as the dialog returned it.
  if (log) log("Saved " + std::to_string(pairs.size()) + " URLs to " + chosen);
  return path;
}

}  // namespace custom_writer_tab
