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

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

int saved_image_count(const std::string& text) {
  const std::string t = unicode::strip(text);
  // The box saves bare digits: a sign ("+4", "-2") is not one of its values.
  if (t.empty() || t.front() < '0' || t.front() > '9') return 0;
  if (const std::optional<std::int64_t> n = settings_value::whole(t))
    return static_cast<int>(std::min<std::int64_t>(*n, 10));
  // Refused by the reader: a text that is not a whole number ("2.5"), or
  // digits past 64 bits, which are still a large count.
  return t.find_first_not_of("0123456789") == std::string::npos ? 10 : 0;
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
    const std::string url = required_field(site, site_name, "wp_site_url");
    const std::string user = required_field(site, site_name, "wp_username");
    const std::string pass = required_field(site, site_name, "wp_app_password");
    kept = host.services.probe ? host.services.probe(url, user, pass)
                               : wp_client::detect_rich_html_support(url, user, pass);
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

void produce_topic(Host& host, const Captures& cap, bool safe_html_mode, const std::string& topic) {
  const std::string& site_name = cap.site_name;
  Json site = site_profile(host.cfg, site_name);
  const std::string site_url = required_field(site, site_name, "wp_site_url");
  const std::string user = required_field(site, site_name, "wp_username");
  const std::string pass = required_field(site, site_name, "wp_app_password");

  auto record = [&](const std::string& url) {
    {
      const std::lock_guard<std::mutex> lock(host.state.mu);
      if (!url.empty()) host.state.published_urls.emplace_back(topic, url);
      host.state.resume.mark_published(topic, site_name);
    }
    persist_resume_state(host);
  };

  // A create of this topic on this site whose answer never arrived: the post
  // may exist, so it is looked up before anything is written again.
  std::optional<CreateMark> pending;
  {
    const std::lock_guard<std::mutex> lock(host.state.mu);
    pending = host.state.resume.pending_create(topic, site_name);
  }
  if (pending) {
    std::optional<wp_client::PublishedPost> found;
    try {
      found =
          host.services.find_post
              ? host.services.find_post(site_url, user, pass, *pending)
              : wp_client::find_created_post(
                    site_url, user, pass,
                    {.title = pending->title, .slug = pending->slug, .sent_at = pending->sent_at});
    } catch (const std::exception& e) {
      throw ListBatchError(
          "Couldn't check whether the post sent by the stopped run is already on the site, so "
          "it is not sent again: " +
          std::string(e.what()));
    }
    if (found) {
      const std::string slug = found->slug.empty() ? pending->slug : found->slug;
      const std::string url = post_address(found->link, site_url, slug);
      log_line(host, "  \xE2\x9C\x93 Already on the site from the stopped run: " +
                         (url.empty() ? found->link : url));
      // Its items join the corpus as if the stopped run had recorded them
      // (once: the stopped run may have stored them before it was cut off).
      std::vector<corpus::Item> flat;
      for (const auto& pair : pending->items) flat.emplace_back(pair);
      corpus::add_items(site_name, topic, flat, {.post_id = found->id});
      record(url);
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(host.state.mu);
      host.state.resume.forget_create(topic, site_name);
    }
  }

  // 1. Research, 2. language, 3. SEO terms.
  std::optional<serp_client::SerpAnalysis> serp;
  if (host.research) serp = host.research(topic);
  const Json lang_cfg = {{"output_language", settings_keys::text(host.cfg, "output_language")}};
  const std::string job_lang = languages::resolve_language(lang_cfg, site);
  std::vector<std::string> seo_terms;
  if (cap.seo_terms_on && host.seo_terms)
    seo_terms = host.seo_terms(topic, serp, cap.api_key, cap.model);

  // 4. The article.
  varnisk_client::ArticleOptions opts;
  opts.overgen_ratio = cap.overgen;
  opts.dedupe_across_articles = cap.dedupe;
  opts.content_type = cap.content_type;
  opts.serp_analysis = serp;
  opts.outbound_link = cap.outbound_link;
  opts.seo_terms = seo_terms;
  opts.language = job_lang;
  opts.log = host.log;
  const varnisk_client::ListArticle result = varnisk_client::generate_list_article(
      cap.api_key, cap.model, cap.style_prompt, topic, cap.target, site_name, opts);

  // 5. Images (the step contains its own failures).
  ArticleImages images;
  if (host.images) images = host.images(site, topic, result, cap.api_key, cap.model);

  // 6. Block markup. The only markup the model wrote is the outbound link;
  // it is sanitised before the system's own blocks, styles and script join it.
  // Intro, items, headings and conclusion are text the builders escape.
  list_blocks::Facets facets;
  for (const auto& [name, items] : result.facets) facets.emplace_back(name, items);
  list_blocks::ListArticleOptions blocks;
  blocks.copy_label = cap.copy_label;
  blocks.note = varnisk_client::pick_nav_note(topic);
  blocks.conclusion = result.conclusion;
  blocks.conclusion_heading = result.conclusion_heading;
  blocks.facet_images = images.facet_images;
  blocks.outbound_html = html_sanitize::sanitize(result.outbound_html);
  blocks.safe_mode = safe_html_mode;
  std::string html = list_blocks::build_list_article_blocks(topic, result.intro, facets, blocks);

  // 7. Bolding.
  if (cap.seo_bold_on && !seo_terms.empty()) html = custom_writer::bold_seo_terms(html, seo_terms);

  // 9. Status and title.
  std::string status;
  if (!result.citations.empty()) {
    log_line(host, "  Publishing as DRAFT: unverified scripture references found.");
    status = "draft";
  } else {
    status = json_io::get_string(site, "wp_status", "draft");
  }
  const std::string post_title =
      !result.title.empty() ? result.title : varnisk_client::smart_title_case(topic);

  // 10. Slug.
  const bool keyphrase_slug =
      settings_keys::option_flag(settings_keys::options(host.cfg), "keyphrase_slug");
  const std::string post_slug = (!keyphrase_slug && job_lang == "en")
                                    ? wp_client::slugify(topic)
                                    : custom_writer::smart_slug(topic, {.lang = job_lang});
  log_line(host, "  Title: " + post_title);
  log_line(host, "  Slug:  /" + post_slug + "/");

  // 11. Focus keyphrase and meta description.
  std::string focus_kp, meta_desc;
  if (cap.focus_keyphrase_on) {
    focus_kp = custom_writer::derive_focus_keyphrase(topic, {.lang = job_lang});
    meta_desc = custom_writer::build_meta_description(html, {.keyphrase = focus_kp});
  }

  // 12. Publish. The create is marked first, so that a run cut off before
  // its answer looks the post up instead of sending it again; a mark that
  // cannot reach the disk stops the batch before anything is sent.
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& [name, facet_items] : result.facets)
    for (const std::string& item : facet_items) items.emplace_back(name, item);
  {
    const std::lock_guard<std::mutex> lock(host.state.mu);
    host.state.resume.mark_create_sent(
        topic, site_name, {post_slug, post_title, now_of(host.services), items});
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
        "this post was sent (" + std::string(e.what()) + ").");
  }
  log_line(host, "  Publishing to WordPress (" + site_url + ")...");
  wp_client::PublishOptions p;
  p.title = post_title;
  p.content_html = html;
  p.status = status;
  p.excerpt = "";
  p.category_id = json_io::get_string(site, "wp_category_id", "");
  p.slug = post_slug;
  p.raw_blocks = true;
  p.featured_media = images.hero_media_id;
  p.focus_keyphrase = focus_kp;
  p.meta_description = meta_desc;
  const wp_client::PublishedPost resp = host.services.publish
                                            ? host.services.publish(site_url, user, pass, p)
                                            : wp_client::publish_post(site_url, user, pass, p);
  log_line(host, "  Published as " + status + ": " + resp.link);

  // 13. The post's address.
  const std::string url = post_address(resp.link, site_url, post_slug);

  // 8. The corpus, now that the post exists: later articles of the site
  // never lose items to an article that was not published. Recorded with
  // the post, so that a run cut off before the resume set says so, whose
  // successor finds the post, does not store the items a second time.
  std::vector<corpus::Item> flat;
  for (const auto& pair : items) flat.emplace_back(pair);
  corpus::add_items(site_name, topic, flat, {.post_id = resp.id});

  // 14. Recorded: the URL list and the resume set.
  record(url);
}

