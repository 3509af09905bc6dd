#pragma once
// The Custom Writer's single run (Generate & Publish): one job stored, run
// and reported on the queue, without the window.
#include <functional>

#include "runs/custom_writer_queue.h"
#include "runs/custom_writer_wiring.h"
#include "support/json_io.h"
#include "support/log.h"
#include "writing/custom_writer_jobs.h"

namespace custom_writer {

// A job's result as a message payload: {"post_id", "link", "expected_url",
// "slug", "title", "tokens_used", "warning"}.
Json result_to_json(const JobResult& r);

// What the single run works with.
struct GenerateRunEnv {
  // The job database, asked for on the run's own thread: it may open the
  // database there, and throws when that cannot be done.
  std::function<JobStore&()> store;
  MessageQueue* queue = nullptr;
  std::function<RunGenerator(LogCallback)> make_generator;
};

// Stores the job row, runs it toward site (a site profile) and reports:
// "gen_log" lines while it runs, then exactly one end message, whatever ends
// it: "gen_done" (result_to_json of the result), "gen_cap" (a daily cap) or
// "gen_err" (the sentence). A job database that cannot be opened or written
// is such an end too ("gen_err" with its sentence; no row then). Once that
// is posted it touches nothing of env.
void run_generate(const GenerateRunEnv& env, const Json& job, const Json& site);

}  // namespace custom_writer
