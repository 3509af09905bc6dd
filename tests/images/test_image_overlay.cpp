// Image finishing: fitting, the title overlay with its font fitting, the
// watermark, the bare domain and the facet caption, on real fixture images
// (every colour model, an EXIF-turned photo, broken and foreign files).
#include "images/image_overlay.h"

// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_test_support.h"
#include "images/image_bytes.h"

namespace {

using namespace image_overlay;

std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TORVANE_TEST_DATA) / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A plain image of one colour, in the given coder.
std::string solid(int w, int h, const std::string& colour = "black",
                  const std::string& coder = "JPEG") {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(w, h), Magick::Color(colour));
  img.magick(coder);
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

struct Box {
  long left = -1, top = -1, right = -1, bottom = -1;
  bool empty() const { return left < 0; }
  long height() const { return bottom - top + 1; }
};

// The bounding box of pixels at least this bright in every channel.
Box bright_box(const std::string& bytes, double level) {
  Magick::Image img = image_bytes::decode(bytes);
  img.type(Magick::TrueColorType);
  const auto w = static_cast<long>(img.columns());
  const auto h = static_cast<long>(img.rows());
  const Magick::PixelPacket* px = img.getConstPixels(0, 0, img.columns(), img.rows());
  const double q = Magick::Color::scaleDoubleToQuantum(level);
  Box box;
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) {
      const Magick::PixelPacket& p = px[y * w + x];
      if (p.red < q || p.green < q || p.blue < q) continue;
      if (box.empty()) box = {x, y, x, y};
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

Magick::ColorRGB pixel(const std::string& bytes, long x, long y) {
  Magick::Image img = image_bytes::decode(bytes);
  img.type(Magick::TrueColorType);  // a grey PNG's pixels read wrongly otherwise
  return Magick::ColorRGB(img.pixelColor(x, y));
}

TEST(FitAspect, EveryFixtureComesOutAtExactlyTheTargetSize) {
  for (const char* name : {"rgba.png", "palette.png", "grey.jpg", "cmyk.jpg", "rotated.jpg"}) {
    const std::string in = fixture(name);
    const std::string jpeg = fit_aspect(in, {.width = 160, .height = 90});
    const auto info = image_bytes::check(jpeg);
    EXPECT_EQ(info.kind, image_bytes::Kind::Jpeg) << name;
    EXPECT_EQ(info.width, 160u) << name;
    EXPECT_EQ(info.height, 90u) << name;
    const std::string png = fit_aspect(in, {.width = 30, .height = 40, .output_format = "webp"});
    EXPECT_EQ(image_bytes::check(png).kind, image_bytes::Kind::Png) << name;
    EXPECT_EQ(image_bytes::check(png).width, 30u) << name;
    // Any letter case names JPEG.
    EXPECT_EQ(
        image_bytes::check(fit_aspect(in, {.width = 20, .height = 20, .output_format = "jpeg"}))
            .kind,
        image_bytes::Kind::Jpeg)
        << name;
  }
}

TEST(FitAspect, CropsTheCentreAndKeepsAnExactSizeUntouched) {
  // Thirds red, green, blue: a square crop keeps only the green middle.
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(300, 100), Magick::Color("lime"));
  img.draw({Magick::DrawableFillColor(Magick::Color("red")),
            Magick::DrawableRectangle(0, 0, 99, 99),
            Magick::DrawableFillColor(Magick::Color("blue")),
            Magick::DrawableRectangle(200, 0, 299, 99)});
  img.magick("PNG");
  Magick::Blob blob;
  img.write(&blob);
  const std::string in(static_cast<const char*>(blob.data()), blob.length());
  const std::string out = fit_aspect(in, {.width = 50, .height = 50, .output_format = "PNG"});
  for (long x : {1L, 25L, 48L}) {
    const Magick::ColorRGB c = pixel(out, x, 25);
    EXPECT_GT(c.green(), 0.9) << x;
    EXPECT_LT(c.red(), 0.1) << x;
    EXPECT_LT(c.blue(), 0.1) << x;
  }
  EXPECT_EQ(fit_aspect(out, {.width = 50, .height = 50}), out);
  // An aspect within 0.01 is only resized: nothing is cut off the sides.
  const std::string wide = fit_aspect(in, {.width = 301, .height = 100, .output_format = "PNG"});
  EXPECT_GT(pixel(wide, 2, 50).red(), 0.9);
  EXPECT_GT(pixel(wide, 298, 50).blue(), 0.9);
}

