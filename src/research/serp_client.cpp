// The research of one keyword: the search (Serper, or Google's results page
// through ScrapeOwl), the competitor headings, the analysis, the seven-day
// cache, the prompt block and the coverage of proposed facets.
#include "research/serp_client.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "support/atomic_file.h"
#include "support/config_manager.h"
#include "support/net_retry.h"
#include "support/platform.h"
#include "support/unicode.h"

namespace serp_client {
namespace {

// Headings that themes and plug-ins put on every page: they say nothing
// about the topic and would otherwise lead the shared subtopics.
const std::unordered_set<std::string>& generic_headings() {
  static const std::unordered_set<std::string> set = {
      "related posts",
      "related articles",
      "you may also like",
      "leave a reply",
      "leave a comment",
      "comments",
      "recent posts",
      "share this",
      "table of contents",
      "contents",
      "about the author",
      "popular posts",
      "subscribe",
      "newsletter",
      "follow us",
      "categories",
      "tags",
      "search",
      "menu",
      "related",
  };
  return set;
}

// Headings longer than this are sentences, not subtopics.
constexpr std::size_t MAX_HEADING_CHARS = 120;

double now_of(const Services& s) { return s.clock ? s.clock() : timing::now(); }

std::string lowered_provider(std::string_view p) {
  std::string out = unicode::lower(unicode::strip(p));
  return out.empty() ? "serper" : out;
}

std::string host_of(const std::string& url) {
  auto start = url.find("//");
  start = start == std::string::npos ? 0 : start + 2;
  auto end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const auto at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  return host;
}

Json pairs_to_json(const std::vector<std::pair<std::string, int>>& pairs) {
  Json a = Json::array();
  for (const auto& [text, n] : pairs) a.push_back(Json::array({text, n}));
  return a;
}

std::vector<std::pair<std::string, int>> pairs_from_json(const Json& a) {
  std::vector<std::pair<std::string, int>> out;
  if (!a.is_array()) return out;
  for (const auto& e : a)
    if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_number_integer())
      out.emplace_back(e[0].get<std::string>(), e[1].get<int>());
  return out;
}

std::vector<std::string> strings_from_json(const Json& a) {
  std::vector<std::string> out;
  if (!a.is_array()) return out;
  for (const auto& e : a)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// ---- Search.

// The status rules shared by both services. The key never appears in a
// message, even when the service's own text echoes it.
void check_status(const http::Response& r, const std::string& service, std::string_view key) {
  if (r.ok()) return;
  if (r.status == 401 || r.status == 403)
    throw SerpError(service + " rejected the API key. Check the " + service +
                    " key in the Settings tab.");
  if (r.status == 429) {
    std::optional<Json> retry_after;
    const std::string h = r.header("Retry-After");
    if (!h.empty()) retry_after = Json(h);
    throw net_retry::RateLimitError(service + " is rate limiting the searches.", retry_after);
  }
  if (r.status == 500 || r.status == 502 || r.status == 503 || r.status == 504)
    throw net_retry::RetryableError(service + " is unavailable (HTTP " + std::to_string(r.status) +
                                    ").");
  std::string detail;
  if (auto j = json_io::try_parse(r.body); j && j->is_object()) {
    detail = json_io::get_string(*j, "message");
    if (detail.empty()) detail = json_io::get_string(*j, "error");
  }
  detail = http::error_text(unicode::strip(detail), key, 200);
  throw SerpError(service + " refused the search (HTTP " + std::to_string(r.status) +
                  (detail.empty() ? "" : ": " + detail) + ").");
}

// Serper: POST {"q", "num"} with the key in the X-API-KEY header; the
// answer holds "organic" ({title, link, snippet}), "peopleAlsoAsk"
// ({question, ...}) and "relatedSearches" ({query}).
SearchResults serper_search(const ResearchOptions& o) {
  Json body = Json::object();
  body["q"] = o.keyword;
  body["num"] = o.num_results;
  http::Request req =
      http::json_request("POST", o.services.serper_url, body, {{"X-API-KEY", o.serper_key}});
  req.timeout = 30;
  auto call = [&] {
    const http::Response r = http::send(req);
    check_status(r, "Serper", o.serper_key);
    const auto j = json_io::try_parse(r.body);
    if (!j || !j->is_object() || !j->contains("organic") || !(*j)["organic"].is_array())
      throw SerpError("Serper's answer could not be read. Try again in a moment.");
    SearchResults out;
    for (const auto& e : json_io::get_array(*j, "organic")) {
      if (!e.is_object()) continue;
      OrganicResult res{json_io::get_string(e, "title"), json_io::get_string(e, "link"),
                        json_io::get_string(e, "snippet")};
      if (res.url.empty() && res.title.empty()) continue;
      out.organic.push_back(std::move(res));
      if (static_cast<int>(out.organic.size()) >= o.num_results) break;
    }
    for (const auto& e : json_io::get_array(*j, "peopleAlsoAsk")) {
      const std::string q = e.is_object() ? unicode::strip(json_io::get_string(e, "question")) : "";
      if (!q.empty()) out.paa.push_back(q);
    }
    for (const auto& e : json_io::get_array(*j, "relatedSearches")) {
      const std::string q = e.is_object() ? unicode::strip(json_io::get_string(e, "query")) : "";
      if (!q.empty()) out.related.push_back(q);
    }
    return out;
  };
  return net_retry::call_with_retry(call, {.sleeper = o.services.sleeper});
}

// ScrapeOwl: POST {"api_key", "url", "premium_proxies", "json_response"}
// with the key in the body; the answer holds the target's "status" and its
// "html", here Google's results page.
SearchResults scrapeowl_search(const ResearchOptions& o) {
  const std::string page =
      o.services.google_url + "?" +
      http::build_query({{"q", o.keyword}, {"num", std::to_string(o.num_results)}, {"hl", "en"}});
  Json body = Json::object();
  body["api_key"] = o.scrapeowl_key;
  body["url"] = page;
  body["premium_proxies"] = o.use_premium_proxies;
  body["json_response"] = true;
  http::Request req = http::json_request("POST", o.services.scrapeowl_url, body);
  req.timeout = 60;
  auto call = [&] {
    const http::Response r = http::send(req);
    check_status(r, "ScrapeOwl", o.scrapeowl_key);
    const auto j = json_io::try_parse(r.body);
    if (!j || !j->is_object() || !(*j).contains("html") || !(*j)["html"].is_string())
      throw SerpError("ScrapeOwl's answer could not be read. Try again in a moment.");
    const auto status = json_io::get_int(*j, "status", 200);
    if (status >= 400)
      throw SerpError("ScrapeOwl could not read the search results page (HTTP " +
                      std::to_string(status) + ").");
    SearchResults out = parse_google_results((*j)["html"].get<std::string>(), o.num_results);
    if (!out.results_page)
      throw SerpError(
          "ScrapeOwl's answer is not a search results page (Google may have asked for a "
          "CAPTCHA). Try again later.");
    return out;
  };
  return net_retry::call_with_retry(call, {.sleeper = o.services.sleeper});
}

// ---- Cache: one JSON file per request in the cache folder, named by a hash
// of the request's parts (provider, heading switch, result count, keyword
// trimmed and lower-cased); the parts are stored inside and compared on
// reading, so a hash collision is a miss and never a wrong answer.

Json cache_parts(std::string_view provider, bool fetch_headings, int num_results,
                 std::string_view keyword) {
  Json k = Json::object();
  k["provider"] = std::string(provider);
  k["fetch_headings"] = fetch_headings;
  k["num_results"] = num_results;
  k["keyword"] = unicode::lower(unicode::strip(keyword));
  return k;
}

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::filesystem::path cache_folder(const Services& s) {
  return s.cache_dir.empty() ? config_manager::legacy_config_dir() / "serp_cache" : s.cache_dir;
}

// A fresh entry for these parts, or nothing: a missing file, one that does
// not parse, another request's file, an entry of seven days or more, one
// stamped in the future and one without results are all misses.
std::optional<SerpAnalysis> cache_read(const std::filesystem::path& file, const Json& parts,
                                       double now) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  const auto j = json_io::try_parse(ss.str());
  if (!j || !j->is_object()) return std::nullopt;
  if (!j->contains("key") || (*j)["key"] != parts) return std::nullopt;
  if (!j->contains("saved_at") || !(*j)["saved_at"].is_number()) return std::nullopt;
  const double saved = (*j)["saved_at"].get<double>();
  const double age = now - saved;
  if (age < 0 || age >= CACHE_MAX_AGE) return std::nullopt;
  if (!j->contains("analysis") || !(*j)["analysis"].is_object()) return std::nullopt;
  // An entry without results (stored by an earlier version) answers nothing.
  SerpAnalysis a = analysis_from_json((*j)["analysis"]);
  if (a.organic.empty()) return std::nullopt;
  return a;
}

// Replaced atomically, so a reader sees the old entry or the new one, never
// half of one.
void cache_write(const std::filesystem::path& file, const Json& parts, double now,
                 const SerpAnalysis& a) {
  Json j = Json::object();
  j["key"] = parts;
  j["saved_at"] = now;
  j["analysis"] = to_json(a);
  try {
    std::filesystem::create_directories(file.parent_path());
    atomic_file::write(file, json_io::dump(j, {.ensure_ascii = false}));
  } catch (const atomic_file::AtomicFileError& e) {
    throw SerpError("The research cache entry " + file.string() +
                    " could not be saved: " + e.reason() + ".");
  } catch (const std::filesystem::filesystem_error& e) {
    throw SerpError("The research cache folder " + file.parent_path().string() +
                    " could not be made: " + e.code().message() + ".");
  }
}

// ---- Coverage.

// The content words of a heading or facet, with a plural "s" taken off,
// leaving out stop words and the words of the head term.
std::set<std::string> coverage_words(std::string_view text,
                                     const std::unordered_set<std::string>& head) {
  std::set<std::string> out;
  for (std::string w : words(text)) {
    if (is_stop_word(w) || head.count(w)) continue;
    if (w.size() > 3 && w.back() == 's' && w[w.size() - 2] != 's') w.pop_back();
    if (head.count(w)) continue;
    out.insert(w);
  }
  return out;
}

// A facet covers a heading when at least half of the smaller of the two
// word sets is shared.
bool covers(const std::set<std::string>& a, const std::set<std::string>& b) {
  if (a.empty() || b.empty()) return false;
  std::size_t shared = 0;
  for (const auto& w : a) shared += b.count(w);
  return shared * 2 >= std::min(a.size(), b.size());
}

}  // namespace

