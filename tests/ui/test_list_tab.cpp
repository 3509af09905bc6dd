// The Varnisk screen: its log and the corpus count and import, on the real
// interpreter with fakes for the network and the dialogs. (The research and
// SEO-term steps it starts, and the import's own run, are tested in
// tests/runs.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fake_server.h"
#include "lists/corpus.h"
#include "support/config_manager.h"
#include "support/http.h"
#include "support/json_io.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/list_app.h"
#include "ui/list_tab.h"
#include "ui/settings_tab.h"
#include "varnisk_app_fixture.h"

namespace {
namespace fs = std::filesystem;
using list_app::VarniskApp;
using ::testing::HasSubstr;

class VarniskScreen : public tktest::VarniskAppTest {
 protected:
  list_tab::ListTab& start(const Json& config = Json::object()) {
    write_config(config);
    app = std::make_unique<VarniskApp>(in(), hooks);
    pump();
    return app->list();
  }
  std::string log_text() { return app->list().log_pane().call({"get", "1.0", "end-1c"}); }
  std::string label() { return app->list().corpus_label().cget("-text"); }
};

// --- the log -----------------------------------------------------------------

TEST_F(VarniskScreen, LogKeepsEveryLineInOrderAsWritten) {
  list_tab::ListTab& list = start();
  const tk::Widget pane = list.log_pane();
  EXPECT_EQ(pane.cget("-state"), "disabled");
  EXPECT_EQ(pane.cget("-wrap"), "word");

  list.log("first");
  list.log("");
  list.log("\n=== Facet preview: Café ✗ ⚠ • — ===");
  list.log("  Imported page 1 (3 items so far)...");
  // A line logged on the Tk thread shows once the event loop runs again.
  EXPECT_EQ(log_text(), "");
  pump();
  EXPECT_EQ(
      log_text(),
      "first\n\n\n=== Facet preview: Café ✗ ⚠ • — ===\n  Imported page 1 (3 items so far)...\n");
  EXPECT_EQ(pane.cget("-state"), "disabled");

  // Typing has no effect.
  pane.call({"insert", "end", "typed"});
  EXPECT_EQ(log_text().find("typed"), std::string::npos);
  EXPECT_TRUE(errors.empty());
}

TEST_F(VarniskScreen, LogScrollsToTheEndAfterEveryLine) {
  list_tab::ListTab& list = start();
  const tk::Widget pane = list.log_pane();
  for (int i = 0; i < 200; ++i) list.log("line " + std::to_string(i));
  pump();
  pane.call({"yview", "moveto", "0"});  // the user scrolls up to read
  pump();
  list.log("the newest");
  pump();
  const auto view = in().split_list(pane.call({"yview"}));
  EXPECT_EQ(std::stod(view.at(1)), 1.0);
}

TEST_F(VarniskScreen, LinesOfSeveralThreadsAreEachShownWholeAndInTheirOrder) {
  list_tab::ListTab& list = start();
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&list, t] {
      for (int i = 0; i < kLines; ++i)
        list.log("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                 std::string(40, 'x'));
    });
  for (auto& th : threads) th.join();
  pump();
  std::istringstream lines(log_text());
  std::vector<int> next(kThreads, 0);
  std::string line;
  int total = 0;
  while (std::getline(lines, line)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    EXPECT_EQ(line.size(), line.find(" x") + 41) << line;
    EXPECT_EQ(i, next[t]++) << "thread " << t;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

// --- corpus count and import -------------------------------------------------

Json site_config(const std::string& active = "Blog") {
  return {{"active_site", active},
          {"sites",
           {{"Blog",
             {{"wp_site_url", "https://blog.example"},
              {"wp_username", "editor"},
              {"wp_app_password", "abcd efgh"}}}}}};
}

// A full first page of posts (so the import asks for a second), whose
// contents hold list items; the second page is past the end, or refused.
corpus::WpAccess fake_wp(std::vector<std::string>* urls, bool fail_second = false) {
  corpus::WpAccess a;
  a.request = [urls, fail_second](const std::string&, const std::string& url,
                                  const corpus::WpHeaders&) -> std::pair<long, std::string> {
    urls->push_back(url);
    if (urls->size() == 1) {
      Json posts = Json::array();
      for (int i = 0; i < 100; ++i)
        posts.push_back({{"title", {{"rendered", "Post " + std::to_string(i)}}},
                         {"content",
                          {{"rendered", i == 0 ? "<ul><li>Walk the dog every single morning</li>"
                                                 "<li>Reward calm behaviour with a treat</li></ul>"
                                               : "<p>No list here.</p>"}}}});
      return {200, posts.dump()};
    }
    if (fail_second) return {401, R"({"code":"rest_forbidden","message":"Sorry, no."})"};
    return {400, R"({"code":"rest_post_invalid_page_number","message":"past the end"})"};
  };
  a.auth_header = [](const std::string&, const std::string&) {
    return corpus::WpHeaders{{"Authorization", "Basic x"}};
  };
  a.diagnose = [](long status, const std::string&) {
    return "WordPress refused the request (HTTP " + std::to_string(status) + ").";
  };
  a.fail = [](const std::string& m) { throw std::runtime_error(m); };
  return a;
}

TEST_F(VarniskScreen, CorpusCountShowsTheActiveSitesItemsAndNothingWithoutASite) {
  start(site_config());
  app->settings().active_site().set("");
  app->list().refresh_corpus_count();
  EXPECT_EQ(label(), "");

  corpus::add_items("Blog", "dogs", {"Walk the dog every single morning"});
  app->settings().active_site().set("Blog");
  app->list().refresh_corpus_count();
  EXPECT_EQ(label(), "1 items remembered for this site");

  // A name no profile carries still shows what is stored under it.
  app->settings().active_site().set("Gone");
  app->list().refresh_corpus_count();
  EXPECT_EQ(label(), "0 items remembered for this site");
}

TEST_F(VarniskScreen, ImportWithoutAProfileWarnsAndADeclinedQuestionDoesNothing) {
  list_tab::ListTab& list = start(site_config("Gone"));
  std::vector<std::string> urls;
  list.set_services({.wp = fake_wp(&urls)});
  click(list.import_button());
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(dialogs->messages[0].title, "No site");
  EXPECT_EQ(dialogs->messages[0].message, "Pick a site first (set one up in Settings).");

  app->settings().active_site().set("Blog");
  dialogs->message_answers = {"no"};
  click(list.import_button());
  ASSERT_EQ(dialogs->messages.size(), 2u);
  EXPECT_EQ(dialogs->messages[1].kind, tk::MessageKind::question);
  EXPECT_EQ(dialogs->messages[1].message,
            "Read every published post on https://blog.example and remember its list items, so "
            "future articles don't repeat them?\n\nThis can take a few minutes.");
  pump();
  EXPECT_TRUE(urls.empty());
  EXPECT_EQ(log_text(), "");
}

TEST_F(VarniskScreen, ImportStoresTheItemsLogsAndShowsTheNewCount) {
  list_tab::ListTab& list = start(site_config());
  EXPECT_EQ(label(), "0 items remembered for this site");
  std::vector<std::string> urls;
  list.set_services({.wp = fake_wp(&urls)});
  dialogs->message_answers = {"yes"};
  std::string label_at_dialog, log_at_dialog;
  dialogs->on_message = [&](const tk::MessageRequest& r) {
    if (r.title == "Import complete") {
      label_at_dialog = label();
      log_at_dialog = log_text();
    }
  };
  list.import_corpus();
  pump_until([&] { return dialogs->messages.size() == 2; });
  EXPECT_EQ(dialogs->messages[1].title, "Import complete");
  EXPECT_EQ(dialogs->messages[1].message, "Remembered 2 items.");
  EXPECT_EQ(label_at_dialog, "2 items remembered for this site");
  EXPECT_THAT(log_at_dialog, HasSubstr("Imported 2 items from existing posts.\n"));
  EXPECT_THAT(urls.at(0), HasSubstr("https://blog.example/"));
  EXPECT_EQ(corpus::count_for_site("Blog"), 2);
  EXPECT_FALSE(list.importing("Blog"));
}

TEST_F(VarniskScreen, AFailedImportIsReportedAsAFailureAndTheCountIsReadAgain) {
  list_tab::ListTab& list = start(site_config());
  std::vector<std::string> urls;
  list.set_services({.wp = fake_wp(&urls, /*fail_second=*/true)});
  dialogs->message_answers = {"yes"};
  list.import_corpus();
  pump_until([&] { return dialogs->messages.size() == 2; });
  EXPECT_EQ(dialogs->messages[1].title, "Import failed");
  EXPECT_EQ(dialogs->messages[1].kind, tk::MessageKind::error);
  EXPECT_THAT(dialogs->messages[1].message, HasSubstr("401"));
  pump();
  // The first page's items stay stored, and the label says so.
  EXPECT_EQ(label(), "2 items remembered for this site");
  EXPECT_EQ(log_text().find("Imported 2 items from existing posts."), std::string::npos);
}

TEST_F(VarniskScreen, ASecondImportOfTheSameSiteWaitsForTheFirst) {
  list_tab::ListTab& list = start(site_config());
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  std::vector<std::string> urls;
  corpus::WpAccess wp = fake_wp(&urls);
  auto inner = wp.request;
  wp.request = [&, inner](const std::string& m, const std::string& u, const corpus::WpHeaders& h) {
    ++calls;
    while (!release) std::this_thread::yield();
    return inner(m, u, h);
  };
  list.set_services({.wp = wp});
  dialogs->message_answers = {"yes", "yes"};
  list.import_corpus();
  // The worker posts nothing while it waits, so there is no event to handle.
  while (calls.load() != 1) std::this_thread::yield();
  EXPECT_TRUE(list.importing("Blog"));
  list.import_corpus();
  ASSERT_EQ(dialogs->messages.size(), 2u);
  EXPECT_EQ(dialogs->messages[1].title, "Import existing posts");
  EXPECT_THAT(dialogs->messages[1].message, HasSubstr("already running"));
  release = true;
  pump_until([&] { return dialogs->messages.size() == 3; });
  EXPECT_EQ(dialogs->messages[2].title, "Import complete");
  EXPECT_EQ(corpus::count_for_site("Blog"), 2);
}

// The window goes (a test's end, a section rebuilt) while an import waits in
// a network call: the import is asked to stop, its call ends, and it has
// ended before the screen is gone; the count it would refresh is dropped.
TEST_F(VarniskScreen, GoingAwayStopsAnImportAndWaitsForIt) {
  list_tab::ListTab& list = start(site_config());
  std::promise<void> asked;
  std::promise<void> answer;
  std::shared_future<void> may_answer = answer.get_future().share();
  // After what its handler waits on, so it is gone (its threads joined) first.
  testkit::FakeServer wp_server;
  wp_server.on("GET", "/posts", [&](const testkit::RecordedRequest&) {
    asked.set_value();
    may_answer.wait();
    return testkit::Reply::json(Json::array());
  });
  std::vector<std::string> urls;
  corpus::WpAccess wp = fake_wp(&urls);
  std::promise<void> returned;
  std::atomic<bool> marked{false};
  std::shared_future<void> call_returned = returned.get_future().share();
  wp.request = [&](const std::string&, const std::string&,
                   const corpus::WpHeaders&) -> std::pair<long, std::string> {
    auto mark = [&] {
      if (!marked.exchange(true)) returned.set_value();
    };
    try {
      const http::Response r = http::send({.url = wp_server.base_url() + "/posts", .timeout = 0});
      mark();
      return {r.status, r.body};
    } catch (...) {
      mark();
      throw;
    }
  };
  list.set_services({.wp = wp});
  dialogs->message_answers = {"yes"};
  list.import_corpus();
  asked.get_future().wait();

  app.reset();
  EXPECT_EQ(call_returned.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the import still runs after its screen has gone";
  answer.set_value();
  call_returned.wait();
  pump();
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
