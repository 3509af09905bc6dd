// The facet preview of the Varnisk screen: the button's checks, the values
// the preview works from (read here, on the Tk thread), and the listing it
// hands back. The preview itself runs in runs/list_preview.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "runs/list_preview.h"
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
  const settings_tab::ModelsPanel::Form& sf = app_.settings().models().form();
  list_preview::Request req;
  req.api_key = unicode::strip(sf.openai_key.get());
  if (req.api_key.empty()) {
    tk::show_warning(in, "Missing key", "Add your OpenAI API key in Settings first.");
    return;
  }
  if (openai_models::is_section_header(sf.openai_model.get())) {
    tk::show_warning(in, "Not a model", std::string(openai_models::NOT_A_MODEL));
    return;
  }
  // A box that does not hold a number ends the press here, before any thread.
  req.topic = all.front();
  try {
    req.target = form_.target.get();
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
  req.plan = varnisk_client::plan_counts(req.target, overgen);
  req.model = openai_models::strip_hint(sf.openai_model.get());
  req.style_prompt = list_style_prompt();
  req.content_type = form_.content_type.get();
  req.research = research_settings();

  const unsigned generation = ++preview_started_;
  // The listing goes to the Tk thread as one step, after the lines logged
  // before it.
  list_preview::Callbacks cb{.research = research_context(),
                             .listing = [this, poster = in.poster(), generation,
                                         topic = req.topic](std::vector<std::string> lines) {
                               helpers_.post(poster,
                                             [this, generation, topic, lines = std::move(lines)] {
                                               show_preview(generation, topic, lines);
                                             });
                             }};
  helpers_.start([req = std::move(req), cb = std::move(cb)] { list_preview::run(req, cb); },
                 logger());
}

void ListTab::show_preview(unsigned generation, const std::string& topic,
                           const std::vector<std::string>& lines) {
  // A newer preview that has already shown its facets keeps the last word.
  if (generation < preview_shown_) {
    append_log_now("  (The facets of this earlier preview of \"" + topic +
                   "\" arrived after a newer preview's; they are not shown.)");
    return;
  }
  preview_shown_ = generation;
  for (const std::string& l : lines) append_log_now(l);
}

}  // namespace list_tab
