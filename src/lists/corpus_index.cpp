// The item corpus: duplicate matching of candidates against the stored items (exact, then the fast
// near-duplicate search).
#include "lists/corpus.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lists/corpus_gestalt.h"
#include "support/unicode.h"

namespace corpus {

using namespace gestalt;

namespace {

// Runs fn(task) for task = 0 .. tasks-1 on up to `threads` threads (the
// calling one included), handing out tasks in order; the first exception is
// rethrown after every thread has stopped.
void parallel_for(std::size_t tasks, unsigned threads, const std::function<void(std::size_t)>& fn) {
  if (tasks == 0) return;
  unsigned n = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(tasks)));
  if (n == 1) {
    for (std::size_t t = 0; t < tasks; ++t) fn(t);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_mu;
  auto work = [&] {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      std::size_t t = next.fetch_add(1, std::memory_order_relaxed);
      if (t >= tasks) return;
      try {
        fn(t);
      } catch (...) {
        std::lock_guard<std::mutex> g(error_mu);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(n - 1);
  for (unsigned i = 0; i + 1 < n; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

unsigned resolve_threads(unsigned requested) {
  if (requested) return requested;
  unsigned hw = std::thread::hardware_concurrency();
  return hw ? hw : 1;
}

// ---------------------------------------------------------------------------
// The fast search.
//
// Every stored text is sorted by length and mapped onto a small alphabet of
// the candidates' characters (classes 1..255; characters no candidate holds
// become class 0, several rare ones may share class 255). Before the full
// ratio, three upper bounds of M must each reach the M the threshold needs:
//   - the shorter length (a length window over the sorted texts);
//   - common characters counted in 32 class buckets (merging classes only
//     raises the count);
//   - the longest common subsequence over the classes (bit-parallel), which
//     is at least M because the matching blocks form a common subsequence,
//     and merging classes only lengthens it.
// So a stored text is skipped only when its ratio is surely below the
// threshold, and the outcome equals that of the full ratio alone.

constexpr int kBuckets = 32;
constexpr int kClasses = 256;
constexpr std::size_t kBandPad = 128;  // zero columns in front of a probe's epeq

inline int bucket_of(std::uint8_t cls) { return cls < kBuckets - 1 ? cls : kBuckets - 1; }

struct Alphabet {
  std::vector<std::uint8_t> bmp;                          // code point < 0x10000 -> class
  std::vector<std::pair<char32_t, std::uint8_t>> astral;  // sorted, for the rest

  std::uint8_t of(char32_t c) const {
    if (c < 0x10000) return bmp[c];
    auto it = std::lower_bound(astral.begin(), astral.end(), std::make_pair(c, std::uint8_t{0}));
    return it != astral.end() && it->first == c ? it->second : 0;
  }
};

Alphabet build_alphabet(const std::vector<std::u32string>& texts) {
  std::unordered_map<char32_t, std::size_t> freq;
  for (const auto& t : texts)
    for (char32_t c : t) ++freq[c];
  std::vector<std::pair<char32_t, std::size_t>> order(freq.begin(), freq.end());
  std::sort(order.begin(), order.end(), [](auto& x, auto& y) {
    return x.second != y.second ? x.second > y.second : x.first < y.first;
  });
  Alphabet al;
  al.bmp.assign(0x10000, 0);
  for (std::size_t r = 0; r < order.size(); ++r) {
    std::uint8_t cls = static_cast<std::uint8_t>(std::min<std::size_t>(r + 1, kClasses - 1));
    char32_t c = order[r].first;
    if (c < 0x10000) al.bmp[c] = cls;
    else al.astral.emplace_back(c, cls);
  }
  std::sort(al.astral.begin(), al.astral.end());
  return al;
}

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

Stored prepare_stored(const std::vector<std::string>& norms, const Alphabet& al, unsigned threads) {
  Stored st;
  const std::size_t n = norms.size();
  st.wide.resize(n);
  st.ascii.assign(n, 1);
  std::vector<std::uint32_t> len(n);
  const std::size_t chunk = 8192;
  const std::size_t chunks = (n + chunk - 1) / chunk;
  parallel_for(chunks, threads, [&](std::size_t c) {
    const std::size_t lo = c * chunk, hi = std::min(n, lo + chunk);
    for (std::size_t i = lo; i < hi; ++i) {
      if (is_ascii(norms[i])) {
        len[i] = static_cast<std::uint32_t>(norms[i].size());
      } else {
        st.ascii[i] = 0;
        st.wide[i] = unicode::to_u32(norms[i]);
        len[i] = static_cast<std::uint32_t>(st.wide[i].size());
      }
    }
  });
  for (std::size_t i = 0; i < n; ++i) st.max_length = std::max<std::size_t>(st.max_length, len[i]);
  // Sort by length (stable), by counting when the lengths are list-item sized.
  st.order.resize(n);
  st.length.resize(n);
  if (st.max_length <= (1u << 16)) {
    std::vector<std::uint64_t> fill(st.max_length + 2, 0);
    for (std::size_t i = 0; i < n; ++i) ++fill[len[i] + 1];
    for (std::size_t l = 1; l < fill.size(); ++l) fill[l] += fill[l - 1];
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t p = fill[len[i]]++;
      st.order[p] = static_cast<std::uint32_t>(i);
      st.length[p] = len[i];
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) st.order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(st.order.begin(), st.order.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return len[x] < len[y]; });
    for (std::size_t p = 0; p < n; ++p) st.length[p] = len[st.order[p]];
  }
  st.offset.resize(n + 1);
  st.offset[0] = 0;
  for (std::size_t p = 0; p < n; ++p) st.offset[p + 1] = st.offset[p] + st.length[p];
  st.cls.resize(st.offset[n]);
  st.hist.resize(n);
  st.big.assign(n, 0);
  parallel_for(chunks, threads, [&](std::size_t c) {
    const std::size_t lo = c * chunk, hi = std::min(n, lo + chunk);
    for (std::size_t p = lo; p < hi; ++p) {
      const std::uint32_t idx = st.order[p];
      std::uint8_t* out = st.cls.data() + st.offset[p];
      std::uint32_t counts[kBuckets] = {};
      if (st.ascii[idx]) {
        const std::string& s = norms[idx];
        for (std::size_t k = 0; k < s.size(); ++k) {
          std::uint8_t cl = al.bmp[static_cast<unsigned char>(s[k])];
          out[k] = cl;
          ++counts[bucket_of(cl)];
        }
      } else {
        const std::u32string& w = st.wide[idx];
        for (std::size_t k = 0; k < w.size(); ++k) {
          std::uint8_t cl = al.of(w[k]);
          out[k] = cl;
          ++counts[bucket_of(cl)];
        }
      }
      Hist& h = st.hist[p];
      for (int b = 0; b < kBuckets; ++b) {
        if (counts[b] > 0xff) st.big[p] = 1;
        h.n[b] = static_cast<std::uint8_t>(std::min<std::uint32_t>(counts[b], 0xff));
      }
      h.n[0] = 0;  // class 0 matches no candidate character
    }
  });
  return st;
}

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

// Stored lengths la whose length bound, 2 min(la, lb) / (la + lb), reaches
// the threshold: one interval around lb (the bound rises up to la = lb and
// falls after it, also as computed in floating point).
std::pair<std::size_t, std::size_t> length_window(std::size_t lb, std::size_t max_length,
                                                  double threshold) {
  auto ok = [&](std::size_t la) { return ratio_of(std::min(la, lb), la, lb) >= threshold; };
  std::size_t lo = 0, hi = lb;  // smallest la in [0, lb] that passes (lb always does)
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (ok(mid)) hi = mid;
    else lo = mid + 1;
  }
  const std::size_t first = lo;
  lo = lb;
  hi = std::max(lb, max_length);  // largest la in [lb, max_length] that passes
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo + 1) / 2;
    if (ok(mid)) lo = mid;
    else hi = mid - 1;
  }
  return {first, lo};
}

