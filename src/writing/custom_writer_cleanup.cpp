// Clean-up passes: reply unwrapping and the title split.
#include "writing/custom_writer_cleanup.h"

#include <optional>
#include <string>
#include <vector>

#include "support/ascii.h"
#include "support/regex.h"
#include "writing/custom_writer_cleanup_scan.h"
#include "writing/custom_writer_seo.h"

namespace custom_writer {

using namespace scan;

namespace {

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
// A fence around the body

// A fence line: three or more backticks, an optional language tag and
// nothing else but blanks.
struct Fence {
  std::size_t ticks = 0;
  std::string tag;  // lower case; empty for a bare fence
};

std::optional<Fence> fence_line(sv line) {
  const sv t = trim_view(line);
  std::size_t b = 0;
  while (b < t.size() && t[b] == '`') ++b;
  if (b < 3) return std::nullopt;
  const sv tag = trim_view(t.substr(b));
  for (char c : tag) {
    if (!ascii::is_alnum(c) && c != '+' && c != '-' && c != '_' && c != '.' && c != '#')
      return std::nullopt;
  }
  return Fence{b, ascii::lower(tag)};
}

// A tag that says the fence holds the article itself, not a code example.
bool article_tag(std::string_view tag) {
  return tag.empty() || tag == "html" || tag == "htm" || tag == "xhtml" || tag == "markdown" ||
         tag == "md";
}

bool blank_line(sv line) { return trim_view(line).empty(); }

// The text cut into lines (without their line feeds), as views of it.
std::vector<sv> lines_of(sv s) {
  std::vector<sv> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t j = s.find('\n', pos);
    if (j == npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, j - pos));
    pos = j + 1;
  }
}

// The line that closes the fence opened before line `from`: a bare fence
// line at least as long, a fence with a tag opening a nested code example
// that the next bare fence closes. npos when it never closes.
std::size_t closing_line(const std::vector<sv>& lines, std::size_t from, const Fence& open) {
  int depth = 0;
  for (std::size_t j = from; j < lines.size(); ++j) {
    const auto f = fence_line(lines[j]);
    if (!f) continue;
    if (!f->tag.empty()) {
      ++depth;
    } else if (depth > 0) {
      --depth;
    } else if (f->ticks >= open.ticks) {
      return j;
    }
  }
  return npos;
}

std::size_t next_filled(const std::vector<sv>& lines, std::size_t from) {
  while (from < lines.size() && blank_line(lines[from])) ++from;
  return from;
}

// The body without the fence that wraps it: the fence lines it opens with
// (the closing fence of a title fenced on its own, then the body's opening
// fence) and the line that closes them, and so on for each fenced piece that
// follows. A fence opening on a tag of a code language wraps the body only
// when it closes at the body's end or never; `article_only` asks for a tag
// of the article's own markup (or none) in any case. Nothing when the body
// does not open with a fence that wraps it.
std::optional<std::string> unfence_body(sv body, bool article_only) {
  // A fence glued to the first tag stands on a line of its own.
  std::string text(body);
  if (auto m = rx::cached(R"(^\s*`{3,}[A-Za-z]*(?=<))").search(text)) text.insert(m->end(), "\n");
  const std::vector<sv> lines = lines_of(text);
  std::vector<char> keep(lines.size(), 1);
  std::size_t i = next_filled(lines, 0);
  bool unfenced = false;
  while (i < lines.size()) {
    std::optional<Fence> open;
    for (; i < lines.size(); i = next_filled(lines, i + 1)) {
      auto f = fence_line(lines[i]);
      if (!f) break;
      open = std::move(f);
      keep[i] = 0;
    }
    if (!open) break;
    const std::size_t close = closing_line(lines, i, *open);
    const bool at_end = close == npos || next_filled(lines, close + 1) == lines.size();
    const bool wraps =
        article_only ? article_tag(open->tag) && at_end : article_tag(open->tag) || at_end;
    if (!wraps) {
      if (!unfenced) return std::nullopt;
      break;  // a code example after the fenced body: the article's own
    }
    unfenced = true;
    if (close != npos) {
      keep[close] = 0;
      i = next_filled(lines, close + 1);
      continue;
    }
    // Never closed: what strip_fences left of a longer closing fence goes too.
    std::size_t last = lines.size();
    while (last > i && blank_line(lines[last - 1])) --last;
    if (last > i && trim_view(lines[last - 1]).find_first_not_of('`') == npos) keep[last - 1] = 0;
    break;
  }
  if (!unfenced) return std::nullopt;
  std::string out;
  bool first = true;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (!keep[k]) continue;
    if (!first) out += '\n';
    out.append(lines[k]);
    first = false;
  }
  return out;
}

// A reply without a title line: its first line reads as a title (a Markdown
// heading, an h1 or h2 element, or a line of text without markup).
bool title_like_line(sv line) {
  const sv t = trim_view(line);
  if (t.empty() || fence_line(t)) return false;
  if (t[0] != '<') return true;
  return static_cast<bool>(rx::cached(R"(<h[12]\b[^>]*>.*</h[12]>)", rx::I).fullmatch(t));
}

// The body of a reply without a title line, without a fence around it or
// around what follows its title-like first line.
std::string unfence_untitled(sv body) {
  if (auto whole = unfence_body(body, true)) return std::move(*whole);
  const std::size_t eol = body.find('\n');
  if (eol == npos || !title_like_line(body.substr(0, eol))) return std::string(body);
  if (auto rest = unfence_body(body.substr(eol + 1), true))
    return std::string(body.substr(0, eol + 1)) + *rest;
  return std::string(body);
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
      while (p < t.size() && ascii::is_alpha(t[p])) ++p;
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
    // A fence that opens right before the title line wraps what follows it.
    sv before = text.substr(0, m->start());
    std::string after(text.substr(m->end()));
    const std::size_t kept = skip_back(before, before.size(), is_ws);
    const std::size_t line_start = kept == 0 ? 0 : before.rfind('\n', kept - 1) + 1;
    if (kept > line_start && fence_line(before.substr(line_start, kept - line_start))) {
      after = std::string(before.substr(line_start, kept - line_start)) + "\n" + after;
      before = before.substr(0, line_start);
    }
    if (auto unfenced = unfence_body(after, false)) after = std::move(*unfenced);
    body = trim(std::string(before) + after);
  } else {
    body = unfence_untitled(body);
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

}  // namespace custom_writer
