#pragma once
// A console reporter that also sums up how a benchmark's time grows with its
// input (processor time of the benchmark's one thread, so that a machine
// busy with other work does not count as growth): for every benchmark named "<what>/<family>/<bytes>" it prints the
// growth exponent of the time from the smallest size to the largest
// (log(t_max / t_min) / log(n_max / n_min); 1.0 is linear; with
// --benchmark_repetitions, of the median times), and, for every
// family measured both as "<what>" and as `baseline_what`, the ratio of the
// two times at the largest size.
#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace growth {

// Keeps the allocator's behaviour the same at every size: glibc serves large
// blocks with fresh pages from the system (and gives trimmed memory back),
// so a pass that allocates a 1 MB string would pay page faults that the
// 64 KB one does not, and the growth exponent would measure the allocator.
inline void steady_allocator() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
#endif
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  explicit Reporter(std::string baseline_what = "") : baseline_(std::move(baseline_what)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // One figure per benchmark: the median of repeated runs when there
      // are repetitions, else the run itself.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!median && (r.run_type != Run::RT_Iteration || r.iterations == 0)) continue;
      if (!median && r.repetitions > 1) continue;
      // "<what>/<family>/<bytes>", then options such as "real_time".
      std::vector<std::string> parts;
      const std::string full = r.benchmark_name();
      for (std::size_t at = 0;;) {
        const std::size_t slash = full.find('/', at);
        parts.push_back(full.substr(at, slash == std::string::npos ? slash : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
      }
      while (!parts.empty() && (parts.back().empty() || parts.back().find_first_not_of(
                                                            "0123456789") != std::string::npos))
        parts.pop_back();
      if (parts.size() < 3) continue;
      const double bytes = std::atof(parts.back().c_str());
      const std::string family = parts[parts.size() - 2];
      std::string what = parts[0];
      for (std::size_t k = 1; k + 2 < parts.size(); ++k) what += "/" + parts[k];
      const double seconds =
          r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
      times_[what][family][bytes] = seconds;
    }
  }

  void Finalize() override {
    benchmark::ConsoleReporter::Finalize();
    std::printf("\n%-28s %-40s %10s %10s %9s\n", "what", "family", "t(min) ms", "t(max) ms",
                "exponent");
    double worst = 0;
    for (const auto& [what, families] : times_) {
      for (const auto& [family, by_size] : families) {
        if (by_size.size() < 2) continue;
        const auto& lo = *by_size.begin();
        const auto& hi = *by_size.rbegin();
        const double e = std::log(hi.second / lo.second) / std::log(hi.first / lo.first);
        worst = std::max(worst, e);
        std::printf("%-28s %-40s %10.2f %10.2f %9.2f\n", what.c_str(), family.c_str(),
                    lo.second * 1e3, hi.second * 1e3, e);
      }
    }
    std::printf("worst growth exponent: %.2f\n", worst);
    if (baseline_.empty() || !times_.count(baseline_)) return;
    const auto& base = times_.at(baseline_);
    std::printf("\n%-28s %-40s %10s %10s %9s\n", "what", "family", "t ms", "base ms", "ratio");
    for (const auto& [what, families] : times_) {
      if (what == baseline_) continue;
      for (const auto& [family, by_size] : families) {
        auto it = base.find(family);
        if (it == base.end() || by_size.empty()) continue;
        const auto& hi = *by_size.rbegin();
        auto b = it->second.find(hi.first);
        if (b == it->second.end()) continue;
        std::printf("%-28s %-40s %10.2f %10.2f %9.2f\n", what.c_str(), family.c_str(),
                    hi.second * 1e3, b->second * 1e3, hi.second / b->second);
      }
    }
  }

 private:
  std::string baseline_;
  std::map<std::string, std::map<std::string, std::map<double, double>>> times_;
};

// The end of every benchmark's main: reads the benchmark flags, runs what
// was registered through this reporter (`baseline_what` as the reporter takes
// it) and gives main's exit code.
inline int run_registered(int& argc, char** argv, const std::string& baseline_what = "") {
  benchmark::Initialize(&argc, argv);
  Reporter reporter(baseline_what);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace growth
