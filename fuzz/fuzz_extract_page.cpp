// Fuzz target: competitor page extraction, the results-page reader and the
// term scoring of the page's text on arbitrary bytes. The first line is the
// Content-Type the page came with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "research/serp_client.h"
#include "support/unicode.h"

using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  const auto [content_type, html] = first_line(in);
  const serp_client::PageContent page = serp_client::extract_page(html, content_type);
  check(unicode::is_valid_utf8(page.text));
  for (const auto& h : page.headings) check(!h.empty() && unicode::is_valid_utf8(h));
  check(page.words >= 0);
  check(page.words == 0 || !page.text.empty());
  const serp_client::SearchResults results = serp_client::parse_google_results(html, 10);
  check(results.organic.size() <= 10);
  for (const auto& r : results.organic) check(unicode::lower(r.url.substr(0, 4)) == "http");
  const std::vector<std::string> words = serp_client::words(page.text);
  for (const auto& w : words) check(!w.empty() && unicode::is_valid_utf8(w));
  // The page against itself, so every word it repeats is a candidate term.
  const auto terms = serp_client::tfidf_terms({page.text, page.text}, "", 10);
  check(terms.size() <= 10);
  for (const auto& t : terms) {
    check(unicode::is_valid_utf8(t));
    check(!serp_client::words(t).empty());
  }
  return 0;
}
