// Competitor pages: reading them (directly, else through ScrapeOwl),
// extracting headings and body text with libmodest, and the TF-IDF terms of
// up to ten pages read by five workers.
#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <myencoding/encoding.h>
#include <myhtml/myhtml.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "research/serp_client.h"
#include "support/ascii.h"
#include "support/unicode.h"
#include "support/worker.h"

namespace serp_client {
namespace {

// Everything that is not the page's own content: removed before headings
// and text are read.
constexpr std::string_view BOILERPLATE =
    "nav, header, footer, aside, script, style, noscript, template, form, iframe, svg, "
    "button, select, textarea, [role=navigation], [role=banner], [role=contentinfo], "
    "[aria-hidden=true]";

// A browser's identity: many sites refuse clients that name none.
constexpr const char* USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0 Safari/537.36";

// Owners of the libmodest objects of one extraction.
struct Html {
  myhtml_t* myhtml = nullptr;
  myhtml_tree_t* tree = nullptr;
  mycss_t* css = nullptr;
  mycss_entry_t* entry = nullptr;
  modest_finder_t* finder = nullptr;
  Html() {
    myhtml = myhtml_create();
    if (!myhtml || myhtml_init(myhtml, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK)
      return;
    tree = myhtml_tree_create();
    if (tree && myhtml_tree_init(tree, myhtml) != MyHTML_STATUS_OK) {
      myhtml_tree_destroy(tree);
      tree = nullptr;
    }
    css = mycss_create();
    if (css && mycss_init(css) != MyCSS_STATUS_OK) {
      mycss_destroy(css, true);
      css = nullptr;
    }
    if (css) {
      entry = mycss_entry_create();
      if (entry && mycss_entry_init(css, entry) != MyCSS_STATUS_OK) {
        mycss_entry_destroy(entry, true);
        entry = nullptr;
      }
    }
    finder = modest_finder_create_simple();
  }
  ~Html() {
    if (finder) modest_finder_destroy(finder, true);
    if (entry) mycss_entry_destroy(entry, true);
    if (css) mycss_destroy(css, true);
    if (tree) myhtml_tree_destroy(tree);
    if (myhtml) myhtml_destroy(myhtml);
  }
  Html(const Html&) = delete;
  Html& operator=(const Html&) = delete;
  bool ready() const { return myhtml && tree && css && entry && finder; }

  // The elements under scope that match a selector list, in document order.
  std::vector<myhtml_tree_node_t*> select(myhtml_tree_node_t* scope, std::string_view selector) {
    std::vector<myhtml_tree_node_t*> out;
    mystatus_t status = 0;
    mycss_selectors_list_t* list = mycss_selectors_parse(
        mycss_entry_selectors(entry), MyENCODING_UTF_8, selector.data(), selector.size(), &status);
    if (!list) return out;
    myhtml_collection_t* found = nullptr;
    modest_finder_by_selectors_list(finder, scope, list, &found);
    if (found) {
      out.assign(found->list, found->list + found->length);
      myhtml_collection_destroy(found);
    }
    mycss_selectors_list_destroy(mycss_entry_selectors(entry), list, true);
    return out;
  }
};

bool is_block(myhtml_tag_id_t tag) {
  switch (tag) {
    case MyHTML_TAG_P:
    case MyHTML_TAG_DIV:
    case MyHTML_TAG_BR:
    case MyHTML_TAG_LI:
    case MyHTML_TAG_UL:
    case MyHTML_TAG_OL:
    case MyHTML_TAG_H1:
    case MyHTML_TAG_H2:
    case MyHTML_TAG_H3:
    case MyHTML_TAG_H4:
    case MyHTML_TAG_H5:
    case MyHTML_TAG_H6:
    case MyHTML_TAG_TABLE:
    case MyHTML_TAG_TR:
    case MyHTML_TAG_TD:
    case MyHTML_TAG_TH:
    case MyHTML_TAG_SECTION:
    case MyHTML_TAG_ARTICLE:
    case MyHTML_TAG_MAIN:
    case MyHTML_TAG_BLOCKQUOTE:
    case MyHTML_TAG_PRE:
    case MyHTML_TAG_DT:
    case MyHTML_TAG_DD:
    case MyHTML_TAG_FIGCAPTION:
    case MyHTML_TAG_HR: return true;
    default: return false;
  }
}

// The text under a node, blocks separated by a space. The walk goes through
// child, next-sibling and parent links, so no depth of nesting can exhaust
// the stack.
std::string text_of(myhtml_tree_node_t* root) {
  std::string out;
  auto gap = [&] {
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
  };
  myhtml_tree_node_t* node = myhtml_node_child(root);
  while (node) {
    const myhtml_tag_id_t tag = myhtml_node_tag_id(node);
    if (tag == MyHTML_TAG__TEXT) {
      size_t len = 0;
      const char* t = myhtml_node_text(node, &len);
      if (t) out.append(t, len);
    } else if (tag == MyHTML_TAG__COMMENT) {
      // skipped
    } else if (is_block(tag)) {
      gap();
    }
    myhtml_tree_node_t* child =
        (tag == MyHTML_TAG__TEXT || tag == MyHTML_TAG__COMMENT) ? nullptr : myhtml_node_child(node);
    if (child) {
      node = child;
      continue;
    }
    while (node && node != root && !myhtml_node_next(node)) {
      node = myhtml_node_parent(node);
      if (node && node != root && is_block(myhtml_node_tag_id(node))) gap();
    }
    if (!node || node == root) break;
    node = myhtml_node_next(node);
  }
  return out;
}

// The HTML tree builder spends time in the square of the nesting depth, so
// a hostile page of a few megabytes of unclosed elements could hold a worker
// for minutes. Before parsing, the depth is estimated in one linear pass
// (start tags up, end tags down; void elements, elements whose end tag may be
// left out, comments and script and style contents not counted); a page past
// MAX_NESTING is not parsed. Real pages stay far below it.
constexpr int MAX_NESTING = 3000;

bool too_deep(std::string_view html) {
  static const std::unordered_set<std::string> uncounted = {
      "area",  "base",  "br",     "col",      "embed",   "hr",       "img",  "input", "link",
      "meta",  "param", "source", "track",    "wbr",     "keygen",   "p",    "li",    "dt",
      "dd",    "tr",    "td",     "th",       "option",  "optgroup", "rb",   "rt",    "rp",
      "tbody", "thead", "tfoot",  "colgroup", "caption", "html",     "head", "body",  "!doctype"};
  int depth = 0;
  std::size_t i = 0;
  const std::size_t n = html.size();
  while (i < n) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const bool closing = html[lt + 1] == '/';
    std::size_t j = lt + (closing ? 2 : 1);
    std::string name;
    while (j < n && name.size() < 16) {
      const char c = html[j];
      if (!(ascii::is_alnum(c) || c == '!')) break;
      name.push_back(ascii::lower(c));
      ++j;
    }
    if (name.empty() || !(ascii::is_lower(name[0]) || name[0] == '!')) {
      i = lt + 1;
      continue;
    }
    const std::size_t gt = html.find('>', j);
    if (gt == std::string_view::npos) break;
    i = gt + 1;
    if (closing) {
      if (!uncounted.count(name) && depth > 0) --depth;
      continue;
    }
    if (name == "script" || name == "style" || name == "textarea" || name == "title") {
      const std::string close = "</" + name;
      std::size_t end = i;
      while (true) {
        end = html.find("</", end);
        if (end == std::string_view::npos) return depth > MAX_NESTING;
        bool match = end + close.size() <= n;
        for (std::size_t k = 0; match && k < close.size(); ++k) {
          match = ascii::lower(html[end + k]) == close[k];
        }
        if (match) break;
        end += 2;
      }
      i = end;
      continue;
    }
    if (uncounted.count(name) || html[gt - 1] == '/') continue;
    if (++depth > MAX_NESTING) return true;
  }
  return false;
}

enum class Walk { Into, Over, Stop };

// Visits the nodes under root in document order through child, next-sibling
// and parent links, so no depth of nesting can exhaust the stack; the
// visitor says whether to go into a node, past it, or to stop.
template <class Visit>
void walk_under(myhtml_tree_node_t* root, Visit visit) {
  myhtml_tree_node_t* node = myhtml_node_child(root);
  while (node) {
    const Walk next = visit(node);
    if (next == Walk::Stop) return;
    myhtml_tree_node_t* child = next == Walk::Into ? myhtml_node_child(node) : nullptr;
    if (child) {
      node = child;
      continue;
    }
    while (node && node != root && !myhtml_node_next(node)) node = myhtml_node_parent(node);
    if (!node || node == root) break;
    node = myhtml_node_next(node);
  }
}

bool text_or_comment(myhtml_tree_node_t* node) {
  const myhtml_tag_id_t tag = myhtml_node_tag_id(node);
  return tag == MyHTML_TAG__TEXT || tag == MyHTML_TAG__COMMENT;
}

// The h2 and h3 elements under root in document order.
std::vector<myhtml_tree_node_t*> headings_in(myhtml_tree_node_t* root) {
  std::vector<myhtml_tree_node_t*> out;
  walk_under(root, [&](myhtml_tree_node_t* node) {
    const myhtml_tag_id_t tag = myhtml_node_tag_id(node);
    if (tag == MyHTML_TAG_H2 || tag == MyHTML_TAG_H3) {
      out.push_back(node);  // a heading's own content is not searched again
      return Walk::Over;
    }
    return text_or_comment(node) ? Walk::Over : Walk::Into;
  });
  return out;
}

// White space of any kind collapsed to single spaces, ends trimmed.
std::string collapse(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool space = false;
  for (char c : s) {
    if (ascii::is_space(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  // No-break spaces and the other Unicode spaces too.
  if (out.find('\xC2') != std::string::npos || out.find('\xE2') != std::string::npos ||
      out.find('\xE3') != std::string::npos) {
    std::string joined;
    for (const auto& w : unicode::split_ws(out)) {
      if (!joined.empty()) joined.push_back(' ');
      joined += w;
    }
    return joined;
  }
  return out;
}

// The page's encoding: the Content-Type charset, a byte-order mark, the
// page's own <meta> declaration (the HTML standard's prescan), else UTF-8.
myencoding_t page_encoding(std::string_view html, std::string_view content_type) {
  myencoding_t enc = MyENCODING_DEFAULT;
  const auto pos = content_type.find("charset");
  if (pos != std::string_view::npos) {
    const std::string_view rest = content_type.substr(pos);
    if (myencoding_extracting_character_encoding_from_charset(rest.data(), rest.size(), &enc))
      return enc;
  }
  if (myencoding_detect_bom(html.data(), html.size(), &enc)) return enc;
  const std::size_t scan = std::min<std::size_t>(html.size(), 1024);
  enc = myencoding_prescan_stream_to_determine_encoding(html.data(), scan);
  if (enc != MyENCODING_NOT_DETERMINED && enc != MyENCODING_DEFAULT) return enc;
  return MyENCODING_UTF_8;
}

std::string short_url(const std::string& url) {
  const std::size_t n = unicode::length(url);
  return n <= 60 ? url : unicode::slice_from(url, static_cast<long>(n) - 60);
}

std::string attribute(myhtml_tree_node_t* node, const char* key) {
  myhtml_tree_attr_t* a = myhtml_attribute_by_key(node, key, std::char_traits<char>::length(key));
  if (!a) return "";
  size_t len = 0;
  const char* v = myhtml_attribute_value(a, &len);
  return v ? std::string(v, len) : std::string();
}

bool has_class(myhtml_tree_node_t* node, std::string_view cls) {
  const std::string all = attribute(node, "class");
  for (const auto& c : unicode::split_ws(all))
    if (c == cls) return true;
  return false;
}

// The page's main content: a main or article element, or any element whose
// roles name main (`<div role="main">`; role names are read in any case).
bool is_main_content(myhtml_tree_node_t* node) {
  const myhtml_tag_id_t tag = myhtml_node_tag_id(node);
  if (tag == MyHTML_TAG_MAIN || tag == MyHTML_TAG_ARTICLE) return true;
  if (text_or_comment(node)) return false;
  for (const auto& role : unicode::split_ws(attribute(node, "role")))
    if (ascii::iequals(role, "main")) return true;
  return false;
}

bool inside_main_content(myhtml_tree_node_t* node) {
  for (myhtml_tree_node_t* p = myhtml_node_parent(node); p; p = myhtml_node_parent(p))
    if (is_main_content(p)) return true;
  return false;
}

// Whether the main content lies under root.
bool holds_main_content(myhtml_tree_node_t* root) {
  bool found = false;
  walk_under(root, [&](myhtml_tree_node_t* node) {
    if (text_or_comment(node)) return Walk::Over;
    found = is_main_content(node);
    return found ? Walk::Stop : Walk::Into;
  });
  return found;
}

// True for a form or header that is the container of the page's article
// text: one inside the main content, one that holds the main content, or a
// form that holds most of the page's text.
bool keeps_article_text(myhtml_tree_node_t* node, std::size_t body_text) {
  const myhtml_tag_id_t tag = myhtml_node_tag_id(node);
  if (tag != MyHTML_TAG_FORM && tag != MyHTML_TAG_HEADER) return false;
  if (tag == MyHTML_TAG_HEADER && inside_main_content(node)) return true;
  if (holds_main_content(node)) return true;
  return tag == MyHTML_TAG_FORM && body_text > 0 && text_of(node).size() * 2 > body_text;
}

// Whether an address is a web page's: its scheme http or https, in any case.
bool http_or_https(std::string_view url) {
  return ascii::istarts_with(url, "http://") || ascii::istarts_with(url, "https://");
}

// Google wraps result links as "/url?q=<address>&..." on some pages.
std::string result_address(const std::string& href) {
  std::string url = href;
  if (url.starts_with("/url?")) {
    const auto q = url.find("q=");
    if (q == std::string::npos) return "";
    auto end = url.find('&', q);
    url = http::url_decode(
        url.substr(q + 2, end == std::string::npos ? std::string::npos : end - q - 2));
  }
  if (!http_or_https(url)) return "";
  const auto host_start = url.find("//") + 2;
  const std::string host =
      unicode::lower(url.substr(host_start, url.find('/', host_start) - host_start));
  if (host.find("google.") != std::string::npos) return "";  // Google's own links
  return url;
}

}  // namespace

// Google's results page, read with these rules (its markup has no published
// form, so they follow what the page has used for years and degrade to fewer
// results, never to an error): an organic result is a link that holds an h3,
// its title the h3's text; its snippet is the text of the ".VwiC3b" or
// "[data-sncf]" element of the nearest enclosing "div.g"; People Also Ask
// questions are the "data-q" attributes; related searches are the texts of
// the "/search" links at the foot of the page ("#botstuff").
SearchResults parse_google_results(std::string_view html, int num) {
  SearchResults out;
  out.results_page = false;
  Html doc;
  if (!doc.ready() || html.empty() || too_deep(html)) return out;
  if (myhtml_parse(doc.tree, MyENCODING_UTF_8, html.data(), html.size()) != MyHTML_STATUS_OK)
    return out;
  myhtml_tree_node_t* root = myhtml_tree_get_document(doc.tree);
  if (!root) return out;
  std::vector<std::string> seen;
  for (myhtml_tree_node_t* h3 : doc.select(root, "a[href] h3")) {
    if (static_cast<int>(out.organic.size()) >= num) break;
    myhtml_tree_node_t* link = myhtml_node_parent(h3);
    while (link && myhtml_node_tag_id(link) != MyHTML_TAG_A) link = myhtml_node_parent(link);
    if (!link) continue;
    const std::string url = result_address(attribute(link, "href"));
    if (url.empty() || std::find(seen.begin(), seen.end(), url) != seen.end()) continue;
    OrganicResult r;
    r.title = unicode::sanitize(collapse(text_of(h3)));
    r.url = url;
    myhtml_tree_node_t* box = myhtml_node_parent(link);
    while (box && !(myhtml_node_tag_id(box) == MyHTML_TAG_DIV && has_class(box, "g")))
      box = myhtml_node_parent(box);
    if (box) {
      auto snippet = doc.select(box, ".VwiC3b, [data-sncf]");
      if (!snippet.empty()) r.snippet = unicode::sanitize(collapse(text_of(snippet.front())));
    }
    if (r.title.empty()) continue;
    seen.push_back(url);
    out.organic.push_back(std::move(r));
  }
  // A page without results still has the results page's frame (the
  // results column, the footer of related searches).
  out.results_page =
      !out.organic.empty() || !doc.select(root, "#search, #rso, #botstuff").empty();
  for (myhtml_tree_node_t* q : doc.select(root, "[data-q]")) {
    std::string t = unicode::sanitize(collapse(attribute(q, "data-q")));
    if (!t.empty() && std::find(out.paa.begin(), out.paa.end(), t) == out.paa.end())
      out.paa.push_back(std::move(t));
  }
  for (myhtml_tree_node_t* a : doc.select(root, "#botstuff a[href^='/search']")) {
    std::string t = unicode::sanitize(collapse(text_of(a)));
    if (!t.empty() && std::find(out.related.begin(), out.related.end(), t) == out.related.end())
      out.related.push_back(std::move(t));
  }
  return out;
}

PageContent extract_page(std::string_view html, std::string_view content_type) {
  PageContent page;
  if (html.empty() || too_deep(html)) return page;
  Html doc;
  if (!doc.ready()) return page;
  const myencoding_t enc = page_encoding(html, content_type);
  if (myhtml_parse(doc.tree, enc, html.data(), html.size()) != MyHTML_STATUS_OK) return page;
  myhtml_tree_node_t* body = myhtml_tree_get_node_body(doc.tree);
  if (!body) return page;
  // The finder gives its matches selector by selector, not in document
  // order: only the outermost matches are removed (each takes its
  // descendants along), so no node is freed twice.
  std::vector<myhtml_tree_node_t*> junk = doc.select(body, BOILERPLATE);
  // A form or header that holds the page's article is its container, not
  // boilerplate: page builders wrap the whole body in one form, and
  // articles carry their title in a header of their own.
  const std::size_t body_text = text_of(body).size();
  std::erase_if(junk, [&](myhtml_tree_node_t* n) { return keeps_article_text(n, body_text); });
  const std::unordered_set<myhtml_tree_node_t*> marked(junk.begin(), junk.end());
  std::vector<myhtml_tree_node_t*> outermost;
  for (myhtml_tree_node_t* n : junk) {
    bool inside = false;
    for (myhtml_tree_node_t* p = myhtml_node_parent(n); p && !inside; p = myhtml_node_parent(p))
      inside = marked.count(p) > 0;
    if (!inside) outermost.push_back(n);
  }
  for (myhtml_tree_node_t* n : outermost) myhtml_node_delete_recursive(n);

  for (myhtml_tree_node_t* h : headings_in(body)) {
    std::string t = unicode::sanitize(collapse(text_of(h)));
    if (!t.empty()) page.headings.push_back(std::move(t));
  }
  page.text = unicode::sanitize(collapse(text_of(body)));
  // Counted as the terms are: scripts written without spaces count their
  // dictionary words, not their blanks.
  page.words = static_cast<int>(words(page.text).size());
  return page;
}

PageContent read_page(const std::string& url, const Services& services,
                      const std::string& scrapeowl_key, bool premium_proxies,
                      bool* asked_scrapeowl) {
  if (!http_or_https(url)) throw SerpError("only http and https addresses are read");

  std::string direct_failure;
  PageContent page;
  bool fallback_helps = true;
  try {
    http::Request req{.url = url,
                      .headers = {{"User-Agent", USER_AGENT},
                                  {"Accept", "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5"},
                                  {"Accept-Language", "en;q=0.9,*;q=0.5"}},
                      .connect_timeout = std::min(10.0, services.page_timeout),
                      .timeout = services.page_timeout,
                      .max_body_bytes = MAX_PAGE_BYTES,
                      .allow_destination = services.page_policy};
    const http::Response r = http::send(req);
    const std::string type = ascii::lower(r.content_type());
    if (!r.ok()) {
      direct_failure = "HTTP " + std::to_string(r.status);
    } else if (!type.empty() && type.find("html") == std::string::npos &&
               type.find("text/plain") == std::string::npos) {
      direct_failure = "not an HTML page";
      fallback_helps = false;
    } else if (too_deep(r.body)) {
      direct_failure = "the page is nested too deeply to read";
      fallback_helps = false;
    } else {
      page = extract_page(r.body, r.content_type());
      if (page.words > MIN_PAGE_WORDS || scrapeowl_key.empty()) return page;
    }
  } catch (const http::TransportError& e) {
    direct_failure = e.what();
    // A refused address stays refused; ScrapeOwl is not asked to fetch it.
    if (e.kind == http::FailureKind::BlockedDestination || e.kind == http::FailureKind::InvalidURL)
      fallback_helps = false;
  }
  if (scrapeowl_key.empty() || !fallback_helps) {
    if (direct_failure.empty()) return page;
    throw SerpError(direct_failure);
  }

  // ScrapeOwl: the key travels in the JSON body, never in the address.
  Json body = Json::object();
  body["api_key"] = scrapeowl_key;
  body["url"] = url;
  body["premium_proxies"] = premium_proxies;
  body["json_response"] = true;
  http::Request req = http::json_request("POST", services.scrapeowl_url, body);
  req.timeout = services.page_timeout;
  req.connect_timeout = std::min(10.0, services.page_timeout);
  req.max_body_bytes = MAX_PAGE_BYTES * 2;
  std::string owl_failure;
  if (asked_scrapeowl) *asked_scrapeowl = true;
  try {
    const http::Response r = http::send(req);
    if (r.status == 401 || r.status == 403) {
      owl_failure = "ScrapeOwl rejected the key";
    } else if (!r.ok()) {
      owl_failure = "ScrapeOwl HTTP " + std::to_string(r.status);
    } else {
      const auto j = json_io::try_parse(r.body);
      const std::string html = j && j->is_object() ? json_io::get_string(*j, "html") : "";
      const auto status = j && j->is_object() ? json_io::get_int(*j, "status", 200) : 0;
      if (!j || !j->is_object()) {
        owl_failure = "ScrapeOwl's answer is not JSON";
      } else if (status >= 400) {
        owl_failure = "ScrapeOwl: the page answered HTTP " + std::to_string(status);
      } else {
        PageContent owl = extract_page(html, "text/html; charset=utf-8");
        if (owl.words >= page.words) return owl;
        return page;
      }
    }
  } catch (const http::TransportError& e) {
    owl_failure = std::string("ScrapeOwl ") + e.what();
  }
  if (direct_failure.empty()) return page;  // the direct read had text, if little
  throw SerpError(direct_failure + "; " + owl_failure);
}

std::vector<PageRead> read_pages(const std::vector<std::string>& urls, const Services& services,
                                 const std::string& scrapeowl_key, bool premium_proxies,
                                 const std::function<void(std::size_t, const PageRead&)>& on_done) {
  std::vector<PageRead> out(urls.size());
  std::mutex done_mu;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < urls.size(); i = next++) {
      try {
        out[i].content =
            read_page(urls[i], services, scrapeowl_key, premium_proxies, &out[i].asked_scrapeowl);
        out[i].ok = true;
      } catch (const std::exception& e) {
        out[i].error = e.what();
      }
      if (on_done) {
        std::lock_guard lock(done_mu);
        try {
          on_done(i, out[i]);
        } catch (...) {
          // a failing observer must not end the worker
        }
      }
    }
  };
  std::vector<std::thread> threads;
  const std::size_t count = std::min<std::size_t>(urls.size(), PAGE_WORKERS);
  threads.reserve(count);
  // The readers share the calling worker's stop: they end with it.
  for (std::size_t t = 0; t < count; ++t)
    threads.emplace_back([&work, token = worker::current_stop_token()] {
      const worker::ScopedStopToken stop(token);
      work();
    });
  for (auto& t : threads) t.join();
  return out;
}

TermsResult research_terms(const TermsOptions& options) {
  TermsResult result;
  std::vector<std::string> urls;
  for (const auto& u : options.urls) {
    if (static_cast<int>(urls.size()) >= options.max_pages) break;
    std::string t = unicode::strip(u);
    if (!t.empty()) urls.push_back(std::move(t));
  }
  result.pages_tried = static_cast<int>(urls.size());
  // The lines come as each page completes; the caller's log is only ever
  // called by one worker at a time.
  auto on_done = [&](std::size_t i, const PageRead& page) {
    if (!options.log) return;
    const std::string shown = "    ..." + short_url(urls[i]) + ": ";
    if (!page.ok) {
      options.log(shown + "failed (" + page.error + ")");
    } else if (page.content.words > MIN_PAGE_WORDS) {
      options.log(shown + "read (" + std::to_string(page.content.words) + " words)");
    } else {
      options.log(shown + "no usable text");
    }
  };
  std::vector<PageRead> pages = read_pages(urls, options.services, options.scrapeowl_key,
                                           options.use_premium_proxies, on_done);
  std::vector<std::string> texts;
  for (auto& p : pages) {
    if (p.asked_scrapeowl) ++result.scrapeowl_requests;
    if (p.ok && p.content.words > MIN_PAGE_WORDS) texts.push_back(std::move(p.content.text));
  }
  result.pages_read = static_cast<int>(texts.size());
  // The summary says what was spent: the direct fetches are free, every
  // page asked of ScrapeOwl is billed.
  const std::string spent =
      result.scrapeowl_requests == 0
          ? "free fetch, no credits"
          : std::to_string(result.scrapeowl_requests) + " through ScrapeOwl, which bills credits";
  log_line(options.log, "  Read " + std::to_string(result.pages_read) + "/" +
                            std::to_string(result.pages_tried) + " competitor pages (" + spent +
                            ").");
  if (texts.size() >= 2) result.terms = tfidf_terms(texts, options.keyword, options.want);
  return result;
}

}  // namespace serp_client
