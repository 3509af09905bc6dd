#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "config_fixture.h"

namespace {
Json marked(const std::string& m) {
  Json j = cm::defaults();
  j["marker"] = m;
  j["sites"] = {{"Blog", {{"wp_site_url", "https://blog.example"}}}};
  return j;
}
}  // namespace

TEST_F(ConfigTest, ThreeSavesRotateTheBackups) {
  cm::Config c(marked("A"));
  save(c);
  EXPECT_TRUE(fs::exists(dir() / "config.json"));
  EXPECT_FALSE(fs::exists(dir() / "config.json.bak"));
  c.set("marker", "B");
  save(c);
  EXPECT_FALSE(fs::exists(dir() / "config.json.bak2"));
  c.set("marker", "C");
  save(c);
  EXPECT_EQ(read_json(dir() / "config.json")["marker"], "C");
  EXPECT_EQ(read_json(dir() / "config.json.bak")["marker"], "B");
  EXPECT_EQ(read_json(dir() / "config.json.bak2")["marker"], "A");
  EXPECT_THAT(temporaries(), ::testing::IsEmpty());
}

TEST_F(ConfigTest, FileFormatIsIndentedAsciiInMapOrder) {
  cm::Config c(Json::object());
  c.set("openai_api_key", "");
  c.set("z", "\u00e9\U0001F600");
  c.set("a", Json::array({1, 0.5, true, nullptr}));
  c.set("sites", {{"S", {{"wp_site_url", "u"}}}});
  save(c);
  EXPECT_EQ(
      read(dir() / "config.json"),
      "{\n  \"openai_api_key\": \"\",\n  \"z\": \"\\u00e9\\ud83d\\ude00\",\n  \"a\": [\n    1,\n    0.5,\n"
      "    true,\n    null\n  ],\n  \"sites\": {\n    \"S\": {\n      \"wp_site_url\": \"u\"\n    }\n  }\n}");
}

