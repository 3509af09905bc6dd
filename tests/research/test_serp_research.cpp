// research() against fake Serper and ScrapeOwl servers: requests, answers,
// errors, competitor headings and the seven-day cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_server.h"
#include "research/serp_client.h"
#include "support/net_retry.h"
#include "test_env.h"

namespace {

namespace sc = serp_client;
using testkit::FakeServer;
using testkit::FakeTime;
using testkit::Reply;
using testkit::TempDir;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string recorded(const std::string& pages_base) {
  std::string s = read_file(std::filesystem::path(TORVANE_TEST_DATA) / "serper_dog_training.json");
  for (auto p = s.find("{PAGES}"); p != std::string::npos; p = s.find("{PAGES}"))
    s.replace(p, 7, pages_base);
  return s;
}

std::string article(const std::vector<std::string>& headings) {
  std::string html = "<html><body><nav><h2>Menu</h2></nav><main>";
  for (const auto& h : headings) html += "<h2>" + h + "</h2><p>Some words about " + h + ".</p>";
  return html + "</main><footer><h3>Footer</h3></footer></body></html>";
}

struct Fixture : ::testing::Test {
  FakeServer serper;
  FakeServer pages;
  FakeServer owl;
  TempDir cache;
  FakeTime time;
  std::vector<std::string> lines;
  std::vector<double> waits;

  void SetUp() override {
    serper.on("POST", "/search",
              {Reply::text(recorded(pages.base_url()), 200, "application/json")});
  }

  sc::Services services() {
    const int port = pages.port();
    return {.serper_url = serper.base_url() + "/search",
            .scrapeowl_url = owl.base_url() + "/v1/scrape",
            .google_url = "https://www.google.com/search",
            .page_policy =
                [port](const http::Destination& d) {
                  return (d.ip == "127.0.0.1" && d.port == port) || http::public_only(d);
                },
            .page_timeout = 5,
            .cache_dir = cache.path(),
            .clock = time.clock(),
            .sleeper = [this](double s) { waits.push_back(s); }};
  }

  sc::ResearchOptions options() {
    return {.keyword = "dog training",
            .provider = "serper",
            .serper_key = "serper-secret-key",
            .log = [this](const std::string& l) { lines.push_back(l); },
            .services = services()};
  }
};

TEST_F(Fixture, SerperResultsAreAnalysedLoggedAndCached) {
  const sc::SerpAnalysis a = sc::research(options());

  ASSERT_EQ(serper.count("/search"), 1u);
  const auto req = serper.requests("/search")[0];
  EXPECT_EQ(req.header("X-API-KEY"), "serper-secret-key");
  EXPECT_EQ(req.query, "");
  EXPECT_EQ(req.json(), (Json{{"q", "dog training"}, {"num", 10}}));

  ASSERT_EQ(a.organic.size(), 5u);
  EXPECT_EQ(a.organic[0].title, "Dog Training 101: Best Tips for Beginners");
  EXPECT_EQ(a.organic[0].url, pages.base_url() + "/p1");
  EXPECT_EQ(a.organic[0].snippet, "Start with short sessions.");
  EXPECT_EQ(a.competitor_count, 5);
  EXPECT_EQ(a.paa, (std::vector<std::string>{"What is the 3-3-3 rule for dogs?",
                                             "How long does dog training take?"}));
  EXPECT_EQ(a.related.size(), 3u);
  // "best" is in three titles, "easy" and "tips" in two; the keyword's words
  // and "the" are no modifiers.
  EXPECT_EQ(a.modifiers,
            (std::vector<std::pair<std::string, int>>{{"best", 3}, {"tips", 2}, {"easy", 2}}));
  EXPECT_TRUE(a.covered_by.empty());  // no headings asked for
  EXPECT_EQ(lines,
            (std::vector<std::string>{"  SERP: searching Serper for 'dog training'...",
                                      "  SERP: 5 results, 2 PAA questions, 3 related searches."}));

  // One file, named by a hash: the keyword is not in the name.
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(cache.path())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().find("dog"), std::string::npos);
  EXPECT_EQ(read_file(files[0]).find("serper-secret-key"), std::string::npos);

  // A fresh entry needs no key and asks nobody.
  lines.clear();
  auto again = options();
  again.serper_key = "";
  again.keyword = "  Dog Training ";
  const sc::SerpAnalysis cached = sc::research(again);
  EXPECT_EQ(serper.count("/search"), 1u);
  EXPECT_EQ(lines, (std::vector<std::string>{"  SERP: using cached research."}));
  EXPECT_EQ(sc::to_json(cached), sc::to_json(a));
}

