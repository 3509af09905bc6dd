// Duplicate search of 600 candidate items against one site's corpus of
// 100,000 and 1,000,000 stored items: the matching alone, and the whole call
// with the corpus read from SQLite. Before timing, the fast search is checked
// against the plain reference (every candidate at 10^5, a sample at 10^6).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "lists/corpus.h"
#include "support/platform.h"
#include "support/unicode.h"

namespace {

// Generates repeatable stored items and candidates from this vocabulary, then times the duplicate
// search over them. main first runs verify, which compares the fast search with the plain one and
// ends the program on a difference, so no timing is printed for results that disagree. verify and
// both benchmarks take their input from data(), which builds each corpus size once and keeps it
// for the life of the process. BM_MatchOnly searches the strings in memory, while
// BM_FindDuplicates first stores them under a temporary home and searches through the public call.
const char* kVocab[] = {
    "dog",      "dogs",   "cat",    "cats",   "paw",      "paws",    "bark",     "barking",
    "fur",      "furry",  "pup",    "puppy",  "tail",     "tails",   "woof",     "treat",
    "treats",   "ruff",   "happy",  "silly",  "little",   "today",   "feeling",  "bit",
    "day",      "night",  "love",   "best",   "friend",   "friends", "walk",     "park",
    "ball",     "bone",   "husky",  "beagle", "poodle",   "corgi",   "good",     "boy",
    "girl",     "life",   "time",   "home",   "heart",    "wag",     "wagging",  "sniff",
    "nap",      "cuddle", "sweet",  "cute",   "funny",    "joke",    "pun",      "make",
    "me",       "my",     "you",    "your",   "the",      "a",       "an",       "of",
    "and",      "with",   "for",    "to",     "in",       "on",      "is",       "are",
    "just",     "so",     "very",   "always", "never",    "more",    "less",     "than",
    "every",    "all",    "one",    "grant",  "strength", "courage", "grace",    "patience",
    "kindness", "guide",  "path",   "bless",  "morning",  "evening", "sunshine", "rain",
    "fetch",    "leash",  "collar", "bowl",   "bed"};

// The target is a lower limit: words are added until it is reached. The longest word has 8
// letters, so with the space before it a phrase can end up to 8 characters over.
std::string phrase(std::mt19937_64& rng, std::size_t target) {
  std::string s;
  while (s.size() < target) {
    if (!s.empty()) s += ' ';
    s += kVocab[rng() % std::size(kVocab)];
  }
  return s;
}

// 20 to 250 characters, about 4 % over 200.
std::size_t item_length(std::mt19937_64& rng) {
  if (rng() % 100 < 4) return 201 + rng() % 50;
  return 20 + rng() % 181;
}

// Makes 1 to 4 single-character edits: replace, insert or delete. The edit distance to the
// original is therefore at most 4, and it can be less, since a replacement may draw the letter
// already there. Spaces can be hit too, which joins or splits words.
std::string near_copy(std::mt19937_64& rng, const std::string& s) {
  std::string t = s;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits && !t.empty(); ++e) {
    std::size_t p = rng() % t.size();
    switch (rng() % 3) {
      case 0: t[p] = static_cast<char>('a' + rng() % 26); break;
      case 1: t.insert(p, 1, static_cast<char>('a' + rng() % 26)); break;
      default: t.erase(p, 1);
    }
  }
  return t;
}

struct Data {
  std::vector<std::string> stored;      // normalised, as the store holds them
  std::vector<std::string> candidates;  // as the list pipeline hands them in
};

// The seed depends on n, so a size gets the same data in each run, but the smaller corpus is not a
// prefix of the larger. The cache has no lock: the first call for a size must not race with
// another call.
const Data& data(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Data>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Data>();
  std::mt19937_64 rng(42 + n);
  slot->stored.reserve(n);
  for (std::size_t i = 0; i < n; ++i) slot->stored.push_back(phrase(rng, item_length(rng)));
  for (std::size_t i = 0; i < 600; ++i) {
    // Of 600 candidates this gives on average 24 near copies, 12 exact copies and 564 fresh
    // phrases.
    const std::size_t r = rng() % 100;
    std::string c;
    if (r < 4) c = near_copy(rng, slot->stored[rng() % n]);  // near duplicates
    else if (r < 6) c = slot->stored[rng() % n];             // exact duplicates
    else c = phrase(rng, item_length(rng));
    // Even an exact copy thus differs from the stored text in its bytes: "dog walk" is handed in
    // as "Dog walk!".
    if (c.size() > 1) c[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(c[0])));
    slot->candidates.push_back(c + "!");
  }
  return *slot;
}