void prepare_probe(Probe& pr, const Alphabet& al, std::size_t max_length, double threshold) {
  const std::size_t lb = pr.text.size();
  pr.cls.resize(lb);
  std::uint32_t counts[kBuckets] = {};
  for (std::size_t j = 0; j < lb; ++j) {
    pr.cls[j] = al.of(pr.text[j]);
    ++counts[bucket_of(pr.cls[j])];
  }
  for (int b = 0; b < kBuckets; ++b) {
    if (counts[b] > 0xff) pr.big = true;
    pr.hist.n[b] = static_cast<std::uint8_t>(std::min<std::uint32_t>(counts[b], 0xff));
  }
  pr.words = (lb + 63) / 64;
  pr.peq.assign(static_cast<std::size_t>(kClasses) * pr.words, 0);
  for (std::size_t j = 0; j < lb; ++j)
    pr.peq[pr.cls[j] * pr.words + j / 64] |= std::uint64_t{1} << (j % 64);
  pr.ewords = pr.words + kBandPad / 64 + 4;
  pr.epeq.assign(static_cast<std::size_t>(kClasses) * pr.ewords, 0);
  for (std::size_t j = 0; j < lb; ++j)
    pr.epeq[pr.cls[j] * pr.ewords + (j + kBandPad) / 64] |= std::uint64_t{1} << (j % 64);
  std::tie(pr.min_len, pr.max_len) = length_window(lb, max_length, threshold);
  pr.gestalt = std::make_unique<GestaltB>(pr.text);
}

