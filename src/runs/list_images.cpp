// The Varnisk batch's image step: the gate, the settings of one article, the
// facet plan, the hero, the facet pool, the retry passes and the summary; and
// the operations that make, finish and upload one image.
#include "runs/list_images.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <set>
#include <utility>

#include "images/cf_image_client.h"
#include "images/custom_writer_images.h"
#include "images/image_error.h"
#include "images/image_overlay.h"
#include "lists/openai_client.h"
#include "support/http.h"
#include "support/regex.h"
#include "support/settings_keys.h"
#include "support/thread_pool.h"
#include "support/unicode.h"

namespace list_images {

namespace {

// The image library named in the note of a skipped overlay.
constexpr const char* IMAGE_LIBRARY = "ImageMagick";
constexpr double GENERATION_RETRY_PAUSE = 3;
constexpr double RETRY_PASS_PAUSES[] = {5, 15};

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

bool usable(const std::optional<wp_client::UploadedMedia>& m) {
  return m && m->source_url && !m->source_url->empty();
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
// One image

ImageRun::ImageRun(const StepHost& host, RunValues values, const Environment& env)
    : host_(host), v_(std::move(values)), env_(env) {
  if (!env_.sleep) env_.sleep = timing::real_sleeper();
}

void ImageRun::log(const std::string& line) const {
  if (host_.log) host_.log(line);
}

std::string ImageRun::build_prompt(const std::string& facet_name,
                                   const std::vector<std::string>& items) const {
  if (v_.use_ai_prompts) {
    if (const auto model = openai_client::image_prompt_model(host_.cfg)) {
      try {
        return openai_client::generate_image_prompt(
            v_.api_key, *model, v_.topic,
            {.facet_name = facet_name, .sample_items = items, .style_hint = v_.style_hint});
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
  return cf_image_client::build_image_prompt(v_.topic, facet_name, v_.style_hint);
}

std::string ImageRun::generate_image_with_retry(const std::string& prompt) const {
  image_provider::GenerateOptions o;
  o.steps = static_cast<int>(v_.image_steps);
  o.model_key = v_.model_key;
  o.log = host_.log;
  o.services = env_.image_services;
  const auto generate = [&] {
    return env_.generate ? env_.generate(host_.cfg, prompt, o)
                         : image_provider::generate_image(host_.cfg, prompt, o);
  };
  try {
    return generate();
  } catch (const cf_image_client::QuotaExhaustedError&) {
    throw;
  } catch (const std::exception& e) {
    log(std::string("    Image generation failed (") + e.what() + "); retrying once...");
  }
  env_.sleep(GENERATION_RETRY_PAUSE);
  return generate();
}

wp_client::UploadedMedia ImageRun::make_and_upload(const Place& place, const std::string& prompt,
                                                   const std::string& filename_hint,
                                                   const std::string& overlay_text,
                                                   const std::string& overlay_position) const {
  std::string safe_name = wp_client::slugify(unicode::strip(filename_hint)).substr(0, 60);
  if (safe_name.empty()) safe_name = "image";
  const auto upload = [&](Finished f) {
    try {
      return wp_client::upload_media(v_.wp_url, v_.wp_user, v_.wp_pass, f.bytes, f.filename,
                                     f.content_type);
    } catch (...) {
      std::lock_guard lock(finished_lock_);
      finished_[place] = std::move(f);
      throw;
    }
  };
  {
    std::unique_lock lock(finished_lock_);
    const auto it = finished_.find(place);
    if (it != finished_.end()) {
      Finished f = std::move(it->second);
      finished_.erase(it);
      lock.unlock();
      log("    Uploading the image made earlier again (only its upload failed).");
      return upload(std::move(f));
    }
  }
  log("    Prompt: " + prompt);
  const std::string bytes = generate_image_with_retry(prompt);
  // Fitted, captioned and stamped in memory: one decode, one encode.
  const image_overlay::FinishedPicture finished = image_overlay::finish(
      bytes,
      {.fit = image_overlay::FitOptions{.width = 1024, .height = 576},
       .text = overlay_text,
       .overlay = custom_writer::caption_overlay_options(overlay_position, !v_.watermark.empty()),
       .domain = v_.watermark});
  if (!overlay_text.empty()) {
    if (!finished.overlaid) {
      log(std::string("    Note: text overlay skipped (") + IMAGE_LIBRARY +
          " missing or image unreadable); uploading plain image.");
    } else {
      log("    Overlay: " + overlay_text);
    }
  }

  // WebP settings are read afresh for every image.
  custom_writer::EncodedImage enc;
  const Json top = host_.cfg.snapshot();
  if (settings_keys::flag(top, "image_webp_enabled")) {
    enc = custom_writer::to_webp(finished,
                                 {.quality = settings_keys::webp_quality(top), .log = host_.log});
  } else {
    enc = custom_writer::as_is(finished);
  }
  return upload({std::move(enc.bytes), safe_name + "." + enc.extension, enc.content_type});
}

// ---------------------------------------------------------------------------
// The jobs

std::string ImageRun::facet_caption(const std::vector<std::string>& items) const {
  return v_.overlay_facet ? image_overlay::pick_overlay_text(items) : std::string();
}

bool ImageRun::quota_hit() const {
  std::lock_guard lock(quota_lock_);
  return quota_hit_;
}

std::optional<cf_image_client::QuotaExhaustedError> ImageRun::quota_error() const {
  std::lock_guard lock(quota_lock_);
  return quota_error_;
}

void ImageRun::note_quota(const cf_image_client::QuotaExhaustedError& e) {
  std::lock_guard lock(quota_lock_);
  if (!quota_error_) quota_error_ = e;
}

FacetJobResult ImageRun::run_facet(const FacetPair& facet) {
  if (quota_hit()) return {facet, std::nullopt, Failure::Quota};
  const std::string& facet_name = facet.facet_name;
  try {
    log("  Generating image for facet: " + facet_name + "...");
    const std::string prompt = build_prompt(facet_name, facet.items);
    const std::string caption = facet_caption(facet.items);
    auto media = make_and_upload(Place{facet.number}, prompt, v_.topic + "-" + facet_name, caption,
                                 "bottom");
    return {facet, std::move(media), std::nullopt};
  } catch (const cf_image_client::QuotaExhaustedError& e) {
    note_quota(e);
    {
      std::lock_guard lock(quota_lock_);
      quota_hit_ = true;
    }
    log("");
    log(std::string("  !! ") + e.what());
    return {facet, std::nullopt, Failure::Quota};
  } catch (const image_error::ImageError& e) {
    log("    Image for '" + facet_name + "' failed (" + e.what() +
        "); will retry after the rest of the batch.");
  } catch (const wp_client::WPError& e) {
    log("    Image for '" + facet_name + "' failed (" + e.what() +
        "); will retry after the rest of the batch.");
  } catch (const std::exception& e) {
    // A fault outside the image services costs this image only, like any
    // failed image: it is retried with the others.
    log("    Image for '" + facet_name + "' failed (unexpected error: " + e.what() +
        "); will retry after the rest of the batch.");
  } catch (...) {
    log("    Image for '" + facet_name +
        "' failed (unexpected error); will retry after the rest of the batch.");
  }
  return {facet, std::nullopt, Failure::Error};
}

RetryJobResult ImageRun::retry_one(const RetryItem& item) {
  try {
    if (std::holds_alternative<std::monostate>(item)) {
      return {item, make_and_upload(Place{}, v_.hero_prompt, v_.topic, v_.hero_text, "center"),
              std::nullopt};
    }
    const FacetPair& pair = std::get<FacetPair>(item);
    const std::string prompt = build_prompt(pair.facet_name, pair.items);
    const std::string caption = facet_caption(pair.items);
    return {item,
            make_and_upload(Place{pair.number}, prompt, v_.topic + "-" + pair.facet_name, caption,
                            "bottom"),
            std::nullopt};
  } catch (const cf_image_client::QuotaExhaustedError& e) {
    note_quota(e);
    return {item, std::nullopt, Failure::Quota};
  } catch (...) {
    // Image failures and unexpected faults alike: the item waits for the next pass.
    return {item, std::nullopt, Failure::Error};
  }
}

// ---------------------------------------------------------------------------
// The step

namespace {

std::string item_name(const RetryItem& item) {
  return std::holds_alternative<std::monostate>(item) ? "hero"
                                                      : std::get<FacetPair>(item).facet_name;
}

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

ImageStepResult run_step(const StepHost& host, const Json& site, const std::string& topic,
                         const varnisk_client::ListArticle& result, const std::string& api_key,
                         const Environment& env, StepState& st) {
  const auto log = [&](const std::string& line) {
    if (host.log) host.log(line);
  };
  const config_manager::Config& cfg = host.cfg;
  const Json top = cfg.snapshot();
  // 1. The gate.
  if (!settings_keys::flag(top, "generate_ai_images")) return {};

  // 2. The settings of this article.
  RunValues v;
  v.topic = topic;
  v.api_key = api_key;
  v.style_hint = settings_keys::text(top, "image_style_hint");
  v.use_ai_prompts = settings_keys::flag(top, "ai_written_image_prompts");
  const bool overlay_hero = settings_keys::flag(top, "overlay_hero_title");
  v.overlay_facet = settings_keys::flag(top, "overlay_facet_item");
  v.model_key = image_provider::active_model_key(cfg);
  v.image_steps = static_cast<long>(settings_keys::whole(top, "image_steps"));
  const bool want_watermark = settings_keys::flag(top, "watermark_domain");

  // 3. The watermark.
  if (want_watermark) {
    std::string candidate = settings_keys::text(top, "watermark_text");
    if (candidate.empty()) candidate = text_of(member(site, "wp_site_url"));
    v.watermark = image_overlay::_domain_only(candidate);
    if (v.watermark.empty())
      log("  Watermark on, but no usable domain found in " + literal(candidate) +
          " -- skipping watermark.");
  }

  // 4. Credentials of the image back-end.
  if (!image_provider::credentials_configured(cfg)) {
    log("  " + image_provider::missing_credentials_message(cfg));
    return {};
  }

  // 5, 6. The site and the facets.
  v.wp_url = site_field(site, "wp_site_url");
  v.wp_user = site_field(site, "wp_username");
  v.wp_pass = site_field(site, "wp_app_password");
  const varnisk_client::FacetItems& facets = result.facets;
  const long image_count = static_cast<long>(settings_keys::whole(top, "image_count"));

  // 7. The plan.
  std::vector<FacetPair> nonempty;
  std::size_t number = 0;
  for (const auto& [name, items] : facets) {
    if (!items.empty()) nonempty.push_back({name, items, number});
    ++number;
  }
  std::vector<FacetPair> facets_to_image;
  for (std::size_t pos : plan_facet_positions(nonempty.size(), image_count))
    facets_to_image.push_back(nonempty[pos]);
  const long planned_total = static_cast<long>(facets_to_image.size()) + 1;

  // 8. Cost and count notes.
  if (image_provider::is_paid_model(cfg)) {
    log("  Note: '" + v.model_key + "' is a PAID model billed per image; this article will " +
        "generate " + std::to_string(planned_total) + " images.");
  } else if (image_count > 0) {
    log("  Generating up to " + std::to_string(planned_total) + " images (image limit set to " +
        std::to_string(image_count) + ").");
  }

  // 9, 10. The operations of this article and the hero.
  ImageRun run(host, std::move(v), env);
  bool hero_needs_retry = false;
  log("  Generating hero image...");
  try {
    std::vector<std::string> sample;
    std::size_t taken = 0;
    for (const auto& [name, items] : facets) {
      if (taken++ == 2) break;
      sample.insert(sample.end(), items.begin(), items.end());
    }
    if (sample.size() > 4) sample.resize(4);
    run.values().hero_prompt = run.build_prompt("", sample);
    if (overlay_hero)
      run.values().hero_text =
          !result.title.empty() ? result.title : varnisk_client::smart_title_case(topic);
    const auto media = run.make_and_upload(Place{}, run.values().hero_prompt, topic,
                                           run.values().hero_text, "center");
    st.out.hero_media_id = media.id;
    st.made = 1;
  } catch (const cf_image_client::QuotaExhaustedError& e) {
    log("");
    log(std::string("  !! ") + e.what());
    log("  Skipping all remaining images for this article. The article itself is finished and "
        "will still publish.");
    set_quota_flags(host, e);
    return {};
  } catch (const std::exception& e) {
    log(std::string("  Hero image failed (") + e.what() + "); will retry after the facet images.");
    hero_needs_retry = true;
  }

  // The facet pool.
  std::vector<FacetPair> failed_facets;
  std::vector<FacetPair> to_submit;
  for (const auto& p : facets_to_image)
    if (!p.items.empty()) to_submit.push_back(p);
  const long pool_size = facet_pool_size(cfg, to_submit.size());

  auto record = [&](const std::string& facet_name, const wp_client::UploadedMedia& media) {
    st.out.facet_images[facet_name] =
        FacetImage{.source_url = *media.source_url, .id = media.id, .alt = facet_name};
    ++st.made;
  };

  if (!to_submit.empty()) {
    thread_pool::CompletionPool<FacetJobResult> pool(static_cast<std::size_t>(pool_size));
    for (const auto& p : to_submit) pool.submit([&run, p] { return run.run_facet(p); });
    while (pool.outstanding() > 0) {
      FacetJobResult r = pool.next();
      if (r.status == Failure::Quota) continue;
      if (r.status == Failure::Error) {
        failed_facets.push_back(std::move(r.facet));
      } else if (usable(r.media)) {
        record(r.facet.facet_name, *r.media);
      }
    }
  }

  // The allowance.
  bool quota_hit = run.quota_hit();
  if (quota_hit) {
    set_quota_flags(host, run.quota_error());
    log("  Skipping the remaining images for this article. Keeping the " +
        std::to_string(st.out.facet_images.size()) +
        " image(s) already made; the article will still publish.");
  }

  // The retry passes.
  std::vector<RetryItem> todo;
  for (const auto& p : failed_facets) todo.emplace_back(p);
  if (hero_needs_retry) todo.emplace_back(std::monostate{});
  if (!todo.empty() && !quota_hit) {
    for (int k = 1; k <= 2; ++k) {
      if (todo.empty()) break;
      const double pause = RETRY_PASS_PAUSES[k - 1];
      log("  Retrying " + std::to_string(todo.size()) + " image(s) that failed earlier (pass " +
          std::to_string(k) + ", after a " + std::to_string(static_cast<int>(pause)) +
          "s pause)...");
      (env.sleep ? env.sleep : timing::real_sleeper())(pause);
      std::vector<RetryItem> still_todo;
      bool retry_quota_hit = false;
      {
        const long threads = std::max(1L, std::min(pool_size, static_cast<long>(todo.size())));
        thread_pool::CompletionPool<RetryJobResult> pool(static_cast<std::size_t>(threads));
        for (const auto& item : todo) pool.submit([&run, item] { return run.retry_one(item); });
        while (pool.outstanding() > 0) {
          RetryJobResult r = pool.next();
          if (r.status == Failure::Quota) {
            retry_quota_hit = true;
          } else if (r.status == Failure::Error || !usable(r.media)) {
            still_todo.push_back(r.item);
          } else if (std::holds_alternative<std::monostate>(r.item)) {
            st.out.hero_media_id = r.media->id;
            ++st.made;
            log("    Hero recovered on retry (media " + wp_client::media_id_text(*r.media) + ").");
          } else {
            record(std::get<FacetPair>(r.item).facet_name, *r.media);
            log("    Recovered on retry (media " + wp_client::media_id_text(*r.media) + ").");
          }
        }
      }
      if (retry_quota_hit) {
        set_quota_flags(host, run.quota_error());
        quota_hit = true;
      }
      todo = std::move(still_todo);
      if (quota_hit) break;
    }
    if (!todo.empty()) {
      std::string names;
      for (const auto& item : todo) names += (names.empty() ? "" : ", ") + item_name(item);
      log("  " + std::to_string(todo.size()) +
          " image(s) still failed after retries; publishing without them: " + names);
    }
  }

  log("  Images done: " + std::to_string(st.made) + " of " + std::to_string(planned_total) +
      " requested.");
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
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown error";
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
