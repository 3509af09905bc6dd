#pragma once
// The one check every generated or downloaded image passes before anything
// uses it, and the ImageMagick coder policy that goes with it. The type is
// sniffed from the bytes (never taken from a file name or a Content-Type
// header), and the container's own structure is read before any decoder
// sees a byte: PNG chunks, GIF blocks and frames, JPEG segments and scans,
// WebP chunks and animation frames, walked once: no piece is held one by
// one. Bounds, all checked on that structure:
// - every frame, canvas and GIF screen within MAX_PIXELS and the side limit
//   in force (side_limit(): 16,000 pixels, or less where the system's policy
//   sets less), refused here with a sentence that says which side is over,
//   before the image library sees a byte;
// - at most MAX_FRAMES frames, of which only the first is ever decoded;
// - at most MAX_METADATA_BYTES of data beside the pixels (text chunks,
//   compressed or not, ICC and EXIF profiles, XMP, comments, unknown
//   chunks, a repeated chunk of how PNG pixels look), counted as stored and
//   never inflated or parsed: the decoder is handed a copy without it (but
//   the JPEG's first EXIF segment, for its orientation, and the first of
//   each small chunk that changes how PNG pixels look);
// - pixel data too short for the size its header claims (a PNG's deflate
//   stream, a Huffman-coded JPEG's blocks) is refused unread; at most 100
//   scans in a JPEG;
// - a PNG's image data (an animated PNG's first frame) is inflated here,
//   before the decoder reads it, to at most the bytes of its rows and
//   MAX_PIXEL_DATA_SLACK more: a stream that would inflate further is
//   refused, and the decoder is handed the stream cut where it ends, in one
//   chunk however many chunks it came in, so it never inflates more than the
//   check did nor walks the file's chunks again;
// - a GIF frame's LZW codes are counted here as its decoder reads them, and
//   the decoder is handed the sub-blocks only as far as the code that
//   completes the frame's pixels; more clear codes than the frame has pixels
//   are refused;
// - a lossless WebP stream (the image, its alpha plane, an animation's first
//   frame) may declare at most MAX_WEBP_CODE_GROUPS groups of prefix codes,
//   and no more than its entropy image has blocks: the stream's transforms
//   and entropy image are read here (webp_lossless.h) before the decoder
//   builds its tables for every group;
// - later frames' compressed data is never decoded nor inflated by anyone.
// Decoding: a WebP is decoded by its own decoder where its bitstream lies in
// the bytes (never copied); a JPEG of four components (CMYK, YCCK) is read
// row by row and turned into sRGB as the rows come, so its CMYK picture is
// never held; everything else is read by the image library from the copy
// made here.
// The cost of any image, accepted or refused: its pixels once, time linear
// in its pixel count plus its size (one walk, one inflate, one decode);
// beyond its own pixels a step holds at most 64 MB (the lossless WebP
// decoder's tables, the deflate and LZW state, a JPEG's segments); inside
// the cap a step holds at most two copies of the pixels at the library's 8
// bytes a pixel (a progressive JPEG's coefficients, 2 bytes a pixel and
// component, count as one). The image library itself runs under the MAGICK_*
// limits below, set once when it is started (install_coder_policy), or
// under the system's own where its policy file sets less (Debian's: 256 MiB
// of memory, 512 MiB of map, 16,000 pixels a side): the limits in force are
// read back then and written to the log once (log_limits); the library
// is started by the first step that needs it, never for the line. A
// picture whose pixels need more than the memory limit is kept in a file of
// the library's in the system's temporary folder (memory-mapped up to the map
// limit, read and written beyond it, up to the disk limit), which the library
// removes when the picture goes: every step holds its pictures in objects of
// its own, so the file is gone when the step ends, also when it fails. The
// limits are the whole process's: steps on several threads reserve room for
// their pictures before they decode and wait while the pictures in flight
// leave too little (pixel_budget), so that no picture within the cap is
// refused because others are decoded beside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "images/image_error.h"
#include "support/log.h"

// The image library's type, declared only: a source that uses decode()
// includes <Magick++.h> itself (after <cassert>).
namespace Magick {
class Image;
}

