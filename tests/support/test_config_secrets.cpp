#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config_fixture.h"

namespace {

// Every secret slot filled with a recognisable plain value.
Json plain_settings(const std::string& tag) {
  Json j = cm::defaults();
  j["openai_api_key"] = "sk-openai-" + tag;
  j["openai_direct_api_key"] = "sk-direct-" + tag;
  j["gemini_api_key"] = "AIza-gemini-" + tag;
  j["anthropic_api_key"] = "sk-ant-" + tag;
  j["serper_api_key"] = "serper-" + tag;
  j["scrapeowl_api_key"] = "owl-" + tag;
  j["cf_worker_secret"] = "cf-first-" + tag;
  j["amazon_api_client_secret"] = "amz-" + tag;
  j["wp_app_password"] = "top-level-wp-" + tag;  // left over from the single-site layout
  j["cf_workers_extra"] = {
      {{"label", "two"}, {"url", "https://w2"}, {"secret", "cf-extra-" + tag}}};
  j["sites"] = {
      {"Caf\u00e9 blog",
       {{"wp_site_url", "https://cafe.example"}, {"wp_app_password", "p\u00e4ss " + tag}}}};
  j["active_site"] = "Caf\u00e9 blog";
  return j;
}

std::vector<std::string> secrets_of(const std::string& tag) {
  return {"sk-openai-" + tag,    "sk-direct-" + tag, "AIza-gemini-" + tag, "sk-ant-" + tag,
          "serper-" + tag,       "owl-" + tag,       "cf-first-" + tag,    "amz-" + tag,
          "top-level-wp-" + tag, "cf-extra-" + tag,  "p\u00e4ss " + tag};
}

// The raw form and the JSON-escaped form of a value.
std::vector<std::string> spellings(const std::string& secret) {
  std::string esc = json_io::dump(Json(secret));
  return {secret, esc.substr(1, esc.size() - 2)};
}

// Every file below root that holds one of the secrets, in any spelling.
std::vector<std::string> leaks(const fs::path& root, const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& s : secrets) {
      for (const auto& form : spellings(s)) {
        if (bytes.find(form) != std::string::npos)
          found.push_back(e.path().filename().string() + ": " + s);
      }
    }
  }
  return found;
}

}  // namespace

TEST_F(ConfigTest, UpgradeSaveLeavesNoSecretInClearAnywhere) {
  // A settings folder written before secrets were protected: a main file cut
  // off in the middle, two plain backups.
  const std::string current = json_io::dump_pretty(plain_settings("NOW"));
  write(dir() / "config.json", current.substr(0, current.find("\"sites\"") + 40));
  write(dir() / "config.json.bak", json_io::dump_pretty(plain_settings("BAK")));
  write(dir() / "config.json.bak2", json_io::dump_pretty(plain_settings("BAK2")));

  cm::Config c = load();
  ASSERT_EQ(corrupt_copies().size(), 1u);
  EXPECT_EQ(c.get_string("openai_api_key"), "sk-openai-BAK");
  EXPECT_EQ(c.get("sites")["Caf\u00e9 blog"]["wp_app_password"], "p\u00e4ss BAK");

  save(c);

  std::vector<std::string> all;
  for (const char* tag : {"NOW", "BAK", "BAK2"}) {
    for (auto& s : secrets_of(tag)) all.push_back(s);
  }
  EXPECT_EQ(leaks(dir(), all), std::vector<std::string>{});

  // The file holds references, and loading gives the plain values back.
  Json on_disk = read_json(dir() / "config.json");
  EXPECT_TRUE(secret_store::is_reference(on_disk["openai_api_key"].get<std::string>()));
  EXPECT_TRUE(
      secret_store::is_reference(on_disk["cf_workers_extra"][0]["secret"].get<std::string>()));
  EXPECT_TRUE(secret_store::is_reference(
      on_disk["sites"]["Caf\u00e9 blog"]["wp_app_password"].get<std::string>()));
  cm::Config again = load();
  EXPECT_EQ(again.snapshot(), c.snapshot());

  // The rewritten older backup still holds its own values.
  fs::remove(dir() / "config.json");
  fs::remove(dir() / "config.json.bak");
  cm::Config from_bak2 = load();
  EXPECT_EQ(from_bak2.get_string("gemini_api_key"), "AIza-gemini-BAK");
  EXPECT_EQ(from_bak2.get("cf_workers_extra")[0]["secret"], "cf-extra-BAK");
}

