#pragma once
// Small real images made on the spot, in every raster type the back-ends may return.
#include <Magick++.h>

#include <string>

#include "images/image_bytes.h"

namespace image_test {

inline std::string encoded(const std::string& coder, int w = 8, int h = 6) {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(w, h), Magick::Color("orange"));
  img.magick(coder);
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

inline std::string png(int w = 8, int h = 6) { return encoded("PNG", w, h); }
inline std::string jpeg(int w = 8, int h = 6) { return encoded("JPEG", w, h); }
inline std::string webp(int w = 8, int h = 6) { return encoded("WEBP", w, h); }
inline std::string gif(int w = 8, int h = 6) { return encoded("GIF", w, h); }

}  // namespace image_test
