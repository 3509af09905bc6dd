// Clean-up passes: the duplicate title, heading levels with FAQ nesting, and heading insertion.
#include "writing/custom_writer_cleanup.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/ascii.h"
#include "support/regex.h"
#include "support/unicode.h"
#include "writing/custom_writer_cleanup_scan.h"

namespace custom_writer {

using namespace scan;

// ===========================================================================
// Duplicate title and topic-question repair

namespace {

// Lower-cases first because the filter keeps only a-z and 0-9, so "Top 10 <em>Tips</em>!" gives
// "top10tips". A title without ASCII letters or digits gives an empty key.
std::string title_norm(sv s) {
  std::string low = unicode::lower(replace_tags(s, ""));
  std::string out;
  for (char c : low) {
    if (ascii::is_lower(c) || ascii::is_digit(c)) out += c;
  }
  return out;
}

}  // namespace

std::string strip_duplicate_title_heading(std::string_view content,
                                          const std::vector<std::string>& titles) {
  std::string text = trim(content);
  if (text.empty()) return text;
  std::vector<std::string> needles;
  for (const auto& t : titles) {
    std::string n = title_norm(t);
    // Keys shorter than four characters, empty ones included, are not used, so a very short title
    // never removes a heading.
    if (n.size() >= 4) needles.push_back(std::move(n));
  }
  bool removed = false;
  {
    ElemScanner sc(text, OpenTag{{"h1", "h2", "h3"}, true, true}, {"h1", "h2", "h3"});
    sv tv = text;
    // Returning the element whole keeps it and returning an empty string deletes it. Once
    // `removed` is set, later repeats of the title stay in the body.
    text = sub_elems(tv, sc, [&](const Elem& e) -> std::string {
      std::string whole(e.whole(tv));
      if (removed) return whole;
      std::string h = title_norm(e.inner(tv));
      if (h.empty()) return whole;
      for (const auto& n : needles) {
        // Either text may extend the other, provided the shorter one has at least 12 characters:
        // the title key "gardeningforbeginners" also matches the heading "Gardening for Beginners
        // in Spring". Shorter keys must be equal, or a common first word would be enough to delete
        // a section heading.
        if (h == n || (n.size() >= 12 && h.starts_with(n)) ||
            (h.size() >= 12 && n.starts_with(h))) {
          removed = true;
          return {};
        }
      }
      return whole;
    });
  }
  // Anchored at the start, with at most one empty paragraph before it, so an h1 after real text
  // survives to be turned into h2 below. This one goes even when it matches no title.
  text = rx::sub(R"(^\s*(?:<p>\s*</p>\s*)?<h1\b[^>]*>.*?</h1>\s*)", "", text, 1, rx::I | rx::S);
  // Every remaining h1 tag becomes h2, attributes untouched.
  {
    sv tv = text;
    std::string out;
    NextFinder gt(tv, ">");
    std::size_t pos = 0, i = 0;
    // `pos` marks the start of the text not yet copied and `j` the tag name after an optional
    // slash, so opening and closing tags take the same path. The boundary test keeps longer names
    // that begin with h1 out.
    while ((i = tv.find('<', i)) != npos) {
      std::size_t j = i + 1;
      if (j < tv.size() && tv[j] == '/') ++j;
      if (ci_at(tv, j, "h1") && boundary_at(tv, j + 2)) {
        std::size_t g = gt.at_or_after(j + 2);
        // Without a later ">" no further tag can be complete, so the rest is copied unchanged.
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

// ===========================================================================
// Heading levels and FAQ nesting

namespace {

// Matches opening and closing tags separately; group 1 keeps the bracket and slash, so both ends
// of a heading move by the same amount.
const rx::Regex& relevel_re() { return rx::cached(R"((<\s*/?\s*)h([1-6])\b)", rx::I); }

// Moves headings after the first FAQ heading down one level, but only those on its own level:
// after an h2 FAQ, h2 questions become h3 and existing h3 stay.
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
    // The list has to follow the text, since the h2 test below reads the list.
    for (auto& l : levels) {
      if (l == 1) l = 2;
    }
  }
  // A body with an h2, converted h1 included, ends here; lifting and FAQ nesting apply only to
  // bodies without one.
  if (std::find(levels.begin(), levels.end(), 2) != levels.end()) return text;
  // The shallowest level is at least 3 here. With h3 and h4 the shift is 1, giving h2 and h3; an
  // FAQ heading and its questions, all h3, become h2 together and the nesting then separates them.
  const int shift = *std::min_element(levels.begin(), levels.end()) - 2;
  text = relevel_re().sub(
      [&](const rx::Match& mm) {
        int lvl = mm.group(2)[0] - '0';
        // The lower bound matters for tags the level list did not count, such as a stray closing
        // h2.
        return mm.str(1) + "h" + std::to_string(std::max(2, std::min(6, lvl - shift)));
      },
      text);
  return nest_faq_questions(text);
}

// ===========================================================================
// Heading insertion

namespace {

// Order matters: the item number goes before the sentence cut, or "2. In most cases, a good plan
// saves time and money." would be cut after "2.". Here the lead-in up to the comma goes next, and
// six words remain: "A good plan saves time and".
std::string heading_from(sv p, sv topic) {
  std::string t = replace_tags(p, " ");
  t = trim(rx::sub(R"(\s+)", " ", t));
  // The item number; a full stop between digits is a decimal point or a
  // thousands separator ("3.5 million", "10.000"), and the number stays.
  t = rx::sub(R"(^\s*\d{1,3}(?:\.(?!\d)|\))\s*)", "", t);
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
  // The limit is 60 code points turned into a byte offset, so a multi-byte character is never cut
  // in half.
  six = trim(sv(six).substr(0, unicode::byte_offset(six, 60)));
  // Only digits and punctuation left, or nothing at all, makes no usable heading, hence the
  // fallback.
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
      // Tags are dropped without a space, so a bold "1." at the start of a paragraph still counts
      // as an item number.
      if (num_re.match(replace_tags(e->inner(content), ""))) ++numbered;
      pos = e->end;
    }
    // At least three numbered paragraphs and 30 percent of all are needed: 3 of 10 is enough,
    // while 20 paragraphs need 6.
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
  // A pre is one piece: its paragraphs are the code's own.
  const std::vector<Elem> code = code_elements(content);
  static const rx::Regex& is_heading = rx::cached(R"(\s*+<h[1-6]\b)", rx::I);
  static const rx::Regex& is_para = rx::cached(R"(\s*+<p\b)", rx::I);
  std::string out;
  int run = 0;
  // Classifies a piece by its first tag. Other pieces, div elements included, are copied without
  // changing `run`, so paragraphs inside a div are not counted.
  auto emit_piece = [&](sv piece) {
    // ASCII white space is skipped here, so the expressions start at the
    // first character that can decide them, at the same cost at any length.
    std::size_t lead = 0;
    while (lead < piece.size() && ascii::is_space(piece[lead])) ++lead;
    if (is_heading.match(piece, lead)) {
      out.append(piece);
      run = 0;
    } else if (is_para.match(piece, lead)) {
      // Tested before the paragraph is written: with `every` at 5 the heading lands before the
      // sixth paragraph, which then counts as the first of the new run.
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
    if (const Elem* c = element_at(code, i)) {
      emit_piece(content.substr(pos, i - pos));
      // Copied directly rather than through emit_piece, so code neither counts as a paragraph nor
      // resets the run.
      out.append(c->whole(content));
      pos = i = c->end;
      continue;
    }
    std::optional<Elem> e = hs.at(i);
    if (!e) e = ps.at(i);
    if (!e) e = ds.at(i);
    if (!e) {
      // `pos` stays behind, so this tag is emitted with the text before the next block.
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

}  // namespace custom_writer
