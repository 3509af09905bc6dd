#pragma once
// The Varnisk list batch: one worker thread turns the topics of a run into
// published list articles, one after another (research, the list pipeline,
// images, block markup, publication, the corpus record), with the stop
// checks, the progress updates and the end-of-batch report; the resume set
// that lets a stopped batch continue; and the site's rich-HTML mode.
//
// The engine never touches a widget: what it needs of the window comes in a
// Host (log, hand-over to the Tk thread, the research steps, the image step),
// whose steps runs/list_batch_wiring.h puts together.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "images/cf_image_client.h"
#include "lists/varnisk_client.h"
#include "publishing/list_blocks.h"
#include "publishing/wp_client.h"
#include "research/serp_client.h"
#include "support/config_manager.h"
#include "support/errors.h"
#include "support/json_io.h"
#include "support/log.h"
#include "support/timing.h"

namespace list_batch {

// A step of one topic that cannot go on (a site profile without its address).
struct ListBatchError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// The mark of a create could not be saved, so the create was not sent: a run
// cut off after it could not have told that the post exists. Stops the batch.
struct CreateNotRecordedError : ListBatchError {
  using ListBatchError::ListBatchError;
};

using UrlPairs = std::vector<std::pair<std::string, std::string>>;  // (topic, text)

// ---------------------------------------------------------------------------
// The resume set

// What a create sent to WordPress, so that the post can be found again when
// its answer never arrived: the slug and title sent, the moment (seconds
// since the epoch, this machine's clock) it was sent, and the article's
// items (facet, item), which go into the corpus once the post is found.
struct CreateMark {
  std::string slug;
  std::string title;
  double sent_at = 0;
  std::vector<std::pair<std::string, std::string>> items;
};

// One topic of the set. `site` is absent for a topic written by an older
// version (it matches every site). `published`: its post exists and was
// recorded; otherwise only `create` is known (a create was sent, its outcome
// unknown).
struct ResumeEntry {
  std::string topic;
  std::optional<std::string> site;
  bool published = false;
  std::optional<CreateMark> create;
};

// The topics already published by a stopped batch, with the site each was
// published on, and the topics whose create may have reached WordPress.
// Stored in Config `list_resume`: {"published_topics": [sorted topics],
// "entries": [{"topic", "site", "published", "create": {"slug", "title",
// "sent_at", "items": [[facet, item]...]}}]}; a value
// holding only `published_topics` (older files) reads as published on every site.
class ResumeSet {
 public:
  static ResumeSet from_json(const Json& list_resume);
  Json to_json() const;

  // True when the set holds no published topic (pending creates do not count).
  bool empty() const;
  // The published topics, each once.
  std::set<std::string> published_topics() const;
  // Whether the topic was published on this site (or by an older version).
  bool published_on(const std::string& topic, const std::string& site) const;
  // The create sent for the topic on this site whose outcome is unknown.
  std::optional<CreateMark> pending_create(const std::string& topic, const std::string& site) const;
  void mark_create_sent(const std::string& topic, const std::string& site, CreateMark mark);
  // The topic's post exists on the site: any pending create of it is settled.
  void mark_published(const std::string& topic, const std::string& site);
  // The outcome of the topic's create on the site is known (nothing was made).
  void forget_create(const std::string& topic, const std::string& site);
  // Forgets every published topic. Pending creates stay: their post may
  // exist, and a later run of the topic on that site looks it up first.
  void clear_published();

  const std::vector<ResumeEntry>& entries() const { return entries_; }  // tests

 private:
  ResumeEntry* find(const std::string& topic, const std::string& site);
  std::vector<ResumeEntry> entries_;
};

// ---------------------------------------------------------------------------
// The batch state on the window

// Made with the window, reset by every start. The flags may be read and
// written from any thread; the lists and the set are guarded by `mu`.
struct RunState {
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> quota_exhausted{false};
  mutable std::mutex mu;
  // Why the images stopped the batch (with quota_exhausted): only Allowance
  // is the spent daily allowance; the sentence is the image error's own.
  cf_image_client::QuotaExhaustedError::Cause image_stop_cause =
      cf_image_client::QuotaExhaustedError::Cause::Allowance;
  std::string image_stop_message;
  UrlPairs failed_keywords;  // (topic, error)
  UrlPairs published_urls;   // (topic, post address)
  ResumeSet resume;