TEST_F(Fixture, CacheExpiresAtSevenDaysAndKeysOnEveryPart) {
  sc::research(options());
  time.advance(sc::CACHE_MAX_AGE - 1);
  sc::research(options());
  EXPECT_EQ(serper.count("/search"), 1u);  // still fresh
  time.advance(1);
  sc::research(options());
  EXPECT_EQ(serper.count("/search"), 2u);  // seven days old: asked again, stored again

  auto o = options();
  o.num_results = 20;
  sc::research(o);
  EXPECT_EQ(serper.count("/search"), 3u);
  o = options();
  o.keyword = "puppy training";
  sc::research(o);
  EXPECT_EQ(serper.count("/search"), 4u);
  o = options();
  o.use_cache = false;
  sc::research(o);
  EXPECT_EQ(serper.count("/search"), 5u);
  EXPECT_NE(sc::cache_file(services(), "serper", false, 10, "dog training"),
            sc::cache_file(services(), "serper", true, 10, "dog training"));
  EXPECT_NE(sc::cache_file(services(), "serper", false, 10, "dog training"),
            sc::cache_file(services(), "scrapeowl", false, 10, "dog training"));
  EXPECT_EQ(sc::cache_file(services(), "SERPER", false, 10, "Dog Training"),
            sc::cache_file(services(), "", false, 10, "dog training"));
}

TEST_F(Fixture, AnUnreadableCacheFileIsAMissAndIsReplaced) {
  const auto file = sc::cache_file(services(), "serper", false, 10, "dog training");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "{\"key\": {\"provider\": \"ser";  // cut short
  sc::research(options());
  EXPECT_EQ(serper.count("/search"), 1u);
  EXPECT_TRUE(json_io::try_parse(read_file(file)).has_value());
  // An entry from the future (a clock set back) is no entry either.
  time.advance(-3600);
  sc::research(options());
  EXPECT_EQ(serper.count("/search"), 2u);
}

// A cache entry that cannot be saved costs nothing but a line in the log,
// in the user's words: which entry, and why.
TEST_F(Fixture, AnEntryThatCannotBeSavedIsReportedInWordsAndTheResultStands) {
  const auto file = sc::cache_file(services(), "serper", false, 10, "dog training");
  std::filesystem::create_directories(file / "in-the-way");  // a folder where the entry goes
  const sc::SerpAnalysis a = sc::research(options());
  EXPECT_EQ(a.organic.size(), 5u);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      lines[2].rfind(
          "  \u26a0 SERP: The research cache entry " + file.string() + " could not be saved: ", 0),
      0u)
      << lines[2];
  EXPECT_EQ(lines[2].back(), '.');
  std::size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    (void)e;
    ++left;
  }
  EXPECT_EQ(left, 1u);  // no temporary file left beside it
}

