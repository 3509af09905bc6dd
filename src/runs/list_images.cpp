// The Varnisk batch's image step: the gate, the settings of one article, the
// facet plan, the hero, the facet pool, the retry passes and the summary.
// Making, finishing and uploading one image, the attempts and the passes are
// the image step's (images/image_step.h); what is the list's own stays here:
// the facets, the hero's sample and title, the prompt writer, the log lines.
#include "runs/list_images.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "images/cf_image_client.h"
#include "images/image_overlay.h"
#include "images/image_step.h"
#include "lists/openai_client.h"
#include "support/errors.h"
#include "support/http.h"
#include "support/settings_keys.h"

namespace list_images {

namespace {

Json member(const Json& map, const char* key) {
  if (!map.is_object()) return Json();
  auto it = map.find(key);
  return it == map.end() ? Json() : *it;
}

std::string text_of(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return json_io::dump(v);
}

// A text written as a quoted literal, so an empty or blank one stays visible.
std::string literal(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// A site profile field read by key: a profile without it cannot take uploads.
std::string site_field(const Json& site, const char* key) {
  if (!site.is_object() || !site.contains(key))
    throw ListImagesError(std::string("The site profile has no ") + key +
                          "; check the site in Settings.");
  return text_of(site.at(key));
}

}  // namespace

std::vector<std::size_t> plan_facet_positions(std::size_t n, long image_count) {
  std::vector<std::size_t> out;
  if (image_count <= 0) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  const long budget = std::max(0L, image_count - 1);
  if (static_cast<std::size_t>(budget) >= n) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  if (budget == 0) return out;
  const double step = static_cast<double>(n) / static_cast<double>(budget);
  std::set<std::size_t> positions;
  for (long j = 0; j < budget; ++j)
    positions.insert(static_cast<std::size_t>(std::floor(static_cast<double>(j) * step)));
  out.assign(positions.begin(), positions.end());
  return out;
}

long facet_pool_size(const config_manager::Config& cfg, std::size_t jobs) {
  const long fallback = image_provider::is_paid_model(cfg) ? 1 : 2;
  const long wanted = static_cast<long>(
      cfg.read([](const Json& map) { return settings_keys::image_concurrency(map); })
          .value_or(fallback));
  if (jobs == 0) return 1;
  return std::max(1L, std::min(wanted, static_cast<long>(jobs)));
}

// ---------------------------------------------------------------------------
// One article's images

namespace {

using image_step::Failure;
using image_step::HERO;
using image_step::ImageRequest;
using image_step::Outcome;
using image_step::Place;

// A facet that gets an image, with its position among the article's facets.
struct FacetPair {
  std::string facet_name;
  std::vector<std::string> items;
  std::size_t number = 0;
};

// The values fixed when an article's image step begins.
struct Settings {
  std::string style_hint;
  bool use_ai_prompts = true;
  bool overlay_hero = false;
  bool overlay_facet = false;
  std::string model_key;
  long image_steps = 0;
  std::string watermark;  // bare domain, empty: none
  std::string wp_url, wp_user, wp_pass;
  long image_count = 0;
};

// The facets that get an image, in article order, and the images planned.
struct Plan {
  std::vector<FacetPair> facets;
  long planned_total = 1;  // the hero included
};

// The step's own state, kept outside its guard so that an unexpected error
// still hands back the images already made.
struct StepState {
  ImageStepResult out;
  long made = 0;
};

void set_quota_flags(const StepHost& host,
                     const std::optional<cf_image_client::QuotaExhaustedError>& why) {
  if (why && host.on_stop && !host.quota_exhausted) host.on_stop(*why);
  host.quota_exhausted = true;
  host.stop_requested = true;
}

Settings read_settings(const config_manager::Config& cfg, const Json& top) {
  Settings s;
  s.style_hint = settings_keys::text(top, "image_style_hint");
  s.use_ai_prompts = settings_keys::flag(top, "ai_written_image_prompts");
  s.overlay_hero = settings_keys::flag(top, "overlay_hero_title");
  s.overlay_facet = settings_keys::flag(top, "overlay_facet_item");
  s.model_key = image_provider::active_model_key(cfg);
  s.image_steps = static_cast<long>(settings_keys::whole(top, "image_steps"));
  return s;
}

// The bare domain stamped on every image, from the watermark text or else
// the site's address; empty (and said so) when neither names a domain.
std::string watermark_of(const Json& top, const Json& site, const LogCallback& log) {
  std::string candidate = settings_keys::text(top, "watermark_text");
  if (candidate.empty()) candidate = text_of(member(site, "wp_site_url"));
  std::string watermark = image_overlay::domain_only(candidate);
  if (watermark.empty() && log)
    log("  Watermark on, but no usable domain found in " + literal(candidate) +
        " -- skipping watermark.");
  return watermark;
}

Plan plan_images(const varnisk_client::FacetItems& facets, long image_count) {
  std::vector<FacetPair> nonempty;
  std::size_t number = 0;
  for (const auto& [name, items] : facets) {
    if (!items.empty()) nonempty.push_back({name, items, number});
    ++number;
  }
  Plan plan;
  for (std::size_t pos : plan_facet_positions(nonempty.size(), image_count))
    plan.facets.push_back(nonempty[pos]);
  plan.planned_total = static_cast<long>(plan.facets.size()) + 1;
  return plan;
}

// The cost of a model billed per image, or the image limit in force.
void log_notes(const config_manager::Config& cfg, const Settings& s, const Plan& plan,
               const LogCallback& log) {
  if (!log) return;
  if (image_provider::is_paid_model(cfg)) {
    log("  Note: '" + s.model_key + "' is a PAID model billed per image; this article will " +
        "generate " + std::to_string(plan.planned_total) + " images.");
  } else if (s.image_count > 0) {
    log("  Generating up to " + std::to_string(plan.planned_total) +
        " images (image limit set to " + std::to_string(s.image_count) + ").");
  }
}

// The hero, the facet pool, the allowance and the retry passes of one
// article; what they make goes into the step's state.
class ListImageRun {
 public:
  ListImageRun(const StepHost& host, const Environment& env, std::string topic, std::string api_key,
               Settings settings, StepState& st)
      : host_(host),
        env_(env),
        topic_(std::move(topic)),
        api_key_(std::move(api_key)),
        s_(std::move(settings)),
        st_(st),
        images_(host.cfg, {.site_url = s_.wp_url,
                           .username = s_.wp_user,
                           .app_password = s_.wp_pass,
                           .log = host.log,
                           .generation = {.steps = static_cast<int>(s_.image_steps),
                                          .model_key = s_.model_key,
                                          .services = env.image_services},
                           .watermark = s_.watermark,
                           .note_skipped_caption = true,
                           .hooks = {.generate = env.generate, .sleep = env.sleep}}) {}

