#pragma once
// The near-duplicate search's stored texts, probes and subsequence bounds,
// shared by corpus_index.cpp and corpus_index_wide.cpp (the search compiled
// for processors with AVX2). Only the item corpus includes this.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lists/corpus_gestalt.h"

namespace corpus::lanes {

using namespace gestalt;

constexpr int kBuckets = 32;
constexpr int kClasses = 256;
constexpr std::size_t kBandPad = 128;  // zero columns in front of a probe's epeq

inline int bucket_of(std::uint8_t cls) { return cls < kBuckets - 1 ? cls : kBuckets - 1; }

struct Hist {
  std::uint8_t n[kBuckets];
};

// The stored texts, sorted by length.
struct Stored {
  std::vector<std::uint32_t> order;   // sorted position -> index into the norms
  std::vector<std::uint32_t> length;  // sorted position -> code points
  std::vector<std::uint64_t> offset;  // sorted position -> start in cls (one extra at the end)
  std::vector<std::uint8_t> cls;      // the class sequences, back to back
  std::vector<Hist> hist;             // sorted position -> bucket counts (capped: see big)
  std::vector<std::uint8_t> big;      // sorted position -> 1 when a count did not fit
  std::vector<std::u32string> wide;   // index into the norms -> code points, for non-ASCII texts
  std::vector<std::uint8_t> ascii;    // index into the norms -> 1 when plain ASCII
  std::size_t max_length = 0;
};

// One candidate that needs the near-match search.
struct Probe {
  std::size_t position = 0;
  std::u32string text;
  std::vector<std::uint8_t> cls;
  Hist hist{};
  bool big = false;                      // a bucket count did not fit: no bucket bound
  std::size_t words = 0;                 // 64-bit words of the bit vectors
  std::vector<std::uint64_t> peq;        // class * words + w -> positions of the class in the text
  std::size_t ewords = 0;                // words per class of epeq
  std::vector<std::uint64_t> epeq;       // the same, every bit 64 places higher, zero padded
  std::size_t min_len = 0, max_len = 0;  // the stored lengths the length bound lets through
  std::unique_ptr<GestaltB> gestalt;
  std::atomic<bool> found{false};
};

// Whether the longest common subsequence of the class sequence a and the
// probe reaches `need` (one text at a time, any probe length).
inline bool lcs_reaches(const std::uint8_t* a, std::size_t la, const Probe& pr, std::size_t need) {
  const std::size_t lb = pr.text.size();
  const std::size_t W = pr.words;
  std::vector<std::uint64_t> v(W, ~std::uint64_t{0});
  const std::size_t top_bits = lb - 64 * (W - 1);
  const std::uint64_t top_mask =
      top_bits == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << top_bits) - 1);
  for (std::size_t i = 0; i < la; ++i) {
    const std::uint8_t c = a[i];
    if (!c) continue;
    const std::uint64_t* m = pr.peq.data() + static_cast<std::size_t>(c) * W;
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < W; ++w) {
      const std::uint64_t u = v[w] & m[w];
      const std::uint64_t s1 = v[w] + u;
      const std::uint64_t c1 = s1 < v[w];
      const std::uint64_t s2 = s1 + carry;
      const std::uint64_t c2 = s2 < s1;
      v[w] = s2 | (v[w] & ~m[w]);
      carry = c1 | c2;
    }
  }
  std::size_t z = 0;
  for (std::size_t w = 0; w + 1 < W; ++w) z += static_cast<std::size_t>(std::popcount(~v[w]));
  z += static_cast<std::size_t>(std::popcount(~v[W - 1] & top_mask));
  return z >= need;
}

inline std::size_t common_buckets(const Hist& a, const Hist& b) {
  std::uint32_t s = 0;
  for (int k = 0; k < kBuckets; ++k) s += a.n[k] < b.n[k] ? a.n[k] : b.n[k];
  return s;
}

// The bit-parallel LCS of up to kLanes stored texts of one length against
// the probe, in lock step (independent lanes keep the processor busy).
// Returns the mask of the live lanes whose LCS reaches `need`; stops once
// every live lane is decided.
constexpr unsigned kLanes = 4;

