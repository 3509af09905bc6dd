#include "publishing/custom_writer_blocks.h"

#include <optional>
#include <vector>

#include "publishing/gutenberg.h"
#include "publishing/html_sanitize.h"
#include "publishing/recipe_schema.h"
#include "support/ascii.h"
#include "support/html_entities.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace custom_writer_blocks {

// The block builders behind the walk.
namespace detail {
std::string inline_html(std::string_view inner);
std::string paragraph_block_raw(std::string_view inner_html);
std::string heading_block_raw(std::string_view inner_html, int level);
std::string list_block(std::string_view tag, std::string_view inner_html);
std::string image_block(std::string_view fig_markup);
std::string table_block(std::string_view table_html);
std::string quote_block(std::string_view blockquote_html);
}  // namespace detail

namespace {

// An element is its opening tag up to the first closing tag of the same name.
// The walk finds the opening tag and then the closing one, remembering which
// names have no closing tag left, so unclosed tags cost one scan, not one each.
// (The walk reads markup as read_markup wrote it, where a tag's name ends at
// a blank, "/" or ">", and a script is text or structured data taken out.)
constexpr std::string_view OPEN_RE =
    R"(<(h[1-6]|p|ul|ol|figure|table|blockquote|pre|div)(?=[\s/>])[^>]*>)";
constexpr std::string_view TAG_RE = R"(<[^>]+>)";
// A card's place in the text: NUL cannot stand in the text read (it becomes
// U+FFFD first), so no text can forge one.
constexpr std::string_view PLACEHOLDER_RE = R"(\x00WIDGET([0-9]+)\x00)";

struct Element {
  std::size_t start;
  std::size_t open_end;     // past the opening tag
  std::size_t close_start;  // at the closing tag
  std::size_t end;          // past the closing tag
  std::string name;         // lower case
};

// Finds elements by their opening tags (a pattern whose group 1 is the name)
// from left to right.
class ElementFinder {
 public:
  ElementFinder(std::string_view text, std::string_view open_pattern)
      : text_(text), open_re_(rx::cached(open_pattern, rx::I)) {}
  std::optional<Element> next(std::size_t pos) {
    while (auto m = open_re_.search(text_, pos)) {
      std::string name = ascii::lower(m->group(1));
      if (unclosed_.find("|" + name + "|") == std::string::npos) {
        if (auto close = rx::cached("</" + name + ">", rx::I).search(text_, m->end())) {
          return Element{m->start(), m->end(), close->start(), close->end(), std::move(name)};
        }
        unclosed_ += "|" + name + "|";
      }
      pos = m->start() + 1;
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  const rx::Regex& open_re_;
  std::string unclosed_;  // "|p||h2|": names without a closing tag further on
};

// Every element the finder finds, one after the other (the next searched
// after the end of the last), as the pattern "<(name)...>(.*?)</\1>" finds
// them, but in one pass.
template <class F>
void each_element(std::string_view text, std::string_view open_pattern, F&& f) {
  ElementFinder finder(text, open_pattern);
  std::size_t pos = 0;
  while (auto e = finder.next(pos)) {
    f(*e);
    pos = e->end;
  }
}

// `f` applied to the pieces of the text outside pre elements; the pre
// elements, whose text is published as the model wrote it, stay as they
// are. (In markup as read_markup wrote it a pre ends at its first "</pre>".)
template <class F>
std::string outside_pre(std::string_view s, F&& f) {
  static const rx::Regex& open = rx::cached(R"(<pre(?=[\s/>])[^>]*>)", rx::I);
  static const rx::Regex& end_tag = rx::cached("</pre>", rx::I);
  std::string out;
  std::size_t pos = 0;
  while (auto m = open.search(s, pos)) {
    auto close = end_tag.search(s, m->end());
    if (!close) break;
    out += f(s.substr(pos, m->start() - pos));
    out.append(s.substr(m->start(), close->end() - m->start()));
    pos = close->end();
  }
  out += f(s.substr(pos));
  return out;
}

std::string collapse_white_space(std::string_view s) {
  static const rx::Regex& blanks = rx::cached(R"(\s+)");
  return outside_pre(s, [](std::string_view piece) { return blanks.sub(" ", piece); });
}

// Tags that end a paragraph where a browser reads them (a rule, a list item
// or a definition list left in running text): inside a paragraph block they
// would cut it short and the editor would take the block as invalid, so they
// give way to a blank and their text stays in the paragraph.
std::string paragraph_inline(std::string_view inner) {
  std::string s = detail::inline_html(inner);
  const rx::Regex& breakers = rx::cached(
      R"(</?(?:address|aside|center|dd|details|dialog|dir|dl|dt|fieldset|figcaption|footer|form|header|)"
      R"(hgroup|hr|li|listing|main|menu|nav|plaintext|search|summary|xmp)\b[^>]*>)",
      rx::I);
  if (!breakers.test(s)) return s;
  s = outside_pre(s, [&](std::string_view piece) { return breakers.sub(" ", piece); });
  return unicode::strip(collapse_white_space(s));
}

bool has_visible_text(std::string_view html) {
  return !unicode::strip(rx::cached(TAG_RE).sub("", html)).empty();
}

// ---------------------------------------------------------------------------
// The markup as a browser's tokenizer reads it.
//
// Before the walk, the whole text is read once as the HTML tokenizer reads it
// and written again in a form whose every "<" opens a tag the tokenizer
// read, or a comment, and whose every tag ends at its first ">": text as it
// stands with each "<" that opens nothing as "&lt;"; each tag rebuilt from
// its name and attributes (values double-quoted, with '"', "<" and ">"
// escaped; attributes whose names are not plain, event handlers, srcdoc and
// addresses that run a script left out); each comment as "<!--", its text with "<" and ">" escaped, and
// "-->"; other markup declarations, processing instructions and bogus
// comments a blank; raw text (style, textarea, title, xmp, iframe, noembed,
// noframes, noscript) with its "<" escaped and closed by its end tag; a
// script shown as the text it is; the rest after a plaintext tag text. A
// tag, comment or declaration that never ends is dropped with the rest of
// the input, as the tokenizer drops it. So the walk's patterns, which look
// for tags by "<" and ">", find exactly the tags a browser finds, and no
// piece the builder writes can hold a tag, a comment or a script that a
// browser reads where the builder read none. Structured data (a script of
// type application/ld+json, a data block that never runs) is taken out whole
// as a card, its "<" written as the JSON escape \u003c.

bool tag_name_char(char c) {
  return ascii::is_alnum(c) || c == '-' || c == '_' || c == ':' || c == '.';
}

// Elements whose content the tokenizer reads as text up to their own end tag.
bool raw_text_element(std::string_view lower_name) {
  for (std::string_view n : {"style", "xmp", "iframe", "noembed", "noframes", "noscript",
                             "textarea", "title", "script"}) {
    if (lower_name == n) return true;
  }
  return false;
}

void append_escaped(std::string& out, std::string_view s, bool gt_too) {
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>' && gt_too) out += "&gt;";
    else out += c;
  }
}

// Whether an attribute value, as a browser decodes it (references decoded,
// blanks and control characters ignored), is an address that runs a script,
// or holds one in a piece of a list of values (an SVG animation's values,
// which set a link's address one after the other, are cut at ";").
bool script_address(std::string_view value) {
  if (value.find_first_of(":&") == std::string_view::npos) return false;
  const std::string decoded = html_entities::unescape(value);
  std::string scheme;
  bool done = false;
  for (char c : decoded) {
    if (c == ';') {
      scheme.clear();
      done = false;
      continue;
    }
    if (done || static_cast<unsigned char>(c) <= 0x20) continue;
    scheme += ascii::lower(c);
    if (c == ':' || scheme.size() > 11) {
      if (scheme == "javascript:" || scheme == "vbscript:") return true;
      done = true;
    }
  }
  return false;
}

// One tag as the tokenizer reads it, from its "<".
struct Tag {
  std::string name;        // as written
  std::string lower;       // lower case
  std::string attributes;  // rebuilt: ' name="value"' each
  std::string type;        // the value of its first type attribute
  bool pragma = false;     // it has an http-equiv attribute
  bool closing = false;
  bool self_closing = false;  // written "/>" (" />" when a blank came before it)
  bool spaced = false;
  bool plain = true;                         // a name the builder writes as a tag
  std::size_t end = std::string_view::npos;  // past its '>'; npos: never ends
};

// The tag at s[i] ('<', then a letter or "/" and a letter).
Tag read_tag(std::string_view s, std::size_t i) {
  Tag tag;
  const std::size_t n = s.size();
  tag.closing = s[i + 1] == '/';
  std::size_t j = i + (tag.closing ? 2 : 1);
  const std::size_t name_at = j;
  while (j < n && !ascii::is_html_space(s[j]) && s[j] != '/' && s[j] != '>') ++j;
  tag.name = s.substr(name_at, j - name_at);
  tag.lower = ascii::lower(tag.name);
  for (char c : tag.name) tag.plain = tag.plain && tag_name_char(c);
  bool have_type = false;
  while (j < n) {
    const char c = s[j];
    if (c == '>') {
      tag.end = j + 1;
      return tag;
    }
    if (ascii::is_html_space(c)) {
      ++j;
      continue;
    }
    if (c == '/') {
      tag.self_closing = j + 1 < n && s[j + 1] == '>';
      tag.spaced = ascii::is_html_space(s[j - 1]);
      ++j;
      continue;
    }
    tag.self_closing = false;
    const std::size_t a = j++;  // a name, which may begin with '='
    while (j < n && !ascii::is_html_space(s[j]) && s[j] != '/' && s[j] != '>' && s[j] != '=') ++j;
    const std::string_view attr = s.substr(a, j - a);
    std::size_t k = j;
    while (k < n && ascii::is_html_space(s[k])) ++k;
    std::string_view value;
    bool has_value = false;
    if (k < n && s[k] == '=') {
      ++k;
      while (k < n && ascii::is_html_space(s[k])) ++k;
      if (k < n && (s[k] == '"' || s[k] == '\'')) {
        const std::size_t q = s.find(s[k], k + 1);
        if (q == std::string_view::npos) return tag;  // the quote never closes
        value = s.substr(k + 1, q - k - 1);
        k = q + 1;
      } else {
        const std::size_t v = k;
        while (k < n && !ascii::is_html_space(s[k]) && s[k] != '>') ++k;
        value = s.substr(v, k - v);
      }
      has_value = true;
      j = k;
    }
    const std::string name = ascii::lower(attr);
    if (name == "http-equiv") tag.pragma = true;
    if (name == "type" && !have_type) {
      have_type = true;
      tag.type = value;
    }
    bool plain = ascii::is_alpha(attr[0]);
    for (char ch : attr) plain = plain && tag_name_char(ch);
    const bool handler = name.size() > 2 && name.starts_with("on");
    if (!plain || handler || name == "srcdoc" || tag.closing) continue;
    if (has_value && script_address(value)) continue;
    tag.attributes += ' ';
    tag.attributes += attr;
    if (!has_value) continue;
    tag.attributes += "=\"";
    for (char ch : value) {
      if (ch == '"') tag.attributes += "&quot;";
      else if (ch == '<') tag.attributes += "&lt;";
      else if (ch == '>') tag.attributes += "&gt;";
      else tag.attributes += ch;
    }
    tag.attributes += '"';
  }
  return tag;  // never ends
}

// Where the raw text of an element named `lower_name` that starts at `from`
// ends: at its end tag ("</", the name in any case, then a blank, "/" or
// ">"), or at the end of the input.
std::size_t raw_text_end(std::string_view s, std::size_t from, std::string_view lower_name) {
  for (std::size_t at = s.find("</", from); at != std::string_view::npos;
       at = s.find("</", at + 2)) {
    const std::size_t after = at + 2 + lower_name.size();
    if (after >= s.size()) break;
    if (!ascii::iequals(s.substr(at + 2, lower_name.size()), lower_name)) continue;
    if (ascii::is_html_space(s[after]) || s[after] == '/' || s[after] == '>') return at;
  }
  return s.size();
}

// Where the text of a script that starts at `from` ends, as the tokenizer
// reads it: at its end tag, except inside "<!--" ... "-->", where a "<script"
// makes the next "</script" part of the text.
std::size_t script_end(std::string_view s, std::size_t from) {
  const std::size_t n = s.size();
  auto script_tag_at = [&](std::size_t at, bool closing) {
    const std::size_t name = at + (closing ? 2 : 1);
    if (closing && s.compare(at, 2, "</") != 0) return false;
    if (name + 6 >= n || !ascii::iequals(s.substr(name, 6), "script")) return false;
    const char c = s[name + 6];
    return ascii::is_html_space(c) || c == '/' || c == '>';
  };
  enum { data, escaped, double_escaped } state = data;
  for (std::size_t i = from; i < n; ++i) {
    const char c = s[i];
    if (c == '-' && state != data && s.compare(i, 3, "-->") == 0) {
      state = data;
      i += 2;
    } else if (c != '<') {
      continue;
    } else if (state == double_escaped) {
      if (script_tag_at(i, true)) {
        state = escaped;
        i += 7;
      }
    } else if (script_tag_at(i, true)) {
      return i;
    } else if (state == data && s.compare(i, 4, "<!--") == 0) {
      state = escaped;
      ++i;  // the dashes of "<!--" may end it again ("<!-->")
    } else if (state == escaped && script_tag_at(i, false)) {
      state = double_escaped;
      i += 6;
    }
  }
  return n;
}

// End of the comment whose "<!--" is at lt (past its "-->", "--!>", or the
// "<!-->" / "<!--->" that ends it at once); npos: it runs to the end.
std::size_t comment_end(std::string_view s, std::size_t lt) {
  const std::size_t body = lt + 4;
  if (s.compare(body, 1, ">") == 0) return body + 1;
  if (s.compare(body, 2, "->") == 0) return body + 2;
  for (std::size_t d = s.find("--", body); d != std::string_view::npos; d = s.find("--", d + 1)) {
    if (s.compare(d + 2, 1, ">") == 0) return d + 3;
    if (s.compare(d + 2, 2, "!>") == 0) return d + 4;
  }
  return std::string_view::npos;
}

std::string placeholder(std::size_t i);

// The text read as the tokenizer reads it and written again (see above);
// structured data taken out into `cards`, a placeholder on a line of its own
// in its place. Linear in the text.
std::string read_markup(std::string_view s, std::vector<std::string>& cards) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, lt - i));
    i = lt;
    if (s.compare(i, 4, "<!--") == 0) {
      const std::size_t end = comment_end(s, i);
      // Its text: up to the "-->" or "--!>" that ends it (nothing for "<!-->" and "<!--->").
      std::size_t text_end = end == std::string_view::npos ? n : end - 3;
      if (end != std::string_view::npos && s[end - 2] == '!') text_end = end - 4;
      if (end != std::string_view::npos && end <= i + 6) text_end = i + 4;
      out += "<!--";
      append_escaped(out, s.substr(i + 4, text_end - (i + 4)), true);
      out += "-->";
      if (end == std::string_view::npos) break;
      i = end;
      continue;
    }
    const char next = i + 1 < n ? s[i + 1] : '\0';
    const bool end_tag = next == '/' && i + 2 < n && ascii::is_alpha(s[i + 2]);
    if (next == '/' && i + 2 < n && s[i + 2] == '>') {  // "</>": nothing
      i += 3;
      continue;
    }
    if (next == '!' || next == '?' || (next == '/' && i + 2 < n && !end_tag)) {
      // A markup declaration, processing instruction or bogus comment.
      const std::size_t gt = s.find('>', i + 2);
      if (gt == std::string_view::npos) break;
      out += ' ';
      i = gt + 1;
      continue;
    }
    if (!end_tag && !ascii::is_alpha(next)) {
      out += "&lt;";
      ++i;
      continue;
    }
    const Tag tag = read_tag(s, i);
    if (tag.end == std::string_view::npos) break;  // never ends: dropped with the rest
    if (!tag.plain) {
      out += ' ';
      i = tag.end;
      continue;
    }
    if (tag.closing) {
      out += "</" + tag.name + ">";
      i = tag.end;
      continue;
    }
    if (tag.lower == "base" || (tag.lower == "meta" && tag.pragma)) {
      // A base address turns every relative link elsewhere, and a pragma (a
      // refresh with its address among them) is a browser's order: neither
      // is any article's.
      out += ' ';
      i = tag.end;
      continue;
    }
    if (tag.lower == "plaintext") {  // the rest is text
      append_escaped(out, s.substr(tag.end), false);
      break;
    }
    if (!raw_text_element(tag.lower)) {
      out +=
          "<" + tag.name + tag.attributes + (tag.self_closing ? (tag.spaced ? " />" : "/>") : ">");
      i = tag.end;
      continue;
    }
    // Raw text up to the element's end tag, and the end tag.
    const std::size_t close =
        tag.lower == "script" ? script_end(s, tag.end) : raw_text_end(s, tag.end, tag.lower);
    const std::string_view text = s.substr(tag.end, close - tag.end);
    std::size_t after = n;
    if (close < n) {
      after = read_tag(s, close).end;
      if (after == std::string_view::npos) after = n;  // the end tag never ends
    }
    if (tag.lower == "script") {
      if (ascii::iequals(unicode::strip(tag.type), "application/ld+json")) {
        std::string data = "<" + tag.name + tag.attributes + ">";
        for (char c : text) {
          if (c == '<') data += "\\u003c";
          else data += c;
        }
        data += "</" + tag.name + ">";
        out += "\n" + placeholder(cards.size()) + "\n";
        cards.push_back(std::move(data));
      } else {
        append_escaped(out, s.substr(i, after - i), false);  // shown as the text it is
      }
    } else {
      out += "<" + tag.name + tag.attributes + ">";
      append_escaped(out, text, false);
      out += "</" + tag.name + ">";
    }
    i = after;
  }
  return out;
}

