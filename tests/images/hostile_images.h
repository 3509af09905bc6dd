#pragma once
// Hostile image bytes built on the spot: containers whose cost is not in
// their pixels (text, profile and EXIF data, extra frames, headers that
// claim more than the data holds). Shared by the image-bytes tests and the
// benchmark over the same families.
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "images/image_bytes.h"

namespace hostile_image {

inline std::string blob_of(Magick::Image img, const std::string& coder) {
  img.magick(coder);
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

inline std::string solid(int w, int h, const std::string& coder, const std::string& colour = "orange") {
  image_bytes::install_coder_policy();
  return blob_of(Magick::Image(Magick::Geometry(w, h), Magick::Color(colour)), coder);
}

// A w x h picture of noise over `colour`: like a photo, it compresses badly.
inline Magick::Image noise(int w, int h, const std::string& colour = "orange") {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(w, h), Magick::Color(colour));
  img.addNoise(Magick::GaussianNoise);
  return img;
}

inline void put_be32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}
inline void put_le16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put_le24(std::string& out, unsigned v) {
  put_le16(out, v & 0xFFFF);
  out += static_cast<char>((v >> 16) & 0xFF);
}
inline void put_le32(std::string& out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}
inline std::uint32_t get_be32(std::string_view s, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(s[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(s[at + 3])};
}
inline std::uint32_t get_le32(std::string_view s, std::size_t at) {
  return std::uint32_t{static_cast<unsigned char>(s[at])} |
         (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 8) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[at + 3])} << 24);
}

inline std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// PNG

inline std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  put_be32(out, crc32(body));
  return out;
}

// The chunks inserted right after the header chunk.
inline std::string png_with(std::string png, const std::string& chunks) {
  return png.insert(8 + 25, chunks);
}

// The PNG's chunks of one type, whole (length, type, data, CRC).
inline std::vector<std::string> png_chunks_of(std::string_view png, std::string_view type) {
  std::vector<std::string> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t len = get_be32(png, at);
    if (png.substr(at + 4, 4) == type) out.emplace_back(png.substr(at, len + 12));
    at += len + 12;
  }
  return out;
}

// A compressed text chunk holding `zeros` bytes of "0" (a few kilobytes
// each megabyte), as the PNG coder writes a long comment.
inline std::string ztxt_of_zeros(std::size_t zeros) {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(4, 4), Magick::Color("orange"));
  img.attribute("comment", std::string(zeros, '0'));
  const auto found = png_chunks_of(blob_of(img, "PNG"), "zTXt");
  return found.empty() ? std::string() : found.front();
}

// A 16x16 PNG carrying `chunks` copies of a text chunk of `zeros` bytes.
inline std::string png_with_ztxt(std::size_t chunks, std::size_t zeros) {
  const std::string one = ztxt_of_zeros(zeros);
  std::string all;
  for (std::size_t i = 0; i < chunks; ++i) all += one;
  return png_with(solid(16, 16, "PNG"), all);
}

// A 16x16 PNG carrying plain text chunks of `size` bytes each.
inline std::string png_with_text(std::size_t chunks, std::size_t size) {
  std::string all;
  for (std::size_t i = 0; i < chunks; ++i)
    all += png_chunk("tEXt", "note" + std::string(1, '\0') + std::string(size, 'a' + i % 26));
  return png_with(solid(16, 16, "PNG"), all);
}

// A 16x16 PNG carrying an ICC profile chunk of `size` bytes (not a real
// profile: the check never needs to read one).
inline std::string png_with_icc(std::size_t size) {
  return png_with(solid(16, 16, "PNG"),
                  png_chunk("iCCP", std::string("icc\0\0", 5) + std::string(size, 'x')));
}

// A grey 8-bit PNG whose header claims w x h while its data is that of a
// tiny image (the rows run out long before the picture does).
inline std::string png_claiming(std::uint32_t w, std::uint32_t h) {
  std::string png = solid(16, 16, "PNG", "black");
  std::string ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  return png.replace(8, 25, png_chunk("IHDR", ihdr));
}

