// Fuzz target: the walk of image containers before any decoder (PNG chunks
// with the check's own inflate, GIF blocks with its count of LZW codes,
// JPEG segments, WebP chunks with the reading of a lossless stream's
// header) on arbitrary bytes behind each signature. The walk either refuses
// the bytes with its own error or hands over a decoder input no larger than
// it needs: never more than the bytes' own length and a few chunk headers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "images/image_bytes.h"
#include "images/webp_lossless.h"

using namespace fuzz_util;

namespace {

// The first byte picks what the rest is put behind.
std::string framed(unsigned pick, const std::string& rest) {
  switch (pick % 5) {
    case 0: return std::string("\x89PNG\r\n\x1A\n", 8) + rest;
    case 1: return "GIF89a" + rest;
    case 2: return "\xFF\xD8\xFF" + rest;
    case 3: {
      std::string riff = "RIFF";
      const auto n = static_cast<std::uint32_t>(rest.size() + 4);
      for (int s = 0; s < 32; s += 8) riff += static_cast<char>((n >> s) & 0xFF);
      return riff + "WEBP" + rest;
    }
    default: return rest;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest = input(data + 1, size - 1);
  const std::string bytes = framed(data[0], rest);
  try {
    const std::string out = image_bytes::decoder_input(bytes);
    check(out.size() <= bytes.size() + 64);
  } catch (const image_bytes::ImageBytesError&) {}
  // A lossless stream on its own, and as an alpha plane of a size the
  // first two bytes give.
  const webp_lossless::Reading r = webp_lossless::read(rest);
  check(r.fault != webp_lossless::Fault::None || r.declared.width >= 1);
  if (rest.size() >= 2)
    webp_lossless::read_plane(std::string_view(rest).substr(2),
                              1 + static_cast<unsigned char>(rest[0]),
                              1 + static_cast<unsigned char>(rest[1]));
  return 0;
}
