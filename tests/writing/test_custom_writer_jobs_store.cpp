// The job store on real SQLite files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "support/platform.h"
#include "test_env.h"
#include "writing/custom_writer_jobs.h"

namespace {

using namespace custom_writer;
namespace fs = std::filesystem;

Json job(const std::string& name, const std::string& status = "pending",
         const std::string& batch = "") {
  return Json{
      {"job_name", name}, {"prompt", "Write about " + name}, {"status", status}, {"batch", batch}};
}

TEST(JobStore, NewFileHasTheColumnsInOrderAndInsertReadsOnlyItsKeys) {
  testkit::TempDir dir;
  JobStore store(dir.path() / "jobs.db");
  const std::vector<std::string> expected = {
      "id",         "job_name",      "prompt",          "keywords",      "model",
      "provider",   "site",          "status",          "post_status",   "category_id",
      "word_count", "outbound_link", "focus_keyphrase", "post_id",       "post_link",
      "error_msg",  "tokens_used",   "batch",           "created_at",    "updated_at",
      "run_owner",  "create_slug",   "create_title",    "create_sent_at"};
  EXPECT_EQ(store.columns(), expected);

  Json data = job("Dog puns");
  data["post_id"] = 99;
  data["error_msg"] = "should be ignored";
  data["category_id"] = 12;  // a number is stored as its text
  const auto id = store.insert_job(data);
  auto row = store.get_job(id).value();
  EXPECT_EQ(row["post_id"], 0);
  EXPECT_EQ(row["error_msg"], "");
  EXPECT_EQ(row["batch"], "");
  EXPECT_EQ(row["category_id"], "12");
  EXPECT_EQ(row["word_count"], 0);
  EXPECT_EQ(row["created_at"], row["updated_at"]);

  store.delete_job(id);
  EXPECT_FALSE(store.get_job(id));
  EXPECT_GT(store.insert_job(job("Next")), id);  // ids are never reused
}

TEST(JobStore, OldLayoutGainsTheNewColumnsAndKeepsItsRows) {
  testkit::TempDir dir;
  fs::copy_file(fs::path(TORVANE_TEST_DATA) / "jobs" / "old_layout.db", dir.path() / "jobs.db");
  JobStore store(dir.path() / "jobs.db");
  auto cols = store.columns();
  ASSERT_EQ(cols.size(), 24u);
  EXPECT_EQ(cols[17], "word_count");  // appended after updated_at
  EXPECT_EQ(cols[20], "run_owner");
  EXPECT_EQ(cols[21], "create_slug");
  EXPECT_EQ(cols[22], "create_title");
  EXPECT_EQ(cols[23], "create_sent_at");
  auto row = store.get_job(1).value();
  EXPECT_EQ(row["job_name"], "Old topic");
  EXPECT_EQ(row["word_count"], 0);
  EXPECT_EQ(row["outbound_link"], 0);
  EXPECT_EQ(row["focus_keyphrase"], "");
  EXPECT_EQ(row["create_slug"], "");
  EXPECT_EQ(row["create_title"], "");
  EXPECT_EQ(row["create_sent_at"], 0);
  store.update_job(1, Json{{"create_slug", "old-topic"}, {"create_sent_at", 1.8e9}});
  EXPECT_EQ(store.get_job(1).value()["create_sent_at"], 1.8e9);
  EXPECT_EQ(store.latest_incomplete_batch(), "Bulk 2025-01-02 03:04:05");
  EXPECT_EQ(store.unfinished_jobs("Bulk 2025-01-02 03:04:05").size(), 1u);
  EXPECT_TRUE(store.unfinished_jobs("Bulk 2025-01-02 03:04:06").empty());
  JobStore again(dir.path() / "jobs.db");  // an up-to-date file changes nothing
  EXPECT_EQ(again.columns(), cols);
}

// SQLite's default file system with a count of its sleeps. A connection sleeps
// only in its busy wait, so once the count moves, a connection opened while it
// is the default is waiting for another's lock.
class CountingVfs {
 public:
  CountingVfs() : real_(sqlite3_vfs_find(nullptr)) {
    vfs_ = *real_;
    vfs_.zName = "torvane-test-counting";
    vfs_.xSleep = [](sqlite3_vfs*, int microseconds) {
      sleeps.fetch_add(1);
      return real()->xSleep(real(), microseconds);
    };
    real() = real_;
    sqlite3_vfs_register(&vfs_, /*makeDflt=*/1);
  }
  ~CountingVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, /*makeDflt=*/1);
  }
  CountingVfs(const CountingVfs&) = delete;
  CountingVfs& operator=(const CountingVfs&) = delete;

  static inline std::atomic<int> sleeps{0};

 private:
  static sqlite3_vfs*& real() {
    static sqlite3_vfs* vfs = nullptr;
    return vfs;
  }
  sqlite3_vfs* real_;
  sqlite3_vfs vfs_{};
};

