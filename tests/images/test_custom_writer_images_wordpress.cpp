// An article's images uploaded to a real WordPress (the "wordpress" CTest
// fixture, tests/publishing/wordpress/wp_env.sh): a fake image back-end makes
// the pictures, the real WordPress client uploads them, and the media items
// are read back from what WordPress stored.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <set>
#include <sstream>

#include "image_test_support.h"
#include "images/custom_writer_images.h"
#include "publishing/wp_client.h"
#include "support/regex.h"
#include "test_env.h"
#include "wp_test_site.h"

using config_manager::Config;

namespace {}  // namespace

TEST(ArticleImagesWordPress, EveryImageOfAnArticleIsAStoredMediaItemWithItsAltText) {
  const auto state = wp_test_site::load_state();
  if (!state) {
    GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\") or start "
                    "tests/publishing/wordpress/wp_env.sh and set TORVANE_WP_STATE";
  }
  const std::string url = state->value("url", "");
  const std::string admin = state->value("admin_user", "");
  const std::string admin_password = state->value("admin_password", "");
  const std::string author = state->value("author_user", "");
  const std::string author_password = state->value("author_password", "");
  testkit::FakeTime time;
  wp_client::configure({.sleeper = time.sleeper()});

  // A unique topic, so parallel runs never confuse their uploads.
  const std::string topic = "garden shed " + wp_test_site::unique_tag();
  const std::string article =
      "<p>Why a shed helps.</p>"
      "<h2>Cedar Cladding</h2><p>Warm boards that weather to silver.</p>"
      "<h2>Potting Bench</h2><p>A deep bench under the window.</p>"
      "<h2>Tool Wall</h2><p>Pegboard for every hand tool.</p>"
      "<h2>Conclusion</h2><p>Build it once.</p>";
  Config cfg(Json{{"cf_worker_url", "https://w.test"},
                  {"cf_worker_secret", "s"},
                  {"image_webp_enabled", true},
                  {"image_concurrency", 4}});
  custom_writer::ArticleImageOptions options{.total_images = 4};
  options.hooks.generate = [](const Config&, std::string_view,
                              const image_provider::GenerateOptions&) {
    return image_test::jpeg(320, 180);
  };
  options.hooks.sleep = time.sleeper();
  // No upload hook: the real WordPress client uploads.
  const auto r = custom_writer::generate_for_article(cfg, {url, author, author_password},
                                                     "Garden Shed Ideas", topic, article, options);
  wp_client::configure({});

  ASSERT_TRUE(r.featured_id.has_value());
  const auto auth = wp_client::auth_header(admin, admin_password);
  const auto media = [&](std::int64_t id) {
    const auto got = wp_client::request(
        "GET", url + "/wp-json/wp/v2/media/" + std::to_string(id) + "?context=edit", auth);
    EXPECT_EQ(got.status, 200) << got.body.substr(0, 300);
    return Json::parse(got.body, nullptr, false);
  };

  const Json hero = media(*r.featured_id);
  EXPECT_EQ(hero["alt_text"], topic);
  EXPECT_EQ(hero["source_url"], r.hero_url);

  // Every figure names a media item by its class and address; its alt text
  // is the one WordPress stored.
  const auto figs = rx::cached(R"re(<img src="([^"]*)" alt="([^"]*)"[^>]*class="wp-image-(\d+)")re")
                        .finditer(r.html);
  ASSERT_EQ(figs.size(), 3u) << r.html;
  std::set<std::int64_t> ids{*r.featured_id};
  for (const auto& m : figs) {
    const std::int64_t id = std::stoll(m.str(3));
    SCOPED_TRACE(m.str(0));
    const Json item = media(id);
    EXPECT_EQ(item["source_url"], m.str(1));
    EXPECT_EQ(item["alt_text"], m.str(2));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 4u) << "four distinct media items";
  for (const auto id : ids) {
    const Json item = media(id);
    EXPECT_EQ(item["mime_type"], "image/webp") << "WebP re-encoding is smaller than the JPEG";
    EXPECT_EQ(item["media_type"], "image");
    EXPECT_EQ(item["status"], "inherit");
    const auto file = wp_client::request("GET", item.value("source_url", ""), {});
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body.substr(8, 4), "WEBP");
  }
  EXPECT_NE(r.html.find("alt=\"Cedar Cladding - " + topic + "\""), std::string::npos) << r.html;
}
