// The article image step: the hero, the body images made a few at a time, the
// retry passes, and the figures placed at section boundaries.
#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "images/cf_image_client.h"
#include "images/custom_writer_images.h"
#include "images/image_overlay.h"
#include "support/html_entities.h"
#include "support/json_io.h"
#include "support/regex.h"
#include "support/settings_keys.h"
#include "support/unicode.h"

namespace custom_writer {

namespace {

using config_manager::Config;

const char* const PLAIN_BACKDROP =
    "photographed against a plain, softly lit, seamless studio backdrop in a neutral solid or "
    "gently graduated color (light gray, warm beige, or soft white) -- no outdoor scene, no room "
    "interior, no furniture, props, or background clutter, no environmental context. The subject "
    "is isolated in sharp focus and centered in frame, clean professional studio "
    "product/editorial photography lighting.";

// Attribute text: references already present decoded once, then & < > and
// the double quote written as references.
std::string attr(std::string_view value) {
  return rx::sub(R"(")", "&quot;", html_entities::escape(html_entities::unescape(value), false));
}

struct Slot {
  std::string heading;
  std::string context;
  std::vector<std::string> samples;
  std::string alt;
  std::string prompt;
  std::string recipe_role;  // recipe mode only
  bool insert_after = false;
  long retry_attempt = 0;  // rewritten Flow attempts so far
};

using image_step::Failure;
using image_step::HERO;
using image_step::ImageRequest;
using image_step::Outcome;
using image_step::Place;

Place section_place(long i) { return Place{static_cast<std::size_t>(i)}; }

std::vector<Place> section_places(const std::vector<long>& order) {
  std::vector<Place> places;
  for (long i : order) places.push_back(section_place(i));
  return places;
}

// The line that says why the images stopped: only a spent daily allowance
// is called one; a Worker that refused its secret or failed otherwise is
// told in the error's own sentence.
std::string stop_line(const cf_image_client::QuotaExhaustedError& e) {
  if (e.cause == cf_image_client::QuotaExhaustedError::Cause::Allowance)
    return std::string("  Cloudflare image quota exhausted: ") + e.what();
  return std::string("  ") + e.what();
}

class Run {
 public:
  Run(const Config& cfg, const ImageSite& site, std::string_view title, std::string_view topic,
      const ArticleImageOptions& options)
      : cfg_(cfg), site_(site), title_(title), topic_(topic), hooks_(options.hooks) {
    // The pool's jobs log from their own threads.
    log_ = options.log ? one_line_at_a_time(options.log) : LogCallback([](const std::string&) {});
    if (!hooks_.sleep) hooks_.sleep = timing::real_sleeper();
  }

  ArticleImages run(std::string_view content_html, long total_images);

 private:
  std::string img_prompt(const std::string& head_or_topic, const std::vector<std::string>& samples);
  // The images of the hero and of one body slot: landscape for the hero,
  // portrait bodies in pin mode.
  ImageRequest hero_request(const std::string& prompt) const;
  ImageRequest body_request(const Slot& slot, const std::string& prompt) const;
  image_step::AttemptLines body_lines(const Slot& slot);
  Outcome run_job(const Place& place);
  Outcome retry_one(const Place& place);
  void read_settings();

  // The steps of run(), in order.
  std::size_t read_modes(std::string_view content_html);  // the number of idea sections
  bool make_first_hero(std::string_view content_html);    // false: the quota is used up
  void retry_hero_alone();
  // The sections that get a body image, ascending; nothing when none can.
  std::optional<std::vector<long>> plan_body_images(const SectionList& secs, long remaining,
                                                    std::size_t idea_candidates);
  void describe_slots(const SectionList& secs, const std::vector<long>& order);
  void write_prompts(const std::vector<long>& order);
  void make_body_images(const std::vector<long>& order);
  void retry_failures(const std::vector<long>& order);
  std::string rebuild_html(const SectionList& secs);

