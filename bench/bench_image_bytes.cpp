// The image-bytes check and the first finishing step over hostile
// containers: text chunks that inflate to hundreds of megabytes, GIFs with
// large or many later frames, JPEGs with hundreds of EXIF segments, pixel
// data that inflates to gigabytes past a small PNG's rows, a PNG header
// claiming nearly the pixel cap over a few kilobytes of data, a lossless
// WebP of 1 MP declaring 65,536 groups of codes (in its image or in its
// alpha plane; beside the same picture in one group), a 16x16 PNG with 1.6
// million empty image-data chunks before its data, a 1x1 GIF frame with
// 19 MB of codes after its pixel; and, for scale, an ordinary camera photo,
// a real image near the cap and a 20 MB lossless WebP photo.
// Counters: peak_MB is the most resident memory above the process's level
// before the call (resident_memory.h),
// refused is 1 when the routine refused the bytes (the check threw, or
// fit_aspect handed its input back).
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

#include "hostile_images.h"
#include "images/image_bytes.h"
#include "images/image_overlay.h"
#include "resident_memory.h"

namespace {

namespace h = hostile_image;

const std::string& family(const std::string& name) {
  static std::map<std::string, std::function<std::string()>> makers = {
      // 8 compressed text chunks of 50 MB of zeros each (about 400 KB).
      {"png_ztxt_8x50MB", [] { return h::png_with_ztxt(8, 50'000'000); }},
      // A small first frame, then two 4000x4000 frames.
      {"gif_large_later_frames", [] { return h::gif_with_large_frames(2, 4000, 4000); }},
      // 10,000 frames of 8x6.
      {"gif_10000_frames",
       [] {
         return h::gif(8, 6, std::vector<h::GifFrame>(10'000, h::GifFrame{8, 6}));
       }},
      // 300 EXIF segments of 60 KB each.
      {"jpeg_300_exif", [] { return h::jpeg_with_exif(300, 60'000); }},
      // A 16x16 PNG whose pixel data inflates 3 GB past its rows (3 MB).
      {"png_running_on_3GB", [] { return h::png_running_on(std::uint64_t{3} << 30); }},
      // A header claiming 6300x6300 (39.7 MP) over the data of a 16x16 image.
      {"png_claiming_39MP", [] { return h::png_claiming(6300, 6300); }},
      // An ordinary 2000x1500 photo.
      {"camera_jpeg",
       [] {
         Magick::Image img = h::noise(2000, 1500, "#6a8caf");
         img.quality(90);
         return h::blob_of(img, "JPEG");
       }},
      // A real 5000x5000 (25 MP) image, within the cap: its cost is its pixels.
      {"png_25MP", [] { return h::solid(5000, 5000, "PNG", "#336699"); }},
      // 1024x1024 lossless, 65,536 groups of codes (295 KB), and one group.
      {"webp_65536_groups", [] { return h::webp_lossless_groups({.groups = 65'536}); }},
      {"webp_1_group", [] { return h::webp_lossless_groups({.groups = 1}); }},
      {"webp_alpha_65536_groups", [] { return h::webp_alpha_groups({.groups = 65'536}); }},
      // 1.6 million empty image-data chunks before the data (19 MB).
      {"png_1600000_empty_chunks",
       [] {
         std::string png = h::png_with_empty_idat(0);
         const std::string empty = h::png_chunk("IDAT", "");
         std::string flood;
         for (int i = 0; i < 1'600'000; ++i) flood += empty;
         return png.insert(png.find(h::png_chunks_of(png, "IDAT").front()), flood);
       }},
      // One pixel, then 12.7 million codes of a long run (19 MB).
      {"gif_1x1_19MB_codes", [] { return h::gif_running_on(12'700'000, 1, 1); }},
      // A 2600x2600 photo-like picture (noise), lossless: about 20 MB.
      {"webp_20MB",
       [] {
         Magick::Image img = h::noise(2600, 2600, "#6a8caf");
         img.defineValue("webp", "lossless", "true");
         img.defineValue("webp", "method", "0");
         return h::blob_of(img, "WEBP");
       }},
  };
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it == made.end()) it = made.emplace(name, makers.at(name)()).first;
  return it->second;
}

template <typename Routine>
void measure(benchmark::State& state, const std::string& name, Routine routine) {
  const std::string& bytes = family(name);
  bool refused = false;
  const long peak_kb = resident_memory::peak_kb_of_runs(state, [&] { refused = routine(bytes); });
  state.counters["input_KB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["refused"] = refused ? 1 : 0;
}

void BM_Check(benchmark::State& state, const std::string& name) {
  measure(state, name, [](const std::string& bytes) {
    try {
      image_bytes::check(bytes);
      return false;
    } catch (const image_bytes::ImageBytesError&) {
      return true;
    }
  });
}

void BM_FitAspect(benchmark::State& state, const std::string& name) {
  measure(state, name, [](const std::string& bytes) {
    const std::string out = image_overlay::fit_aspect(bytes, {.width = 1024, .height = 576});
    return out == bytes;
  });
}

const char* const kFamilies[] = {"png_ztxt_8x50MB",
                                 "gif_large_later_frames",
                                 "gif_10000_frames",
                                 "jpeg_300_exif",
                                 "png_running_on_3GB",
                                 "png_claiming_39MP",
                                 "camera_jpeg",
                                 "png_25MP",
                                 "webp_65536_groups",
                                 "webp_1_group",
                                 "webp_alpha_65536_groups",
                                 "png_1600000_empty_chunks",
                                 "gif_1x1_19MB_codes",
                                 "webp_20MB"};

const bool registered = [] {
  for (const char* f : kFamilies) {
    benchmark::RegisterBenchmark((std::string("BM_Check/") + f).c_str(), BM_Check, f)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
    benchmark::RegisterBenchmark((std::string("BM_FitAspect/") + f).c_str(), BM_FitAspect, f)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
