// The Varnisk list batch: "Generate & Publish" and the URL list of the last
// batch. Placeholders until the batch runner is in: they refuse plainly and
// change nothing.
#include "ui/list_tab.h"

namespace list_tab {

void ListTab::start_list_generation() {
  tk::show_info(app_.root(), "Generate & Publish",
                "Publishing list articles is not available in this build yet. Use \"Preview "
                "facets only\" to see how a topic is split.");
}

void ListTab::save_list_urls() {
  tk::show_info(app_.root(), "No URLs", "There are no URLs from the last run to save yet.");
}

}  // namespace list_tab
