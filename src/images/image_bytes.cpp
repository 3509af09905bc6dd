#include "images/image_bytes.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <webp/decode.h>
#include <zlib.h>

#include <jerror.h>
#include <jpeglib.h>
#include <csetjmp>
#include <cstdio>  // before the JPEG library's header, which uses FILE

#include "images/pixel_budget.h"
#include "images/webp_lossless.h"
#include "support/ascii.h"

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
  std::string decodable;      // what the decoder reads, made here
  std::string_view in_place;  // or: the part of the bytes it reads where they lie
  unsigned components = 0;    // a JPEG's colour components
  std::string_view input() const { return in_place.empty() ? decodable : in_place; }
};

class Limits {
 public:
  Limits(Kind kind, const CheckOptions& options)
      : kind_(kind), options_(options), side_(side_limit()) {}

  // Every frame, canvas and screen within the caps: the side limit in force
  // is applied here, so that the image library never refuses a picture.
  void canvas(std::uint64_t w, std::uint64_t h) const {
    if (w == 0 || h == 0) throw ImageBytesError("The " + name() + " image has no pixels.");
    if (w > side_ || h > side_)
      throw ImageBytesError("The image is too " + std::string(w > side_ ? "wide" : "tall") + " (" +
                            std::to_string(w) + "x" + std::to_string(h) + " pixels; at most " +
                            std::to_string(side_) + " a side).");
    if (w * h > options_.max_pixels)
      throw ImageBytesError("The image is too large (" + std::to_string(w) + "x" +
                            std::to_string(h) + " pixels).");
  }
  // A lossless WebP stream's groups of codes: no more than the bound, nor
  // than its entropy image has blocks.
  void code_groups(std::uint64_t groups, std::uint64_t blocks) const {
    const std::uint64_t most =
        std::min<std::uint64_t>(MAX_WEBP_CODE_GROUPS, std::max<std::uint64_t>(1, blocks));
    if (groups > most)
      throw ImageBytesError("The " + name() +
                            " image declares too many groups of lossless codes (" +
                            std::to_string(groups) + "; at most " + std::to_string(most) + ").");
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
  std::uint64_t side_;
  std::size_t frames_ = 0;
  std::size_t metadata_ = 0;
};

// The most bytes a deflate stream can inflate to per byte of it: a match of
// 258 bytes coded in two bits.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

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

// A zlib stream fed piece by piece, inflated into a small buffer that is
// thrown away, never to more than `most` bytes (one more shows that it goes
// on).
class Inflater {
 public:
  explicit Inflater(std::uint64_t most) : most_(most) {
    if (inflateInit(&z_) != Z_OK) throw ImageBytesError("The image data could not be read.");
  }
  ~Inflater() { inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool done() const { return ended_ || damaged_ || out_ > most_; }
  // The bytes of the piece the stream used (all of it unless it ended in it).
  std::size_t feed(std::string_view piece) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z_.avail_in = static_cast<uInt>(piece.size());
    while (z_.avail_in > 0 && !done()) {
      const auto room = static_cast<uInt>(std::min<std::uint64_t>(sink_.size(), most_ + 1 - out_));
      z_.next_out = sink_.data();
      z_.avail_out = room;
      const int ret = inflate(&z_, Z_NO_FLUSH);
      out_ += room - z_.avail_out;
      if (ret == Z_STREAM_END) ended_ = true;
      else if (ret != Z_OK) damaged_ = true;
    }
    return piece.size() - z_.avail_in;
  }
  std::uint64_t out() const { return out_; }
  bool ended() const { return ended_; }
  bool damaged() const { return damaged_; }

