// Entry points of the Custom Writer screen whose sub-tabs and dialogs are
// still to come: each has the least body that keeps the screen usable. The
// block of each moves to its own source when that part is built.
#include "ui/custom_writer_tab.h"

namespace custom_writer_tab {

// ---- Bulk sub-tab -------------------------------------------------------------
void CustomWriterTab::build_bulk(const tk::Widget& f) { (void)f; }

}  // namespace custom_writer_tab
