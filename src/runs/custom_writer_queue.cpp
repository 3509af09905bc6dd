#include "runs/custom_writer_queue.h"

#include <utility>

namespace custom_writer {

void MessageQueue::post(std::string kind, Json payload) {
  std::lock_guard lock(mu_);
  q_.push_back({std::move(kind), std::move(payload)});
}

std::optional<Message> MessageQueue::try_take() {
  std::lock_guard lock(mu_);
  if (q_.empty()) return std::nullopt;
  Message m = std::move(q_.front());
  q_.pop_front();
  return m;
}

}  // namespace custom_writer
