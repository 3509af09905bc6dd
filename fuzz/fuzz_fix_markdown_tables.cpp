// Fuzz target: fix_markdown_tables on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  const std::string out = cw::fix_markdown_tables(in);
  if (in.find(0x7c) == std::string::npos) check(out == in);
  return 0;
}
