// The duplicate cull of one list article: 600 over-generated items in 14
// facets, among themselves and against a site corpus of 100,000 stored items
// read from a real corpus.db.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <random>

#include "lists/corpus.h"
#include "lists/varnisk_client.h"
#include "support/platform.h"

namespace {

const char* kVocab[] = {"dog",    "cat",     "paw",     "bark",  "fur",   "pup",    "tail",
                        "woof",   "treat",   "ruff",    "happy", "silly", "little", "today",
                        "night",  "friend",  "walk",    "park",  "ball",  "bone",   "husky",
                        "beagle", "poodle",  "corgi",   "home",  "heart", "wag",    "sniff",
                        "nap",    "cuddle",  "sweet",   "cute",  "fetch", "leash",  "collar",
                        "bowl",   "bed",     "grace",   "guide", "path",  "bless",  "rain",
                        "sunny",  "morning", "evening", "kind",  "brave", "gentle"};

std::string phrase(std::mt19937_64& rng, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kVocab[rng() % std::size(kVocab)];
  }
  return s;
}

void BM_CullArticle(benchmark::State& state) {
  std::mt19937_64 rng(7);
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("torvane-bench-cull-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  platform::set_home_override(home);
  std::vector<corpus::Item> stored;
  std::vector<std::string> stored_texts;
  for (int i = 0; i < 100000; ++i) {
    stored_texts.push_back(phrase(rng, 4 + static_cast<int>(rng() % 20)));
    stored.emplace_back(stored_texts.back());
  }
  corpus::add_items("bench-site", "bench", stored);
  varnisk_client::FacetItems facets;
  for (int f = 0; f < 14; ++f) {
    std::vector<std::string> items;
    for (int i = 0; i < 43; ++i) {
      if (rng() % 100 < 5) items.push_back(stored_texts[rng() % stored_texts.size()] + "!");
      else items.push_back(phrase(rng, 4 + static_cast<int>(rng() % 9)));
    }
    facets.set("Facet " + std::to_string(f), items);
  }
  varnisk_client::CullReport report;
  for (auto _ : state) {
    auto r = varnisk_client::cull_to_target("bench-site", facets, 300);
    report = r.report;
    benchmark::DoNotOptimize(r);
  }
  state.counters["generated"] = report.generated;
  state.counters["dropped_internal"] = report.dropped_internal;
  state.counters["dropped_corpus"] = report.dropped_corpus;
  state.counters["kept"] = report.kept;
  platform::set_home_override(std::nullopt);
  std::filesystem::remove_all(home);
}

BENCHMARK(BM_CullArticle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
