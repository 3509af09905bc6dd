// Fuzz target: strip_leading_junk_fragment on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  const std::string out = cw::strip_leading_junk_fragment(in);
  check(out.size() <= in.size() &&
        in.compare(in.size() - out.size(), out.size(), out) == 0);  // a suffix
  return 0;
}
