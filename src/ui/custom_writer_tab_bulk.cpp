// The Bulk sub-tab: starting and resuming a batch, the bulk worker, and the
// URL list export.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "publishing/wp_client.h"
#include "support/dates.h"
#include "support/unicode.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/ui_theme.h"
#include "writing/custom_writer_seo.h"

namespace custom_writer_tab {

namespace fs = std::filesystem;

namespace {

// A value in its text form: texts as they are, numbers in decimal, null as "".
std::string text_of(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// One CSV field of the common spreadsheet dialect: quoted only when it holds
// a comma, a double quote, a CR or an LF, inner quotes doubled.
std::string csv_field(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string system_message(const std::error_code& ec, const fs::path& path) {
  return ec.message() + ": " + path.string();
}

}  // namespace

// ---- starting a batch ---------------------------------------------------------

namespace {

std::string batch_stamp(const timing::Clock& clock) {
  return dates::format(clock ? clock() : timing::now(), "Bulk %Y-%m-%d %H:%M:%S", dates::Zone::local);
}

// The stamp, or with " (2)", " (3)"... when a batch of that name exists, so
// two batches started within one second are never resumed as one.
std::string unique_batch_name(custom_writer::JobStore& store, const timing::Clock& clock) {
  const std::string stamp = batch_stamp(clock);
  std::string name = stamp;
  for (int n = 2; store.has_batch(name); ++n) name = stamp + " (" + std::to_string(n) + ")";
  return name;
}

// The profile a resumed job goes to: the site stored with it (its category
// belongs to that site), the active one for a row that names none.
BulkJob resumed_job(const custom_writer::JobRow& row, const BulkStartEnv& env) {
  BulkJob job{.id = json_io::get_int(row, "id")};
  const std::string name = json_io::get_string(row, "site");
  if (name.empty()) {
    job.site = env.active_site->second;
    return job;
  }
  const Json sites = env.cfg->get("sites");
  if (sites.is_object() && sites.contains(name) && sites.at(name).is_object()) {
    job.site = sites.at(name);
  } else {
    job.site_error = "The site \"" + name +
                     "\" this job was queued for is no longer set up in Settings, so it was not "
                     "published; add the site again and resume, or queue the topic in a new batch.";
  }
  return job;
}

}  // namespace

BulkPlan plan_bulk_start(const BulkStartEnv& env, const BulkForm& form, std::string& last_batch) {
  BulkPlan plan;
  if (!env.active_site) {
    plan.warning_title = "No site";
    plan.warning_text = "Pick a site to publish to (set one up in the Settings tab).";
    return plan;
  }
  custom_writer::JobStore& store = *env.store;
  if (form.resume) {
    const std::string batch = last_batch.empty() ? store.latest_incomplete_batch() : last_batch;
    if (!batch.empty()) {
      // Pending, failed, and rows a run that has ended left "processing".
      const std::vector<custom_writer::JobRow> rows = store.unfinished_jobs(batch);
      if (!rows.empty()) {
        for (const auto& row : rows) plan.jobs.push_back(resumed_job(row, env));
        last_batch = batch;
        plan.batch = batch;
        plan.resumed = true;
        plan.log_line = "Resuming " + std::to_string(plan.jobs.size()) +
                        " unfinished job(s) from the batch that was stopped (" + batch + ").";
        plan.delay = whole_at_least_zero(form.delay);
        return plan;
      }
    }
  }

  const std::int64_t default_words = whole_at_least_zero(form.word_count);
  const int outbound = form.outbound ? 1 : 0;
  env.cfg->update([&](Json& map) {
    if (!map.contains("custom_writer") || !map["custom_writer"].is_object())
      map["custom_writer"] = Json::object();
    map["custom_writer"]["focus_keyphrase_on"] = form.focus;
  });
  if (env.save_config) env.save_config();

  struct Line {
    std::string topic;
    std::int64_t words;
    std::string keyphrase;
  };
  std::vector<Line> lines;
  for (const std::string& raw : unicode::split_lines(form.topics)) {
    custom_writer::BulkLine parsed = custom_writer::parse_bulk_line(raw);
    if (parsed.topic.empty()) continue;
    std::string keyphrase;
    if (form.focus) {
      keyphrase = parsed.keyphrase.value_or("");
      if (keyphrase.empty()) keyphrase = custom_writer::derive_focus_keyphrase(parsed.topic);
    }
    lines.push_back({parsed.topic, parsed.word_target.value_or(default_words), keyphrase});
  }
  if (lines.empty()) {
    plan.warning_title = "No topics";
    plan.warning_text = "Add at least one topic, one per line.";
    return plan;
  }

  const std::string base_prompt = unicode::strip(form.base_prompt);
  const std::string keywords = unicode::strip(form.keywords);
  const std::unique_ptr<custom_writer::ArticleWriter> provider = env.make_provider();
  const std::string model = provider->global_model();
  const std::string backend = provider->backend();
  const auto& [site_name, site] = *env.active_site;
  std::string category;
  if (site.is_object() && site.contains("wp_category_id"))
    category = text_of(site.at("wp_category_id"));
  const std::string batch = unique_batch_name(store, env.clock);
  for (const Line& line : lines) {
    const std::string prompt = base_prompt.empty()
                                   ? custom_writer::build_default_prompt(line.topic)
                                   : custom_writer::expand_prompt(base_prompt, line.topic);
    const std::int64_t id = store.insert_job(Json{{"job_name", line.topic},
                                                  {"prompt", prompt},
                                                  {"keywords", keywords},
                                                  {"model", model},
                                                  {"provider", backend},
                                                  {"site", site_name},
                                                  {"status", "pending"},
                                                  {"post_status", form.post_status},
                                                  {"category_id", category},
                                                  {"word_count", line.words},
                                                  {"outbound_link", outbound},
                                                  {"focus_keyphrase", line.keyphrase},
                                                  {"batch", batch}});
    plan.jobs.push_back({.id = id, .site = site});
  }
  last_batch = batch;
  plan.batch = batch;
  plan.delay = whole_at_least_zero(form.delay);
  plan.log_line = "Queued " + std::to_string(plan.jobs.size()) + " jobs (batch " + batch + ").";
  return plan;
}

// ---- the bulk worker ------------------------------------------------------------

std::optional<Json> find_post_on_site(const Json& site, const std::string& title,
                                      const std::string& slug, double sent_at) {
  auto text = [&](const char* key) { return json_io::get_string(site, key); };
  const auto post = wp_client::find_created_post(
      text("wp_site_url"), text("wp_username"), text("wp_app_password"),
      {.title = title, .slug = slug, .sent_at = sent_at});
  if (!post) return std::nullopt;
  return wp_client::to_json(*post);
}

namespace {

constexpr const char* STOPPED_LINE = "Stopped by user; remaining jobs left pending.";
constexpr const char* CAP_LINE =
    "Daily cap reached \u2014 pausing bulk run. Remaining jobs stay pending and can be resumed "
    "later.";

struct BulkRun {
  const BulkRunEnv& env;
  std::int64_t done = 0, failed = 0;
  UrlPairs urls;
  std::vector<std::pair<std::string, std::string>> failed_topics;

  void log(const std::string& line) const { env.queue->post("bulk_log", line); }
  bool stopped() const { return env.stop && env.stop->load(); }

  // A row whose create went out without its answer being stored: the post
  // may be on the site already. Returns the post found there, if any.
  std::optional<Json> earlier_post(const custom_writer::JobRow& row, const Json& site) const {
    const double sent_at = json_io::get_double(row, "create_sent_at");
    if (sent_at <= 0 || json_io::get_string(row, "status") == "completed") return std::nullopt;
    const PostFinder& find = env.find_post ? env.find_post : PostFinder(find_post_on_site);
    return find(site, json_io::get_string(row, "create_title"),
                json_io::get_string(row, "create_slug"), sent_at);
  }

  // The job completed from the post found on its site, not published again.
  custom_writer::JobResult adopt(std::int64_t id, const Json& post, const Json& site) const {
    const Json post_id = post.contains("id") ? post["id"] : Json();
    const std::string link = json_io::get_string(post, "link");
    env.store->update_job(id, Json{{"status", "completed"},
                                   {"post_id", post_id.is_number() ? post_id : Json(0)},
                                   {"post_link", link},
                                   {"error_msg", ""}});
    log("    The post was already on the site (an earlier run ended before saving WordPress's "
        "answer); it was not published again.");
    return {.post_id = post_id,
            .link = link,
            .expected_url = custom_writer::expected_post_url(post, site)};
  }

  void record(const std::string& topic, const custom_writer::JobResult& r) {
    ++done;
    std::string url = r.expected_url;
    if (url.empty()) url = text_of(r.link);
    if (!url.empty()) {
      urls.emplace_back(topic, url);
      log("    \u2713 " + url);
    } else {
      log("    \u2713 published (post " + text_of(r.post_id) + ")");
    }
    if (!r.warning.empty()) log("    \u26a0 " + r.warning);
  }

  void fail(const std::string& topic, const std::string& error) {
    ++failed;
    failed_topics.emplace_back(topic, error);
    log("    \u2717 FAILED: " + error);
  }

  // Waits the delay in one-second steps, ending early at Stop.
  void wait(std::int64_t delay) const {
    const timing::Sleeper& sleep = env.sleeper ? env.sleeper : timing::Sleeper(timing::sleep_for);
    for (std::int64_t s = 0; s < delay; ++s) {
      if (stopped()) return;
      sleep(1.0);
    }
  }

  // Returns false when the run must pause (a daily cap).
  bool one_job(custom_writer::Generator& gen, const BulkJob& job, std::size_t i,
               std::size_t total) {
    const std::optional<custom_writer::JobRow> row = env.store->get_job(job.id);
    if (!row) {
      log("[" + std::to_string(i) + "/" + std::to_string(total) + "] \u2717 Job " +
          std::to_string(job.id) +
          " is no longer in the job store (deleted from History); skipped.");
      return true;
    }
    const std::string topic = json_io::get_string(*row, "job_name");
    log("[" + std::to_string(i) + "/" + std::to_string(total) + "] " + topic + "\u2026");
    try {
      if (!job.site_error.empty()) {
        env.store->update_job(job.id, Json{{"status", "failed"}, {"error_msg", job.site_error}});
        throw custom_writer::WriterError(job.site_error);
      }
      std::optional<Json> found;
      try {
        found = earlier_post(*row, job.site);
      } catch (...) {
        // Nobody can tell whether the post exists: it is not sent again. The
        // recorded create stays, so the next resume looks again.
        const std::string error = custom_writer::error_text(std::current_exception());
        env.store->update_job(job.id, Json{{"status", "failed"}, {"error_msg", error}});
        throw custom_writer::WriterError(error);
      }
      record(topic, found ? adopt(job.id, *found, job.site) : gen.process_job(job.id, job.site));
    } catch (const custom_writer::DailyCapError& e) {
      log(std::string("    \u23f8 ") + e.what());
      log(CAP_LINE);
      return false;
    } catch (...) {
      fail(topic, custom_writer::error_text(std::current_exception()));
    }
    env.queue->post("bulk_progress", std::to_string(done) + " done, " + std::to_string(failed) +
                                         " failed, " + std::to_string(total) + " total");
    return true;
  }
};

}  // namespace

void run_bulk(const BulkRunEnv& env, const std::vector<BulkJob>& jobs, std::int64_t delay) {
  BulkRun run{.env = env};
  try {
    RunGenerator gen =
        env.make_generator([q = env.queue](const std::string& line) { q->post("bulk_log", line); });
    const std::size_t total = jobs.size();
    for (std::size_t i = 0; i < total; ++i) {
      if (run.stopped()) {
        run.log(STOPPED_LINE);
        break;
      }
      if (!run.one_job(*gen.generator, jobs[i], i + 1, total)) break;
      if (i + 1 < total && delay > 0) run.wait(delay);
    }
  } catch (...) {
    // Outside a single job (the generator cannot be made, the store cannot be
    // read): the run ends here, and still ends the usual way.
    run.log("\u2717 The bulk run stopped: " + custom_writer::error_text(std::current_exception()));
  }
  try {
    if (!run.failed_topics.empty()) {
      run.log("");
      run.log("\u26a0 " + std::to_string(run.failed_topics.size()) +
              " keyword(s) FAILED and were not written:");
      for (const auto& [topic, error] : run.failed_topics)
        run.log("    \u2022 " + topic + "  \u2014  " + error);
      run.log("Copy these and re-run them in a new bulk batch.");
    }
    if (!run.urls.empty()) {
      Json pairs = Json::array();
      for (const auto& [topic, url] : run.urls) pairs.push_back(Json::array({topic, url}));
      env.queue->post("bulk_urls", std::move(pairs));
    }
  } catch (...) {
    // Posting cannot fail but for memory; the end message must still go.
  }
  env.queue->post("bulk_finish", nullptr);
}

// ---- the Bulk sub-tab ---------------------------------------------------------------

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
  bulk_focus_on = tk::BooleanVar(in, option_switch(cw_cfg(), "focus_keyphrase_on", false));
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

  PollTargets& t = poll_targets();
  t.bulk_log = bulk_log;
  t.bulk_progress = bulk_progress;
  t.bulk_save_urls_btn = bulk_save_urls_btn;
  t.bulk_start_btn = bulk_start_btn;
  t.bulk_stop_btn = bulk_stop_btn;
}

BulkForm CustomWriterTab::read_bulk_form() const {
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
  if (bulk_thread && bulk_thread->is_alive()) return;
  std::optional<std::pair<std::string, Json>> site;
  if (std::optional<ActiveSite> a = active_site_cfg();
      a && a->profile.is_object() && !a->profile.empty())
    site = std::pair<std::string, Json>{a->name, a->profile};
  const BulkStartEnv env{
      .store = store_.get(),
      .cfg = &cfg_,
      .save_config = [this] { save_cfg(); },
      .make_provider = [this]() -> std::unique_ptr<custom_writer::ArticleWriter> {
        return provider();
      },
      .clock = bulk_seams.clock,
      .active_site = std::move(site)};
  BulkPlan plan;
  try {
    plan = plan_bulk_start(env, read_bulk_form(), bulk_last_batch);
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

  BulkRunEnv run_env{.store = store_.get(),
                     .queue = &msg_q_,
                     .make_generator = bulk_seams.make_generator,
                     .find_post = bulk_seams.find_post,
                     .sleeper = bulk_seams.sleeper,
                     .stop = &bulk_stop};
  if (!run_env.make_generator)
    run_env.make_generator = [this](LogCallback log) { return generator(std::move(log)); };
  bulk_thread =
      list_app::DaemonThread::start([run_env = std::move(run_env), jobs = plan.jobs,
                                     delay = plan.delay] { run_bulk(run_env, jobs, delay); });
}

void CustomWriterTab::stop_bulk() {
  bulk_stop = true;
  log_line(bulk_log, "Stopping after the current job\u2026");
}

void CustomWriterTab::save_bulk_urls() {
  const UrlPairs pairs = bulk_urls().value_or(UrlPairs{});
  save_url_list(
      interp(), pairs, [this](const std::string& line) { log_line(bulk_log, line); },
      parent_.path());
}

// ---- the URL list file -------------------------------------------------------------

bool url_list_is_text(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return unicode::lower(std::string(name.begin(), name.end())).ends_with(".txt");
}

std::string url_list_content(const UrlPairs& pairs, bool as_text) {
  std::string out;
  if (as_text) {
    for (const auto& [topic, url] : pairs) out += url + "\n";
    return out;
  }
  out = "Title,URL\r\n";
  for (const auto& [topic, url] : pairs) out += csv_field(topic) + "," + csv_field(url) + "\r\n";
  return out;
}

void write_url_list(const fs::path& path, const UrlPairs& pairs) {
  const std::string bytes = url_list_content(pairs, url_list_is_text(path));
  fs::path tmp = path;
  tmp += ".saving.tmp";
  std::error_code ec;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      ec = std::error_code(errno ? errno : EACCES, std::generic_category());
      throw UrlListError(system_message(ec, path));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) ec = std::error_code(errno ? errno : EIO, std::generic_category());
    out.close();
    if (!ec && out.fail()) ec = std::error_code(errno ? errno : EIO, std::generic_category());
  }
  if (!ec) fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw UrlListError(system_message(ec, path));
  }
}

std::optional<fs::path> save_url_list(tk::Interp& interp, const UrlPairs& pairs,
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
    write_url_list(path, pairs);
  } catch (const UrlListError& e) {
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
