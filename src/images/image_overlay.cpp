#include "images/image_overlay.h"

// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <optional>

#include "images/image_bytes.h"
#include "images/pixel_budget.h"
#include "support/ascii.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace image_overlay {
namespace {

bool wants_jpeg(const std::string& format) { return ascii::iequals(format, "JPEG"); }

// The image as it is meant to be seen: decoded by its own coder, turned
// upright by its EXIF orientation, in sRGB with full colour (a CMYK, grey or
// palette image would otherwise take white text and a dark scrim wrongly).
Magick::Image load(std::string_view bytes, const image_bytes::CheckOptions& options = {}) {
  Magick::Image image = image_bytes::decode(bytes, options);
  image.autoOrient();
  if (image.colorSpace() != Magick::sRGBColorspace) image.colorSpace(Magick::sRGBColorspace);
  image.type(image.matte() ? Magick::TrueColorMatteType : Magick::TrueColorType);
  return image;
}

// The pictures a finishing step holds at once, as large as its decoded one:
// the picture, and its crop or resize, a layer over it, or the copy its
// encoder writes from (pixel_budget).
constexpr unsigned kStepPictures = 2;

constexpr int kFitQuality = 92;
constexpr int kOverlayQuality = 90;
constexpr int kWatermarkQuality = 90;

// The picture over white, as a JPEG shows its transparent parts: in place,
// with no second copy of its pixels.
void flatten_on_white(Magick::Image& image) {
  image.backgroundColor(Magick::Color("white"));
  image.alphaChannel(Magick::RemoveAlphaChannel);      // every pixel opaque, over white
  image.alphaChannel(Magick::DeactivateAlphaChannel);  // and no alpha channel left
}

// JPEG (transparent parts over white, as a JPEG cannot hold them) or PNG;
// metadata is dropped: the pixels are already upright. The image is changed
// on the way (flattened for a JPEG): a caller that still needs it hands over
// a copy.
std::string encode(Magick::Image& image, bool jpeg, int quality) {
  image.strip();
  image.depth(8);
  if (jpeg) {
    if (image.matte()) flatten_on_white(image);
    image.magick("JPEG");
    image.quality(static_cast<std::size_t>(quality));
    image.defineValue("jpeg", "optimize-coding", "true");
    image.defineValue("jpeg", "sampling-factor",
                      "2x2,1x1,1x1");  // 4:2:0, as photos are usually stored
  } else {
    image.magick("PNG");
  }
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// The text as Pango markup inside our own span, then as ImageMagick reads a
// pango: file name: it expands "%" escapes, "\n" and the entities "&lt;",
// "&gt;" and "&amp;" before Pango sees the markup, so "%", "\" and every "&"
// of the markup are escaped once more. The span also keeps a trailing "[...]"
// of a title from being taken for a frame selection and a leading "@" from
// naming a file.
std::string markup_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;amp;"; break;
      case '<': out += "&amp;lt;"; break;
      case '>': out += "&amp;gt;"; break;
      case '"': out += "&amp;quot;"; break;
      case '\'': out += "&amp;#39;"; break;
      case '%': out += "%%"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

// ImageMagick keeps a file name in a buffer of 4096 bytes.
constexpr std::size_t kMaxMarkup = 3800;

// White bold text on a transparent canvas: one line, or wrapped (at words,
// inside a word only when it alone is wider) and centred in wrap_width.
Magick::Image render_text(std::string_view text, int px, int wrap_width, int alpha = 255) {
  image_bytes::install_coder_policy();
  std::string span = "<span font_desc=\"" + std::string(OVERLAY_FONTS) + " Bold " +
                     std::to_string(px) + "px\" foreground=\"#FFFFFF\"";
  if (alpha < 255) {
    const int percent = std::clamp(static_cast<int>(std::lround(alpha * 100.0 / 255.0)), 1, 100);
    span += " fgalpha=\"" + std::to_string(percent) + "%\"";
  }
  span += ">" + markup_text(text) + "</span>";
  if (span.size() > kMaxMarkup) throw ImageOverlayError("The text is too long to draw.");
  Magick::Image image;
  image.backgroundColor(Magick::Color("none"));
  image.defineValue("pango", "wrap", "word-char");
  image.defineValue("pango", "align", "center");
  if (wrap_width > 0) image.size(Magick::Geometry(static_cast<std::size_t>(wrap_width), 0));
  try {
    image.read("pango:" + span);
  } catch (const Magick::Exception& e) {
    throw ImageOverlayError(std::string("The text could not be drawn: ") + e.what());
  }
  if (image.columns() == 0 || image.rows() == 0)
    throw ImageOverlayError("The text could not be drawn.");
  return image;
}

// How many lines the text takes when wrapped: the wrapped height over the
// height of the same text on one line (so the fallback fonts of every
// script in it count).
std::optional<Magick::Image> wrapped_within(std::string_view text, int px, int wrap_width,
                                            int max_lines) {
  Magick::Image wrapped = render_text(text, px, wrap_width);
  const Magick::Image line = render_text(unicode::prefix(text, 120), px, 0);
  const long lines = std::lround(static_cast<double>(wrapped.rows()) / line.rows());
  if (lines > max_lines) return std::nullopt;
  return wrapped;
}

// Places where a text too long for its lines may be cut: before each blank,
// or (for scripts written without blanks) before each character that does
// not attach to the one before it.
std::vector<std::size_t> cut_points(std::string_view text) {
  std::vector<std::size_t> at_blanks;
  std::vector<std::size_t> at_chars;
  std::size_t offset = 0;
  bool first = true;
  for (char32_t c : unicode::to_u32(text)) {
    const std::size_t here = offset;
    offset += unicode::to_utf8(c).size();
    if (first) {
      first = false;
      continue;
    }
    if (unicode::is_space(c)) at_blanks.push_back(here);
    const std::string cat = unicode::category(c);
    if (cat[0] != 'M' && c != U'\u200D' && c != U'\u200C') at_chars.push_back(here);
  }
  return at_blanks.size() >= 2 ? at_blanks : at_chars;
}

// The largest size from the starting size down to the smallest at which the
// text fits in max_lines; at the smallest size a text still too long is cut
// at the latest place that leaves room for "…".
struct Fitted {
  Magick::Image block;
  int px = 0;
};

Fitted fit_text(std::string_view text, int width, int wrap_width, const OverlayOptions& o) {
  const int max_lines = std::max(1, o.max_lines);
  const int hi = std::max(8, static_cast<int>(std::lround(o.font_scale * width)));
  const int lo = std::clamp(static_cast<int>(std::lround(o.min_font_scale * width)), 8, hi);
  if (auto fitted = wrapped_within(text, hi, wrap_width, max_lines)) return {*fitted, hi};
  std::optional<Magick::Image> best = wrapped_within(text, lo, wrap_width, max_lines);
  if (best) {
    int good = lo;
    int bad = hi;
    while (bad - good > 1) {
      const int mid = (good + bad) / 2;
      if (auto fitted = wrapped_within(text, mid, wrap_width, max_lines)) {
        good = mid;
        best = std::move(fitted);
      } else {
        bad = mid;
      }
    }
    return {*best, good};
  }
  const std::vector<std::size_t> cuts = cut_points(text);
  auto shortened = [&](std::size_t k) {
    return unicode::rstrip_chars(unicode::rstrip(text.substr(0, cuts[k])), ",;:-\u2013\u2014") +
           "\u2026";
  };
  std::size_t good = 0;
  std::size_t bad = cuts.size();
  if (cuts.empty() || !(best = wrapped_within(shortened(0), lo, wrap_width, max_lines)))
    throw ImageOverlayError("The text does not fit on the image.");
  while (bad - good > 1) {
    const std::size_t mid = (good + bad) / 2;
    if (auto fitted = wrapped_within(shortened(mid), lo, wrap_width, max_lines)) {
      good = mid;
      best = std::move(fitted);
    } else {
      bad = mid;
    }
  }
  return {*best, lo};
}

// A black layer width x height whose alpha rises from 0 at the top to
// `strength` at the bottom, eased so the picture darkens gently at first.
Magick::Image gradient(std::size_t width, std::size_t height, int strength) {
  Magick::Image column(Magick::Geometry(1, height), Magick::Color("black"));
  column.matte(true);
  column.modifyImage();
  Magick::PixelPacket* px = column.getPixels(0, 0, 1, height);
  const double top = std::clamp(strength, 0, 255) / 255.0;
  for (std::size_t y = 0; y < height; ++y) {
    const double t = height > 1 ? static_cast<double>(y) / static_cast<double>(height - 1) : 1.0;
    const double alpha = top * std::pow(t, 1.4);
    px[y].opacity = Magick::Color::scaleDoubleToQuantum(1.0 - alpha);
  }
  column.syncPixels();
  Magick::Geometry size(width, height);
  size.aspect(true);
  column.sample(size);
  return column;
}

// The text over a soft shadow of itself, placed with its top-left at x, y.
void draw_with_shadow(Magick::Image& image, const Magick::Image& text, long x, long y, int px) {
  // Blurred at a quarter of the size and scaled back: the same soft edge
  // for a fraction of the work.
  Magick::Image shadow = text;
  shadow.negate(false);  // white letters become black, the alpha stays
  const Magick::Geometry full(text.columns(), text.rows());
  Magick::Geometry quarter(std::max<std::size_t>(1, text.columns() / 4),
                           std::max<std::size_t>(1, text.rows() / 4));
  quarter.aspect(true);
  shadow.scale(quarter);
  shadow.blur(0, std::max(0.5, px * 0.02));
  Magick::Geometry back = full;
  back.aspect(true);
  shadow.filterType(Magick::TriangleFilter);
  shadow.resize(back);
  const long offset = std::max(1L, std::lround(px * 0.05));
  image.composite(shadow, x + offset, y + offset, Magick::OverCompositeOp);
  image.composite(text, x, y, Magick::OverCompositeOp);
}

// One line of text: control characters (which Pango's markup parser
// refuses) and runs of white space become single blanks.
std::string clean_title(std::string_view text) {
  return unicode::strip(rx::sub(R"([\s\p{Cc}]+)", " ", unicode::sanitize(text)));
}

std::string rgba_black(double alpha) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "rgba(0,0,0,%.3f)", std::clamp(alpha, 0.0, 1.0));
  return buf;
}


