#pragma once
// The item corpus: every list item published on (or imported from) a site,
// kept per site in one SQLite file, with the matching key of an item, the
// near-duplicate ratio and the import of a site's published posts.
//
// Storage: corpus.db in ~/.brenmoor_writer, write-ahead journal, one
// connection per call, every access under one process-wide lock. Nothing is
// cached between calls.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/log.h"
#include "support/timing.h"

struct sqlite3;

namespace corpus {

// Every failure of the store (SQLite or the file system) and of the import's
// reading of posts. `sqlite_code` is SQLite's primary result code (SQLITE_BUSY
// when another process kept the file locked past the busy time-out), 0 when
// the error did not come from SQLite.
struct CorpusError : TorvaneError {
  CorpusError(const std::string& message, int sqlite_code = 0)
      : TorvaneError(message), sqlite_code(sqlite_code) {}
  int sqlite_code;
};

// Matching constants.
inline constexpr std::size_t MIN_ITEM_LEN = 12;    // code points of the normalised text
inline constexpr double DEFAULT_THRESHOLD = 0.75;  // near-duplicate ratio cut-off

// ---------------------------------------------------------------------------
// Store

inline constexpr double DEFAULT_BUSY_TIMEOUT = 30.0;  // seconds

struct DbOptions {
  double busy_timeout = DEFAULT_BUSY_TIMEOUT;  // how long to wait for another process's lock
};

// The one lock around every database access of the process (not reentrant).
std::mutex& db_lock();

// ~/.brenmoor_writer/corpus.db; creates the folder (and missing parents).
std::filesystem::path db_path();

// An open connection: busy time-out set, journal mode WAL. Closed on destruction.
class Connection {
 public:
  explicit Connection(const DbOptions& options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }
  // Runs statements without parameters; throws CorpusError.
  void exec(const char* sql);

 private:
  sqlite3* db_ = nullptr;
};

// Creates the tables and the indexes when missing; safe to call any number of
// times. A file made before the table of recorded posts existed gets it
// here; the items table is the same as ever, so older readers still read the file.
void init_db(const DbOptions& options = {});

// One element of an add_items list: a plain text (which takes the call's
// facet) or a (facet, text) pair. An absent text counts as empty.
struct Item {
  std::optional<std::string> facet;  // set for a pair
  std::optional<std::string> text;