#if defined(__GNUC__)
#define CORPUS_UNROLL _Pragma("GCC unroll 8")
#else
#define CORPUS_UNROLL
#endif

// After a row of the lanes: a lane whose zero bits (its LCS so far) reach
// `need` passes; one that can no longer reach it with the `left` rows still to
// come is closed. word(k, w) reads word w of lane k, whatever the layout.
template <std::size_t W, class Word>
inline void settle_lanes(Word word, std::uint64_t top_mask, std::size_t left, std::size_t lb,
                         std::size_t need, unsigned& pass, unsigned& open) {
  const std::size_t cut = left < lb ? lb - left : 0;
  CORPUS_UNROLL
  for (unsigned k = 0; k < kLanes; ++k) {
    if (!(open >> k & 1u)) continue;
    std::size_t z_all = 0, z_cut = 0;
    CORPUS_UNROLL
    for (std::size_t w = 0; w < W; ++w) {
      const std::uint64_t zeros = ~word(k, w) & (w + 1 == W ? top_mask : ~std::uint64_t{0});
      z_all += static_cast<std::size_t>(std::popcount(zeros));
      const std::size_t lo_bit = 64 * w;
      if (cut > lo_bit) {
        const std::size_t nbits = cut - lo_bit;
        const std::uint64_t keep =
            nbits >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << nbits) - 1);
        z_cut += static_cast<std::size_t>(std::popcount(zeros & keep));
      }
    }
    if (z_all >= need) {
      pass |= 1u << k;
      open &= ~(1u << k);
    } else if (left < lb && z_cut + left < need) {
      open &= ~(1u << k);
    }
  }
}

template <std::size_t W>
unsigned lcs_lanes_fixed(const std::uint8_t* const* a, std::size_t la, const Probe& pr,
                         std::size_t need, unsigned live) {
  std::uint64_t v[kLanes][W];
  CORPUS_UNROLL
  for (unsigned k = 0; k < kLanes; ++k) {
    CORPUS_UNROLL
    for (std::size_t w = 0; w < W; ++w) v[k][w] = ~std::uint64_t{0};
  }
  const std::uint64_t* peq = pr.peq.data();
  const std::size_t lb = pr.text.size();
  const std::size_t top_bits = lb - 64 * (W - 1);
  const std::uint64_t top_mask =
      top_bits == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << top_bits) - 1);
  unsigned pass = 0, open = live;
  for (std::size_t i = 0; i < la; ++i) {
    CORPUS_UNROLL
    for (unsigned k = 0; k < kLanes; ++k) {
      // Class 0 has an empty mask, which leaves the vector as it is.
      const std::uint64_t* m = peq + static_cast<std::size_t>(a[k][i]) * W;
      std::uint64_t carry = 0;
      CORPUS_UNROLL
      for (std::size_t w = 0; w < W; ++w) {
        const std::uint64_t x = v[k][w];
        const std::uint64_t u = x & m[w];
        const std::uint64_t s1 = x + u;
        const std::uint64_t s2 = s1 + carry;
        carry = static_cast<std::uint64_t>(s1 < x) | static_cast<std::uint64_t>(s2 < s1);
        v[k][w] = s2 | (x & ~m[w]);
      }
    }
    if ((i & 15) == 15 || i + 1 == la) {
      // With `left` characters of A still to come, a common subsequence can
      // gain at most min(left, lb - j) after B's first j characters, so the
      // final LCS is at most the LCS so far within B's first lb - left
      // characters, plus left.
      const std::size_t left = la - 1 - i;
      settle_lanes<W>([&v](unsigned k, std::size_t w) { return v[k][w]; }, top_mask, left, lb,
                      need, pass, open);
      if (!open) break;
    }
  }
  return pass;
}

inline unsigned lcs_lanes(const std::uint8_t* const* a, std::size_t la, const Probe& pr, std::size_t need,
                   unsigned live) {
  if (need == 0) return live;
  switch (pr.words) {
    case 1: return lcs_lanes_fixed<1>(a, la, pr, need, live);
    case 2: return lcs_lanes_fixed<2>(a, la, pr, need, live);
    case 3: return lcs_lanes_fixed<3>(a, la, pr, need, live);
    case 4: return lcs_lanes_fixed<4>(a, la, pr, need, live);
    default: {
      unsigned pass = 0;
      for (unsigned k = 0; k < kLanes; ++k)
        if ((live >> k & 1u) && lcs_reaches(a[k], la, pr, need)) pass |= 1u << k;
      return pass;
    }
  }
}

