#include "writing/custom_writer_cleanup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "support/python_random.h"
#include "support/regex.h"
#include "support/unicode.h"
#include "writing/custom_writer_seo.h"

namespace custom_writer {
namespace {

using sv = std::string_view;
constexpr std::size_t npos = sv::npos;

// ---------------------------------------------------------------------------
// UTF-8 and character classes

// The code point at byte i and its length, as support's Unicode layer reads
// it (an invalid sequence is U+FFFD over its maximal subpart); ASCII inline.
char32_t decode(sv s, std::size_t i, std::size_t* len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *len = 1;
    return b0;
  }
  return unicode::decode(s, i, *len);
}

char32_t cp_at(sv s, std::size_t i) {
  std::size_t len = 0;
  return decode(s, i, &len);
}

// Start of the code point that ends at byte i (i > 0).
std::size_t prev_start(sv s, std::size_t i) {
  if (static_cast<unsigned char>(s[i - 1]) < 0x80) return i - 1;
  return unicode::previous_start(s, i);
}

bool is_ws(char32_t c) { return unicode::is_space(c); }
bool is_word(char32_t c) { return c == U'_' || unicode::is_alnum(c); }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t skip_ws(sv s, std::size_t i) {
  while (i < s.size()) {
    std::size_t len = 0;
    if (!is_ws(decode(s, i, &len))) break;
    i += len;
  }
  return i;
}

template <class Pred>
std::size_t skip_fwd(sv s, std::size_t i, Pred pred) {
  while (i < s.size()) {
    std::size_t len = 0;
    if (!pred(decode(s, i, &len))) break;
    i += len;
  }
  return i;
}

// Moves back from i over code points that satisfy pred.
template <class Pred>
std::size_t skip_back(sv s, std::size_t i, Pred pred) {
  while (i > 0) {
    std::size_t j = prev_start(s, i);
    if (!pred(cp_at(s, j))) break;
    i = j;
  }
  return i;
}

sv trim_view(sv s) {
  std::size_t a = skip_ws(s, 0);
  std::size_t b = skip_back(s, s.size(), is_ws);
  if (b <= a) return {};
  return s.substr(a, b - a);
}

std::string trim(sv s) { return std::string(trim_view(s)); }

std::string lstrip(sv s) { return std::string(s.substr(skip_ws(s, 0))); }

// Case-insensitive test of an ASCII literal (given in lower case) at byte i.
bool ci_at(sv s, std::size_t i, sv lit) {
  if (i > s.size() || s.size() - i < lit.size()) return false;
  for (std::size_t k = 0; k < lit.size(); ++k) {
    if (ascii_lower(s[i + k]) != lit[k]) return false;
  }
  return true;
}

bool lit_at(sv s, std::size_t i, sv lit, bool icase) {
  if (icase) return ci_at(s, i, lit);
  return i <= s.size() && s.size() - i >= lit.size() && s.compare(i, lit.size(), lit) == 0;
}

// A word boundary right after an ASCII word character at i - 1.
bool boundary_at(sv s, std::size_t i) { return i >= s.size() || !is_word(cp_at(s, i)); }

// Python's s[0].upper() + s[1:].
std::string upper_first(sv s) {
  if (s.empty()) return {};
  std::size_t len = 0;
  decode(s, 0, &len);
  return unicode::upper(s.substr(0, len)) + std::string(s.substr(len));
}

std::string replace_all(sv s, sv from, sv to) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    std::size_t j = s.find(from, i);
    if (j == npos) break;
    out.append(s.substr(i, j - i));
    out.append(to);
    i = j + from.size();
  }
  out.append(s.substr(i));
  return out;
}

// ---------------------------------------------------------------------------
// Scanners for tags and elements. Searches remember their last answer, so a
// run of openers without a closer costs one scan, not one per opener.

// First occurrence of a literal at or after a position, remembered.
class NextFinder {
 public:
  NextFinder(sv s, sv needle) : s_(s), needle_(needle) {}
  std::size_t at_or_after(std::size_t from) {
    if (valid_ && from >= from_ && (found_ == npos || found_ >= from)) return found_;
    from_ = from;
    found_ = from > s_.size() ? npos : s_.find(needle_, from);
    valid_ = true;
    return found_;
  }

 private:
  sv s_;
  sv needle_;
  std::size_t from_ = 0;
  std::size_t found_ = npos;
  bool valid_ = false;
};

// A closing tag "</name>" for one of the names, remembered the same way.
class CloseFinder {
 public:
  CloseFinder(sv s, std::vector<sv> names, bool icase)
      : s_(s), names_(std::move(names)), icase_(icase), slash_(s, "</") {}
  // Position of the first closing tag at or after from, or npos.
  std::size_t at_or_after(std::size_t from) {
    if (valid_ && from >= from_ && (found_ == npos || found_ >= from)) return found_;
    from_ = from;
    valid_ = true;
    std::size_t p = from;
    while (true) {
      p = slash_.at_or_after(p);
      if (p == npos) break;
      if (length_at(p)) break;
      ++p;
    }
    found_ = p;
    return found_;
  }
  std::size_t length_at(std::size_t p) const {
    for (sv n : names_) {
      if (lit_at(s_, p + 2, n, icase_) && p + 2 + n.size() < s_.size() &&
          s_[p + 2 + n.size()] == '>')
        return n.size() + 3;
    }
    return 0;
  }

 private:
  sv s_;
  std::vector<sv> names_;
  bool icase_;
  NextFinder slash_;
  std::size_t from_ = 0;
  std::size_t found_ = npos;
  bool valid_ = false;
};

// "<name" (one of the names, tried in order), an optional word boundary,
// anything but ">" and the first ">" — the shape "<name\b[^>]*>".
struct OpenTag {
  std::vector<sv> names;
  bool boundary = true;
  bool icase = true;
};

// End of the opening tag that starts at i, or npos.
std::size_t open_end(sv s, std::size_t i, const OpenTag& want, NextFinder& gt) {
  if (i >= s.size() || s[i] != '<') return npos;
  for (sv n : want.names) {
    if (!lit_at(s, i + 1, n, want.icase)) continue;
    std::size_t e = i + 1 + n.size();
    if (want.boundary && !boundary_at(s, e)) continue;
    std::size_t g = gt.at_or_after(e);
    if (g == npos) return npos;
    return g + 1;
  }
  return npos;
}

struct Elem {
  std::size_t start = npos, open_end = npos, close_start = npos, end = npos;
  sv inner(sv s) const { return s.substr(open_end, close_start - open_end); }
  sv whole(sv s) const { return s.substr(start, end - start); }
  sv open_tag(sv s) const { return s.substr(start, open_end - start); }
};

// The element "<name\b[^>]*>(.*?)</close>" (dot matching line breaks): an
// opening tag and the shortest content up to the first closing tag.
class ElemScanner {
 public:
  ElemScanner(sv s, OpenTag open, std::vector<sv> close_names)
      : s_(s),
        open_(std::move(open)),
        gt_(s, ">"),
        lt_(s, "<"),
        close_(s, std::move(close_names), open_.icase) {}

  // The first element that starts at or after from.
  std::optional<Elem> find(std::size_t from) {
    std::size_t i = from;
    while (true) {
      i = lt_.at_or_after(i);
      if (i == npos) return std::nullopt;
      if (auto e = at(i)) return e;
      if (exhausted_) return std::nullopt;
      ++i;
    }
  }
  // The element that starts exactly at i.
  std::optional<Elem> at(std::size_t i) {
    std::size_t oe = open_end(s_, i, open_, gt_);
    if (oe == npos) return std::nullopt;
    std::size_t c = close_.at_or_after(oe);
    if (c == npos) {
      exhausted_ = true;  // no closer after this opener, so none after a later one
      return std::nullopt;
    }
    return Elem{i, oe, c, c + close_.length_at(c)};
  }
  std::size_t open_at(std::size_t i) { return open_end(s_, i, open_, gt_); }
  std::size_t close_at_or_after(std::size_t p) { return close_.at_or_after(p); }
  std::size_t close_length(std::size_t p) const { return close_.length_at(p); }
  bool exhausted() const { return exhausted_; }

