#pragma once
// Small real images made on the spot, in every raster type the back-ends may return.
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdint>
#include <fstream>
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

// A PNG (RGBA) half of which is transparent, with a see-through disc over
// the seam: as flat as a cut-out, so that it is small.
inline std::string half_transparent_png(int w, int h) {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(w, h), Magick::Color("none"));
  img.draw({Magick::DrawableFillColor(Magick::Color("#336699")),
            Magick::DrawableRectangle(0, 0, w / 2, h)});
  img.draw({Magick::DrawableFillColor(Magick::Color("#e8d9a080")),
            Magick::DrawableCircle(w / 2, h / 2, w / 2, h / 4)});
  img.depth(8);
  img.defineValue("png", "color-type", "6");
  img.magick("PNG");
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// The process's resident memory and its peak, in bytes (Linux; 0 elsewhere).
inline std::uint64_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// Starts a new peak at the present resident memory, with the allocator's
// free memory handed back first; false when the system cannot, or when a
// sanitizer's own bookkeeping and held-back frees would count as the code's.
inline bool reset_peak() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t rss = status_bytes("VmRSS");
  return rss > 0 && status_bytes("VmHWM") <= rss + (1 << 20);
}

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
