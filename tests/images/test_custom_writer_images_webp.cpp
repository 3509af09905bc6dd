// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "images/custom_writer_images.h"
#include "images/image_bytes.h"

namespace {

std::string blob_of(Magick::Image img, const std::string& coder) {
  img.magick(coder);
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// A smooth gradient picture large enough that WebP beats PNG and JPEG on it.
Magick::Image gradient(int w = 320, int h = 200) {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(w, h), Magick::Color("white"));
  img.type(Magick::TrueColorType);
  for (int y = 0; y < h; y += 4)
    for (int x = 0; x < w; x += 4) {
      Magick::ColorRGB c(x / double(w), y / double(h), 0.5);
      img.pixelColor(x, y, c);
    }
  img.blur(0, 3);
  return img;
}

void log_into(std::vector<std::string>& lines, custom_writer::WebpOptions& o) {
  o.log = [&lines](const std::string& l) { lines.push_back(l); };
}

}  // namespace

TEST(ToWebp, SmallerResultIsUsedAndLogged) {
  const std::string png = blob_of(gradient(), "PNG");
  std::vector<std::string> lines;
  custom_writer::WebpOptions o{.quality = 82};
  log_into(lines, o);
  const auto out = custom_writer::to_webp(png, o);
  EXPECT_EQ(out.content_type, "image/webp");
  EXPECT_EQ(out.extension, "webp");
  EXPECT_EQ(image_bytes::sniff(out.bytes), image_bytes::Kind::Webp);
  ASSERT_EQ(lines.size(), 1u);
  const std::size_t saved = 100 - (out.bytes.size() * 100) / png.size();
  EXPECT_EQ(lines[0], "    Compressed to WebP: " + std::to_string(png.size() / 1024) + "KB -> " +
                          std::to_string(out.bytes.size() / 1024) + "KB (" + std::to_string(saved) +
                          "% smaller)");
}

TEST(ToWebp, TransparencyAndGreyScale) {
  Magick::Image rgba = gradient();
  rgba.matte(true);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) rgba.pixelColor(x, y, Magick::Color("transparent"));
  const auto out = custom_writer::to_webp(blob_of(rgba, "PNG"));
  ASSERT_EQ(out.extension, "webp");
  Magick::Image back = image_bytes::decode(out.bytes);
  EXPECT_TRUE(back.matte());
  EXPECT_NE(back.pixelColor(5, 5).alphaQuantum(), back.pixelColor(200, 150).alphaQuantum());

  Magick::Image grey = gradient();
  grey.type(Magick::GrayscaleType);
  const auto g = custom_writer::to_webp(blob_of(grey, "PNG"));
  ASSERT_EQ(g.extension, "webp");
  EXPECT_FALSE(image_bytes::decode(g.bytes).matte());
}

TEST(ToWebp, OrientationIsAppliedBeforeConverting) {
  // A larger picture carrying the fixture's EXIF block (orientation 6: shown
  // turned a quarter), so that WebP is smaller and used.
  std::ifstream in(std::filesystem::path(TORVANE_TEST_DATA) / "rotated.jpg", std::ios::binary);
  std::ostringstream raw;
  raw << in.rdbuf();
  const Magick::Image rotated = image_bytes::decode(raw.str());
  Magick::Image img = gradient(320, 160);
  img.profile("EXIF", rotated.profile("EXIF"));
  img.orientation(Magick::RightTopOrientation);
  const auto out = custom_writer::to_webp(blob_of(img, "JPEG"));
  ASSERT_EQ(out.extension, "webp");
  Magick::Image back = image_bytes::decode(out.bytes);
  EXPECT_EQ(back.columns(), 160u);
  EXPECT_EQ(back.rows(), 320u);
}

TEST(ToWebp, AsIsFollowsTheBytes) {
  const auto g = custom_writer::as_is(image_test::gif(2, 2));
  EXPECT_EQ(g.content_type, "image/gif");
  EXPECT_EQ(g.extension, "gif");
  const auto p = custom_writer::as_is(image_test::png(2, 2));
  EXPECT_EQ(p.content_type, "image/png");
  EXPECT_EQ(p.extension, "png");
  const auto j = custom_writer::as_is("??");
  EXPECT_EQ(j.content_type, "image/jpeg");
  EXPECT_EQ(j.extension, "jpg");
}

