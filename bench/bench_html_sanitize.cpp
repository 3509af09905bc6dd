// The sanitizer on 1 MB of hostile model markup: comments that never close,
// open tags repeated without end, and elements nested far deeper than any
// article; and, for scale, on 1 MB of ordinary article markup.
#include <benchmark/benchmark.h>

#include <string>

#include "publishing/html_sanitize.h"

namespace {

constexpr std::size_t kSize = 1 << 20;

std::string repeat_to_size(const std::string& unit) {
  std::string s;
  s.reserve(kSize + unit.size());
  while (s.size() + unit.size() <= kSize) s += unit;
  return s;
}

// A third of each kind, one after the other.
std::string hostile() {
  const std::size_t third = kSize / 3;
  std::string s;
  while (s.size() < third) s += "<div class=\"x\"><span><b onclick=alert(1)><i>";
  while (s.size() < 2 * third) s += "<p><a href=javascript:x><svg><style><!-- <img src=x ";
  while (s.size() < kSize) s += "<!--<![CDATA[<?x <!x </ x <font>";
  return s;
}

void run(benchmark::State& state, const std::string& input) {
  for (auto _ : state) benchmark::DoNotOptimize(html_sanitize::sanitize(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.size()));
}

void BM_SanitizeHostileMix(benchmark::State& state) { run(state, hostile()); }
void BM_SanitizeDeepNesting(benchmark::State& state) { run(state, repeat_to_size("<div>")); }
void BM_SanitizeRepeatedFormatting(benchmark::State& state) {
  run(state, repeat_to_size("<i a=1><b a=2><u a=3>"));
}
void BM_SanitizeUnclosedComment(benchmark::State& state) {
  run(state, "<p>a</p><!--" + repeat_to_size("<p>x</p>"));
}
void BM_SanitizeArticle(benchmark::State& state) {
  run(state, repeat_to_size("<h2>Heading</h2>\n<p>Some <strong>bold</strong> text with a "
                            "<a href=\"https://example.org/a\">link</a>.</p>\n<ul><li>One</li>"
                            "<li>Two</li></ul>\n"));
}

BENCHMARK(BM_SanitizeHostileMix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeDeepNesting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeRepeatedFormatting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeUnclosedComment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeArticle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
