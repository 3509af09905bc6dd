// Fuzz target: the whole body chain (clean_body) on arbitrary text. The first
// byte picks the items per section and the optional passes; the first line
// holds the topic, the site address and the SEO terms, separated by "|".
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;
using namespace fuzz_util;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = input(data, size);
  if (in.empty()) return 0;
  const auto flags = static_cast<unsigned char>(in[0]);
  auto [head, body] = first_line(in.substr(1));
  std::vector<std::string> fields = split(head, '|');
  fields.resize(std::max<std::size_t>(fields.size(), 2));
  const cw::CleanBodyOptions opts{
      .titles = {fields[0]},
      .topic = fields[0],
      .items_per_section = flags % 32,
      .bold_terms = (flags & 0x40) ? std::vector<std::string>(fields.begin() + 2, fields.end())
                                   : std::vector<std::string>{},
      .nofollow_outbound = (flags & 0x20) != 0,
      .site_url = fields[1]};
  const std::string out = cw::clean_body(body, opts);
  check(out == cw::clean_body(body, opts));  // deterministic, the regrouping included
  return 0;
}
