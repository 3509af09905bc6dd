// The Varnisk batch from the window: "Generate & Publish" on the real form
// with a fake chat, a fake image Worker and the tests' real WordPress (whole
// batches, Stop and Resume, a failing topic, "Save URL list…"), and the
// start's checks, which change nothing when they refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "../images/image_test_support.h"
#include "../runs/list_batch_fakes.h"
#include "fake_server.h"
#include "lists/corpus.h"
#include "publishing/wp_client.h"
#include "runs/list_images.h"
#include "support/config_manager.h"
#include "support/http.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/list_app.h"
#include "ui/list_tab.h"
#include "ui/settings_tab.h"
#include "varnisk_app_fixture.h"
#include "wp_test_site.h"

#ifndef TORVANE_LIST_POSTS_DIR
// Stands in when the build names no folder. The whole-batch test writes the raw content of its
// posts to this folder if the name is not empty.
#define TORVANE_LIST_POSTS_DIR ""
#endif

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testkit::Reply;

// Reads in binary so that line endings survive, which the CSV comparison needs. A file that cannot
// be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drives the form as a user would: start() builds the window from a settings file, type_topics()
// fills the box, and generate() clicks and waits for the batch to end. The tests then read the
// log, the saved settings and the posts on the site.
class VarniskBatch : public tktest::VarniskAppTest {
 protected:
  void SetUp() override {
    VarniskAppTest::SetUp();
    if (IsSkipped()) return;
    // The sleeper returns at once, so waits inside the WordPress client cost the tests no time.
    wp_client::configure({.transport = wp_client::Transport::Library, .sleeper = [](double) {}});
    // Every image request gets the same small JPEG. It is made on the first request and kept, as
    // the picture's content does not matter to these tests.
    worker.on("POST", "/", [](const testkit::RecordedRequest&) {
      static const std::string jpeg = image_test::jpeg(320, 180);
      return Reply::text(jpeg, 200, "image/jpeg");
    });
  }
  // The batch must have ended before the window goes, because the worker still reports to it. The
  // window in turn goes before the base takes down its surroundings. There is no window if the
  // test was skipped.
  void TearDown() override {
    if (app) pump_while_running();
    app.reset();
    wp_client::configure({});
    VarniskAppTest::TearDown();
  }
  // The settings of a batch that publishes to the test WordPress with images.
  Json config(const Json& wp) {
    // The key has blanks around it, the model carries a remark after its name and the site address
    // ends in a slash, so the batch has to cope with values in that form.
    return Json{{"openai_api_key", "  sk-test  "},
                {"openai_model", "gpt-4o-mini -- fast and cheap"},
                {"active_site", "Main"},
                {"sites",
                 {{"Main",
                   {{"wp_site_url", wp.value("url", "") + "/"},
                    {"wp_username", wp.value("admin_user", "")},
                    {"wp_app_password", wp.value("admin_password", "")},
                    {"wp_status", "publish"}}}}},
                {"generate_ai_images", true},
                {"image_provider", "cloudflare"},
                {"cf_worker_url", worker.base_url()},
                {"cf_worker_secret", "worker-secret"},
                {"ai_written_image_prompts", false},
                {"image_webp_enabled", false},
                {"image_concurrency", 1},
                {"list_target_items", 10},
                {"list_content_type", "Captions (Instagram / social)"}};
  }
  list_tab::ListTab& start(const Json& cfg) {
    // The settings are read while the window is built, so the file has to be written first.
    write_config(cfg);
    app = std::make_unique<list_app::VarniskApp>(in(), hooks);
    app->show_section("list");
    pump();
    list_tab::ListTab& tab = app->list();
    // Pauses in the image steps are replaced as well. This needs the finished tab and has to
    // happen before a batch is started.
    list_images::Environment env;
    env.image_services.sleeper = [](double) {};
    env.sleep = [](double) {};
    tab.set_image_environment(env);
    return tab;
  }
  // Blanks around each topic and an empty line after it are put in on purpose: "a" becomes "  a  "
  // followed by an empty line, and must still count as one topic. An empty list leaves the box
  // empty.
  void type_topics(const std::vector<std::string>& topics) {
    const tk::Widget& box = app->list().form().keywords_box;
    box.call({"delete", "1.0", "end"});
    std::string text;
    for (const auto& t : topics) text += "  " + t + "  \n\n";
    box.call({"insert", "1.0", text});
  }
  // Handles events until the batch worker has ended and its updates are shown.
  void pump_while_running() {
    // Tcl_DoOneEvent sleeps until there is an event, and the end of the worker need not be one.
    // The 20 ms timer makes sure the loop wakes up and asks running() again.
    while (app->list().running()) {
      in().after(20, [] {});
      Tcl_DoOneEvent(TCL_ALL_EVENTS);
    }
    pump();
  }
  // If the start is refused, no batch is running and this returns after one pump.
  void generate() {
    click(app->list().form().generate_button);
    pump_while_running();
  }
  // A Tk text widget keeps a line feed of its own at the end; "end-1c" leaves it out, so an unused
  // log reads as empty.
  std::string log_text() { return app->list().log_pane().call({"get", "1.0", "end-1c"}); }
  Json stored() { return Json::parse(slurp(config_manager::config_path())); }
  // The edit context is what makes WordPress return the raw block markup, and it needs a login.
  // Any status is accepted, so a post that was not published would be found too. The result is an
  // array, and its size shows whether a topic was posted twice.
  Json posts_with_slug(const Json& wp, const std::string& slug) {
    const auto r = wp_client::request(
        "GET",
        wp.value("url", "") +
            "/wp-json/wp/v2/posts?context=edit&status=any&slug=" + http::url_encode(slug),
        wp_client::auth_header(wp.value("admin_user", ""), wp.value("admin_password", "")));
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    return Json::parse(r.body);
  }
  static std::string slug_of(std::string address) {
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address.substr(address.rfind('/') + 1);
  }

