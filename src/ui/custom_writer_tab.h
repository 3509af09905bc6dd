#pragma once
// The Custom Writer section: its controller, built into the section's body,
// the message queue through which its workers report, and the poller that
// turns those messages into widget changes on the Tk thread.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "research/serp_client.h"
#include "support/config_manager.h"
#include "support/errors.h"
#include "support/json_io.h"
#include "support/log.h"
#include "ui/tk.h"
#include "writing/custom_writer_jobs.h"

namespace list_app {
class VarniskApp;
}

namespace custom_writer_tab {

// One report of a worker: its kind ("gen_log", "gen_done", ...) and payload
// (a text, the job's result map, a list of pairs, or null).
struct Message {
  std::string kind;
  Json payload;
};

// Unbounded first-in-first-out queue that any thread may post to without
// waiting; only the poller takes messages out.
class MessageQueue {
 public:
  void post(std::string kind, Json payload = nullptr);
  // The oldest message, or nothing when the queue is empty; never waits.
  std::optional<Message> try_take();

 private:
  std::mutex mu_;
  std::deque<Message> q_;
};

// Appends one line to a read-only log box and shows it; empties one. Tk
// thread only; the box is left disabled so the user cannot type into it.
void log_line(const tk::Widget& log_box, std::string_view text);
void clear_log(const tk::Widget& log_box);

// The open AI Prompt Builder as the poller sees it.
struct PromptBuilderSlot {
  tk::Widget dlg;                       // the dialog window
  tk::Widget status;                    // its status label
  tk::Widget gen_btn;                   // its Generate button
  std::string base_text;                // the prompt the model wrote
  std::function<void()> apply_toggles;  // shows base_text with the dialog's toggles
};

// What the poller's handlers change. A widget that has not been built (an
// empty handle) is left out of the handling.
struct PollTargets {
  tk::Widget gen_btn, gen_result, gen_log;
  tk::Widget bulk_log, bulk_progress, bulk_save_urls_btn, bulk_start_btn, bulk_stop_btn;
  std::function<void()> refresh_history;
  std::optional<PromptBuilderSlot> ai_pb;  // set while the AI Prompt Builder is open
  // The (job name, post address) pairs of the last bulk run that collected any.
  std::optional<std::vector<std::pair<std::string, std::string>>> bulk_urls;
};

// Drains the queue on the Tk thread every POLL_MS and re-arms itself, also
// after a handler failed (the failure goes to the interpreter's error
// reporter and the messages behind it are still handled).
class MessagePoller {
 public:
  static constexpr int POLL_MS = 300;
  // Arms a one-shot timer; by default the interpreter's own.
  using Scheduler = std::function<void(int ms, std::function<void()> fn)>;

  MessagePoller(tk::Interp& interp, MessageQueue& queue, Scheduler scheduler = {});
  ~MessagePoller();
  MessagePoller(const MessagePoller&) = delete;
  MessagePoller& operator=(const MessagePoller&) = delete;

  PollTargets& targets() { return targets_; }
  // One tick: handles every waiting message in the order posted, then arms
  // the next tick.
  void poll();

 private:
  void handle(const Message& m);

  tk::Interp& interp_;
  MessageQueue& queue_;
  Scheduler scheduler_;
  PollTargets targets_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The publish step of a job: the article sanitised, given a recipe card and
// recipe structured data when it reads as a recipe, converted into blocks and
// created as a post with the site's credentials. The status falls back to the
// site's, then "draft"; an empty or zero category to the site's. Returns the
// client's post ({"id", "link", ...}); catches nothing (WPError and the like
// reach the job, which fails with their message).
Json wp_publish(const custom_writer::PublishRequest& req);
// The markup posted: blocks (is_blocks true), or the sanitised HTML when
// nothing converts.
std::string post_markup(const custom_writer::PublishRequest& req, bool* is_blocks = nullptr);

// A setting of the section cannot be used (for example a count that is not a
// whole number); the message names it.
struct CustomWriterTabError : TorvaneError {
  using TorvaneError::TorvaneError;
};

using ResearchHook = std::function<std::string(const std::string& topic)>;
using TermsHook =
    std::function<std::vector<std::string>(const std::string& topic, const std::string& research)>;
using ImageHook = decltype(custom_writer::GeneratorHooks::image_hook);
using PublishHook = decltype(custom_writer::GeneratorHooks::wp_publish);

// What a run's generator and hooks are made from. The settings are the live
// Config: hooks read the keys, the search provider and the image options again
// at every call.
struct WiringEnv {
  config_manager::Config* cfg = nullptr;
  // A new text provider (one per run, and one per model term request).
  std::function<std::unique_ptr<custom_writer::ArticleWriter>()> make_provider;
  serp_client::Services services;  // search and page-fetch addresses, cache, clock
  ImageHook image_hook;            // made when images are on and this is set
  PublishHook publish;             // empty: wp_publish
};

// A stored count: absent, null, empty or 0 gives def; a number is cut toward
// zero, a text must read as a whole number. Throws CustomWriterTabError.
std::int64_t stored_count(const Json& section, const char* key, std::int64_t def);

// Search-result research for a topic as the prompt's research block; "" and
// one line when no Serper key is set. Search errors leave the hook.
ResearchHook research_hook(const WiringEnv& env, LogCallback log = {});
// SEO terms: TF-IDF over competitor pages when the deep path is on and a key
// is set, else (or when too few pages were read) the text model's list.
TermsHook terms_hook(const WiringEnv& env, LogCallback log = {});
// The text model's term list for a topic; empty (and one line) on failure.
std::vector<std::string> model_terms(const WiringEnv& env, int want, const std::string& topic,
                                     const std::string& research, const LogCallback& log);
// A model reply read as terms: tags as blanks, split at commas, semicolons and
// line breaks, bullets/numbers/quotes trimmed, pieces over 40 characters or 5
// words dropped; at most want.
std::vector<std::string> parse_model_terms(std::string_view raw, std::size_t want);

// One run's generator with the provider it writes with.
struct RunGenerator {
  std::unique_ptr<custom_writer::ArticleWriter> provider;
  std::unique_ptr<custom_writer::Generator> generator;
};
// The generator of one run, its hooks following the options as they stand now.
RunGenerator make_generator(const WiringEnv& env, custom_writer::JobStore& store,
                            LogCallback log = {});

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
  // Where the section's workers report.
  MessageQueue& msg_q() { return msg_q_; }

 private:
  list_app::VarniskApp& app_;
  config_manager::Config& cfg_;
  tk::Widget parent_;
  MessageQueue msg_q_;
  MessagePoller poller_;
};

// The Custom Writer's data folder (the job database, the Gemini quota file):
// "custom_writer" beside the settings file, created with its parents when missing.
std::filesystem::path data_dir();

// Builds the Custom Writer screen inside parent (the section's body) and
// returns its controller. Throws when the screen cannot be built.
std::unique_ptr<CustomWriterTab> build_custom_writer_tab(list_app::VarniskApp& app,
                                                         const tk::Widget& parent);

}  // namespace custom_writer_tab