 private:
  std::uint64_t most_;
  z_stream z_{};
  std::vector<unsigned char> sink_ = std::vector<unsigned char>(std::size_t{1} << 16);
  std::uint64_t out_ = 0;
  bool ended_ = false;
  bool damaged_ = false;
};

// The PNG's image data as the decoder is to read it, made while the chunks
// are walked: every image-data chunk's data is inflated here first (to the
// rows and at most MAX_PIXEL_DATA_SLACK more) and written on into one chunk,
// cut where the stream ends, so that the decoder reads one chunk however
// many the file has, and nothing it reads inflates any further. A chunk's
// checksum is checked before its data is used.
class PngPixelData {
 public:
  PngPixelData(std::uint64_t w, std::uint64_t h, std::uint64_t rows, std::string& out)
      : w_(w), h_(h), rows_(rows), inflater_(rows + MAX_PIXEL_DATA_SLACK), out_(out) {}

  void start() {
    header_at_ = out_.size();
    out_.append(8, '\0');
    out_.replace(header_at_ + 4, 4, "IDAT");
    crc_ = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>("IDAT"), 4);
  }
  // One image-data chunk, whole.
  void add(std::string_view chunk, const Limits& limits) {
    const std::string_view data = chunk.substr(8, chunk.size() - 12);
    if (inflater_.done() || data.empty()) return;
    // Inflated first, so that a stream running on is refused before its
    // chunk is read any further.
    const std::size_t used = inflater_.feed(data);
    if (inflater_.out() > rows_ + MAX_PIXEL_DATA_SLACK) limits.runs_on(w_, h_);
    const uLong stored = be32(chunk, chunk.size() - 4);
    if (crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.data() + 4),
              static_cast<uInt>(chunk.size() - 8)) != stored)
      limits.damaged();
    // A stream cut short goes as it is; one that ends goes as far as its end.
    const std::string_view kept = inflater_.ended() ? data.substr(0, used) : data;
    out_ += kept;
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(kept.data()), static_cast<uInt>(kept.size()));
    length_ += kept.size();
  }
  void finish(const Limits& limits) {
    if ((inflater_.ended() || inflater_.damaged()) && inflater_.out() < rows_) {
      if (inflater_.damaged()) limits.damaged();
      limits.too_short(w_, h_);
    }
    if (length_ > 0x7FFFFFFFu) limits.damaged();
    for (int i = 0; i < 4; ++i)
      out_[header_at_ + i] = static_cast<char>((length_ >> (24 - 8 * i)) & 0xFF);
    for (int s = 24; s >= 0; s -= 8) out_ += static_cast<char>((crc_ >> s) & 0xFF);
  }

 private:
  std::uint64_t w_, h_, rows_;
  Inflater inflater_;
  std::string& out_;
  std::size_t header_at_ = 0;
  uLong crc_ = 0;
  std::uint64_t length_ = 0;
};

// The chunks that change how a PNG's pixels look, kept for the decoder (the
// first of each kind: a repeated one is data beside the pixels): their
// place in the list, or -1.
int looks_chunk(std::string_view type, std::size_t len) {
  static constexpr std::string_view kKinds[] = {"tRNS", "gAMA", "cHRM", "sRGB", "sBIT", "bKGD"};
  for (int i = 0; i < 6; ++i)
    if (type == kKinds[i]) return len <= 1024 ? i : -1;
  return -1;
}

struct PngHeader {
  std::uint32_t w = 0, h = 0;
  std::uint64_t rows = 0;  // the bytes its pixel data inflates to
};

PngHeader png_header(std::string_view b, const Limits& limits) {
  if (b.size() < 8 + 8 + 13 + 4) limits.cut_off();
  if (be32(b, 8) != 13 || b.substr(12, 4) != "IHDR") limits.damaged();
  PngHeader hd{.w = be32(b, 16), .h = be32(b, 20)};
  const unsigned depth = static_cast<unsigned char>(b[24]);
  const unsigned colour = static_cast<unsigned char>(b[25]);
  limits.canvas(hd.w, hd.h);
  static constexpr unsigned kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  const unsigned channels = colour < 7 ? kChannels[colour] : 0;
  if (channels == 0 || depth == 0 || depth > 16) limits.damaged();
  hd.rows = png_row_bytes(hd.w, hd.h, channels * depth, b[28] != 0);
  return hd;
}