// hardware_concurrency may return 0 when the count is unknown. verify uses this number as its
// thread count and as the stride of its loop, which would never advance with 0.
unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// The plain reference over a sample of candidates, spread over the cores.
void verify(std::size_t n, std::size_t every) {
  const Data& d = data(n);
  std::vector<std::string> sample;
  std::vector<std::size_t> where;
  for (std::size_t i = 0; i < d.candidates.size(); i += every) {
    sample.push_back(d.candidates[i]);
    where.push_back(i);
  }
  auto t0 = std::chrono::steady_clock::now();
  // The fast search gets all 600 candidates, the plain one just the sample. Comparing them relies
  // on a candidate's verdict not depending on which others are passed along with it.
  const auto fast =
      corpus::detail::find_duplicates_in(d.stored, d.candidates, corpus::DEFAULT_THRESHOLD);
  auto t1 = std::chrono::steady_clock::now();
  std::set<std::size_t> fast_sampled;
  // Turns candidate indices into sample positions, the numbering the plain results use: with every
  // = 10, candidate 30 is position 3.
  for (std::size_t k = 0; k < where.size(); ++k)
    if (fast.count(where[k])) fast_sampled.insert(k);
  std::vector<std::set<std::size_t>> parts(cores());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < cores(); ++t) {
    // t is captured by value because the loop changes it while threads start. The other captures
    // are references to locals that live past the joins, and each thread writes only its own set
    // in parts, so no lock is needed.
    pool.emplace_back([&, t] {
      std::vector<std::string> mine;
      std::vector<std::size_t> idx;
      // Deals the sample out in turn: with 8 threads, thread 1 takes positions 1, 9, 17 and so on.
      for (std::size_t k = t; k < sample.size(); k += cores()) {
        mine.push_back(sample[k]);
        idx.push_back(k);
      }
      // The search answers with positions in mine, which idx maps back to the sample: for thread 1
      // of 8, position 2 is sample position 17.
      for (std::size_t p :
           corpus::detail::find_duplicates_plain(d.stored, mine, corpus::DEFAULT_THRESHOLD))
        parts[t].insert(idx[p]);
    });
  }
  for (auto& th : pool) th.join();
  auto t2 = std::chrono::steady_clock::now();
  std::set<std::size_t> plain;
  for (auto& p : parts) plain.insert(p.begin(), p.end());
  std::printf(
      "n=%zu: fast %.3f s, %zu of 600 reported; plain over %zu candidates %.1f s (%u threads): %s\n",
      n, std::chrono::duration<double>(t1 - t0).count(), fast.size(), sample.size(),
      std::chrono::duration<double>(t2 - t1).count(), cores(),
      plain == fast_sampled ? "identical" : "DIFFERENT");
  if (plain != fast_sampled) std::exit(1);
}

void BM_MatchOnly(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  std::size_t found = 0;
  for (auto _ : state) {
    auto r = corpus::detail::find_duplicates_in(d.stored, d.candidates, corpus::DEFAULT_THRESHOLD,
                                                static_cast<unsigned>(state.range(1)));
    found = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["reported"] = static_cast<double>(found);
  // A thread argument of 0 is shown as the core count, not as 0.
  state.counters["threads"] = static_cast<double>(state.range(1) ? state.range(1) : cores());
}

// The whole call, the corpus read from a real corpus.db in a temporary home.
void BM_FindDuplicates(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Data& d = data(n);
  // The process id and the size keep the directories of parallel runs and of the two sizes apart.
  std::filesystem::path home =
      std::filesystem::temp_directory_path() /
      ("torvane-bench-corpus-" + std::to_string(::getpid()) + "-" + std::to_string(n));
  std::filesystem::create_directories(home);
  // Must be set before add_items, so that the items go to the temporary home, and stay set until
  // the last search has read them.
  platform::set_home_override(home);
  {
    // The inner block frees this second copy of the corpus before the timed loop starts.
    std::vector<corpus::Item> items(d.stored.begin(), d.stored.end());
    corpus::add_items("bench-site", "bench", items);
  }
  std::size_t found = 0;
  for (auto _ : state) {
    auto r = corpus::find_duplicates("bench-site", d.candidates);
    found = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["reported"] = static_cast<double>(found);
  state.counters["threads"] = static_cast<double>(cores());
  platform::set_home_override(std::nullopt);
  std::filesystem::remove_all(home);
}

// The arguments are corpus size and thread count. Real time is used because the library's default
// CPU time covers the main thread alone and would miss work done on other threads.
BENCHMARK(BM_MatchOnly)
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Args({100000, 8})
    ->Args({1000000, 8})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
// With a fixed iteration count the library makes no trial runs to find one, so the store is filled
// just once per size and repetition.
BENCHMARK(BM_FindDuplicates)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Setting the variable at all skips the check, even to an empty value. Otherwise both checks run
  // whatever benchmark filter is given.
  if (!std::getenv("TORVANE_BENCH_NO_VERIFY")) {
    verify(100000, 1);
    // A tenth of the candidates on ten times the items keeps the plain search at the same 60
    // million pairs as the check before.
    verify(1000000, 10);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
