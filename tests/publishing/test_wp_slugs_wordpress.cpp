// Slugs predicted for non-Latin topics are the slugs a real WordPress stores:
// WordPress percent-encodes a non-ASCII slug (lower-case hex) and keeps at
// most 200 encoded characters, so the prediction must already fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "publishing/wp_client.h"
#include "support/http.h"
#include "support/unicode.h"
#include "wp_test_site.h"
#include "writing/custom_writer_seo.h"

namespace {

// Each topic makes a round trip: a slug is predicted from it, a post is published under that slug,
// and the post is read back over REST to compare what the site kept. Each assertion guards the
// step after it, so the first language to fail one ends the test and later languages are not
// tried. Only the final comparison lets the loop go on.
TEST(WordPressSlugs, LongNonLatinSlugsComeBackAsPredicted) {
  const auto state = wp_test_site::load_state();
  if (!state) GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\")";
  const std::string url = (*state)["url"], user = (*state)["admin_user"],
                    password = (*state)["admin_password"];
  std::mt19937 gen{std::random_device{}()};
  const std::string tag = std::to_string(gen() % 1000000);
  struct Case {
    const char* lang;
    std::string topic;
  } cases[] = {
      {"ru", "Полное руководство по выращиванию томатов в теплице для начинающих садоводов " + tag},
      {"th", "วิธีปลูกมะเขือเทศในเรือนกระจกสำหรับผู้เริ่มต้นอย่างละเอียดทุกขั้นตอนตั้งแต่เมล็ดจนถึงการเก็บเกี่ยว" + tag},
      {"ar", "دليل شامل لزراعة الطماطم في البيوت المحمية للمبتدئين خطوة بخطوة " + tag},
      {"hi", "ग्रीनहाउस में टमाटर उगाने की पूरी गाइड शुरुआती बागवानों के लिए " + tag},
  };
  for (const auto& c : cases) {
    const std::string slug = custom_writer::smart_slug(c.topic, {.max_words = 12, .lang = c.lang});
    ASSERT_FALSE(slug.empty()) << c.lang;
    // A Cyrillic letter is two UTF-8 bytes and so six encoded characters, which leaves room for 33
    // of them; a Thai letter takes nine, so 22 fit.
    ASSERT_LE(http::url_encode(slug).size(), 200u) << c.lang;
    const auto post = wp_client::publish_post(
        url, user, password, {.title = c.topic, .content_html = "<p>x</p>", .slug = slug});
    ASSERT_TRUE(post.id.has_value()) << c.lang;
    const auto r = wp_client::request(
        "GET", url + "/wp-json/wp/v2/posts/" + std::to_string(*post.id) + "?context=edit",
        wp_client::auth_header(user, password));
    ASSERT_EQ(r.status, 200);
    const Json stored = Json::parse(r.body);
    const std::string stored_slug = stored["slug"].get<std::string>();
    // The site returns the slug percent-encoded while the prediction is plain UTF-8, so only the
    // decoded form can be compared.
    EXPECT_EQ(http::url_decode(stored_slug), slug) << c.lang << " stored " << stored_slug;
  }
}

}  // namespace