// The input decoded for fitting: a JPEG already scaled down by its DCT as
// far as its crop stays at least the target size, whichever way its EXIF
// orientation turns it. at_target: it is stored at exactly the target size.
struct Decoded {
  Magick::Image image;
  bool at_target = false;
};

Decoded decode_for_fit(std::string_view bytes, const FitOptions& o) {
  if (o.width <= 0 || o.height <= 0) throw ImageOverlayError("The target size is empty.");
  const auto info = image_bytes::probe(bytes);
  const double target_aspect = static_cast<double>(o.width) / o.height;
  const auto w = static_cast<double>(info.width);
  const auto h = static_cast<double>(info.height);
  auto scale_for = [&](double cw, double ch) {
    return std::max(o.width / std::min(cw, ch * target_aspect),
                    o.height / std::min(ch, cw / target_aspect));
  };
  const double scale = std::max(scale_for(w, h), scale_for(h, w));
  const bool stored_at_target = info.width == static_cast<std::size_t>(o.width) &&
                                info.height == static_cast<std::size_t>(o.height);
  image_bytes::CheckOptions decode;
  if (scale < 1.0 && !stored_at_target) {
    decode.decode_width = static_cast<std::size_t>(std::ceil(w * scale));
    decode.decode_height = static_cast<std::size_t>(std::ceil(h * scale));
  }
  Decoded out{.image = load(bytes, decode)};
  out.at_target = stored_at_target && out.image.columns() == info.width &&
                  out.image.rows() == info.height;
  return out;
}

