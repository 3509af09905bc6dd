#include "support/config_manager.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "support/ascii.h"
#include "support/atomic_file.h"
#include "support/dates.h"
#include "support/platform.h"
#include "support/settings_value.h"
#include "support/unicode.h"

namespace config_manager {
namespace fs = std::filesystem;

// ------------------------------------------------------------------ paths

fs::path config_dir() { return platform::home_dir() / ".torvane"; }
fs::path config_path() { return config_dir() / "config.json"; }
fs::path legacy_config_dir() { return platform::home_dir() / ".brenmoor_writer"; }
fs::path legacy_config_path() { return legacy_config_dir() / "config.json"; }
fs::path backup_path(std::string_view suffix) {
  return config_dir() / ("config.json." + std::string(suffix));
}

// --------------------------------------------------------------- defaults

namespace {
constexpr const char* STYLE_PROMPT =
    "Write in a style that is warm and conversational yet instructional, as if offering advice from a "
    "knowledgeable friend. Mix accessible everyday language with specific terminology explained through "
    "context. Vary sentence length from short declarative punches to longer, comma-heavy compound sentences "
    "that layer observations and lists, and feel free to start sentences with conjunctions like \"And\" or "
    "\"But\" for informal flow. Maintain moderate enthusiasm with occasional exclamation points without "
    "becoming sentimental. Use bullet points and numbered lists when presenting multiple items, benefits, or "
    "steps, as these help readers find information quickly. Provide substantial details when appropriate, for "
    "example: specific measurements, timing, and step-by-step guidance. Occasional dry humor is encouraged "
    "(but only when appropriate). Do not use em dashes when writing. Never write using third person. Do not "
    "mention anything about \"testing\" or \"trying\" products; write from research and analysis, not "
    "hands-on experience, and don't mention that distinction either. Do not mention that you are an AI.";

// One row of the defaults table: a key, its default and whether a load fills
// it in. The keys that a load leaves absent until a screen or a run writes
// them have their default here all the same: it is what every reader of the
// key gives while the file lacks it.
struct DefaultRow {
  const char* key;
  Json value;
  bool loaded = true;
};

const std::vector<DefaultRow>& default_rows() {
  static const std::vector<DefaultRow> rows = {
      {"openai_api_key", ""},
      {"openai_model", "gpt-4o-mini"},
      {"openai_call_direct", false},
      {"openai_direct_api_key", ""},
      {"gemini_api_key", ""},
      {"scrapeowl_api_key", ""},
      {"use_premium_proxies", false},
      {"save_debug_html", false},
      {"deep_scrape_products", false},
      {"use_amazon_api", false},
      {"amazon_api_client_id", ""},
      {"amazon_api_client_secret", ""},
      {"amazon_api_credential_version", ""},
      {"products_per_article", 5},
      {"include_year_in_title", true},
      {"voice_preset", "Custom (use my style prompt only)"},
      {"nuke_ai_words", false},
      {"enable_literary_devices", false},
      {"style_prompt", STYLE_PROMPT},
      {"sites", Json::object()},
      {"active_site", ""},
      {"generate_ai_images", false},
      {"ai_written_image_prompts", true},
      {"overlay_hero_title", false},
      {"overlay_facet_item", false},
      {"watermark_domain", false},
      {"watermark_text", ""},
      {"cf_worker_url", ""},
      {"cf_worker_secret", ""},
      {"cf_workers_extra", Json::array()},
      {"image_style_hint", ""},
      {"image_model", "flux-1-schnell"},
      {"image_size", "balanced"},
      {"image_steps", 0},
      {"image_count", 0},
      {"image_provider", "cloudflare"},
      {"openai_image_model", "gpt-image-2"},
      {"openai_image_quality", "medium"},
      {"flow_bridge_port", DEFAULT_BRIDGE_PORT},
      {"openai_max_tokens", 0},
      {"image_prompt_engine", "same_as_writer"},
      {"image_webp_enabled", true},
      {"image_webp_quality", 82},
      {"image_prompt_gemini_model", "gemini-3-flash-preview"},
      {"image_prompt_openai_model", "gpt-4o-mini"},
      // Not filled in by a load.
      {"anthropic_api_key", "", false},
      {"serper_api_key", "", false},
      {"serp_enabled", false, false},
      {"serp_provider", "serper", false},
      {"serp_num_results", 10, false},
      {"serp_fetch_headings", false, false},
      {"serp_use_premium_proxies", true, false},
      {"temperature", 0.7, false},
      {"max_tokens", 4000, false},
      {"output_language", "en", false},
      {"list_target_items", 100, false},
      // The Varnisk form's switches.
      {"list_dedupe_across", true, false},
      {"list_outbound_link", false, false},
      {"list_focus_keyphrase", false, false},
      {"list_seo_terms", false, false},
      {"list_seo_bold", false, false},
  };
  return rows;
}

// The Custom Writer's options (the "custom_writer" map), none filled in by a
// load. Its system prompt's default is the Custom Writer engine's own text.
const Json& option_table() {
  static const Json table = {
      {"images_enabled", false},     {"image_count", 1},
      {"image_source_mode", "ai"},   {"img_overlay_title", false},
      {"image_instructions", ""},    {"pin_plain_background", false},
      {"real_photo_cc_only", false}, {"real_photo_hide_credit", false},
      {"research_enabled", false},   {"research_headings", false},
      {"seo_terms_enabled", false},  {"seo_terms_count", 15},
      {"seo_terms_deep", true},      {"seo_terms_bold", false},
      {"keyphrase_slug", true},      {"focus_keyphrase_on", false},
  };
  return table;
}

const Json& null_json() {
  static const Json null;
  return null;
}

}  // namespace

const Json& defaults() {
  static const Json table = [] {
    Json d = Json::object();
    for (const DefaultRow& row : default_rows())
      if (row.loaded) d[row.key] = row.value;
    return d;
  }();
  return table;
}

const Json& default_of(std::string_view key) {
  static const Json all = [] {
    Json d = Json::object();
    for (const DefaultRow& row : default_rows()) d[row.key] = row.value;
    return d;
  }();
  const auto it = all.find(key);
  return it == all.end() ? null_json() : *it;
}

const Json& option_default_of(std::string_view key) {
  const Json& table = option_table();
  const auto it = table.find(key);
  return it == table.end() ? null_json() : *it;
}

const Json& site_defaults() {
  static const Json table = [] {
    Json d = Json::object();
    d["wp_site_url"] = "";
    d["wp_username"] = "";
    d["wp_app_password"] = "";
    d["wp_post_status"] = "draft";
    d["wp_category_id"] = "";
    d["amazon_domain"] = "amazon.com";
    d["amazon_country"] = "us";
    d["affiliate_tag"] = "";
    d["cta_text"] = "Check Price";
    d["use_zw_shortcode"] = false;
    d["self_host_images"] = false;
    return d;
  }();
  return table;
}

// ------------------------------------------------------------------ Config

Config::Config(Config&& other) noexcept {
  std::scoped_lock lock(other.mu_, other.save_mu_);
  map_ = std::move(other.map_);
  memo_ = std::move(other.memo_);
  other.map_ = Json::object();
}

Config& Config::operator=(Config&& other) noexcept {
  if (this != &other) {
    std::scoped_lock lock(mu_, save_mu_, other.mu_, other.save_mu_);
    map_ = std::move(other.map_);
    memo_ = std::move(other.memo_);
    other.map_ = Json::object();
  }
  return *this;
}

Json Config::get(std::string_view key) const { return get(key, Json()); }

Json Config::get(std::string_view key, Json fallback) const {
  std::lock_guard lock(mu_);
  if (!map_.is_object()) return fallback;
  auto it = map_.find(key);
  return it == map_.end() ? fallback : *it;
}

std::string Config::get_string(std::string_view key, std::string_view fallback) const {
  std::lock_guard lock(mu_);
  return map_.is_object() ? json_io::get_string(map_, key, fallback) : std::string(fallback);
}
std::int64_t Config::get_int(std::string_view key, std::int64_t fallback) const {
  std::lock_guard lock(mu_);
  return map_.is_object() ? json_io::get_int(map_, key, fallback) : fallback;
}
double Config::get_double(std::string_view key, double fallback) const {
  std::lock_guard lock(mu_);
  return map_.is_object() ? json_io::get_double(map_, key, fallback) : fallback;
}
bool Config::get_bool(std::string_view key, bool fallback) const {
  std::lock_guard lock(mu_);
  return map_.is_object() ? json_io::get_bool(map_, key, fallback) : fallback;
}
bool Config::contains(std::string_view key) const {
  std::lock_guard lock(mu_);
  return map_.is_object() && map_.contains(key);
}
void Config::set(std::string_view key, Json value) {
  std::lock_guard lock(mu_);
  if (!map_.is_object()) map_ = Json::object();
  map_[std::string(key)] = std::move(value);
}
bool Config::erase(std::string_view key) {
  std::lock_guard lock(mu_);
  if (!map_.is_object()) return false;
  return map_.erase(std::string(key)) > 0;
}
void Config::assign(Json map) {
  std::lock_guard lock(mu_);
  map_ = std::move(map);
}
Json Config::snapshot() const {
  std::lock_guard lock(mu_);
  return map_;
}

// The private parts load and save work on.
struct Access {
  static std::mutex& save_mu(Config& c) { return c.save_mu_; }
  static std::map<std::string, Config::SecretMemo>& memo(Config& c) { return c.memo_; }
};

namespace {

// ------------------------------------------------------------ diagnostics

LogCallback stdout_log() {
  return [](const std::string& line) {
    std::cout << line << '\n';
    std::cout.flush();
  };
}

bool is_set(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && json_io::truthy(*it);
}

std::string os_message(const std::error_code& ec) { return ec.message(); }

// --------------------------------------------------------------- file I/O

std::optional<std::string> read_bytes(const fs::path& p, std::string* error) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (error) *error = "read error";
    return std::nullopt;
  }
  return data;
}

