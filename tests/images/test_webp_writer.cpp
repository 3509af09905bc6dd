// The WebP writer: its alpha stream read back by libwebp's decoder, its colour
// exactly libwebp's own, and its memory beside the picture.
#include "images/webp_writer.h"

// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "hostile_images.h"
#include "images/image_bytes.h"

namespace {

namespace h = hostile_image;

// w x h RGBA pixels: colour that changes across the picture, and the alpha
// of `alpha(x, y)`.
template <typename Alpha>
std::vector<std::uint8_t> rgba(std::size_t w, std::size_t h, Alpha alpha) {
  std::vector<std::uint8_t> px(w * h * 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max<std::size_t>(1, w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max<std::size_t>(1, h - 1));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
      p[3] = alpha(x, y);
    }
  return px;
}

Magick::Image picture_of(const std::vector<std::uint8_t>& px, std::size_t w, std::size_t h) {
  image_bytes::install_coder_policy();
  Magick::Image img;
  img.read(w, h, "RGBA", Magick::CharPixel, px.data());
  return img;
}

std::vector<std::uint8_t> alpha_of(Magick::Image img) {
  std::vector<std::uint8_t> a(img.columns() * img.rows());
  img.write(0, 0, img.columns(), img.rows(), "A", Magick::CharPixel, a.data());
  return a;
}

// The chunk of the given type in a RIFF WebP, whole payload.
std::string chunk(std::string_view webp, std::string_view type) {
  return h::webp_chunk_payload(webp, type);
}

// libwebp's own WebP of the same RGBA pixels and settings.
std::string libwebp_own(const std::vector<std::uint8_t>& px, std::size_t w, std::size_t h,
                        bool low_memory) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.quality = 82;
  config.method = 6;
  config.low_memory = low_memory;
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = static_cast<int>(w);
  pic.height = static_cast<int>(h);
  pic.use_argb = 1;
  WebPPictureImportRGBA(&pic, px.data(), static_cast<int>(w * 4));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  WebPEncode(&config, &pic);
  std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&pic);
  return out;
}

}  // namespace

// Every kind of alpha plane comes back from libwebp's decoder exactly as it
// was: hard masks, soft edges, gradients, noise, and the smallest and
// narrowest sizes; between them they take every filter of the alpha chunk.
TEST(WebpWriter, AlphaPlaneReadsBackExactly) {
  struct Case {
    const char* what;
    std::size_t w, h;
    std::function<std::uint8_t(std::size_t, std::size_t)> alpha;
  };
  const auto noise = [](std::size_t x, std::size_t y) {
    std::uint32_t v = static_cast<std::uint32_t>(x * 2654435761u ^ y * 40503u);
    v ^= v >> 13;
    return static_cast<std::uint8_t>(v * 2246822519u >> 24);
  };
  const Case cases[] = {
      {"half transparent", 301, 199, [](auto x, auto) { return x < 150 ? 255 : 0; }},
      {"a soft-edged disc", 257, 131,
       [](auto x, auto y) {
         const double d = std::hypot(double(x) - 128, double(y) - 65) - 50;
         return static_cast<std::uint8_t>(std::clamp(128 - d * 40, 0.0, 255.0));
       }},
      {"a horizontal ramp", 300, 40,
       [](auto x, auto) { return static_cast<std::uint8_t>(x % 256); }},
      {"a vertical ramp", 40, 300, [](auto, auto y) { return static_cast<std::uint8_t>(y % 256); }},
      {"a diagonal ramp", 200, 200,
       [](auto x, auto y) { return static_cast<std::uint8_t>((x + y) % 256); }},
      {"noise", 123, 77, noise},
      {"noise in a quarter", 160, 100,
       [&](auto x, auto y) { return x < 80 && y < 50 ? noise(x, y) : std::uint8_t{255}; }},
      {"all transparent", 64, 48, [](auto, auto) { return 0; }},
      {"one transparent pixel", 50, 50,
       [](auto x, auto y) { return x == 49 && y == 49 ? 0 : 255; }},
      {"one pixel", 1, 1, [](auto, auto) { return 7; }},
      {"one column", 1, 300, [](auto, auto y) { return static_cast<std::uint8_t>(y * 3); }},
      {"one row", 300, 1, [](auto x, auto) { return static_cast<std::uint8_t>(x / 2); }},
      {"two by three", 2, 3, [](auto x, auto y) { return static_cast<std::uint8_t>(x * 100 + y); }},
      {"long runs past the longest copy", 5000, 3, [](auto x, auto) { return x < 4500 ? 0 : 200; }},
  };
  std::set<int> filters;
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> px = rgba(c.w, c.h, c.alpha);
    std::string webp;
    ASSERT_NO_THROW(webp = webp_writer::encode(picture_of(px, c.w, c.h), {.quality = 82}))
        << c.what;
    const std::string alph = chunk(webp, "ALPH");
    ASSERT_FALSE(alph.empty()) << c.what;
    filters.insert((static_cast<unsigned char>(alph[0]) >> 2) & 3);
    std::vector<std::uint8_t> expected(c.w * c.h);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = px[i * 4 + 3];
    Magick::Image back;
    ASSERT_NO_THROW(back = image_bytes::decode(webp)) << c.what;
    ASSERT_EQ(back.columns(), c.w) << c.what;
    EXPECT_EQ(alpha_of(back), expected) << c.what;
  }
  EXPECT_EQ(filters, (std::set<int>{0, 1, 2, 3}));
}

