#pragma once
// Search-result research: the results of a topic from Serper (or from
// Google's results page read through ScrapeOwl), cached for seven days; the
// headings and body text of competitor pages; TF-IDF terms over those pages;
// the coverage of proposed list facets by competitor headings; and the
// research block written into prompts.
//
// Competitor pages are outside input. They are fetched only over http and
// https, never from loopback, link-local or private addresses (checked on the
// address actually connected to, after every redirect), size-capped and
// time-limited; libmodest builds their document tree and a page that cannot
// be read is a failed page, never a failure of the research.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/http.h"
#include "support/json_io.h"
#include "support/log.h"
#include "support/timing.h"

namespace serp_client {

inline constexpr const char* SERPER_SEARCH_URL = "https://google.serper.dev/search";
inline constexpr const char* SCRAPEOWL_SCRAPE_URL = "https://api.scrapeowl.com/v1/scrape";
// The results page ScrapeOwl reads for the "scrapeowl" provider.
inline constexpr const char* GOOGLE_SEARCH_URL = "https://www.google.com/search";

inline constexpr double CACHE_MAX_AGE = 7 * 24 * 3600.0;  // seconds
inline constexpr int PAGE_WORKERS = 5;
inline constexpr double PAGE_TIMEOUT = 12.0;  // seconds per page request
// A page whose text has more than this many words counts as read.
inline constexpr int MIN_PAGE_WORDS = 40;
// Competitor pages larger than this are not read.
inline constexpr std::size_t MAX_PAGE_BYTES = 5 * 1024 * 1024;

struct SerpError : TorvaneError {
  using TorvaneError::TorvaneError;
};

struct OrganicResult {
  std::string title;
  std::string url;
  std::string snippet;
};

// The research result of one keyword.
struct SerpAnalysis {
  std::string keyword;
  // Words shared by at least two ranking titles, with the number of titles.
  std::vector<std::pair<std::string, int>> modifiers;
  // Competitor headings that at least two pages share (as first seen), with
  // the number of pages.
  std::vector<std::pair<std::string, int>> subtopics;
  std::vector<std::string> paa;      // People Also Ask questions
  std::vector<std::string> related;  // related searches
  // Every competitor heading, normalised (normalize_heading), to the number
  // of pages that carry it. Empty when no headings were read.
  std::map<std::string, int> covered_by;
  int competitor_count = 0;  // organic results
  std::vector<std::string> titles;
  std::vector<OrganicResult> organic;  // in rank order

