/*
 * Checks how a load turns badly typed or outdated settings into usable values. RepairTest writes
 * JSON text as the settings file, runs a real load and hands back the resulting map, so defaults
 * and migrations take part in the results too. The repairs happen in memory, and a load leaves the
 * text of the file as it was.
 */
#include <gtest/gtest.h>

#include "config_fixture.h"

namespace {
// Loads a settings file holding these keys and returns the repaired map.
class RepairTest : public ConfigTest {
 protected:
  // Each call replaces config.json, so a test can load several documents in turn. The text has to
  // parse; otherwise the load would fall back to defaults and the test would judge those instead.
  Json load_with(const std::string& json_text) {
    write(dir() / "config.json", json_text);
    return load().snapshot();
  }
};
}  // namespace

TEST_F(RepairTest, Flags) {
  struct Row {
    const char* stored;
    bool expected;
  };
  // The stored column is JSON source, so the inner quotes decide between text and number. Text is
  // compared without outer spaces or case, as " TRUE" shows. A number is on when it is not zero:
  // 0.5 gives true and is not first cut to 0.
  const std::vector<Row> rows = {
      {"\"Yes \"", true}, {"\" TRUE\"", true}, {"\"on\"", true},     {"\"1\"", true},
      {"\"no\"", false},  {"\"off\"", false},  {"\"0\"", false},     {"\"\"", false},
      {"2", true},        {"0.5", true},       {"0", false},         {"0.0", false},
      {"true", true},     {"false", false},    {"\"false\"", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stored);
    Json m = load_with(std::string("{\"generate_ai_images\": ") + r.stored +
                       ", \"openai_call_direct\": " + r.stored +
                       ", \"image_webp_enabled\": " + r.stored + "}");
    EXPECT_EQ(m["generate_ai_images"], r.expected);
    EXPECT_EQ(m["openai_call_direct"], r.expected);
    EXPECT_EQ(m["image_webp_enabled"], r.expected);
  }
  // Values of other kinds take the key's default, or false without one.
  Json m = load_with(
      R"({"ai_written_image_prompts": null, "serp_enabled": null, "image_webp_enabled": [1],
                         "overlay_hero_title": {"a": 1}, "include_year_in_title": "maybe",
                         "serp_use_premium_proxies": null})");
  EXPECT_EQ(m["ai_written_image_prompts"], true);
  EXPECT_EQ(m["serp_enabled"], false);
  // A key that a load leaves absent has its default in the same table.
  EXPECT_EQ(m["serp_use_premium_proxies"], true);
  EXPECT_EQ(m["image_webp_enabled"], true);
  EXPECT_EQ(m["overlay_hero_title"], false);
  EXPECT_EQ(m["include_year_in_title"], false);
  // Absent keys outside the default table stay absent.
  EXPECT_FALSE(m.contains("style_faq"));
}

// The Varnisk form's switches: the dedupe switch is repaired like every
// switch, a value of another kind taking its default (on, what the form
// shows while the file lacks it); the other four are taken as stored. None
// of them is filled in.
TEST_F(RepairTest, TheListSwitches) {
  Json m = load_with(R"({"list_dedupe_across": null, "list_outbound_link": "no",
                         "list_seo_terms": [1]})");
  EXPECT_EQ(m["list_dedupe_across"], true);
  EXPECT_EQ(m["list_outbound_link"], "no");
  EXPECT_EQ(m["list_seo_terms"], Json::array({1}));
  struct Row {
    const char* stored;
    bool expected;
  };
  // An empty list or object does not read as off: it is of the wrong kind and takes the default,
  // on. The text "off" and the number 0 are real off values.
  for (const Row& r : {Row{"[]", true}, Row{"{}", true}, Row{"\"off\"", false},
                       Row{"\" Yes\"", true}, Row{"0", false}})
    EXPECT_EQ(load_with(std::string("{\"list_dedupe_across\": ") + r.stored + "}")
                  ["list_dedupe_across"],
              r.expected)
        << r.stored;
  const Json fresh = load_with("{}");
  for (const char* key : {"list_dedupe_across", "list_outbound_link", "list_focus_keyphrase",
                          "list_seo_terms", "list_seo_bold"})
    EXPECT_FALSE(fresh.contains(key)) << key;
}

