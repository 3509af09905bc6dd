// Image steps four at once, as the article images run: four checks, and four
// fits, of one 40 MP CMYK JPEG (the pixel cap) started together, under the
// image library's limits in force (a system policy file may set less than
// this process asks for). The library's files for pictures beyond its memory
// limit go to a folder of the benchmark's own.
// Counters: refused is how many of the four did not get their picture (the
// check threw, or fit_aspect handed its input back), files_MB_peak the most
// bytes of the library's files seen in the folder while the four ran,
// files_MB_left what was left there once all four had ended, peak_MB the
// most resident memory above the level before the four started
// (resident_memory.h).
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "growth_reporter.h"
#include "images/image_bytes.h"
#include "images/image_overlay.h"
#include "resident_memory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 6324;  // 40 MP
constexpr int kAtOnce = 4;

const fs::path& cache_folder() {
  static const fs::path folder = [] {
    const fs::path f = fs::temp_directory_path() /
                       ("torvane-bench-at-once-" + std::to_string(static_cast<long>(getpid())));
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

std::uintmax_t files_bytes() {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cache_folder(), ec)) {
    std::error_code size_ec;
    const std::uintmax_t n = e.file_size(size_ec);
    if (!size_ec) total += n;
  }
  return total;
}

// A CMYK JPEG of the pixel cap: a gradient with a little noise, as a
// print-ready photo would be.
const std::string& cmyk_jpeg() {
  static const std::string bytes = [] {
    image_bytes::install_coder_policy();
    Magick::Image img(Magick::Geometry(kSide, kSide), Magick::Color("#6a8caf"));
    img.draw({Magick::DrawableFillColor(Magick::Color("#e8d9a0")),
              Magick::DrawableCircle(kSide / 2.0, kSide / 2.0, kSide / 2.0, kSide / 4.0)});
    img.addNoise(Magick::UniformNoise);
    img.colorSpace(Magick::CMYKColorspace);
    img.quality(85);
    img.magick("JPEG");
    Magick::Blob blob;
    img.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
  }();
  return bytes;
}

using Step = std::function<bool(const std::string&)>;  // true: refused

const std::map<std::string, Step>& steps() {
  static const std::map<std::string, Step> all = {
      {"Check",
       [](const std::string& b) {
         try {
           image_bytes::check(b);
           return false;
         } catch (const image_bytes::ImageBytesError&) {
           return true;
         }
       }},
      {"FitAspect", [](const std::string& b) { return image_overlay::fit_aspect(b) == b; }},
  };
  return all;
}

void run(benchmark::State& state, const Step& step) {
  const std::string& bytes = cmyk_jpeg();
  int refused = 0;
  std::uintmax_t most_files = 0;
  const long peak_kb = resident_memory::peak_kb_of_runs(state, [&] {
    std::atomic<int> refusals{0};
    std::atomic<bool> done{false};
    std::thread watch([&] {
      while (!done) {
        most_files = std::max(most_files, files_bytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::vector<std::thread> four;
    for (int i = 0; i < kAtOnce; ++i)
      four.emplace_back([&] {
        if (step(bytes)) ++refusals;
      });
    for (auto& t : four) t.join();
    done = true;
    watch.join();
    refused = refusals;
  });
  // What the last run left behind.
  const std::uintmax_t left = files_bytes();
  state.counters["input_KB"] = static_cast<double>(bytes.size()) / 1024.0;
  state.counters["refused"] = refused;
  state.counters["files_MB_peak"] = static_cast<double>(most_files) / (1 << 20);
  state.counters["files_MB_left"] = static_cast<double>(left) / (1 << 20);
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of a megabyte and more are mapped on their own and given back
  // when freed, whatever ran before (glibc otherwise raises that threshold
  // to the largest block freed so far).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // The library takes its folder from the environment when it starts.
  setenv("TMPDIR", cache_folder().c_str(), 1);
  std::printf("%s\n", image_bytes::describe(image_bytes::resource_limits()).c_str());
  for (const auto& [name, step] : steps())
    benchmark::RegisterBenchmark(("FourAtOnce/" + name + "/40000000").c_str(),
                                 [&step](benchmark::State& s) { run(s, step); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  const int rc = growth::run_registered(argc, argv);
  std::error_code ec;
  fs::remove_all(cache_folder(), ec);
  return rc;
}
