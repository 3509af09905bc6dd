#pragma once
// The Custom Writer's client for Anthropic's Messages API.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers/custom_writer_defs.h"
#include "providers/custom_writer_openai.h"
#include "support/http.h"
#include "writing/custom_writer_cleanup.h"

namespace custom_writer {

inline constexpr std::string_view DEFAULT_ANTHROPIC_MODEL = "claude-sonnet-5";
// The Claude models the Settings screen offers (id, label).
extern const std::vector<std::pair<std::string, std::string>> ANTHROPIC_CURATED_MODELS;

class AnthropicClient {
 public:
  explicit AnthropicClient(std::string_view api_key, ClientEnv env = {});

  GeneratedArticle generate_article(std::string_view prompt, std::string_view model,
                                    std::int64_t max_tok, std::string_view system_prompt,
                                    double temperature, bool raw = false) const;
  // Reached only through Provider::fetch_models (tests).
  std::vector<ModelEntry> fetch_models() const;

  std::string api_key;

 private:
  ClientEnv env_;
};

// The user-facing error text of an Anthropic error reply.
std::string extract_anthropic_err(const http::Response& resp);

}  // namespace custom_writer
