// The Varnisk research steps without the window: the search-result research
// of a topic from the settings read at the start, and the SEO terms, with
// fakes for the search service, the pages and the chat model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_server.h"
#include "lists/openai_client.h"
#include "research/seo_terms.h"
#include "research/serp_client.h"
#include "runs/list_research.h"
#include "support/config_manager.h"
#include "support/http.h"
#include "support/json_io.h"
#include "support/settings_keys.h"
#include "test_env.h"

namespace {
using ::testing::HasSubstr;
using testkit::FakeServer;
using testkit::Reply;

// The lines a step logs, joined as the log pane shows them.
struct Log {
  std::mutex mu;
  std::string text;
  LogCallback fn() {
    return [this](const std::string& line) {
      const std::lock_guard<std::mutex> lock(mu);
      text += line + "\n";
    };
  }
};

// --- the research step -----------------------------------------------------------

struct Research : ::testing::Test {
  FakeServer serper;
  testkit::TempDir cache;
  Log log;
  list_research::Settings settings{
      .enabled = true, .provider = "serper", .serper_key = " serper-key "};

  void SetUp() override {
    serper.on("POST", "/search",
              {Reply::json({{"organic", Json::array({{{"title", "Best dog training tips"},
                                                      {"link", "https://a.example/1"},
                                                      {"snippet", "Short sessions."}}})}})});
  }
  list_research::Context ctx() {
    return {.log = log.fn(),
            .serp = {.serper_url = serper.base_url() + "/search",
                     .cache_dir = cache.path(),
                     .sleeper = [](double) {}}};
  }
};

TEST_F(Research, OffMakesNoRequestAndNoLine) {
  settings.enabled = false;
  EXPECT_FALSE(list_research::research(settings, "dog training", ctx()));
  EXPECT_EQ(serper.count("/search"), 0u);
  EXPECT_EQ(log.text, "");
}

TEST_F(Research, OnResearchesTheTopicWithTheTrimmedKeyAndLogsItsLines) {
  settings.num_results = "7";
  const auto r = list_research::research(settings, "dog training", ctx());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->organic.size(), 1u);
  EXPECT_EQ(r->organic[0].url, "https://a.example/1");
  ASSERT_EQ(serper.count("/search"), 1u);
  const auto req = serper.requests("/search")[0];
  EXPECT_EQ(req.header("X-API-KEY"), "serper-key");
  EXPECT_EQ(req.json(), (Json{{"q", "dog training"}, {"num", 7}}));
  EXPECT_THAT(log.text, HasSubstr("  SERP: searching Serper for 'dog training'..."));
}

TEST_F(Research, FailuresAreLoggedAndGiveNothing) {
  struct Case {
    std::string provider, serper_key, num;
    std::string in_line;
  };
  const std::vector<Case> cases{
      {"serper", "", "10", "Serper"},  // missing key
      {"serper", "k", "ten", "Results to read must be a whole number; it reads 'ten'."},
      {"serper", "k", "1e12", "Results to read must be a whole number; it reads '1e12'."},
      {"ScrapeOwl", "k", "10", "ScrapeOwl"},  // the ScrapeOwl key goes in empty
  };
  for (const Case& c : cases) {
    const list_research::Settings s{.enabled = true,
                                    .provider = c.provider,
                                    .serper_key = c.serper_key,
                                    .scrapeowl_key = "owl-key",
                                    .num_results = c.num};
    const std::string before = log.text;
    EXPECT_FALSE(list_research::research(s, "cats " + c.num + c.provider, ctx())) << c.in_line;
    const std::string added = log.text.substr(before.size());
    EXPECT_THAT(added, HasSubstr("  SERP research failed (")) << c.in_line;
    EXPECT_THAT(added, HasSubstr(c.in_line));
    EXPECT_THAT(added, HasSubstr("). Continuing with ungrounded facets.\n"));
    EXPECT_EQ(added.find("owl-key"), std::string::npos);
  }
  EXPECT_EQ(serper.count("/search"), 0u);
}

TEST(ResearchSettings, ConfigGivesTheSavedSettingsAndTheirDefaults) {
  const config_manager::Config empty;
  const list_research::Settings d = list_research::from_config(empty);
  EXPECT_FALSE(d.enabled);
  EXPECT_EQ(d.provider, "serper");
  EXPECT_EQ(d.num_results, "10");
  EXPECT_FALSE(d.fetch_headings);
  EXPECT_TRUE(d.use_premium_proxies);  // the Settings screen's default too

  const config_manager::Config saved{Json{{"serp_enabled", true},
                                          {"serp_provider", "scrapeowl"},
                                          {"serper_api_key", "sk"},
                                          {"scrapeowl_api_key", "ok"},
                                          {"serp_num_results", "fifteen"},
                                          {"serp_fetch_headings", true},
                                          {"serp_use_premium_proxies", false}}};
  const list_research::Settings s = list_research::from_config(saved);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.provider, "scrapeowl");
  EXPECT_EQ(s.serper_key, "sk");
  EXPECT_EQ(s.scrapeowl_key, "ok");
  // A stored count is kept as its JSON text; the step says when it is no number.
  EXPECT_EQ(s.num_results, "\"fifteen\"");
  EXPECT_TRUE(s.fetch_headings);
  EXPECT_FALSE(s.use_premium_proxies);
}