// Centre-crop to the target aspect, then Lanczos to exactly the target size.
void fit_picture(Magick::Image& image, const FitOptions& o) {
  const double target_aspect = static_cast<double>(o.width) / o.height;
  const auto cols = static_cast<double>(image.columns());
  const auto rows = static_cast<double>(image.rows());
  const double aspect = cols / rows;
  if (std::abs(aspect - target_aspect) > 0.01) {
    if (aspect > target_aspect) {
      const auto crop_w = static_cast<std::size_t>(std::lround(rows * target_aspect));
      image.crop(Magick::Geometry(crop_w, image.rows(),
                                  static_cast<ssize_t>((image.columns() - crop_w) / 2), 0));
    } else {
      const auto crop_h = static_cast<std::size_t>(std::lround(cols / target_aspect));
      image.crop(Magick::Geometry(image.columns(), crop_h, 0,
                                  static_cast<ssize_t>((image.rows() - crop_h) / 2)));
    }
    image.page(Magick::Geometry(0, 0, 0, 0));
  }
  Magick::Geometry size(static_cast<std::size_t>(o.width), static_cast<std::size_t>(o.height));
  size.aspect(true);
  image.filterType(Magick::LanczosFilter);
  image.resize(size);
}

// What a step lays over the picture: one layer, put over it at x, y.
struct Layer {
  Magick::Image image;
  long x = 0;
  long y = 0;
};