// The chunks are walked once: none is held, only the few the decoder reads
// are written on (the image data as one chunk, in place of the first).
Scanned scan_png(std::string_view b, Limits& limits, bool read_pixels) {
  const PngHeader hd = png_header(b, limits);
  Scanned out{.width = hd.w, .height = hd.h};
  if (read_pixels) out.decodable = b.substr(0, 8 + 25);
  PngPixelData pixels(hd.w, hd.h, hd.rows, out.decodable);
  std::string after_idat;  // chunks kept that come after the first image data
  std::uint64_t idat_bytes = 0;
  bool have_idat = false, have_plte = false;
  unsigned looks = 0;  // the kinds of looks_chunk already kept
  for (std::size_t at = 8 + 25; at < b.size();) {
    if (b.size() - at < 12) limits.cut_off();
    const std::uint32_t len = be32(b, at);
    if (len > 0x7FFFFFFFu || b.size() - at - 12 < len) limits.cut_off();
    const std::string_view type = b.substr(at + 4, 4);
    const std::string_view chunk = b.substr(at, std::size_t{len} + 12);
    const std::string_view data = chunk.substr(8, len);
    at += std::size_t{len} + 12;
    for (char c : type)
      if (!ascii::is_alpha(c)) limits.damaged();
    if (type == "IEND") break;  // a file without it decodes as far as its data goes
    std::string& kept = have_idat ? after_idat : out.decodable;
    if (type == "IDAT") {
      if (read_pixels && !have_idat) pixels.start();
      have_idat = true;
      idat_bytes += len;
      if (read_pixels) pixels.add(chunk, limits);
    } else if (type == "PLTE") {
      if (have_plte || len > 768) limits.damaged();
      have_plte = true;
      if (read_pixels) kept += chunk;
    } else if (ascii::is_upper(type[0])) {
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
    } else if (const int kind = looks_chunk(type, len); kind >= 0 && !(looks & (1u << kind))) {
      looks |= 1u << kind;
      if (read_pixels) kept += chunk;  // how the pixels look
    } else {
      limits.metadata(chunk.size());  // text, profiles, EXIF, anything unknown or repeated
    }
  }
  if (!have_idat) limits.cut_off();
  // The pixel data inflates to at least its rows' bytes: data too short for
  // them cannot hold the picture, however it is compressed.
  if (idat_bytes * kDeflateMaxRatio + 4096 < hd.rows) limits.too_short(hd.w, hd.h);
  if (read_pixels) {
    pixels.finish(limits);
    out.decodable += after_idat;
    out.decodable += std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  }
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

// A frame's LZW codes counted as its decoder reads them, to the code that
// completes its pixels: codes that widen by a bit as the table fills (to
// 12 bits), a table that holds only the length of each code's run of
// pixels, a clear code that starts it afresh.
class LzwCount {
 public:
  LzwCount(unsigned min_size, std::uint64_t pixels)
      : min_(min_size), clear_(1u << min_size), pixels_(pixels) {
    restart();
  }
  // Reads one sub-block's codes; true once the decoder needs no more of
  // them: the pixels are complete, the end code came, or a code no table
  // holds (where the decoder stops too).
  bool feed(std::string_view block) {
    for (const char c : block) {
      acc_ |= std::uint32_t{static_cast<unsigned char>(c)} << have_;
      have_ += 8;
      while (have_ >= width_) {
        const unsigned code = acc_ & ((1u << width_) - 1);
        acc_ >>= width_;
        have_ -= width_;
        if (step(code)) return true;
      }
    }
    return false;
  }
  // Clear codes make no pixel: more of them than one for each pixel are
  // not there for the pixels.
  bool flooded() const { return clears_ > pixels_ + 1; }

 private:
  void restart() {
    next_ = clear_ + 2;
    width_ = min_ + 1;
    previous_ = 0;
  }
  bool step(unsigned code) {
    if (code == clear_) {
      restart();
      return ++clears_ > pixels_ + 1;
    }
    std::uint32_t run = 0;
    if (code < clear_) run = 1;
    else if (code > clear_ + 1 && code < next_) run = runs_[code];
    else if (code == next_ && previous_ > 0) run = previous_ + 1;
    else return true;  // the end code, or a code the table does not hold
    if (previous_ > 0 && next_ < 4096) {
      runs_[next_++] = previous_ + 1;
      if (next_ >= (1u << width_) && width_ < 12) ++width_;
    }
    previous_ = run;
    made_ += run;
    return made_ >= pixels_;
  }
  unsigned min_, clear_, next_ = 0, width_ = 0;
  std::uint32_t previous_ = 0;  // the last code's run, 0 right after a clear
  std::uint64_t pixels_, made_ = 0, clears_ = 0;
  std::uint32_t acc_ = 0;
  unsigned have_ = 0;
  std::vector<std::uint32_t> runs_ = std::vector<std::uint32_t>(4096, 0);
};

// Where the sub-blocks from `at` stop being needed for a frame of `pixels`
// whose codes start at `min_size` bits: after the sub-block in which its
// codes need no more, or at the terminating empty block.
std::size_t gif_codes_needed(std::string_view b, std::size_t at, unsigned min_size,
                             std::uint64_t pixels, const Limits& limits) {
  if (min_size > 11) limits.damaged();
  LzwCount codes(min_size, pixels);
  while (at < b.size()) {
    const std::size_t n = static_cast<unsigned char>(b[at]);
    if (n == 0) return at;
    if (b.size() - at - 1 < n) break;
    const bool enough = codes.feed(b.substr(at + 1, n));
    if (codes.flooded()) limits.damaged();
    at += 1 + n;
    if (enough) return at;
  }
  limits.cut_off();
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
    if (first) {
      // The frame is handed over as far as its pixels need its codes, and
      // its chain of sub-blocks ended there.
      const std::size_t needed = gif_codes_needed(b, end, static_cast<unsigned char>(b[end - 1]),
                                                  std::uint64_t{w} * h, limits);
      out.width = w;
      out.height = h;
      out.decodable += control;
      out.decodable += b.substr(at, needed - at);
      out.decodable += '\0';
      first = false;
      end = needed;
    }
    const std::size_t n = gif_sub_blocks(b, end);
    if (n == std::string_view::npos) break;  // the rest cut off: never decoded
    control = {};
    at = end + n;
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
      out.components = n;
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

// A WebP's image chunks (whole: header, payload, padding), those of the
// file itself or of its first frame: the VP8 or VP8L chunk and the last
// alpha chunk before it, as the decoder takes them.
struct WebpImage {
  std::string_view alpha;
  std::string_view image;
  void take(std::string_view chunk) {
    if (!image.empty()) return;
    const std::string_view type = chunk.substr(0, 4);
    if (type == "ALPH") alpha = chunk;
    if (type == "VP8 " || type == "VP8L") image = chunk;
  }
  std::string_view type() const { return image.substr(0, 4); }
  std::string_view payload() const { return image.substr(8, le32(image, 4)); }
};

// The chunks of a RIFF body from `at` to `end`, each passed whole to `each`.
template <typename Each>
void riff_chunks(std::string_view b, std::size_t at, std::size_t end, const Limits& limits,
                 Each each) {
  while (at < end) {
    if (end - at < 8) limits.cut_off();
    const std::uint32_t len = le32(b, at + 4);
    if (end - at - 8 < len) limits.cut_off();
    const std::size_t whole = 8 + std::size_t{len} + (len & 1);
    each(b.substr(at, std::min(whole, end - at)));
    at += whole;
  }
}

// What a lossless stream (the image's, or its alpha plane's) declares,
// checked before its decoder builds anything for it.
void check_lossless(const webp_lossless::Reading& r, const Limits& limits) {
  if (r.fault == webp_lossless::Fault::CutOff) limits.cut_off();
  if (r.fault == webp_lossless::Fault::Damaged) limits.damaged();
  limits.code_groups(r.declared.prefix_groups, r.declared.entropy_pixels);
}

void check_webp_pixels(const WebpImage& img, std::uint32_t w, std::uint32_t h,
                       const Limits& limits) {
  if (img.type() == "VP8L") return check_lossless(webp_lossless::read(img.payload()), limits);
  if (img.alpha.empty()) return;
  const std::string_view alpha = img.alpha.substr(8, le32(img.alpha, 4));
  if (alpha.empty()) limits.damaged();
  const auto header = static_cast<unsigned char>(alpha[0]);
  // compression (0 none, 1 lossless), filter, pre-processing (0 or 1), reserved
  if ((header & 3) > 1 || ((header >> 4) & 3) > 1 || (header >> 6) != 0) limits.damaged();
  if ((header & 3) == 1) check_lossless(webp_lossless::read_plane(alpha.substr(1), w, h), limits);
}

// The decoder reads the image where it lies: a VP8L chunk's stream, a VP8
// chunk's frame, or an alpha chunk with the VP8 chunk that follows it
// (copied together only when another chunk stands between them).
Scanned scan_webp(std::string_view b, Limits& limits, bool read_pixels) {
  const std::uint64_t riff = le32(b, 4);
  const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), riff + 8));
  WebpImage img;
  riff_chunks(b, 12, end, limits, [&](std::string_view chunk) {
    const std::string_view type = chunk.substr(0, 4);
    const std::string_view data = chunk.substr(8, le32(chunk, 4));
    if (type == "VP8X") {
      if (data.size() < 10) limits.damaged();
      limits.canvas(std::uint64_t{le24(data, 4)} + 1, std::uint64_t{le24(data, 7)} + 1);
    } else if (type == "ANIM") {
    } else if (type == "ANMF") {
      if (data.size() < 16) limits.damaged();
      limits.frame();
      limits.canvas(std::uint64_t{le24(data, 6)} + 1, std::uint64_t{le24(data, 9)} + 1);
      if (img.image.empty())
        riff_chunks(data, 16, data.size(), limits, [&](std::string_view c) { img.take(c); });
    } else if (type == "VP8 " || type == "VP8L" || type == "ALPH") {
      img.take(chunk);
    } else {
      limits.metadata(chunk.size());  // ICC, EXIF, XMP, anything unknown
    }
  });
  if (img.image.empty()) limits.cut_off();
  const auto [w, h] = webp_bitstream_size(img.type(), img.payload(), limits);
  limits.canvas(w, h);
  if (read_pixels) check_webp_pixels(img, w, h, limits);
  Scanned out{.width = w, .height = h};
  if (img.type() == "VP8L" || img.alpha.empty()) {
    out.in_place = img.payload();
  } else if (img.alpha.data() + img.alpha.size() == img.image.data()) {
    out.in_place = std::string_view(img.alpha.data(), img.alpha.size() + img.image.size());
  } else {
    out.decodable = std::string(img.alpha) + std::string(img.image);
  }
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
    case Kind::Webp: return scan_webp(bytes, limits, read_pixels);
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