// The subsequence bound with the matches kept to the band of diagonals that
// every common subsequence of `need` characters lies in: its t-th pair (i, j)
// has at most la - need unmatched characters of A before i and at most
// lb - need of B before j, so la - need >= i - j >= need - lb. When the band
// is at most 64 W columns wide, W words per lane cover it: the window slides
// one column to the right per row of A, and the column it leaves (left of
// the band from then on, where no match can come) is counted as it goes.
// Columns right of the band have had no match yet and stay ones, as they
// would in the full vectors. Same contract as lcs_lanes; needs
// need <= min(la, lb) and la - need < kBandPad.

inline std::size_t band_width(std::size_t la, std::size_t lb, std::size_t need) {
  return la + lb + 1 - 2 * need;
}

template <std::size_t W>
inline unsigned lcs_lanes_band(const std::uint8_t* const* a, std::size_t la, const Probe& pr,
                               std::size_t need, unsigned live) {
  if (need == 0) return live;
  const std::size_t lb = pr.text.size();
  if (need > la || need > lb) return 0;
  const std::size_t slack_a = la - need;
  const std::size_t bw = band_width(la, lb, need);
  std::uint64_t band[W];
  for (std::size_t w = 0; w < W; ++w) {
    const std::size_t lo = 64 * w;
    band[w] = bw >= lo + 64 ? ~std::uint64_t{0}
              : bw > lo     ? ((std::uint64_t{1} << (bw - lo)) - 1)
                            : 0;
  }
  const std::size_t ew = pr.ewords;
  const std::uint64_t* e = pr.epeq.data();
  std::uint64_t v[kLanes][W];
  std::size_t base[kLanes];
  for (unsigned k = 0; k < kLanes; ++k) {
    for (std::size_t w = 0; w < W; ++w) v[k][w] = ~std::uint64_t{0};
    base[k] = 0;
  }
  unsigned pass = 0, open = live;
  for (std::size_t i = 0; i < la; ++i) {
    // The window's first column is i - slack_a; in epeq that is bit s.
    const std::size_t s = i + kBandPad - slack_a;
    const std::size_t w0 = s >> 6;
    const unsigned r = static_cast<unsigned>(s & 63);
    CORPUS_UNROLL
    for (unsigned k = 0; k < kLanes; ++k) {
      const std::uint64_t* row = e + static_cast<std::size_t>(a[k][i]) * ew + w0;
      std::uint64_t carry = 0;
      CORPUS_UNROLL
      for (std::size_t w = 0; w < W; ++w) {
        const std::uint64_t m = ((row[w] >> r) | ((row[w + 1] << 1) << (63 - r))) & band[w];
        const std::uint64_t x = v[k][w];
        const std::uint64_t u = x & m;
        const std::uint64_t s1 = x + u;
        const std::uint64_t s2 = s1 + carry;
        if constexpr (W > 1)
          carry = static_cast<std::uint64_t>(s1 < x) | static_cast<std::uint64_t>(s2 < s1);
        v[k][w] = s2 | (x & ~m);
      }
      base[k] += static_cast<std::size_t>(~v[k][0] & 1);
      CORPUS_UNROLL
      for (std::size_t w = 0; w + 1 < W; ++w) v[k][w] = (v[k][w] >> 1) | (v[k][w + 1] << 63);
      v[k][W - 1] = (v[k][W - 1] >> 1) | (std::uint64_t{1} << 63);
    }
    if ((i & 7) == 7 || i + 1 == la) {
      const std::size_t left = la - 1 - i;
      // The window now starts at column i + 1 - slack_a; the rows left can
      // add at most `left` to the count of the columns before lb - left.
      const std::ptrdiff_t first =
          static_cast<std::ptrdiff_t>(i + 1) - static_cast<std::ptrdiff_t>(slack_a);
      const std::ptrdiff_t nb = left < lb ? static_cast<std::ptrdiff_t>(lb - left) - first : 0;
      std::uint64_t keep[W];
      for (std::size_t w = 0; w < W; ++w) {
        const std::ptrdiff_t bits = nb - static_cast<std::ptrdiff_t>(64 * w);
        keep[w] = bits <= 0    ? 0
                  : bits >= 64 ? ~std::uint64_t{0}
                               : ((std::uint64_t{1} << bits) - 1);
      }
      for (unsigned k = 0; k < kLanes; ++k) {
        if (!(open >> k & 1u)) continue;
        std::size_t z_all = base[k], z_cut = base[k];
        for (std::size_t w = 0; w < W; ++w) {
          const std::uint64_t zeros = ~v[k][w];
          z_all += static_cast<std::size_t>(std::popcount(zeros));
          z_cut += static_cast<std::size_t>(std::popcount(zeros & keep[w]));
        }
        if (z_all >= need) {
          pass |= 1u << k;
          open &= ~(1u << k);
        } else if (left < lb && z_cut + left < need) {
          open &= ~(1u << k);
        }
      }
      if (!open) break;
    }
  }
  return pass;
}

