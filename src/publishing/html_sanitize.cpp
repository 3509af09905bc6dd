#include "publishing/html_sanitize.h"

#include <gumbo.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/ascii.h"
#include "support/unicode.h"

namespace html_sanitize {

namespace {

using Names = std::unordered_set<std::string_view>;

// ---------------------------------------------------------------------------
// Input: valid UTF-8 without NUL.

std::string prepare(std::string_view html) {
  std::string s = unicode::is_valid_utf8(html) ? std::string(html) : unicode::sanitize(html);
  if (s.find('\0') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Nesting bound. A tree builder checks the open elements on every tag, so a
// document nested thousands of levels deep costs it time in the square of its
// size (and its recursive clean-up the stack). Before parsing, one linear scan
// follows the tags roughly as the tree builder will and leaves out the start
// tags that would open an element past MAX_DEPTH levels, or a formatting
// element past MAX_FORMATTING unclosed ones (the tree builder reopens those
// in every following block). Only start tags are ever left out; what the scan
// gets wrong costs fidelity on absurd input, never safety: the output is
// always an allow-listed tree serialised afresh.

constexpr std::size_t MAX_DEPTH = 256;
constexpr std::size_t MAX_FORMATTING = 8;

// Attribute bound. The tokenizer compares every new attribute of a tag with
// the ones before it (duplicates are dropped), so one tag with thousands of
// attributes costs it time in their square. The scan keeps the first
// MAX_ATTRIBUTES of a tag and leaves out any whose name is longer than
// MAX_ATTRIBUTE_NAME or whose value is longer than MAX_ATTRIBUTE_VALUE bytes
// (no attribute an article keeps comes near either). A tag that never ends
// is left out with the rest of the input: the tokenizer drops it at the end
// of the input too.
constexpr std::size_t MAX_ATTRIBUTES = 64;
constexpr std::size_t MAX_ATTRIBUTE_NAME = 64;
constexpr std::size_t MAX_ATTRIBUTE_VALUE = 16384;
constexpr int NOAHS_ARK = 3;  // identical formatting elements the tree builder keeps

const Names VOID_ELEMENTS = {"area",  "base",  "br",     "col",      "embed",  "hr",    "img",
                             "input", "image", "keygen", "link",     "meta",   "param", "source",
                             "track", "wbr",   "frame",  "basefont", "bgsound"};
const Names RAW_TEXT = {"script",   "style",    "xmp",      "iframe", "noembed",
                        "noframes", "noscript", "textarea", "title"};
const Names FORMATTING = {"a",    "b", "big",   "code",   "em",     "font", "i",
                          "nobr", "s", "small", "strike", "strong", "tt",   "u"};
// "button" bounds only a paragraph's scope; counting it everywhere makes the
// scan close less, never more, than the tree builder.
const Names SCOPE_BOUNDARIES = {"table",  "td",     "th",       "caption", "marquee", "object",
                                "applet", "template", "svg",    "math",    "button"};
// Elements the tree builder treats as special: an end tag of another element
// does not close past them, and the formatting element an end tag closes
// keeps the ones inside it open.
const Names SPECIAL_ELEMENTS = {
    "address", "applet",   "area",     "article",   "aside",    "base",    "basefont", "bgsound",
    "blockquote", "body",  "br",       "button",    "caption",  "center",  "col",      "colgroup",
    "dd",      "details",  "dir",      "div",       "dl",       "dt",      "embed",    "fieldset",
    "figcaption", "figure", "footer",  "form",      "frame",    "frameset", "h1",      "h2",
    "h3",      "h4",       "h5",       "h6",        "head",     "header",  "hgroup",   "hr",
    "html",    "iframe",   "img",      "input",     "keygen",   "li",      "link",     "listing",
    "main",    "marquee",  "menu",     "meta",      "nav",      "noembed", "noframes", "noscript",
    "object",  "ol",       "p",        "param",     "plaintext", "pre",    "search",   "section",
    "select",  "source",   "style",    "summary",   "table",    "tbody",   "td",       "template",
    "textarea", "tfoot",   "th",       "thead",     "title",    "tr",      "track",    "ul",
    "wbr",     "xmp",      "svg",      "math"};
// End tags that close their element wherever it is in scope, through special
// elements too.
const Names CLOSES_IN_SCOPE = {
    "address", "article", "aside",  "blockquote", "button",  "center", "details", "dialog",
    "dir",     "div",     "dl",     "fieldset",   "figcaption", "figure", "footer", "header",
    "hgroup",  "listing", "main",   "menu",       "nav",     "ol",     "pre",     "search",
    "section", "summary", "ul",     "form",       "p",       "li",     "dd",      "dt",
    "h1",      "h2",      "h3",     "h4",         "h5",      "h6",     "applet",  "marquee",
    "object",  "table",   "tbody",  "thead",      "tfoot",   "tr",     "td",      "th",
    "caption", "colgroup", "select", "svg",       "math"};
const Names CLOSES_P = {
    "address", "article", "aside",    "blockquote", "center", "details", "dialog", "dir",
    "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "form",   "h1",
    "h2",      "h3",      "h4",       "h5",         "h6",     "header",  "hgroup", "hr",
    "li",      "dd",      "dt",       "listing",    "main",   "menu",    "nav",    "ol",
    "p",       "pre",     "section",  "summary",    "table",  "ul",      "xmp",    "plaintext"};

// What the scan needs to know of a tag name, looked up once per tag.
enum ScanKind : unsigned {
  K_VOID = 1u << 0,
  K_RAW_TEXT = 1u << 1,
  K_CLOSES_P = 1u << 2,
  K_FORMATTING = 1u << 3,
  K_BOUNDARY = 1u << 4,
  K_SPECIAL = 1u << 5,
  K_CLOSES_IN_SCOPE = 1u << 6,
};

unsigned scan_kind(std::string_view name) {
  static const std::unordered_map<std::string_view, unsigned> table = [] {
    std::unordered_map<std::string_view, unsigned> t;
    for (auto [set, bit] : {std::pair{&VOID_ELEMENTS, K_VOID}, std::pair{&RAW_TEXT, K_RAW_TEXT},
                            std::pair{&CLOSES_P, K_CLOSES_P}, std::pair{&FORMATTING, K_FORMATTING},
                            std::pair{&SCOPE_BOUNDARIES, K_BOUNDARY},
                            std::pair{&SPECIAL_ELEMENTS, K_SPECIAL},
                            std::pair{&CLOSES_IN_SCOPE, K_CLOSES_IN_SCOPE}})
      for (std::string_view n : *set) t[n] |= bit;
    return t;
  }();
  auto it = table.find(name);
  return it == table.end() ? 0u : it->second;
}

class NestingBound {
 public:
  explicit NestingBound(std::string_view s) : s_(s) {}

  std::string run() {
    out_.reserve(s_.size());
    std::size_t i = 0;
    while (i < s_.size()) {
      const std::size_t lt = s_.find('<', i);
      if (lt == std::string_view::npos) break;
      out_.append(s_.substr(i, lt - i));
      i = lt;
      const std::size_t end = token(lt);
      if (end == std::string_view::npos) {  // runs to the end of the input
        if (!unended_tag_) out_.append(s_.substr(lt));
        return std::move(out_);
      }
      i = end;
    }
    out_.append(s_.substr(std::min(i, s_.size())));
    return std::move(out_);
  }

 private:
  struct Open {
    std::string name;
    bool boundary;
    bool special;
    bool blocks_item;  // special, and not address, div or p: a list item start stops here
    bool formatting;
  };

  // The token at s_[lt] ('<') handled; returns where the scan goes on.
  std::size_t token(std::size_t lt) {
    const std::string_view rest = s_.substr(lt);
    if (rest.substr(0, 4) == "<!--") return copy_to(lt, comment_end(lt));
    if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
      if (foreign_ > 0 && rest.substr(0, 9) == "<![CDATA[") {
        const std::size_t e = s_.find("]]>", lt + 9);
        return copy_to(lt, e == std::string_view::npos ? e : e + 3);
      }
      return copy_to(lt, after_gt(lt + 2));
    }
    if (rest.size() > 2 && rest[1] == '/') {
      if (!ascii::is_alpha(rest[2])) return copy_to(lt, after_gt(lt + 2));
      std::size_t name_end = lt + 2;
      const std::string name = read_name(name_end);
      const std::size_t end = tag_end(name_end);
      if (end == std::string_view::npos) return unended();
      end_tag(name, scan_kind(name));
      out_.append(s_.substr(lt, name_end - lt));
      append_attributes(name_end, end);
      return end;
    }
    if (rest.size() > 1 && ascii::is_alpha(rest[1])) {
      std::size_t name_end = lt + 1;
      const std::string name = read_name(name_end);
      const std::size_t end = tag_end(name_end);
      if (end == std::string_view::npos) return unended();
      const unsigned kind = scan_kind(name);
      if (!start_tag(name, kind, name_end, end)) return end;  // left out
      out_.append(s_.substr(lt, name_end - lt));
      append_attributes(name_end, end);
      if (name == "plaintext" && foreign_ == 0) return std::string_view::npos;
      if ((kind & K_RAW_TEXT) && foreign_ == 0) {
        const std::size_t close = raw_text_end(end, name);
        return copy_to(end, close);
      }
      return end;
    }
    out_ += '<';
    return lt + 1;
  }

  std::size_t copy_to(std::size_t from, std::size_t end) {
    if (end == std::string_view::npos) return end;
    out_.append(s_.substr(from, end - from));
    return end;
  }

  std::size_t after_gt(std::size_t from) const {
    const std::size_t gt = s_.find('>', from);
    return gt == std::string_view::npos ? gt : gt + 1;
  }

  std::size_t comment_end(std::size_t lt) const {
    const std::size_t body = lt + 4;
    if (s_.compare(body, 1, ">") == 0) return body + 1;
    if (s_.compare(body, 2, "->") == 0) return body + 2;
    for (std::size_t d = s_.find("--", body); d != std::string_view::npos;
         d = s_.find("--", d + 1)) {
      if (s_.compare(d + 2, 1, ">") == 0) return d + 3;
      if (s_.compare(d + 2, 2, "!>") == 0) return d + 4;
    }
    return std::string_view::npos;
  }

  std::string read_name(std::size_t& i) const {
    const std::size_t start = i;
    while (i < s_.size() && !ascii::is_html_space(s_[i]) && s_[i] != '/' && s_[i] != '>') ++i;
    return ascii::lower(s_.substr(start, i - start));
  }

  // One attribute of a tag as the tokenizer reads it: its name and its value
  // (with quotes) as source spans.
  struct Attribute {
    std::size_t start, name_end, value_start, end;
  };

  // Past the '>' that ends a tag whose attributes begin at i; npos: never
  // ends. Collects the attributes the bound keeps in attributes_, and sets
  // trimmed_ when it left any out.
  std::size_t tag_end(std::size_t i) {
    attributes_.clear();
    trimmed_ = false;
    while (i < s_.size()) {
      const char c = s_[i];
      if (c == '>') return i + 1;
      if (ascii::is_html_space(c) || c == '/') {
        ++i;
        continue;
      }
      Attribute a{i, 0, 0, 0};
      ++i;  // an attribute name, which may begin with '='
      while (i < s_.size() && !ascii::is_html_space(s_[i]) && s_[i] != '/' && s_[i] != '>' &&
             s_[i] != '=')
        ++i;
      a.name_end = a.value_start = a.end = i;
      std::size_t j = i;
      while (j < s_.size() && ascii::is_html_space(s_[j])) ++j;
      if (j < s_.size() && s_[j] == '=') {
        ++j;
        while (j < s_.size() && ascii::is_html_space(s_[j])) ++j;
        a.value_start = j;
        if (j < s_.size() && (s_[j] == '"' || s_[j] == '\'')) {
          const std::size_t q = s_.find(s_[j], j + 1);
          if (q == std::string_view::npos) return q;
          j = q + 1;
        } else {
          while (j < s_.size() && !ascii::is_html_space(s_[j]) && s_[j] != '>') ++j;
        }
        i = a.end = j;
      }
      if (attributes_.size() < MAX_ATTRIBUTES && a.name_end - a.start <= MAX_ATTRIBUTE_NAME &&
          a.end - a.value_start <= MAX_ATTRIBUTE_VALUE + 2) {
        attributes_.push_back(a);
      } else {
        trimmed_ = true;
      }
    }
    return std::string_view::npos;
  }

  // A tag that never ends: it and the rest of the input are left out.
  std::size_t unended() {
    unended_tag_ = true;
    return std::string_view::npos;
  }

  // The attribute text of the tag from i (after its name) to end (past its
  // '>'): as written, or only the attributes the bound keeps.
  void append_attributes(std::size_t i, std::size_t end) {
    if (!trimmed_) {
      out_.append(s_.substr(i, end - i));
      return;
    }
    for (const Attribute& a : attributes_) {
      out_ += ' ';
      out_.append(s_.substr(a.start, a.end - a.start));
    }
    if (end >= 2 && s_[end - 2] == '/') out_ += " /";
    out_ += '>';
  }

  std::string attributes_identity(std::size_t i, std::size_t end) const {
    if (!trimmed_) return std::string(s_.substr(i, end - i));
    std::string id;
    for (const Attribute& a : attributes_) {
      id += ' ';
      id.append(s_.substr(a.start, a.end - a.start));
    }
    return id;
  }

  std::size_t raw_text_end(std::size_t from, const std::string& name) const {
    for (std::size_t at = s_.find("</", from); at != std::string_view::npos;
         at = s_.find("</", at + 2)) {
      const std::size_t after = at + 2 + name.size();
      if (after > s_.size()) return std::string_view::npos;
      if (ascii::lower(s_.substr(at + 2, name.size())) != name) continue;
      if (after == s_.size() || ascii::is_html_space(s_[after]) || s_[after] == '/' ||
          s_[after] == '>')
        return at;
    }
    return std::string_view::npos;
  }

  long top_boundary() const {
    return boundaries_.empty() ? -1 : static_cast<long>(boundaries_.back());
  }

  // Index of the innermost open element of that name that an end tag reaches; -1: none.
  long in_scope(const std::string& name) const {
    auto it = where_.find(name);
    if (it == where_.end() || it->second.empty()) return -1;
    const long at = static_cast<long>(it->second.back());
    return at >= top_boundary() ? at : -1;
  }

  // Whether an element of that kind lies above stack position `at`.
  static bool above(const std::vector<std::size_t>& positions, long at) {
    return !positions.empty() && static_cast<long>(positions.back()) > at;
  }

  long innermost(std::initializer_list<const char*> names) const {
    long best = -1;
    for (const char* n : names) {
      auto it = where_.find(n);
      if (it != where_.end() && !it->second.empty())
        best = std::max(best, static_cast<long>(it->second.back()));
    }
    return best;
  }

  // Pops the stack down to `index`. A formatting element closed on the way
  // (by a paragraph's end, say) is closed explicitly in the output: the tree
  // builder would keep it in its list and open a copy of it, attributes and
  // all, in every block that follows, which makes a short input cost memory
  // in the square of its length. `by_end_tag`: the element at `index` is
  // closed by the end tag being read.
  void pop_to(long index, bool by_end_tag = false) {
    while (index >= 0 && stack_.size() > static_cast<std::size_t>(index)) {
      const Open& top = stack_.back();
      if (top.formatting && !(by_end_tag && stack_.size() == static_cast<std::size_t>(index) + 1)) {
        out_ += "</";
        out_ += top.name;
        out_ += '>';
        forget_formatting(top.name);
      }
      where_[top.name].pop_back();
      if (top.boundary) boundaries_.pop_back();
      if (top.special) specials_.pop_back();
      if (top.blocks_item) item_stops_.pop_back();
      if (top.name == "svg" || top.name == "math") --foreign_;
      stack_.pop_back();
    }
  }

  void forget_formatting(const std::string& name) {
    auto it = open_formatting_.find(name);
    if (it == open_formatting_.end() || it->second.empty()) return;
    int& n = formatting_[it->second.back()];
    if (--n < NOAHS_ARK && active_formatting_ > 0) --active_formatting_;
    it->second.pop_back();
  }

  // Closes what a start tag of this name implicitly ends.
  void implied_ends(const std::string& name, unsigned kind) {
    if (foreign_ > 0) return;
    auto close_within = [&](std::initializer_list<const char*> closable,
                            std::initializer_list<const char*> limits) {
      const long at = innermost(closable);
      if (at >= 0 && at > innermost(limits) && at >= top_boundary()) pop_to(at);
    };
    if (kind & K_CLOSES_P) {
      const long p = in_scope("p");
      if (p >= 0) pop_to(p);
    }
    auto close_item = [&](std::initializer_list<const char*> items) {
      const long at = innermost(items);
      if (at >= 0 && !above(item_stops_, at)) pop_to(at);
    };
    if (name == "li") close_item({"li"});
    if (name == "dd" || name == "dt") close_item({"dd", "dt"});
    if (name == "td" || name == "th" || name == "tr") close_within({"td", "th"}, {"table"});
    if (name == "tr") close_within({"tr"}, {"table"});
    if (name == "tbody" || name == "thead" || name == "tfoot")
      close_within({"tbody", "thead", "tfoot", "tr", "td", "th"}, {"table"});
    if (name == "option" || name == "optgroup") close_within({"option"}, {"select"});
  }

  // Whether the start tag is kept.
  bool start_tag(const std::string& name, unsigned kind, std::size_t attributes_from,
                 std::size_t tag_end) {
    if (kind & K_VOID) return true;
    implied_ends(name, kind);
    if (stack_.size() >= MAX_DEPTH) return false;
    if (kind & K_FORMATTING) {
      std::string identity = name + '\x01' + attributes_identity(attributes_from, tag_end);
      int& n = formatting_[identity];
      if (n < NOAHS_ARK) {
        if (active_formatting_ >= MAX_FORMATTING) return false;
        ++active_formatting_;
      }
      ++n;
      open_formatting_[name].push_back(std::move(identity));
    }
    const bool boundary = (kind & K_BOUNDARY) != 0;
    const bool special = (kind & K_SPECIAL) != 0;
    const bool blocks_item = special && name != "address" && name != "div" && name != "p";
    where_[name].push_back(stack_.size());
    if (boundary) boundaries_.push_back(stack_.size());
    if (special) specials_.push_back(stack_.size());
    if (blocks_item) item_stops_.push_back(stack_.size());
    if (name == "svg" || name == "math") ++foreign_;
    stack_.push_back({name, boundary, special, blocks_item, (kind & K_FORMATTING) != 0});
    return true;
  }

  void end_tag(const std::string& name, unsigned kind) {
    // The scan may close less than the tree builder, never more: what it
    // keeps open counts toward the nesting bound.
    const long at = in_scope(name);
    auto it = (kind & K_FORMATTING) ? open_formatting_.find(name) : open_formatting_.end();
    if (it != open_formatting_.end() && !it->second.empty()) {
      // A formatting element with special elements inside it stays in the
      // tree builder's list (as a copy below them): nothing is closed.
      if (at >= 0 && above(specials_, at)) return;
      // Open but out of scope (past a table cell, say): the tree builder ignores it.
      if (at < 0 && where_.count(name) && !where_.at(name).empty()) return;
      forget_formatting(name);
      pop_to(at, true);  // closed by its own end tag, the ones inside it explicitly
      return;
    }
    if (at < 0) return;
    if (kind & K_CLOSES_IN_SCOPE) {
      if (name == "li" && std::max(innermost({"ul"}), innermost({"ol"})) > at) return;
      pop_to(at, true);
    } else if (!above(specials_, at)) {
      // Any other end tag closes its element only when no special element
      // is open inside it.
      pop_to(at, true);
    }
  }

  std::string_view s_;
  std::string out_;
  std::vector<Open> stack_;
  std::unordered_map<std::string, std::vector<std::size_t>> where_;
  std::vector<std::size_t> boundaries_;
  std::vector<std::size_t> specials_;
  std::vector<std::size_t> item_stops_;
  std::unordered_map<std::string, int> formatting_;
  std::unordered_map<std::string, std::vector<std::string>> open_formatting_;
  std::size_t active_formatting_ = 0;
  int foreign_ = 0;
  std::vector<Attribute> attributes_;
  bool trimmed_ = false;
  bool unended_tag_ = false;
};

// ---------------------------------------------------------------------------
// The allow-list.

const Names ALLOWED = {
    "h1",    "h2",         "h3",  "h4",   "h5",   "h6",       "p",     "br",      "hr",
    "ul",    "ol",         "li",  "dl",   "dt",   "dd",       "table", "caption", "thead",
    "tbody", "tfoot",      "tr",  "th",   "td",   "colgroup", "col",   "figure",  "figcaption",
    "img",   "blockquote", "q",   "cite", "a",    "strong",   "b",     "em",      "i",
    "u",     "s",          "del", "ins",  "mark", "small",    "sub",   "sup",     "abbr",
    "code",  "pre",        "kbd", "samp", "var",  "div",      "span"};
const Names VOID_OUT = {"br", "hr", "img", "col"};
// Removed together with everything inside them: their content is never
// shown as text, or is a document of its own.
const Names DROPPED_WITH_CONTENT = {
    "script",  "style",    "template", "iframe",    "frame",  "frameset", "noscript",
    "noembed", "noframes", "object",   "embed",     "applet", "textarea", "select",
    "option",  "optgroup", "datalist", "title",     "head",   "meta",     "link",
    "base",    "param",    "source",   "track",     "audio",  "video",    "canvas",
    "map",     "area",     "input",    "plaintext", "xmp",    "portal",   "fencedframe"};
const Names GLOBAL_ATTRIBUTES = {"class", "id", "title"};
const std::unordered_map<std::string_view, Names> ELEMENT_ATTRIBUTES = {
    {"a", {"href", "rel", "target"}},
    {"img", {"src", "srcset", "sizes", "alt", "width", "height", "loading", "decoding"}},
    {"td", {"colspan", "rowspan"}},
    {"th", {"colspan", "rowspan", "scope"}},
    {"col", {"span"}},
    {"colgroup", {"span"}},
    {"ol", {"start", "reversed", "type"}},
    {"li", {"value"}},
    {"blockquote", {"cite"}},
    {"q", {"cite"}},
    {"del", {"cite", "datetime"}},
    {"ins", {"cite", "datetime"}},
    {"div", {"style"}},
    {"span", {"style"}},
};
const Names ADDRESS_ATTRIBUTES = {"href", "src", "cite"};

// Whether an address, as a browser reads it (references are already decoded
// by the parser; control characters and blanks are ignored), is http, https,
// mailto, relative or a fragment.
bool safe_address(std::string_view value) {
  std::string compact;
  compact.reserve(value.size());
  for (char c : value) {
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f) compact += ascii::lower(c);
  }
  const std::size_t colon = compact.find(':');
  if (colon == std::string::npos) return true;
  const std::size_t other = compact.find_first_of("/?#");
  if (other != std::string::npos && other < colon) return true;  // relative
  const std::string_view scheme = std::string_view(compact).substr(0, colon);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool safe_srcset(std::string_view value) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    std::size_t next = value.find(',', pos);
    if (next == std::string_view::npos) next = value.size();
    std::string_view candidate = value.substr(pos, next - pos);
    std::size_t a = 0;
    while (a < candidate.size() && ascii::is_html_space(candidate[a])) ++a;
    std::size_t b = a;
    while (b < candidate.size() && !ascii::is_html_space(candidate[b])) ++b;
    if (!safe_address(candidate.substr(a, b - a))) return false;
    pos = next + 1;
  }
  return true;
}

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && ascii::is_html_space(s[a])) ++a;
  while (b > a && ascii::is_html_space(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

bool presentation_property(std::string_view p) {
  static const Names exact = {"color",         "background",      "background-color",
                              "font-weight",   "font-style",      "text-align",
                              "border-radius", "border-collapse", "border-spacing"};
  if (exact.count(p)) return true;
  for (std::string_view prefix : {"border", "padding", "margin"}) {
    if (p == prefix) return true;
    if (p.size() > prefix.size() && p.starts_with(prefix) && p[prefix.size()] == '-') {
      // border-top, border-left-color, border-top-left-radius, padding-left, margin-bottom
      const std::string_view rest = p.substr(prefix.size() + 1);
      for (char c : rest) {
        if (!(ascii::is_lower(c) || c == '-')) return false;
      }
      if (prefix != "border")
        return rest == "top" || rest == "right" || rest == "bottom" || rest == "left" ||
               rest == "inline" || rest == "block";
      return rest.find("image") == std::string_view::npos;
    }
  }
  return false;
}

// A value of plain presentation: no address, expression, import, escape,
// comment or string; the only functions are colours.
bool presentation_value(std::string_view value) {
  const std::string v = ascii::lower(value);
  if (v.empty()) return false;
  for (std::string_view bad : {"url(", "expression", "@import", "\\", "/*", "*/", "\"", "'", "<",
                               ">", "{", "}", "&", "image", "attr(", "var("}) {
    if (v.find(bad) != std::string::npos) return false;
  }
  for (char c : v) {
    if (static_cast<unsigned char>(c) < 0x20 && !ascii::is_html_space(c)) return false;
  }
  for (std::size_t open = v.find('('); open != std::string::npos; open = v.find('(', open + 1)) {
    std::size_t start = open;
    while (start > 0 && (ascii::is_lower(v[start - 1]) || v[start - 1] == '-')) --start;
    const std::string_view fn = std::string_view(v).substr(start, open - start);
    if (fn != "rgb" && fn != "rgba" && fn != "hsl" && fn != "hsla") return false;
  }
  return true;
}

// The declarations of a style that are plain presentation, as "name:value;..."
std::string filtered_style(std::string_view style) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= style.size()) {
    std::size_t next = style.find(';', pos);
    if (next == std::string_view::npos) next = style.size();
    const std::string_view decl = style.substr(pos, next - pos);
    pos = next + 1;
    const std::size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = ascii::lower(trim(decl.substr(0, colon)));
    const std::string value = trim(decl.substr(colon + 1));
    if (!presentation_property(name) || !presentation_value(value)) continue;
    if (!out.empty()) out += ';';
    out += name + ':' + value;
  }
  return out;
}