// A zlib stream holding `rows`, then `zeros_after` bytes of zeros that run on
// past them, and its end. The zeros are compressed once per MiB and the
// blocks repeated (each MiB starts afresh, so a copy is valid wherever it
// stands): a few GB of data cost a few MB of stream.
inline std::string zlib_running_on(std::string_view rows, std::uint64_t zeros_after) {
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  auto deflated = [&z](std::string_view in, int flush) {
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[1 << 16];
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string zeros(kMiB, '\0');
  std::string out = deflated(rows, Z_FULL_FLUSH);
  uLong adler =
      adler32(1, reinterpret_cast<const Bytef*>(rows.data()), static_cast<uInt>(rows.size()));
  if (zeros_after >= kMiB) {
    const std::string mib = deflated(zeros, Z_FULL_FLUSH);
    const uLong mib_adler = adler32(1, reinterpret_cast<const Bytef*>(zeros.data()), kMiB);
    for (std::uint64_t left = zeros_after; left >= kMiB; left -= kMiB) {
      out += mib;
      adler = adler32_combine(adler, mib_adler, kMiB);
    }
  }
  const std::string_view rest = std::string_view(zeros).substr(0, zeros_after % kMiB);
  out += deflated(rest, Z_FINISH);
  deflateEnd(&z);
  adler = adler32_combine(
      adler,
      adler32(1, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size())),
      static_cast<z_off_t>(rest.size()));
  out.resize(out.size() - 4);  // the checksum of what was really compressed
  put_be32(out, static_cast<std::uint32_t>(adler));
  return out;
}

// The raw rows of a w x h 8-bit RGB picture (filter byte 0 before each row).
inline std::string png_rgb_rows(std::uint32_t w, std::uint32_t h) {
  std::string row(1, '\0');
  for (std::uint32_t x = 0; x < w; ++x) row += "\xff\x80\x20";
  std::string rows;
  for (std::uint32_t y = 0; y < h; ++y) rows += row;
  return rows;
}

// A 16x16 8-bit RGB PNG with `before_data` after its header and its pixel
// data as the one zlib stream given.
inline std::string png_rgb_of_stream(std::string_view stream, const std::string& before_data = {},
                                     const std::string& after_data = {}) {
  std::string ihdr;
  put_be32(ihdr, 16);
  put_be32(ihdr, 16);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", ihdr) + before_data +
         png_chunk("IDAT", stream) + after_data + png_chunk("IEND", "");
}

// A 16x16 PNG whose pixel data inflates to its rows and then `zeros_after`
// bytes more.
inline std::string png_running_on(std::uint64_t zeros_after) {
  return png_rgb_of_stream(zlib_running_on(png_rgb_rows(16, 16), zeros_after));
}

// A 16x16 PNG whose image data is followed by `count` empty image-data
// chunks (twelve bytes each: a flood of pieces that carry nothing).
inline std::string png_with_empty_idat(std::size_t count) {
  const std::string png = solid(16, 16, "PNG");
  const std::string empty = png_chunk("IDAT", "");
  std::string flood;
  flood.reserve(empty.size() * count);
  for (std::size_t i = 0; i < count; ++i) flood += empty;
  const std::size_t iend = png.size() - 12;
  return png.substr(0, iend) + flood + png.substr(iend);
}

// The animation control and the frame control of frame `index` (16x16).
inline std::string apng_frame_chunks(std::uint32_t frames, std::uint32_t index,
                                     std::uint32_t sequence) {
  std::string fctl;
  put_be32(fctl, sequence);
  put_be32(fctl, 16);
  put_be32(fctl, 16);
  put_be32(fctl, 0);
  put_be32(fctl, 0);
  fctl += std::string("\x00\x01\x00\x0a\x00\x00", 6);
  std::string out;
  if (index == 0) {
    std::string actl;
    put_be32(actl, frames);
    put_be32(actl, 0);
    out += png_chunk("acTL", actl);
  }
  return out + png_chunk("fcTL", fctl);
}

