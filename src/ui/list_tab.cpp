#include "ui/list_tab.h"

#include <exception>

#include "lists/corpus_wp.h"
#include "support/json_io.h"
#include "ui/settings_tab.h"

namespace list_tab {

ListTab::ListTab(list_app::VarniskApp& app) : app_(app) {
  // The resume set of an interrupted batch. A hand-edited value of another
  // shape gives an empty set; entries that are not texts are skipped.
  const Json resume = app_.cfg().get("list_resume");
  if (resume.is_object()) {
    const Json topics = json_io::get_array(resume, "published_topics");
    for (const Json& t : topics)
      if (t.is_string()) published_topic_set_.insert(t.get<std::string>());
  }
}

namespace {

// The name of the chosen site profile: the shared picker variable once the
// Settings screen has made it, else the stored choice it starts from.
std::string active_site_name(list_app::VarniskApp& app) {
  const tk::StringVar& var = app.settings().active_site();
  if (var) return var.get();
  return app.cfg().get_string("active_site");
}

}  // namespace

void ListTab::build() {
  const tk::Widget page = app_.make_scrollable(app_.section_body("list"));

  // The corpus row: what is remembered for the active site, and the import.
  const tk::Widget corpus_row = tk::make(page, "ttk::frame");
  corpus_row.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(6, 4)}});
  corpus_label_ = tk::make(corpus_row, "ttk::label", {{"-text", ""}});
  corpus_label_.pack({{"-side", "left"}});
  import_button_ = tk::make(corpus_row, "ttk::button",
                            {{"-text", "Import existing posts"},
                             {"-command", std::function<void()>([this] { import_corpus(); })}});
  import_button_.pack({{"-side", "left"}, {"-padx", 8}});
  refresh_corpus_count();

  // The log: read-only, word-wrapped, every line kept.
  const tk::Widget log_frame = tk::make(page, "ttk::frame");
  log_frame.pack({{"-fill", "both"}, {"-expand", true}, {"-padx", 8}, {"-pady", 6}});
  const tk::Widget pane =
      tk::make(log_frame, "text", {{"-wrap", "word"}, {"-height", 24}, {"-state", "disabled"}});
  const tk::Widget bar =
      tk::make(log_frame, "ttk::scrollbar",
               {{"-orient", "vertical"}, {"-command", tk::Arg::list({pane.path(), "yview"})}});
  pane.configure({{"-yscrollcommand", tk::Arg::list({bar.path(), "set"})}});
  bar.pack({{"-side", "right"}, {"-fill", "y"}});
  pane.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  *pane_ = pane;
}

std::set<std::string> ListTab::published_topics() const {
  const std::lock_guard<std::mutex> lock(run_mu_);
  return published_topic_set_;
}

// ---------------------------------------------------------------------------
// The log

void ListTab::log(const std::string& msg) const {
  // The append step holds the pane's slot, not this object: a line still
  // queued never reaches a section that is gone.
  std::shared_ptr<tk::Widget> pane = pane_;
  const bool posted = app_.root().post([pane, msg] {
    if (!*pane) throw tk::TkError("The Varnisk log is not built; a line was lost: " + msg);
    pane->configure({{"-state", "normal"}});
    pane->call({"insert", "end", msg + "\n"});
    pane->call({"see", "end"});
    pane->configure({{"-state", "disabled"}});
  });
  if (!posted) throw tk::TkError("The window is closed; the line was not logged: " + msg);
}

LogCallback ListTab::logger() const {
  return [this](const std::string& msg) { log(msg); };
}

// ---------------------------------------------------------------------------
// The corpus

void ListTab::refresh_corpus_count() {
  const std::string site = active_site_name(app_);
  int n = 0;
  if (!site.empty()) {
    try {
      n = corpus::count_for_site(site);
    } catch (const std::exception&) {
      n = 0;  // an unreadable corpus shows as nothing remembered
    }
  }
  if (!corpus_label_) return;
  corpus_label_.configure(
      {{"-text",
        site.empty() ? std::string() : std::to_string(n) + " items remembered for this site"}});
}

bool ListTab::importing(const std::string& site) const {
  const std::lock_guard<std::mutex> lock(import_mu_);
  return importing_.count(site) != 0;
}

void ListTab::import_corpus() {
  tk::Interp& in = app_.root();
  const std::string site = active_site_name(app_);
  const Json sites = app_.cfg().get("sites");
  if (site.empty() || !sites.is_object() || !sites.contains(site)) {
    tk::show_warning(in, "No site", "Pick a site first (set one up in Settings).");
    return;
  }
  const Json& profile = sites[site];
  auto field = [&](const char* key) {
    return profile.is_object() ? json_io::get_string(profile, key) : std::string();
  };
  ImportJob job{site, field("wp_site_url"), field("wp_username"), field("wp_app_password")};
  if (importing(site)) {
    tk::show_info(in, "Import existing posts",
                  "An import of " + site + " is already running. Wait for it to finish.");
    return;
  }
  if (!tk::ask_yes_no(in, "Import existing posts",
                      "Read every published post on " + job.url +
                          " and remember its list items, so future articles don't repeat "
                          "them?\n\nThis can take a few minutes."))
    return;
  {
    const std::lock_guard<std::mutex> lock(import_mu_);
    // The question was answered while another click's import may have started.
    if (!importing_.insert(site).second) return;
  }
  list_app::DaemonThread::start([this, job] { run_import(job); });
}

void ListTab::run_import(const ImportJob& job) {
  tk::Interp& in = app_.root();
  std::string error;
  int n = 0;
  try {
    const corpus::WpAccess wp = services_.wp.request ? services_.wp : corpus::wp_client_access();
    n = corpus::import_from_wordpress(job.site, job.url, job.user, job.password, wp,
                                      {.log = logger()});
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "The import failed without a message.";
  } catch (...) {
    error = "The import failed with an unknown error.";
  }
  {
    const std::lock_guard<std::mutex> lock(import_mu_);
    importing_.erase(job.site);
  }
  // Items stored before a failure stay stored, so the count is read again
  // either way, before the dialog opens.
  if (!error.empty()) {
    in.post([this] { refresh_corpus_count(); });
    in.post([&in, error] { tk::show_error(in, "Import failed", error); });
    return;
  }
  log("Imported " + std::to_string(n) + " items from existing posts.");
  in.post([this] { refresh_corpus_count(); });
  in.post([&in, n] {
    tk::show_info(in, "Import complete", "Remembered " + std::to_string(n) + " items.");
  });
}

}  // namespace list_tab
