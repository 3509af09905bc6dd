// The check, the WebP step and the title overlay on large CMYK JPEGs (10
// and 40 MP, the pixel cap), baseline and progressive, and for comparison a
// progressive YCbCr one of full colour resolution: a flat picture with a
// disc over its middle, as a camera or a print workflow would save it.
// Counters: peak_MB is the most resident memory above the level before the
// call (resident_memory.h), copies that peak over 8 bytes a pixel (the image
// library's 16-bit RGBA). The growth table at the end gives each step's time
// exponent from 10 to 40 MP (1.0 is linear).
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

struct Size {
  int side;
  const char* pixels;  // the name's size part
};
constexpr Size kSizes[] = {{3162, "10000000"}, {6324, "40000000"}};

struct Kind {
  const char* name;
  bool cmyk;
  bool progressive;
};
constexpr Kind kKinds[] = {
    {"cmyk_baseline", true, false},
    {"cmyk_progressive", true, true},
    {"ycc444_progressive", false, true},
};

std::string picture(int side, const Kind& kind) {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(side, side), Magick::Color("#6a8caf"));
  img.draw({Magick::DrawableFillColor(Magick::Color("#e8d9a0")),
            Magick::DrawableCircle(side / 2, side / 2, side / 2, side / 4)});
  if (kind.cmyk) img.colorSpace(Magick::CMYKColorspace);
  if (kind.progressive) img.interlaceType(Magick::PlaneInterlace);
  img.defineValue("jpeg", "sampling-factor", "1x1,1x1,1x1");
  img.quality(90);
  img.magick("JPEG");
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

const std::string& bytes_of(int side, const Kind& kind) {
  static std::map<std::pair<int, std::string>, std::string> made;
  const std::pair<int, std::string> key{side, kind.name};
  auto it = made.find(key);
  if (it == made.end()) it = made.emplace(key, picture(side, kind)).first;
  return it->second;
}

using Step = std::function<std::size_t(const std::string&)>;

const std::map<std::string, Step>& steps() {
  static const std::map<std::string, Step> all = {
      {"Check",
       [](const std::string& b) {
         const image_bytes::CheckedImage info = image_bytes::check(b);
         return info.width;
       }},
      {"ToWebp",
       [](const std::string& b) {
         return custom_writer::to_webp(b, {.quality = 82}).bytes.size();
       }},
      {"TextOverlay",
       [](const std::string& b) { return image_overlay::add_text_overlay(b, kTitle).size(); }},
  };
  return all;
}

void run(benchmark::State& state, const Step& step, int side, const Kind& kind) {
  const std::string& bytes = bytes_of(side, kind);
  std::size_t out = 0;
  const long peak_kb = resident_memory::peak_kb_of_runs(state, [&] { out = step(bytes); });
  const double pixels = static_cast<double>(side) * side;
  state.counters["input_KB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["copies"] = static_cast<double>(peak_kb) * 1024.0 / (8.0 * pixels);
  state.counters["out"] = static_cast<double>(out);
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& [name, step] : steps())
    for (const Kind& kind : kKinds)
      for (const Size& size : kSizes) {
        const std::string full = name + "/" + kind.name + "/" + size.pixels;
        benchmark::RegisterBenchmark(
            full.c_str(),
            [&step, side = size.side, &kind](benchmark::State& s) { run(s, step, side, kind); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
      }
  return growth::run_registered(argc, argv);
}
