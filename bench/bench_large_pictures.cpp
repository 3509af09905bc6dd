// The finishing steps and the WebP step on large pictures (10 and 40 MP,
// the pixel cap), opaque and half transparent, as PNG bytes: a flat
// picture with a disc over its middle (the transparent one: its right half
// transparent, the disc half see-through; an RGBA PNG of a few hundred KB).
// Each step is called as a caller outside the article pipeline would, on
// the whole picture: to_webp on the bytes; fit_aspect, add_text_overlay and
// add_watermark with their defaults; and the chain in memory without
// fitting (title and stamp), then to_webp of the finished picture.
// The two WebP steps also take detailed transparent pictures of 1, 10 and
// 40 MP, as a photo cut out of its background is: colour with fine detail
// (noise over a gradient) and an alpha of noise over a soft-edged disc
// ("detailed"), and one-bit noise in every channel (each colour and the
// alpha 0 or 255), which PNG stores in less than WebP can ("dithered": its
// WebP is given up).
// Counters: peak_MB is the most resident memory above the level before the
// call (resident_memory.h), copies that peak over 8 bytes a pixel (the image
// library's 16-bit RGBA), out_KB what the step wrote, webp 1 when that is
// a WebP. The growth table at the end gives each step's time exponent from
// its smallest size to its largest (10 or 1 to 40 MP; 1.0 is linear).
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "growth_reporter.h"
#include "images/custom_writer_images.h"
#include "images/image_bytes.h"
#include "images/image_overlay.h"
#include "resident_memory.h"

namespace {

constexpr const char* kTitle = "Ten Quiet Dog-Friendly Parks With Shade and Water for Summer";
constexpr const char* kSite = "https://www.example.com/";

struct Size {
  int side;
  const char* pixels;  // the name's size part
};
constexpr Size kSizes[] = {{3162, "10000000"}, {6324, "40000000"}};
constexpr Size kDetailedSizes[] = {{1000, "1000000"}, {3162, "10000000"}, {6324, "40000000"}};

enum class Look { Opaque, HalfTransparent, Detailed, Dithered };

// The picture as an 8-bit PNG, RGBA when asked.
std::string png_of(Magick::Image& img, bool rgba) {
  img.depth(8);
  if (rgba) img.defineValue("png", "color-type", "6");
  img.magick("PNG");
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

std::string picture(int side, bool transparent) {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(side, side), Magick::Color(transparent ? "none" : "#6a8caf"));
  if (transparent)
    img.draw({Magick::DrawableFillColor(Magick::Color("#6a8caf")),
              Magick::DrawableRectangle(0, 0, side / 2, side)});
  img.draw({Magick::DrawableFillColor(Magick::Color(transparent ? "#e8d9a080" : "#e8d9a0")),
            Magick::DrawableCircle(side / 2, side / 2, side / 2, side / 4)});
  return png_of(img, transparent);
}

// A small fast generator, so that a 40 MP picture's noise takes no time.
struct Noise {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 16);
  }
};

// The detailed transparent picture (see the top), as an RGBA PNG.
std::string detailed(int side, bool dithered) {
  image_bytes::install_coder_policy();
  const std::size_t n = static_cast<std::size_t>(side) * side;
  std::vector<std::uint8_t> px(n * 4);
  Noise noise;
  const double r0 = side * 0.42;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * side + x) * 4];
      const std::uint32_t v = noise.next();
      if (dithered) {
        for (int c = 0; c < 4; ++c) p[c] = (v >> c) & 1 ? 255 : 0;
        continue;
      }
      const int base[3] = {40 + x * 150 / side, 90 + y * 120 / side, 160 - x * 100 / side};
      for (int c = 0; c < 3; ++c)
        p[c] =
            static_cast<std::uint8_t>(std::clamp(base[c] + int((v >> (8 * c)) & 63) - 32, 0, 255));
      const double d = std::hypot(x - side / 2.0, y - side / 2.0) - r0;
      const double edge = std::clamp(0.5 - d / (side * 0.02), 0.0, 1.0);
      p[3] = static_cast<std::uint8_t>(edge * (255 - ((v >> 24) & 127)));
    }
  Magick::Image img;
  img.read(side, side, "RGBA", Magick::CharPixel, px.data());
  px = {};
  return png_of(img, true);
}

const std::string& bytes_of(int side, Look look) {
  static std::map<std::pair<int, Look>, std::string> made;
  auto it = made.find({side, look});
  if (it == made.end()) {
    std::string bytes = look == Look::Detailed   ? detailed(side, false)
                        : look == Look::Dithered ? detailed(side, true)
                                                 : picture(side, look == Look::HalfTransparent);
    it = made.emplace(std::pair{side, look}, std::move(bytes)).first;
  }
  return it->second;
}

// What a step wrote: its size, and whether it is a WebP.
struct Out {
  std::size_t bytes = 0;
  bool webp = false;
};
using Step = std::function<Out(const std::string&)>;

Out encoded(const custom_writer::EncodedImage& e) {
  return {e.bytes.size(), e.content_type == "image/webp"};
}

const std::map<std::string, Step>& steps() {
  static const std::map<std::string, Step> all = {
      {"ToWebp",
       [](const std::string& b) { return encoded(custom_writer::to_webp(b, {.quality = 82})); }},
      {"FitAspect", [](const std::string& b) { return Out{image_overlay::fit_aspect(b).size()}; }},
      {"TextOverlay",
       [](const std::string& b) { return Out{image_overlay::add_text_overlay(b, kTitle).size()}; }},
      {"Watermark",
       [](const std::string& b) { return Out{image_overlay::add_watermark(b, kSite).size()}; }},
      {"FinishedToWebp",
       [](const std::string& b) {
         const image_overlay::FinishedPicture finished =
             image_overlay::finish(b, {.text = kTitle, .domain = kSite});
         return encoded(custom_writer::to_webp(finished, {.quality = 82}));
       }},
  };
  return all;
}

void run(benchmark::State& state, const Step& step, int side, Look look) {
  const std::string& bytes = bytes_of(side, look);
  Out out;
  const long peak_kb = resident_memory::peak_kb_of_runs(state, [&] { out = step(bytes); });
  const double pixels = static_cast<double>(side) * side;
  state.counters["input_KB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["copies"] = static_cast<double>(peak_kb) * 1024.0 / (8.0 * pixels);
  state.counters["out_KB"] = static_cast<double>(out.bytes) / 1024.0;
  state.counters["webp"] = out.webp ? 1 : 0;
}

void add(const std::string& name, const Step& step, Look look, const char* family,
         const Size& size) {
  const std::string full = name + "/" + family + "/" + size.pixels;
  benchmark::RegisterBenchmark(full.c_str(), [&step, side = size.side, look](
                                                 benchmark::State& s) { run(s, step, side, look); })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of a megabyte and more are mapped on their own and given back
  // when freed, whatever ran before: glibc otherwise raises that threshold
  // to the largest block freed so far, and a step's peak would depend on the
  // steps measured before it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  for (const auto& [name, step] : steps()) {
    for (const Size& size : kSizes) add(name, step, Look::Opaque, "opaque", size);
    for (const Size& size : kSizes)
      add(name, step, Look::HalfTransparent, "half_transparent", size);
    if (name.find("Webp") == std::string::npos) continue;
    for (const Size& size : kDetailedSizes) add(name, step, Look::Detailed, "detailed", size);
    for (const Size& size : kDetailedSizes) add(name, step, Look::Dithered, "dithered", size);
  }
  return growth::run_registered(argc, argv);
}
