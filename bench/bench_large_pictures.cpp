// The finishing steps and the WebP step on large pictures (10 and 40 MP,
// the pixel cap), opaque and half transparent, as PNG bytes: a flat
// picture with a disc over its middle (the transparent one: its right half
// transparent, the disc half see-through; an RGBA PNG of a few hundred KB).
// Each step is called as a caller outside the article pipeline would, on
// the whole picture: to_webp on the bytes; fit_aspect, add_text_overlay and
// add_watermark with their defaults; and the chain in memory without
// fitting (title and stamp), then to_webp of the finished picture.
// Counters: peak_MB is the most resident memory above the level before the
// call (resident_memory.h), copies that peak over 8 bytes a pixel (the image
// library's 16-bit RGBA), out_KB what the step wrote. The growth table at the
// end gives each step's time exponent from 10 to 40 MP (1.0 is linear).
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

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

std::string picture(int side, bool transparent) {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(side, side), Magick::Color(transparent ? "none" : "#6a8caf"));
  if (transparent)
    img.draw({Magick::DrawableFillColor(Magick::Color("#6a8caf")),
              Magick::DrawableRectangle(0, 0, side / 2, side)});
  img.draw({Magick::DrawableFillColor(Magick::Color(transparent ? "#e8d9a080" : "#e8d9a0")),
            Magick::DrawableCircle(side / 2, side / 2, side / 2, side / 4)});
  img.depth(8);
  if (transparent) img.defineValue("png", "color-type", "6");
  img.magick("PNG");
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

const std::string& bytes_of(int side, bool transparent) {
  static std::map<std::pair<int, bool>, std::string> made;
  auto it = made.find({side, transparent});
  if (it == made.end())
    it = made.emplace(std::pair{side, transparent}, picture(side, transparent)).first;
  return it->second;
}

using Step = std::function<std::size_t(const std::string&)>;

const std::map<std::string, Step>& steps() {
  static const std::map<std::string, Step> all = {
      {"ToWebp",
       [](const std::string& b) {
         return custom_writer::to_webp(b, {.quality = 82}).bytes.size();
       }},
      {"FitAspect", [](const std::string& b) { return image_overlay::fit_aspect(b).size(); }},
      {"TextOverlay",
       [](const std::string& b) { return image_overlay::add_text_overlay(b, kTitle).size(); }},
      {"Watermark",
       [](const std::string& b) { return image_overlay::add_watermark(b, kSite).size(); }},
      {"FinishedToWebp",
       [](const std::string& b) {
         const image_overlay::FinishedPicture finished =
             image_overlay::finish(b, {.text = kTitle, .domain = kSite});
         return custom_writer::to_webp(finished, {.quality = 82}).bytes.size();
       }},
  };
  return all;
}

void run(benchmark::State& state, const Step& step, int side, bool transparent) {
  const std::string& bytes = bytes_of(side, transparent);
  resident_memory::Peak peak;
  std::size_t out = 0;
  for (auto _ : state) {
    state.PauseTiming();
    peak.start();
    state.ResumeTiming();
    out = step(bytes);
    state.PauseTiming();
    peak.stop();
    state.ResumeTiming();
  }
  const double pixels = static_cast<double>(side) * side;
  state.counters["input_KB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["peak_MB"] = static_cast<double>(peak.kb()) / 1024.0;
  state.counters["copies"] = static_cast<double>(peak.kb()) * 1024.0 / (8.0 * pixels);
  state.counters["out_KB"] = static_cast<double>(out) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, step] : steps())
    for (const bool transparent : {false, true})
      for (const Size& size : kSizes) {
        const std::string full =
            name + "/" + (transparent ? "half_transparent" : "opaque") + "/" + size.pixels;
        benchmark::RegisterBenchmark(full.c_str(),
                                     [&step, side = size.side, transparent](benchmark::State& s) {
                                       run(s, step, side, transparent);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
      }
  return growth::run_registered(argc, argv);
}
