// The list batch engine: the resume set, the site's rich-HTML mode, one topic
// from research to recorded post, and the batch loop with its report.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>

#include "lists/corpus.h"
#include "publishing/html_sanitize.h"
#include "publishing/wp_client.h"
#include "runs/list_batch.h"
#include "support/ascii.h"
#include "support/dates.h"
#include "support/settings_keys.h"
#include "support/settings_value.h"
#include "support/unicode.h"
#include "writing/custom_writer_cleanup.h"
#include "writing/custom_writer_jobs.h"
#include "writing/custom_writer_seo.h"
#include "writing/languages.h"

namespace list_batch {

namespace {

constexpr int RICH_HTML_CACHE_DAYS = 30;

double now_of(const Services& s) { return s.clock ? s.clock() : timing::now(); }

void log_line(Host& host, const std::string& msg) {
  if (host.log) host.log(msg);
}

void post(Host& host, std::function<void()> fn) {
  if (host.post) host.post(std::move(fn));
}

// The stored profile of a site: a copy taken now, so that a save on the Tk
// thread never changes it under a step.
Json site_profile(config_manager::Config& cfg, const std::string& site_name) {
  return cfg.read([&](const Json& map) {
    auto sites = map.find("sites");
    if (sites == map.end() || !sites->is_object()) return Json();
    auto it = sites->find(site_name);
    return it == sites->end() ? Json() : *it;
  });
}

std::string required_field(const Json& site, const std::string& site_name, const char* key) {
  if (!site.is_object() || !site.contains(key) || !site[key].is_string())
    throw ListBatchError("The site profile \"" + site_name + "\" has no " + key +
                         "; fix it in Settings.");
  return site[key].get<std::string>();
}

// The login of a site profile; a missing field raises with its sentence.
struct SiteLogin {
  std::string url, user, pass;
};

SiteLogin site_login(const Json& site, const std::string& site_name) {
  return {required_field(site, site_name, "wp_site_url"),
          required_field(site, site_name, "wp_username"),
          required_field(site, site_name, "wp_app_password")};
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

int saved_image_count(const std::string& text) {
  const std::string t = unicode::strip(text);
  // The box saves bare digits: a sign ("+4", "-2") is not one of its values.
  if (t.empty() || !ascii::is_digit(t.front())) return 0;
  if (const std::optional<std::int64_t> n = settings_value::whole(t))
    return static_cast<int>(std::min<std::int64_t>(*n, 10));
  // Refused by the reader: a text that is not a whole number ("2.5"), or
  // digits past 64 bits, which are still a large count.
  return ascii::all_digits(t) ? 10 : 0;
}

std::string post_address(const std::string& link, const std::string& site_url,
                         const std::string& slug) {
  const std::string root = unicode::rstrip_chars(site_url, "/");
  if (!link.empty() && link.find("?p=") == std::string::npos &&
      link.find("/?page_id=") == std::string::npos)
    return link;
  if (!root.empty() && !slug.empty()) return root + "/" + slug + "/";
  return link;
}

// ---------------------------------------------------------------------------
// The resume set

ResumeSet ResumeSet::from_json(const Json& v) {
  ResumeSet set;
  if (!v.is_object()) return set;
  const Json entries = json_io::get_array(v, "entries");
  for (const Json& e : entries) {
    if (!e.is_object() || !e.contains("topic") || !e["topic"].is_string()) continue;
    ResumeEntry entry;
    entry.topic = e["topic"].get<std::string>();
    if (e.contains("site") && e["site"].is_string()) entry.site = e["site"].get<std::string>();
    entry.published = json_io::get_bool(e, "published", false);
    if (e.contains("create") && e["create"].is_object()) {
      const Json& c = e["create"];
      CreateMark mark;
      mark.slug = json_io::get_string(c, "slug");
      mark.title = json_io::get_string(c, "title");
      if (c.contains("sent_at") && c["sent_at"].is_number())
        mark.sent_at = c["sent_at"].get<double>();
      for (const Json& pair : json_io::get_array(c, "items")) {
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
          mark.items.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
      entry.create = mark;
    }
    if (!entry.published && !entry.create) continue;
    set.entries_.push_back(std::move(entry));
  }
  // Topics that only the plain list names (written by an older version, or
  // by hand) were published on a site nobody recorded: they match every site.
  const std::set<std::string> known = set.published_topics();
  for (const Json& t : json_io::get_array(v, "published_topics")) {
    if (!t.is_string()) continue;
    const std::string topic = t.get<std::string>();
    if (known.count(topic)) continue;
    if (std::any_of(set.entries_.begin(), set.entries_.end(), [&](const ResumeEntry& e) {
          return e.topic == topic && !e.site && e.published;
        }))
      continue;
    set.entries_.push_back({topic, std::nullopt, true, std::nullopt});
  }
  return set;
}

Json ResumeSet::to_json() const {
  Json topics = Json::array();
  for (const std::string& t : published_topics()) topics.push_back(t);  // std::set: byte order
  Json entries = Json::array();
  for (const ResumeEntry& e : entries_) {
    Json j = {{"topic", e.topic}};
    j["site"] = e.site ? Json(*e.site) : Json();
    j["published"] = e.published;
    if (e.create) {
      Json items = Json::array();
      for (const auto& [facet, item] : e.create->items) items.push_back(Json::array({facet, item}));
      j["create"] = {{"slug", e.create->slug},
                     {"title", e.create->title},
                     {"sent_at", e.create->sent_at},
                     {"items", std::move(items)}};
    }
    entries.push_back(std::move(j));
  }
  return Json{{"published_topics", std::move(topics)}, {"entries", std::move(entries)}};
}

bool ResumeSet::empty() const {
  return std::none_of(entries_.begin(), entries_.end(),
                      [](const ResumeEntry& e) { return e.published; });
}

std::set<std::string> ResumeSet::published_topics() const {
  std::set<std::string> out;
  for (const ResumeEntry& e : entries_)
    if (e.published) out.insert(e.topic);
  return out;
}

bool ResumeSet::published_on(const std::string& topic, const std::string& site) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const ResumeEntry& e) {
    return e.published && e.topic == topic && (!e.site || *e.site == site);
  });
}

std::optional<CreateMark> ResumeSet::pending_create(const std::string& topic,
                                                    const std::string& site) const {
  for (const ResumeEntry& e : entries_)
    if (e.topic == topic && e.site && *e.site == site && e.create) return e.create;
  return std::nullopt;
}

ResumeEntry* ResumeSet::find(const std::string& topic, const std::string& site) {
  for (ResumeEntry& e : entries_)
    if (e.topic == topic && e.site && *e.site == site) return &e;
  return nullptr;
}

void ResumeSet::mark_create_sent(const std::string& topic, const std::string& site,
                                 CreateMark mark) {
  if (ResumeEntry* e = find(topic, site)) {
    e->create = std::move(mark);
    return;
  }
  entries_.push_back({topic, site, false, std::move(mark)});
}

void ResumeSet::mark_published(const std::string& topic, const std::string& site) {
  if (ResumeEntry* e = find(topic, site)) {
    e->published = true;
    e->create.reset();
    return;
  }
  entries_.push_back({topic, site, true, std::nullopt});
}

void ResumeSet::forget_create(const std::string& topic, const std::string& site) {
  if (ResumeEntry* e = find(topic, site)) {
    e->create.reset();
    if (!e->published) entries_.erase(entries_.begin() + (e - entries_.data()));
  }
}

void ResumeSet::clear_published() {
  std::vector<ResumeEntry> kept;
  for (ResumeEntry& e : entries_) {
    if (!e.create) continue;
    e.published = false;
    kept.push_back(std::move(e));
  }
  entries_ = std::move(kept);
}

namespace {

void set_resume_value(Host& host) {
  Json value;
  {
    const std::lock_guard<std::mutex> lock(host.state.mu);
    value = host.state.resume.to_json();
  }
  host.cfg.set("list_resume", std::move(value));
}

}  // namespace

void save_resume_state(Host& host) {
  set_resume_value(host);
  if (host.save) host.save();
}

void persist_resume_state(Host& host) {
  try {
    save_resume_state(host);
  } catch (...) {
    // Best effort: the value stays in Config and the next successful save writes it.
  }
}

// ---------------------------------------------------------------------------
// The site's rich-HTML mode

bool site_safe_html_mode(Host& host, const std::string& site_name) {
  const Json site = site_profile(host.cfg, site_name);
  const std::string stamp =
      site.is_object() ? json_io::get_string(site, "wp_unfiltered_html_checked_at") : "";
  if (!stamp.empty()) {
    if (const auto when = dates::parse_iso(stamp)) {
      if (dates::whole_days(*when, now_of(host.services)) < RICH_HTML_CACHE_DAYS)
        return !json_io::get_bool(site, "wp_unfiltered_html", false);
    }
  }
  std::optional<bool> kept;
  try {
    const SiteLogin login = site_login(site, site_name);
    kept = host.services.probe
               ? host.services.probe(login.url, login.user, login.pass)
               : wp_client::detect_rich_html_support(login.url, login.user, login.pass);
  } catch (const std::exception&) {
    kept.reset();
  }
  if (!kept) {
    // No answer (the site could not be reached, refused the draft, ...):
    // safe markup for this batch, and the next batch asks again.
    log_line(host, "  \xE2\x9A\xA0 Couldn't check whether " + site_name +
                       " keeps styles and scripts; this batch uses inline styles only.");
    return true;
  }
  const std::string checked_at = dates::iso_utc(now_of(host.services));
  host.cfg.update([&](Json& map) {
    Json& sites = map["sites"];
    if (!sites.is_object() || !sites.contains(site_name) || !sites[site_name].is_object()) return;
    sites[site_name]["wp_unfiltered_html"] = *kept;
    sites[site_name]["wp_unfiltered_html_checked_at"] = checked_at;
  });
  try {
    if (host.save) host.save();
  } catch (...) {
    // The answer stays in Config; the next successful save writes it.
  }
  return !*kept;
}

// ---------------------------------------------------------------------------
// One topic

namespace {

using ItemPairs = std::vector<std::pair<std::string, std::string>>;  // (facet, item)

// What a topic's article is written from.
struct TopicResearch {
  std::optional<serp_client::SerpAnalysis> serp;
  std::string language;  // the article's language code
  std::vector<std::string> seo_terms;
};

// The post's fields besides its content.
struct PostFields {
  std::string status, title, slug;
  std::string focus_keyphrase, meta_description;  // empty unless asked
};

// The topic's post exists on the site: its address joins the URL list (when
// known) and the resume set says so, saved at once.
void record_published(Host& host, const std::string& topic, const std::string& site_name,
                      const std::string& url) {
  {
    const std::lock_guard<std::mutex> lock(host.state.mu);
    if (!url.empty()) host.state.published_urls.emplace_back(topic, url);
    host.state.resume.mark_published(topic, site_name);
  }
  persist_resume_state(host);
}

// The items of a published post join the site's corpus, recorded with the
// post so that they are stored once however often this is repeated.
void add_to_corpus(const std::string& site_name, const std::string& topic, const ItemPairs& items,
                   std::optional<std::int64_t> post_id) {
  std::vector<corpus::Item> flat;
  for (const auto& pair : items) flat.emplace_back(pair);
  corpus::add_items(site_name, topic, flat, {.post_id = post_id});
}

// The post a stopped run's create made, when the site holds one; a site
// that cannot tell stops the topic, which is not sent again.
std::optional<wp_client::PublishedPost> find_sent_post(Host& host, const SiteLogin& login,
                                                       const CreateMark& mark) {
  try {
    if (host.services.find_post)
      return host.services.find_post(login.url, login.user, login.pass, mark);
    return wp_client::find_created_post(
        login.url, login.user, login.pass,
        {.title = mark.title, .slug = mark.slug, .sent_at = mark.sent_at});
  } catch (const std::exception& e) {
    throw ListBatchError(
        "Couldn't check whether the post sent by the stopped run is already on the site, so "
        "it is not sent again: " +
        std::string(e.what()));
  }
}

// A create of this topic on this site whose answer never arrived: the post
// may exist, so it is looked up before anything is written again. True when
// the site holds it, which is then recorded as the stopped run would have;
// a create the site does not hold is forgotten.
bool settle_pending_create(Host& host, const SiteLogin& login, const std::string& site_name,
                           const std::string& topic) {
  std::optional<CreateMark> pending;
  {
    const std::lock_guard<std::mutex> lock(host.state.mu);
    pending = host.state.resume.pending_create(topic, site_name);
  }
  if (!pending) return false;
  const std::optional<wp_client::PublishedPost> found = find_sent_post(host, login, *pending);
  if (!found) {
    const std::lock_guard<std::mutex> lock(host.state.mu);
    host.state.resume.forget_create(topic, site_name);
    return false;
  }
  const std::string slug = found->slug.empty() ? pending->slug : found->slug;
  const std::string url = post_address(found->link, login.url, slug);
  log_line(host, "  \xE2\x9C\x93 Already on the site from the stopped run: " +
                     (url.empty() ? found->link : url));
  // Its items join the corpus as if the stopped run had recorded them
  // (once: the stopped run may have stored them before it was cut off).
  add_to_corpus(site_name, topic, pending->items, found->id);
  record_published(host, topic, site_name, url);
  return true;
}

// The topic's research, its article's language and its SEO terms.
TopicResearch research_topic(Host& host, const Captures& cap, const Json& site,
                             const std::string& topic) {
  TopicResearch r;
  if (host.research) r.serp = host.research(topic);
  const Json lang_cfg = {{"output_language", settings_keys::text(host.cfg, "output_language")}};
  r.language = languages::resolve_language(lang_cfg, site);
  if (cap.seo_terms_on && host.seo_terms)
    r.seo_terms = host.seo_terms(topic, r.serp, cap.api_key, cap.model);
  return r;
}

varnisk_client::ListArticle write_article(Host& host, const Captures& cap,
                                          const TopicResearch& research, const std::string& topic) {
  varnisk_client::ArticleOptions opts;
  opts.overgen_ratio = cap.overgen;
  opts.dedupe_across_articles = cap.dedupe;
  opts.content_type = cap.content_type;
  opts.serp_analysis = research.serp;
  opts.outbound_link = cap.outbound_link;
  opts.seo_terms = research.seo_terms;
  opts.language = research.language;
  opts.log = host.log;
  return varnisk_client::generate_list_article(cap.api_key, cap.model, cap.style_prompt, topic,
                                               cap.target, cap.site_name, opts);
}

// The hero and facet images (the step contains its own failures).
ArticleImages article_images(Host& host, const Captures& cap, const Json& site,
                             const std::string& topic, const varnisk_client::ListArticle& article) {
  if (!host.images) return {};
  return host.images(site, topic, article, cap.api_key, cap.model);
}

// The post's block markup, the SEO terms bolded when asked. The only markup
// the model wrote is the outbound link; it is sanitised before the system's
// own blocks, styles and script join it. Intro, items, headings and
// conclusion are text the builders escape.
std::string article_markup(const Captures& cap, const std::string& topic,
                           const varnisk_client::ListArticle& article, const ArticleImages& images,
                           const std::vector<std::string>& seo_terms, bool safe_html_mode) {
  list_blocks::Facets facets;
  for (const auto& [name, items] : article.facets) facets.emplace_back(name, items);
  list_blocks::ListArticleOptions blocks;
  blocks.copy_label = cap.copy_label;
  blocks.note = varnisk_client::pick_nav_note(topic);
  blocks.conclusion = article.conclusion;
  blocks.conclusion_heading = article.conclusion_heading;
  blocks.facet_images = images.facet_images;
  blocks.outbound_html = html_sanitize::sanitize(article.outbound_html);
  blocks.safe_mode = safe_html_mode;
  std::string html = list_blocks::build_list_article_blocks(topic, article.intro, facets, blocks);
  if (cap.seo_bold_on && !seo_terms.empty()) html = custom_writer::bold_seo_terms(html, seo_terms);
  return html;
}

// A draft when unverified scripture references were found, else the site's status.
std::string post_status(Host& host, const Json& site, const varnisk_client::ListArticle& article) {
  if (article.citations.empty()) return json_io::get_string(site, "wp_status", "draft");
  log_line(host, "  Publishing as DRAFT: unverified scripture references found.");
  return "draft";
}

// An English article without keyphrase slugs takes the topic's plain slug;
// any other the language-aware one.
std::string post_slug(Host& host, const std::string& topic, const std::string& language) {
  const bool keyphrase_slug =
      settings_keys::option_flag(settings_keys::options(host.cfg), "keyphrase_slug");
  return (!keyphrase_slug && language == "en")
             ? wp_client::slugify(topic)
             : custom_writer::smart_slug(topic, {.lang = language});
}

PostFields post_fields(Host& host, const Captures& cap, const Json& site, const std::string& topic,
                       const varnisk_client::ListArticle& article, const std::string& html,
                       const std::string& language) {
  PostFields post;
  post.status = post_status(host, site, article);
  post.title = !article.title.empty() ? article.title : varnisk_client::smart_title_case(topic);
  post.slug = post_slug(host, topic, language);
  log_line(host, "  Title: " + post.title);
  log_line(host, "  Slug:  /" + post.slug + "/");
  if (cap.focus_keyphrase_on) {
    post.focus_keyphrase = custom_writer::derive_focus_keyphrase(topic, {.lang = language});
    post.meta_description =
        custom_writer::build_meta_description(html, {.keyphrase = post.focus_keyphrase});
  }
  return post;
}

ItemPairs item_pairs(const varnisk_client::FacetItems& facets) {
  ItemPairs items;
  for (const auto& [name, facet_items] : facets)
    for (const std::string& item : facet_items) items.emplace_back(name, item);
  return items;
}

// The create is marked before it is sent, so that a run cut off before its
// answer looks the post up instead of sending it again; a mark that cannot
// reach the disk stops the batch before anything is sent.
void mark_create_sent(Host& host, const std::string& topic, const std::string& site_name,
                      const PostFields& post, const ItemPairs& items) {
  {
    const std::lock_guard<std::mutex> lock(host.state.mu);
    host.state.resume.mark_create_sent(topic, site_name,
                                       {post.slug, post.title, now_of(host.services), items});
  }
  try {
    save_resume_state(host);
  } catch (const std::exception& e) {
    {
      const std::lock_guard<std::mutex> lock(host.state.mu);
      host.state.resume.forget_create(topic, site_name);
    }
    set_resume_value(host);
    throw CreateNotRecordedError(
        "Batch stopped before publishing \"" + topic +
        "\": the settings file could not be saved, so a resumed batch could not tell whether "
        "this post was sent (" +
        std::string(e.what()) + ").");
  }
}

wp_client::PublishedPost publish(Host& host, const SiteLogin& login, const Json& site,
                                 const PostFields& post, const std::string& html,
                                 const ArticleImages& images) {
  log_line(host, "  Publishing to WordPress (" + login.url + ")...");
  wp_client::PublishOptions p;
  p.title = post.title;
  p.content_html = html;
  p.status = post.status;
  p.excerpt = "";
  p.category_id = json_io::get_string(site, "wp_category_id", "");
  p.slug = post.slug;
  p.raw_blocks = true;
  p.featured_media = images.hero_media_id;
  p.focus_keyphrase = post.focus_keyphrase;
  p.meta_description = post.meta_description;
  const wp_client::PublishedPost sent =
      host.services.publish ? host.services.publish(login.url, login.user, login.pass, p)
                            : wp_client::publish_post(login.url, login.user, login.pass, p);
  log_line(host, "  Published as " + post.status + ": " + sent.link);
  return sent;
}

}  // namespace

void produce_topic(Host& host, const Captures& cap, bool safe_html_mode, const std::string& topic) {
  const std::string& site_name = cap.site_name;
  const Json site = site_profile(host.cfg, site_name);
  const SiteLogin login = site_login(site, site_name);
  if (settle_pending_create(host, login, site_name, topic)) return;

  const TopicResearch research = research_topic(host, cap, site, topic);
  const varnisk_client::ListArticle article = write_article(host, cap, research, topic);
  const ArticleImages images = article_images(host, cap, site, topic, article);
  const std::string html =
      article_markup(cap, topic, article, images, research.seo_terms, safe_html_mode);
  const PostFields post = post_fields(host, cap, site, topic, article, html, research.language);
  const ItemPairs items = item_pairs(article.facets);
  mark_create_sent(host, topic, site_name, post, items);
  const wp_client::PublishedPost sent = publish(host, login, site, post, html, images);
  // The corpus, now that the post exists: later articles of the site never
  // lose items to an article that was not published. Recorded with the post,
  // so that a run cut off before the resume set says so, whose successor
  // finds the post, does not store the items a second time.
  add_to_corpus(site_name, topic, items, sent.id);
  record_published(host, topic, site_name, post_address(sent.link, login.url, post.slug));
}

// ---------------------------------------------------------------------------
// The batch loop

namespace {

// The sentence of a refused login of the batch's site, or empty (also when
// the profile lacks a field: the topic fails then with its own sentence).
std::string refused_login(Host& host, const std::string& site_name) {
  try {
    const SiteLogin login = site_login(site_profile(host.cfg, site_name), site_name);
    return host.services.check_login ? host.services.check_login(login.url, login.user, login.pass)
                                     : wp_client::refused_login(login.url, login.user, login.pass);
  } catch (const std::exception&) {
    return "";
  }
}

// Before the first paid call: a site that refuses the login would only
// refuse the create after all the AI and image work of a topic. True when
// it refuses (the log says why).
bool login_refused(Host& host, const std::string& site_name) {
  const std::string refused = refused_login(host, site_name);
  if (refused.empty()) return false;
  log_line(host, "");
  log_line(host, "Batch stopped before any paid work: WordPress refused the login for " +
                     site_name + ".");
  log_line(host, "  " + refused);
  log_line(host, "  Check the username and application password of " + site_name +
                     " in Settings, then press 'Generate & Publish' again.");
  return true;
}

using StopCause = cf_image_client::QuotaExhaustedError::Cause;

// The image step stopped the batch: only Allowance is the spent daily
// allowance; any other failure of every Worker is named as what it was.
void log_image_stop(Host& host, StopCause cause, const std::string& why, int remaining) {
  log_line(host, "");
  if (cause == StopCause::Allowance) {
    log_line(host, "Batch stopped: Cloudflare's daily image allowance is used up.");
  } else {
    log_line(host, cause == StopCause::RefusedSecret
                       ? "Batch stopped: the Cloudflare Worker refused its secret. Check the "
                         "Worker secret in Settings."
                       : "Batch stopped: no Cloudflare Worker could make an image.");
    if (!why.empty()) log_line(host, "  " + why);
  }
  log_line(host, "  " + std::to_string(remaining) +
                     " keyword(s) not started. Their OpenAI cost was NOT spent.");
  if (cause == StopCause::Allowance)
    log_line(host,
             "  The allowance resets at 00:00 UTC. It is account-wide, so switching image "
             "model won't help.");
  log_line(host,
           "  To keep publishing now, turn off 'Generate AI images' in Settings and re-run "
           "-- the text will be written and published as normal.");
}

// A batch stopped before `remaining` topics, by the image step or by Stop.
void log_stop(Host& host, int remaining) {
  RunState& st = host.state;
  StopCause cause;
  std::string why;
  {
    const std::lock_guard<std::mutex> lock(st.mu);
    cause = st.image_stop_cause;
    why = st.image_stop_message;
  }
  if (st.quota_exhausted) {
    log_image_stop(host, cause, why, remaining);
  } else {
    log_line(host, "Stopped.");
  }
  log_line(host,
           "  Check 'Resume from where it stopped' and press 'Generate & Publish' again to "
           "continue with the remaining " +
               std::to_string(remaining) + " topic(s).");
}

// How one topic ended: published (ok), failed (err), or with the sentence
// that stops the batch (a create mark that could not be saved).
struct TopicOutcome {
  bool ok = false;
  std::exception_ptr err;
  std::string stop_reason;
};

TopicOutcome attempt_topic(Host& host, const Captures& cap, bool safe_html_mode,
                           const std::string& topic) {
  TopicOutcome outcome;
  try {
    produce_topic(host, cap, safe_html_mode, topic);
    outcome.ok = true;
  } catch (const CreateNotRecordedError& e) {
    outcome.stop_reason = e.what();
  } catch (...) {
    outcome.err = std::current_exception();
  }
  return outcome;
}

struct Tally {
  int done = 0, failed = 0;
};

void post_progress(Host& host, const Captures& cap, int overall_idx, const Tally& tally) {
  const std::string label = std::to_string(tally.done) + " done, " + std::to_string(tally.failed) +
                            " failed, " + std::to_string(cap.total) + " total";
  post(host, [f = host.set_progress, overall_idx] {
    if (f) f(overall_idx);
  });
  post(host, [f = host.set_progress_label, label] {
    if (f) f(label);
  });
}

// A published topic refreshes the corpus count; a failed one is logged
// (with WordPress's answer, when it gave one) and listed for the report.
void count_outcome(Host& host, const std::string& topic, const TopicOutcome& outcome,
                   Tally& tally) {
  if (outcome.ok) {
    post(host, [f = host.refresh_corpus_count] {
      if (f) f();
    });
    ++tally.done;
    return;
  }
  const std::string msg = custom_writer::error_text(outcome.err);
  log_line(host, "  \xE2\x9C\x97 FAILED (" + topic + "): " + msg);
  if (const std::string detail = wp_client::error_detail(outcome.err); !detail.empty())
    log_line(host, "    WordPress answered: " + detail);
  {
    const std::lock_guard<std::mutex> lock(host.state.mu);
    host.state.failed_keywords.emplace_back(topic, msg);
  }
  ++tally.failed;
}

// Topic idx (from 1) of the run with its stop check, guard and progress;
// false when the batch stops here.
bool batch_step(Host& host, const Captures& cap, bool safe_html_mode, int idx, Tally& tally) {
  const std::string& topic = cap.topics[static_cast<std::size_t>(idx - 1)];
  const int overall_idx = cap.offset + idx;
  if (host.state.stop_requested) {
    log_stop(host, cap.total - idx + 1);
    return false;
  }
  log_line(host, "");
  log_line(host, "=== [" + std::to_string(overall_idx) + "/" + std::to_string(cap.total_all) +
                     "] " + topic + " ===");
  const TopicOutcome outcome = attempt_topic(host, cap, safe_html_mode, topic);
  if (!outcome.stop_reason.empty()) {
    log_line(host, "  \xE2\x9C\x97 " + outcome.stop_reason);
    post_progress(host, cap, overall_idx, tally);
    return false;
  }
  try {
    count_outcome(host, topic, outcome, tally);
  } catch (...) {
    post_progress(host, cap, overall_idx, tally);
    throw;
  }
  post_progress(host, cap, overall_idx, tally);
  return true;
}

// The failed topics, for the user to copy and run again.
void report_failures(Host& host) {
  UrlPairs failures;
  {
    const std::lock_guard<std::mutex> lock(host.state.mu);
    failures = host.state.failed_keywords;
  }
  if (failures.empty()) return;
  log_line(host, "");
  log_line(host, "\xE2\x9A\xA0 " + std::to_string(failures.size()) +
                     " keyword(s) FAILED and were not written:");
  for (const auto& [t, e] : failures)
    log_line(host, "    \xE2\x80\xA2 " + t + "  \xE2\x80\x94  " + e);
  log_line(host, "Copy these and re-run them.");
}

// The end of the batch. The resume set is emptied only once every topic is
// on the site: after a run with failures a Resume still skips the ones that
// were published.
void finish_batch(Host& host, bool all_published) {
  if (all_published) {
    {
      const std::lock_guard<std::mutex> lock(host.state.mu);
      host.state.resume.clear_published();
    }
    persist_resume_state(host);
  }
  log_line(host, "");
  log_line(host, "Batch finished.");
  report_failures(host);
  bool have_urls = false;
  {
    const std::lock_guard<std::mutex> lock(host.state.mu);
    have_urls = !host.state.published_urls.empty();
  }
  if (have_urls)
    post(host, [f = host.enable_save_urls] {
      if (f) f();
    });
}

}  // namespace

void run_batch(Host& host, const Captures& cap) {
  if (login_refused(host, cap.site_name)) return;
  // The site's markup mode, asked here rather than on the Tk thread: the
  // probe is a round trip to the site.
  const bool safe_html_mode = site_safe_html_mode(host, cap.site_name);
  Tally tally;
  bool stopped_early = false;
  for (int idx = 1; idx <= static_cast<int>(cap.topics.size()) && !stopped_early; ++idx)
    stopped_early = !batch_step(host, cap, safe_html_mode, idx, tally);
  finish_batch(host, !stopped_early && tally.failed == 0);
}

}  // namespace list_batch
