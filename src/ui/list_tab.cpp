#include "ui/list_tab.h"

#include "support/json_io.h"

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

std::set<std::string> ListTab::published_topics() const {
  const std::lock_guard<std::mutex> lock(run_mu_);
  return published_topic_set_;
}

}  // namespace list_tab
