/*
 * Generates articles with Gemini while keeping local request counts in a JSON quota file. Before
 * an article the client compares today's count with the model's daily limit and waits out the gap
 * since its last request; then a loop records and sends each attempt, backing off on rate limits
 * and server errors, and moving once to a live model if the chosen one is gone. The file is shared
 * state: whoever loads or saves it must hold the lock for its path. Replies are reduced to text,
 * tokens and, unless raw, a title.
 */
#include "providers/custom_writer_gemini.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include "support/atomic_file.h"
#include "support/chat_wire.h"
#include "support/dates.h"
#include "support/http.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace custom_writer {
namespace fs = std::filesystem;
namespace {

// One lock per quota file for the whole process, so that two runs (each with
// its own client) never lose a count. Reads take it too: on Windows a reader
// holding the file open makes the replacing rename of a save fail.
std::mutex& quota_lock(const fs::path& path) {
  // Both statics last for the whole process: the map is allocated and not freed, and entries are
  // not erased, so a returned reference stays valid even during shutdown.
  static std::mutex registry_mu;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::error_code ec;
  // Different spellings of one path must lead to one lock, hence the canonical form. If that
  // fails, the path as given is the key.
  fs::path key = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) key = path;
  // Guards the map alone and is released on return; the caller then locks the mutex it was given.
  std::lock_guard lock(registry_mu);
  auto& slot = (*locks)[key.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Reads a count from a file that may have been edited by hand: 3.9 becomes 3, true becomes 1, and
// a string such as "5" becomes 0.
std::int64_t as_int(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return 0;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Replacements in order of preference, matched as prefixes, so "gemini-3-flash" also accepts a
// longer id that begins with it.
constexpr std::string_view PREFERRED[] = {"gemini-3.5-flash", "gemini-3-flash", "gemini-3.1-flash",
                                          "gemini-3.1-flash-lite"};

const char* RATE_LIMIT_TEXT =
    "Gemini rate limit hit (429). Free-tier daily quota is likely exhausted \u2014 try again after "
    "the daily reset (midnight Pacific).";

}  // namespace

// Makes the model part of the quota keys: "gemini-3.5-flash" becomes "gemini_3_5_flash". A run of
// other characters becomes a single underscore, so names that differ only in punctuation share one
// count. Changing this rule would orphan the counts already stored.
std::string safe_key(std::string_view model) {
  return rx::cached("[^a-z0-9_]+").sub("_", unicode::lower(model));
}

GeminiClient::GeminiClient(std::string_view key, fs::path path, std::int64_t rpd, std::int64_t rpm,
                           ClientEnv env)
    : api_key(unicode::strip(key)),
      quota_path(std::move(path)),
      rpd_override(rpd),
      rpm_override(rpm),
      env_(std::move(env)) {}

// Takes eight hours off the clock and formats the result as UTC, so the date turns at 08:00 UTC
// all year. At 07:30 UTC on the 10th it still gives the 9th.
std::string GeminiClient::pacific_date() const {
  return dates::format(env_.now() - 8 * 3600, "%Y-%m-%d", dates::Zone::utc);
}

// Does not lock, so the caller must hold the quota lock.
Json GeminiClient::load_quota() const {
  std::ifstream in(quota_path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!fs::exists(quota_path, ec)) return Json::object();
    if (fs::is_directory(quota_path, ec))
      throw WriterError("The Gemini quota file " + quota_path.string() + " is a folder.");
    // A file that exists but cannot be opened raises an error instead of counting as empty, since
    // the next save would replace its counts.
    throw WriterError("Couldn't read the Gemini quota file " + quota_path.string() + ".");
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // Bytes that are not UTF-8 stop here rather than count as an empty file,
  // which the next save would overwrite with one model's entries.
  if (!unicode::is_valid_utf8(text))
    throw WriterError("The Gemini quota file " + quota_path.string() +
                      " is not UTF-8 text. Delete it to reset the local Gemini request counts.");
  auto j = json_io::try_parse(text);
  // An unreadable or oddly shaped file counts as empty: every count is 0.
  if (!j || !j->is_object()) return Json::object();
  return *j;
}

// The caller must keep the lock from load to save, or a count written in between would be lost.
// File errors are turned into WriterError, the type callers expect.
void GeminiClient::save_quota(const Json& data) const {
  try {
    atomic_file::write(quota_path, json_io::dump(data));
  } catch (const atomic_file::AtomicFileError& e) {
    throw WriterError("Couldn't write the Gemini quota file " + quota_path.string() + ": " +
                      e.reason() + ".");
  }
}

// An override above 0 wins for every model; 0 or less selects the built-in figures by part of the
// name.
std::int64_t GeminiClient::rpd_limit(std::string_view m) const {
  if (rpd_override > 0) return rpd_override;
  if (contains(m, "3.1-flash-lite")) return 500;
  if (contains(m, "gemma")) return 1500;
  return 20;  // flash-lite, gemini-3, 2.5-flash and every other name
}

std::int64_t GeminiClient::rpm_limit(std::string_view m) const {
  if (rpm_override > 0) return rpm_override;
  // Must come before the general flash-lite test, which also matches this name and would give 10.
  if (contains(m, "3.1-flash-lite")) return 15;
  if (contains(m, "gemma")) return 15;
  if (contains(m, "2.5-flash-lite") || contains(m, "flash-lite")) return 10;
  return 5;
}

// For callers that only read. The mutex is not recursive, so code already holding the lock must
// call load_quota instead.
Json GeminiClient::read_quota_locked() const {
  std::lock_guard lock(quota_lock(quota_path));
  return load_quota();
}

std::int64_t GeminiClient::requests_today(std::string_view model) const {
  const Json q = read_quota_locked();
  const Json rec = json_io::get_object(q, "rpd_" + safe_key(model));
  // A record from another day counts as 0, so no reset has to be written when the date turns.
  if (!rec.contains("date") || rec["date"] != pacific_date()) return 0;
  return rec.contains("count") ? as_int(rec["count"]) : 0;
}

void GeminiClient::record_request(std::string_view model) const {
  // One lock covers load, change and save, so two runs that record together both count.
  std::lock_guard lock(quota_lock(quota_path));
  Json q = load_quota();
  const std::string key = safe_key(model);
  const std::string today = pacific_date();
  Json rec = json_io::get_object(q, "rpd_" + key);
  if (!rec.contains("date") || rec["date"] != today) {
    rec = Json::object();
    rec["date"] = today;
    rec["count"] = 0;
  }
  rec["count"] = (rec.contains("count") ? as_int(rec["count"]) : 0) + 1;
  q["rpd_" + key] = rec;
  // Stored beside the daily record, not inside it, so the time survives a change of date and
  // pacing still works across it.
  q["last_req_" + key] = env_.now();
  save_quota(q);
}

QuotaStatus GeminiClient::daily_quota_status(std::string_view model) const {
  const std::string m = model.empty() ? std::string(DEFAULT_GEMINI_MODEL) : std::string(model);
  const std::int64_t limit = rpd_limit(m);
  const std::int64_t used = requests_today(m);
  // Retries are counted too, so use can pass the limit: 23 of 20 leaves 0, not -3.
  return QuotaStatus{m, used, limit, std::max<std::int64_t>(0, limit - used)};
}

double GeminiClient::pacing_wait(std::string_view model) const {
  const std::int64_t rpm = std::max<std::int64_t>(1, rpm_limit(model));
  // Rounds up to whole seconds: 5 requests a minute give 12 seconds, and 7 give 9 rather than
  // 8.57. The floor of 1 above prevents a division by zero.
  const double gap = static_cast<double>((60 + rpm - 1) / rpm);
  const Json q = read_quota_locked();
  const std::string key = "last_req_" + safe_key(model);
  double last = 0;
  if (q.contains(key) && q[key].is_number()) last = q[key].get<double>();
  // No usable time on record means no wait.
  if (last <= 0) return 0;
  const double elapsed = env_.now() - last;
  if (elapsed >= gap) return 0;
  // A last request in the future (the clock was set back) waits one gap at most.
  return std::min(gap, std::max(0.0, gap - elapsed));
}

GeneratedArticle GeminiClient::generate_article(std::string_view prompt, std::string_view model,
                                                std::int64_t max_tok,
                                                std::string_view system_prompt, double temperature,
                                                bool raw) const {
  if (api_key.empty()) throw WriterError("Gemini API key is not configured.");
  // The cap and the pacing are checked once, ahead of the loop; the attempts inside it follow the
  // backoff schedule instead.
  const std::int64_t limit = rpd_limit(model);
  const std::int64_t used = requests_today(model);
  if (used >= limit) {
    throw DailyCapError(
        "Daily Gemini limit reached for " + std::string(model) + " (" + std::to_string(used) + "/" +
        std::to_string(limit) +
        " used today). Quota resets at midnight US Pacific. Remaining jobs will run "
        "then, or switch to a higher-limit model/tier.");
  }
  if (const double wait = pacing_wait(model); wait > 0) env_.sleep(wait);

  Json body = Json::object();
  body["systemInstruction"] = chat_wire::gemini_parts(system_prompt);
  body["contents"] = chat_wire::gemini_contents(prompt);
  Json gen = Json::object();
  gen["temperature"] = temperature;
  // Small requests are raised to the floor: 1000 is sent as 4096.
  gen["maxOutputTokens"] = std::max<std::int64_t>(4096, max_tok);
  // Turns thinking off for 2.5 models, whose reasoning would otherwise use up output tokens meant
  // for the article.
  if (contains(model, "2.5")) gen["thinkingConfig"] = Json{{"thinkingBudget", 0}};
  body["generationConfig"] = gen;

  std::string current(model);
  bool switched = false;
  int attempt = 0;
  for (;;) {
    // The key travels in a header, never in the address: addresses end up in
    // error texts, logs and the job store.
    const std::string url = chat_wire::gemini_url(env_.gemini_base, current);
    // Recorded before sending, so failed attempts and retries count as well, under the model
    // actually asked.
    record_request(current);
    http::Response r = http::send(
        chat_wire::json_post(url, chat_wire::gemini_headers(api_key), body, env_.request_timeout));
    const long status = r.status;
    // A body that does not parse, such as an HTML error page, becomes an empty object, and the
    // status still decides what happens.
    Json j = json_io::try_parse(r.body).value_or(Json::object());
    if (status == 200) return parse_success(j, raw);
    // The article client's own rule, not the shared reading of chat answers:
    // a rate limit and every status from 500 up are asked again on its own
    // schedule, and a rate limit that outlasts it means the day's quota is spent.
    if (status == 429 || status >= 500) {
      ++attempt;
      if (attempt <= 4) {
        // Waits 3, 5, 9 and 17 seconds, 34 in all; the fifth failure ends the call. The attempt
        // count carries over when the model is switched.
        env_.sleep(std::pow(2.0, attempt) + 1);
        continue;
      }
      if (status == 429) throw DailyCapError(RATE_LIMIT_TEXT);
      throw WriterError("Gemini server error (HTTP " + std::to_string(status) +
                        ") after 4 retries.");
    }
    std::string msg;
    const Json err = j.is_object() ? json_io::get_object(j, "error") : Json::object();
    if (!err.empty() && err.contains("message")) {
      msg = err["message"].is_string() ? err["message"].get<std::string>() : err["message"].dump();
    } else {
      msg = "Unknown Gemini error (HTTP " + std::to_string(status) + ")";
    }
    msg = chat_wire::error_text(msg, api_key);
    const std::string low = unicode::lower(msg);
    // The status alone is not enough, because a retired model may also be reported in the message
    // text.
    const bool gone =
        status == 404 || contains(low, "no longer available") || contains(low, "not found");
    // One switch per call keeps the loop finite. If the replacement is gone too, its message is
    // raised by the last throw.
    if (gone && !switched) {
      const std::string replacement = resolve_live_model(current);
      if (!replacement.empty() && replacement != current) {
        switched = true;
        current = replacement;
        // The setting was added for a 2.5 name and must not be sent to a model of another family.
        if (!contains(current, "2.5")) body["generationConfig"].erase("thinkingConfig");
        continue;
      }
      throw WriterError(
          "The selected Gemini model is no longer available and no working replacement was found. "
          "Open the model dropdown and pick a current Gemini model. Original error: " +
          msg);
    }
    throw WriterError(msg);
  }
}

GeneratedArticle GeminiClient::parse_success(const Json& j, bool raw) const {
  Json candidate = Json::object();
  if (j.is_object()) {
    const Json cands = json_io::get_array(j, "candidates");
    // Without a usable candidate the empty object stays, so the lookups below find nothing instead
    // of failing.
    if (!cands.empty() && cands[0].is_object()) candidate = cands[0];
  }
  std::string text = unicode::strip(chat_wire::gemini_text(j).value_or(""));
  if (text.empty()) {
    std::string reason = json_io::get_string(candidate, "finishReason");
    // A prompt blocked outright may have no candidate to carry a finish reason, so the prompt
    // feedback is tried next.
    if (reason.empty() && j.is_object())
      reason = json_io::get_string(json_io::get_object(j, "promptFeedback"), "blockReason");
    if (reason.empty()) reason = "unknown";
    if (reason == "MAX_TOKENS")
      throw WriterError(
          "Gemini hit the output token limit before producing text. Raise Max Tokens (try 4000+). "
          "On 2.5 models, reasoning eats the budget first.");
    if (reason == "SAFETY" || reason == "PROHIBITED_CONTENT")
      throw WriterError("Gemini blocked this topic (finishReason: " + reason +
                        "). Try rephrasing.");
    if (reason == "RECITATION")
      throw WriterError(
          "Gemini stopped because its output matched copyrighted text too closely (finishReason: "
          "RECITATION). This commonly happens with Bible verses or other quoted passages \u2014 "
          "modern Bible translations (NIV, ESV, NLT, etc.) are copyrighted. Fix: tell the prompt to "
          "quote only public-domain translations (KJV or WEB) and to paraphrase rather than quote at "
          "length. Or switch this article to OpenAI in Custom Writer \u2192 Settings, which doesn't "
          "apply this filter.");
    throw WriterError("Gemini returned no text (reason: " + reason + ").");
  }
  text = strip_fences(text);
  const std::int64_t tokens =
      j.is_object() ? json_io::get_int(json_io::get_object(j, "usageMetadata"), "totalTokenCount")
                    : 0;
  if (raw) return GeneratedArticle{"", unicode::strip(text), tokens};
  return parse_title_body(text, tokens);
}

std::vector<ModelEntry> GeminiClient::fetch_models() const {
  if (api_key.empty()) throw WriterError("Gemini API key not set.");
  http::Response r = http::send({.url = env_.gemini_base + "/models",
                                 .headers = {{"x-goog-api-key", api_key}},
                                 .timeout = env_.list_timeout});
  if (r.status != 200) {
    const std::string msg = chat_wire::error_text(extract_err(r), api_key);
    throw WriterError(msg.empty() ? "Could not retrieve Gemini model list." : msg);
  }
  const Json j = r.json();
  std::vector<ModelEntry> out;
  for (const auto& m : json_io::get_array(j, "models")) {
    if (!m.is_object()) continue;
    const Json methods = json_io::get_array(m, "supportedGenerationMethods");
    // Keeps models that list generateContent, the method articles need; a model without a method
    // list is dropped as well.
    if (std::find(methods.begin(), methods.end(), Json("generateContent")) == methods.end())
      continue;
    // Turns "models/gemini-3.5-flash" into the bare id used for quota keys and limits.
    std::string id = rx::cached("^models/").sub("", json_io::get_string(m, "name"), 1);
    if (id.find("gemini") == std::string::npos) continue;
    out.push_back({id, id});
  }
  if (out.empty()) throw WriterError("No content-generating Gemini models found for this key.");
  // Descending text order puts "gemini-3.5" ahead of "gemini-3.1". resolve_live_model relies on
  // this order when several ids fit.
  std::stable_sort(out.begin(), out.end(),
                   [](const ModelEntry& a, const ModelEntry& b) { return a.id > b.id; });
  return out;
}

std::string GeminiClient::resolve_live_model(std::string_view avoid) const {
  std::vector<ModelEntry> models;
  try {
    models = fetch_models();
  } catch (const WriterError&) {
    // An empty result means no replacement, so the caller can report the original error rather
    // than the failed listing.
    return "";
  }
  std::vector<std::string> ids;
  for (const auto& m : models)
    if (m.id != avoid) ids.push_back(m.id);
  if (ids.empty()) return "";
  // Preference is the outer loop, so an earlier entry wins wherever its match stands in the list.
  // Failing that, the first id with "flash" is taken, then the first of all.
  for (std::string_view pref : PREFERRED)
    for (const auto& id : ids)
      if (id.starts_with(pref)) return id;
  for (const auto& id : ids)
    if (unicode::lower(id).find("flash") != std::string::npos) return id;
  return ids.front();
}

}  // namespace custom_writer
