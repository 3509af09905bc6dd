#pragma once
// The most resident memory a call takes above the process's level before it
// (VmHWM after resetting it through /proc/self/clear_refs; Linux only, as
// the benchmarks are).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace resident_memory {

inline long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

// Freed memory is handed back first, so what an earlier call left in the
// allocator's free lists does not hide this call's own peak.
inline void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The peak in KB above the level at start(), kept over several calls.
class Peak {
 public:
  void start() {
    reset_peak();
    before_kb_ = status_kb("VmRSS");
  }
  void stop() { most_kb_ = std::max(most_kb_, status_kb("VmHWM") - before_kb_); }
  long kb() const { return most_kb_; }

 private:
  long before_kb_ = 0;
  long most_kb_ = 0;
};

// Runs `call` once in every iteration of the benchmark, the clock and the
// peak taken over the call alone (the peak is reset outside the clock);
// returns the most in KB any run took.
template <typename Call>
long peak_kb_of_runs(benchmark::State& state, Call&& call) {
  Peak peak;
  for (auto _ : state) {
    state.PauseTiming();
    peak.start();
    state.ResumeTiming();
    call();
    state.PauseTiming();
    peak.stop();
    state.ResumeTiming();
  }
  return peak.kb();
}

}  // namespace resident_memory
