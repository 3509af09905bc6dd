// The History sub-tab: the newest jobs of the job store, reloaded on demand
// and after each run, and the deletion of selected jobs.
#include <algorithm>
#include <exception>

#include "support/settings_value.h"
#include "support/unicode.h"
#include "ui/custom_writer_tab.h"

namespace custom_writer_tab {

namespace {

using custom_writer::JobRow;

constexpr const char* DETAIL_FG = "#6B7280";
constexpr const char* ERROR_FG = "#DC2626";
// The limit applies to the text shown in the list. The stored job name keeps its full length.
constexpr std::size_t TITLE_CHARS = 80;

struct Column {
  const char* id;
  const char* heading;
  int width;
};
// The order is a contract. refresh() fills the cells in this order, delete_selected() takes the id
// from the first cell, and show_selection_detail() reads cell 0 as the id, cell 2 as the status
// and the last cell as the message. Moving a column means changing all three.
constexpr Column COLUMNS[] = {{"id", "Id", 40},           {"when", "When", 140},
                              {"status", "Status", 90},   {"provider", "Provider", 70},
                              {"title", "Title", 360},    {"post", "Post", 70},
                              {"message", "Message", 220}};

// Turns any stored value into cell text without throwing on gaps: a missing key, a null or a row
// that is no object gives an empty string. Strings are returned without quotes, other values as
// their JSON text, so the number 42 becomes "42".
std::string text_of(const JobRow& row, const char* key) {
  if (!row.is_object() || !row.contains(key)) return {};
  const Json& v = row.at(key);
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// A post id of 0 is shown as an empty cell. Going through text_of() makes the number 0 and the
// string "0" behave alike.
std::string post_cell(const JobRow& row) {
  const std::string post = text_of(row, "post_id");
  return post == "0" ? std::string() : post;
}

// The job's message (a failure, a paused run's reason or a completed job's
// warning) on one line; none while the job is being run again.
std::string message_of(const JobRow& row) {
  if (text_of(row, "status") == "processing") return {};
  std::string msg = unicode::strip(text_of(row, "error_msg"));
  // Each control character is replaced by one space, so a "\r\n" inside the message becomes two
  // spaces. Those at the ends are already stripped.
  std::replace_if(
      msg.begin(), msg.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return msg;
}

}  // namespace

void HistoryTab::build(const tk::Widget& f, bool load_now) {
  const tk::Widget bar = tk::make(f, "ttk::frame");
  bar.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(10, 4)}});
  tk::make(
      bar, "ttk::button",
      {{"-text", "Refresh"}, {"-command", tk::Arg(std::function<void()>([this] { refresh(); }))}})
      .pack({{"-side", "left"}});
  tk::make(bar, "ttk::button",
           {{"-text", "Delete selected"},
            {"-command", tk::Arg(std::function<void()>([this] { delete_selected(); }))}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});