  testkit::FakeServer worker;
  list_batch_test::ListChat chat;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test itself. It also declares the variable the test then uses, so it must stand at the
// level of the test's body.
#define REQUIRE_WORDPRESS(wp)                 \
  const auto wp = wp_test_site::load_state(); \
  if (!wp) GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\")"

TEST_F(VarniskBatch, AWholeBatchPublishesThreeIllustratedPostsAndSavesTheirAddresses) {
  REQUIRE_WORDPRESS(wp);
  list_tab::ListTab& tab = start(config(*wp));
  // The site keeps posts from earlier tests, and WordPress alters a slug that is already taken.
  // The tag keeps each run's topics apart from those.
  const std::string tag = wp_test_site::unique_tag();
  const std::vector<std::string> topics = {"walrus puns " + tag, "puffin puns " + tag,
                                           "marmot puns " + tag};
  type_topics(topics);
  tab.form().target.set(10);
  generate();

  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr("=== [1/3] " + topics[0] + " ==="));
  EXPECT_THAT(log, HasSubstr("=== [3/3] " + topics[2] + " ==="));
  EXPECT_THAT(log, HasSubstr("\nBatch finished."));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("FAILED")));
  // The bar's value counts topics, not steps within one, so three finished topics give 3.
  EXPECT_EQ(tab.form().progress_label.cget("-text"), "3 done, 0 failed, 3 total");
  EXPECT_EQ(tab.form().progress.cget("-value"), "3");
  EXPECT_EQ(tab.form().save_urls_button.cget("-state"), "normal");

  const auto urls = tab.batch().urls();
  ASSERT_EQ(urls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(urls[i].first, topics[i]);
    const Json posts = posts_with_slug(*wp, slug_of(urls[i].second));
    ASSERT_EQ(posts.size(), 1u) << urls[i].second;
    // WordPress reports 0 here for a post without a featured image.
    EXPECT_GT(posts[0]["featured_media"].get<int>(), 0) << "the hero image";
    const std::string raw = posts[0]["content"]["raw"];
    // Counts the opening comments of image blocks in the markup. The hero image is the featured
    // one checked above and is not among the six expected.
    std::size_t images = 0;
    for (auto p = raw.find("<!-- wp:image"); p != std::string::npos;
         p = raw.find("<!-- wp:image", p + 1))
      ++images;
    EXPECT_EQ(images, 6u) << "one image per facet";
    if (!std::string(TORVANE_LIST_POSTS_DIR).empty()) {
      fs::create_directories(TORVANE_LIST_POSTS_DIR);
      std::ofstream(fs::path(TORVANE_LIST_POSTS_DIR) / (slug_of(urls[i].second) + ".html"),
                    std::ios::binary)
          << raw;
    }
  }
  // Three topics with ten items each.
  EXPECT_EQ(corpus::count_for_site("Main"), 30);
  EXPECT_EQ(tab.corpus_label().cget("-text"), "30 items remembered for this site");
  const Json saved = stored();
  // A batch that finishes with nothing left over clears the resume set, so a later start has
  // nothing to skip.
  EXPECT_EQ(saved["list_resume"]["published_topics"], Json::array());
  EXPECT_EQ(saved["active_site"], "Main");
  EXPECT_EQ(saved["list_target_items"], 10);
  // The settings written at the start lack this entry, so it was found out and saved along the
  // way.
  EXPECT_EQ(saved["sites"]["Main"]["wp_unfiltered_html"], true);

  // "Save URL list…": the topics and addresses as CSV.
  testkit::TempDir dir;
  const fs::path csv = dir.path() / "urls.csv";
  // The answer has to be waiting before the click, since the click opens the file dialog.
  dialogs->file_answers.push_back(csv.string());
  click(tab.form().save_urls_button);
  // The expected file has a heading line and ends each line with a carriage return and a line
  // feed; the addresses are in the order of the topics.
  std::string want = "Title,URL\r\n";
  for (const auto& [t, u] : urls) want += t + "," + u + "\r\n";
  EXPECT_EQ(slurp(csv), want);
  EXPECT_THAT(log_text(), HasSubstr("Saved 3 URLs to " + csv.string()));
}