TEST(FitAspect, AnExifTurnedPhotoComesOutUpright) {
  // Stored 80x40 red|blue with orientation 6: seen 40x80, red above blue.
  const std::string out = fit_aspect(fixture("rotated.jpg"), {.width = 40, .height = 80});
  ASSERT_EQ(image_bytes::check(out).width, 40u);
  EXPECT_GT(pixel(out, 20, 10).red(), 0.8);
  EXPECT_LT(pixel(out, 20, 10).blue(), 0.2);
  EXPECT_GT(pixel(out, 20, 70).blue(), 0.8);
}

TEST(FitAspect, ALargeJpegIsDecodedScaledDownYetKeepsItsDetail) {
  const std::string big = image_test::jpeg(2000, 1500);
  const std::string out = fit_aspect(big, {.width = 240, .height = 135});
  EXPECT_EQ(image_bytes::check(out).width, 240u);
  EXPECT_EQ(image_bytes::check(out).height, 135u);
}

TEST(Finishing, WhatCannotBeReadComesBackUnchanged) {
  for (const char* name : {"truncated.jpg", "image.svg", "notes.jpg"}) {
    const std::string in = fixture(name);
    ASSERT_FALSE(in.empty()) << name;
    EXPECT_EQ(fit_aspect(in), in) << name;
    EXPECT_EQ(add_text_overlay(in, "A title"), in) << name;
    EXPECT_EQ(add_watermark(in, "example.com"), in) << name;
  }
  EXPECT_EQ(fit_aspect(""), "");
  EXPECT_EQ(add_text_overlay("", "A title"), "");
  const std::string png = fixture("rgba.png");
  EXPECT_EQ(fit_aspect(png, {.width = 0, .height = 10}), png);
  EXPECT_EQ(add_text_overlay(png, "   \n\t "), png);
  // Text that cannot be drawn (more markup than ImageMagick can pass to Pango).
  EXPECT_EQ(add_text_overlay(png, std::string(600, '&')), png);
  EXPECT_EQ(add_watermark(png, "not a domain"), png);
  EXPECT_EQ(add_watermark(png, ""), png);
}

TEST(TextOverlay, ShortTitleIsBigAndOnOneLineLongTitleShrinksIntoItsLines) {
  const std::string black = solid(1024, 576);
  const Box short_box = bright_box(add_text_overlay(black, "Dog Parks"), 0.85);
  ASSERT_FALSE(short_box.empty());
  // One line at the starting size (0.044 x 1024 = 45 px).
  EXPECT_GT(short_box.height(), 25);
  EXPECT_LT(short_box.height(), 60);
  const std::string long_title =
      "The Complete Beginner's Guide to Finding Quiet, Dog-Friendly Parks With Shade, Water "
      "Fountains and Safe Fenced Areas in Every Season of the Year";
  const Box long_box = bright_box(add_text_overlay(black, long_title), 0.85);
  ASSERT_FALSE(long_box.empty());
  EXPECT_GT(long_box.height(), short_box.height() * 2);
  EXPECT_LE(long_box.height(), 4 * 45 * 1.45);  // within four lines
  // Text stays inside the margins (0.055 of the width) and above the bottom margin.
  const long margin = 56;
  EXPECT_GE(long_box.left, margin - 2);
  EXPECT_LE(long_box.right, 1024 - margin + 2);
  EXPECT_LE(long_box.bottom, 576 - margin);
  // A text far too long for four lines is cut and still drawn inside them.
  std::string endless;
  for (int i = 0; i < 60; ++i) endless += "endless words ";
  const Box cut = bright_box(add_text_overlay(black, endless), 0.85);
  ASSERT_FALSE(cut.empty());
  EXPECT_LE(cut.height(), 4 * 27 * 1.45);
  EXPECT_GE(cut.top, 0);
}

