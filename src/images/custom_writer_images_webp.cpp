// WebP re-encoding of a finished image, best effort: an image is never lost to
// the conversion, it is uploaded as it was.
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>

#include <algorithm>
#include <exception>
#include <string>

#include "images/cf_image_client.h"
#include "images/custom_writer_images.h"
#include "images/image_bytes.h"

namespace custom_writer {

EncodedImage as_is(std::string_view data) {
  const auto kind = image_bytes::sniff(data);
  return {std::string(data), cf_image_client::content_type_for(data),
          std::string(kind ? image_bytes::extension(*kind) : "jpg")};
}

EncodedImage to_webp(std::string_view data, const WebpOptions& options) {
  try {
    Magick::Image img = image_bytes::decode(data);
    // Upright pixels first: the orientation tag is dropped with the metadata.
    img.autoOrient();
    if (img.colorSpace() != Magick::sRGBColorspace) img.colorSpace(Magick::sRGBColorspace);
    img.type(img.matte() ? Magick::TrueColorMatteType : Magick::TrueColorType);
    img.strip();
    img.magick("WEBP");
    img.quality(static_cast<std::size_t>(std::max(0, options.quality)));
    img.defineValue("webp", "method", "6");
    Magick::Blob blob;
    img.write(&blob);
    const std::size_t before = data.size();
    const std::size_t after = blob.length();
    if (after == 0 || after >= before) return as_is(data);
    const std::size_t saved = 100 - (after * 100) / std::max<std::size_t>(1, before);
    log_line(options.log, "    Compressed to WebP: " + std::to_string(before / 1024) + "KB -> " +
                              std::to_string(after / 1024) + "KB (" + std::to_string(saved) +
                              "% smaller)");
    return {std::string(static_cast<const char*>(blob.data()), blob.length()), "image/webp",
            "webp"};
  } catch (const std::exception& e) {
    log_line(options.log, std::string("    (WebP conversion skipped: ") + e.what() + ")");
  }
  return as_is(data);
}

}  // namespace custom_writer
