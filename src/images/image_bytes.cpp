#include "images/image_bytes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <zlib.h>

#include "images/pixel_budget.h"

namespace image_bytes {
namespace {

// Magick++ keeps the coder of a Blob read from the ImageInfo it is handed:
// the explicit "magick" below is what decides the coder, not the bytes.
void read_as(Magick::Image& image, std::string_view bytes, Kind kind,
             const CheckOptions& options = {}) {
  Magick::Blob blob(bytes.data(), bytes.size());
  image.quiet(true);  // warnings (a stray trailing byte) do not reject an image
  if (kind == Kind::Jpeg && options.decode_width > 0 && options.decode_height > 0)
    image.defineValue(
        "jpeg", "size",
        std::to_string(options.decode_width) + "x" + std::to_string(options.decode_height));
  // A file cut off in the middle still decodes, its missing part filled
  // with grey, and says so only in a warning: that one rejects the image.
  image.quiet(false);
  try {
    image.read(blob, std::string(coder(kind)));
  } catch (const Magick::Warning& w) {
    const std::string what = w.what();
    if (what.find("Premature end") != std::string::npos ||
        what.find("premature end") != std::string::npos)
      throw ImageBytesError("The " + std::string(coder(kind)) + " data is cut off.");
  }
}

// Reading a container's own structure, before any decoder sees it: the size
// of every frame, the number of frames, the bytes of data beside the pixels.
// What the decoder is handed is a copy holding the first frame only and none
// of the metadata but the little that changes how the pixels look (PNG
// transparency and colour chunks, a JPEG's JFIF, Adobe and first EXIF
// segments, the GIF graphic control of the first frame).

std::uint32_t be16(std::string_view s, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(s[at])} << 8) |
         std::uint32_t{static_cast<unsigned char>(s[at + 1])};
}
std::uint32_t be32(std::string_view s, std::size_t at) { return (be16(s, at) << 16) | be16(s, at + 2); }
std::uint32_t le16(std::string_view s, std::size_t at) {
  return std::uint32_t{static_cast<unsigned char>(s[at])} |
         (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 8);
}
std::uint32_t le24(std::string_view s, std::size_t at) {
  return le16(s, at) | (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 16);
}
std::uint32_t le32(std::string_view s, std::size_t at) { return le16(s, at) | (le16(s, at + 2) << 16); }

struct Scanned {
  std::size_t width = 0;
  std::size_t height = 0;
  std::string decodable;  // what the decoder reads
};

class Limits {
 public:
  Limits(Kind kind, const CheckOptions& options) : kind_(kind), options_(options) {}

  // Every frame, canvas and screen within the caps.
  void canvas(std::uint64_t w, std::uint64_t h) const {
    if (w == 0 || h == 0) throw ImageBytesError("The " + name() + " image has no pixels.");
    if (w > MAX_SIDE || h > MAX_SIDE || w * h > options_.max_pixels)
      throw ImageBytesError("The image is too large (" + std::to_string(w) + "x" +
                            std::to_string(h) + " pixels).");
  }
  void frame() {
    if (++frames_ > MAX_FRAMES)
      throw ImageBytesError("The " + name() + " animation has too many frames (more than " +
                            std::to_string(MAX_FRAMES) + ").");
  }
  void frames(std::uint64_t declared) const {
    if (declared > MAX_FRAMES)
      throw ImageBytesError("The " + name() + " animation has too many frames (" +
                            std::to_string(declared) + ").");
  }
  void metadata(std::size_t bytes) {
    metadata_ += bytes;
    if (metadata_ > MAX_METADATA_BYTES)
      throw ImageBytesError("The " + name() + " image carries too much data beside its pixels " +
                            "(more than " + std::to_string(MAX_METADATA_BYTES / 1024) + " KB).");
  }
  [[noreturn]] void cut_off() const { throw ImageBytesError("The " + name() + " data is cut off."); }
  [[noreturn]] void damaged() const {
    throw ImageBytesError("The " + name() + " data is damaged.");
  }
  [[noreturn]] void runs_on(std::uint64_t w, std::uint64_t h) const {
    throw ImageBytesError("The " + name() + " pixel data runs on past its " + std::to_string(w) +
                          "x" + std::to_string(h) + " pixels.");
  }
  [[noreturn]] void too_short(std::uint64_t w, std::uint64_t h) const {
    throw ImageBytesError("The " + name() + " data is too short for its " + std::to_string(w) +
                          "x" + std::to_string(h) + " pixels.");
  }

