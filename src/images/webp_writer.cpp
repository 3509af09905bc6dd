#include "images/webp_writer.h"

// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace webp_writer {
namespace {

// ---------------------------------------------------------------------------
// The alpha plane's lossless stream (the WebP lossless format's image stream
// without its header: the alpha chunk's dimensions are the picture's).

// Bits are packed from the lowest bit of each byte up.
class BitWriter {
 public:
  void put(std::uint32_t bits, int count) {
    acc_ |= std::uint64_t{bits} << used_;
    used_ += count;
    while (used_ >= 8) {
      out_ += static_cast<char>(acc_ & 0xFF);
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  std::string finish() && {
    if (used_ > 0) out_ += static_cast<char>(acc_ & 0xFF);
    return std::move(out_);
  }

 private:
  std::string out_;
  std::uint64_t acc_ = 0;
  int used_ = 0;
};

constexpr int kLiterals = 256;
constexpr int kLengthCodes = 24;
constexpr int kGreenSymbols = kLiterals + kLengthCodes;  // no colour cache
constexpr int kDistanceSymbols = 40;
constexpr int kMaxCodeLength = 15;
constexpr int kMaxCodeLengthCodeLength = 7;
constexpr std::size_t kMaxCopy = 4096;  // the longest copy a length code can say
constexpr std::size_t kMinCopy = 3;     // shorter runs go as literals

// The Huffman code lengths for the counts, none longer than `limit`. At
// least two symbols get a length (a second one, never sent, is added to a
// code of one), so that every code is complete. Counts are raised to a floor
// doubled until the code fits.
std::vector<std::uint8_t> code_lengths(std::vector<std::uint32_t> counts, int limit) {
  std::vector<int> used;
  for (std::size_t s = 0; s < counts.size(); ++s)
    if (counts[s] > 0) used.push_back(static_cast<int>(s));
  for (std::size_t s = 0; used.size() < 2; ++s)
    if (counts[s] == 0) {
      counts[s] = 1;
      used.insert(std::upper_bound(used.begin(), used.end(), static_cast<int>(s)),
                  static_cast<int>(s));
    }
  const std::size_t m = used.size();
  std::vector<std::uint8_t> lengths(counts.size(), 0);
  struct Node {
    std::uint64_t weight;
    std::size_t index;
    bool operator>(const Node& o) const {
      return weight != o.weight ? weight > o.weight : index > o.index;
    }
  };
  for (std::uint64_t floor = 1;; floor *= 2) {
    std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
    std::vector<std::size_t> parent(2 * m - 1, SIZE_MAX);
    for (std::size_t i = 0; i < m; ++i)
      queue.push({std::max<std::uint64_t>(counts[static_cast<std::size_t>(used[i])], floor), i});
    for (std::size_t next = m; queue.size() > 1; ++next) {
      const Node a = queue.top();
      queue.pop();
      const Node b = queue.top();
      queue.pop();
      parent[a.index] = parent[b.index] = next;
      queue.push({a.weight + b.weight, next});
    }
    int longest = 0;
    for (std::size_t i = 0; i < m; ++i) {
      int depth = 0;
      for (std::size_t n = i; parent[n] != SIZE_MAX; n = parent[n]) ++depth;
      lengths[static_cast<std::size_t>(used[i])] = static_cast<std::uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= limit) return lengths;
  }
}

// A prefix code ready to write: each symbol's bits in the order they are
// sent.
struct PrefixCode {
  std::vector<std::uint8_t> lengths;
  std::vector<std::uint32_t> bits;
  void put(BitWriter& out, std::size_t symbol) const { out.put(bits[symbol], lengths[symbol]); }
};

// The canonical code of the lengths (shorter codes first, then by symbol),
// each code sent from its first bit.
PrefixCode canonical(std::vector<std::uint8_t> lengths) {
  std::array<std::uint32_t, kMaxCodeLength + 1> per_length{};
  for (const std::uint8_t l : lengths)
    if (l > 0) ++per_length[l];
  std::array<std::uint32_t, kMaxCodeLength + 1> next{};
  std::uint32_t code = 0;
  for (int l = 1; l <= kMaxCodeLength; ++l) {
    code = (code + per_length[static_cast<std::size_t>(l - 1)]) << 1;
    next[static_cast<std::size_t>(l)] = code;
  }
  PrefixCode out{.lengths = std::move(lengths), .bits = {}};
  out.bits.resize(out.lengths.size());
  for (std::size_t s = 0; s < out.lengths.size(); ++s) {
    const int l = out.lengths[s];
    if (l == 0) continue;
    std::uint32_t c = next[static_cast<std::size_t>(l)]++;
    std::uint32_t reversed = 0;
    for (int b = 0; b < l; ++b, c >>= 1) reversed = (reversed << 1) | (c & 1);
    out.bits[s] = reversed;
  }
  return out;
}

// Writes the prefix code for the counts and hands it back: a code of no or
// one literal symbol in the short form (its symbol then costs no bits),
// any other as its code lengths, each coded with a code of its own.
PrefixCode put_code(BitWriter& out, const std::vector<std::uint32_t>& counts) {
  std::vector<std::size_t> used;
  for (std::size_t s = 0; s < counts.size() && used.size() < 2; ++s)
    if (counts[s] > 0) used.push_back(s);
  if (used.size() < 2 && (used.empty() || used[0] < kLiterals)) {
    const std::size_t symbol = used.empty() ? 0 : used[0];
    out.put(1, 1);  // the short form
    out.put(0, 1);  // of one symbol
    if (symbol < 2) {
      out.put(0, 1);
      out.put(static_cast<std::uint32_t>(symbol), 1);
    } else {
      out.put(1, 1);
      out.put(static_cast<std::uint32_t>(symbol), 8);
    }
    return PrefixCode{.lengths = std::vector<std::uint8_t>(counts.size(), 0),
                      .bits = std::vector<std::uint32_t>(counts.size(), 0)};
  }
  PrefixCode code = canonical(code_lengths(counts, kMaxCodeLength));
  std::vector<std::uint32_t> length_counts(19, 0);
  for (const std::uint8_t l : code.lengths) ++length_counts[l];
  const PrefixCode lengths_code = canonical(code_lengths(length_counts, kMaxCodeLengthCodeLength));
  static constexpr std::size_t kOrder[19] = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                             7,  8,  9, 10, 11, 12, 13, 14, 15};
  std::size_t sent = 19;
  while (sent > 4 && lengths_code.lengths[kOrder[sent - 1]] == 0) --sent;
  out.put(0, 1);  // the long form
  out.put(static_cast<std::uint32_t>(sent - 4), 4);
  for (std::size_t i = 0; i < sent; ++i) out.put(lengths_code.lengths[kOrder[i]], 3);
  out.put(0, 1);  // a length for every symbol follows
  for (const std::uint8_t l : code.lengths) lengths_code.put(out, l);
  return code;
}

// A length or distance code's value (1 and up) as its prefix symbol and the
// extra bits after it.
struct Prefixed {
  std::size_t symbol = 0;
  int extra_bits = 0;
  std::uint32_t extra = 0;
};

Prefixed prefixed(std::uint32_t value) {
  const std::uint32_t v = value - 1;
  if (v < 4) return {.symbol = v};
  int high = 31;
  while (!((v >> high) & 1)) --high;
  const std::uint32_t second = (v >> (high - 1)) & 1;
  const int extra_bits = high - 1;
  return {.symbol = static_cast<std::size_t>(2 * high) + second,
          .extra_bits = extra_bits,
          .extra = v & ((1u << extra_bits) - 1)};
}

// The distance codes of the two copies used: the pixel above (the first
// neighbour code) and the pixel to the left (the second).
constexpr std::uint32_t kFromAbove = 1;
constexpr std::uint32_t kFromLeft = 2;

// The plane cut into literals and copies: at each pixel the longer run
// equal to the pixels one to the left or one row above, when it is long
// enough, else the pixel itself. Each pixel is compared at most twice.
template <typename Literal, typename Copy>
void parse(const std::uint8_t* r, std::size_t n, std::size_t width, Literal literal, Copy copy) {
  for (std::size_t i = 0; i < n;) {
    const std::size_t most = std::min(kMaxCopy, n - i);
    std::size_t left = 0;
    std::size_t above = 0;
    if (i >= 1)
      while (left < most && r[i + left] == r[i - 1]) ++left;
    if (i >= width)
      while (above < most && r[i + above] == r[i + above - width]) ++above;
    if (std::max(left, above) >= kMinCopy) {
      const bool from_above = above > left;
      const std::size_t length = from_above ? above : left;
      copy(static_cast<std::uint32_t>(length), from_above ? kFromAbove : kFromLeft);
      i += length;
    } else {
      literal(r[i]);
      ++i;
    }
  }
}

// The alpha chunk's filters: none, from the left, from above, and the
// gradient of the two (the first row is always predicted from the left, the
// first column from above).
constexpr int kFilters = 4;

std::uint8_t predicted(const std::uint8_t* p, std::size_t width, std::size_t x, std::size_t y,
                       int filter) {
  if (filter == 0) return 0;
  if (y == 0) return x == 0 ? 0 : p[x - 1];
  const std::uint8_t* row = p + y * width;
  const std::uint8_t* up = row - width;
  if (x == 0) return up[0];
  switch (filter) {
    case 1: return row[x - 1];
    case 2: return up[x];
    default: return static_cast<std::uint8_t>(std::clamp(row[x - 1] + up[x] - up[x - 1], 0, 255));
  }
}

// The filter whose residuals have the least entropy, over at most about four
// million pixels of the plane (every row, or rows at an even step).
int best_filter(const std::uint8_t* p, std::size_t width, std::size_t height) {
  const std::size_t step = std::max<std::size_t>(1, width * height / (std::size_t{1} << 22));
  std::array<std::array<std::uint32_t, 256>, kFilters> counts{};
  std::uint64_t seen = 0;
  for (std::size_t y = 0; y < height; y += step) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t a = p[y * width + x];
      for (int f = 0; f < kFilters; ++f)
        ++counts[static_cast<std::size_t>(f)]
                [static_cast<std::uint8_t>(a - predicted(p, width, x, y, f))];
    }
    seen += width;
  }
  int best = 0;
  double best_bits = 0;
  for (int f = 0; f < kFilters; ++f) {
    double bits = 0;
    for (const std::uint32_t c : counts[static_cast<std::size_t>(f)])
      if (c > 0) bits += c * std::log2(static_cast<double>(seen) / c);
    if (f == 0 || bits < best_bits) {
      best = f;
      best_bits = bits;
    }
  }
  return best;
}

