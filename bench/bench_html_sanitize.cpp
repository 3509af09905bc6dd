// The sanitizer on hostile model markup (comments that never close, open tags
// repeated without end, elements nested far deeper than any article, one
// element with thousands of distinct attributes, "<a " repeated) and, for
// scale, on ordinary article markup, each from 64 KB to 1 MB; and one parse
// of the same inputs by the HTML parser the sanitizer uses (gumbo, as a body
// fragment, its tree freed). The summary after the table gives each
// family's growth exponent from 64 KB to 1 MB and, at 1 MB, the sanitizer's
// time over the parse's.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <functional>
#include <string>
#include <vector>

#include "growth_reporter.h"
#include "publishing/html_sanitize.h"

namespace {

std::string repeat_to_size(const std::string& unit, std::size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() + unit.size() <= size) s += unit;
  return s;
}

// A third of each kind, one after the other.
std::string hostile_mix(std::size_t size) {
  const std::size_t third = size / 3;
  std::string s;
  while (s.size() < third) s += "<div class=\"x\"><span><b onclick=alert(1)><i>";
  while (s.size() < 2 * third) s += "<p><a href=javascript:x><svg><style><!-- <img src=x ";
  while (s.size() < size) s += "<!--<![CDATA[<?x <!x </ x <font>";
  return s;
}

std::string many_attributes(std::size_t size) {
  std::string s = "<p";
  for (std::size_t i = 0; s.size() < size - 1; ++i) s += " a" + std::to_string(i) + "=1";
  return s + ">";
}

struct Family {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

const std::vector<Family>& families() {
  static const std::vector<Family> f = {
      {"hostile_mix", hostile_mix},
      {"deep_nesting", [](std::size_t n) { return repeat_to_size("<div>", n); }},
      {"repeated_formatting",
       [](std::size_t n) { return repeat_to_size("<i a=1><b a=2><u a=3>", n); }},
      {"unclosed_comment",
       [](std::size_t n) { return "<p>a</p><!--" + repeat_to_size("<p>x</p>", n - 12); }},
      {"many_attributes", many_attributes},
      {"a_repeated", [](std::size_t n) { return repeat_to_size("<a ", n); }},
      {"article",
       [](std::size_t n) {
         return repeat_to_size(
             "<h2>Heading</h2>\n<p>Some <strong>bold</strong> text with a "
             "<a href=\"https://example.org/a\">link</a>.</p>\n<ul><li>One</li>"
             "<li>Two</li></ul>\n",
             n);
       }},
  };
  return f;
}

void parse_once(const std::string& input) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  GumboOutput* out = gumbo_parse_with_options(&options, input.data(), input.size());
  benchmark::DoNotOptimize(out);
  gumbo_destroy_output(&options, out);
}

}  // namespace

int main(int argc, char** argv) {
  growth::steady_allocator();
  for (const Family& family : families()) {
    for (std::size_t size = 64 << 10; size <= (1u << 20); size *= 2) {
      const std::string tail = std::string("/") + family.name + "/" + std::to_string(size);
      benchmark::RegisterBenchmark(("Sanitize" + tail).c_str(),
                                   [&family, size](benchmark::State& state) {
                                     const std::string input = family.make(size);
                                     for (auto _ : state)
                                       benchmark::DoNotOptimize(html_sanitize::sanitize(input));
                                     state.SetBytesProcessed(
                                         static_cast<int64_t>(state.iterations() * input.size()));
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("Parse" + tail).c_str(),
                                   [&family, size](benchmark::State& state) {
                                     const std::string input = family.make(size);
                                     for (auto _ : state) parse_once(input);
                                     state.SetBytesProcessed(
                                         static_cast<int64_t>(state.iterations() * input.size()));
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return growth::run_registered(argc, argv, "Parse");
}
