// The block builder on its own, on every hostile input family of its test
// (runs of one markup fragment, alone or inside an element the walk takes
// apart), at 64 KB, 256 KB and 1 MB: "html_to_blocks/<family>/<bytes>". The
// summary after the table gives each family's growth exponent from 64 KB to
// 1 MB (1.0 is linear). BLOCKS_HOSTILE_MAX_BYTES lowers the largest size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../tests/publishing/blocks_hostile_inputs.h"
#include "growth_reporter.h"
#include "publishing/custom_writer_blocks.h"

int main(int argc, char** argv) {
  growth::steady_allocator();
  std::size_t max_bytes = 1 << 20;
  if (const char* env = std::getenv("BLOCKS_HOSTILE_MAX_BYTES"))
    max_bytes = std::strtoul(env, nullptr, 10);
  static std::map<std::size_t, std::vector<blocks_hostile::Input>> inputs;
  for (std::size_t size = 64 << 10; size <= max_bytes; size *= 4)
    inputs[size] = blocks_hostile::hostile_inputs(size);
  for (const auto& [size, list] : inputs) {
    for (const auto& in : list) {
      const std::string name = "html_to_blocks/" + in.name + "/" + std::to_string(size);
      benchmark::RegisterBenchmark(
          name.c_str(),
          [&in](benchmark::State& state) {
            for (auto _ : state)
              benchmark::DoNotOptimize(custom_writer_blocks::html_to_blocks(in.text));
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return growth::run_registered(argc, argv);
}
