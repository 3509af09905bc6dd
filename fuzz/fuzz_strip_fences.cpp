// Fuzz target: strip_fences on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  const std::string out = cw::strip_fences(in);
  check(in.find(out) != std::string::npos);  // only trims
  return 0;
}