TEST(JobStore, AnOldFileIsMigratedEvenWhileAnotherConnectionWrites) {
  // A second instance holds the write lock while this one opens the old file:
  // the migration must wait for it rather than skip the missing columns.
  testkit::TempDir dir;
  const fs::path db = dir.path() / "jobs.db";
  fs::copy_file(fs::path(TORVANE_TEST_DATA) / "jobs" / "old_layout.db", db);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  // Its commit waits too: the store may hold the read lock for a moment when
  // the commit comes, and a commit refused then would keep the lock for good.
  sqlite3_busy_timeout(other, 600000);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  CountingVfs counting;
  int committed = -1;
  bool waited = false;
  std::thread release([&] {
    waited = testkit::wait_until([] { return CountingVfs::sleeps.load() > 0; });
    committed = sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  JobStore store(db, {.busy_timeout_ms = 600000});  // a hang guard only
  release.join();
  sqlite3_close(other);
  EXPECT_TRUE(waited) << "the store never waited for the other connection's lock";
  EXPECT_EQ(committed, SQLITE_OK);
  EXPECT_EQ(store.columns().size(), 24u);
  Json data = job("after migration");
  data["word_count"] = 900;
  EXPECT_EQ(store.get_job(store.insert_job(data)).value()["word_count"], 900);
}

TEST(JobStore, UpdateAcceptsOnlyTheTablesOwnColumns) {
  testkit::TempDir dir;
  JobStore store(dir.path() / "jobs.db");
  const auto id = store.insert_job(job("A"));
  EXPECT_THROW(store.update_job(id, Json{{"status", "failed"}, {"status = 'x', prompt", "y"}}),
               JobStoreError);
  EXPECT_THROW(store.update_job(id, Json{{"no_such", 1}}), JobStoreError);
  EXPECT_EQ(store.get_job(id).value()["status"], "pending");  // nothing changed
  Json mine = {{"status", "failed"}, {"updated_at", "1999-01-01 00:00:00"}};
  store.update_job(id, mine);
  EXPECT_EQ(mine["updated_at"], "1999-01-01 00:00:00");  // the caller's map is left alone
  auto row = store.get_job(id).value();
  EXPECT_EQ(row["status"], "failed");
  EXPECT_NE(row["updated_at"], "1999-01-01 00:00:00");
}

TEST(JobStore, ListingsAndTheLatestUnfinishedBatch) {
  testkit::TempDir dir;
  JobStore store(dir.path() / "jobs.db");
  EXPECT_EQ(store.latest_incomplete_batch(), "");
  for (int i = 0; i < 120; ++i) store.insert_job(job("t" + std::to_string(i)));
  EXPECT_EQ(store.latest_incomplete_batch(), "");  // unfinished rows without a batch do not count
  EXPECT_EQ(store.get_jobs().size(), 100u);
  EXPECT_EQ(store.get_jobs("Pending").size(), 0u);  // exact comparison
  EXPECT_EQ(store.get_jobs("pending", 5, "asc")[0]["job_name"], "t0");

  store.insert_job(job("old", "failed", "Bulk A"));
  const auto newer = store.insert_job(job("new", "completed", "Bulk B"));
  (void)newer;
  EXPECT_EQ(store.latest_incomplete_batch(),
            "Bulk A");  // a batch with only completed jobs is passed over
  // A newer batch whose only unfinished job a live run is working on is passed over too.
  const auto busy = store.insert_job(job("busy", "pending", "Bulk C"));
  store.update_job(busy,
                   Json{{"status", "processing"}, {"run_owner", platform::process_identity()}});
  EXPECT_EQ(store.latest_incomplete_batch(), "Bulk A");

  const std::string before = store.get_job(busy).value()["updated_at"];
  store.update_job(busy, Json::object());  // only the time stamp is written
  auto row = store.get_job(busy).value();
  EXPECT_EQ(row["status"], "processing");
  EXPECT_GE(row["updated_at"].get<std::string>(), before);
}

TEST(JobStore, ListingOrderIsAscOnlyInAsciiLetters) {
  testkit::TempDir dir;
  JobStore store(dir.path() / "jobs.db");
  const auto old_job = store.insert_job(job("old"));
  store.update_job(old_job, {{"created_at", "2020-01-01 00:00:00"}});
  store.insert_job(job("new"));
  for (const char* asc : {"ASC", "asc", "aSc"})
    EXPECT_EQ(store.get_jobs("", 10, asc)[0]["job_name"], "old") << asc;
  // A long s (U+017F) upper-cases to "S" in Unicode, but is no ASCII letter:
  // the order stays the default, newest first.
  for (const char* other : {"DESC", "", "a\u017Fc", "ASC "})
    EXPECT_EQ(store.get_jobs("", 10, other)[0]["job_name"], "new") << other;
}

TEST(JobStore, ABatchIsFoundWholeHoweverManyOlderRowsThereAre) {
  testkit::TempDir dir;
  JobStore store(dir.path() / "jobs.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "jobs.db").c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < 1500; ++i) {
    const std::string sql =
        "INSERT INTO jobs (job_name, prompt, status, batch, created_at, updated_at) VALUES "
        "('old', 'p', 'failed', 'Bulk old', '2025-01-01 00:00:00', '2025-01-01 00:00:00')";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(store.insert_job(
        job("new" + std::to_string(i), i == 1 ? "failed" : "pending", "Bulk new")));
  store.insert_job(job("done", "completed", "Bulk new"));
  auto rows = store.unfinished_jobs("Bulk new");
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i]["id"], ids[i]);
  EXPECT_EQ(store.unfinished_jobs("Bulk old").size(), 1500u);
}

// The open descriptors of this process on the file at p.
int handles_on(const fs::path& p) {
  int n = 0;
  const fs::path target = fs::canonical(p);
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const fs::path to = fs::read_symlink(fd.path(), ec);
    if (!ec && to == target) ++n;
  }
  return n;
}

