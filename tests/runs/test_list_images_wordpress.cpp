// A list article's images uploaded to a real WordPress (the "wordpress"
// CTest fixture, tests/publishing/wordpress/wp_env.sh): a fake Worker on
// loopback makes the pictures, the real WordPress client uploads them, and
// the media items are read back from what WordPress stored.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "../images/image_test_support.h"
#include "fake_server.h"
#include "publishing/wp_client.h"
#include "runs/list_images.h"
#include "test_env.h"
#include "wp_test_site.h"

namespace {

TEST(ListImagesWordPress, TheHeroAndFacetImagesAreStoredMediaItemsOfTheSite) {
  const auto state = wp_test_site::load_state();
  if (!state) {
    GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\") or start "
                    "tests/publishing/wordpress/wp_env.sh and set TORVANE_WP_STATE";
  }
  const std::string url = state->value("url", "");
  const std::string admin = state->value("admin_user", "");
  const std::string admin_password = state->value("admin_password", "");
  testkit::FakeTime time;
  wp_client::configure({.sleeper = time.sleeper()});

  testkit::FakeServer worker;
  worker.on("POST", "/", {testkit::Reply::text(image_test::jpeg(320, 180), 200, "image/jpeg")});
  config_manager::Config cfg(Json{{"generate_ai_images", true},
                                  {"cf_worker_url", worker.base_url()},
                                  {"cf_worker_secret", "s"},
                                  {"ai_written_image_prompts", false},
                                  {"image_webp_enabled", true},
                                  {"watermark_domain", true},
                                  {"watermark_text", "puns.example.com"},
                                  {"overlay_facet_item", true}});
  const Json site{{"wp_site_url", url},
                  {"wp_username", state->value("author_user", "")},
                  {"wp_app_password", state->value("author_password", "")}};
  const std::string topic = "beach puns " + wp_test_site::unique_tag();
  varnisk_client::ListArticle article;
  article.facets.set("Sandy Jokes", {"Shore thing.", "Sea you later."});
  article.facets.set("Nothing Here", {});
  article.facets.set("Wave Lines", {"Long time no sea."});
  std::atomic<bool> quota{false}, stop{false};
  std::vector<std::string> log;
  std::mutex mu;
  const list_images::StepHost host{.cfg = cfg,
                                   .log =
                                       [&](const std::string& l) {
                                         std::lock_guard lock(mu);
                                         log.push_back(l);
                                       },
                                   .quota_exhausted = quota,
                                   .stop_requested = stop};
  const auto r = list_images::generate_ai_images(host, site, topic, article, "k", "m",
                                                 {.sleep = time.sleeper()});
  wp_client::configure({});

  ASSERT_TRUE(r.hero_media_id.has_value());
  ASSERT_EQ(r.facet_images.size(), 2u);
  EXPECT_EQ(log.back(), "  Images done: 3 of 3 requested.");
  const auto auth = wp_client::auth_header(admin, admin_password);
  const auto media = [&](std::int64_t id) {
    const auto got = wp_client::request(
        "GET", url + "/wp-json/wp/v2/media/" + std::to_string(id) + "?context=edit", auth);
    EXPECT_EQ(got.status, 200) << got.body.substr(0, 300);
    return Json::parse(got.body, nullptr, false);
  };
  std::set<std::int64_t> ids{*r.hero_media_id};
  const std::string slug = wp_client::slugify(topic);
  EXPECT_NE(media(*r.hero_media_id).value("source_url", "").find(slug), std::string::npos);
  for (const auto& [facet, img] : r.facet_images) {
    SCOPED_TRACE(facet);
    ASSERT_TRUE(img.id.has_value());
    EXPECT_EQ(img.alt, facet);
    const Json item = media(*img.id);
    EXPECT_EQ(item["source_url"], img.source_url);
    EXPECT_NE(img.source_url.find(slug + "-" + wp_client::slugify(facet)), std::string::npos);
    ids.insert(*img.id);
  }
  EXPECT_EQ(ids.size(), 3u) << "three distinct media items";
  for (const auto id : ids) {
    const Json item = media(id);
    EXPECT_EQ(item["mime_type"], "image/webp");
    EXPECT_EQ(item["media_type"], "image");
    // Stored at the list images' shape.
    EXPECT_EQ(item["media_details"].value("width", 0), 1024);
    EXPECT_EQ(item["media_details"].value("height", 0), 576);
    const auto file = wp_client::request("GET", item.value("source_url", ""), {});
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body.substr(8, 4), "WEBP");
  }
}

}  // namespace
