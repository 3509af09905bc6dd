// The Varnisk corpus import without the window: what it logs and reports,
// in which order, with the site free again before it reports; and the one
// import per site.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fake_server.h"
#include "lists/corpus.h"
#include "runs/list_import.h"
#include "test_env.h"

namespace {
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The second page of the import: past the end, or refused in three ways.
enum class Second { past_the_end, refused, no_message, not_an_exception };

Json post(const std::string& html) {
  return {{"title", {{"rendered", "A post"}}}, {"content", {{"rendered", html}}}};
}

// A full page (100 posts, so the import asks for another), the first of
// which holds two list items.
std::string full_page() {
  Json posts =
      Json::array({post("<ul><li>Walk the dog every single morning</li>"
                        "<li>Reward calm behaviour with a treat</li></ul>")});
  while (posts.size() < 100) posts.push_back(post("<p>No list here.</p>"));
  return posts.dump();
}

corpus::WpAccess fake_wp(std::vector<std::string>* urls, Second second) {
  corpus::WpAccess a;
  a.request = [urls, second](const std::string&, const std::string& url,
                             const corpus::WpHeaders&) -> std::pair<long, std::string> {
    urls->push_back(url);
    if (urls->size() == 1) return {200, full_page()};
    switch (second) {
      case Second::refused: return {401, R"({"code":"rest_forbidden","message":"Sorry, no."})"};
      case Second::no_message: throw std::runtime_error("");
      case Second::not_an_exception: throw 42;
      case Second::past_the_end: break;
    }
    return {400, R"({"code":"rest_post_invalid_page_number","message":"past the end"})"};
  };
  a.auth_header = [](const std::string& user, const std::string& password) {
    return corpus::WpHeaders{{"Authorization", "Basic " + user + ":" + password}};
  };
  a.diagnose = [](long status, const std::string&) {
    return "WordPress refused the request (HTTP " + std::to_string(status) + ").";
  };
  a.fail = [](const std::string& m) { throw std::runtime_error(m); };
  return a;
}

// What the import reports, in order: each logged line, then "[done <n>]" or
// "[failed] <sentence>", each with whether the site was still marked then.
struct Import : ::testing::Test {
  testkit::TempHome home;
  list_import::Running running;
  std::vector<std::string> events;
  std::vector<std::string> urls;
  const list_import::Request req{"Blog", "https://blog.example", "editor", "abcd efgh"};

  list_import::Callbacks callbacks() {
    auto marked = [this] { return running.contains("Blog") ? " (still running)" : ""; };
    return {.log = [this](const std::string& line) { events.push_back(line); },
            .done = [this, marked](
                        int n) { events.push_back("[done " + std::to_string(n) + "]" + marked()); },
            .failed =
                [this, marked](const std::string& error) {
                  events.push_back("[failed] " + error + marked());
                }};
  }
  void run(Second second) {
    ASSERT_TRUE(running.claim("Blog"));
    list_import::run(req, fake_wp(&urls, second), running, callbacks());
  }
};

TEST_F(Import, TheResultLineFollowsThePagesAndTheCountIsReportedOnceTheSiteIsFree) {
  run(Second::past_the_end);
  EXPECT_THAT(events, ElementsAre("  Imported page 1 (2 items so far)...",
                                  "Imported 2 items from existing posts.", "[done 2]"));
  EXPECT_EQ(corpus::count_for_site("Blog"), 2);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_THAT(urls[0], HasSubstr("https://blog.example/"));
  EXPECT_FALSE(running.contains("Blog"));
}

// A failure says why, logs no result line, and keeps the items stored
// before it.
TEST_F(Import, AFailureReportsItsSentenceAndKeepsWhatWasStored) {
  const std::pair<Second, std::string> cases[] = {
      {Second::refused, "[failed] WordPress refused the request (HTTP 401)."},
      {Second::no_message, "[failed] The import failed without a message."},
      {Second::not_an_exception, "[failed] The import failed with an unknown error."},
  };
  for (const auto& [second, want] : cases) {
    SCOPED_TRACE(want);
    corpus::clear_site("Blog");
    events.clear();
    urls.clear();
    run(second);
    EXPECT_THAT(events, ElementsAre("  Imported page 1 (2 items so far)...", want));
    EXPECT_EQ(corpus::count_for_site("Blog"), 2);
    EXPECT_FALSE(running.contains("Blog"));
  }
}

TEST(ImportRunning, OneImportPerSiteAtATime) {
  list_import::Running running;
  EXPECT_FALSE(running.contains("Blog"));
  EXPECT_TRUE(running.claim("Blog"));
  EXPECT_TRUE(running.contains("Blog"));
  EXPECT_FALSE(running.claim("Blog"));
  EXPECT_TRUE(running.claim("Shop"));
  running.release("Blog");
  EXPECT_FALSE(running.contains("Blog"));
  EXPECT_TRUE(running.contains("Shop"));
  EXPECT_TRUE(running.claim("Blog"));
}

// Without a request of its own the import goes through the application's
// WordPress client.
TEST_F(Import, WithoutAnAccessOfItsOwnTheApplicationsClientIsUsed) {
  testkit::FakeServer wp;
  wp.on("GET", "/wp-json/wp/v2/posts",
        {testkit::Reply::json(
            Json::array({post("<ul><li>Brush the cat twice every week</li></ul>")}))});
  const list_import::Request local{"Blog", wp.base_url(), "editor", "abcd efgh"};
  ASSERT_TRUE(running.claim("Blog"));
  list_import::run(local, {}, running, callbacks());
  EXPECT_THAT(events, ElementsAre("  Imported page 1 (1 items so far)...",
                                  "Imported 1 items from existing posts.", "[done 1]"));
  EXPECT_EQ(wp.requests("/wp-json/wp/v2/posts").size(), 1u);
}

}  // namespace
