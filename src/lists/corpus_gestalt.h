#pragma once
// The gestalt ratio behind the corpus's matching and its cheap bounds, shared
// by the corpus's own sources (not part of the module's interface).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/unicode.h"

namespace corpus::gestalt {

// Scratch space of the longest-match search, reused across calls on one thread.
struct MatchScratch {
  std::vector<std::uint64_t> stamp_a, stamp_b;
  std::vector<std::int32_t> len_a, len_b;
  std::uint64_t row = 0;
  struct Range {
    std::int32_t alo, ahi, blo, bhi;
  };
  std::vector<Range> stack;

  void fit(std::size_t lb) {
    if (stamp_a.size() < lb + 1) {
      stamp_a.assign(lb + 1, 0);
      stamp_b.assign(lb + 1, 0);
      len_a.assign(lb + 1, 0);
      len_b.assign(lb + 1, 0);
      row = 0;
    }
  }
};

// The second sequence of the gestalt match, prepared once: where each
// character occurs in it, popular characters left out (they cannot start a
// block). Ratcliff-Obershelp gestalt matching with the popular-element
// heuristic and no other junk: in a B of 200 characters or more, a character
// that occurs more than len(B) / 100 + 1 times (the quotient rounded down) is
// popular. M is the total length of the matching blocks: the longest block
// of the range (the earliest in A, then in B, among equals), widened over the
// equal characters around it, popular ones included, then the same on each
// side of it.
class GestaltB {
 public:
  explicit GestaltB(std::u32string_view b) : b_(b) {
    const std::size_t n = b_.size();
    // Distinct characters with their positions.
    std::vector<std::pair<char32_t, std::int32_t>> occ;
    occ.reserve(n);
    for (std::size_t j = 0; j < n; ++j) occ.emplace_back(b_[j], static_cast<std::int32_t>(j));
    std::sort(occ.begin(), occ.end());
    const std::size_t ntest = n / 100 + 1;
    std::fill(std::begin(ascii_), std::end(ascii_), -1);
    for (std::size_t s = 0; s < occ.size();) {
      std::size_t e = s;
      while (e < occ.size() && occ[e].first == occ[s].first) ++e;
      const std::size_t count = e - s;
      const bool popular = n >= 200 && count > ntest;
      if (!popular) {
        std::int32_t key = static_cast<std::int32_t>(keys_.size());
        keys_.push_back(occ[s].first);
        starts_.push_back(static_cast<std::uint32_t>(pos_.size()));
        for (std::size_t t = s; t < e; ++t) pos_.push_back(occ[t].second);
        if (occ[s].first < 128) ascii_[occ[s].first] = key;
      }
      s = e;
    }
    starts_.push_back(static_cast<std::uint32_t>(pos_.size()));
  }

  std::u32string_view b() const { return b_; }

  // M of the pair (a, b).
  std::size_t matches(std::u32string_view a, MatchScratch& s) const {
    const std::int32_t la = static_cast<std::int32_t>(a.size());
    const std::int32_t lb = static_cast<std::int32_t>(b_.size());
    if (la == 0 || lb == 0) return 0;
    s.fit(b_.size());
    std::size_t total = 0;
    s.stack.clear();
    s.stack.push_back({0, la, 0, lb});
    while (!s.stack.empty()) {
      MatchScratch::Range r = s.stack.back();
      s.stack.pop_back();
      std::int32_t i, j, k;
      longest(a, r.alo, r.ahi, r.blo, r.bhi, s, i, j, k);
      if (k > 0) {
        total += static_cast<std::size_t>(k);
        if (r.alo < i && r.blo < j) s.stack.push_back({r.alo, i, r.blo, j});
        if (i + k < r.ahi && j + k < r.bhi) s.stack.push_back({i + k, r.ahi, j + k, r.bhi});
      }
    }
    return total;
  }

