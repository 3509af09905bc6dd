#include "runs/custom_writer_prompt.h"

#include <exception>

#include "support/errors.h"

namespace custom_writer {

void run_ai_prompt(const AiPromptRequest& request, MessageQueue& queue) {
  try {
    const std::string reply = request.write(request.idea);
    if (reply.empty()) {
      queue.post(MessageKind::ai_prompt_err, EMPTY_AI_PROMPT);
    } else {
      queue.post(MessageKind::ai_prompt_ok, reply);
    }
  } catch (...) {
    queue.post(MessageKind::ai_prompt_err,
               errors::message(std::current_exception(), errors::UNKNOWN_ERROR));
  }
}

}  // namespace custom_writer
