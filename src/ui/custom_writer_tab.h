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
  list_app::VarniskApp& app;
  config_manager::Config& cfg;
  tk::Widget parent;
};

// Builds the Custom Writer screen inside parent (the section's body) and
// returns its controller. Throws when the screen cannot be built.
std::unique_ptr<CustomWriterTab> build_custom_writer_tab(list_app::VarniskApp& app,
                                                         const tk::Widget& parent);

}  // namespace custom_writer_tab
