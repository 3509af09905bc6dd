// Every clean-up pass on every hostile input family of the robustness test
// (runs of one markup fragment), at 64 KB, 256 KB and 1 MB: one benchmark per
// pass, family and size, "<pass>/<family>/<bytes>". The summary after the
// table gives each pass and family's growth exponent from 64 KB to 1 MB.
// CLEANUP_HOSTILE_MAX_BYTES lowers the largest size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../tests/writing/cleanup_hostile_inputs.h"
#include "growth_reporter.h"

int main(int argc, char** argv) {
  growth::steady_allocator();
  std::size_t max_bytes = 1 << 20;
  if (const char* env = std::getenv("CLEANUP_HOSTILE_MAX_BYTES"))
    max_bytes = std::strtoul(env, nullptr, 10);
  static std::map<std::size_t, std::vector<cleanup_hostile::Input>> inputs;
  for (std::size_t size = 64 << 10; size <= max_bytes; size *= 4)
    inputs[size] = cleanup_hostile::hostile_inputs(size);
  for (const auto& pass : cleanup_hostile::passes()) {
    for (const auto& [size, list] : inputs) {
      for (const auto& in : list) {
        const std::string name =
            std::string(pass.name) + "/" + in.name + "/" + std::to_string(size);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [&pass, &in](benchmark::State& state) {
                                       for (auto _ : state)
                                         benchmark::DoNotOptimize(pass.run(in.text));
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
  return growth::run_registered(argc, argv);
}
