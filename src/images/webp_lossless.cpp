#include "images/webp_lossless.h"

#include <algorithm>
#include <array>
#include <vector>

namespace webp_lossless {
namespace {

// Thrown inside this file only, caught by read().
struct Stop {
  Fault fault;
};

// The stream's bits, least significant first. Bits past the end read as
// zero when only looked at; using them means the stream is cut off.
class Bits {
 public:
  explicit Bits(std::string_view s) : s_(s) {}

  std::uint32_t peek(unsigned n) {
    fill();
    return static_cast<std::uint32_t>(acc_ & ((std::uint64_t{1} << n) - 1));
  }
  void skip(unsigned n) {
    fill();
    if (n > have_) throw Stop{Fault::CutOff};
    acc_ >>= n;
    have_ -= n;
  }
  std::uint32_t read(unsigned n) {
    const std::uint32_t v = peek(n);
    skip(n);
    return v;
  }

 private:
  void fill() {
    while (have_ <= 56 && at_ < s_.size()) {
      acc_ |= std::uint64_t{static_cast<unsigned char>(s_[at_++])} << have_;
      have_ += 8;
    }
  }
  std::string_view s_;
  std::size_t at_ = 0;
  std::uint64_t acc_ = 0;
  unsigned have_ = 0;
};

constexpr unsigned kMaxCodeLength = 15;

// A canonical prefix code, looked up by its longest code's worth of bits:
// each entry holds the symbol and its length. A code of one symbol takes
// no bits.
class Code {
 public:
  // False when the lengths do not make a complete code (or one of one
  // symbol), as the format requires.
  bool build(const std::vector<std::uint8_t>& lengths) {
    std::array<std::uint32_t, kMaxCodeLength + 1> count{};
    unsigned used = 0, longest = 0, only = 0;
    for (std::size_t s = 0; s < lengths.size(); ++s)
      if (lengths[s] > 0) {
        ++count[lengths[s]];
        ++used;
        longest = std::max<unsigned>(longest, lengths[s]);
        only = static_cast<unsigned>(s);
      }
    if (used == 0) return false;
    if (used == 1) {
      bits_ = 0;
      table_.assign(1, only << 4);
      return true;
    }
    std::uint32_t space = std::uint32_t{1} << kMaxCodeLength;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
      const std::uint32_t take = count[len] << (kMaxCodeLength - len);
      if (take > space) return false;  // over-subscribed
      space -= take;
    }
    if (space != 0) return false;  // incomplete
    std::array<std::uint32_t, kMaxCodeLength + 2> next{};
    for (unsigned len = 1; len <= kMaxCodeLength; ++len)
      next[len + 1] = (next[len] + count[len]) << 1;
    bits_ = longest;
    table_.assign(std::size_t{1} << longest, 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const std::uint32_t code = next[len]++;
      std::uint32_t reversed = 0;  // read from its most significant bit
      for (unsigned i = 0; i < len; ++i) reversed |= ((code >> i) & 1) << (len - 1 - i);
      for (std::size_t i = reversed; i < table_.size(); i += std::size_t{1} << len)
        table_[i] = (static_cast<std::uint32_t>(s) << 4) | len;
    }
    return true;
  }
  unsigned symbol(Bits& b) const {
    const std::uint32_t e = table_[b.peek(bits_)];
    b.skip(e & 15);
    return e >> 4;
  }

