#include "images/image_step.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "images/custom_writer_images.h"
#include "images/image_error.h"
#include "images/image_overlay.h"
#include "support/json_io.h"
#include "support/settings_keys.h"
#include "support/thread_pool.h"
#include "support/unicode.h"

namespace image_step {

namespace {

constexpr double GENERATION_RETRY_PAUSE = 3;
// The note of a caption that could not be drawn names the image library.
constexpr const char* SKIPPED_CAPTION =
    "    Note: text overlay skipped (ImageMagick missing or image unreadable); uploading plain "
    "image.";

std::string media_line(const char* what, const wp_client::UploadedMedia& media) {
  return std::string("    ") + what + " (media " + wp_client::media_id_text(media) + ").";
}

}  // namespace

bool usable(const std::optional<wp_client::UploadedMedia>& media) {
  return media && media->source_url && !media->source_url->empty();
}

// ---------------------------------------------------------------------------
// One image

Step::Step(const config_manager::Config& cfg, Options options) : cfg_(cfg), o_(std::move(options)) {
  if (!o_.hooks.sleep) o_.hooks.sleep = timing::real_sleeper();
  if (!o_.hooks.generate) {
    o_.hooks.generate = [](const config_manager::Config& c, std::string_view prompt,
                           const image_provider::GenerateOptions& g) {
      return image_provider::generate_image(c, prompt, g);
    };
  }
  if (!o_.hooks.upload) {
    o_.hooks.upload = [](const MediaUpload& u) {
      return wp_client::upload_media(u.site_url, u.username, u.app_password, u.bytes, u.filename,
                                     u.content_type,
                                     {.alt_text = u.alt_text, .caption_html = u.caption_html});
    };
  }
  o_.generation.log = o_.log;
}

void Step::log(const std::string& line) const {
  if (o_.log) o_.log(line);
}

std::string Step::generate_with_retry(const ImageRequest& request) {
  image_provider::GenerateOptions g = o_.generation;
  g.aspect_ratio = request.aspect_ratio;
  g.is_featured = request.is_featured;
  try {
    return o_.hooks.generate(cfg_, request.prompt, g);
  } catch (const cf_image_client::QuotaExhaustedError&) {
    throw;
  } catch (const std::exception& e) {
    log(std::string("    Image generation failed (") + e.what() + "); retrying once...");
  }
  o_.hooks.sleep(GENERATION_RETRY_PAUSE);
  return o_.hooks.generate(cfg_, request.prompt, g);
}

wp_client::UploadedMedia Step::upload(const Place& place, Kept kept) {
  try {
    return o_.hooks.upload({.site_url = o_.site_url,
                            .username = o_.username,
                            .app_password = o_.app_password,
                            .bytes = kept.bytes,
                            .filename = kept.filename,
                            .content_type = kept.content_type,
                            .alt_text = kept.alt_text});
  } catch (...) {
    std::lock_guard lock(kept_lock_);
    kept_[place] = std::move(kept);
    throw;
  }
}

wp_client::UploadedMedia Step::make_and_upload(const Place& place, const ImageRequest& request) {
  {
    std::unique_lock lock(kept_lock_);
    const auto it = kept_.find(place);
    if (it != kept_.end()) {
      Kept kept = std::move(it->second);
      kept_.erase(it);
      lock.unlock();
      log("    Uploading the image made earlier again (only its upload failed).");
      return upload(place, std::move(kept));
    }
  }
  log("    Prompt: " + request.prompt);
  // Fitted, captioned and stamped in memory: one decode, one encode. The
  // finished picture (and its room among the pictures in flight) goes when
  // its bytes are made, before the upload.
  custom_writer::EncodedImage enc = [&] {
    const image_overlay::FinishedPicture finished = image_overlay::finish(
        generate_with_retry(request),
        {.fit = image_overlay::FitOptions{.width = request.width, .height = request.height},
         .text = request.overlay_text,
         .overlay = custom_writer::caption_overlay_options(request.position, !o_.watermark.empty()),
         .domain = o_.watermark});
    if (finished.overlaid) {
      log("    Overlay: " + request.overlay_text);
    } else if (!request.overlay_text.empty() && o_.note_skipped_caption) {
      log(SKIPPED_CAPTION);
    }
    // The WebP settings are read afresh for every image.
    const Json top = cfg_.snapshot();
    return settings_keys::flag(top, "image_webp_enabled")
               ? custom_writer::to_webp(
                     finished, {.quality = settings_keys::webp_quality(top), .log = o_.log})
               : custom_writer::as_is(finished);
  }();
  std::string name = unicode::prefix(wp_client::slugify(request.filename_hint), 60);
  if (name.empty()) name = "image";
  return upload(place, {.bytes = std::move(enc.bytes),
                        .filename = name + "." + enc.extension,
                        .content_type = enc.content_type,
                        .alt_text = request.alt_text});
}

// ---------------------------------------------------------------------------
// Attempts

bool Step::stopped() const {
  std::lock_guard lock(stop_lock_);
  return stopped_;
}

std::optional<cf_image_client::QuotaExhaustedError> Step::stop_error() const {
  std::lock_guard lock(stop_lock_);
  return stop_error_;
}

void Step::note_stop(const cf_image_client::QuotaExhaustedError& e, bool first) {
  std::lock_guard lock(stop_lock_);
  if (!stop_error_) stop_error_ = e;
  if (first) stopped_ = true;
}

Outcome Step::first_attempt(const Place& place, const std::function<ImageRequest()>& request,
                            const AttemptLines& lines) {
  if (stopped()) return {place, std::nullopt, Failure::Quota};
  std::string why;
  try {
    if (!lines.starting.empty()) log(lines.starting);
    return {place, make_and_upload(place, request()), std::nullopt};
  } catch (const cf_image_client::QuotaExhaustedError& e) {
    note_stop(e, true);
    if (lines.stopped) lines.stopped(e);
    return {place, std::nullopt, Failure::Quota};
  } catch (const image_error::ImageError& e) {
    why = e.what();
  } catch (const wp_client::WPError& e) {
    why = e.what();
  } catch (const std::exception& e) {
    why = lines.name_unexpected ? std::string("unexpected error: ") + e.what() : e.what();
  } catch (...) {
    why = "unexpected error";
  }
  if (lines.failed) log(lines.failed(why));
  return {place, std::nullopt, Failure::Error};
}

Outcome Step::attempt(const Place& place, const std::function<ImageRequest()>& request) {
  try {
    return {place, make_and_upload(place, request()), std::nullopt};
  } catch (const cf_image_client::QuotaExhaustedError& e) {
    note_stop(e, false);
    return {place, std::nullopt, Failure::Quota};
  } catch (...) {
    return {place, std::nullopt, Failure::Error};
  }
}

// ---------------------------------------------------------------------------
// Batches and retry passes

void run_each(const std::vector<Place>& places, const Batch& batch,
              const std::function<Outcome(const Place&)>& attempt,
              const std::function<void(const Outcome&)>& take) {
  if (batch.one_at_a_time) {
    for (const Place& p : places) take(attempt(p));
    return;
  }
  thread_pool::CompletionPool<Outcome> pool(batch.threads);
  for (const Place& p : places) pool.submit([&attempt, p] { return attempt(p); });
  while (pool.outstanding() > 0) take(pool.next());
}

namespace {

// One pass: every place of `todo` tried once; the places still to do, in
// the order their attempts ended.
std::vector<Place> retry_pass(
    const std::vector<Place>& todo, const std::function<Outcome(const Place&)>& retry,
    const std::function<void(const Place&, const wp_client::UploadedMedia&)>& recovered,
    const RetryOptions& o, bool& stopped) {
  std::vector<Place> still;
  const Batch batch{.threads = std::max<std::size_t>(1, std::min(o.threads, todo.size())),
                    .one_at_a_time = o.one_at_a_time};
  run_each(todo, batch, retry, [&](const Outcome& r) {
    if (r.status == Failure::Quota) {
      stopped = true;
      if (o.name_stopped) still.push_back(r.place);
    } else if (r.status || !usable(r.media)) {
      still.push_back(r.place);
    } else {
      recovered(r.place, *r.media);
      if (o.log)
        o.log(media_line(r.place.hero() ? "Hero recovered on retry" : "Recovered on retry",
                         *r.media));
    }
  });
  return still;
}

// The places of `still` in the order `given` holds them.
void in_given_order(std::vector<Place>& still, const std::vector<Place>& given) {
  const auto rank = [&](const Place& p) { return std::find(given.begin(), given.end(), p); };
  std::stable_sort(still.begin(), still.end(),
                   [&](const Place& a, const Place& b) { return rank(a) < rank(b); });
}

}  // namespace

bool retry_passes(
    std::vector<Place> todo, const std::function<Outcome(const Place&)>& retry,
    const std::function<void(const Place&, const wp_client::UploadedMedia&)>& recovered,
    const RetryOptions& o) {
  const LogCallback log = o.log ? o.log : LogCallback([](const std::string&) {});
  const timing::Sleeper sleep = o.sleep ? o.sleep : timing::real_sleeper();
  const std::vector<Place> given = todo;
  bool stopped = false;
  int pass = 0;
  for (int pause : o.pauses) {
    ++pass;
    if (todo.empty()) break;
    log("  Retrying " + std::to_string(todo.size()) + " image(s) that failed earlier (pass " +
        std::to_string(pass) + ", after a " + std::to_string(pause) + "s pause)...");
    sleep(pause);
    bool pass_stopped = false;
    todo = retry_pass(todo, retry, recovered, o, pass_stopped);
    if (o.keep_order) in_given_order(todo, given);
    if (pass_stopped) {
      stopped = true;
      if (o.on_stop) o.on_stop();
      break;
    }
  }
  if (!todo.empty()) {
    std::vector<std::string> labels;
    for (const Place& p : todo) labels.push_back(o.label ? o.label(p) : std::string());
    log("  " + std::to_string(todo.size()) +
        " image(s) still failed after retries; publishing without them: " +
        unicode::join(labels, ", "));
  }
  return stopped;
}

}  // namespace image_step