  Item(std::string t) : text(std::move(t)) {}  // NOLINT: implicit by design
  Item(const char* t) : text(t ? std::optional<std::string>(t) : std::nullopt) {}  // NOLINT
  Item(std::nullopt_t) {}  // NOLINT: an absent text
  Item(std::string f, std::optional<std::string> t) : facet(std::move(f)), text(std::move(t)) {}
  Item(const std::pair<std::string, std::string>& p) : facet(p.first), text(p.second) {}  // NOLINT
};

struct AddOptions {
  std::string facet;                 // facet of plain-text elements
  std::string source = "generated";  // "generated" or "wp_import"
  // The published post the items come from (its id on the site). Given, the
  // items of one post are stored once: a later call for the same site and
  // post stores nothing, so a run cut off after the store and repeated does
  // not store them twice.
  std::optional<std::int64_t> post_id;
  double busy_timeout = DEFAULT_BUSY_TIMEOUT;
  timing::Clock clock;  // empty: the real wall clock
};

// Stores one row per element with a non-empty trimmed text, all in one
// transaction (all or none) with the record of the post when one is named,
// and returns the number of rows inserted. An empty site or list returns 0
// without touching the folder or the database.
int add_items(const std::string& site, const std::string& article_keyword,
              const std::vector<Item>& items, const AddOptions& options = {});

int count_for_site(const std::string& site, const DbOptions& options = {});
// Deletes the site's rows and its record of posts; returns how many rows
// (tests: it completes the store; nothing in the program deletes rows).
int clear_site(const std::string& site, const DbOptions& options = {});
// The stored normalised texts of the site, duplicates included, in no promised order.
std::vector<std::string> existing_norms(const std::string& site, const DbOptions& options = {});

// ---------------------------------------------------------------------------
// Normalisation and matching

// The matching key: trimmed, one leading list number ("12.", "3)", "4 -",
// "5:") removed, lower-cased, every character that is neither a word
// character nor white space made a blank, blanks collapsed, trimmed again.
std::string normalize(std::string_view text);
// True when the normalised text has at least MIN_ITEM_LEN code points.
bool is_dedupable(std::string_view text);

// The gestalt (Ratcliff/Obershelp) ratio of A (the stored or earlier text)
// and B (the candidate), over code points, with the popular-character rule
// for B of 200 characters or more; the order of the operands matters.
double similarity_ratio(std::u32string_view a, std::u32string_view b);
double similarity_ratio(std::string_view a_utf8, std::string_view b_utf8);
// M: the total length of the matching blocks behind the ratio.
std::size_t matching_characters(std::u32string_view a, std::u32string_view b);

struct FindOptions {
  double threshold = DEFAULT_THRESHOLD;  // 0.0 to 1.0
  unsigned threads = 0;                  // 0: all cores
  double busy_timeout = DEFAULT_BUSY_TIMEOUT;
};

// Positions (from 0) of the candidates whose item the site's corpus already
// holds: an equal normalised text, or a stored text whose ratio with the
// candidate's normalised text reaches the threshold. Candidates shorter than
// MIN_ITEM_LEN after normalisation are never reported. Throws CorpusError for
// a threshold outside 0..1 (when a near-match search is needed) and for
// database errors. For tests: the list culling reads the stored texts once
// for the whole article and matches with detail::find_duplicates_in.
std::set<std::size_t> find_duplicates(const std::string& site,
                                      const std::vector<std::string>& candidates,
                                      const FindOptions& options = {});

// Keeps the first of each group of similar candidates, in the given order;
// items too short to compare always stay (tests: the list culling keeps its
// own in-article test).
std::vector<std::string> dedupe_within(const std::vector<std::string>& candidates,
                                       double threshold = DEFAULT_THRESHOLD);

// ---------------------------------------------------------------------------
// Import of a site's published posts

using WpHeaders = std::map<std::string, std::string>;

// What the import needs of the WordPress client, handed in by the caller so
// that the corpus is not tied to one client (lists/corpus_wp.h builds it
// from the application's WordPress client). `request` returns the HTTP
// status and body of any HTTP answer and throws the client's error on a
// transport failure; `fail` throws the client's error with the message.
struct WpAccess {
  std::function<std::pair<long, std::string>(const std::string& method, const std::string& url,
                                             const WpHeaders& headers)>
      request;
  std::function<WpHeaders(const std::string& username, const std::string& app_password)>
      auth_header;
  std::function<std::string(long status, const std::string& body)> diagnose;
  std::function<void(const std::string& message)> fail;  // must throw
  // Refuses a site address that cannot be used, naming it as typed (throws);
  // empty: no check before the first request.
  std::function<void(const std::string& site_url)> check_site;
};

struct ImportOptions {
  LogCallback log;
  double busy_timeout = DEFAULT_BUSY_TIMEOUT;
  timing::Clock clock;  // empty: the real wall clock
};

inline constexpr std::size_t MAX_IMPORTED_ITEM_LEN = 400;  // code points after clean-up

// Pages through the site's published posts (100 a page) and stores the list
// items of each post with source "wp_import" and the post's rendered title as
// article keyword. An item whose normalised text the site already holds (from
// any source, or earlier in this import) is not stored again. Returns the
// number of rows stored. A rejected request or an answer that is not JSON
// ends the import with the client's error; items stored before stay stored.
int import_from_wordpress(const std::string& site_key, const std::string& site_url,
                          const std::string& username, const std::string& app_password,
                          const WpAccess& wp_client, const ImportOptions& options = {});

// The item texts of one post's HTML, in document order: the inner text of
// every <li> element and the text (without its number) of every item of the
// list blocks this system publishes (rich and safe mode), tags made blanks,
// character references decoded, white space collapsed and trimmed; kept when
// dedupable and at most 400 characters.
std::vector<std::string> extract_list_items(std::string_view html);
// Every tag replaced by one blank.
std::string strip_tags(std::string_view html);

namespace detail {

// Adds rows like add_items, but skips every item whose normalised text the
// site already holds or that an earlier item of the same call carried; checks
// and inserts in one write transaction. Returns the rows inserted.
int add_new_items(const std::string& site, const std::string& article_keyword,
                  const std::vector<std::string>& texts, const AddOptions& options);

// The matching behind find_duplicates, over norms already read.
std::set<std::size_t> find_duplicates_in(const std::vector<std::string>& stored_norms,
                                         const std::vector<std::string>& candidates,
                                         double threshold, unsigned threads = 0);
// The straightforward form of the same (hash set, then every stored text with
// the two cheap bounds and the full ratio), one thread: the reference the
// fast path is checked against (tests and benchmarks).
std::set<std::size_t> find_duplicates_plain(const std::vector<std::string>& stored_norms,
                                            const std::vector<std::string>& candidates,
                                            double threshold);

// Upper bound of M: the longest common subsequence length (tests: the bound
// the fast search relies on, checked against M).
std::size_t lcs_length(std::u32string_view a, std::u32string_view b);

}  // namespace detail

}  // namespace corpus
