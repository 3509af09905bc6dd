// The Settings section of the main window.
#include "ui/list_app.h"

namespace list_app {

void VarniskApp::build_settings_tab() {
  // The settings form comes with the Settings screen; until then the page is empty.
  make_scrollable(section_bodies.at("settings"));
}

}  // namespace list_app