// The residuals of the filter, in place: from the last pixel back, so that
// every prediction still reads the plane's own values.
void filter_in_place(std::uint8_t* p, std::size_t width, std::size_t height, int filter) {
  if (filter == 0) return;
  for (std::size_t y = height; y-- > 0;)
    for (std::size_t x = width; x-- > 0;)
      p[y * width + x] =
          static_cast<std::uint8_t>(p[y * width + x] - predicted(p, width, x, y, filter));
}

// ---------------------------------------------------------------------------
// The picture through libwebp.

struct Picture {
  WebPPicture pic;
  Picture() { WebPPictureInit(&pic); }
  ~Picture() { WebPPictureFree(&pic); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
};

std::string why(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "the picture's size";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "the picture's coded data is too large";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the file would be over 4 GB";
    default: return "error " + std::to_string(static_cast<int>(error));
  }
}

// Rows read at a time: even, so that the chroma of each strip is the
// picture's own.
constexpr std::size_t kStripRows = 16;

// The picture's pixels as the encoder's YUV planes (with an alpha plane when
// it has alpha); true when some pixel is not opaque.
bool read_planes(const Magick::Image& picture, bool matte, WebPPicture& out) {
  const MagickCore::Image* image = picture.constImage();
  const std::size_t w = image->columns;
  const std::size_t h = image->rows;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.use_argb = 0;
  out.colorspace = matte ? WEBP_YUV420A : WEBP_YUV420;
  if (!WebPPictureAlloc(&out)) throw WebpWriterError("There is not enough memory for the WebP.");
  const std::size_t channels = matte ? 4 : 3;
  std::vector<unsigned char> rows(w * kStripRows * channels);
  bool transparent = false;
  for (std::size_t y0 = 0; y0 < h; y0 += kStripRows) {
    const std::size_t n = std::min(kStripRows, h - y0);
    MagickCore::ExceptionInfo* ex = MagickCore::AcquireExceptionInfo();
    const bool read = MagickCore::ExportImagePixels(image, 0, static_cast<ssize_t>(y0), w, n,
                                                    matte ? "RGBA" : "RGB", MagickCore::CharPixel,
                                                    rows.data(), ex) == MagickCore::MagickTrue;
    MagickCore::DestroyExceptionInfo(ex);
    if (!read) throw WebpWriterError("The picture's pixels could not be read.");
    Picture strip;
    strip.pic.width = static_cast<int>(w);
    strip.pic.height = static_cast<int>(n);
    strip.pic.use_argb = 0;
    const int stride = static_cast<int>(w * channels);
    if (!(matte ? WebPPictureImportRGBA(&strip.pic, rows.data(), stride)
                : WebPPictureImportRGB(&strip.pic, rows.data(), stride)))
      throw WebpWriterError("There is not enough memory for the WebP.");
    const WebPPicture& s = strip.pic;
    for (std::size_t r = 0; r < n; ++r)
      std::copy_n(s.y + r * static_cast<std::size_t>(s.y_stride), w,
                  out.y + (y0 + r) * static_cast<std::size_t>(out.y_stride));
    const std::size_t uv_w = (w + 1) / 2;
    for (std::size_t r = 0; r < (n + 1) / 2; ++r) {
      const std::size_t to = (y0 / 2 + r) * static_cast<std::size_t>(out.uv_stride);
      std::copy_n(s.u + r * static_cast<std::size_t>(s.uv_stride), uv_w, out.u + to);
      std::copy_n(s.v + r * static_cast<std::size_t>(s.uv_stride), uv_w, out.v + to);
    }
    if (!matte) continue;
    for (std::size_t r = 0; r < n; ++r) {
      std::uint8_t* to = out.a + (y0 + r) * static_cast<std::size_t>(out.a_stride);
      if (s.a) std::copy_n(s.a + r * static_cast<std::size_t>(s.a_stride), w, to);
      else std::fill_n(to, w, std::uint8_t{0xFF});  // a strip with no transparent pixel
    }
    transparent = transparent || s.a != nullptr;
  }
  return transparent;
}

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// What the file holds before libwebp's own chunk: the extended header and
// the alpha chunk of a transparent picture.
std::string chunks_before_colour(std::size_t w, std::size_t h, const std::string& alpha) {
  std::string out;
  out.reserve(18 + 8 + alpha.size() + 1);
  out += "VP8X";
  put_le(out, 10, 4);
  out += '\x10';  // an alpha chunk follows
  out += std::string(3, '\0');
  put_le(out, static_cast<std::uint32_t>(w - 1), 3);
  put_le(out, static_cast<std::uint32_t>(h - 1), 3);
  out += "ALPH";
  put_le(out, static_cast<std::uint32_t>(alpha.size()), 4);
  out += alpha;
  if (alpha.size() & 1) out += '\0';
  return out;
}

