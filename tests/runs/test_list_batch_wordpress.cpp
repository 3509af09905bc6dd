// The list batch engine against the tests' real WordPress, with a fake chat
// that writes the articles and images uploaded as real media: whole batches,
// a stop and its resume, and a topic that fails between two that publish.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "list_batch_fakes.h"
#include "lists/corpus.h"
#include "publishing/wp_client.h"
#include "runs/list_batch.h"
#include "support/config_manager.h"
#include "support/http.h"
#include "test_env.h"
#include "wp_test_site.h"

namespace {

using config_manager::Config;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace lb = list_batch;

#ifndef TORVANE_LIST_POSTS_DIR
#define TORVANE_LIST_POSTS_DIR ""
#endif

// The stored markup of a published article, for the block editor check that
// runs after these tests.
void keep_for_editor_check(const std::string& slug, const std::string& raw) {
  const std::filesystem::path dir = TORVANE_LIST_POSTS_DIR;
  if (dir.empty()) return;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / (slug + ".html"), std::ios::binary) << raw;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ListBatchWordPress : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto state = wp_test_site::load_state();
    if (!state) GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\")";
    url_ = state->value("url", "");
    admin_ = state->value("admin_user", "");
    admin_pw_ = state->value("admin_password", "");
    wp_client::configure({.sleeper = time_.sleeper()});
    cfg_ = std::make_unique<Config>(Json{{"output_language", "en"},
                                         {"sites",
                                          {{"Main",
                                            {{"wp_site_url", url_ + "/"},
                                             {"wp_username", admin_},
                                             {"wp_app_password", admin_pw_},
                                             {"wp_status", "publish"},
                                             {"wp_category_id", ""}}}}}});
    host_ = std::make_unique<lb::Host>(lb::Host{.cfg = *cfg_, .state = state_});
    host_->log = [this](const std::string& l) {
      const std::lock_guard<std::mutex> lock(mu_);
      log_.push_back(l);
      if (on_log_) on_log_(l);
    };
    host_->post = [](std::function<void()> fn) { fn(); };
    host_->save = [this] { config_manager::save_config(*cfg_); };
    host_->images = [this](const Json& site, const std::string& topic,
                           const varnisk_client::ListArticle& article, const std::string&,
                           const std::string&) { return upload_images(site, topic, article); };
  }
  void TearDown() override { wp_client::configure({}); }

  // A hero and one image per facet, uploaded as real media items.
  lb::ArticleImages upload_images(const Json& site, const std::string& topic,
                                  const varnisk_client::ListArticle& article) {
    const std::string jpeg =
        read_file(std::string(TORVANE_SOURCE_DIR) + "/tests/images/data/grey.jpg");
    auto up = [&](const std::string& name) {
      return wp_client::upload_media(site["wp_site_url"], site["wp_username"],
                                     site["wp_app_password"], jpeg, name + ".jpg", "image/jpeg");
    };
    lb::ArticleImages out;
    out.hero_media_id = up(wp_client::slugify(topic) + "-hero").id;
    int n = 0;
    for (const auto& [facet, items] : article.facets) {
      const auto m = up(wp_client::slugify(topic) + "-" + std::to_string(++n));
      out.facet_images[facet] = {m.source_url.value_or(""), m.id, std::nullopt};
    }
    return out;
  }

  lb::Captures captures(std::vector<std::string> topics, int offset = 0) {
    lb::Captures c;
    c.site_name = "Main";
    c.api_key = "k";
    c.topics = std::move(topics);
    c.offset = offset;
    c.total = static_cast<int>(c.topics.size());
    c.total_all = offset + c.total;
    c.target = 10;
    c.overgen = 1.4;
    c.content_type = "Captions (Instagram / social)";
    c.dedupe = true;
    c.style_prompt = "STYLE";
    c.model = list_batch_test::ListChat::MODEL;
    return c;
  }

  // Every post of any status whose slug is given, as the editor sees it.
  Json posts_with_slug(const std::string& slug) {
    const auto r = wp_client::request(
        "GET",
        url_ + "/wp-json/wp/v2/posts?context=edit&status=any&per_page=100&slug=" +
            http::url_encode(slug),
        wp_client::auth_header(admin_, admin_pw_));
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    return Json::parse(r.body);
  }
  std::string slug_of(const std::string& address) {
    std::string a = address;
    while (!a.empty() && a.back() == '/') a.pop_back();
    return a.substr(a.rfind('/') + 1);
  }
  std::vector<std::string> log() {
    const std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

  testkit::TempHome home_;
  testkit::FakeTime time_;
  list_batch_test::ListChat chat_;
  std::string url_, admin_, admin_pw_;
  std::unique_ptr<Config> cfg_;
  lb::RunState state_;
  std::unique_ptr<lb::Host> host_;
  std::mutex mu_;
  std::vector<std::string> log_;
  std::function<void(const std::string&)> on_log_;
};

