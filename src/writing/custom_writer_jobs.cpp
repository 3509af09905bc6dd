/*
 * Stores article-writing jobs in an SQLite table and runs them, from the stored prompt to the
 * published post. A run claims its row, checks the site's login, gathers optional research and
 * terms, builds the prompt, has the model write, cleans and checks the article, adds images,
 * publishes and records the outcome on the row. The status column carries the control: pending,
 * failed or orphaned processing rows can be claimed, and an error puts the row back to pending or
 * failed. Connections are kept per thread and store, so the store's methods share the file but not
 * a handle. The helpers in between turn topics and bulk lines into counts, prompts and warnings.
 */
#include "writing/custom_writer_jobs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <map>
#include <set>

#include "support/ascii.h"
#include "support/dates.h"
#include "support/platform.h"
#include "support/regex.h"
#include "support/settings_value.h"
#include "support/timing.h"
#include "support/unicode.h"
#include "writing/counts.h"
#include "writing/custom_writer_cleanup.h"
#include "writing/custom_writer_seo.h"
#include "writing/languages.h"

namespace custom_writer {
namespace {

// ---- SQLite plumbing ----------------------------------------------------------

constexpr const char* CREATE_TABLE = R"(CREATE TABLE IF NOT EXISTS jobs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_name TEXT NOT NULL DEFAULT '',
    prompt TEXT NOT NULL,
    keywords TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    provider TEXT NOT NULL DEFAULT '',
    site TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending',
    post_status TEXT NOT NULL DEFAULT 'draft',
    category_id TEXT NOT NULL DEFAULT '',
    word_count INTEGER NOT NULL DEFAULT 0,
    outbound_link INTEGER NOT NULL DEFAULT 0,
    focus_keyphrase TEXT NOT NULL DEFAULT '',
    post_id INTEGER NOT NULL DEFAULT 0,
    post_link TEXT NOT NULL DEFAULT '',
    error_msg TEXT DEFAULT '',
    tokens_used INTEGER NOT NULL DEFAULT 0,
    batch TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    run_owner TEXT NOT NULL DEFAULT '',
    create_slug TEXT NOT NULL DEFAULT '',
    create_title TEXT NOT NULL DEFAULT '',
    create_sent_at REAL NOT NULL DEFAULT 0
))";

// Columns that older files lack, appended in this order.
constexpr std::pair<const char*, const char*> ADDED_COLUMNS[] = {
    {"word_count", "INTEGER NOT NULL DEFAULT 0"},
    {"outbound_link", "INTEGER NOT NULL DEFAULT 0"},
    {"focus_keyphrase", "TEXT NOT NULL DEFAULT ''"},
    // Who runs a "processing" row (process id and start time), so a row whose
    // run died with its process can be told from one a live run works on.
    {"run_owner", "TEXT NOT NULL DEFAULT ''"},
    // The post a run is about to create (slug, title, and the moment the
    // create was sent, seconds since the epoch; 0 when none was sent), so a
    // resumed job can first look for the post a lost run may have made.
    {"create_slug", "TEXT NOT NULL DEFAULT ''"},
    {"create_title", "TEXT NOT NULL DEFAULT ''"},
    {"create_sent_at", "REAL NOT NULL DEFAULT 0"},
};

// insert_row walks this list twice, once for the column names and once for the values, so one
// order serves both. Columns missing here, such as run_owner, post_id and the create_ fields,
// start with the defaults from the table definition.
constexpr const char* INSERT_KEYS[] = {
    "job_name",      "prompt",          "keywords",    "model",       "provider",
    "site",          "status",          "post_status", "category_id", "word_count",
    "outbound_link", "focus_keyphrase", "batch"};

// The stamp runs from year down to second at fixed width, so comparing two stamps as text compares
// them as times. get_jobs sorts by it and latest_incomplete_batch compares it with a plain string
// comparison; another format would break both.
std::string now_stamp() {
  return dates::format(timing::now(), "%Y-%m-%d %H:%M:%S", dates::Zone::local);
}

// Reads the connection's last error text, so it has to be called before another SQLite call on the
// same connection replaces that text.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw JobStoreError("The job database failed (" + what +
                      "): " + (db ? sqlite3_errmsg(db) : "no connection"));
}

// Owns one prepared statement from construction to scope end. A failure in preparing, binding or
// stepping becomes a JobStoreError, so callers need no result codes. It cannot be copied, because
// two copies would finalize the same statement twice.
struct Stmt {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  Stmt(sqlite3* d, const std::string& sql) : db(d) {
    // Throwing here skips the destructor, but nothing leaks: SQLite leaves the statement pointer
    // null when preparing fails.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) fail(db, "prepare");
  }
  ~Stmt() { sqlite3_finalize(st); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameter numbers start at 1, as SQLite counts them. The JSON type picks the SQLite type:
  // booleans become 1 or 0, and arrays or objects are stored as their JSON text. A null is bound
  // as NULL, which the NOT NULL columns then refuse when the statement is stepped.
  void bind(int i, const Json& v) {
    int rc;
    if (v.is_null()) {
      rc = sqlite3_bind_null(st, i);
    } else if (v.is_boolean()) {
      rc = sqlite3_bind_int64(st, i, v.get<bool>() ? 1 : 0);
    } else if (v.is_number_integer()) {
      rc = sqlite3_bind_int64(st, i, v.get<std::int64_t>());
    } else if (v.is_number_float()) {
      rc = sqlite3_bind_double(st, i, v.get<double>());
    } else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers often pass a
      // temporary that is gone before step() runs, and the dumped text below is a local, so a
      // borrowed pointer would dangle.
      rc = sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else {
      const std::string s = v.dump();
      rc = sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(db, "bind");
  }
  // True means a row is ready to be read with row(); false means the statement has finished. An
  // INSERT, UPDATE or DELETE here gives no rows, so one call runs it to its end.
  bool step() {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db, "step");
  }
  // Builds an object from the current row, keyed by column name, with the type each value has in
  // storage rather than the declared column type. It must follow a step() that returned true.
  Json row() const {
    Json out = Json::object();
    const int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(st, i);
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER:
          out[name] = static_cast<std::int64_t>(sqlite3_column_int64(st, i));
          break;
        case SQLITE_FLOAT: out[name] = sqlite3_column_double(st, i); break;
        case SQLITE_NULL: out[name] = nullptr; break;
        default: {
          // The text is fetched before its length, since sqlite3_column_bytes then reports the
          // size of that same UTF-8 form. Using the length instead of a terminating zero keeps
          // text with zero bytes whole.
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
          out[name] = std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
        }
      }
    }
    return out;
  }
};

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied first because SQLite allocated it and it must be given back with
    // sqlite3_free before the throw leaves this function.
    std::string msg = err ? err : "";
    sqlite3_free(err);
    throw JobStoreError("The job database failed: " + msg);
  }
}