void escape_into(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
        } else {
          out += c;
        }
        break;
      default:
        if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
          out += "&nbsp;";
          ++i;
        } else {
          out += c;
        }
    }
  }
}

void emit_attributes(const GumboElement& element, std::string_view name, std::string& out) {
  auto per_element = ELEMENT_ATTRIBUTES.find(name);
  std::string escaped;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    const std::string_view attr_name = attr->name;
    if (!GLOBAL_ATTRIBUTES.count(attr_name) &&
        (per_element == ELEMENT_ATTRIBUTES.end() || !per_element->second.count(attr_name)))
      continue;
    std::string value = attr->value;
    if (ADDRESS_ATTRIBUTES.count(attr_name) && !safe_address(value)) continue;
    if (attr_name == "srcset" && !safe_srcset(value)) continue;
    if (attr_name == "style") {
      value = filtered_style(value);
      if (value.empty()) continue;
    }
    escaped.clear();
    escape_into(escaped, value, true);
    // Read again, the written value must pass the attribute bound.
    if (escaped.size() > MAX_ATTRIBUTE_VALUE) continue;
    out += ' ';
    out += attr_name;
    out += "=\"";
    out += escaped;
    out += '"';
  }
}

// Writes the allow-listed tree so that the tree builder, reading the output,
// builds the same tree again: the serialisation is stable by construction.
// The parser's tree can hold shapes its own rules would not build from the
// written markup once the elements between them are gone (a list item inside
// a removed section inside a list item; a div inside a removed marquee inside
// a paragraph); so the writer keeps its own stack of the elements it has
// opened and, before each start tag, asks what the tree builder would do
// with it there. An element the tree builder would close something for, or
// move, or ignore, gives way to its content. So do elements past TREE_DEPTH
// levels and formatting elements inside MAX_FORMATTING others, so the output
// never reaches the nesting bound when read again; a table is written only
// with room for its rows and cells, or not at all.
constexpr std::size_t TREE_DEPTH = MAX_DEPTH / 2;

