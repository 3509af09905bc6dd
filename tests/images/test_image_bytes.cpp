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

// The image library's memory and map limits lowered, so that a small
// picture's pixels go to its files, and those files into a folder of the
// test's own; all as they were afterwards.
class SmallMemory {
 public:
  SmallMemory()
      : folder_(std::filesystem::path(testing::TempDir()) /
                (std::string("image-cache-") +
                 testing::UnitTest::GetInstance()->current_test_info()->name())),
        before_(image_bytes::resource_limits()) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    set_folder(folder_.string());
    MagickCore::SetMagickResourceLimit(MagickCore::MemoryResource, 64 << 10);
    MagickCore::SetMagickResourceLimit(MagickCore::MapResource, 64 << 10);
  }
  ~SmallMemory() {
    MagickCore::SetMagickResourceLimit(MagickCore::MemoryResource, before_.memory_bytes);
    MagickCore::SetMagickResourceLimit(MagickCore::MapResource, before_.map_bytes);
    set_folder(before_.cache_folder);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  SmallMemory(const SmallMemory&) = delete;
  SmallMemory& operator=(const SmallMemory&) = delete;
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      out.push_back(entry.path().filename().string());
    return out;
  }

 private:
  static void set_folder(const std::string& folder) {
    MagickCore::ExceptionInfo* ex = MagickCore::AcquireExceptionInfo();
    if (folder.empty()) MagickCore::DeleteImageRegistry("temporary-path");
    else
      MagickCore::SetImageRegistry(MagickCore::StringRegistryType, "temporary-path", folder.c_str(),
                                   ex);
    MagickCore::DestroyExceptionInfo(ex);
  }
  std::filesystem::path folder_;
  image_bytes::ResourceLimits before_;
};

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
  Magick::Image noisy(Magick::Geometry(300, 300), Magick::Color("orange"));
  noisy.addNoise(Magick::GaussianNoise);
  noisy.magick("PNG");
  Magick::Blob blob;
  noisy.write(&blob);
  const std::string big(static_cast<const char*>(blob.data()), blob.length());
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
  image_bytes::install_coder_policy();
  Magick::Image noisy(Magick::Geometry(400, 300), Magick::Color("orange"));
  noisy.addNoise(Magick::GaussianNoise);
  const std::string png = hostile_image::blob_of(noisy, "PNG");
  const std::string jpeg = hostile_image::blob_of(noisy, "JPEG");
  noisy = Magick::Image();
  SmallMemory small;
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