// Parses a settings document (UTF-8, optional byte-order mark); the error
// text when it is not a JSON object.
std::optional<Json> parse_settings(const std::string& bytes, std::string* error) {
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  try {
    Json j = json_io::parse(text);
    if (!j.is_object()) {
      if (error) *error = "top level is not an object";
      return std::nullopt;
    }
    return j;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

// The modification time of p, when it can be read.
std::optional<fs::file_time_type> mtime_of(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return t;
}

// Writes a settings file in one piece (readable by the user alone), or
// throws ConfigError: the target keeps its old bytes then.
void write_settings_file(const fs::path& p, std::string_view bytes,
                         std::optional<fs::file_time_type> mtime = std::nullopt) {
  try {
    atomic_file::write(p, bytes, {.private_to_user = true, .mtime = mtime});
  } catch (const atomic_file::AtomicFileError& e) {
    throw ConfigError(e.what());
  }
}

// Copies a file byte for byte with its modification time; the target is
// never half-written.
void copy_via_temp(const fs::path& from, const fs::path& to) {
  std::string err;
  auto bytes = read_bytes(from, &err);
  if (!bytes) throw fs::filesystem_error("read", from, std::make_error_code(std::errc::io_error));
  write_settings_file(to, *bytes, mtime_of(from));
}

// Rewrites a file in place with new bytes, keeping its modification time.
void rewrite_keeping_time(const fs::path& p, const std::string& bytes) {
  write_settings_file(p, bytes, mtime_of(p));
}

// The temporary files a save or a scrub killed before its rename left beside
// config.json and its backups (a save replaces them all).
void remove_leftover_temporaries() {
  std::vector<std::string> prefixes;
  for (const fs::path& p : {config_path(), backup_path("bak"), backup_path("bak2")})
    prefixes.push_back(atomic_file::temporary_prefix(p));
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(config_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const std::string& prefix : prefixes)
      if (name.starts_with(prefix)) leftovers.push_back(it->path());
  }
  for (const fs::path& p : leftovers) fs::remove(p, ec);
}

std::string local_stamp(const timing::Clock& clock) {
  return dates::format(clock ? clock() : timing::now(), "%Y%m%d-%H%M%S", dates::Zone::local);
}

std::string settings_text(const Json& map) {
  std::string text = json_io::dump_pretty(map);
#if defined(_WIN32)
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  text = std::move(crlf);
#endif
  return text;
}

// ---------------------------------------------------------------- secrets

std::string pointer_token(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Every secret slot of a settings map: fn(location, label, value).
template <class Fn>
void for_each_secret(Json& map, Fn&& fn) {
  if (!map.is_object()) return;
  for (std::string_view key : SECRET_KEYS) {
    auto it = map.find(key);
    if (it != map.end()) fn("/" + std::string(key), std::string(key), *it);
  }
  if (auto sites = map.find("sites"); sites != map.end() && sites->is_object()) {
    for (auto& [name, profile] : sites->items()) {
      if (!profile.is_object()) continue;
      auto pw = profile.find("wp_app_password");
      if (pw != profile.end()) {
        fn("/sites/" + pointer_token(name) + "/wp_app_password",
           "site \"" + name + "\" application password", *pw);
      }
    }
  }
  if (auto workers = map.find("cf_workers_extra"); workers != map.end() && workers->is_array()) {
    for (std::size_t i = 0; i < workers->size(); ++i) {
      Json& w = (*workers)[i];
      if (!w.is_object()) continue;
      auto s = w.find("secret");
      if (s != w.end())
        fn("/cf_workers_extra/" + std::to_string(i) + "/secret",
           "Worker " + std::to_string(i + 2) + " secret", *s);
    }
  }
}

std::shared_ptr<secret_store::Store> store_or_default(
    const std::shared_ptr<secret_store::Store>& s) {
  return s ? s : secret_store::default_store();
}

// Replaces references by their values; remembers what each location held.
void resolve_secrets(Json& map, secret_store::Store& store,
                     std::map<std::string, Config::SecretMemo>& memo, const LogCallback& log) {
  for_each_secret(map, [&](const std::string& loc, const std::string&, Json& slot) {
    if (!slot.is_string() || !secret_store::is_reference(slot.get_ref<const std::string&>()))
      return;
    std::string ref = slot.get<std::string>();
    if (auto value = store.resolve(ref)) {
      slot = *value;
      memo[loc] = {*value, ref, false};
    } else {
      slot = "";
      memo[loc] = {"", ref, true};
      log_line(
          log,
          "[config] the stored secret for " + loc.substr(1) +
              " could not be read (protected storage unavailable); it is empty for now and kept as it is.");
    }
  });
}

// Replaces plain secret values by references (storing them), in a copy
// about to be written. memo carries what is already stored.
void protect_secrets(Json& map, secret_store::Store& store,
                     std::map<std::string, Config::SecretMemo>& memo,
                     const std::string& label_prefix) {
  for_each_secret(map, [&](const std::string& loc, const std::string& label, Json& slot) {
    if (!slot.is_string()) return;
    const std::string value = slot.get<std::string>();
    if (secret_store::is_reference(value)) return;
    auto it = memo.find(loc);
    if (value.empty()) {
      if (it != memo.end() && it->second.unresolved) slot = it->second.ref;
      return;
    }
    if (it != memo.end() && !it->second.unresolved && it->second.value == value &&
        !it->second.ref.empty()) {
      slot = it->second.ref;
      return;
    }
    std::string ref = store.protect(label_prefix + label, value);
    memo[loc] = {value, ref, false};
    slot = ref;
  });
}

// -------------------------------------------------------- scrubbing copies

constexpr std::array<std::string_view, 10> SECRET_FIELD_NAMES = {
    "openai_api_key",   "openai_direct_api_key",
    "gemini_api_key",   "anthropic_api_key",
    "serper_api_key",   "scrapeowl_api_key",
    "cf_worker_secret", "amazon_api_client_secret",
    "wp_app_password",  "secret"};

// Text of a file that is not valid JSON with every string value of a secret
// field turned into a reference (a cut-off value is dropped), and every known
// secret value replaced wherever else it stands.
std::string scrub_text(const std::string& text, secret_store::Store& store,
                       const std::vector<std::pair<std::string, std::string>>& known) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '"') {
      for (std::string_view name : SECRET_FIELD_NAMES) {
        const std::size_t n = name.size();
        if (text.compare(i + 1, n, name) != 0 || i + 1 + n >= text.size() || text[i + 1 + n] != '"')
          continue;
        std::size_t j = i + n + 2;
        while (j < text.size() && ascii::is_json_space(text[j])) ++j;
        if (j >= text.size() || text[j] != ':') break;
        ++j;
        while (j < text.size() && ascii::is_json_space(text[j])) ++j;
        if (j >= text.size() || text[j] != '"') break;
        std::size_t k = j + 1;
        while (k < text.size() && text[k] != '"') k += (text[k] == '\\') ? 2 : 1;
        out.append(text, i, j - i);
        if (k >= text.size()) {  // cut off inside the value: drop what is left of it
          out += "\"\"";
          return out;
        }
        std::string quoted = text.substr(j, k + 1 - j);
        auto decoded = json_io::try_parse(quoted);
        if (decoded && decoded->is_string() && !decoded->get_ref<const std::string&>().empty() &&
            !secret_store::is_reference(decoded->get_ref<const std::string&>())) {
          out += json_io::dump(Json(store.protect("Torvane (set-aside copy) " + std::string(name),
                                                  decoded->get<std::string>())));
        } else if (decoded && decoded->is_string()) {
          out += quoted;
        } else {
          out += "\"\"";
        }
        i = k + 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  for (const auto& [escaped, ref] : known) {
    for (std::size_t pos = out.find(escaped); pos != std::string::npos;
         pos = out.find(escaped, pos + ref.size())) {
      out.replace(pos, escaped.size(), ref);
    }
  }
  return out;
}

// After a save: every other copy in the settings folder (backups, set-aside
// copies, a leftover temporary file) loses the plain secrets it still holds.
void scrub_copies(secret_store::Store& store, std::map<std::string, Config::SecretMemo>& memo,
                  const LogCallback& log) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(config_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("config.json.") || name.ends_with(".scrub.tmp") ||
        name.find(".tmp-") != std::string::npos)
      continue;
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    files.push_back(it->path());
  }
  std::vector<std::pair<std::string, std::string>>
      known;  // JSON-escaped value -> escaped reference
  for (const auto& [loc, m] : memo) {
    if (m.unresolved || m.value.size() < 6) continue;
    std::string esc = json_io::dump(Json(m.value));
    std::string ref = json_io::dump(Json(m.ref));
    known.emplace_back(esc.substr(1, esc.size() - 2), ref.substr(1, ref.size() - 2));
  }
  for (const fs::path& p : files) {
    try {
      std::string err;
      auto bytes = read_bytes(p, &err);
      if (!bytes) continue;
      std::string updated;
      if (auto parsed = parse_settings(*bytes, nullptr)) {
        Json copy = *parsed;
        // Values equal to the ones just saved reuse their references.
        std::map<std::string, Config::SecretMemo> local = memo;
        for (auto& [k, m] : local) {
          if (m.unresolved) m.ref.clear();
        }
        protect_secrets(copy, store, local, "Torvane (backup) ");
        if (copy == *parsed) continue;
        updated = settings_text(copy);
      } else {
        updated = scrub_text(*bytes, store, known);
        if (updated == *bytes) continue;
      }
      rewrite_keeping_time(p, updated);
    } catch (const std::exception& e) {
      log_line(log,
               "[config] couldn't clear the secrets out of " + p.string() + " (" + e.what() + ").");
    }
  }
}

