#pragma once
// The queue through which the Custom Writer's runs report: any thread posts
// without waiting, one reader (the screen, on its own thread) takes.
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "support/json_io.h"

namespace custom_writer {

// One report of a worker: its kind ("gen_log", "gen_done", ...) and payload
// (a text, the job's result map, a list of pairs, or null).
struct Message {
  std::string kind;
  Json payload;
};

// Unbounded first-in-first-out queue that any thread may post to without
// waiting; only the poller takes messages out.
class MessageQueue {
 public:
  void post(std::string kind, Json payload = nullptr);
  // The oldest message, or nothing when the queue is empty; never waits.
  std::optional<Message> try_take();

 private:
  std::mutex mu_;
  std::deque<Message> q_;
};

}  // namespace custom_writer