// A WebP's image decoded by its own decoder from where its bitstream lies
// (its data is never copied): the decoder writes 8-bit pixels (4 bytes a
// pixel with alpha, 3 without), which the library's picture then takes.
Magick::Image decode_webp(std::string_view data) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw ImageBytesError("The WEBP data could not be read.");
  auto failed = [](VP8StatusCode status) {
    return ImageBytesError(status == VP8_STATUS_NOT_ENOUGH_DATA
                               ? "The WEBP data is cut off."
                               : "The WEBP data did not decode as an image.");
  };
  const auto* bits = reinterpret_cast<const std::uint8_t*>(data.data());
  VP8StatusCode status = WebPGetFeatures(bits, data.size(), &config.input);
  if (status != VP8_STATUS_OK) throw failed(status);
  const bool alpha = config.input.has_alpha != 0;
  const auto w = static_cast<std::size_t>(config.input.width);
  const auto h = static_cast<std::size_t>(config.input.height);
  const std::size_t channels = alpha ? 4 : 3;
  std::vector<std::uint8_t> pixels(w * h * channels);
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(w * channels);
  config.output.u.RGBA.size = pixels.size();
  status = WebPDecode(bits, data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) throw failed(status);
  try {
    return Magick::Image(w, h, alpha ? "RGBA" : "RGB", Magick::CharPixel, pixels.data());
  } catch (const Magick::Exception&) {
    throw ImageBytesError("The WEBP data did not decode as an image.");
  }
}