// The premium-proxy switch is the key the Settings screen writes, read by
// the settings' switch rule with the Settings screen's default (on).
TEST(ResearchSettings, ThePremiumProxySwitchIsTheKeyTheSettingsScreenWrites) {
  const std::vector<std::pair<Json, bool>> cases{{Json(), true}, {true, true},   {false, false},
                                                 {0, false},     {"off", false}, {" Yes ", true}};
  for (const auto& [stored, want] : cases) {
    Json map = {{"serp_premium_proxies", !want}};  // a key that no screen writes
    if (!stored.is_null()) map["serp_use_premium_proxies"] = stored;
    const config_manager::Config cfg(map);
    EXPECT_EQ(list_research::from_config(cfg).use_premium_proxies, want) << stored.dump();
  }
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
      // A tag holds at least one character; a decimal digit of any script is
      // a list mark.
      {"crate<>training, \u0663 puppies, 7) treats", {"crate<>training", "puppies", "treats"}},
  };
  for (const auto& [reply, want] : cases)
    EXPECT_EQ(seo_terms::parse_reply(reply, list_research::TERM_REPLY_RULES, 100), want) << reply;
}

struct SeoSteps : ::testing::Test {
  Log log;
  std::vector<std::string> asks;
  std::vector<openai_client::ChatOptions> opts;
  std::string reply = "leash, crate, clicker";
  bool fail = false;
  list_research::Context ctx;

  void SetUp() override {
    ctx.log = log.fn();
    ctx.chat = [this](const std::string& key, const std::string& model, const std::string& system,
                      const std::string& user, const openai_client::ChatOptions& o) {
      EXPECT_EQ(key, "sk-1");
      EXPECT_EQ(model, "gpt-x");
      EXPECT_EQ(system, "");
      asks.push_back(user);
      opts.push_back(o);
      if (fail) throw openai_client::ChatError("OpenAI is down.");
      return reply;
    };
  }
  std::vector<std::string> terms(const Json& section, const std::string& topic,
                                 const std::optional<serp_client::SerpAnalysis>& serp) {
    return list_research::seo_terms(section, topic, serp, "sk-1", "gpt-x", ctx);
  }
};

TEST_F(SeoSteps, WithoutResearchTheModelIsAskedWithNoContext) {
  EXPECT_EQ(terms({{"seo_terms_count", 3}}, "dog training", std::nullopt),
            (std::vector<std::string>{"leash", "crate", "clicker"}));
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
  EXPECT_EQ(log.text, "  Extracting SEO terms for: dog training\n  3 SEO terms extracted.\n");
}

TEST_F(SeoSteps, ResearchWithoutAddressesGroundsTheModelAndTheCutCountsWhatIsReturned) {
  reply = "a1, b2, c3, d4, e5, f6, g7";
  serp_client::SerpAnalysis serp;
  serp.keyword = "dogs";
  serp.paa = {"Why do dogs bark?"};
  serp.organic = {{.title = "Dogs", .url = "", .snippet = ""}};
  EXPECT_EQ(terms({{"seo_terms_count", 5}}, "dogs", serp).size(), 5u);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_THAT(asks[0], HasSubstr(serp_client::format_for_prompt(serp) + "\n"));
  EXPECT_THAT(asks[0], HasSubstr("Why do dogs bark?"));
  EXPECT_EQ(log.text, "  Extracting SEO terms for: dogs\n  5 SEO terms extracted.\n");
}

TEST_F(SeoSteps, AFailingOrEmptyReplyGivesNoTermsAndOneLine) {
  fail = true;
  EXPECT_TRUE(terms(Json::object(), "cats", std::nullopt).empty());
  EXPECT_EQ(log.text,
            "  Extracting SEO terms for: cats\n"
            "  SEO term extraction failed (OpenAI is down.); continuing without.\n");
  fail = false;
  reply = "<br>";
  EXPECT_TRUE(terms(Json(), "cats", std::nullopt).empty());
  EXPECT_THAT(log.text, HasSubstr("  No usable SEO terms returned.\n"));
  EXPECT_THAT(asks.at(0), HasSubstr("list the 15 most"));
}

TEST_F(SeoSteps, AStoredCountThatIsNoNumberIsRaisedAfterTheFirstLine) {
  EXPECT_THROW(terms({{"seo_terms_count", "lots"}}, "cats", std::nullopt),
               settings_keys::SettingError);
  EXPECT_TRUE(asks.empty());
  EXPECT_EQ(log.text, "  Extracting SEO terms for: cats\n");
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
  const int port = pages.port();
  ctx.chat = [this](const std::string&, const std::string&, const std::string&,
                    const std::string& user, const openai_client::ChatOptions&) {
    asks.push_back(user);
    return std::string("model term");
  };
  ctx.serp.page_policy = [port](const http::Destination& d) {
    return d.ip == "127.0.0.1" && d.port == port;
  };
  serp_client::SerpAnalysis serp;
  serp.keyword = "puppies";
  serp.organic = {{.title = "A", .url = pages.base_url() + "/a", .snippet = ""},
                  {.title = "B", .url = pages.base_url() + "/b", .snippet = ""}};
  EXPECT_EQ(terms({{"seo_terms_count", 5}}, "puppies", serp).size(), 5u);
  EXPECT_TRUE(asks.empty());
  EXPECT_THAT(log.text, HasSubstr("  5 SEO terms from 2 competitor pages (TF-IDF, free).\n"));

  // The deep option off: the model is asked although pages are known.
  EXPECT_EQ(terms({{"seo_terms_count", 5}, {"seo_terms_deep", false}}, "puppies", serp),
            (std::vector<std::string>{"model term"}));
  EXPECT_EQ(asks.size(), 1u);
}

}  // namespace
