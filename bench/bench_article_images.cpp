// A whole article's images with a back-end that answers in 200 ms and an
// instant uploader: with image_concurrency 4 the hero comes first, then the
// body images four at a time, so the ideal is (1 + ceil((n - 1) / 4)) x 200 ms
// plus the finishing. The counter "ratio" is the measured time over that ideal
// (it should stay under 1.5).
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "images/custom_writer_images.h"
#include "images/image_bytes.h"

namespace {

std::string small_png() {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(64, 36), Magick::Color("orange"));
  img.magick("PNG");
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

std::string article(long sections) {
  std::string html = "<p>Intro text about rooms.</p>";
  for (long i = 1; i <= sections; ++i) {
    html += "<h2>Room Idea " + std::to_string(i) + "</h2><p>A plush panel and a woven light " +
            std::to_string(i) + ".</p>";
  }
  return html + "<h2>Conclusion</h2><p>That is all.</p>";
}

void BM_ArticleImages(benchmark::State& state) {
  const long n = state.range(0);  // images, the hero included
  const std::string png = small_png();
  const std::string html = article(n - 1);
  config_manager::Config cfg(Json{{"cf_worker_url", "https://w.test"},
                                  {"cf_worker_secret", "s"},
                                  {"image_webp_enabled", false},
                                  {"image_concurrency", 4}});
  custom_writer::ArticleImageOptions options{.total_images = n};
  options.hooks.generate = [&png](const config_manager::Config&, std::string_view,
                                  const image_provider::GenerateOptions&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return png;
  };
  std::int64_t next_id = 1;
  options.hooks.upload = [&next_id](const custom_writer::MediaUpload&) {
    const auto id = next_id++;
    return wp_client::UploadedMedia{id, "https://site.test/" + std::to_string(id) + ".png"};
  };
  options.hooks.sleep = [](double) {};
  const double ideal_ms = (1.0 + static_cast<double>((n - 1 + 3) / 4)) * 200.0;
  double total_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = custom_writer::generate_for_article(cfg, {"https://site.test", "u", "p"}, "Rooms",
                                                 "bedroom", html, options);
    total_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(r);
  }
  const double per_run = total_ms / static_cast<double>(state.iterations());
  state.counters["ideal_ms"] = ideal_ms;
  state.counters["ratio"] = per_run / ideal_ms;
}
BENCHMARK(BM_ArticleImages)->Arg(5)->Arg(9)->Arg(13)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
