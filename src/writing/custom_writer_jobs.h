#pragma once
// The Custom Writer's job pipeline: the SQLite job store, the job run from
// prompt to published post, and the prompt operations around it.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"
#include "support/json_io.h"
#include "support/timing.h"
#include "writing/custom_writer_cleanup.h"

namespace custom_writer {

// ---- the text provider -------------------------------------------------------

// A recoverable generation error; the message is complete and meant for the user.
struct WriterError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// A Gemini model's daily request cap is reached: the job waits for the next
// quota day instead of failing.
struct DailyCapError : WriterError {
  using WriterError::WriterError;
};

// The site refused the login before any paid work of the run: its message is
// the connection test's sentence. A bulk run stops on it.
struct LoginRefusedError : WriterError {
  using WriterError::WriterError;
};

// What the job run needs of a text provider: the router implements it, and
// tests can stand in for it.
class ArticleWriter {
 public:
  virtual ~ArticleWriter() = default;
  // Writes the article for the prompt with `model`, or the global model when empty.
  virtual GeneratedArticle generate_article(std::string_view prompt,
                                            std::string_view model = "") const = 0;
  // The back-end name of the global model ("openai", "gemini", "anthropic", "cloudflare").
  virtual std::string backend() const = 0;
  // The global model id.
  virtual std::string global_model() const = 0;
};

// ---- job store ---------------------------------------------------------------

struct JobStoreError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// The job is not run: another run (in this or another process) has it, or it
// is finished. The message says which.
struct JobTakenError : WriterError {
  using WriterError::WriterError;
};

struct JobStoreOptions {
  int busy_timeout_ms = 30000;  // how long a statement waits for another connection's lock
};

// One row of the `jobs` table, read by column name (an ordered map of the
// row's columns, so a reader can test whether a column exists).
using JobRow = Json;

class JobStore {
 public:
  // Opens (creating when missing) and migrates the table; the folder must exist.
  explicit JobStore(std::filesystem::path db_path, JobStoreOptions options = {});
  ~JobStore();
  JobStore(const JobStore&) = delete;
  JobStore& operator=(const JobStore&) = delete;

  const std::filesystem::path& db_path() const { return db_path_; }

  // Reads exactly the thirteen insert keys (job_name, prompt, keywords, model,
  // provider, site, status, post_status, category_id, word_count,
  // outbound_link, focus_keyphrase, batch); returns the new id.
  std::int64_t insert_job(const Json& data);
  // A batch's jobs, stored in one transaction under a name no other batch
  // has: stem, else stem + " (2)", " (3)"... (the name is chosen inside the
  // same transaction, so two processes starting at once get two names). The
  // jobs are read as insert_job reads them, with "batch" set to the name. A
  // process killed meanwhile leaves all of the rows or none.
  struct StoredBatch {
    std::string name;
    std::vector<std::int64_t> ids;  // in the order of the jobs
  };
  StoredBatch insert_batch(std::string_view stem, const std::vector<Json>& jobs);
  // Moves the row to "processing" for this process in one statement, when it
  // is pending (or was stored without a status), failed, or left
  // "processing" by a process that has ended.
  // True when this call moved it: only then may the caller run the job.
  bool claim_job(std::int64_t job_id);
  // Sets the given columns and updated_at. Only the table's own column names
  // are accepted (JobStoreError otherwise, nothing changes).
  void update_job(std::int64_t job_id, const Json& data);
  std::optional<JobRow> get_job(std::int64_t job_id);
  std::vector<JobRow> get_jobs(std::string_view status = "", int limit = 100,
                               std::string_view order = "DESC");
  // The batch that most recently received a job still unfinished, or "".
  std::string latest_incomplete_batch();
  // Every unfinished job of a batch in id order: pending, failed, and rows
  // left "processing" by a run whose process has ended.
  std::vector<JobRow> unfinished_jobs(std::string_view batch);
  void delete_job(std::int64_t job_id);

  // The row is "processing" but the process that ran it is gone.
  static bool is_stale(const JobRow& row);
  // The table's column names, in table order.
  std::vector<std::string> columns();

  struct Connection;  // one per thread and store

 private:
  Connection& conn();
  // Closes this thread's connection of the store, when it has one.
  void close_conn();
  void init_db();

