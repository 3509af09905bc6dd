#pragma once
// The one settings file of the user and the shared Config map behind it.
// Loading never fails (defaults, two rolling backups, a set-aside copy of a
// file that does not parse); saving is atomic (temporary file, sync, rename)
// and refuses to write an empty or blank map over real settings. Secrets are
// plain text in memory and references to protected storage on disk.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/json_io.h"
#include "support/log.h"
#include "support/secret_store.h"
#include "support/timing.h"

namespace config_manager {

// A refused save, a value that cannot be written, or a file that cannot be
// written; the message is the sentence for the user.
struct ConfigError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// Folders and files (under the current home folder).
std::filesystem::path config_dir();          // home/.torvane
std::filesystem::path config_path();         // home/.torvane/config.json
std::filesystem::path legacy_config_dir();   // home/.brenmoor_writer
std::filesystem::path legacy_config_path();  // home/.brenmoor_writer/config.json
// config_dir()/"config.json.<suffix>" ("bak", "bak2", "corrupt-<stamp>").
std::filesystem::path backup_path(std::string_view suffix);

// The one table of the settings' defaults. defaults() holds the keys a
// load fills in, in file order; default_of(key) gives the default of any key
// the screens and runs read, also of the keys a load leaves absent until
// something writes them (null for a key without a default: one that only
// one place reads and defaults itself); option_default_of(key) gives the
// default of a Custom Writer option, a key of the "custom_writer" map.
// Every reader of a key takes its default from here (support/settings_keys.h).
const Json& defaults();
const Json& default_of(std::string_view key);
const Json& option_default_of(std::string_view key);
// The local port of the browser-extension bridge when none is set.
inline constexpr int DEFAULT_BRIDGE_PORT = 8765;
inline constexpr std::array<std::string_view, 26> BOOL_KEYS = {"generate_ai_images",
                                                               "ai_written_image_prompts",
                                                               "overlay_hero_title",
                                                               "overlay_facet_item",
                                                               "watermark_domain",
                                                               "serp_enabled",
                                                               "serp_fetch_headings",
                                                               "serp_use_premium_proxies",
                                                               "use_premium_proxies",
                                                               "save_debug_html",
                                                               "deep_scrape_products",
                                                               "use_amazon_api",
                                                               "include_year_in_title",
                                                               "nuke_ai_words",
                                                               "enable_literary_devices",
                                                               "style_block_on_fail",
                                                               "style_skip_qc",
                                                               "style_buying_guide",
                                                               "style_faq",
                                                               "style_combined_sections",
                                                               "roundup_buying_guide",
                                                               "roundup_faq",
                                                               "roundup_combined_writeups",
                                                               "list_dedupe_across",
                                                               "openai_call_direct",
                                                               "image_webp_enabled"};
inline constexpr std::array<std::string_view, 9> INT_KEYS = {
    "image_steps",          "image_count",        "parallel_workers",
    "products_per_article", "serp_num_results",   "list_target_items",
    "openai_max_tokens",    "image_webp_quality", "flow_bridge_port"};
inline constexpr std::array<std::string_view, 9> LEGACY_SITE_KEYS = {
    "wp_site_url",   "wp_username",    "wp_app_password", "wp_post_status", "wp_category_id",
    "amazon_domain", "amazon_country", "affiliate_tag",   "cta_text"};
const Json& site_defaults();
// Top-level keys whose values are secrets (besides every site profile's
// wp_app_password and every extra Worker's secret).
inline constexpr std::array<std::string_view, 9> SECRET_KEYS = {
    "openai_api_key",    "openai_direct_api_key",    "gemini_api_key",
    "anthropic_api_key", "serper_api_key",           "scrapeowl_api_key",
    "cf_worker_secret",  "amazon_api_client_secret", "wp_app_password"};
inline constexpr std::size_t MAX_EXTRA_WORKERS = 9;

// The settings map, one JSON object behind one lock. Every read and write
// goes through it; nested values (a site profile) are changed in place with
// update(). Not copyable: the main window owns the one instance and every
// screen holds a reference to it.
class Config {
 public:
  Config() : map_(Json::object()) {}
  explicit Config(Json map) : map_(std::move(map)) {}
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  // Moves are for handing a freshly loaded map over before it is shared.
  Config(Config&& other) noexcept;
  Config& operator=(Config&& other) noexcept;