void lay(Magick::Image& image, const Layer& layer) {
  image.composite(layer.image, layer.x, layer.y, Magick::OverCompositeOp);
}

// The title (already cleaned, not blank) for a picture width x height: the
// scrim (a gradient at the bottom, or the whole picture darkened), the
// text's shadow and the text, in one layer.
Layer title_layer(const std::string& title, long width, long height, const OverlayOptions& o) {
  const long margin = std::max(4L, std::lround(o.margin_scale * width));
  const long wrap_width = width - 2 * margin;
  if (wrap_width < 16) throw ImageOverlayError("The image is too small for a title.");
  const Fitted fitted =
      fit_text(title, static_cast<int>(width), static_cast<int>(wrap_width), o);
  const Magick::Image& block = fitted.block;
  const long reserve = std::lround(std::clamp(o.reserve_bottom, 0.0, 0.9) * height);
  const auto block_h = static_cast<long>(block.rows());
  const auto full = Magick::Geometry(static_cast<std::size_t>(width),
                                     static_cast<std::size_t>(height));
  Layer layer;
  long top = 0;
  if (unicode::lower(o.position) == "center") {
    layer.image = Magick::Image(full, Magick::Color(rgba_black(0.5 * o.scrim_strength / 255.0)));
    top = std::max(0L, (height - reserve - block_h) / 2);
  } else {
    top = std::max(margin / 2, height - reserve - margin - block_h);
    const long cover =
        std::lround(std::clamp(o.scrim_coverage, 0.0, 1.0) * static_cast<double>(height));
    const long scrim_top = std::max(0L, std::min(height - cover, top - margin));
    if (height - scrim_top > 0) {
      layer.image = gradient(static_cast<std::size_t>(width),
                             static_cast<std::size_t>(height - scrim_top), o.scrim_strength);
      layer.y = scrim_top;
    } else {
      layer.image = Magick::Image(full, Magick::Color("none"));
    }
  }
  draw_with_shadow(layer.image, block, margin, top - layer.y, fitted.px);
  return layer;
}

// The bare domain (not empty) on its pill, for the bottom-right corner of a
// picture width x height.
Layer stamp_layer(const std::string& bare, long width, long height, const WatermarkOptions& o) {
  const int px = std::max(9, static_cast<int>(std::lround(o.font_scale * width)));
  const long margin = std::max(2L, std::lround(o.margin_scale * width));
  const int opacity = std::clamp(o.opacity, 0, 255);
  const Magick::Image text = render_text(bare, px, 0, opacity);
  const long pad_x = std::lround(px * 0.7);
  const long pad_y = std::lround(px * 0.25);
  const long pill_w = static_cast<long>(text.columns()) + 2 * pad_x;
  const long pill_h = static_cast<long>(text.rows()) + 2 * pad_y;
  if (pill_w + 2 * margin > width || pill_h + 2 * margin > height)
    throw ImageOverlayError("The image is too small for the watermark.");
  // The pill with a soft edge, a little fainter than the text.
  constexpr long kEdge = 2;
  Magick::Image pill(Magick::Geometry(static_cast<std::size_t>(pill_w + 2 * kEdge),
                                      static_cast<std::size_t>(pill_h + 2 * kEdge)),
                     Magick::Color("none"));
  const double radius = pill_h / 2.0;
  pill.draw({Magick::DrawableStrokeColor(Magick::Color("none")),
             Magick::DrawableFillColor(Magick::Color(rgba_black(0.55 * opacity / 255.0))),
             Magick::DrawableRoundRectangle(kEdge, kEdge, kEdge + pill_w - 1, kEdge + pill_h - 1,
                                            radius, radius)});
  pill.blur(0, 0.8);
  pill.composite(text, kEdge + pad_x, kEdge + pad_y, Magick::OverCompositeOp);
  return {pill, width - margin - pill_w - kEdge, height - margin - pill_h - kEdge};
}

}  // namespace

