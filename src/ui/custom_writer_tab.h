#pragma once
// The Custom Writer section: its controller, built into the section's body.
#include <memory>

#include "support/config_manager.h"
#include "ui/tk.h"

namespace list_app {
class VarniskApp;
}

namespace custom_writer_tab {

// The Custom Writer screen's controller. It keeps the main window and the
// very same Config map for the life of the window.
class CustomWriterTab {
 public:
  CustomWriterTab(list_app::VarniskApp& app, const tk::Widget& parent);
  CustomWriterTab(const CustomWriterTab&) = delete;
  CustomWriterTab& operator=(const CustomWriterTab&) = delete;

  list_app::VarniskApp& app() const { return app_; }
  config_manager::Config& cfg() const { return cfg_; }
  // The section's body frame, which the screen is built in.
  const tk::Widget& parent() const { return parent_; }

 private:
  list_app::VarniskApp& app_;
  config_manager::Config& cfg_;
  tk::Widget parent_;
};

// Builds the Custom Writer screen inside parent (the section's body) and
// returns its controller. Throws when the screen cannot be built.
std::unique_ptr<CustomWriterTab> build_custom_writer_tab(list_app::VarniskApp& app,
                                                         const tk::Widget& parent);

}  // namespace custom_writer_tab
