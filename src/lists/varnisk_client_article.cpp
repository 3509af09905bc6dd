// One list article from one topic keyword, step by step.
#include <cmath>
#include <tuple>

#include "lists/varnisk_client.h"
#include "support/unicode.h"
#include "writing/languages.h"

namespace varnisk_client {

namespace {

std::string percent(double fraction) {
  return std::to_string(static_cast<long long>(std::nearbyint(fraction * 100.0))) + "%";
}

std::string pairs_text(const std::vector<std::pair<std::string, double>>& pairs) {
  std::vector<std::string> parts;
  for (const auto& [w, f] : pairs) parts.push_back(w + " (" + percent(f) + ")");
  return unicode::join(parts, ", ");
}

std::vector<std::string> first_n(const std::vector<std::string>& v, std::size_t n) {
  return {v.begin(), v.begin() + static_cast<long>(std::min(n, v.size()))};
}

std::string num(long long v) { return std::to_string(v); }

// What every step of one article shares.
struct ArticleCall {
  std::string_view api_key, model, keyword;
  std::string style_prompt;  // the caller's, with the language and SEO-term clauses
  const ContentType& type;
  std::string head_term;  // the keyword's head term, which the vocabulary notes leave out
  long long target_items;
  CountPlan plan;
  const ArticleOptions& options;

