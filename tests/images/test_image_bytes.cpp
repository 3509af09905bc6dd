// The image-bytes check and the coder policy behind it.
#include "images/image_bytes.h"

#include <gtest/gtest.h>

#include <string>

#include "image_test_support.h"

namespace {

using image_bytes::Kind;

TEST(ImageBytes, EveryRasterTypeIsSniffedAndDecoded) {
  struct Case {
    std::string bytes;
    Kind kind;
    const char* mime;
  } cases[] = {
      {image_test::jpeg(), Kind::Jpeg, "image/jpeg"},
      {image_test::png(), Kind::Png, "image/png"},
      {image_test::webp(), Kind::Webp, "image/webp"},
      {image_test::gif(), Kind::Gif, "image/gif"},
  };
  for (const auto& c : cases) {
    const auto info = image_bytes::check(c.bytes);
    EXPECT_EQ(info.kind, c.kind) << c.mime;
    EXPECT_EQ(image_bytes::mime_type(info.kind), c.mime);
    EXPECT_EQ(info.width, 8u);
    EXPECT_EQ(info.height, 6u);
    EXPECT_EQ(image_bytes::decode(c.bytes).columns(), 8u);
  }
}

TEST(ImageBytes, WhatIsNoImageIsRefusedWithASentence) {
  const std::string png = image_test::png();
  struct Case {
    std::string bytes;
    const char* why;
  } cases[] = {
      {"", "empty"},
      {"<html><body>Not found</body></html>", "an error page"},
      {R"({"error":"bad"})", "a JSON error"},
      {png.substr(0, 30), "a cut-off PNG"},
      {std::string("\x89PNG\r\n\x1A\n", 8).append(64, 'x'), "a PNG signature over junk"},
      {std::string("\xFF\xD8\xFF", 3), "a bare JPEG signature"},
      {"RIFF\x10\0\0\0WEBPjunk", "a WebP header over junk"},
      // An SVG (or any other format ImageMagick could read) is refused by sniffing,
      // so no other coder ever sees untrusted bytes.
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)", "an SVG"},
  };
  for (const auto& c : cases) {
    try {
      image_bytes::check(c.bytes);
      ADD_FAILURE() << c.why << " passed the check";
    } catch (const image_bytes::ImageBytesError& e) {
      EXPECT_NE(std::string(e.what()).back(), ' ') << c.why;
    }
  }
}

TEST(ImageBytes, PixelCapIsCheckedBeforeDecoding) {
  const std::string big = image_test::png(300, 200);
  EXPECT_NO_THROW(image_bytes::check(big, {.max_pixels = 60'000}));
  EXPECT_THROW(image_bytes::check(big, {.max_pixels = 59'999}), image_bytes::ImageBytesError);
}

TEST(ImageBytes, BytesOfOneTypeAreNeverReadByAnotherCoder) {
  // A GIF whose first bytes were changed to a PNG signature is read by the
  // PNG coder only, and fails, instead of being recognised by content.
  std::string gif = image_test::gif();
  std::string forged = std::string("\x89PNG\r\n\x1A\n", 8) + gif;
  EXPECT_THROW(image_bytes::check(forged), image_bytes::ImageBytesError);
}

TEST(ImageBytes, PolicyRefusesOtherCoders) {
  image_bytes::install_coder_policy();
  Magick::Image img;
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";
  Magick::Blob blob(svg.data(), svg.size());
  EXPECT_THROW(img.read(blob, "SVG"), Magick::Exception);
  EXPECT_THROW(img.read("text:/etc/hostname"), Magick::Exception);
}

}  // namespace
