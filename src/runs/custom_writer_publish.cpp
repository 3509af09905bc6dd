// The publish step of every Custom Writer job: the finished article to the
// post the WordPress client creates.
#include "runs/custom_writer_publish.h"

#include <optional>

#include "publishing/custom_writer_blocks.h"
#include "publishing/wp_client.h"

namespace custom_writer {

namespace {

// A profile value in its text form: texts as they are, numbers in decimal,
// absent or null as "".
std::string profile_text(const Json& site, const char* key) {
  if (!site.is_object() || !site.contains(key)) return {};
  const Json& v = site.at(key);
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

std::string post_markup(const PublishRequest& req, bool* is_blocks) {
  std::string markup = custom_writer_blocks::article_post_markup(
      req.content_html, {.title = req.title,
                         .image_url = req.hero_url,
                         .author = profile_text(req.site_cfg, "wp_username")});
  // Sanitised HTML holds no comment, so only blocks open with a delimiter.
  if (is_blocks) *is_blocks = markup.starts_with("<!-- wp:");
  return markup;
}

Json wp_publish(const PublishRequest& req) {
  const Json& site = req.site_cfg;
  bool is_blocks = false;
  std::string markup = post_markup(req, &is_blocks);
  std::string status = req.post_status;
  if (status.empty()) status = profile_text(site, "wp_status");
  if (status.empty()) status = "draft";
  std::string category = req.category_id;
  if (category.empty() || category == "0") category = profile_text(site, "wp_category_id");
  std::optional<std::int64_t> featured;
  if (req.featured_media.is_number_integer()) featured = req.featured_media.get<std::int64_t>();
  const wp_client::PublishedPost post =
      wp_client::publish_post(profile_text(site, "wp_site_url"), profile_text(site, "wp_username"),
                              profile_text(site, "wp_app_password"),
                              {.title = req.title,
                               .content_html = std::move(markup),
                               .status = status,
                               .category_id = category,
                               .slug = req.slug,
                               .raw_blocks = is_blocks,
                               .featured_media = featured,
                               .focus_keyphrase = req.focus_keyphrase,
                               .meta_description = req.meta_description});
  return wp_client::to_json(post);
}

}  // namespace custom_writer