  // False when the image allowance ran out at the hero: the step ends.
  bool make_hero(const varnisk_client::ListArticle& result);
  void make_facet_images(const std::vector<FacetPair>& facets);
  // Whether the allowance ran out in the facet pool (the batch is then asked to stop).
  bool check_allowance();
  void retry_failures();

 private:
  void log(const std::string& line) const {
    if (host_.log) host_.log(line);
  }
  // The prompt of one image (an empty facet name: the whole topic).
  std::string build_prompt(const std::string& facet_name,
                           const std::vector<std::string>& items) const;
  ImageRequest hero_request() const;
  ImageRequest facet_request(const FacetPair& facet) const;
  Outcome run_facet(const Place& place);
  Outcome retry_one(const Place& place);
  void log_stop(const cf_image_client::QuotaExhaustedError& e) const;
  void record(const std::string& facet_name, const wp_client::UploadedMedia& media);

  const StepHost& host_;
  const Environment& env_;
  std::string topic_, api_key_;
  Settings s_;
  StepState& st_;
  image_step::Step images_;
  std::string hero_prompt_, hero_text_;
  bool hero_needs_retry_ = false;
  std::map<std::size_t, FacetPair> facets_;  // by their number
  std::vector<Place> failed_facets_;         // in the order they failed
  std::size_t pool_size_ = 1;
};

std::string ListImageRun::build_prompt(const std::string& facet_name,
                                       const std::vector<std::string>& items) const {
  if (s_.use_ai_prompts) {
    if (const auto model = openai_client::image_prompt_model(host_.cfg)) {
      try {
        return openai_client::generate_image_prompt(
            api_key_, *model, topic_,
            {.facet_name = facet_name, .sample_items = items, .style_hint = s_.style_hint});
      } catch (const openai_client::ChatError& e) {
        log(std::string("  Couldn't get an AI-written prompt (") + e.what() +
            "), falling back to a heading-based one.");
      } catch (const http::TransportError& e) {
        // The chat client lets a network failure that outlasted its retries
        // through as it is; for the prompt it is the same kind of failure.
        log(std::string("  Couldn't get an AI-written prompt (") + e.what() +
            "), falling back to a heading-based one.");
      }
    }
  }
  return cf_image_client::build_image_prompt(topic_, facet_name, s_.style_hint);
}

// Every list image is fitted to 1024x576 and asks the back-end for its
// preset shape, the hero included.
ImageRequest ListImageRun::hero_request() const {
  return {.prompt = hero_prompt_,
          .filename_hint = topic_,
          .overlay_text = hero_text_,
          .position = "center"};
}

ImageRequest ListImageRun::facet_request(const FacetPair& facet) const {
  return {.prompt = build_prompt(facet.facet_name, facet.items),
          .filename_hint = topic_ + "-" + facet.facet_name,
          .overlay_text =
              s_.overlay_facet ? image_overlay::pick_overlay_text(facet.items) : std::string(),
          .position = "bottom"};
}

void ListImageRun::log_stop(const cf_image_client::QuotaExhaustedError& e) const {
  log("");
  log(std::string("  !! ") + e.what());
}

void ListImageRun::record(const std::string& facet_name, const wp_client::UploadedMedia& media) {
  st_.out.facet_images[facet_name] =
      FacetImage{.source_url = *media.source_url, .id = media.id, .alt = facet_name};
  ++st_.made;
}

bool ListImageRun::make_hero(const varnisk_client::ListArticle& result) {
  log("  Generating hero image...");
  const auto request = [&] {
    // A sample of the first two facets' items, whether or not they have any.
    std::vector<std::string> sample;
    std::size_t taken = 0;
    for (const auto& [name, items] : result.facets) {
      if (taken++ == 2) break;
      sample.insert(sample.end(), items.begin(), items.end());
    }
    if (sample.size() > 4) sample.resize(4);
    hero_prompt_ = build_prompt("", sample);
    if (s_.overlay_hero)
      hero_text_ = !result.title.empty() ? result.title : varnisk_client::smart_title_case(topic_);
    return hero_request();
  };
  const Outcome o = images_.first_attempt(
      HERO, request,
      {.stopped = [this](const cf_image_client::QuotaExhaustedError& e) { log_stop(e); },
       .failed =
           [](const std::string& why) {
             return "  Hero image failed (" + why + "); will retry after the facet images.";
           }});
  if (o.status == Failure::Quota) {
    log("  Skipping all remaining images for this article. The article itself is finished and "
        "will still publish.");
    set_quota_flags(host_, images_.stop_error());
    return false;
  }
  if (o.status) {
    hero_needs_retry_ = true;
  } else {
    st_.out.hero_media_id = o.media->id;
    st_.made = 1;
  }
  return true;
}

Outcome ListImageRun::run_facet(const Place& place) {
  const FacetPair& facet = facets_.at(*place.slot);
  return images_.first_attempt(
      place, [&] { return facet_request(facet); },
      {.starting = "  Generating image for facet: " + facet.facet_name + "...",
       .stopped = [this](const cf_image_client::QuotaExhaustedError& e) { log_stop(e); },
       .failed =
           [&](const std::string& why) {
             return "    Image for '" + facet.facet_name + "' failed (" + why +
                    "); will retry after the rest of the batch.";
           },
       // A fault outside the image services costs this image only, like any
       // failed image: it is retried with the others.
       .name_unexpected = true});
}

void ListImageRun::make_facet_images(const std::vector<FacetPair>& facets) {
  std::vector<Place> to_submit;
  for (const auto& p : facets) {
    if (p.items.empty()) continue;
    facets_[p.number] = p;
    to_submit.push_back(Place{p.number});
  }
  pool_size_ = static_cast<std::size_t>(facet_pool_size(host_.cfg, to_submit.size()));
  if (to_submit.empty()) return;
  image_step::run_each(
      to_submit, {.threads = pool_size_}, [this](const Place& p) { return run_facet(p); },
      [&](const Outcome& r) {
        if (r.status == Failure::Quota) return;
        if (r.status == Failure::Error) {
          failed_facets_.push_back(r.place);
        } else if (image_step::usable(r.media)) {
          record(facets_.at(*r.place.slot).facet_name, *r.media);
        }
      });
}

bool ListImageRun::check_allowance() {
  if (!images_.stopped()) return false;
  set_quota_flags(host_, images_.stop_error());
  log("  Skipping the remaining images for this article. Keeping the " +
      std::to_string(st_.out.facet_images.size()) +
      " image(s) already made; the article will still publish.");
  return true;
}

Outcome ListImageRun::retry_one(const Place& place) {
  if (place.hero()) return images_.attempt(HERO, [&] { return hero_request(); });
  const FacetPair& facet = facets_.at(*place.slot);
  return images_.attempt(place, [&] { return facet_request(facet); });
}

void ListImageRun::retry_failures() {
  std::vector<Place> todo = failed_facets_;
  if (hero_needs_retry_) todo.push_back(HERO);
  if (todo.empty()) return;
  const auto recovered = [this](const Place& p, const wp_client::UploadedMedia& media) {
    if (p.hero()) {
      st_.out.hero_media_id = media.id;
      ++st_.made;
    } else {
      record(facets_.at(*p.slot).facet_name, media);
    }
  };
  image_step::retry_passes(
      std::move(todo), [this](const Place& p) { return retry_one(p); }, recovered,
      {.pauses = {5, 15},
       .threads = pool_size_,
       .label =
           [this](const Place& p) {
             return p.hero() ? std::string("hero") : facets_.at(*p.slot).facet_name;
           },
       .on_stop = [this] { set_quota_flags(host_, images_.stop_error()); },
       .log = host_.log,
       .sleep = env_.sleep});
}

ImageStepResult run_step(const StepHost& host, const Json& site, const std::string& topic,
                         const varnisk_client::ListArticle& result, const std::string& api_key,
                         const Environment& env, StepState& st) {
  const config_manager::Config& cfg = host.cfg;
  const Json top = cfg.snapshot();
  if (!settings_keys::flag(top, "generate_ai_images")) return {};

  Settings s = read_settings(cfg, top);
  if (settings_keys::flag(top, "watermark_domain")) s.watermark = watermark_of(top, site, host.log);
  if (!image_provider::credentials_configured(cfg)) {
    if (host.log) host.log("  " + image_provider::missing_credentials_message(cfg));
    return {};
  }
  s.wp_url = site_field(site, "wp_site_url");
  s.wp_user = site_field(site, "wp_username");
  s.wp_pass = site_field(site, "wp_app_password");
  s.image_count = static_cast<long>(settings_keys::whole(top, "image_count"));
  const Plan plan = plan_images(result.facets, s.image_count);
  log_notes(cfg, s, plan, host.log);

  ListImageRun images(host, env, topic, api_key, std::move(s), st);
  if (!images.make_hero(result)) return {};  // the image allowance is used up
  images.make_facet_images(plan.facets);
  if (!images.check_allowance()) images.retry_failures();
  if (host.log)
    host.log("  Images done: " + std::to_string(st.made) + " of " +
             std::to_string(plan.planned_total) + " requested.");
  return st.out;
}

}  // namespace

ImageStepResult generate_ai_images(const StepHost& caller, const Json& site,
                                   const std::string& topic,
                                   const varnisk_client::ListArticle& result,
                                   const std::string& api_key, const std::string& /*model*/,
                                   const Environment& env) {
  // The facet and retry jobs log from the pool's threads.
  const StepHost host{.cfg = caller.cfg,
                      .log = one_line_at_a_time(caller.log),
                      .quota_exhausted = caller.quota_exhausted,
                      .stop_requested = caller.stop_requested,
                      .on_stop = caller.on_stop};
  StepState st;
  std::string why;
  try {
    return run_step(host, site, topic, result, api_key, env, st);
  } catch (...) {
    why = errors::message(std::current_exception(), errors::UNKNOWN_ERROR);
  }
  // An unexpected error never costs the article: it is published with the
  // images made so far.
  try {
    if (host.log)
      host.log("  \u26a0 Images stopped early (" + why + "); the article will publish with the " +
               std::to_string(st.made) + " image(s) made so far.");
  } catch (...) {}
  return st.out;
}

}  // namespace list_images
