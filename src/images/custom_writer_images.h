#pragma once
// The Custom Writer's article images: cutting a finished article into the
// sections that can carry a picture, the plain prose and alt text of each
// section, and the WebP re-encoding of a finished image.
//
// The article HTML is cut with regular expressions only, never parsed and
// re-serialised: joining the chunks of a section list gives the article back
// byte for byte.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "images/image_overlay.h"
#include "images/image_provider.h"
#include "images/image_step.h"
#include "images/real_image_search.h"
#include "publishing/wp_client.h"
#include "support/config_manager.h"
#include "support/log.h"
#include "support/timing.h"

namespace custom_writer {

// One section of an article: the heading's plain text (tags removed, entities
// left as written; empty for a chunk that never gets an image) and the chunk,
// which begins with the whole heading element.
struct Section {
  std::string heading;
  std::string chunk;
  bool operator==(const Section&) const = default;
};
using SectionList = std::vector<Section>;

// The h2 sections; index 0 is the text before the first h2 (possibly empty).
SectionList sections(std::string_view html);
// The h3 ideas before the FAQ or closing h2; every h3 that is a question or not
// imageable, and the closing part as one chunk, get an empty heading.
SectionList idea_sections(std::string_view html);
// Whether a heading names something that can be pictured.
bool imageable(std::string_view heading);
// k positions spread over n candidates (0 first, ascending); all of them when
// k >= n, none when k <= 0.
std::vector<std::size_t> pick_evenly(std::size_t n, long k);
// The section indices that the spread positions name in body_idx, ascending.
std::vector<std::size_t> pick_sections(const std::vector<std::size_t>& body_idx, long k);

// A section chunk as plain prose of at most max_chars characters: scripts,
// styles and the leading heading removed, entities decoded, white space
// collapsed, and the heading dropped when the prose starts by repeating it.
std::string section_context(std::string_view chunk, std::string_view heading = "",
                            std::size_t max_chars = 700);
// Up to max_items sentence-like samples (20 to 240 characters) of the prose.
std::vector<std::string> context_samples(std::string_view context, std::size_t max_items = 4);
// The text shortened to at most max_chars characters at a sentence end (past
// 40 % of the length, without the final mark) or else at a blank.
std::string truncate_at_boundary(std::string_view text, std::size_t max_chars);
// The alt text of the idx-th (from 1) section's image: "<heading> - <keyphrase>",
// or the heading alone when the keyphrase already holds it.
std::string alt_for_index(std::string_view keyphrase, std::string_view section_heading, long idx);
// A new, visibly different prompt for a retry of an image the browser
// back-end refused: the scene rebuilt from the section's prose with
// age-related words neutralised and the camera angle of the attempt (from 1).
std::string flow_safe_retry_prompt(std::string_view base_prompt, std::string_view heading,
                                   std::string_view context, long attempt,
                                   std::string_view style_hint = "", bool hero = false);
// Plain text: tags and lower-case named / decimal references removed.
std::string plain(std::string_view html, std::size_t limit = 220);

// The bytes to upload, the content type and the file extension (no dot).
struct EncodedImage {
  std::string bytes;
  std::string content_type;
  std::string extension;
};

struct WebpOptions {
  int quality = 80;
  LogCallback log;
};

// The image re-encoded as WebP (upright, metadata dropped, transparency kept)
// when that is smaller; otherwise, or when it cannot be converted, the input
// bytes with the type and extension their own signature names. The colour is
// encoded at the encoder's method 6 and the alpha plane by webp_writer's own
// lossless coder: with the decoded picture, at most two copies of its pixels
// at 8 bytes a pixel, in time linear in their count (webp_writer.h). A WebP
// that cannot beat the bytes it would replace is given up as soon as that is
// known (after its alpha plane, else when the encoder starts to write it).
EncodedImage to_webp(std::string_view data, const WebpOptions& options = {});
// The type and extension of bytes as they are ("image/jpeg"/"jpg" when unknown).
EncodedImage as_is(std::string_view data);
// The same for a picture finished in memory: encoded from its pixels (no
// JPEG written and decoded again on the way), and compared with the bytes
// the finishing steps would have written, which are used when the WebP is
// not smaller. A picture no step changed is its input bytes.
EncodedImage to_webp(const image_overlay::FinishedPicture& picture,
                     const WebpOptions& options = {});
EncodedImage as_is(const image_overlay::FinishedPicture& picture);

// ---------------------------------------------------------------------------
// The article's AI images

struct Size {
  int width;
  int height;
};
inline constexpr Size BODY_PORTRAIT{1000, 1333};
inline constexpr Size BODY_LANDSCAPE{1024, 576};

// Topics of niches whose readers save pictures as pins (plain containment).
inline constexpr const char* PIN_NICHES[] = {"recipe", "idea",    "decor",  "tattoo",
                                             "outfit", "diy",     "craft",  "nail",
                                             "hair",   "wedding", "garden", "food"};
// Whether the topic asks for portrait body images.
bool wants_pin_images(std::string_view topic);
// The look of a caption drawn on a finished image: at "center" (a hero's
// title) up to three large lines; elsewhere up to four smaller ones, kept clear
// of the watermark's strip when the image gets one.
image_overlay::OverlayOptions caption_overlay_options(const std::string& position,
                                                      bool watermarked);

// Recipe articles: whether the article is a recipe (a recipe card can be read
// from it, or the title or topic says recipe and the h2 headings name both the
// ingredients and the method), the dish named by title or topic, the look, the
// finished-dish prompt, the prompt of a body image by its role ("prep",
// "action", "serving"), the body-section filter and the body-section choice.
bool is_recipe_article(std::string_view title, std::string_view topic, std::string_view html);
std::string recipe_dish_name(std::string_view title, std::string_view topic);
std::string recipe_look(std::string_view topic, std::string_view style_hint);
std::string recipe_finished_prompt(std::string_view title, std::string_view topic,
                                   std::string_view style_hint, bool closeup = false);
std::string recipe_body_prompt(std::string_view title, std::string_view topic,
                               std::string_view heading, std::string_view role,
                               std::string_view style_hint);
bool recipe_body_imageable(std::string_view heading);
std::vector<std::size_t> pick_recipe_body_indices(const SectionList& secs,
                                                  const std::vector<std::size_t>& body_idx, long k);

// The site the images go to.
struct ImageSite {
  std::string wp_site_url;
  std::string wp_username;
  std::string wp_app_password;
};

// One picture asked of the AI prompt writer.
struct PromptRequest {
  std::string api_key;
  std::string model;
  std::string topic;
  std::string heading;  // a section heading or the topic
  std::vector<std::string> samples;
  std::string style_hint;
  std::string extra_instructions;
  bool pinterest_mode = false;
};

struct PromptSection {
  std::string heading;
  std::string context;
  std::vector<std::string> samples;
};

// Every body picture of an article, asked in one request.
struct BatchPromptRequest {
  std::string api_key;
  std::string model;
  std::string topic;
  std::vector<PromptSection> sections;
  std::string style_hint;
  bool diversify = false;
  std::string extra_instructions;
  bool pinterest_mode = false;
};

using image_step::MediaUpload;

// What the article image step calls outside itself. The prompt writers live
// above this library (the chat client), so the caller hands them in; without
// them every prompt is the rule-based one. Generation and upload default to
// the image back-ends and the WordPress client; tests replace all of them.
struct ImageHooks {
  // The model that writes image prompts, or nullopt for rule-based prompts.
  std::function<std::optional<std::string>(const config_manager::Config&)> prompt_model;
  std::function<std::string(const PromptRequest&)> write_prompt;
  // One prompt per section, in order.
  std::function<std::vector<std::string>(const BatchPromptRequest&)> write_prompts;
  std::function<std::string(const config_manager::Config&, std::string_view prompt,
                            const image_provider::GenerateOptions&)>
      generate;
  std::function<wp_client::UploadedMedia(const MediaUpload&)> upload;
  timing::Sleeper sleep;  // empty: the real sleep
};

struct ArticleImageOptions {
  long total_images = 1;  // the hero included
  LogCallback log;
  ImageHooks hooks;
};

struct ArticleImages {
  std::optional<std::int64_t> featured_id;
  std::string hero_url;
  std::string html;  // the article with a figure after each illustrated heading
};

// Makes the hero (the featured image) and the body images of one finished
// article, uploads them and places a figure for each body image. Never throws
// for an image problem: every image's failure is logged, retried where it can
// be, and the article keeps every image that worked.
ArticleImages generate_for_article(const config_manager::Config& cfg, const ImageSite& site,
                                   std::string_view title, std::string_view topic,
                                   std::string_view content_html,
                                   const ArticleImageOptions& options = {});

// ---------------------------------------------------------------------------
// Real photos

// What the real-photo slot finder calls outside itself (tests replace them);
// empty members use the real image search, download and WordPress upload.
struct PhotoHooks {
  std::function<std::vector<real_image_search::ImageSearchHit>(
      std::string_view key, std::string_view query, const real_image_search::SearchOptions&)>
      search;
  std::function<std::optional<real_image_search::DownloadedImage>(
      std::string_view url, const real_image_search::DownloadOptions&)>
      download;
  std::function<wp_client::UploadedMedia(const MediaUpload&)> upload;
};

// The per-article values of the real-photo variant; used_urls grows with
// every photo tried for upload, so no photo is offered to two slots.
struct PhotoSlots {
  const config_manager::Config& cfg;
  ImageSite site;
  std::string serper_key;
  bool cc_only = false;
  bool hide_credit = false;
  std::string site_domain;
  std::set<std::string> used_urls;
  LogCallback log;
  PhotoHooks hooks;
};

struct FoundPhoto {
  std::optional<wp_client::UploadedMedia> media;
  std::string source_domain;
  std::string page_url;
  int width = 0;  // of the uploaded bytes; 0 when unreadable
  int height = 0;
};

// One credited real photo for one slot: searched, filtered, and the candidates
// tried in the search's order until one downloads and uploads. An empty
// result when none does; a hard search failure is logged and gives the empty
// result too.
FoundPhoto find_one(PhotoSlots& slots, std::string_view query,
                    const std::set<std::string>& exclude_domains = {});

struct RealPhotoOptions {
  long total_images = 1;  // the hero included
  LogCallback log;
  PhotoHooks hooks;
};

// The article illustrated with credited real photos: the hero becomes the
// featured image, each chosen section gets one photo with its credit line. A
// section whose search or upload fails stays without a photo; the others go on.
ArticleImages generate_for_article_real_photos(const config_manager::Config& cfg,
                                               const ImageSite& site, std::string_view title,
                                               std::string_view topic,
                                               std::string_view content_html,
                                               const RealPhotoOptions& options = {});

// The figure of one body image (a line break on either side).
std::string figure_html(const wp_client::UploadedMedia& upload, std::string_view alt, Size size);

}  // namespace custom_writer
