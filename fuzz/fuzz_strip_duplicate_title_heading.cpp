// Fuzz target: strip_duplicate_title_heading on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  auto [titles, body] = first_line(in);
  (void)cw::strip_duplicate_title_heading(body, split(titles, 0x7c));
  return 0;
}
