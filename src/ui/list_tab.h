#pragma once
// The Varnisk section of the main window: the list tool's form, log and run
// controls, and the run state of its batch.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lists/corpus.h"
#include "lists/openai_client.h"
#include "research/serp_client.h"
#include "support/json_io.h"
#include "support/log.h"
#include "ui/list_app.h"
#include "ui/tk.h"

namespace list_tab {

// The research settings of the Settings screen, as the research step uses
// them. `num_results` stays the text of its box: a text that is not a number
// fails when the step reads it.
struct ResearchSettings {
  std::string provider;
  std::string serper_key;
  std::string scrapeowl_key;
  std::string num_results = "10";
  bool fetch_headings = false;
  bool use_premium_proxies = false;
};

// Where the research step reads the research settings. Both functions run on
// the Tk thread (the step hands the read over and waits). The Settings screen
// installs readers of its live variables; until then they come from Config.
struct ResearchSettingsSource {
  std::function<bool()> enabled;
  std::function<ResearchSettings()> read;
};

// What the section reaches outside the process; tests replace it.
struct Services {
  corpus::WpAccess wp;         // empty request: the application's WordPress client
  serp_client::Services serp;  // search and page addresses, cache folder, clock
  // The chat call of the SEO-term step; empty: openai_client::chat.
  std::function<std::string(const std::string& api_key, const std::string& model,
                            const std::string& system_prompt, const std::string& user_prompt,
                            const openai_client::ChatOptions& options)>
      chat;
};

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

  // --- the log ---------------------------------------------------------------
  // Appends one line to the log pane; from any thread. The line is handed to
  // the Tk thread and shown when it next runs its event loop, after every
  // line posted before it. Throws tk::TkError when the window is gone.
  void log(const std::string& msg) const;
  // The section's log function, for the engines its actions call.
  LogCallback logger() const;
  // The read-only log pane (a text widget); empty until the form is built.
  tk::Widget log_pane() const { return *pane_; }

  // --- the corpus ------------------------------------------------------------
  // Shows the number of items the corpus remembers for the active site (Tk
  // thread). Queries the corpus also before the form is built.
  void refresh_corpus_count();
  // The "Import existing posts" command (Tk thread).
  void import_corpus();
  tk::Widget corpus_label() const { return corpus_label_; }
  tk::Widget import_button() const { return import_button_; }
  // True while an import of this site runs (any thread).
  bool importing(const std::string& site) const;

  // --- the research steps (worker threads, never the Tk thread) ---------------
  // The search-result research of one topic, when research is switched on;
  // nothing when it is off or failed (a failure is logged, never raised).
  std::optional<serp_client::SerpAnalysis> run_serp_research(const std::string& topic);
  // The semantic SEO terms of one topic: the competitor pages' TF-IDF terms
  // when the deep option is on and two pages could be read, else the chat
  // model's. Logs its progress; a failing chat call gives an empty list.
  std::vector<std::string> extract_seo_terms(const std::string& topic,
                                             const std::optional<serp_client::SerpAnalysis>& serp,
                                             const std::string& api_key, const std::string& model);

  // --- seams -----------------------------------------------------------------
  void set_services(Services services) { services_ = std::move(services); }
  void set_research_settings(ResearchSettingsSource source) { research_src_ = std::move(source); }

 private:
  struct ImportJob {
    std::string site, url, user, password;
  };
  void run_import(const ImportJob& job);

  list_app::VarniskApp& app_;
  Services services_;
  ResearchSettingsSource research_src_;

  // The pane, shared with the append steps still waiting in the queue.
  std::shared_ptr<tk::Widget> pane_ = std::make_shared<tk::Widget>();
  tk::Widget corpus_label_;
  tk::Widget import_button_;
  // Sites with an import running; imports of one site never overlap.
  mutable std::mutex import_mu_;
  std::set<std::string> importing_;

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
};

// The SEO terms of a model's reply: tags made blanks, split at commas, line
// breaks and semicolons, list marks and quotes removed, pieces of more than
// 40 characters or 5 words dropped. Order and repeats kept.
std::vector<std::string> parse_seo_terms(const std::string& reply);
// The number of SEO terms wanted, from the Custom Writer's stored count:
// 15 for an absent or false value, else the number (cut toward zero, a text
// of digits accepted) held to 5..40. Throws std::invalid_argument otherwise.
int wanted_seo_terms(const Json& stored);

}  // namespace list_tab
