// The Bulk sub-tab: its form, Start and Stop (the run itself is
// custom_writer::run_bulk), and the "Save URL list…" command.
#include "runs/custom_writer_bulk.h"
#include "runs/url_list.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/ui_theme.h"

namespace custom_writer_tab {

namespace fs = std::filesystem;

namespace {

constexpr const char* COLOR_BLUE = "#2563EB";

tk::Widget tinted(const tk::Widget& parent, const std::string& type, const std::string& tint,
                  tk::Opts opts = {}) {
  opts.insert(opts.begin(), {"-background", tint});
  if (type == "checkbutton") {
    // No focus ring either: it would draw a grey box on the tinted body.
    opts.insert(opts.begin() + 1, {"-activebackground", tint});
    opts.insert(opts.begin() + 2, {"-highlightthickness", 0});
  }
  return tk::make(parent, type, opts);
}

}  // namespace

void CustomWriterTab::build_bulk(const tk::Widget& f) {
  tk::Interp& in = interp();
  ui_theme::GroupPanelOptions collapsed{.collapsible = true, .cfg = &cfg_, .default_open = false};
  if (services_.save) collapsed.save = services_.save;

  // 1. The site to publish to.
  site_line(f);

  // 2. Topics.
  const ui_theme::Panel topics = ui_theme::group_panel(f, "Topics", {.accent = "purple"});
  topics.outer.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(8, 4)}});
  const std::string& tint = topics.tint;
  const tk::Widget trow = tinted(topics, "frame", tint);
  trow.pack({{"-fill", "x"}});
  // The button is placed first, so that the long hint wraps beside it
  // instead of pushing it out of the row.
  bulk_clear_titles_btn =
      tk::make(trow, "ttk::button",
               {{"-text", "Clear titles"}, {"-command", std::function<void()>([this] {
                                              bulk_topics.call({"delete", "1.0", "end"});
                                            })}});
  bulk_clear_titles_btn.pack({{"-side", "right"}});
  tinted(trow, "label", tint,
         {{"-text",
           "Topics (one per line \u2014 each becomes an article). Per line, optionally add \"| "
           "900\" for a word count and \":: keyphrase\" for a focus keyphrase, e.g.  My Title :: "
           "my keyphrase | 900"},
          {"-justify", "left"},
          {"-wraplength", 760}})
      .pack({{"-side", "left"}});
  const ScrolledText topics_box = scrolled_text(topics, {{"-height", 8}});
  bulk_topics = topics_box.text;
  topics_box.frame.pack({{"-fill", "both"}, {"-pady", tk::Arg::pair(2, 8)}});

  const tk::Widget prow = tinted(topics, "frame", tint);
  prow.pack({{"-fill", "x"}});
  tinted(prow, "label", tint,
         {{"-text",
           "Base prompt (optional). Placeholders: {topic}, {count}, {sections}, {per_section} "
           "\u2014 derived per line, so one prompt adapts to every topic."},
          {"-justify", "left"},
          {"-wraplength", 620}})
      .pack({{"-side", "left"}});
  bulk_ai_pb_btn = ui_theme::accent_button(
      prow, "\u2728 AI Prompt Builder", [this] { open_ai_prompt_builder(bulk_prompt); }, "accent");
  bulk_ai_pb_btn.pack({{"-side", "right"}, {"-padx", tk::Arg::pair(0, 6)}});
  bulk_build_pb_btn = ui_theme::accent_button(
      prow, "Build a prompt\u2026", [this] { open_prompt_builder(bulk_prompt); }, "accent");
  bulk_build_pb_btn.pack({{"-side", "right"}});
  const ScrolledText prompt_box = scrolled_text(topics, {{"-height", 3}});
  bulk_prompt = prompt_box.text;
  prompt_box.frame.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(2, 0)}});
  image_instructions_box(topics, tint);

  // 3. Output options, with the Images and Research panels inside.
  ui_theme::GroupPanelOptions out_opts = collapsed;
  out_opts.accent = "green";
  out_opts.key = "cw_bulk_output";
  const ui_theme::Panel output = ui_theme::group_panel(f, "Output options", out_opts);
  output.outer.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", 4}});
  const std::string& otint = output.tint;
  bulk_delay = tk::IntVar(in, 5);
  bulk_word_count = tk::IntVar(in, 0);
  bulk_status = tk::StringVar(in, "draft");
  bulk_outbound = tk::BooleanVar(in, false);
  bulk_focus_on =
      tk::BooleanVar(in, custom_writer::option_switch(cw_cfg(), "focus_keyphrase_on", false));
  var_bulk_resume = tk::BooleanVar(in, false);

  const tk::Widget row1 = tinted(output, "frame", otint);
  row1.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(0, 6)}});
  tinted(row1, "label", otint, {{"-text", "Keywords (shared):"}}).pack({{"-side", "left"}});
  bulk_keywords = tk::make(row1, "ttk::entry", {{"-width", 30}});
  bulk_keywords.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 16)}});
  tinted(row1, "label", otint, {{"-text", "Delay between jobs (s):"}}).pack({{"-side", "left"}});
  bulk_delay_box = tk::make(row1, "ttk::spinbox",
                            {{"-textvariable", bulk_delay},
                             {"-from", 0},
                             {"-to", 120},
                             {"-increment", 1},
                             {"-width", 5}});
  bulk_delay_box.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});

  const tk::Widget row2 = tinted(output, "frame", otint);
  row2.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(0, 6)}});
  tinted(row2, "label", otint, {{"-text", "Default word count (0 = none):"}})
      .pack({{"-side", "left"}});
  bulk_word_count_box = tk::make(row2, "ttk::spinbox",
                                 {{"-textvariable", bulk_word_count},
                                  {"-from", 0},
                                  {"-to", 10000},
                                  {"-increment", 100},
                                  {"-width", 8}});
  bulk_word_count_box.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 20)}});
  tinted(row2, "label", otint, {{"-text", "Post status:"}}).pack({{"-side", "left"}});
  tk::make(row2, "ttk::combobox",
           {{"-textvariable", bulk_status},
            {"-values", tk::Arg::list({"draft", "publish", "pending"})},
            {"-state", "readonly"},
            {"-width", 12}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});

  tinted(output, "checkbutton", otint,
         {{"-text", "Add one outbound link per article (nofollow)"}, {"-variable", bulk_outbound}})
      .pack({{"-anchor", "w"}});
  tinted(output, "checkbutton", otint,
         {{"-text",
           "Set focus keyphrase (Yoast / Rank Math) \u2014 auto-derived from each title, or use "
           "\":: keyphrase\" per line"},
          {"-variable", bulk_focus_on}})
      .pack({{"-anchor", "w"}});
  slug_control(output, otint);

  ui_theme::GroupPanelOptions img_opts = collapsed;
  img_opts.accent = "amber";
  img_opts.key = "cw_bulk_images";
  const ui_theme::Panel images = ui_theme::group_panel(output, "Images", img_opts);
  images.outer.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(6, 2)}});
  image_controls(images, images.tint);

  ui_theme::GroupPanelOptions res_opts = collapsed;
  res_opts.accent = "blue";
  res_opts.key = "cw_bulk_research";
  const ui_theme::Panel research = ui_theme::group_panel(output, "Research & SEO terms", res_opts);
  research.outer.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(6, 2)}});
  research_controls(research, research.tint);

  // 4. The buttons, the Resume box and the progress.
  const tk::Widget brow = tk::make(f, "ttk::frame");
  brow.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(10, 4)}});
  bulk_start_btn = ui_theme::accent_button(
      brow, "Start Bulk Run", [this] { start_bulk(); }, "primary");
  bulk_start_btn.pack({{"-side", "left"}});
  bulk_stop_btn = ui_theme::accent_button(
      brow, "Stop", [this] { stop_bulk(); }, "neutral");
  bulk_stop_btn.configure({{"-state", "disabled"}});
  bulk_stop_btn.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
  bulk_save_urls_btn = ui_theme::accent_button(
      brow, "Save URL list\u2026", [this] { save_bulk_urls(); }, "neutral");
  bulk_save_urls_btn.configure({{"-state", "disabled"}});
  bulk_save_urls_btn.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
  tk::make(brow, "ttk::checkbutton",
           {{"-text", "Resume from where it stopped"}, {"-variable", var_bulk_resume}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(16, 0)}});
  bulk_progress = tk::make(brow, "ttk::label", {{"-text", ""}, {"-foreground", COLOR_BLUE}});
  bulk_progress.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(12, 0)}});

  // 5. and 6. The log.
  const tk::Widget lrow = tk::make(f, "ttk::frame");
  lrow.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(8, 0)}});
  tk::make(lrow, "ttk::label", {{"-text", "Log:"}}).pack({{"-side", "left"}});
  bulk_clear_log_btn =
      tk::make(lrow, "ttk::button",
               {{"-text", "Clear log"},
                {"-command", std::function<void()>([this] { clear_log(bulk_log); })}});
  bulk_clear_log_btn.pack({{"-side", "right"}});
  const ScrolledText log = scrolled_text(f, {{"-height", 20}, {"-state", "disabled"}});
  bulk_log = log.text;
  log.frame.pack(
      {{"-fill", "both"}, {"-expand", true}, {"-padx", 8}, {"-pady", tk::Arg::pair(0, 8)}});
  ui_theme::isolate_scroll(bulk_log);

  MessageTargets& t = message_targets();
  t.bulk_log = bulk_log;
  t.bulk_progress = bulk_progress;
  t.bulk_save_urls_btn = bulk_save_urls_btn;
  t.bulk_start_btn = bulk_start_btn;
  t.bulk_stop_btn = bulk_stop_btn;
}

