// The Settings screen's requests without the window: the connection test,
// the categories, the model list and the Gemini quota count, each against a
// local stand-in, reporting through exactly one of its callbacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fake_server.h"
#include "providers/custom_writer_provider.h"
#include "runs/settings_checks.h"
#include "support/json_io.h"
#include "test_env.h"

namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::FakeServer;
using testkit::Reply;

// What one request reported: the answer, or the failure's sentence; and how
// many callbacks were called in all.
template <class Answer>
struct Outcome {
  std::optional<Answer> answer;
  std::optional<std::string> failure;
  int calls = 0;
  void answered(Answer a) {
    ++calls;
    answer = std::move(a);
  }
  // The failure callback, for the length of the request.
  std::function<void(const std::string&)> failing() {
    return [this](const std::string& m) {
      ++calls;
      failure = m;
    };
  }
};

Outcome<bool> connection(const settings_checks::SiteLogin& login) {
  Outcome<bool> out;
  settings_checks::test_connection(login,
                                   {.works = [&] { out.answered(true); }, .failed = out.failing()});
  return out;
}

// Each category as "<name> #<id> (<count>)".
Outcome<std::vector<std::string>> categories(const settings_checks::SiteLogin& login) {
  Outcome<std::vector<std::string>> out;
  auto loaded = [&](std::vector<wp_client::Category> cats) {
    std::vector<std::string> shown;
    for (const auto& c : cats)
      shown.push_back(c.name + " #" + std::to_string(c.id) + " (" + std::to_string(c.count) + ")");
    out.answered(shown);
  };
  settings_checks::load_categories(login, {.loaded = loaded, .failed = out.failing()});
  return out;
}

Outcome<std::vector<std::string>> models(const std::string& key, const std::string& base_url) {
  Outcome<std::vector<std::string>> out;
  settings_checks::fetch_models(
      key, {.timeout = 5, .base_url = base_url},
      {.fetched = [&](std::vector<std::string> ids) { out.answered(std::move(ids)); },
       .failed = out.failing()});
  return out;
}

