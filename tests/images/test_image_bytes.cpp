// The image-bytes check and the coder policy behind it.
#include "images/image_bytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostile_images.h"
#include "image_test_support.h"
#include "images/custom_writer_images.h"
#include "images/image_overlay.h"
#include "images/webp_lossless.h"
#include "test_env.h"

namespace {

using image_bytes::Kind;

// A PNG's image data (its IDAT chunks' data joined), inflated up to `most`
// bytes and one more: how far it went, and whether the stream ended there
// with no byte after it.
struct Inflated {
  std::uint64_t bytes = 0;
  bool ended = false;
  bool nothing_after = false;
};

Inflated inflate_image_data(std::string_view png, std::uint64_t most) {
  std::string stream;
  for (const std::string& chunk : hostile_image::png_chunks_of(png, "IDAT"))
    stream += chunk.substr(8, chunk.size() - 12);
  z_stream z{};
  inflateInit(&z);
  z.next_in = reinterpret_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::vector<unsigned char> sink(1 << 16);
  Inflated r;
  while (r.bytes <= most) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    const int ret = inflate(&z, Z_NO_FLUSH);
    r.bytes += sink.size() - z.avail_out;
    if (ret == Z_STREAM_END) {
      r.ended = true;
      r.nothing_after = z.avail_in == 0;
      break;
    }
    if (ret != Z_OK) break;
  }
  inflateEnd(&z);
  return r;
}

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

// Pixels for a screen that shows them: four bytes a pixel in the order red,
// green, blue, alpha, row by row; a picture without alpha comes out opaque.
TEST(ImageBytes, DecodedPixelsAreRgbaRowByRow) {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(2, 2), Magick::Color("none"));
  img.pixelColor(0, 0, Magick::Color("#ff0000"));
  img.pixelColor(1, 0, Magick::Color("#00ff00"));
  img.pixelColor(0, 1, Magick::Color("#0000ff"));
  img.pixelColor(1, 1, Magick::Color("#ffffff00"));  // white, fully transparent
  img.depth(8);
  img.defineValue("png", "color-type", "6");
  img.magick("PNG");
  Magick::Blob blob;
  img.write(&blob);
  const std::string png(static_cast<const char*>(blob.data()), blob.length());
  const image_bytes::Pixels px = image_bytes::decode_rgba(png);
  EXPECT_EQ(px.width, 2u);
  EXPECT_EQ(px.height, 2u);
  const std::vector<unsigned char> want = {255, 0, 0,   255, 0,   255, 0,   255,
                                           0,   0, 255, 255, 255, 255, 255, 0};
  EXPECT_EQ(px.rgba, want);

  const image_bytes::Pixels jpeg = image_bytes::decode_rgba(image_test::jpeg(5, 3));
  ASSERT_EQ(jpeg.rgba.size(), 5u * 3u * 4u);
  for (std::size_t i = 3; i < jpeg.rgba.size(); i += 4) EXPECT_EQ(jpeg.rgba[i], 255) << i;
  // The same checks as every decode.
  EXPECT_THROW(image_bytes::decode_rgba("not a picture"), image_bytes::ImageBytesError);
  EXPECT_THROW(image_bytes::decode_rgba(image_test::png(300, 200), {.max_pixels = 59'999}),
               image_bytes::ImageBytesError);
}

// A file is read no further than its bound: one byte over it is refused
// unread; a file that is missing or holds no picture is refused too.
TEST(ImageBytes, AFileIsReadUpToItsBoundAndDecoded) {
  testkit::TempDir dir;
  const std::string png = image_test::png(4, 3);
  const std::filesystem::path file = dir.path() / "logo.png";
  std::ofstream(file, std::ios::binary) << png;
  const image_bytes::Pixels px = image_bytes::read_rgba(file, png.size());
  EXPECT_EQ(px.width, 4u);
  EXPECT_EQ(px.height, 3u);
  EXPECT_EQ(px.rgba, image_bytes::decode_rgba(png).rgba);
  EXPECT_EQ(image_bytes::read_rgba(file).rgba, px.rgba);  // the default bound
  try {
    image_bytes::read_rgba(file, png.size() - 1);
    ADD_FAILURE() << "a file over its bound was read";
  } catch (const image_bytes::ImageBytesError& e) {
    EXPECT_NE(std::string(e.what()).find("is larger than " + std::to_string(png.size() - 1)),
              std::string::npos)
        << e.what();
  }
  // A file read in more than one piece (noise does not compress).
  const std::string big = hostile_image::blob_of(hostile_image::noise(300, 300), "PNG");
  std::ofstream(dir.path() / "big.png", std::ios::binary) << big;
  ASSERT_GT(big.size(), 64u << 10);
  EXPECT_EQ(image_bytes::read_rgba(dir.path() / "big.png", big.size()).width, 300u);
  EXPECT_THROW(image_bytes::read_rgba(dir.path() / "big.png", big.size() - 1),
               image_bytes::ImageBytesError);

  EXPECT_THROW(image_bytes::read_rgba(dir.path() / "missing.png"), image_bytes::ImageBytesError);
  std::ofstream(dir.path() / "broken.png") << "not a picture";
  EXPECT_THROW(image_bytes::read_rgba(dir.path() / "broken.png"), image_bytes::ImageBytesError);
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

// Compressed pixel data that goes on after the rows its header claims is
// refused once the rows and the slack are inflated, however far it would go
// (a few GB here, from a few MB of repeated blocks).
TEST(ImageBytes, PixelDataRunningOnPastItsRowsIsRefused) {
  namespace h = hostile_image;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"PNG whose pixel data inflates 3 GB past its rows", h::png_running_on(3 * kGiB)},
      {"PNG one byte past the slack", h::png_running_on(image_bytes::MAX_PIXEL_DATA_SLACK + 1)},
      {"animated PNG whose first frame runs on for 3 GB", h::apng_running_on(3 * kGiB, 0)},
  };
  for (const auto& c : cases) {
    try {
      image_bytes::check(c.bytes);
      ADD_FAILURE() << c.what << " passed the check";
    } catch (const image_bytes::ImageBytesError& e) {
      EXPECT_EQ(std::string(e.what()), "The PNG pixel data runs on past its 16x16 pixels.")
          << c.what;
    }
  }
}