custom_writer::BulkForm CustomWriterTab::read_bulk_form() const {
  return {.resume = var_bulk_resume.get(),
          .topics = text_content(bulk_topics),
          .base_prompt = text_content(bulk_prompt),
          .keywords = bulk_keywords.call({"get"}),
          .word_count = bulk_word_count.text(),
          .delay = bulk_delay.text(),
          .post_status = bulk_status.get(),
          .outbound = bulk_outbound.get(),
          .focus = bulk_focus_on.get()};
}

void CustomWriterTab::start_bulk() {
  if (bulk_thread.is_alive()) return;
  std::optional<std::pair<std::string, Json>> site;
  if (std::optional<ActiveSite> a = active_site_cfg();
      a && a->profile.is_object() && !a->profile.empty())
    site = std::pair<std::string, Json>{a->name, a->profile};
  custom_writer::JobStore* job_store = nullptr;
  try {
    job_store = &store();
  } catch (const std::exception& e) {
    tk::show_error(interp(), "Couldn't start", e.what(), parent_.path());
    return;
  }
  const custom_writer::BulkStartEnv env{
      .store = job_store,
      .cfg = &cfg_,
      .save_config = [this] { save_cfg(); },
      .make_provider = [this]() -> std::unique_ptr<custom_writer::ArticleWriter> {
        return provider();
      },
      .clock = bulk_seams.clock,
      .active_site = std::move(site)};
  custom_writer::BulkPlan plan;
  try {
    plan = custom_writer::plan_bulk_start(env, read_bulk_form(), bulk_last_batch);
  } catch (const std::exception& e) {
    // The settings file, the job store or a setting of the provider failed:
    // no worker starts; jobs stored before the failure stay pending.
    tk::show_error(interp(), "Couldn't start", e.what(), parent_.path());
    return;
  }
  if (!plan.warning_title.empty()) {
    tk::show_warning(interp(), plan.warning_title, plan.warning_text, parent_.path());
    return;
  }
  commit_option_fields();
  bulk_stop = false;
  bulk_start_btn.configure({{"-state", "disabled"}});
  bulk_stop_btn.configure({{"-state", "normal"}});
  log_line(bulk_log, plan.log_line);

  custom_writer::BulkRunEnv run_env{.store = job_store,
                                    .queue = &msg_q(),
                                    .make_generator = bulk_seams.make_generator,
                                    .find_post = bulk_seams.find_post,
                                    .sleeper = bulk_seams.sleeper,
                                    .stop = &bulk_stop};
  if (!run_env.make_generator)
    run_env.make_generator = [this](LogCallback log) { return generator(std::move(log)); };
  bulk_thread.start([run_env = std::move(run_env), jobs = plan.jobs,
                     delay = plan.delay] { custom_writer::run_bulk(run_env, jobs, delay); },
                    [this](const std::string& line) {
                      msg_q().post(custom_writer::MessageKind::bulk_log, line);
                    });
}

void CustomWriterTab::stop_bulk() {
  bulk_stop = true;
  log_line(bulk_log, "Stopping after the current job\u2026");
}

void CustomWriterTab::save_bulk_urls() {
  const url_list::UrlPairs pairs = bulk_urls().value_or(url_list::UrlPairs{});
  save_url_list(
      interp(), pairs, [this](const std::string& line) { log_line(bulk_log, line); },
      parent_.path());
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
  if (chosen.empty()) return std::nullopt;
  const fs::path path(std::u8string(chosen.begin(), chosen.end()));
  try {
    url_list::write(path, pairs);
  } catch (const url_list::UrlListError& e) {
    interp.dialogs().message(interp, {.kind = tk::MessageKind::error,
                                      .title = "Couldn't save",
                                      .message = e.what(),
                                      .parent = dialog_parent});
    return std::nullopt;
  }
  if (log) log("Saved " + std::to_string(pairs.size()) + " URLs to " + chosen);
  return path;
}

}  // namespace custom_writer_tab
