#pragma once
// Real photos for an article: Serper's image search, the choice among its
// hits, the download (outside addresses only, capped, checked as an image),
// the shrinking to upload size and the credit line shown under the photo.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "images/image_bytes.h"
#include "images/image_error.h"
#include "support/http.h"
#include "support/log.h"
#include "support/net_retry.h"
#include "support/timing.h"

namespace real_image_search {

// The image search failed: no key, the key rejected, or the service's own
// error (its HTTP status and the start of its answer).
struct ImageSearchError : image_error::ImageError {
  using ImageError::ImageError;
};

// One hit of the image search.
struct ImageSearchHit {
  std::string title;      // empty when the search gave none
  std::string image_url;  // the image file, never empty
  int width = 0;          // pixels as the search reports them; 0 when unknown
  int height = 0;
  std::string thumbnail_url;
  std::string source_domain;  // the page's domain
  std::string page_url;       // the page that shows the image, never empty
};

inline constexpr std::string_view SERPER_IMAGES_URL = "https://google.serper.dev/images";

struct SearchOptions {
  int num = 15;          // held between 1 and 40
  bool cc_only = false;  // Creative Commons licences only
  LogCallback log;
  std::string endpoint = std::string(SERPER_IMAGES_URL);
  double timeout = 30;
  int retries = net_retry::DEFAULT_RETRIES;
  timing::Sleeper sleeper;  // empty: the real sleep
};

// One image search, hits in the search's own order (those without an image
// or page address left out). Throws ImageSearchError for a missing key (before
// any request), a rejected key (401) and every status but 200 and 429; a 429
// or transport failure that outlasts the retries leaves as it is. A blank
// query gives no hits without a request.
std::vector<ImageSearchHit> search_images(std::string_view serper_key, std::string_view query,
                                          const SearchOptions& options = {});

// Paid stock-photo sites whose previews carry watermarks.
extern const std::vector<std::string> STOCK_PHOTO_DOMAINS;
// Social and pin-board hosts that refuse hot-linking.
extern const std::vector<std::string> SOCIAL_DOMAINS;

struct PickOptions {
  std::size_t count = 5;
  int min_width = 640;
  int min_height = 400;
  std::set<std::string> exclude_domains;  // matched with the built-in lists
  std::set<std::string> used_image_urls;
};

// At most `count` hits in their given order: none already used, none from a
// blocked domain (the host equal to an entry or ending in "." and it), none
// known to be smaller than the minimum, and one per source domain.
std::vector<ImageSearchHit> pick_relevant(const std::vector<ImageSearchHit>& images,
                                          const PickOptions& options = {});

// True when the host is the domain or one of its subdomains (whole labels).
bool host_in_domain(std::string_view host, std::string_view domain);

inline constexpr std::size_t MAX_DOWNLOAD_BYTES = 20u << 20;

struct DownloadOptions {
  std::string page_url;  // its origin becomes the Referer
  double timeout = 25;
  std::size_t max_bytes = MAX_DOWNLOAD_BYTES;
  std::uint64_t max_pixels = image_bytes::MAX_PIXELS;
  // Checked on every address connected to, redirects included.
  http::DestinationPolicy allow_destination = http::public_only;
};

struct DownloadedImage {
  std::string bytes;
  std::string content_type;  // the type the bytes are ("image/jpeg", ...)
};

// One GET of an http or https image with browser-like headers. Nothing when
// the request fails or is refused, the status is not 200, the body is empty,
// too large or of a type that is not "image/...", or the bytes are not a
// JPEG, PNG, WebP or GIF within the pixel cap. Never throws.
std::optional<DownloadedImage> download_image(std::string_view image_url,
                                              const DownloadOptions& options = {});

struct ResizeOptions {
  int max_width = 1200;
  int max_height = 1200;
};

// The image shrunk (Lanczos, aspect kept, never cropped, EXIF orientation
// applied first) to fit within the bounds, written again as PNG, JPEG or WebP
// as it came (any other type as JPEG over white). An image already within
// the bounds, and bytes that cannot be read, come back unchanged.
std::string resize_max(std::string_view image_bytes, const ResizeOptions& options = {});

// "Photo source: " and a link to the page (only an http or https address,
// else "#") in a new tab, rel "nofollow noopener noreferrer", showing the
// source's domain (else the page's, else "the source") without "www.".
std::string caption_html(std::string_view source_domain, std::string_view page_url);

}  // namespace real_image_search