 private:
  sv s_;
  OpenTag open_;
  NextFinder gt_;
  NextFinder lt_;
  CloseFinder close_;
  bool exhausted_ = false;
};

// Every element, left to right and without overlap, replaced by fn(elem).
template <class F>
std::string sub_elems(sv s, ElemScanner& sc, F&& fn) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto e = sc.find(pos);
    if (!e) break;
    out.append(s.substr(pos, e->start - pos));
    out.append(fn(*e));
    pos = e->end;
  }
  out.append(s.substr(pos));
  return out;
}

const std::vector<sv> kH16 = {"h1", "h2", "h3", "h4", "h5", "h6"};

// Patterns made from a job's own text (SEO terms, the topic), compiled once
// and kept for the next article; bounded, since every job brings new ones.
rx::PatternCache& runtime_patterns() {
  static auto* cache = new rx::PatternCache(512);  // never destroyed: workers may outlive exit
  return *cache;
}

// Calls fn(start, end) for every tag "<[^>]+>", left to right.
template <class F>
void for_each_tag(sv s, F&& fn) {
  NextFinder gt(s, ">");
  std::size_t i = 0;
  while ((i = s.find('<', i)) != npos) {
    std::size_t g = gt.at_or_after(i + 1);
    if (g == npos) return;
    if (g == i + 1) {  // "<>" is no tag; the ">" starts nothing either
      i = g + 1;
      continue;
    }
    fn(i, g + 1);
    i = g + 1;
  }
}

std::string replace_tags(sv s, sv with) {
  std::string out;
  std::size_t pos = 0;
  for_each_tag(s, [&](std::size_t a, std::size_t b) {
    out.append(s.substr(pos, a - pos));
    out.append(with);
    pos = b;
  });
  out.append(s.substr(pos));
  return out;
}

// ---------------------------------------------------------------------------
// Markup masking: each protected region becomes NUL, its index in decimal
// and NUL. A NUL already in the text is masked as a region of its own, so
// every NUL in the working text belongs to a placeholder and nothing is lost.
// The stash holds views, so the text that was masked must outlive it.

struct Masked {
  std::string text;
  std::vector<sv> stash;  // views into the masked text's source (or literals)
};

void put_placeholder(std::string& out, std::vector<sv>& stash, sv region) {
  out += '\0';
  out += std::to_string(stash.size());
  out += '\0';
  stash.push_back(region);
}

void copy_masking_nul(sv s, std::string& out, std::vector<sv>& stash) {
  std::size_t pos = 0;
  while (true) {
    std::size_t z = s.find('\0', pos);
    if (z == npos) break;
    out.append(s.substr(pos, z - pos));
    put_placeholder(out, stash, sv("\0", 1));
    pos = z + 1;
  }
  out.append(s.substr(pos));
}

Masked mask_tags(sv s) {
  Masked m;
  std::size_t pos = 0;
  for_each_tag(s, [&](std::size_t a, std::size_t b) {
    copy_masking_nul(s.substr(pos, a - pos), m.text, m.stash);
    put_placeholder(m.text, m.stash, s.substr(a, b - a));
    pos = b;
  });
  copy_masking_nul(s.substr(pos), m.text, m.stash);
  return m;
}

std::string unmask(sv s, const std::vector<sv>& stash) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t z = s.find('\0', i);
    if (z == npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, z - i));
    std::size_t j = z + 1;
    std::size_t idx = 0;
    bool digits = false;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && idx < stash.size() + 1) {
      idx = idx * 10 + static_cast<std::size_t>(s[j] - '0');
      digits = true;
      ++j;
    }
    if (digits && j < s.size() && s[j] == '\0' && idx < stash.size()) {
      out.append(stash[idx]);
      i = j + 1;
    } else {
      out += '\0';
      i = z + 1;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reply unwrapping

bool is_quote(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'\u201C' || c == U'\u201D' || c == U'\u2018' ||
         c == U'\u2019';
}
bool is_ws_or_quote(char32_t c) { return is_ws(c) || is_quote(c); }

// One junk unit at i (a backtick or quote, a line-break tag, one white-space
// character, or the word html or json): its length, or 0.
std::size_t junk_unit(sv s, std::size_t i) {
  if (i >= s.size()) return 0;
  std::size_t len = 0;
  char32_t c = decode(s, i, &len);
  if (c == U'`' || is_quote(c) || is_ws(c)) return len;
  if (ci_at(s, i, "<br")) {
    std::size_t j = skip_ws(s, i + 3);
    if (j < s.size() && s[j] == '/') ++j;
    if (j < s.size() && s[j] == '>') return j + 1 - i;
    return 0;
  }
  if (ci_at(s, i, "html") || ci_at(s, i, "json")) return 4;
  return 0;
}

// ---------------------------------------------------------------------------
// Markdown to HTML helpers

// Bold Markdown, "\*\*(?!\s)(.+?)(?<!\s)\*\*" -> "<strong>\1</strong>", as a
// scanner: once an opener finds no closer before the end of its line, no
// later opener on that line can, so the line is skipped in one step.
std::string md_bold(sv s) {
  std::string out;
  std::size_t pos = 0, p = 0;
  while ((p = s.find("**", p)) != npos) {
    std::size_t first = p + 2;
    if (first >= s.size()) break;
    std::size_t len = 0;
    char32_t c = decode(s, first, &len);
    if (is_ws(c)) {
      ++p;
      continue;
    }
    std::size_t eol = s.find('\n', first);
    if (eol == npos) eol = s.size();
    std::size_t q = first + len;
    bool found = false;
    while ((q = s.find("**", q)) != npos && q < eol) {
      if (!is_ws(cp_at(s, prev_start(s, q)))) {
        found = true;
        break;
      }
      ++q;
    }
    if (!found) {
      p = eol;
      continue;
    }
    out.append(s.substr(pos, p - pos));
    out += "<strong>";
    out.append(s.substr(first, q - first));
    out += "</strong>";
    pos = p = q + 2;
  }
  out.append(s.substr(pos));
  return out;
}

bool looks_like_heading(sv s) {
  if (s.find('\n') != npos || s.find("<br") != npos) return false;
  std::string plain = trim(rx::sub(R"(</?(?:strong|em|b|i)>)", "", s));
  if (plain.empty()) return false;
  if (rx::cached(R"(\d{1,2}[.)]\s)").match(plain)) return false;
  if (rx::cached(R"((?:verse|scripture|reference)\s*[:\-])", rx::I).match(plain)) return false;
  if (rx::cached(R"([1-3]?\s?[A-Z][a-z]+\.?\s+\d+[:\d])").match(plain)) return false;
  std::vector<std::string> words = unicode::split_ws(plain);
  if (words.size() > 12) return false;
  char last = plain.back();
  if (std::strchr(".?!,:;", last) != nullptr && last != '\0') return false;
  std::size_t cap = 0;
  for (const auto& w : words) {
    if (!w.empty() && unicode::is_upper(cp_at(w, 0))) ++cap;
  }
  std::size_t need = std::max<std::size_t>(1, words.size() - 1);
  return cap >= need;
}

// ---------------------------------------------------------------------------
// Tables

std::string table_markup(const std::vector<std::string>& head,
                         const std::vector<std::vector<std::string>>& body) {
  std::string out = "<table><thead><tr>";
  for (const auto& c : head) out += "<th>" + c + "</th>";
  out += "</tr></thead><tbody>";
  for (const auto& row : body) {
    out += "<tr>";
    for (const auto& c : row) out += "<td>" + c + "</td>";
    out += "</tr>";
  }
  out += "</tbody></table>";
  return out;
}

std::vector<std::string> split_char(sv s, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    std::size_t j = s.find(sep, pos);
    if (j == npos) {
      out.emplace_back(s.substr(pos));
      break;
    }
    out.emplace_back(s.substr(pos, j - pos));
    pos = j + 1;
  }
  return out;
}