TEST_F(RepairTest, Integers) {
  // A number loses its fraction (2.9 gives 2), but text must be a whole number: "2.9" falls back,
  // to 5 for products_per_article here and to 0 for image_count below. Outer spaces and a sign are
  // accepted, so " -12 " gives -12 and is not raised to zero.
  Json m = load_with(R"({"image_count": "3", "image_steps": 2.9, "products_per_article": "2.9",
                         "image_webp_quality": null, "list_target_items": "many", "serp_num_results": " -12 ",
                         "openai_max_tokens": true, "parallel_workers": [4], "flow_bridge_port": "8765.0"})");
  EXPECT_EQ(m["image_count"], 3);
  EXPECT_EQ(m["image_steps"], 2);
  EXPECT_EQ(m["products_per_article"], 5);
  EXPECT_EQ(m["image_webp_quality"], 82);
  EXPECT_EQ(m["list_target_items"], 100);  // the default its form shows, from the one table
  EXPECT_EQ(m["serp_num_results"], -12);
  EXPECT_EQ(m["openai_max_tokens"], 1);
  EXPECT_EQ(m["parallel_workers"], 0);
  EXPECT_EQ(m["flow_bridge_port"], 8765);
  // The comparisons above would also accept 3.0 for 3, so the stored type needs its own check.
  EXPECT_TRUE(m["image_count"].is_number_integer());

  Json n = load_with(R"({"image_count": "2.9", "image_steps": "", "image_webp_quality": "1_000",
                         "products_per_article": "+7"})");
  EXPECT_EQ(n["image_count"], 0);
  EXPECT_EQ(n["image_steps"], 0);
  EXPECT_EQ(n["image_webp_quality"], 82);  // digits only: no group separators
  EXPECT_EQ(n["products_per_article"], 7);
}