// Numbers each store for the per-thread connection maps. A number is not handed out again, so a
// new store that happens to reuse a destroyed store's address cannot pick up a connection another
// thread still holds for the old one. Atomic, as stores may be created on several threads.
std::atomic<std::uint64_t> g_next_store_id{1};

std::string quote_ident(const std::string& name) { return "\"" + name + "\""; }

// SQLite takes file names in UTF-8 on every platform.
std::string utf8_path(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// SQL: owner_gone(run_owner) is 1 when the process a run owner names has ended.
void owner_gone(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // A NULL argument yields a null pointer here and is treated as an empty owner.
  const auto* text = argc == 1 ? sqlite3_value_text(argv[0]) : nullptr;
  const std::string owner = text ? reinterpret_cast<const char*>(text) : "";
  sqlite3_result_int(ctx, platform::process_alive(owner) ? 0 : 1);
}

}  // namespace

// One connection per thread and store, closed when its thread ends.
struct JobStore::Connection {
  sqlite3* db = nullptr;
  ~Connection() {
    // The v2 close also works while a statement is still open: SQLite then puts off the real close
    // until that statement is finalized.
    if (db) sqlite3_close_v2(db);
  }
};

namespace {
// Owns the connections this thread has opened, keyed by store id. The pointers are raw, so an
// entry has to be deleted by close_conn or by this destructor and by nobody else.
struct ThreadConnections {
  std::map<std::uint64_t, JobStore::Connection*> by_store;
  ~ThreadConnections() {
    for (auto& [id, c] : by_store) delete c;
  }
};
thread_local ThreadConnections t_connections;
}  // namespace

JobStore::JobStore(std::filesystem::path db_path, JobStoreOptions options)
    : db_path_(std::move(db_path)), options_(options), store_id_(g_next_store_id++) {
  // A constructor that throws does not get its destructor run, so the connection init_db may have
  // opened has to be closed by hand here.
  try {
    init_db();
  } catch (...) {
    // No store: the file is let go (a file held open cannot be moved away
    // on Windows).
    close_conn();
    throw;
  }
}

JobStore::~JobStore() {
  // Only this thread's connection can be closed here; other threads close
  // theirs when they end.
  close_conn();
}

// Looks in the calling thread's map alone. Without an entry it does nothing, so it can be called
// after a failed open or a second time. The next conn() on this thread would open a new
// connection.
void JobStore::close_conn() {
  auto it = t_connections.by_store.find(store_id_);
  if (it != t_connections.by_store.end()) {
    delete it->second;
    t_connections.by_store.erase(it);
  }
}

// Returns this thread's connection to the store and opens it on first use. The other methods go
// through here, so a JobStore can be used from several threads while no SQLite handle is shared
// between them; that is what allows opening with SQLITE_OPEN_NOMUTEX. The reference stays valid
// until close_conn or the end of the thread.
JobStore::Connection& JobStore::conn() {
  auto& slot = t_connections.by_store[store_id_];
  if (!slot) {
    auto c = std::make_unique<Connection>();
    const int rc =
        sqlite3_open_v2(utf8_path(db_path_).c_str(), &c->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails, and the reason is read from
      // it. The unique_ptr closes that handle on the way out. Once the map entry is erased, slot
      // refers to nothing, so this branch has to end in the throw.
      std::string msg = c->db ? sqlite3_errmsg(c->db) : "out of memory";
      t_connections.by_store.erase(store_id_);
      throw JobStoreError("Couldn't open the job database " + db_path_.string() + ": " + msg);
    }
    // While another connection holds the lock, a statement retries for up to this many
    // milliseconds before it fails as busy.
    sqlite3_busy_timeout(c->db, options_.busy_timeout_ms);
    // SQLite keeps such functions per connection, so every new connection must register this one
    // before claim_job can prepare its UPDATE.
    if (sqlite3_create_function(c->db, "owner_gone", 1, SQLITE_UTF8, nullptr, owner_gone,
                                nullptr, nullptr) != SQLITE_OK) {
      std::string msg = sqlite3_errmsg(c->db);
      t_connections.by_store.erase(store_id_);
      throw JobStoreError("Couldn't open the job database " + db_path_.string() + ": " + msg);
    }
    // Ownership passes to the thread's map only now that the connection is fully set up; until
    // here a throw would have closed it.
    slot = c.release();
  }
  return *slot;
}