 private:
  std::string name() const { return std::string(coder(kind_)); }
  Kind kind_;
  const CheckOptions& options_;
  std::size_t frames_ = 0;
  std::size_t metadata_ = 0;
};

// The most bytes a deflate stream can inflate to per byte of it: a match of
// 258 bytes coded in two bits.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((data.size() >> s) & 0xFF);
  out += type;
  out += data;
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data() + 4),
                          static_cast<uInt>(out.size() - 4));
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((crc >> s) & 0xFF);
  return out;
}

// The bytes a PNG's pixel data inflates to: a filter byte and the packed
// samples of every row (of every pass, for an interlaced image).
std::uint64_t png_row_bytes(std::uint64_t w, std::uint64_t h, unsigned bits_per_pixel,
                            bool interlaced) {
  auto rows = [bits_per_pixel](std::uint64_t pw, std::uint64_t ph) -> std::uint64_t {
    return pw == 0 || ph == 0 ? 0 : ph * (1 + (pw * bits_per_pixel + 7) / 8);
  };
  if (!interlaced) return rows(w, h);
  // Adam7: the first column and row of each pass, and its steps.
  static constexpr unsigned kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& p : kPasses)
    total += rows(w > p[0] ? (w - p[0] + p[2] - 1) / p[2] : 0,
                  h > p[1] ? (h - p[1] + p[3] - 1) / p[3] : 0);
  return total;
}

// A zlib stream split over several pieces, inflated into a small buffer
// that is thrown away, never to more than `most` bytes (one more shows that
// it goes on).
struct Inflated {
  std::uint64_t out = 0;   // bytes it inflated to
  std::uint64_t used = 0;  // bytes of the stream read
  bool ended = false;      // the stream's end was reached
  bool damaged = false;    // not a valid stream
};

Inflated inflate_at_most(const std::vector<std::string_view>& pieces, std::uint64_t most) {
  Inflated r;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw ImageBytesError("The image data could not be read.");
  std::vector<unsigned char> sink(std::size_t{1} << 16);
  for (const std::string_view piece : pieces) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    while (z.avail_in > 0 && !r.ended && !r.damaged && r.out <= most) {
      const auto room = static_cast<uInt>(std::min<std::uint64_t>(sink.size(), most + 1 - r.out));
      z.next_out = sink.data();
      z.avail_out = room;
      const int ret = inflate(&z, Z_NO_FLUSH);
      r.out += room - z.avail_out;
      if (ret == Z_STREAM_END) r.ended = true;
      else if (ret != Z_OK) r.damaged = true;
    }
    r.used += piece.size() - z.avail_in;
    if (r.ended || r.damaged || r.out > most) break;
  }
  inflateEnd(&z);
  return r;
}

// The PNG's image data as the decoder is to read it: inflated here first,
// to its rows and at most MAX_PIXEL_DATA_SLACK more, and cut where its
// stream ends, so that nothing the decoder reads inflates any further.
std::string png_pixel_data(const std::vector<std::string_view>& idat, std::uint64_t w,
                           std::uint64_t h, std::uint64_t rows, const Limits& limits) {
  const Inflated z = inflate_at_most(idat, rows + MAX_PIXEL_DATA_SLACK);
  if (z.out > rows + MAX_PIXEL_DATA_SLACK) limits.runs_on(w, h);
  if ((z.ended || z.damaged) && z.out < rows) {
    if (z.damaged) limits.damaged();
    limits.too_short(w, h);
  }
  // Chunks are handed on as they are; the one where the stream ends is cut
  // there, the ones after it are left out.
  std::string out;
  std::uint64_t left = z.ended ? z.used : UINT64_MAX;  // a stream cut short goes as it is
  for (const std::string_view data : idat) {
    if (left == 0) break;
    if (left >= data.size()) {
      out += std::string_view(data.data() - 8, data.size() + 12);
      left -= data.size();
      continue;
    }
    out += png_chunk("IDAT", data.substr(0, static_cast<std::size_t>(left)));
    left = 0;
  }
  return out;
}