// Text of one line: the content of a paragraph that is the whole line, or
// the line itself, trimmed.
std::string line_text(sv line) {
  static const rx::Regex& re = rx::cached(R"(\s*<p\b[^>]*>(.*?)</p>\s*$)", rx::I | rx::S);
  if (line.find('<') != npos) {
    if (auto m = re.match(line)) return trim(m->group(1));
  }
  return trim(line);
}

bool is_pipe_row(sv t) {
  sv s = trim_view(t);
  return !s.empty() && s[0] == '|' && std::count(s.begin(), s.end(), '|') >= 2;
}

std::vector<std::string> md_cells(sv t) {
  sv s = trim_view(t);
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] == '|') ++a;
  while (b > a && s[b - 1] == '|') --b;
  std::vector<std::string> cells = split_char(s.substr(a, b - a), '|');
  for (auto& c : cells) c = trim(c);
  return cells;
}

bool is_separator(sv t) {
  if (!is_pipe_row(t)) return false;
  static const rx::Regex& cell_re = rx::cached("[:\\-\u2014\u2013\\s]+");
  for (const auto& c : md_cells(t)) {
    if (c.empty() || !cell_re.fullmatch(c)) return false;
    if (c.find('-') == npos && c.find("\u2014") == npos && c.find("\u2013") == npos) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Paragraph splitting helpers

bool is_void_element(sv name) {
  static const char* const kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                      "input", "link", "meta", "param", "source", "track", "wbr"};
  for (const char* v : kVoid) {
    if (name == v) return true;
  }
  return false;
}

// Name of a tag (lower case) and whether it opens or closes an element that
// can span text; an empty name for anything else (comments, void tags).
std::pair<std::string, int> tag_kind(sv tag) {
  // returns {name, +1 open, -1 close, 0 neither}
  std::size_t i = 1;
  int kind = 1;
  if (i < tag.size() && tag[i] == '/') {
    kind = -1;
    ++i;
  }
  std::string name;
  while (i < tag.size() &&
         (is_ascii_alpha(tag[i]) || (tag[i] >= '0' && tag[i] <= '9') || tag[i] == '-')) {
    name += ascii_lower(tag[i]);
    ++i;
  }
  if (name.empty() || !is_ascii_alpha(name[0])) return {"", 0};
  if (kind == 1 && (is_void_element(name) || (tag.size() >= 2 && tag[tag.size() - 2] == '/')))
    return {"", 0};
  return {name, kind};
}

// ---------------------------------------------------------------------------
// Outbound links

std::string host_key(sv host) {
  std::string h = unicode::lower(host);
  if (h.rfind("www.", 0) == 0) h.erase(0, 4);
  return h;
}

const rx::Regex& abs_url_re() { return rx::cached(R"(^\s*(?:https?:)?//([^/]+))", rx::I); }

bool is_external(sv href_raw, const std::string& site_host) {
  std::string href = trim(href_raw);
  if (href.empty()) return false;
  char c0 = href[0];
  if (c0 == '#' || c0 == '?' || c0 == '.') return false;
  if (c0 == '/' && !(href.size() > 1 && href[1] == '/')) return false;
  if (ci_at(href, 0, "mailto:") || ci_at(href, 0, "tel:") || ci_at(href, 0, "javascript:"))
    return false;
  static const rx::Regex& re = rx::cached(R"(^(?:https?:)?//([^/]+))", rx::I);
  auto m = re.search(href);
  if (!m) return false;
  if (!site_host.empty() && site_host == host_key(m->group(1))) return false;
  return true;
}

std::string fix_anchor(sv tag, const std::string& site_host) {
  // Attribute names are matched whole: the end of a longer name (data-href,
  // data-rel, data-target) must not decide whether a link is external, take
  // the tokens meant for rel, or stand in for a real target.
  static const rx::Regex& href_re = rx::cached(R"((?<![\w.:-])href\s*=\s*["']([^"']*)["'])", rx::I);
  static const rx::Regex& rel_re = rx::cached(R"((?<![\w.:-])rel\s*=\s*["']([^"']*)["'])", rx::I);
  static const rx::Regex& target_re = rx::cached(R"((?<![\w.:-])target\s*=)", rx::I);
  auto h = href_re.search(tag);
  if (!h || !is_external(h->group(1), site_host)) return std::string(tag);
  static const char* const kRequired[] = {"nofollow", "noopener", "noreferrer"};
  std::string out;
  if (auto r = rel_re.search(tag)) {
    std::vector<std::string> tokens = unicode::split_ws(r->group(1));
    for (const char* req : kRequired) {
      if (std::find(tokens.begin(), tokens.end(), req) == tokens.end()) tokens.emplace_back(req);
    }
    std::string joined;
    for (const auto& t : tokens) {
      if (!joined.empty()) joined += ' ';
      joined += t;
    }
    out = std::string(tag.substr(0, r->start())) + "rel=\"" + joined + "\"" +
          std::string(tag.substr(r->end()));
  } else {
    out = "<a rel=\"nofollow noopener noreferrer\"" + std::string(tag.substr(2));
  }
  if (!target_re.test(out)) out = "<a target=\"_blank\"" + out.substr(2);
  return out;
}

// ---------------------------------------------------------------------------
// List regrouping helpers

struct Item {
  std::size_t start, text_start, text_end, end;  // within the section body
};

// Every numbered item paragraph "<p\b[^>]*>\s*\d{1,3}[.)]\s*(.*?)</p>".
std::vector<Item> find_items(sv body) {
  std::vector<Item> items;
  ElemScanner sc(body, OpenTag{{"p"}, true, true}, {"p"});
  NextFinder lt(body, "<");
  std::size_t i = 0;
  while (true) {
    i = lt.at_or_after(i);
    if (i == npos) break;
    std::size_t oe = sc.open_at(i);
    if (oe == npos) {
      ++i;
      continue;
    }
    std::size_t q = skip_ws(body, oe);
    std::size_t digits = 0;
    while (digits < 3 && q < body.size()) {
      std::size_t len = 0;
      char32_t c = decode(body, q, &len);
      if (!unicode::is_decimal(c)) break;
      q += len;
      ++digits;
    }
    if (digits == 0 || q >= body.size() || (body[q] != '.' && body[q] != ')')) {
      ++i;
      continue;
    }
    std::size_t ts = skip_ws(body, q + 1);
    std::size_t c = sc.close_at_or_after(ts);
    if (c == npos) break;
    std::size_t end = c + sc.close_length(c);
    items.push_back({i, ts, c, end});
    i = end;
  }
  return items;
}

std::size_t count_p_open(sv body) {
  std::size_t n = 0;
  std::size_t i = 0;
  while ((i = body.find('<', i)) != npos) {
    if (ci_at(body, i + 1, "p") && boundary_at(body, i + 2)) ++n;
    ++i;
  }
  return n;
}

bool is_list_section(sv body) {
  std::size_t items = find_items(body).size();
  if (items < 2) return false;
  std::size_t p = count_p_open(body);
  return items >= std::max<std::size_t>(2, (3 * p) / 5);
}

}  // namespace

// ===========================================================================
// Reply unwrapping and title split