  std::filesystem::path db_path_;
  JobStoreOptions options_;
  std::uint64_t store_id_;
  std::vector<std::string> columns_;
};

// ---- item counts and completeness ---------------------------------------------

// The count a topic promises: the count it starts with (counts::leading) when
// that is from 2 to 1000, else 0.
int expected_item_count(std::string_view topic);
// The items per section the stored prompt's wording asks for, else 0.
int target_items_per_section(std::string_view prompt_text);
// A warning when the article evidently stopped early, else "".
std::string detect_incomplete(std::string_view content, int expected_items = 0);

// ---- prompt templates and bulk lines ----------------------------------------------

inline constexpr std::string_view ITEM_LIST_SIGNAL = "Number the items continuously from 1 to";
inline constexpr std::string_view PER_SECTION_MARKER_RE = R"(\n?<!--qz:per_section=(\d+)-->\s*$)";

// Fills the placeholders of a prompt template from the topic and removes the
// hidden per-section marker.
std::string expand_prompt(std::string_view base_prompt, std::string_view topic,
                          std::optional<int> per_section = std::nullopt);
std::string build_default_prompt(std::string_view topic);

struct BulkLine {
  std::string topic;
  std::optional<std::int64_t> word_target;
  std::optional<std::string> keyphrase;
};
// "Title :: keyphrase | 1500"; never fails.
BulkLine parse_bulk_line(std::string_view line);

// ---- job run ---------------------------------------------------------------------

// The sentence a failed job records: the exception's own message, or a plain
// line for one that carries none.
std::string error_text(const std::exception_ptr& e);

struct PublishRequest {
  Json site_cfg;  // the site profile, unchanged
  std::string title;
  std::string content_html;
  std::string post_status;  // "draft" when the job has none
  std::string category_id;  // as stored
  std::string slug;
  Json featured_media;  // null: none
  std::string hero_url;
  std::string focus_keyphrase;
  std::string meta_description;
};

struct ImageOutcome {
  Json featured_media;  // the uploaded media id, or null
  std::string hero_url;
  std::string content_html;
};

struct GeneratorHooks {
  // Required: publishes and returns the created post ({"id", "link", ...}).
  std::function<Json(const PublishRequest&)> wp_publish;
  // Optional: illustrates the article.
  std::function<ImageOutcome(const Json& site_cfg, const std::string& title,
                             const std::string& topic, const std::string& content_html)>
      image_hook;
  std::function<std::string(const std::string& topic)> research_hook;
  std::function<std::vector<std::string>(const std::string& topic, const std::string& research)>
      terms_hook;
  // Optional: the login check of a site before its first paid call in this
  // generator's run; returns the refusal's sentence, or empty.
  std::function<std::string(const Json& site_cfg)> check_login;
};

struct GeneratorOptions {
  bool bold_terms = false;
  bool keyphrase_slug = true;
  std::string output_language = "en";
  // Stamps the moment a create is sent (seconds since the epoch); empty: the real clock.
  timing::Clock clock;
};

// The address a published post will have once live, from WordPress's answer
// ({"link", "slug", "generated_slug", "permalink_template"}): the link, unless
// it is a "?p=" draft link; then the permalink template with WordPress's slug
// (or, for a draft saved without one, its generated slug), else the site's
// root and that slug. Never the slug that was sent: WordPress makes a taken
// one unique ("-2").
std::string expected_post_url(const Json& published, const Json& site);

struct JobResult {
  Json post_id;  // as the publish hook returned it (null when missing)
  Json link;
  std::string expected_url;
  std::string slug;
  std::string title;
  std::int64_t tokens_used = 0;
  std::string warning;
};

struct BuildPromptOptions {
  std::string research;
  Json word_count = 0;  // a number, a text of digits, or anything else (no target)
  bool outbound_link = false;
  std::string topic;
};

struct ProcessOptions {
  // The caller has claimed the row itself (JobStore::claim_job).
  bool claimed = false;
};

class Generator {
 public:
  Generator(const ArticleWriter& provider, JobStore& store, GeneratorHooks hooks,
            GeneratorOptions options = {});

  // Claims the stored job and runs it for the site. A row it cannot claim
  // (another run has it, or it is completed) is left as it is and
  // JobTakenError is thrown. Every other way out leaves the row
  // "completed", "failed" (with the message) or, after a daily cap, "pending".
  JobResult process_job(std::int64_t job_id, const Json& site_cfg,
                        const ProcessOptions& options = {});

  // The prompt sent to the model: length requirement, stored prompt,
  // research, keywords and the outbound-link instruction.
  static std::string build_prompt(std::string_view base_prompt, std::string_view keywords,
                                  const BuildPromptOptions& options = {});

 private:
  // The steps from stored job to published post, in order.
  JobResult run(std::int64_t job_id, const JobRow& job, const Json& site_cfg);
  // Marks the row "completed" with the post, the tokens, the backend and
  // model that wrote it, and the run's warnings.
  void record_completion(std::int64_t job_id, const std::string& job_model, const Json& post_id,
                         const std::string& post_link, std::int64_t tokens_used,
                         const std::string& warning);

  // Checks the site's login once per run (per address and user); raises
  // LoginRefusedError when the site refuses it.
  void check_login_once(const Json& site_cfg);

  const ArticleWriter& provider_;
  JobStore& store_;
  GeneratorHooks hooks_;
  GeneratorOptions options_;
  std::map<std::string, std::string> logins_;  // site address and user -> refusal ("" ok)
};

}  // namespace custom_writer