// ---- The analysis record.

bool SerpAnalysis::empty() const {
  return organic.empty() && titles.empty() && modifiers.empty() && subtopics.empty() &&
         paa.empty() && related.empty() && covered_by.empty();
}

Json to_json(const SerpAnalysis& a) {
  Json j = Json::object();
  j["keyword"] = a.keyword;
  j["modifiers"] = pairs_to_json(a.modifiers);
  j["subtopics"] = pairs_to_json(a.subtopics);
  j["paa"] = a.paa;
  j["related"] = a.related;
  Json cov = Json::object();
  for (const auto& [k, n] : a.covered_by) cov[k] = n;
  j["covered_by"] = cov;
  j["competitor_count"] = a.competitor_count;
  j["titles"] = a.titles;
  Json org = Json::array();
  for (const auto& r : a.organic)
    org.push_back({{"title", r.title}, {"url", r.url}, {"snippet", r.snippet}});
  j["organic"] = org;
  return j;
}

SerpAnalysis analysis_from_json(const Json& j) {
  SerpAnalysis a;
  if (!j.is_object()) return a;
  a.keyword = json_io::get_string(j, "keyword");
  a.modifiers = pairs_from_json(json_io::get_array(j, "modifiers"));
  a.subtopics = pairs_from_json(json_io::get_array(j, "subtopics"));
  a.paa = strings_from_json(json_io::get_array(j, "paa"));
  a.related = strings_from_json(json_io::get_array(j, "related"));
  const Json covered = json_io::get_object(j, "covered_by");
  for (auto it = covered.begin(); it != covered.end(); ++it)
    if (it->is_number_integer()) a.covered_by[it.key()] = it->get<int>();
  a.competitor_count = static_cast<int>(json_io::get_int(j, "competitor_count"));
  a.titles = strings_from_json(json_io::get_array(j, "titles"));
  for (const auto& e : json_io::get_array(j, "organic"))
    if (e.is_object())
      a.organic.push_back({json_io::get_string(e, "title"), json_io::get_string(e, "url"),
                           json_io::get_string(e, "snippet")});
  return a;
}