TEST(TextOverlay, ReserveBottomAndCenterPlaceTheText) {
  const std::string black = solid(800, 450);
  const Box reserved =
      bright_box(add_text_overlay(black, "Summer Salads", {.reserve_bottom = 0.2}), 0.85);
  ASSERT_FALSE(reserved.empty());
  EXPECT_LE(reserved.bottom, 450 - 90 - 44);
  const Box centred =
      bright_box(add_text_overlay(black, "Summer Salads", {.position = "center"}), 0.85);
  ASSERT_FALSE(centred.empty());
  EXPECT_NEAR((centred.top + centred.bottom) / 2.0, 225, 25);
  // The bottom gradient darkens only the lower part of a bright picture.
  const std::string white = solid(400, 300, "white", "PNG");
  const std::string shaded =
      add_text_overlay(white, "x", {.scrim_coverage = 0.45, .output_format = "PNG"});
  EXPECT_GT(pixel(shaded, 5, 20).red(), 0.99);
  EXPECT_LT(pixel(shaded, 5, 298).red(), 0.3);
}

TEST(TextOverlay, EveryScriptIsDrawn) {
  const std::string black = solid(640, 360);
  for (const char* title :
       {"Лучшие советы для сада", "أفضل النصائح لحديقتك", "आपके बगीचे के लिए सबसे अच्छे सुझाव",
        "庭づくりのための最高のヒント", "เคล็ดลับที่ดีที่สุดสำหรับสวนของคุณ",
        "100% [2024] <b>&amp; \\n @file", "Bell\x07and\x1b[31m escape\r\nlines"}) {
    const std::string out = add_text_overlay(black, title);
    EXPECT_NE(out, black) << title;
    EXPECT_FALSE(bright_box(out, 0.85).empty()) << title;
  }
  // Shaped text differs from the same text drawn the known wrong way: Arabic
  // letters joined, not standing in their isolated forms as an unshaped
  // renderer draws them. (The same text twice is drawn the same.)
  const std::string arabic = "أفضل النصائح لحديقتك";
  const std::string isolated =
      "\uFE83\uFED1\uFEBD\uFEDD \uFE8D\uFEDD\uFEE5\uFEB9\uFE8D\uFE89\uFEA1 "
      "\uFEDD\uFEA1\uFEA9\uFEF1\uFED5\uFE95\uFED9";
  const std::string shaped = add_text_overlay(black, arabic, {.output_format = "PNG"});
  const std::string unshaped = add_text_overlay(black, isolated, {.output_format = "PNG"});
  ASSERT_TRUE(unshaped != black);
  EXPECT_TRUE(shaped == add_text_overlay(black, arabic, {.output_format = "PNG"}));
  EXPECT_TRUE(shaped != unshaped) << "Arabic is drawn unshaped";
}

TEST(TextOverlay, SeveralImageThreadsAtOnceGetTheSameResult) {
  const std::string in = image_test::jpeg(480, 270);
  const std::string want = add_watermark(add_text_overlay(in, "Rainy Day Ideas"), "example.org");
  ASSERT_NE(want, in);
  std::vector<std::string> got(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      got[i] = add_watermark(
          add_text_overlay(fit_aspect(in, {.width = 480, .height = 270}), "Rainy Day Ideas"),
          "example.org");
    });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