  // True when the analysis holds no results at all.
  bool empty() const;
};

Json to_json(const SerpAnalysis& analysis);
// Reads what to_json wrote; members of the wrong type read as empty.
SerpAnalysis analysis_from_json(const Json& j);

struct CoverageGaps {
  std::vector<std::string> matched;  // proposed facets that competitor headings cover
  std::vector<std::string> novel;    // proposed facets that no competitor covers
  std::vector<std::string> missed;   // at most 8 headings of 3+ pages that no facet covers
  bool no_data = false;              // the analysis holds no heading coverage
};

// What the research reaches and how: base addresses, the destination policy
// of competitor pages, the cache folder, the clock and the retry sleeper.
// Tests point these at local fakes.
struct Services {
  std::string serper_url = SERPER_SEARCH_URL;
  std::string scrapeowl_url = SCRAPEOWL_SCRAPE_URL;
  std::string google_url = GOOGLE_SEARCH_URL;
  // Which addresses competitor pages may be fetched from.
  http::DestinationPolicy page_policy = http::public_only;
  double page_timeout = PAGE_TIMEOUT;
  std::filesystem::path cache_dir;  // empty: serp_cache in the older per-user folder
  timing::Clock clock;              // empty: the real clock
  timing::Sleeper sleeper;          // empty: the real sleep (retry waits)
};

struct ResearchOptions {
  std::string keyword;
  std::string provider;  // "serper" or "scrapeowl"; empty means "serper"; any case
  std::string serper_key;
  std::string scrapeowl_key;
  int num_results = 10;
  bool fetch_headings = false;
  int max_pages = 6;
  bool use_premium_proxies = true;
  bool use_cache = true;
  LogCallback log;
  Services services;
};

// Researches one keyword. Raises SerpError for a missing key, an unknown
// provider, a refused key and an unreadable results page; rate limits and
// transport failures propagate after the shared retries. Only an analysis
// with results is cached.
SerpAnalysis research(const ResearchOptions& options);

// The research block for a prompt: up to four lines, each with at most
// max_items entries; empty for an empty analysis.
std::string format_for_prompt(const SerpAnalysis& analysis, int max_items = 8);

// Proposed facet names against the competitor headings of the analysis.
CoverageGaps coverage_gaps(const SerpAnalysis& analysis,
                           const std::vector<std::string>& proposed_facets,
                           std::string_view head_term = "");

struct TermsOptions {
  std::string keyword;
  std::vector<std::string> urls;  // result page addresses in rank order
  int want = 15;
  int max_pages = 10;
  std::string scrapeowl_key;
  bool use_premium_proxies = false;
  LogCallback log;
  Services services;
};

struct TermsResult {
  std::vector<std::string> terms;  // best first
  int pages_read = 0;              // pages with usable text
  int pages_tried = 0;
  int scrapeowl_requests = 0;      // pages that were asked of ScrapeOwl (billed)
};

// Reads the body text of the first max_pages addresses on five workers and
// returns the TF-IDF terms over the pages read (none when fewer than two).
TermsResult research_terms(const TermsOptions& options);

// What one search gave, before analysis.
struct SearchResults {
  std::vector<OrganicResult> organic;
  std::vector<std::string> paa;
  std::vector<std::string> related;
  // False when the answer lacks the structure of a results page (a CAPTCHA,
  // an "unusual traffic" page, an error page): such an answer is unreadable,
  // not a search without results.
  bool results_page = true;
};

// Google's results page as ScrapeOwl returns it: at most num organic results.
SearchResults parse_google_results(std::string_view html, int num);

// The analysis of one search and the headings of its pages (one list per
// page read, in rank order).
SerpAnalysis analyse(std::string_view keyword, const SearchResults& results,
                     const std::vector<std::vector<std::string>>& page_headings);

// ---- The parts the research is built from (also driven by the fuzz target
// and the benchmark).

// What one competitor page holds: its h2 and h3 headings and its body text,
// with navigation, header, footer, asides, scripts, styles and forms removed.
struct PageContent {
  std::vector<std::string> headings;
  std::string text;
  int words = 0;
};

// Parses an HTML page of any encoding (from the Content-Type charset, a byte
// order mark, the page's own meta declaration, else UTF-8). Never throws for
// any input: a page that cannot be parsed gives an empty PageContent.
PageContent extract_page(std::string_view html, std::string_view content_type = "");

// One competitor page, read directly and, when a ScrapeOwl key is given and
// the direct read failed or gave too little text, through ScrapeOwl. Throws
// (SerpError, http::TransportError) when neither way read the page. When
// given, *asked_scrapeowl is set once the billed service was asked.
PageContent read_page(const std::string& url, const Services& services,
                      const std::string& scrapeowl_key, bool premium_proxies,
                      bool* asked_scrapeowl = nullptr);

struct PageRead {
  bool ok = false;
  PageContent content;
  std::string error;            // why the page could not be read
  bool asked_scrapeowl = false;  // the billed fallback was asked for this page
};
// Reads the pages on PAGE_WORKERS threads. on_done(i, page) is called as
// each page completes, by one worker at a time.
std::vector<PageRead> read_pages(
    const std::vector<std::string>& urls, const Services& services,
    const std::string& scrapeowl_key, bool premium_proxies,
    const std::function<void(std::size_t, const PageRead&)>& on_done = {});

// Lower-cased words of a text: runs of letters, digits and combining marks
// (an apostrophe between letters stays inside the word); runs of scripts
// written without spaces (Chinese, Japanese, Thai, ...) are segmented into
// dictionary words.
std::vector<std::string> words(std::string_view text);

// The TF-IDF terms (single words and two-word phrases) of the texts, at most
// want, best first; equal scores in byte order of the term. The keyword's
// own words and the stop words of the output languages are left out.
std::vector<std::string> tfidf_terms(const std::vector<std::string>& texts,
                                     std::string_view keyword, int want);

// True for a stop word of one of the output languages.
bool is_stop_word(std::string_view lowered_word);
// The codes of the output languages that have a stop list, in table order (tests).
std::vector<std::string> stop_list_languages();

// A heading as coverage compares it: lower-cased, leading numbering removed,
// punctuation to spaces, white space collapsed.
std::string normalize_heading(std::string_view heading);

// The cache file of one research request (the name is a hash of the key's
// parts, never the keyword itself).
std::filesystem::path cache_file(const Services& services, std::string_view provider,
                                 bool fetch_headings, int num_results, std::string_view keyword);

}  // namespace serp_client