// Comments in markup that read_markup wrote: left out (inline content, where
// they are invisible), or shown as text (markup kept whole, as it always
// was). WordPress reads every "<!--" in a post as a possible block
// delimiter, so none from the content stays in what the builder writes.
std::string without_comments(std::string_view s) {
  if (s.find("<!--") == std::string_view::npos) return std::string(s);
  return rx::cached(R"(<!--[^>]*-->)").sub(" ", s);
}

std::string comments_shown(std::string_view s) {
  std::string out(s);
  for (auto at = out.find("<!--"); at != std::string::npos; at = out.find("<!--", at + 4))
    out.replace(at, 1, "&lt;");
  return out;
}

// The card number of a placeholder; numbers too long to be ours never match a card.
std::size_t card_index(std::string_view digits) {
  if (digits.empty() || digits.size() > 6) return static_cast<std::size_t>(-1);
  std::size_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<std::size_t>(c - '0');
  return n;
}

std::string placeholder(std::size_t i) {
  return std::string(1, '\0') + "WIDGET" + std::to_string(i) + std::string(1, '\0');
}

// End of the </div> that closes a div whose opening tag ends at open_end,
// inner divs paired off; npos when it is never closed.
std::size_t balanced_end(std::string_view text, std::size_t open_end, std::string_view tags) {
  const rx::Regex& div_re = rx::cached(tags, rx::I);
  int depth = 1;
  std::size_t scan = open_end;
  while (auto tag = div_re.search(text, scan)) {
    depth += (tag->group().size() > 1 && tag->group()[1] == '/') ? -1 : 1;
    if (depth == 0) return tag->end();
    scan = tag->end();
  }
  return rx::npos;
}

