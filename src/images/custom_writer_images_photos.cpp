// Real photos for an article: one credited photo per slot, found by image
// search and uploaded to the site's Media Library.
// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>

#include "images/custom_writer_images.h"
#include "images/image_bytes.h"
#include "images/image_overlay.h"
#include "images/real_image_search.h"
#include "support/html_entities.h"
#include "support/json_io.h"
#include "support/regex.h"
#include "support/settings_keys.h"
#include "support/unicode.h"

namespace custom_writer {

namespace {

}  // namespace

// Fills an article's photo slots from image search, the hero first and then body sections.
// find_one takes one query through search, filtering, download, resizing, encoding and upload, and
// returns the first candidate that uploads. generate_for_article_real_photos calls it through a
// wrapper that turns exceptions into an empty result, then inserts the figures into the section
// chunks and joins them again. PhotoSlots carries the settings and the set of used image URLs from
// slot to slot, so the slots have to run one after another for that set to keep a URL from being
// picked twice.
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
  // Copied because the site's own domain is added for this search, which keeps the article from
  // taking photos already published there.
  std::set<std::string> exclude = exclude_domains;
  if (!slots.site_domain.empty()) exclude.insert(slots.site_domain);
  // Up to six candidates are kept out of the fifteen requested hits, so a failed download or
  // upload still leaves others to try.
  const auto candidates = real_image_search::pick_relevant(
      hits, {.count = 6, .exclude_domains = exclude, .used_image_urls = slots.used_urls});
  const Json top = slots.cfg.snapshot();
  for (const auto& hit : candidates) {
    const real_image_search::DownloadOptions d{.page_url = hit.page_url};
    auto got = slots.hooks.download ? slots.hooks.download(hit.image_url, d)
                                    : real_image_search::download_image(hit.image_url, d);
    // A failed download is skipped before its URL is recorded as used, so a later slot may still
    // try it.
    if (!got || got->bytes.empty()) continue;
    std::string bytes = real_image_search::resize_max(got->bytes, {1200, 1200});
    int width = 0, height = 0;
    // Measured after resizing, so the numbers describe the scaled picture. Unreadable bytes do not
    // drop the candidate: both sizes become 0, and photo_figure then leaves out the width and
    // height attributes.
    try {
      const auto checked = image_bytes::check(bytes);
      width = static_cast<int>(checked.width);
      height = static_cast<int>(checked.height);
    } catch (const std::exception&) {
      width = height = 0;
    }
    EncodedImage enc;
    if (settings_keys::flag(top, "image_webp_enabled")) {
      enc = to_webp(bytes, {.quality = settings_keys::webp_quality(top), .log = log});
    } else {
      enc = as_is(bytes);  // the type and extension follow the bytes
    }
    // Recorded before the upload is attempted, so an image whose upload fails is not offered to
    // later slots either.
    slots.used_urls.insert(hit.image_url);
    const std::string words = hit.title.empty() ? std::string(query) : hit.title;
    // The slug can come out empty when the words hold nothing it can use, and the file still needs
    // a name before its extension.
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
      // Only a WPError moves on to the next candidate. Other exceptions leave find_one and end the
      // search for this slot in the caller's wrapper.
      log("    Upload failed for " + hit.source_domain + " photo (" + e.what() + "); trying next.");
    }
  }
  return {};
}

namespace {

std::string attr_text(std::string_view v) { return html_entities::escape(v, true); }

// Both url and alt are escaped here, but caption goes in as markup, so callers must pass finished
// HTML. Without an id the class attribute stays and is empty.
std::string photo_figure(const std::string& url, const std::string& alt, int width, int height,
                         const std::optional<std::int64_t>& id, const std::string& caption) {
  std::string img = "<img src=\"" + attr_text(url) + "\" alt=\"" + attr_text(alt) + "\"";
  // Both sizes must be known; 0 stands for a picture that could not be measured.
  if (width != 0 && height != 0)
    img += " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"";
  img += " class=\"" + (id ? "wp-image-" + std::to_string(*id) : std::string()) + "\"/>";
  return "\n<figure class=\"wp-block-image size-large\">" + img +
         (caption.empty() ? "" : "<figcaption>" + caption + "</figcaption>") + "</figure>\n";
}

}  // namespace