 private:
  // Positions of c in b (ascending), empty for popular or absent characters.
  std::pair<const std::int32_t*, const std::int32_t*> positions(char32_t c) const {
    std::int32_t key;
    if (c < 128) {
      key = ascii_[c];
      if (key < 0) return {nullptr, nullptr};
    } else {
      auto it = std::lower_bound(keys_.begin(), keys_.end(), c);
      if (it == keys_.end() || *it != c) return {nullptr, nullptr};
      key = static_cast<std::int32_t>(it - keys_.begin());
    }
    return {pos_.data() + starts_[key], pos_.data() + starts_[key + 1]};
  }

  void longest(std::u32string_view a, std::int32_t alo, std::int32_t ahi, std::int32_t blo,
               std::int32_t bhi, MatchScratch& s, std::int32_t& besti, std::int32_t& bestj,
               std::int32_t& bestsize) const {
    besti = alo;
    bestj = blo;
    bestsize = 0;
    // j2len of the previous and the current row, keyed by j + 1; an entry
    // counts only when its stamp is that row's.
    std::uint64_t* pst = s.stamp_a.data();
    std::int32_t* plen = s.len_a.data();
    std::uint64_t* cst = s.stamp_b.data();
    std::int32_t* clen = s.len_b.data();
    s.row += 2;
    std::uint64_t prev_row = s.row - 1;  // matches no stamp written so far
    for (std::int32_t i = alo; i < ahi; ++i) {
      const std::uint64_t cur_row = ++s.row;
      auto [p, e] = positions(a[static_cast<std::size_t>(i)]);
      if (p) p = std::lower_bound(p, e, blo);
      for (; p != e; ++p) {
        const std::int32_t j = *p;
        if (j >= bhi) break;
        // j2len.get(j - 1, 0) + 1, the previous row's entry at key j - 1.
        const std::int32_t k = (pst[j] == prev_row ? plen[j] : 0) + 1;
        cst[j + 1] = cur_row;
        clen[j + 1] = k;
        if (k > bestsize) {
          besti = i - k + 1;
          bestj = j - k + 1;
          bestsize = k;
        }
      }
      std::swap(pst, cst);
      std::swap(plen, clen);
      prev_row = cur_row;
    }
    // Widen over equal characters, popular ones included.
    while (besti > alo && bestj > blo &&
           a[static_cast<std::size_t>(besti - 1)] == b_[static_cast<std::size_t>(bestj - 1)]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi &&
           a[static_cast<std::size_t>(besti + bestsize)] ==
               b_[static_cast<std::size_t>(bestj + bestsize)]) {
      ++bestsize;
    }
  }

  std::u32string b_;
  std::vector<char32_t> keys_;         // distinct non-popular characters, ascending
  std::vector<std::uint32_t> starts_;  // per key: first index into pos_; one extra at the end
  std::vector<std::int32_t> pos_;
  std::int32_t ascii_[128];
};

// This thread's scratch space.
MatchScratch& thread_scratch();

// 2M / (la + lb), 1.0 for two empty texts.
inline double ratio_of(std::size_t m, std::size_t la, std::size_t lb) {
  const std::size_t length = la + lb;
  return length ? 2.0 * static_cast<double>(m) / static_cast<double>(length) : 1.0;
}

// Throws CorpusError for a threshold outside 0..1.
void check_threshold(double threshold);

// The smallest M that reaches the threshold for texts of total length L:
// the least m with 2m / L >= threshold, computed the way the ratio is.
std::size_t needed_matches(std::size_t total_length, double threshold);

inline bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

inline std::u32string widen_ascii(std::string_view s) {
  std::u32string out(s.size(), U'\0');
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
  return out;
}

inline std::u32string decode(std::string_view s) {
  return is_ascii(s) ? widen_ascii(s) : unicode::to_u32(s);
}

// True when some text of `as` and b reach the threshold (ratio of A, b),
// trying the two cheap bounds first.
bool any_near(const std::vector<std::u32string>& as, std::u32string_view b, double threshold);

}  // namespace corpus::gestalt
