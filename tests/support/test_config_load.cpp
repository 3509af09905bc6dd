/*
 * Checks what loading and migrating settings does to the values in memory, to the log and to the
 * files on disk. The fixture supplies the settings folder dir(), the load and save helpers and the
 * log of messages. Tests place files, run a load or a migration, then compare values, messages and
 * folder contents. A folder snapshot has to be taken before the load it judges.
 */
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "support/secret_store.h"

namespace {

// Works for flat folders only: copy_file throws on a subfolder, and also on a name that already
// exists in the target, so a target used twice has to be emptied first.
void copy_fixture(const std::string& name, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(fs::path(TORVANE_TEST_DATA) / "config" / name)) {
    fs::copy_file(e.path(), to / e.path().filename());
  }
}

}  // namespace

TEST_F(ConfigTest, LoadingFixtureFolders) {
  struct Row {
    std::string folder;
    std::string marker;          // which file loaded ("" = defaults only)
    std::string recovered_from;  // backup named in the recovery line, "" = none
    bool set_aside;              // a corrupt copy of the main file was made
    std::string parse_error;     // text inside the "Couldn't parse" line
  };
  // In "not_object" the answer comes from bak2, so the first backup was passed over too.
  // "all_corrupt" ends with defaults and no recovery line, yet the main file is still set aside.
  // "main_missing" logs a recovery but makes no copy, as there is no main file to copy.
  const std::vector<Row> rows = {
      {"main_missing", "bak", "config.json.bak", false, ""},
      {"truncated", "bak", "config.json.bak", true, ""},
      {"not_object", "bak2", "config.json.bak2", true, "(top level is not an object)"},
      {"bom", "main", "", false, ""},
      {"all_corrupt", "", "", true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.folder);
    fs::remove_all(dir());
    log.clear();
    copy_fixture(r.folder, dir());
    const auto before = folder_state(dir());

    cm::Config c = load();
    EXPECT_EQ(c.get_string("marker"), r.marker);
    EXPECT_EQ(c.get_string("openai_model"), "gpt-4o-mini");  // defaults under everything

    std::string recovery;
    std::string parse_line;
    for (const auto& l : log) {
      if (l.find("was unreadable; recovered from") != std::string::npos) recovery = l;
      if (l.starts_with("[config] Couldn't parse config.json (")) parse_line = l;
    }
    if (r.recovered_from.empty()) {
      EXPECT_EQ(recovery, "");
    } else {
      EXPECT_EQ(recovery, "[config] " + (dir() / "config.json").string() +
                              " was unreadable; recovered from " +
                              (dir() / r.recovered_from).string());
    }

    auto copies = corrupt_copies();
    if (r.set_aside) {
      // Fatal because copies[0] is read next; a mismatch ends the whole test, not just this row.
      ASSERT_EQ(copies.size(), 1u);
      // The main file is copied, not moved: both files exist afterwards with the same bytes and
      // the same modification time.
      EXPECT_EQ(read(dir() / copies[0]), read(dir() / "config.json"));
      EXPECT_EQ(fs::last_write_time(dir() / copies[0]), fs::last_write_time(dir() / "config.json"));
      const std::string stamp = copies[0].substr(std::string("config.json.corrupt-").size());
      EXPECT_EQ(stamp.size(), 15u);
      EXPECT_TRUE(parse_line.ends_with(". Left it in place; copied it to config.json.corrupt-" +
                                       stamp + " and will try a backup."))
          << parse_line;
      // Rows with an empty parse_error leave the reason inside the brackets open; only the start
      // and end of the line are pinned.
      if (!r.parse_error.empty()) {
        EXPECT_NE(parse_line.find(r.parse_error), std::string::npos) << parse_line;
      }
    } else {
      EXPECT_TRUE(copies.empty());
      EXPECT_EQ(parse_line, "");
    }
    // The load writes nothing but the set-aside copy.
    auto after = folder_state(dir());
    // With the set-aside copy taken out, the folder must equal the earlier snapshot, so a backup
    // used for recovery is not written over the main file.
    for (const auto& c2 : copies) after.erase(c2);
    EXPECT_EQ(after, before);
  }
}