  void log(const std::string& msg) const { log_line(options.log, msg); }
  // Items asked for per facet, over-generation included.
  long long per_facet() const { return plan.per_facet; }
  // A facet that keeps fewer items than this after the length gate is thin.
  long long thin_floor() const { return std::max<long long>(3, per_facet() / 3); }
};

// The style prompt with the article language's clause (best effort: without
// it when the language has none or fails) and the SEO terms to work in.
std::string article_style_prompt(std::string_view style_prompt, const ArticleOptions& options) {
  std::string out(style_prompt);
  try {
    const std::string clause = languages::language_instruction(options.language);
    if (!clause.empty()) out += clause;
  } catch (...) {
    // Best effort: the article is written without the language clause.
  }
  if (!options.seo_terms.empty())
    out +=
        "\n\nSEMANTIC SEO TERMS: where it fits naturally, incorporate these related terms and "
        "entities across the article (in items, the intro, and the conclusion). Do not force them "
        "or make items awkward \xE2\x80\x94 skip any that don't fit the piece: " +
        unicode::join(options.seo_terms, ", ") + ".";
  return out;
}

// The facets the competitors' pages do not cover, and the subtopics three or
// more of them cover that the facets skip.
void log_coverage_gaps(const ArticleCall& call, const serp_client::SerpAnalysis& serp,
                       const std::vector<ListFacet>& facets) {
  std::vector<std::string> names;
  for (const auto& f : facets) names.push_back(f.name);
  const auto gaps = serp_client::coverage_gaps(serp, names, call.head_term);
  if (!gaps.novel.empty())
    call.log("  SERP: " + num(static_cast<long long>(gaps.novel.size())) +
             " facet(s) no competitor covers -- " + unicode::join(first_n(gaps.novel, 3), "; "));
  if (!gaps.missed.empty())
    call.log("  SERP: subtopics 3+ competitors cover that we skipped -- " +
             unicode::join(first_n(gaps.missed, 4), "; "));
}

// The caller's facets, or facets derived from the keyword (and the research).
std::vector<ListFacet> article_facets(const ArticleCall& call) {
  if (!call.options.facets.empty()) return call.options.facets;
  call.log("  Deriving " + num(call.plan.facet_count) + " facets...");
  const serp_client::SerpAnalysis* serp =
      call.options.serp_analysis ? &*call.options.serp_analysis : nullptr;
  std::vector<ListFacet> facets =
      derive_facets(call.api_key, call.model, call.style_prompt, call.keyword,
                    call.plan.facet_count, call.options.content_type, serp);
  if (serp && !serp->empty()) log_coverage_gaps(call, *serp, facets);
  return facets;
}

void log_generation_plan(const ArticleCall& call, long long facet_count) {
  const long long batches = (facet_count + FACET_BATCH_SIZE - 1) / FACET_BATCH_SIZE;
  call.log("  Type: " + call.options.content_type + " (" + num(call.type.min_words) + "-" +
           num(call.type.max_words) + " words per item)");
  call.log("  Generating " + num(call.per_facet()) + " items x " + num(facet_count) + " facets (~" +
           num(facet_count * call.per_facet()) + " total, culling to " + num(call.target_items) +
           ")...");
  call.log("  Generating " + num(facet_count) + " facet(s) in " + num(batches) +
           " batch call(s) of up to " + num(FACET_BATCH_SIZE) + " facet(s) each...");
}

std::vector<std::string> generate_solo(const ArticleCall& call, const ListFacet& facet) {
  return generate_facet_items(call.api_key, call.model, call.style_prompt, call.keyword, facet,
                              call.per_facet(), call.options.content_type);
}

// The items of every facet, up to FACET_BATCH_SIZE facets a call; a facet
// missing from its batch's answer gets a call of its own.
FacetItems generate_items(const ArticleCall& call, const std::vector<ListFacet>& facets) {
  FacetItems generated;
  for (std::size_t g = 0; g < facets.size(); g += FACET_BATCH_SIZE) {
    const std::vector<ListFacet> group(
        facets.begin() + static_cast<long>(g),
        facets.begin() + static_cast<long>(std::min(facets.size(), g + FACET_BATCH_SIZE)));
    const FacetItems batch =
        generate_facet_items_batch(call.api_key, call.model, call.style_prompt, call.keyword, group,
                                   call.per_facet(), call.options.content_type);
    for (const auto& f : group) {
      if (const auto* items = batch.find(f.name)) {
        generated.set(f.name, *items);
      } else {
        call.log("    " + f.name + ": missing from batched response, retrying as its own call...");
        generated.set(f.name, generate_solo(call, f));
      }
    }
  }
  return generated;
}

// One facet's items through the length gate of the band its heading binds;
// a facet the gate leaves thin is generated again on its own, and the retry
// kept when it keeps more.
LengthGate gate_facet(const ArticleCall& call, const ListFacet& f,
                      const std::vector<std::string>& items) {
  const ContentType& ct = call.type;
  const BoundHeading band = bind_modifier(f.name, ct);
  LengthGate gate = enforce_length(items, band.min_words, band.max_words, ct.max_sentences);
  auto kept_n = [&] { return static_cast<long long>(gate.kept.size()); };
  if (gate.dropped.empty() || kept_n() >= call.thin_floor()) return gate;
  call.log("    " + f.name + ": " + num(kept_n()) + " of " + num(call.per_facet()) +
           " survived the length gate (" + num(static_cast<long long>(gate.dropped.size())) +
           " dropped) -- retrying solo...");
  LengthGate retry =
      enforce_length(generate_solo(call, f), band.min_words, band.max_words, ct.max_sentences);
  if (retry.kept.size() > gate.kept.size()) {
    gate = std::move(retry);
    call.log("      Solo retry recovered " + num(kept_n()) + " items.");
  } else {
    call.log("      Solo retry didn't improve on " + num(kept_n()) + "; keeping those.");
  }
  return gate;
}

// What one facet kept, with the notes on it: a thin section, little wordplay
// where wordplay is expected, and the words the section leans on.
void log_facet_checks(const ArticleCall& call, const ListFacet& f, const LengthGate& gate) {
  const long long kept = static_cast<long long>(gate.kept.size());
  std::string line = "    " + f.name + ": " + num(kept) + " items";
  if (!gate.dropped.empty())
    line += " (" + num(static_cast<long long>(gate.dropped.size())) + " wrong length, dropped)";
  call.log(line);
  if (!gate.dropped.empty() && kept < call.thin_floor())
    call.log("      WARNING: this section kept only " + num(kept) + " of " + num(call.per_facet()) +
             " items. It will look thin. Consider re-running, or drop the facet.");
  if (gate.kept.empty()) return;
  if (call.type.wordplay_expected) {
    const double score = wordplay_score(gate.kept, call.keyword);
    if (score < 0.35)
      call.log("      WARNING: little detectable wordplay in this section (" +
               num(static_cast<long long>(score * 100)) +
               "%). It may have drifted into plain prose.");
  }
  FacetItems one;
  one.set(f.name, gate.kept);
  const auto pairs = sentiment_saturation(
      one, {.top_n = 3, .threshold = 0.5, .min_items = 6, .head_term = call.head_term});
  if (!pairs.empty()) call.log("      NOTE: this section leans on -- " + pairs_text(pairs));
}

// How many items the gate dropped in all, and the words repeated across
// every facet's items (a sign that the facets collapsed into one theme).
void log_gate_summary(const ArticleCall& call, long long dropped, const FacetItems& facet_items) {
  const ContentType& ct = call.type;
  if (dropped != 0)
    call.log("  Dropped " + num(dropped) + " items for being outside the " + num(ct.min_words) +
             "-" + num(ct.max_words) + " word range" +
             (ct.max_sentences != 0 ? " or over " + num(ct.max_sentences) + " sentence(s)." : "."));
  const auto across = sentiment_saturation(facet_items, {.head_term = call.head_term});
  if (!across.empty()) {
    call.log("  NOTE: repeated vocabulary across items -- " + pairs_text(across));
    call.log(
        "        If several of these are near-synonyms, the facets have likely collapsed into one "
        "theme. Re-run 'Preview facets' for a different split.");
  }
}

struct GatedItems {
  FacetItems items;       // every facet's items that passed, in facet order
  long long dropped = 0;  // the items of the wrong length
};

// Every facet's items that pass the length gate, in facet order.
GatedItems gate_lengths(const ArticleCall& call, const std::vector<ListFacet>& facets,
                        const FacetItems& generated) {
  FacetItems facet_items;
  long long dropped = 0;
  for (const auto& f : facets) {
    const auto* found = generated.find(f.name);
    const LengthGate gate = gate_facet(call, f, found ? *found : std::vector<std::string>{});
    dropped += static_cast<long long>(gate.dropped.size());
    facet_items.set(f.name, gate.kept);
    log_facet_checks(call, f, gate);
  }
  log_gate_summary(call, dropped, facet_items);
  return {std::move(facet_items), dropped};
}

// The items that reuse a punning device too often (kept, shown for a look).
void log_device_warnings(const std::vector<DeviceWarning>& warnings, const ArticleCall& call) {
  if (warnings.empty()) return;
  call.log("  NOTE: " + num(static_cast<long long>(warnings.size())) +
           " item(s) reuse a punning device already used " + num(MAX_DEVICE_REUSE) +
           "+ times. Not dropped -- worth a glance:");
  for (std::size_t i = 0; i < warnings.size() && i < 5; ++i)
    call.log("      [" + unicode::join(warnings[i].devices, ", ") + "] " +
             unicode::prefix(warnings[i].item, 60));
  if (warnings.size() > 5)
    call.log("      ...and " + num(static_cast<long long>(warnings.size()) - 5) + " more.");
}

// The items without repeats (within the article and, when asked, against
// the site's corpus), trimmed to the target.
CullResult cull_items(const ArticleCall& call, const std::string& site_key,
                      const FacetItems& facet_items) {
  call.log("  Culling duplicates...");
  CullResult cull = cull_to_target(site_key, facet_items, call.target_items,
                                   {.dedupe_across_articles = call.options.dedupe_across_articles,
                                    .wordplay_expected = call.type.wordplay_expected});
  const CullReport& report = cull.report;
  if (report.short_of_target)
    call.log("  NOTE: only " + num(report.kept) + " unique items survived (target was " +
             num(call.target_items) + "). Shipping the good ones rather than padding with filler.");
  call.log("  Kept " + num(report.kept) + " (dropped " + num(report.dropped_internal) +
           " internal dupes, " + num(report.dropped_corpus) + " already on this site)");
  log_device_warnings(report.device_warnings, call);
  return cull;
}

// An article with no item is never published: the sentence that says why
// ends the topic before any framing text is written.
void require_items(const CullReport& report, long long dropped_len) {
  if (report.kept > 0) return;
  const long long written = report.generated + dropped_len;
  if (written == 0)
    throw VarniskError(
        "The model wrote no list items for this topic (its replies were empty or declined the "
        "request), so nothing was published.");
  const long long wordless =
      written - dropped_len - report.dropped_internal - report.dropped_corpus;
  std::vector<std::string> why;
  if (dropped_len > 0) why.push_back(num(dropped_len) + " the wrong length");
  if (report.dropped_internal > 0)
    why.push_back(num(report.dropped_internal) +
                  (report.dropped_internal == 1 ? " repeated another" : " repeated others"));
  if (report.dropped_corpus > 0)
    why.push_back(num(report.dropped_corpus) + " already on this site");
  if (wordless > 0) why.push_back(num(wordless) + " without words");
  throw VarniskError("None of the " + num(written) +
                     " list items written for this topic survived (" + unicode::join(why, ", ") +
                     "), so nothing was published.");
}

// The scripture references among the kept items, which the user verifies.
std::vector<Citation> find_citations(const ArticleCall& call, const FacetItems& kept) {
  std::vector<Citation> citations = detect_citations(kept);
  if (!citations.empty())
    call.log("  WARNING: " + num(static_cast<long long>(citations.size())) +
             " scripture reference(s) found. Verify these before publishing -- models invent "
             "verse numbers.");
  return citations;
}

// The kept items framed: introduction, title, conclusion and (when asked)
// the outbound link, written in that order.
ListArticle frame_article(const ArticleCall& call, CullResult cull,
                          std::vector<Citation> citations) {
  const std::vector<std::string> names = cull.kept.keys();
  const long long count = cull.report.kept;
  ListArticle a;
  a.keyword = std::string(call.keyword);
  call.log("  Writing intro...");
  a.intro =
      generate_list_intro(call.api_key, call.model, call.style_prompt, call.keyword, names, count);
  call.log("  Writing title...");
  a.title = generate_title(call.api_key, call.model, call.style_prompt, call.keyword, count, names,
                           call.options.language);
  call.log("  Writing conclusion...");
  std::tie(a.conclusion_heading, a.conclusion) =
      generate_conclusion(call.api_key, call.model, call.style_prompt, call.keyword, count, names);
  if (call.options.outbound_link) {
    call.log("  Adding an outbound authority link...");
    a.outbound_html =
        generate_outbound_link(call.api_key, call.model, call.style_prompt, call.keyword);
  }
  a.facets = std::move(cull.kept);
  a.report = cull.report;
  a.citations = std::move(citations);
  a.item_count = cull.report.kept;
  a.outbound_link = call.options.outbound_link;
  return a;
}

}  // namespace

ListArticle generate_list_article(std::string_view api_key, std::string_view model,
                                  std::string_view style_prompt, std::string_view keyword,
                                  long long target_items, const std::string& site_key,
                                  const ArticleOptions& options) {
  const ArticleCall call{.api_key = api_key,
                         .model = model,
                         .keyword = keyword,
                         .style_prompt = article_style_prompt(style_prompt, options),
                         .type = get_content_type(options.content_type),
                         .head_term = head_term(keyword),
                         .target_items = target_items,
                         .plan = plan_counts(target_items, options.overgen_ratio),
                         .options = options};
  const std::vector<ListFacet> facets = article_facets(call);
  log_generation_plan(call, static_cast<long long>(facets.size()));
  const FacetItems generated = generate_items(call, facets);
  const GatedItems gated = gate_lengths(call, facets, generated);
  CullResult cull = cull_items(call, site_key, gated.items);
  require_items(cull.report, gated.dropped);
  std::vector<Citation> citations = find_citations(call, cull.kept);
  return frame_article(call, std::move(cull), std::move(citations));
}

}  // namespace varnisk_client
