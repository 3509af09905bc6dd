// The Varnisk facet preview without the window: what it logs, in which
// order, and the one listing it hands back, with a fake chat gateway.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fake_server.h"
#include "lists/openai_client.h"
#include "research/serp_client.h"
#include "runs/list_preview.h"
#include "support/json_io.h"
#include "test_env.h"

namespace {
using ::testing::HasSubstr;
using testkit::FakeServer;
using testkit::Reply;

constexpr const char* PATH = "/v1/chat/completions";

const char* FACETS_JSON = R"([
  {"name": "Bark Puns", "vocabulary": "bark, woof, howl", "avoid": "cat words"},
  {"name": "Tail Tales", "vocabulary": "", "avoid": ""},
  {"name": "Vet Visits", "vocabulary": "vet, shots", "avoid": ""}
])";

Reply chat_reply(const std::string& text) {
  return Reply::json(Json{{"choices", Json::array({Json{{"message", Json{{"content", text}}}}})}});
}

// What the preview reports, in the order it reports it: every logged line,
// and each listing as one "[listing]" entry followed by its lines.
struct Reports {
  std::mutex mu;
  std::vector<std::string> events;
  int listings = 0;
  list_preview::Callbacks callbacks() {
    list_preview::Callbacks cb;
    cb.research.log = [this](const std::string& line) {
      const std::lock_guard<std::mutex> lock(mu);
      events.push_back(line);
    };
    cb.listing = [this](std::vector<std::string> lines) {
      const std::lock_guard<std::mutex> lock(mu);
      ++listings;
      events.push_back("[listing]");
      events.insert(events.end(), lines.begin(), lines.end());
    };
    return cb;
  }
};

struct Preview : ::testing::Test {
  FakeServer gateway;
  Reports reports;
  list_preview::Request req{.topic = "100+ Dog Puns",
                            .target = 100,
                            .plan = varnisk_client::plan_counts(100, 1.4),
                            .api_key = "gw-key",
                            .model = "gpt-4o-mini",
                            .style_prompt = "Write warm lines.",
                            .content_type = "",
                            .research = {}};
  void SetUp() override {
    openai_client::Environment env;
    env.openai_endpoint = gateway.base_url() + PATH;
    env.sleeper = [](double) {};
    openai_client::set_environment(env);
    openai_client::set_credentials({});
    req.content_type = varnisk_client::DEFAULT_CONTENT_TYPE;
  }
  void TearDown() override { openai_client::set_environment({}); }
};

TEST_F(Preview, ThePlanIsLoggedThenTheFacetsAreListedOnceWithTheValuesOfTheRequest) {
  gateway.on("POST", PATH, {chat_reply(FACETS_JSON)});
  list_preview::run(req, reports.callbacks());
  EXPECT_EQ(reports.events, (std::vector<std::string>{
                                "\n=== Facet preview: 100+ Dog Puns ===",
                                "  Plan: 10 facets x 14 items = 140 generated, culled to 100",
                                "[listing]",
                                "  1. Bark Puns",
                                "       uses:   bark, woof, howl",
                                "       avoids: cat words",
                                "  2. Tail Tales",
                                "       uses:   ",
                                "  3. Vet Visits",
                                "       uses:   vet, shots",
                                "",
                                "  Overlapping facets produce similar items. Re-run for a "
                                "different split.",
                            }));
  ASSERT_EQ(gateway.requests(PATH).size(), 1u);
  const auto r = gateway.requests(PATH)[0];
  EXPECT_EQ(r.header("Authorization"), "Bearer gw-key");
  const Json body = r.json();
  EXPECT_EQ(body["model"], "gpt-4o-mini");
  EXPECT_EQ(body["messages"][0]["content"], "Write warm lines.");
  EXPECT_THAT(body["messages"][1]["content"].get<std::string>(), HasSubstr("100+ Dog Puns"));
}

TEST_F(Preview, AFacetFailureIsLoggedAsAnErrorAndNoListingIsHandedBack) {
  const std::vector<std::pair<Reply, std::string>> cases{
      {chat_reply("Sorry, I can't help with that."),
       "  ERROR: Could not parse facets as JSON. Raw model output:\nSorry, I can't help with "
       "that."},
      {Reply::text(R"({"error":{"message":"bad key"}})", 401), "  ERROR: "},
  };
  for (const auto& [reply, line] : cases) {
    FakeServer gw;
    gw.on("POST", PATH, {reply});
    openai_client::Environment env;
    env.openai_endpoint = gw.base_url() + PATH;
    env.sleeper = [](double) {};
    openai_client::set_environment(env);
    Reports r;
    list_preview::run(req, r.callbacks());
    EXPECT_EQ(r.listings, 0) << line;
    ASSERT_EQ(r.events.size(), 3u) << line;
    EXPECT_EQ(r.events[2].rfind(line, 0), 0u) << r.events[2];
  }
}

