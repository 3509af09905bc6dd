#pragma once
// The Settings section of the main window: the global settings form and the
// WordPress site profiles, with the variables the other sections read.
#include "ui/tk.h"

namespace list_app {
class VarniskApp;
}

namespace settings_tab {

// The Settings screen. The main window makes it before any section is built
// and builds it first, since the other sections read its variables.
class SettingsTab {
 public:
  explicit SettingsTab(list_app::VarniskApp& app);
  SettingsTab(const SettingsTab&) = delete;
  SettingsTab& operator=(const SettingsTab&) = delete;

  // Builds the form into the section's body. Throws when it cannot be built;
  // what was built before stays.
  void build();

  // The name of the chosen site profile, shared by every site picker. The
  // form creates it; until then the handle is empty and reading it throws,
  // so the sections built after a failed Settings build fail as well.
  const tk::StringVar& active_site() const { return var_active_site_; }
  // True while a site profile is being loaded into the site form.
  bool loading_site() const { return loading_site_; }

 private:
  list_app::VarniskApp& app_;
  bool loading_site_ = false;
  tk::StringVar var_active_site_;
};

}  // namespace settings_tab
