// The near-duplicate search compiled with the population count and AVX2
// instructions, apart from the portable one in corpus_index.cpp: the lanes
// of the subsequence bound share vector registers here.
#include "lists/corpus_index_lanes.h"

namespace corpus::lanes {

#if defined(CORPUS_HAS_WIDE)
CORPUS_WIDE_TARGET __attribute__((flatten)) bool search_range_wide(
    const Stored& st, const std::vector<std::string>& norms, Probe& pr, std::size_t lo,
    std::size_t hi, double threshold, MatchScratch& scratch) {
  return search_range_impl<true>(st, norms, pr, lo, hi, threshold, scratch);
}
#endif

}  // namespace corpus::lanes