// Creates the table or brings an older one up to date, in one transaction, then remembers the
// column names. Running it on a current file changes nothing, so each start of the program can do
// it.
void JobStore::init_db() {
  sqlite3* db = conn().db;
  // Take the write lock up front: a deferred transaction that reads the
  // column list first could not wait for another process's lock when it
  // upgrades, and would silently skip adding the missing columns. This is
  // the file's first read: a file that is no database fails here, named.
  if (char* err = nullptr;
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw JobStoreError("Couldn't open the job database " + db_path_.string() + ": " + msg);
  }
  try {
    exec(db, CREATE_TABLE);
    std::set<std::string> present;
    {
      Stmt st(db, "PRAGMA table_info(jobs)");
      while (st.step()) present.insert(st.row()["name"].get<std::string>());
    }
    // A column already present is skipped, so only the gaps are filled. Every declaration pairs
    // NOT NULL with a default, because SQLite refuses to add a NOT NULL column without one, and
    // existing rows take that default.
    for (const auto& [name, decl] : ADDED_COLUMNS) {
      if (present.count(name)) continue;
      // Another process may have added it meanwhile: that error is harmless.
      sqlite3_exec(db, ("ALTER TABLE jobs ADD COLUMN " + std::string(name) + " " + decl).c_str(),
                   nullptr, nullptr, nullptr);
    }
    exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Read after the commit so that the list holds the columns just added. update_job checks its
  // keys against it, and a list taken earlier would make it reject run_owner or create_slug on an
  // upgraded file.
  columns_ = columns();
}

std::vector<std::string> JobStore::columns() {
  std::vector<std::string> out;
  Stmt st(conn().db, "PRAGMA table_info(jobs)");
  while (st.step()) out.push_back(st.row()["name"].get<std::string>());
  return out;
}

namespace {

// Inserts one row with the thirteen insert keys of data; batch, when given,
// replaces data's own. Returns the new id.
std::int64_t insert_row(sqlite3* db, const Json& data, const std::string& stamp,
                        const std::string* batch = nullptr) {
  // Both strings grow in the same loop and end in a comma, which the fixed created_at and
  // updated_at parts then follow. The values are bound below in the same order, with i counting
  // along.
  std::string cols, marks;
  for (const char* k : INSERT_KEYS) {
    cols += std::string(k) + ", ";
    marks += "?, ";
  }
  Stmt st(db, "INSERT INTO jobs (" + cols + "created_at, updated_at) VALUES (" + marks + "?, ?)");
  int i = 1;
  for (const char* k : INSERT_KEYS) {
    const std::string key = k;
    if (batch && key == "batch") {
      st.bind(i++, *batch);
    } else if (data.is_object() && data.contains(key)) {
      st.bind(i++, data[key]);
    } else if (key == "word_count" || key == "outbound_link") {
      // Keys absent from data get a zero or an empty string, not NULL, and that replaces the
      // table's own default: a job without a status is stored with an empty one, which claim_job
      // accepts as claimable, and read_job turns an empty post_status into "draft".
      st.bind(i++, 0);
    } else {
      st.bind(i++, "");
    }
  }
  st.bind(i++, stamp);
  st.bind(i++, stamp);
  st.step();
  // This is the id of the last insert on this connection. As a connection belongs to one thread,
  // an insert by another thread or process cannot slip in between.
  return sqlite3_last_insert_rowid(db);
}

bool batch_exists(sqlite3* db, const std::string& batch) {
  Stmt st(db, "SELECT 1 FROM jobs WHERE batch = ? LIMIT 1");
  st.bind(1, batch);
  return st.step();
}

}  // namespace

// A single insert commits by itself. It keeps whatever batch name data carries, without the check
// for a free name that insert_batch makes.
std::int64_t JobStore::insert_job(const Json& data) {
  return insert_row(conn().db, data, now_stamp());
}

// Stores the jobs under one batch name that no row uses yet and returns that name with the new
// ids, in the order of jobs. Either all rows are stored or none: an error on the third of five
// undoes the first two. The rows share one creation stamp.
JobStore::StoredBatch JobStore::insert_batch(std::string_view stem, const std::vector<Json>& jobs) {
  sqlite3* db = conn().db;
  const std::string stamp = now_stamp();
  // The write lock from the start: the name's check and the rows that take
  // it are one step for every other connection.
  exec(db, "BEGIN IMMEDIATE");
  try {
    StoredBatch out{.name = std::string(stem)};
    // The plain stem is tried first and numbering starts at 2. With "News" and "News (2)" taken,
    // the loop checks both, then settles on "News (3)".
    for (int n = 2; batch_exists(db, out.name); ++n)
      out.name = std::string(stem) + " (" + std::to_string(n) + ")";
    out.ids.reserve(jobs.size());
    for (const Json& data : jobs) out.ids.push_back(insert_row(db, data, stamp, &out.name));
    exec(db, "COMMIT");
    return out;
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Takes a job for this process. The test and the change are one UPDATE, so of two runs claiming
// the same row at once one gets it and the other finds it already processing. A processing row can
// be taken over when its owner process has ended. Completed rows never match.
bool JobStore::claim_job(std::int64_t job_id) {
  sqlite3* db = conn().db;
  Stmt st(db,
          "UPDATE jobs SET status = 'processing', run_owner = ?, updated_at = ? WHERE id = ? AND "
          "(status IN ('pending', 'failed', '') OR "
          "(status = 'processing' AND owner_gone(run_owner)))");
  st.bind(1, platform::process_identity());
  st.bind(2, now_stamp());
  st.bind(3, job_id);
  st.step();
  // One changed row means the claim succeeded. Zero covers an unknown id, a completed job and a
  // job a live process is working on; process_job reads the row afterwards to tell these apart.
  return sqlite3_changes(db) == 1;
}

// Writes the given fields and always renews updated_at, replacing any value the caller passed for
// it. Data that is no object changes the stamp alone. An id without a row changes nothing and
// raises no error.
void JobStore::update_job(std::int64_t job_id, const Json& data) {
  Json copy = data.is_object() ? data : Json::object();
  copy.erase("updated_at");
  copy["updated_at"] = now_stamp();
  std::string sets;
  for (auto it = copy.begin(); it != copy.end(); ++it) {
    // Column names cannot be bound as parameters and have to be pasted into the SQL, so a key must
    // match a real column first. One unknown key rejects the whole update before anything is
    // written.
    if (std::find(columns_.begin(), columns_.end(), it.key()) == columns_.end())
      throw JobStoreError("The job table has no column named \"" + it.key() + "\".");
    if (!sets.empty()) sets += ", ";
    sets += quote_ident(it.key()) + " = ?";
  }
  Stmt st(conn().db, "UPDATE jobs SET " + sets + " WHERE id = ?");
  int i = 1;
  // Walks the same object as the loop that built the SET list, so values and question marks line
  // up; i then ends at the number for the id.
  for (auto it = copy.begin(); it != copy.end(); ++it) st.bind(i++, it.value());
  st.bind(i, job_id);
  st.step();
}

std::optional<JobRow> JobStore::get_job(std::int64_t job_id) {
  Stmt st(conn().db, "SELECT * FROM jobs WHERE id = ?");
  st.bind(1, job_id);
  if (st.step()) return st.row();
  return std::nullopt;
}

std::vector<JobRow> JobStore::get_jobs(std::string_view status, int limit, std::string_view order) {
  // Anything other than "ASC", in whatever letter case, sorts newest first. The direction cannot
  // be a bound parameter, so it is picked from two fixed words.
  const std::string dir = ascii::iequals(order, "ASC") ? "ASC" : "DESC";
  std::string sql = "SELECT * FROM jobs";
  if (!status.empty()) sql += " WHERE status = ?";
  sql += " ORDER BY created_at " + dir + " LIMIT ?";
  Stmt st(conn().db, sql);
  int i = 1;
  if (!status.empty()) st.bind(i++, std::string(status));
  // SQLite reads a negative LIMIT as no limit, while 0 gives no rows.
  st.bind(i, limit);
  std::vector<JobRow> out;
  while (st.step()) out.push_back(st.row());
  return out;
}

// The C++ counterpart of the owner_gone test in claim_job: a row counts as stale when it says
// processing but the process that claimed it no longer runs. latest_incomplete_batch and
// unfinished_jobs use it so that they offer the orphaned rows claim_job would accept.
bool JobStore::is_stale(const JobRow& row) {
  if (json_io::get_string(row, "status") != "processing") return false;
  return !platform::process_alive(json_io::get_string(row, "run_owner"));
}

// Finds the batch whose unfinished job was created last, or an empty string when there is none.
// Rows that a live process is working on do not count, so a batch with nothing else left is not
// offered for resuming. On equal stamps the row read first wins.
std::string JobStore::latest_incomplete_batch() {
  Stmt st(conn().db,
          "SELECT batch, created_at, status, run_owner FROM jobs "
          "WHERE batch != '' AND status IN ('pending', 'failed', 'processing')");
  std::string best_batch, best_time;
  while (st.step()) {
    const Json r = st.row();
    if (r["status"] == "processing" && !is_stale(r)) continue;
    const std::string t = json_io::get_string(r, "created_at");
    if (best_batch.empty() || t > best_time) {
      best_batch = json_io::get_string(r, "batch");
      best_time = t;
    }
  }
  return best_batch;
}

// Lists what is left to do in a batch, in id order, which is the order insert_batch stored the
// jobs. It claims nothing: another run may take a row before the caller does, so claim_job still
// decides.
std::vector<JobRow> JobStore::unfinished_jobs(std::string_view batch) {
  Stmt st(
      conn().db,
      "SELECT * FROM jobs WHERE batch = ? AND status IN ('pending', 'failed', 'processing') ORDER BY id");
  st.bind(1, std::string(batch));
  std::vector<JobRow> out;
  while (st.step()) {
    Json r = st.row();
    if (r["status"] == "processing" && !is_stale(r)) continue;  // a live run works on it
    out.push_back(std::move(r));
  }
  return out;
}

void JobStore::delete_job(std::int64_t job_id) {
  Stmt st(conn().db, "DELETE FROM jobs WHERE id = ?");
  st.bind(1, job_id);
  st.step();
}

// ---- item counts and completeness -------------------------------------------------

int expected_item_count(std::string_view topic) {
  const auto count = counts::leading(topic);
  if (!count) return 0;
  // Zero stands for "not a list" to the callers. A leading 25 gives 25, while 1 is no list and a
  // value such as 2024 is over the limit; both give 0.
  return (count->value >= 2 && count->value <= 1000) ? static_cast<int>(count->value) : 0;
}

// Recovers the items per section from the wording of a prompt, for clean_body. The patterns go
// from specific to loose and the first that matches decides; "sections of 10 items" gives 10. Zero
// means the prompt names no such number.
int target_items_per_section(std::string_view prompt_text) {
  if (prompt_text.empty()) return 0;
  static const char* patterns[] = {R"(sections?\s+of\s+(\d{1,3})\s+items)",
                                   R"(contain\s+about\s+(\d{1,3})\s+items)",
                                   R"(about\s+(\d{1,3})\s+items)"};
  for (const char* p : patterns) {
    if (auto m = rx::cached(p, rx::I).search(prompt_text))
      return static_cast<int>(counts::digits_value(m->group(1)));
  }
  return 0;
}

// Returns a warning when the article seems cut off, otherwise an empty string. It first looks for
// phrases in which the model admits stopping, then, when the topic asks for a number of items,
// compares it with the numbered items found.
std::string detect_incomplete(std::string_view content, int expected_items) {
  if (content.empty()) return "";
  const std::string text = rx::cached("<[^>]+>").sub(" ", content);
  static const char* meta_patterns[] = {
      R"(\(?\s*note\s*[:\-].{0,120}?(?:continue|remaining|pattern|due to (?:length|space)))",
      R"(continue (?:this|the) pattern)",
      R"(for (?:the )?(?:remaining|rest of the)\s+\d+)",
      R"((?:due to|because of)\s+(?:length|space|token)\s+(?:limits?|constraints?))",
      R"(\[.{0,40}truncated.{0,40}\])",
  };
  for (const char* p : meta_patterns) {
    if (rx::cached(p, rx::I | rx::S).test(text))
      return "The model stopped early and left a note about not finishing (e.g. \"continue this pattern for the "
             "remaining\u2026\"). Raise Max Tokens in Custom Writer \u2192 Settings and regenerate \u2014 long list "
             "articles need roughly 150\u2013200 tokens per numbered item.";
  }
  if (expected_items > 0) {
    // Opening block tags become line breaks so that every paragraph, heading or list entry starts
    // a line, where the line-anchored pattern below can see its number. "<p>1. Oak</p><p>2)
    // Elm</p>" counts as two items.
    std::string blocks = rx::cached(R"(<(?:p|br|h[1-6]|li|div)\b[^>]*>)", rx::I).sub("\n", content);
    blocks = rx::cached("<[^>]+>").sub(" ", blocks);
    blocks = rx::cached("&nbsp;?").sub(" ", blocks);
    const std::size_t count = rx::cached(R"(^\s*\d{1,3}[.)]\s+\S)", rx::M).finditer(blocks).size();
    // Warns below four fifths of the expected count, in whole numbers: for 50 items, 39 gives 195
    // < 200 and warns, while 40 gives 200 and passes. A count of zero is let through, as it may
    // just mean that the items carry no typed numbers, as in an <ol>.
    if (count > 0 && 5 * count < 4 * static_cast<std::size_t>(expected_items))
      return "The article contains about " + std::to_string(count) +
             " numbered items but the topic asks for " + std::to_string(expected_items) +
             ". Raise Max Tokens in Custom Writer \u2192 Settings (long lists need ~150\u2013200 tokens per item) "
             "and regenerate.";
  }
  return "";
}

// ---- prompt templates and bulk lines ----------------------------------------------------

namespace {
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty search text would match at every position and never finish.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // The search goes on behind the inserted text, so a replacement that contains the placeholder
    // itself is not expanded again and the loop ends.
    pos += to.size();
  }
}
}  // namespace

// Fills the placeholders of a prompt template for one topic. When the topic names an item count,
// the count and the number of sections are worked out and filled in; otherwise the sentences that
// need them are dropped. An empty template gives an empty prompt.
std::string expand_prompt(std::string_view base_prompt, std::string_view topic,
                          std::optional<int> per_section) {
  if (base_prompt.empty()) return "";
  const rx::Regex& marker = rx::cached(PER_SECTION_MARKER_RE);
  std::optional<long> marker_val;
  if (auto m = marker.search(base_prompt))
    marker_val = static_cast<long>(counts::digits_value(m->group(1)));
  std::string text = marker.sub("", base_prompt);

  // A marker in the prompt beats the caller's value, and 5 is used when neither is given. The
  // floor of 1 in the next step keeps a zero from reaching the division below.
  long per = marker_val ? *marker_val : per_section ? *per_section : 5;
  per = std::max(1L, per);
  const long n = expected_item_count(topic);
  // Rounds up so that the last, partly filled section counts: 25 items at 10 each give (25 + 9) /
  // 10 = 3 sections.
  const long sections = n != 0 ? (n + per - 1) / per : 0;
  long per_min, per_max;
  // With a single section the range is the whole list: 4 items at 5 per section give a minimum and
  // maximum of 4, not a range that asks for more items than exist.
  if (n != 0 && sections <= 1) {
    per_min = per_max = n;
  } else if (per <= 6) {
    per_min = per;
    per_max = per + 2;
  } else {
    // Larger sections get a range of about a fifth either way, but at least 2: 20 per section
    // gives 16 to 24, and 10 gives 8 to 12. For 7 the lower end would be 5 and is held at 6, with
    // 9 as the upper end.
    const long spread = std::max(2L, (per + 2) / 5);
    per_min = std::max(6L, per - spread);
    per_max = per + spread;
  }
  const std::string phrase = prose_keyword_phrase(topic);
  std::string out = text;
  replace_all(out, "{topic}", topic);
  replace_all(out, "{topic_phrase}", phrase);
  auto fill_per = [&](std::string& s) {
    replace_all(s, "{per_section_min}", std::to_string(per_min));
    replace_all(s, "{per_section_max}", std::to_string(per_max));
    replace_all(s, "{per_section}", std::to_string(per));
  };
  if (n != 0) {
    replace_all(out, "{count}", std::to_string(n));
    replace_all(out, "{sections}", std::to_string(sections));
    fill_per(out);
    return out;
  }
  // Without a count, sentences that mention {count} or {sections} would make no sense. The split
  // happens at white space after a full stop, exclamation or question mark, so each sentence keeps
  // its own punctuation.
  const std::vector<std::string> sentences = rx::cached(R"((?<=[.!?])\s+)").split(out);
  std::vector<std::string> kept;
  for (const auto& s : sentences)
    if (s.find("{count}") == std::string::npos && s.find("{sections}") == std::string::npos)
      kept.push_back(s);
  // If every sentence used one of the two placeholders, the text is kept as it is instead of
  // becoming empty, and the placeholders are just blanked out below.
  if (!kept.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) joined += (i ? " " : "") + kept[i];
    out = joined;
  }
  replace_all(out, "{count}", "");
  replace_all(out, "{sections}", "");
  fill_per(out);
  // Blanked placeholders leave double spaces behind. Each run of two or more white-space
  // characters, line breaks included, becomes one space.
  return unicode::strip(rx::cached(R"(\s{2,})").sub(" ", out));
}

