// The one reader of each settings key: the rule of each kind, the defaults
// of the one table, and agreement with what a load makes of a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/config_manager.h"
#include "support/settings_keys.h"

namespace {
namespace cm = config_manager;
namespace sk = settings_keys;
using std::nullopt;

Json with(const char* key, const Json& value) { return Json{{key, value}}; }

TEST(SettingsKeys, TextsAreTrimmedAndNothingUsableGivesTheTablesDefault) {
  const std::vector<std::pair<Json, std::string>> cases{
      {"  dall-e-3 ", "dall-e-3"}, {"", "flux-1-schnell"},
      {"   ", "flux-1-schnell"},   {nullptr, "flux-1-schnell"},
      {42, "flux-1-schnell"},      {Json::array(), "flux-1-schnell"},
      {false, "flux-1-schnell"},   {"lucid-origin", "lucid-origin"},
  };
  for (const auto& [stored, want] : cases)
    EXPECT_EQ(sk::text(with("image_model", stored), "image_model"), want) << stored.dump();
  EXPECT_EQ(sk::text(Json::object(), "image_model"), "flux-1-schnell");
  // Keys that a load leaves absent have their default in the same table.
  EXPECT_EQ(sk::text(Json::object(), "serp_provider"), "serper");
  EXPECT_EQ(sk::text(Json::object(), "output_language"), "en");
  EXPECT_EQ(sk::text(Json::object(), "anthropic_api_key"), "");
  EXPECT_EQ(sk::text(Json("not a map"), "openai_model"), "gpt-4o-mini");
}

TEST(SettingsKeys, SwitchesFollowTheSwitchRuleAndTheirDefault) {
  // ai_written_image_prompts defaults to on, generate_ai_images to off.
  struct Case {
    Json stored;
    bool on_default_on, on_default_off;
  } cases[] = {
      {true, true, true},
      {false, false, false},
      {"yes", true, true},
      {" On ", true, true},
      {"TRUE", true, true},
      {"1", true, true},
      {"false", false, false},
      {"off", false, false},
      {"no", false, false},
      {"", false, false},
      {"maybe", false, false},
      {1, true, true},
      {0, false, false},
      {0.5, true, true},
      {nullptr, true, false},
      {Json::array(), true, false},
      {Json::object(), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sk::flag(with("ai_written_image_prompts", c.stored), "ai_written_image_prompts"),
              c.on_default_on)
        << c.stored.dump();
    EXPECT_EQ(sk::flag(with("generate_ai_images", c.stored), "generate_ai_images"),
              c.on_default_off)
        << c.stored.dump();
  }
  EXPECT_TRUE(sk::flag(Json::object(), "serp_use_premium_proxies"));
  EXPECT_FALSE(sk::flag(Json::object(), "openai_call_direct"));
}

TEST(SettingsKeys, NumbersFollowTheNumberRuleAndRefuseWhatIsNoNumber) {
  const std::vector<std::pair<Json, std::int64_t>> wholes{
      {3, 3},     {3.9, 3},      {-3.9, -3},      {true, 1},  {" 12 ", 12},
      {"-4", -4}, {"+800", 800}, {nullptr, 4000}, {"", 4000}, {"  ", 4000},
  };
  for (const auto& [stored, want] : wholes)
    EXPECT_EQ(sk::whole(with("max_tokens", stored), "max_tokens"), want) << stored.dump();
  EXPECT_EQ(sk::whole(Json::object(), "max_tokens"), 4000);
  for (const Json& bad : {Json("1.5"), Json("three"), Json::array(), Json::object(), Json("1e3")}) {
    try {
      sk::whole(with("image_count", bad), "image_count");
      ADD_FAILURE() << bad.dump();
    } catch (const sk::SettingError& e) {
      EXPECT_NE(std::string(e.what()).find("image_count"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("not a whole number"), std::string::npos) << e.what();
    }
  }
  EXPECT_DOUBLE_EQ(sk::real(Json::object(), "temperature"), 0.7);
  EXPECT_DOUBLE_EQ(sk::real(with("temperature", " +0.25 "), "temperature"), 0.25);
  EXPECT_DOUBLE_EQ(sk::real(with("temperature", nullptr), "temperature"), 0.7);
  EXPECT_THROW(sk::real(with("temperature", "warm"), "temperature"), sk::SettingError);
  EXPECT_THROW(sk::real(with("temperature", "+-1"), "temperature"), sk::SettingError);
}

TEST(SettingsKeys, TheBridgePortIsAPortOrTheDefault) {
  const std::vector<std::pair<Json, int>> stored{
      {9123, 9123}, {1, 1},          {65535, 65535}, {" 9001 ", 9001},      {9001.7, 9001},
      {0, 8765},    {-1, 8765},      {65536, 8765},  {70000, 8765},         {"80x", 8765},
      {"", 8765},   {nullptr, 8765}, {false, 8765},  {Json::array(), 8765},
  };
  for (const auto& [value, want] : stored)
    EXPECT_EQ(sk::bridge_port(with("flow_bridge_port", value)), want) << value.dump();
  EXPECT_EQ(sk::bridge_port(Json::object()), cm::DEFAULT_BRIDGE_PORT);

  const std::vector<std::pair<std::string, std::optional<int>>> typed{
      {"", 8765},        {"  ", 8765},       {"9001", 9001},     {" 65535 ", 65535},
      {"0", nullopt},    {"-1", nullopt},    {"70000", nullopt}, {"http", nullopt},
      {"80.5", nullopt}, {"9 001", nullopt},
  };
  for (const auto& [text, want] : typed)
    EXPECT_EQ(sk::typed_port(text), want) << '"' << text << '"';
}

TEST(SettingsKeys, ExtraWorkersAndTheSmallReaders) {
  const Json map = {{"cf_workers_extra",
                     {{{"label", " B "}, {"url", " https://b "}, {"secret", "s"}},
                      "not a worker",
                      {{"url", 5}, {"secret", nullptr}},
                      {{"label", "C"}}}},
                    {"image_webp_quality", 120},
                    {"image_concurrency", "3"}};
  const auto workers = sk::extra_workers(map);
  ASSERT_EQ(workers.size(), 3u);
  EXPECT_EQ(workers[0].label, "B");
  EXPECT_EQ(workers[0].url, "https://b");
  EXPECT_EQ(workers[1].url, "");
  EXPECT_EQ(workers[1].secret, "");
  EXPECT_EQ(workers[2].label, "C");
  EXPECT_TRUE(sk::extra_workers(with("cf_workers_extra", "x")).empty());

  EXPECT_EQ(sk::webp_quality(map), 100);
  EXPECT_EQ(sk::webp_quality(with("image_webp_quality", 10)), 50);
  EXPECT_EQ(sk::webp_quality(Json::object()), 82);

  EXPECT_EQ(sk::image_concurrency(map), 3);
  for (const Json& none : {Json(nullptr), Json(0), Json(""), Json(false), Json("many")})
    EXPECT_EQ(sk::image_concurrency(with("image_concurrency", none)), nullopt) << none.dump();
  EXPECT_EQ(sk::image_concurrency(Json::object()), nullopt);

  EXPECT_EQ(sk::writing_model(with("openai_model", " o4-mini -- best-value reasoning model ")),
            "o4-mini");
  EXPECT_EQ(sk::writing_model(with("openai_model", "")), "gpt-4o-mini");
}

TEST(SettingsKeys, CustomWriterOptionsHaveTheirOwnDefaults) {
  EXPECT_EQ(sk::options(with("custom_writer", "x")), Json::object());
  EXPECT_EQ(sk::options(Json::object()), Json::object());
  const Json cw = {{"keyphrase_slug", "false"}, {"seo_terms_deep", 0}, {"images_enabled", "yes"}};
  EXPECT_FALSE(sk::option_flag(cw, "keyphrase_slug"));
  EXPECT_FALSE(sk::option_flag(cw, "seo_terms_deep"));
  EXPECT_TRUE(sk::option_flag(cw, "images_enabled"));
  EXPECT_TRUE(sk::option_flag(Json::object(), "keyphrase_slug"));
  EXPECT_TRUE(sk::option_flag(Json::object(), "seo_terms_deep"));
  EXPECT_FALSE(sk::option_flag(Json::object(), "research_enabled"));
  EXPECT_EQ(sk::option_text(Json::object(), "image_source_mode"), "ai");
  EXPECT_EQ(sk::option_text(with("image_source_mode", " real_photos "), "image_source_mode"),
            "real_photos");

  // A count: absent, null, blank or 0 is the option's default.
  const std::vector<std::pair<Json, std::int64_t>> counts{
      {0, 1}, {"20", 20}, {"", 1}, {3.9, 3}, {nullptr, 1}, {false, 1}, {4, 4}};
  for (const auto& [stored, want] : counts)
    EXPECT_EQ(sk::option_count(with("image_count", stored), "image_count"), want) << stored.dump();
  EXPECT_EQ(sk::option_count(Json::object(), "image_count"), 1);
  EXPECT_THROW(sk::option_count(with("image_count", "x1"), "image_count"), sk::SettingError);

  // The SEO terms a run asks for: the count held to 5..40.
  const std::vector<std::pair<Json, int>> terms{{3, 5},       {100, 40},  {0, 15},    {"", 15},
                                                {Json(), 15}, {"20", 20}, {12.9, 12}, {false, 15}};
  for (const auto& [stored, want] : terms)
    EXPECT_EQ(sk::seo_terms_count(with("seo_terms_count", stored)), want) << stored.dump();
  EXPECT_THROW(sk::seo_terms_count(with("seo_terms_count", "lots")), sk::SettingError);
}

// Whatever a file holds, a reader gives for it what it gives for the map a
// load makes of that file: the store's repair and the readers share one rule
// and one default.
TEST(SettingsKeys, AReaderAgreesWithTheLoadsRepair) {
  const std::vector<Json> values{
      true, false, "yes", " Off ", "",      "3",   " 12 ",        "x",
      0,    1,     -1,    2.9,     nullptr, 70000, Json::array(), Json::object()};
  for (std::string_view key : cm::BOOL_KEYS) {
    for (const Json& v : values) {
      Json raw = {{std::string(key), v}};
      Json repaired = raw;
      cm::coerce_types(repaired);
      EXPECT_EQ(sk::flag(raw, key), sk::flag(repaired, key)) << key << " " << v.dump();
    }
  }
  for (std::string_view key : cm::INT_KEYS) {
    for (const Json& v : values) {
      Json raw = {{std::string(key), v}};
      Json repaired = raw;
      cm::coerce_types(repaired);
      if (key == "flow_bridge_port") {
        EXPECT_EQ(sk::bridge_port(raw), sk::bridge_port(repaired)) << v.dump();
        continue;
      }
      std::optional<std::int64_t> from_raw;
      try {
        from_raw = sk::whole(raw, key);
      } catch (const sk::SettingError&) {
        from_raw = nullopt;  // the load gives the default for what a reader refuses
      }
      const std::int64_t from_repaired = sk::whole(repaired, key);
      if (from_raw) {
        EXPECT_EQ(*from_raw, from_repaired) << key << " " << v.dump();
      } else {
        EXPECT_EQ(from_repaired, sk::whole(Json::object(), key)) << key << " " << v.dump();
      }
    }
  }
}

TEST(SettingsKeys, OneTableHoldsTheDefaultsTheLoadFillsInAndTheOthers) {
  for (const auto& [key, value] : cm::defaults().items())
    EXPECT_EQ(cm::default_of(key), value) << key;
  EXPECT_EQ(cm::defaults().size(), 45u);
  for (const char* later :
       {"anthropic_api_key", "serper_api_key", "serp_enabled", "serp_use_premium_proxies",
        "temperature", "max_tokens", "output_language", "serp_num_results"}) {
    EXPECT_FALSE(cm::defaults().contains(later)) << later;
    EXPECT_FALSE(cm::default_of(later).is_null()) << later;
  }
  EXPECT_TRUE(cm::default_of("no_such_key").is_null());
  EXPECT_EQ(cm::default_of("flow_bridge_port"), cm::DEFAULT_BRIDGE_PORT);
  EXPECT_EQ(cm::option_default_of("seo_terms_count"), 15);
  EXPECT_TRUE(cm::option_default_of("no_such_option").is_null());
}

}  // namespace
