// One list article's images against a fake Worker on loopback that answers
// each image in 150 ms, with an instant fake media route: the hero comes
// first and alone, then the facet images two at a time (one at a time for a
// model billed per image), so the ideal is (1 + ceil(n / c)) x 150 ms plus
// the finishing. The counter "ratio" is the measured time over that ideal.
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>

#include "fake_server.h"
#include "images/image_bytes.h"
#include "publishing/wp_client.h"
#include "runs/list_images.h"

namespace {

constexpr int WORKER_MS = 150;

std::string small_jpeg() {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(64, 36), Magick::Color("orange"));
  img.magick("JPEG");
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// range(0): facet images; range(1): 1 for a model billed per image.
void BM_ListImages(benchmark::State& state) {
  const long n = state.range(0);
  const bool paid = state.range(1) != 0;
  const std::string jpeg = small_jpeg();
  testkit::FakeServer worker, wp;
  worker.on("POST", "/", [&jpeg](const testkit::RecordedRequest&) {
    testkit::Reply r = testkit::Reply::text(jpeg, 200, "image/jpeg");
    r.delay_ms = WORKER_MS;
    return r;
  });
  std::atomic<int> next_id{1};
  wp.on("POST", "/wp-json/wp/v2/media", [&](const testkit::RecordedRequest&) {
    const int id = next_id++;
    return testkit::Reply::json(
        {{"id", id}, {"source_url", wp.base_url() + "/" + std::to_string(id) + ".jpg"}}, 201);
  });
  wp_client::configure({.transport = wp_client::Transport::Library});
  config_manager::Config cfg(Json{{"generate_ai_images", true},
                                  {"cf_worker_url", worker.base_url()},
                                  {"cf_worker_secret", "s"},
                                  {"image_model", paid ? "lucid-origin" : "flux-1-schnell"},
                                  {"ai_written_image_prompts", false},
                                  {"image_webp_enabled", false}});
  const Json site{{"wp_site_url", wp.base_url()}, {"wp_username", "u"}, {"wp_app_password", "p"}};
  varnisk_client::ListArticle article;
  for (long i = 1; i <= n; ++i) article.facets.set("Facet " + std::to_string(i), {"item"});
  std::atomic<bool> quota{false}, stop{false};
  const list_images::StepHost host{
      .cfg = cfg, .log = {}, .quota_exhausted = quota, .stop_requested = stop};
  const long threads = paid ? 1 : 2;
  const double ideal_ms = (1.0 + static_cast<double>((n + threads - 1) / threads)) * WORKER_MS;
  double total_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = list_images::generate_ai_images(host, site, "garden ideas", article, "k", "m");
    total_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (r.facet_images.size() != static_cast<std::size_t>(n)) state.SkipWithError("images lost");
    benchmark::DoNotOptimize(r);
  }
  wp_client::configure({});
  const double per_run = total_ms / static_cast<double>(state.iterations());
  state.counters["ideal_ms"] = ideal_ms;
  state.counters["ratio"] = per_run / ideal_ms;
}
BENCHMARK(BM_ListImages)
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