// A JPEG of four components (CMYK, or YCCK that the JPEG library turns into
// CMYK) is decoded here with the JPEG library, row by row, and each row
// turned into sRGB as it comes, as the image library's own reading and
// conversion do (its samples inverted, as Adobe stores them): the image
// library never holds the CMYK picture (10 bytes a pixel) beside an sRGB
// one, nor beside the coefficients a progressive file is decoded from (8
// bytes a pixel), only the 8-bit RGB rows (3 bytes a pixel).

// The JPEG library's errors: a fatal one jumps back to decode_cmyk_rows; a
// warning that the data ends early is noted (it rejects the image).
struct JpegErrors {
  jpeg_error_mgr mgr;  // first: the library hands back a pointer to it
  std::jmp_buf back;
  bool cut_off = false;
};

[[noreturn]] void jpeg_failed(j_common_ptr c) {
  std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->back, 1);
}

void jpeg_warned(j_common_ptr c, int level) {
  const int code = c->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
    reinterpret_cast<JpegErrors*>(c->err)->cut_off = true;
}

// The orientation (1 to 8) in the first EXIF segment's first directory, or 0.
unsigned exif_orientation(jpeg_saved_marker_ptr m) {
  for (; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 ||
        std::memcmp(m->data, "Exif\0\0", 6) != 0)
      continue;
    const std::string_view t(reinterpret_cast<const char*>(m->data) + 6, m->data_length - 6);
    const bool little = t.starts_with("II");
    if (!little && !t.starts_with("MM")) return 0;
    auto u16 = [&](std::size_t at) { return little ? le16(t, at) : be16(t, at); };
    const std::uint32_t ifd = little ? le32(t, 4) : be32(t, 4);
    if (ifd > t.size() - 2) return 0;
    for (std::size_t i = 0, n = u16(ifd); i < n; ++i) {
      const std::size_t at = ifd + 2 + 12 * i;
      if (at > t.size() - 12) return 0;
      if (u16(at) == 0x0112) return u16(at + 8) >= 1 && u16(at + 8) <= 8 ? u16(at + 8) : 0;
    }
    return 0;
  }
  return 0;
}