// Puts the topic straight into the text, so this prompt has no placeholders of its own for
// expand_prompt to fill.
std::string build_default_prompt(std::string_view topic) {
  const std::string t(topic);
  return "Write a thorough, well-structured informational article about: " + t +
         "\n\nTITLE: the title must contain the main keyword/topic \"" + t +
         "\" (or a very close variation \u2014 you may adjust word order or add a year, number, or a few compelling "
         "words for readability and SEO). Do NOT replace it with an unrelated creative headline; a reader searching "
         "the keyword must recognise it in the title." +
         "\n\nINTRODUCTION: open right away on the subject of \"" + t +
         "\" so the reader knows they're in the right place \u2014 but write it as natural, human-sounding English "
         "about the subject. Reshape the topic into normal grammar (a possessive or rephrasing) rather than pasting "
         "the raw title into the sentence; a phrase that reads like broken English is not acceptable. Keep "
         "paragraphs tight (2-4 sentences); do not pad with vague filler.";
}

// Reads one line of a bulk list in the form "topic :: keyphrase | words", with the last two parts
// optional. "Best tents :: tent | 1200" gives the topic "Best tents", the keyphrase "tent" and a
// target of 1200. A blank line gives an untouched BulkLine, so the caller can tell it by its empty
// topic.
BulkLine parse_bulk_line(std::string_view raw) {
  BulkLine out;
  std::string line = unicode::strip(raw);
  if (line.empty()) return out;
  // The word target is cut off first, from the last bar, so that it does not end up in the
  // keyphrase. A bar not followed by digits alone, as in "Tea | Coffee", stays part of the topic,
  // and so does one with nothing before it.
  if (auto bar = line.rfind('|'); bar != std::string::npos) {
    const std::string head = unicode::strip(std::string_view(line).substr(0, bar));
    const std::string tail = unicode::strip(std::string_view(line).substr(bar + 1));
    const bool digits = !tail.empty() && ascii::all_digits(tail);
    // Too many digits to hold is no word target: the bar stays in the topic.
    if (const auto n = digits ? settings_value::whole(tail) : std::nullopt; !head.empty() && n) {
      line = head;
      out.word_target = *n;
    }
  }
  if (auto sep = line.find("::"); sep != std::string::npos) {
    const std::string title = unicode::strip(std::string_view(line).substr(0, sep));
    const std::string key = unicode::strip(std::string_view(line).substr(sep + 2));
    // With nothing before the "::" the line stays whole as the topic. With nothing after it, as in
    // "Tents ::", the topic is "Tents" and no keyphrase is set.
    if (!title.empty()) {
      line = title;
      if (!key.empty()) out.keyphrase = key;
    }
  }
  out.topic = line;
  return out;
}