std::string normalize_heading(std::string_view heading) {
  std::string lowered = unicode::lower(unicode::strip(heading));
  // Leading numbering: "1.", "2)", "#3", "Step 4:", "No. 5 -".
  std::u32string s = unicode::to_u32(lowered);
  std::size_t i = 0;
  auto skip_marks = [&] {
    while (i < s.size() &&
           (unicode::is_space(s[i]) || s[i] == U'#' || s[i] == U'.' || s[i] == U')' ||
            s[i] == U':' || s[i] == U'-' || s[i] == U'\u2013' || s[i] == U'\u2014'))
      ++i;
  };
  skip_marks();
  if (s.compare(i, 4, U"step") == 0 && i + 4 < s.size() &&
      (unicode::is_space(s[i + 4]) || unicode::is_decimal(s[i + 4]))) {
    std::size_t j = i + 4;
    while (j < s.size() && unicode::is_space(s[j])) ++j;
    if (j < s.size() && unicode::is_decimal(s[j])) i = j;
  }
  std::size_t digits = i;
  while (digits < s.size() && unicode::is_decimal(s[digits])) ++digits;
  if (digits > i && digits < s.size() &&
      (s[digits] == U'.' || s[digits] == U')' || s[digits] == U':' ||
       unicode::is_space(s[digits]) || s[digits] == U'-')) {
    i = digits;
    skip_marks();
  }
  std::u32string out;
  bool space = false;
  for (; i < s.size(); ++i) {
    const char32_t c = s[i];
    const bool keep = unicode::is_alnum(c) || unicode::combining_class(c) != 0 ||
                      (c > 0x7F && unicode::category(c).starts_with('M')) || c == U'\'' ||
                      c == U'\u2019';
    if (!keep) {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(U' ');
    space = false;
    out.push_back(c == U'\u2019' ? U'\'' : c);
  }
  return unicode::to_utf8(out);
}

SerpAnalysis analyse(std::string_view keyword, const SearchResults& results,
                     const std::vector<std::vector<std::string>>& page_headings) {
  SerpAnalysis a;
  a.keyword = unicode::strip(keyword);
  a.organic = results.organic;
  a.paa = results.paa;
  a.related = results.related;
  a.competitor_count = static_cast<int>(results.organic.size());
  for (const auto& r : results.organic)
    if (!unicode::strip(r.title).empty()) a.titles.push_back(unicode::strip(r.title));

  // Modifier words: the words that at least two titles share, leaving out
  // the keyword's own words and stop words; counted once per title; most
  // titles first, then in order of first appearance.
  std::unordered_set<std::string> own;
  for (auto& w : words(keyword)) own.insert(w);
  std::vector<std::string> order;
  std::unordered_map<std::string, int> title_count;
  for (const auto& t : a.titles) {
    std::unordered_set<std::string> in_title;
    for (auto& w : words(t)) {
      if (own.count(w) || is_stop_word(w) || unicode::length(w) < 2) continue;
      if (!in_title.insert(w).second) continue;
      if (title_count[w]++ == 0) order.push_back(w);
    }
  }
  for (const auto& w : order)
    if (title_count[w] >= 2) a.modifiers.emplace_back(w, title_count[w]);
  std::stable_sort(a.modifiers.begin(), a.modifiers.end(),
                   [](const auto& x, const auto& y) { return x.second > y.second; });

  // Subtopics: competitor headings, normalised, counted once per page; the
  // coverage map holds them all, the subtopics those of two pages or more,
  // most pages first, then in order of first appearance (as first written).
  std::vector<std::string> first_seen;
  std::unordered_map<std::string, std::string> display;
  for (const auto& headings : page_headings) {
    std::unordered_set<std::string> on_page;
    for (const auto& h : headings) {
      const std::string norm = normalize_heading(h);
      if (norm.empty() || unicode::length(norm) > MAX_HEADING_CHARS) continue;
      if (generic_headings().count(norm)) continue;
      if (!on_page.insert(norm).second) continue;
      if (a.covered_by[norm]++ == 0) {
        first_seen.push_back(norm);
        display[norm] = unicode::strip(h);
      }
    }
  }
  for (const auto& n : first_seen)
    if (a.covered_by[n] >= 2) a.subtopics.emplace_back(display[n], a.covered_by[n]);
  std::stable_sort(a.subtopics.begin(), a.subtopics.end(),
                   [](const auto& x, const auto& y) { return x.second > y.second; });
  return a;
}

std::filesystem::path cache_file(const Services& services, std::string_view provider,
                                 bool fetch_headings, int num_results, std::string_view keyword) {
  const Json parts = cache_parts(lowered_provider(provider), fetch_headings, num_results, keyword);
  char name[40];
  std::snprintf(name, sizeof name, "serp_%016llx.json",
                static_cast<unsigned long long>(fnv1a(parts.dump())));
  return cache_folder(services) / name;
}

SerpAnalysis research(const ResearchOptions& o) {
  const std::string provider = lowered_provider(o.provider);
  if (provider != "serper" && provider != "scrapeowl")
    throw SerpError("Unknown SERP provider: " + provider);
  const std::string keyword = unicode::strip(o.keyword);
  if (keyword.empty()) throw SerpError("Enter a keyword to research first.");

  const Json parts = cache_parts(provider, o.fetch_headings, o.num_results, keyword);
  const std::filesystem::path file =
      cache_file(o.services, provider, o.fetch_headings, o.num_results, keyword);
  if (o.use_cache) {
    if (auto hit = cache_read(file, parts, now_of(o.services))) {
      log_line(o.log, "  SERP: using cached research.");
      return *hit;
    }
  }
  const std::string service = provider == "serper" ? "Serper" : "ScrapeOwl";
  if (provider == "serper" && o.serper_key.empty())
    throw SerpError("Serper research needs a Serper API key. Add it in the Settings tab.");
  if (provider == "scrapeowl" && o.scrapeowl_key.empty())
    throw SerpError("ScrapeOwl research needs a ScrapeOwl API key. Add it in the Settings tab.");

  ResearchOptions request = o;
  request.keyword = keyword;
  log_line(o.log, "  SERP: searching " + service + " for '" + keyword + "'...");
  const SearchResults results =
      provider == "serper" ? serper_search(request) : scrapeowl_search(request);
  log_line(o.log, "  SERP: " + std::to_string(results.organic.size()) + " results, " +
                      std::to_string(results.paa.size()) + " PAA questions, " +
                      std::to_string(results.related.size()) + " related searches.");

  std::vector<std::vector<std::string>> headings;
  if (o.fetch_headings) {
    std::vector<std::string> urls;
    for (const auto& r : results.organic) {
      if (static_cast<int>(urls.size()) >= o.max_pages) break;
      if (!r.url.empty()) urls.push_back(r.url);
    }
    const std::vector<PageRead> pages =
        read_pages(urls, o.services, o.scrapeowl_key, o.use_premium_proxies);
    int with_headings = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (!pages[i].ok || pages[i].content.headings.empty()) continue;
      ++with_headings;
      log_line(o.log, "    " + host_of(urls[i]) + ": " +
                          std::to_string(pages[i].content.headings.size()) + " headings");
      headings.push_back(pages[i].content.headings);
    }
    log_line(o.log, "  SERP: read headings from " + std::to_string(with_headings) + "/" +
                        std::to_string(pages.size()) + " pages.");
  }

  SerpAnalysis analysis = analyse(keyword, results, headings);
  // An answer without results is not kept: the next search asks again.
  if (analysis.organic.empty()) return analysis;
  // The cache is a help, not a duty: a folder that cannot be written costs
  // the next run a search, never this one its result.
  try {
    cache_write(file, parts, now_of(o.services), analysis);
  } catch (const std::exception& e) {
    log_line(o.log, std::string("  ⚠ SERP: ") + e.what());
  }
  return analysis;
}

