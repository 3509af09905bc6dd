// The Varnisk screen: its log, the corpus count and import, and the research
// and SEO-term steps, on the real interpreter with fakes for the network and
// the dialogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fake_server.h"
#include "lists/corpus.h"
#include "lists/openai_client.h"
#include "research/serp_client.h"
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
using testkit::FakeServer;
using testkit::Reply;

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
  // Runs fn on a worker thread while the Tk thread handles events.
  template <class F>
  void on_worker(F&& fn) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      fn();
      done = true;
      in().post([] {});  // wakes the event loop that waits below
    });
    pump_until([&] { return done.load(); });
    t.join();
    pump();
  }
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

// --- research step -----------------------------------------------------------

struct Research : VarniskScreen {
  FakeServer serper;
  testkit::TempDir cache;
  list_tab::ResearchSettings settings{.provider = "serper", .serper_key = " serper-key "};
  bool enabled = true;

  list_tab::ListTab& start_research() {
    list_tab::ListTab& list = start();
    serper.on("POST", "/search",
              {Reply::json({{"organic", Json::array({{{"title", "Best dog training tips"},
                                                      {"link", "https://a.example/1"},
                                                      {"snippet", "Short sessions."}}})}})});
    list.set_services({.serp = {.serper_url = serper.base_url() + "/search",
                                .cache_dir = cache.path(),
                                .sleeper = [](double) {}}});
    list.set_research_settings(
        {.enabled = [this] { return enabled; }, .read = [this] { return settings; }});
    return list;
  }
};

TEST_F(Research, OffMakesNoRequestAndNoLine) {
  list_tab::ListTab& list = start_research();
  enabled = false;
  std::optional<serp_client::SerpAnalysis> r;
  on_worker([&] { r = list.run_serp_research("dog training"); });
  EXPECT_FALSE(r);
  EXPECT_EQ(serper.count("/search"), 0u);
  EXPECT_EQ(log_text(), "");
}

TEST_F(Research, OnResearchesTheTopicWithTheTrimmedKeyAndLogsItsLines) {
  list_tab::ListTab& list = start_research();
  settings.num_results = "7";
  std::optional<serp_client::SerpAnalysis> r;
  on_worker([&] { r = list.run_serp_research("dog training"); });
  ASSERT_TRUE(r);
  ASSERT_EQ(r->organic.size(), 1u);
  EXPECT_EQ(r->organic[0].url, "https://a.example/1");
  ASSERT_EQ(serper.count("/search"), 1u);
  const auto req = serper.requests("/search")[0];
  EXPECT_EQ(req.header("X-API-KEY"), "serper-key");
  EXPECT_EQ(req.json(), (Json{{"q", "dog training"}, {"num", 7}}));
  EXPECT_THAT(log_text(), HasSubstr("  SERP: searching Serper for 'dog training'..."));
}

TEST_F(Research, FailuresAreLoggedAndGiveNothing) {
  struct Case {
    std::string provider, serper_key, num;
    std::string in_line;
  };
  const std::vector<Case> cases{
      {"serper", "", "10", "Serper"},  // missing key
      {"serper", "k", "ten", "Results to read must be a whole number; it reads 'ten'."},
      {"ScrapeOwl", "k", "10", "ScrapeOwl"},  // the ScrapeOwl key goes in empty
  };
  list_tab::ListTab& list = start_research();
  for (const Case& c : cases) {
    settings = {.provider = c.provider,
                .serper_key = c.serper_key,
                .scrapeowl_key = "owl-key",
                .num_results = c.num};
    std::optional<serp_client::SerpAnalysis> r;
    const std::string before = log_text();
    on_worker([&] { r = list.run_serp_research("cats " + c.num + c.provider); });
    EXPECT_FALSE(r) << c.in_line;
    const std::string added = log_text().substr(before.size());
    EXPECT_THAT(added, HasSubstr("  SERP research failed (")) << c.in_line;
    EXPECT_THAT(added, HasSubstr(c.in_line));
    EXPECT_THAT(added, HasSubstr("). Continuing with ungrounded facets.\n"));
    EXPECT_EQ(added.find("owl-key"), std::string::npos);
  }
  EXPECT_EQ(serper.count("/search"), 0u);
}

