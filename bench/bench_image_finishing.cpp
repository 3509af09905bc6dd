// One finished article image from a 2000x1500 camera JPEG: fitted to
// 1024x576, the title drawn over it, the domain stamped, and encoded as WebP
// at quality 82 with method 6, as the article image step uploads it
// (BM_FinishedImage: the application's own chain in memory, with the
// encoder settings of its to_webp; BM_FinishedImageStepByStep: the same
// through the bytes-in, bytes-out routines). The steps are also timed one by one, with the WebP
// encoder on one thread (BM_WebpEncode) and as the application runs it
// (BM_AppWebpEncode).
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <string>

#include "images/custom_writer_images.h"
#include "images/image_bytes.h"
#include "images/image_overlay.h"

namespace {

constexpr const char* kTitle = "Ten Quiet Dog-Friendly Parks With Shade and Water for Summer";

// A photo-like picture: shapes, fine noise and a soft blur, so the coders
// have real detail to work on.
const std::string& camera_jpeg() {
  static const std::string bytes = [] {
    image_bytes::install_coder_policy();
    Magick::Image img(Magick::Geometry(2000, 1500), Magick::Color("#6a8caf"));
    img.draw({Magick::DrawableFillColor(Magick::Color("#e8d9a0")),
              Magick::DrawableCircle(600, 400, 600, 160),
              Magick::DrawableFillColor(Magick::Color("#3c6e3c")),
              Magick::DrawableRectangle(0, 900, 1999, 1499),
              Magick::DrawableFillColor(Magick::Color("#d0d0d0")),
              Magick::DrawableRectangle(1200, 600, 1700, 1499)});
    img.addNoise(Magick::GaussianNoise);
    img.blur(0, 0.8);
    img.magick("JPEG");
    img.quality(90);
    Magick::Blob blob;
    img.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
  }();
  return bytes;
}

std::string to_webp(const std::string& bytes) {
  Magick::Image img = image_bytes::decode(bytes);
  img.strip();
  img.magick("WEBP");
  img.quality(82);
  img.defineValue("webp", "method", "6");
  img.defineValue("webp", "thread-level", "1");
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

std::string fitted() {
  return image_overlay::fit_aspect(camera_jpeg(), {.width = 1024, .height = 576});
}

void BM_FinishedImage(benchmark::State& state) {
  const std::string& photo = camera_jpeg();
  std::size_t out = 0;
  for (auto _ : state) {
    const image_overlay::FinishedPicture finished = image_overlay::finish(
        photo, {.fit = image_overlay::FitOptions{.width = 1024, .height = 576},
                .text = kTitle,
                .overlay = custom_writer::caption_overlay_options("bottom", true),
                .domain = "https://www.example.com/"});
    const custom_writer::EncodedImage enc = custom_writer::to_webp(finished, {.quality = 82});
    out = enc.bytes.size();
    benchmark::DoNotOptimize(enc);
  }
  state.counters["webp_KB"] = static_cast<double>(out) / 1024.0;
}
BENCHMARK(BM_FinishedImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same steps through their bytes-in, bytes-out routines, a JPEG between
// each two.
void BM_FinishedImageStepByStep(benchmark::State& state) {
  const std::string& photo = camera_jpeg();
  const image_overlay::OverlayOptions overlay =
      custom_writer::caption_overlay_options("bottom", true);
  std::size_t out = 0;
  for (auto _ : state) {
    std::string img = image_overlay::fit_aspect(photo, {.width = 1024, .height = 576});
    img = image_overlay::add_text_overlay(img, kTitle, overlay);
    img = image_overlay::add_watermark(img, "https://www.example.com/");
    const custom_writer::EncodedImage enc = custom_writer::to_webp(img, {.quality = 82});
    out = enc.bytes.size();
    benchmark::DoNotOptimize(enc);
  }
  state.counters["webp_KB"] = static_cast<double>(out) / 1024.0;
}
BENCHMARK(BM_FinishedImageStepByStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chain in memory cut after its first one, two or three steps (no
// encode): how the time shares out between the steps.
void BM_InMemorySteps(benchmark::State& state) {
  const std::string& photo = camera_jpeg();
  const long steps = state.range(0);
  for (auto _ : state) {
    const image_overlay::FinishedPicture finished = image_overlay::finish(
        photo, {.fit = image_overlay::FitOptions{.width = 1024, .height = 576},
                .text = steps >= 2 ? kTitle : "",
                .overlay = custom_writer::caption_overlay_options("bottom", true),
                .domain = steps >= 3 ? "https://www.example.com/" : ""});
    benchmark::DoNotOptimize(finished);
  }
}
BENCHMARK(BM_InMemorySteps)->DenseRange(1, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FitAspect(benchmark::State& state) {
  const std::string& photo = camera_jpeg();
  for (auto _ : state)
    benchmark::DoNotOptimize(image_overlay::fit_aspect(photo, {.width = 1024, .height = 576}));
}
BENCHMARK(BM_FitAspect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextOverlay(benchmark::State& state) {
  const std::string img = fitted();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        image_overlay::add_text_overlay(img, kTitle, {.reserve_bottom = 0.08}));
}
BENCHMARK(BM_TextOverlay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Watermark(benchmark::State& state) {
  const std::string img = fitted();
  for (auto _ : state)
    benchmark::DoNotOptimize(image_overlay::add_watermark(img, "https://www.example.com/"));
}
BENCHMARK(BM_Watermark)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WebpEncode(benchmark::State& state) {
  const std::string img = fitted();
  for (auto _ : state) benchmark::DoNotOptimize(to_webp(img));
}
BENCHMARK(BM_WebpEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppWebpEncode(benchmark::State& state) {
  const std::string img = fitted();
  for (auto _ : state) benchmark::DoNotOptimize(custom_writer::to_webp(img, {.quality = 82}));
}
BENCHMARK(BM_AppWebpEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