// Whether the longest common subsequence of the class sequence a and the
// probe reaches `need` (one text at a time, any probe length).
bool lcs_reaches(const std::uint8_t* a, std::size_t la, const Probe& pr, std::size_t need) {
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

unsigned lcs_lanes(const std::uint8_t* const* a, std::size_t la, const Probe& pr, std::size_t need,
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

CORPUS_WIDE_TARGET unsigned lcs_lanes_wide(const std::uint8_t* const* a, std::size_t la,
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

// The search compiled twice: for any x86-64 (or other) processor, and, where
// the processor has them, with the population count and AVX2 instructions
// (the bit counts of the subsequence bound are a library call otherwise, and
// the lanes of the bound can share vector registers). Same results.
bool search_range_portable(const Stored& st, const std::vector<std::string>& norms, Probe& pr,
                           std::size_t lo, std::size_t hi, double threshold,
                           MatchScratch& scratch) {
  return search_range_impl<false>(st, norms, pr, lo, hi, threshold, scratch);
}

#if defined(CORPUS_HAS_WIDE)
CORPUS_WIDE_TARGET __attribute__((flatten)) bool search_range_wide(
    const Stored& st, const std::vector<std::string>& norms, Probe& pr, std::size_t lo,
    std::size_t hi, double threshold, MatchScratch& scratch) {
  return search_range_impl<true>(st, norms, pr, lo, hi, threshold, scratch);
}
#endif

bool search_range(const Stored& st, const std::vector<std::string>& norms, Probe& pr,
                  std::size_t lo, std::size_t hi, double threshold, MatchScratch& scratch) {
#if defined(CORPUS_HAS_WIDE)
  static const bool wide = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("avx2") &&
                           __builtin_cpu_supports("bmi2");
  if (wide) return search_range_wide(st, norms, pr, lo, hi, threshold, scratch);
#endif
  return search_range_portable(st, norms, pr, lo, hi, threshold, scratch);
}

// Exact matches: one pass over the stored texts against a hash set of the
// candidates' normalised texts.
std::vector<std::uint8_t> exact_hits(const std::vector<std::string>& norms,
                                     const std::vector<std::string>& cand_norms,
                                     const std::vector<std::uint8_t>& eligible, unsigned threads) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> want;
  std::vector<std::uint8_t> lengths;
  for (std::size_t c = 0; c < cand_norms.size(); ++c) {
    if (!eligible[c]) continue;
    want[cand_norms[c]].push_back(c);
    const std::size_t l = cand_norms[c].size();
    if (lengths.size() <= l) lengths.resize(l + 1, 0);
    lengths[l] = 1;
  }
  std::vector<std::atomic<std::uint8_t>> hit(cand_norms.size());
  for (auto& h : hit) h.store(0);
  const std::size_t n = norms.size();
  const std::size_t chunk = 16384;
  parallel_for((n + chunk - 1) / chunk, threads, [&](std::size_t k) {
    const std::size_t lo = k * chunk, hi = std::min(n, lo + chunk);
    for (std::size_t i = lo; i < hi; ++i) {
      const std::size_t l = norms[i].size();
      if (l >= lengths.size() || !lengths[l]) continue;
      auto it = want.find(norms[i]);
      if (it == want.end()) continue;
      for (std::size_t c : it->second) hit[c].store(1, std::memory_order_relaxed);
    }
  });
  std::vector<std::uint8_t> out(cand_norms.size());
  for (std::size_t c = 0; c < out.size(); ++c) out[c] = hit[c].load();
  return out;
}

}  // namespace

namespace detail {

std::set<std::size_t> find_duplicates_plain(const std::vector<std::string>& stored_norms,
                                            const std::vector<std::string>& candidates,
                                            double threshold) {
  std::set<std::size_t> out;
  if (stored_norms.empty() || candidates.empty()) return out;
  std::unordered_map<std::string_view, int> exact;
  for (const auto& s : stored_norms) exact.emplace(s, 0);
  std::vector<std::u32string> wide;
  wide.reserve(stored_norms.size());
  for (const auto& s : stored_norms) wide.push_back(decode(s));
  for (std::size_t pos = 0; pos < candidates.size(); ++pos) {
    if (!is_dedupable(candidates[pos])) continue;
    std::string norm = normalize(candidates[pos]);
    if (exact.count(norm)) {
      out.insert(pos);
      continue;
    }
    if (any_near(wide, decode(norm), threshold)) out.insert(pos);
  }
  return out;
}

std::set<std::size_t> find_duplicates_in(const std::vector<std::string>& stored_norms,
                                         const std::vector<std::string>& candidates,
                                         double threshold, unsigned threads) {
  std::set<std::size_t> out;
  if (stored_norms.empty() || candidates.empty()) return out;
  const bool auto_threads = threads == 0;
  threads = resolve_threads(threads);
  const std::size_t nc = candidates.size();
  std::vector<std::string> cand_norms(nc);
  std::vector<std::uint8_t> eligible(nc, 0);
  for (std::size_t c = 0; c < nc; ++c) {
    cand_norms[c] = normalize(candidates[c]);
    eligible[c] = unicode::length(cand_norms[c]) >= MIN_ITEM_LEN;
  }
  std::vector<std::uint8_t> exact = exact_hits(stored_norms, cand_norms, eligible, threads);
  std::vector<std::unique_ptr<Probe>> probes;
  for (std::size_t c = 0; c < nc; ++c) {
    if (!eligible[c]) continue;
    if (exact[c]) {
      out.insert(c);
      continue;
    }
    auto pr = std::make_unique<Probe>();
    pr->position = c;
    pr->text = decode(cand_norms[c]);
    probes.push_back(std::move(pr));
  }
  if (probes.empty()) return out;
  check_threshold(threshold);

  std::vector<std::u32string> texts;
  texts.reserve(probes.size());
  for (const auto& pr : probes) texts.push_back(pr->text);
  const Alphabet al = build_alphabet(texts);
  const Stored st = prepare_stored(stored_norms, al, threads);
  for (auto& pr : probes) prepare_probe(*pr, al, st.max_length, threshold);

  // Units of work: one probe against one slice of its length window, the
  // slices nearest the probe's own length first.
  struct Unit {
    std::uint32_t probe;
    std::uint64_t lo, hi;
    std::uint64_t distance;
  };
  std::vector<Unit> units;
  std::size_t window_total = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> windows(probes.size());
  for (std::size_t k = 0; k < probes.size(); ++k) {
    const Probe& pr = *probes[k];
    const auto first = std::lower_bound(st.length.begin(), st.length.end(), pr.min_len);
    const auto last = std::upper_bound(first, st.length.end(), pr.max_len);
    windows[k] = {static_cast<std::uint64_t>(first - st.length.begin()),
                  static_cast<std::uint64_t>(last - st.length.begin())};
    window_total += windows[k].second - windows[k].first;
  }
  const std::size_t slice =
      std::max<std::size_t>(2048, window_total / (static_cast<std::size_t>(threads) * 16 + 1));
  for (std::size_t k = 0; k < probes.size(); ++k) {
    const auto [wlo, whi] = windows[k];
    const std::size_t lb = probes[k]->text.size();
    std::vector<Unit> mine;
    for (std::uint64_t lo = wlo; lo < whi; lo += slice) {
      const std::uint64_t hi = std::min<std::uint64_t>(whi, lo + slice);
      const std::size_t mid = st.length[(lo + hi - 1) / 2];
      mine.push_back({static_cast<std::uint32_t>(k), lo, hi,
                      static_cast<std::uint64_t>(mid > lb ? mid - lb : lb - mid)});
    }
    std::stable_sort(mine.begin(), mine.end(),
                     [](const Unit& x, const Unit& y) { return x.distance < y.distance; });
    units.insert(units.end(), mine.begin(), mine.end());
  }
  // Small searches are not worth starting threads for (unless asked to).
  const unsigned run_threads = auto_threads && window_total < 50000 ? 1u : threads;
  parallel_for(units.size(), run_threads, [&](std::size_t u) {
    const Unit& unit = units[u];
    Probe& pr = *probes[unit.probe];
    if (pr.found.load(std::memory_order_relaxed)) return;
    if (search_range(st, stored_norms, pr, unit.lo, unit.hi, threshold, thread_scratch()))
      pr.found.store(true, std::memory_order_relaxed);
  });
  for (const auto& pr : probes)
    if (pr->found.load()) out.insert(pr->position);
  return out;
}

}  // namespace detail

std::set<std::size_t> find_duplicates(const std::string& site,
                                      const std::vector<std::string>& candidates,
                                      const FindOptions& options) {
  if (site.empty() || candidates.empty()) return {};
  std::vector<std::string> norms =
      existing_norms(site, DbOptions{.busy_timeout = options.busy_timeout});
  if (norms.empty()) return {};
  return detail::find_duplicates_in(norms, candidates, options.threshold, options.threads);
}

std::vector<std::string> dedupe_within(const std::vector<std::string>& candidates,
                                       double threshold) {
  std::vector<std::string> kept;
  std::vector<std::string> seen_norms;
  std::vector<std::u32string> seen_wide;
  for (const std::string& cand : candidates) {
    std::string norm = normalize(cand);
    if (unicode::length(norm) < MIN_ITEM_LEN) {
      kept.push_back(cand);
      continue;
    }
    if (std::find(seen_norms.begin(), seen_norms.end(), norm) != seen_norms.end()) continue;
    std::u32string wide = decode(norm);
    if (any_near(seen_wide, wide, threshold)) continue;
    kept.push_back(cand);
    seen_norms.push_back(std::move(norm));
    seen_wide.push_back(std::move(wide));
  }
  return kept;
}

}  // namespace corpus
