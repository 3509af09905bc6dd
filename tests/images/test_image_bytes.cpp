// The image-bytes check and the coder policy behind it.
#include "images/image_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostile_images.h"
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

// Containers whose cost is not in their pixels are refused from their
// structure alone, before the decoder sees a byte of them.
TEST(ImageBytes, HostileContainersAreRefusedFromTheirStructure) {
  namespace h = hostile_image;
  using image_bytes::MAX_FRAMES;
  const std::size_t over = image_bytes::MAX_METADATA_BYTES + 4096;
  const std::vector<h::GifFrame> later_frame_larger = {{8, 6}, {100, 100}};
  std::vector<h::GifFrame> many_frames(MAX_FRAMES + 1, h::GifFrame{1, 1});
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t max_pixels = image_bytes::MAX_PIXELS;
  } cases[] = {
      {"PNG text chunks over the metadata bound", h::png_with_text(2, over / 2)},
      {"PNG ICC profile over the bound", h::png_with_icc(over)},
      {"JPEG with 300 EXIF segments", h::jpeg_with_exif(300, over / 300)},
      {"WebP EXIF chunk over the bound", h::webp_with_exif(over)},
      {"GIF comment over the bound", h::gif(8, 6, {{8, 6}}, h::gif_comment(over))},
      {"GIF second frame over the pixel cap", h::gif(8, 6, later_frame_larger), 5000},
      {"GIF screen over the pixel cap", h::gif(100, 100, {{8, 6}}), 5000},
      {"GIF with too many frames", h::gif(1, 1, many_frames)},
      {"APNG frame over the pixel cap", h::apng(2, 100, 100), 5000},
      {"APNG with too many frames", h::apng(MAX_FRAMES + 1, 16, 16)},
      {"animated WebP frame over the pixel cap", h::animated_webp(2, 100, 100), 5000},
      {"animated WebP canvas over the pixel cap", h::animated_webp(1, 8, 6, 100, 100), 5000},
      {"animated WebP with too many frames", h::animated_webp(MAX_FRAMES + 1, 8, 6)},
      {"PNG header claiming far more pixels than its data holds", h::png_claiming(4000, 4000)},
      {"PNG wider than any image may be", h::png_claiming(image_bytes::MAX_SIDE + 1, 16)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.what;
    try {
      image_bytes::check(c.bytes, {.max_pixels = c.max_pixels});
      ADD_FAILURE() << c.what << " passed the check";
    } catch (const image_bytes::ImageBytesError& e) {
      EXPECT_EQ(std::string(e.what()).back(), '.') << c.what << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find("did not decode"), std::string::npos)
          << c.what << " was refused only by the decoder: " << e.what();
    }
  }
}

// Metadata within the bound is left out of what the decoder reads: the
// decoded image carries none of it (no text inflated, no profile parsed),
// and only an animation's first frame is decoded.
TEST(ImageBytes, MetadataAndLaterFramesNeverReachTheDecoder) {
  namespace h = hostile_image;
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t width;
  } cases[] = {
      {"PNG with eight compressed text chunks of 4 MB each", h::png_with_ztxt(8, 4'000'000), 16},
      {"PNG with an ICC profile", h::png_with_icc(20'000), 16},
      {"JPEG with XMP segments", h::jpeg_with_xmp(20, 2000), 16},
      {"GIF with a comment", h::gif(8, 6, {{8, 6}}, h::gif_comment(20'000)), 8},
      {"GIF whose second frame's data is cut short", h::gif(8, 6, {{8, 6}, {8, 6, false}}), 8},
  };
  for (const auto& c : cases) {
    Magick::Image image;
    ASSERT_NO_THROW(image = image_bytes::decode(c.bytes)) << c.what;
    EXPECT_EQ(image.columns(), c.width) << c.what;
    EXPECT_TRUE(image.attribute("comment").empty()) << c.what;
    EXPECT_EQ(image.profile("icc").length(), 0u) << c.what;
    EXPECT_EQ(image.profile("xmp").length(), 0u) << c.what;
  }
  // The EXIF data that turns a photo upright is kept: the first EXIF
  // segment only.
  const Magick::Image photo = image_bytes::decode(h::jpeg_with_exif(40, 1000));
  EXPECT_LE(photo.profile("exif").length(), 1000u);
}

TEST(ImageBytes, TheProcessSetsItsOwnImageLibraryLimits) {
  image_bytes::install_coder_policy();
  using namespace MagickCore;
  const struct {
    ResourceType type;
    MagickSizeType most;
  } limits[] = {
      {MemoryResource, image_bytes::MAGICK_MEMORY_BYTES},
      {MapResource, image_bytes::MAGICK_MAP_BYTES},
      {DiskResource, image_bytes::MAGICK_DISK_BYTES},
      {AreaResource, image_bytes::MAGICK_AREA_PIXELS},
      {WidthResource, image_bytes::MAX_SIDE},
      {HeightResource, image_bytes::MAX_SIDE},
      {ListLengthResource, image_bytes::MAGICK_LIST_LENGTH},
  };
  for (const auto& l : limits) {
    EXPECT_LE(GetMagickResourceLimit(l.type), l.most) << l.type;
    EXPECT_GT(GetMagickResourceLimit(l.type), 0u) << l.type;
  }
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