std::size_t balanced_div_end(std::string_view text, std::size_t open_end) {
  return balanced_end(text, open_end, R"(<div(?=[\s/>])[^>]*>|</div>)");
}

// Takes every recipe card out of the text, each with the white space after it,
// leaving a placeholder on a line of its own. (Once a card is never closed,
// the cards after it are left to the walk too: one scan, not one per card.)
std::string take_out_cards(std::string_view text, std::vector<std::string>& cards) {
  const rx::Regex& open_re =
      rx::cached(R"re(<div(?=[\s/>])[^>]*\sclass="[^"]*qz-recipe-card[^"]*"[^>]*>)re", rx::I);
  const rx::Regex& ws_re = rx::cached(R"(\s*)");
  std::string out;
  std::size_t pos = 0;
  std::size_t search_from = 0;
  while (true) {
    auto open = open_re.search(text, search_from);
    if (!open) break;
    const std::size_t close_end = balanced_div_end(text, open->end());
    if (close_end == rx::npos) break;  // never closed: left to the walk as ordinary text
    std::size_t frag_end = close_end;
    if (auto ws = ws_re.match(text, close_end)) frag_end = ws->end();
    out.append(text.substr(pos, open->start() - pos));
    out += "\n" + placeholder(cards.size()) + "\n";
    cards.emplace_back(text.substr(open->start(), frag_end - open->start()));
    pos = frag_end;
    search_from = frag_end;
  }
  out.append(text.substr(pos));
  return out;
}

