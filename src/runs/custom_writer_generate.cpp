#include "runs/custom_writer_generate.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "support/errors.h"

namespace custom_writer {

Json result_to_json(const JobResult& r) {
  return {{"post_id", r.post_id}, {"link", r.link},   {"expected_url", r.expected_url},
          {"slug", r.slug},       {"title", r.title}, {"tokens_used", r.tokens_used},
          {"warning", r.warning}};
}

void run_generate(const GenerateRunEnv& env, const Json& job, const Json& site) {
  MessageKind kind = MessageKind::gen_err;
  Json payload;
  try {
    JobResult result;
    {
      RunGenerator run = env.make_generator(
          [q = env.queue](const std::string& line) { q->post(MessageKind::gen_log, line); });
      const std::int64_t id = env.store().insert_job(job);
      result = run.generator->process_job(id, site);
    }
    payload = result_to_json(result);
    kind = MessageKind::gen_done;
  } catch (const DailyCapError& e) {
    kind = MessageKind::gen_cap;
    payload = e.what();
  } catch (const TorvaneError& e) {
    // What WordPress answered goes to the log's detail line, not the result.
    if (!e.detail.empty()) env.queue->post(MessageKind::gen_log, "  WordPress answered: " + e.detail);
    kind = MessageKind::gen_err;
    payload = e.what();
  } catch (...) {
    kind = MessageKind::gen_err;
    payload = errors::message(std::current_exception(), "The run stopped on an unexpected error.");
  }
  env.queue->post(kind, std::move(payload));
}

}  // namespace custom_writer