// A file that is no job database is named in the store's sentence, and let
// go when the store cannot open it, however often that is tried on one
// thread, so the user can move it away while the window is open (a file
// held open cannot be moved on Windows).
TEST(JobStore, AFileThatIsNoDatabaseIsNamedAndNotHeldOpen) {
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd to count open files";
  testkit::TempDir dir;
  std::mt19937 rng(5);
  std::string noise(16 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(rng() & 0xFF);
  const std::vector<std::pair<const char*, std::string>> files = {
      {"random bytes", noise},
      {"a database header over random pages", std::string("SQLite format 3\0", 16) + noise},
      {"text", "id,topic\n1,Dog names\n"},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const fs::path p = dir.path() / "jobs.db";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    for (int i = 0; i < 3; ++i) {
      try {
        JobStore store(p);
        ADD_FAILURE() << "opened";
      } catch (const JobStoreError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Couldn't open the job database " + p.string() + ": file is not a database");
      }
    }
    EXPECT_EQ(handles_on(p), 0);
    fs::remove(p);
  }
  // A good file stays open while its store lives.
  const fs::path good = dir.path() / "good.db";
  {
    JobStore store(good);
    EXPECT_EQ(handles_on(good), 1);
  }
  EXPECT_EQ(handles_on(good), 0);
}

TEST(JobStore, TwoThreadsWriteAtOnce) {
  testkit::TempDir dir;
  JobStore store(dir.path() / "jobs.db");
  auto writer = [&](const std::string& tag) {
    for (int i = 0; i < 100; ++i) {
      const auto id = store.insert_job(job(tag + std::to_string(i)));
      store.update_job(id, Json{{"status", "completed"}});
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  EXPECT_EQ(store.get_jobs("completed", 1000).size(), 200u);
}

TEST(JobStore, AHeldLockFailsAfterTheBusyTimeOut) {
  testkit::TempDir dir;
  JobStore store(dir.path() / "jobs.db", {.busy_timeout_ms = 50});
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "jobs.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_THROW(store.insert_job(job("blocked")), JobStoreError);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_NO_THROW(store.insert_job(job("free again")));
}

// A writer that answers at once.
struct AnsweringWriter : ArticleWriter {
  GeneratedArticle generate_article(std::string_view, std::string_view) const override {
    return GeneratedArticle{"A title", "<p>Body.</p>", 5};
  }
  std::string backend() const override { return "openai"; }
  std::string global_model() const override { return "gpt-4o-mini"; }
};

// A writer that never answers, so its run stays "processing" until killed.
struct HangingWriter : ArticleWriter {
  GeneratedArticle generate_article(std::string_view, std::string_view) const override {
    for (;;) pause();
  }
  std::string backend() const override { return "openai"; }
  std::string global_model() const override { return "gpt-4o-mini"; }
};

TEST(JobStore, ARunKilledWithItsProcessStaysUnfinishedForItsBatch) {
  testkit::TempDir dir;
  const fs::path db = dir.path() / "jobs.db";
  JobStore store(db);
  const auto id = store.insert_job(job("interrupted", "pending", "Bulk K"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    JobStore own(db);  // a fresh connection in the child
    HangingWriter w;
    Generator g(w, own, {.wp_publish = [](const PublishRequest&) { return Json::object(); }});
    try {
      g.process_job(id, Json::object());
    } catch (...) {}
    _exit(0);
  }
  // Waits for the child by steps, with no clock: should it never get there,
  // CTest's time-out ends the test.
  while (store.get_job(id).value()["status"] != "processing") std::this_thread::yield();
  auto row = store.get_job(id).value();
  EXPECT_FALSE(JobStore::is_stale(row));  // its owner still runs
  EXPECT_TRUE(store.unfinished_jobs("Bulk K").empty());
  // Another process's run cannot take it while the owner lives.
  int published = 0;
  AnsweringWriter writer;
  Generator mine(writer, store, {.wp_publish = [&](const PublishRequest&) {
                   ++published;
                   return Json{{"id", 5}, {"link", "https://s.example/?p=5"}};
                 }});
  EXPECT_THROW(mine.process_job(id, Json::object()), WriterError);
  EXPECT_EQ(published, 0);
  EXPECT_EQ(store.get_job(id).value()["run_owner"], row["run_owner"]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  row = store.get_job(id).value();
  EXPECT_EQ(row["status"], "processing");  // the row is left as it was
  EXPECT_TRUE(JobStore::is_stale(row));
  auto unfinished = store.unfinished_jobs("Bulk K");
  ASSERT_EQ(unfinished.size(), 1u);
  EXPECT_EQ(unfinished[0]["id"], id);
  EXPECT_EQ(store.latest_incomplete_batch(), "Bulk K");
  // Once its owner is gone, the row is claimed and run.
  mine.process_job(id, Json::object());
  EXPECT_EQ(published, 1);
  EXPECT_EQ(store.get_job(id).value()["status"], "completed");
}

// Runs racing for one row, each on a connection of its own: exactly one
// publishes, whatever state the row is in when they start.
TEST(JobStore, RunsRacingForOneJobPublishItOnce) {
  testkit::TempDir dir;
  const fs::path db = dir.path() / "jobs.db";
  JobStore setup(db);
  for (const char* status : {"pending", "failed"}) {
    const auto id = setup.insert_job(job(std::string("raced ") + status, status, "Bulk R"));
    constexpr int RUNS = 8;
    std::atomic<int> published{0}, refused{0};
    std::latch go(RUNS);
    std::vector<std::thread> runs;
    for (int r = 0; r < RUNS; ++r) {
      runs.emplace_back([&, r] {
        JobStore own(db);
        AnsweringWriter writer;
        Generator g(writer, own, {.wp_publish = [&, r](const PublishRequest&) {
                      ++published;
                      return Json{{"id", 100 + r}, {"link", "https://s.example/?p=1"}};
                    }});
        go.arrive_and_wait();
        try {
          g.process_job(id, Json::object());
        } catch (const WriterError&) {
          ++refused;
        }
      });
    }
    for (auto& t : runs) t.join();
    EXPECT_EQ(published.load(), 1) << status;
    EXPECT_EQ(refused.load(), RUNS - 1) << status;
    const JobRow row = setup.get_job(id).value();
    EXPECT_EQ(row["status"], "completed") << status;
    // A completed job is not run again either.
    AnsweringWriter writer;
    Generator late(writer, setup, {.wp_publish = [&](const PublishRequest&) {
                     ++published;
                     return Json::object();
                   }});
    EXPECT_THROW(late.process_job(id, Json::object()), WriterError);
    EXPECT_EQ(published.load(), 1) << status;
    EXPECT_EQ(setup.get_job(id).value(), row) << "the refused runs left the row as it was";
  }
}

// Batches stored at once from many connections under one stem: each gets a
// name of its own and all of its rows.
TEST(JobStore, BatchesStoredAtOnceGetNamesOfTheirOwnAndAllTheirRows) {
  testkit::TempDir dir;
  const fs::path db = dir.path() / "jobs.db";
  JobStore setup(db);
  constexpr int STARTS = 6, ROWS = 40;
  std::vector<JobStore::StoredBatch> stored(STARTS);
  std::latch go(STARTS);
  std::vector<std::thread> starts;
  for (int s = 0; s < STARTS; ++s) {
    starts.emplace_back([&, s] {
      JobStore own(db);
      std::vector<Json> rows;
      for (int r = 0; r < ROWS; ++r) rows.push_back(job("t" + std::to_string(r), "pending", "ignored"));
      go.arrive_and_wait();
      stored[s] = own.insert_batch("Bulk 2026-12-27 04:00:00", rows);
    });
  }
  for (auto& t : starts) t.join();
  std::set<std::string> names;
  for (const auto& b : stored) {
    names.insert(b.name);
    ASSERT_EQ(b.ids.size(), static_cast<std::size_t>(ROWS));
    const auto rows = setup.unfinished_jobs(b.name);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(ROWS)) << b.name;
    for (int r = 0; r < ROWS; ++r) {
      EXPECT_EQ(rows[r]["id"], b.ids[r]);
      EXPECT_EQ(rows[r]["job_name"], "t" + std::to_string(r));
    }
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(STARTS));
  EXPECT_TRUE(names.count("Bulk 2026-12-27 04:00:00"));
  EXPECT_TRUE(names.count("Bulk 2026-12-27 04:00:00 (6)"));
}

TEST(ProcessIdentity, NamesThisProcessAndNotAnEndedOne) {
  const std::string me = platform::process_identity();
  EXPECT_TRUE(platform::process_alive(me));
  EXPECT_FALSE(platform::process_alive(""));
  EXPECT_FALSE(platform::process_alive("garbage"));
  const std::string pid = me.substr(0, me.find(':'));
  EXPECT_FALSE(platform::process_alive(pid + ":1"));  // the same id with another start time
}

}  // namespace