// ---- job prompt assembly ----------------------------------------------------------------

namespace {

// The word target of a job: its stored word count as the settings rule reads
// it; 0 (no target) when it does not read as a number.
std::int64_t word_target(const Json& v) { return settings_value::whole(v).value_or(0); }

}  // namespace

// Puts the length rule ahead of the stored prompt and appends research, keywords and the link
// request after it, each only when present. With no word target and none of the extras, the stored
// prompt comes back unchanged.
std::string Generator::build_prompt(std::string_view base_prompt, std::string_view keywords,
                                    const BuildPromptOptions& o) {
  const std::int64_t wc = word_target(o.word_count);
  std::string prompt;
  if (wc > 0) {
    // For 1234 words this is 123 * 9 + 4 * 9 / 10 = 1107 + 3 = 1110.
    const std::int64_t floor = wc / 10 * 9 + wc % 10 * 9 / 10;  // 9 * wc / 10 without overflow
    const int n = o.topic.empty() ? 0 : expected_item_count(o.topic);
    // Both signs are needed: a count in the topic and the list wording in the prompt. The item
    // rule then asks for longer items, because the other rule's demand for more <h2> sections
    // would work against a list with a fixed number of entries.
    const bool is_item_list =
        n != 0 && base_prompt.find(ITEM_LIST_SIGNAL) != std::string_view::npos;
    const std::string head =
        "LENGTH REQUIREMENT \u2014 read first and treat as mandatory:\nWrite a LONG, in-depth article "
        "of AT LEAST " +
        std::to_string(wc) + " words of body copy (do not stop before " + std::to_string(floor);
    const std::string tail =
        "+ words. A short article that 'covers the basics' does NOT satisfy this requirement.\n\n";
    std::string rule;
    if (is_item_list) {
      // 3000 words over 25 items ask for 120 each; 1000 words over 50 items would be 20 and are
      // raised to 60. The branch is reached only when n is not zero, so the division holds.
      const std::int64_t per_item = std::max<std::int64_t>(60, wc / n);
      rule =
          head + " words under any circumstance). This is a " + std::to_string(n) +
          "-item list, so reach that length by developing EACH of the " + std::to_string(n) +
          " items in more depth \u2014 roughly " + std::to_string(per_item) +
          "+ words per item, with specific, concrete detail, not a one- or two-sentence blurb. Do NOT invent extra "
          "category or section headings to pad length; add real depth to the existing items instead. Do not wrap "
          "up early: keep developing the topic until the article is genuinely " +
          std::to_string(wc) + tail;
    } else {
      // Plans one section per 250 words, at least 4, with at least 150 words each. 2000 words give
      // 8 sections of 250. 500 words give 4 sections, and their 125 words each are raised to 150.
      const std::int64_t sections = std::max<std::int64_t>(
          4, static_cast<std::int64_t>(std::nearbyint(static_cast<double>(wc) / 250.0)));
      const std::int64_t per_sec = std::max<std::int64_t>(150, wc / sections);
      rule =
          head +
          " words under any circumstance). To reach this length, structure the article into at least " +
          std::to_string(sections) + " distinct <h2> sections, each developed to roughly " +
          std::to_string(per_sec) +
          "+ words with specific detail, concrete examples, context, and explanation \u2014 not one- or "
          "two-sentence sections. Expand by adding depth and genuinely useful substance, NEVER by repeating "
          "points, restating the intro, or adding filler. Do not wrap up early: keep developing the topic until "
          "the article is genuinely " +
          std::to_string(wc) + tail;
    }
    prompt = rule + std::string(base_prompt);
  } else {
    prompt = std::string(base_prompt);
  }
  if (!o.research.empty())
    prompt +=
        "\n\nSERP research for this keyword \u2014 what already ranks. Use it to decide what to cover and which "
        "questions to answer. Do NOT copy any of it verbatim, and do not mention competitors or that you did "
        "research:\n" +
        o.research;
  if (!keywords.empty())
    prompt +=
        "\n\nSEO keywords (optional context): " + std::string(keywords) +
        "\nUse each keyword phrase at most once or twice in the whole article, only where it fits naturally as "
        "normal English. Do NOT force an exact keyword phrase into a sentence if it makes the grammar awkward "
        "\u2014 rephrase instead. Prioritise clear, natural writing over keyword frequency.";
  if (o.outbound_link)
    prompt +=
        "\n\nInclude exactly ONE outbound external link in the body, placed where it genuinely helps the reader. "
        "Link to a single high-authority, reputable, topically relevant source (for example an established "
        "institution, official body, major publication, or widely trusted reference site) \u2014 never a "
        "competitor blog or a low-quality site. Use a normal HTML anchor with a real, plausible https URL and "
        "descriptive anchor text, e.g. <a href=\"https://example.org/relevant-page\">descriptive phrase</a>. "
        "Add only this one external link; do not link to multiple outside sites.";
  return prompt;
}