// A save changes the encoding but not the text: the byte order mark goes, and the accented letter
// becomes a six-character ASCII escape, which the second load turns back into the letter.
TEST_F(ConfigTest, ByteOrderMarkAndNonAsciiRoundTrip) {
  copy_fixture("bom", dir());
  cm::Config c = load();
  EXPECT_EQ(c.get_string("active_site"), "Caf\u00e9");
  ASSERT_TRUE(c.get("sites").contains("Caf\u00e9"));
  save(c);
  const std::string text = read(dir() / "config.json");
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
  EXPECT_NE(text.find("\"Caf\\u00e9\""), std::string::npos);
  // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and pass this
  // check.
  for (unsigned char ch : text) ASSERT_LT(ch, 0x80);
  EXPECT_EQ(load().get_string("active_site"), "Caf\u00e9");
}

TEST_F(ConfigTest, FreshHomeGivesDefaultsAndWritesNothing) {
  cm::Config c = load();
  EXPECT_EQ(c.snapshot(), [] {
    Json d = cm::defaults();
    return d;
  }());
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_TRUE(log.empty());
}

TEST_F(ConfigTest, UnknownKeysSurvive) {
  write(
      dir() / "config.json",
      R"({"zz_future": {"a": [1, 2.5, "x"]}, "openai_model": "o3", "list_resume": {"published_topics": ["a"]}})");
  cm::Config c = load();
  EXPECT_EQ(c.get("zz_future"), json_io::parse(R"({"a": [1, 2.5, "x"]})"));
  save(c);
  Json saved = read_json(dir() / "config.json");
  EXPECT_EQ(saved["zz_future"], c.get("zz_future"));
  EXPECT_EQ(saved["list_resume"]["published_topics"], Json::array({"a"}));
  // Keys of the default table first, in its order, then the others.
  std::vector<std::string> keys;
  for (const auto& [k, v] : saved.items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "openai_api_key");
  // Indexes 0 to 44 are the 45 keys ahead of zz_future, although zz_future came first in the
  // loaded file. Adding a key to the default table can shift both positions.
  EXPECT_EQ(keys[44], "image_prompt_openai_model");
  EXPECT_EQ(keys[45], "zz_future");
}

TEST_F(ConfigTest, LegacyFolderIsCopiedOnceWithTimesAndLeftUntouched) {
  const fs::path legacy = home.path() / ".brenmoor_writer";
  write(legacy / "config.json",
        R"({"openai_model": "gpt-4.1", "openai_api_key": "sk-legacy-value-1"})");
  write(legacy / "custom_writer" / "jobs.db", "jobs");
  write(legacy / "custom_writer" / "sub" / "gemini_quota.json", "{}");
  write(legacy / "corpus.db", "corpus");
  // Two days back, so that a copy stamped with the current time would be told apart from one that
  // keeps the source's time.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(legacy / "config.json", old_time);
  fs::last_write_time(legacy / "custom_writer" / "jobs.db", old_time);
  const auto legacy_before = folder_state(legacy);

  cm::Config c = load();
  EXPECT_EQ(c.get_string("openai_model"), "gpt-4.1");
  EXPECT_EQ(c.get_string("openai_api_key"), "sk-legacy-value-1");
  EXPECT_EQ(read(dir() / "config.json"), read(legacy / "config.json"));
  EXPECT_EQ(fs::last_write_time(dir() / "config.json"), old_time);
  EXPECT_EQ(read(dir() / "custom_writer" / "jobs.db"), "jobs");
  EXPECT_EQ(read(dir() / "custom_writer" / "sub" / "gemini_quota.json"), "{}");
  EXPECT_EQ(fs::last_write_time(dir() / "custom_writer" / "jobs.db"), old_time);
  EXPECT_THAT(temporaries(), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(dir() / "custom_writer.migrating"));
  EXPECT_EQ(log, (std::vector<std::string>{"[config] migrated settings from " +
                                               (legacy / "config.json").string() + " to " +
                                               (dir() / "config.json").string(),
                                           "[config] migrated Custom Writer history"}));

  // Later loads never look at the older folder again; saves leave it alone.
  write(legacy / "config.json", R"({"openai_model": "changed"})");
  log.clear();
  cm::Config again = load();
  EXPECT_EQ(again.get_string("openai_model"), "gpt-4.1");
  EXPECT_TRUE(log.empty());
  save(again);
  auto legacy_after = folder_state(legacy);
  legacy_after.erase("config.json");
  auto expected = legacy_before;
  expected.erase("config.json");
  EXPECT_EQ(legacy_after, expected);
}

