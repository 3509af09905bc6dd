// The work of research_terms once the pages are downloaded: ten saved
// competitor pages of 5,000 words each (with navigation, scripts, asides
// and footers around the article), extracted with libmodest and scored with
// TF-IDF. The network is left out; one thread.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "research/serp_client.h"

namespace {

const char* kWords[] = {
    "the",           "a",           "and",      "of",       "to",        "in",        "is",
    "with",          "for",         "your",     "dog",      "puppy",     "training",  "crate",
    "leash",         "treats",      "reward",   "patience", "behaviour", "command",   "sit",
    "stay",          "recall",      "walk",     "house",    "clicker",   "socialise", "bark",
    "chew",          "toy",         "bed",      "session",  "minutes",   "daily",     "positive",
    "reinforcement", "consistency", "routine",  "owner",    "trainer",   "class",     "obedience",
    "agility",       "food",        "bowl",     "water",    "sleep",     "anxiety",   "calm",
    "praise",        "mistake",     "accident", "schedule", "age",       "breed",     "energy"};

std::string page(unsigned seed, int words) {
  std::mt19937 rng(seed);
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Page</title>"
      "<style>body{margin:0}.nav a{color:#333}</style>"
      "<script>window.dataLayer=[];function t(){return 1<2;}</script></head><body>"
      "<header><div class=\"logo\">Site</div><nav class=\"nav\">";
  for (int i = 0; i < 30; ++i) html += "<a href=\"/c" + std::to_string(i) + "\">Category</a>";
  html += "</nav></header><main><article><h1>Guide</h1>";
  int written = 0;
  int section = 0;
  while (written < words) {
    if (written % 400 == 0) {
      html += (section++ % 3 == 2 ? "<h3>" : "<h2>");
      for (int i = 0; i < 4; ++i) html += std::string(kWords[rng() % std::size(kWords)]) + " ";
      html += (section % 3 == 0 ? "</h3>" : "</h2>");
    }
    html += "<p>";
    for (int i = 0; i < 80 && written < words; ++i, ++written) {
      if (i % 17 == 5) html += "<a href=\"/x\">";
      html += kWords[rng() % std::size(kWords)];
      if (i % 17 == 5) html += "</a>";
      html += (i % 11 == 10) ? ". " : " ";
    }
    html += "</p>";
  }
  html += "</article><aside><h2>Related Posts</h2><ul>";
  for (int i = 0; i < 10; ++i) html += "<li><a href=\"/r\">Another post title here</a></li>";
  html +=
      "</ul></aside></main><footer><p>Copyright</p><form><input name=\"q\"></form></footer>"
      "<script>console.log('done')</script></body></html>";
  return html;
}

void BM_ResearchTermsTenPages(benchmark::State& state) {
  std::vector<std::string> pages;
  for (unsigned i = 0; i < 10; ++i) pages.push_back(page(i + 1, 5000));
  for (auto _ : state) {
    std::vector<std::string> texts;
    for (const auto& p : pages) {
      serp_client::PageContent c = serp_client::extract_page(p, "text/html; charset=utf-8");
      if (c.words > serp_client::MIN_PAGE_WORDS) texts.push_back(std::move(c.text));
    }
    auto terms = serp_client::tfidf_terms(texts, "dog training", 15);
    benchmark::DoNotOptimize(terms);
  }
}
BENCHMARK(BM_ResearchTermsTenPages)->Unit(benchmark::kMillisecond);

void BM_ExtractOnePage(benchmark::State& state) {
  const std::string p = page(7, 5000);
  for (auto _ : state) benchmark::DoNotOptimize(serp_client::extract_page(p));
}
BENCHMARK(BM_ExtractOnePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
