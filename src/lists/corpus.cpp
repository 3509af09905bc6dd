// The item corpus: the store (one SQLite file, one process-wide lock).
#include "lists/corpus.h"

#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/platform.h"
#include "support/unicode.h"

namespace corpus {

// ===========================================================================
// Store

namespace {

[[noreturn]] void throw_sqlite(sqlite3* db, int rc, const char* what) {
  std::string msg = "The item corpus database failed (";
  msg += what;
  msg += "): ";
  msg += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw CorpusError(msg, rc & 0xff);
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr);
    if (rc != SQLITE_OK) throw_sqlite(db, rc, "prepare");
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int i, std::string_view s) {
    check(sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT));
  }
  void bind(int i, double v) { check(sqlite3_bind_double(st_, i, v)); }
  void bind(int i, std::int64_t v) { check(sqlite3_bind_int64(st_, i, v)); }
  void bind_null(int i) { check(sqlite3_bind_null(st_, i)); }
  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_sqlite(db_, rc, "step");
  }
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  std::int64_t column_int(int i) { return sqlite3_column_int64(st_, i); }
  std::string column_text(int i) {
    const unsigned char* p = sqlite3_column_text(st_, i);
    int n = sqlite3_column_bytes(st_, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw_sqlite(db_, rc, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  Transaction(Connection& c, const char* begin = "BEGIN") : c_(c) { c_.exec(begin); }
  ~Transaction() {
    if (!done_) sqlite3_exec(c_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    c_.exec("COMMIT");
    done_ = true;
  }

 private:
  Connection& c_;
  bool done_ = false;
};

double clock_now(const timing::Clock& clock) { return clock ? clock() : timing::now(); }

constexpr const char* kInsertSql =
    "INSERT INTO items (site, article_keyword, facet, text, text_norm, source, embedding, "
    "created_at) VALUES (?,?,?,?,?,?,?,?)";

struct Row {
  std::string facet;
  std::string text;
  std::string norm;
};

// The row of one item: its text trimmed, with its normalised form; a text
// that is blank once trimmed adds none.
void add_row(std::vector<Row>& rows, std::string_view text, const std::string& facet) {
  std::string trimmed = unicode::strip(text);
  if (trimmed.empty()) return;
  Row r;
  r.facet = facet;
  r.norm = normalize(trimmed);
  r.text = std::move(trimmed);
  rows.push_back(std::move(r));
}

void insert_row(Statement& ins, const std::string& site, const std::string& keyword, const Row& r,
                const std::string& source, double now) {
  ins.bind(1, site);
  ins.bind(2, keyword);
  ins.bind(3, r.facet);
  ins.bind(4, r.text);
  ins.bind(5, r.norm);
  ins.bind(6, source);
  ins.bind_null(7);
  ins.bind(8, now);
  ins.step();
  ins.reset();
}

}  // namespace

std::mutex& db_lock() {
  static std::mutex m;
  return m;
}

std::filesystem::path db_path() {
  std::filesystem::path dir = platform::home_dir() / ".brenmoor_writer";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    throw CorpusError("The item corpus folder " + dir.string() +
                      " could not be created: " + ec.message());
  }
  return dir / "corpus.db";
}

Connection::Connection(const DbOptions& options) {
  std::filesystem::path path = db_path();
  std::u8string u8 = path.u8string();
  std::string p(u8.begin(), u8.end());
  int rc = sqlite3_open_v2(p.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = "The item corpus database " + path.string() +
                      " could not be opened: " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close(db_);
    db_ = nullptr;
    throw CorpusError(msg, rc & 0xff);
  }
  double ms = std::max(0.0, options.busy_timeout) * 1000.0;
  sqlite3_busy_timeout(db_, static_cast<int>(std::min(ms, 2.0e9)));
  try {
    exec("PRAGMA journal_mode=WAL");
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Connection::~Connection() {
  if (db_) sqlite3_close(db_);
}

void Connection::exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg =
        std::string("The item corpus database failed: ") + (err ? err : sqlite3_errmsg(db_));
    sqlite3_free(err);
    throw CorpusError(msg, rc & 0xff);
  }
}

void init_db(const DbOptions& options) {
  std::lock_guard<std::mutex> lock(db_lock());
  Connection c(options);
  c.exec(
      "CREATE TABLE IF NOT EXISTS items ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "site TEXT NOT NULL, "
      "article_keyword TEXT, "
      "facet TEXT, "
      "text TEXT NOT NULL, "
      "text_norm TEXT NOT NULL, "
      "source TEXT, "
      "embedding BLOB, "
      "created_at REAL NOT NULL)");
  c.exec("CREATE INDEX IF NOT EXISTS idx_items_site ON items(site)");
  c.exec("CREATE INDEX IF NOT EXISTS idx_items_site_norm ON items(site, text_norm)");
  // The posts whose items are stored, so that a post's items go in once.
  c.exec(
      "CREATE TABLE IF NOT EXISTS recorded_posts ("
      "site TEXT NOT NULL, "
      "post_id INTEGER NOT NULL, "
      "created_at REAL NOT NULL, "
      "PRIMARY KEY (site, post_id))");
}

int add_items(const std::string& site, const std::string& article_keyword,
              const std::vector<Item>& items, const AddOptions& options) {
  if (site.empty() || items.empty()) return 0;
  DbOptions dbo{.busy_timeout = options.busy_timeout};
  init_db(dbo);
  const double now = clock_now(options.clock);
  std::vector<Row> rows;
  rows.reserve(items.size());
  for (const Item& it : items)
    add_row(rows, it.text ? *it.text : std::string_view(), it.facet ? *it.facet : options.facet);
  if (rows.empty()) return 0;
  std::lock_guard<std::mutex> lock(db_lock());
  Connection c(dbo);
  Transaction tx(c, options.post_id ? "BEGIN IMMEDIATE" : "BEGIN");
  if (options.post_id) {
    Statement mark(
        c.get(), "INSERT OR IGNORE INTO recorded_posts (site, post_id, created_at) VALUES (?,?,?)");
    mark.bind(1, site);
    mark.bind(2, *options.post_id);
    mark.bind(3, now);
    mark.step();
    if (sqlite3_changes(c.get()) == 0) return 0;  // this post's items are stored already
  }
  Statement ins(c.get(), kInsertSql);
  for (const Row& r : rows) insert_row(ins, site, article_keyword, r, options.source, now);
  tx.commit();
  return static_cast<int>(rows.size());
}

namespace detail {

int add_new_items(const std::string& site, const std::string& article_keyword,
                  const std::vector<std::string>& texts, const AddOptions& options) {
  if (site.empty() || texts.empty()) return 0;
  DbOptions dbo{.busy_timeout = options.busy_timeout};
  init_db(dbo);
  const double now = clock_now(options.clock);
  std::vector<Row> rows;
  rows.reserve(texts.size());
  for (const std::string& t : texts) add_row(rows, t, options.facet);
  if (rows.empty()) return 0;
  std::lock_guard<std::mutex> lock(db_lock());
  Connection c(dbo);
  // A write transaction from the start, so that no other writer slips in
  // between the check and the insert.
  Transaction tx(c, "BEGIN IMMEDIATE");
  Statement has(c.get(), "SELECT 1 FROM items WHERE site = ? AND text_norm = ? LIMIT 1");
  Statement ins(c.get(), kInsertSql);
  int inserted = 0;
  for (const Row& r : rows) {
    has.bind(1, site);
    has.bind(2, r.norm);
    bool present = has.step();
    has.reset();
    if (present) continue;
    insert_row(ins, site, article_keyword, r, options.source, now);
    ++inserted;
  }
  tx.commit();
  return inserted;
}

}  // namespace detail

int count_for_site(const std::string& site, const DbOptions& options) {
  init_db(options);
  std::lock_guard<std::mutex> lock(db_lock());
  Connection c(options);
  Statement st(c.get(), "SELECT COUNT(*) FROM items WHERE site = ?");
  st.bind(1, site);
  st.step();
  return static_cast<int>(st.column_int(0));
}

int clear_site(const std::string& site, const DbOptions& options) {
  init_db(options);
  std::lock_guard<std::mutex> lock(db_lock());
  Connection c(options);
  Transaction tx(c);
  Statement st(c.get(), "DELETE FROM items WHERE site = ?");
  st.bind(1, site);
  st.step();
  int n = sqlite3_changes(c.get());
  Statement posts(c.get(), "DELETE FROM recorded_posts WHERE site = ?");
  posts.bind(1, site);
  posts.step();
  tx.commit();
  return n;
}

std::vector<std::string> existing_norms(const std::string& site, const DbOptions& options) {
  init_db(options);
  std::lock_guard<std::mutex> lock(db_lock());
  Connection c(options);
  Statement st(c.get(), "SELECT text_norm FROM items WHERE site = ?");
  st.bind(1, site);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.column_text(0));
  return out;
}

}  // namespace corpus
