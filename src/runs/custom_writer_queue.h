#pragma once
// The queue through which the Custom Writer's runs report: any thread posts
// without waiting, in order. On the screen each message goes on to the Tk
// thread at once; without a screen (tests, a run in a child process) the
// queue keeps them for one reader.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "support/json_io.h"

namespace custom_writer {

// What a report tells; each kind has its payload.
enum class MessageKind {
  gen_log,        // a log line of the single run (text)
  gen_done,       // the single run published (its result map)
  gen_cap,        // the single run waits for the Gemini daily cap (text)
  gen_err,        // the single run failed (the sentence)
  bulk_log,       // a log line of the bulk run (text)
  bulk_progress,  // "<n> done, <m> failed, <t> total"
  bulk_urls,      // the run's (job name, post address) pairs (a list of pairs)
  bulk_finish,    // the bulk run ended (null)
  ai_prompt_ok,   // the AI Prompt Builder's prompt (text)
  ai_prompt_err,  // the AI Prompt Builder failed (the sentence)
};
// The kind's name ("bulk_log"), for logs and the child process's output.
std::string_view kind_name(MessageKind kind);

struct Message {
  MessageKind kind;
  Json payload;
};

class MessageQueue {
 public:
  // Receives each message on the posting thread; must not wait.
  using Sink = std::function<void(Message)>;
  // Keeps the messages for try_take (tests; the window's queue has a sink).
  MessageQueue() = default;
  // Hands every message to sink instead.
  explicit MessageQueue(Sink sink) : sink_(std::move(sink)) {}
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  void post(MessageKind kind, Json payload = nullptr);
  // The oldest kept message, or nothing; never waits (tests).
  std::optional<Message> try_take();

 private:
  const Sink sink_;
  std::mutex mu_;
  std::deque<Message> q_;
};

}  // namespace custom_writer