Scanned scan_png(std::string_view b, Limits& limits, bool read_pixels) {
  const std::string_view sig = b.substr(0, 8);
  std::size_t at = 8;
  if (b.size() < at + 8 + 13 + 4) limits.cut_off();
  if (be32(b, at) != 13 || b.substr(at + 4, 4) != "IHDR") limits.damaged();
  const std::uint32_t w = be32(b, at + 8);
  const std::uint32_t h = be32(b, at + 12);
  const unsigned depth = static_cast<unsigned char>(b[at + 16]);
  const unsigned colour = static_cast<unsigned char>(b[at + 17]);
  const bool interlaced = b[at + 20] != 0;
  limits.canvas(w, h);
  Scanned out{.width = w, .height = h};
  out.decodable.reserve(b.size());
  out.decodable += sig;
  out.decodable += b.substr(at, 25);
  at += 25;
  std::vector<std::string_view> idat;  // the image data, in order
  std::uint64_t idat_bytes = 0;
  std::string after_idat;  // chunks kept that come after the first image data
  bool ended = false;
  while (at < b.size()) {
    if (b.size() - at < 12) limits.cut_off();
    const std::uint32_t len = be32(b, at);
    if (len > 0x7FFFFFFFu || b.size() - at - 12 < len) limits.cut_off();
    const std::string_view type = b.substr(at + 4, 4);
    const std::string_view data = b.substr(at + 8, len);
    const std::string_view chunk = b.substr(at, std::size_t{len} + 12);
    at += std::size_t{len} + 12;
    for (char c : type)
      if (!std::isalpha(static_cast<unsigned char>(c))) limits.damaged();
    if (type == "IEND") {
      ended = true;
      break;
    }
    std::string& kept = idat.empty() ? out.decodable : after_idat;
    if (type == "IDAT") {
      idat.push_back(data);
      idat_bytes += len;
    } else if (type == "PLTE") {
      kept += chunk;
    } else if (std::isupper(static_cast<unsigned char>(type[0]))) {
      limits.damaged();  // a second header or a critical chunk no decoder knows
    } else if (type == "acTL") {
      if (len < 8) limits.damaged();
      limits.frames(be32(data, 0));
    } else if (type == "fcTL") {
      if (len < 26) limits.damaged();
      limits.frame();
      limits.canvas(be32(data, 4), be32(data, 8));
    } else if (type == "fdAT") {
      // a later frame's pixels: never decoded, never inflated
    } else if ((type == "tRNS" || type == "gAMA" || type == "cHRM" || type == "sRGB" ||
                type == "sBIT" || type == "bKGD") &&
               len <= 1024) {
      kept += chunk;  // how the pixels look
    } else {
      limits.metadata(chunk.size());  // text, profiles, EXIF, anything unknown
    }
  }
  (void)ended;  // a file without its end chunk decodes as far as its data goes
  if (idat.empty()) limits.cut_off();
  static constexpr unsigned kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  const unsigned channels = colour < 7 ? kChannels[colour] : 0;
  if (channels == 0 || depth == 0 || depth > 16) limits.damaged();
  const std::uint64_t rows = png_row_bytes(w, h, channels * depth, interlaced);
  // The pixel data inflates to at least its rows' bytes: data too short for
  // them cannot hold the picture, however it is compressed.
  if (idat_bytes * kDeflateMaxRatio + 4096 < rows) limits.too_short(w, h);
  if (read_pixels) {
    out.decodable += png_pixel_data(idat, w, h, rows, limits);
  } else {
    for (const std::string_view data : idat)
      out.decodable += std::string_view(data.data() - 8, data.size() + 12);
  }
  out.decodable += after_idat;
  out.decodable += std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return out;
}

// The length of the GIF data sub-blocks starting at `at` (through the
// terminating empty block), or npos when they run past the end.
std::size_t gif_sub_blocks(std::string_view b, std::size_t at) {
  const std::size_t start = at;
  while (at < b.size()) {
    const std::size_t n = static_cast<unsigned char>(b[at]);
    ++at;
    if (n == 0) return at - start;
    at += n;
  }
  return std::string_view::npos;
}

