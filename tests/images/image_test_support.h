#pragma once
// Small real images made on the spot, in every raster type the back-ends may return.
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "images/image_bytes.h"

namespace image_test {

inline std::string encoded(const std::string& coder, int w = 8, int h = 6,
                           const std::string& colour = "orange") {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(w, h), Magick::Color(colour));
  img.magick(coder);
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

inline std::string png(int w = 8, int h = 6) { return encoded("PNG", w, h); }
inline std::string jpeg(int w = 8, int h = 6) { return encoded("JPEG", w, h); }
inline std::string webp(int w = 8, int h = 6) { return encoded("WEBP", w, h); }
inline std::string gif(int w = 8, int h = 6) { return encoded("GIF", w, h); }

// A PNG (RGBA) half of which is transparent, with a see-through disc over
// the seam: as flat as a cut-out, so that it is small.
inline std::string half_transparent_png(int w, int h) {
  image_bytes::install_coder_policy();
  Magick::Image img(Magick::Geometry(w, h), Magick::Color("none"));
  img.draw({Magick::DrawableFillColor(Magick::Color("#336699")),
            Magick::DrawableRectangle(0, 0, w / 2, h)});
  img.draw({Magick::DrawableFillColor(Magick::Color("#e8d9a080")),
            Magick::DrawableCircle(w / 2, h / 2, w / 2, h / 4)});
  img.depth(8);
  img.defineValue("png", "color-type", "6");
  img.magick("PNG");
  Magick::Blob blob;
  img.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// The image library's memory limit set for the test, and its disk limit
// when one is given; its map limit lowered, so that pixels beyond the memory
// limit go to its files, and those files in a folder of the test's own; all
// as they were afterwards.
class LibraryLimits {
 public:
  explicit LibraryLimits(std::uint64_t memory, std::optional<std::uint64_t> disk = std::nullopt)
      : disk_(disk), before_(image_bytes::resource_limits()) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::path(testing::TempDir()) /
              (std::string("image-cache-") + test->test_suite_name() + "." + test->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    set_folder(folder_.string());
    MagickCore::SetMagickResourceLimit(MagickCore::MemoryResource, memory);
    MagickCore::SetMagickResourceLimit(MagickCore::MapResource, 64 << 10);
    if (disk_) MagickCore::SetMagickResourceLimit(MagickCore::DiskResource, *disk_);
  }
  ~LibraryLimits() {
    MagickCore::SetMagickResourceLimit(MagickCore::MemoryResource, before_.memory_bytes);
    MagickCore::SetMagickResourceLimit(MagickCore::MapResource, before_.map_bytes);
    if (disk_) MagickCore::SetMagickResourceLimit(MagickCore::DiskResource, before_.disk_bytes);
    set_folder(before_.cache_folder);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  LibraryLimits(const LibraryLimits&) = delete;
  LibraryLimits& operator=(const LibraryLimits&) = delete;
  // The names of the library's files in the folder now.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      out.push_back(entry.path().filename().string());
    return out;
  }

 private:
  static void set_folder(const std::string& folder) {
    MagickCore::ExceptionInfo* ex = MagickCore::AcquireExceptionInfo();
    if (folder.empty()) MagickCore::DeleteImageRegistry("temporary-path");
    else
      MagickCore::SetImageRegistry(MagickCore::StringRegistryType, "temporary-path", folder.c_str(),
                                   ex);
    MagickCore::DestroyExceptionInfo(ex);
  }
  std::optional<std::uint64_t> disk_;
  image_bytes::ResourceLimits before_;
  std::filesystem::path folder_;
};

// The process's resident memory and its peak, in bytes (Linux; 0 elsewhere).
inline std::uint64_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// Starts a new peak at the present resident memory, with the allocator's
// free memory handed back first; false when the system cannot, or when a
// sanitizer's own bookkeeping and held-back frees would count as the code's.
inline bool reset_peak() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t rss = status_bytes("VmRSS");
  return rss > 0 && status_bytes("VmHWM") <= rss + (1 << 20);
}

inline std::string base64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += t[(v >> k) & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace image_test
