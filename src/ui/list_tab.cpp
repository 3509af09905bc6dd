// The Varnisk section of the main window.
#include "ui/list_app.h"

namespace list_app {

void VarniskApp::build_list_tab() {
  // The Varnisk form comes with the Varnisk screen; until then the page is empty.
  make_scrollable(section_bodies.at("list"));
}

}  // namespace list_app