Outcome<std::string> quota(const settings_checks::QuotaRequest& request) {
  Outcome<std::string> out;
  settings_checks::check_quota(
      request,
      {.counted = [&](const std::string& text) { out.answered(text); }, .failed = out.failing()});
  return out;
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// --- the WordPress site ------------------------------------------------------------

TEST(SettingsChecks, TheConnectionTestSaysWhetherTheSiteTakesTheLogin) {
  FakeServer site;
  site.on("GET", "/wp-json/wp/v2/users/me",
          {Reply::json({{"id", 1}}), Reply::json({{"code", "rest_not_logged_in"}}, 401)});
  const settings_checks::SiteLogin login{.url = site.base_url(), .user = "admin", .password = "pw"};

  const Outcome<bool> works = connection(login);
  EXPECT_EQ(works.calls, 1);
  EXPECT_TRUE(works.answer);
  EXPECT_EQ(
      site.requests("/wp-json/wp/v2/users/me").at(0).header("Authorization").rfind("Basic ", 0),
      0u);

  // Refused: the client's one plain sentence, not WordPress's JSON answer.
  const Outcome<bool> refused = connection(login);
  EXPECT_EQ(refused.calls, 1);
  ASSERT_TRUE(refused.failure);
  EXPECT_THAT(*refused.failure,
              StartsWith("WordPress refused the user name or application password"));
  EXPECT_THAT(*refused.failure, HasSubstr("401"));

  // Blank fields and an address without its scheme fail in the client's
  // words, before any request.
  site.clear_requests();
  for (const settings_checks::SiteLogin& bad :
       {settings_checks::SiteLogin{},
        settings_checks::SiteLogin{.url = "blog.example", .user = "admin", .password = "pw"}}) {
    SCOPED_TRACE(bad.url);
    const Outcome<bool> failed = connection(bad);
    EXPECT_EQ(failed.calls, 1);
    ASSERT_TRUE(failed.failure);
    EXPECT_FALSE(failed.failure->empty());
  }
  EXPECT_TRUE(site.requests().empty());
}

TEST(SettingsChecks, TheCategoriesComeSortedByNameOrTheFailureSaysWhy) {
  FakeServer site;
  site.on("GET", "/wp-json/wp/v2/categories",
          {Reply::json(Json::array({{{"id", 7}, {"name", "News"}, {"count", 1}},
                                    {{"id", 12}, {"name", "tips"}, {"count", 30}},
                                    {{"id", 3}, {"name", "Home &amp; Garden"}, {"count", 2}}})),
           Reply::json(Json::array()), Reply::json({{"code", "rest_forbidden"}}, 403)});
  const settings_checks::SiteLogin login{.url = site.base_url(), .user = "admin", .password = "pw"};

  const auto loaded = categories(login);
  EXPECT_EQ(loaded.calls, 1);
  EXPECT_EQ(loaded.answer,
            (std::vector<std::string>{"Home & Garden #3 (2)", "News #7 (1)", "tips #12 (30)"}));
  // A site without categories is an answer, not a failure.
  const auto none = categories(login);
  EXPECT_EQ(none.calls, 1);
  EXPECT_EQ(none.answer, std::vector<std::string>{});
  const auto forbidden = categories(login);
  EXPECT_EQ(forbidden.calls, 1);
  ASSERT_TRUE(forbidden.failure);
  EXPECT_FALSE(forbidden.failure->empty());
}

// --- the model list ------------------------------------------------------------------

TEST(SettingsChecks, TheModelListIsTheKeysChatModelsOrTheFetchsSentence) {
  FakeServer gateway;
  gateway.on(
      "GET", "/v1/models",
      {Reply::json(
           {{"data", {{{"id", "gpt-4o"}}, {{"id", "gpt-5.4"}}, {{"id", "text-embedding-3"}}}}}),
       Reply::json({{"error", "bad key"}}, 401)});
  const std::string base = gateway.base_url();

  const auto fetched = models("gw-key", base);
  EXPECT_EQ(fetched.calls, 1);
  EXPECT_EQ(fetched.answer, (std::vector<std::string>{"gpt-5.4", "gpt-4o"}));
  EXPECT_EQ(gateway.requests("/v1/models").at(0).header("Authorization"), "Bearer gw-key");

  const auto refused = models("gw-key", base);
  EXPECT_EQ(refused.calls, 1);
  EXPECT_EQ(refused.failure, "OpenAI rejected the API key (401). Check it in Settings.");

  // No key: nothing is asked.
  gateway.clear_requests();
  const auto no_key = models("", base);
  EXPECT_EQ(no_key.calls, 1);
  EXPECT_EQ(no_key.failure, "No OpenAI API key set -- add one in Settings first.");
  EXPECT_EQ(gateway.count("/v1/models"), 0u);
}

// --- the Gemini quota ----------------------------------------------------------------

TEST(SettingsChecks, TheQuotaSubjectIsTheShownModelOrTheSentenceShownInstead) {
  const std::string header_refusal =
      "That's a section header, not a model -- pick an actual model from the list (e.g. one "
      "just above or below it).";
  struct Case {
    std::string shown, writing_model, model, refusal;
  };
  const std::vector<Case> cases = {
      {"gemini-3-flash-preview -- hint", "gpt-4o-mini", "gemini-3-flash-preview", ""},
      {"gemini-flash-latest", "", "gemini-flash-latest", ""},
      {"", "gemini-3.1-flash-lite", "gemini-3.1-flash-lite", ""},
      {"\u2500\u2500 Gemini \u2500\u2500", "gemini-flash-latest", "", header_refusal},
      {" \u2500\u2500 OpenAI \u2500\u2500 ", "", "", header_refusal},
      {"gpt-4o-mini", "gemini-flash-latest", "gpt-4o-mini",
       "The daily quota applies to Gemini models only (gpt-4o-mini is not one)."},
      {"", "claude-sonnet-4-5", "claude-sonnet-4-5",
       "The daily quota applies to Gemini models only (claude-sonnet-4-5 is not one)."},
      {"cf-free/llama", "", "cf-free/llama",
       "The daily quota applies to Gemini models only (cf-free/llama is not one)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown + " / " + c.writing_model);
    const settings_checks::QuotaSubject s =
        settings_checks::quota_subject(c.shown, c.writing_model);
    EXPECT_EQ(s.refusal, c.refusal);
    EXPECT_EQ(s.model, c.model);
  }
}

TEST(SettingsChecks, TheQuotaCountIsTodaysRequestsAndAsksAndRecordsNothing) {
  testkit::TempDir dir;
  testkit::FakeTime time;
  FakeServer gemini;
  gemini.on_prefix("POST", "/",
                   [](const testkit::RecordedRequest&) { return Reply::json({}, 500); });
  const fs::path file = dir.path() / "gemini_quota.json";
  const Json settings = {{"gemini_api_key", "gem"},
                         {"openai_model", "gemini-3-flash-preview"},
                         {"custom_writer", {{"gemini_rpd", 25}}}};
  const custom_writer::ClientEnv env{.gemini_base = gemini.base_url(), .clock = time.clock()};
  const std::string model = "gemini-3-flash-preview";

  // No request recorded yet (no file at all).
  EXPECT_EQ(quota({model, settings, file, env}).answer,
            "0/25 used today \u00b7 25 left (gemini-3-flash-preview)");
  // Three recorded today, one for another model.
  const custom_writer::Provider provider(settings, file, env);
  for (int i = 0; i < 3; ++i) provider.gemini().record_request(model);
  provider.gemini().record_request("gemini-flash-latest");
  const std::string before = file_bytes(file);
  const Outcome<std::string> today = quota({model, settings, file, env});
  EXPECT_EQ(today.calls, 1);
  EXPECT_EQ(today.answer, "3/25 used today \u00b7 22 left (gemini-3-flash-preview)");
  EXPECT_EQ(file_bytes(file), before);
  EXPECT_TRUE(gemini.requests().empty());
  // The next quota day starts again from none.
  time.advance(24 * 3600);
  EXPECT_EQ(quota({model, settings, file, env}).answer,
            "0/25 used today \u00b7 25 left (gemini-3-flash-preview)");
}

TEST(SettingsChecks, ASettingTheQuotaCheckCannotReadIsItsFailure) {
  testkit::TempDir dir;
  const Outcome<std::string> failed = quota({.model = "gemini-3-flash-preview",
                                             .settings = {{"temperature", "warm"}},
                                             .quota_file = dir.path() / "gemini_quota.json"});
  EXPECT_EQ(failed.calls, 1);
  ASSERT_TRUE(failed.failure);
  EXPECT_THAT(*failed.failure, HasSubstr("temperature"));
}

}  // namespace
