// The research steps of the Varnisk screen: what the screen reads for them
// when a run or a preview starts, and what they report through. The steps
// themselves run in runs/list_research.
#include "ui/list_tab.h"

namespace list_tab {

list_research::Settings ListTab::research_settings() const {
  return research_src_ ? research_src_() : list_research::from_config(app_.cfg());
}

list_research::Context ListTab::research_context() const {
  return {.log = logger(), .serp = services_.serp, .chat = services_.chat};
}

}  // namespace list_tab