// What the decoder reads of an accepted image can inflate no further than
// its rows and the slack: a PNG's stream is cut where it ends, and a later
// frame's data (however far it would run on) is never handed over. A GIF
// frame whose codes go on is read by its decoder only as far as its pixels.
TEST(ImageBytes, PixelDataTheDecoderReadsEndsWithItsRows) {
  namespace h = hostile_image;
  using image_bytes::MAX_PIXEL_DATA_SLACK;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::uint64_t rows = h::png_rgb_rows(16, 16).size();
  const std::string junk(1 << 20, 'j');
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t inflates_to;
  } cases[] = {
      {"PNG running on by exactly the slack", h::png_running_on(MAX_PIXEL_DATA_SLACK),
       rows + MAX_PIXEL_DATA_SLACK},
      {"PNG with 1 MB after the end of its stream",
       h::png_rgb_of_stream(h::zlib_running_on(h::png_rgb_rows(16, 16), 0) + junk), rows},
      {"animated PNG whose second frame runs on for 3 GB", h::apng_running_on(0, 3 * kGiB), rows},
  };
  for (const auto& c : cases) {
    ASSERT_NO_THROW(image_bytes::check(c.bytes)) << c.what;
    const std::string read = image_bytes::decoder_input(c.bytes);
    const Inflated z = inflate_image_data(read, rows + MAX_PIXEL_DATA_SLACK);
    EXPECT_TRUE(z.ended && z.nothing_after) << c.what;
    EXPECT_EQ(z.bytes, c.inflates_to) << c.what;
    EXPECT_TRUE(h::png_chunks_of(read, "fdAT").empty()) << c.what;
  }
  const image_bytes::CheckedImage gif = image_bytes::check(h::gif_running_on(2'000'000));
  EXPECT_EQ(gif.width, 16u);
}