// A 16x16 animated PNG of two frames whose first frame (the image data)
// runs on by `idat_after` bytes, and whose second frame's data by
// `fdat_after`.
inline std::string apng_running_on(std::uint64_t idat_after, std::uint64_t fdat_after) {
  std::string fdat;
  put_be32(fdat, 2);
  fdat += zlib_running_on(png_rgb_rows(16, 16), fdat_after);
  return png_rgb_of_stream(zlib_running_on(png_rgb_rows(16, 16), idat_after),
                           apng_frame_chunks(2, 0, 0),
                           apng_frame_chunks(2, 1, 1) + png_chunk("fdAT", fdat));
}

// An animated PNG: the image itself is 16x16, the frame control chunks
// claim `frames` frames of w x h.
inline std::string apng(std::uint32_t frames, std::uint32_t w, std::uint32_t h) {
  std::string actl;
  put_be32(actl, frames);
  put_be32(actl, 0);
  std::string chunks = png_chunk("acTL", actl);
  for (std::uint32_t i = 0; i < frames; ++i) {
    std::string fctl;
    put_be32(fctl, i);
    put_be32(fctl, i == 0 ? 16 : w);
    put_be32(fctl, i == 0 ? 16 : h);
    put_be32(fctl, 0);
    put_be32(fctl, 0);
    fctl += std::string("\x00\x01\x00\x0a\x00\x00", 6);
    chunks += png_chunk("fcTL", fctl);
  }
  return png_with(solid(16, 16, "PNG"), chunks);
}

// ---------------------------------------------------------------------------
// GIF, written by hand: a two-colour table and frames coded with a clear
// code after every second pixel, so every frame's data is valid however
// large it is.

struct GifFrame {
  unsigned width = 8;
  unsigned height = 6;
  bool pixels = true;  // false: only an end code, the frame's data cut short
};

// LZW codes packed as a GIF holds them: least significant bit first, each
// code in the width it is given.
class GifCodes {
 public:
  void put(unsigned code, int width) {
    acc_ |= code << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      bytes_ += static_cast<char>(acc_ & 0xFF);
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  // The image data of a frame: the minimum code size 2, the codes in
  // sub-blocks of up to 255 bytes, the last byte's spare bits zero, and the
  // block terminator.
  std::string data() const {
    std::string codes = bytes_;
    if (bits_ > 0) codes += static_cast<char>(acc_ & 0xFF);
    std::string out(1, '\x02');
    for (std::size_t at = 0; at < codes.size(); at += 255) {
      const std::string_view part = std::string_view(codes).substr(at, 255);
      out += static_cast<char>(part.size());
      out += part;
    }
    out += '\0';
    return out;
  }

 private:
  std::string bytes_;
  std::uint32_t acc_ = 0;
  int bits_ = 0;
};

inline std::string gif_frame_data(unsigned w, unsigned h, bool pixels) {
  // Minimum code size 2: literals 0..3, clear 4, end 5, 3-bit codes while
  // the table stays below 8 entries.
  GifCodes codes;
  codes.put(4, 3);
  if (pixels) {
    const std::uint64_t n = std::uint64_t{w} * h;
    for (std::uint64_t i = 0; i < n; ++i) {
      codes.put(i % 3 == 0 ? 1 : 0, 3);
      if (i % 2 == 1) codes.put(4, 3);
    }
  }
  codes.put(5, 3);
  return codes.data();
}

// A w x h GIF with the two-colour table (orange, black) and one frame of
// image data `data` (GifCodes::data), with no extension.
inline std::string gif_one_frame(unsigned w, unsigned h, const std::string& data) {
  std::string out = "GIF89a";
  put_le16(out, w);
  put_le16(out, h);
  out += std::string("\x80\x00\x00\xff\x80\x00\x00\x00\x00", 9);  // two colours
  out += '\x2c';
  put_le16(out, 0);
  put_le16(out, 0);
  put_le16(out, w);
  put_le16(out, h);
  out += '\0';
  return out + data + '\x3b';
}

inline std::string gif(unsigned screen_w, unsigned screen_h, const std::vector<GifFrame>& frames,
                       const std::string& extensions = {}) {
  std::string out = "GIF89a";
  put_le16(out, screen_w);
  put_le16(out, screen_h);
  out += std::string("\x80\x00\x00", 3);         // a global table of two colours
  out += std::string("\xff\x80\x00\x00\x00\x00", 6);  // orange, black
  out += extensions;
  for (const GifFrame& f : frames) {
    out += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);  // a tenth of a second each
    out += '\x2c';
    put_le16(out, 0);
    put_le16(out, 0);
    put_le16(out, f.width);
    put_le16(out, f.height);
    out += '\0';
    out += gif_frame_data(f.width, f.height, f.pixels);
  }
  out += '\x3b';
  return out;
}