const Names SPECIAL = {"blockquote", "br",  "caption", "col", "colgroup", "dd", "div", "dl",
                       "dt",         "figcaption", "figure", "h1", "h2", "h3", "h4", "h5",
                       "h6",         "hr",  "img",     "li",  "ol",       "p",  "pre", "table",
                       "tbody",      "td",  "tfoot",   "th",  "thead",    "tr", "ul"};
const Names BUTTON_SCOPE = {"table", "td", "th", "caption"};
const Names ENDS_PARAGRAPH = {"blockquote", "div", "dl", "figcaption", "figure", "ol", "p",
                              "ul",         "pre", "h1", "h2",         "h3",     "h4", "h5",
                              "h6",         "li",  "dd", "dt",         "table",  "hr"};
const Names HEADINGS = {"h1", "h2", "h3", "h4", "h5", "h6"};

// What the writer needs to know of an element, by the parser's tag number.
enum WriteKind : unsigned {
  W_ALLOWED = 1u << 0,
  W_DROPPED = 1u << 1,
  W_FORMATTING = 1u << 2,
  W_VOID = 1u << 3,
  W_SPECIAL = 1u << 4,  // special and not div or p: a list item start stops here
  W_BUTTON_SCOPE = 1u << 5,
  W_ENDS_PARAGRAPH = 1u << 6,
  W_HEADING = 1u << 7,
};