constexpr std::size_t kRiffHeader = 12;  // "RIFF", the size, "WEBP"

// Where libwebp's writes go: straight into the file, its own RIFF header
// replaced by one that counts the chunks before the colour. Its first write
// is that header, which already says how long the file will be: the file is
// given up there when it would not be short enough, and otherwise made in
// one piece of exactly its size.
struct FileWriter {
  std::string before;  // the chunks before the colour
  std::size_t give_up_at = SIZE_MAX;
  std::string file;
  bool given_up = false;
  bool started = false;

  bool write(const std::uint8_t* data, std::size_t size) {
    if (!started) {
      if (size < kRiffHeader) return false;  // not the header libwebp writes first
      started = true;
      const std::size_t riff = std::size_t{data[4]} | std::size_t{data[5]} << 8 |
                               std::size_t{data[6]} << 16 | std::size_t{data[7]} << 24;
      const std::size_t total = riff + 8 + before.size();
      if (total >= give_up_at || total > 0xFFFFFFFFu) {
        given_up = total >= give_up_at;
        return false;
      }
      file.reserve(total);
      file = "RIFF";
      put_le(file, static_cast<std::uint32_t>(total - 8), 4);
      file += "WEBP";
      file += before;
      before = {};
      data += kRiffHeader;
      size -= kRiffHeader;
    }
    file.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  static int write_to(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    return static_cast<FileWriter*>(picture->custom_ptr)->write(data, size) ? 1 : 0;
  }
};

// libwebp keeps a picture's prediction modes in one partition of at most
// 512 KB. When a pass finds them over it, the encoder codes the picture
// again with the room for each macroblock's finer modes halved, as often as
// it takes: on a large detailed picture a dozen passes, so that its time
// grew faster than its pixels. The room is shared out here before coding
// instead (the encoder's partition limit): every macroblock may spend on
// its finer modes the partition's bytes over the number of macroblocks,
// less what the rest of its header takes, so that the modes always fit in
// one pass. Pictures of up to about 4 MP keep the encoder's whole room.
int partition_limit(std::size_t w, std::size_t h) {
  const double macroblocks = std::ceil(w / 16.0) * std::ceil(h / 16.0);
  // In the encoder's units (1/256 bit): 510 KB of the partition, and 8 bits
  // of every macroblock's header beside its finer modes.
  const double share = 510.0 * 1024 * 8 * 256 / macroblocks - 8 * 256;
  // The encoder's room at limit l: 16 bits for each of a macroblock's 16
  // blocks, times ((100 - l) / 100) squared.
  int limit = 0;
  while (limit < 100 && 65536.0 * (100 - limit) * (100 - limit) / 10000 > share) ++limit;
  return limit;
}

std::string encoded(const Magick::Image& picture, Magick::Image* handed_over,
                    const EncodeOptions& o) {
  const std::size_t w = picture.columns();
  const std::size_t h = picture.rows();
  if (w == 0 || h == 0) throw WebpWriterError("The picture has no pixels.");
  if (w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION)
    throw WebpWriterError("The picture is too large for WebP (" + std::to_string(w) + "x" +
                          std::to_string(h) + " pixels).");
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw WebpWriterError("The WebP encoder could not start.");
  config.quality = o.quality;
  config.method = o.method;
  config.low_memory = 1;
  config.partition_limit = partition_limit(w, h);
  if (!WebPValidateConfig(&config))
    throw WebpWriterError("The WebP encoder refused its settings (quality " +
                          std::to_string(o.quality) + ", method " + std::to_string(o.method) +
                          ").");
  const auto give_up_at = [&o] { return o.give_up_at ? o.give_up_at() : SIZE_MAX; };
  const bool matte = picture.matte();
  Picture yuv;
  const bool transparent = read_planes(picture, matte, yuv.pic);
  if (handed_over) *handed_over = Magick::Image();  // its pixels go now
  FileWriter sink;
  if (transparent) {
    WebPCleanupTransparentArea(&yuv.pic);
    sink.before = chunks_before_colour(w, h, alpha_chunk(yuv.pic.a, w, h));
    // The smallest colour chunk libwebp writes: its header and the frame's.
    if (kRiffHeader + sink.before.size() + 8 + 10 >= give_up_at()) return {};
  }
  yuv.pic.colorspace = WEBP_YUV420;  // the colour alone: the alpha chunk is ours
  yuv.pic.a = nullptr;
  sink.give_up_at = give_up_at();
  yuv.pic.writer = FileWriter::write_to;
  yuv.pic.custom_ptr = &sink;
  if (!WebPEncode(&config, &yuv.pic)) {
    if (sink.given_up) return {};
    throw WebpWriterError("The WebP encoder failed (" + why(yuv.pic.error_code) + ").");
  }
  return std::move(sink.file);
}

}  // namespace

