#pragma once
// The Varnisk section of the main window: the list tool's form, log and run
// controls, and the run state of its batch.
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/list_app.h"

namespace list_tab {

// The Varnisk screen. The main window makes it at start-up, which restores
// the resume set of an interrupted batch, and builds it after the Settings
// section, whose variables it binds to.
class ListTab {
 public:
  explicit ListTab(list_app::VarniskApp& app);
  ListTab(const ListTab&) = delete;
  ListTab& operator=(const ListTab&) = delete;

  // Builds the form into the section's body. Throws when it cannot be built
  // (among others when the Settings section failed before making the
  // variables this one reads); what was built before stays.
  void build();

  // The batch's run state: whether its worker thread runs (Tk thread), and
  // the two flags (any thread).
  bool running() const { return worker_ && worker_->is_alive(); }
  bool stop_requested() const { return stop_requested_; }
  bool quota_exhausted() const { return quota_exhausted_; }
  // The topics an interrupted batch has already published (its resume set).
  std::set<std::string> published_topics() const;

  // The screen's site picker on the shared active-site variable; an empty
  // handle until the screen has built it. The Settings site save and delete
  // replace its list of names.
  const tk::Widget& site_combo() const { return list_site_combo_; }
  // Shows how many items the corpus remembers for the active site; does
  // nothing until the screen has built its count label. Tk thread only.
  void refresh_corpus_count();

 private:
  list_app::VarniskApp& app_;

  // Run state of the batch. The flags may be read and written from any
  // thread; the three containers are guarded by run_mu_ whenever a worker
  // thread is running.
  std::optional<list_app::DaemonThread> worker_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> quota_exhausted_{false};
  mutable std::mutex run_mu_;
  std::vector<std::pair<std::string, std::string>> failed_keywords_;  // (topic, error)
  std::vector<std::pair<std::string, std::string>> published_urls_;   // (topic, address)
  std::set<std::string> published_topic_set_;

  tk::Widget list_site_combo_;
  tk::Widget list_corpus_label_;
};

}  // namespace list_tab
