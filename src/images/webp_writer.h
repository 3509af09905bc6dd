#pragma once
// Lossy WebP written from a decoded picture, with its transparency, within a
// fixed share of memory and in time linear in its pixels.
//
// Bounds, for a picture of N pixels (the image library holds it at 8 bytes a
// pixel, 16-bit RGBA): together with the picture's own copy, the encoder
// never holds more than two such copies (16 bytes a pixel), and its time is
// linear in N.
// - The pixels are read 16 rows at a time into the encoder's YUV planes
//   (1.5 bytes a pixel, 2.5 with an alpha plane). A picture handed over
//   (moved in) is let go once they are read.
// - The colour is encoded by libwebp at the method asked for (6, its most
//   thorough, unless told otherwise), always in its low-memory mode: the
//   coded partitions (about the size of the result) beside the planes. Its
//   other mode keeps a token buffer of every coefficient, 5 bytes a pixel on
//   an ordinary photo but 15 to 30 on a detailed one (noise, foliage, a
//   cut-out's fringe): with the planes, more than the two copies.
// - Time: libwebp codes the picture once after its statistics passes, as
//   long as the prediction modes fit the one partition VP8 keeps them in
//   (512 KB). On a large detailed picture they do not, and libwebp would
//   start over with half the room for each macroblock's finer modes, up to a
//   dozen times: time grew as the 1.4th to 1.8th power of the pixels from 10
//   to 40 MP. The room is shared out over the macroblocks before coding
//   instead (see partition_limit in the source), so there is no second
//   start, and the time per pixel at 40 MP is no more than at 1 MP. Pictures
//   of up to about 4 MP keep all of it.
// - The alpha plane is not compressed by libwebp: there it is coded
//   losslessly with trials of whole encodes and cost tables that hold 13 to
//   40 bytes a pixel beside the planes at any method (and at method 6 take
//   seconds per megapixel). It is coded here instead, as the WebP lossless
//   stream of the alpha chunk: one predicting filter (the one whose
//   residuals spread least), runs copied from the pixel to the left or above
//   and literals under Huffman codes of the plane's own counts. Memory: the
//   plane itself (filtered in place) and the output; time: two passes over
//   the plane and a fixed amount per code.
// - A WebP that would be no smaller than a given size is given up as soon
//   as that is known: after the alpha chunk (before the colour is coded),
//   and at libwebp's first write, whose header says the file's length, so
//   that the file is never made. Otherwise it is written once, in one piece
//   of exactly its size.
// Only the first frame of the library's image is written; metadata is not.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "images/image_error.h"

// The image library's type, declared only (sources that encode include
// <Magick++.h> themselves, after <cassert>).
namespace Magick {
class Image;
}

namespace webp_writer {

struct WebpWriterError : image_error::ImageError {
  using ImageError::ImageError;
};

// The encoder's most thorough (and slowest) method.
inline constexpr int BEST_METHOD = 6;

struct EncodeOptions {
  float quality = 80;  // 0..100; the encoder refuses anything else
  int method = BEST_METHOD;
  // The WebP is given up (encode returns nothing) as soon as it is known to
  // be at least this long; asked after the alpha chunk and at the encoder's
  // first write. Empty: never given up.
  std::function<std::size_t()> give_up_at;
};

// The picture (upright, in sRGB, as a caller hands it on) as a lossy WebP:
// with an alpha plane when the picture has alpha and some pixel is not
// opaque (the colour under fully transparent pixels flattened, as libwebp
// does), else without; empty when it was given up (give_up_at). Throws
// WebpWriterError when the encoder cannot write it (a side over 16383,
// settings it refuses).
std::string encode(Magick::Image&& picture, const EncodeOptions& options = {});
std::string encode(const Magick::Image& picture, const EncodeOptions& options = {});

// The payload of a WebP alpha chunk: the 8-bit plane (width x height,
// row after row) losslessly coded as above. The plane is filtered in place:
// its bytes are gone afterwards.
std::string alpha_chunk(std::uint8_t* plane, std::size_t width, std::size_t height);

}  // namespace webp_writer
