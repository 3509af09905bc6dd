#include "images/real_image_search.h"

// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>

#include <algorithm>
#include <cmath>

#include "images/pixel_budget.h"
#include "support/ascii.h"
#include "support/html_entities.h"
#include "support/json_io.h"
#include "support/settings_value.h"
#include "support/unicode.h"

namespace real_image_search {

const std::vector<std::string> STOCK_PHOTO_DOMAINS = {
    "shutterstock.com",  "istockphoto.com",    "gettyimages.com",  "gettyimages.co.uk",
    "gettyimages.ca",    "gettyimages.com.au", "gettyimages.in",   "gettyimages.de",
    "gettyimages.fr",    "gettyimages.es",     "gettyimages.it",   "gettyimages.co.jp",
    "alamy.com",         "alamy.de",           "dreamstime.com",   "123rf.com",
    "depositphotos.com", "stock.adobe.com",    "adobestock.com",   "fotolia.com",
    "bigstockphoto.com", "canstockphoto.com",  "agefotostock.com", "pond5.com",
    "vectorstock.com",   "stocksy.com",        "masterfile.com",   "superstock.com",
    "colourbox.com",     "featurepics.com",    "crushpixel.com",   "pixta.jp",
    "megapixl.com",      "stockfresh.com",     "mostphotos.com",   "photodune.net",
    "gograph.com",       "fotosearch.com",     "panthermedia.net", "shutterstock.ru",
};

const std::vector<std::string> SOCIAL_DOMAINS = {
    "pinterest.com", "pinterest.co.uk", "pinterest.ca",    "pinterest.com.au", "pinterest.de",
    "pinterest.fr",  "pinterest.es",    "pinterest.it",    "pinterest.jp",     "pinimg.com",
    "facebook.com",  "fbcdn.net",       "fbsbx.com",       "instagram.com",    "cdninstagram.com",
    "twitter.com",   "x.com",           "twimg.com",       "tiktok.com",       "tiktokcdn.com",
    "reddit.com",    "redd.it",         "redditmedia.com", "tumblr.com",       "linkedin.com",
    "licdn.com",     "snapchat.com",    "threads.net",     "vk.com",           "youtube.com",
    "ytimg.com",     "quora.com",
};

namespace {

struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased, without user part and port
  std::string port;
};

// Scheme, host and port of an absolute address ("scheme://host..."), or
// nothing when the text has no such form.
std::optional<UrlParts> split_url(std::string_view url) {
  const std::string s = unicode::strip(url);
  const std::size_t sep = s.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  UrlParts parts;
  for (std::size_t i = 0; i < sep; ++i) {
    const char c = s[i];
    if (!(ascii::is_alnum(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    parts.scheme += ascii::lower(c);
  }
  std::string authority = s.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
    authority.erase(0, at + 1);
  std::size_t colon = std::string::npos;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    if (close + 1 < authority.size() && authority[close + 1] == ':') colon = close + 1;
  } else {
    colon = authority.rfind(':');
  }
  parts.host = unicode::lower(authority.substr(0, colon));
  if (colon != std::string::npos) parts.port = authority.substr(colon + 1);
  return parts;
}

bool is_web(const std::optional<UrlParts>& parts) {
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

std::string without_www(std::string s) {
  if (s.size() > 4 && unicode::lower(s.substr(0, 4)) == "www.") s.erase(0, 4);
  return s;
}

std::string norm_domain(std::string_view d) {
  return without_www(unicode::lower(unicode::strip_chars(unicode::strip(d), ".")));
}

std::string text_of(const Json& hit, const char* key) {
  const auto it = hit.find(key);
  if (it == hit.end() || !it->is_string()) return "";
  return unicode::strip(unicode::sanitize(it->get<std::string>()));
}

// A size field of a hit: a number or a text holding one, from 0 to 10^9;
// 0 for anything else.
int int_of(const Json& hit, const char* key) {
  const auto it = hit.find(key);
  if (it == hit.end() || !(it->is_number() || it->is_string())) return 0;
  const std::optional<std::int64_t> v = settings_value::whole(*it);
  if (!v || *v < 0 || *v > 1'000'000'000) return 0;
  return static_cast<int>(*v);
}

constexpr std::size_t kMaxSearchAnswer = 8u << 20;

constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";

}  // namespace

std::vector<ImageSearchHit> search_images(std::string_view serper_key, std::string_view query,
                                          const SearchOptions& o) {
  const std::string key = unicode::strip(serper_key);
  if (key.empty())
    throw ImageSearchError("Add your Serper API key in Settings to search for real photos.");
  const std::string q = unicode::strip(unicode::sanitize(query));
  if (q.empty()) return {};
  Json body = Json::object();
  body["q"] = q;
  body["num"] = std::clamp(o.num, 1, 40);
  if (o.cc_only) body["tbs"] = "il:cl";
  const http::Request req{.method = "POST",
                          .url = o.endpoint,
                          .headers = {{"X-API-KEY", key}, {"Content-Type", "application/json"}},
                          .body = json_io::dump(body),
                          .timeout = o.timeout,
                          .max_body_bytes = kMaxSearchAnswer};
  auto exchange = [&]() -> http::Response {
    http::Response r = http::send(req);
    if (r.status == 429) {
      const std::string after = r.header("Retry-After");
      throw net_retry::RateLimitError("Serper image search is rate-limited (HTTP 429).",
                                      after.empty() ? std::nullopt : std::optional<Json>(after));
    }
    return r;
  };
  const http::Response r =
      net_retry::call_with_retry(exchange, {.retries = o.retries, .sleeper = o.sleeper});
  if (r.status == 401)
    throw ImageSearchError(
        "Serper rejected the API key (HTTP 401). Check the Serper key in Settings.");
  if (r.status != 200)
    throw ImageSearchError("Serper image search failed (HTTP " + std::to_string(r.status) +
                           "): " + http::error_text(r.body, key, 200));
  const Json answer = r.json();
  std::vector<ImageSearchHit> hits;
  if (answer.is_object() && answer.contains("images") && answer["images"].is_array()) {
    for (const Json& item : answer["images"]) {
      if (!item.is_object()) continue;
      ImageSearchHit hit{.title = text_of(item, "title"),
                         .image_url = text_of(item, "imageUrl"),
                         .width = int_of(item, "imageWidth"),
                         .height = int_of(item, "imageHeight"),
                         .thumbnail_url = text_of(item, "thumbnailUrl"),
                         .source_domain = text_of(item, "domain"),
                         .page_url = text_of(item, "link")};
      if (hit.image_url.empty() || hit.page_url.empty()) continue;
      if (hit.source_domain.empty()) {
        if (auto parts = split_url(hit.page_url)) hit.source_domain = parts->host;
      }
      hits.push_back(std::move(hit));
    }
  }
  log_line(o.log, "    Image search '" + q + "': " + std::to_string(hits.size()) + " results.");
  return hits;
}

bool host_in_domain(std::string_view host, std::string_view domain) {
  const std::string h = norm_domain(host);
  const std::string d = norm_domain(domain);
  if (d.empty() || h.size() < d.size()) return false;
  if (h == d) return true;
  return h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.';
}

std::vector<ImageSearchHit> pick_relevant(const std::vector<ImageSearchHit>& images,
                                          const PickOptions& o) {
  std::vector<std::string> blocked = STOCK_PHOTO_DOMAINS;
  blocked.insert(blocked.end(), SOCIAL_DOMAINS.begin(), SOCIAL_DOMAINS.end());
  for (const std::string& d : o.exclude_domains)
    if (!norm_domain(d).empty()) blocked.push_back(d);
  std::vector<ImageSearchHit> picked;
  std::set<std::string> picked_domains;
  for (const ImageSearchHit& hit : images) {
    if (picked.size() >= o.count) break;
    if (o.used_image_urls.count(hit.image_url)) continue;
    const std::string domain = norm_domain(hit.source_domain);
    if (std::any_of(blocked.begin(), blocked.end(),
                    [&](const std::string& b) { return host_in_domain(domain, b); }))
      continue;
    if (hit.width > 0 && hit.height > 0 && (hit.width < o.min_width || hit.height < o.min_height))
      continue;
    if (!domain.empty() && !picked_domains.insert(domain).second) continue;
    picked.push_back(hit);
  }
  return picked;
}

std::optional<DownloadedImage> download_image(std::string_view image_url,
                                              const DownloadOptions& o) {
  try {
    const std::string url = unicode::strip(image_url);
    if (!is_web(split_url(url))) return std::nullopt;
    http::Headers headers = {
        {"User-Agent", kBrowserAgent},
        {"Accept", "image/avif,image/webp,image/apng,image/*,*/*;q=0.8"},
        {"Accept-Language", "en-US,en;q=0.9"},
    };
    if (const auto page = split_url(o.page_url); is_web(page))
      headers.emplace_back("Referer", page->scheme + "://" + page->host +
                                          (page->port.empty() ? "" : ":" + page->port) + "/");
    http::Response r = http::send({.url = url,
                                   .headers = std::move(headers),
                                   .timeout = o.timeout,
                                   .follow_redirects = true,
                                   .max_body_bytes = o.max_bytes,
                                   .allow_destination = o.allow_destination});
    if (r.status != 200 || r.body.empty()) return std::nullopt;
    std::string type = r.content_type();
    type = ascii::lower(unicode::strip(type.substr(0, type.find(';'))));
    if (!type.starts_with("image/")) return std::nullopt;
    // The bytes decide what they are: a server may call anything an image.
    const auto info = image_bytes::check(r.body, {.max_pixels = o.max_pixels});
    return DownloadedImage{std::move(r.body), std::string(image_bytes::mime_type(info.kind))};
  } catch (...) {
    return std::nullopt;
  }
}

std::string resize_max(std::string_view image_bytes, const ResizeOptions& o) {
  try {
    if (o.max_width <= 0 || o.max_height <= 0) return std::string(image_bytes);
    const auto kind = image_bytes::sniff(image_bytes);
    const pixel_budget::StepRoom room(2);  // the picture and its resized copy
    Magick::Image image = image_bytes::decode(image_bytes);
    image.autoOrient();
    const auto w = static_cast<double>(image.columns());
    const auto h = static_cast<double>(image.rows());
    if (w <= o.max_width && h <= o.max_height) return std::string(image_bytes);
    const double ratio = std::min(o.max_width / w, o.max_height / h);
    Magick::Geometry size(static_cast<std::size_t>(std::max(1L, std::lround(w * ratio))),
                          static_cast<std::size_t>(std::max(1L, std::lround(h * ratio))));
    size.aspect(true);
    if (image.colorSpace() != Magick::sRGBColorspace) image.colorSpace(Magick::sRGBColorspace);
    image.filterType(Magick::LanczosFilter);
    image.resize(size);
    image.strip();  // the pixels are upright now: no orientation tag may turn them again
    image.depth(8);
    if (kind == image_bytes::Kind::Png) {
      image.magick("PNG");
    } else if (kind == image_bytes::Kind::Webp) {
      image.magick("WEBP");
      image.quality(90);
    } else {
      if (image.matte()) {
        Magick::Image canvas(Magick::Geometry(image.columns(), image.rows()),
                             Magick::Color("white"));
        canvas.composite(image, 0, 0, Magick::OverCompositeOp);
        image = canvas;
      }
      image.type(Magick::TrueColorType);
      image.magick("JPEG");
      image.quality(90);
      image.defineValue("jpeg", "optimize-coding", "true");
    }
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
  } catch (const std::exception&) {
    return std::string(image_bytes);
  }
}

std::string caption_html(std::string_view source_domain, std::string_view page_url) {
  const std::string page = unicode::strip(unicode::sanitize(page_url));
  const auto parts = split_url(page);
  const std::string href = is_web(parts) ? page : "#";
  std::string text = unicode::strip(unicode::sanitize(source_domain));
  if (text.empty() && parts) text = parts->host;
  text = unicode::strip(without_www(unicode::strip(text)));
  if (text.empty()) text = "the source";
  return "Photo source: <a href=\"" + html_entities::escape(href) +
         "\" target=\"_blank\" rel=\"nofollow noopener noreferrer\">" +
         html_entities::escape(text, false) + "</a>";
}

}  // namespace real_image_search