// Which band bound fits the pair: 1 or 2 words, 0 for none.
inline int band_words(std::size_t la, std::size_t lb, std::size_t need) {
  if (need == 0 || need > la || need > lb || la - need >= kBandPad) return 0;
  const std::size_t bw = band_width(la, lb, need);
  return bw <= 64 ? 1 : bw <= 128 ? 2 : 0;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define CORPUS_HAS_WIDE 1
#define CORPUS_WIDE_TARGET __attribute__((target("popcnt,avx2,bmi,bmi2")))

// The same bound with the four lanes in one AVX2 register per word.
template <std::size_t W>
CORPUS_WIDE_TARGET unsigned lcs_lanes_avx2(const std::uint8_t* const* a, std::size_t la,
                                           const Probe& pr, std::size_t need, unsigned live) {
  static_assert(kLanes == 4);
  __m256i v[W];
  for (std::size_t w = 0; w < W; ++w) v[w] = _mm256_set1_epi64x(-1);
  const std::uint64_t* peq = pr.peq.data();
  const std::size_t lb = pr.text.size();
  const std::size_t top_bits = lb - 64 * (W - 1);
  const std::uint64_t top_mask =
      top_bits == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << top_bits) - 1);
  // Only the words that hold columns of the band (see lcs_lanes_band) take
  // part in a row: below it no match can come and no carry starts, above it
  // every bit is still one and stays one. Needs need <= min(la, lb).
  const std::size_t slack_a = la - need, slack_b = lb - need;
  unsigned pass = 0, open = live;
  for (std::size_t i = 0; i < la; ++i) {
    const std::uint64_t* m0 = peq + static_cast<std::size_t>(a[0][i]) * W;
    const std::uint64_t* m1 = peq + static_cast<std::size_t>(a[1][i]) * W;
    const std::uint64_t* m2 = peq + static_cast<std::size_t>(a[2][i]) * W;
    const std::uint64_t* m3 = peq + static_cast<std::size_t>(a[3][i]) * W;
    __m256i carry = _mm256_setzero_si256();
    const std::size_t w_lo = (i > slack_a ? i - slack_a : 0) >> 6;
    const std::size_t w_hi = std::min(W - 1, (i + slack_b) >> 6);
    for (std::size_t w = w_lo; w <= w_hi; ++w) {
      const __m256i m = _mm256_set_epi64x(static_cast<long long>(m3[w]), static_cast<long long>(m2[w]),
                                          static_cast<long long>(m1[w]), static_cast<long long>(m0[w]));
      const __m256i x = v[w];
      const __m256i u = _mm256_and_si256(x, m);
      __m256i sum = _mm256_add_epi64(x, u);
      if constexpr (W > 1) {
        sum = _mm256_add_epi64(sum, carry);
        // The carry out of x + u + carry is the majority of the top bits,
        // (x & u) | ((x | u) & ~sum), which is u | (x & ~sum) as u lies in x.
        carry = _mm256_srli_epi64(_mm256_or_si256(u, _mm256_andnot_si256(sum, x)), 63);
      }
      v[w] = _mm256_or_si256(sum, _mm256_andnot_si256(m, x));
    }
    if ((i & 15) == 15 || i + 1 == la) {
      alignas(32) std::uint64_t lanes[W][kLanes];
      for (std::size_t w = 0; w < W; ++w)
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[w]), v[w]);
      const std::size_t left = la - 1 - i;
      settle_lanes<W>([&lanes](unsigned k, std::size_t w) { return lanes[w][k]; }, top_mask, left,
                      lb, need, pass, open);
      if (!open) break;
    }
  }
  return pass;
}