// One row of CMYK samples as 8-bit sRGB, as the image library converts
// its 16-bit CMYK.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t width) {
  constexpr double kMax = 65535.0;
  for (std::size_t x = 0; x < width; ++x, cmyk += 4) {
    const double k = kMax - 257.0 * cmyk[3];
    for (int c = 0; c < 3; ++c) {
      const double ink = kMax - 257.0 * cmyk[c];
      const double v = kMax - (ink / kMax * (kMax - k) + k);
      const unsigned q = v <= 0 ? 0 : v >= kMax ? 65535u : static_cast<unsigned>(v + 0.5);
      *rgb++ = static_cast<std::uint8_t>(((q + 128) - ((q + 128) >> 8)) >> 8);
    }
  }
}

struct CmykDecoding {
  bool keep = false;
  unsigned eighths = 8;  // the scale it is decoded at
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> rgb;  // when kept
  std::size_t width = 0;
  std::size_t height = 0;
  unsigned orientation = 0;
  bool cut_off = false;
};

// False when the JPEG library fails on the data. No local here has a
// destructor: the library's errors jump back across this function's frame.
bool decode_cmyk_rows(std::string_view data, CmykDecoding& out) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_failed;
  errors.mgr.emit_message = jpeg_warned;
  jpeg_create_decompress(&cinfo);
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<unsigned long>(data.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  out.orientation = exif_orientation(cinfo.marker_list);
  cinfo.out_color_space = JCS_CMYK;
  cinfo.scale_num = out.eighths;
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.row.resize(out.width * 4);
  if (out.keep) out.rgb.resize(out.width * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.row.data();
    const std::size_t y = cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    if (out.keep) cmyk_row_to_rgb(out.row.data(), out.rgb.data() + y * out.width * 3, out.width);
  }
  jpeg_finish_decompress(&cinfo);
  out.cut_off = errors.cut_off;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// The picture in sRGB (or nothing, when only its decoding is checked),
// scaled down by its DCT as the image library would for a decode size.
std::optional<Magick::Image> decode_cmyk_jpeg(std::string_view data, std::size_t w, std::size_t h,
                                              const CheckOptions& options, bool keep) {
  CmykDecoding d{.keep = keep};
  if (options.decode_width > 0 && options.decode_height > 0)
    while (d.eighths > 1 && (w * (d.eighths - 1) + 7) / 8 >= options.decode_width &&
           (h * (d.eighths - 1) + 7) / 8 >= options.decode_height)
      --d.eighths;
  const bool decoded = decode_cmyk_rows(data, d);
  d.row = {};
#if defined(__GLIBC__)
  // The decoder's coefficients are gone; glibc keeps freed heap memory
  // resident until asked, and the picture is about to be allocated.
  malloc_trim(0);
#endif
  if (decoded && d.cut_off) throw ImageBytesError("The JPEG data is cut off.");
  if (!decoded || d.width == 0 || d.height == 0)
    throw ImageBytesError("The JPEG data did not decode as an image.");
  if (!keep) return std::nullopt;
  try {
    Magick::Image image(d.width, d.height, "RGB", Magick::CharPixel, d.rgb.data());
    if (d.orientation) image.orientation(static_cast<Magick::OrientationType>(d.orientation));
    return image;
  } catch (const Magick::Exception&) {
    throw ImageBytesError("The JPEG data did not decode as an image.");
  }
}

std::optional<Magick::Image> decoded(const Scanned& scanned, Kind kind, const CheckOptions& options,
                                     bool keep) {
  if (kind == Kind::Webp) return decode_webp(scanned.input());
  if (kind == Kind::Jpeg && scanned.components == 4)
    return decode_cmyk_jpeg(scanned.input(), scanned.width, scanned.height, options, keep);
  try {
    Magick::Image image;
    read_as(image, scanned.input(), kind, options);
    if (image.columns() == 0 || image.rows() == 0)
      throw ImageBytesError("The " + std::string(coder(kind)) + " image has no pixels.");
    return image;
  } catch (const Magick::Exception& e) {
    throw ImageBytesError("The " + std::string(coder(kind)) + " data did not decode as an image.");
  }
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
  std::optional<Magick::Image> image = decoded(scanned, kind, options, out != nullptr);
  if (out && image) *out = *image;
  return info;
}

}  // namespace

std::size_t side_limit() {
  install_coder_policy();
  using namespace MagickCore;
  return static_cast<std::size_t>(std::min<std::uint64_t>(
      {MAX_SIDE, GetMagickResourceLimit(WidthResource), GetMagickResourceLimit(HeightResource)}));
}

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
  return std::string(scan(bytes, kind_of(bytes), options, true).input());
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
