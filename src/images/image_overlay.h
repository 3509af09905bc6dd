#pragma once
// Finishing of encoded images in memory: fitting to a shape, the title drawn
// over the picture with its font fitted to the space, the site's domain
// stamped in a corner, and the caption chosen for a facet image. Every
// finishing routine hands back the bytes it was given when it cannot do its
// work, so a finishing failure never costs an image. Input bytes pass the
// image-bytes check (sniffed type, pixel cap, its own coder only); text is
// drawn through Pango, so every script is shaped (Arabic joined, Indic
// clusters formed) with the Noto fonts.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "images/image_error.h"

// The image library's type, declared only (sources that draw include
// <Magick++.h> themselves, after <cassert>).
namespace Magick {
class Image;
}
namespace pixel_budget {
class StepRoom;
}

namespace image_overlay {

// A finishing step that could not be done. The public routines catch it and
// hand back their input; it leaves this module only from the helpers below.
struct ImageOverlayError : image_error::ImageError {
  using ImageError::ImageError;
};

// The font families tried in turn for each character (Pango falls back along
// the list, then to fontconfig's own choice).
inline constexpr std::string_view OVERLAY_FONTS =
    "Noto Sans, Noto Sans Arabic, Noto Sans Devanagari, Noto Sans Bengali, Noto Sans Thai, "
    "Noto Sans CJK JP, Noto Sans CJK KR, Noto Sans CJK SC, DejaVu Sans";

struct FitOptions {
  int width = 1024;
  int height = 576;
  std::string output_format = "JPEG";  // "JPEG" in any case, else PNG
};

// Centre-crops to the target aspect (no crop when it already matches within
// 0.01) and resizes with Lanczos to exactly width x height: JPEG quality 92
// (optimised) or PNG. The input comes back unchanged when it already has
// exactly that size, and on any failure. For tests and benchmarks, as are
// add_text_overlay and add_watermark: the program finishes a picture with
// finish, which does the three steps' work in memory.
std::string fit_aspect(std::string_view image_bytes, const FitOptions& options = {});

struct OverlayOptions {
  std::string position = "bottom";  // "bottom" over a gradient, "center" over the darkened image
  int max_lines = 4;
  double font_scale = 0.044;      // starting font size, a fraction of the image width
  double min_font_scale = 0.026;  // the smallest size tried
  double scrim_coverage = 0.45;   // the share of the height the bottom gradient covers
  int scrim_strength = 215;       // the gradient's darkest alpha (0..255)
  double margin_scale = 0.055;    // side and bottom margins, a fraction of the width
  double reserve_bottom = 0.0;    // the share of the height kept clear below the text
  std::string output_format = "JPEG";
};

// Draws the text in white, its font shrunk from font_scale down to
// min_font_scale of the width until it fits in max_lines lines (a text that
// does not fit even then is cut at a word and ends in "…"). JPEG quality 90
// (optimised) or PNG. The input comes back unchanged for a blank text, a text
// that cannot be drawn, and on any failure. For tests and benchmarks.
std::string add_text_overlay(std::string_view image_bytes, std::string_view text,
                             const OverlayOptions& options = {});

struct WatermarkOptions {
  double font_scale = 0.021;
  double margin_scale = 0.022;
  int opacity = 190;  // the text's alpha (0..255); the pill is fainter
  std::string output_format = "JPEG";
};

// Stamps the bare domain of `domain` bottom-right in small semi-transparent
// white type on a soft dark pill with rounded ends. The input comes back
// unchanged when the domain reduces to nothing, and on any failure. For
// tests and benchmarks.
std::string add_watermark(std::string_view image_bytes, std::string_view domain,
                          const WatermarkOptions& options = {});

struct FinishOptions {
  std::optional<FitOptions> fit;  // none: the picture keeps its size
  std::string text;               // the title; blank: none
  OverlayOptions overlay;
  std::string domain;             // the site for the watermark; none when it reduces to nothing
  WatermarkOptions watermark;
};

// A picture taken through the finishing steps in memory. It holds its room
// among the pictures in flight (pixel_budget) while it lives: a caller lets
// it go as soon as it has the bytes it uploads.
class FinishedPicture {
 public:
  bool fitted = false;
  bool overlaid = false;
  bool watermarked = false;
  bool changed() const { return fitted || overlaid || watermarked; }
  // The bytes the last step that ran would have written (its format and
  // quality), or the input bytes when no step changed the picture.
  std::string encoded() const;
  // The finished picture, upright, in sRGB; only when changed().
  const Magick::Image& picture() const;
  // The input bytes as they were given.
  const std::string& input() const { return input_; }

 private:
  friend FinishedPicture finish(std::string_view, const FinishOptions&);
  std::string input_;
  std::shared_ptr<const Magick::Image> picture_;  // set when changed()
  // Its room among the pictures in flight, and that of the copy its encoder
  // writes from (pixel_budget); set when changed().
  std::shared_ptr<const pixel_budget::StepRoom> room_;
  bool jpeg_ = true;
  int quality_ = 90;
};

// fit_aspect, add_text_overlay and add_watermark back to back, with the
// picture decoded once and kept in memory between them: each step does
// exactly its routine's work, and a step that cannot be done leaves the
// picture as it was. Unlike the routines one after the other, no JPEG is
// written and read again between the steps, so the result differs from
// theirs by those intermediate losses only.
FinishedPicture finish(std::string_view image_bytes, const FinishOptions& options);

// The bare lower-case domain of a site address or typed text: white space,
// a scheme, everything from the first "/", "?" or "#", a user part, a port,
// surrounding dots and a leading "www" label removed. Empty unless what is
// left is two or more dot-separated labels of letters, digits and hyphens.
std::string domain_only(std::string_view value);

// The item used as a facet image's caption: each item cleaned of list
// numbering or a bullet, Markdown emphasis and backticks, and runs of white
// space; the longest cleaned item of at most max_chars characters (the first
// of equal length), else the shortest whole; empty when no item is left.
std::string pick_overlay_text(const std::vector<std::string>& items, std::size_t max_chars = 160);

}  // namespace image_overlay