  UrlPairs urls() const {
    const std::lock_guard<std::mutex> lock(mu);
    return published_urls;
  }
};

// ---------------------------------------------------------------------------
// The values fixed for a whole batch by its start (Tk thread)

struct Captures {
  std::string site_name;
  std::string api_key;
  std::vector<std::string> topics;  // never empty
  int offset = 0;
  int total_all = 0;
  int total = 0;
  long long target = 100;
  double overgen = 1.4;
  std::string copy_label = "Copy";
  bool dedupe = true;
  std::string content_type;
  bool outbound_link = false;
  bool focus_keyphrase_on = false;
  bool seo_terms_on = false;
  bool seo_bold_on = false;
  std::string style_prompt;
  std::string model;
};

// ---------------------------------------------------------------------------
// What the worker uses of the window

// The images of one article: the featured image and one per facet.
struct ArticleImages {
  std::optional<std::int64_t> hero_media_id;
  list_blocks::FacetImages facet_images;
};

// The WordPress calls of the batch; an empty member is the real client.
struct Services {
  std::function<wp_client::PublishedPost(const std::string& url, const std::string& user,
                                         const std::string& password,
                                         const wp_client::PublishOptions& options)>
      publish;
  // The post that a create made, when the site holds one; raises when the
  // site cannot tell.
  std::function<std::optional<wp_client::PublishedPost>(
      const std::string& url, const std::string& user, const std::string& password,
      const CreateMark& mark)>
      find_post;
  // The rich-HTML probe: true kept, false stripped, nullopt no answer.
  std::function<std::optional<bool>(const std::string& url, const std::string& user,
                                    const std::string& password)>
      probe;
  // The login check before any paid work: the refusal's sentence, or empty
  // (see wp_client::refused_login, the default).
  std::function<std::string(const std::string& url, const std::string& user,
                            const std::string& password)>
      check_login;
  timing::Clock clock;  // empty: the real clock
};

struct Host {
  config_manager::Config& cfg;
  RunState& state;
  LogCallback log;
  // Queues fn to run once on the Tk thread, in order; returns at once.
  std::function<void(std::function<void()>)> post;
  // Saves the whole Config; may throw (the callers here swallow it).
  std::function<void()> save;
  // The research of a topic (nothing when off or failed; never raises).
  std::function<std::optional<serp_client::SerpAnalysis>(const std::string& topic)> research;
  std::function<std::vector<std::string>(const std::string& topic,
                                         const std::optional<serp_client::SerpAnalysis>& serp,
                                         const std::string& api_key, const std::string& model)>
      seo_terms;
  // The image step of one article (the site profile as stored); empty: no images.
  std::function<ArticleImages(const Json& site, const std::string& topic,
                              const varnisk_client::ListArticle& article,
                              const std::string& api_key, const std::string& model)>
      images;
  // Tk-thread updates, run inside the callables handed to `post`.
  std::function<void(int value)> set_progress;
  std::function<void(const std::string& text)> set_progress_label;
  std::function<void()> refresh_corpus_count;
  std::function<void()> enable_save_urls;
  Services services;
};

// ---------------------------------------------------------------------------
// Start's checks (Tk thread; they read values, never widgets)

// What Start shows instead of starting: a warning, or (for a batch with
// nothing left to resume) an information.
struct Refusal {
  bool warning = true;
  std::string title, text;
};

// What Start read for its first checks.
struct StartRequest {
  std::string site_name;            // the active profile's name
  std::vector<std::string> topics;  // the topics as listed
  std::string api_key;              // trimmed
  std::string model;                // the Settings model field as it reads now
};

// The first checks, in order: a site that Config holds, at least one topic,
// an OpenAI key, a model that is no section header of the model menu
// ("Not a model", openai_models::NOT_A_MODEL). Nothing when the batch may
// go on.
std::optional<Refusal> check_start(const config_manager::Config& cfg, const StartRequest& req);

// The topics a batch runs and their numbering.
struct TopicPlan {
  bool resuming = false;            // some topics are skipped as published
  std::vector<std::string> topics;  // to run, in the listed order
  int offset = 0;                   // how many were skipped
  int total_all = 0;                // how many are listed
};

// The Resume rule: with resume asked and a resume set that holds published
// topics, only the topics published on this very site are skipped (an
// information when none is left); else every topic runs.
std::variant<TopicPlan, Refusal> plan_topics(const RunState& state,
                                             const std::vector<std::string>& topics,
                                             const std::string& site_name, bool resume);

// The resume set at the start of the run the plan describes: a resumed batch
// logs what it skips; a new one forgets the published topics and saves the set.
void begin_run(Host& host, const TopicPlan& plan);
// The state a run starts with: the flags down, no failures, and no published
// URLs unless it resumes.
void reset_state(RunState& state, bool resuming);

// ---------------------------------------------------------------------------
// The steps

// Writes the set into Config `list_resume` and saves; a failed save is ignored.
void persist_resume_state(Host& host);
// The same, but a failed save is thrown (the create mark, which must be on
// the disk before its create is sent).
void save_resume_state(Host& host);

// Whether the batch must use safe markup on this site: the cached probe
// answer when it is less than 30 days old, else a fresh probe (cached with
// its time when it gave a real answer; no answer means safe markup, cached
// nothing). Never raises.
bool site_safe_html_mode(Host& host, const std::string& site_name);

// The post address recorded for a published post: its link unless that is a
// plain-id link, else the site address, the slug and "/" (when both are
// known), else the link as it is.
std::string post_address(const std::string& link, const std::string& site_url,
                         const std::string& slug);

// One topic from research to recorded post (the worker thread). Raises on
// any failure; the caller's guard logs it.
void produce_topic(Host& host, const Captures& cap, bool safe_html_mode, const std::string& topic);

// The body of the batch worker: the site's markup mode, then every topic with
// its stop check, guard and progress, then the end of the batch. The resume
// set is emptied at the end only when every topic of the run was published;
// a create mark that cannot be saved stops the batch with one line saying why.
void run_batch(Host& host, const Captures& cap);

// ---------------------------------------------------------------------------
// Helpers (exposed for tests)

// The image count as saved: decimal digits only (blanks around allowed), at most 10; else 0.
int saved_image_count(const std::string& text);

}  // namespace list_batch