 private:
  unsigned bits_ = 0;
  std::vector<std::uint32_t> table_;
};

// The code lengths of a normal code, coded with a code of their own.
std::vector<std::uint8_t> normal_lengths(Bits& b, unsigned alphabet) {
  static constexpr unsigned kOrder[19] = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                          7,  8,  9, 10, 11, 12, 13, 14, 15};
  std::vector<std::uint8_t> of_lengths(19, 0);
  const unsigned n = b.read(4) + 4;
  for (unsigned i = 0; i < n; ++i) of_lengths[kOrder[i]] = static_cast<std::uint8_t>(b.read(3));
  Code length_code;
  if (!length_code.build(of_lengths)) throw Stop{Fault::Damaged};
  unsigned most = alphabet;  // how many lengths are read
  if (b.read(1)) {
    const unsigned nbits = 2 + 2 * b.read(3);
    most = 2 + b.read(nbits);
    if (most > alphabet) throw Stop{Fault::Damaged};
  }
  std::vector<std::uint8_t> lengths(alphabet, 0);
  std::uint8_t previous = 8;
  for (unsigned s = 0; s < alphabet && most > 0; --most) {
    const unsigned len = length_code.symbol(b);
    if (len < 16) {
      lengths[s++] = static_cast<std::uint8_t>(len);
      if (len != 0) previous = static_cast<std::uint8_t>(len);
      continue;
    }
    static constexpr unsigned kExtra[3] = {2, 3, 7};
    static constexpr unsigned kOffset[3] = {3, 3, 11};
    const unsigned repeat = b.read(kExtra[len - 16]) + kOffset[len - 16];
    if (s + repeat > alphabet) throw Stop{Fault::Damaged};
    std::fill_n(lengths.begin() + s, repeat, len == 16 ? previous : 0);
    s += repeat;
  }
  return lengths;
}

Code prefix_code(Bits& b, unsigned alphabet) {
  std::vector<std::uint8_t> lengths;
  if (b.read(1)) {  // one or two symbols of a code of one bit
    lengths.assign(alphabet, 0);
    const unsigned symbols = b.read(1) + 1;
    const unsigned first = b.read(b.read(1) ? 8 : 1);
    if (first < alphabet) lengths[first] = 1;
    if (symbols == 2) {
      const unsigned second = b.read(8);
      if (second < alphabet) lengths[second] = 1;
    }
  } else {
    lengths = normal_lengths(b, alphabet);
  }
  Code code;
  if (!code.build(lengths)) throw Stop{Fault::Damaged};
  return code;
}

unsigned colour_cache_bits(Bits& b) {
  if (!b.read(1)) return 0;
  const unsigned bits = b.read(4);
  if (bits < 1 || bits > 11) throw Stop{Fault::Damaged};
  return bits;
}

// A length or a distance: a prefix symbol and its extra bits.
std::uint32_t prefix_value(Bits& b, unsigned symbol) {
  if (symbol < 4) return symbol + 1;
  const unsigned extra = (symbol - 2) >> 1;
  const std::uint32_t offset = (2 + (symbol & 1)) << extra;
  return offset + b.read(extra) + 1;
}

// A distance code turned into pixels back: the 120 first codes name the
// neighbours nearest in two dimensions (as x back and y up, packed as
// (y << 4) | (8 - x)), the others count back in scan-line order.
std::uint64_t distance(std::size_t xsize, std::uint32_t code) {
  static constexpr std::uint8_t kNear[120] = {
      0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37,
      0x39, 0x15, 0x1b, 0x36, 0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b,
      0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45, 0x4b, 0x34, 0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56,
      0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d, 0x68, 0x02, 0x67, 0x69, 0x12, 0x1e,
      0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e, 0x78, 0x01, 0x77,
      0x79, 0x53, 0x5d, 0x11, 0x1f, 0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b,
      0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e, 0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e,
      0x30, 0x73, 0x7d, 0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70};
  if (code > 120) return code - 120;
  const std::uint8_t near = kNear[code - 1];
  const std::int64_t d =
      std::int64_t{near >> 4} * static_cast<std::int64_t>(xsize) + (8 - std::int64_t{near & 15});
  return d >= 1 ? static_cast<std::uint64_t>(d) : 1;
}

