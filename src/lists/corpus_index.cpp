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

#include "lists/corpus_gestalt.h"
#include "lists/corpus_index_lanes.h"
#include "support/unicode.h"

namespace corpus {

using namespace gestalt;
using namespace lanes;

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
// threshold, and the outcome equals that of the full ratio alone. The stored
// texts, the probes and the bounds are in corpus_index_lanes.h.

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

// The search compiled twice: for any x86-64 (or other) processor, and, where
// the processor has them, with the population count and AVX2 instructions
// (the bit counts of the subsequence bound are a library call otherwise, and
// the lanes of the bound can share vector registers; corpus_index_wide.cpp).
// Same results.
bool search_range_portable(const Stored& st, const std::vector<std::string>& norms, Probe& pr,
                           std::size_t lo, std::size_t hi, double threshold,
                           MatchScratch& scratch) {
  return search_range_impl<false>(st, norms, pr, lo, hi, threshold, scratch);
}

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