unsigned write_kind(GumboTag tag) {
  static const std::vector<unsigned> table = [] {
    std::vector<unsigned> t(GUMBO_TAG_LAST + 1, 0);
    for (int i = 0; i < GUMBO_TAG_UNKNOWN; ++i) {
      const std::string_view n = gumbo_normalized_tagname(static_cast<GumboTag>(i));
      unsigned k = 0;
      if (ALLOWED.count(n)) k |= W_ALLOWED;
      if (DROPPED_WITH_CONTENT.count(n)) k |= W_DROPPED;
      if (FORMATTING.count(n)) k |= W_FORMATTING;
      if (VOID_OUT.count(n)) k |= W_VOID;
      if (SPECIAL.count(n) && n != "div" && n != "p") k |= W_SPECIAL;
      if (BUTTON_SCOPE.count(n)) k |= W_BUTTON_SCOPE;
      if (ENDS_PARAGRAPH.count(n)) k |= W_ENDS_PARAGRAPH;
      if (HEADINGS.count(n)) k |= W_HEADING;
      t[i] = k;
    }
    return t;
  }();
  return tag >= 0 && static_cast<std::size_t>(tag) < table.size() ? table[tag] : 0u;
}

class Emitter {
 public:
  explicit Emitter(std::string& out) : out_(out) {}

