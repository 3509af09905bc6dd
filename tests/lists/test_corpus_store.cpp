// The corpus store on a real SQLite file in a temporary home folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "lists/corpus.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// A second connection of its own, as another process would hold one.
class RawDb {
 public:
  explicit RawDb(const fs::path& path) {
    EXPECT_EQ(sqlite3_open(path.string().c_str(), &db_), SQLITE_OK);
  }
  ~RawDb() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
  }
  struct Row {
    std::string site, keyword, facet, text, norm, source;
    bool embedding_null;
    double created_at;
    long long id;
  };
  std::vector<Row> rows() {
    std::vector<Row> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db_,
        "SELECT site, article_keyword, facet, text, text_norm, source, embedding IS NULL, "
        "created_at, id FROM items ORDER BY id",
        -1, &st, nullptr);
    auto txt = [&](int i) {
      const unsigned char* p = sqlite3_column_text(st, i);
      return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
      out.push_back({txt(0), txt(1), txt(2), txt(3), txt(4), txt(5), sqlite3_column_int(st, 6) != 0,
                     sqlite3_column_double(st, 7), sqlite3_column_int64(st, 8)});
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    std::string v;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  }

 private:
  sqlite3* db_ = nullptr;
};

class CorpusStore : public ::testing::Test {
 protected:
  testkit::TempHome home;
  testkit::FakeTime clock{1'700'000'000.25};
  fs::path db() const { return home.path() / ".brenmoor_writer" / "corpus.db"; }
  corpus::AddOptions opts(std::string facet = "", std::string source = "generated") {
    return {.facet = std::move(facet), .source = std::move(source), .clock = clock.clock()};
  }
};

TEST_F(CorpusStore, EmptySiteOrListTouchesNothing) {
  EXPECT_EQ(corpus::add_items("", "kw", {"Paws and claws forever"}), 0);
  EXPECT_EQ(corpus::add_items("site", "kw", {}), 0);
  EXPECT_FALSE(fs::exists(home.path() / ".brenmoor_writer"));
}

TEST_F(CorpusStore, SchemaWalAndPath) {
  EXPECT_EQ(corpus::count_for_site("site"), 0);  // creates the file and the schema
  ASSERT_TRUE(fs::exists(db()));
  EXPECT_EQ(corpus::db_path(), db());
  RawDb raw(db());
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(
      raw.scalar(
          "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('items'))"),
      "id,site,article_keyword,facet,text,text_norm,source,embedding,created_at");
  EXPECT_EQ(raw.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                       "WHERE type = 'index' AND tbl_name = 'items' ORDER BY name)"),
            "idx_items_site,idx_items_site_norm");
  corpus::init_db();  // again: harmless
  EXPECT_EQ(corpus::count_for_site(""), 0);
}

