#include "ui/custom_writer_tab.h"

#include "support/config_manager.h"
#include "ui/list_app.h"

namespace custom_writer_tab {

CustomWriterTab::CustomWriterTab(list_app::VarniskApp& app, const tk::Widget& parent)
    : app_(app), cfg_(app.cfg()), parent_(parent), poller_(parent.interp(), msg_q_) {
  poller_.poll();
}

std::filesystem::path data_dir() {
  const std::filesystem::path dir = config_manager::config_dir() / "custom_writer";
  std::filesystem::create_directories(dir);
  return dir;
}

std::unique_ptr<CustomWriterTab> build_custom_writer_tab(list_app::VarniskApp& app,
                                                         const tk::Widget& parent) {
  // The screen's page comes with the Custom Writer; until then the section is empty.
  return std::make_unique<CustomWriterTab>(app, parent);
}

}  // namespace custom_writer_tab