TEST_F(ListBatchWordPress, AWholeBatchPublishesEveryTopicWithItsImagesAndRecordsItsItems) {
  const std::string tag = wp_test_site::unique_tag();
  const std::vector<std::string> topics = {"otter puns " + tag, "llama puns " + tag,
                                           "badger puns " + tag};
  lb::run_batch(*host_, captures(topics));

  const auto lines = log();
  EXPECT_THAT(lines, Contains("Batch finished."));
  for (const auto& l : lines) EXPECT_THAT(l, ::testing::Not(HasSubstr("FAILED"))) << l;
  ASSERT_EQ(state_.published_urls.size(), 3u);
  for (std::size_t i = 0; i < topics.size(); ++i) {
    const auto& [topic, address] = state_.published_urls[i];
    EXPECT_EQ(topic, topics[i]);
    const Json posts = posts_with_slug(slug_of(address));
    ASSERT_EQ(posts.size(), 1u) << address;
    const Json& p = posts[0];
    EXPECT_EQ(p["status"], "publish");
    EXPECT_GT(p["featured_media"].get<int>(), 0);
    const std::string raw = p["content"]["raw"];
    keep_for_editor_check(slug_of(address), raw);
    EXPECT_NE(raw.find("<style>"), std::string::npos) << "the administrator keeps rich HTML";
    for (const auto& facet : list_batch_test::ListChat::facet_names(topic))
      EXPECT_NE(raw.find(facet), std::string::npos) << facet;
    std::size_t images = 0;
    for (auto pos = raw.find("<!-- wp:image"); pos != std::string::npos;
         pos = raw.find("<!-- wp:image", pos + 1))
      ++images;
    EXPECT_EQ(images, 6u);
  }
  EXPECT_EQ(corpus::count_for_site("Main"), 30) << "ten items of each article";
  EXPECT_TRUE(state_.resume.empty());
  EXPECT_EQ(cfg_->get("list_resume")["published_topics"], Json::array());
  const Json site = cfg_->get("sites")["Main"];
  EXPECT_EQ(site["wp_unfiltered_html"], true) << "probed once and cached";
}