std::string strip_fences(std::string_view text) {
  sv t = trim_view(text);
  // Leading: quotes and white space, one to three backticks, a language tag,
  // quotes and white space (the optional line feed is white space).
  {
    std::size_t p = skip_fwd(t, 0, is_ws_or_quote);
    std::size_t b = 0;
    while (b < 3 && p + b < t.size() && t[p + b] == '`') ++b;
    if (b > 0) {
      p += b;
      while (p < t.size() && is_ascii_alpha(t[p])) ++p;
      p = skip_fwd(t, p, is_ws_or_quote);
      t = t.substr(p);
    }
  }
  // Trailing: the leftmost start from which quotes/white space, one to three
  // backticks and quotes/white space reach the end.
  {
    std::size_t a = skip_back(t, t.size(), is_ws_or_quote);
    std::size_t k = 0;
    while (k < a && t[a - k - 1] == '`') ++k;
    if (k > 0) {
      std::size_t start = k > 3 ? a - 3 : skip_back(t, a - k, is_ws_or_quote);
      t = t.substr(0, start);
    }
  }
  t = t.substr(skip_fwd(t, 0, is_ws_or_quote));
  t = t.substr(0, skip_back(t, t.size(), is_ws_or_quote));
  return trim(t);
}

std::string strip_leading_junk_fragment(std::string_view content) {
  if (content.empty()) return std::string(content);
  sv c = content;
  // A paragraph holding nothing but junk.
  {
    std::size_t p = skip_ws(c, 0);
    if (ci_at(c, p, "<p")) {
      std::size_t gt = c.find('>', p + 2);
      if (gt != npos) {
        std::size_t q = gt + 1;
        std::size_t units = 0;
        for (std::size_t u; (u = junk_unit(c, q)) > 0; q += u) ++units;
        if (units > 0 && ci_at(c, q, "</p>")) c = c.substr(skip_ws(c, q + 4));
      }
    }
  }
  // Junk directly in front of the first tag: the longest run of junk units
  // that is followed by "<".
  {
    std::size_t q = 0;
    std::size_t best = npos;
    for (std::size_t u; (u = junk_unit(c, q)) > 0;) {
      q += u;
      if (q < c.size() && c[q] == '<') best = q;
    }
    if (best != npos) c = c.substr(best);
  }
  return lstrip(c);
}