// An image coded with one group of codes (a transform's image, a colour
// table, the entropy image): its colour cache, its five codes, its pixels.
// The pixels are kept only when `kept` is given: nothing else depends on
// their values.
void coded_image(Bits& b, std::size_t xsize, std::size_t ysize, std::vector<std::uint32_t>* kept) {
  const unsigned cache_bits = colour_cache_bits(b);
  const unsigned cache_size = cache_bits ? 1u << cache_bits : 0;
  const Code green = prefix_code(b, 256 + 24 + cache_size);
  const Code red = prefix_code(b, 256);
  const Code blue = prefix_code(b, 256);
  const Code alpha = prefix_code(b, 256);
  const Code dist = prefix_code(b, 40);
  const std::uint64_t total = std::uint64_t{xsize} * ysize;
  std::vector<std::uint32_t> cache(kept ? cache_size : 0, 0);
  auto remember = [&](std::uint32_t argb) {
    kept->push_back(argb);
    if (cache_size) cache[(0x1e35a7bdu * argb) >> (32 - cache_bits)] = argb;
  };
  if (kept) kept->reserve(static_cast<std::size_t>(total));
  for (std::uint64_t at = 0; at < total;) {
    const unsigned s = green.symbol(b);
    if (s < 256) {
      const std::uint32_t r = red.symbol(b), bl = blue.symbol(b), a = alpha.symbol(b);
      if (kept) remember((a << 24) | (r << 16) | (s << 8) | bl);
      ++at;
    } else if (s < 256 + 24) {
      const std::uint32_t length = prefix_value(b, s - 256);
      const std::uint64_t back = distance(xsize, prefix_value(b, dist.symbol(b)));
      if (back > at || total - at < length) throw Stop{Fault::Damaged};
      if (kept)
        for (std::uint32_t i = 0; i < length; ++i) remember((*kept)[kept->size() - back]);
      at += length;
    } else {
      if (kept) remember(cache[s - 256 - 24]);
      ++at;
    }
  }
}

std::size_t blocks(std::size_t n, unsigned bits) {
  return (n + (std::size_t{1} << bits) - 1) >> bits;
}

// The image after its size: transforms, colour cache, entropy image.
Declared image(Bits& b, std::size_t width, std::size_t height) {
  Declared d{.width = width, .height = height};
  std::size_t xsize = width;
  unsigned seen = 0;
  while (b.read(1)) {
    const unsigned type = b.read(2);
    if (seen & (1u << type)) throw Stop{Fault::Damaged};  // each transform once
    seen |= 1u << type;
    if (type == 0 || type == 1) {  // predictor, colour: an image of blocks
      const unsigned bits = b.read(3) + 2;
      coded_image(b, blocks(xsize, bits), blocks(height, bits), nullptr);
    } else if (type == 3) {  // colour indexing: the colours, then pixels packed
      const unsigned colours = b.read(8) + 1;
      coded_image(b, colours, 1, nullptr);
      xsize = blocks(xsize, colours <= 2 ? 3 : colours <= 4 ? 2 : colours <= 16 ? 1 : 0);
    }
  }
  colour_cache_bits(b);  // the pixels' colour cache, passed over
  if (b.read(1)) {
    const unsigned bits = b.read(3) + 2;
    std::vector<std::uint32_t> entropy;
    coded_image(b, blocks(xsize, bits), blocks(height, bits), &entropy);
    d.entropy_pixels = entropy.size();
    std::uint32_t most = 0;
    for (const std::uint32_t px : entropy) most = std::max(most, (px >> 8) & 0xFFFF);
    d.prefix_groups = most + 1;
  }
  return d;
}

Reading guarded(std::string_view stream, bool with_header, std::size_t width, std::size_t height) {
  try {
    Bits b(stream);
    if (with_header) {
      if (b.read(8) != 0x2F) return {.fault = Fault::Damaged};
      width = b.read(14) + 1;
      height = b.read(14) + 1;
      b.read(1);                                             // alpha is used: a hint only
      if (b.read(3) != 0) return {.fault = Fault::Damaged};  // version
    }
    return {.declared = image(b, width, height)};
  } catch (const Stop& stop) {
    return {.fault = stop.fault};
  }
}

}  // namespace

Reading read(std::string_view stream) { return guarded(stream, true, 0, 0); }

Reading read_plane(std::string_view stream, std::size_t width, std::size_t height) {
  return guarded(stream, false, width, height);
}

}  // namespace webp_lossless
