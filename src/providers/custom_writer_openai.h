#pragma once
// The Custom Writer's client for the local OpenAI-compatible gateway.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "providers/custom_writer_defs.h"
#include "support/http.h"
#include "writing/custom_writer_cleanup.h"

namespace custom_writer {

struct ModelEntry {
  std::string id;
  std::string name;
};

class OpenAIClient {
 public:
  explicit OpenAIClient(std::string_view api_key, ClientEnv env = {});

  // raw: the whole reply text (fences removed, trimmed) as `content`, no title split.
  GeneratedArticle generate_article(std::string_view prompt, std::string_view model,
                                    std::int64_t max_tok, std::string_view system_prompt,
                                    double temperature, bool raw = false) const;
  // Reached only through Provider::fetch_models (tests).
  std::vector<ModelEntry> fetch_models() const;

  std::string api_key;
  std::int64_t max_tokens_floor = 0;  // raises the limit of the reasoning families only

 private:
  ClientEnv env_;
};

// The gateway's error message of an error reply, or "".
std::string extract_err(const http::Response& resp);

}  // namespace custom_writer