TEST_F(ConfigTest, LegacyCopyIsProtectedAtTheFirstSave) {
  const fs::path legacy = home.path() / ".brenmoor_writer";
  write(legacy / "config.json", json_io::dump_pretty(plain_settings("OLD")));
  const auto legacy_before = folder_state(legacy);
  cm::Config c = load();
  EXPECT_EQ(c.get_string("serper_api_key"), "serper-OLD");
  EXPECT_EQ(folder_state(legacy), legacy_before);  // a load alone leaves the old file as it is
  save(c);
  EXPECT_EQ(leaks(dir(), secrets_of("OLD")), std::vector<std::string>{});

  // Once the secrets are in protected storage, the old file keeps every key
  // but holds no secret any more, so an older version still starts.
  EXPECT_EQ(leaks(legacy, secrets_of("OLD")), std::vector<std::string>{});
  Json expected = plain_settings("OLD");
  for (const char* key : {"openai_api_key", "openai_direct_api_key", "gemini_api_key",
                          "anthropic_api_key", "serper_api_key", "scrapeowl_api_key",
                          "cf_worker_secret", "amazon_api_client_secret", "wp_app_password"})
    expected[key] = "";
  expected["cf_workers_extra"][0]["secret"] = "";
  expected["sites"]["Caf\u00e9 blog"]["wp_app_password"] = "";
  EXPECT_EQ(read_json(legacy / "config.json"), expected);

  cm::Config again = load();
  EXPECT_EQ(again.get_string("serper_api_key"), "serper-OLD");
  EXPECT_EQ(again.get("sites")["Caf\u00e9 blog"]["wp_app_password"], "p\u00e4ss OLD");
}

TEST_F(ConfigTest, OldFileKeepsItsSecretsWhenTheSaveFails) {
  const fs::path legacy = home.path() / ".brenmoor_writer";
  write(legacy / "config.json", json_io::dump_pretty(plain_settings("OLD")));
  const auto legacy_before = folder_state(legacy);
  cm::Config c = load();
  // No protected storage takes the values: the save is refused.
  auto none =
      std::make_shared<secret_store::Store>(std::vector<std::shared_ptr<secret_store::Backend>>{});
  cm::SaveOptions so = save_opts();
  so.secrets = none;
  EXPECT_THROW(cm::save_config(c, so), cm::ConfigError);
  EXPECT_EQ(folder_state(legacy), legacy_before);
}

TEST_F(ConfigTest, KeyFileLivesOutsideTheSettingsFoldersAndIsPrivate) {
  cm::Config c(plain_settings("K"));
  save(c);
  ASSERT_TRUE(fs::exists(key_file()));
  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  const fs::path def = secret_store::default_key_file();
  EXPECT_EQ(def.string().find((home.path() / ".torvane").string()), std::string::npos);
  EXPECT_EQ(def.string().find((home.path() / ".brenmoor_writer").string()), std::string::npos);

  // A copy of the settings folder alone gives no secret away.
  testkit::TempDir elsewhere;
  auto other =
      std::make_shared<secret_store::Store>(std::vector<std::shared_ptr<secret_store::Backend>>{
          secret_store::file_backend(elsewhere.path() / "other.key")});
  Json copied = read_json(dir() / "config.json");
  for (const char* key : {"openai_api_key", "cf_worker_secret"}) {
    EXPECT_EQ(other->resolve(copied[key].get<std::string>()), std::nullopt);
  }
  EXPECT_EQ(store->resolve(copied["openai_api_key"].get<std::string>()), "sk-openai-K");
}

