/*
 * Routes each prompt to one of four AI clients by the model name's prefix, using settings read
 * once at construction. The constructor fixes the model, its back-end, the shared generation
 * settings and all four clients. Articles and prompt building both pass through call, which
 * refuses menu headers and then dispatches. An article may name another model and is routed
 * afresh, while prompt building and the model list stay with the configured back-end.
 */
#include "providers/custom_writer_provider.h"

#include <algorithm>
#include <cmath>

#include "support/openai_models.h"
#include "support/settings_keys.h"
#include "support/settings_value.h"
#include "support/unicode.h"

namespace custom_writer {
namespace {

// Zero, false and a string of blanks are not empty; to_int passes them on to the number rule.
bool empty_value(const Json& v) {
  return v.is_null() || (v.is_string() && v.get<std::string>().empty());
}

// A setting that only the provider reads (the Gemini request caps), read as
// a number by the settings rule (support/settings_value.h). An absent or
// empty setting (null or "") gives `def`.
std::int64_t to_int(const Json& cfg, std::string_view key, std::int64_t def) {
  if (!cfg.is_object() || !cfg.contains(key)) return def;
  const Json& v = cfg[std::string(key)];
  if (empty_value(v)) return def;
  if (auto n = settings_value::whole(v)) return *n;
  // A stored value that is no number is reported, not replaced by `def`, so a mistyped cap cannot
  // quietly turn into the default.
  throw WriterError("The setting " + std::string(key) + " must be a whole number (it is " +
                    json_io::dump(v) + ").");
}

// A setting by its one reader, a stored value that is no number reported as
// the generation's error.
template <class Read>
auto setting(Read read) {
  // Only SettingError is translated; other exceptions pass through unchanged. The return type
  // follows the reader, so one wrapper serves both the real and the whole-number settings.
  try {
    return read();
  } catch (const settings_keys::SettingError& e) {
    throw WriterError(e.what());
  }
}

}  // namespace

std::string system_prompt_of(const Json& options) {
  const std::string sp = settings_keys::option_text(options, "system_prompt");
  return sp.empty() ? DEFAULT_SYSTEM_PROMPT : sp;
}

// Sent unchanged as the system text by build_prompt_from_idea, with the user's idea as the prompt.
// The names in braces go out literally and must survive into the reply, so a renamed placeholder
// has to be renamed wherever it is filled in as well. The last rule matters because the reply is
// used as the finished prompt, with no step here that would cut away a preamble.
const std::string PROMPT_BUILDER_SYSTEM_PROMPT =
    "You are a prompt engineer for an AI article-writing tool. Given a rough, informal idea from the "
    "user, rewrite it into a single, complete, clear instruction prompt that a separate "
    "content-generation LLM will follow to write a publish-ready WordPress article in clean HTML.\n"
    "\n"
    "Rules for the prompt you write:\n"
    "- Keep the literal placeholders {topic}, {count}, {sections}, and {per_section} wherever they fit "
    "-- do not resolve them to actual numbers, they are filled in later from the real topic at run "
    "time.\n"
    "- If the user's idea implies a numbered list/roundup (\"10 ways to...\", \"tips for...\"), use "
    "{count}/{sections}/{per_section} for the structure instead of hardcoding a number, so the same "
    "prompt works for any count.\n"
    "- A number appearing in the topic does NOT automatically mean it's a list. Only treat it as a "
    "list when the number denotes a COUNT OF DISTINCT ITEMS the article will enumerate (\"10 ways "
    "to...\", \"7 tips for...\", \"50 baby names\"). A number that's a measurement, a year, a "
    "model/version, or part of the subject itself is NOT a list -- e.g. \"69 Inches in Feet\" (a unit "
    "conversion), \"2024 Tax Deadlines\" (a year), \"iPhone 15 Review\" (a product name) are "
    "ordinary informational articles with no {count}/{sections}/{per_section} at all, even though "
    "each contains a number.\n"
    "- If the idea is a NAME or DIRECTORY generator (\"fantasy dwarf names\", \"Norse names\", "
    "\"pirate ship names\") organised into several categories (male/female/unique/warrior/etc.), do "
    "NOT hardcode a fixed per-category range like \"25-60 names each\" -- that caps the article well "
    "below whatever total the real topic asks for (e.g. \"400 Norse Names\"). Instead state that the "
    "categories together must add up to {count} total names, splitting {count} roughly evenly across "
    "however many categories you define.\n"
    "- State the article's tone/voice, structure (sections/headings), what to include (intro, "
    "conclusion, FAQ, etc.), and formatting rules (clean HTML, no markdown asterisks, continuous "
    "numbering if it's a list).\n"
    "- Fold in anything specific the user mentioned (audience, style, things to avoid, required "
    "elements) as explicit instructions.\n"
    "- Do not invent facts, prices, or specifics the user didn't ask for.\n"
    "- Write only the finished prompt itself -- no preamble, no explanation, no markdown code fences, "
    "no quotation marks around it.";

// Case and outer blanks do not matter: " Gemini-3-flash-preview" gives "gemini". The prefix must
// stand at the very start, so "models/gemini-x" gives "openai", as does any unknown or empty name.
std::string provider_for_model(std::string_view model) {
  const std::string m = unicode::lower(unicode::strip(model));
  if (m.starts_with("gemini")) return "gemini";
  if (m.starts_with("claude")) return "anthropic";
  if (m.starts_with("cf-free")) return "cloudflare";
  return "openai";
}

// Members are initialised in the order the class declares them, and `active` is computed from
// `model`, so `model` must stay declared first. All clients are built whichever one is active,
// because generate_article may be given a model of another back-end. An absent or empty Gemini cap
// becomes an override of 0. An empty OpenAI key does not fail here but at that client's first
// request.
Provider::Provider(const Json& cfg, std::filesystem::path quota_path, ClientEnv env)
    : model(settings_keys::writing_model(cfg)),
      active(provider_for_model(model)),
      system_prompt(system_prompt_of(settings_keys::options(cfg))),
      temperature(setting([&] { return settings_keys::real(cfg, "temperature"); })),
      max_tokens(setting([&] { return settings_keys::whole(cfg, "max_tokens"); })),
      openai_(settings_keys::text(cfg, "openai_api_key"), env),
      gemini_(settings_keys::text(cfg, "gemini_api_key"), std::move(quota_path),
              to_int(settings_keys::options(cfg), "gemini_rpd", 0),
              to_int(settings_keys::options(cfg), "gemini_rpm", 0), env),
      anthropic_(settings_keys::text(cfg, "anthropic_api_key"), env),
      cloudflare_(settings_keys::text(cfg, "cf_worker_url"),
                  settings_keys::text(cfg, "cf_worker_secret"), env) {
  // The floor is not a constructor argument of OpenAIClient, so it is set once the client exists.
  // A bad value still throws out of the constructor, and no Provider results.
  openai_.max_tokens_floor =
      setting([&] { return settings_keys::whole(cfg, "openai_max_tokens"); });
}

GeneratedArticle Provider::call(const std::string& backend, std::string_view prompt,
                                std::string_view m, std::int64_t max_tok, std::string_view system,
                                double temp, bool raw) const {
  // Tested ahead of the dispatch, so a header is refused whichever back-end its text would route
  // to.
  if (openai_models::is_section_header(m))
    throw WriterError(std::string(openai_models::NOT_A_MODEL));
  if (backend == "gemini") return gemini_.generate_article(prompt, m, max_tok, system, temp, raw);
  if (backend == "anthropic")
    return anthropic_.generate_article(prompt, m, max_tok, system, temp, raw);
  if (backend == "cloudflare")
    return cloudflare_.generate_article(prompt, m, max_tok, system, temp, raw);
  // The fallback for any other name, matching the default of provider_for_model. A new back-end
  // needs a branch here, there and in fetch_models, or its requests end up at OpenAI.
  return openai_.generate_article(prompt, m, max_tok, system, temp, raw);
}

GeneratedArticle Provider::generate_article(std::string_view prompt, std::string_view m) const {
  const std::string in_use = m.empty() ? model : std::string(m);
  // The back-end comes from the model in use, not from `active`: with a Gemini model configured, a
  // "claude..." argument goes to Anthropic. Token limit, system prompt and temperature remain the
  // configured ones.
  return call(provider_for_model(in_use), prompt, in_use, max_tokens, system_prompt, temperature,
              false);
}

std::string Provider::build_prompt_from_idea(std::string_view raw_idea) const {
  const std::string idea = unicode::strip(raw_idea);
  // Returns before any request, so a blank idea costs nothing.
  if (idea.empty()) return "";
  // Keeps the configured limit within 600 to 1500: 4000 becomes 1500, 1000 stays, 200 becomes 600.
  const std::int64_t limit = std::max<std::int64_t>(600, std::min<std::int64_t>(max_tokens, 1500));
  // Raw mode keeps the reply whole, since a prompt has no title to split off. `active` and `model`
  // are passed as a pair; both are public fields, so code that changes one must change the other
  // or the request reaches the wrong client.
  GeneratedArticle r = call(active, idea, model, limit, PROMPT_BUILDER_SYSTEM_PROMPT, 0.4, true);
  return unicode::strip(r.content);
}

QuotaStatus Provider::gemini_quota(std::string_view m) const {
  // No routing takes place: the Gemini client is asked about the name even when it belongs to
  // another back-end.
  return gemini_.daily_quota_status(m.empty() ? std::string_view(model) : m);
}

std::vector<ModelEntry> Provider::fetch_models() const {
  if (active == "gemini") return gemini_.fetch_models();
  if (active == "anthropic") return anthropic_.fetch_models();
  if (active == "cloudflare") return cloudflare_.fetch_models();
  return openai_.fetch_models();
}

}  // namespace custom_writer