TEST_F(ConfigTest, RefusalsLeaveEveryByteAndTimeUnchanged) {
  cm::Config good(marked("real"));
  good.set("openai_api_key", "sk-real-key-123456");
  save(good);
  good.set("marker", "real2");
  save(good);
  good.set("marker", "real3");
  save(good);  // .bak and .bak2 exist now
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(5);
  for (const auto& e : fs::directory_iterator(dir())) fs::last_write_time(e.path(), old_time);
  const auto before = folder_state(dir());

  struct Row {
    const char* name;
    Json map;
    std::string message_start;
  };
  Json blank = cm::defaults();  // no sites, no key
  const std::vector<Row> rows = {
      {"empty map", Json::object(), "refusing to save an empty config"},
      {"not a map", Json::array({1}), "refusing to save an empty config"},
      {"blank map over real settings", blank,
       "Refusing to overwrite config.json: the app is holding an empty config but the file on disk has real "
       "settings. This usually means the file failed to load. Your data is untouched at " +
           (dir() / "config.json").string() + " -- close the app and check it before saving."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    cm::Config c(r.map);
    try {
      save(c);
      ADD_FAILURE() << "the save went through";
    } catch (const cm::ConfigError& e) {
      EXPECT_EQ(std::string(e.what()), r.message_start);
    }
    EXPECT_EQ(folder_state(dir()), before);
  }
}

TEST_F(ConfigTest, EmptyMapRefusedOnAFreshHomeTouchesNothing) {
  cm::Config c(Json::object());
  EXPECT_THROW(save(c), cm::ConfigError);
  EXPECT_FALSE(fs::exists(dir() / "config.json"));
}

TEST_F(ConfigTest, BlankMapCheckOnlyCountsRealSettings) {
  // A reference to a stored key counts as a key on disk.
  cm::Config with_key(cm::defaults());
  with_key.set("openai_api_key", "sk-only-a-key-0001");
  save(with_key);
  ASSERT_TRUE(secret_store::is_reference(
      read_json(dir() / "config.json")["openai_api_key"].get<std::string>()));
  cm::Config blank(cm::defaults());
  EXPECT_THROW(save(blank), cm::ConfigError);

  // A file that is not JSON (or not an object) does not block the save; the
  // bad file is rotated into .bak.
  for (const char* bad : {"{\"sites\": {\"A\": ", "[\"sites\"]"}) {
    SCOPED_TRACE(bad);
    write(dir() / "config.json", bad);
    cm::Config c(cm::defaults());
    c.set("marker", "blank");
    EXPECT_NO_THROW(save(c));
    EXPECT_EQ(read_json(dir() / "config.json")["marker"], "blank");
    EXPECT_EQ(read(dir() / "config.json.bak"), bad);
  }
}

TEST_F(ConfigTest, LoadRecoveredFromBackupThenSaveRotatesTheBrokenFile) {
  cm::Config c(marked("good"));
  save(c);
  c.set("marker", "good2");
  save(c);
  write(dir() / "config.json", "{\"marker\": \"broken");
  cm::Config loaded = load();
  EXPECT_EQ(loaded.get_string("marker"), "good");
  save(loaded);
  EXPECT_EQ(read_json(dir() / "config.json")["marker"], "good");
  EXPECT_EQ(read(dir() / "config.json.bak"), "{\"marker\": \"broken");
  EXPECT_EQ(read_json(dir() / "config.json.bak2")["marker"], "good");
}

TEST_F(ConfigTest, FailedRotationDoesNotStopTheSave) {
  cm::Config c(marked("A"));
  save(c);
  save(c);
  // .bak2 cannot be replaced by a file: the rotation stops at its first step.
  fs::remove(dir() / "config.json.bak2");
  fs::create_directories(dir() / "config.json.bak2" / "blocker");
  const std::string bak_before = read(dir() / "config.json.bak");
  c.set("marker", "B");
  EXPECT_NO_THROW(save(c));
  EXPECT_EQ(read_json(dir() / "config.json")["marker"], "B");
  EXPECT_EQ(read(dir() / "config.json.bak"), bak_before);
}

TEST_F(ConfigTest, AFailedWriteRaisesAndKeepsTheOldFile) {
  cm::Config c(marked("A"));
  save(c);
  c.set("marker", "B");
  {
    // Not one byte of the new text can be written.
    const FileSizeLimit full(1);
    EXPECT_THROW(save(c), cm::ConfigError);
  }
  EXPECT_EQ(read_json(dir() / "config.json")["marker"], "A");
  EXPECT_THAT(temporaries(), ::testing::IsEmpty());
}

// Secrets kept in memory, so a test can see which items a save left stored.
struct CountingBackend : secret_store::Backend {
  std::map<std::string, std::string> items;
  int next = 0;
  std::string name() const override { return "counting"; }
  bool available() override { return true; }
  std::string put(const std::string&, const std::string& value) override {
    const std::string id = "item" + std::to_string(next++);
    items[id] = value;
    return id;
  }
  std::optional<std::string> get(const std::string& body) override {
    auto it = items.find(body);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  bool remove(const std::string& body) override { return items.erase(body) > 0; }
};

// A save the disk cannot take changes nothing: config.json and both
// backups keep their bytes and times, no temporary file stays behind, and
// no secret stored for that save stays stored. The next save goes through.
TEST_F(ConfigTest, ASaveTheDiskCannotTakeChangesNothing) {
  auto counting = std::make_shared<CountingBackend>();
  store = std::make_shared<secret_store::Store>(
      std::vector<std::shared_ptr<secret_store::Backend>>{counting});
  cm::Config c(marked("A"));
  c.set("openai_api_key", "sk-kept-0001");
  save(c);
  c.set("marker", "B");
  save(c);
  c.set("marker", "C");
  save(c);
  const auto before = folder_state(dir());
  const auto items_before = counting->items;
  ASSERT_TRUE(before.count("config.json.bak2"));

  c.set("marker", "D");
  c.set("serper_api_key", "serper-of-the-failed-save");
  c.set("openai_api_key", "sk-replaced-in-the-failed-save");
  {
    const FileSizeLimit full(fs::file_size(dir() / "config.json") / 2);
    EXPECT_THROW(save(c), cm::ConfigError);
  }
  EXPECT_EQ(folder_state(dir()), before);
  EXPECT_THAT(temporaries(), ::testing::IsEmpty());
  EXPECT_EQ(counting->items, items_before) << "the failed save's secrets are deleted";

  // With room again, the same map is saved, and its secrets stored anew.
  save(c);
  EXPECT_EQ(read_json(dir() / "config.json")["marker"], "D");
  EXPECT_EQ(read(dir() / "config.json.bak"), before.at("config.json").bytes);
  EXPECT_EQ(read(dir() / "config.json.bak2"), before.at("config.json.bak").bytes);
  EXPECT_EQ(load().get_string("serper_api_key"), "serper-of-the-failed-save");
}

// A process killed while it saves never leaves a settings file that does not
// parse: killed right between the write and the rename, and killed at an
// arbitrary moment of a stream of saves.
TEST_F(ConfigTest, KilledBetweenWriteAndRenameLeavesTheOldFile) {
  cm::Config c(marked("old"));
  save(c);
  const std::string old_bytes = read(dir() / "config.json");

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    cm::Config child(marked("new"));
    cm::SaveOptions opts = save_opts();
    opts.log = nullptr;
    opts.before_replace = [&] {
      char b = 'x';
      (void)!::write(pipefd[1], &b, 1);
      for (;;) pause();
    };
    try {
      cm::save_config(child, opts);
    } catch (...) {}
    _exit(3);
  }
  close(pipefd[1]);
  char b = 0;
  ASSERT_EQ(::read(pipefd[0], &b, 1), 1) << "the child never reached the rename";
  close(pipefd[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(read(dir() / "config.json"), old_bytes);
  // Left behind: the new text and the copy of the old file for the backup.
  std::vector<std::string> left = temporaries();
  ASSERT_EQ(left.size(), 2u);
  std::sort(left.begin(), left.end());
  EXPECT_TRUE(left[0].starts_with("config.json.bak.tmp-")) << left[0];
  EXPECT_EQ(read(dir() / left[0]), old_bytes);
  EXPECT_TRUE(left[1].starts_with("config.json.tmp-")) << left[1];
  EXPECT_EQ(read_json(dir() / left[1])["marker"], "new");
  // The next save removes the leftover temporary files.
  cm::Config next = load();
  EXPECT_EQ(next.get_string("marker"), "old");
  next.set("marker", "after");
  save(next);
  EXPECT_EQ(read_json(dir() / "config.json")["marker"], "after");
  EXPECT_THAT(temporaries(), ::testing::IsEmpty());
}

TEST_F(ConfigTest, KilledDuringAStreamOfSavesAlwaysLeavesAParsableFile) {
  cm::Config c(marked("seed"));
  save(c);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipefd[0]);
      cm::Config child(marked("x"));
      cm::SaveOptions opts = save_opts();
      opts.log = nullptr;
      std::string big(2000 + round * 3000, 'y');
      child.set("padding", big);
      bool signalled = false;
      for (int i = 0;; ++i) {
        child.set("marker", "child-" + std::to_string(i));
        try {
          cm::save_config(child, opts);
        } catch (...) {
          _exit(4);
        }
        if (!signalled) {
          char b = 'x';
          (void)!::write(pipefd[1], &b, 1);
          signalled = true;
        }
      }
    }
    close(pipefd[1]);
    char b = 0;
    ASSERT_EQ(::read(pipefd[0], &b, 1), 1);
    close(pipefd[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(300 + round * 700));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << status;
    Json j;
    ASSERT_NO_THROW(j = read_json(dir() / "config.json"));
    EXPECT_TRUE(j["marker"].get<std::string>().starts_with("child-"));
  }
}

// Two threads saving while others change the map: saves never overlap, no
// reader waits on the disk, and the file always holds one whole snapshot.
TEST_F(ConfigTest, ConcurrentSavesAndUpdates) {
  cm::Config c(marked("start"));
  save(c);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto saver = [&] {
    for (int i = 0; i < 25; ++i) {
      try {
        save(c);
      } catch (...) {
        ++failures;
      }
    }
  };
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      c.update([&](Json& m) {
        m["sites"]["Blog"]["counter"] = i;
        m["sites"]["Blog"]["counter_copy"] = i;
      });
    }
  });
  std::thread s1(saver), s2(saver);
  s1.join();
  s2.join();
  stop = true;
  writer.join();
  EXPECT_EQ(failures, 0);
  Json j = read_json(dir() / "config.json");
  EXPECT_EQ(j["sites"]["Blog"]["counter"], j["sites"]["Blog"]["counter_copy"]);
  EXPECT_THAT(temporaries(), ::testing::IsEmpty());
}