namespace image_bytes {

struct ImageBytesError : image_error::ImageError {
  using ImageError::ImageError;
};

enum class Kind { Jpeg, Png, Webp, Gif };

// The most pixels (width times height) an image may have: well above the
// largest image any back-end makes, well below what would exhaust memory.
inline constexpr std::uint64_t MAX_PIXELS = 40'000'000;
// The widest and tallest an image (every frame of it) may be: the image
// library's own cap under the system policy of the build's platform, asked
// of it here on every system. Where a system's policy sets less, that is in
// force (side_limit()).
inline constexpr std::size_t MAX_SIDE = 16'000;
// The most groups of prefix codes a lossless WebP stream (an image, an
// alpha plane, an animation's first frame) may declare, and no more than
// its entropy image has blocks: as many as the format's reference encoder
// ever writes. The decoder builds lookup tables of up to 20 KB for every
// group before it reads a pixel: at most 52 MB.
inline constexpr std::uint32_t MAX_WEBP_CODE_GROUPS = 2'600;
// The most frames an animation may hold; only its first is ever decoded.
inline constexpr std::size_t MAX_FRAMES = 1'000;
// The most bytes of data beside the pixels (text, ICC and EXIF profiles,
// XMP, comments, unknown chunks) a container may carry, counted as stored.
inline constexpr std::size_t MAX_METADATA_BYTES = 1 << 20;
// How many bytes past its rows' own a PNG's pixel data may inflate to (a
// sloppy encoder's few stray bytes); the check inflates no more than that.
inline constexpr std::uint64_t MAX_PIXEL_DATA_SLACK = 64 << 10;

// The resource limits this process asks of the image library (a system
// policy file may lower them further: resource_limits() says what is in
// force). Its time limit is not set: the library counts it from the start of
// the process and ends the process when it runs out.
inline constexpr std::uint64_t MAGICK_MEMORY_BYTES = std::uint64_t{1} << 30;
inline constexpr std::uint64_t MAGICK_MAP_BYTES = std::uint64_t{1} << 30;
inline constexpr std::uint64_t MAGICK_DISK_BYTES = std::uint64_t{1} << 30;
inline constexpr std::uint64_t MAGICK_AREA_PIXELS = 2 * MAX_PIXELS;
inline constexpr std::uint64_t MAGICK_LIST_LENGTH = 16;

// The widest and tallest a picture may be in this process: MAX_SIDE, or the
// image library's width and height limits in force where they are lower.
std::size_t side_limit();

// The raster type named by the bytes' signature, or nullopt.
std::optional<Kind> sniff(std::string_view bytes);
// "image/jpeg", "image/png", "image/webp", "image/gif".
std::string_view mime_type(Kind kind);
// The ImageMagick coder name ("JPEG", "PNG", "WEBP", "GIF").
std::string_view coder(Kind kind);
// "jpg", "png", "webp", "gif".
std::string_view extension(Kind kind);

struct CheckOptions {
  std::uint64_t max_pixels = MAX_PIXELS;
  // A JPEG is decoded scaled down by its DCT (1/2, 1/4, 1/8) as far as the
  // result stays at least this large; 0 decodes it at full size.
  std::size_t decode_width = 0;
  std::size_t decode_height = 0;
};

struct CheckedImage {
  Kind kind = Kind::Jpeg;
  std::size_t width = 0;
  std::size_t height = 0;
};

// Makes sure the bytes are one raster image that decodes: not empty, of a
// sniffed type, within the pixel cap. Throws ImageBytesError with a sentence
// for the log ("... did not decode as an image.").
CheckedImage check(std::string_view bytes, const CheckOptions& options = {});

// The checks on the container's structure only (type, every bound above),
// without decoding the pixels: for choosing how to decode them.
CheckedImage probe(std::string_view bytes, const CheckOptions& options = {});

// The same checks, then the decoded image (first frame of an animation; a
// CMYK JPEG already in sRGB). The decode holds the picture's room among the
// pictures in flight (pixel_budget) while it runs; a step that keeps the
// picture opens its room (pixel_budget::StepRoom) before it decodes, and
// holds it while it keeps it.
Magick::Image decode(std::string_view bytes, const CheckOptions& options = {});

// A decoded picture as plain pixels: width times height, four bytes a pixel
// (red, green, blue, alpha, 0 to 255), row by row from the top left.
struct Pixels {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<unsigned char> rgba;
};

// The same checks and decoding as decode(), then the first frame's pixels
// (an image without alpha comes out opaque).
Pixels decode_rgba(std::string_view bytes, const CheckOptions& options = {});

// The most bytes read_rgba reads of a file.
inline constexpr std::size_t MAX_FILE_BYTES = 32u << 20;
// decode_rgba of a file's bytes; a file of more than max_bytes is refused
// unread. Throws ImageBytesError when the file cannot be read, is too
// large, or does not decode.
Pixels read_rgba(const std::filesystem::path& file, std::size_t max_bytes = MAX_FILE_BYTES);

// What the decoder reads of the bytes after the checks of check(): the first
// frame's pixel data (a PNG's cut where its stream ends) and the little
// metadata that changes how the pixels look. For tests and notes.
std::string decoder_input(std::string_view bytes, const CheckOptions& options = {});

// Starts the image library and installs the coder policy and the resource
// limits once per process (every function above calls it, and so does
// every other use of the library): reading and writing only through the
// JPEG, PNG, WebP and GIF coders and the solid-colour canvas "xc", no
// delegate programs, no "@file" indirection.
// The pango coder may read too: it draws the system's own caption text and is
// never named for outside bytes, which are always read with their sniffed coder.
void install_coder_policy();

// The policy document installed (for tests and for the notes beside it).
const std::string& coder_policy();

// The image library's limits in force in this process, read back from it.
struct ResourceLimits {
  std::uint64_t memory_bytes = 0;  // pixels beyond it go to a file
  std::uint64_t map_bytes = 0;     // of which memory-mapped
  std::uint64_t disk_bytes = 0;
  std::uint64_t area_pixels = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t frames = 0;
  std::string cache_folder;  // where the library's files go
};
ResourceLimits resource_limits();

// The limits as one line for the log: "Image library limits in force:
// memory 256 MiB, map 512 MiB, disk 1 GiB, ...".
std::string describe(const ResourceLimits& limits);

// Writes describe(resource_limits()) to the log once in the process: when
// the library starts (on the thread of the step that first uses it), or at
// once when it has started already. Does not start the library itself: the
// process pays for it (its memory, its start-up) only when a picture is
// made. Later calls, and calls after the line went out, do nothing.
void log_limits(const LogCallback& log);

}  // namespace image_bytes
