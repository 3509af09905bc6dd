#include "ui/list_tab.h"

#include "lists/corpus.h"
#include "support/json_io.h"
#include "ui/settings_tab.h"

namespace list_tab {

ListTab::ListTab(list_app::VarniskApp& app) : app_(app) {
  // The resume set of an interrupted batch. A hand-edited value of another
  // shape gives an empty set; entries that are not texts are skipped.
  const Json resume = app_.cfg().get("list_resume");
  if (resume.is_object()) {
    const Json topics = json_io::get_array(resume, "published_topics");
    for (const Json& t : topics)
      if (t.is_string()) published_topic_set_.insert(t.get<std::string>());
  }
}

void ListTab::build() {
  // The Varnisk form comes with the Varnisk screen; until then the page is empty.
  app_.make_scrollable(app_.section_body("list"));
}

void ListTab::refresh_corpus_count() {
  // The count label comes with the Varnisk form; without it there is nothing to show.
  if (!list_corpus_label_) return;
  const std::string site = app_.settings().active_site().get();
  if (site.empty()) {
    list_corpus_label_.configure({{"-text", ""}});
    return;
  }
  int n = 0;
  try {
    n = corpus::count_for_site(site);
  } catch (...) {
    n = 0;  // a corpus that cannot be read shows no items
  }
  list_corpus_label_.configure({{"-text", std::to_string(n) + " items remembered for this site"}});
}

std::set<std::string> ListTab::published_topics() const {
  const std::lock_guard<std::mutex> lock(run_mu_);
  return published_topic_set_;
}

}  // namespace list_tab
