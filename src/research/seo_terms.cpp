// The SEO terms of a topic: the competitor pages' TF-IDF terms, or the text
// model's list read from its reply.
#include "research/seo_terms.h"

#include <exception>
#include <optional>
#include <utility>

#include "support/regex.h"
#include "support/unicode.h"

namespace seo_terms {

std::vector<std::string> parse_reply(std::string_view reply, const ReplyRules& rules,
                                     std::size_t want) {
  const std::string untagged = rx::cached(rules.tag).sub(" ", reply);
  std::vector<std::string> terms;
  for (const std::string& piece : rx::cached("[,;\\n]+").split(untagged)) {
    if (terms.size() >= want) break;
    std::string t = rx::cached(rules.list_mark).sub("", piece, 1);
    t = unicode::strip(unicode::strip_chars(unicode::strip(t), "\""));
    if (t.empty() || unicode::length(t) > MAX_TERM_CHARS ||
        unicode::split_ws(t).size() > MAX_TERM_WORDS)
      continue;
    terms.push_back(std::move(t));
  }
  return terms;
}

std::string model_prompt(int want, std::string_view topic, std::string_view context,
                         std::string_view examples) {
  std::string concrete = "Prefer specific, concrete terms ";
  if (!examples.empty()) concrete += "(" + std::string(examples) + ") ";
  return "You are an SEO analyst. From the topic and competitor context below, list the " +
         std::to_string(want) +
         " most important semantic terms, related keywords, and named entities a comprehensive, "
         "well-optimised article on this topic should include. " +
         concrete +
         "over generic words. Return ONLY a comma-separated list on a single line, no "
         "numbering, no explanation.\n\nTOPIC: " +
         std::string(topic) + "\n\nCOMPETITOR CONTEXT:\n" +
         (context.empty() ? std::string("(none)") : std::string(context)) + "\n";
}

namespace {

// The competitor pages' terms when at least two pages were read; nothing
// (and the line that says so) when the model is to write them.
std::optional<std::vector<std::string>> deep_terms(const Request& r) {
  try {
    const serp_client::SerpAnalysis analysis = r.competitors();
    std::vector<std::string> urls;
    for (const serp_client::OrganicResult& o : analysis.organic)
      if (!o.url.empty()) urls.push_back(o.url);
    if (urls.empty()) return std::nullopt;
    serp_client::TermsResult res = serp_client::research_terms({.keyword = r.topic,
                                                                .urls = std::move(urls),
                                                                .want = r.want,
                                                                .log = r.log,
                                                                .services = r.services});
    if (res.pages_read >= 2 && !res.terms.empty()) {
      if (res.terms.size() > static_cast<std::size_t>(r.want)) res.terms.resize(r.want);
      log_line(r.log, "  " + std::to_string(res.terms.size()) + " SEO terms from " +
                          std::to_string(res.pages_read) + " competitor pages (TF-IDF, free).");
      return std::move(res.terms);
    }
    log_line(r.log, "  Too few pages readable; using model-based terms.");
  } catch (const std::exception& e) {
    log_line(r.log,
             std::string("  Deep term fetch failed (") + e.what() + "); using model-based terms.");
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> extract(const Request& r) {
  if (r.competitors) {
    if (auto terms = deep_terms(r)) return std::move(*terms);
  }
  std::string reply;
  try {
    reply = r.ask(model_prompt(r.want, r.topic, r.context, r.examples));
  } catch (const std::exception& e) {
    log_line(r.log,
             std::string("  SEO term extraction failed (") + e.what() + "); continuing without.");
    if (r.none_after_failure) log_line(r.log, "  No usable SEO terms returned.");
    return {};
  }
  std::vector<std::string> terms =
      parse_reply(reply, r.rules, r.want < 0 ? 0 : static_cast<std::size_t>(r.want));
  log_line(r.log, terms.empty() ? std::string("  No usable SEO terms returned.")
                                : "  " + std::to_string(terms.size()) + r.count_line);
  return terms;
}

}  // namespace seo_terms