GeneratedArticle parse_title_body(std::string_view text, long long tokens) {
  GeneratedArticle art;
  art.tokens_used = tokens;
  std::string title;
  std::string body(text);
  static const rx::Regex& title_re = rx::cached(R"re(^\{"title":"([^"]+)"\}\s*)re", rx::M);
  if (auto m = title_re.search(text)) {
    title = m->str(1);
    body = trim(std::string(text.substr(0, m->start())) + std::string(text.substr(m->end())));
  }
  if (title.empty()) {
    ElemScanner sc(body, OpenTag{{"h1", "h2"}, false, true}, {"h1", "h2"});
    if (auto e = sc.find(0)) title = trim(replace_tags(e->inner(body), ""));
  }
  body = normalize_to_html(body);
  body = strip_leading_junk_fragment(body);
  art.title = detemplate_title(trim(title));
  art.content = std::move(body);
  return art;
}

// ===========================================================================
// Markdown to HTML

namespace {

// Blocks cut at blank lines, joined again (with one line feed) wherever an
// inline element opened in one block is closed in a later one, so that no
// opening tag ends up in one paragraph and its closing tag in the next.
std::vector<std::string> join_open_inline(std::vector<std::string> blocks) {
  static const char* const kInline[] = {"strong", "em",   "b",   "i",   "a",
                                        "span",   "code", "u",   "s",   "mark",
                                        "small",  "sub",  "sup", "del", "ins"};
  constexpr std::size_t kCount = sizeof kInline / sizeof kInline[0];
  static const rx::Regex& tag_re = rx::cached(
      R"(<(/?)(strong|em|b|i|a|span|code|u|s|mark|small|sub|sup|del|ins)\b[^>]*>)", rx::I);
  auto index_of = [](std::string_view name) {
    const std::string low = unicode::lower(name);
    for (std::size_t k = 0; k < kCount; ++k)
      if (low == kInline[k]) return k;
    return kCount;
  };
  const std::size_t n = blocks.size();
  std::vector<std::array<long, kCount>> opens(n), closes(n);
  for (std::size_t b = 0; b < n; ++b) {
    opens[b].fill(0);
    closes[b].fill(0);
    for (const auto& m : tag_re.finditer(blocks[b])) {
      const std::size_t k = index_of(m.group(2));
      if (k == kCount) continue;
      if (m.group(1).empty()) {
        ++opens[b][k];
      } else {
        ++closes[b][k];
      }
    }
  }
  // Closing tags still to come after each block, per element.
  std::vector<std::array<long, kCount>> later(n + 1);
  later[n].fill(0);
  for (std::size_t b = n; b-- > 0;)
    for (std::size_t k = 0; k < kCount; ++k) later[b][k] = later[b + 1][k] + closes[b][k];
  std::vector<std::string> out;
  std::array<long, kCount> open{};
  for (std::size_t b = 0; b < n; ++b) {
    // Some element is still open and is closed in this block or a later one.
    bool carry = false;
    for (std::size_t k = 0; k < kCount; ++k) carry = carry || open[k] > 0;
    if (carry && !out.empty()) {
      out.back() += "\n" + blocks[b];
    } else {
      out.push_back(std::move(blocks[b]));
    }
    for (std::size_t k = 0; k < kCount; ++k) {
      open[k] = std::max(0L, open[k] + opens[b][k] - closes[b][k]);
      // An element that is never closed later does not hold blocks together.
      open[k] = std::min(open[k], later[b + 1][k]);
    }
  }
  return out;
}

}  // namespace

std::string normalize_to_html(std::string_view content) {
  if (content.empty()) return std::string(content);
  std::string text = trim(content);

  // Inline Markdown, with every tag masked so that attribute values (an
  // address holding "_a_" or "*") are never rewritten.
  {
    Masked m = mask_tags(text);
    std::string t = std::move(m.text);
    t = md_bold(t);
    t = rx::sub(R"((?<![\w*])\*(?!\s)([^*\n]+?)(?<!\s)\*(?![\w*]))", R"(<em>\1</em>)", t);
    t = rx::sub(R"((?<!\w)_(?!\s)([^_\n]+?)(?<!\s)_(?!\w))", R"(<em>\1</em>)", t);
    t = rx::sub(R"(`([^`\n]+?)`)", R"(<code>\1</code>)", t);
    text = unmask(t, m.stash);
  }

  // "#" heading lines: "#" -> h2, "##" -> h3, "###" -> h4.
  text = rx::sub(R"((?m)^[^\S\n]*(#{1,3})[^\S\n]+(.+?)[^\S\n]*#*[^\S\n]*$)",
                 [](const rx::Match& mm) {
                   std::size_t level = std::min<std::size_t>(mm.group(1).size() + 1, 4);
                   std::string l = std::to_string(level);
                   return "<h" + l + ">" + trim(mm.group(2)) + "</h" + l + ">";
                 },
                 text);

  text = rx::sub(R"((?m)^\s*(?:-{3,}|\*{3,}|_{3,})\s*$)", "", text);
  text = rx::sub(R"(<hr\s*/?>)", "", text, 0, rx::I);

  static const rx::Regex& block_tag = rx::cached(
      R"(^\s*<(?:/?)(?:h[1-6]|p|ul|ol|li|blockquote|table|thead|tbody|tr|td|th|div|figure|pre|section)\b)",
      rx::I);
  std::vector<std::string> blocks = join_open_inline(rx::split(R"(\n\s*\n)", text));
  std::string out;
  bool first = true;
  for (const auto& raw : blocks) {
    std::string b = trim(raw);
    if (b.empty()) continue;
    std::string emitted;
    if (block_tag.search(b)) {
      emitted = std::move(b);
    } else if (looks_like_heading(b)) {
      emitted = "<h2>" + trim(rx::sub(R"(</?(?:strong|em|b|i)>)", "", b)) + "</h2>";
    } else {
      emitted = "<p>" + replace_all(b, "\n", "<br>\n") + "</p>";
    }
    if (!first) out += "\n\n";
    out += emitted;
    first = false;
  }
  out = rx::sub(R"(<p>\s*</p>)", "", out);
  return trim(out);
}

// ===========================================================================
// Duplicate title and topic-question repair

namespace {

std::string title_norm(sv s) {
  std::string low = unicode::lower(replace_tags(s, ""));
  std::string out;
  for (char c : low) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

bool starts_with(sv s, sv p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }

}  // namespace

std::string strip_duplicate_title_heading(std::string_view content,
                                          const std::vector<std::string>& titles) {
  std::string text = trim(content);
  if (text.empty()) return text;
  std::vector<std::string> needles;
  for (const auto& t : titles) {
    std::string n = title_norm(t);
    if (n.size() >= 4) needles.push_back(std::move(n));
  }
  bool removed = false;
  {
    ElemScanner sc(text, OpenTag{{"h1", "h2", "h3"}, true, true}, {"h1", "h2", "h3"});
    sv tv = text;
    text = sub_elems(tv, sc, [&](const Elem& e) -> std::string {
      std::string whole(e.whole(tv));
      if (removed) return whole;
      std::string h = title_norm(e.inner(tv));
      if (h.empty()) return whole;
      for (const auto& n : needles) {
        if (h == n || (n.size() >= 12 && starts_with(h, n)) ||
            (h.size() >= 12 && starts_with(n, h))) {
          removed = true;
          return {};
        }
      }
      return whole;
    });
  }
  text = rx::sub(R"(^\s*(?:<p>\s*</p>\s*)?<h1\b[^>]*>.*?</h1>\s*)", "", text, 1, rx::I | rx::S);
  // Every remaining h1 tag becomes h2, attributes untouched.
  {
    sv tv = text;
    std::string out;
    NextFinder gt(tv, ">");
    std::size_t pos = 0, i = 0;
    while ((i = tv.find('<', i)) != npos) {
      std::size_t j = i + 1;
      if (j < tv.size() && tv[j] == '/') ++j;
      if (ci_at(tv, j, "h1") && boundary_at(tv, j + 2)) {
        std::size_t g = gt.at_or_after(j + 2);
        if (g == npos) break;
        out.append(tv.substr(pos, i - pos));
        out += '<';
        out.append(tv.substr(i + 1, j - i - 1));
        out += "h2";
        out.append(tv.substr(j + 2, g + 1 - (j + 2)));
        pos = g + 1;
        i = g + 1;
        continue;
      }
      ++i;
    }
    out.append(tv.substr(pos));
    text = std::move(out);
  }
  return trim(text);
}

std::string fix_topic_question_in_prose(std::string_view content, std::string_view topic) {
  if (content.empty() || topic.empty()) return std::string(content);
  std::string base = trim(unicode::rstrip_chars(topic, " ?!."));
  if (base.empty() || topic.find('?') == npos) return std::string(content);
  try {
    const rx::Regex re = runtime_patterns().get("((?i:" + rx::escape(base) + R"())\?(?=\s+[a-z]))");
    // Only the prose: a tag's attribute values (an address holding the topic
    // and a "?") are masked and come back unchanged.
    Masked m = mask_tags(content);
    return unmask(re.sub(R"(\1)", m.text), m.stash);
  } catch (const rx::RegexError&) {
    return std::string(content);  // a topic the pattern cannot hold changes nothing
  }
}

// ===========================================================================
// Markdown table conversion

std::string convert_markdown_tables(std::string_view content) {
  if (content.empty() || content.find('|') == npos) return std::string(content);
  std::vector<sv> lines;
  {
    std::size_t pos = 0;
    while (true) {
      std::size_t j = content.find('\n', pos);
      if (j == npos) {
        lines.push_back(content.substr(pos));
        break;
      }
      lines.push_back(content.substr(pos, j - pos));
      pos = j + 1;
    }
  }
  const std::size_t n = lines.size();
  // Only a line with a "|" can be a row, so only those are read; whether
  // another line is blank is asked only right after a row.
  std::vector<std::string> text(n);
  std::vector<char> pipe(n), sep(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (lines[k].find('|') == npos) continue;
    text[k] = line_text(lines[k]);
    pipe[k] = is_pipe_row(text[k]);
    sep[k] = pipe[k] && is_separator(text[k]);
  }
  std::vector<signed char> blank_known(n, -1);
  auto blank = [&](std::size_t k) {
    if (blank_known[k] < 0) {
      const bool b = lines[k].find('|') == npos ? line_text(lines[k]).empty() : text[k].empty();
      blank_known[k] = b ? 1 : 0;
    }
    return blank_known[k] == 1;
  };
  // run_end[k]: for a pipe row k, the line where the run through k stops;
  // next_sep[k]: the first separator row at or after k.
  std::vector<std::size_t> run_end(n + 1, 0), next_sep(n + 1, n);
  for (std::size_t k = n; k-- > 0;) {
    next_sep[k] = sep[k] ? k : next_sep[k + 1];
    if (!pipe[k]) continue;
    std::size_t j = k + 1;
    if (j < n && pipe[j]) {
      run_end[k] = run_end[j];
    } else if (j < n && blank(j)) {
      std::size_t nb = j;  // the first line after the blank ones
      while (nb < n && blank(nb)) ++nb;
      run_end[k] = (nb < n && pipe[nb]) ? run_end[nb] : j;
    } else {
      run_end[k] = j;
    }
  }
  std::vector<std::string> out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    if (!pipe[i]) {
      out.emplace_back(lines[i]);
      ++i;
      continue;
    }
    const std::size_t j = run_end[i];
    const std::size_t s = sep[i] ? i : next_sep[i + 1];
    // No separator, a separator as the first row, or pipe rows above the
    // header row: this line stays as text and the next one is looked at
    // afresh, so rows above the header are kept rather than dropped.
    std::size_t header = npos;
    if (!sep[i] && s < j) {
      header = s - 1;
      while (!pipe[header]) --header;
    }
    if (header != i) {
      out.emplace_back(lines[i]);
      ++i;
      continue;
    }
    std::vector<std::vector<std::string>> rows;
    for (std::size_t k = s + 1; k < j; ++k) {
      if (pipe[k]) rows.push_back(md_cells(text[k]));
    }
    out.push_back(table_markup(md_cells(text[header]), rows));
    // The run's own trailing lines end at its last row.
    std::size_t last = j;
    while (last > i && !pipe[last - 1]) --last;
    i = last;
  }
  std::string joined;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) joined += '\n';
    joined += out[k];
  }
  return joined;
}

// ===========================================================================
// Leaked table repair