void loose_text(std::string_view raw, const std::vector<std::string>* cards,
                std::vector<std::string>& blocks) {
  const std::string text = unicode::strip(raw);
  if (text.empty()) return;
  auto emit_paragraph = [&](std::string_view piece) {
    const std::string inner = paragraph_inline(piece);
    if (has_visible_text(inner)) blocks.push_back(detail::paragraph_block_raw(inner));
  };
  if (cards == nullptr || cards->empty()) {
    emit_paragraph(text);
    return;
  }
  // A card's placeholder becomes its Custom HTML block; text around it stays prose.
  std::size_t pos = 0;
  for (const auto& m : rx::cached(PLACEHOLDER_RE).finditer(text)) {
    const std::size_t idx = card_index(m.group(1));
    if (idx >= cards->size()) continue;
    emit_paragraph(std::string_view(text).substr(pos, m.start() - pos));
    blocks.push_back(gutenberg::html_block(comments_shown((*cards)[idx])));
    pos = m.end();
  }
  emit_paragraph(std::string_view(text).substr(pos));
}

std::string strip_outer_tags(std::string_view whole) {
  std::string s = unicode::strip(whole);
  s = rx::cached(R"(^<[^>]+>)").sub("", s, 1);
  s = rx::cached(R"(</[^>]+>$)").sub("", s, 1);
  return s;
}

