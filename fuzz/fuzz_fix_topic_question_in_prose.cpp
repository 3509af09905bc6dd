// Fuzz target: fix_topic_question_in_prose on arbitrary text.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  auto [topic, body] = first_line(in);
  const std::string out = cw::fix_topic_question_in_prose(body, topic);
  check(erase_all(out, "?") == erase_all(body, "?"));  // only question marks go
  return 0;
}
