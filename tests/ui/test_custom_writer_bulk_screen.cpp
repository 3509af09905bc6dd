// The Bulk sub-tab on the real screen: the form as built, its small buttons,
// Start's checks, a run from Start to its end message with the URL export,
// and Stop pressed while a job runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "custom_writer_tab_fixture.h"
#include "support/http.h"
#include "support/unicode.h"

namespace {
using cwtest::CustomWriterScreen;
namespace fs = std::filesystem;

struct FakeWriter : custom_writer::ArticleWriter {
  // The article is the same for each topic, so the differing titles and links the tests expect
  // come from the topics alone.
  custom_writer::GeneratedArticle generate_article(std::string_view,
                                                   std::string_view) const override {
    return {"", "<p>Body.</p><h2>Part</h2><p>More.</p>", 5};
  }
  std::string backend() const override { return "openai"; }
  std::string global_model() const override { return "gpt-4o-mini"; }
};

// One complete site, made active, is what lets Start pass its site check; tests that need a
// refusal change it afterwards.
Json base_config() {
  return {{"openai_api_key", "sk-test"},
          {"openai_model", "gpt-4o-mini"},
          {"sites",
           {{"Blog",
             {{"wp_site_url", "https://blog.example"},
              {"wp_username", "editor"},
              {"wp_app_password", "abcd efgh"},
              {"wp_category_id", "12"}}}}},
          {"active_site", "Blog"}};
}

void screenshot(const std::string& name) {
  const char* cmd = std::getenv("TORVANE_SCREENSHOT_CMD");
  // Without the variable, or with an empty one, this does nothing, so ordinary runs need no
  // screenshot tool. A command that fails marks the test failed but lets it go on.
  if (!cmd || !*cmd) return;
  const std::string line = std::string(cmd) + " " + name;
  if (std::system(line.c_str()) != 0) ADD_FAILURE() << "screenshot failed: " << line;
}

class BulkScreen : public CustomWriterScreen {
 protected:
  // The screen with its bulk runs writing with a fake model and publishing
  // into a list; publish_gate, when set, is waited on inside each publish.
  custom_writer_tab::CustomWriterTab& start_bulk_screen() {
    auto& t = start();
    custom_writer_tab::BulkTab::Seams seams;
    // Called for a run to get its generator. The provider is made first because the Generator is
    // built on a reference to it; handing g over moves only the pointer, so the writer stays where
    // that reference points.
    seams.make_generator = [this, &t](LogCallback) {
      custom_writer::RunGenerator g;
      g.provider = std::make_unique<FakeWriter>();
      custom_writer::GeneratorHooks hooks;
      hooks.wp_publish = [this](const custom_writer::PublishRequest& r) {
        // Waited on before the lock is taken, so a publish held here does not hold mu as well.
        if (publish_gate) publish_gate();
        std::lock_guard lock(mu);
        published.push_back(r.title);
        // The size is read after the push, so the first post gets id 501 and the second 502.
        return Json{{"id", 500 + static_cast<int>(published.size())},
                    {"link", "https://blog.example/" + r.slug + "/"}};
      };
      g.generator = std::make_unique<custom_writer::Generator>(*g.provider, t.store(), hooks);
      return g;
    };
    // Waits that go through this seam return at once, so the form's default delay of 5 costs a
    // test no time.
    seams.sleeper = [](double) {};
    t.bulk().set_seams(std::move(seams));
    return t;
  }
  std::string bulk_log() { return tk::text_content(bulk().log); }
  void wait_for_bulk_end() {
    // Start becoming usable again is the sign that the run is over; the pump after it handles
    // events still queued.
    pump_until([this] { return bulk().start_btn.cget("-state") == "normal"; });
    pump();
  }
  // Called from inside the run, so set it before pressing Start and change it only after
  // wait_for_bulk_end().
  std::function<void()> publish_gate;
  std::mutex mu;
  std::vector<std::string> published;
};

TEST_F(BulkScreen, TheFormStartsIdleWithItsDefaults) {
  Json cfg = base_config();
  // Stored as true so that the ticked box below is known to come from the settings.
  cfg["custom_writer"] = {{"focus_keyphrase_on", true}};
  write_config(cfg);
  auto& t = start_bulk_screen();
  EXPECT_EQ(bulk().start_btn.cget("-text"), "Start Bulk Run");
  EXPECT_EQ(bulk().start_btn.cget("-state"), "normal");
  EXPECT_EQ(bulk().stop_btn.cget("-state"), "disabled");
  EXPECT_EQ(bulk().save_urls_btn.cget("-state"), "disabled");
  EXPECT_EQ(bulk().progress.cget("-text"), "");
  EXPECT_EQ(bulk().delay.get(), 5);
  EXPECT_EQ(bulk().word_count.get(), 0);
  EXPECT_EQ(bulk().status.get(), "draft");
  EXPECT_FALSE(bulk().outbound.get());
  EXPECT_FALSE(bulk().resume.get());
  EXPECT_TRUE(bulk().focus_on.get());
  EXPECT_EQ(bulk().topics.cget("-height"), "8");
  EXPECT_EQ(bulk().prompt.cget("-height"), "3");
  EXPECT_EQ(bulk().log.cget("-height"), "20");
  EXPECT_EQ(bulk().log.cget("-state"), "disabled");
  // Messages from a run go to these targets, so they must be the very widgets the form shows.
  EXPECT_EQ(t.message_targets().bulk_start_btn, bulk().start_btn);
  EXPECT_EQ(t.message_targets().bulk_log, bulk().log);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();

  // Clear titles empties the topics only; Clear log the Bulk log only.
  tk::set_text_content(bulk().topics, "One\nTwo");
  tk::set_text_content(bulk().prompt, "Base {topic}");
  bulk().clear_titles_btn.call({"invoke"});
  EXPECT_EQ(tk::text_content(bulk().topics), "");
  EXPECT_EQ(tk::text_content(bulk().prompt), "Base {topic}");
  custom_writer_tab::log_line(bulk().log, "a bulk line");
  custom_writer_tab::log_line(gen().log, "a generate line");
  bulk().clear_log_btn.call({"invoke"});
  EXPECT_EQ(bulk_log(), "");
  EXPECT_EQ(log_text(), "a generate line\n");
}

TEST_F(BulkScreen, StartChecksTheSiteAndTheTopics) {
  write_config(base_config());
  auto& t = start_bulk_screen();
  set_active_site("");
  // A valid topic is in place, so only the missing site can cause the first refusal.
  tk::set_text_content(bulk().topics, "Dog names");
  bulk().start_btn.call({"invoke"});
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::warning);
  EXPECT_EQ(dialogs->messages[0].title, "No site");
  set_active_site("Blog");
  // Spaces and empty lines do not count as topics.
  tk::set_text_content(bulk().topics, "  \n\n");
  bulk().start_btn.call({"invoke"});
  ASSERT_EQ(dialogs->messages.size(), 2u);
  EXPECT_EQ(dialogs->messages[1].title, "No topics");
  EXPECT_EQ(dialogs->messages[1].message, "Add at least one topic, one per line.");
  EXPECT_TRUE(t.store().get_jobs().empty());
  EXPECT_EQ(bulk().start_btn.cget("-state"), "normal");
}