TEST_F(ListBatchWordPress, AStoppedBatchResumesWithTheTopicsItDidNotPublish) {
  const std::string tag = wp_test_site::unique_tag();
  const std::vector<std::string> topics = {"heron jokes " + tag, "stoat jokes " + tag,
                                           "moose jokes " + tag};
  // Stop pressed while the first topic is being published.
  on_log_ = [this](const std::string& l) {
    if (l.rfind("  Published as", 0) == 0) state_.stop_requested = true;
  };
  lb::run_batch(*host_, captures(topics));
  on_log_ = nullptr;
  EXPECT_THAT(log(), Contains("Stopped."));
  ASSERT_EQ(state_.published_urls.size(), 1u);
  EXPECT_TRUE(state_.resume.published_on(topics[0], "Main"));
  EXPECT_FALSE(state_.resume.published_on(topics[0], "Other site"));
  // The stored set, read back as a restart would.
  const auto stored = lb::ResumeSet::from_json(config_manager::load_config().get("list_resume"));
  EXPECT_TRUE(stored.published_on(topics[0], "Main"));

  // The resume: what the start hands the worker when the box is ticked.
  std::vector<std::string> rest;
  for (const auto& t : topics)
    if (!state_.resume.published_on(t, "Main")) rest.push_back(t);
  ASSERT_EQ(rest.size(), 2u);
  state_.stop_requested = false;
  log_.clear();
  lb::run_batch(*host_, captures(rest, 1));
  EXPECT_THAT(log(), Contains("=== [2/3] " + topics[1] + " ==="));
  EXPECT_THAT(log(), Contains("=== [3/3] " + topics[2] + " ==="));
  ASSERT_EQ(state_.published_urls.size(), 3u);
  for (const auto& [topic, address] : state_.published_urls)
    EXPECT_EQ(posts_with_slug(slug_of(address)).size(), 1u) << topic << " published once";
  EXPECT_TRUE(state_.resume.empty());
}

