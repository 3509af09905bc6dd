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
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "research/serp_client.h"
#include "support/errors.h"
#include "support/json_io.h"
#include "support/log.h"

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
const std::vector<std::pair<std::string, HeadingModifier>>& HEADING_MODIFIERS();

const std::set<std::string, std::less<>>& TITLE_LOWER();
const std::vector<std::string>& CONCLUSION_HEADINGS();
const std::vector<std::string>& NAV_NOTES();

// A run of sentence ends (the Arabic question mark and the Devanagari
// dandas among them) with a blank or the end after it; or a run of the full
// stops, question and exclamation marks of Chinese and Japanese, which take
// no blank after them.
inline constexpr std::string_view SENTENCE_END_RE =
    "[.!?\\x{061F}\\x{0964}\\x{0965}]+(?=\\s|$)|[\\x{3002}\\x{FF01}\\x{FF1F}\\x{FF61}]+";
inline constexpr std::string_view HYPHEN_PORTMANTEAU = "\\b\\w{2,}-\\w{2,}\\b";
// A count at the start of a keyword or a title, with the blanks and the
// optional plus sign after it, or followed by a letter of a script written
// without blanks (whose counter `leading_count` then reads). It reads the
// counts `COUNT_RE` reads, and digits of any length: digits with their
// number words ("2 hundred", "1.5 million") or a whole number phrase ("one
// hundred", "a hundred", "twenty-five"). Digits or a number word joined to a
// hyphen, a letter, an apostrophe or any other mark ("30-day", "90s",
// "80's", "3D", "24/7", "100%", "7-Eleven") begin a word. Group 1 is the
// number. Case-insensitive.
extern const std::string COUNT_PREFIX_RE;
// An item-count claim ("over 50 powerful night prayers"): an optional
// quantifier, the count, and at most three words up to an item noun (group
// 1). A count stands apart from the words around it: it never begins after
// a letter, a digit, a hyphen, a slash, an apostrophe, a currency sign or
// any other symbol, which join it to their word ("$20 gift ideas",
// "COVID-19 jokes", "7-Eleven", "#1"), nor inside a number ("1,000",
// "10:30"); white space, brackets, quotation marks and sentence punctuation
// may stand before it ("(50 jokes)"). Case-insensitive.
extern const std::string COUNT_RE;
inline constexpr std::string_view DOZENS_RE = "\\b(?:dozens|hundreds|scores)\\s+of\\s+";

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
// Words: pieces between runs of white space; in a piece of a script written
// without blanks (Chinese, Japanese, Thai and their neighbours), the words
// that script's own word boundaries give.
int count_words(std::string_view text);

struct LengthGate {
  std::vector<std::string> kept;
  std::vector<std::string> dropped;
};
LengthGate enforce_length(const std::vector<std::string>& items, int min_words, int max_words,
                          int max_sentences = 0);

// ---------------------------------------------------------------------------
// Facets and their items

struct ListFacet {
  std::string name;
  std::string vocabulary;
  std::string avoid;
  bool operator==(const ListFacet&) const = default;
};

// Replies longer than this are read only up to it.
inline constexpr std::size_t MAX_REPLY_BYTES = 1u << 20;
// The most objects the salvage returns from one reply.
inline constexpr std::size_t MAX_SALVAGED_OBJECTS = 1000;

// A count at the start of a keyword or a title, as `COUNT_PREFIX_RE` reads
// it and, in the scripts written without blanks, with the counter it is
// joined to (counts::joined_counter: "100個の"); "one" alone is no count
// ("One Piece quotes").
struct LeadingCount {
  std::size_t number_start = 0;  // where its digits or number words begin (a byte offset)
  std::size_t number_end = 0;    // where they end
  std::size_t end = 0;  // where the count ends: blanks, plus sign, counter and particle included
  std::string joint;    // what joins it to the words after it: " ", "" or its counter ("個の")
};
std::optional<LeadingCount> leading_count(std::string_view text);
// The keyword without a leading count ("100+ Dog Puns" -> "Dog Puns",
// "100個のダジャレ" -> "ダジャレ").
std::string head_term(std::string_view keyword);
// The reply without Markdown code-fence lines, trimmed.
std::string strip_code_fence(std::string_view raw);
// The complete top-level objects with a non-empty "name" of a JSON array that
// may have been cut off; never fails.
std::vector<Json> salvage_json_objects(std::string_view raw);
// One JSON object read from a reply, or an empty object; never fails.
Json parse_json_object(std::string_view raw);
// The JSON array a reply is written as, read as parse_json_object reads an
// object; nothing when the reply holds no array.
std::optional<Json> parse_json_array(std::string_view raw);
// The whole text as JSON, a comma right before a closing bracket or brace
// (outside strings) read as absent; nothing when it is no JSON. The
// readers above parse every reply, and every part of one, through it.
std::optional<Json> read_json(std::string_view text);

