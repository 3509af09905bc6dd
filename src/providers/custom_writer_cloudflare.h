#pragma once
// The Custom Writer's client for the text route of the user's Cloudflare Worker.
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

inline constexpr std::string_view DEFAULT_CLOUDFLARE_MODEL = "cf-free-llama-3.1-8b";
// The free text models (id, label).
extern const std::vector<std::pair<std::string, std::string>> CLOUDFLARE_FREE_MODELS;

class CloudflareClient {
 public:
  CloudflareClient(std::string_view worker_url, std::string_view worker_secret, ClientEnv env = {});

  GeneratedArticle generate_article(std::string_view prompt, std::string_view model,
                                    std::int64_t max_tok, std::string_view system_prompt,
                                    double temperature, bool raw = false) const;
  // Reached only through Provider::fetch_models (tests).
  std::vector<ModelEntry> fetch_models() const;

  std::string worker_url;
  std::string worker_secret;

 private:
  ClientEnv env_;
};

// The error text of a Worker error reply.
std::string worker_text_err(const http::Response& resp);

}  // namespace custom_writer
