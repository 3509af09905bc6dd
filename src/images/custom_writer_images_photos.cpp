// Real photos for an article: one credited photo per slot, found by image
// search and uploaded to the site's Media Library.
#include <Magick++.h>

#include <exception>
#include <string>

#include "images/custom_writer_images.h"
#include "images/image_bytes.h"
#include "images/real_image_search.h"
#include "support/json_io.h"
#include "support/unicode.h"

namespace custom_writer {

namespace {

long quality_setting(const Json& v) {
  long n = 0;
  if (v.is_number()) n = static_cast<long>(v.get<double>());
  if (v.is_string()) {
    try {
      n = std::stol(unicode::strip(v.get<std::string>()));
    } catch (const std::exception&) {
      n = 0;
    }
  }
  return n == 0 ? 82 : n;
}

}  // namespace

FoundPhoto find_one(PhotoSlots& slots, std::string_view query,
                    const std::set<std::string>& exclude_domains) {
  const LogCallback log = slots.log ? slots.log : LogCallback([](const std::string&) {});
  std::vector<real_image_search::ImageSearchHit> hits;
  try {
    const real_image_search::SearchOptions o{.num = 15, .cc_only = slots.cc_only, .log = log};
    hits = slots.hooks.search ? slots.hooks.search(slots.serper_key, query, o)
                              : real_image_search::search_images(slots.serper_key, query, o);
  } catch (const real_image_search::ImageSearchError& e) {
    log(std::string("    Image search failed (") + e.what() + ").");
    return {};
  }
  std::set<std::string> exclude = exclude_domains;
  if (!slots.site_domain.empty()) exclude.insert(slots.site_domain);
  const auto candidates = real_image_search::pick_relevant(
      hits, {.count = 6, .exclude_domains = exclude, .used_image_urls = slots.used_urls});
  const Json top = slots.cfg.snapshot();
  for (const auto& hit : candidates) {
    const real_image_search::DownloadOptions d{.page_url = hit.page_url};
    auto got = slots.hooks.download ? slots.hooks.download(hit.image_url, d)
                                    : real_image_search::download_image(hit.image_url, d);
    if (!got || got->bytes.empty()) continue;
    std::string bytes = real_image_search::resize_max(got->bytes, {1200, 1200});
    int width = 0, height = 0;
    try {
      const auto checked = image_bytes::check(bytes);
      width = static_cast<int>(checked.width);
      height = static_cast<int>(checked.height);
    } catch (const std::exception&) {
      width = height = 0;
    }
    EncodedImage enc;
    const auto webp = top.is_object() ? top.find("image_webp_enabled") : top.end();
    if (!top.is_object() || webp == top.end() || json_io::truthy(*webp)) {
      const auto q = top.is_object() && top.contains("image_webp_quality")
                         ? top["image_webp_quality"]
                         : Json();
      enc = to_webp(bytes, {.quality = static_cast<int>(quality_setting(q)), .log = log});
    } else {
      enc = as_is(bytes);  // the type and extension follow the bytes
    }
    slots.used_urls.insert(hit.image_url);
    const std::string words = hit.title.empty() ? std::string(query) : hit.title;
    std::string name = unicode::prefix(wp_client::slugify(words), 60);
    if (name.empty()) name = "photo";
    MediaUpload up{.site_url = slots.site.wp_site_url,
                   .username = slots.site.wp_username,
                   .app_password = slots.site.wp_app_password,
                   .bytes = enc.bytes,
                   .filename = name + "." + enc.extension,
                   .content_type = enc.content_type,
                   .alt_text = unicode::prefix(unicode::strip(words), 120),
                   .caption_html = slots.hide_credit ? std::string()
                                                     : real_image_search::caption_html(
                                                           hit.source_domain, hit.page_url)};
    try {
      wp_client::UploadedMedia media =
          slots.hooks.upload
              ? slots.hooks.upload(up)
              : wp_client::upload_media(up.site_url, up.username, up.app_password, up.bytes,
                                        up.filename, up.content_type,
                                        {.alt_text = up.alt_text, .caption_html = up.caption_html});
      return {media, hit.source_domain, hit.page_url, width, height};
    } catch (const wp_client::WPError& e) {
      log("    Upload failed for " + hit.source_domain + " photo (" + e.what() + "); trying next.");
    }
  }
  return {};
}

}  // namespace custom_writer