// A w x h GIF (16x16 unless told) whose frame's LZW codes go on making
// pixels after the ones it has: the code table is filled with ever longer
// runs, then its longest run is sent `long_codes` times (each about 4,000
// pixels in 12 bits).
inline std::string gif_running_on(std::size_t long_codes, unsigned w = 16, unsigned h = 16) {
  GifCodes codes;
  int width = 3;  // minimum code size 2: literals 0..3, clear 4, end 5
  unsigned next = 6;
  auto added = [&] {
    if (next < 4096 && ++next == (1u << width) && width < 12) ++width;
  };
  codes.put(4, width);
  codes.put(0, width);
  // each one the last run and one more pixel
  while (next < 4095) codes.put(next, width), added();
  for (std::size_t i = 0; i < long_codes; ++i) codes.put(4094, width), added();
  codes.put(5, width);
  return gif_one_frame(w, h, codes.data());
}

// A 1x1 GIF whose one pixel's code comes after `clears` clear codes (codes
// that make no pixel).
inline std::string gif_clear_codes(std::size_t clears) {
  GifCodes codes;  // minimum code size 2: 3-bit codes
  for (std::size_t i = 0; i < clears; ++i) codes.put(4, 3);
  codes.put(1, 3);
  codes.put(5, 3);
  return gif_one_frame(1, 1, codes.data());
}

// The first frame of a GIF written by the image library (a solid picture
// compresses to almost nothing), as an image block with its own colour
// table, to be put in another GIF.
inline std::string gif_image_block(int w, int h) {
  const std::string made = solid(w, h, "GIF");
  const auto flags = static_cast<unsigned char>(made[10]);
  const std::size_t table = (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0;
  std::size_t at = 13 + table;
  while (at < made.size() && made[at] == '\x21') {  // skip extensions
    at += 2;
    while (at < made.size() && made[at] != '\0') at += 1 + static_cast<unsigned char>(made[at]);
    ++at;
  }
  std::string block = made.substr(at, 10);  // the image descriptor
  block[9] = static_cast<char>((flags & 0x80) ? (0x80 | (flags & 7)) : 0);
  block += made.substr(13, table);
  std::size_t end = at + 10 + 1;  // past the code size
  while (end < made.size() && made[end] != '\0') end += 1 + static_cast<unsigned char>(made[end]);
  block += made.substr(at + 10, end + 1 - (at + 10));
  return block;
}

// A GIF with a small first frame followed by `count` copies of a w x h frame.
inline std::string gif_with_large_frames(std::size_t count, int w, int h) {
  std::string out = gif(8, 6, {{8, 6}});
  out.pop_back();  // the trailer
  const std::string block = gif_image_block(w, h);
  for (std::size_t i = 0; i < count; ++i)
    out += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8) + block;
  return out + '\x3b';
}

