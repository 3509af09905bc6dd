// Fuzz target: regroup_list_sections on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  if (in.empty()) return 0;
  const int per = static_cast<unsigned char>(in[0]) % 40;
  auto [key, body] = first_line(in.substr(1));
  const std::string out = cw::regroup_list_sections(body, per, key);
  check(out == cw::regroup_list_sections(body, per, key));  // deterministic
  return 0;
}
