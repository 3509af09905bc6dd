// WebP re-encoding of a finished image, best effort: an image is never lost to
// the conversion, it is uploaded as it was.
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "images/cf_image_client.h"
#include "images/custom_writer_images.h"
#include "images/image_bytes.h"
#include "images/pixel_budget.h"
#include "images/webp_writer.h"

namespace custom_writer {

EncodedImage as_is(std::string_view data) {
  const auto kind = image_bytes::sniff(data);
  return {std::string(data), cf_image_client::content_type_for(data),
          std::string(kind ? image_bytes::extension(*kind) : "jpg")};
}

namespace {

// The WebP of upright sRGB pixels, at the encoder's most thorough method
// (within the memory and time bounds of webp_writer), given up as soon as
// it is known to be no smaller than `give_up_at` says.
webp_writer::EncodeOptions encoder_options(int quality, std::function<std::size_t()> give_up_at) {
  return {.quality = static_cast<float>(std::max(0, quality)),
          .method = webp_writer::BEST_METHOD,
          .give_up_at = std::move(give_up_at)};
}

// The bytes decoded, turned upright (the orientation tag is dropped with
// the metadata) and handed to the encoder, which lets their pixels go once
// it has read them; nothing when the WebP would not be smaller.
std::string webp_of(std::string_view data, int quality) {
  // The picture and the copy turning it upright makes, among the pictures
  // in flight (the encoder's own memory is not the image library's).
  const pixel_budget::StepRoom room(2);
  Magick::Image img = image_bytes::decode(data);
  img.autoOrient();
  if (img.colorSpace() != Magick::sRGBColorspace) img.colorSpace(Magick::sRGBColorspace);
  return webp_writer::encode(std::move(img),
                             encoder_options(quality, [n = data.size()] { return n; }));
}

// The WebP when it is smaller than the bytes it replaces (and says so),
// else nothing.
std::optional<EncodedImage> if_smaller(std::string webp, std::size_t before,
                                       const WebpOptions& options) {
  const std::size_t after = webp.size();
  if (after == 0 || after >= before) return std::nullopt;
  const std::size_t saved = 100 - (after * 100) / std::max<std::size_t>(1, before);
  log_line(options.log, "    Compressed to WebP: " + std::to_string(before / 1024) + "KB -> " +
                            std::to_string(after / 1024) + "KB (" + std::to_string(saved) +
                            "% smaller)");
  return EncodedImage{std::move(webp), "image/webp", "webp"};
}

}  // namespace

EncodedImage to_webp(std::string_view data, const WebpOptions& options) {
  try {
    if (auto webp = if_smaller(webp_of(data, options.quality), data.size(), options))
      return *std::move(webp);
  } catch (const std::exception& e) {
    log_line(options.log, std::string("    (WebP conversion skipped: ") + e.what() + ")");
  }
  return as_is(data);
}

EncodedImage to_webp(const image_overlay::FinishedPicture& picture, const WebpOptions& options) {
  if (!picture.changed()) return to_webp(picture.input(), options);
  // The bytes the steps would have written are made beside the WebP (on a
  // thread of their own, so they cost no time): the smaller of the two is
  // uploaded.
  // The WebP is given up once it is known to be no smaller than those
  // bytes, when they are ready by then.
  std::atomic<std::size_t> fallback_size{SIZE_MAX};
  std::future<std::string> fallback = std::async(std::launch::async, [&picture, &fallback_size] {
    std::string bytes = picture.encoded();
    fallback_size = bytes.size();
    return bytes;
  });
  const auto give_up_at = [&fallback_size] { return fallback_size.load(); };
  std::string webp;
  try {
    webp = webp_writer::encode(picture.picture(), encoder_options(options.quality, give_up_at));
  } catch (const std::exception& e) {
    log_line(options.log, std::string("    (WebP conversion skipped: ") + e.what() + ")");
  }
  std::string bytes;
  try {
    bytes = fallback.get();
  } catch (const std::exception&) {
    // the finished picture cannot be written as its steps would: the WebP
    // stands, or else the input
    if (!webp.empty()) return {std::move(webp), "image/webp", "webp"};
    return as_is(picture.input());
  }
  if (!webp.empty())
    if (auto smaller = if_smaller(std::move(webp), bytes.size(), options))
      return *std::move(smaller);
  return as_is(bytes);
}

EncodedImage as_is(const image_overlay::FinishedPicture& picture) {
  return as_is(picture.encoded());
}

}  // namespace custom_writer
