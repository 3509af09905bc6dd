#pragma once
// The one check every generated or downloaded image passes before anything
// uses it, and the ImageMagick coder policy that goes with it. The type is
// sniffed from the bytes (never taken from a file name or a Content-Type
// header), the bytes are decoded only by the coder of that type, and the
// pixel count is capped before a single pixel is decoded. No other coder of
// ImageMagick reads input in this process once the policy is installed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>

#include "support/errors.h"

namespace image_bytes {

struct ImageBytesError : TorvaneError {
  using TorvaneError::TorvaneError;
};

enum class Kind { Jpeg, Png, Webp, Gif };

// The most pixels (width times height) an image may have: well above the
// largest image any back-end makes, well below what would exhaust memory.
inline constexpr std::uint64_t MAX_PIXELS = 40'000'000;
// The widest and tallest an image (every frame of it) may be.
inline constexpr std::size_t MAX_SIDE = 16'384;
// The most frames an animation may hold; only its first is ever decoded.
inline constexpr std::size_t MAX_FRAMES = 1'000;
// The most bytes of data beside the pixels (text, ICC and EXIF profiles,
// XMP, comments, unknown chunks) a container may carry, counted as stored.
inline constexpr std::size_t MAX_METADATA_BYTES = 1 << 20;

// The resource limits the image library runs under in this process.
inline constexpr std::uint64_t MAGICK_MEMORY_BYTES = std::uint64_t{1} << 30;
inline constexpr std::uint64_t MAGICK_MAP_BYTES = std::uint64_t{1} << 30;
inline constexpr std::uint64_t MAGICK_DISK_BYTES = std::uint64_t{1} << 30;
inline constexpr std::uint64_t MAGICK_AREA_PIXELS = 2 * MAX_PIXELS;
inline constexpr std::uint64_t MAGICK_LIST_LENGTH = 16;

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

// The checks that need only the header (type, size, pixel cap), without
// decoding the pixels: for choosing how to decode them.
CheckedImage probe(std::string_view bytes, const CheckOptions& options = {});

// The same checks, then the decoded image (first frame of an animation).
Magick::Image decode(std::string_view bytes, const CheckOptions& options = {});

// Standard base64 (white space ignored, "data:...;base64," prefix removed) to
// bytes; nullopt when the text is not base64.
std::optional<std::string> from_base64(std::string_view text);

// Installs the coder policy once per process (every function above calls
// it): reading and writing only through the JPEG, PNG, WebP and GIF coders and
// the solid-colour canvas "xc", no delegate programs, no "@file" indirection.
// The pango coder may read too: it draws the system's own caption text and is
// never named for outside bytes, which are always read with their sniffed coder.
void install_coder_policy();

// The policy document installed (for tests and for the notes beside it).
const std::string& coder_policy();

}  // namespace image_bytes
