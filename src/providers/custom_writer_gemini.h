#pragma once
// The Custom Writer's Gemini client, with local per-model daily and
// per-minute request quotas kept in gemini_quota.json.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "providers/custom_writer_defs.h"
#include "providers/custom_writer_openai.h"
#include "support/json_io.h"
#include "writing/custom_writer_cleanup.h"

namespace custom_writer {

inline constexpr std::string_view DEFAULT_GEMINI_MODEL = "gemini-3-flash-preview";

struct QuotaStatus {
  std::string model;
  std::int64_t used = 0;
  std::int64_t limit = 0;
  std::int64_t remaining = 0;
};

// The quota-file key of a model: lower-cased, runs outside [a-z0-9_] made one "_".
std::string safe_key(std::string_view model);

class GeminiClient {
 public:
  GeminiClient(std::string_view api_key, std::filesystem::path quota_path,
               std::int64_t rpd_override = 0, std::int64_t rpm_override = 0, ClientEnv env = {});

  GeneratedArticle generate_article(std::string_view prompt, std::string_view model,
                                    std::int64_t max_tok, std::string_view system_prompt,
                                    double temperature, bool raw = false) const;
  GeneratedArticle parse_success(const Json& j, bool raw = false) const;
  std::vector<ModelEntry> fetch_models() const;
  // A live model to use instead of `avoid`, or "" when none is found.
  std::string resolve_live_model(std::string_view avoid = "") const;

  // Quotas.
  std::int64_t rpd_limit(std::string_view model) const;
  std::int64_t rpm_limit(std::string_view model) const;
  std::int64_t requests_today(std::string_view model) const;
  void record_request(std::string_view model) const;
  QuotaStatus daily_quota_status(std::string_view model = "") const;
  // Today's quota day ("%Y-%m-%d"): UTC minus 8 hours, all year.
  std::string pacific_date() const;
  // The wait before a generation for `model`, from the last recorded request.
  double pacing_wait(std::string_view model) const;

  Json load_quota() const;
  void save_quota(const Json& data) const;

  std::string api_key;
  std::filesystem::path quota_path;
  std::int64_t rpd_override = 0;
  std::int64_t rpm_override = 0;

 private:
  // load_quota under the file's process-wide lock.
  Json read_quota_locked() const;

  ClientEnv env_;
};

}  // namespace custom_writer
