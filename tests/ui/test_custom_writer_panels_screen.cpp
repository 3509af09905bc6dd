// The option groups and the History page inside the real Custom Writer
// screen: the Generate form carries every group, the History lists the store
// at start, and a run whose AI answers 500 ends with the job shown failed with
// its message, the terms count typed before the click stored for that run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "custom_writer_tab_fixture.h"
#include "fake_server.h"

namespace {
using cwtest::CustomWriterScreen;
using testkit::FakeServer;
using testkit::Reply;

class PanelsOnScreen : public CustomWriterScreen {
 protected:
  custom_writer_tab::TabServices services() {
    custom_writer_tab::TabServices s;
    s.client_env.openai_base = ai.base_url() + "/v1";
    s.client_env.clock = time.clock();
    s.client_env.sleeper = time.sleeper();
    return s;
  }
  tk::Widget find(const tk::Widget& w, const std::string& text) {
    return tktest::find_by_text(w, text);
  }
  tk::Widget first_of_class(const tk::Widget& w, const std::string& cls) {
    for (const tk::Widget& c : w.children()) {
      if (c.winfo("class") == cls) return c;
      if (tk::Widget hit = first_of_class(c, cls)) return hit;
    }
    return {};
  }
  std::vector<std::vector<std::string>> history_rows(custom_writer_tab::CustomWriterTab& t) {
    std::vector<std::vector<std::string>> out;
    const std::string tree = t.history().tree().path();
    for (const std::string& item : in().call_list({tree, "children", ""}))
      out.push_back(in().call_list({tree, "item", item, "-values"}));
    return out;
  }

  FakeServer ai;
  testkit::FakeTime time;
};

TEST_F(PanelsOnScreen, TheGenerateFormCarriesTheGroupsAndTheHistoryListsTheStore) {
  write_config(
      {{"sites", {{"blog", {{"wp_site_url", "http://127.0.0.1:9"}}}, {"shop", Json::object()}}},
       {"active_site", "shop"}});
  {
    custom_writer::JobStore store(custom_writer_tab::data_dir() / "jobs.db");
    store.insert_job(
        {{"job_name", "stored before the start"}, {"prompt", "p"}, {"status", "completed"}});
  }
  auto& t = start(services());
  const tk::Widget combo = first_of_class(t.pages().generate_body, "TCombobox");
  ASSERT_TRUE(combo);
  EXPECT_EQ(in().split_list(combo.cget("-values")), (std::vector<std::string>{"blog", "shop"}));
  EXPECT_EQ(combo.call({"get"}), "shop");
  for (const char* text :
       {"Use SERP research",
        "Generate images (master switch \u2014 also gates \"Real photos\" mode "
        "below, not just AI)",
        "Use a short keyword slug, not the full title (e.g. /eye-itching-spiritual-meaning/)"})
    EXPECT_TRUE(find(t.pages().generate_body, text)) << text;
  EXPECT_EQ(t.options().image_instruction_boxes().size(), 2u);  // one per form, Generate and Bulk
  // The History page lists the store once it is shown.
  app->section_body("custom").children().at(0).call({"select", t.pages().history.path()});
  pump();
  const auto rows = history_rows(t);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][4], "stored before the start");
  EXPECT_EQ(rows[0][2], "completed");

  // A click in the Bulk form ticks the Generate copy and reaches the settings file.
  const tk::Widget bulk_box = find(t.pages().bulk_body, "Use SERP research");
  const tk::Widget gen_box = find(t.pages().generate_body, "Use SERP research");
  ASSERT_TRUE(bulk_box);
  ASSERT_NE(bulk_box, gen_box);
  bulk_box.call({"invoke"});
  EXPECT_EQ(in().call({"set", gen_box.cget("-variable")}), "1");
  EXPECT_EQ(reloaded()["custom_writer"]["research_enabled"], true);
  // Unticking the slug box in the Generate form unticks the Bulk copy.
  const char* slug =
      "Use a short keyword slug, not the full title (e.g. /eye-itching-spiritual-meaning/)";
  find(t.pages().generate_body, slug).call({"invoke"});
  EXPECT_EQ(in().call({"set", find(t.pages().bulk_body, slug).cget("-variable")}), "0");
  EXPECT_EQ(reloaded()["custom_writer"]["keyphrase_slug"], false);
}

