#include "ui/custom_writer_tab.h"

#include "ui/list_app.h"

namespace custom_writer_tab {

CustomWriterTab::CustomWriterTab(list_app::VarniskApp& app, const tk::Widget& parent)
    : app_(app), cfg_(app.cfg()), parent_(parent), poller_(parent.interp(), msg_q_) {
  poller_.poll();
}

std::unique_ptr<CustomWriterTab> build_custom_writer_tab(list_app::VarniskApp& app,
                                                         const tk::Widget& parent) {
  // The screen's page comes with the Custom Writer; until then the section is empty.
  return std::make_unique<CustomWriterTab>(app, parent);
}

}  // namespace custom_writer_tab