TEST_F(VarniskBatch, StopAfterTheFirstTopicThenResumePublishesTheOtherTwoOnly) {
  REQUIRE_WORDPRESS(wp);
  list_tab::ListTab& tab = start(config(*wp));
  const std::string tag = wp_test_site::unique_tag();
  const std::vector<std::string> topics = {"lemur jokes " + tag, "ibex jokes " + tag,
                                           "tapir jokes " + tag};
  type_topics(topics);
  // Stop is pressed while the first topic's conclusion is being written.
  chat.on_prompt([&](const std::string& prompt) {
    // Both parts are needed: the first picks the step, the second the topic. Stopping this late in
    // a topic still lets it be published, which is why one address is expected below, and the
    // second topic is not begun.
    if (prompt.find("Write a short conclusion") != std::string::npos &&
        prompt.find(topics[0]) != std::string::npos)
      tab.request_stop();
  });
  generate();
  // The callback refers to this test's variables and would be in the way during the second run, so
  // it is removed before that starts.
  chat.on_prompt(nullptr);
  EXPECT_THAT(log_text(), HasSubstr("\nStopped.\n  Check 'Resume from where it stopped' and press "
                                    "'Generate & Publish' again to continue with the remaining 2 "
                                    "topic(s)."));
  ASSERT_EQ(tab.batch().urls().size(), 1u);
  // Next to the plain list of topics, the settings keep one entry per published topic that also
  // names its site.
  const Json entries = stored()["list_resume"]["entries"];
  ASSERT_EQ(stored()["list_resume"]["published_topics"], Json({topics[0]}));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["site"], "Main");

  tab.form().resume.set(true);
  generate();
  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr("\n\nResuming: 1/3 already published last time, continuing with the "
                             "remaining 2.\n"));
  EXPECT_THAT(log, HasSubstr("=== [2/3] " + topics[1] + " ==="));
  EXPECT_THAT(log, HasSubstr("=== [3/3] " + topics[2] + " ==="));
  // The log still holds the first run, which does contain "[1/3]", so the search starts at the
  // resume message.
  EXPECT_EQ(log.find("=== [1/3]", log.find("Resuming")), std::string::npos);
  // The headings keep the numbering of the full list, but the progress counts this run alone: 2 of
  // 2, not 3 of 3.
  EXPECT_EQ(tab.form().progress_label.cget("-text"), "2 done, 0 failed, 2 total");
  const auto urls = tab.batch().urls();
  ASSERT_EQ(urls.size(), 3u) << "the stopped run's address is kept";
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(urls[i].first, topics[i]);
    // Asks the site itself, because the list of addresses would not show a topic that had been
    // posted a second time.
    EXPECT_EQ(posts_with_slug(*wp, slug_of(urls[i].second)).size(), 1u) << "published once";
  }
  EXPECT_EQ(stored()["list_resume"]["published_topics"], Json::array());
}

TEST_F(VarniskBatch, ASecondTopicThatFailsIsReportedAndTheOthersArePublished) {
  REQUIRE_WORDPRESS(wp);
  list_tab::ListTab& tab = start(config(*wp));
  const std::string tag = wp_test_site::unique_tag();
  // The failing topic is in the middle, so the test sees both that earlier work is kept and that
  // the batch goes on afterwards.
  const std::vector<std::string> topics = {"bison quotes " + tag, "FAIL quotes " + tag,
                                           "okapi quotes " + tag};
  type_topics(topics);
  generate();
  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr("  \xE2\x9C\x97 FAILED (" + topics[1] + "): "));
  // The failure appears twice in the log: once where it happens and once in the closing summary,
  // with its reason.
  EXPECT_THAT(log, HasSubstr("\n\xE2\x9A\xA0 1 keyword(s) FAILED and were not written:\n    "
                             "\xE2\x80\xA2 " +
                             topics[1] + "  \xE2\x80\x94  "));
  EXPECT_THAT(log, HasSubstr("The model refused this topic."));
  EXPECT_THAT(log, HasSubstr("\nCopy these and re-run them."));
  EXPECT_EQ(tab.form().progress_label.cget("-text"), "2 done, 1 failed, 3 total");
  const auto urls = tab.batch().urls();
  // The failed topic has no address, so the third topic moves up to the second place. The saved
  // topics are compared in sorted order, since they are kept as a set.
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].first, topics[0]);
  EXPECT_EQ(urls[1].first, topics[2]);
  // The two on the site stay in the resume set, so a Resume skips them.
  EXPECT_EQ(stored()["list_resume"]["published_topics"],
            (Json::array({std::min(topics[0], topics[2]), std::max(topics[0], topics[2])})));
}

