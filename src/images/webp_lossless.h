#pragma once
// What a lossless WebP stream declares before its pixels, read without
// decoding them: its size, its transforms, the colour cache and the groups
// of prefix codes its pixels are coded with. The decoder builds lookup
// tables for every group the stream declares before it reads a pixel, so
// their number is what its memory and time beyond the pixels grow with.
//
// Reading follows the format's own order: the transforms (their
// sub-resolution images are decoded to be passed over, their pixels counted
// but not kept), the colour cache, then the entropy image, which is decoded
// and kept to find the largest group it names. The groups' own codes and
// the pixels are not read.
// Bounds: time linear in the bits read and in the sub-resolution images'
// pixels (each at most a sixteenth of the picture's); memory: the entropy
// image (4 bytes for each of its pixels, at most a quarter of a byte for
// each of the picture's) and the lookup tables of one group (under 1 MB).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace webp_lossless {

struct Declared {
  std::size_t width = 0;
  std::size_t height = 0;
  // Groups of prefix codes the pixels are coded with: one more than the
  // largest the entropy image names, or 1 without an entropy image.
  std::uint32_t prefix_groups = 1;
  // The entropy image's pixels: each names the group of one block of the
  // picture (0 without an entropy image).
  std::size_t entropy_pixels = 0;
};

enum class Fault {
  None,
  CutOff,   // the stream ends before what it declares
  Damaged,  // not a valid lossless stream
};

struct Reading {
  Fault fault = Fault::None;
  Declared declared;
};

// A lossless image stream as a VP8L chunk holds it: signature, size, then
// the image.
Reading read(std::string_view stream);

// A w x h plane's lossless stream as an alpha chunk holds it after its
// header byte: the image without signature or size.
Reading read_plane(std::string_view stream, std::size_t width, std::size_t height);

}  // namespace webp_lossless
