#include "runs/custom_writer_bulk.h"

#include "publishing/wp_client.h"
#include "runs/url_list.h"
#include "support/dates.h"
#include "support/openai_models.h"
#include "support/unicode.h"
#include "writing/custom_writer_seo.h"

namespace custom_writer {

using url_list::UrlPairs;

namespace {

// A value in its text form: texts as they are, numbers in decimal, null as "".
std::string text_of(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

// ---- starting a batch ---------------------------------------------------------

namespace {

std::string batch_stamp(const timing::Clock& clock) {
  return dates::format(clock ? clock() : timing::now(), "Bulk %Y-%m-%d %H:%M:%S",
                       dates::Zone::local);
}

// The profile a resumed job goes to: the site stored with it (its category
// belongs to that site), the active one for a row that names none.
BulkJob resumed_job(const JobRow& row, const BulkStartEnv& env) {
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
  JobStore& store = *env.store;
  if (form.resume) {
    const std::string batch = last_batch.empty() ? store.latest_incomplete_batch() : last_batch;
    if (!batch.empty()) {
      // Pending, failed, and rows a run that has ended left "processing".
      const std::vector<JobRow> rows = store.unfinished_jobs(batch);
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
    BulkLine parsed = parse_bulk_line(raw);
    if (parsed.topic.empty()) continue;
    std::string keyphrase;
    if (form.focus) {
      keyphrase = parsed.keyphrase.value_or("");
      if (keyphrase.empty()) keyphrase = derive_focus_keyphrase(parsed.topic);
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
  const std::unique_ptr<ArticleWriter> provider = env.make_provider();
  const std::string model = provider->global_model();
  if (openai_models::is_section_header(model)) {
    plan.warning_title = "Not a model";
    plan.warning_text = std::string(openai_models::NOT_A_MODEL);
    return plan;
  }
  const std::string backend = provider->backend();
  const auto& [site_name, site] = *env.active_site;
  std::string category;
  if (site.is_object() && site.contains("wp_category_id"))
    category = text_of(site.at("wp_category_id"));
  std::vector<Json> rows;
  rows.reserve(lines.size());
  for (const Line& line : lines) {
    const std::string prompt = base_prompt.empty() ? build_default_prompt(line.topic)
                                                   : expand_prompt(base_prompt, line.topic);
    rows.push_back(Json{{"job_name", line.topic},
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
                        {"focus_keyphrase", line.keyphrase}});
  }
  // The stamp names the batch, with " (2)", " (3)"... when a batch of that
  // name exists, so two batches started within one second are never
  // resumed as one; its rows are stored whole or not at all.
  const JobStore::StoredBatch stored = store.insert_batch(batch_stamp(env.clock), rows);
  const std::string& batch = stored.name;
  for (const std::int64_t id : stored.ids) plan.jobs.push_back({.id = id, .site = site});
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

  void log(const std::string& line) const { env.queue->post(MessageKind::bulk_log, line); }
  bool stopped() const { return env.stop && env.stop->load(); }

  // A row whose create went out without its answer being stored: the post
  // may be on the site already. Returns the post found there, if any.
  std::optional<Json> earlier_post(const JobRow& row, const Json& site) const {
    const double sent_at = json_io::get_double(row, "create_sent_at");
    if (sent_at <= 0 || json_io::get_string(row, "status") == "completed") return std::nullopt;
    const PostFinder& find = env.find_post ? env.find_post : PostFinder(find_post_on_site);
    return find(site, json_io::get_string(row, "create_title"),
                json_io::get_string(row, "create_slug"), sent_at);
  }

  // The job completed from the post found on its site, not published again.
  JobResult adopt(std::int64_t id, const Json& post, const Json& site) const {
    const Json post_id = post.contains("id") ? post["id"] : Json();
    const std::string link = json_io::get_string(post, "link");
    env.store->update_job(id, Json{{"status", "completed"},
                                   {"post_id", post_id.is_number() ? post_id : Json(0)},
                                   {"post_link", link},
                                   {"error_msg", ""}});
    log("    The post was already on the site (an earlier run ended before saving WordPress's "
        "answer); it was not published again.");
    return {.post_id = post_id, .link = link, .expected_url = expected_post_url(post, site)};
  }

  void record(const std::string& topic, const JobResult& r) {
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

  // A job another run has, or one finished since the batch was planned.
  void skip(std::int64_t id) const {
    const std::optional<JobRow> now = env.store->get_job(id);
    const bool done_already = now && json_io::get_string(*now, "status") == "completed";
    log(done_already ? "    \u21b7 Already completed by another run; skipped."
                     : "    \u21b7 Another run is working on this job; skipped.");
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
  bool one_job(Generator& gen, const BulkJob& job, std::size_t i, std::size_t total) {
    const std::optional<JobRow> row = env.store->get_job(job.id);
    if (!row) {
      log("[" + std::to_string(i) + "/" + std::to_string(total) + "] \u2717 Job " +
          std::to_string(job.id) +
          " is no longer in the job store (deleted from History); skipped.");
      return true;
    }
    const std::string topic = json_io::get_string(*row, "job_name");
    log("[" + std::to_string(i) + "/" + std::to_string(total) + "] " + topic + "\u2026");
    try {
      // Only the run that moves the row to "processing" works on it: another
      // window or run may hold the same batch.
      if (!env.store->claim_job(job.id)) {
        skip(job.id);
        return true;
      }
      if (!job.site_error.empty()) {
        env.store->update_job(job.id, Json{{"status", "failed"}, {"error_msg", job.site_error}});
        throw WriterError(job.site_error);
      }
      std::optional<Json> found;
      try {
        // Read again now that it is ours: a run that had it may have sent a create.
        found = earlier_post(env.store->get_job(job.id).value_or(*row), job.site);
      } catch (...) {
        // Nobody can tell whether the post exists: it is not sent again. The
        // recorded create stays, so the next resume looks again.
        const std::string error = error_text(std::current_exception());
        env.store->update_job(job.id, Json{{"status", "failed"}, {"error_msg", error}});
        throw WriterError(error);
      }
      record(topic, found ? adopt(job.id, *found, job.site)
                          : gen.process_job(job.id, job.site, {.claimed = true}));
    } catch (const DailyCapError& e) {
      log(std::string("    \u23f8 ") + e.what());
      log(CAP_LINE);
      return false;
    } catch (const LoginRefusedError& e) {
      // Every further job of the run would be refused the same way.
      fail(topic, e.what());
      log("\u2717 The bulk run stopped before any paid work: WordPress refused the login. Check "
          "the username and application password in Settings.");
      return false;
    } catch (...) {
      const std::exception_ptr err = std::current_exception();
      // What WordPress answered, as the detail line under the failure.
      if (const std::string detail = wp_client::error_detail(err); !detail.empty())
        log("    WordPress answered: " + detail);
      fail(topic, error_text(err));
    }
    env.queue->post(MessageKind::bulk_progress, std::to_string(done) + " done, " +
                                                    std::to_string(failed) + " failed, " +
                                                    std::to_string(total) + " total");
    return true;
  }
};

}  // namespace

void run_bulk(const BulkRunEnv& env, const std::vector<BulkJob>& jobs, std::int64_t delay) {
  BulkRun run{.env = env};
  try {
    RunGenerator gen = env.make_generator(
        [q = env.queue](const std::string& line) { q->post(MessageKind::bulk_log, line); });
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
    run.log("\u2717 The bulk run stopped: " + error_text(std::current_exception()));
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
      env.queue->post(MessageKind::bulk_urls, std::move(pairs));
    }
  } catch (...) {
    // Posting cannot fail but for memory; the end message must still go.
  }
  env.queue->post(MessageKind::bulk_finish, nullptr);
}

}  // namespace custom_writer
