#pragma once
// The single entry through which the Custom Writer sends a prompt to an AI
// text model: the back-end follows from the model name's prefix.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "providers/custom_writer_anthropic.h"
#include "providers/custom_writer_cloudflare.h"
#include "providers/custom_writer_defs.h"
#include "providers/custom_writer_gemini.h"
#include "providers/custom_writer_openai.h"
#include "support/json_io.h"
#include "writing/custom_writer_cleanup.h"

namespace custom_writer {

extern const std::string PROMPT_BUILDER_SYSTEM_PROMPT;

// The article system prompt of the Custom Writer's options (Config
// "custom_writer"): the stored system_prompt when it holds text, else
// DEFAULT_SYSTEM_PROMPT. What the Settings screen shows and a run sends.
std::string system_prompt_of(const Json& options);

// "gemini", "anthropic", "cloudflare" or "openai" for a model name.
std::string provider_for_model(std::string_view model);

class Provider : public ArticleWriter {
 public:
  // Reads the settings once, each key by its one reader (support/
  // settings_keys.h); no file access, no request. Throws WriterError when a
  // numeric setting does not read as a number. A model that is a section
  // header of the model menu is refused with WriterError before any call.
  Provider(const Json& cfg, std::filesystem::path quota_path, ClientEnv env = {});

  const std::string& default_model() const { return model; }
  // Served by the client the model in use routes to (the field `model` when empty).
  GeneratedArticle generate_article(std::string_view prompt,
                                    std::string_view model = "") const override;
  std::string backend() const override { return active; }
  std::string global_model() const override { return model; }
  // Turns a rough idea into a complete article prompt; "" for an empty idea or reply.
  std::string build_prompt_from_idea(std::string_view raw_idea) const;
  QuotaStatus gemini_quota(std::string_view model = "") const;
  // The active back-end's model list (tests: no screen lists it; the Settings
  // screen offers its own tables).
  std::vector<ModelEntry> fetch_models() const;

  std::string model;
  std::string active;
  std::string system_prompt;
  double temperature = 0.7;
  std::int64_t max_tokens = 4000;

  // The clients as the router built them (tests).
  const OpenAIClient& openai() const { return openai_; }
  const GeminiClient& gemini() const { return gemini_; }

 private:
  GeneratedArticle call(const std::string& backend, std::string_view prompt, std::string_view model,
                        std::int64_t max_tok, std::string_view system, double temperature,
                        bool raw) const;

  OpenAIClient openai_;
  GeminiClient gemini_;
  AnthropicClient anthropic_;
  CloudflareClient cloudflare_;
};

}  // namespace custom_writer
