// One list article from one topic keyword, step by step.
#include <cmath>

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

}  // namespace

ListArticle generate_list_article(std::string_view api_key, std::string_view model,
                                  std::string_view style_prompt_in, std::string_view keyword,
                                  long long target_items, const std::string& site_key,
                                  const ArticleOptions& options) {
  const auto log = [&](const std::string& msg) { log_line(options.log, msg); };
  const auto n = [](long long v) { return std::to_string(v); };

  std::string style_prompt(style_prompt_in);
  try {
    const std::string clause = languages::language_instruction(options.language);
    if (!clause.empty()) style_prompt += clause;
  } catch (...) {
    // Best effort: the article is written without the language clause.
  }
  if (!options.seo_terms.empty())
    style_prompt +=
        "\n\nSEMANTIC SEO TERMS: where it fits naturally, incorporate these related terms and "
        "entities across the article (in items, the intro, and the conclusion). Do not force them "
        "or make items awkward \xE2\x80\x94 skip any that don't fit the piece: " +
        unicode::join(options.seo_terms, ", ") + ".";

  const ContentType& ct = get_content_type(options.content_type);
  const std::string head_term_for_sat = _head_term(keyword);
  const CountPlan plan = plan_counts(target_items, options.overgen_ratio);
  long long facet_count = plan.facet_count;
  const long long per_facet = plan.per_facet;

  std::vector<ListFacet> facets = options.facets;
  if (facets.empty()) {
    log("  Deriving " + n(facet_count) + " facets...");
    const serp_client::SerpAnalysis* serp =
        options.serp_analysis ? &*options.serp_analysis : nullptr;
    facets = derive_facets(api_key, model, style_prompt, keyword, facet_count, options.content_type,
                           serp);
    if (serp && !serp->empty()) {
      std::vector<std::string> names;
      for (const auto& f : facets) names.push_back(f.name);
      const auto gaps = serp_client::coverage_gaps(*serp, names, _head_term(keyword));
      if (!gaps.novel.empty())
        log("  SERP: " + n(static_cast<long long>(gaps.novel.size())) +
            " facet(s) no competitor covers -- " + unicode::join(first_n(gaps.novel, 3), "; "));
      if (!gaps.missed.empty())
        log("  SERP: subtopics 3+ competitors cover that we skipped -- " +
            unicode::join(first_n(gaps.missed, 4), "; "));
    }
  }
  facet_count = static_cast<long long>(facets.size());

  const long long batches = (facet_count + FACET_BATCH_SIZE - 1) / FACET_BATCH_SIZE;
  log("  Type: " + options.content_type + " (" + n(ct.min_words) + "-" + n(ct.max_words) +
      " words per item)");
  log("  Generating " + n(per_facet) + " items x " + n(facet_count) + " facets (~" +
      n(facet_count * per_facet) + " total, culling to " + n(target_items) + ")...");
  log("  Generating " + n(facet_count) + " facet(s) in " + n(batches) + " batch call(s) of up to " +
      n(FACET_BATCH_SIZE) + " facet(s) each...");

  FacetItems generated;
  for (std::size_t g = 0; g < facets.size(); g += FACET_BATCH_SIZE) {
    const std::vector<ListFacet> group(
        facets.begin() + static_cast<long>(g),
        facets.begin() + static_cast<long>(std::min(facets.size(), g + FACET_BATCH_SIZE)));
    const FacetItems batch = generate_facet_items_batch(api_key, model, style_prompt, keyword,
                                                        group, per_facet, options.content_type);
    for (const auto& f : group) {
      if (const auto* items = batch.find(f.name)) {
        generated.set(f.name, *items);
      } else {
        log("    " + f.name + ": missing from batched response, retrying as its own call...");
        generated.set(f.name, generate_facet_items(api_key, model, style_prompt, keyword, f,
                                                   per_facet, options.content_type));
      }
    }
  }

  FacetItems facet_items;
  long long total_dropped_len = 0;
  const long long thin_floor = std::max<long long>(3, per_facet / 3);
  for (const auto& f : facets) {
    const auto* found = generated.find(f.name);
    const std::vector<std::string> items = found ? *found : std::vector<std::string>{};
    const BoundHeading band = _bind_modifier(f.name, ct);
    LengthGate gate = enforce_length(items, band.min_words, band.max_words, ct.max_sentences);
    auto kept_n = [&] { return static_cast<long long>(gate.kept.size()); };
    if (!gate.dropped.empty() && kept_n() < thin_floor) {
      log("    " + f.name + ": " + n(kept_n()) + " of " + n(per_facet) +
          " survived the length gate (" + n(static_cast<long long>(gate.dropped.size())) +
          " dropped) -- retrying solo...");
      LengthGate retry = enforce_length(generate_facet_items(api_key, model, style_prompt, keyword,
                                                             f, per_facet, options.content_type),
                                        band.min_words, band.max_words, ct.max_sentences);
      if (retry.kept.size() > gate.kept.size()) {
        gate = std::move(retry);
        log("      Solo retry recovered " + n(kept_n()) + " items.");
      } else {
        log("      Solo retry didn't improve on " + n(kept_n()) + "; keeping those.");
      }
    }
    total_dropped_len += static_cast<long long>(gate.dropped.size());
    facet_items.set(f.name, gate.kept);
    std::string line = "    " + f.name + ": " + n(kept_n()) + " items";
    if (!gate.dropped.empty())
      line += " (" + n(static_cast<long long>(gate.dropped.size())) + " wrong length, dropped)";
    log(line);
    if (!gate.dropped.empty() && kept_n() < thin_floor)
      log("      WARNING: this section kept only " + n(kept_n()) + " of " + n(per_facet) +
          " items. It will look thin. Consider re-running, or drop the facet.");
    if (ct.wordplay_expected && !gate.kept.empty()) {
      const double score = wordplay_score(gate.kept, keyword);
      if (score < 0.35)
        log("      WARNING: little detectable wordplay in this section (" +
            n(static_cast<long long>(score * 100)) + "%). It may have drifted into plain prose.");
    }
    if (!gate.kept.empty()) {
      FacetItems one;
      one.set(f.name, gate.kept);
      const auto pairs = sentiment_saturation(
          one, {.top_n = 3, .threshold = 0.5, .min_items = 6, .head_term = head_term_for_sat});
      if (!pairs.empty()) log("      NOTE: this section leans on -- " + pairs_text(pairs));
    }
  }

  if (total_dropped_len != 0)
    log("  Dropped " + n(total_dropped_len) + " items for being outside the " + n(ct.min_words) +
        "-" + n(ct.max_words) + " word range" +
        (ct.max_sentences != 0 ? " or over " + n(ct.max_sentences) + " sentence(s)." : "."));
  const auto across = sentiment_saturation(facet_items, {.head_term = head_term_for_sat});
  if (!across.empty()) {
    log("  NOTE: repeated vocabulary across items -- " + pairs_text(across));
    log("        If several of these are near-synonyms, the facets have likely collapsed into one "
        "theme. Re-run 'Preview facets' for a different split.");
  }

  log("  Culling duplicates...");
  CullResult cull = cull_to_target(site_key, facet_items, target_items,
                                   {.dedupe_across_articles = options.dedupe_across_articles,
                                    .wordplay_expected = ct.wordplay_expected});
  const CullReport& report = cull.report;
  if (report.short_of_target)
    log("  NOTE: only " + n(report.kept) + " unique items survived (target was " + n(target_items) +
        "). Shipping the good ones rather than padding with filler.");
  log("  Kept " + n(report.kept) + " (dropped " + n(report.dropped_internal) + " internal dupes, " +
      n(report.dropped_corpus) + " already on this site)");
  const auto& warnings = report.device_warnings;
  if (!warnings.empty()) {
    log("  NOTE: " + n(static_cast<long long>(warnings.size())) +
        " item(s) reuse a punning device already used " + n(MAX_DEVICE_REUSE) +
        "+ times. Not dropped -- worth a glance:");
    for (std::size_t i = 0; i < warnings.size() && i < 5; ++i)
      log("      [" + unicode::join(warnings[i].devices, ", ") + "] " +
          unicode::prefix(warnings[i].item, 60));
    if (warnings.size() > 5)
      log("      ...and " + n(static_cast<long long>(warnings.size()) - 5) + " more.");
  }

  std::vector<Citation> citations = detect_citations(cull.kept);
  if (!citations.empty())
    log("  WARNING: " + n(static_cast<long long>(citations.size())) +
        " scripture reference(s) found. Verify these before publishing -- models invent verse "
        "numbers.");

  const std::vector<std::string> names = cull.kept.keys();
  const long long count = report.kept;
  log("  Writing intro...");
  std::string intro = generate_list_intro(api_key, model, style_prompt, keyword, names, count);
  log("  Writing title...");
  std::string title =
      generate_title(api_key, model, style_prompt, keyword, count, names, options.language);
  log("  Writing conclusion...");
  auto [heading, body] = generate_conclusion(api_key, model, style_prompt, keyword, count, names);
  std::string outbound;
  if (options.outbound_link) {
    log("  Adding an outbound authority link...");
    outbound = generate_outbound_link(api_key, model, style_prompt, keyword);
  }

  ListArticle a;
  a.keyword = std::string(keyword);
  a.title = std::move(title);
  a.intro = std::move(intro);
  a.conclusion = std::move(body);
  a.conclusion_heading = std::move(heading);
  a.facets = std::move(cull.kept);
  a.report = cull.report;
  a.citations = std::move(citations);
  a.item_count = report.kept;
  a.outbound_link = options.outbound_link;
  a.outbound_html = std::move(outbound);
  return a;
}

}  // namespace varnisk_client