// ------------------------------------------------- retired secrets

// Every reference text that config.json or one of its copies in the
// settings folder (backups, set-aside copies) holds; nullopt when a file
// could not be read.
std::optional<std::set<std::string>> references_on_disk() {
  std::set<std::string> refs;
  std::vector<fs::path> files = {config_path()};
  std::error_code ec;
  for (fs::directory_iterator it(config_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("config.json.")) files.push_back(it->path());
  }
  auto ref_char = [](char c) { return ascii::is_alnum(c) || c == '-' || c == '_' || c == ':'; };
  for (const fs::path& p : files) {
    if (!fs::exists(p, ec)) continue;
    if (!fs::is_regular_file(p, ec)) continue;  // a folder in a file's place names nothing
    std::optional<std::string> bytes;
    try {
      bytes = read_bytes(p, nullptr);
    } catch (const std::exception&) {}
    if (!bytes) return std::nullopt;
    for (std::size_t pos = bytes->find(secret_store::REF_PREFIX); pos != std::string::npos;
         pos = bytes->find(secret_store::REF_PREFIX, pos + 1)) {
      std::size_t end = pos + secret_store::REF_PREFIX.size();
      while (end < bytes->size() && ref_char((*bytes)[end])) ++end;
      refs.insert(bytes->substr(pos, end - pos));
    }
  }
  return refs;
}