std::string fit_aspect(std::string_view image_bytes, const FitOptions& o) {
  try {
    const pixel_budget::StepRoom room(kStepPictures);
    Decoded d = decode_for_fit(image_bytes, o);
    if (d.at_target) return std::string(image_bytes);
    fit_picture(d.image, o);
    return encode(d.image, wants_jpeg(o.output_format), kFitQuality);
  } catch (const std::exception&) {
    return std::string(image_bytes);
  }
}

std::string add_text_overlay(std::string_view image_bytes, std::string_view text,
                             const OverlayOptions& o) {
  try {
    const std::string title = clean_title(text);
    if (title.empty()) return std::string(image_bytes);
    const pixel_budget::StepRoom room(kStepPictures);
    Magick::Image image = load(image_bytes);
    lay(image, title_layer(title, static_cast<long>(image.columns()),
                           static_cast<long>(image.rows()), o));
    return encode(image, wants_jpeg(o.output_format), kOverlayQuality);
  } catch (const std::exception&) {
    return std::string(image_bytes);
  }
}

std::string add_watermark(std::string_view image_bytes, std::string_view domain,
                          const WatermarkOptions& o) {
  try {
    const std::string bare = domain_only(domain);
    if (bare.empty()) return std::string(image_bytes);
    const pixel_budget::StepRoom room(kStepPictures);
    Magick::Image image = load(image_bytes);
    lay(image, stamp_layer(bare, static_cast<long>(image.columns()),
                           static_cast<long>(image.rows()), o));
    return encode(image, wants_jpeg(o.output_format), kWatermarkQuality);
  } catch (const std::exception&) {
    return std::string(image_bytes);
  }
}

FinishedPicture finish(std::string_view image_bytes, const FinishOptions& o) {
  FinishedPicture out;
  // Kept with the finished picture, for it and the copy its encoder writes
  // from.
  auto room = std::make_shared<const pixel_budget::StepRoom>(kStepPictures);
  const std::string title = clean_title(o.text);
  const std::string bare = domain_only(o.domain);
  // The title's and the stamp's layers depend only on the size the picture
  // is fitted to: they are made on threads of their own while the picture
  // is decoded and fitted, and used when it has that size.
  const bool ahead = o.fit && o.fit->width > 0 && o.fit->height > 0;
  const long ahead_w = ahead ? o.fit->width : 0;
  const long ahead_h = ahead ? o.fit->height : 0;
  std::future<Layer> title_ahead;
  std::future<Layer> stamp_ahead;
  if (ahead && !title.empty())
    title_ahead = std::async(std::launch::async, [&title, ahead_w, ahead_h, &o] {
      return title_layer(title, ahead_w, ahead_h, o.overlay);
    });
  if (ahead && !bare.empty())
    stamp_ahead = std::async(std::launch::async, [&bare, ahead_w, ahead_h, &o] {
      return stamp_layer(bare, ahead_w, ahead_h, o.watermark);
    });
  auto sized_ahead = [&](const Magick::Image& image) {
    return ahead && static_cast<long>(image.columns()) == ahead_w &&
           static_cast<long>(image.rows()) == ahead_h;
  };
  // The picture is changed in place by each step, so that it is never held
  // twice: a step's layer is made first (where a step fails: a text that
  // does not fit, a picture too small for it), then laid over the picture.
  // Should laying or flattening fail half done (out of memory, say), the
  // picture is dropped and the input stands, so no half-drawn one goes on.
  std::optional<Magick::Image> picture;
  bool broken = false;
  // The format and quality of the step that ran last; the picture as that
  // step's JPEG would show it (transparent parts over white).
  auto done_with = [&](Magick::Image& image, const std::string& format, int quality) {
    out.jpeg_ = wants_jpeg(format);
    out.quality_ = quality;
    if (out.jpeg_ && image.matte()) flatten_on_white(image);
  };
  auto in_place = [&](auto change) {
    try {
      change();
    } catch (...) {
      broken = true;
      throw;
    }
  };
  try {
    if (o.fit) {
      Decoded d = decode_for_fit(image_bytes, *o.fit);
      if (!d.at_target) {
        fit_picture(d.image, *o.fit);
        done_with(d.image, o.fit->output_format, kFitQuality);
        out.fitted = true;
      }
      picture = d.image;
    }
  } catch (const std::exception&) {
    out.fitted = false;
  }
  auto current = [&]() -> Magick::Image& {
    if (!picture) picture = load(image_bytes);
    return *picture;
  };
  try {
    if (!title.empty() && !broken) {
      Magick::Image& drawn = current();
      const Layer layer = sized_ahead(drawn)
                              ? title_ahead.get()
                              : title_layer(title, static_cast<long>(drawn.columns()),
                                            static_cast<long>(drawn.rows()), o.overlay);
      in_place([&] {
        lay(drawn, layer);
        done_with(drawn, o.overlay.output_format, kOverlayQuality);
      });
      out.overlaid = true;
    }
  } catch (const std::exception&) {
  }
  try {
    if (!bare.empty() && !broken) {
      Magick::Image& stamped = current();
      const Layer layer = sized_ahead(stamped)
                              ? stamp_ahead.get()
                              : stamp_layer(bare, static_cast<long>(stamped.columns()),
                                            static_cast<long>(stamped.rows()), o.watermark);
      in_place([&] {
        lay(stamped, layer);
        done_with(stamped, o.watermark.output_format, kWatermarkQuality);
      });
      out.watermarked = true;
    }
  } catch (const std::exception&) {
  }
  // The input is kept once it is decoded, not beside its decoding.
  out.input_ = std::string(image_bytes);
  if (broken) {
    out.fitted = out.overlaid = out.watermarked = false;
    return out;
  }
  if (out.changed()) {
    out.picture_ = std::make_shared<const Magick::Image>(*picture);
    out.room_ = std::move(room);
  }
  return out;
}

