// The item corpus: the gestalt ratio of two texts and the bounds that rule pairs out cheaply.
#include "lists/corpus.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lists/corpus_gestalt.h"
#include "support/unicode.h"

namespace corpus {

namespace gestalt {

namespace {

// Character counts of one text, for the common-characters bound.
class CharCounts {
 public:
  explicit CharCounts(std::u32string_view s) {
    std::fill(std::begin(ascii_), std::end(ascii_), 0);
    for (char32_t c : s) {
      if (c < 128) {
        ++ascii_[c];
      } else {
        auto it = std::find_if(other_.begin(), other_.end(), [c](auto& p) { return p.first == c; });
        if (it == other_.end()) other_.emplace_back(c, 1);
        else ++it->second;
      }
    }
  }
  // Sum over characters of the smaller count in the two texts.
  std::size_t common(std::u32string_view a) const {
    std::int32_t left[128];
    std::memcpy(left, ascii_, sizeof left);
    std::vector<std::pair<char32_t, std::int32_t>> other_left;
    std::size_t c = 0;
    for (char32_t ch : a) {
      if (ch < 128) {
        if (left[ch] > 0) {
          --left[ch];
          ++c;
        }
      } else {
        if (other_left.empty() && !other_.empty()) other_left = other_;
        for (auto& p : other_left) {
          if (p.first == ch) {
            if (p.second > 0) {
              --p.second;
              ++c;
            }
            break;
          }
        }
      }
    }
    return c;
  }

 private:
  std::int32_t ascii_[128];
  std::vector<std::pair<char32_t, std::int32_t>> other_;
};

}  // namespace

MatchScratch& thread_scratch() {
  thread_local MatchScratch s;
  return s;
}

void check_threshold(double threshold) {
  if (!(threshold >= 0.0 && threshold <= 1.0)) {
    throw CorpusError("The duplicate threshold must lie between 0 and 1 (got " +
                      std::to_string(threshold) + ").");
  }
}

std::size_t needed_matches(std::size_t total_length, double threshold) {
  if (total_length == 0) return 0;
  const double L = static_cast<double>(total_length);
  double guess = std::floor(threshold * L / 2.0) - 2.0;
  std::size_t m = guess > 0 ? static_cast<std::size_t>(guess) : 0;
  while (2.0 * static_cast<double>(m) / L < threshold) ++m;
  return m;
}

bool any_near(const std::vector<std::u32string>& as, std::u32string_view b, double threshold) {
  if (as.empty()) return false;
  check_threshold(threshold);
  GestaltB gb(b);
  CharCounts counts(b);
  MatchScratch& scratch = thread_scratch();
  for (const std::u32string& a : as) {
    const std::size_t L = a.size() + b.size();
    if (L && ratio_of(std::min(a.size(), b.size()), a.size(), b.size()) < threshold) continue;
    if (L && ratio_of(counts.common(a), a.size(), b.size()) < threshold) continue;
    if (ratio_of(gb.matches(a, scratch), a.size(), b.size()) >= threshold) return true;
  }
  return false;
}

}  // namespace gestalt

using namespace gestalt;

std::size_t matching_characters(std::u32string_view a, std::u32string_view b) {
  return GestaltB(b).matches(a, thread_scratch());
}

double similarity_ratio(std::u32string_view a, std::u32string_view b) {
  return ratio_of(matching_characters(a, b), a.size(), b.size());
}

double similarity_ratio(std::string_view a_utf8, std::string_view b_utf8) {
  return similarity_ratio(unicode::to_u32(a_utf8), unicode::to_u32(b_utf8));
}

namespace detail {

std::size_t lcs_length(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j)
      cur[j + 1] = a[i] == b[j] ? prev[j] + 1 : std::max(prev[j + 1], cur[j]);
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace detail

}  // namespace corpus
