#pragma once
// Text scanners shared by the clean-up passes (internal to the clean-up's
// sources): UTF-8 steps and character classes as support's Unicode layer
// reads them, literal and tag finders that remember their last answer, the
// element scanner, and the masking of markup behind NUL placeholders.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ascii.h"
#include "support/unicode.h"

namespace custom_writer::scan {

using sv = std::string_view;
inline constexpr std::size_t npos = sv::npos;

// ---------------------------------------------------------------------------
// UTF-8 and character classes

// The code point at byte i and its length, as support's Unicode layer reads
// it (an invalid sequence is U+FFFD over its maximal subpart); ASCII inline.
inline char32_t decode(sv s, std::size_t i, std::size_t* len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *len = 1;
    return b0;
  }
  return unicode::decode(s, i, *len);
}

inline char32_t cp_at(sv s, std::size_t i) {
  std::size_t len = 0;
  return decode(s, i, &len);
}

// Start of the code point that ends at byte i (i > 0).
inline std::size_t prev_start(sv s, std::size_t i) {
  if (static_cast<unsigned char>(s[i - 1]) < 0x80) return i - 1;
  return unicode::previous_start(s, i);
}

inline bool is_ws(char32_t c) { return unicode::is_space(c); }
inline bool is_word(char32_t c) { return c == U'_' || unicode::is_alnum(c); }

// Moves on from i over code points that satisfy pred.
template <class Pred>
std::size_t skip_fwd(sv s, std::size_t i, Pred pred) {
  while (i < s.size()) {
    std::size_t len = 0;
    if (!pred(decode(s, i, &len))) break;
    i += len;
  }
  return i;
}

inline std::size_t skip_ws(sv s, std::size_t i) { return skip_fwd(s, i, is_ws); }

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

inline sv trim_view(sv s) {
  std::size_t a = skip_ws(s, 0);
  std::size_t b = skip_back(s, s.size(), is_ws);
  if (b <= a) return {};
  return s.substr(a, b - a);
}

inline std::string trim(sv s) { return std::string(trim_view(s)); }

inline std::string lstrip(sv s) { return std::string(s.substr(skip_ws(s, 0))); }

// Case-insensitive test of an ASCII literal (given in lower case) at byte i.
inline bool ci_at(sv s, std::size_t i, sv lit) {
  if (i > s.size() || s.size() - i < lit.size()) return false;
  for (std::size_t k = 0; k < lit.size(); ++k) {
    if (ascii::lower(s[i + k]) != lit[k]) return false;
  }
  return true;
}

inline bool lit_at(sv s, std::size_t i, sv lit, bool icase) {
  if (icase) return ci_at(s, i, lit);
  return i <= s.size() && s.size() - i >= lit.size() && s.compare(i, lit.size(), lit) == 0;
}

// A word boundary right after an ASCII word character at i - 1.
inline bool boundary_at(sv s, std::size_t i) { return i >= s.size() || !is_word(cp_at(s, i)); }

// The first character upper-cased (the full mapping: ß becomes SS), the rest
// as it stands.
inline std::string upper_first(sv s) {
  if (s.empty()) return {};
  std::size_t len = 0;
  decode(s, 0, &len);
  return unicode::upper(s.substr(0, len)) + std::string(s.substr(len));
}

