#pragma once
// Varnisk's list-article engine: a topic keyword becomes a long list article.
// The topic is split into facets (one section each), the items of up to four
// facets are written per model call, more items are written than the article
// needs, and the surplus goes in a length gate and a duplicate cull (within
// the article and against the site's item corpus); a title, an introduction,
// a conclusion and an optional outbound link frame the lists.
//
// The tables below are built once and never change; every function is safe
// to call from any thread. Quality findings are log lines, never errors.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.h"

namespace varnisk_client {

struct VarniskError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// A map that keeps the order in which a key was first stored; storing under
// a key that is present replaces the value and leaves its position.
template <class V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;
  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) set(e.first, e.second);
  }
  void set(const std::string& key, V value) {
    for (auto& e : entries_)
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    entries_.emplace_back(key, std::move(value));
  }
  const V* find(std::string_view key) const {
    for (const auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  V* find(std::string_view key) {
    for (auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  bool operator==(const OrderedMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

// Facet name -> item texts, in facet order.
using FacetItems = OrderedMap<std::vector<std::string>>;

// ---------------------------------------------------------------------------
// Limits and tables

inline constexpr int _MIN_FACETS = 6;
inline constexpr int _MAX_FACETS = 14;
inline constexpr double DEFAULT_OVERGEN = 1.4;
inline constexpr int FACET_BATCH_SIZE = 4;
inline constexpr int MAX_DEVICE_REUSE = 2;
inline constexpr std::string_view DEFAULT_CONTENT_TYPE = "Puns / one-liners";

struct ContentType {
  int min_words = 0;
  int max_words = 0;
  int max_sentences = 0;  // 0: no sentence limit
  bool wordplay_expected = false;
  std::string facet_axis;
  std::string rules;
};

// The six content types, in menu order.
const std::vector<std::pair<std::string, ContentType>>& CONTENT_TYPES();

struct HeadingModifier {
  std::string instruction;
  double max_words_factor = 0;  // 0: the band is not narrowed
};
// Modifier word -> record, in table order.
const std::vector<std::pair<std::string, HeadingModifier>>& _HEADING_MODIFIERS();

const std::set<std::string, std::less<>>& _STOPWORDS();
const std::set<std::string, std::less<>>& _SATURATION_EXTRA_STOP();
const std::set<std::string, std::less<>>& _TITLE_LOWER();
const std::vector<std::string>& _INFLECTIONS();
const std::vector<std::string>& _CONCLUSION_HEADINGS();
const std::vector<std::string>& _NAV_NOTES();

inline constexpr std::string_view _SENTENCE_END_RE = "[.!?]+(?=\\s|$)";
inline constexpr std::string_view _HYPHEN_PORTMANTEAU = "\\b\\w{2,}-\\w{2,}\\b";
inline constexpr std::string_view _COUNT_PREFIX_RE = "^\\s*\\d+\\s*\\+?\\s*";
inline constexpr std::string_view _QUANTIFIER =
    "over|more than|about|around|nearly|almost|these|those|this list of|a list of|a collection of";
inline constexpr std::string_view _NUMBER_WORDS =
    "one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|twenty|thirty|forty|fifty|"
    "sixty|seventy|eighty|ninety|hundred";
inline constexpr std::string_view _ITEM_NOUNS =
    "prayers?|puns?|captions?|quotes?|jokes?|riddles?|lines?|ideas?|affirmations?|blessings?|"
    "items?|entries|examples?|sayings?|messages?|wishes";
// Case-insensitive.
extern const std::string _SCRIPTURE_RE;
extern const std::string _COUNT_RE;
inline constexpr std::string_view _DOZENS_RE = "\\b(?:dozens|hundreds|scores)\\s+of\\s+";

// ---------------------------------------------------------------------------
// Content types, count planning, length gate

// The record of `name` (exact match), else that of DEFAULT_CONTENT_TYPE.
const ContentType& get_content_type(std::string_view name);

struct CountPlan {
  int facet_count = 0;
  int per_facet = 0;  // items asked for per facet, over-generation included
  int total_generated = 0;
};
CountPlan plan_counts(long long target_items, double overgen_ratio = DEFAULT_OVERGEN);

int count_sentences(std::string_view text);
// Words: pieces between runs of white space.
int count_words(std::string_view text);

struct LengthGate {
  std::vector<std::string> kept;
  std::vector<std::string> dropped;
};
LengthGate enforce_length(const std::vector<std::string>& items, int min_words, int max_words,
                          int max_sentences = 0);

// ---------------------------------------------------------------------------
// Measures, near-duplicate tests, citations

// Share of items with a hyphenated portmanteau or a topic stem fused into a longer word.
double wordplay_score(const std::vector<std::string>& items, std::string_view keyword);
// The candidate punning devices of one item.
std::set<std::string> _device_tokens(std::string_view text);

struct SaturationOptions {
  int top_n = 6;
  double threshold = 0.15;
  int min_items = 25;
  std::string head_term;
};
// Content words found in more than `threshold` of all items, most frequent first.
std::vector<std::pair<std::string, double>> sentiment_saturation(
    const FacetItems& facet_items, const SaturationOptions& options = {});

double _dupe_threshold(std::string_view text);
bool _shared_prefix_dupe(std::string_view a_norm, std::string_view b_norm);

struct Citation {
  std::string facet;
  std::string item;
  std::string citation;
  bool operator==(const Citation&) const = default;
};
std::vector<Citation> detect_citations(const FacetItems& facet_items);

// ---------------------------------------------------------------------------
// Duplicate cull

struct DeviceWarning {
  std::string item;
  std::vector<std::string> devices;  // ascending code-point order
  bool operator==(const DeviceWarning&) const = default;
};

struct CullReport {
  int generated = 0;         // items offered to the cull
  int dropped_internal = 0;  // repeats within the article
  int dropped_corpus = 0;    // already on the site
  std::vector<DeviceWarning> device_warnings;
  int kept = 0;
  bool short_of_target = false;
};

struct CullOptions {
  bool dedupe_across_articles = true;
  bool wordplay_expected = true;
  double busy_timeout = 30.0;  // the corpus read's wait for another process's lock
};

struct CullResult {
  FacetItems kept;  // never more than the target; no empty facet
  CullReport report;
};

// Drops repeats within the article and (when asked, for a named site) items
// the site's corpus already holds, then trims to `target` round robin across
// the facets. Corpus errors pass through.
CullResult cull_to_target(const std::string& site_key, const FacetItems& facet_items,
                          long long target, const CullOptions& options = {});

}  // namespace varnisk_client