TEST_F(ConfigTest, ConfigAccessors) {
  cm::Config c(cm::defaults());
  EXPECT_EQ(c.get_string("openai_model"), "gpt-4o-mini");
  EXPECT_EQ(c.get_int("image_webp_quality"), 82);
  EXPECT_TRUE(c.get_bool("image_webp_enabled"));
  EXPECT_TRUE(c.get("nope").is_null());
  EXPECT_EQ(c.get("nope", 5), 5);
  EXPECT_FALSE(c.contains("nope"));
  c.set("nope", "x");
  EXPECT_TRUE(c.contains("nope"));
  EXPECT_TRUE(c.erase("nope"));
  c.update([](Json& m) { m["sites"]["A"] = {{"wp_site_url", "u"}}; });
  EXPECT_EQ(c.read([](const Json& m) { return m["sites"]["A"]["wp_site_url"].get<std::string>(); }),
            "u");
  Json snap = c.snapshot();
  c.set("openai_model", "o3");
  EXPECT_EQ(snap["openai_model"], "gpt-4o-mini");
}

// The first save on a fresh home writes the keys a load fills in and no
// other: the keys whose defaults only their readers use (the Varnisk form's
// switches among them) stay out of the file until a screen or a run writes
// them. The file is pinned byte for byte.
TEST_F(ConfigTest, AFreshHomesFirstSaveWritesOnlyTheFilledInDefaults) {
  cm::Config c = load();
  save(c);
  const std::string written = read(dir() / "config.json");
  EXPECT_EQ(written, read(fs::path(TORVANE_TEST_DATA) / "fresh" / "config.json"));
  const Json m = json_io::parse(written);
  for (const char* key : {"list_dedupe_across", "list_outbound_link", "list_focus_keyphrase",
                          "list_seo_terms", "list_seo_bold", "list_target_items", "serp_enabled"})
    EXPECT_FALSE(m.contains(key)) << key;
}
