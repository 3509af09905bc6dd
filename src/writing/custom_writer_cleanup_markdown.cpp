// Clean-up passes: Markdown to HTML, and Markdown tables made HTML tables.
#include "writing/custom_writer_cleanup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "support/ascii.h"
#include "support/regex.h"
#include "support/unicode.h"
#include "writing/custom_writer_cleanup_scan.h"

namespace custom_writer {

using namespace scan;

namespace {

// ---------------------------------------------------------------------------
// Markdown to HTML helpers

// Bold Markdown, "\*\*(?!\s)(.+?)(?<!\s)\*\*" -> "<strong>\1</strong>", as a
// scanner: once an opener finds no closer before the end of its line, no
// later opener on that line can, so the line is skipped in one step. The end
// of the current line is found once per line, not once per opener.
std::string md_bold(sv s) {
  std::string out;
  std::size_t pos = 0, p = 0;
  std::size_t line_end = 0;  // the end of the line holding `first`, once known
  bool line_known = false;
  while ((p = s.find("**", p)) != npos) {
    std::size_t first = p + 2;
    if (first >= s.size()) break;
    std::size_t len = 0;
    char32_t c = decode(s, first, &len);
    if (is_ws(c)) {
      ++p;
      continue;
    }
    if (!line_known || first > line_end) {
      line_end = s.find('\n', first);
      if (line_end == npos) line_end = s.size();
      line_known = true;
    }
    const std::size_t eol = line_end;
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

}  // namespace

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
    const std::string low = ascii::lower(name);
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

// A piece of text that opens with a block-level tag (an opening or end tag),
// after optional white space: it needs no paragraph around it.
const rx::Regex& block_tag() {
  static const rx::Regex& re = rx::cached(
      R"(^\s*<(?:/?)(?:h[1-6]|p|ul|ol|li|blockquote|table|thead|tbody|tr|td|th|div|figure|pre|section)\b)",
      rx::I);
  return re;
}

// An FAQ written as details elements: each summary (its heading's content
// when it holds one) becomes a heading one level below the last heading
// that stands before the details (h3 when none does, an h1 counting as the
// h2 it becomes), and the rest of the details its answer, in a paragraph
// unless it opens with a block tag. A details without a summary, or with
// another details inside, is left as it is. Linear: each element's end is
// found by one forward scan.
std::string details_to_headings(sv text) {
  // Where every details opens, to tell in one step whether one holds another.
  std::vector<std::size_t> opens;
  for (std::size_t i = text.find('<'); i != npos; i = text.find('<', i + 1)) {
    if (ci_at(text, i + 1, "details") && boundary_at(text, i + 8)) opens.push_back(i);
  }
  if (opens.empty()) return std::string(text);
  static const rx::Regex& heading_open = rx::cached(R"(<h([1-6])\b)", rx::I);
  ElemScanner details(text, OpenTag{{"details"}, true, true}, {"details"});
  std::string out;
  int level = 2;  // of the last heading written before the details
  std::size_t pos = 0;
  auto copy_upto = [&](std::size_t end) {
    const sv piece = text.substr(pos, end - pos);
    for (const auto& m : heading_open.finditer(piece)) level = std::max(2, m.group(1)[0] - '0');
    out.append(piece);
    pos = end;
  };
  std::size_t from = 0;
  while (auto e = details.find(from)) {
    const sv inner = e->inner(text);
    from = e->open_end;
    const auto next_open = std::upper_bound(opens.begin(), opens.end(), e->start);
    if (next_open != opens.end() && *next_open < e->close_start) continue;
    ElemScanner summary(inner, OpenTag{{"summary"}, true, true}, {"summary"});
    const auto q = summary.find(0);
    if (!q) continue;
    std::string question = trim(q->inner(inner));
    ElemScanner heading(question, OpenTag{kH16, true, true}, kH16);
    if (auto h = heading.find(0)) question = trim(h->inner(question));
    const std::string answer =
        trim(std::string(inner.substr(0, q->start)) + std::string(inner.substr(q->end)));
    copy_upto(e->start);
    const std::string h = "h" + std::to_string(std::min(6, level + 1));
    out += "\n\n<" + h + ">" + question + "</" + h + ">\n\n";
    if (!answer.empty()) out += block_tag().search(answer) ? answer : "<p>" + answer + "</p>";
    out += "\n\n";
    pos = from = e->end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string normalize_to_html(std::string_view content) {
  if (content.empty()) return std::string(content);
  // The text of pre and code elements is the code's own: every step below
  // sees a placeholder in its place (their tags stay), and it comes back as
  // written at the end.
  const std::string trimmed = trim(content);
  const Masked code = mask_code_text(trimmed);
  std::string text = code.text;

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
  text = details_to_headings(text);

  std::vector<std::string> blocks = join_open_inline(rx::split(R"(\n\s*\n)", text));
  std::string out;
  bool first = true;
  for (const auto& raw : blocks) {
    std::string b = trim(raw);
    if (b.empty()) continue;
    std::string emitted;
    if (block_tag().search(b)) {
      emitted = std::move(b);
    } else if (looks_like_heading(unmask(b, code.stash))) {
      emitted = "<h2>" + trim(rx::sub(R"(</?(?:strong|em|b|i)>)", "", b)) + "</h2>";
    } else {
      emitted = "<p>" + replace_all(b, "\n", "<br>\n") + "</p>";
    }
    if (!first) out += "\n\n";
    out += emitted;
    first = false;
  }
  out = rx::sub(R"(<p>\s*</p>)", "", out);
  return unmask(trim(out), code.stash);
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
  // A line inside a pre or code element is the code's own, never a row.
  const std::vector<Elem> code = code_elements(content);
  auto in_code = [&](sv line) {
    const std::size_t a = static_cast<std::size_t>(line.data() - content.data());
    return overlaps_content(code, a, a + line.size());
  };
  std::vector<char> code_line(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (lines[k].find('|') == npos) continue;
    code_line[k] = in_code(lines[k]);
    if (code_line[k]) continue;
    text[k] = line_text(lines[k]);
    pipe[k] = is_pipe_row(text[k]);
    sep[k] = pipe[k] && is_separator(text[k]);
  }
  std::vector<signed char> blank_known(n, -1);
  auto blank = [&](std::size_t k) {
    if (blank_known[k] < 0) {
      const bool b = lines[k].find('|') == npos ? line_text(lines[k]).empty()
                                                : !code_line[k] && text[k].empty();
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
  const std::vector<Elem> code = code_elements(content);
  return sub_elems(content, sc, [&](const Elem& e) -> std::string {
    std::string whole(e.whole(content));
    sv inner = e.inner(content);
    if (inner.find('|') == npos || inside_content(code, e.start)) return whole;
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

}  // namespace custom_writer
