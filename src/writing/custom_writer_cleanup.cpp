// Clean-up passes: reply unwrapping and the title split.
#include "writing/custom_writer_cleanup.h"

#include <string>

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

}  // namespace custom_writer