// --- SEO terms ---------------------------------------------------------------

TEST(SeoTerms, RepliesAreCleanedIntoBareTerms) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<std::string, V>> cases{
      {"1. leash training\n2) crate\n- clicker\n* treats",
       {"leash training", "crate", "clicker", "treats"}},
      {"a, b;c\n\nd", {"a", "b", "c", "d"}},
      {"<b>puppy</b>, <i>heel</i>", {"puppy", "heel"}},
      {"3D printing, 10 tips", {"D printing", "tips"}},
      {"\"quoted\", 'single', “curly”", {"quoted", "'single'", "“curly”"}},
      {std::string(40, 'a') + "," + std::string(41, 'b'), {std::string(40, 'a')}},
      {"one two three four five, one two three four five six", {"one two three four five"}},
      {"dup, dup", {"dup", "dup"}},
      {"", {}},
  };
  for (const auto& [reply, want] : cases)
    EXPECT_EQ(list_tab::parse_seo_terms(reply), want) << reply;
}

TEST(SeoTerms, WantedCountIsHeldToItsRange) {
  const std::vector<std::pair<Json, int>> cases{{3, 5},       {100, 40},  {0, 15},    {"", 15},
                                                {Json(), 15}, {"20", 20}, {12.9, 12}, {false, 15}};
  for (const auto& [stored, want] : cases)
    EXPECT_EQ(list_tab::wanted_seo_terms(stored), want) << stored.dump();
  EXPECT_THROW(list_tab::wanted_seo_terms("lots"), std::invalid_argument);
}

struct SeoSteps : VarniskScreen {
  std::vector<std::string> asks;
  std::vector<openai_client::ChatOptions> opts;
  std::string reply = "leash, crate, clicker";
  bool fail = false;

  list_tab::ListTab& start_seo(const Json& custom_writer) {
    list_tab::ListTab& list = start({{"custom_writer", custom_writer}});
    list.set_services(
        {.chat = [this](const std::string& key, const std::string& model, const std::string& system,
                        const std::string& user, const openai_client::ChatOptions& o) {
          EXPECT_EQ(key, "sk-1");
          EXPECT_EQ(model, "gpt-x");
          EXPECT_EQ(system, "");
          asks.push_back(user);
          opts.push_back(o);
          if (fail) throw openai_client::ChatError("OpenAI is down.");
          return reply;
        }});
    return list;
  }
};

TEST_F(SeoSteps, WithoutResearchTheModelIsAskedWithNoContext) {
  list_tab::ListTab& list = start_seo({{"seo_terms_count", 3}});
  std::vector<std::string> terms;
  on_worker([&] { terms = list.extract_seo_terms("dog training", std::nullopt, "sk-1", "gpt-x"); });
  EXPECT_EQ(terms, (std::vector<std::string>{"leash", "crate", "clicker"}));
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0],
            "You are an SEO analyst. From the topic and competitor context below, list the 5 most "
            "important semantic terms, related keywords, and named entities a comprehensive, "
            "well-optimised article on this topic should include. Prefer specific, concrete terms "
            "over generic words. Return ONLY a comma-separated list on a single line, no "
            "numbering, no explanation.\n\nTOPIC: dog training\n\nCOMPETITOR CONTEXT:\n(none)\n");
  EXPECT_EQ(opts[0].max_tokens, 300);
  EXPECT_FALSE(opts[0].apply_format_rules);
  EXPECT_EQ(opts[0].temperature, 0.85);
  EXPECT_EQ(log_text(), "  Extracting SEO terms for: dog training\n  3 SEO terms extracted.\n");
}

