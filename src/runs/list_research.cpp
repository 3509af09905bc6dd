// The Varnisk research steps: the search-result research of a topic and its
// SEO terms, from the settings read when the run started.
#include "runs/list_research.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include "support/settings_keys.h"
#include "support/settings_value.h"
#include "support/unicode.h"

namespace list_research {

namespace {

// The results count as the Settings form reads its number boxes: a whole
// or real number (cut toward zero), by the settings rule.
int read_count(const std::string& text) {
  const std::optional<double> v = settings_value::real(text);
  if (!v || std::fabs(*v) >= 2147483648.0)
    throw std::invalid_argument("Results to read must be a whole number; it reads '" + text + "'.");
  return static_cast<int>(std::trunc(*v));
}

void say(const Context& ctx, const std::string& line) {
  if (ctx.log) ctx.log(line);
}

}  // namespace

Settings from_config(const config_manager::Config& c) {
  return c.read([](const Json& map) {
    Settings s;
    s.enabled = settings_keys::flag(map, "serp_enabled");
    s.provider = settings_keys::text(map, "serp_provider");
    s.serper_key = settings_keys::text(map, "serper_api_key");
    s.scrapeowl_key = settings_keys::text(map, "scrapeowl_api_key");
    try {
      s.num_results = std::to_string(settings_keys::whole(map, "serp_num_results"));
    } catch (const settings_keys::SettingError&) {
      // Kept as stored: the research step says that it is no number.
      s.num_results = json_io::dump(map.at("serp_num_results"));
    }
    s.fetch_headings = settings_keys::flag(map, "serp_fetch_headings");
    s.use_premium_proxies = settings_keys::flag(map, "serp_use_premium_proxies");
    return s;
  });
}

std::optional<serp_client::SerpAnalysis> research(const Settings& s, const std::string& topic,
                                                  const Context& ctx) {
  if (!s.enabled) return std::nullopt;
  try {
    serp_client::ResearchOptions o;
    o.keyword = topic;
    o.provider = s.provider;
    o.serper_key = unicode::strip(s.serper_key);
    o.scrapeowl_key = s.provider == "scrapeowl" ? unicode::strip(s.scrapeowl_key) : std::string();
    o.num_results = read_count(s.num_results);
    o.fetch_headings = s.fetch_headings;
    o.use_premium_proxies = s.use_premium_proxies;
    o.log = ctx.log;
    o.services = ctx.serp;
    return serp_client::research(o);
  } catch (const std::exception& e) {
    say(ctx, std::string("  SERP research failed (") + e.what() +
                 "). Continuing with ungrounded facets.");
    return std::nullopt;
  }
}

std::vector<std::string> seo_terms(const Json& section, const std::string& topic,
                                   const std::optional<serp_client::SerpAnalysis>& serp,
                                   const std::string& api_key, const std::string& model,
                                   const Context& ctx) {
  say(ctx, "  Extracting SEO terms for: " + topic);
  const int want = settings_keys::seo_terms_count(section);
  const bool deep = settings_keys::option_flag(section, "seo_terms_deep");
  const bool have_serp = serp && !serp->empty();

  ::seo_terms::Request r{.topic = topic, .want = want, .log = ctx.log, .services = ctx.serp};
  // The pages the topic's research found.
  if (deep && have_serp) r.competitors = [&serp] { return *serp; };
  r.ask = [&](const std::string& prompt) {
    const openai_client::ChatOptions co{.max_tokens = 300, .apply_format_rules = false};
    return ctx.chat ? ctx.chat(api_key, model, "", prompt, co)
                    : openai_client::chat(api_key, model, "", prompt, co);
  };
  if (have_serp) {
    try {
      r.context = serp_client::format_for_prompt(*serp);
    } catch (const std::exception&) {
      r.context.clear();
    }
  }
  r.rules = TERM_REPLY_RULES;
  return ::seo_terms::extract(r);
}

}  // namespace list_research
