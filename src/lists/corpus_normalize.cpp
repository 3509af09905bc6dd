// The item corpus: the matching key of an item.
#include "lists/corpus.h"

#include <string>

#include "support/unicode.h"

namespace corpus {

namespace {

bool is_list_mark(char32_t c) { return c == U'.' || c == U')' || c == U'-' || c == U':'; }

}  // namespace

std::string normalize(std::string_view text) {
  std::u32string s = unicode::to_u32(unicode::strip(text));
  // One leading list number: optional blanks, digits, optional blanks, one of
  // ". ) - :", optional blanks.
  std::size_t i = 0, n = s.size();
  while (i < n && unicode::is_space(s[i])) ++i;
  std::size_t j = i;
  while (j < n && unicode::is_decimal(s[j])) ++j;
  if (j > i) {
    std::size_t k = j;
    while (k < n && unicode::is_space(s[k])) ++k;
    if (k < n && is_list_mark(s[k])) {
      ++k;
      while (k < n && unicode::is_space(s[k])) ++k;
      s.erase(0, k);
    }
  }
  std::u32string low = unicode::to_u32(unicode::lower(unicode::to_utf8(s)));
  std::u32string out;
  out.reserve(low.size());
  bool pending_space = false;
  for (char32_t c : low) {
    bool word = c == U'_' || unicode::is_alnum(c);
    if (!word) {
      // Anything that is not a word character is (or becomes) a blank.
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return unicode::to_utf8(out);
}

bool is_dedupable(std::string_view text) {
  return unicode::length(normalize(text)) >= MIN_ITEM_LEN;
}

}  // namespace corpus