// The walk over block-level elements; also used for the inside of a quote.
std::vector<std::string> walk(std::string_view text, const std::vector<std::string>* cards) {
  std::vector<std::string> blocks;
  std::size_t prev = 0;
  std::size_t pos = 0;
  ElementFinder finder(text, OPEN_RE);
  bool lists_unbalanced = false;
  bool tables_unbalanced = false;
  bool divs_unbalanced = false;
  while (pos <= text.size()) {
    auto m = finder.next(pos);
    if (!m) break;
    loose_text(text.substr(prev, m->start - prev), cards, blocks);
    const std::string& name = m->name;
    std::size_t match_end = m->end;
    if (name == "div" && !divs_unbalanced) {
      // A div is kept whole as Custom HTML, the divs inside it included.
      const std::size_t open_end = text.find('>', m->start) + 1;
      const std::size_t end = balanced_div_end(text, open_end);
      if (end == rx::npos) divs_unbalanced = true;
      if (end != rx::npos && end > match_end) match_end = end;
    } else if (name == "table" && !tables_unbalanced) {
      // A table ends at its own end tag, the tables inside its cells included.
      const std::size_t open_end = text.find('>', m->start) + 1;
      const std::size_t end = balanced_end(text, open_end, R"(<table(?=[\s/>])[^>]*>|</table>)");
      if (end == rx::npos) tables_unbalanced = true;
      if (end != rx::npos && end > match_end) match_end = end;
    } else if ((name == "ul" || name == "ol") && !lists_unbalanced) {
      // A list ends at its own end tag, the lists nested in it included.
      // (Once the list tags no longer balance, every later list ends at its
      // first end tag: one scan, not one per list.)
      const std::size_t open_end = text.find('>', m->start) + 1;
      const std::size_t end =
          balanced_end(text, open_end, R"(<(?:ul|ol)(?=[\s/>])[^>]*>|</(?:ul|ol)>)");
      if (end == rx::npos) lists_unbalanced = true;
      if (end != rx::npos && end > match_end) match_end = end;
    }
    const std::string_view whole = text.substr(m->start, match_end - m->start);
    const std::string inner = strip_outer_tags(whole);
    if (name.size() == 2 && name[0] == 'h') {
      int level = name[1] - '0';
      if (level == 1) level = 2;
      blocks.push_back(detail::heading_block_raw(inner, level));
    } else if (name == "p") {
      const std::string norm = paragraph_inline(inner);
      if (has_visible_text(norm)) blocks.push_back(detail::paragraph_block_raw(norm));
    } else if (name == "ul" || name == "ol") {
      blocks.push_back(detail::list_block(name, inner));
    } else if (name == "figure") {
      blocks.push_back(detail::image_block(whole));
    } else if (name == "table") {
      blocks.push_back(detail::table_block(whole));
    } else if (name == "blockquote") {
      blocks.push_back(detail::quote_block(whole));
    } else {
      blocks.push_back(gutenberg::html_block(comments_shown(whole)));
    }
    prev = match_end;
    pos = match_end;
  }
  loose_text(text.substr(std::min(prev, text.size())), cards, blocks);
  return blocks;
}