  // Writes the children of the node, depth first, with a stack of its own
  // (however deep the tree, the call stack stays flat).
  void children(const GumboNode* root) {
    std::vector<Entered> frames;
    frames.push_back({root, 0, {}, false, false});
    while (!frames.empty()) {
      Entered& f = frames.back();
      const GumboVector& list = f.node->v.element.children;
      if (f.next < list.length) {
        const auto* child = static_cast<const GumboNode*>(list.data[f.next++]);
        if (auto frame = enter(child)) frames.push_back(*frame);
        continue;
      }
      if (!f.written.empty()) {
        open_.pop_back();
        if (f.formatting) --formatting_;
        if (f.link) --links_;
        out_ += "</";
        out_ += f.written;
        out_ += '>';
      }
      frames.pop_back();
    }
  }


 private:
  struct Opened {
    GumboTag tag;
    unsigned kind;
  };

  GumboTag top() const { return open_.empty() ? GUMBO_TAG_UNKNOWN : open_.back().tag; }

  bool paragraph_in_scope() const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (it->tag == GUMBO_TAG_P) return true;
      if (it->kind & W_BUTTON_SCOPE) return false;
    }
    return false;
  }

  // Whether a list item (or dd / dt) start tag here would close an open one.
  bool closes_item(GumboTag a, GumboTag b) const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (it->tag == a || it->tag == b) return true;
      if (it->kind & W_SPECIAL) return false;
    }
    return false;
  }

  // Whether the tree builder, reading this start tag after what is written
  // so far, puts the element where the writer does, closing nothing.
  bool fits(GumboTag tag, unsigned kind) const {
    switch (tag) {
      case GUMBO_TAG_CAPTION:
      case GUMBO_TAG_COLGROUP:
      case GUMBO_TAG_THEAD:
      case GUMBO_TAG_TBODY:
      case GUMBO_TAG_TFOOT: return top() == GUMBO_TAG_TABLE;
      case GUMBO_TAG_COL: return top() == GUMBO_TAG_COLGROUP;
      case GUMBO_TAG_TR:
        return top() == GUMBO_TAG_THEAD || top() == GUMBO_TAG_TBODY || top() == GUMBO_TAG_TFOOT;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH: return top() == GUMBO_TAG_TR;
      default: break;
    }
    if ((kind & W_ENDS_PARAGRAPH) && paragraph_in_scope()) return false;
    if ((kind & W_HEADING) && !open_.empty() && (open_.back().kind & W_HEADING)) return false;
    if (tag == GUMBO_TAG_LI && closes_item(GUMBO_TAG_LI, GUMBO_TAG_LI)) return false;
    if ((tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) && closes_item(GUMBO_TAG_DD, GUMBO_TAG_DT))
      return false;
    if (tag == GUMBO_TAG_TABLE) return open_.size() + 4 <= TREE_DEPTH;
    return true;
  }

  struct Entered {
    const GumboNode* node;
    unsigned next;              // the next child to write
    std::string_view written;   // the element's name when its tags are written
    bool formatting, link;
  };

  // Writes what comes before the node's children; the frame whose children
  // are to be written next, if any.
  std::optional<Entered> enter(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE: escape_into(out_, node->v.text.text, false); return {};
      case GUMBO_NODE_ELEMENT: break;
      default: return {};  // comments, CDATA, templates, the document
    }
    const GumboElement& element = node->v.element;
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return {};  // SVG and MathML
    const unsigned kind = write_kind(element.tag);
    if (kind & W_DROPPED) return {};
    const bool formatting = (kind & W_FORMATTING) != 0;
    const bool link = element.tag == GUMBO_TAG_A;
    if (!(kind & W_ALLOWED) || open_.size() >= TREE_DEPTH ||
        (formatting && formatting_ >= MAX_FORMATTING) || (link && links_ > 0) ||
        !fits(element.tag, kind)) {
      if (kind & W_VOID) return {};
      return Entered{node, 0, {}, false, false};  // its content in its place
    }
    const std::string_view name = gumbo_normalized_tagname(element.tag);
    out_ += '<';
    out_ += name;
    emit_attributes(element, name, out_);
    out_ += '>';
    if (kind & W_VOID) return {};
    if (element.tag == GUMBO_TAG_PRE && element.children.length > 0) {
      // The parser drops one line feed right after <pre>: a leading one is doubled.
      const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
      if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
          first->v.text.text[0] == '\n')
        out_ += '\n';
    }
    open_.push_back({element.tag, kind});
    if (formatting) ++formatting_;
    if (link) ++links_;
    return Entered{node, 0, name, formatting, link};
  }

  std::string& out_;
  std::vector<Opened> open_;  // the elements written and not yet closed
  std::size_t formatting_ = 0;
  std::size_t links_ = 0;  // a link inside a link gives way to its text
};

