#pragma once
// The AI Prompt Builder's request: the model active in Settings writes a
// Custom Writer prompt from the user's idea. It runs on a worker thread with
// what the screen read when Generate was pressed, and reports one message on
// the screen's queue; the dialog that shows it is the screen's.
#include <functional>
#include <string>

#include "runs/custom_writer_queue.h"

namespace custom_writer {

// The sentence for a reply that holds nothing.
inline constexpr const char* EMPTY_AI_PROMPT = "The model returned nothing usable. Try again.";

// What one request works from.
struct AiPromptRequest {
  std::string idea;  // trimmed, as the idea box held it when Generate was pressed
  // Asks the model: the prompt it wrote, trimmed ("" for none). Throws an
  // error whose message is for the user (a missing key, a refused call).
  // The screen makes it over the settings as they stood at the press.
  std::function<std::string(const std::string& idea)> write;
};

// Asks (worker thread) and posts exactly one message: "ai_prompt_ok" with the
// prompt, or "ai_prompt_err" with EMPTY_AI_PROMPT for an empty reply or
// with the error's message ("unknown error" for one that is not an
// exception of the standard kind). Never raises.
void run_ai_prompt(const AiPromptRequest& request, MessageQueue& queue);

}  // namespace custom_writer
