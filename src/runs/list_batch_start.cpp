// The list batch's start: the checks that need no widget, the Resume rule
// and the reset of the batch state.
#include "runs/list_batch.h"

#include "support/openai_models.h"

namespace list_batch {

std::optional<Refusal> check_start(const config_manager::Config& cfg, const StartRequest& req) {
  const Json sites = cfg.get("sites");
  if (req.site_name.empty() || !sites.is_object() || !sites.contains(req.site_name))
    return Refusal{.title = "No site",
                   .text = "Pick a site to publish to (set one up in Settings)."};
  if (req.topics.empty())
    return Refusal{.title = "No topics", .text = "Add at least one topic, one per line."};
  if (req.api_key.empty())
    return Refusal{.title = "Missing key", .text = "Add your OpenAI API key in Settings first."};
  if (openai_models::is_section_header(req.model))
    return Refusal{.title = "Not a model", .text = std::string(openai_models::NOT_A_MODEL)};
  return std::nullopt;
}

std::variant<TopicPlan, Refusal> plan_topics(const RunState& state,
                                             const std::vector<std::string>& topics,
                                             const std::string& site_name, bool resume) {
  TopicPlan plan;
  {
    const std::lock_guard<std::mutex> lock(state.mu);
    plan.resuming = resume && !state.resume.empty();
    if (plan.resuming) {
      for (const std::string& t : topics)
        if (!state.resume.published_on(t, site_name)) plan.topics.push_back(t);
    } else {
      plan.topics = topics;
    }
  }
  plan.total_all = static_cast<int>(topics.size());
  if (plan.resuming && plan.topics.empty()) {
    return Refusal{
        .warning = false,
        .title = "Nothing to resume",
        .text =
            "Every topic in the list was already published in the batch that was stopped. "
            "Uncheck 'Resume from where it stopped' to start over, or add new topics to the "
            "list."};
  }
  plan.offset = plan.total_all - static_cast<int>(plan.topics.size());
  return plan;
}

void begin_run(Host& host, const TopicPlan& plan) {
  RunState& st = host.state;
  if (plan.resuming) {
    if (host.log)
      host.log("\nResuming: " + std::to_string(plan.offset) + "/" + std::to_string(plan.total_all) +
               " already published last time, continuing with the remaining " +
               std::to_string(plan.topics.size()) + ".");
  } else {
    {
      const std::lock_guard<std::mutex> lock(st.mu);
      st.resume.clear_published();
    }
    persist_resume_state(host);
  }
}

void reset_state(RunState& state, bool resuming) {
  state.stop_requested = false;
  state.quota_exhausted = false;
  const std::lock_guard<std::mutex> lock(state.mu);
  state.image_stop_cause = cf_image_client::QuotaExhaustedError::Cause::Allowance;
  state.image_stop_message.clear();
  state.failed_keywords.clear();
  if (!resuming) state.published_urls.clear();
}

}  // namespace list_batch