Scanned scan_gif(std::string_view b, Limits& limits) {
  if (b.size() < 13) limits.cut_off();
  const std::uint32_t sw = le16(b, 6);
  const std::uint32_t sh = le16(b, 8);
  if (sw != 0 && sh != 0) limits.canvas(sw, sh);  // a zero screen takes the frames' size
  const unsigned flags = static_cast<unsigned char>(b[10]);
  std::size_t at = 13 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0);
  if (at > b.size()) limits.cut_off();
  Scanned out;
  out.decodable.reserve(b.size());
  out.decodable += b.substr(0, at);
  std::string_view control;  // the graphic control block before the next frame
  bool first = true;
  while (at < b.size()) {
    const auto kind = static_cast<unsigned char>(b[at]);
    if (kind == 0x3B) break;
    if (kind == 0x21) {
      if (b.size() - at < 2) limits.cut_off();
      const auto label = static_cast<unsigned char>(b[at + 1]);
      const std::size_t n = gif_sub_blocks(b, at + 2);
      if (n == std::string_view::npos) limits.cut_off();
      const std::string_view block = b.substr(at, 2 + n);
      at += 2 + n;
      if (label == 0xF9)
        control = block;
      else
        limits.metadata(block.size());  // comments, application data, plain text
      continue;
    }
    if (kind != 0x2C) {
      if (first) limits.damaged();
      break;  // trailing bytes after the frames
    }
    if (b.size() - at < 11) limits.cut_off();
    const std::uint32_t w = le16(b, at + 5);
    const std::uint32_t h = le16(b, at + 7);
    const unsigned local = static_cast<unsigned char>(b[at + 9]);
    limits.canvas(w, h);
    limits.frame();
    std::size_t end = at + 10 + ((local & 0x80) ? 3u << ((local & 7) + 1) : 0) + 1;
    if (end > b.size()) limits.cut_off();
    const std::size_t n = gif_sub_blocks(b, end);
    if (n == std::string_view::npos) {
      if (!first) break;  // a later frame cut off: never decoded
      limits.cut_off();
    }
    end += n;
    if (first) {
      out.width = w;
      out.height = h;
      out.decodable += control;
      out.decodable += b.substr(at, end - at);
      first = false;
    }
    control = {};
    at = end;
  }
  if (first) limits.cut_off();
  out.decodable += '\x3B';
  return out;
}