TEST(ToWebp, NotSmallerOrUnreadableKeepsTheInputWithItsOwnType) {
  struct Case {
    std::string bytes, type, ext;
    bool skip_line;
  };
  const std::string tiny_webp = image_test::webp(2, 2);
  const std::string truncated = blob_of(gradient(), "PNG").substr(0, 300);
  const std::vector<Case> cases = {
      {tiny_webp, "image/webp", "webp", false},
      {truncated, "image/png", "png", true},
      {"not an image at all", "image/jpeg", "jpg", true},
      {"", "image/jpeg", "jpg", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    custom_writer::WebpOptions o;
    log_into(lines, o);
    const auto out = custom_writer::to_webp(c.bytes, o);
    EXPECT_EQ(out.bytes, c.bytes);
    EXPECT_EQ(out.content_type, c.type);
    EXPECT_EQ(out.extension, c.ext);
    if (c.skip_line) {
      ASSERT_EQ(lines.size(), 1u) << c.type;
      EXPECT_TRUE(lines[0].starts_with("    (WebP conversion skipped: ")) << lines[0];
      EXPECT_TRUE(lines[0].ends_with(")"));
    } else {
      EXPECT_TRUE(lines.empty()) << c.type;
    }
  }
}

// A picture finished in memory goes to WebP from its pixels; the bytes its
// steps would have written stand when the WebP is not smaller, and a picture
// no step changed is its input.
TEST(ToWebp, FinishedPictureIsEncodedFromItsPixels) {
  const std::string png = blob_of(gradient(), "PNG");
  std::vector<std::string> lines;
  custom_writer::WebpOptions o{.quality = 82};
  log_into(lines, o);
  const image_overlay::FinishedPicture finished =
      image_overlay::finish(png, {.fit = image_overlay::FitOptions{.width = 160, .height = 90}});
  ASSERT_TRUE(finished.fitted);
  const auto out = custom_writer::to_webp(finished, o);
  EXPECT_EQ(out.content_type, "image/webp");
  EXPECT_EQ(image_bytes::check(out.bytes).width, 160u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("    Compressed to WebP: ")) << lines[0];

  // A tiny flat PNG: the WebP is not smaller than the PNG the step writes.
  const image_overlay::FinishedPicture flat = image_overlay::finish(
      image_test::png(40, 30),
      {.fit = image_overlay::FitOptions{.width = 4, .height = 3, .output_format = "PNG"}});
  ASSERT_TRUE(flat.fitted);
  const auto kept = custom_writer::to_webp(flat, {.quality = 100});
  if (kept.content_type != "image/webp") {
    EXPECT_EQ(kept.bytes, flat.encoded());
    EXPECT_EQ(kept.content_type, "image/png");
  }
  EXPECT_EQ(custom_writer::as_is(flat).bytes, flat.encoded());

  const std::string plain = image_test::webp(2, 2);
  const image_overlay::FinishedPicture untouched = image_overlay::finish(plain, {});
  EXPECT_FALSE(untouched.changed());
  EXPECT_EQ(custom_writer::to_webp(untouched).bytes, plain);
}

// The WebP step holds at most two copies of a transparent picture's pixels
// at 8 bytes a pixel, its own decoded copy counted; beside a finished picture
// its caller keeps (one copy, written as JPEG by its steps), at most one more.
TEST(ToWebp, ATransparentPictureCostsAtMostTwoCopiesOfItsPixels) {
  constexpr int kW = 2400, kH = 2000;
  constexpr std::uint64_t kPixels = std::uint64_t{kW} * kH;
  constexpr std::uint64_t kCopy = 8 * kPixels;
  constexpr std::uint64_t kLibraries = 8 << 20;  // the coders' own tables and buffers
  const std::string png = image_test::half_transparent_png(kW, kH);
  if (!image_test::reset_peak())
    GTEST_SKIP() << "the peak of resident memory cannot be measured here";
  std::uint64_t before = image_test::status_bytes("VmRSS");
  const auto out = custom_writer::to_webp(png, {.quality = 82});
  const std::uint64_t from_bytes = image_test::status_bytes("VmHWM") - before;
  EXPECT_EQ(out.content_type, "image/webp");
  EXPECT_LE(from_bytes, 2 * kCopy + kLibraries) << from_bytes / kPixels << " bytes a pixel";

  const image_overlay::FinishedPicture finished = image_overlay::finish(
      png, {.fit = image_overlay::FitOptions{.width = kW - 2, .height = kH - 2}});
  ASSERT_TRUE(finished.fitted);
  ASSERT_TRUE(image_test::reset_peak());
  before = image_test::status_bytes("VmRSS");
  const auto kept = custom_writer::to_webp(finished, {.quality = 82});
  const std::uint64_t beside = image_test::status_bytes("VmHWM") - before;
  EXPECT_EQ(kept.content_type, "image/webp");
  EXPECT_LE(beside, kCopy + kLibraries) << beside / kPixels << " bytes a pixel";
}
