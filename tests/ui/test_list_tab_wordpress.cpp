// The Varnisk screen's corpus count and import against the tests' real
// WordPress (fixture "wordpress"), through the application's WordPress
// client: the items of published posts are remembered for the chosen site,
// and an address that holds no WordPress is reported as a failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "lists/corpus.h"
#include "publishing/wp_client.h"
#include "support/config_manager.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/list_app.h"
#include "ui/list_tab.h"
#include "ui/settings_tab.h"
#include "wp_test_site.h"

namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

class VarniskImportWordPress : public tktest::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (IsSkipped()) return;
    const auto state = wp_test_site::load_state();
    if (!state) GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\")";
    url = state->value("url", "");
    user = state->value("admin_user", "");
    password = state->value("admin_password", "");
    home = std::make_unique<testkit::TempHome>();
    hooks.start_bridge = [](int port) { return port; };
    wp_client::configure({.sleeper = [](double) {}});
  }
  void TearDown() override {
    app.reset();
    for (std::int64_t id : created) {
      try {
        wp_client::request("DELETE",
                           url + "/wp-json/wp/v2/posts/" + std::to_string(id) + "?force=true",
                           wp_client::auth_header(user, password));
      } catch (...) {}
    }
    wp_client::configure({});
    TkTest::TearDown();
    home.reset();
  }
  void start(const std::string& site_url) {
    const Json cfg = {
        {"active_site", "Test site"},
        {"sites",
         {{"Test site",
           {{"wp_site_url", site_url}, {"wp_username", user}, {"wp_app_password", password}}}}}};
    fs::create_directories(config_manager::config_dir());
    std::ofstream(config_manager::config_path()) << cfg.dump(2);
    app = std::make_unique<list_app::VarniskApp>(in(), hooks);
    pump();
  }
  void publish(const std::string& title, const std::string& html) {
    const wp_client::PublishedPost p = wp_client::publish_post(
        url, user, password, {.title = title, .content_html = html, .status = "publish"});
    ASSERT_TRUE(p.id);
    created.push_back(*p.id);
  }
  std::string label() { return app->list().form().corpus_label.cget("-text"); }
  std::string log_text() { return app->list().log_pane().call({"get", "1.0", "end-1c"}); }

  std::string url, user, password;
  std::unique_ptr<testkit::TempHome> home;
  list_app::VarniskApp::Hooks hooks;
  std::unique_ptr<list_app::VarniskApp> app;
  std::vector<std::int64_t> created;
};

TEST_F(VarniskImportWordPress, ThePublishedPostsListItemsAreRememberedForTheSite) {
  const std::string tag = wp_test_site::unique_tag();
  const std::vector<std::string> mine = {"Bark twice if you love " + tag,
                                         "A golden retriever named " + tag, "Paws for " + tag};
  publish("Dog puns " + tag,
          "<p>Our favourites.</p><ul><li>" + mine[0] + "</li><li>" + mine[1] + "</li></ul>");
  publish("More dog puns " + tag, "<ol><li>" + mine[2] + "</li></ol>");
  start(url + "/");
  EXPECT_EQ(label(), "0 items remembered for this site");

  dialogs->message_answers = {"yes"};
  click(app->list().form().import_button);
  pump_until([&] { return dialogs->messages.size() == 2; });
  ASSERT_EQ(dialogs->messages[0].kind, tk::MessageKind::question);
  EXPECT_EQ(dialogs->messages[1].title, "Import complete");
  const int n = corpus::count_for_site("Test site");
  EXPECT_GE(n, 3);
  EXPECT_EQ(dialogs->messages[1].message, "Remembered " + std::to_string(n) + " items.");
  EXPECT_EQ(label(), std::to_string(n) + " items remembered for this site");
  EXPECT_THAT(log_text(), HasSubstr("  Imported page 1 ("));
  EXPECT_THAT(log_text(),
              HasSubstr("Imported " + std::to_string(n) + " items from existing posts.\n"));
  const std::vector<std::string> norms = corpus::existing_norms("Test site");
  for (const std::string& item : mine)
    EXPECT_NE(std::find(norms.begin(), norms.end(), corpus::normalize(item)), norms.end()) << item;
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(VarniskImportWordPress, AnAddressWithoutTheSiteIsAFailureWithTheClientsMessage) {
  // The server answers, but not with the site's REST routes.
  start(url + "/no-such-blog/");
  dialogs->message_answers = {"yes"};
  app->list().import_corpus();
  pump_until([&] { return dialogs->messages.size() == 2; });
  EXPECT_EQ(dialogs->messages[1].title, "Import failed");
  EXPECT_EQ(dialogs->messages[1].kind, tk::MessageKind::error);
  // The page that answers is no list of posts; the client's diagnosis says so.
  EXPECT_THAT(dialogs->messages[1].message, HasSubstr("WordPress"));
  pump();
  EXPECT_EQ(label(), "0 items remembered for this site");
  EXPECT_EQ(log_text().find("items from existing posts"), std::string::npos);
}

}  // namespace