// The colour is libwebp's own, byte for byte: the pixels read in strips make
// the same planes as the whole picture, the colour under transparent pixels
// is flattened the same way, and every picture, kept by its caller or handed
// over, is encoded in the encoder's low-memory mode. An opaque picture has
// no alpha chunk.
TEST(WebpWriter, ColourIsTheEncodersOwn) {
  struct Case {
    const char* what;
    std::size_t w, h;
    std::function<std::uint8_t(std::size_t, std::size_t)> alpha;
  };
  const Case cases[] = {
      {"opaque, odd size", 333, 97, [](auto, auto) { return 255; }},
      {"transparent blocks and edges", 301, 203,
       [](auto x, auto y) { return (x / 40 + y / 40) % 2 ? 255 : (x % 40 == 3 ? 90 : 0); }},
  };
  for (const auto& c : cases)
    for (const bool kept : {true, false}) {
      const std::vector<std::uint8_t> px = rgba(c.w, c.h, c.alpha);
      Magick::Image picture = picture_of(px, c.w, c.h);
      const std::string ours = kept ? webp_writer::encode(picture, {.quality = 82})
                                    : webp_writer::encode(std::move(picture), {.quality = 82});
      const std::string theirs = libwebp_own(px, c.w, c.h, true);
      EXPECT_EQ(chunk(ours, "VP8 "), chunk(theirs, "VP8 ")) << c.what << (kept ? ", kept" : "");
      EXPECT_EQ(chunk(ours, "ALPH").empty(), chunk(theirs, "ALPH").empty()) << c.what;
      if (!kept) {
        EXPECT_EQ(picture.columns(), 0u) << c.what << ": the picture handed over stays";
      }
    }
}

// A WebP that would be no smaller than asked is given up as soon as that is
// known: after the alpha chunk when that alone is too long (the colour is
// then never coded, so the size is not asked again), else at the encoder's
// first write, which says the file's length. One byte more room gives the
// whole file, the same as without a limit.
TEST(WebpWriter, AWebpNoSmallerThanAskedIsGivenUpWhenThatIsKnown) {
  const auto noise = [](std::size_t x, std::size_t y) {
    std::uint32_t v = static_cast<std::uint32_t>(x * 2654435761u ^ y * 40503u);
    v ^= v >> 13;
    return static_cast<std::uint8_t>(v * 2246822519u >> 24);
  };
  struct Case {
    const char* what;
    std::function<std::uint8_t(std::size_t, std::size_t)> alpha;
  };
  const Case cases[] = {{"transparent", noise}, {"opaque", [](auto, auto) { return 255; }}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> px = rgba(211, 97, c.alpha);
    const std::string whole = webp_writer::encode(picture_of(px, 211, 97), {.quality = 82});
    ASSERT_FALSE(whole.empty()) << c.what;
    const std::size_t alpha_chunk = chunk(whole, "ALPH").size();
    int asked = 0;
    const auto at = [&asked](std::size_t n) {
      return [&asked, n] {
        ++asked;
        return n;
      };
    };
    EXPECT_EQ(webp_writer::encode(picture_of(px, 211, 97),
                                  {.quality = 82, .give_up_at = at(whole.size())}),
              "")
        << c.what;
    EXPECT_EQ(asked, alpha_chunk > 0 ? 2 : 1) << c.what;
    asked = 0;
    EXPECT_EQ(webp_writer::encode(picture_of(px, 211, 97),
                                  {.quality = 82, .give_up_at = at(whole.size() + 1)}),
              whole)
        << c.what;
    if (alpha_chunk == 0) continue;
    asked = 0;
    EXPECT_EQ(webp_writer::encode(picture_of(px, 211, 97),
                                  {.quality = 82, .give_up_at = at(alpha_chunk)}),
              "")
        << c.what;
    EXPECT_EQ(asked, 1) << c.what << ": the colour was coded after all";
  }
}

TEST(WebpWriter, WhatTheEncoderCannotWriteIsRefused) {
  const std::vector<std::uint8_t> px = rgba(20, 10, [](auto, auto) { return 255; });
  EXPECT_THROW(webp_writer::encode(picture_of(px, 20, 10), {.quality = 150}),
               webp_writer::WebpWriterError);
  EXPECT_THROW(webp_writer::encode(Magick::Image(), {}), webp_writer::WebpWriterError);
}