TEST_F(RepairTest, WorkerList) {
  Json workers = Json::array();
  for (int i = 0; i < 12; ++i) {
    workers.push_back({{"label", "W" + std::to_string(i)},
                       {"url", "https://w" + std::to_string(i)},
                       {"secret", "s"}});
    if (i == 3) workers.push_back("a text");
    if (i == 5) workers.push_back(7);
  }
  workers[0]["label"] = nullptr;
  workers[0]["extra"] = "dropped";
  workers[1]["url"] = 42;
  Json doc = {{"cf_workers_extra", workers}};
  Json m = load_with(json_io::dump(doc));
  const Json& list = m["cf_workers_extra"];
  // The limit of nine counts usable entries. The stored list has 14 items, with the text at index
  // 4 and the number at index 7. Both are dropped first, so W8, stored at index 10, still becomes
  // list[8], and W9 to W11 are cut.
  ASSERT_EQ(list.size(), 9u);
  // Comparing the dumped text also pins the field order, and shows that a null label becomes empty
  // text and the extra field is dropped.
  EXPECT_EQ(json_io::dump(list[0]), R"({"label": "", "url": "https://w0", "secret": "s"})");
  EXPECT_EQ(list[1]["url"], "42");
  EXPECT_EQ(list[8]["label"], "W8");

  EXPECT_EQ(load_with(R"({"cf_workers_extra": {"label": "x"}})")["cf_workers_extra"],
            Json::array());
  EXPECT_EQ(load_with(R"({"cf_workers_extra": [{}]})")["cf_workers_extra"],
            json_io::parse(R"([{"label": "", "url": "", "secret": ""}])"));
}

TEST_F(RepairTest, SingleSiteMigration) {
  Json m = load_with(R"({"wp_site_url": "https://one.example", "wp_username": "ann", "cta_text": "",
                         "use_zw_shortcode": true})");
  // Checked before the lookup below, because operator[] on a mutable map adds a missing key and
  // would hide its absence.
  ASSERT_TRUE(m["sites"].contains("Default"));
  const Json& p = m["sites"]["Default"];
  EXPECT_EQ(p["wp_site_url"], "https://one.example");
  EXPECT_EQ(p["wp_username"], "ann");
  EXPECT_EQ(p["wp_post_status"], "draft");
  EXPECT_EQ(p["cta_text"], "");  // present at the top level, even empty
  EXPECT_EQ(p["use_zw_shortcode"], true);
  EXPECT_EQ(p["self_host_images"], false);
  EXPECT_FALSE(p.contains("wp_status"));
  std::vector<std::string> fields;
  for (const auto& [k, v] : p.items()) fields.push_back(k);
  EXPECT_EQ(fields.front(), "wp_site_url");
  EXPECT_EQ(fields.back(), "self_host_images");
  EXPECT_EQ(m["active_site"], "Default");
  for (std::string_view k : cm::LEGACY_SITE_KEYS) EXPECT_FALSE(m.contains(k)) << k;
  // Copied into the site but also kept at the top level, unlike the keys in LEGACY_SITE_KEYS.
  EXPECT_EQ(m["use_zw_shortcode"], true);

  // Empty values alone do not create a site, yet the old keys are still removed.
  Json empty_only = load_with(R"({"wp_site_url": "", "affiliate_tag": ""})");
  EXPECT_EQ(empty_only["sites"], Json::object());
  EXPECT_FALSE(empty_only.contains("wp_site_url"));
  EXPECT_FALSE(empty_only.contains("affiliate_tag"));

  // With a site already present the migration does not run, so the old top-level key stays and no
  // second site appears.
  Json with_sites =
      load_with(R"({"sites": {"A": {"wp_site_url": "a"}}, "wp_site_url": "https://old"})");
  EXPECT_EQ(with_sites["wp_site_url"], "https://old");
  EXPECT_EQ(with_sites["sites"].size(), 1u);
}

TEST_F(RepairTest, BridgePortFromTheOlderAddress) {
  struct Row {
    const char* doc;
    int port;
  };
  const std::vector<Row> rows = {
      {R"({"flow_bridge_port": 0, "flow_bridge_url": "ws://127.0.0.1:9001/bridge"})", 9001},
      {R"({"flow_bridge_port": false, "flow_bridge_url": " http://localhost:9002 "})", 9002},
      {R"({"flow_bridge_port": "0", "flow_bridge_url": "ws://[::1]:9003"})", 9003},
      {R"({"flow_bridge_port": 0, "flow_bridge_url": "ws://127.0.0.1/bridge"})", 0},
      {R"({"flow_bridge_port": 0, "flow_bridge_url": "ws://127.0.0.1:70000"})", 0},
      {R"({"flow_bridge_port": 0, "flow_bridge_url": "127.0.0.1:9001"})", 0},
      {R"({"flow_bridge_port": 0, "flow_bridge_url": "ws://127.0.0.1:abc"})", 0},
      {R"({"flow_bridge_port": 0})", 0},
      {R"({"flow_bridge_url": "ws://127.0.0.1:9001"})", 8765},
      {R"({"flow_bridge_port": 7000, "flow_bridge_url": "ws://127.0.0.1:9001"})", 7000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.doc);
    Json m = load_with(r.doc);
    EXPECT_EQ(m["flow_bridge_port"], r.port);
  }
}

TEST_F(RepairTest, DefaultActiveSite) {
  // The first site in file order is chosen, not the first by name, so B wins over A. A name that
  // matches no site is kept.
  EXPECT_EQ(load_with(R"({"sites": {"B": {}, "A": {}}, "active_site": ""})")["active_site"], "B");
  EXPECT_EQ(load_with(R"({"sites": {"B": {}, "A": {}}, "active_site": "Gone"})")["active_site"],
            "Gone");
  EXPECT_EQ(load_with(R"({"sites": {}})")["active_site"], "");
}

TEST_F(RepairTest, RepairsAreNotWrittenBack) {
  const std::string text = R"({"generate_ai_images": "yes", "image_count": "3"})";
  write(dir() / "config.json", text);
  cm::Config c = load();
  EXPECT_EQ(c.get("generate_ai_images"), true);
  EXPECT_EQ(read(dir() / "config.json"), text);
}

// The direct-OpenAI switch and the WebP switch are flags like the others: the
// text "false" in a hand-edited file must not read as on.
TEST_F(RepairTest, DirectCallAndWebpSwitchesAreRepairedLikeEveryFlag) {
  Json m = load_with(R"({"image_webp_enabled": "false", "openai_call_direct": "false"})");
  EXPECT_EQ(m["image_webp_enabled"], false);
  EXPECT_EQ(m["openai_call_direct"], false);
  // Text and number both end as a real boolean.
  Json n = load_with(R"({"image_webp_enabled": "Yes", "openai_call_direct": 1})");
  EXPECT_EQ(n["image_webp_enabled"], true);
  EXPECT_EQ(n["openai_call_direct"], true);
}