// A custom_writer folder that already exists keeps its own files, while config.json is still
// migrated and the call returns true.
TEST_F(ConfigTest, LegacyCustomWriterFolderIsNeverMergedInto) {
  const fs::path legacy = home.path() / ".brenmoor_writer";
  write(legacy / "config.json", R"({"marker": "legacy"})");
  write(legacy / "custom_writer" / "jobs.db", "old jobs");
  write(dir() / "custom_writer" / "jobs.db", "new jobs");
  EXPECT_TRUE(cm::migrate_legacy_config(logger()));
  EXPECT_EQ(read(dir() / "custom_writer" / "jobs.db"), "new jobs");
  EXPECT_EQ(read_json(dir() / "config.json")["marker"], "legacy");
}

TEST_F(ConfigTest, LegacyFolderCopyFailureKeepsTheSettingsAndIsNotRetried) {
  const fs::path legacy = home.path() / ".brenmoor_writer";
  write(legacy / "config.json", R"({"marker": "legacy"})");
  write(legacy / "custom_writer" / "jobs.db", "jobs");
  // The link's target does not exist, which makes the folder copy fail although config.json itself
  // can be copied.
  fs::create_symlink(legacy / "custom_writer" / "missing-target",
                     legacy / "custom_writer" / "broken");
  EXPECT_FALSE(cm::migrate_legacy_config(logger()));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].starts_with("[config] could not migrate old settings (")) << log[1];
  EXPECT_TRUE(log[1].ends_with("); starting fresh.")) << log[1];
  EXPECT_EQ(read_json(dir() / "config.json")["marker"], "legacy");
  EXPECT_FALSE(fs::exists(dir() / "custom_writer"));
  EXPECT_FALSE(fs::exists(dir() / "custom_writer.migrating"));
  log.clear();
  // The first call left config.json in the new folder, so this one returns false without a message
  // and does not try the folder copy again.
  EXPECT_FALSE(cm::migrate_legacy_config(logger()));
  EXPECT_TRUE(log.empty());
}

TEST_F(ConfigTest, NothingToMigrate) {
  EXPECT_FALSE(cm::migrate_legacy_config(nullptr));
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(ConfigTest, AFileNestedTooDeepIsSetAsideAndTheNextSaveWorks) {
  fs::create_directories(dir());
  // The 20,000 opening and closing brackets balance, so the text is well-formed JSON; the depth
  // alone makes the load treat it as unparsable.
  const std::string deep =
      R"({"marker": "main", "x": )" + std::string(20000, '[') + std::string(20000, ']') + "}";
  write(dir() / "config.json", deep);
  cm::Config c = load();
  EXPECT_EQ(c.get_string("marker"), "");  // defaults: the file counts as one that does not parse
  EXPECT_FALSE(c.contains("x"));
  ASSERT_EQ(corrupt_copies().size(), 1u);
  EXPECT_EQ(read(dir() / corrupt_copies()[0]), deep);
  bool reported = false;
  for (const auto& l : log) reported |= l.starts_with("[config] Couldn't parse config.json (");
  EXPECT_TRUE(reported);
  c.set("marker", "saved");
  // The map holds no sites and no API key, yet this save is not refused: a file on disk that does
  // not parse does not count as real settings.
  save(c);
  EXPECT_EQ(read_json(dir() / "config.json")["marker"], "saved");
}
