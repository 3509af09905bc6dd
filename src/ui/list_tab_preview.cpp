// The facet preview of the Varnisk screen: how the first topic would be split
// into facets, with the count plan, the research lines and the coverage gaps,
// written to the log without generating any item.
#include <exception>
#include <string>
#include <vector>

#include "support/openai_models.h"
#include "support/unicode.h"
#include "ui/list_tab.h"
#include "ui/settings_tab.h"

namespace list_tab {

void ListTab::preview_facets() {
  tk::Interp& in = app_.root();
  const std::vector<std::string> all = topics();
  if (all.empty()) {
    tk::show_warning(in, "No topics", "Add at least one topic, one per line.");
    return;
  }
  const settings_tab::SettingsTab::Form& sf = app_.settings().form();
  if (unicode::strip(sf.openai_key.get()).empty()) {
    tk::show_warning(in, "Missing key", "Add your OpenAI API key in Settings first.");
    return;
  }
  // A box that does not hold a number ends the press here, before any thread.
  PreviewJob job;
  job.topic = all.front();
  try {
    job.target = form_.target.get();
  } catch (const std::exception&) {
    tk::show_warning(in, "Check the numbers", "Items per article must be a whole number.");
    return;
  }
  double overgen = 0;
  try {
    overgen = form_.overgen.get();
  } catch (const std::exception&) {
    tk::show_warning(in, "Check the numbers", "The over-generation ratio must be a number.");
    return;
  }
  job.plan = varnisk_client::plan_counts(job.target, overgen);
  job.generation = ++preview_started_;
  list_app::DaemonThread::start([this, job] { run_preview(job); }, logger());
}

void ListTab::run_preview(const PreviewJob& job) {
  tk::Interp& in = app_.root();
  const varnisk_client::CountPlan& p = job.plan;
  log("\n=== Facet preview: " + job.topic + " ===");
  log("  Plan: " + std::to_string(p.facet_count) + " facets x " + std::to_string(p.per_facet) +
      " items = " + std::to_string(p.total_generated) + " generated, culled to " +
      std::to_string(job.target));

  const std::optional<serp_client::SerpAnalysis> serp = run_serp_research(job.topic);

  std::vector<varnisk_client::ListFacet> facets;
  try {
    // The settings as they are now, read by the Tk thread while this one waits.
    std::string key, model, style, content_type;
    in.run_sync([&] {
      const settings_tab::SettingsTab::Form& sf = app_.settings().form();
      key = unicode::strip(sf.openai_key.get());
      model = openai_models::strip_hint(sf.openai_model.get());
      style = list_style_prompt();
      content_type = form_.content_type.get();
    });
    facets = varnisk_client::derive_facets(key, model, style, job.topic, p.facet_count,
                                           content_type, serp ? &*serp : nullptr);
  } catch (const std::exception& e) {
    log(std::string("  ERROR: ") + e.what());
    return;
  }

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
          serp_client::coverage_gaps(*serp, names, varnisk_client::_head_term(job.topic));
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

  // The listing goes to the Tk thread as one step, after the lines above. A
  // newer preview that has already shown its facets keeps the last word.
  in.post([this, job, lines = std::move(lines)] {
    if (job.generation < preview_shown_) {
      append_log_now("  (The facets of this earlier preview of \"" + job.topic +
                     "\" arrived after a newer preview's; they are not shown.)");
      return;
    }
    preview_shown_ = job.generation;
    for (const std::string& l : lines) append_log_now(l);
  });
}

}  // namespace list_tab