inline std::string replace_all(sv s, sv from, sv to) {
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
inline std::size_t open_end(sv s, std::size_t i, const OpenTag& want, NextFinder& gt) {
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

inline const std::vector<sv> kH16 = {"h1", "h2", "h3", "h4", "h5", "h6"};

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

inline std::string replace_tags(sv s, sv with) {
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

inline void put_placeholder(std::string& out, std::vector<sv>& stash, sv region) {
  out += '\0';
  out += std::to_string(stash.size());
  out += '\0';
  stash.push_back(region);
}

inline void copy_masking_nul(sv s, std::string& out, std::vector<sv>& stash) {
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

// Appends `s` to the masked text, every tag in it behind a placeholder and
// every NUL masked.
inline void append_masking_tags(sv s, Masked& m) {
  std::size_t pos = 0;
  for_each_tag(s, [&](std::size_t a, std::size_t b) {
    copy_masking_nul(s.substr(pos, a - pos), m.text, m.stash);
    put_placeholder(m.text, m.stash, s.substr(a, b - a));
    pos = b;
  });
  copy_masking_nul(s.substr(pos), m.text, m.stash);
}

inline Masked mask_tags(sv s) {
  Masked m;
  append_masking_tags(s, m);
  return m;
}

// ---------------------------------------------------------------------------
// Code as the model wrote it: pre and code elements, whose text no pass
// rewrites.

// Every closed pre or code element, left to right and not overlapping (a
// code element inside a pre belongs to the pre): from its opening tag ("<pre"
// or "<code" in any letter case, then a blank, "/" or ">", up to the first
// ">") to the first end tag of its name ("</pre" or "</code", then a blank,
// "/" or ">", up to its ">"). An opener whose name has no end tag after it
// is plain markup. Linear: each name's end tags are searched forward once.
inline std::vector<Elem> code_elements(sv s) {
  static constexpr sv kNames[] = {"pre", "code"};
  auto name_ends = [&](std::size_t e) {
    return e >= s.size() || s[e] == '/' || s[e] == '>' || ascii::is_space(s[e]);
  };
  std::size_t close_at[2] = {0, 0};  // the next end tag found, npos: none left
  bool close_known[2] = {false, false};
  auto close_after = [&](std::size_t k, std::size_t from) {
    if (close_known[k] && (close_at[k] == npos || close_at[k] >= from)) return close_at[k];
    std::size_t p = from;
    while ((p = s.find("</", p)) != npos) {
      if (ci_at(s, p + 2, kNames[k]) && name_ends(p + 2 + kNames[k].size())) break;
      p += 2;
    }
    close_known[k] = true;
    close_at[k] = p;
    return p;
  };
  std::vector<Elem> out;
  NextFinder gt(s, ">");
  std::size_t i = 0;
  while ((i = s.find('<', i)) != npos) {
    std::size_t k = 0;
    while (k < 2 && !(ci_at(s, i + 1, kNames[k]) && name_ends(i + 1 + kNames[k].size()))) ++k;
    if (k == 2) {
      ++i;
      continue;
    }
    const std::size_t g = gt.at_or_after(i + 1 + kNames[k].size());
    if (g == npos) break;
    const std::size_t c = close_after(k, g + 1);
    const std::size_t c_end = c == npos ? npos : gt.at_or_after(c);
    if (c_end == npos) {
      i = g + 1;
      continue;
    }
    out.push_back(Elem{i, g + 1, c, c_end + 1});
    i = c_end + 1;
  }
  return out;
}

// Whether bytes [a, b) overlap the content of one of the elements (sorted,
// not overlapping).
inline bool overlaps_content(const std::vector<Elem>& elems, std::size_t a, std::size_t b) {
  // The first element whose content ends after a.
  const auto it = std::partition_point(elems.begin(), elems.end(),
                                       [a](const Elem& e) { return e.close_start <= a; });
  return it != elems.end() && it->open_end < b;
}

// Whether byte `pos` lies inside the content of one of the elements.
inline bool inside_content(const std::vector<Elem>& elems, std::size_t pos) {
  return overlaps_content(elems, pos, pos + 1);
}

// The element of the list that starts at byte i, if any.
inline const Elem* element_at(const std::vector<Elem>& elems, std::size_t i) {
  const auto it =
      std::partition_point(elems.begin(), elems.end(), [i](const Elem& e) { return e.start < i; });
  return it != elems.end() && it->start == i ? &*it : nullptr;
}

// The text with the content of every pre and code element behind a
// placeholder (their tags stay in place), and every NUL masked.
inline Masked mask_code_text(sv s) {
  Masked m;
  std::size_t pos = 0;
  for (const Elem& e : code_elements(s)) {
    copy_masking_nul(s.substr(pos, e.open_end - pos), m.text, m.stash);
    put_placeholder(m.text, m.stash, s.substr(e.open_end, e.close_start - e.open_end));
    pos = e.close_start;
  }
  copy_masking_nul(s.substr(pos), m.text, m.stash);
  return m;
}

// mask_tags, with every pre and code element masked whole.
inline Masked mask_tags_and_code(sv s) {
  Masked m;
  std::size_t pos = 0;
  for (const Elem& e : code_elements(s)) {
    append_masking_tags(s.substr(pos, e.start - pos), m);
    put_placeholder(m.text, m.stash, e.whole(s));
    pos = e.end;
  }
  append_masking_tags(s.substr(pos), m);
  return m;
}

inline std::string unmask(sv s, const std::vector<sv>& stash) {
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
    while (j < s.size() && ascii::is_digit(s[j]) && idx < stash.size() + 1) {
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

}  // namespace custom_writer::scan
