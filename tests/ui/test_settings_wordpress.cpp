// The Settings site form against the test run's real WordPress (fixture
// "wordpress"): the connection test with the right and a wrong application
// password, and the category load over its 106 categories (two pages).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/config_manager.h"
#include "support/json_io.h"
#include "support/secret_store.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"
#include "wp_test_site.h"

namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

class SettingsWordPress : public tktest::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (IsSkipped()) return;
    const auto state = wp_test_site::load_state();
    if (!state) GTEST_SKIP() << "the test WordPress is not running (CTest fixture 'wordpress')";
    url = state->value("url", "");
    user = state->value("admin_user", "");
    password = state->value("admin_password", "");
    home = std::make_unique<testkit::TempHome>();
    secret_store::set_default_store(std::make_shared<secret_store::Store>(
        std::vector{secret_store::file_backend(home->path() / "secret.key")}));
    hooks.start_bridge = [](int port) { return port; };
    fs::create_directories(config_manager::config_dir());
    std::ofstream(config_manager::config_path()) << Json{
        {"openai_api_key", "k"},
        {"active_site", "Test"},
        {"sites",
         {{"Test",
           {{"wp_site_url", url + "/"},
            {"wp_username", user},
            {"wp_app_password", password}}}}}}.dump(2);
    app = std::make_unique<list_app::VarniskApp>(in(), hooks);
    pump();
  }
  void TearDown() override {
    app.reset();
    TkTest::TearDown();
    secret_store::set_default_store(nullptr);
    home.reset();
  }
  const settings_tab::SitesPanel::Form& sites() { return app->settings().sites().form(); }
  std::vector<std::string> categories() {
    return in().split_list(sites().combo_wp_category.cget("-values"));
  }

  std::string url, user, password;
  std::unique_ptr<testkit::TempHome> home;
  list_app::VarniskApp::Hooks hooks;
  std::unique_ptr<list_app::VarniskApp> app;
};

TEST_F(SettingsWordPress, TheRightPasswordConnectsAndLoadsEveryCategoryInNameOrder) {
  // The saved id is shown by its name once the categories are in.
  const std::string id = "1";  // WordPress's own "Uncategorized"
  sites().wp_category_id.set(id);
  app->settings().sites().sync_category_dropdown_to_saved_id(id);
  app->settings().sites().test_wp();
  pump_until([&] { return dialogs->messages.size() == 1; });
  EXPECT_EQ(dialogs->messages[0].title, "Success");
  // The load runs after the dialog, off the Tk thread as well.
  pump_until([&] { return categories().size() > 100; });
  const auto cats = categories();
  ASSERT_GE(cats.size(), 107u);  // "(none)", 105 made by the fixture, "Uncategorized"
  EXPECT_EQ(cats[0], "(none)");
  EXPECT_THAT(cats[1], HasSubstr("apple (id "));
  EXPECT_THAT(cats[2], HasSubstr("Banana (id "));
  EXPECT_THAT(cats[3], HasSubstr("cherry (id "));
  EXPECT_THAT(cats.back(), HasSubstr("Zebra (id "));
  EXPECT_THAT(sites().wp_category_display.get(), HasSubstr("Uncategorized (id 1, "));
  EXPECT_EQ(sites().wp_category_id.get(), "1");
  EXPECT_EQ(dialogs->messages.size(), 1u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(SettingsWordPress, AWrongPasswordFailsTheTestWhileThePublicCategoryListStillLoads) {
  sites().wp_app_password.set("abcd efgh ijkl mnop qrst uvwx");
  app->settings().sites().test_wp();
  pump_until([&] { return dialogs->messages.size() == 1; });
  EXPECT_EQ(dialogs->messages[0].title, "Connection failed");
  EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::error);
  EXPECT_THAT(dialogs->messages[0].message, HasSubstr("401"));
  pump();
  EXPECT_EQ(categories().size(), 1u);

  // WordPress lists categories to anyone and ignores a wrong password there,
  // so "Load categories" alone fills the list; only the test proves the login.
  app->settings().sites().load_wp_categories();
  pump_until([&] { return categories().size() > 100; });
  EXPECT_EQ(dialogs->messages.size(), 1u);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
