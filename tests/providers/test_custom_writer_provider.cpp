// The router: settings read once, routing by model name, the prompt builder.
#include <gtest/gtest.h>

#include "fake_server.h"
#include "providers/custom_writer_provider.h"
#include "support/unicode.h"
#include "test_env.h"

namespace {

using namespace custom_writer;
using testkit::FakeServer;
using testkit::Reply;

TEST(ProviderRouting, ByModelPrefix) {
  struct Case {
    const char* model;
    const char* backend;
  } cases[] = {
      {" GEMINI-3-FLASH-PREVIEW", "gemini"},
      {"claude-sonnet-5", "anthropic"},
      {"cf-free-llama-3.1-8b", "cloudflare"},
      {"gpt-4o-mini", "openai"},
      {"o4-mini", "openai"},
      {"", "openai"},
      {"cloudflare-something", "openai"},
      {"cf-free", "cloudflare"},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_for_model(c.model), c.backend) << c.model;
}

TEST(ProviderSettings, ReadOnceWithDefaultsAndConversions) {
  testkit::TempDir dir;
  Provider bare(Json::object(), dir.path() / "q.json");
  EXPECT_EQ(bare.model, "gpt-4o-mini");
  EXPECT_EQ(bare.active, "openai");
  EXPECT_EQ(bare.system_prompt, DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(bare.temperature, 0.7);
  EXPECT_EQ(bare.max_tokens, 4000);
  EXPECT_EQ(bare.gemini().rpd_override, 0);

  Json cfg = {{"openai_model", "gemini-2.5-pro -- best quality"},
              {"temperature", "0.5"},
              {"max_tokens", 1000},
              {"openai_max_tokens", "16000"},
              {"custom_writer", {{"system_prompt", ""}, {"gemini_rpd", "50"}, {"gemini_rpm", 7}}}};
  Provider p(cfg, dir.path() / "q.json");
  EXPECT_EQ(p.model, "gemini-2.5-pro");
  EXPECT_EQ(p.active, "gemini");
  EXPECT_EQ(p.system_prompt, DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(p.temperature, 0.5);
  EXPECT_EQ(p.openai().max_tokens_floor, 16000);
  EXPECT_EQ(p.gemini().rpd_override, 50);
  EXPECT_EQ(p.gemini().rpm_override, 7);
  EXPECT_EQ(p.gemini_quota().model, "gemini-2.5-pro");

  // A blank model is the settings' default model, as the Settings screen shows it.
  EXPECT_EQ(Provider(Json{{"openai_model", "   "}}, "q").model, "gpt-4o-mini");
  EXPECT_THROW(Provider(Json{{"temperature", "warm"}}, "q"), WriterError);
  EXPECT_THROW(Provider(Json{{"max_tokens", "lots"}}, "q"), WriterError);
  // An emptied max_tokens (null or blank) is no value: the default, as for every number key.
  EXPECT_EQ(Provider(Json{{"max_tokens", nullptr}}, "q").max_tokens, 4000);
  EXPECT_EQ(Provider(Json{{"max_tokens", ""}}, "q").max_tokens, 4000);
  EXPECT_THROW(Provider(Json{{"temperature", "+-1"}}, "q"), WriterError);
  EXPECT_EQ(Provider(Json{{"temperature", " +0.25 "}, {"max_tokens", "+800"}}, "q").max_tokens,
            800);
  EXPECT_EQ(Provider(Json{{"temperature", " +0.25 "}}, "q").temperature, 0.25);
  // The Gemini overrides treat an empty value as unset.
  EXPECT_EQ(Provider(Json{{"custom_writer", {{"gemini_rpd", ""}, {"gemini_rpm", nullptr}}}}, "q")
                .gemini()
                .rpd_override,
            0);
}

TEST(ProviderSettings, DefaultSystemPromptCarriesTheTitleContract) {
  EXPECT_EQ(unicode::length(DEFAULT_SYSTEM_PROMPT), 975u);
  EXPECT_NE(DEFAULT_SYSTEM_PROMPT.find("{\"title\":\"Your Article Title Here\"}"),
            std::string::npos);
  EXPECT_EQ(DEFAULT_SYSTEM_PROMPT.find('\n'), std::string::npos);
}

struct RouterEnv {
  FakeServer srv;
  testkit::FakeTime time;
  testkit::TempDir dir;
  ClientEnv env() {
    ClientEnv e;
    e.openai_base = srv.base_url() + "/v1";
    e.gemini_base = srv.base_url() + "/v1beta";
    e.clock = time.clock();
    e.sleeper = time.sleeper();
    return e;
  }
};

TEST(ProviderCalls, AJobKeepsTheBackendOfItsOwnModel) {
  RouterEnv t;
  const std::string reply = "{\"title\":\"T\"}\n\n<p>x</p>";
  t.srv.on("POST", "/v1/chat/completions",
           {Reply::json({{"choices", Json::array({{{"message", {{"content", reply}}}}})}})});
  t.srv.on("POST", "/v1beta/models/gemini-3-flash-preview:generateContent",
           {Reply::json(
               {{"candidates",
                 Json::array({{{"content", {{"parts", Json::array({{{"text", reply}}})}}}}})}})});
  Json cfg = {{"openai_model", "gpt-4o-mini"},
              {"openai_api_key", "k"},
              {"gemini_api_key", "g"},
              {"custom_writer", {{"system_prompt", "MY SYSTEM"}}}};
  Provider p(cfg, t.dir.path() / "gemini_quota.json", t.env());
  p.generate_article("prompt");
  p.generate_article("prompt", "gemini-3-flash-preview");
  ASSERT_EQ(t.srv.count("/v1/chat/completions"), 1u);
  ASSERT_EQ(t.srv.count("/v1beta/models/gemini-3-flash-preview:generateContent"), 1u);
  Json sent = t.srv.requests("/v1/chat/completions")[0].json();
  EXPECT_EQ(sent["messages"][0]["content"], "MY SYSTEM");
  EXPECT_EQ(sent["max_tokens"], 4000);
}

// A section header of the model menu, in the settings (a file edited by
// hand) or as a job's model, is never sent: the call fails with the Settings
// screen's sentence before any request.
TEST(ProviderCalls, ASectionHeaderIsNeverSentAsAModel) {
  RouterEnv t;
  const std::string reply = "{\"title\":\"T\"}\n\n<p>x</p>";
  t.srv.on("POST", "/v1/chat/completions",
           {Reply::json({{"choices", Json::array({{{"message", {{"content", reply}}}}})}})});
  const char* sentence =
      "That's a section header, not a model -- pick an actual model from the list (e.g. one just "
      "above or below it).";
  for (const char* header :
       {"\u2500\u2500 OpenAI \u2500\u2500", " \u2500\u2500 Gemini \u2500\u2500 ",
        "\u2500\u2500 Anthropic (Claude) \u2500\u2500",
        "\u2500\u2500 Cloudflare Worker (free) \u2500\u2500"}) {
    SCOPED_TRACE(header);
    Provider stored(
        Json{{"openai_model", header}, {"openai_api_key", "k"}, {"gemini_api_key", "g"}},
        t.dir.path() / "q.json", t.env());
    try {
      stored.generate_article("prompt");
      ADD_FAILURE() << "sent";
    } catch (const WriterError& e) {
      EXPECT_EQ(std::string(e.what()), sentence);
    }
    Provider p(Json{{"openai_api_key", "k"}}, t.dir.path() / "q.json", t.env());
    try {
      p.generate_article("prompt", header);
      ADD_FAILURE() << "sent";
    } catch (const WriterError& e) {
      EXPECT_EQ(std::string(e.what()), sentence);
    }
  }
  EXPECT_EQ(t.srv.requests().size(), 0u);
}

TEST(ProviderCalls, PromptBuilderClampsTokensAndSkipsEmptyIdeas) {
  struct Case {
    std::int64_t max_tokens, sent;
  } cases[] = {{4000, 1500}, {500, 600}, {1000, 1000}};
  for (const auto& c : cases) {
    RouterEnv t;
    t.srv.on(
        "POST", "/v1/chat/completions",
        {Reply::json(
            {{"choices",
              Json::array({{{"message",
                             {{"content", "```\nWrite {count} tips about {topic}.\n```"}}}}})}})});
    Provider p(Json{{"openai_api_key", "k"}, {"max_tokens", c.max_tokens}, {"temperature", 0.9}},
               t.dir.path() / "q.json", t.env());
    EXPECT_EQ(p.build_prompt_from_idea("  tips about a topic "),
              "Write {count} tips about {topic}.");
    Json sent = t.srv.requests()[0].json();
    EXPECT_EQ(sent["max_tokens"], c.sent);
    EXPECT_EQ(sent["temperature"], 0.4);
    EXPECT_EQ(sent["messages"][0]["content"], PROMPT_BUILDER_SYSTEM_PROMPT);
    EXPECT_EQ(sent["messages"][1]["content"], "tips about a topic");
  }
  RouterEnv t;
  Provider p(Json{{"openai_api_key", "k"}}, t.dir.path() / "q.json", t.env());
  EXPECT_EQ(p.build_prompt_from_idea("   "), "");
  EXPECT_TRUE(t.srv.requests().empty());
}

}  // namespace