// ---- job run ------------------------------------------------------------------------------

Generator::Generator(const ArticleWriter& provider, JobStore& store, GeneratorHooks hooks,
                     GeneratorOptions options)
    : provider_(provider), store_(store), hooks_(std::move(hooks)), options_(std::move(options)) {
  if (options_.output_language.empty()) options_.output_language = "en";
}

namespace {

void append_warning(std::string& warning, const std::string& msg) {
  if (msg.empty()) return;
  warning += warning.empty() ? msg : " " + msg;
}

}  // namespace

std::string error_text(const std::exception_ptr& e) {
  return errors::message(e, "An unexpected error stopped the job.");
}

// Runs one job from claim to completion. Whatever run() throws is noted on the row and then thrown
// on to the caller, so the row does not stay processing after a failure as long as the store can
// be written.
JobResult Generator::process_job(std::int64_t job_id, const Json& site_cfg,
                                 const ProcessOptions& options) {
  // A caller that has already claimed the job passes claimed, because a second claim would find
  // the row processing under a live owner and be refused. When the claim fails here, the row is
  // read only to choose the right error.
  if (!options.claimed && !store_.claim_job(job_id)) {
    const std::optional<JobRow> row = store_.get_job(job_id);
    if (!row) throw WriterError("Job " + std::to_string(job_id) + " not found.");
    throw JobTakenError(
        json_io::get_string(*row, "status") == "completed"
            ? "Job " + std::to_string(job_id) + " is already completed; it was not run again."
            : "Job " + std::to_string(job_id) +
                  " is being run by another run right now; it was not started again.");
  }
  // Read after the claim, so the run works with the row as it stands once it belongs to this
  // process.
  std::optional<JobRow> job = store_.get_job(job_id);
  if (!job) throw WriterError("Job " + std::to_string(job_id) + " not found.");
  try {
    return run(job_id, *job, site_cfg);
  } catch (const DailyCapError& e) {
    // The model's daily cap: the job waits for the next quota day.
    try {
      store_.update_job(job_id, Json{{"status", "pending"}, {"error_msg", e.what()}});
    } catch (...) {
      // As below: the caller must still see the cap, so a bulk run pauses.
    }
    // The inner handler has finished by now, so a bare throw passes on the DailyCapError and not
    // an error from the store update. This handler must stay ahead of the general one, which would
    // mark the job failed.
    throw;
  } catch (...) {
    // Captured before the update, since the handler below may swallow a second exception from the
    // store and the caller has to get the first.
    const std::exception_ptr err = std::current_exception();
    try {
      store_.update_job(job_id, Json{{"status", "failed"}, {"error_msg", error_text(err)}});
    } catch (...) {
      // The store itself cannot be written: the original error matters more.
    }
    std::rethrow_exception(err);
  }
}

