// The corpus import against a real WordPress of its own (started by the
// fixture "corpus_wordpress", see tests/lists/CMakeLists.txt): a site with
// no published posts, with 100 and with 250, so that the paging ends on
// WordPress's own answers (a short page, or the invalid-page error).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "lists/corpus.h"
#include "lists/corpus_wp.h"
#include "publishing/list_blocks.h"
#include "publishing/wp_client.h"
#include "support/http.h"
#include "support/json_io.h"
#include "test_env.h"

namespace {

struct Site {
  std::string url, user, password;
};

std::optional<Site> load_site() {
  const char* path = std::getenv("TORVANE_CORPUS_WP_STATE");
  if (!path || !*path) return std::nullopt;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  Json j = json_io::parse(ss.str());
  return Site{j["url"].get<std::string>(), j["admin_user"].get<std::string>(),
              j["admin_password"].get<std::string>()};
}

class CorpusWordPress : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = load_site();
    if (!s) GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"corpus_wordpress\")";
    site = *s;
    wp_client::configure({.sleeper = [](double) {}});
  }
  void TearDown() override { wp_client::configure({}); }

  http::Response call(const std::string& method, const std::string& path,
                      const Json* body = nullptr) {
    http::Request r;
    r.method = method;
    r.url = site.url + path;
    for (const auto& [k, v] : wp_client::auth_header(site.user, site.password))
      r.headers.emplace_back(k, v);
    if (body) {
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = body->dump();
    }
    return http::send(r);
  }

  // Publishes posts first .. first+count-1, each with two list items, on 6 threads.
  void publish(int first, int count) {
    std::atomic<int> next{first};
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 6; ++t) {
      pool.emplace_back([&] {
        for (int p = next++; p < first + count; p = next++) {
          const std::string n = std::to_string(p);
          Json post = {{"title", "Cats & Dogs " + n},
                       {"status", "publish"},
                       {"content", "<p>Intro</p><ul><li>Corpus post " + n +
                                       " first <b>item</b></li>"
                                       "<li>Corpus post " +
                                       n + " second item &amp; more</li></ul>"}};
          if (call("POST", "/wp-json/wp/v2/posts", &post).status != 201) ++failures;
        }
      });
    }
    for (auto& th : pool) th.join();
    ASSERT_EQ(failures.load(), 0);
  }

  struct Run {
    int stored = 0;
    std::vector<long> statuses;
    std::vector<std::string> lines;
  };
  Run import() {
    Run run;
    corpus::WpAccess access = corpus::wp_client_access();
    auto inner = access.request;
    access.request = [&run, inner](const std::string& m, const std::string& u,
                                   const corpus::WpHeaders& h) {
      auto r = inner(m, u, h);
      run.statuses.push_back(r.first);
      return r;
    };
    run.stored = corpus::import_from_wordpress(
        "Test Site", site.url + "/", site.user, site.password, access,
        {.log = [&run](const std::string& l) { run.lines.push_back(l); }});
    return run;
  }

  Site site;
  testkit::TempHome home;
};

TEST_F(CorpusWordPress, ImportsZeroHundredAndTwoHundredFiftyPosts) {
  // A fresh install publishes "Hello world!": the site starts without posts.
  http::Response list = call("GET", "/wp-json/wp/v2/posts?status=publish&per_page=100&_fields=id");
  ASSERT_EQ(list.status, 200) << list.body;
  for (const Json& p : json_io::parse(list.body))
    ASSERT_EQ(call("DELETE",
                   "/wp-json/wp/v2/posts/" + std::to_string(p["id"].get<long>()) + "?force=true")
                  .status,
              200);

  Run empty = import();
  EXPECT_EQ(empty.stored, 0);
  EXPECT_EQ(empty.statuses, (std::vector<long>{200}));
  EXPECT_TRUE(empty.lines.empty());

  publish(0, 100);
  Run hundred = import();
  EXPECT_EQ(hundred.stored, 200);
  EXPECT_EQ(hundred.statuses, (std::vector<long>{200, 400}));  // page 2 is WordPress's invalid page
  EXPECT_EQ(hundred.lines, (std::vector<std::string>{"  Imported page 1 (200 items so far)..."}));

  publish(100, 150);
  Run more = import();
  EXPECT_EQ(more.stored, 300);  // the first 200 items are stored already
  EXPECT_EQ(more.statuses, (std::vector<long>{200, 200, 200}));
  // Newest first: the new posts fill page 1 and half of page 2 (posts of the
  // same second may come in either order, so only the end is fixed).
  ASSERT_EQ(more.lines.size(), 3u);
  EXPECT_EQ(more.lines[2], "  Imported page 3 (300 items so far)...");
  EXPECT_EQ(corpus::count_for_site("Test Site"), 500);

  Run again = import();
  EXPECT_EQ(again.stored, 0);
  EXPECT_EQ(corpus::count_for_site("Test Site"), 500);

  // What one post left in the corpus: its items cleaned, its title as rendered.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(corpus::db_path().string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      db,
      "SELECT article_keyword, text, source FROM items WHERE text LIKE 'Corpus post 7 %' "
      "ORDER BY id",
      -1, &st, nullptr);
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 2))});
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "Cats &#038; Dogs 7");
  EXPECT_EQ(rows[0][1], "Corpus post 7 first item");
  EXPECT_EQ(rows[1][1], "Corpus post 7 second item & more");
  EXPECT_EQ(rows[0][2], "wp_import");
}

// A new install or a second computer recovers the items of the site's own
// list articles, both modes, and a second import stores none of them again.
TEST_F(CorpusWordPress, ImportsTheItemsOfPublishedListArticles) {
  struct Case {
    const char* title;
    bool safe_mode;
  };
  const Case cases[] = {{"Blocks rich list", false}, {"Blocks safe list", true}};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    const std::string mode = c.safe_mode ? "safe" : "rich";
    const list_blocks::Facets facets = {
        {"First Facet",
         {"Blocks " + mode + " item one with a pun", "Blocks " + mode + " item two & more"}},
        {"Second Facet", {"Blocks " + mode + " item three \"quoted\" here"}}};
    for (const auto& [name, items] : facets) expected.insert(expected.end(), items.begin(), items.end());
    Json post = {{"title", c.title},
                 {"status", "publish"},
                 {"content", list_blocks::build_list_article_blocks(
                                 "blocks", "An intro.", facets, {.safe_mode = c.safe_mode})}};
    const http::Response r = call("POST", "/wp-json/wp/v2/posts", &post);
    ASSERT_EQ(r.status, 201) << r.body;
  }
  const Run first = import();
  EXPECT_GE(first.stored, static_cast<int>(expected.size()));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(corpus::db_path().string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT text FROM items WHERE text LIKE 'Blocks % item %' ORDER BY text",
                     -1, &st, nullptr);
  std::vector<std::string> stored;
  while (sqlite3_step(st) == SQLITE_ROW)
    stored.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(import().stored, 0);  // held already
}

}  // namespace