TEST_F(BulkScreen, AStartThatCannotSaveTheSettingsSaysSoAndStartsNothing) {
  write_config(base_config());
  custom_writer_tab::TabServices services;
  services.save = [](config_manager::Config&) {
    throw config_manager::ConfigError("Couldn't write the settings file: disk full.");
  };
  // Uses start() directly: the save throws before a run begins, so no fake writer or publisher is
  // needed.
  auto& t = start(std::move(services));
  tk::set_text_content(bulk().topics, "Dog names");
  bulk().start_btn.call({"invoke"});
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::error);
  EXPECT_EQ(dialogs->messages[0].title, "Couldn't start");
  EXPECT_EQ(dialogs->messages[0].message, "Couldn't write the settings file: disk full.");
  EXPECT_EQ(bulk().start_btn.cget("-state"), "normal");
  EXPECT_EQ(bulk().stop_btn.cget("-state"), "disabled");
  EXPECT_TRUE(t.store().get_jobs().empty());
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(BulkScreen, ARunEndsWithItsUrlsSavedToAFile) {
  write_config(base_config());
  auto& t = start_bulk_screen();
  // The part after the bar is not in the title, as the log and the CSV show, and the trailing line
  // break adds no third job.
  tk::set_text_content(bulk().topics, "Dog names | 900\nCat care\n");
  bulk().delay.set(0);
  bulk().start_btn.call({"invoke"});
  // Read without a pump, so the buttons must have switched within the click itself.
  EXPECT_EQ(bulk().start_btn.cget("-state"), "disabled");
  EXPECT_EQ(bulk().stop_btn.cget("-state"), "normal");
  wait_for_bulk_end();
  const std::string log = bulk_log();
  // Searching backwards from position 0 can match only at the start, so this is a "begins with"
  // test; the rest of the batch name is left open.
  EXPECT_EQ(log.rfind("Queued 2 jobs (batch Bulk ", 0), 0u) << log;
  EXPECT_NE(log.find("[1/2] Dog names\u2026\n    \u2713 https://blog.example/dog-names/\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[2/2] Cat care\u2026"), std::string::npos) << log;
  EXPECT_EQ(bulk().progress.cget("-text"), "2 done, 0 failed, 2 total");
  EXPECT_EQ(bulk().stop_btn.cget("-state"), "disabled");
  EXPECT_EQ(bulk().save_urls_btn.cget("-state"), "normal");
  // The page's parent is the notebook, which must select the page for the screenshot to show it.
  const std::string nb = in().call({"winfo", "parent", t.pages().bulk.path()});
  in().call({nb, "select", t.pages().bulk.path()});
  pump();
  screenshot("cw_bulk_after_run.png");

  testkit::TempDir dir;
  const fs::path out = dir.path() / "urls.csv";
  dialogs->file_answers.push_back(out.string());
  bulk().save_urls_btn.call({"invoke"});
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(),
            "Title,URL\r\nDog names,https://blog.example/dog-names/\r\n"
            "Cat care,https://blog.example/cat-care/\r\n");
  EXPECT_NE(bulk_log().find("Saved 2 URLs to " + out.string()), std::string::npos);
}