// A wrong application password is found before the first paid call: no
// chat call, no image, and the connection test's sentence in the log.
TEST_F(ListBatchWordPress, AWrongPasswordStopsTheBatchBeforeAnyPaidWork) {
  struct Case {
    const char* name;
    std::string password;
  };
  const Case cases[] = {{"a wrong application password", "abcd abcd abcd abcd abcd abcd"},
                        {"the account's password with blanks", admin_pw_ + " x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg_->update([&](Json& map) { map["sites"]["Main"]["wp_app_password"] = c.password; });
    int images = 0;
    host_->images = [&](const Json&, const std::string&, const varnisk_client::ListArticle&,
                        const std::string&, const std::string&) {
      ++images;
      return lb::ArticleImages{};
    };
    const std::size_t chats = chat_.calls();
    const std::string tag = wp_test_site::unique_tag();
    lb::run_batch(*host_, captures({"otter quotes " + tag, "koala quotes " + tag}));
    EXPECT_EQ(chat_.calls(), chats);
    EXPECT_EQ(images, 0);
    const auto lines = log();
    EXPECT_THAT(lines, Contains("Batch stopped before any paid work: WordPress refused the login "
                                "for Main."));
    EXPECT_THAT(lines, Contains(HasSubstr(
                           "  WordPress refused the user name or application password (HTTP 401)")));
    EXPECT_TRUE(state_.published_urls.empty());
  }
}

TEST_F(ListBatchWordPress, ATopicThatFailsLeavesTheOthersPublishedAndIsReported) {
  const std::string tag = wp_test_site::unique_tag();
  const std::vector<std::string> topics = {"gecko quotes " + tag, "FAIL quotes " + tag,
                                           "panda quotes " + tag};
  lb::run_batch(*host_, captures(topics));
  const auto lines = log();
  ASSERT_EQ(state_.published_urls.size(), 2u);
  EXPECT_EQ(state_.published_urls[0].first, topics[0]);
  EXPECT_EQ(state_.published_urls[1].first, topics[2]);
  ASSERT_EQ(state_.failed_keywords.size(), 1u);
  EXPECT_EQ(state_.failed_keywords[0].first, topics[1]);
  EXPECT_THAT(state_.failed_keywords[0].second, HasSubstr("The model refused this topic."));
  EXPECT_THAT(lines, Contains(HasSubstr("\xE2\x9C\x97 FAILED (" + topics[1] + "): ")));
  EXPECT_THAT(lines, Contains("\xE2\x9A\xA0 1 keyword(s) FAILED and were not written:"));
  EXPECT_THAT(lines, Contains("    \xE2\x80\xA2 " + topics[1] + "  \xE2\x80\x94  " +
                              state_.failed_keywords[0].second));
  EXPECT_EQ(corpus::count_for_site("Main"), 20) << "nothing recorded for the failed topic";
  // Not every topic is on the site: the set keeps the two that are.
  EXPECT_TRUE(state_.resume.published_on(topics[0], "Main"));
  EXPECT_FALSE(state_.resume.published_on(topics[1], "Main"));
  EXPECT_TRUE(state_.resume.published_on(topics[2], "Main"));
}

// Stopped after topic 1 of 3, resumed while the AI service fails topics 2
// and 3: the set still holds topic 1, so the next Resume does not publish
// it again; once every topic is published the set is emptied.
TEST_F(ListBatchWordPress, AResumeAfterARunWithFailuresStillSkipsWhatIsOnTheSite) {
  const std::string tag = wp_test_site::unique_tag();
  const std::vector<std::string> topics = {"ibis limericks " + tag, "FAIL vole limericks " + tag,
                                           "FAIL mink limericks " + tag};
  on_log_ = [this](const std::string& l) {
    if (l.rfind("  Published as", 0) == 0) state_.stop_requested = true;
  };
  lb::run_batch(*host_, captures(topics));
  on_log_ = nullptr;
  state_.stop_requested = false;
  ASSERT_EQ(state_.published_urls.size(), 1u);

  auto resume_rest = [&] {
    std::vector<std::string> rest;
    for (const auto& t : topics)
      if (!state_.resume.published_on(t, "Main")) rest.push_back(t);
    return rest;
  };
  ASSERT_EQ(resume_rest().size(), 2u);
  lb::run_batch(*host_, captures(resume_rest(), 1));
  ASSERT_EQ(state_.failed_keywords.size(), 2u);
  EXPECT_TRUE(state_.resume.published_on(topics[0], "Main"));
  const auto stored = lb::ResumeSet::from_json(config_manager::load_config().get("list_resume"));
  EXPECT_TRUE(stored.published_on(topics[0], "Main")) << "and so does the settings file";

  // The next Resume takes only the two that failed; topic 1 stays single.
  EXPECT_EQ(resume_rest(), (std::vector<std::string>{topics[1], topics[2]}));
  lb::run_batch(*host_, captures(resume_rest(), 1));
  EXPECT_EQ(posts_with_slug(slug_of(state_.published_urls[0].second)).size(), 1u);
  EXPECT_EQ(state_.published_urls.size(), 1u);
}

// The settings file cannot be written when the create of the first topic is
// about to be marked: the batch stops before that create, with one line
// saying why, and nothing is published.
TEST_F(ListBatchWordPress, ACreateMarkThatCannotBeSavedStopsTheBatchBeforeTheCreate) {
  const std::string tag = wp_test_site::unique_tag();
  const std::vector<std::string> topics = {"lemur haiku " + tag, "tapir haiku " + tag};
  Config seed(cfg_->snapshot());
  config_manager::save_config(seed);
  // The settings file's name is taken by a folder: every save fails at its
  // rename.
  const auto target = config_manager::config_path();
  std::filesystem::remove(target);
  std::filesystem::create_directories(target / "blocker");
  lb::run_batch(*host_, captures(topics));
  std::filesystem::remove_all(target);

  const auto lines = log();
  std::vector<std::string> why;
  for (const auto& l : lines)
    if (l.find("could not be saved") != std::string::npos) why.push_back(l);
  ASSERT_EQ(why.size(), 1u);
  EXPECT_THAT(why[0], HasSubstr("Batch stopped before publishing \"" + topics[0] + "\""));
  for (const auto& l : lines) EXPECT_THAT(l, ::testing::Not(HasSubstr("Publishing to"))) << l;
  EXPECT_THAT(lines, ::testing::Not(Contains("=== [2/2] " + topics[1] + " ===")));
  EXPECT_TRUE(state_.published_urls.empty());
  EXPECT_TRUE(state_.failed_keywords.empty());
  const auto r = wp_client::request(
      "GET", url_ + "/wp-json/wp/v2/posts?context=edit&status=any&per_page=100&search=" + tag,
      wp_client::auth_header(admin_, admin_pw_));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body), Json::array()) << "no post of this batch is on the site";
  for (const auto& t : topics)
    EXPECT_FALSE(state_.resume.pending_create(t, "Main")) << "no create is pending";
  EXPECT_EQ(corpus::count_for_site("Main"), 0);
}