bool is_sof(unsigned m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Progressive JPEGs have about ten scans; each one is a pass over the whole
// picture.
constexpr std::size_t kMaxJpegScans = 100;

Scanned scan_jpeg(std::string_view b, Limits& limits) {
  Scanned out;
  out.decodable.reserve(b.size());
  out.decodable += b.substr(0, 2);
  std::size_t at = 2;
  bool have_sof = false;
  bool huffman = false;
  bool kept_exif = false;
  std::uint64_t blocks = 0;
  std::uint64_t entropy = 0;
  std::size_t scans = 0;
  while (at < b.size()) {
    if (b[at] != '\xFF') {
      ++at;  // stray bytes between segments, as decoders skip them
      continue;
    }
    while (at < b.size() && b[at] == '\xFF') ++at;
    if (at >= b.size()) break;
    const auto m = static_cast<unsigned char>(b[at]);
    ++at;
    if (m == 0xD9) {
      out.decodable += "\xFF\xD9";
      return out;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
    if (b.size() - at < 2) limits.cut_off();
    const std::uint32_t len = be16(b, at);
    if (len < 2) limits.damaged();
    if (b.size() - at < len) limits.cut_off();
    const std::string_view payload = b.substr(at + 2, len - 2);
    const std::string_view segment = b.substr(at - 2, len + 2);
    at += len;
    if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
      limits.metadata(segment.size());
      const bool keep = (m == 0xE0 && payload.substr(0, 5) == std::string_view("JFIF\0", 5)) ||
                        (m == 0xEE && payload.substr(0, 5) == "Adobe") ||
                        (m == 0xE1 && !kept_exif &&
                         payload.substr(0, 6) == std::string_view("Exif\0\0", 6));
      if (m == 0xE1 && keep) kept_exif = true;
      if (keep) out.decodable += segment;
      continue;
    }
    out.decodable += segment;
    if (is_sof(m)) {
      if (have_sof) limits.damaged();
      if (payload.size() < 6) limits.damaged();
      const std::uint32_t h = be16(payload, 1);
      const std::uint32_t w = be16(payload, 3);
      const unsigned n = static_cast<unsigned char>(payload[5]);
      limits.canvas(w, h);
      if (n == 0 || n > 4 || payload.size() < 6 + 3 * std::size_t{n}) limits.damaged();
      unsigned hmax = 1, vmax = 1;
      for (unsigned i = 0; i < n; ++i) {
        const unsigned f = static_cast<unsigned char>(payload[7 + 3 * i]);
        if ((f >> 4) == 0 || (f & 15) == 0) limits.damaged();
        hmax = std::max(hmax, f >> 4);
        vmax = std::max(vmax, f & 15);
      }
      for (unsigned i = 0; i < n; ++i) {
        const unsigned f = static_cast<unsigned char>(payload[7 + 3 * i]);
        const std::uint64_t cw = (std::uint64_t{w} * (f >> 4) + hmax - 1) / hmax;
        const std::uint64_t ch = (std::uint64_t{h} * (f & 15) + vmax - 1) / vmax;
        blocks += ((cw + 7) / 8) * ((ch + 7) / 8);
      }
      have_sof = true;
      huffman = m <= 0xC2;
      out.width = w;
      out.height = h;
      continue;
    }
    if (m == 0xDA) {
      if (++scans > kMaxJpegScans)
        throw ImageBytesError("The JPEG image has too many scans (more than " +
                              std::to_string(kMaxJpegScans) + ").");
      // The coded data runs to the next marker that is neither a stuffed
      // byte nor a restart marker.
      const std::size_t start = at;
      while (at < b.size()) {
        const void* ff = std::memchr(b.data() + at, 0xFF, b.size() - at);
        if (!ff) {
          at = b.size();
          break;
        }
        at = static_cast<std::size_t>(static_cast<const char*>(ff) - b.data());
        if (at + 1 >= b.size()) {
          at = b.size();
          break;
        }
        const auto next = static_cast<unsigned char>(b[at + 1]);
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
          at += next == 0xFF ? 1 : 2;
          continue;
        }
        break;
      }
      entropy += at - start;
      out.decodable += b.substr(start, at - start);
    }
  }
  if (!have_sof) limits.cut_off();
  // Huffman coding spends at least one bit on every block of every
  // component: data shorter than that cannot hold the picture.
  if (huffman && scans > 0 && entropy * 8 < blocks) limits.too_short(out.width, out.height);
  return out;  // no end marker: the decoder says the data is cut off
}