TEST_F(ConfigTest, UnresolvedReferenceLoadsEmptyAndIsWrittenBack) {
  cm::Config c(plain_settings("R"));
  save(c);
  const Json first = read_json(dir() / "config.json");

  // A start where the stored values cannot be read (another key here).
  testkit::TempDir other_keys;
  auto elsewhere =
      std::make_shared<secret_store::Store>(std::vector<std::shared_ptr<secret_store::Backend>>{
          secret_store::file_backend(other_keys.path() / "k")});
  cm::LoadOptions lo = load_opts();
  lo.secrets = elsewhere;
  cm::Config blind = cm::load_config(lo);
  EXPECT_EQ(blind.get_string("openai_api_key"), "");
  EXPECT_EQ(blind.get("sites")["Caf\u00e9 blog"]["wp_app_password"], "");
  bool logged = false;
  for (const auto& l : log)
    logged = logged || l.find("[config] the stored secret for openai_api_key") == 0;
  EXPECT_TRUE(logged);

  // The user changes one key during that start; the others keep their references.
  blind.set("gemini_api_key", "AIza-typed-anew");
  cm::SaveOptions so = save_opts();
  so.secrets = elsewhere;
  cm::save_config(blind, so);
  const Json second = read_json(dir() / "config.json");
  EXPECT_EQ(second["openai_api_key"], first["openai_api_key"]);
  EXPECT_EQ(second["sites"]["Caf\u00e9 blog"]["wp_app_password"],
            first["sites"]["Caf\u00e9 blog"]["wp_app_password"]);
  EXPECT_EQ(second["cf_workers_extra"][0]["secret"], first["cf_workers_extra"][0]["secret"]);
  EXPECT_NE(second["gemini_api_key"], first["gemini_api_key"]);

  // With the original key back, nothing was lost.
  cm::Config back = load();
  EXPECT_EQ(back.get_string("openai_api_key"), "sk-openai-R");
  EXPECT_EQ(back.get("sites")["Caf\u00e9 blog"]["wp_app_password"], "p\u00e4ss R");
  EXPECT_EQ(cm::load_config(lo).get_string("gemini_api_key"), "AIza-typed-anew");
}

TEST_F(ConfigTest, UnchangedSecretsKeepTheirReferencesAcrossSaves) {
  cm::Config c(plain_settings("S"));
  save(c);
  const std::string first = read(dir() / "config.json");
  c.set("marker", 1);
  c.erase("marker");
  save(c);
  EXPECT_EQ(read(dir() / "config.json"), first);

  cm::Config loaded = load();
  save(loaded);
  EXPECT_EQ(read(dir() / "config.json"), first);

  loaded.set("openai_api_key", "sk-rotated");
  save(loaded);
  const Json j = read_json(dir() / "config.json");
  EXPECT_NE(j["openai_api_key"], json_io::parse(first)["openai_api_key"]);
  EXPECT_EQ(load().get_string("openai_api_key"), "sk-rotated");
}

TEST_F(ConfigTest, EmptySecretsStayEmptyText) {
  cm::Config c(cm::defaults());
  c.set("sites", {{"A", {{"wp_site_url", "u"}, {"wp_app_password", ""}}}});
  save(c);
  Json j = read_json(dir() / "config.json");
  EXPECT_EQ(j["openai_api_key"], "");
  EXPECT_EQ(j["sites"]["A"]["wp_app_password"], "");
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(ConfigTest, SaveFailsWhenNoProtectedStorageTakesASecret) {
  cm::Config c(plain_settings("X"));
  save(c);
  const auto before = folder_state(dir());
  auto none =
      std::make_shared<secret_store::Store>(std::vector<std::shared_ptr<secret_store::Backend>>{});
  cm::SaveOptions so = save_opts();
  so.secrets = none;
  c.set("openai_api_key", "sk-new-one");
  EXPECT_THROW(cm::save_config(c, so), cm::ConfigError);
  EXPECT_EQ(folder_state(dir()), before);
}

// Settings with a gateway key and no sites, loaded at a start where the key's
// stored value cannot be read: the map is not blank (the reference is written
// back), so a save goes through instead of being refused as an empty config.
TEST_F(ConfigTest, AnUnreadableKeyDoesNotMakeTheMapBlank) {
  cm::Config c(cm::defaults());
  c.set("openai_api_key", "sk-only-key");
  save(c);
  const Json first = read_json(dir() / "config.json");

  testkit::TempDir other_keys;
  auto elsewhere =
      std::make_shared<secret_store::Store>(std::vector<std::shared_ptr<secret_store::Backend>>{
          secret_store::file_backend(other_keys.path() / "k")});
  cm::LoadOptions lo = load_opts();
  lo.secrets = elsewhere;
  cm::Config blind = cm::load_config(lo);
  ASSERT_EQ(blind.get_string("openai_api_key"), "");
  blind.set("openai_model", "gpt-4o");
  cm::SaveOptions so = save_opts();
  so.secrets = elsewhere;
  EXPECT_NO_THROW(cm::save_config(blind, so));
  const Json second = read_json(dir() / "config.json");
  EXPECT_EQ(second["openai_model"], "gpt-4o");
  EXPECT_EQ(second["openai_api_key"], first["openai_api_key"]);

  // A blank map that never held the key is still refused over that file.
  cm::Config empty(cm::defaults());
  EXPECT_THROW(cm::save_config(empty, so), cm::ConfigError);
}