  // The value of a top-level key (a copy), null when absent.
  Json get(std::string_view key) const;
  Json get(std::string_view key, Json fallback) const;
  std::string get_string(std::string_view key, std::string_view fallback = "") const;
  std::int64_t get_int(std::string_view key, std::int64_t fallback = 0) const;
  double get_double(std::string_view key, double fallback = 0.0) const;
  bool get_bool(std::string_view key, bool fallback = false) const;
  bool contains(std::string_view key) const;

  void set(std::string_view key, Json value);
  bool erase(std::string_view key);
  // Replaces the whole map.
  void assign(Json map);

  // Calls fn(Json& map) under the lock and returns what it returns. fn must
  // not call back into this Config.
  template <class F>
  decltype(auto) update(F&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(map_);
  }
  template <class F>
  decltype(auto) read(F&& fn) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(std::as_const(map_));
  }
  // A copy of the whole map.
  Json snapshot() const;

  // What is known of each secret location, so that a save writes the same
  // reference for an unchanged value and keeps a reference that could not
  // be resolved at the load.
  struct SecretMemo {
    std::string value;
    std::string ref;
    bool unresolved = false;
  };

 private:
  friend struct Access;
  mutable std::mutex mu_;
  Json map_;
  std::mutex save_mu_;                      // one save at a time; guards memo_
  std::map<std::string, SecretMemo> memo_;  // by JSON pointer of the location
};

struct LoadOptions {
  LogCallback log;                               // diagnostics; empty: standard output
  std::shared_ptr<secret_store::Store> secrets;  // empty: secret_store::default_store()
  timing::Clock clock;                           // the stamp of a set-aside copy; empty: real
  // When the file holds a secret in the clear (another program, such as the
  // Cloudflare Worker set-up script, wrote it), save at once so that it moves
  // to protected storage and the backups holding it are rewritten. A failing
  // save is logged and the load goes on.
  bool protect_plain_secrets = false;
};

struct SaveOptions {
  std::shared_ptr<secret_store::Store> secrets;  // empty: secret_store::default_store()
  LogCallback log;                               // diagnostics; empty: standard output
  // Called after the temporary file (and the copy of the old file that
  // becomes the newest backup) is on disk and before it replaces
  // config.json (tests stop the process here).
  std::function<void()> before_replace;
};

// The one-time copy of the older program's settings. True when it copied.
bool migrate_legacy_config(const LogCallback& log);

Config load_config(const LoadOptions& options = {});
// Writes and syncs config.json.tmp, then replaces config.json with it and
// rotates the backups. Throws ConfigError; whenever it throws, nothing on disk
// has changed (no temporary file stays, .bak and .bak2 are as they were) and
// no secret that this save stored stays stored.
void save_config(Config& cfg, const SaveOptions& options = {});

// Some top-level keys as the settings file holds them now, read without
// touching Config (another program may have written them since the load):
// secret references are resolved, a key the file lacks or whose secret
// cannot be resolved is left out. nullopt when the file cannot be read or
// parsed. Empty secrets: secret_store::default_store().
std::optional<Json> read_saved_keys(const std::vector<std::string>& keys,
                                    const std::shared_ptr<secret_store::Store>& secrets = {});

// The repairs every load applies (exposed for tests), in this order.
Json& migrate_legacy_single_site(Json& map);
Json& coerce_types(Json& map);
void repair_bridge_port(Json& map);
void default_active_site(Json& map);

}  // namespace config_manager