TEST_F(Fixture, KeysProvidersAndRefusals) {
  auto expect_error = [&](sc::ResearchOptions o, const std::string& text) {
    try {
      sc::research(o);
      ADD_FAILURE() << "no error for " << text;
    } catch (const sc::SerpError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  };
  auto o = options();
  o.serper_key = "";
  expect_error(o, "Serper research needs a Serper API key. Add it in the Settings tab.");
  o = options();
  o.provider = "ScrapeOwl";
  expect_error(o, "ScrapeOwl research needs a ScrapeOwl API key. Add it in the Settings tab.");
  o = options();
  o.provider = "Bing";
  expect_error(o, "Unknown SERP provider: bing");
  EXPECT_EQ(serper.count("/search"), 0u);

  serper.on("POST", "/search", {Reply::json({{"message", "Unauthorized."}}, 401)});
  expect_error(options(), "Serper rejected the API key. Check the Serper key in the Settings tab.");
  serper.on("POST", "/search",
            {Reply::text("<html><body>Bad gateway page</body></html>", 200, "text/html")});
  expect_error(options(), "Serper's answer could not be read. Try again in a moment.");
  serper.on("POST", "/search", {Reply::json({{"message", "Not enough credits"}}, 400)});
  expect_error(options(), "Serper refused the search (HTTP 400: Not enough credits).");
  // The service's text never shows the key, not even its start at the cut.
  serper.on("POST", "/search",
            {Reply::json({{"message", "The key serper-secret-key has no credits"}}, 400)});
  expect_error(options(), "Serper refused the search (HTTP 400: The key *** has no credits).");
  serper.on("POST", "/search",
            {Reply::json({{"message", std::string(190, 'm') + "serper-secret-key"}}, 400)});
  expect_error(options(),
               "Serper refused the search (HTTP 400: " + std::string(190, 'm') + "***).");
  EXPECT_TRUE(waits.empty());  // none of these is retried
}

TEST_F(Fixture, RateLimitsAndOutagesAreRetriedThenPassedOn) {
  Reply limited = Reply::json({{"message", "Too many requests"}}, 429);
  limited.headers = {{"Retry-After", "2"}};
  serper.on("POST", "/search",
            {limited, Reply::text("busy", 503),
             Reply::text(recorded(pages.base_url()), 200, "application/json")});
  const sc::SerpAnalysis a = sc::research(options());
  EXPECT_EQ(a.organic.size(), 5u);
  EXPECT_EQ(serper.count("/search"), 3u);
  EXPECT_EQ(waits.size(), 2u);

  serper.on("POST", "/search", {limited});
  auto o = options();
  o.use_cache = false;
  EXPECT_THROW(sc::research(o), net_retry::RateLimitError);
  EXPECT_EQ(serper.count("/search"), 3u + net_retry::DEFAULT_RETRIES);
}

// The search clients name their retries with the shared default label.
TEST_F(Fixture, RetriesOfTheSearchesCarryTheDefaultLabel) {
  const std::string html =
      read_file(std::filesystem::path(TORVANE_TEST_DATA) / "pages" / "google_results.html");
  struct Case {
    const char* provider;
    FakeServer* server;
    const char* path;
    Reply answer;
  };
  const Case cases[] = {
      {"serper", &serper, "/search",
       Reply::text(recorded(pages.base_url()), 200, "application/json")},
      {"scrapeowl", &owl, "/v1/scrape", Reply::json({{"status", 200}, {"html", html}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    c.server->on("POST", c.path, {Reply::text("busy", 503), c.answer});
    std::vector<std::string> retries;
    const net_retry::ScopedLogCallback sink(
        [&](const std::string& line) { retries.push_back(line); });
    auto o = options();
    o.provider = c.provider;
    o.scrapeowl_key = "owl-secret";
    o.use_cache = false;
    sc::research(o);
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0],
              "  Network hiccup on request (RetryableError) -- retrying in 3s (attempt 1/5)...");
  }
}

TEST_F(Fixture, HeadingsOfTheResultPagesGiveSubtopicsAndCoverage) {
  pages.on("GET", "/p1",
           {Reply::text(
               article({"1. Crate Training", "Leash Training", "House Training", "Related Posts"}),
               200, "text/html; charset=utf-8")});
  pages.on("GET", "/p2",
           {Reply::text(article({"Crate training", "House training!", "Clicker Basics"}), 200,
                        "text/html")});
  pages.on("GET", "/p3",
           {Reply::text(article({"Step 3: Crate Training", "Socialisation"}), 200, "text/html")});
  pages.on("GET", "/missing", {Reply::text("not here", 404, "text/html")});
  Reply to_private = Reply::text("", 302);
  to_private.headers = {{"Location", "http://192.168.0.1/admin"}};
  pages.on("GET", "/to-private", {to_private});

  auto o = options();
  o.fetch_headings = true;
  const sc::SerpAnalysis a = sc::research(o);
  EXPECT_EQ(pages.count("/p1") + pages.count("/p2") + pages.count("/p3"), 3u);
  EXPECT_EQ(a.covered_by, (std::map<std::string, int>{{"crate training", 3},
                                                      {"leash training", 1},
                                                      {"house training", 2},
                                                      {"clicker basics", 1},
                                                      {"socialisation", 1}}));
  EXPECT_EQ(a.subtopics, (std::vector<std::pair<std::string, int>>{{"1. Crate Training", 3},
                                                                   {"House Training", 2}}));
  const std::string host = "127.0.0.1:" + std::to_string(pages.port());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "  SERP: searching Serper for 'dog training'...",
                       "  SERP: 5 results, 2 PAA questions, 3 related searches.",
                       "    " + host + ": 4 headings",  // "Related Posts" counts here
                       "    " + host + ": 3 headings", "    " + host + ": 2 headings",
                       "  SERP: read headings from 3/5 pages."}));

  // max_pages bounds the pages read.
  lines.clear();
  pages.clear_requests();
  o.max_pages = 2;
  o.use_cache = false;
  sc::research(o);
  EXPECT_EQ(pages.requests().size(), 2u);
  EXPECT_EQ(lines.back(), "  SERP: read headings from 2/2 pages.");
}

