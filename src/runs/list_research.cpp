// The Varnisk research steps: the search-result research of a topic and its
// SEO terms, from the settings read when the run started.
#include "runs/list_research.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "support/regex.h"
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

std::vector<std::string> parse_seo_terms(const std::string& reply) {
  const std::string untagged = rx::sub("<[^>]+>", " ", reply);
  std::vector<std::string> terms;
  for (const std::string& piece : rx::split("[,\\n;]+", untagged)) {
    std::string t = rx::sub("^[\\s\\-\\*\\d.)]+", "", piece, 1);
    t = unicode::strip(unicode::strip_chars(unicode::strip(t), "\""));
    if (t.empty() || unicode::length(t) > 40 || unicode::split_ws(t).size() > 5) continue;
    terms.push_back(std::move(t));
  }
  return terms;
}

std::vector<std::string> seo_terms(const Json& section, const std::string& topic,
                                   const std::optional<serp_client::SerpAnalysis>& serp,
                                   const std::string& api_key, const std::string& model,
                                   const Context& ctx) {
  say(ctx, "  Extracting SEO terms for: " + topic);
  const int want = settings_keys::seo_terms_count(section);
  const bool deep = settings_keys::option_flag(section, "seo_terms_deep");
  const bool have_serp = serp && !serp->empty();

  if (deep && have_serp) {
    try {
      std::vector<std::string> urls;
      for (const serp_client::OrganicResult& r : serp->organic)
        if (!r.url.empty()) urls.push_back(r.url);
      if (!urls.empty()) {
        serp_client::TermsOptions o;
        o.keyword = topic;
        o.urls = std::move(urls);
        o.want = want;
        o.log = ctx.log;
        o.services = ctx.serp;
        serp_client::TermsResult res = serp_client::research_terms(o);
        if (res.pages_read >= 2 && !res.terms.empty()) {
          if (res.terms.size() > static_cast<std::size_t>(want)) res.terms.resize(want);
          say(ctx, "  " + std::to_string(res.terms.size()) + " SEO terms from " +
                       std::to_string(res.pages_read) + " competitor pages (TF-IDF, free).");
          return res.terms;
        }
        say(ctx, "  Too few pages readable; using model-based terms.");
      }
    } catch (const std::exception& e) {
      say(ctx,
          std::string("  Deep term fetch failed (") + e.what() + "); using model-based terms.");
    }
  }

  std::string context;
  if (have_serp) {
    try {
      context = serp_client::format_for_prompt(*serp);
    } catch (const std::exception&) {
      context.clear();
    }
  }
  const std::string ask =
      "You are an SEO analyst. From the topic and competitor context below, list the " +
      std::to_string(want) +
      " most important semantic terms, related keywords, and named entities a comprehensive, "
      "well-optimised article on this topic should include. Prefer specific, concrete terms over "
      "generic words. Return ONLY a comma-separated list on a single line, no numbering, no "
      "explanation.\n\nTOPIC: " +
      topic + "\n\nCOMPETITOR CONTEXT:\n" + (context.empty() ? std::string("(none)") : context) +
      "\n";
  std::string raw;
  try {
    const openai_client::ChatOptions co{.max_tokens = 300, .apply_format_rules = false};
    raw = ctx.chat ? ctx.chat(api_key, model, "", ask, co)
                   : openai_client::chat(api_key, model, "", ask, co);
  } catch (const std::exception& e) {
    say(ctx, std::string("  SEO term extraction failed (") + e.what() + "); continuing without.");
    return {};
  }
  std::vector<std::string> terms = parse_seo_terms(raw);
  if (terms.size() > static_cast<std::size_t>(want)) terms.resize(want);
  say(ctx, terms.empty() ? std::string("  No usable SEO terms returned.")
                         : "  " + std::to_string(terms.size()) + " SEO terms extracted.");
  return terms;
}

}  // namespace list_research