// A comment extension of `size` bytes.
inline std::string gif_comment(std::size_t size) {
  std::string out = "\x21\xfe";
  for (std::size_t left = size; left > 0;) {
    const std::size_t part = std::min<std::size_t>(255, left);
    out += static_cast<char>(part);
    out += std::string(part, 'c');
    left -= part;
  }
  out += '\0';
  return out;
}

// ---------------------------------------------------------------------------
// JPEG

inline std::string jpeg_segment(unsigned char marker, std::string_view payload) {
  std::string out;
  out += '\xff';
  out += static_cast<char>(marker);
  const std::size_t len = payload.size() + 2;
  out += static_cast<char>((len >> 8) & 0xFF);
  out += static_cast<char>(len & 0xFF);
  out += payload;
  return out;
}

// A small JPEG with `count` EXIF segments of `size` bytes after its start.
inline std::string jpeg_with_exif(std::size_t count, std::size_t size, int w = 16, int h = 16) {
  std::string jpeg = solid(w, h, "JPEG");
  std::string segments;
  for (std::size_t i = 0; i < count; ++i) {
    std::string payload("Exif\0\0II*\0\x08\0\0\0\0\0", 16);
    payload.resize(std::max<std::size_t>(payload.size(), size), '\0');
    segments += jpeg_segment(0xE1, payload);
  }
  return jpeg.insert(2, segments);
}

// A small JPEG with `count` XMP segments of `size` bytes after its start.
inline std::string jpeg_with_xmp(std::size_t count, std::size_t size) {
  std::string jpeg = solid(16, 16, "JPEG");
  std::string segments;
  for (std::size_t i = 0; i < count; ++i) {
    std::string payload = "http://ns.adobe.com/xap/1.0/";
    payload += '\0';
    payload += "<x:xmpmeta xmlns:x='adobe:ns:meta/'>";
    payload.resize(std::max<std::size_t>(payload.size(), size), ' ');
    segments += jpeg_segment(0xE1, payload);
  }
  return jpeg.insert(2, segments);
}

// ---------------------------------------------------------------------------
// WebP

// The payload of the first chunk of the given type in a RIFF WebP file.
inline std::string webp_chunk_payload(std::string_view webp, std::string_view type) {
  for (std::size_t at = 12; at + 8 <= webp.size();) {
    const std::size_t len = get_le32(webp, at + 4);
    if (webp.substr(at, 4) == type) return std::string(webp.substr(at + 8, len));
    at += 8 + len + (len & 1);
  }
  return {};
}

inline std::string riff_chunk(std::string_view type, std::string_view payload) {
  std::string out(type);
  put_le32(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  if (payload.size() & 1) out += '\0';
  return out;
}

inline std::string riff_webp(const std::string& chunks) {
  std::string out = "RIFF";
  put_le32(out, static_cast<std::uint32_t>(chunks.size() + 4));
  return out + "WEBP" + chunks;
}

// A lossless 8x6 frame's bitstream.
inline std::string vp8l_frame(int w = 8, int h = 6) {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(w, h), Magick::Color("orange"));
  img.defineValue("webp", "lossless", "true");
  return webp_chunk_payload(blob_of(img, "WEBP"), "VP8L");
}