TEST_F(Fixture, ScrapeOwlReadsGooglesResultsPage) {
  const std::string html =
      read_file(std::filesystem::path(TORVANE_TEST_DATA) / "pages" / "google_results.html");
  owl.on("POST", "/v1/scrape",
         {Reply::json({{"status", 200}, {"html", html}, {"is_billed", true}})});
  auto o = options();
  o.provider = "scrapeowl";
  o.serper_key = "";
  o.scrapeowl_key = "owl-secret";
  o.num_results = 7;
  const sc::SerpAnalysis a = sc::research(o);
  ASSERT_EQ(owl.count("/v1/scrape"), 1u);
  const auto req = owl.requests("/v1/scrape")[0];
  EXPECT_EQ(req.query, "");
  const Json body = req.json();
  EXPECT_EQ(body["api_key"], "owl-secret");
  EXPECT_EQ(body["url"], "https://www.google.com/search?q=dog%20training&num=7&hl=en");
  EXPECT_EQ(body["premium_proxies"], true);
  EXPECT_EQ(a.organic.size(), 2u);
  EXPECT_EQ(a.paa.size(), 2u);
  EXPECT_EQ(a.related, (std::vector<std::string>{"dog training near me", "free dog training"}));
  EXPECT_EQ(lines[0], "  SERP: searching ScrapeOwl for 'dog training'...");

  owl.on("POST", "/v1/scrape", {Reply::json({{"status", 403}, {"html", "blocked"}})});
  o.use_cache = false;
  EXPECT_THROW(sc::research(o), sc::SerpError);
  owl.on("POST", "/v1/scrape", {Reply::json({{"error", "Invalid API key"}}, 401)});
  try {
    sc::research(o);
    ADD_FAILURE();
  } catch (const sc::SerpError& e) {
    EXPECT_EQ(std::string(e.what()),
              "ScrapeOwl rejected the API key. Check the ScrapeOwl key in the Settings tab.");
  }
}

// A page that is not a results page (a CAPTCHA, "unusual traffic", any
// answer without the results' structure) is an error, never "0 results",
// and is not cached; an answer that has the structure but no results is
// returned and not cached either, so the next search asks again.
TEST_F(Fixture, UnreadableOrEmptyResultsAreNeverCached) {
  struct Case {
    const char* name;
    const char* provider;
    Reply reply;
    bool unreadable;
  };
  const std::string captcha =
      "<html><body><form action=\"/sorry/index\"><p>Our systems have detected unusual traffic "
      "from your computer network.</p><div class=\"g-recaptcha\"></div></form></body></html>";
  const std::string no_hits =
      "<html><body><div id=\"search\"><div id=\"rso\"></div></div>"
      "<p>Your search did not match any documents.</p></body></html>";
  const Case cases[] = {
      {"captcha page", "scrapeowl", Reply::json({{"status", 200}, {"html", captcha}}), true},
      {"not html at all", "scrapeowl", Reply::json({{"status", 200}, {"html", "{}"}}), true},
      {"results page without results", "scrapeowl",
       Reply::json({{"status", 200}, {"html", no_hits}}), false},
      {"serper answer without results structure", "serper",
       Reply::json({{"message", "ok"}}), true},
      {"serper answer with no results", "serper",
       Reply::json({{"organic", Json::array()}, {"relatedSearches", Json::array()}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache.path());
    serper.on("POST", "/search", {c.reply});
    owl.on("POST", "/v1/scrape", {c.reply});
    auto o = options();
    o.provider = c.provider;
    o.scrapeowl_key = "owl-secret";
    if (c.unreadable) {
      EXPECT_THROW(sc::research(o), sc::SerpError);
    } else {
      EXPECT_TRUE(sc::research(o).empty());
    }
    EXPECT_FALSE(std::filesystem::exists(
        sc::cache_file(services(), c.provider, false, 10, "dog training")));
    // The next search asks the service again.
    lines.clear();
    if (c.unreadable) {
      EXPECT_THROW(sc::research(o), sc::SerpError);
    } else {
      sc::research(o);
    }
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "  SERP: using cached research."), lines.end());
  }
}

// An entry without results that an earlier version stored is no answer: the
// search asks the service again, and the answer with results replaces it.
TEST_F(Fixture, AStoredEntryWithoutResultsIsAMiss) {
  const auto file = sc::cache_file(services(), "serper", false, 10, "dog training");
  std::filesystem::create_directories(file.parent_path());
  const Json stored = {{"key",
                        {{"provider", "serper"},
                         {"fetch_headings", false},
                         {"num_results", 10},
                         {"keyword", "dog training"}}},
                       {"saved_at", time.clock()()},
                       {"analysis", sc::to_json(sc::SerpAnalysis{.keyword = "dog training"})}};
  std::ofstream(file, std::ios::binary) << stored.dump();
  const sc::SerpAnalysis a = sc::research(options());
  EXPECT_FALSE(a.organic.empty());
  EXPECT_EQ(serper.count("/search"), 1u);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "  SERP: using cached research."), lines.end());
}

}  // namespace