  void hero_done(const wp_client::UploadedMedia& up);
  std::vector<Place> still_missing(const std::vector<long>& order) const;

  const Config& cfg_;
  ImageSite site_;
  std::string title_, topic_;
  ImageHooks hooks_;
  LogCallback log_;

  std::string model_key_, style_hint_, openai_key_, image_instructions_, watermark_;
  std::optional<std::string> prompt_model_;
  long steps_ = 0, concurrency_ = 4;
  bool overlay_hero_ = false, use_ai_prompts_ = true, pin_plain_ = false;
  bool pin_mode_ = false, use_ideas_ = false;
  std::string hero_prompt_;
  SectionList body_secs_;
  bool flow_idea_mode_ = false;
  long hero_retry_attempt_ = 0;
  std::map<long, Slot> job_meta_;
  std::optional<image_step::Step> images_;  // made once the settings are read

  // What run() builds up.
  ArticleImages out_;
  long made_ = 0;
  bool recipe_mode_ = false;
  bool hero_needs_retry_ = false;
  std::size_t pool_size_ = 1;
  std::map<long, wp_client::UploadedMedia> results_;
};

void Run::read_settings() {
  const Json top = cfg_.snapshot();
  const Json cw = settings_keys::options(top);
  steps_ = static_cast<long>(settings_keys::whole(top, "image_steps"));
  style_hint_ = settings_keys::text(top, "image_style_hint");
  overlay_hero_ = settings_keys::option_flag(cw, "img_overlay_title");
  // The prompt-writer switch is the top-level key that the Custom Writer's
  // image panel and the Settings screen both write.
  use_ai_prompts_ = settings_keys::flag(top, "ai_written_image_prompts");
  openai_key_ = settings_keys::text(top, "openai_api_key");
  image_instructions_ = settings_keys::option_text(cw, "image_instructions");
  pin_plain_ = settings_keys::option_flag(cw, "pin_plain_background");
  concurrency_ = static_cast<long>(
      std::max<std::int64_t>(1, settings_keys::image_concurrency(top).value_or(4)));
  model_key_ = image_provider::active_model_key(cfg_);
  prompt_model_ = hooks_.prompt_model ? hooks_.prompt_model(cfg_) : std::nullopt;
  if (settings_keys::flag(top, "watermark_domain")) {
    const std::string text = settings_keys::text(top, "watermark_text");
    watermark_ = image_overlay::domain_only(text.empty() ? site_.wp_site_url : text);
  }
  images_.emplace(
      cfg_,
      image_step::Options{
          .site_url = site_.wp_site_url,
          .username = site_.wp_username,
          .app_password = site_.wp_app_password,
          .log = log_,
          .generation = {.steps = static_cast<int>(steps_), .model_key = model_key_},
          .watermark = watermark_,
          .hooks = {.generate = hooks_.generate, .upload = hooks_.upload, .sleep = hooks_.sleep}});
}

std::string Run::img_prompt(const std::string& head_or_topic,
                            const std::vector<std::string>& samples) {
  if (use_ai_prompts_ && prompt_model_ && hooks_.write_prompt) {
    try {
      return hooks_.write_prompt({.api_key = openai_key_,
                                  .model = *prompt_model_,
                                  .topic = topic_,
                                  .heading = head_or_topic,
                                  .samples = samples,
                                  .style_hint = style_hint_,
                                  .extra_instructions = image_instructions_,
                                  .pinterest_mode = use_ideas_});
    } catch (const std::exception& e) {
      log_(std::string("    (AI image-prompt failed: ") + e.what() + "; using a plain prompt.)");
    }
  }
  return cf_image_client::build_image_prompt(topic_, head_or_topic, style_hint_);
}

ImageRequest Run::hero_request(const std::string& prompt) const {
  return {.prompt = prompt,
          .filename_hint = topic_,
          .overlay_text = overlay_hero_ ? title_ : "",
          .position = "center",
          .alt_text = unicode::strip(topic_.empty() ? title_ : topic_),
          .width = BODY_LANDSCAPE.width,
          .height = BODY_LANDSCAPE.height,
          .aspect_ratio = "16:9",
          .is_featured = true};
}

ImageRequest Run::body_request(const Slot& slot, const std::string& prompt) const {
  const Size size = pin_mode_ ? BODY_PORTRAIT : BODY_LANDSCAPE;
  return {.prompt = prompt,
          .filename_hint = slot.heading.empty() ? topic_ : slot.heading,
          .alt_text = slot.alt,
          .width = size.width,
          .height = size.height,
          .aspect_ratio = pin_mode_ ? "3:4" : "16:9",
          .is_featured = !pin_mode_};
}

image_step::AttemptLines Run::body_lines(const Slot& slot) {
  return {.starting = "  Generating image for section: " + slot.heading,
          .stopped = [this](const cf_image_client::QuotaExhaustedError& e) { log_(stop_line(e)); },
          .failed =
              [heading = slot.heading](const std::string& why) {
                return "    Image for \u201c" + heading + "\u201d failed (" + why +
                       "); will retry after the rest of the batch.";
              }};
}

Outcome Run::run_job(const Place& place) {
  const Slot& slot = job_meta_.at(static_cast<long>(*place.slot));
  return images_->first_attempt(
      place, [&] { return body_request(slot, slot.prompt); }, body_lines(slot));
}

Outcome Run::retry_one(const Place& place) {
  if (!place.hero() && !flow_idea_mode_) return run_job(place);
  if (!place.hero()) {
    // The browser back-end refuses some prompts by policy: each retry asks
    // for the scene again in other words and from another angle.
    Slot& slot = job_meta_.at(static_cast<long>(*place.slot));
    slot.retry_attempt += 1;
    const std::string prompt = flow_safe_retry_prompt(slot.prompt, slot.heading, slot.context,
                                                      slot.retry_attempt, style_hint_, false);
    log_("  Retrying Flow image for section: " + slot.heading +
         " with rewritten context prompt (attempt " + std::to_string(slot.retry_attempt) + ").");
    return images_->attempt(place, [&] { return body_request(slot, prompt); });
  }
  return images_->attempt(HERO, [&] {
    std::string prompt = hero_prompt_;
    if (flow_idea_mode_) {
      ++hero_retry_attempt_;
      const std::string context = !body_secs_.empty()
                                      ? section_context(body_secs_[0].chunk, body_secs_[0].heading)
                                  : !topic_.empty() ? topic_
                                                    : title_;
      prompt = flow_safe_retry_prompt(hero_prompt_, title_.empty() ? topic_ : title_, context,
                                      hero_retry_attempt_, style_hint_, true);
      log_("    Flow featured-image retry uses a rewritten safe/context prompt (attempt " +
           std::to_string(hero_retry_attempt_) + ").");
    }
    return hero_request(prompt);
  });
}

ArticleImages Run::run(std::string_view content_html, long total_images) {
  out_ = {std::nullopt, "", std::string(content_html)};
  if (!image_provider::credentials_configured(cfg_)) {
    log_("  " + image_provider::missing_credentials_message(cfg_));
    return out_;
  }
  const std::size_t idea_candidates = read_modes(content_html);
  const long n = std::max(0L, total_images);
  log_("  Image count: " + std::to_string(n) + " (hero + " + std::to_string(std::max(0L, n - 1)) +
       " body images -- from Custom Writer's own 'Images per article' setting on the "
       "Generate/Bulk tab, NOT the global Settings -> AI images count).");
  if (n == 0) return out_;
  if (!make_first_hero(content_html)) return out_;  // the image quota is used up

  const SectionList secs = use_ideas_ ? idea_sections(content_html) : sections(content_html);
  const std::optional<std::vector<long>> order = plan_body_images(secs, n - 1, idea_candidates);
  if (!order) {
    retry_hero_alone();
    return out_;
  }
  describe_slots(secs, *order);
  write_prompts(*order);
  make_body_images(*order);
  retry_failures(*order);
  out_.html = rebuild_html(secs);
  log_("  Images done: " + std::to_string(made_) + " of " + std::to_string(n) + " requested.");
  return out_;
}

std::size_t Run::read_modes(std::string_view content_html) {
  read_settings();
  pin_mode_ = wants_pin_images(topic_);
  recipe_mode_ = is_recipe_article(title_, topic_, content_html);
  std::size_t idea_candidates = 0;
  for (const auto& s : idea_sections(content_html))
    if (!s.heading.empty()) ++idea_candidates;
  use_ideas_ = idea_candidates >= 3;
  if (use_ideas_ && pin_plain_)
    style_hint_ = style_hint_.empty() ? PLAIN_BACKDROP : style_hint_ + " " + PLAIN_BACKDROP;
  if (recipe_mode_)
    log_("  Recipe image mode: finished dish hero + preparation/cooking body images.");
  return idea_candidates;
}

void Run::hero_done(const wp_client::UploadedMedia& up) {
  out_.featured_id = up.id;
  out_.hero_url = up.source_url.value_or("");
  ++made_;
}

bool Run::make_first_hero(std::string_view content_html) {
  // Cutting the sections and writing the prompt are part of the attempt: a
  // failure there is a failed hero too.
  const auto request = [&] {
    SectionList secs = use_ideas_ ? idea_sections(content_html) : sections(content_html);
    for (const auto& s : secs)
      if (imageable(s.heading)) body_secs_.push_back(s);
    std::string seed, seed_context;
    for (const auto& s : secs) {
      if (imageable(s.heading)) {
        seed = s.heading;
        seed_context = section_context(s.chunk, seed);
        break;
      }
    }
    hero_prompt_ = recipe_mode_ ? recipe_finished_prompt(title_, topic_, style_hint_)
                                : img_prompt(seed, context_samples(seed_context));
    return hero_request(hero_prompt_);
  };
  const Outcome o = images_->first_attempt(
      HERO, request,
      {.starting = "  Generating hero image...",
       .stopped = [this](const cf_image_client::QuotaExhaustedError& e) { log_(stop_line(e)); },
       .failed =
           [](const std::string& why) {
             return "  Hero image failed (" + why + "); will retry after the body images.";
           }});
  if (o.status == Failure::Quota) return false;
  if (o.status) {
    hero_needs_retry_ = true;
    return true;
  }
  hero_done(*o.media);
  log_("    Hero uploaded (media " + wp_client::media_id_text(*o.media) + ").");
  return true;
}

void Run::retry_hero_alone() {
  if (!hero_needs_retry_) return;
  log_("  Retrying hero image (no body images in this batch)...");
  hooks_.sleep(5);
  try {
    const auto up = images_->make_and_upload(HERO, hero_request(hero_prompt_));
    hero_done(up);
    log_("    Hero recovered on retry (media " + wp_client::media_id_text(up) + ").");
  } catch (const std::exception& e) {
    log_(std::string("  Hero retry failed too (") + e.what() +
         "); publishing without a featured image.");
  }
}

std::optional<std::vector<long>> Run::plan_body_images(const SectionList& secs, long remaining,
                                                       std::size_t idea_candidates) {
  if (remaining <= 0) return std::nullopt;
  if (use_ideas_)
    log_("  Placing images on " + std::to_string(idea_candidates) +
         " ideas, not section wrappers.");
  std::vector<std::size_t> body_idx;
  if (recipe_mode_) {
    for (std::size_t i = 0; i < secs.size(); ++i)
      if (recipe_body_imageable(secs[i].heading)) body_idx.push_back(i);
  }
  if (body_idx.empty()) {
    for (std::size_t i = 0; i < secs.size(); ++i)
      if (imageable(secs[i].heading)) body_idx.push_back(i);
  }
  if (body_idx.empty()) return std::nullopt;
  std::vector<std::size_t> chosen = recipe_mode_
                                        ? pick_recipe_body_indices(secs, body_idx, remaining)
                                        : pick_sections(body_idx, remaining);
  if (use_ideas_ && static_cast<std::size_t>(remaining) >= body_idx.size()) chosen = body_idx;
  std::set<std::size_t> unique(chosen.begin(), chosen.end());
  return std::vector<long>(unique.begin(), unique.end());
}

void Run::describe_slots(const SectionList& secs, const std::vector<long>& order) {
  for (long i : order) {
    const Section& s = secs[static_cast<std::size_t>(i)];
    Slot slot;
    slot.heading = s.heading;
    slot.context = section_context(s.chunk, s.heading);
    slot.samples = context_samples(slot.context);
    slot.alt = alt_for_index(topic_, s.heading, i + 1);
    job_meta_[i] = std::move(slot);
  }
  if (recipe_mode_) {
    for (std::size_t k = 0; k < order.size(); ++k) {
      Slot& slot = job_meta_[order[k]];
      slot.recipe_role = k == 0                                       ? "prep"
                         : order.size() >= 3 && k + 1 == order.size() ? "serving"
                                                                      : "action";
      slot.insert_after = slot.recipe_role == "serving";
    }
  }
}

void Run::write_prompts(const std::vector<long>& order) {
  std::vector<std::string> prompts;
  if (recipe_mode_) {
    for (long i : order) {
      const Slot& slot = job_meta_[i];
      prompts.push_back(recipe_body_prompt(title_, topic_, slot.heading,
                                           slot.recipe_role.empty() ? "action" : slot.recipe_role,
                                           style_hint_));
    }
  } else if (use_ai_prompts_ && prompt_model_ && hooks_.write_prompts && !order.empty()) {
    BatchPromptRequest req{.api_key = openai_key_,
                           .model = *prompt_model_,
                           .topic = topic_,
                           .style_hint = style_hint_,
                           .diversify = use_ideas_,
                           .extra_instructions = image_instructions_,
                           .pinterest_mode = use_ideas_};
    for (long i : order) {
      const Slot& s = job_meta_[i];
      req.sections.push_back({s.heading, s.context, s.samples});
    }
    try {
      prompts = hooks_.write_prompts(req);
    } catch (const std::exception& e) {
      log_(std::string("    (Batch AI image-prompt failed: ") + e.what() +
           "; using plain prompts.)");
      prompts.clear();
    }
  }
  for (std::size_t k = 0; k < order.size(); ++k) {
    Slot& s = job_meta_[order[k]];
    // A writer that hands back too few prompts leaves the rest rule-based.
    s.prompt = k < prompts.size() && !unicode::strip(prompts[k]).empty()
                   ? prompts[k]
                   : cf_image_client::build_image_prompt(topic_, s.heading, style_hint_);
  }
}

void Run::make_body_images(const std::vector<long>& order) {
  pool_size_ = std::max<std::size_t>(1, std::min<std::size_t>(concurrency_, order.size()));
  flow_idea_mode_ = use_ideas_ && image_provider::backend(cfg_) == "flow";
  if (flow_idea_mode_)
    log_(
        "  Flow Pinterest mode: generating idea images strictly one-by-one; failures will be "
        "retried at the end.");
  // The browser back-end makes one picture at a time: no pool, in order.
  image_step::run_each(
      section_places(order), {.threads = pool_size_, .one_at_a_time = flow_idea_mode_},
      [this](const Place& p) { return run_job(p); },
      [&](const Outcome& o) {
        if (image_step::usable(o.media)) results_[static_cast<long>(*o.place.slot)] = *o.media;
      });
}

std::vector<Place> Run::still_missing(const std::vector<long>& order) const {
  std::vector<Place> places;
  for (long i : order)
    if (!results_.count(i)) places.push_back(section_place(i));
  if (hero_needs_retry_) places.push_back(HERO);
  return places;
}

void Run::retry_failures(const std::vector<long>& order) {
  std::vector<Place> pending = still_missing(order);
  if (pending.empty() || images_->stopped()) return;
  const auto recovered = [this](const Place& p, const wp_client::UploadedMedia& media) {
    if (p.hero()) {
      hero_done(media);
      hero_needs_retry_ = false;
    } else {
      results_[static_cast<long>(*p.slot)] = media;
    }
  };
  // Also when the allowance ended the passes, the closing line names every
  // image, the hero included, that the article goes without.
  image_step::retry_passes(
      std::move(pending), [this](const Place& p) { return retry_one(p); }, recovered,
      {.pauses = flow_idea_mode_ ? std::vector<int>{4, 8, 12, 18, 25, 35} : std::vector<int>{5, 15},
       .threads = pool_size_,
       .one_at_a_time = flow_idea_mode_,
       .keep_order = true,
       .name_stopped = true,
       .label =
           [this](const Place& p) {
             return p.hero() ? std::string("(hero)")
                             : job_meta_[static_cast<long>(*p.slot)].heading;
           },
       .log = log_,
       .sleep = hooks_.sleep});
}

std::string Run::rebuild_html(const SectionList& secs) {
  const Size size = pin_mode_ ? BODY_PORTRAIT : BODY_LANDSCAPE;
  std::string rebuilt;
  for (std::size_t i = 0; i < secs.size(); ++i) {
    std::string chunk = secs[i].chunk;
    auto it = results_.find(static_cast<long>(i));
    if (it != results_.end()) {
      const Slot& slot = job_meta_[static_cast<long>(i)];
      const std::string fig = figure_html(it->second, slot.alt, size);
      if (slot.insert_after) {
        chunk += fig;
      } else if (auto m =
                     rx::cached(R"((<h[23]\b[^>]*>.*?</h[23]>))", rx::I | rx::S).match(chunk)) {
        chunk.insert(m->end(), fig);
      } else {
        chunk = fig + chunk;
      }
      ++made_;
      log_("    Uploaded (media " + wp_client::media_id_text(it->second) + ").");
    }
    rebuilt += chunk;
  }
  return rebuilt;
}

}  // namespace

bool wants_pin_images(std::string_view topic) {
  const std::string low = unicode::lower(topic);
  for (const char* word : PIN_NICHES)
    if (low.find(word) != std::string::npos) return true;
  return false;
}

image_overlay::OverlayOptions caption_overlay_options(const std::string& position,
                                                      bool watermarked) {
  image_overlay::OverlayOptions o{.position = position};
  if (position == "center") {
    o.max_lines = 3;
    o.font_scale = 0.062;
    o.min_font_scale = 0.034;
  } else {
    o.max_lines = 4;
    o.font_scale = 0.044;
    o.min_font_scale = 0.026;
    o.reserve_bottom = watermarked ? 0.075 : 0.0;
  }
  return o;
}

std::string figure_html(const wp_client::UploadedMedia& upload, std::string_view alt, Size size) {
  std::string cls;
  if (upload.id && *upload.id != 0) cls = "wp-image-" + std::to_string(*upload.id);
  return "\n<figure class=\"wp-block-image size-large\"><img src=\"" +
         attr(upload.source_url.value_or("")) + "\" alt=\"" + attr(alt) + "\" width=\"" +
         std::to_string(size.width) + "\" height=\"" + std::to_string(size.height) + "\" class=\"" +
         cls + "\"/></figure>\n";
}

ArticleImages generate_for_article(const Config& cfg, const ImageSite& site, std::string_view title,
                                   std::string_view topic, std::string_view content_html,
                                   const ArticleImageOptions& options) {
  Run run(cfg, site, title, topic, options);
  return run.run(content_html, options.total_images);
}

}  // namespace custom_writer
