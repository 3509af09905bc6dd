#include "ui/settings_tab.h"

#include "ui/list_app.h"

namespace settings_tab {

SettingsTab::SettingsTab(list_app::VarniskApp& app) : app_(app) {}

void SettingsTab::build() {
  // The settings form comes with the Settings screen; until then the page is empty.
  app_.make_scrollable(app_.section_body("settings"));
}

}  // namespace settings_tab