std::string fix_markdown_tables(std::string_view content) {
  if (content.find('|') == npos) return std::string(content);
  static const rx::Regex& row_re = rx::cached(R"(\|(.+)\|$)");
  static const rx::Regex& sep_re = rx::cached("^\\|?[\\s:|\\-\u2013\u2014]+\\|?$");
  static const rx::Regex& br_re = rx::cached(R"(<br\s*/?>)");
  ElemScanner sc(content, OpenTag{{"p"}, false, false}, {"p"});
  return sub_elems(content, sc, [&](const Elem& e) -> std::string {
    std::string whole(e.whole(content));
    sv inner = e.inner(content);
    if (inner.find('|') == npos) return whole;
    std::vector<std::string> rows;
    for (const auto& part : br_re.split(inner)) {
      std::string t = trim(replace_tags(part, ""));
      if (t.empty()) continue;
      auto m = row_re.match(t);
      if (!m) return whole;
      rows.push_back(m->str(1));
    }
    if (rows.size() < 3) return whole;
    if (!sep_re.match("|" + rows[1] + "|")) return whole;
    auto cells = [](sv row) {
      std::vector<std::string> c = split_char(row, '|');
      for (auto& x : c) x = trim(x);
      return c;
    };
    std::vector<std::vector<std::string>> body;
    for (std::size_t k = 2; k < rows.size(); ++k) body.push_back(cells(rows[k]));
    return table_markup(cells(rows[0]), body);
  });
}

// ===========================================================================
// Heading levels and FAQ nesting

namespace {

const rx::Regex& relevel_re() { return rx::cached(R"((<\s*/?\s*)h([1-6])\b)", rx::I); }

std::string nest_faq_questions(const std::string& content) {
  if (content.empty()) return content;
  static const rx::Regex& faq_re =
      rx::cached(R"(<h([2-5])\b[^>]*>\s*(?:frequently asked questions|faqs?)\s*</h[2-5]>)", rx::I);
  auto m = faq_re.search(content);
  if (!m) return content;
  const int faq_level = m->group(1)[0] - '0';
  std::string head = content.substr(0, m->end());
  std::string tail = relevel_re().sub(
      [&](const rx::Match& mm) -> std::string {
        if (mm.group(2)[0] - '0' != faq_level) return mm.str(0);
        return mm.str(1) + "h" + std::to_string(std::min(6, faq_level + 1));
      },
      sv(content).substr(m->end()));
  return head + tail;
}

}  // namespace

std::string normalize_heading_levels(std::string_view content) {
  if (content.empty()) return std::string(content);
  std::vector<int> levels;
  for (const auto& m : rx::cached(R"(<h([1-6])\b)", rx::I).finditer(content))
    levels.push_back(m.group(1)[0] - '0');
  if (levels.empty()) return std::string(content);
  std::string text(content);
  if (std::find(levels.begin(), levels.end(), 1) != levels.end()) {
    text = rx::sub(R"((<\s*/?\s*)h1\b)", R"(\1h2)", text, 0, rx::I);
    for (auto& l : levels) {
      if (l == 1) l = 2;
    }
  }
  if (std::find(levels.begin(), levels.end(), 2) != levels.end()) return text;
  const int shift = *std::min_element(levels.begin(), levels.end()) - 2;
  text = relevel_re().sub(
      [&](const rx::Match& mm) {
        int lvl = mm.group(2)[0] - '0';
        return mm.str(1) + "h" + std::to_string(std::max(2, std::min(6, lvl - shift)));
      },
      text);
  return nest_faq_questions(text);
}

// ===========================================================================
// Heading insertion

namespace {

std::string heading_from(sv p, sv topic) {
  std::string t = replace_tags(p, " ");
  t = trim(rx::sub(R"(\s+)", " ", t));
  t = rx::sub(R"(^\s*\d{1,3}[.)]\s*)", "", t);
  if (auto m = rx::search(R"((?<=[.!?])\s)", t)) t = t.substr(0, m->start());
  t = rx::sub(
      R"(^(?:when|while|although|though|as|if|because|since|however|moreover|furthermore|in|for|with|the|a|an)\b[^,]{0,40},\s*)",
      "", t, 1, rx::I);
  std::vector<std::string> words = unicode::split_ws(t);
  std::string six;
  for (std::size_t k = 0; k < words.size() && k < 6; ++k) {
    if (k) six += ' ';
    six += words[k];
  }
  six = unicode::rstrip_chars(six, ".,;:!?\u2014- ");
  six = trim(sv(six).substr(0, unicode::byte_offset(six, 60)));
  if (six.empty() || rx::cached(R"([\d\W]+)").fullmatch(six)) {
    return topic.empty() ? std::string("Overview") : unicode::title(topic);
  }
  return upper_first(six);
}

}  // namespace

std::string ensure_headings(std::string_view content, std::string_view topic, int every) {
  return ensure_headings(content,
                         EnsureHeadingsOptions{.topic = std::string(topic), .every = every});
}

std::string ensure_headings(std::string_view content, const EnsureHeadingsOptions& opts) {
  if (content.empty()) return std::string(content);
  // Numbered-list articles are left alone.
  {
    ElemScanner sc(content, OpenTag{{"p"}, true, true}, {"p"});
    static const rx::Regex& num_re = rx::cached(R"(\s*\d{1,3}[.)]\s)");
    std::size_t paragraphs = 0, numbered = 0, pos = 0;
    while (auto e = sc.find(pos)) {
      ++paragraphs;
      if (num_re.match(replace_tags(e->inner(content), ""))) ++numbered;
      pos = e->end;
    }
    if (paragraphs > 0 &&
        static_cast<double>(numbered) >= std::max(3.0, 0.3 * static_cast<double>(paragraphs)))
      return std::string(content);
  }
  {
    std::size_t h3 = 0, i = 0;
    while ((i = content.find('<', i)) != npos) {
      if (ci_at(content, i + 1, "h3") && boundary_at(content, i + 3)) ++h3;
      ++i;
    }
    if (h3 >= 3) return std::string(content);
  }
  // Blocks: headings, paragraphs and div elements; the text between them is
  // kept as it is.
  ElemScanner hs(content, OpenTag{kH16, true, true}, kH16);
  ElemScanner ps(content, OpenTag{{"p"}, true, true}, {"p"});
  ElemScanner ds(content, OpenTag{{"div"}, true, true}, {"div"});
  static const rx::Regex& is_heading = rx::cached(R"(\s*<h[1-6]\b)", rx::I);
  static const rx::Regex& is_para = rx::cached(R"(\s*<p\b)", rx::I);
  std::string out;
  int run = 0;
  auto emit_piece = [&](sv piece) {
    if (is_heading.match(piece)) {
      out.append(piece);
      run = 0;
    } else if (is_para.match(piece)) {
      if (run >= opts.every) {
        out += "\n\n<h2>" + heading_from(piece, opts.topic) + "</h2>\n\n";
        run = 0;
      }
      out.append(piece);
      ++run;
    } else {
      out.append(piece);
    }
  };
  std::size_t pos = 0, i = 0;
  NextFinder lt(content, "<");
  while ((i = lt.at_or_after(i)) != npos) {
    std::optional<Elem> e = hs.at(i);
    if (!e) e = ps.at(i);
    if (!e) e = ds.at(i);
    if (!e) {
      ++i;
      continue;
    }
    emit_piece(content.substr(pos, i - pos));
    emit_piece(e->whole(content));
    pos = i = e->end;
  }
  emit_piece(content.substr(pos));
  return out;
}

// ===========================================================================
// Outbound link attributes

std::string enforce_outbound_nofollow(std::string_view content, std::string_view site_url) {
  return enforce_outbound_nofollow(content, NofollowOptions{.site_url = std::string(site_url)});
}

std::string enforce_outbound_nofollow(std::string_view content, const NofollowOptions& opts) {
  if (content.empty()) return std::string(content);
  {
    bool found = false;
    for (std::size_t i = content.find('<'); i != npos; i = content.find('<', i + 1)) {
      if (i + 2 < content.size() && (content[i + 1] == 'a' || content[i + 1] == 'A') &&
          content[i + 2] == ' ') {
        found = true;
        break;
      }
    }
    if (!found) return std::string(content);
  }
  std::string site_host;
  if (!opts.site_url.empty()) {
    std::string u = trim(opts.site_url);
    if (auto m = abs_url_re().search(u)) site_host = host_key(m->group(1));
  }
  std::string out;
  NextFinder gt(content, ">");
  OpenTag a{{"a"}, true, true};
  std::size_t pos = 0, i = 0;
  while ((i = content.find('<', i)) != npos) {
    std::size_t oe = open_end(content, i, a, gt);
    if (oe == npos) {
      ++i;
      continue;
    }
    out.append(content.substr(pos, i - pos));
    out.append(fix_anchor(content.substr(i, oe - i), site_host));
    pos = i = oe;
  }
  out.append(content.substr(pos));
  return out;
}

