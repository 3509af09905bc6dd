#pragma once
// Small real images made on the spot, in every raster type the back-ends may return.
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>

#include <string>

#include "images/image_bytes.h"

namespace image_test {

inline std::string encoded(const std::string& coder, int w = 8, int h = 6,
                           const std::string& colour = "orange") {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(w, h), Magick::Color(colour));
  img.magick(coder);
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

inline std::string png(int w = 8, int h = 6) { return encoded("PNG", w, h); }
inline std::string jpeg(int w = 8, int h = 6) { return encoded("JPEG", w, h); }
inline std::string webp(int w = 8, int h = 6) { return encoded("WEBP", w, h); }
inline std::string gif(int w = 8, int h = 6) { return encoded("GIF", w, h); }

inline std::string base64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += t[(v >> k) & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace image_test