// The size in a VP8 or VP8L bitstream's own header.
std::pair<std::uint32_t, std::uint32_t> webp_bitstream_size(std::string_view type,
                                                            std::string_view data,
                                                            const Limits& limits) {
  if (type == "VP8 ") {
    if (data.size() < 10 || data.substr(3, 3) != "\x9D\x01\x2A") limits.damaged();
    return {le16(data, 6) & 0x3FFF, le16(data, 8) & 0x3FFF};
  }
  if (data.size() < 5 || data[0] != '\x2F') limits.damaged();
  const std::uint32_t bits = le32(data, 1);
  return {(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
}

std::string riff_chunk(std::string_view type, std::string_view payload) {
  std::string out(type);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int s = 0; s < 32; s += 8) out += static_cast<char>((n >> s) & 0xFF);
  out += payload;
  if (payload.size() & 1) out += '\0';
  return out;
}

Scanned scan_webp(std::string_view b, Limits& limits) {
  const std::uint64_t riff = le32(b, 4);
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), riff + 8));
  std::string_view alpha;      // the image's alpha chunk payload, if any
  std::string_view image_type;  // "VP8 " or "VP8L"
  std::string_view image;      // its payload
  // The chunks of one image (the file itself, or the first frame).
  auto take_image = [&](std::string_view type, std::string_view data) {
    if (!image.empty()) return;
    if (type == "ALPH") alpha = data;
    if (type == "VP8 " || type == "VP8L") {
      image_type = type;
      image = data;
    }
  };
  std::size_t at = 12;
  while (at < end) {
    if (end - at < 8) limits.cut_off();
    const std::string_view type = b.substr(at, 4);
    const std::uint32_t len = le32(b, at + 4);
    if (end - at - 8 < len) limits.cut_off();
    const std::string_view data = b.substr(at + 8, len);
    at += 8 + std::size_t{len} + (len & 1);
    if (type == "VP8X") {
      if (len < 10) limits.damaged();
      limits.canvas(std::uint64_t{le24(data, 4)} + 1, std::uint64_t{le24(data, 7)} + 1);
    } else if (type == "ANIM") {
    } else if (type == "ANMF") {
      if (len < 16) limits.damaged();
      limits.frame();
      limits.canvas(std::uint64_t{le24(data, 6)} + 1, std::uint64_t{le24(data, 9)} + 1);
      if (!image.empty()) continue;
      for (std::size_t in = 16; in + 8 <= data.size();) {
        const std::string_view t = data.substr(in, 4);
        const std::uint32_t n = le32(data, in + 4);
        if (data.size() - in - 8 < n) limits.cut_off();
        take_image(t, data.substr(in + 8, n));
        in += 8 + std::size_t{n} + (n & 1);
      }
    } else if (type == "VP8 " || type == "VP8L" || type == "ALPH") {
      take_image(type, data);
    } else {
      limits.metadata(8 + std::size_t{len});  // ICC, EXIF, XMP, anything unknown
    }
  }
  if (image.empty()) limits.cut_off();
  const auto [w, h] = webp_bitstream_size(image_type, image, limits);
  limits.canvas(w, h);
  std::string chunks;
  if (!alpha.empty() && image_type == "VP8 ") {
    std::string vp8x(1, '\x10');  // alpha
    vp8x += std::string(3, '\0');
    for (std::uint32_t v : {w - 1, h - 1})
      for (int s = 0; s < 24; s += 8) vp8x += static_cast<char>((v >> s) & 0xFF);
    chunks = riff_chunk("VP8X", vp8x) + riff_chunk("ALPH", alpha);
  }
  chunks += riff_chunk(image_type, image);
  Scanned out{.width = w, .height = h};
  out.decodable = "RIFF";
  const auto n = static_cast<std::uint32_t>(chunks.size() + 4);
  for (int s = 0; s < 32; s += 8) out.decodable += static_cast<char>((n >> s) & 0xFF);
  out.decodable += "WEBP" + chunks;
  return out;
}

// read_pixels: the pixel data that the check inflates itself is read and
// made ready for the decoder (not needed for the structure alone).
Scanned scan(std::string_view bytes, Kind kind, const CheckOptions& options, bool read_pixels) {
  Limits limits(kind, options);
  switch (kind) {
    case Kind::Png: return scan_png(bytes, limits, read_pixels);
    case Kind::Gif: return scan_gif(bytes, limits);
    case Kind::Jpeg: return scan_jpeg(bytes, limits);
    case Kind::Webp: return scan_webp(bytes, limits);
  }
  limits.damaged();
}

Kind kind_of(std::string_view bytes) {
  install_coder_policy();
  if (bytes.empty()) throw ImageBytesError("The image data is empty.");
  const std::optional<Kind> kind = sniff(bytes);
  if (!kind) throw ImageBytesError("The data is not a JPEG, PNG, WebP or GIF image.");
  return *kind;
}

CheckedImage checked(std::string_view bytes, const CheckOptions& options, Magick::Image* out,
                     bool header_only = false) {
  const Kind kind = kind_of(bytes);
  const Scanned scanned = scan(bytes, kind, options, out || !header_only);
  CheckedImage info{.kind = kind, .width = scanned.width, .height = scanned.height};
  if (!out && header_only) return info;
  // The decode's room beside the other pictures in flight: the step's, when
  // one is open on this thread (a JPEG decoded scaled down by its DCT is at
  // most twice the asked size each way).
  std::uint64_t pixels = std::uint64_t{scanned.width} * scanned.height;
  if (kind == Kind::Jpeg && options.decode_width > 0 && options.decode_height > 0)
    pixels = std::min<std::uint64_t>(
        pixels, std::uint64_t{4} * options.decode_width * options.decode_height);
  const pixel_budget::Reservation room = pixel_budget::for_decode(pixels);
  try {
    Magick::Image image;
    read_as(image, scanned.decodable, kind, options);
    if (image.columns() == 0 || image.rows() == 0)
      throw ImageBytesError("The " + std::string(coder(kind)) + " image has no pixels.");
    if (out) *out = image;
  } catch (const Magick::Exception& e) {
    throw ImageBytesError("The " + std::string(coder(kind)) + " data did not decode as an image.");
  }
  return info;
}

}  // namespace