// --- the start's checks ---------------------------------------------------------

TEST_F(VarniskBatch, AStartThatRefusesChangesNothing) {
  // One refusal per row. setup changes the settings before the window is built, form changes the
  // open window afterwards, and either may be null. Title and text are those of the one dialog
  // expected.
  struct Case {
    const char* name;
    std::function<void(Json&)> setup;
    std::function<void(list_tab::ListTab&)> form;
    const char* title;
    const char* text;
  };
  // Each row spoils one thing in an otherwise valid start. The topic "a" is always marked as
  // published, but that only matters in the last row, which ticks Resume and so has nothing left
  // to do.
  const std::vector<Case> cases = {
      {"no site", nullptr, [this](list_tab::ListTab&) { app->settings().active_site().set(""); },
       "No site", "Pick a site to publish to (set one up in Settings)."},
      {"a deleted site", nullptr,
       [this](list_tab::ListTab&) { app->settings().active_site().set("Gone"); }, "No site",
       "Pick a site to publish to (set one up in Settings)."},
      {"no topics", nullptr, [this](list_tab::ListTab&) { type_topics({}); }, "No topics",
       "Add at least one topic, one per line."},
      {"a key of blanks", [](Json& c) { c["openai_api_key"] = "   "; }, nullptr, "Missing key",
       "Add your OpenAI API key in Settings first."},
      {"letters for items", nullptr,
       [](list_tab::ListTab& t) {
         // Written into the spin box as typed text would be, since letters have to reach the check
         // in that form.
         t.form().target_spin.call({"set", "lots"});
       },
       "Check the numbers", "Items per article must be a whole number."},
      {"a section header as the model", nullptr,
       [this](list_tab::ListTab&) {
         app->settings().models().form().openai_model.set("\u2500\u2500 OpenAI \u2500\u2500");
       },
       "Not a model",
       "That's a section header, not a model -- pick an actual model from the list (e.g. one just "
       "above or below it)."},
      {"another header, blanks around it", nullptr,
       [this](list_tab::ListTab&) {
         // Blanks around a header must not hide it from the check.
         app->settings().models().form().openai_model.set(
             "  \u2500\u2500 Cloudflare Worker (free) \u2500\u2500 ");
       },
       "Not a model",
       "That's a section header, not a model -- pick an actual model from the list (e.g. one just "
       "above or below it)."},
      {"every topic published", nullptr, [](list_tab::ListTab& t) { t.form().resume.set(true); },
       "Nothing to resume",
       "Every topic in the list was already published in the batch that was stopped. Uncheck "
       "'Resume from where it stopped' to start over, or add new topics to the list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the new window would be built while the last row's window still exists in the
    // same interpreter, because the assignment in start() destroys the old one only after building
    // the new.
    app.reset();
    dialogs->messages.clear();
    // The address need not lead to a site, because each row is refused before anything is
    // published.
    Json cfg =
        config(Json{{"url", "https://s.test"}, {"admin_user", "u"}, {"admin_password", "p"}});
    cfg["list_resume"] = {{"published_topics", {"a"}}};
    if (c.setup) c.setup(cfg);
    list_tab::ListTab& tab = start(cfg);
    // Comes before the row's own change, so the row without topics can empty the box again.
    type_topics({"a"});
    if (c.form) c.form(tab);
    // Taken after the row's changes and right before the click, so that only what the click writes
    // would count as a difference.
    const std::string before = slurp(config_manager::config_path());
    click(tab.form().generate_button);
    pump();
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, c.title);
    EXPECT_EQ(dialogs->messages[0].message, c.text);
    EXPECT_FALSE(tab.running());
    EXPECT_EQ(slurp(config_manager::config_path()), before) << "nothing saved";
    EXPECT_EQ(tab.published_topics(), std::set<std::string>{"a"}) << "the resume set is kept";
    // A refusal is told in the dialog alone; the log stays empty because no batch began.
    EXPECT_EQ(log_text(), "");
  }
}

}  // namespace