// A stored value that a save replaced or removed stays readable in the store
// until the last copy naming it is rotated out; then its item is deleted.
void forget_retired(secret_store::Store& store, const std::set<std::string>& before,
                    const LogCallback& log) {
  const auto after = references_on_disk();
  if (!after) return;  // a copy that cannot be read may still name any of them
  for (const std::string& ref : before) {
    if (after->count(ref)) continue;
    try {
      store.forget(ref);
    } catch (const std::exception& e) {
      log_line(log, std::string("[config] couldn't delete a replaced secret (") + e.what() + ").");
    }
  }
}

// ------------------------------------------------------- legacy secrets

// Once the migrated settings are saved with their secrets in protected
// storage, the older program's file loses its secret values (blanked, every
// other key kept, so that an older version still starts).
void blank_legacy_secrets(const LogCallback& log) {
  const fs::path legacy = legacy_config_path();
  std::error_code ec;
  if (!fs::exists(legacy, ec)) return;
  auto bytes = read_bytes(legacy, nullptr);
  if (!bytes) return;
  auto parsed = parse_settings(*bytes, nullptr);
  if (!parsed) return;  // not ours to repair; its text stays as it is
  Json blanked = *parsed;
  for_each_secret(blanked, [](const std::string&, const std::string&, Json& slot) {
    if (slot.is_string() && !slot.get_ref<const std::string&>().empty()) slot = "";
  });
  if (blanked == *parsed) return;
  try {
    rewrite_keeping_time(legacy, settings_text(blanked));
    log_line(log, "[config] cleared the secrets out of " + legacy.string() +
                      " (they are in protected storage now)");
  } catch (const std::exception& e) {
    log_line(log, "[config] couldn't clear the secrets out of " + legacy.string() + " (" +
                      e.what() + ").");
  }
}