std::optional<Kind> sniff(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return Kind::Jpeg;
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return Kind::Png;
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return Kind::Webp;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return Kind::Gif;
  return std::nullopt;
}

std::string_view mime_type(Kind kind) {
  switch (kind) {
    case Kind::Jpeg: return "image/jpeg";
    case Kind::Png: return "image/png";
    case Kind::Webp: return "image/webp";
    case Kind::Gif: return "image/gif";
  }
  return "image/jpeg";
}

std::string_view coder(Kind kind) {
  switch (kind) {
    case Kind::Jpeg: return "JPEG";
    case Kind::Png: return "PNG";
    case Kind::Webp: return "WEBP";
    case Kind::Gif: return "GIF";
  }
  return "JPEG";
}

std::string_view extension(Kind kind) {
  switch (kind) {
    case Kind::Jpeg: return "jpg";
    case Kind::Png: return "png";
    case Kind::Webp: return "webp";
    case Kind::Gif: return "gif";
  }
  return "jpg";
}

CheckedImage check(std::string_view bytes, const CheckOptions& options) {
  return checked(bytes, options, nullptr);
}

CheckedImage probe(std::string_view bytes, const CheckOptions& options) {
  return checked(bytes, options, nullptr, true);
}

Magick::Image decode(std::string_view bytes, const CheckOptions& options) {
  Magick::Image image;
  checked(bytes, options, &image);
  return image;
}

Pixels decode_rgba(std::string_view bytes, const CheckOptions& options) {
  const pixel_budget::StepRoom room(1);  // the picture, while its pixels are copied out
  Magick::Image image = decode(bytes, options);
  Pixels p;
  p.width = image.columns();
  p.height = image.rows();
  p.rgba.resize(p.width * p.height * 4);
  try {
    image.write(0, 0, p.width, p.height, "RGBA", Magick::CharPixel, p.rgba.data());
  } catch (const Magick::Exception&) {
    throw ImageBytesError("The image's pixels could not be read.");
  }
  return p;
}

Pixels read_rgba(const std::filesystem::path& file, std::size_t max_bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ImageBytesError("The image file " + file.string() + " could not be opened.");
  // In pieces, up to one byte more than allowed: that byte tells a file
  // that is too large, and the rest of it is never read.
  std::string bytes;
  std::vector<char> piece(64 << 10);
  while (bytes.size() <= max_bytes) {
    const std::size_t want = std::min(piece.size(), max_bytes + 1 - bytes.size());
    in.read(piece.data(), static_cast<std::streamsize>(want));
    bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) throw ImageBytesError("The image file " + file.string() + " could not be read.");
  if (bytes.size() > max_bytes)
    throw ImageBytesError("The image file " + file.string() + " is larger than " +
                          std::to_string(max_bytes) + " bytes.");
  return decode_rgba(bytes);
}

std::string decoder_input(std::string_view bytes, const CheckOptions& options) {
  return scan(bytes, kind_of(bytes), options, true).decodable;
}

const std::string& coder_policy() {
  // Later entries win over earlier ones: everything is refused first, then
  // the four raster coders and the canvas are allowed again.
  static const std::string policy =
      "<policymap>\n"
      "  <policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>\n"
      "  <policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>\n"
      "  <policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>\n"
      "  <policy domain=\"coder\" rights=\"read|write\" pattern=\"{JPEG,JPG,PNG,WEBP,GIF,XC}\"/>\n"
      "  <policy domain=\"coder\" rights=\"read\" pattern=\"PANGO\"/>\n"
      "</policymap>\n";
  return policy;
}

namespace {

// Where the library's files for pictures beyond the memory limit go: the
// system's temporary folder, named to the library so that the log can say
// where (the library's own choice when the system names none).
void set_cache_folder() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec || folder.empty()) return;
  MagickCore::ExceptionInfo* ex = MagickCore::AcquireExceptionInfo();
  MagickCore::SetImageRegistry(MagickCore::StringRegistryType, "temporary-path",
                               folder.string().c_str(), ex);
  MagickCore::DestroyExceptionInfo(ex);
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= 1024) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string limit_text(std::uint64_t value, std::string (*text)(std::uint64_t)) {
  using MagickCore::MagickSizeType;
  return value >= MagickResourceInfinity ? "unlimited" : text(value);
}

}  // namespace

