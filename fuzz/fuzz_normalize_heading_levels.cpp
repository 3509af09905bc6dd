// Fuzz target: normalize_heading_levels on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  const std::string out = cw::normalize_heading_levels(in);
  check(out.size() == in.size());  // only level digits and the letter case of h change
  return 0;
}