std::string alpha_chunk(std::uint8_t* plane, std::size_t width, std::size_t height) {
  const std::size_t n = width * height;
  const int filter = best_filter(plane, width, height);
  filter_in_place(plane, width, height, filter);
  std::vector<std::uint32_t> green(kGreenSymbols, 0);
  std::vector<std::uint32_t> distance(kDistanceSymbols, 0);
  parse(
      plane, n, width, [&](std::uint8_t v) { ++green[v]; },
      [&](std::uint32_t length, std::uint32_t from) {
        ++green[kLiterals + prefixed(length).symbol];
        ++distance[prefixed(from).symbol];
      });
  BitWriter bits;
  bits.put(0, 1);  // no transform
  bits.put(0, 1);  // no colour cache
  bits.put(0, 1);  // one set of codes for the whole plane
  const PrefixCode green_code = put_code(bits, green);
  const std::vector<std::uint32_t> unused(kLiterals, 0);
  for (int i = 0; i < 3; ++i) put_code(bits, unused);  // red, blue, alpha: always 0, no bits
  const PrefixCode distance_code = put_code(bits, distance);
  parse(
      plane, n, width, [&](std::uint8_t v) { green_code.put(bits, v); },
      [&](std::uint32_t length, std::uint32_t from) {
        const Prefixed l = prefixed(length);
        green_code.put(bits, kLiterals + l.symbol);
        bits.put(l.extra, l.extra_bits);
        distance_code.put(bits, prefixed(from).symbol);  // no extra bits
      });
  std::string out(1, static_cast<char>(filter << 2 | 1));  // filtered, losslessly coded
  out += std::move(bits).finish();
  return out;
}

std::string encode(Magick::Image&& picture, const EncodeOptions& options) {
  return encoded(picture, &picture, options);
}

std::string encode(const Magick::Image& picture, const EncodeOptions& options) {
  return encoded(picture, nullptr, options);
}

}  // namespace webp_writer