namespace {

// The log that is told the limits once the library starts, and whether it
// has been told (once per process).
std::mutex g_limits_mu;
LogCallback g_limits_log;  // guarded by g_limits_mu
bool g_started = false;    // guarded by g_limits_mu
bool g_told = false;       // guarded by g_limits_mu

// The limits as the started library has them.
ResourceLimits limits_in_force() {
  using namespace MagickCore;
  ResourceLimits out{.memory_bytes = GetMagickResourceLimit(MemoryResource),
                     .map_bytes = GetMagickResourceLimit(MapResource),
                     .disk_bytes = GetMagickResourceLimit(DiskResource),
                     .area_pixels = GetMagickResourceLimit(AreaResource),
                     .width = GetMagickResourceLimit(WidthResource),
                     .height = GetMagickResourceLimit(HeightResource),
                     .frames = GetMagickResourceLimit(ListLengthResource)};
  ExceptionInfo* ex = AcquireExceptionInfo();
  if (auto* folder =
          static_cast<char*>(GetImageRegistry(StringRegistryType, "temporary-path", ex))) {
    out.cache_folder = folder;
    DestroyString(folder);
  }
  DestroyExceptionInfo(ex);
  return out;
}

}  // namespace

void install_coder_policy() {
  static std::once_flag once;
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    MagickCore::ExceptionInfo* ex = MagickCore::AcquireExceptionInfo();
    MagickCore::SetMagickSecurityPolicy(coder_policy().c_str(), ex);
    MagickCore::DestroyExceptionInfo(ex);
    // A limit can only be lowered below what a policy file of the system
    // sets. The library's time limit is left alone: it counts from the
    // start of the process, and past it the library ends the process.
    using namespace MagickCore;
    SetMagickResourceLimit(MemoryResource, MAGICK_MEMORY_BYTES);
    SetMagickResourceLimit(MapResource, MAGICK_MAP_BYTES);
    SetMagickResourceLimit(DiskResource, MAGICK_DISK_BYTES);
    SetMagickResourceLimit(AreaResource, MAGICK_AREA_PIXELS);
    SetMagickResourceLimit(WidthResource, MAX_SIDE);
    SetMagickResourceLimit(HeightResource, MAX_SIDE);
    SetMagickResourceLimit(ListLengthResource, MAGICK_LIST_LENGTH);
    set_cache_folder();
    LogCallback log;
    {
      std::lock_guard lock(g_limits_mu);
      g_started = true;
      if (g_limits_log && !g_told) {
        g_told = true;
        log = std::move(g_limits_log);
      }
    }
    if (log) log_line(log, describe(limits_in_force()));
  });
}

ResourceLimits resource_limits() {
  install_coder_policy();
  return limits_in_force();
}

std::string describe(const ResourceLimits& l) {
  auto count = [](std::uint64_t v) { return std::to_string(v); };
  auto area = [](std::uint64_t v) {
    return v % 1'000'000 == 0 ? std::to_string(v / 1'000'000) + " MP"
                              : std::to_string(v) + " pixels";
  };
  return "Image library limits in force: memory " + limit_text(l.memory_bytes, size_text) +
         ", map " + limit_text(l.map_bytes, size_text) + ", disk " +
         limit_text(l.disk_bytes, size_text) + ", area " + limit_text(l.area_pixels, area) +
         ", width " + limit_text(l.width, count) + ", height " + limit_text(l.height, count) +
         ", frames " + limit_text(l.frames, count) +
         "; a picture over the memory limit is cached in a file in " +
         (l.cache_folder.empty() ? std::string("the system's temporary folder") : l.cache_folder) +
         ".";
}

void log_limits(const LogCallback& log) {
  {
    std::lock_guard lock(g_limits_mu);
    if (g_told || !log) return;
    if (!g_started) {
      if (!g_limits_log) g_limits_log = log;
      return;
    }
    g_told = true;
  }
  log_line(log, describe(limits_in_force()));
}

}  // namespace image_bytes