// All the memory of one parse comes from one arena and goes back at once,
// so the tree is never walked to be freed (the parser's own freeing recurses
// once per level of the tree). What the parser frees on the way stays
// allocated until the end: its buffers grow by doubling, so the arena holds
// a small multiple of what the tree needs, linear in the input.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (void* b : blocks_) std::free(b);
  }

  static void* allocate(void* self, std::size_t size) {
    return static_cast<Arena*>(self)->take(size);
  }
  static void deallocate(void*, void*) {}

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kBlock = 256 * 1024;

  void* take(std::size_t size) {
    size = (size + kAlign - 1) / kAlign * kAlign;
    if (size > left_) {
      if (size > kBlock / 4) return fresh(size);  // large: a block of its own
      at_ = static_cast<char*>(fresh(kBlock));
      left_ = kBlock;
    }
    void* p = at_;
    at_ += size;
    left_ -= size;
    return p;
  }

  void* fresh(std::size_t size) {
    void* b = std::malloc(size);
    if (!b) throw std::bad_alloc();
    blocks_.push_back(b);
    return b;
  }

  std::vector<void*> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace

std::string sanitize(std::string_view html) {
  if (html.empty()) return {};
  std::string prepared = prepare(html);
  const std::string bounded = NestingBound(prepared).run();
  prepared = std::string();
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  Arena arena;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::deallocate;
  options.userdata = &arena;
  const GumboOutput* parsed = gumbo_parse_with_options(&options, bounded.data(), bounded.size());
  std::string out;
  out.reserve(bounded.size());
  Emitter emitter(out);
  if (parsed && parsed->root) emitter.children(parsed->root);
  return out;
}

}  // namespace html_sanitize
