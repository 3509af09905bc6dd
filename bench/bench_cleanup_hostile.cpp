// Every clean-up pass on the hostile and large inputs of the robustness
// test (200 KB runs of one markup fragment each; CLEANUP_HOSTILE_BYTES sets
// the size): one benchmark per pass, over all inputs.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/writing/cleanup_hostile_inputs.h"

int main(int argc, char** argv) {
  static const auto inputs = cleanup_hostile::hostile_inputs();
  for (const auto& pass : cleanup_hostile::passes()) {
    benchmark::RegisterBenchmark(pass.name, [&pass](benchmark::State& state) {
      for (auto _ : state)
        for (const auto& in : inputs) benchmark::DoNotOptimize(pass.run(in));
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