  std::vector<tk::Arg> ids;
  for (const Column& c : COLUMNS) ids.emplace_back(c.id);
  hist_ = tk::make(
      f, "ttk::treeview",
      {{"-columns", tk::Arg::list(std::move(ids))}, {"-show", "headings"}, {"-height", 16}});
  for (const Column& c : COLUMNS) {
    hist_.call({"heading", c.id, "-text", c.heading});
    hist_.call({"column", c.id, "-width", c.width, "-anchor", "w"});
  }
  // The detail line sits under the list and keeps its place when the page is short.
  detail_ = tk::make(
      f, "ttk::label",
      {{"-text", ""}, {"-foreground", DETAIL_FG}, {"-wraplength", 980}, {"-justify", "left"}});
  detail_.pack({{"-side", "bottom"}, {"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(0, 8)}});
  hist_.pack({{"-fill", "both"}, {"-expand", true}, {"-padx", 8}, {"-pady", tk::Arg::pair(0, 8)}});
  hist_.bind("<<TreeviewSelect>>",
             tk::handler([this](const tk::Event&) { show_selection_detail(); }));
  if (load_now) {
    refresh();
  } else {
    // Map fires each time the list becomes visible. The loaded_ flag makes the first showing load
    // the jobs and lets later ones keep the list as it is.
    hist_.bind("<Map>", tk::handler([this](const tk::Event&) {
                 if (!loaded_) refresh();
               }));
  }
}

void HistoryTab::refresh() {
  // Before build() there is no list widget, so an early call does nothing.
  if (!hist_) return;
  // The empty string names the tree's invisible root. The item ids are copied into a vector first,
  // so deleting rows does not disturb the loop.
  for (const std::string& item : hist_.interp().call_list({hist_.path(), "children", ""}))
    hist_.call({"delete", item});
  detail_.configure({{"-text", ""}, {"-foreground", DETAIL_FG}});
  // Set before the store is read, so a failed read is not repeated each time the page is shown.
  // The Refresh button still tries again.
  loaded_ = true;

  std::vector<JobRow> jobs;
  try {
    jobs = store_().get_jobs("", HISTORY_LIMIT);
  } catch (const std::exception& e) {
    // The list is already empty here. The reason goes into the detail line in red, and the
    // exception then continues to the caller.
    detail_.configure({{"-text", std::string("Couldn't read the job history: ") + e.what()},
                       {"-foreground", ERROR_FG}});
    throw;
  }
  // Jobs queued in the same second keep their queueing order, newest first.
  std::stable_sort(jobs.begin(), jobs.end(), [](const JobRow& a, const JobRow& b) {
    const std::string ca = text_of(a, "created_at"), cb = text_of(b, "created_at");
    if (ca != cb) return ca > cb;
    return a.value("id", std::int64_t{0}) > b.value("id", std::int64_t{0});
  });
  for (const JobRow& job : jobs) {
    std::vector<tk::Arg> values{text_of(job, "id"),
                                text_of(job, "created_at"),
                                text_of(job, "status"),
                                text_of(job, "provider"),
                                unicode::prefix(text_of(job, "job_name"), TITLE_CHARS),
                                post_cell(job),
                                message_of(job)};
    hist_.call({"insert", "", "end", "-values", tk::Arg::list(std::move(values))});
  }
}

// Takes the ids from the list's own cells and deletes job by job. A row without a usable id is
// passed over, and the final refresh shows what the store really holds, even if some deletions
// failed.
void HistoryTab::delete_selected() {
  if (!hist_) return;
  const std::vector<std::string> selected = hist_.interp().call_list({hist_.path(), "selection"});
  if (selected.empty()) return;
  for (const std::string& item : selected) {
    try {
      const std::vector<std::string> values =
          hist_.interp().call_list({hist_.path(), "item", item, "-values"});
      if (values.empty()) continue;
      const std::optional<std::int64_t> id = settings_value::whole(values.front());
      if (!id) continue;
      store_().delete_job(*id);
    } catch (const std::exception&) {
      // This row is skipped; the others are still deleted.
    }
  }
  refresh();
}

// Shows the first selected row that has a message. For id 12, status "error" and message "timeout"
// the line reads "Job 12 (error): timeout".
void HistoryTab::show_selection_detail() {
  const std::vector<std::string> selected = hist_.interp().call_list({hist_.path(), "selection"});
  std::string text;
  for (const std::string& item : selected) {
    const std::vector<std::string> values =
        hist_.interp().call_list({hist_.path(), "item", item, "-values"});
    // The size check must come first, since the cells are then read by fixed index.
    if (values.size() < std::size(COLUMNS) || values.back().empty()) continue;
    text = "Job " + values[0] + " (" + values[2] + "): " + values.back();
    break;
  }
  // Also runs when no selected row has a message, which clears the previous text. The colour is
  // set again because a failed load may have left it red.
  detail_.configure({{"-text", text}, {"-foreground", DETAIL_FG}});
}

}  // namespace custom_writer_tab