// A facet name as a heading: without list numbering, Markdown marks, the
// quotation marks around it and a trailing colon.
std::string clean_facet_name(std::string_view name);
// The words of a heading, by which two headings are the same: lower case,
// without punctuation and symbols.
std::string heading_key(std::string_view heading);

// One model call; fails with VarniskError when the reply yields no facets.
// The names are cleaned (clean_facet_name); a name that is empty then or
// refuses is no facet, and of names with the same heading_key the first
// is kept.
std::vector<ListFacet> derive_facets(std::string_view api_key, std::string_view model,
                                     std::string_view style_prompt, std::string_view keyword,
                                     long long facet_count,
                                     std::string_view content_type = DEFAULT_CONTENT_TYPE,
                                     const serp_client::SerpAnalysis* serp_analysis = nullptr);

struct BoundHeading {
  std::string instruction;  // what the heading promises; may be empty
  int min_words = 0;
  int max_words = 0;
};
// The promises of a facet's heading words and the word band they bind.
BoundHeading bind_modifier(std::string_view facet_name, const ContentType& ct);

std::vector<std::string> generate_facet_items(std::string_view api_key, std::string_view model,
                                              std::string_view style_prompt,
                                              std::string_view keyword, const ListFacet& facet,
                                              long long count,
                                              std::string_view content_type = DEFAULT_CONTENT_TYPE);
// The text values, list markers and asterisks removed; non-texts and empties skipped.
std::vector<std::string> clean_item_lines(const Json& raw_items);
// Up to four facets in one call; a facet whose items did not come back usable is absent.
FacetItems generate_facet_items_batch(std::string_view api_key, std::string_view model,
                                      std::string_view style_prompt, std::string_view keyword,
                                      const std::vector<ListFacet>& facets, long long count,
                                      std::string_view content_type = DEFAULT_CONTENT_TYPE);

// ---------------------------------------------------------------------------
// What a reply says besides its answer. None of it is ever published. The
// tests read at most the first REPLY_TEST_CHARS characters of a text, so a
// long line costs no more than a short one.

inline constexpr std::size_t REPLY_TEST_CHARS = 400;

// Whether the text opens by declining the request ("I can't help with
// that.", "I'm sorry, but I can't assist with this request.", "As an AI
// language model, I ...", and the same in the other common languages). A
// line that only says "I can't" ("I can't stop wagging") is no refusal.
bool is_refusal(std::string_view text);
// A line that introduces the answer: it ends in a colon and speaks of what
// follows ("Sure! Here are 3 dog puns for this section:", "Here you go:"),
// or is an assent alone ("Sure!").
bool is_intro_line(std::string_view line);
// A line that signs off after the answer ("Hope these help!", "Let me know
// if you'd like more.").
bool is_signoff_line(std::string_view line);
// A code-fence line: three or more backticks with an information string
// without backticks ("```html"), or three or more tildes with anything
// after them ("~~~ text").
bool is_fence_line(std::string_view line);
// The lines of a reply, trimmed, the blank ones left out. A line ends at
// every break a text may hold: CR LF, CR, LF, the vertical tab, the form
// feed, the file, group and record separators, NEL, U+2028 and U+2029.
std::vector<std::string> reply_lines(std::string_view text);
// The answer's lines among a reply's trimmed, non-empty lines: the leading
// lines that introduce it, fence lines and the section's own heading
// (`heading`, when given) go, as do the trailing sign-offs and every line
// that refuses or is a Markdown heading.
std::vector<std::string> answer_lines(std::vector<std::string> lines,
                                      std::string_view heading = "");
// A prose reply (introduction, conclusion) without what frames it: empty
// when it refuses; else without the headings and the introducing line or
// clause before the text ("Sure! Here's a short opening paragraph for your
// article:") and the sign-off lines after it.
std::string framing_reply(std::string_view raw);
// The text without the headings the model wrote (a Markdown or HTML
// heading, a line wholly in bold, or a label such as "Conclusion:"),
// wherever they stand.
std::string without_heading_lines(std::string_view text);

// ---------------------------------------------------------------------------
// Measures, near-duplicate tests, citations

// Share of items with a hyphenated portmanteau or a topic stem fused into a longer word.
double wordplay_score(const std::vector<std::string>& items, std::string_view keyword);
// The candidate punning devices of one item.
std::set<std::string> device_tokens(std::string_view text);

struct SaturationOptions {
  int top_n = 6;
  double threshold = 0.15;
  int min_items = 25;
  std::string head_term;
};
// Content words found in more than `threshold` of all items, most frequent first.
std::vector<std::pair<std::string, double>> sentiment_saturation(
    const FacetItems& facet_items, const SaturationOptions& options = {});