// ---------------------------------------------------------------------------
// The batch loop

namespace {

// The sentence of a refused login of the batch's site, or empty (also when
// the profile lacks a field: the topic fails then with its own sentence).
std::string refused_login(Host& host, const std::string& site_name) {
  try {
    const Json site = site_profile(host.cfg, site_name);
    const std::string url = required_field(site, site_name, "wp_site_url");
    const std::string user = required_field(site, site_name, "wp_username");
    const std::string pass = required_field(site, site_name, "wp_app_password");
    return host.services.check_login ? host.services.check_login(url, user, pass)
                                     : wp_client::refused_login(url, user, pass);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

void run_batch(Host& host, const Captures& cap) {
  RunState& st = host.state;
  // Before the first paid call: a site that refuses the login would only
  // refuse the create after all the AI and image work of a topic.
  if (const std::string refused = refused_login(host, cap.site_name); !refused.empty()) {
    log_line(host, "");
    log_line(host, "Batch stopped before any paid work: WordPress refused the login for " +
                       cap.site_name + ".");
    log_line(host, "  " + refused);
    log_line(host, "  Check the username and application password of " + cap.site_name +
                       " in Settings, then press 'Generate & Publish' again.");
    return;
  }
  // The site's markup mode, asked here rather than on the Tk thread: the
  // probe is a round trip to the site.
  const bool safe_html_mode = site_safe_html_mode(host, cap.site_name);

  bool stopped_early = false;
  int done = 0, failed = 0;
  for (int idx = 1; idx <= static_cast<int>(cap.topics.size()); ++idx) {
    const std::string& topic = cap.topics[static_cast<std::size_t>(idx - 1)];
    const int overall_idx = cap.offset + idx;
    const int remaining = cap.total - idx + 1;
    if (st.stop_requested) {
      using Cause = cf_image_client::QuotaExhaustedError::Cause;
      Cause cause;
      std::string why;
      {
        const std::lock_guard<std::mutex> lock(st.mu);
        cause = st.image_stop_cause;
        why = st.image_stop_message;
      }
      if (st.quota_exhausted && cause == Cause::Allowance) {
        log_line(host, "");
        log_line(host, "Batch stopped: Cloudflare's daily image allowance is used up.");
        log_line(host, "  " + std::to_string(remaining) +
                           " keyword(s) not started. Their OpenAI cost was NOT spent.");
        log_line(host,
                 "  The allowance resets at 00:00 UTC. It is account-wide, so switching image "
                 "model won't help.");
        log_line(host,
                 "  To keep publishing now, turn off 'Generate AI images' in Settings and re-run "
                 "-- the text will be written and published as normal.");
      } else if (st.quota_exhausted) {
        // Another failure of every Worker: say what it was, not the allowance.
        log_line(host, "");
        log_line(host, cause == Cause::RefusedSecret
                           ? "Batch stopped: the Cloudflare Worker refused its secret. Check the "
                             "Worker secret in Settings."
                           : "Batch stopped: no Cloudflare Worker could make an image.");
        if (!why.empty()) log_line(host, "  " + why);
        log_line(host, "  " + std::to_string(remaining) +
                           " keyword(s) not started. Their OpenAI cost was NOT spent.");
        log_line(host,
                 "  To keep publishing now, turn off 'Generate AI images' in Settings and re-run "
                 "-- the text will be written and published as normal.");
      } else {
        log_line(host, "Stopped.");
      }
      log_line(host,
               "  Check 'Resume from where it stopped' and press 'Generate & Publish' again to "
               "continue with the remaining " +
                   std::to_string(remaining) + " topic(s).");
      stopped_early = true;
      break;
    }
    log_line(host, "");
    log_line(host, "=== [" + std::to_string(overall_idx) + "/" + std::to_string(cap.total_all) +
                       "] " + topic + " ===");
    bool ok = false;
    std::exception_ptr err;
    std::string stop_reason;
    try {
      produce_topic(host, cap, safe_html_mode, topic);
      ok = true;
    } catch (const CreateNotRecordedError& e) {
      stop_reason = e.what();
    } catch (...) {
      err = std::current_exception();
    }
    auto post_progress = [&] {
      const std::string label = std::to_string(done) + " done, " + std::to_string(failed) +
                                " failed, " + std::to_string(cap.total) + " total";
      post(host, [f = host.set_progress, overall_idx] {
        if (f) f(overall_idx);
      });
      post(host, [f = host.set_progress_label, label] {
        if (f) f(label);
      });
    };
    if (!stop_reason.empty()) {
      log_line(host, "  \xE2\x9C\x97 " + stop_reason);
      post_progress();
      stopped_early = true;
      break;
    }
    try {
      if (ok) {
        post(host, [f = host.refresh_corpus_count] {
          if (f) f();
        });
        ++done;
      } else {
        const std::string msg = custom_writer::error_text(err);
        log_line(host, "  \xE2\x9C\x97 FAILED (" + topic + "): " + msg);
        if (const std::string detail = wp_client::error_detail(err); !detail.empty())
          log_line(host, "    WordPress answered: " + detail);
        {
          const std::lock_guard<std::mutex> lock(st.mu);
          st.failed_keywords.emplace_back(topic, msg);
        }
        ++failed;
      }
    } catch (...) {
      post_progress();
      throw;
    }
    post_progress();
  }

  // Emptied only once every topic is on the site: after a run with failures
  // a Resume still skips the ones that were published.
  if (!stopped_early && failed == 0) {
    {
      const std::lock_guard<std::mutex> lock(st.mu);
      st.resume.clear_published();
    }
    persist_resume_state(host);
  }
  log_line(host, "");
  log_line(host, "Batch finished.");
  UrlPairs failures;
  bool have_urls = false;
  {
    const std::lock_guard<std::mutex> lock(st.mu);
    failures = st.failed_keywords;
    have_urls = !st.published_urls.empty();
  }
  if (!failures.empty()) {
    log_line(host, "");
    log_line(host, "\xE2\x9A\xA0 " + std::to_string(failures.size()) +
                       " keyword(s) FAILED and were not written:");
    for (const auto& [t, e] : failures)
      log_line(host, "    \xE2\x80\xA2 " + t + "  \xE2\x80\x94  " + e);
    log_line(host, "Copy these and re-run them.");
  }
  if (have_urls)
    post(host, [f = host.enable_save_urls] {
      if (f) f();
    });
}

}  // namespace list_batch