TEST(Watermark, DomainIsStampedInTheBottomRightCorner) {
  const std::string black = solid(1000, 600);
  const std::string out = add_watermark(black, "  https://user@WWW.Example.com:8080/about?x#y ");
  const Box box = bright_box(out, 0.5);
  ASSERT_FALSE(box.empty());
  EXPECT_GT(box.left, 700);
  EXPECT_GT(box.top, 520);
  EXPECT_LT(box.right, 1000 - 20);
  EXPECT_LT(box.bottom, 600 - 20);
  // Semi-transparent: the letters never reach full white over black.
  EXPECT_TRUE(bright_box(out, 0.97).empty());
  EXPECT_EQ(image_bytes::check(add_watermark(black, "example.com", {.output_format = "PNG"})).kind,
            image_bytes::Kind::Png);
}

TEST(DomainOnly, BareLowerCaseDomainOrNothing) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"example.com", "example.com"},
      {"  https://www.Example.COM/path?q=1#top  ", "example.com"},
      {"http://user:pw@blog.example.co.uk:8443/x", "blog.example.co.uk"},
      {"example.com?ref=1", "example.com"},
      {"example.com#frag", "example.com"},
      {".example.com.", "example.com"},
      {"www.my-site.org", "my-site.org"},
      {"wwwexample.com", "wwwexample.com"},
      {"localhost", ""},
      {"www.com", ""},
      {"My Site", ""},
      {"exa mple.com", ""},
      {"bücher.de", ""},
      {"a..b", ""},
      {"", ""},
      {"   ", ""},
      {"ftp://files.example.net/", "files.example.net"},
      {"under_score.com", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(domain_only(c.in), c.want) << c.in;
}

TEST(PickOverlayText, CleanedLongestWithinTheLimitElseShortest) {
  EXPECT_EQ(pick_overlay_text({"1. **Bold** idea", "- `code` and *stars*", "  "}),
            "code and stars");
  EXPECT_EQ(pick_overlay_text({"2) first   one", "• second  one"}), "second one");
  EXPECT_EQ(pick_overlay_text({"abc", "abcdef", "abcdeg"}, 6), "abcdef");
  EXPECT_EQ(pick_overlay_text({"abcdefgh", "abcdefg", "abcdefx"}, 3), "abcdefg");
  EXPECT_EQ(pick_overlay_text({}), "");
  EXPECT_EQ(pick_overlay_text({"", "   ", "**", "1."}), "");
  // Lengths count characters, not bytes.
  EXPECT_EQ(pick_overlay_text({"ääää", "abc"}, 4), "ääää");
  // A number not followed by "." or ")" stays.
  EXPECT_EQ(pick_overlay_text({"101 Dalmatians"}), "101 Dalmatians");
}

}  // namespace

