// Fuzz target: enforce_outbound_nofollow on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  auto [site, body] = first_line(in);
  const std::string out = cw::enforce_outbound_nofollow(body, site);
  check(outside_tags(out) == outside_tags(body));  // only anchor tags change
  return 0;
}