// The create went out and made the post, but its answer was lost: the
// resumed topic is found on the site, not sent again, and its items are
// recorded in the corpus as the stopped run would have done.
TEST_F(ListBatchWordPress, AResumedTopicFoundOnTheSiteRecordsItsItems) {
  const std::string tag = wp_test_site::unique_tag();
  const std::string topic = "quokka trivia " + tag;
  host_->services.publish = [](const std::string& url, const std::string& user,
                               const std::string& pass,
                               const wp_client::PublishOptions& p) -> wp_client::PublishedPost {
    wp_client::publish_post(url, user, pass, p);
    throw wp_client::WPError("The connection dropped before WordPress answered.");
  };
  lb::run_batch(*host_, captures({topic}));
  ASSERT_EQ(state_.failed_keywords.size(), 1u);
  EXPECT_EQ(corpus::count_for_site("Main"), 0);
  ASSERT_TRUE(state_.resume.pending_create(topic, "Main"));

  host_->services.publish = nullptr;
  const std::size_t calls_before = chat_.calls();
  lb::run_batch(*host_, captures({topic}));
  EXPECT_THAT(log(), Contains(HasSubstr("Already on the site from the stopped run: ")));
  EXPECT_EQ(chat_.calls(), calls_before);
  ASSERT_EQ(state_.published_urls.size(), 1u);
  EXPECT_EQ(posts_with_slug(slug_of(state_.published_urls[0].second)).size(), 1u);
  EXPECT_EQ(corpus::count_for_site("Main"), 10) << "the article's ten items";
}

TEST_F(ListBatchWordPress, APostWhoseCreateAnswerWasLostIsFoundByItsSlugAndNotSentAgain) {
  const std::string tag = wp_test_site::unique_tag();
  const std::string topic = "koala riddles " + tag;
  const std::string slug = "koala-riddles-" + tag;
  // The stopped run sent the create and the post was made, but its answer
  // never came back (the window was closed in between).
  const double sent_at = timing::now() - 60;
  {
    const std::lock_guard<std::mutex> lock(state_.mu);
    state_.resume.mark_create_sent(topic, "Main", {slug, "Koala Riddles " + tag, sent_at});
  }
  wp_client::publish_post(url_, admin_, admin_pw_,
                          {.title = "Koala Riddles " + tag,
                           .content_html = "<p>From the stopped run.</p>",
                           .status = "publish",
                           .slug = slug});
  const std::size_t calls_before = chat_.calls();
  lb::run_batch(*host_, captures({topic}));
  EXPECT_THAT(log(), Contains(HasSubstr("Already on the site from the stopped run: ")));
  EXPECT_EQ(chat_.calls(), calls_before) << "nothing was written again";
  EXPECT_EQ(posts_with_slug(slug).size(), 1u);
  ASSERT_EQ(state_.published_urls.size(), 1u);
  EXPECT_EQ(slug_of(state_.published_urls[0].second), slug);

  // A create that made nothing: the topic is written and published as usual.
  const std::string other = "wombat riddles " + tag;
  {
    const std::lock_guard<std::mutex> lock(state_.mu);
    state_.resume.mark_create_sent(other, "Main",
                                   {"wombat-riddles-" + tag, "Wombat Riddles " + tag, sent_at});
  }
  lb::run_batch(*host_, captures({other}));
  ASSERT_EQ(state_.published_urls.size(), 2u);
  EXPECT_EQ(posts_with_slug(slug_of(state_.published_urls[1].second)).size(), 1u);
  EXPECT_GT(chat_.calls(), calls_before);
}

}  // namespace
