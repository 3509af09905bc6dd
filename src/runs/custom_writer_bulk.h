#pragma once
// The Custom Writer's bulk run without the window: what Start queues or
// resumes (the plan), and the worker that runs the jobs and reports on the
// queue it is given.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runs/custom_writer_queue.h"
#include "runs/custom_writer_wiring.h"
#include "support/config_manager.h"
#include "support/json_io.h"
#include "support/log.h"
#include "support/timing.h"
#include "writing/custom_writer_jobs.h"

namespace custom_writer {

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
  JobStore* store = nullptr;
  config_manager::Config* cfg = nullptr;  // sites, custom_writer.focus_keyphrase_on
  std::function<void()> save_config;      // saves cfg whole
  // The provider whose model and back-end a new batch's jobs record.
  std::function<std::unique_ptr<ArticleWriter>()> make_provider;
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
// stores one pending job per topic line under a batch name of its own; a
// new batch is refused ("Not a model") while the writing model is a section
// header of the model menu. Sets last_batch to the batch it queued or resumed.
BulkPlan plan_bulk_start(const BulkStartEnv& env, const BulkForm& form, std::string& last_batch);

// The post a create left on its site, if any (see wp_client::find_created_post).
using PostFinder = std::function<std::optional<Json>(const Json& site, const std::string& title,
                                                     const std::string& slug, double sent_at)>;
// The real look-up with the site profile's credentials.
std::optional<Json> find_post_on_site(const Json& site, const std::string& title,
                                      const std::string& slug, double sent_at);

// What the bulk worker works with, so it runs without the window.
struct BulkRunEnv {
  JobStore* store = nullptr;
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

}  // namespace custom_writer