// PNGs of every colour type, depth and interlacing pass the inflating check,
// and the decoder reads their image data as it was.
TEST(ImageBytes, PngsOfEveryLayoutPassTheInflatingCheck) {
  const struct {
    int colour_type;
    int depth;
  } layouts[] = {{0, 1},  {0, 2}, {0, 4}, {0, 8},  {0, 16}, {2, 8},
                 {2, 16}, {3, 8}, {4, 8}, {4, 16}, {6, 8},  {6, 16}};
  for (const auto& l : layouts)
    for (const bool interlaced : {false, true}) {
      const std::string what = "colour type " + std::to_string(l.colour_type) + ", depth " +
                               std::to_string(l.depth) + (interlaced ? ", interlaced" : "");
      image_bytes::install_coder_policy();
      Magick::Image img(Magick::Geometry(601, 401), Magick::Color("orange"));
      const bool alpha = l.colour_type == 4 || l.colour_type == 6;
      img.draw({Magick::DrawableFillColor(Magick::Color(alpha ? "#00ff0080" : "navy")),
                Magick::DrawableCircle(300, 200, 300, 50)});
      if (l.colour_type == 0 || l.colour_type == 4)
        img.type(alpha ? Magick::GrayscaleMatteType : Magick::GrayscaleType);
      img.defineValue("png", "color-type", std::to_string(l.colour_type));
      img.defineValue("png", "bit-depth", std::to_string(l.depth));
      if (interlaced) img.interlaceType(Magick::PlaneInterlace);
      const std::string png = hostile_image::blob_of(img, "PNG");
      ASSERT_EQ(png[25], l.colour_type) << what;
      ASSERT_EQ(png[24], l.depth) << what;
      ASSERT_EQ(png[28] != 0, interlaced) << what;
      image_bytes::CheckedImage info;
      ASSERT_NO_THROW(info = image_bytes::check(png)) << what;
      EXPECT_EQ(info.width, 601u) << what;
      EXPECT_EQ(hostile_image::png_chunks_of(image_bytes::decoder_input(png), "IDAT"),
                hostile_image::png_chunks_of(png, "IDAT"))
          << what << ": the stream was cut";
    }
}

// The refusal's sentence, or "" when the bytes pass the check.
std::string refusal(std::string_view bytes) {
  try {
    image_bytes::check(bytes);
    return "";
  } catch (const image_bytes::ImageBytesError& e) {
    return e.what();
  }
}