// ------------------------------------------------------------- repairs

// The text form of a Worker field; an unset value gives the empty text.
std::string text_form(const Json& v) {
  if (!json_io::truthy(v)) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return json_io::dump(v);
}

// The explicit port of a URL with a network location, 0 when it has none;
// nullopt when the port part is not a number from 0 to 65535.
std::optional<long> url_port(const std::string& url) {
  std::size_t start;
  if (url.starts_with("//")) {
    start = 2;
  } else {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || url.compare(colon, 3, "://") != 0) return 0;
    if (!ascii::is_alpha(url[0])) return 0;
    for (std::size_t i = 0; i < colon; ++i) {
      char c = url[i];
      if (!ascii::is_alnum(c) && c != '+' && c != '-' && c != '.') return 0;
    }
    start = colon + 3;
  }
  std::size_t end = url.find_first_of("/?#", start);
  std::string netloc =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = netloc.rfind('@'); at != std::string::npos) netloc = netloc.substr(at + 1);
  std::string port;
  if (!netloc.empty() && netloc[0] == '[') {
    auto close = netloc.find(']');
    if (close == std::string::npos) return std::nullopt;
    if (close + 1 < netloc.size() && netloc[close + 1] == ':') port = netloc.substr(close + 2);
  } else if (auto c = netloc.find(':'); c != std::string::npos) {
    port = netloc.substr(c + 1);
  }
  if (port.empty()) return 0;
  if (!ascii::all_digits(port)) return std::nullopt;
  if (port.size() > 6) return std::nullopt;
  long p = std::stol(port);
  if (p > 65535) return std::nullopt;
  return p;
}

}  // namespace