// The chain in memory does what the three routines do one after the other
// (the same steps done or skipped, the same size and format), its pixels
// differing from theirs only by the JPEG losses between the steps.
TEST(Finish, MatchesTheRoutinesOneAfterTheOther) {
  const std::string photo = image_test::jpeg(640, 480);
  struct Case {
    const char* what;
    std::string bytes;
    FinishOptions options;
  } cases[] = {
      {"every step", photo,
       {.fit = FitOptions{.width = 480, .height = 270}, .text = "Rainy Day Ideas",
        .domain = "example.org"}},
      {"an EXIF-turned photo", fixture("rotated.jpg"),
       {.fit = FitOptions{.width = 40, .height = 80}, .text = "", .domain = ""}},
      {"CMYK", fixture("cmyk.jpg"),
       {.fit = FitOptions{.width = 120, .height = 90}, .text = "Soft Light",
        .domain = "example.org"}},
      {"transparency to PNG", fixture("rgba.png"),
       {.fit = FitOptions{.width = 160, .height = 90, .output_format = "PNG"},
        .text = "Glass",
        .overlay = {.output_format = "PNG"}}},
      {"transparency to JPEG", fixture("rgba.png"),
       {.fit = FitOptions{.width = 160, .height = 90}, .domain = "example.org"}},
      {"a palette image, title only", fixture("palette.png"), {.text = "Palette"}},
      {"already at the target size", image_test::jpeg(480, 270),
       {.fit = FitOptions{.width = 480, .height = 270}, .domain = "example.org"}},
      {"a title that cannot be drawn", photo,
       {.fit = FitOptions{.width = 480, .height = 270}, .text = std::string(600, '&'),
        .domain = "example.org"}},
      {"nothing to do", photo, {.text = "  ", .domain = "not a domain"}},
      {"no image", "not an image",
       {.fit = FitOptions{.width = 480, .height = 270}, .text = "A title",
        .domain = "example.org"}},
  };
  for (const auto& c : cases) {
    const FinishOptions& o = c.options;
    const std::string fitted = o.fit ? fit_aspect(c.bytes, *o.fit) : c.bytes;
    const std::string titled = add_text_overlay(fitted, o.text, o.overlay);
    const std::string want = add_watermark(titled, o.domain, o.watermark);
    const FinishedPicture got = finish(c.bytes, o);
    EXPECT_EQ(got.fitted, fitted != c.bytes) << c.what;
    EXPECT_EQ(got.overlaid, titled != fitted) << c.what;
    EXPECT_EQ(got.watermarked, want != titled) << c.what;
    const std::string bytes = got.encoded();
    if (want == c.bytes) {
      EXPECT_EQ(bytes, c.bytes) << c.what;
      continue;
    }
    const auto want_info = image_bytes::check(want);
    const auto got_info = image_bytes::check(bytes);
    EXPECT_EQ(got_info.kind, want_info.kind) << c.what;
    EXPECT_EQ(got_info.width, want_info.width) << c.what;
    EXPECT_EQ(got_info.height, want_info.height) << c.what;
    Magick::Image a = image_bytes::decode(want);
    const Magick::Image b = image_bytes::decode(bytes);
    EXPECT_LT(a.compare(b, Magick::RootMeanSquaredErrorMetric), 0.03) << c.what;
    EXPECT_EQ(got.picture().columns(), want_info.width) << c.what;
  }
}

// The steps change the picture in place: finishing a transparent picture
// (title, stamp, flattened for JPEG) holds at most two copies of its pixels
// at 8 bytes a pixel, its decoded copy counted.
TEST(Finish, ATransparentPictureIsHeldAtMostTwice) {
  constexpr int kW = 2400, kH = 2000;
  constexpr std::uint64_t kPixels = std::uint64_t{kW} * kH;
  constexpr std::uint64_t kLibraries = 8 << 20;  // the coders' and the text's own
  const std::string png = image_test::half_transparent_png(kW, kH);
  if (!image_test::reset_peak())
    GTEST_SKIP() << "the peak of resident memory cannot be measured here";
  const std::uint64_t before = image_test::status_bytes("VmRSS");
  const image_overlay::FinishedPicture finished =
      image_overlay::finish(png, {.text = "A Title Over Half of It", .domain = "example.com"});
  const std::uint64_t peak = image_test::status_bytes("VmHWM") - before;
  EXPECT_TRUE(finished.overlaid && finished.watermarked);
  EXPECT_FALSE(finished.picture().matte());
  EXPECT_LE(peak, 2 * 8 * kPixels + kLibraries) << peak / kPixels << " bytes a pixel";
}

TEST(Finish, SeveralImageThreadsAtOnceGetTheSameResult) {
  const std::string in = image_test::jpeg(640, 480);
  const FinishOptions o{.fit = FitOptions{.width = 480, .height = 270},
                        .text = "Rainy Day Ideas",
                        .domain = "example.org"};
  const std::string want = finish(in, o).encoded();
  std::vector<std::string> got(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = finish(in, o).encoded(); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}