TEST_F(BulkScreen, StopDuringAJobFinishesItAndLeavesTheRestPending) {
  write_config(base_config());
  auto& t = start_bulk_screen();
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  publish_gate = [&] {
    // Only the first publish is held. A second set_value() on the same promise would throw, so
    // later calls pass straight through.
    if (calls++ == 0) {
      entered.set_value();
      released.wait();
    }
  };
  tk::set_text_content(bulk().topics, "First topic\nSecond topic\nThird topic");
  bulk().start_btn.call({"invoke"});
  // This blocks the test's thread without handling events; the run reaches its first publish on
  // its own thread.
  entered.get_future().wait();
  bulk().stop_btn.call({"invoke"});
  // A second press is accepted and only repeats the log line.
  bulk().stop_btn.call({"invoke"});
  EXPECT_EQ(bulk().start_btn.cget("-state"), "disabled");
  EXPECT_EQ(bulk().stop_btn.cget("-state"), "normal");
  // Read with no pump in between, so the two lines come from the clicks themselves and stand next
  // to each other.
  std::string log = bulk_log();
  EXPECT_NE(
      log.find("Stopping after the current job\u2026\nStopping after the current job\u2026\n"),
      std::string::npos)
      << log;
  screenshot("cw_bulk_stopping.png");
  release.set_value();
  wait_for_bulk_end();
  log = bulk_log();
  EXPECT_NE(log.find("    \u2713 https://blog.example/first-topic/\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Stopped by user; remaining jobs left pending."), std::string::npos) << log;
  EXPECT_EQ(published, (std::vector<std::string>{"First topic"})) << log;
  int pending = 0;
  // Each comparison adds 1 or 0: of three topics one was published, which leaves 2.
  for (const auto& row : t.store().get_jobs()) pending += row["status"] == "pending";
  EXPECT_EQ(pending, 2);

  // Resume picks up the two in order.
  publish_gate = nullptr;
  // The topics box still holds all three lines. A fresh batch would publish three more and make 4;
  // resuming takes the two left over and makes 3, numbered again from 1.
  bulk().resume.set(true);
  bulk().start_btn.call({"invoke"});
  wait_for_bulk_end();
  log = bulk_log();
  EXPECT_NE(log.find("Resuming 2 unfinished job(s) from the batch that was stopped"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[1/2] Second topic\u2026"), std::string::npos) << log;
  EXPECT_EQ(published.size(), 3u);
}

// The screen goes (a section rebuilt, a test's end) while its bulk run waits
// in a network call: the run is asked to stop, its call ends, and the run has
// ended before the screen is gone. What it posted meanwhile is dropped.
TEST_F(BulkScreen, GoingAwayStopsTheRunAndWaitsForIt) {
  write_config(base_config());
  std::promise<void> asked;
  cwtest::Gate answer;  // opened last: the server's reply never comes first
  // After what its handler waits on, so it is gone (its threads joined) first.
  testkit::FakeServer wp;
  // The reply is held until the gate opens, so while the screen is being taken down the call
  // cannot end by being answered.
  wp.on("POST", "/publish", [&](const testkit::RecordedRequest&) {
    asked.set_value();
    answer.future().wait();
    return testkit::Reply::json({{"ok", true}});
  });
  start_bulk_screen();
  std::promise<void> returned;
  std::atomic<bool> marked{false};
  std::shared_future<void> call_returned = returned.get_future().share();
  publish_gate = [&] {
    auto mark = [&] {
      // A promise can be set only once, and a run that wrongly went on to the second topic would
      // come here again.
      if (!marked.exchange(true)) returned.set_value();
    };
    // The return is marked whether the call succeeds or throws, and the error is passed on so the
    // run still sees it.
    try {
      http::send({.method = "POST", .url = wp.base_url() + "/publish", .timeout = 0});
    } catch (...) {
      mark();
      throw;
    }
    mark();
  };
  tk::set_text_content(bulk().topics, "First topic\nSecond topic");
  bulk().start_btn.call({"invoke"});
  // From here the run is known to be inside its network call, with the request at the server.
  asked.get_future().wait();

  tab.reset();
  // A wait of zero seconds only asks whether the call has already ended. The gate is still shut,
  // so a ready result means that taking down the screen ended it.
  EXPECT_EQ(call_returned.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the bulk run still runs after its screen has gone";
  // Lets the handler finish. If the check above failed, it also lets the call end, so the wait
  // below returns before the locals that publish_gate refers to are gone.
  answer.open();
  call_returned.wait();
  pump();
  EXPECT_TRUE(errors.empty()) << errors.front();
  // One request means the second topic was never published.
  EXPECT_EQ(wp.count("/publish"), 1u);
}

TEST_F(BulkScreen, BothPromptButtonsWriteIntoTheBasePromptBox) {
  write_config(base_config());
  auto& t = start_bulk_screen();
  bulk().ai_pb_btn.call({"invoke"});
  pump();
  ASSERT_TRUE(t.ai_prompt_dialog());
  EXPECT_EQ(t.ai_prompt_dialog()->target, bulk().prompt);
  t.ai_prompt_dialog()->close();
  pump();
  bulk().build_pb_btn.call({"invoke"});
  pump();
  ASSERT_TRUE(t.build_prompt_dialog());
  EXPECT_EQ(t.build_prompt_dialog()->target, bulk().prompt);
  // Taken before use_it() so there is a text to compare the box with.
  const std::string assembled = t.build_prompt_dialog()->assemble();
  t.build_prompt_dialog()->use_it();
  pump();
  EXPECT_EQ(tk::text_content(bulk().prompt), assembled);
  // The Generate form has a prompt box of its own, which must stay untouched when the dialog was
  // opened from Bulk.
  EXPECT_EQ(tk::text_content(gen().prompt), "");
}

}  // namespace