Json& migrate_legacy_single_site(Json& map) {
  if (!map.is_object() || is_set(map, "sites")) return map;
  bool any = false;
  for (std::string_view k : LEGACY_SITE_KEYS) any = any || is_set(map, k);
  if (any) {
    Json profile = Json::object();
    for (const auto& [field, def] : site_defaults().items()) {
      auto it = map.find(field);
      profile[field] = it != map.end() ? *it : def;
    }
    map["sites"] = Json::object({{"Default", std::move(profile)}});
    map["active_site"] = "Default";
  }
  for (std::string_view k : LEGACY_SITE_KEYS) map.erase(std::string(k));
  return map;
}

Json& coerce_types(Json& map) {
  if (!map.is_object()) return map;
  for (std::string_view key : BOOL_KEYS) {
    auto it = map.find(key);
    if (it == map.end()) continue;
    Json& v = *it;
    if (v.is_boolean()) continue;
    if (const std::optional<bool> b = settings_value::flag(v)) {
      v = *b;
    } else {
      const Json& d = default_of(key);
      v = d.is_boolean() ? d.get<bool>() : false;
    }
  }
  for (std::string_view key : INT_KEYS) {
    auto it = map.find(key);
    if (it == map.end()) continue;
    if (auto n = settings_value::whole(*it)) {
      *it = *n;
    } else {
      const Json& d = default_of(key);
      *it = d.is_number_integer() ? d.get<std::int64_t>() : 0;
    }
  }
  if (auto it = map.find("cf_workers_extra"); it != map.end()) {
    Json rebuilt = Json::array();
    if (it->is_array()) {
      for (const Json& e : *it) {
        if (!e.is_object()) continue;
        if (rebuilt.size() >= MAX_EXTRA_WORKERS) break;
        Json w = Json::object();
        for (const char* f : {"label", "url", "secret"}) {
          auto fv = e.find(f);
          w[f] = fv != e.end() ? text_form(*fv) : "";
        }
        rebuilt.push_back(std::move(w));
      }
    }
    *it = std::move(rebuilt);
  }
  return map;
}

void repair_bridge_port(Json& map) {
  if (!map.is_object() || is_set(map, "flow_bridge_port")) return;
  std::string url;
  if (auto it = map.find("flow_bridge_url"); it != map.end()) url = unicode::strip(text_form(*it));
  if (url.empty()) return;
  std::optional<long> port = url_port(url);
  if (port && *port >= 1 && *port <= 65535) map["flow_bridge_port"] = *port;
}

void default_active_site(Json& map) {
  if (!map.is_object() || is_set(map, "active_site")) return;
  auto sites = map.find("sites");
  if (sites == map.end() || !sites->is_object() || sites->empty()) return;
  map["active_site"] = sites->begin().key();
}

// ------------------------------------------------------- legacy copy