TEST_F(PanelsOnScreen, ARunWhoseAIAnswers500IsListedFailedWithItsMessage) {
  ai.on("POST", "/v1/chat/completions", [](const testkit::RecordedRequest&) {
    return Reply::json({{"error", {{"message", "upstream exploded"}}}}, 500);
  });
  write_config(
      {{"openai_model", "gpt-4o-mini"},
       {"openai_api_key", "sk-test"},
       {"sites", {{"blog", {{"wp_site_url", "http://127.0.0.1:9"}, {"wp_username", "u"}}}}},
       {"active_site", "blog"},
       {"custom_writer", {{"seo_terms_count", 15}}}});
  auto& t = start(services());
  set_active_site("blog");
  gen().topic.call({"insert", "0", "Why cats purr"});
  // Typed into the terms box, no further click before the run.
  t.options().vars().seo_count.set_text("25");
  gen().generate_btn.call({"invoke"});
  pump();

  // The run ends on its worker; its end message reloads the History.
  while (history_rows(t).empty() || history_rows(t)[0][2] != "failed") {
    pump();
    std::this_thread::yield();
  }
  const auto rows = history_rows(t);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][4], "Why cats purr");
  const auto job = t.store().get_jobs();
  ASSERT_EQ(job.size(), 1u);
  const std::string msg = job[0]["error_msg"].get<std::string>();
  EXPECT_FALSE(msg.empty());
  EXPECT_EQ(rows[0][6], msg);
  EXPECT_NE(msg.find("500"), std::string::npos) << msg;
  // The site's port is closed: the login check's back-off, then the model
  // call's, both on the screen's sleeper.
  EXPECT_EQ(time.sleeps(), (std::vector<double>{3, 6, 12, 24, 3, 6, 12, 24}));
  // The window is usable again and the typed count was stored for the run.
  EXPECT_EQ(gen().generate_btn.cget("-state"), "normal");
  EXPECT_EQ(reloaded()["custom_writer"]["seo_terms_count"], 25);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PanelsOnScreen, APublishedRunIsListedCompletedWithItsPostId) {
  const std::string reply =
      "{\"title\":\"Why Cats Purr\"}\n\n<h2>Purring</h2><p>Cats purr when they are content, "
      "and also when they are hurt or anxious.</p>";
  ai.on("POST", "/v1/chat/completions",
        {Reply::json({{"choices", Json::array({{{"message", {{"content", reply}}}}})}})});
  write_config(
      {{"openai_model", "gpt-4o-mini"},
       {"openai_api_key", "sk-test"},
       {"sites", {{"blog", {{"wp_site_url", "http://127.0.0.1:9"}, {"wp_username", "u"}}}}},
       {"active_site", "blog"}});
  custom_writer_tab::TabServices s = services();
  s.publish = [](const custom_writer::PublishRequest&) {
    return Json{{"id", 321}, {"link", "http://127.0.0.1:9/?p=321"}, {"status", "draft"}};
  };
  auto& t = start(std::move(s));
  set_active_site("blog");
  gen().topic.call({"insert", "0", "Why cats purr"});
  gen().generate_btn.call({"invoke"});
  pump();
  while (history_rows(t).empty() || history_rows(t)[0][2] != "completed") {
    pump();
    std::this_thread::yield();
  }
  const auto rows = history_rows(t);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], "openai");
  EXPECT_EQ(rows[0][4], "Why cats purr");
  EXPECT_EQ(rows[0][5], "321");
  EXPECT_EQ(gen().generate_btn.cget("-state"), "normal");
}

}  // namespace