TEST_F(CorpusStore, AddTrimsSkipsEmptyAndKeepsFields) {
  EXPECT_EQ(
      corpus::add_items("site", "dog puns", {"  Paws and claws forever  ", "", "   "}, opts()), 1);
  clock.advance(5);
  EXPECT_EQ(corpus::add_items(
                "site", "dog puns",
                {corpus::Item("Funny", "Fur real, this dog is pawsome"),
                 corpus::Item("Cute", std::nullopt), "Plain text takes the facet", std::nullopt},
                opts("Default facet", "wp_import")),
            2);
  RawDb raw(db());
  auto rows = raw.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text, "Paws and claws forever");
  EXPECT_EQ(rows[0].facet, "");
  EXPECT_EQ(rows[0].source, "generated");
  EXPECT_EQ(rows[0].keyword, "dog puns");
  EXPECT_TRUE(rows[0].embedding_null);
  EXPECT_EQ(rows[0].created_at, 1'700'000'000.25);
  EXPECT_EQ(rows[1].facet, "Funny");
  EXPECT_EQ(rows[1].norm, "fur real this dog is pawsome");
  EXPECT_EQ(rows[1].source, "wp_import");
  EXPECT_EQ(rows[2].facet, "Default facet");
  // One time stamp per call; ids grow in call order.
  EXPECT_EQ(rows[1].created_at, rows[2].created_at);
  EXPECT_EQ(rows[1].created_at, 1'700'000'005.25);
  EXPECT_LT(rows[0].id, rows[1].id);
  EXPECT_LT(rows[1].id, rows[2].id);
}

TEST_F(CorpusStore, CountClearAndNorms) {
  EXPECT_EQ(corpus::add_items("a", "kw",
                              {"Same item text here", "Same item text here", "12. Other ONE!"}),
            3);
  EXPECT_EQ(corpus::add_items("b", "kw", {"Site b item"}), 1);
  EXPECT_EQ(corpus::count_for_site("a"), 3);  // duplicates are stored like any row
  auto norms = corpus::existing_norms("a");
  std::sort(norms.begin(), norms.end());
  EXPECT_EQ(norms,
            (std::vector<std::string>{"other one", "same item text here", "same item text here"}));
  EXPECT_EQ(corpus::clear_site("a"), 3);
  EXPECT_EQ(corpus::clear_site("a"), 0);
  EXPECT_EQ(corpus::count_for_site("a"), 0);
  EXPECT_EQ(corpus::count_for_site("b"), 1);
}

// The items of one published post go in once, however often they are
// offered; other posts, other sites and items without a post are stored as
// ever.
TEST_F(CorpusStore, TheItemsOfAPostAreStoredOnce) {
  struct Call {
    const char* site;
    std::optional<std::int64_t> post;
    int stored;
  };
  const Call calls[] = {
      {"a", 12, 2},           {"a", 12, 0},  // the same post again
      {"b", 12, 2},                          // the same id on another site
      {"a", 13, 2},           {"a", 12, 0},
      {"a", std::nullopt, 2}, {"a", std::nullopt, 2},  // no post: stored each time
  };
  for (const Call& c : calls) {
    auto o = opts();
    o.post_id = c.post;
    EXPECT_EQ(corpus::add_items(c.site, "dog puns", {"Paws and claws forever", "Fur real now"}, o),
              c.stored)
        << c.site << " " << (c.post ? std::to_string(*c.post) : "none");
  }
  EXPECT_EQ(corpus::count_for_site("a"), 8);
  EXPECT_EQ(corpus::count_for_site("b"), 2);
  // Clearing a site forgets its posts too: an import after it starts afresh.
  EXPECT_EQ(corpus::clear_site("a"), 8);
  auto o = opts();
  o.post_id = 12;
  EXPECT_EQ(corpus::add_items("a", "dog puns", {"Paws and claws forever"}, o), 1);
  o.post_id = 12;
  EXPECT_EQ(corpus::add_items("b", "dog puns", {"Paws and claws forever"}, o), 0);
}

// A file made before posts were recorded opens, keeps its rows and takes
// the record; its items table stays as older versions read it.
TEST_F(CorpusStore, AnOlderFileTakesTheRecordOfPosts) {
  fs::create_directories(db().parent_path());
  {
    RawDb raw(db());
    raw.exec(
        "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, site TEXT NOT NULL, "
        "article_keyword TEXT, facet TEXT, text TEXT NOT NULL, text_norm TEXT NOT NULL, "
        "source TEXT, embedding BLOB, created_at REAL NOT NULL)");
    raw.exec(
        "INSERT INTO items (site, article_keyword, facet, text, text_norm, source, created_at) "
        "VALUES ('a', 'kw', '', 'Stored long ago here', 'stored long ago here', 'generated', 1)");
  }
  auto o = opts();
  o.post_id = 7;
  EXPECT_EQ(corpus::add_items("a", "cat puns", {"Whisker wonders everywhere"}, o), 1);
  EXPECT_EQ(corpus::add_items("a", "cat puns", {"Whisker wonders everywhere"}, o), 0);
  EXPECT_EQ(corpus::count_for_site("a"), 2);
  RawDb raw(db());
  EXPECT_EQ(
      raw.scalar(
          "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('items'))"),
      "id,site,article_keyword,facet,text,text_norm,source,embedding,created_at");
  EXPECT_EQ(raw.scalar("SELECT site || ':' || post_id FROM recorded_posts"), "a:7");
  EXPECT_EQ(raw.rows()[0].text, "Stored long ago here");
}

TEST_F(CorpusStore, FailingInsertMidwayStoresNothing) {
  corpus::init_db();
  {
    RawDb raw(db());
    raw.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.text = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  ASSERT_EQ(corpus::add_items("site", "kw", {"first one"}), 1);
  try {
    corpus::add_items("site", "kw", {"second", "third", "boom", "fourth"});
    FAIL() << "no error";
  } catch (const corpus::CorpusError& e) {
    EXPECT_EQ(e.sqlite_code, SQLITE_CONSTRAINT);
    EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos);
  }
  EXPECT_EQ(corpus::count_for_site("site"), 1);
  // The lock was released and the store still works.
  EXPECT_EQ(corpus::add_items("site", "kw", {"fifth"}), 1);
  EXPECT_EQ(corpus::count_for_site("site"), 2);
}

TEST_F(CorpusStore, WaitsForAnotherWriterThenFailsBusy) {
  ASSERT_EQ(corpus::add_items("site", "kw", {"stored before"}), 1);
  RawDb other(db());
  other.exec("BEGIN IMMEDIATE");  // holds the write lock
  // Reading works beside a writer in WAL mode.
  EXPECT_EQ(corpus::count_for_site("site", {.busy_timeout = 0.05}), 1);
  try {
    corpus::add_items("site", "kw", {"blocked item"}, {.busy_timeout = 0.05});
    FAIL() << "no error";
  } catch (const corpus::CorpusError& e) {
    EXPECT_EQ(e.sqlite_code, SQLITE_BUSY);
  }
  EXPECT_THROW(corpus::clear_site("site", {.busy_timeout = 0.05}), corpus::CorpusError);
  other.exec("COMMIT");
  EXPECT_EQ(corpus::add_items("site", "kw", {"after the lock"}, {.busy_timeout = 0.05}), 1);
  EXPECT_EQ(corpus::count_for_site("site"), 2);
}

TEST_F(CorpusStore, AddNewItemsSkipsStoredNorms) {
  ASSERT_EQ(corpus::add_items("site", "kw", {"Paws and claws forever"}), 1);
  corpus::AddOptions o{.source = "wp_import"};
  EXPECT_EQ(corpus::detail::add_new_items(
                "site", "post",
                {"PAWS and claws forever!", "A brand new item", "a brand new item", "   "}, o),
            1);
  EXPECT_EQ(corpus::detail::add_new_items("other", "post", {"Paws and claws forever"}, o), 1);
  EXPECT_EQ(corpus::count_for_site("site"), 2);
  // add_items itself keeps storing repeats.
  EXPECT_EQ(corpus::add_items("site", "kw", {"A brand new item"}), 1);
  EXPECT_EQ(corpus::count_for_site("site"), 3);
}

TEST_F(CorpusStore, ThreadsShareTheStore) {
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([t] {
      for (int i = 0; i < 10; ++i)
        corpus::add_items("site", "kw", {"item " + std::to_string(t) + " " + std::to_string(i)});
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(corpus::count_for_site("site"), 40);
}

}  // namespace