bool migrate_legacy_config(const LogCallback& log) {
  std::error_code ec;
  const fs::path target = config_path();
  if (fs::exists(target, ec)) return false;
  const fs::path source = legacy_config_path();
  if (!fs::exists(source, ec)) return false;
  try {
    fs::create_directories(config_dir());
    copy_via_temp(source, target);
    log_line(log, "[config] migrated settings from " + source.string() + " to " + target.string());
    const fs::path old_cw = legacy_config_dir() / "custom_writer";
    const fs::path new_cw = config_dir() / "custom_writer";
    if (fs::is_directory(old_cw, ec) && !fs::exists(new_cw, ec)) {
      // Copied into a temporary folder and renamed into place: a failed copy
      // leaves no half-filled folder that a later start would take as its own.
      const fs::path tmp = config_dir() / "custom_writer.migrating";
      fs::remove_all(tmp, ec);
      try {
        fs::create_directories(tmp);
        std::vector<std::pair<fs::path, fs::file_time_type>> dir_times;
        for (fs::recursive_directory_iterator it(old_cw), end; it != end; ++it) {
          const fs::path rel = fs::relative(it->path(), old_cw);
          const fs::path dest = tmp / rel;
          if (it->is_directory()) {
            fs::create_directories(dest);
            dir_times.emplace_back(dest, fs::last_write_time(it->path()));
          } else {
            fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing);
            fs::last_write_time(dest, fs::last_write_time(it->path()));
          }
        }
        for (auto it = dir_times.rbegin(); it != dir_times.rend(); ++it)
          fs::last_write_time(it->first, it->second, ec);
        fs::last_write_time(tmp, fs::last_write_time(old_cw), ec);
        fs::rename(tmp, new_cw);
      } catch (...) {
        std::error_code rec;
        fs::remove_all(tmp, rec);
        throw;
      }
      log_line(log, "[config] migrated Custom Writer history");
    }
    return true;
  } catch (const std::exception& e) {
    std::string what = e.what();
    if (auto fe = dynamic_cast<const fs::filesystem_error*>(&e))
      what = fe->code().message() + ": " + fe->path1().string();
    log_line(log, "[config] could not migrate old settings (" + what + "); starting fresh.");
    return false;
  }
}

// ---------------------------------------------------------------- load

Config load_config(const LoadOptions& options) {
  const LogCallback log = options.log ? options.log : stdout_log();
  migrate_legacy_config(log);

  Json map = defaults();
  map["sites"] = Json::object();

  const std::array<fs::path, 3> candidates = {config_path(), backup_path("bak"),
                                              backup_path("bak2")};
  for (std::size_t pos = 0; pos < candidates.size(); ++pos) {
    const fs::path& p = candidates[pos];
    std::error_code ec;
    if (!fs::exists(p, ec)) continue;
    std::string error;
    std::optional<Json> parsed;
    if (auto bytes = read_bytes(p, &error)) parsed = parse_settings(*bytes, &error);
    if (parsed) {
      for (auto& [k, v] : parsed->items()) map[k] = std::move(v);
      if (pos > 0) {
        log_line(log, "[config] " + config_path().string() + " was unreadable; recovered from " +
                          p.string());
      }
      break;
    }
    if (pos == 0) {
      const std::string stamp = local_stamp(options.clock);
      try {
        copy_via_temp(p, backup_path("corrupt-" + stamp));
        log_line(log, "[config] Couldn't parse config.json (" + error +
                          "). Left it in place; copied it to config.json.corrupt-" + stamp +
                          " and will try a backup.");
      } catch (const std::exception&) {
        // No copy, no line: the main file stays where it is.
      }
    }
  }

  migrate_legacy_single_site(map);
  coerce_types(map);
  repair_bridge_port(map);
  default_active_site(map);

  bool plain = false;
  for_each_secret(map, [&](const std::string&, const std::string&, Json& slot) {
    if (slot.is_string() && !slot.get_ref<const std::string&>().empty() &&
        !secret_store::is_reference(slot.get_ref<const std::string&>()))
      plain = true;
  });

  Config cfg;
  auto store = store_or_default(options.secrets);
  resolve_secrets(map, *store, Access::memo(cfg), log);
  cfg.assign(std::move(map));
  if (plain && options.protect_plain_secrets) {
    // Saved at once: the secrets go to protected storage and the copies
    // that still hold them in the clear are rewritten.
    try {
      save_config(cfg, {.secrets = store, .log = log});
      log_line(log, "[config] moved the secrets written in the clear into protected storage");
    } catch (const std::exception& e) {
      log_line(log, std::string("[config] couldn't protect the secrets written in the clear (") +
                        e.what() + "); they stay as they are until the next save.");
    }
  }
  return cfg;
}

// ---------------------------------------------------------------- reading keys back

std::optional<Json> read_saved_keys(const std::vector<std::string>& keys,
                                    const std::shared_ptr<secret_store::Store>& secrets) {
  auto bytes = read_bytes(config_path(), nullptr);
  if (!bytes) return std::nullopt;
  auto parsed = parse_settings(*bytes, nullptr);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json out = Json::object();
  std::shared_ptr<secret_store::Store> store;
  for (const std::string& key : keys) {
    const auto it = parsed->find(key);
    if (it == parsed->end()) continue;
    if (it->is_string() && secret_store::is_reference(it->get_ref<const std::string&>())) {
      if (!store) store = store_or_default(secrets);
      if (auto value = store->resolve(it->get_ref<const std::string&>())) out[key] = *value;
      continue;
    }
    out[key] = *it;
  }
  return out;
}