// ===========================================================================
// List section regrouping

namespace detail {

int group_spread(int per_section) {
  if (per_section <= 6) return 1;
  // The integer nearest to per_section * 0.15, halves to the even neighbour.
  long long num = 3LL * per_section;
  long long q = num / 20, r = num % 20;
  long long rounded = q;
  if (2 * r > 20 || (2 * r == 20 && (q % 2) != 0)) rounded = q + 1;
  return static_cast<int>(std::max<long long>(1, rounded));
}

std::vector<int> draw_group_sizes(int total, int per_section, std::string_view seed_key) {
  std::vector<int> sizes;
  if (total <= 0 || per_section < 1) return sizes;
  const int spread = group_spread(per_section);
  std::string seed =
      std::string(seed_key) + "|" + std::to_string(total) + "|" + std::to_string(per_section);
  python_random::Random rng(seed);
  long long remaining = total;
  while (true) {
    if (remaining <= static_cast<long long>(per_section) + spread) {
      sizes.push_back(static_cast<int>(remaining));
      break;
    }
    long long d = rng.randint(-spread, spread);
    int size = static_cast<int>(std::max<long long>(2, per_section + d));
    sizes.push_back(size);
    remaining -= size;
  }
  const int threshold = std::max(2, per_section / 2);
  if (sizes.size() >= 2 && sizes.back() < threshold) {
    sizes[sizes.size() - 2] += sizes.back();
    sizes.pop_back();
  }
  return sizes;
}

}  // namespace detail

std::string regroup_list_sections(std::string_view content, int per_section,
                                  std::string_view seed_key) {
  return regroup_list_sections(content, per_section,
                               RegroupOptions{.seed_key = std::string(seed_key)});
}

std::string regroup_list_sections(std::string_view content, int per_section,
                                  const RegroupOptions& opts) {
  if (content.empty() || per_section < 2) return std::string(content);
  struct Section {
    std::size_t hs, he, be;  // heading [hs, he), body [he, be)
  };
  std::vector<Section> secs;
  {
    ElemScanner sc(content, OpenTag{{"h2"}, true, true}, {"h2"});
    std::size_t pos = 0;
    while (auto e = sc.find(pos)) {
      if (!secs.empty()) secs.back().be = e->start;
      secs.push_back({e->start, e->end, content.size()});
      pos = e->end;
    }
  }
  if (secs.empty()) return std::string(content);
  auto heading = [&](const Section& s) { return content.substr(s.hs, s.he - s.hs); };
  auto body = [&](const Section& s) { return content.substr(s.he, s.be - s.he); };

  std::vector<char> flag(secs.size());
  std::size_t list_count = 0;
  for (std::size_t k = 0; k < secs.size(); ++k) {
    flag[k] = is_list_section(body(secs[k]));
    if (flag[k]) ++list_count;
  }
  if (list_count < 2) return std::string(content);
  std::size_t r0 = 0;
  while (!flag[r0]) ++r0;
  std::size_t r1 = r0;
  while (r1 < secs.size() && flag[r1]) ++r1;

  // Items of the region in order. A table standing among the items travels
  // with the item before it (or with the first item), so regrouping never
  // drops table rows.
  std::vector<sv> headings;
  std::vector<std::string> items;
  std::vector<std::vector<std::string>> tables_after;  // per item
  std::vector<std::string> tables_before_first;
  for (std::size_t k = r0; k < r1; ++k) {
    headings.push_back(heading(secs[k]));
    sv b = body(secs[k]);
    std::vector<Item> found = find_items(b);
    std::vector<std::pair<std::size_t, std::string>> tables;  // start offset, text
    {
      ElemScanner ts(b, OpenTag{{"table"}, true, true}, {"table"});
      std::size_t pos = 0;
      while (auto e = ts.find(pos)) {
        // A table that holds an item, or stands inside an item's own text,
        // already travels with that item.
        bool overlaps_item = std::any_of(found.begin(), found.end(), [&](const Item& it) {
          return (it.start >= e->start && it.start < e->end) ||
                 (e->start >= it.start && e->start < it.end);
        });
        if (!overlaps_item) tables.emplace_back(e->start, std::string(e->whole(b)));
        pos = e->end;
      }
    }
    std::size_t t = 0;
    for (const Item& it : found) {
      while (t < tables.size() && tables[t].first < it.start) {
        if (items.empty()) {
          tables_before_first.push_back(std::move(tables[t].second));
        } else {
          tables_after.back().push_back(std::move(tables[t].second));
        }
        ++t;
      }
      items.push_back(trim(b.substr(it.text_start, it.text_end - it.text_start)));
      tables_after.emplace_back();
    }
    for (; t < tables.size(); ++t) {
      if (items.empty()) {
        tables_before_first.push_back(std::move(tables[t].second));
      } else {
        tables_after.back().push_back(std::move(tables[t].second));
      }
    }
  }
  const int total = static_cast<int>(items.size());
  if (total <= per_section) return std::string(content);

  std::vector<int> sizes = detail::draw_group_sizes(total, per_section, opts.seed_key);
  static const rx::Regex& close_re = rx::cached(R"((</h2>)$)", rx::I);
  std::string regrouped;
  std::size_t pos = 0;
  int counter = 1;
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    std::string block;
    if (g < headings.size()) {
      block = std::string(headings[g]);
    } else {
      block = close_re.sub(R"( (cont.)\1)", headings[g % headings.size()], 1);
    }
    block += "\n\n";
    std::string body_text;
    auto add = [&](const std::string& piece) {
      if (!body_text.empty()) body_text += "\n\n";
      body_text += piece;
    };
    if (g == 0) {
      for (const auto& t : tables_before_first) add(t);
    }
    for (int k = 0; k < sizes[g]; ++k, ++pos) {
      add("<p>" + std::to_string(counter + k) + ". " + items[pos] + "</p>");
      for (const auto& t : tables_after[pos]) add(t);
    }
    counter += sizes[g];
    block += body_text;
    if (g) regrouped += "\n\n";
    regrouped += block;
  }

  std::string out(content.substr(0, secs[0].hs));
  for (std::size_t k = 0; k < r0; ++k)
    out.append(content.substr(secs[k].hs, secs[k].be - secs[k].hs));
  out += "\n\n";
  out += regrouped;
  out += "\n\n";
  for (std::size_t k = r1; k < secs.size(); ++k)
    out.append(content.substr(secs[k].hs, secs[k].be - secs[k].hs));
  return out;
}

// ===========================================================================
// Paragraph splitting

std::string split_long_paragraphs(std::string_view content, int max_sentences) {
  return split_long_paragraphs(content, SplitParagraphsOptions{.max_sentences = max_sentences});
}

