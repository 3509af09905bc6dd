// Fuzz target: split_long_paragraphs on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  const int max = in.empty() ? 3 : 1 + static_cast<unsigned char>(in[0]) % 4;
  const std::string out = cw::split_long_paragraphs(in, max);
  // Apart from white space, the text and its tags are kept.
  if (tags_well_formed(in) && unicode::is_valid_utf8(in)) {
    check(without_space(outside_tags(out)) == without_space(outside_tags(in)));
  }
  return 0;
}