// A section header of the Settings model menu is no model: the preview ends
// with the Settings screen's sentence before it searches or asks the model.
TEST_F(Preview, ASectionHeaderAsTheModelEndsThePreviewBeforeAnyCall) {
  FakeServer serper;
  testkit::TempDir cache;
  serper.on("POST", "/search", {Reply::json({{"organic", Json::array()}})});
  gateway.on("POST", PATH, {chat_reply(FACETS_JSON)});
  req.research = {.enabled = true, .provider = "serper", .serper_key = "sk", .num_results = "5"};
  for (const char* header :
       {"\u2500\u2500 OpenAI \u2500\u2500", "  \u2500\u2500 Gemini \u2500\u2500 ",
        "\u2500\u2500 Anthropic (Claude) \u2500\u2500",
        "\u2500\u2500 Cloudflare Worker (free) \u2500\u2500"}) {
    Reports reported;
    list_preview::Callbacks cb = reported.callbacks();
    cb.research.serp = {.serper_url = serper.base_url() + "/search",
                        .cache_dir = cache.path(),
                        .sleeper = [](double) {}};
    req.model = header;
    list_preview::run(req, cb);
    EXPECT_EQ(reported.listings, 0) << header;
    ASSERT_FALSE(reported.events.empty()) << header;
    EXPECT_EQ(reported.events.back(),
              "  ERROR: That's a section header, not a model -- pick an actual model from the "
              "list (e.g. one just above or below it).")
        << header;
  }
  EXPECT_EQ(serper.count("/search"), 0u);
  EXPECT_EQ(gateway.count(PATH), 0u);
}

TEST_F(Preview, ResearchLinesComeBetweenThePlanAndTheListing) {
  FakeServer serper;
  testkit::TempDir cache;
  serper.on("POST", "/search",
            {Reply::json({{"organic", Json::array({{{"title", "Dog puns galore"},
                                                    {"link", "https://a.example/1"},
                                                    {"snippet", "Puns."}}})}})});
  gateway.on("POST", PATH, {chat_reply(FACETS_JSON)});
  req.research = {.enabled = true, .provider = "serper", .serper_key = "sk", .num_results = "5"};
  list_preview::Callbacks cb = reports.callbacks();
  cb.research.serp = {.serper_url = serper.base_url() + "/search",
                      .cache_dir = cache.path(),
                      .sleeper = [](double) {}};
  list_preview::run(req, cb);
  ASSERT_EQ(serper.count("/search"), 1u);
  EXPECT_EQ(reports.listings, 1);
  const auto& ev = reports.events;
  const auto at = [&](const std::string& prefix) {
    for (std::size_t i = 0; i < ev.size(); ++i)
      if (ev[i].rfind(prefix, 0) == 0) return i;
    return ev.size();
  };
  EXPECT_LT(at("  Plan: "), at("  SERP: searching Serper for '100+ Dog Puns'"));
  EXPECT_LT(at("  SERP: searching Serper"), at("[listing]"));
  EXPECT_LT(at("[listing]"), ev.size());
}

TEST(PreviewListing, GapsComeBeforeTheClosingLine) {
  serp_client::SerpAnalysis serp;
  serp.keyword = "dog puns";
  serp.competitor_count = 3;
  serp.organic = {{.title = "A", .url = "https://a.example/", .snippet = ""}};
  serp.covered_by = {{serp_client::normalize_heading("Bark Puns"), 3},
                     {serp_client::normalize_heading("Food Puns"), 3}};
  const std::vector<varnisk_client::ListFacet> facets{{.name = "Bark Puns", .vocabulary = "woof"},
                                                      {.name = "Vet Visits", .vocabulary = "vet"}};
  const std::vector<std::string> lines = list_preview::listing_lines("Dog Puns", facets, serp);
  const auto pos = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) - lines.begin();
  };
  const auto novel = pos("  Facets no competitor covers (1) -- this is your differentiation:");
  const auto missed = pos("  Subtopics 3+ competitors cover that these facets skip:");
  const auto closing =
      pos("  Overlapping facets produce similar items. Re-run for a different split.");
  ASSERT_LT(closing, static_cast<long>(lines.size()));
  EXPECT_LT(pos("  2. Vet Visits"), novel);
  EXPECT_EQ(lines.at(novel + 1), "      + Vet Visits");
  EXPECT_LT(novel, missed);
  EXPECT_EQ(lines.at(missed + 1), "      - " + serp_client::normalize_heading("Food Puns"));
  EXPECT_LT(missed, closing);
  // Without research there are no gap lines.
  EXPECT_EQ(list_preview::listing_lines("Dog Puns", facets, std::nullopt).size(), 6u);
}

}  // namespace
