// The JSON reader that leaves long values in the text: on any input it
// accepts exactly what the plain reader accepts, and its document, with
// every value it left in the text read back through its escapes, is the
// plain reader's. The length kept in the text is one byte here, so every
// value of the keys counts as long.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/json_io.h"

namespace {

// The document with the lifted values put back as the strings they spell.
Json restored(const Json& v, const json_io::Lifted& lifted) {
  if (const auto text = lifted.text_of(v)) {
    std::string s;
    if (!json_io::unescaped(*text, [&s](std::string_view piece) {
          s += piece;
          return true;
        }))
      std::abort();
    return s;
  }
  if (v.is_binary()) std::abort();  // a placeholder of no lifted value
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& item : v) out.push_back(restored(item, lifted));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = restored(it.value(), lifted);
    return out;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto plain = json_io::try_parse(text);
  const auto lifted = json_io::try_parse_lifted(text, {"a", "pic", ""}, 1);
  if (plain.has_value() != lifted.has_value()) std::abort();
  if (!plain) return 0;
  if (json_io::dump(restored(lifted->doc, *lifted)) != json_io::dump(*plain)) std::abort();
  return 0;
}
