// Fuzz target: bold_seo_terms on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  auto [terms, body] = first_line(in);
  const std::string out = cw::bold_seo_terms(body, split(terms, 0x7c));
  check(erase_all(erase_all(out, "<strong>"), "</strong>") ==
        erase_all(erase_all(body, "<strong>"), "</strong>"));
  return 0;
}