std::string first_group(std::string_view pattern, unsigned flags, std::string_view text) {
  auto m = rx::cached(pattern, flags).search(text);
  return m ? m->str(1) : std::string();
}

// Lists nested deeper than this inside one list give their items' text to
// the item that holds them (no article nests so deep; it keeps the work linear).
constexpr int MAX_LIST_DEPTH = 32;

// One item of a list: its own text and the lists nested in it.
struct ListItem {
  std::string text;
  std::vector<std::pair<std::string, std::string>> lists;  // tag, inner markup
};

// The items of a list's inner markup. An item ends at its </li>, at the next
// <li> of the same list or at the end; a list inside an item (balanced
// against the lists inside it) belongs to that item.
std::vector<ListItem> list_items_of(std::string_view inner) {
  std::vector<ListItem> items;
  bool open_item = false;
  std::size_t text_from = 0;
  int depth = 0;
  std::size_t nested_open_end = 0;
  std::string nested_tag;
  auto item = [&]() -> ListItem& {
    if (!open_item) items.emplace_back();
    open_item = true;
    return items.back();
  };
  auto take_text = [&](std::size_t upto) {
    if (open_item && upto > text_from)
      items.back().text += inner.substr(text_from, upto - text_from);
  };
  for (const auto& m : rx::cached(R"(<(/?)(li|ul|ol)\b[^>]*>)", rx::I).finditer(inner)) {
    const bool closing = m.group(1).size() == 1;
    const std::string name = ascii::lower(m.group(2));
    if (depth > 0) {
      if (name == "li") continue;
      depth += closing ? -1 : 1;
      if (depth == 0) {
        item().lists.emplace_back(
            nested_tag, std::string(inner.substr(nested_open_end, m.start() - nested_open_end)));
        text_from = m.end();
      }
      continue;
    }
    if (name == "li") {
      take_text(m.start());
      open_item = false;
      if (!closing) item();
      text_from = m.end();
    } else if (!closing) {
      take_text(m.start());
      item();
      depth = 1;
      nested_tag = name;
      nested_open_end = m.end();
    }
  }
  if (depth > 0) {
    item().lists.emplace_back(nested_tag, std::string(inner.substr(nested_open_end)));
  } else {
    take_text(inner.size());
  }
  return items;
}

std::string list_block_at(std::string_view tag, std::string_view inner_html, int level) {
  const bool ordered = ascii::iequals(tag, "ol");
  const std::string t = ordered ? "ol" : "ul";
  // The editor saves its lists with the class wp-block-list.
  std::string out = ordered ? "<!-- wp:list {\"ordered\":true} -->\n" : "<!-- wp:list -->\n";
  out += "<" + t + " class=\"wp-block-list\">\n";
  for (const ListItem& item : list_items_of(inner_html)) {
    out += "<!-- wp:list-item -->\n<li>";
    std::string text = item.text;
    std::string nested;
    for (const auto& [child_tag, child_inner] : item.lists) {
      if (level + 1 >= MAX_LIST_DEPTH) {
        text += " " + child_inner;
      } else {
        nested += list_block_at(child_tag, child_inner, level + 1);
      }
    }
    out += detail::inline_html(text) + nested + "</li>\n<!-- /wp:list-item -->\n";
  }
  out += "</" + t + ">\n<!-- /wp:list -->";
  return out;
}

}  // namespace

