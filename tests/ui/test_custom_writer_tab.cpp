// The Custom Writer screen's controller: the options section and switches,
// the active site, the stored system-prompt repair, the data folder, the job
// store and the notebook of three sub-tabs.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "custom_writer_tab_fixture.h"
#include "support/config_manager.h"
#include "writing/custom_writer_jobs.h"

namespace {
namespace fs = std::filesystem;
using cwtest::CustomWriterScreen;

constexpr const char* FAITH =
    "You write about faith with sincerity and respect, never reducing it to platitudes.";

TEST_F(CustomWriterScreen, WithoutOptionsTheSectionIsAddedInMemoryAndTheSwitchesAreDefaults) {
  write_config({{"openai_model", "gpt-4o-mini"}});
  auto& t = start();
  EXPECT_TRUE(app->cfg().get("custom_writer").is_object());
  EXPECT_TRUE(app->cfg().get("custom_writer").empty());
  EXPECT_FALSE(reloaded().contains("custom_writer"));  // nothing saved
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(t.keyphrase_slug_enabled());
  EXPECT_FALSE(t.terms_enabled());
  EXPECT_FALSE(t.bold_terms_enabled());
  EXPECT_FALSE(t.research_enabled());
  EXPECT_FALSE(t.images_enabled());
  EXPECT_EQ(&t.cfg(), &app->cfg());
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// Stored switches count by the settings' switch rule, the rule of the load
// and of every other reader: "no" and "off" are off, and a value that is no
// switch at all (null) is the option's default (the keyword slug is on).
TEST_F(CustomWriterScreen, StoredSwitchValuesCountByTheSwitchRule) {
  auto& t = start();
  struct Case {
    Json value;
    bool on;
    bool slug_on;
  };
  const Case cases[] = {{0, false, false},     {"", false, false},   {nullptr, false, true},
                        {false, false, false}, {"no", false, false}, {"off", false, false},
                        {1, true, true},       {"yes", true, true},  {2.5, true, true},
                        {true, true, true},    {" On ", true, true}};
  for (const Case& c : cases) {
    for (const char* key : {"keyphrase_slug", "seo_terms_enabled", "seo_terms_bold",
                            "research_enabled", "images_enabled"}) {
      t.set_cw_option(key, c.value);
    }
    EXPECT_EQ(t.keyphrase_slug_enabled(), c.slug_on) << c.value.dump();
    EXPECT_EQ(t.terms_enabled(), c.on) << c.value.dump();
    EXPECT_EQ(t.bold_terms_enabled(), c.on) << c.value.dump();
    EXPECT_EQ(t.research_enabled(), c.on) << c.value.dump();
    EXPECT_EQ(t.images_enabled(), c.on) << c.value.dump();
  }
}

TEST_F(CustomWriterScreen, TheActiveSiteIsFoundOnlyAmongTheStoredProfiles) {
  write_config(
      {{"sites", {{"Blog", {{"wp_site_url", "https://blog.example"}, {"wp_category_id", "7"}}}}},
       {"active_site", "Blog"}});
  auto& t = start();
  auto site = t.active_site_cfg();
  ASSERT_TRUE(site);
  EXPECT_EQ(site->name, "Blog");
  EXPECT_EQ(site->profile.value("wp_site_url", ""), "https://blog.example");
  for (const char* name : {"", "Other"}) {
    set_active_site(name);
    EXPECT_FALSE(t.active_site_cfg()) << name;
  }
  set_active_site("Blog");
  app->cfg().erase("sites");
  EXPECT_FALSE(t.active_site_cfg());
}

TEST_F(CustomWriterScreen, TheFaithSentenceIsRemovedFromTheStoredPromptOnceAndSaved) {
  struct Case {
    std::string stored, cleaned;
  };
  const Case cases[] = {
      {std::string("Be clear. ") + FAITH + " Be kind.", "Be clear. Be kind."},
      {FAITH, ""},
      {std::string("A.   ") + FAITH + "B." + FAITH + "\n", "A.  B."},
  };
  for (const Case& c : cases) {
    write_config({{"openai_api_key", "k"}, {"custom_writer", {{"system_prompt", c.stored}}}});
    saves = 0;
    start();
    EXPECT_EQ(app->cfg().get("custom_writer").value("system_prompt", "?"), c.cleaned) << c.stored;
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(reloaded()["custom_writer"].value("system_prompt", "?"),
              app->cfg().get("custom_writer").value("system_prompt", "!"));
    // The next start finds nothing to change.
    saves = 0;
    tab.reset();
    app.reset();
    start();
    EXPECT_EQ(saves, 0);
    tab.reset();
    app.reset();
  }
}

TEST_F(CustomWriterScreen, AFailedSaveOfTheRepairedPromptStillOpensTheScreen) {
  write_config({{"openai_api_key", "k"},
                {"custom_writer", {{"system_prompt", std::string("One. ") + FAITH}}}});
  custom_writer_tab::TabServices s;
  s.save = [this](config_manager::Config&) {
    ++saves;
    throw config_manager::ConfigError("disk full");
  };
  auto& t = start(std::move(s));
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(t.cw_cfg().value("system_prompt", ""), "One.");
  EXPECT_NE(reloaded()["custom_writer"].value("system_prompt", ""), "One.");
  EXPECT_TRUE(t.pages().generate.exists());
}

TEST_F(CustomWriterScreen, TheDataFolderHoldsTheJobDatabaseAndTheQuotaFileName) {
  auto& t = start();
  const fs::path dir = config_manager::config_dir() / "custom_writer";
  EXPECT_EQ(t.data_folder(), dir);
  EXPECT_EQ(custom_writer_tab::data_dir(), dir);  // again: same path, no error
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(t.store().db_path(), dir / "jobs.db");
  EXPECT_TRUE(fs::exists(dir / "jobs.db"));
  EXPECT_EQ(t.quota_path(), dir / "gemini_quota.json");
  // The settings folder itself is made when missing.
  fs::remove_all(config_manager::config_dir());
  EXPECT_EQ(custom_writer_tab::data_dir(), dir);
  EXPECT_TRUE(fs::is_directory(dir));
}

// The job database is opened at its first use: building the screen leaves
// it alone, showing the History page opens it and lists what it holds.
TEST_F(CustomWriterScreen, TheJobDatabaseOpensWhenFirstUsed) {
  auto& t = start();
  const fs::path db = t.data_folder() / "jobs.db";
  EXPECT_FALSE(fs::exists(db));
  const tk::Widget nb = app->section_body("custom").children().at(0);
  nb.call({"select", t.pages().history.path()});
  pump();
  EXPECT_TRUE(fs::exists(db));
  EXPECT_TRUE(history_rows().empty());
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(CustomWriterScreen, TheHistoryListsEarlierJobsWhenFirstShown) {
  {
    custom_writer::JobStore earlier(custom_writer_tab::data_dir() / "jobs.db");
    earlier.insert_job({{"job_name", "Earlier topic"},
                        {"prompt", "Write about it"},
                        {"provider", "openai"},
                        {"status", "done"}});
  }
  auto& t = start();
  const tk::Widget nb = app->section_body("custom").children().at(0);
  nb.call({"select", t.pages().history.path()});
  pump();
  const auto rows = history_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at(2), "done");
  EXPECT_EQ(rows[0].at(4), "Earlier topic");
  // Back and forth between the pages: the list is loaded once, not at every show.
  t.store().delete_job(std::stoll(rows[0].at(0)));
  nb.call({"select", t.pages().generate.path()});
  pump();
  nb.call({"select", t.pages().history.path()});
  pump();
  EXPECT_EQ(history_rows().size(), 1u);
}

TEST_F(CustomWriterScreen, TheProviderFollowsTheSettingsAtEveryCall) {
  write_config({{"openai_model", "gpt-4o-mini"}});
  auto& t = start();
  EXPECT_EQ(t.provider()->active, "openai");
  app->cfg().set("openai_model", "gemini-2.5-flash");
  EXPECT_EQ(t.provider()->active, "gemini");
  EXPECT_EQ(t.provider()->default_model(), "gemini-2.5-flash");
}

TEST_F(CustomWriterScreen, TheNotebookShowsGenerateBulkAndHistoryWithGenerateFirst) {
  auto& t = start();
  const tk::Widget nb = app->section_body("custom").children().at(0);
  EXPECT_EQ(nb.winfo("class"), "TNotebook");
  const auto tabs = in().call_list({nb.path(), "tabs"});
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0], t.pages().generate.path());
  EXPECT_EQ(tabs[1], t.pages().bulk.path());
  EXPECT_EQ(tabs[2], t.pages().history.path());
  EXPECT_EQ(nb.call({"tab", "0", "-text"}), "  Generate  ");
  EXPECT_EQ(nb.call({"tab", "1", "-text"}), "  Bulk  ");
  EXPECT_EQ(nb.call({"tab", "2", "-text"}), "  History  ");
  EXPECT_EQ(nb.call({"select"}), t.pages().generate.path());
  EXPECT_TRUE(t.pages().generate_body.exists());
  EXPECT_TRUE(t.pages().bulk_body.exists());
  EXPECT_FALSE(t.bulk().started());
  EXPECT_FALSE(t.bulk().stop_requested());
  EXPECT_EQ(t.bulk().last_batch(), "");
  EXPECT_FALSE(t.ai_pb());
  EXPECT_FALSE(t.bulk_urls());
}

}  // namespace