std::string format_for_prompt(const SerpAnalysis& a, int max_items) {
  if (max_items < 0) max_items = 0;
  const auto n_of = [&](std::size_t size) {
    return std::min<std::size_t>(size, static_cast<std::size_t>(max_items));
  };
  std::vector<std::string> lines;
  if (n_of(a.modifiers.size())) {
    std::string line = "Modifier words that appear in ranking titles: ";
    for (std::size_t i = 0; i < n_of(a.modifiers.size()); ++i) {
      if (i) line += ", ";
      line += a.modifiers[i].first + " (x" + std::to_string(a.modifiers[i].second) + ")";
    }
    lines.push_back(line);
  }
  if (n_of(a.subtopics.size())) {
    std::string line = "Subtopics covered by multiple ranking pages: ";
    for (std::size_t i = 0; i < n_of(a.subtopics.size()); ++i) {
      if (i) line += "; ";
      line += a.subtopics[i].first + " (" + std::to_string(a.subtopics[i].second) + " pages)";
    }
    lines.push_back(line);
  }
  if (n_of(a.paa.size())) {
    std::string line = "People Also Ask: ";
    for (std::size_t i = 0; i < n_of(a.paa.size()); ++i) {
      if (i) line += " | ";
      line += a.paa[i];
    }
    lines.push_back(line);
  }
  if (n_of(a.related.size())) {
    std::string line = "Related searches: ";
    for (std::size_t i = 0; i < n_of(a.related.size()); ++i) {
      if (i) line += ", ";
      line += a.related[i];
    }
    lines.push_back(line);
  }
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += "\n";
    out += l;
  }
  return out;
}

