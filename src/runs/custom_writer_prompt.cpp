#include "runs/custom_writer_prompt.h"

#include <exception>

namespace custom_writer {

void run_ai_prompt(const AiPromptRequest& request, MessageQueue& queue) {
  try {
    const std::string reply = request.write(request.idea);
    if (reply.empty()) {
      queue.post(MessageKind::ai_prompt_err, EMPTY_AI_PROMPT);
    } else {
      queue.post(MessageKind::ai_prompt_ok, reply);
    }
  } catch (const std::exception& e) {
    queue.post(MessageKind::ai_prompt_err, e.what());
  } catch (...) {
    queue.post(MessageKind::ai_prompt_err, "unknown error");
  }
}

}  // namespace custom_writer
