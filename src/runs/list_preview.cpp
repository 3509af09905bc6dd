// The Varnisk facet preview: the plan, the research, the facet split and its
// coverage gaps of one topic.
#include "runs/list_preview.h"

#include <exception>
#include <utility>

#include "support/openai_models.h"

namespace list_preview {

namespace {

void note(const Callbacks& cb, const std::string& line) {
  if (cb.research.log) cb.research.log(line);
}

}  // namespace

std::vector<std::string> listing_lines(const std::string& topic,
                                       const std::vector<varnisk_client::ListFacet>& facets,
                                       const std::optional<serp_client::SerpAnalysis>& serp) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < facets.size(); ++i) {
    const varnisk_client::ListFacet& f = facets[i];
    lines.push_back("  " + std::to_string(i + 1) + ". " + f.name);
    lines.push_back("       uses:   " + f.vocabulary);
    if (!f.avoid.empty()) lines.push_back("       avoids: " + f.avoid);
  }
  bool complete = true;
  if (serp && !serp->empty()) {
    try {
      std::vector<std::string> names;
      for (const varnisk_client::ListFacet& f : facets) names.push_back(f.name);
      const serp_client::CoverageGaps gaps =
          serp_client::coverage_gaps(*serp, names, varnisk_client::head_term(topic));
      std::vector<std::string> gap_lines;
      if (!gaps.novel.empty()) {
        gap_lines.push_back("");
        gap_lines.push_back("  Facets no competitor covers (" + std::to_string(gaps.novel.size()) +
                            ") -- this is your differentiation:");
        for (const std::string& n : gaps.novel) gap_lines.push_back("      + " + n);
      }
      if (!gaps.missed.empty()) {
        gap_lines.push_back("");
        gap_lines.push_back("  Subtopics 3+ competitors cover that these facets skip:");
        for (const std::string& h : gaps.missed) gap_lines.push_back("      - " + h);
      }
      lines.insert(lines.end(), gap_lines.begin(), gap_lines.end());
    } catch (const std::exception&) {
      complete = false;  // the listing stands; no closing line
    }
  }
  if (complete) {
    lines.push_back("");
    lines.push_back("  Overlapping facets produce similar items. Re-run for a different split.");
  }
  return lines;
}

void run(const Request& r, const Callbacks& cb) {
  const varnisk_client::CountPlan& p = r.plan;
  note(cb, "\n=== Facet preview: " + r.topic + " ===");
  if (openai_models::is_section_header(r.model)) {
    note(cb, "  ERROR: " + std::string(openai_models::NOT_A_MODEL));
    return;
  }
  note(cb, "  Plan: " + std::to_string(p.facet_count) + " facets x " + std::to_string(p.per_facet) +
               " items = " + std::to_string(p.total_generated) + " generated, culled to " +
               std::to_string(r.target));

  const std::optional<serp_client::SerpAnalysis> serp =
      list_research::research(r.research, r.topic, cb.research);

  std::vector<varnisk_client::ListFacet> facets;
  try {
    facets = varnisk_client::derive_facets(r.api_key, r.model, r.style_prompt, r.topic,
                                           p.facet_count, r.content_type, serp ? &*serp : nullptr);
  } catch (const std::exception& e) {
    note(cb, std::string("  ERROR: ") + e.what());
    return;
  }
  std::vector<std::string> lines = listing_lines(r.topic, facets, serp);
  if (cb.listing) cb.listing(std::move(lines));
}

}  // namespace list_preview