namespace detail {

std::string sanitize_jump_anchors(std::string_view html) {
  if (html.empty() || html.find("#recipe") == std::string_view::npos) return std::string(html);
  const rx::Regex& recipe_link = rx::cached(R"re(<a\b[^>]*href="[^"]*#recipe"[^>]*>)re", rx::I);
  if (!recipe_link.test(html)) return std::string(html);
  std::string text = recipe_link.sub("", html);

  // Drop closing tags that no longer have an opening tag.
  std::string balanced;
  balanced.reserve(text.size());
  int depth = 0;
  std::size_t pos = 0;
  for (const auto& m : rx::cached(R"(<a\b[^>]*>|</a>)", rx::I).finditer(text)) {
    balanced.append(text, pos, m.start() - pos);
    const bool closing = m.group().size() >= 3 && m.group()[1] == '/';
    if (!closing) {
      balanced.append(m.group());
      ++depth;
    } else if (depth > 0) {
      balanced.append(m.group());
      --depth;
    }
    pos = m.end();
  }
  balanced.append(text, pos, std::string::npos);
  text = std::move(balanced);

  text = rx::cached(R"(<p[^>]*>\s*(?:<strong>)?\s*jump to recipe\s*(?:</strong>)?\s*</p>)", rx::I)
             .sub("", text);
  text = rx::cached(R"((?:<strong>)?\s*Jump to Recipe\s*(?:</strong>)?)").sub("", text, 1);

  static const std::string clean =
      "<p class=\"wp-block-paragraph\"><a href=\"#recipe\"><strong>Jump to "
      "Recipe</strong></a></p>\n\n";
  if (auto at = rx::cached(R"(<(ul|h2)\b)", rx::I).search(text)) {
    text.insert(at->start(), clean);
  } else {
    text.insert(0, clean);
  }
  return text;
}

std::string inline_html(std::string_view inner) {
  if (inner.empty()) return {};
  // Comments are invisible, and a block comment inside a block's content
  // would end the block early.
  std::string s = without_comments(inner);
  static const rx::Regex& block_tags =
      rx::cached(R"(</?(?:div|p|h[1-6]|section|article)\b[^>]*>)", rx::I);
  // A pre inside keeps its text and its markup as written.
  s = outside_pre(s, [](std::string_view piece) { return block_tags.sub(" ", piece); });
  return unicode::strip(collapse_white_space(s));
}

std::string paragraph_block_raw(std::string_view inner_html) {
  std::string out = "<!-- wp:paragraph -->\n<p>";
  out += inner_html;
  out += "</p>\n<!-- /wp:paragraph -->";
  return out;
}

std::string heading_block_raw(std::string_view inner_html, int level) {
  if (level < 2 || level > 6) level = 2;
  std::string text = unicode::strip(rx::cached(TAG_RE).sub("", without_comments(inner_html)));
  text = rx::cached(R"(\s+)").sub(" ", text);
  const std::string n = std::to_string(level);
  std::string out = "<!-- wp:heading";
  if (level != 2) out += " {\"level\":" + n + "}";
  out += " -->\n<h" + n + " class=\"wp-block-heading\">" + text + "</h" + n +
         ">\n<!-- /wp:heading -->";
  return out;
}

std::string list_block(std::string_view tag, std::string_view inner_html) {
  return list_block_at(tag, inner_html, 0);
}

std::string image_block(std::string_view fig_markup) {
  // No image inside a comment counts.
  const std::string fig = without_comments(fig_markup);
  const std::string_view fig_html = fig;
  const std::string src = first_group(R"re(<img\b[^>]*?\ssrc="([^"]+)")re", rx::I, fig_html);
  if (src.empty()) return gutenberg::html_block(fig_html);
  const std::string alt = first_group(R"re(<img\b[^>]*?\salt="([^"]*)")re", rx::I, fig_html);
  std::optional<std::int64_t> media_id;
  if (auto m = rx::cached(R"(wp-image-(\d+))").search(fig_html)) {
    try {
      media_id = std::stoll(m->str(1));
    } catch (const std::exception&) {
      media_id.reset();
    }
  }
  const std::string caption =
      inline_html(first_group(R"(<figcaption[^>]*>(.*?)</figcaption>)", rx::I | rx::S, fig_html));
  // Attribute values in the article's figures are HTML; the builder escapes
  // plain text, so references are decoded first and never escaped twice.
  return gutenberg::image_block(
      html_entities::unescape(src),
      {.media_id = media_id, .alt = html_entities::unescape(alt), .caption_html = caption});
}

std::string table_block(std::string_view table_html) {
  // A table inside a cell: the editor's table holds only text in its cells,
  // so the whole table stays one Custom HTML block.
  if (rx::cached(R"(<table\b)", rx::I).search(table_html, 1))
    return gutenberg::html_block(without_comments(table_html));
  // The editor rebuilds a table from its rows and cells and saves it in one
  // form (sections, no attributes on the table but its layout class); any
  // other form opens as invalid content, so the table is written in that form.
  struct Row {
    std::vector<std::string> cells;
    bool all_th = true;
  };
  auto inner = [](std::string_view html, const Element& e) {
    return html.substr(e.open_end, e.close_start - e.open_end);
  };
  auto rows_of = [&](std::string_view html) {
    std::vector<Row> rows;
    each_element(html, R"(<(tr)(?=[\s/>])[^>]*>)", [&](const Element& r) {
      Row row;
      const std::string_view cells = inner(html, r);
      each_element(cells, R"(<(td|th)(?=[\s/>])[^>]*>)", [&](const Element& c) {
        if (c.name != "th") row.all_th = false;
        const std::size_t attrs_at = c.start + 1 + c.name.size();
        const std::string_view tag_attrs = cells.substr(attrs_at, c.open_end - 1 - attrs_at);
        std::string attrs;
        for (const char* name : {"colspan", "rowspan"}) {
          const std::string v = first_group(
              std::string(R"re(\b)re") + name + R"re(\s*=\s*"?(\d+))re", rx::I, tag_attrs);
          if (!v.empty() && v != "1") attrs += std::string(" ") + name + "=\"" + v + "\"";
        }
        row.cells.push_back("<" + c.name + attrs + ">" + inline_html(inner(cells, c)) + "</" +
                            c.name + ">");
      });
      if (row.cells.empty()) row.all_th = false;
      rows.push_back(std::move(row));
    });
    return rows;
  };
  std::vector<Row> head, body, foot;
  bool sectioned = false;
  each_element(table_html, R"(<(thead|tbody|tfoot)(?=[\s/>])[^>]*>)", [&](const Element& s) {
    sectioned = true;
    auto rows = rows_of(inner(table_html, s));
    auto& dest = s.name == "thead" ? head : s.name == "tfoot" ? foot : body;
    for (auto& r : rows) dest.push_back(std::move(r));
  });
  if (!sectioned) {
    body = rows_of(table_html);
    if (body.size() > 1 && body.front().all_th) {
      head.push_back(std::move(body.front()));
      body.erase(body.begin());
    }
  }
  if (head.empty() && body.empty() && foot.empty())
    return gutenberg::html_block(without_comments(table_html));
  auto section = [](std::string_view tag, const std::vector<Row>& rows) {
    if (rows.empty()) return std::string();
    std::string out = "<" + std::string(tag) + ">";
    for (const auto& r : rows) {
      out += "<tr>";
      for (const auto& c : r.cells) out += c;
      out += "</tr>";
    }
    return out + "</" + std::string(tag) + ">";
  };
  std::string out =
      "<!-- wp:table -->\n<figure class=\"wp-block-table\"><table class=\"has-fixed-layout\">";
  out += section("thead", head) + section("tbody", body) + section("tfoot", foot);
  out += "</table>";
  const std::string caption =
      inline_html(first_group(R"(<caption\b[^>]*>(.*?)</caption>)", rx::I | rx::S, table_html));
  if (!caption.empty())
    out += "<figcaption class=\"wp-element-caption\">" + caption + "</figcaption>";
  out += "</figure>\n<!-- /wp:table -->";
  return out;
}

std::string quote_block(std::string_view blockquote_html) {
  // The editor's quote holds its text as inner blocks and its source as a cite.
  std::string inner = strip_outer_tags(blockquote_html);
  std::string citation;
  const rx::Regex& cite_re = rx::cached(R"(<cite\b[^>]*>(.*?)</cite>)", rx::I | rx::S);
  if (auto m = cite_re.search(inner)) {
    citation = inline_html(m->group(1));
    inner = cite_re.sub("", inner, 1);
  }
  std::string out = "<!-- wp:quote -->\n<blockquote class=\"wp-block-quote\">";
  out += unicode::join(walk(inner, nullptr), "\n\n");
  if (has_visible_text(citation)) out += "<cite>" + citation + "</cite>";
  out += "</blockquote>\n<!-- /wp:quote -->";
  return out;
}

}  // namespace detail

std::string html_to_blocks(std::string_view html) {
  if (unicode::strip(html).empty()) return {};
  // The text as a browser decodes it: invalid UTF-8 and NUL as U+FFFD.
  std::string decoded = unicode::is_valid_utf8(html) ? std::string(html) : unicode::sanitize(html);
  if (decoded.find('\0') != std::string::npos) {
    std::string without_nul;
    without_nul.reserve(decoded.size() + 16);
    for (char c : decoded) {
      if (c == '\0') without_nul += "\xEF\xBF\xBD";
      else without_nul += c;
    }
    decoded = std::move(without_nul);
  }
  // The card and the structured data are the system's own: they are taken
  // out before the jump-link repair, which works on the article alone.
  std::vector<std::string> cards;
  const std::string article = take_out_cards(read_markup(decoded, cards), cards);
  const std::string text = detail::sanitize_jump_anchors(article);
  std::string out = unicode::join(walk(text, &cards), "\n\n");
  // A placeholder that did not stand as loose text (inside an element taken
  // whole) gets its card back as it was written.
  if (!cards.empty()) {
    out = rx::cached(PLACEHOLDER_RE)
              .sub(
                  [&](const rx::Match& m) {
                    const std::size_t idx = card_index(m.group(1));
                    return idx < cards.size() ? comments_shown(cards[idx]) : std::string();
                  },
                  out);
  }
  // The remains of a paragraph block cut open around a Custom HTML block.
  for (std::string_view remains :
       {std::string_view("<!-- wp:paragraph -->\n<p><!-- /wp:paragraph -->"),
        std::string_view("<!-- wp:paragraph --></p>\n<!-- /wp:paragraph -->")}) {
    for (std::size_t at = out.find(remains); at != std::string::npos; at = out.find(remains, at)) {
      out.erase(at, remains.size());
    }
  }
  out = rx::cached(R"(<!-- wp:paragraph -->\s*<p>\s*</p>\s*<!-- /wp:paragraph -->)").sub("", out);
  static const rx::Regex& blank_lines = rx::cached(R"(\n{3,})");
  out = outside_pre(out, [](std::string_view piece) { return blank_lines.sub("\n\n", piece); });
  return unicode::strip(out);
}

std::string article_post_markup(std::string_view article_html, const PostMarkupOptions& options) {
  std::string html = html_sanitize::sanitize(article_html);
  const auto schema = recipe_schema::extract(
      html, options.title, {.image_url = options.image_url, .author = options.author});
  if (!schema.empty()) {
    // The card becomes the jump link's only target: the anchor leaves every
    // tag (the sanitised text has no "<" or ">" of its own, so code that
    // shows such an anchor keeps it).
    html = rx::cached(R"re((<[A-Za-z][^<>]*?) id="recipe")re").sub(R"(\1)", html);
    html += "\n" + recipe_schema::build_card(schema, options.title) + "\n" +
            recipe_schema::to_script_tag(schema);
  }
  std::string blocks = html_to_blocks(html);
  return blocks.empty() ? html : blocks;
}

}  // namespace custom_writer_blocks
