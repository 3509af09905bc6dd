// Fuzz target: ensure_headings on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  auto [topic, body] = first_line(in);
  const std::string out = cw::ensure_headings(body, topic);
  check(out.size() >= body.size());
  return 0;
}