namespace {

// What the stored job asks for, read once from its row.
struct JobSpec {
  std::string topic;
  std::string stored_prompt;
  std::string keywords;
  // Kept as raw JSON and interpreted by word_target, so the prompt's length rule and the length
  // warning read the same target from it.
  Json word_count;
  // Has two effects in run(): the prompt asks for one external link, and clean_body gets it as
  // nofollow_outbound.
  bool outbound = false;
  // When set, publish_request adds a meta description; with the keyphrase_slug option it also
  // steers the slug.
  std::string focus;
  std::string model;
  std::string post_status;
  std::string category_id;
};

JobSpec read_job(const JobRow& job) {
  JobSpec spec{
      .topic = json_io::get_string(job, "job_name"),
      .stored_prompt = json_io::get_string(job, "prompt"),
      .keywords = json_io::get_string(job, "keywords"),
      .word_count = job.contains("word_count") ? job["word_count"] : Json(0),
      .outbound = job.contains("outbound_link") && json_io::truthy(job["outbound_link"]),
      .focus = json_io::get_string(job, "focus_keyphrase"),
      .model = json_io::get_string(job, "model"),
      .post_status = json_io::get_string(job, "post_status"),
  };
  if (spec.post_status.empty()) spec.post_status = "draft";
  const Json category = job.contains("category_id") ? job["category_id"] : Json("");
  // A category stored as a number turns into its digits, so 7 becomes "7".
  spec.category_id = category.is_string() ? category.get<std::string>() : category.dump();
  return spec;
}

// Research is optional: a failing hook leaves the prompt without it.
std::string research_topic(const GeneratorHooks& hooks, const std::string& topic) {
  if (!hooks.research_hook) return "";
  try {
    return hooks.research_hook(topic);
  } catch (...) {
    return "";
  }
}

// Related terms are optional too: a failing hook means none.
std::vector<std::string> find_related_terms(const GeneratorHooks& hooks, const std::string& topic,
                                            const std::string& research) {
  if (!hooks.terms_hook) return {};
  try {
    return hooks.terms_hook(topic, research);
  } catch (...) {
    return {};
  }
}

std::string semantic_terms_instruction(const std::vector<std::string>& terms) {
  if (terms.empty()) return "";
  std::string joined;
  for (std::size_t i = 0; i < terms.size(); ++i) joined += (i ? ", " : "") + terms[i];
  return "\n\nSEMANTIC SEO TERMS: work the following related terms and entities into the article "
         "naturally, only where they genuinely fit the meaning \u2014 do NOT force them, list them, or "
         "keyword-stuff. Skip any that don't fit. This does NOT change the structure: you must still "
         "organise the article into clear sections, each under its own <h2> heading (with <h3> "
         "sub-headings where useful) \u2014 never write the article as one long run of paragraphs. Terms "
         "to weave in: " +
         joined + ".";
}

// run() hands both forms to clean_body as titles, which is why the raw one is kept after cleaning.
struct Titles {
  std::string raw;    // as the model gave it (or the topic)
  std::string clean;  // the post's title
};

// The model's title, cleaned; the topic when the model gave none or its title
// lost the topic's keyword.
Titles choose_title(const std::string& model_title, const std::string& topic) {
  Titles t{.raw = model_title};
  // A title that begins with "Generated Article" is treated as no title at all.
  if (t.raw.empty() || t.raw.starts_with("Generated Article")) t.raw = topic;
  t.clean = clean_title(t.raw);
  if (title_drops_keyword(t.clean, topic)) {
    t.clean = clean_title(topic);
    // If cleaning leaves nothing of the topic, the topic itself is used, so the title is empty
    // only when the topic is.
    if (t.clean.empty()) t.clean = topic;
  }
  return t;
}

// The slug comes from the topic, else the first keyword, else the title.
std::string make_slug(const JobSpec& spec, const std::string& title, const std::string& lang,
                      bool keyphrase_slug) {
  std::string source = spec.topic;
  if (source.empty()) {
    source = spec.keywords.empty()
                 ? title
                 : unicode::strip(spec.keywords.substr(0, spec.keywords.find(',')));
  }
  if (keyphrase_slug) return smart_slug(source, {.keyphrase = spec.focus, .lang = lang});
  if (lang != "en") return smart_slug(source, {.lang = lang});
  return slugify(source);
}

// Counts the words between the tags and warns below 80 percent of the target: for 1000 words, 799
// warns and 800 does not. The article is still published; the text ends up in the job's error_msg.
std::string length_warning(const std::string& body, const Json& word_count) {
  const std::int64_t wc = word_target(word_count);
  if (wc <= 0) return "";
  const std::string words_only = rx::cached("<[^>]+>").sub(" ", body);
  const std::int64_t count = static_cast<std::int64_t>(unicode::split_ws(words_only).size());
  if (count >= static_cast<std::int64_t>(static_cast<double>(wc) * 0.8)) return "";
  return "Article is ~" + std::to_string(count) + " words, below the " + std::to_string(wc) +
         "-word target. The model (especially a small/'lite' one) may have ignored the "
         "length; try a larger model or re-run.";
}

std::string formatting_warning(const std::string& body, const std::string& stored_prompt) {
  // Prompts without this exact heading asked for no special formatting. The text has to match the
  // wording that the prompt was built with, including the long dash, or the check silently stops
  // working.
  if (stored_prompt.find("FORMATTING \u2014 MANDATORY") == std::string::npos) return "";
  // What is wanted is read from the mandatory-formatting clause alone: other
  // clauses of a built prompt mention "<table>" too (as the place for a
  // comparison), which would ask for a table the user never chose.
  std::string clause;
  for (const auto& part : rx::cached(R"(\n\n)").split(stored_prompt))
    if (part.find("FORMATTING \u2014 MANDATORY") != std::string::npos) clause += part + "\n";
  const bool want_list = clause.find("bulleted <ul>") != std::string::npos;
  const bool want_table = clause.find("<table>") != std::string::npos;
  // A numbered list also satisfies the request for a bulleted one.
  const bool has_list = rx::cached(R"(<ul\b|<ol\b)", rx::I).test(body);
  const bool has_table = rx::cached(R"(<table\b)", rx::I).test(body);
  std::vector<std::string> missing;
  if (want_list && !has_list) missing.push_back("a bulleted list");
  if (want_table && !has_table) missing.push_back("a table");
  if (missing.empty()) return "";
  std::string items = missing[0];
  if (missing.size() > 1) items += " and " + missing[1];
  return "The article is missing " + items +
         " that the formatting options requested \u2014 the model wrote flat prose. Try "
         "re-running or a larger model.";
}

// The warnings a finished article earns: stopped early, too short, or
// missing the formatting the prompt asked for.
std::string check_article(const std::string& body, const JobSpec& spec) {
  std::string warning = detect_incomplete(body, expected_item_count(spec.topic));
  append_warning(warning, length_warning(body, spec.word_count));
  append_warning(warning, formatting_warning(body, spec.stored_prompt));
  return warning;
}

// Runs the image hook when there is one; its failure is a warning and leaves
// the body as it was.
ImageOutcome illustrate(const GeneratorHooks& hooks, const Json& site_cfg, const std::string& title,
                        const std::string& topic, const std::string& body, std::string& warning) {
  // Carries the unchanged body, so a missing or failing hook still leaves complete content to
  // publish, just without a featured image.
  ImageOutcome none{.featured_media = nullptr, .hero_url = "", .content_html = body};
  if (!hooks.image_hook) return none;
  try {
    return hooks.image_hook(site_cfg, title, topic, body);
  } catch (...) {
    append_warning(warning, "Image generation failed: " +
                                errors::message(std::current_exception(), errors::UNKNOWN_ERROR));
  }
  return none;
}

// The post to create: the illustrated body, with a meta description when the
// job has a focus keyphrase.
PublishRequest publish_request(const Json& site_cfg, const JobSpec& spec, const std::string& title,
                               const std::string& slug, const ImageOutcome& images) {
  return {.site_cfg = site_cfg,
          .title = title,
          .content_html = images.content_html,
          .post_status = spec.post_status,
          .category_id = spec.category_id,
          .slug = slug,
          .featured_media = images.featured_media,
          .hero_url = images.hero_url,
          .focus_keyphrase = spec.focus,
          .meta_description =
              spec.focus.empty()
                  ? ""
                  : build_meta_description(images.content_html, {.keyphrase = spec.focus})};
}

// Every failure of the publish hook becomes a WriterError with its message.
Json publish(const GeneratorHooks& hooks, const PublishRequest& req) {
  try {
    if (!hooks.wp_publish) throw WriterError("No publishing step is configured.");
    Json published = hooks.wp_publish(req);
    if (!published.is_object()) throw WriterError("Publishing returned no post.");
    return published;
  } catch (const TorvaneError& e) {
    throw WriterError(e.what(), e.detail);  // the site's answer stays for the log
  } catch (...) {
    throw WriterError(errors::message(std::current_exception(), "Publishing failed."));
  }
}

}  // namespace

