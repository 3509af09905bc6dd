#include "images/image_bytes.h"

#include <cstring>
#include <mutex>

#include <sodium.h>

namespace image_bytes {
namespace {

bool starts_with(std::string_view bytes, std::string_view sig) {
  return bytes.size() >= sig.size() && std::memcmp(bytes.data(), sig.data(), sig.size()) == 0;
}

// Magick++ keeps the coder of a Blob read from the ImageInfo it is handed:
// the explicit "magick" below is what decides the coder, not the bytes.
void read_as(Magick::Image& image, std::string_view bytes, Kind kind, bool ping,
             const CheckOptions& options = {}) {
  Magick::Blob blob(bytes.data(), bytes.size());
  image.quiet(true);  // warnings (a stray trailing byte) do not reject an image
  if (!ping && kind == Kind::Jpeg && options.decode_width > 0 && options.decode_height > 0)
    image.defineValue(
        "jpeg", "size",
        std::to_string(options.decode_width) + "x" + std::to_string(options.decode_height));
  if (ping) {
    image.magick(std::string(coder(kind)));
    image.ping(blob);
    return;
  }
  // A file cut off in the middle still decodes, its missing part filled
  // with grey, and says so only in a warning: that one rejects the image.
  image.quiet(false);
  try {
    image.read(blob, std::string(coder(kind)));
  } catch (const Magick::Warning& w) {
    const std::string what = w.what();
    if (what.find("Premature end") != std::string::npos ||
        what.find("premature end") != std::string::npos)
      throw ImageBytesError("The " + std::string(coder(kind)) + " data is cut off.");
  }
}

CheckedImage checked(std::string_view bytes, const CheckOptions& options, Magick::Image* out,
                     bool header_only = false) {
  install_coder_policy();
  if (bytes.empty()) throw ImageBytesError("The image data is empty.");
  const std::optional<Kind> kind = sniff(bytes);
  if (!kind) throw ImageBytesError("The data is not a JPEG, PNG, WebP or GIF image.");
  CheckedImage info{.kind = *kind};
  try {
    Magick::Image probe;
    read_as(probe, bytes, *kind, true);
    info.width = probe.columns();
    info.height = probe.rows();
    if (info.width == 0 || info.height == 0)
      throw ImageBytesError("The " + std::string(coder(*kind)) + " image has no pixels.");
    if (static_cast<std::uint64_t>(info.width) * info.height > options.max_pixels)
      throw ImageBytesError("The image is too large (" + std::to_string(info.width) + "x" +
                            std::to_string(info.height) + " pixels).");
    if (!out && header_only) return info;
    Magick::Image image;
    read_as(image, bytes, *kind, false, options);
    if (image.columns() == 0 || image.rows() == 0)
      throw ImageBytesError("The " + std::string(coder(*kind)) + " image has no pixels.");
    if (out) *out = image;
  } catch (const Magick::Exception& e) {
    throw ImageBytesError("The " + std::string(coder(*kind)) + " data did not decode as an image.");
  }
  return info;
}

}  // namespace

std::optional<Kind> sniff(std::string_view bytes) {
  if (starts_with(bytes, "\xFF\xD8\xFF")) return Kind::Jpeg;
  if (starts_with(bytes, std::string_view("\x89PNG\r\n\x1A\n", 8))) return Kind::Png;
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP")
    return Kind::Webp;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return Kind::Gif;
  return std::nullopt;
}

std::string_view mime_type(Kind kind) {
  switch (kind) {
    case Kind::Jpeg: return "image/jpeg";
    case Kind::Png: return "image/png";
    case Kind::Webp: return "image/webp";
    case Kind::Gif: return "image/gif";
  }
  return "image/jpeg";
}

std::string_view coder(Kind kind) {
  switch (kind) {
    case Kind::Jpeg: return "JPEG";
    case Kind::Png: return "PNG";
    case Kind::Webp: return "WEBP";
    case Kind::Gif: return "GIF";
  }
  return "JPEG";
}

std::string_view extension(Kind kind) {
  switch (kind) {
    case Kind::Jpeg: return "jpg";
    case Kind::Png: return "png";
    case Kind::Webp: return "webp";
    case Kind::Gif: return "gif";
  }
  return "jpg";
}

CheckedImage check(std::string_view bytes, const CheckOptions& options) {
  return checked(bytes, options, nullptr);
}

CheckedImage probe(std::string_view bytes, const CheckOptions& options) {
  return checked(bytes, options, nullptr, true);
}

Magick::Image decode(std::string_view bytes, const CheckOptions& options) {
  Magick::Image image;
  checked(bytes, options, &image);
  return image;
}

std::optional<std::string> from_base64(std::string_view text) {
  if (text.rfind("data:", 0) == 0) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    text.remove_prefix(comma + 1);
  }
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

const std::string& coder_policy() {
  // Later entries win over earlier ones: everything is refused first, then
  // the four raster coders and the canvas are allowed again.
  static const std::string policy =
      "<policymap>\n"
      "  <policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>\n"
      "  <policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>\n"
      "  <policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>\n"
      "  <policy domain=\"coder\" rights=\"read|write\" pattern=\"{JPEG,JPG,PNG,WEBP,GIF,XC}\"/>\n"
      "  <policy domain=\"coder\" rights=\"read\" pattern=\"PANGO\"/>\n"
      "</policymap>\n";
  return policy;
}

void install_coder_policy() {
  static std::once_flag once;
  std::call_once(once, [] {
    Magick::InitializeMagick(nullptr);
    MagickCore::ExceptionInfo* ex = MagickCore::AcquireExceptionInfo();
    MagickCore::SetMagickSecurityPolicy(coder_policy().c_str(), ex);
    MagickCore::DestroyExceptionInfo(ex);
  });
}

}  // namespace image_bytes