CORPUS_WIDE_TARGET inline unsigned lcs_lanes_wide(const std::uint8_t* const* a, std::size_t la,
                                           const Probe& pr, std::size_t need, unsigned live) {
  if (need == 0) return live;
  if (need > la || need > pr.text.size()) return 0;
  switch (pr.words) {
    case 1: return lcs_lanes_avx2<1>(a, la, pr, need, live);
    case 2: return lcs_lanes_avx2<2>(a, la, pr, need, live);
    case 3: return lcs_lanes_avx2<3>(a, la, pr, need, live);
    case 4: return lcs_lanes_avx2<4>(a, la, pr, need, live);
    default: return lcs_lanes(a, la, pr, need, live);
  }
}
#endif

// Searches the sorted positions [lo, hi) for a stored text that reaches the
// threshold with the probe.
template <bool Wide>
inline bool search_range_impl(const Stored& st, const std::vector<std::string>& norms, Probe& pr,
                  std::size_t lo, std::size_t hi, double threshold, MatchScratch& scratch) {
  const std::size_t lb = pr.text.size();
  std::size_t batch[kLanes];
  unsigned nb = 0;
  std::size_t batch_len = 0, batch_need = 0;
  auto full_ratio_reaches = [&](std::size_t p) {
    const std::uint32_t idx = st.order[p];
    std::size_t m;
    if (st.ascii[idx]) m = pr.gestalt->matches(widen_ascii(norms[idx]), scratch);
    else m = pr.gestalt->matches(st.wide[idx], scratch);
    return ratio_of(m, st.length[p], lb) >= threshold;
  };
  auto flush = [&] {
    if (!nb) return false;
    const std::uint8_t* lanes[kLanes];
    for (unsigned k = 0; k < kLanes; ++k)
      lanes[k] = st.cls.data() + st.offset[batch[k < nb ? k : 0]];
    unsigned pass;
    const int bwords = band_words(batch_len, lb, batch_need);
    if (bwords == 1) pass = lcs_lanes_band<1>(lanes, batch_len, pr, batch_need, (1u << nb) - 1);
    else
#if defined(CORPUS_HAS_WIDE)
    if constexpr (Wide) pass = lcs_lanes_wide(lanes, batch_len, pr, batch_need, (1u << nb) - 1);
    else
#endif
      pass = lcs_lanes(lanes, batch_len, pr, batch_need, (1u << nb) - 1);
    const unsigned n = nb;
    nb = 0;
    for (unsigned k = 0; k < n; ++k)
      if ((pass >> k & 1u) && full_ratio_reaches(batch[k])) return true;
    return false;
  };
  std::size_t need_len = SIZE_MAX, need = 0;
  for (std::size_t p = lo; p < hi; ++p) {
    if ((p & 255) == 0 && pr.found.load(std::memory_order_relaxed)) return false;
    const std::size_t la = st.length[p];
    if (la < pr.min_len || la > pr.max_len) continue;
    if (la != need_len) {
      need_len = la;
      need = needed_matches(la + lb, threshold);
    }
    if (!st.big[p] && !pr.big && common_buckets(st.hist[p], pr.hist) < need) continue;
    if (nb && la != batch_len && flush()) return true;
    batch_len = la;
    batch_need = need;
    batch[nb++] = p;
    if (nb == kLanes && flush()) return true;
  }
  return flush();
}

#if defined(CORPUS_HAS_WIDE)
// The search with the population count and AVX2 instructions
// (corpus_index_wide.cpp); call it only where the processor has them.
bool search_range_wide(const Stored& st, const std::vector<std::string>& norms, Probe& pr,
                       std::size_t lo, std::size_t hi, double threshold, MatchScratch& scratch);
#endif

}  // namespace corpus::lanes
