// Fuzz target: parse_title_body on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  const auto art = cw::parse_title_body(cw::strip_fences(in), 7);
  check(art.tokens_used == 7);
  return 0;
}
