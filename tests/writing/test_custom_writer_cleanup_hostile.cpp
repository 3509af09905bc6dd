// Hostile and large inputs: every pass finishes and never crashes. A pass
// that ran away would be stopped by PCRE2's match limit inside the rx layer,
// or, failing that, by CTest's time-out; how fast the passes are is measured
// in bench/bench_cleanup_hostile.cpp, never here.
#include <gtest/gtest.h>

#include <string>

#include "cleanup_hostile_inputs.h"

using cleanup_hostile::hostile_inputs;
using cleanup_hostile::passes;

class CleanupHostileInput : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CleanupHostileInput, Finishes) {
  static const auto inputs = hostile_inputs();
  const auto& pass = passes()[GetParam()];
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    EXPECT_NO_THROW(pass.run(inputs[k])) << pass.name << " on input #" << k;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPass, CleanupHostileInput,
                         ::testing::Range<std::size_t>(0, passes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(passes()[info.param].name);
                         });