double dupe_threshold(std::string_view text);
bool shared_prefix_dupe(std::string_view a_norm, std::string_view b_norm);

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

// ---------------------------------------------------------------------------
// Rotating wording

// Seeds the one process-wide generator behind the rotating wording (tests).
void seed_rotation(std::uint64_t seed);
// A uniform index below n from that generator, under its lock.
std::size_t rotation_pick(std::size_t n);

// ---------------------------------------------------------------------------
// Title

std::string smart_title_case(std::string_view text);
// The head with its first word in the English plural (English heads only).
std::string pluralize_head(std::string_view head);
long long round_count(long long n);
std::string dedupe_title_head(std::string_view title, std::string_view lead);
// A title reply is read up to this many bytes; a title is one short line.
inline constexpr std::size_t MAX_TITLE_REPLY_BYTES = 16 * 1024;
// The line of a title reply that holds the title, trimmed: the first that is
// not blank, a code-fence line ("```html", "~~~") or a label alone
// ("Title:"). A line that is a JSON object gives its "title" text.
std::string title_reply_line(std::string_view raw);
// The title without a label before it ("Title:", "**SEO Title:**",
// "Headline -", "Titel:", "タイトル：").
std::string strip_title_label(std::string_view title);
struct RestatedTitle {
  std::string title;
  bool counted = false;  // the title states the count
};
// The title with `count` as its one count, and the item-count claims after
// it gone ("Top 15 Dog Puns" -> "Top Dog Puns"). The count the title begins
// with gives way to `count`: for a count-led head, the headline number,
// which takes the title's own counter ("100個のダジャレ" -> "12個のダジャレ");
// for a keyword-led one, the keyword's count with what joins it ("100+ ").
// A count-led title that begins with no count but holds a count joined to a
// counter, where those scripts put it ("ダジャレ30選"), states the number
// there ("ダジャレ12選").
RestatedTitle restate_title_count(std::string_view title, std::string_view count, bool count_led);
// The title of the article. English titles get title case and a count-led
// head in the plural; titles in other languages (language code) keep the
// model's casing with a capital first letter, and the topic's noun as
// written in their head. Quotes, markup, code fences and a label never
// reach the title, and it states one count, the head's.
std::string generate_title(std::string_view api_key, std::string_view model,
                           std::string_view style_prompt, std::string_view keyword,
                           long long item_count, const std::vector<std::string>& facet_names,
                           std::string_view language = "en");

// ---------------------------------------------------------------------------
// Introduction, conclusion, outbound link, navigation note

std::string intro_only(std::string_view raw);
// The item-count claims of `COUNT_RE` replaced by their words; "one" alone
// stays ("It takes one line.").
std::string strip_count_claims(std::string_view text);
std::string strip_counts(std::string_view text);
std::string fix_sentence_caps(std::string_view text);
std::string generate_list_intro(std::string_view api_key, std::string_view model,
                                std::string_view style_prompt, std::string_view keyword,
                                const std::vector<std::string>& facet_names, long long item_count);
// (heading, body)
std::pair<std::string, std::string> generate_conclusion(
    std::string_view api_key, std::string_view model, std::string_view style_prompt,
    std::string_view keyword, long long item_count, const std::vector<std::string>& facet_names);
// One paragraph with one outbound link, or an empty text.
std::string generate_outbound_link(std::string_view api_key, std::string_view model,
                                   std::string_view style_prompt, std::string_view keyword);
// The same note for the same seed everywhere; an empty seed draws at random.
std::string pick_nav_note(std::string_view seed = "");

// ---------------------------------------------------------------------------
// The whole article

struct ListArticle {
  std::string keyword;
  std::string title;
  std::string intro;
  std::string conclusion;
  std::string conclusion_heading;
  FacetItems facets;  // the surviving items, in facet order
  CullReport report;
  std::vector<Citation> citations;
  int item_count = 0;
  bool outbound_link = false;
  std::string outbound_html;
};

struct ArticleOptions {
  double overgen_ratio = DEFAULT_OVERGEN;
  bool dedupe_across_articles = true;
  std::vector<ListFacet> facets;  // empty: derived from the keyword
  std::string content_type = std::string(DEFAULT_CONTENT_TYPE);
  std::optional<serp_client::SerpAnalysis> serp_analysis;
  bool outbound_link = false;
  std::vector<std::string> seo_terms;
  std::string language = "en";
  LogCallback log;
};

// One topic keyword to one complete article; any step's error ends it, and
// so does an article left with no item (VarniskError, saying why).
ListArticle generate_list_article(std::string_view api_key, std::string_view model,
                                  std::string_view style_prompt, std::string_view keyword,
                                  long long target_items, const std::string& site_key,
                                  const ArticleOptions& options = {});

}  // namespace varnisk_client