// Returns the article with its figures, plus the hero's media id and URL. The hero is not written
// into the HTML. Missing photos are logged and do not stop the run.
ArticleImages generate_for_article_real_photos(const config_manager::Config& cfg,
                                               const ImageSite& site, std::string_view title,
                                               std::string_view topic,
                                               std::string_view content_html,
                                               const RealPhotoOptions& options) {
  const LogCallback log = options.log ? options.log : LogCallback([](const std::string&) {});
  // Starts with the original content, so each early return below hands the article back unchanged,
  // with the hero fields set if that upload already succeeded.
  ArticleImages out{std::nullopt, "", std::string(content_html)};
  const Json top = cfg.snapshot();
  const std::string key = settings_keys::text(top, "serper_api_key");
  if (key.empty()) {
    log("  Skipping real photos: no Serper API key set in Settings (image search).");
    return out;
  }
  const Json cw = settings_keys::options(top);
  PhotoSlots slots{.cfg = cfg, .site = site};
  slots.serper_key = key;
  slots.cc_only = settings_keys::option_flag(cw, "real_photo_cc_only");
  slots.hide_credit = settings_keys::option_flag(cw, "real_photo_hide_credit");
  slots.site_domain = image_overlay::domain_only(site.wp_site_url);
  slots.log = log;
  slots.hooks = options.hooks;

  const long total = std::max(0L, options.total_images);
  log("  Real-photo count: " + std::to_string(total) + " (hero + " +
      std::to_string(std::max(0L, total - 1)) +
      " body photos, sourced from Google Images through the Serper image search" +
      (slots.cc_only ? " \u2014 Creative Commons filter on" : "") + ").");
  if (total == 0) return out;

  // Every slot is searched on its own: a failed search leaves that slot empty.
  const auto find = [&](const std::string& query) -> FoundPhoto {
    // find_one handles search and upload errors itself; this catches what escapes from the other
    // steps, such as filtering or encoding.
    try {
      return find_one(slots, query);
    } catch (const std::exception& e) {
      log(std::string("    Image search failed (") + e.what() + ").");
    }
    return {};
  };

  long made = 0;
  const std::string hero_query = unicode::strip(!title.empty() ? title : topic);
  log("  Searching hero photo for: " + hero_query);
  const FoundPhoto hero = find(hero_query);
  // An upload that reports no source URL counts as no hero, since there would be nothing to link
  // to.
  if (hero.media && hero.media->source_url && !hero.media->source_url->empty()) {
    out.featured_id = hero.media->id;
    out.hero_url = *hero.media->source_url;
    made = 1;
    log("    Hero photo uploaded (media " + wp_client::media_id_text(*hero.media) +
        "), credited to " + hero.source_domain + ".");
  } else {
    log("  No usable hero photo found; publishing without a featured image.");
  }
  // A missing hero passes its share on to the body: with total 4, a found hero leaves 3 body
  // photos and a failed one leaves 4.
  const long remaining = total - made;
  if (remaining <= 0) return out;

  std::size_t ideas = 0;
  for (const auto& s : idea_sections(content_html)) ideas += !s.heading.empty();
  // idea_sections blanks the headings that are questions or unsuited to a photo, so only usable
  // third-level headings count. With fewer than three of them the article is cut at its
  // second-level headings instead.
  const bool idea_mode = ideas >= 3;
  const SectionList secs = idea_mode ? idea_sections(content_html) : sections(content_html);
  if (idea_mode)
    log("  Placing photos on " + std::to_string(ideas) + " ideas, not section wrappers.");
  std::vector<std::size_t> body_idx;
  // An empty heading is not imageable, so the text before the first heading and the closing part
  // of idea mode get no photo.
  for (std::size_t i = 0; i < secs.size(); ++i)
    if (imageable(secs[i].heading)) body_idx.push_back(i);
  if (body_idx.empty()) return out;

  struct Placed {
    std::string url, alt, caption;
    std::optional<std::int64_t> id;
    int width = 0, height = 0;
  };
  // Keyed by index into secs, which lets the rebuild loop match each figure to its chunk.
  std::map<std::size_t, Placed> placed;
  std::set<std::size_t> chosen;
  // Six usable sections at indexes 1, 3, 5, 7, 9, 11 with 3 photos remaining give positions 0, 2,
  // 4, so sections 1, 5 and 9 are searched.
  for (std::size_t i : pick_sections(body_idx, remaining)) chosen.insert(i);
  for (std::size_t i : chosen) {
    const Section& sec = secs[i];
    const std::string label = sec.heading.empty() ? std::string(topic) : sec.heading;
    // The topic is added to keep a short heading on subject: "Cozy Corners" with topic "bedroom
    // ideas" searches for "Cozy Corners bedroom ideas".
    const std::string query = sec.heading.empty()
                                  ? std::string(topic)
                                  : unicode::strip(sec.heading + " " + std::string(topic));
    log("  Searching photo for section: " + label);
    const FoundPhoto p = find(query);
    if (p.media && p.media->source_url && !p.media->source_url->empty()) {
      // The alt text in the article comes from heading and topic, while the one stored with the
      // upload comes from the photo's title. The caption follows the same hide_credit choice in
      // both places.
      placed[i] = {*p.media->source_url,
                   alt_for_index(topic, sec.heading, static_cast<long>(i) + 1),
                   slots.hide_credit ? std::string()
                                     : real_image_search::caption_html(p.source_domain, p.page_url),
                   p.media->id,
                   p.width,
                   p.height};
      ++made;
      log("    Photo uploaded (media " + wp_client::media_id_text(*p.media) + ")" +
          (slots.hide_credit ? std::string(".") : ", credited to " + p.source_domain + "."));
    } else {
      log("    No usable photo found for \u201c" + label + "\u201d; section left without one.");
    }
  }
  std::string rebuilt;
  // Walks all sections, including those without a photo, because the chunks together make up the
  // article and a skipped one would lose its text.
  for (std::size_t i = 0; i < secs.size(); ++i) {
    std::string chunk = secs[i].chunk;
    auto it = placed.find(i);
    if (it != placed.end()) {
      const Placed& p = it->second;
      const std::string fig = photo_figure(p.url, p.alt, p.width, p.height, p.id, p.caption);
      // A chunk begins with its own heading element, so the figure lands between heading and body.
      // If no heading matches, the figure goes in front of the chunk.
      if (auto m = rx::cached(R"((<h[23]\b[^>]*>.*?</h[23]>))", rx::I | rx::S).match(chunk))
        chunk.insert(m->end(), fig);
      else chunk = fig + chunk;
    }
    rebuilt += chunk;
  }
  log("  Real photos done: " + std::to_string(made) + " of " + std::to_string(total) +
      " requested.");
  out.html = std::move(rebuilt);
  return out;
}

}  // namespace custom_writer