std::string split_long_paragraphs(std::string_view content, const SplitParagraphsOptions& opts) {
  if (content.empty()) return std::string(content);
  {
    bool has_p = false;
    for (std::size_t i = content.find('<'); i != npos; i = content.find('<', i + 1)) {
      if (i + 1 < content.size() && (content[i + 1] == 'p' || content[i + 1] == 'P')) {
        has_p = true;
        break;
      }
    }
    if (!has_p) return std::string(content);
  }
  const std::size_t max_s = static_cast<std::size_t>(std::max(1, opts.max_sentences));
  static const rx::Regex& sentence_re =
      rx::cached(R"(.*?[.!?]["')\]]?(?=\s+[A-Z0-9"']|\s*$)|.+$)", rx::S);
  ElemScanner sc(content, OpenTag{{"p"}, true, true}, {"p"});
  return sub_elems(content, sc, [&](const Elem& e) -> std::string {
    std::string whole(e.whole(content));
    Masked m = mask_tags(e.inner(content));
    std::string masked = trim(m.text);
    struct Sentence {
      std::size_t start, end;
    };
    std::vector<Sentence> sentences;
    // Sentences are the contiguous spans up to each match end, so bytes the
    // pattern cannot step over (invalid UTF-8) stay with their sentence.
    auto add_sentence = [&](std::size_t from, std::size_t to) {
      sv piece = sv(masked).substr(from, to - from);
      std::size_t a = skip_ws(piece, 0);
      std::size_t b = skip_back(piece, piece.size(), is_ws);
      if (b > a) sentences.push_back({from + a, from + b});
    };
    std::size_t prev = 0;
    for (const auto& mm : sentence_re.finditer(masked)) {
      add_sentence(prev, mm.end());
      prev = mm.end();
    }
    if (prev < masked.size()) add_sentence(prev, masked.size());
    if (sentences.size() <= max_s) return whole;

    // Element pairs (opening and closing placeholder positions); a cut
    // between two sentences is allowed only where no element spans it.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    {
      std::vector<std::pair<std::string, std::size_t>> open;
      std::size_t i = 0;
      while ((i = masked.find('\0', i)) != npos) {
        std::size_t j = masked.find('\0', i + 1);
        if (j == npos) break;
        std::size_t idx = std::stoul(masked.substr(i + 1, j - i - 1));
        auto [name, kind] = tag_kind(m.stash[idx]);
        if (kind > 0) {
          open.emplace_back(name, i);
        } else if (kind < 0) {
          for (std::size_t k = open.size(); k-- > 0;) {
            if (open[k].first == name) {
              pairs.emplace_back(open[k].second, i);
              open.resize(k);
              break;
            }
          }
        }
        i = j + 1;
      }
    }
    // Units: runs of sentences with no allowed cut inside.
    std::vector<std::vector<std::size_t>> units;
    for (std::size_t k = 0; k < sentences.size(); ++k) {
      bool cut = k == 0;
      if (!cut) {
        std::size_t x = sentences[k].start;
        cut = std::none_of(pairs.begin(), pairs.end(),
                           [&](const auto& pr) { return pr.first < x && pr.second >= x; });
      }
      if (cut) units.emplace_back();
      units.back().push_back(k);
    }
    const std::size_t n = units.size();
    if (n <= max_s) return whole;
    const std::size_t g = (n + max_s - 1) / max_s;
    const std::size_t base = n / g, extra = n % g;
    std::string open_tag(e.open_tag(content));
    std::string out;
    std::size_t u = 0;
    for (std::size_t gi = 0; gi < g; ++gi) {
      std::size_t take = base + (gi < extra ? 1 : 0);
      std::string text;
      for (std::size_t t = 0; t < take; ++t, ++u) {
        for (std::size_t k : units[u]) {
          if (!text.empty()) text += ' ';
          text.append(masked, sentences[k].start, sentences[k].end - sentences[k].start);
        }
      }
      if (gi) out += '\n';
      out += open_tag + trim(unmask(text, m.stash)) + "</p>";
    }
    return out;
  });
}

// ===========================================================================
// SEO term bolding

std::string bold_seo_terms(std::string_view content, const std::vector<std::string>& terms,
                           const BoldTermsOptions& opts) {
  if (content.empty() || terms.empty()) return std::string(content);

  // Protect headings, links, existing bold, scripts, style sheets, and every
  // other tag or comment.
  Masked m;
  {
    ElemScanner hs(content, OpenTag{kH16, true, true}, kH16);
    ElemScanner as(content, OpenTag{{"a"}, true, true}, {"a"});
    ElemScanner bs(content, OpenTag{{"strong", "b"}, true, true}, {"strong", "b"});
    ElemScanner ss(content, OpenTag{{"script"}, true, true}, {"script"});
    // A style sheet is protected like a script: a bold element inside its
    // rules would break them.
    ElemScanner st(content, OpenTag{{"style"}, true, true}, {"style"});
    NextFinder gt(content, ">");
    std::size_t pos = 0, i = 0;
    while ((i = content.find('<', i)) != npos) {
      std::optional<Elem> e = hs.at(i);
      if (!e) e = as.at(i);
      if (!e) e = bs.at(i);
      if (!e) e = ss.at(i);
      if (!e) e = st.at(i);
      std::size_t end = npos;
      if (e) {
        end = e->end;
      } else {
        std::size_t g = gt.at_or_after(i + 1);
        if (g == npos) break;
        if (g > i + 1) end = g + 1;
      }
      if (end == npos) {
        ++i;
        continue;
      }
      copy_masking_nul(content.substr(pos, i - pos), m.text, m.stash);
      put_placeholder(m.text, m.stash, content.substr(i, end - i));
      pos = i = end;
    }
    copy_masking_nul(content.substr(pos), m.text, m.stash);
  }

  // Longest terms first, equal lengths in the given order, one per spelling.
  std::vector<std::string> cleaned;
  for (const auto& t : terms) {
    std::string c = trim(t);
    if (!c.empty()) cleaned.push_back(std::move(c));
  }
  std::stable_sort(cleaned.begin(), cleaned.end(), [](const std::string& a, const std::string& b) {
    return unicode::length(a) > unicode::length(b);
  });
  std::vector<std::string> ordered, seen;
  for (auto& t : cleaned) {
    std::string low = unicode::lower(t);
    if (std::find(seen.begin(), seen.end(), low) != seen.end()) continue;
    seen.push_back(std::move(low));
    ordered.push_back(std::move(t));
  }

  std::string work = std::move(m.text);
  int bolded = 0;
  for (const auto& term : ordered) {
    if (bolded >= opts.max_total) break;
    if (opts.max_per_term <= 0) break;
    std::optional<rx::Regex> compiled;
    try {
      compiled = runtime_patterns().get("(?<!\\w)(" + rx::escape(term) + ")(?!\\w)", rx::I);
    } catch (const rx::RegexError&) {
      continue;  // a term the pattern cannot hold is not bolded
    }
    const rx::Regex& re = *compiled;
    int count = 0;
    std::size_t scanned = 0;
    bool inside = false;  // inside a placeholder at `scanned`
    std::string next;
    std::size_t pos = 0;
    // Matches one at a time, left to right: the search stops as soon as the
    // term has its bold, rather than finding every later occurrence first.
    // A term is never empty, so no match is empty.
    for (std::size_t from = 0; count < opts.max_per_term;) {
      auto mm = re.search(work, from);
      if (!mm) break;
      const std::size_t at = mm->start();
      from = mm->end();
      // Every NUL opens or closes a placeholder.
      if (std::count(work.begin() + static_cast<std::ptrdiff_t>(scanned),
                     work.begin() + static_cast<std::ptrdiff_t>(at), '\0') %
              2 !=
          0)
        inside = !inside;
      scanned = at;
      if (inside || mm->group(0).find('\0') != npos) continue;
      next.append(work, pos, at - pos);
      put_placeholder(next, m.stash, "<strong>");
      next.append(mm->group(0));
      put_placeholder(next, m.stash, "</strong>");
      pos = from;
      ++count;
    }
    if (count > 0) {
      next.append(work, pos, npos);
      work = std::move(next);
      ++bolded;
    }
  }
  return unmask(work, m.stash);
}

}  // namespace custom_writer
