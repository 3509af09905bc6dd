#include "support/token_compat.h"

#include <gtest/gtest.h>

namespace tc = token_compat;

TEST(TokenCompat, BareModelTrimsLowersAndDropsTheHint) {
  EXPECT_EQ(tc::bare_model(""), "");
  EXPECT_EQ(tc::bare_model("   "), "");
  EXPECT_EQ(tc::bare_model("o3 -- reasoning model for multi-step logic/analysis"), "o3");
  EXPECT_EQ(tc::bare_model("  O4-MINI  "), "o4-mini");
  EXPECT_EQ(tc::bare_model("gpt-5.6-sol -- flagship -- second hint"), "gpt-5.6-sol");
  EXPECT_EQ(tc::bare_model("gpt-5.6-sol -- flagship, best reasoning + coding, highest cost"),
            "gpt-5.6-sol");
}

TEST(TokenCompat, FamilyRulesByPrefix) {
  struct Row {
    const char* model;
    bool completion_tokens;
    bool temperature;
  };
  const Row rows[] = {
      {"o3", true, false},
      {"o3-pro", true, false},
      {"o4-mini", true, false},
      {"gpt-5.4-mini", true, true},
      {"gpt-5.4", true, true},
      {"gpt-5.5-pro", true, true},
      {"gpt-5.6-sol -- flagship, best reasoning + coding, highest cost", true, true},
      {"gpt-4o", false, true},
      {"gpt-4.1-nano", false, true},
      {"gpt-4o-mini", false, true},
      {"", false, true},
      {"  ", false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.model);
    EXPECT_EQ(tc::uses_max_completion_tokens(r.model), r.completion_tokens);
    EXPECT_EQ(tc::accepts_custom_temperature(r.model), r.temperature);
  }
}

TEST(TokenCompat, AnthropicTemperatureRule) {
  for (const char* m : {"claude-opus-4-8", "claude-sonnet-5", "claude-haiku-4-5-20251001",
                        "claude-4-anything", "  CLAUDE-OPUS-5 -- hint"}) {
    EXPECT_FALSE(tc::anthropic_accepts_temperature(m)) << m;
  }
  EXPECT_TRUE(tc::anthropic_accepts_temperature("claude-3-5-sonnet-20241022"));
  EXPECT_TRUE(tc::anthropic_accepts_temperature(""));
}

TEST(TokenCompat, PayloadKeysAndOrder) {
  Json messages = Json::array({{{"role", "user"}, {"content", "hi"}}});
  Json b = tc::build_openai_payload("gpt-4o", messages, 500);
  EXPECT_EQ(
      json_io::dump(b),
      R"({"model": "gpt-4o", "messages": [{"role": "user", "content": "hi"}], "stream": false, "max_tokens": 500})");

  Json t0 = tc::build_openai_payload("gpt-4o", messages, 500, 0.0);
  ASSERT_TRUE(t0.contains("temperature"));
  EXPECT_EQ(t0["temperature"].get<double>(), 0.0);

  Json g5 = tc::build_openai_payload("gpt-5.4", messages, 900, 0.7);
  EXPECT_EQ(
      json_io::dump(g5),
      R"({"model": "gpt-5.4", "messages": [{"role": "user", "content": "hi"}], "stream": false, "max_completion_tokens": 900, "temperature": 0.7})");

  Json o3 = tc::build_openai_payload("o3 -- reasoning", messages, 900, 0.7);
  EXPECT_EQ(o3["model"], "o3 -- reasoning");  // the model text goes in unchanged
  EXPECT_TRUE(o3.contains("max_completion_tokens"));
  EXPECT_FALSE(o3.contains("temperature"));
}

TEST(TokenCompat, WrongTokenParamRefusalBothDirections) {
  const std::string refusal =
      "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.";
  const std::string mirror =
      "Unsupported parameter: 'max_completion_tokens' is not supported with this model. Use 'max_tokens' instead.";
  EXPECT_TRUE(tc::is_wrong_token_param_error(refusal));
  EXPECT_TRUE(tc::is_wrong_token_param_error(mirror));
  EXPECT_FALSE(
      tc::is_wrong_token_param_error("Unsupported parameter: 'max_tokens' is not supported."));
  EXPECT_FALSE(tc::is_wrong_token_param_error(""));
}

TEST(TokenCompat, SwapMovesTheFieldToTheEndAndLeavesTheInput) {
  Json body = {{"model", "m"}, {"max_tokens", 10}, {"temperature", 0.5}};
  const Json original = body;
  Json once = tc::swap_token_param(body);
  EXPECT_EQ(body, original);
  EXPECT_EQ(json_io::dump(once),
            R"({"model": "m", "temperature": 0.5, "max_completion_tokens": 10})");
  Json twice = tc::swap_token_param(once);
  EXPECT_EQ(json_io::dump(twice), R"({"model": "m", "temperature": 0.5, "max_tokens": 10})");

  Json neither = {{"model", "m"}};
  EXPECT_EQ(tc::swap_token_param(neither), neither);
}

TEST(TokenCompat, AnthropicCeilingFromTheRefusal) {
  EXPECT_EQ(
      tc::parse_anthropic_max_tokens_limit(
          "max_tokens: 45000 > 8192, which is the maximum allowed number of output tokens for claude-x"),
      8192);
  EXPECT_EQ(tc::parse_anthropic_max_tokens_limit(
                "error: MAX_TOKENS:45000>  64000 ,WHICH IS THE MAXIMUM allowed"),
            64000);
  EXPECT_EQ(tc::parse_anthropic_max_tokens_limit("max_tokens: 45000 > 8192, too many"),
            std::nullopt);
  EXPECT_EQ(tc::parse_anthropic_max_tokens_limit(""), std::nullopt);
}

TEST(TokenCompat, TemperatureDeprecatedRefusal) {
  EXPECT_TRUE(tc::is_temperature_deprecated_error("`temperature` is deprecated for this model"));
  EXPECT_TRUE(tc::is_temperature_deprecated_error("`TEMPERATURE` IS DEPRECATED"));
  EXPECT_FALSE(tc::is_temperature_deprecated_error("`temperature` is not supported"));
  EXPECT_FALSE(tc::is_temperature_deprecated_error("this field is deprecated"));
  EXPECT_FALSE(tc::is_temperature_deprecated_error(""));
}