CoverageGaps coverage_gaps(const SerpAnalysis& analysis,
                           const std::vector<std::string>& proposed_facets,
                           std::string_view head_term) {
  CoverageGaps gaps;
  if (analysis.covered_by.empty()) {
    gaps.no_data = true;
    return gaps;
  }
  std::unordered_set<std::string> head;
  for (auto& w : words(head_term)) {
    head.insert(w);
    if (w.size() > 3 && w.back() == 's') head.insert(w.substr(0, w.size() - 1));
  }
  struct Heading {
    std::string norm;
    int pages;
    std::set<std::string> words;
    bool covered = false;
  };
  std::vector<Heading> headings;
  for (const auto& [norm, pages] : analysis.covered_by)
    headings.push_back({norm, pages, coverage_words(norm, head)});
  for (const auto& facet : proposed_facets) {
    const auto fw = coverage_words(facet, head);
    bool matched = false;
    for (auto& h : headings) {
      if (covers(fw, h.words)) {
        h.covered = true;
        matched = true;
      }
    }
    (matched ? gaps.matched : gaps.novel).push_back(facet);
  }
  // Missed: the headings of three pages or more that no facet covers, most
  // pages first, then alphabetically; shown as first written when the
  // subtopics know the heading.
  std::stable_sort(headings.begin(), headings.end(),
                   [](const Heading& x, const Heading& y) { return x.pages > y.pages; });
  for (const auto& h : headings) {
    if (gaps.missed.size() >= 8) break;
    if (h.pages < 3 || h.covered) continue;
    std::string shown = h.norm;
    for (const auto& [text, n] : analysis.subtopics)
      if (normalize_heading(text) == h.norm) {
        shown = text;
        break;
      }
    gaps.missed.push_back(shown);
  }
  return gaps;
}

}  // namespace serp_client
