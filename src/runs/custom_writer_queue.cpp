#include "runs/custom_writer_queue.h"

#include <utility>

namespace custom_writer {

std::string_view kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::gen_log: return "gen_log";
    case MessageKind::gen_done: return "gen_done";
    case MessageKind::gen_cap: return "gen_cap";
    case MessageKind::gen_err: return "gen_err";
    case MessageKind::bulk_log: return "bulk_log";
    case MessageKind::bulk_progress: return "bulk_progress";
    case MessageKind::bulk_urls: return "bulk_urls";
    case MessageKind::bulk_finish: return "bulk_finish";
    case MessageKind::ai_prompt_ok: return "ai_prompt_ok";
    case MessageKind::ai_prompt_err: return "ai_prompt_err";
  }
  return "unknown";
}

void MessageQueue::post(MessageKind kind, Json payload) {
  if (sink_) {
    sink_({kind, std::move(payload)});
    return;
  }
  std::lock_guard lock(mu_);
  q_.push_back({kind, std::move(payload)});
}

std::optional<Message> MessageQueue::try_take() {
  std::lock_guard lock(mu_);
  if (q_.empty()) return std::nullopt;
  Message m = std::move(q_.front());
  q_.pop_front();
  return m;
}

}  // namespace custom_writer