// An animated WebP of `frames` frames: the first (and its canvas) 8x6, the
// others' frame headers claiming w x h over the same small bitstream.
inline std::string animated_webp(unsigned frames, unsigned w, unsigned h,
                                 unsigned canvas_w = 8, unsigned canvas_h = 6) {
  const std::string bits = riff_chunk("VP8L", vp8l_frame());
  std::string vp8x(1, '\x12');  // animation, alpha
  vp8x += std::string(3, '\0');
  put_le24(vp8x, canvas_w - 1);
  put_le24(vp8x, canvas_h - 1);
  std::string chunks = riff_chunk("VP8X", vp8x);
  chunks += riff_chunk("ANIM", std::string("\0\0\0\0\0\0", 6));
  for (unsigned i = 0; i < frames; ++i) {
    std::string anmf;
    put_le24(anmf, 0);
    put_le24(anmf, 0);
    put_le24(anmf, (i == 0 ? 8 : w) - 1);
    put_le24(anmf, (i == 0 ? 6 : h) - 1);
    put_le24(anmf, 100);
    anmf += '\0';
    anmf += bits;
    chunks += riff_chunk("ANMF", anmf);
  }
  return riff_webp(chunks);
}

// A lossless WebP stream written bit by bit, least significant bit first,
// as the format reads it.
class Vp8lBits {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if ((value >> i) & 1) acc_ |= 1u << used_;
      if (++used_ == 8) flush();
    }
  }
  // A prefix code of one symbol (it costs no bits where it is used).
  void one_symbol_code(unsigned symbol) {
    put(1, 1);  // simple
    put(0, 1);  // one symbol
    if (symbol < 2) {
      put(0, 1);
      put(symbol, 1);
    } else {
      put(1, 1);
      put(symbol, 8);
    }
  }
  // A prefix code giving each of the symbols 0..255 of an alphabet of
  // `alphabet` an 8-bit code (the rest none): its code lengths are coded
  // with a code of two symbols, 0 and 8, one bit each.
  void byte_code(unsigned alphabet) {
    put(0, 1);       // normal
    put(12 - 4, 4);  // code length code lengths, in their order 17 18 0 1 2 3 4 5 16 6 7 8
    for (unsigned len : {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}) put(len, 3);
    put(0, 1);  // every symbol's length follows
    for (unsigned s = 0; s < alphabet; ++s) put(s < 256 ? 1 : 0, 1);
  }
  // A symbol of byte_code(), its code read from its most significant bit.
  void byte_symbol(unsigned symbol) {
    for (int i = 7; i >= 0; --i) put((symbol >> i) & 1, 1);
  }
  std::string bytes() {
    if (used_ > 0) flush();
    return std::move(out_);
  }

 private:
  void flush() {
    out_ += static_cast<char>(acc_);
    acc_ = 0;
    used_ = 0;
  }
  std::string out_;
  std::uint32_t acc_ = 0;
  int used_ = 0;
};

// What a lossless stream declares: its image of w x h coded with `groups`
// groups of prefix codes, one for each block of 2^prefix_bits pixels a
// side in turn (0, 1, ..., groups - 1, 0, ...), and a colour cache of
// 2^cache_bits colours (none for 0); the last block names the last group
// even when there are fewer blocks than groups. Every code of a group has one symbol,
// so the pixels themselves take no bits: the stream is its entropy image
// and its groups' codes, a few bytes a group.
struct LosslessGroups {
  unsigned width = 1024;
  unsigned height = 1024;
  std::uint32_t groups = 1;
  unsigned prefix_bits = 2;
  unsigned cache_bits = 0;
};

