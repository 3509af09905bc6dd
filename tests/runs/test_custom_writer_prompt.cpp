// The AI Prompt Builder's request without the window: the one message it
// posts for each way the model's answer can end.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runs/custom_writer_prompt.h"
#include "writing/custom_writer_jobs.h"

namespace {
using custom_writer::MessageKind;

TEST(AiPromptRequest, PostsExactlyOneMessageForEachEnd) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> write;
    MessageKind kind;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {"a prompt", [](const std::string& idea) { return "A prompt for " + idea + "."; },
       MessageKind::ai_prompt_ok, "A prompt for garden tips."},
      {"nothing", [](const std::string&) { return std::string(); }, MessageKind::ai_prompt_err,
       custom_writer::EMPTY_AI_PROMPT},
      {"a missing key",
       [](const std::string&) -> std::string {
         throw custom_writer::WriterError("OpenAI API key is not configured.");
       },
       MessageKind::ai_prompt_err, "OpenAI API key is not configured."},
      {"another error",
       [](const std::string&) -> std::string { throw std::runtime_error("The line dropped."); },
       MessageKind::ai_prompt_err, "The line dropped."},
      {"no exception", [](const std::string&) -> std::string { throw 7; },
       MessageKind::ai_prompt_err, "unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    custom_writer::MessageQueue queue;
    custom_writer::run_ai_prompt({.idea = "garden tips", .write = c.write}, queue);
    const auto m = queue.try_take();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(m->payload, c.payload);
    EXPECT_FALSE(queue.try_take().has_value());
  }
  EXPECT_STREQ(custom_writer::EMPTY_AI_PROMPT, "The model returned nothing usable. Try again.");
}

}  // namespace