std::string FinishedPicture::encoded() const {
  if (!changed()) return input_;
  Magick::Image image = *picture_;  // shares the pixels: a finished JPEG's are flat already
  return encode(image, jpeg_, quality_);
}

const Magick::Image& FinishedPicture::picture() const {
  if (picture_) return *picture_;
  static const Magick::Image unchanged;
  return unchanged;
}

std::string domain_only(std::string_view value) {
  std::string s = unicode::strip(unicode::sanitize(value));
  const std::size_t scheme = s.find("://");
  if (scheme != std::string::npos && scheme > 0 &&
      std::all_of(s.begin(), s.begin() + static_cast<long>(scheme), ascii::is_alpha))
    s.erase(0, scheme + 3);
  s = s.substr(0, s.find_first_of("/?#"));
  if (const std::size_t at = s.rfind('@'); at != std::string::npos) s.erase(0, at + 1);
  s = s.substr(0, s.find(':'));
  s = unicode::lower(unicode::strip_chars(s, "."));
  if (s.starts_with("www.")) s.erase(0, 4);
  int labels = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    const std::string_view label = std::string_view(s).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty()) return "";
    for (char c : label)
      if (!(ascii::is_lower(c) || ascii::is_digit(c) || c == '-')) return "";
    ++labels;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return labels >= 2 ? s : "";
}

std::string pick_overlay_text(const std::vector<std::string>& items, std::size_t max_chars) {
  std::optional<std::pair<std::size_t, std::string>> longest_within;
  std::optional<std::pair<std::size_t, std::string>> shortest;
  for (const std::string& item : items) {
    std::string s = unicode::strip(unicode::sanitize(item));
    s = rx::sub(R"(^\s*(?:\d+[.)]|[-*\x{2022}])\s*)", "", s, 1);
    s = rx::sub(R"(\*\*|\*|`)", "", s);
    s = unicode::strip(rx::sub(R"(\s+)", " ", s));
    if (s.empty()) continue;
    const std::size_t len = unicode::length(s);
    if (len <= max_chars && (!longest_within || len > longest_within->first))
      longest_within.emplace(len, s);
    if (!shortest || len < shortest->first) shortest.emplace(len, s);
  }
  if (longest_within) return longest_within->second;
  return shortest ? shortest->second : "";
}

}  // namespace image_overlay
