// One article from the window to the test WordPress (fixture "wordpress"):
// the Generate form filled and its button pressed, the article and its hero
// image made by a fake OpenAI-compatible service, and the post read back from
// what WordPress stored. The post's block markup is written out for the block
// editor check that runs after this test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "custom_writer_tab_fixture.h"
#include "fake_server.h"
#include "publishing/wp_client.h"
#include "runs/custom_writer_publish.h"
#include "wp_test_site.h"

#ifndef TORVANE_CW_POST_FILE
#define TORVANE_CW_POST_FILE ""
#endif

namespace {
namespace fs = std::filesystem;
using cwtest::CustomWriterScreen;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A picture of the window when the developer asks for one
// (TORVANE_SCREENSHOT_CMD is run with the file name).
void screenshot(const std::string& name) {
  const char* cmd = std::getenv("TORVANE_SCREENSHOT_CMD");
  if (!cmd || !*cmd) return;
  const std::string line = std::string(cmd) + " " + name;
  if (std::system(line.c_str()) != 0) ADD_FAILURE() << "screenshot failed: " << line;
}

class GenerateToWordPress : public CustomWriterScreen {
 protected:
  void SetUp() override {
    state = wp_test_site::load_state();
    if (!state) {
      GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\")";
    }
    CustomWriterScreen::SetUp();
  }
  Json get(const std::string& path) {
    const auto r = wp_client::request(
        "GET", state->value("url", "") + path,
        wp_client::auth_header(state->value("admin_user", ""), state->value("admin_password", "")));
    EXPECT_EQ(r.status, 200) << path << ": " << r.body.substr(0, 300);
    return Json::parse(r.body, nullptr, false);
  }
  std::int64_t category(const std::string& name) {
    for (const auto& c :
         wp_client::get_categories(state->value("url", ""), state->value("admin_user", ""),
                                   state->value("admin_password", ""))) {
      if (c.name == name) return c.id;
    }
    ADD_FAILURE() << "no category " << name;
    return 0;
  }

  std::optional<Json> state;
};

// A wrong application password is found before the first paid call: the
// model and the image back-end are never asked, and the run says why with
// the connection test's sentence.
TEST_F(GenerateToWordPress, AWrongPasswordIsFoundBeforeAnyPaidCall) {
  cwtest::FakeAi ai;
  testkit::FakeTime time;
  ai.chat([](const testkit::RecordedRequest&) { return cwtest::FakeAi::chat_reply("{}"); });
  write_config({{"openai_api_key", "sk-test"},
                {"openai_model", "gpt-4o-mini"},
                {"image_provider", "omniroute"},
                {"sites",
                 {{"Test WP",
                   {{"wp_site_url", state->value("url", "")},
                    {"wp_username", state->value("admin_user", "")},
                    {"wp_app_password", "abcd abcd abcd abcd abcd abcd"},
                    {"wp_status", "draft"}}}}},
                {"active_site", "Test WP"},
                {"custom_writer", {{"images_enabled", true}, {"image_count", 2}}}});
  custom_writer_tab::TabServices services = cwtest::ai_services(ai, time);
  services.publish = custom_writer::wp_publish;
  services.check_login = [](const Json& site) {
    return wp_client::refused_login(site.value("wp_site_url", ""), site.value("wp_username", ""),
                                    site.value("wp_app_password", ""));
  };
  auto& t = start(std::move(services));
  type_into(gen().topic, "Crate training " + wp_test_site::unique_tag());
  press_generate();
  wait_for_run_end();
  EXPECT_EQ(ai.chat_calls(), 0u);
  EXPECT_EQ(ai.server.count("/v1/images/generations"), 0u);
  const auto jobs = t.store().get_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["status"], "failed");
  EXPECT_EQ(jobs[0]["error_msg"].get<std::string>().rfind(
                "WordPress refused the user name or application password (HTTP 401)", 0),
            0u)
      << jobs[0].dump();
}