// A lossless stream's tables grow with the groups of codes it declares, not
// with its pixels: more than the bound, or more than its entropy image has
// blocks, is refused from the stream's own header, wherever a WebP is read.
TEST(ImageBytes, LosslessWebpsDeclaringMoreCodeGroupsThanAPictureNeedsAreRefused) {
  namespace h = hostile_image;
  using image_bytes::MAX_WEBP_CODE_GROUPS;
  const std::uint32_t over = MAX_WEBP_CODE_GROUPS + 1;
  struct Case {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"still picture", h::webp_lossless_groups({.groups = over})},
      {"still picture of 65,536 groups", h::webp_lossless_groups({.groups = 65'536})},
      {"with the largest colour cache",
       h::webp_lossless_groups({.groups = over, .cache_bits = 11})},
      {"alpha plane", h::webp_alpha_groups({.groups = over})},
      {"animation's first frame", h::animated_webp_groups({.groups = over})},
      {"more groups than blocks",
       h::webp_lossless_groups({.width = 64, .height = 64, .groups = 257})},
      {"alpha plane with more groups than blocks",
       h::webp_alpha_groups({.width = 64, .height = 64, .groups = 257})},
  };
  for (const auto& c : refused) {
    const std::string why = refusal(c.bytes);
    EXPECT_NE(why.find("groups of lossless codes"), std::string::npos) << c.what << ": " << why;
    EXPECT_THROW(image_bytes::decode(c.bytes), image_bytes::ImageBytesError) << c.what;
  }
  // A colour cache the format does not have is damage, told before decoding.
  const std::string cache_12 = refusal(h::webp_lossless_groups({.groups = 4, .cache_bits = 12}));
  EXPECT_EQ(cache_12, "The WEBP data is damaged.");
  // At the bound, and as many groups as blocks, the picture is read.
  struct Edge {
    const char* what;
    std::string bytes;
    std::size_t width;
  } read[] = {
      {"still picture", h::webp_lossless_groups({.groups = MAX_WEBP_CODE_GROUPS}), 1024},
      {"with the largest colour cache",
       h::webp_lossless_groups({.groups = MAX_WEBP_CODE_GROUPS, .cache_bits = 11}), 1024},
      {"alpha plane", h::webp_alpha_groups({.groups = MAX_WEBP_CODE_GROUPS}), 1024},
      {"animation's first frame", h::animated_webp_groups({.groups = MAX_WEBP_CODE_GROUPS}), 1024},
      {"a group a block", h::webp_lossless_groups({.width = 64, .height = 64, .groups = 256}), 64},
  };
  for (const auto& c : read) {
    Magick::Image image;
    ASSERT_NO_THROW(image = image_bytes::decode(c.bytes)) << c.what << ": " << refusal(c.bytes);
    EXPECT_EQ(image.columns(), c.width) << c.what;
  }
}

// What the format's encoder writes, at every size and content (palettes
// packed several pixels a byte, noise, alpha, one pixel), is read to its
// groups without a fault.
TEST(ImageBytes, LosslessWebpsOfTheEncoderAreReadToTheirGroups) {
  namespace h = hostile_image;
  image_bytes::install_coder_policy();
  struct Picture {
    const char* what;
    int w, h;
    const char* colour;
    bool noise;
    bool lossless;
  } pictures[] = {
      {"one pixel", 1, 1, "orange", false, true},
      {"a small flat one", 3, 5, "#10203040", false, true},
      {"two colours", 301, 7, "white", false, true},
      {"noise", 400, 300, "#6a8caf", true, true},
      {"transparent noise", 257, 129, "#6a8caf80", true, true},
      {"a long strip", 2000, 3, "#6a8caf", true, true},
      {"lossy over a transparent plane", 300, 200, "#6a8caf80", true, false},
  };
  bool several_groups = false;
  for (const auto& p : pictures) {
    Magick::Image img(Magick::Geometry(p.w, p.h), Magick::Color(p.colour));
    if (p.noise) {
      img.addNoise(Magick::GaussianNoise);
      img.draw({Magick::DrawableFillColor(Magick::Color("orange")),
                Magick::DrawableRectangle(0, 0, p.w / 2, p.h)});  // a flat half
    }
    if (p.w == 301) {
      img.draw({Magick::DrawableFillColor(Magick::Color("black")),
                Magick::DrawableRectangle(0, 0, 100, 6)});
    }
    img.defineValue("webp", "lossless", p.lossless ? "true" : "false");
    const std::string webp = h::blob_of(img, "WEBP");
    const std::string vp8l = h::webp_chunk_payload(webp, "VP8L");
    const std::string alph = h::webp_chunk_payload(webp, "ALPH");
    ASSERT_FALSE(vp8l.empty() && alph.empty()) << p.what;
    const webp_lossless::Reading r = vp8l.empty()
                                         ? webp_lossless::read_plane(alph.substr(1), p.w, p.h)
                                         : webp_lossless::read(vp8l);
    EXPECT_EQ(r.fault, webp_lossless::Fault::None) << p.what;
    EXPECT_LE(r.declared.prefix_groups, image_bytes::MAX_WEBP_CODE_GROUPS) << p.what;
    if (!vp8l.empty()) {
      EXPECT_EQ(r.declared.width, static_cast<std::size_t>(p.w)) << p.what;
    }
    several_groups = several_groups || r.declared.prefix_groups > 1;
    EXPECT_EQ(refusal(webp), "") << p.what;
    // Cut anywhere in its header, the stream is cut off, never misread.
    const std::string_view stream = vp8l.empty() ? std::string_view(alph).substr(1) : vp8l;
    for (std::size_t keep = 0; keep < std::min<std::size_t>(stream.size(), 40); ++keep) {
      const webp_lossless::Reading cut =
          vp8l.empty() ? webp_lossless::read_plane(stream.substr(0, keep), p.w, p.h)
                       : webp_lossless::read(stream.substr(0, keep));
      if (cut.fault == webp_lossless::Fault::None) continue;  // the header ended before the cut
      EXPECT_NE(cut.fault, webp_lossless::Fault::Damaged) << p.what << " cut at " << keep;
    }
  }
  EXPECT_TRUE(several_groups) << "no picture was coded with an entropy image";
}

// A container's pieces are walked once and not held one by one: a flood of
// empty image-data chunks, or the data split into one-byte chunks, reaches
// the decoder as one chunk of the stream; repeated chunks of how the pixels
// look count as data beside them; a later frame's chunks are passed over.
TEST(ImageBytes, AFloodOfPngChunksReachesTheDecoderAsOneChunk) {
  namespace h = hostile_image;
  const std::string png = h::solid(16, 16, "PNG");
  const std::string idat = h::png_chunks_of(png, "IDAT").front();
  const std::string stream = idat.substr(8, idat.size() - 12);
  std::string empties;
  for (int i = 0; i < 200'000; ++i) empties += h::png_chunk("IDAT", "");
  std::string bytewise;
  for (const char c : stream) bytewise += h::png_chunk("IDAT", std::string(1, c));
  std::string gamas;
  for (int i = 0; i < 70'000; ++i) gamas += h::png_chunk("gAMA", std::string("\0\0\xb1\x8f", 4));
  std::string empty_frames;
  for (int i = 0; i < 200'000; ++i) empty_frames += h::png_chunk("fdAT", std::string(4, '\0'));
  const std::size_t at_data = png.find(idat);
  struct Case {
    const char* what;
    std::string bytes;
  } read[] = {
      {"200,000 empty chunks before the data",
       png.substr(0, at_data) + empties + png.substr(at_data)},
      {"200,000 empty chunks after it", h::png_with_empty_idat(200'000)},
      {"the data in one-byte chunks",
       png.substr(0, at_data) + bytewise + png.substr(at_data + idat.size())},
      {"an animation with 200,000 empty chunks of a later frame",
       h::png_rgb_of_stream(h::zlib_running_on(h::png_rgb_rows(16, 16), 0),
                            h::apng_frame_chunks(2, 0, 0),
                            h::apng_frame_chunks(2, 1, 1) + empty_frames)},
  };
  for (const auto& c : read) {
    EXPECT_EQ(refusal(c.bytes), "") << c.what;
    const std::string input = image_bytes::decoder_input(c.bytes);
    EXPECT_EQ(h::png_chunks_of(input, "IDAT").size(), 1u) << c.what;
    EXPECT_LT(input.size(), 4096u) << c.what;
    EXPECT_EQ(image_bytes::decode(c.bytes).columns(), 16u) << c.what;
  }
  const std::string repeated = refusal(h::png_with(png, gamas));
  EXPECT_NE(repeated.find("beside its pixels"), std::string::npos) << repeated;
  const std::string twice = image_bytes::decoder_input(h::png_with(png, gamas.substr(0, 32)));
  EXPECT_EQ(h::png_chunks_of(twice, "gAMA").size(), 1u);
}

// A GIF frame's codes are handed to the decoder only as far as its pixels
// need: codes running on past them (19 MB of them after one pixel) are cut
// at the sub-block where the pixels are complete; codes that make no pixel
// beyond one for each pixel are refused.
TEST(ImageBytes, AGifFrameHandsTheDecoderOnlyTheCodesItsPixelsNeed) {
  namespace h = hostile_image;
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t width;
  } cut[] = {
      {"one pixel and 3 MB of codes after it", h::gif_running_on(2'000'000, 1, 1), 1},
      {"16x16 and 3 MB of codes after it", h::gif_running_on(2'000'000), 16},
  };
  for (const auto& c : cut) {
    ASSERT_GT(c.bytes.size(), 3'000'000u) << c.what;
    EXPECT_EQ(refusal(c.bytes), "") << c.what;
    EXPECT_LT(image_bytes::decoder_input(c.bytes).size(), 4096u) << c.what;
    EXPECT_EQ(image_bytes::decode(c.bytes).columns(), c.width) << c.what;
  }
  EXPECT_EQ(refusal(h::gif_clear_codes(2)), "");
  EXPECT_EQ(refusal(h::gif_clear_codes(1'000'000)), "The GIF data is damaged.");
}

// Cutting a frame's codes where its pixels are complete changes none of
// them: GIFs of every kind decode as the whole file does.
TEST(ImageBytes, GifsDecodeAsTheWholeFileWithTheirCodesCut) {
  namespace h = hostile_image;
  image_bytes::install_coder_policy();
  std::vector<std::pair<std::string, std::string>> gifs = {
      {"hand-written", h::gif(8, 6, {{8, 6}})},
      {"one pixel", h::solid(1, 1, "GIF")},
      {"flat", h::solid(300, 200, "GIF")},
  };
  for (const bool interlaced : {false, true})
    for (const int colours : {2, 16, 256}) {
      Magick::Image img = h::noise(311, 203, "#6a8caf");
      img.quantizeColors(static_cast<std::size_t>(colours));
      img.quantize();
      if (interlaced) img.interlaceType(Magick::LineInterlace);
      gifs.emplace_back(
          std::to_string(colours) + " colours of noise" + (interlaced ? ", interlaced" : ""),
          h::blob_of(img, "GIF"));
    }
  for (const auto& [what, gif] : gifs) {
    Magick::Image whole;
    whole.read(Magick::Blob(gif.data(), gif.size()), "GIF");
    Magick::Image cut = image_bytes::decode(gif);
    ASSERT_EQ(cut.columns(), whole.columns()) << what;
    EXPECT_LT(image_bytes::decoder_input(gif).size(), gif.size() + 64) << what;
    std::vector<unsigned char> a(whole.columns() * whole.rows() * 4), b(a.size());
    whole.write(0, 0, whole.columns(), whole.rows(), "RGBA", Magick::CharPixel, a.data());
    cut.write(0, 0, cut.columns(), cut.rows(), "RGBA", Magick::CharPixel, b.data());
    EXPECT_EQ(a, b) << what;
  }
}

// A WebP's bitstream is decoded where it lies: a small picture whose
// lossless chunk runs on for 24 MB past its pixels costs no copy of it.
TEST(ImageBytes, AWebpIsDecodedWhereItLies) {
  namespace h = hostile_image;
  const std::string bits = h::vp8l_frame(64, 64) + std::string(24 << 20, '\0');
  const std::string webp = h::riff_webp(h::riff_chunk("VP8L", bits));
  if (!image_test::reset_peak())
    GTEST_SKIP() << "the peak of resident memory cannot be measured here";
  const std::uint64_t before = image_test::status_bytes("VmRSS");
  const Magick::Image image = image_bytes::decode(webp);
  const std::uint64_t peak = image_test::status_bytes("VmHWM") - before;
  EXPECT_EQ(image.columns(), 64u);
  EXPECT_LT(peak, std::uint64_t{8} << 20) << peak / 1024 << " KB";
}

// The side limit in force is applied by the check, before the image library
// sees a byte, with a sentence that says which side is over it; a picture
// at the limit is read.
TEST(ImageBytes, ASideOverTheLimitInForceIsRefusedWithItsOwnSentence) {
  namespace h = hostile_image;
  const auto limit = static_cast<unsigned>(image_bytes::side_limit());
  EXPECT_LE(limit, image_bytes::MAX_SIDE);
  image_bytes::install_coder_policy();
  auto jpeg_of = [](unsigned w, unsigned hgt) {
    std::string jpeg = h::solid(16, 8, "JPEG");
    const std::size_t sof = jpeg.find("\xff\xc0");
    jpeg[sof + 5] = static_cast<char>(hgt >> 8);
    jpeg[sof + 6] = static_cast<char>(hgt & 0xFF);
    jpeg[sof + 7] = static_cast<char>(w >> 8);
    jpeg[sof + 8] = static_cast<char>(w & 0xFF);
    return jpeg;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* side;
  } over[] = {
      {"PNG", h::png_claiming(limit + 1, 2), "wide"},
      {"PNG", h::png_claiming(2, limit + 1), "tall"},
      {"GIF screen", h::gif(limit + 1, 1, {{1, 1}}), "wide"},
      {"GIF frame", h::gif(1, 1, {{1, limit + 1}}), "tall"},
      {"JPEG", jpeg_of(limit + 1, 8), "wide"},
      {"JPEG", jpeg_of(16, limit + 1), "tall"},
      {"lossless WebP", h::webp_lossless_groups({.width = limit + 1, .height = 2}), "wide"},
      {"lossless WebP", h::webp_lossless_groups({.width = 2, .height = limit + 1}), "tall"},
      {"animated WebP's canvas", h::animated_webp(1, 8, 6, limit + 1, 6), "wide"},
  };
  for (const auto& c : over) {
    const std::string why = refusal(c.bytes);
    EXPECT_NE(why.find(std::string("too ") + c.side), std::string::npos) << c.what << ": " << why;
    EXPECT_NE(why.find(std::to_string(limit)), std::string::npos) << c.what << ": " << why;
  }
  struct Edge {
    const char* what;
    std::string bytes;
    std::size_t width;
  } at_limit[] = {
      {"PNG", h::solid(static_cast<int>(limit), 2, "PNG"), limit},
      {"GIF", h::gif(1, limit, {{1, limit}}), 1},
      {"JPEG", h::solid(static_cast<int>(limit), 8, "JPEG"), limit},
      {"lossless WebP", h::webp_lossless_groups({.width = limit, .height = 2}), limit},
  };
  for (const auto& c : at_limit) {
    EXPECT_EQ(refusal(c.bytes), "") << c.what;
    EXPECT_EQ(image_bytes::decode(c.bytes).columns(), c.width) << c.what;
  }
}

// A CMYK JPEG (baseline or progressive) is decoded straight into sRGB rows:
// its pixels are those of the library's own decoding and conversion.
TEST(ImageBytes, ACmykJpegDecodesToTheLibrarysOwnSrgbPixels) {
  image_bytes::install_coder_policy();
  for (const bool progressive : {false, true}) {
    Magick::Image img = hostile_image::noise(301, 203, "#6a8caf");
    img.colorSpace(Magick::CMYKColorspace);
    if (progressive) img.interlaceType(Magick::PlaneInterlace);
    const std::string jpeg = hostile_image::blob_of(img, "JPEG");
    Magick::Image want;
    want.read(Magick::Blob(jpeg.data(), jpeg.size()), "JPEG");
    want.colorSpace(Magick::sRGBColorspace);
    std::vector<unsigned char> a(301 * 203 * 3), b(a.size());
    want.write(0, 0, 301, 203, "RGB", Magick::CharPixel, a.data());
    Magick::Image got = image_bytes::decode(jpeg);
    ASSERT_EQ(got.columns(), 301u) << progressive;
    EXPECT_EQ(got.colorSpace(), Magick::sRGBColorspace) << progressive;
    got.write(0, 0, 301, 203, "RGB", Magick::CharPixel, b.data());
    EXPECT_EQ(a, b) << progressive;
    // scaled by its DCT, as a fit decodes it
    const std::size_t scaled =
        image_bytes::decode(jpeg, {.decode_width = 80, .decode_height = 60}).columns();
    EXPECT_TRUE(scaled >= 80 && scaled < 301) << scaled;
    EXPECT_EQ(refusal(jpeg.substr(0, jpeg.size() / 2)), "The JPEG data is cut off.") << progressive;
  }
}

// A CMYK JPEG, baseline or progressive, is held at most twice (8 bytes a
// pixel each) by the check, the WebP step and the title overlay: never as
// CMYK beside sRGB, nor beside the coefficients of a progressive file.
TEST(ImageBytes, ACmykJpegIsHeldAtMostTwice) {
  constexpr int kW = 3200, kH = 2500;
  constexpr std::uint64_t kPixels = std::uint64_t{kW} * kH;
  constexpr std::uint64_t kLibraries = 8 << 20;  // the coders' and the text's own
  image_bytes::install_coder_policy();
  for (const bool progressive : {false, true}) {
    std::string jpeg;
    {
      Magick::Image img(Magick::Geometry(kW, kH), Magick::Color("#6a8caf"));
      img.draw({Magick::DrawableFillColor(Magick::Color("#e8d9a0")),
                Magick::DrawableCircle(kW / 2, kH / 2, kW / 2, kH / 4)});
      img.colorSpace(Magick::CMYKColorspace);
      if (progressive) img.interlaceType(Magick::PlaneInterlace);
      img.defineValue("jpeg", "sampling-factor", "1x1,1x1,1x1");
      jpeg = hostile_image::blob_of(img, "JPEG");
    }
    const struct {
      const char* what;
      std::function<void()> step;
    } steps[] = {
        {"check", [&] { image_bytes::check(jpeg); }},
        {"WebP", [&] { EXPECT_EQ(custom_writer::to_webp(jpeg).content_type, "image/webp"); }},
        {"overlay", [&] { EXPECT_NE(image_overlay::add_text_overlay(jpeg, "A Title"), jpeg); }},
    };
    for (const auto& s : steps) {
      if (!image_test::reset_peak())
        GTEST_SKIP() << "the peak of resident memory cannot be measured here";
      const std::uint64_t before = image_test::status_bytes("VmRSS");
      s.step();
      const std::uint64_t peak = image_test::status_bytes("VmHWM") - before;
      EXPECT_LE(peak, 2 * 8 * kPixels + kLibraries)
          << s.what << (progressive ? ", progressive: " : ": ") << peak / kPixels
          << " bytes a pixel";
    }
  }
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

// The limits in force (the system's policy file may set less than this
// process asks for) are read back from the library and logged once.
TEST(ImageBytes, TheLimitsInForceAreLoggedOnce) {
  image_bytes::install_coder_policy();
  std::vector<std::string> lines;
  const LogCallback log = [&lines](const std::string& line) { lines.push_back(line); };
  image_bytes::log_limits(log);
  image_bytes::log_limits(log);
  ASSERT_EQ(lines.size(), 1u);
  using namespace MagickCore;
  const image_bytes::ResourceLimits in_force = image_bytes::resource_limits();
  EXPECT_EQ(in_force.memory_bytes, GetMagickResourceLimit(MemoryResource));
  EXPECT_EQ(in_force.map_bytes, GetMagickResourceLimit(MapResource));
  EXPECT_EQ(in_force.disk_bytes, GetMagickResourceLimit(DiskResource));
  EXPECT_EQ(in_force.area_pixels, GetMagickResourceLimit(AreaResource));
  EXPECT_LE(in_force.memory_bytes, image_bytes::MAGICK_MEMORY_BYTES);
  EXPECT_EQ(in_force.cache_folder, std::filesystem::temp_directory_path().string());
  EXPECT_EQ(lines[0], image_bytes::describe(in_force));
}

// Asking for the line does not start the library: it goes out once, when
// the first step starts it (here a check on a thread of its own), and never
// again. In a process of its own, where nothing has started the library.
TEST(ImageBytes, TheLimitsLineWaitsForTheFirstStep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (MagickCore::IsMagickCoreInstantiated()) std::_Exit(2);
        std::vector<std::string> lines;
        std::mutex lock;
        const LogCallback log = [&](const std::string& line) {
          std::lock_guard guard(lock);
          lines.push_back(line);
        };
        image_bytes::log_limits(log);
        image_bytes::log_limits(log);
        if (MagickCore::IsMagickCoreInstantiated()) std::_Exit(3);
        if (!lines.empty()) std::_Exit(4);
        // Made without the library.
        const std::string png = hostile_image::png_running_on(0);
        const std::string gif = hostile_image::gif(8, 6, {hostile_image::GifFrame{}});
        std::thread([&png] { image_bytes::check(png); }).join();
        image_bytes::check(gif);
        image_bytes::log_limits(log);
        std::lock_guard guard(lock);
        if (lines !=
            std::vector<std::string>{image_bytes::describe(image_bytes::resource_limits())})
          std::_Exit(5);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ImageBytes, TheLimitsAreSaidInOneLine) {
  EXPECT_EQ(image_bytes::describe({.memory_bytes = 256 << 20,
                                   .map_bytes = 512 << 20,
                                   .disk_bytes = 1 << 30,
                                   .area_pixels = 80'000'000,
                                   .width = 16384,
                                   .height = 16384,
                                   .frames = 16,
                                   .cache_folder = "/tmp"}),
            "Image library limits in force: memory 256 MiB, map 512 MiB, disk 1 GiB, area 80 MP, "
            "width 16384, height 16384, frames 16; a picture over the memory limit is cached in a "
            "file in /tmp.");
  using MagickCore::MagickSizeType;
  const std::string unlimited = image_bytes::describe(
      {.memory_bytes = 1536 << 20, .map_bytes = MagickResourceInfinity, .area_pixels = 1234});
  EXPECT_NE(unlimited.find("memory 1536 MiB, map unlimited, disk 0 bytes, area 1234 pixels"),
            std::string::npos)
      << unlimited;
  EXPECT_NE(unlimited.find("in a file in the system's temporary folder."), std::string::npos);
}

// With the memory limits so low that a small picture's pixels go to a file,
// no file of the library's is left when a step ends, whether the step did
// its work or failed on the way (after the picture was decoded, or inside
// the decoder).
TEST(ImageBytes, ACachedPictureLeavesNoFileBehind) {
  Magick::Image noisy = hostile_image::noise(400, 300);
  const std::string png = hostile_image::blob_of(noisy, "PNG");
  const std::string jpeg = hostile_image::blob_of(noisy, "JPEG");
  noisy = Magick::Image();
  const image_test::LibraryLimits small(64 << 10);
  std::string bad_crc = png;
  {
    const std::string idat = hostile_image::png_chunks_of(png, "IDAT").back();
    bad_crc[png.find(idat) + idat.size() - 1] ^= 0x55;
  }
  {
    const Magick::Image held = image_bytes::decode(png);
    ASSERT_FALSE(small.files().empty()) << "the picture did not go to a file";
  }
  const std::string too_long(5000, 'x');
  const struct {
    const char* what;
    std::function<void()> step;
  } steps[] = {
      {"check", [&] { image_bytes::check(png); }},
      {"check of a JPEG cut off in its pixels",
       [&] { EXPECT_ANY_THROW(image_bytes::check(jpeg.substr(0, jpeg.size() * 2 / 3))); }},
      {"check of a PNG whose image data fails its CRC",
       [&] { EXPECT_ANY_THROW(image_bytes::check(bad_crc)); }},
      {"fit",
       [&] { EXPECT_NE(image_overlay::fit_aspect(png, {.width = 200, .height = 100}), png); }},
      {"overlay", [&] { EXPECT_NE(image_overlay::add_text_overlay(png, "A title"), png); }},
      {"overlay of a text too long to draw",
       [&] { EXPECT_EQ(image_overlay::add_text_overlay(png, too_long), png); }},
      {"watermark", [&] { EXPECT_NE(image_overlay::add_watermark(png, "example.com"), png); }},
      {"WebP", [&] { EXPECT_EQ(custom_writer::to_webp(png).content_type, "image/webp"); }},
      {"WebP the encoder refuses",
       [&] { EXPECT_EQ(custom_writer::to_webp(png, {.quality = 150}).bytes, png); }},
      {"finished and WebP",
       [&] {
         const auto finished =
             image_overlay::finish(png, {.text = "A title", .domain = "example.com"});
         EXPECT_TRUE(finished.changed());
         custom_writer::to_webp(finished);
       }},
  };
  for (const auto& s : steps) {
    s.step();
    EXPECT_EQ(small.files(), std::vector<std::string>{}) << s.what;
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