TEST_F(SeoSteps, ResearchWithoutAddressesGroundsTheModelAndTheCutCountsWhatIsReturned) {
  list_tab::ListTab& list = start_seo({{"seo_terms_count", 5}});
  reply = "a1, b2, c3, d4, e5, f6, g7";
  serp_client::SerpAnalysis serp;
  serp.keyword = "dogs";
  serp.paa = {"Why do dogs bark?"};
  serp.organic = {{.title = "Dogs", .url = "", .snippet = ""}};
  std::vector<std::string> terms;
  on_worker([&] { terms = list.extract_seo_terms("dogs", serp, "sk-1", "gpt-x"); });
  EXPECT_EQ(terms.size(), 5u);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_THAT(asks[0], HasSubstr(serp_client::format_for_prompt(serp) + "\n"));
  EXPECT_THAT(asks[0], HasSubstr("Why do dogs bark?"));
  EXPECT_EQ(log_text(), "  Extracting SEO terms for: dogs\n  5 SEO terms extracted.\n");
}

TEST_F(SeoSteps, AFailingOrEmptyReplyGivesNoTermsAndOneLine) {
  list_tab::ListTab& list = start_seo(Json::object());
  fail = true;
  std::vector<std::string> terms{"x"};
  on_worker([&] { terms = list.extract_seo_terms("cats", std::nullopt, "sk-1", "gpt-x"); });
  EXPECT_TRUE(terms.empty());
  EXPECT_EQ(log_text(),
            "  Extracting SEO terms for: cats\n"
            "  SEO term extraction failed (OpenAI is down.); continuing without.\n");
  fail = false;
  reply = "<br>";
  on_worker([&] { terms = list.extract_seo_terms("cats", std::nullopt, "sk-1", "gpt-x"); });
  EXPECT_TRUE(terms.empty());
  EXPECT_THAT(log_text(), HasSubstr("  No usable SEO terms returned.\n"));
  EXPECT_THAT(asks.at(0), HasSubstr("list the 15 most"));
}

TEST_F(SeoSteps, TwoReadablePagesGiveTheirTermsWithoutAModelCall) {
  FakeServer pages;
  const std::string body =
      "<html><body><main><p>Crate training puppies needs patience. Crate training works when "
      "the crate feels safe. Leash walking and clicker rewards help puppies learn. Puppies "
      "respond to clicker rewards, short sessions, calm praise and steady routines every "
      "day. Consistent routines make crate training and leash walking easier for puppies and "
      "owners alike, week after week.</p></main></body></html>";
  pages.on("GET", "/a", {Reply::text(body, 200, "text/html")});
  pages.on("GET", "/b", {Reply::text(body, 200, "text/html")});
  list_tab::ListTab& list = start_seo({{"seo_terms_count", 5}});
  const int port = pages.port();
  list_tab::Services services;
  services.chat = [this](const std::string&, const std::string&, const std::string&,
                         const std::string& user, const openai_client::ChatOptions&) {
    asks.push_back(user);
    return std::string("model term");
  };
  services.serp.page_policy = [port](const http::Destination& d) {
    return d.ip == "127.0.0.1" && d.port == port;
  };
  list.set_services(services);
  serp_client::SerpAnalysis serp;
  serp.keyword = "puppies";
  serp.organic = {{.title = "A", .url = pages.base_url() + "/a", .snippet = ""},
                  {.title = "B", .url = pages.base_url() + "/b", .snippet = ""}};
  std::vector<std::string> terms;
  on_worker([&] { terms = list.extract_seo_terms("puppies", serp, "sk-1", "gpt-x"); });
  EXPECT_TRUE(asks.empty());
  EXPECT_EQ(terms.size(), 5u);
  EXPECT_THAT(log_text(), HasSubstr("  5 SEO terms from 2 competitor pages (TF-IDF, free).\n"));

  // The deep option off: the model is asked although pages are known.
  app->cfg().set("custom_writer", {{"seo_terms_count", 5}, {"seo_terms_deep", false}});
  on_worker([&] { terms = list.extract_seo_terms("puppies", serp, "sk-1", "gpt-x"); });
  EXPECT_EQ(asks.size(), 1u);
  EXPECT_EQ(terms, (std::vector<std::string>{"model term"}));
}

}  // namespace
