// Entry points of the Custom Writer screen whose sub-tabs and dialogs are
// still to come: each has the least body that keeps the screen usable. The
// block of each moves to its own source when that part is built.
#include "ui/custom_writer_tab.h"

namespace custom_writer_tab {

// ---- option panels ----------------------------------------------------------
tk::Widget CustomWriterTab::site_line(const tk::Widget& parent) {
  (void)parent;
  return {};
}
tk::Widget CustomWriterTab::research_controls(const tk::Widget& parent, const std::string& tint) {
  (void)parent;
  (void)tint;
  return {};
}
void CustomWriterTab::slug_control(const tk::Widget& parent, const std::string& tint) {
  (void)parent;
  (void)tint;
}
void CustomWriterTab::image_controls(const tk::Widget& parent, const std::string& tint) {
  (void)parent;
  (void)tint;
}
tk::Widget CustomWriterTab::image_instructions_box(const tk::Widget& parent,
                                                   const std::string& tint) {
  (void)parent;
  (void)tint;
  return {};
}

// ---- Bulk sub-tab -------------------------------------------------------------
void CustomWriterTab::build_bulk(const tk::Widget& f) { (void)f; }

// ---- History sub-tab ----------------------------------------------------------
void CustomWriterTab::build_history(const tk::Widget& f) { (void)f; }
void CustomWriterTab::refresh_history() {}

}  // namespace custom_writer_tab
