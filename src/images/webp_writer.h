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
//   (moved in) is let go once they are read; beside a picture that stays
//   with its caller the encoder runs in its low-memory mode (no token
//   buffer, about 8 bytes a pixel on detailed pictures).
// - The colour is encoded by libwebp at the method asked for (6, its most
//   thorough, unless told otherwise): that stays within the bound at every
//   size, and its time is linear.
// - The alpha plane is not compressed by libwebp: there it is coded
//   losslessly with trials of whole encodes and cost tables that hold 13 to
//   40 bytes a pixel beside the planes at any method (and at method 6 take
//   seconds per megapixel). It is coded here instead, as the WebP lossless
//   stream of the alpha chunk: one predicting filter (the one whose
//   residuals spread least), runs copied from the pixel to the left or above
//   and literals under Huffman codes of the plane's own counts. Memory: the
//   plane itself (filtered in place) and the output; time: two passes over
//   the plane and a fixed amount per code.
// Only the first frame of the library's image is written; metadata is not.
#include <cstddef>
#include <cstdint>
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
};

// The picture (upright, in sRGB, as a caller hands it on) as a lossy WebP:
// with an alpha plane when the picture has alpha and some pixel is not
// opaque (the colour under fully transparent pixels flattened, as libwebp
// does), else without. Throws WebpWriterError when the encoder cannot write
// it (a side over 16383, settings it refuses).
std::string encode(Magick::Image&& picture, const EncodeOptions& options = {});
std::string encode(const Magick::Image& picture, const EncodeOptions& options = {});

// The payload of a WebP alpha chunk: the 8-bit plane (width x height,
// row after row) losslessly coded as above. The plane is filtered in place:
// its bytes are gone afterwards.
std::string alpha_chunk(std::uint8_t* plane, std::size_t width, std::size_t height);

}  // namespace webp_writer