// The stream's body: no transform, then the image as declared (headerless,
// as an alpha chunk holds it).
inline std::string vp8l_groups_body(const LosslessGroups& g) {
  Vp8lBits bits;
  bits.put(0, 1);  // no transform
  if (g.cache_bits > 0) {
    bits.put(1, 1);
    bits.put(g.cache_bits, 4);
  } else {
    bits.put(0, 1);
  }
  bits.put(1, 1);  // an entropy image
  bits.put(g.prefix_bits - 2, 3);
  const std::uint32_t side = 1u << g.prefix_bits;
  const std::uint32_t blocks = ((g.width + side - 1) / side) * ((g.height + side - 1) / side);
  bits.put(0, 1);                                       // the entropy image has no colour cache
  bits.byte_code(256 + 24);                             // green: the group's low byte
  bits.byte_code(256);                                  // red: its high byte
  for (int k = 0; k < 3; ++k) bits.one_symbol_code(0);  // blue, alpha, distance
  for (std::uint32_t b = 0; b < blocks; ++b) {
    // the last block names the last group, however few blocks there are
    const std::uint32_t group = b + 1 == blocks ? g.groups - 1 : b % g.groups;
    bits.byte_symbol(group & 0xFF);
    bits.byte_symbol(group >> 8);
  }
  for (std::uint32_t k = 0; k < g.groups; ++k) {
    bits.one_symbol_code(k & 1);                          // green
    for (int c = 0; c < 4; ++c) bits.one_symbol_code(0);  // red, blue, alpha, distance
  }
  return bits.bytes();
}

// The whole lossless stream (the payload of a VP8L chunk).
inline std::string vp8l_groups(const LosslessGroups& g) {
  Vp8lBits head;
  head.put(0x2F, 8);
  head.put(g.width - 1, 14);
  head.put(g.height - 1, 14);
  head.put(1, 1);  // alpha is used
  head.put(0, 3);  // version
  return head.bytes() + vp8l_groups_body(g);
}

inline std::string webp_lossless_groups(const LosslessGroups& g) {
  return riff_webp(riff_chunk("VP8L", vp8l_groups(g)));
}

// A lossy w x h WebP whose alpha plane is that lossless stream (an alpha
// chunk, compressed losslessly).
inline std::string webp_alpha_groups(const LosslessGroups& g) {
  image_bytes::install_coder_policy();
  const std::string lossy = webp_chunk_payload(
      blob_of(Magick::Image(Magick::Geometry(g.width, g.height), Magick::Color("#6a8caf")), "WEBP"),
      "VP8 ");
  std::string vp8x(1, '\x10');  // alpha
  vp8x += std::string(3, '\0');
  put_le24(vp8x, g.width - 1);
  put_le24(vp8x, g.height - 1);
  return riff_webp(riff_chunk("VP8X", vp8x) + riff_chunk("ALPH", "\x01" + vp8l_groups_body(g)) +
                   riff_chunk("VP8 ", lossy));
}

// An animated WebP of two w x h frames whose first frame is that lossless
// stream (the second a small ordinary one).
inline std::string animated_webp_groups(const LosslessGroups& g) {
  std::string vp8x(1, '\x12');  // animation, alpha
  vp8x += std::string(3, '\0');
  put_le24(vp8x, g.width - 1);
  put_le24(vp8x, g.height - 1);
  std::string chunks = riff_chunk("VP8X", vp8x);
  chunks += riff_chunk("ANIM", std::string("\0\0\0\0\0\0", 6));
  const struct {
    std::string bits;
    unsigned w, h;
  } frames[] = {{vp8l_groups(g), g.width, g.height}, {vp8l_frame(), 8, 6}};
  for (const auto& [bits, w, h] : frames) {
    std::string anmf;
    put_le24(anmf, 0);
    put_le24(anmf, 0);
    put_le24(anmf, w - 1);
    put_le24(anmf, h - 1);
    put_le24(anmf, 100);
    anmf += '\0';
    anmf += riff_chunk("VP8L", bits);
    chunks += riff_chunk("ANMF", anmf);
  }
  return riff_webp(chunks);
}

// A still 8x6 WebP carrying an EXIF chunk of `size` bytes.
inline std::string webp_with_exif(std::size_t size) {
  std::string vp8x(1, '\x08');  // EXIF
  vp8x += std::string(3, '\0');
  put_le24(vp8x, 7);
  put_le24(vp8x, 5);
  return riff_webp(riff_chunk("VP8X", vp8x) + riff_chunk("VP8L", vp8l_frame()) +
                   riff_chunk("EXIF", std::string(size, 'e')));
}

}  // namespace hostile_image