// ---------------------------------------------------------------- save

void save_config(Config& cfg, const SaveOptions& options) {
  const LogCallback log = options.log ? options.log : stdout_log();
  std::lock_guard save_lock(Access::save_mu(cfg));
  Json map = cfg.snapshot();

  if (!map.is_object() || map.empty()) throw ConfigError("refusing to save an empty config");

  std::error_code ec;
  fs::create_directories(config_dir(), ec);
  if (ec)
    throw ConfigError("Couldn't create the settings folder " + config_dir().string() + ": " +
                      os_message(ec) + ".");

  const fs::path path = config_path();
  auto& memo = Access::memo(cfg);
  // A key whose stored value could not be read at the load is empty in memory
  // but goes back to the file as its reference: the map still holds it.
  const auto memo_it = memo.find("/openai_api_key");
  const bool key_kept = memo_it != memo.end() && memo_it->second.unresolved &&
                        map.contains("openai_api_key") && map["openai_api_key"] == "";
  if (!is_set(map, "sites") && !is_set(map, "openai_api_key") && !key_kept &&
      fs::exists(path, ec)) {
    if (auto bytes = read_bytes(path, nullptr)) {
      if (auto on_disk = parse_settings(*bytes, nullptr)) {
        if (is_set(*on_disk, "sites") || is_set(*on_disk, "openai_api_key")) {
          throw ConfigError(
              "Refusing to overwrite config.json: the app is holding an empty config but the file on disk has real "
              "settings. This usually means the file failed to load. Your data is untouched at " +
              path.string() + " -- close the app and check it before saving.");
        }
      }
    }
  }

  auto store = store_or_default(options.secrets);
  // What the folder and this map name now: a reference among them that no
  // copy names after the save was replaced or removed.
  std::set<std::string> named_before = references_on_disk().value_or(std::set<std::string>{});
  for (const auto& [loc, m] : memo)
    if (!m.ref.empty()) named_before.insert(m.ref);
  // A save that fails leaves everything as it was: no temporary file, the
  // backups where they were, and no stored secret that only this save made.
  const auto memo_before = memo;
  const fs::path bak = backup_path("bak");
  const fs::path bak2 = backup_path("bak2");
  remove_leftover_temporaries();
  // The copy of the old file that becomes the newest backup.
  std::optional<atomic_file::Staged> next_backup;
  auto undo = [&] {
    next_backup.reset();
    for (const auto& [loc, m] : memo) {
      if (m.ref.empty()) continue;
      const auto was = memo_before.find(loc);
      if (was != memo_before.end() && was->second.ref == m.ref) continue;
      try {
        store->forget(m.ref);
      } catch (const std::exception& e) {
        log_line(log, std::string("[config] couldn't delete a secret of the failed save (") +
                          e.what() + ").");
      }
    }
    memo = memo_before;
  };
  try {
    std::string text;
    try {
      protect_secrets(map, *store, memo, "Torvane ");
      text = settings_text(map);
    } catch (const ConfigError&) {
      throw;
    } catch (const std::exception& e) {
      throw ConfigError(std::string("Couldn't save the settings: ") + e.what());
    }

    try {
      // The new content is whole on the disk before anything else moves.
      atomic_file::Staged next(path, text, {.private_to_user = true});
      // The copy of the old file that becomes the newest backup, made while
      // the old file is still there; a failure only skips the rotation.
      try {
        if (fs::exists(path)) {
          const auto bytes = read_bytes(path, nullptr);
          if (bytes)
            next_backup.emplace(
                bak, *bytes,
                atomic_file::WriteOptions{.private_to_user = true, .mtime = mtime_of(path)});
        }
      } catch (const std::exception&) {
        next_backup.reset();
      }
      if (options.before_replace) options.before_replace();
      // Renamed into place; the folder is synced.
      next.commit();
    } catch (const atomic_file::AtomicFileError& e) {
      throw ConfigError(e.what());
    }
  } catch (...) {
    undo();
    throw;
  }

  // Rotation: the first failure ends it (the save itself is done).
  if (next_backup) {
    try {
      if (fs::exists(bak)) fs::rename(bak, bak2);
      next_backup->commit();
    } catch (const std::exception&) {}
    next_backup.reset();
    atomic_file::sync_folder(config_dir());
  }

  scrub_copies(*store, memo, log);
  forget_retired(*store, named_before, log);
  blank_legacy_secrets(log);
}

}  // namespace config_manager