TEST_F(GenerateToWordPress, OneArticleIsPublishedWithItsFieldsAndHeroImage) {
  // A post of an earlier run must not stand in for this one's (only this
  // test writes the file the editor check reads).
  if (const fs::path out = TORVANE_CW_POST_FILE; !out.empty()) fs::remove(out);
  const std::string tag = wp_test_site::unique_tag();
  const std::string title = "Crate Training a Puppy in One Week " + tag;
  const std::string article =
      "{\"title\":\"" + title + "\"}\n" +
      "<p>Crate training gives a puppy a calm place of its own. This guide walks through the "
      "first week, day by day, so the crate becomes a den and not a cage.</p>\n"
      "<h2>Choosing the Right Crate</h2>\n"
      "<p>Pick a crate large enough for the grown dog to stand and turn, with a divider for "
      "now.</p>\n"
      "<ul><li>Wire crates breathe well.</li><li>Plastic crates feel snug.</li></ul>\n"
      "<h2>The First Three Days</h2>\n"
      "<p>Feed meals near the open crate and praise every visit inside.</p>\n"
      "<table><thead><tr><th>Day</th><th>Goal</th></tr></thead><tbody><tr><td>1</td><td>Open "
      "door visits</td></tr><tr><td>2</td><td>Meals inside</td></tr></tbody></table>\n"
      "<h2>Frequently Asked Questions</h2>\n"
      "<h3>How long can a puppy stay in a crate?</h3>\n"
      "<p>About one hour per month of age, plus one.</p>\n"
      "<h2>Conclusion</h2>\n"
      "<p>A week of patient steps makes the crate a place your puppy chooses.</p>";
  const std::string image =
      read_file(fs::path(TORVANE_SOURCE_DIR) / "tests/publishing/data/wp/tiny.jpg");
  ASSERT_FALSE(image.empty());

  cwtest::FakeAi ai;
  testkit::FakeTime time;
  cwtest::Gate gate;
  std::shared_future<void> released = gate.future();
  ai.chat([released, article](const testkit::RecordedRequest&) {
    released.wait();
    return cwtest::FakeAi::chat_reply(article);
  });
  ai.images(image);

  const std::int64_t banana = category("Banana");
  write_config({{"openai_api_key", "sk-test"},
                {"openai_model", "gpt-4o-mini"},
                {"image_provider", "omniroute"},
                {"ai_written_image_prompts", false},
                {"sites",
                 {{"Test WP",
                   {{"wp_site_url", state->value("url", "")},
                    {"wp_username", state->value("admin_user", "")},
                    {"wp_app_password", state->value("admin_password", "")},
                    {"wp_status", "draft"},
                    {"wp_category_id", std::to_string(banana)}}}}},
                {"active_site", "Test WP"},
                {"ui_collapsed", {{"cw_gen_output", true}}},
                {"custom_writer",
                 {{"images_enabled", true},
                  {"image_count", 1},
                  {"image_source_mode", "ai"},
                  {"ai_written_image_prompts", false},
                  {"keyphrase_slug", true}}}});
  custom_writer_tab::TabServices services = cwtest::ai_services(ai, time);
  std::vector<custom_writer::PublishRequest> sent;
  services.publish = [&sent](const custom_writer::PublishRequest& r) {
    sent.push_back(r);
    return custom_writer::wp_publish(r);
  };
  auto& t = start(std::move(services));

  const std::string keyphrase = "crate training puppy " + tag;
  type_into(gen().topic, title);
  type_into(gen().keywords, "puppy crate, crate training");
  gen().status.set("publish");
  gen().focus_on.set(true);
  type_into(gen().focus_kp, keyphrase);
  press_generate();
  wait_for_model_call(ai);
  ASSERT_EQ(ai.chat_calls(), 1u);
  pump();
  EXPECT_EQ(gen().result.cget("-text"), "Generating\u2026");
  screenshot("cw_generate_during.png");
  gate.open();
  wait_for_run_end();
  screenshot("cw_generate_after.png");

  const std::string log = log_text();
  ASSERT_EQ(gen().result.cget("-text").rfind("Published", 0), 0u) << log;
  ASSERT_EQ(sent.size(), 1u) << log;
  const custom_writer::PublishRequest& req = sent[0];
  EXPECT_EQ(req.title, title);
  EXPECT_EQ(req.post_status, "publish");
  EXPECT_EQ(req.category_id, std::to_string(banana));
  EXPECT_EQ(req.slug, wp_client::slugify(keyphrase));
  EXPECT_EQ(req.focus_keyphrase, keyphrase);
  EXPECT_FALSE(req.meta_description.empty());
  ASSERT_FALSE(req.featured_media.is_null()) << log;
  EXPECT_EQ(ai.server.count("/v1/images/generations"), 1u);

  // The job's row: completed with the post.
  const auto jobs = t.store().get_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["status"], "completed") << jobs[0].dump();
  const std::int64_t post_id = jobs[0]["post_id"].get<std::int64_t>();
  ASSERT_GT(post_id, 0);
  EXPECT_NE(log.find("\u2713 " + title), std::string::npos) << log;
  // The History was reloaded by the end of the run and lists the job.
  const auto rows = history_rows();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_GE(rows[0].size(), 6u);
  EXPECT_EQ(rows[0][0], jobs[0]["id"].dump());
  EXPECT_EQ(rows[0][2], "completed");
  EXPECT_EQ(rows[0][3], "openai");
  EXPECT_EQ(rows[0][4], title);
  EXPECT_EQ(rows[0][5], std::to_string(post_id));

  // What WordPress stored.
  const Json post = get("/wp-json/wp/v2/posts/" + std::to_string(post_id) + "?context=edit");
  EXPECT_EQ(post["title"]["raw"], title);
  EXPECT_EQ(post["status"], "publish");
  EXPECT_EQ(post["slug"], wp_client::slugify(keyphrase));
  EXPECT_EQ(post["categories"], Json::array({banana}));
  EXPECT_EQ(post["excerpt"]["raw"], "");  // the excerpt is never sent
  EXPECT_EQ(post["meta"]["_yoast_wpseo_focuskw"], keyphrase);
  EXPECT_EQ(post["meta"]["rank_math_focus_keyword"], keyphrase);
  EXPECT_EQ(post["meta"]["_yoast_wpseo_metadesc"], req.meta_description);
  EXPECT_EQ(post["meta"]["rank_math_description"], req.meta_description);
  EXPECT_EQ(post["featured_media"], req.featured_media);
  const Json media = get("/wp-json/wp/v2/media/" + req.featured_media.dump() + "?context=edit");
  EXPECT_EQ(media["media_type"], "image");
  const std::string raw = post["content"]["raw"].get<std::string>();
  EXPECT_EQ(raw.rfind("<!-- wp:", 0), 0u) << raw.substr(0, 200);
  EXPECT_NE(raw.find("<!-- wp:heading"), std::string::npos);
  EXPECT_NE(raw.find("<!-- wp:table"), std::string::npos);
  EXPECT_NE(raw.find("Choosing the Right Crate"), std::string::npos);

  // For the block editor check that follows.
  const fs::path out = TORVANE_CW_POST_FILE;
  if (!out.empty()) {
    fs::create_directories(out.parent_path());
    std::ofstream(out, std::ios::binary) << raw;
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