// Works out the address a post will have once it is live. A draft's link has the "?p=" form, so
// the address is put together from the slug and the permalink template; any other link is returned
// as it is. If no slug is known, the "?p=" link is all there is to return.
std::string expected_post_url(const Json& published, const Json& site) {
  auto text = [&](const char* key) {
    return published.is_object() && published.contains(key) && published[key].is_string()
               ? published[key].get<std::string>()
               : std::string();
  };
  const std::string link = text("link");
  if (link.find("?p=") == std::string::npos) return link;
  // WordPress's slug (made unique when taken); a draft saved without one has
  // only the generated slug it will get from its title.
  const std::string slug = text("slug").empty() ? text("generated_slug") : text("slug");
  if (slug.empty()) return link;
  std::string address = text("permalink_template");
  for (const char* tag : {"%postname%", "%pagename%"}) {
    if (const auto at = address.find(tag); at != std::string::npos) {
      // Only the first tag found is replaced: a template ending in "/%postname%/" with the slug
      // "best-tents" ends in "/best-tents/".
      return address.replace(at, std::string_view(tag).size(), slug);
    }
  }
  if (!address.empty()) return link;  // a permalink without the slug in it
  // Without a template the slug goes directly under the site's root. Trailing slashes are removed
  // first so that the joined address has no doubled one.
  const std::string root = unicode::rstrip_chars(json_io::get_string(site, "wp_site_url"), "/");
  return root.empty() ? link : root + "/" + slug + "/";
}

// Asks the site once per address and user name and keeps the answer in logins_ for later jobs of
// this generator. An empty answer means accepted. A refusal is remembered as well, so the
// remaining jobs for that login stop here without another request. If the hook itself throws,
// nothing is stored and the next job asks again.
void Generator::check_login_once(const Json& site) {
  if (!hooks_.check_login) return;
  const std::string key =
      json_io::get_string(site, "wp_site_url") + "\n" + json_io::get_string(site, "wp_username");
  auto it = logins_.find(key);
  if (it == logins_.end()) it = logins_.emplace(key, hooks_.check_login(site)).first;
  if (!it->second.empty()) throw LoginRefusedError(it->second);
}

// Does the work of a claimed job and leaves error handling to process_job. The order matters: free
// checks come before paid calls, images come after the text is cleaned, and the intended post is
// noted before it is sent.
JobResult Generator::run(std::int64_t job_id, const JobRow& job, const Json& site_cfg_in) {
  const Json site = site_cfg_in.is_object() ? site_cfg_in : Json::object();
  const JobSpec spec = read_job(job);
  // Before the first paid call (research, the article, its images): a site
  // that refuses the login would only refuse the create after all of them.
  check_login_once(site);

  // The research feeds two later steps: the search for related terms and the prompt itself. If it
  // fails, both go on with an empty text.
  const std::string research = research_topic(hooks_, spec.topic);
  const std::vector<std::string> terms = find_related_terms(hooks_, spec.topic, research);
  const std::string lang =
      languages::resolve_language(Json{{"output_language", options_.output_language}}, site);
  const std::string prompt = build_prompt(spec.stored_prompt, spec.keywords,
                                          {.research = research,
                                           .word_count = spec.word_count,
                                           .outbound_link = spec.outbound,
                                           .topic = spec.topic}) +
                             semantic_terms_instruction(terms) +
                             languages::language_instruction(lang);

  const GeneratedArticle article = provider_.generate_article(prompt, spec.model);

  const Titles titles = choose_title(article.title, spec.topic);
  const std::string body = clean_body(
      article.content, {.titles = {titles.raw, titles.clean},
                        .topic = spec.topic,
                        .items_per_section = target_items_per_section(spec.stored_prompt),
                        .bold_terms = options_.bold_terms ? terms : std::vector<std::string>{},
                        .nofollow_outbound = spec.outbound,
                        .site_url = json_io::get_string(site, "wp_site_url")});
  // Made from the cleaned title, which make_slug needs only when the job has neither topic nor
  // keywords.
  const std::string slug = make_slug(spec, titles.clean, lang, options_.keyphrase_slug);
  std::string warning = check_article(body, spec);
  const ImageOutcome images =
      illustrate(hooks_, site_cfg_in, titles.clean, spec.topic, body, warning);

  const PublishRequest request = publish_request(site_cfg_in, spec, titles.clean, slug, images);
  // Recorded before the create goes out: should this run end before its
  // answer is stored, a resumed run looks for the post instead of making a
  // second one.
  store_.update_job(job_id,
                    Json{{"create_slug", request.slug},
                         {"create_title", request.title},
                         {"create_sent_at", options_.clock ? options_.clock() : timing::now()}});
  const Json published = publish(hooks_, request);

  // Missing fields become null here; record_completion then stores 0 for the id and an empty link,
  // as both columns refuse NULL.
  const Json id = published.contains("id") ? published["id"] : Json();
  const Json link = published.contains("link") ? published["link"] : Json();
  const std::string link_text = link.is_string() ? link.get<std::string>() : "";
  record_completion(job_id, spec.model, id, link_text, article.tokens_used, warning);
  return JobResult{.post_id = id,
                   .link = link,
                   .expected_url = expected_post_url(published, site),
                   .slug = slug,
                   .title = titles.clean,
                   .tokens_used = article.tokens_used,
                   .warning = warning};
}

void Generator::record_completion(std::int64_t job_id, const std::string& job_model,
                                  const Json& post_id, const std::string& post_link,
                                  std::int64_t tokens_used, const std::string& warning) {
  store_.update_job(
      job_id,
      Json{{"status", "completed"},
           {"post_id",
            (post_id.is_number() ? post_id : (json_io::truthy(post_id) ? post_id : Json(0)))},
           {"post_link", post_link},
           {"tokens_used", tokens_used},
           {"provider", provider_.backend()},
           {"model", job_model.empty() ? provider_.global_model() : job_model},
           {"error_msg", warning}});
}

}  // namespace custom_writer
