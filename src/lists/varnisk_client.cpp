// The list pipeline's tables, count planning, length gate, quality measures,
// near-duplicate tests, citations and the duplicate cull.
#include "lists/varnisk_client.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "lists/corpus.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace varnisk_client {

namespace {

using WordSet = std::set<std::string, std::less<>>;

// Puts a newline between lines and none at the end. The test is on what has been built so far, so
// an empty string at the front leaves no blank line.
std::string join_lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

// The fewest and the most facets a list is planned with.
constexpr int MIN_FACETS = 6;
constexpr int MAX_FACETS = 14;

}  // namespace

// Each record is filled by position: fewest words, most words, most sentences, whether wordplay is
// expected, then the facet axis and the item rules. A new field in ContentType must go in the same
// place here. A static inside a function is built on the first call, so the table can be used even
// while other globals are still being initialized, and the reference handed out stays valid.
const std::vector<std::pair<std::string, ContentType>>& CONTENT_TYPES() {
  static const std::vector<std::pair<std::string, ContentType>> table = {
      {"Puns / one-liners",
       {4, 12, 1, true,
        "Partition by the SOURCE of the wordplay: the vocabulary domain each pun draws on (e.g. "
        "breed names, anatomy, food, behaviour, famous examples, subverted idioms, sounds). Two "
        "facets that draw on the same vocabulary are the same facet.",
        join_lines(
            {"Each item is ONE short line of wordplay, 4-12 words, a single sentence. The joke "
             "must hinge on a sound-alike, a portmanteau, or a double meaning tied to the topic. NO "
             "setup sentence. NO explanation of the joke. NO advice, facts, or sentiment about the "
             "subject. If a line contains no actual wordplay, it is wrong and must be replaced. "
             "Punchy beats clever.",
             "SELF-CHECK before you answer -- for EVERY line, name the word that is doing double "
             "duty. If you cannot point at one specific word that has been twisted, bent, or "
             "swapped for a sound-alike, that line is not a pun: delete it and write another. 'He "
             "would stay all night if you served better appetizers' is an observation about a "
             "dog, not a pun -- exactly the kind of filler that creeps in once the easy puns run "
             "out. Producing fewer lines is NOT an option, but producing lazy ones is worse than "
             "producing none: dig for a fresh vocabulary word instead of padding with dog-adjacent "
             "sentences.",
             "The pun must work on the PAGE, not just aloud -- the reader is reading, not "
             "listening. And spell every real word correctly; a typo is not wordplay."})}},
      {"Captions (Instagram / social)",
       {5, 22, 1, false,
        "Partition by CONCRETE OCCASION OR SITUATION -- the specific moment the photo was taken. "
        "Good facets: a first day of school, a chaotic morning, a grandparent's milestone "
        "birthday, a road trip, moving house, siblings bickering, an ordinary weeknight dinner, a "
        "holiday gathering. DO NOT partition by mood, tone, or sentiment. 'Cute', 'Clever', "
        "'Inspirational', 'Love', 'Heartfelt' and 'Cherished Memories' are all the SAME facet "
        "wearing different labels, and they will produce interchangeable captions. Each facet "
        "must name a situation a reader could point at.",
        "Each item is ONE sentence a person could paste under a photo. 5-22 words. It must be "
        "specific to this section's situation -- a reader should be able to tell which section "
        "it came from. Casual, natural register. Avoid the generic sentiment vocabulary: "
        "memories, moments, laughter, togetherness, cherish, treasure, bond, forever, heart. If a "
        "caption would fit equally well under any family photo, it is too generic and must be "
        "replaced. No hashtags unless they genuinely belong. Never two sentences."}},
      {"Prayers / blessings",
       {30, 95, 4, false,
        "Partition by the specific NEED being prayed for: protection, patience, healing, "
        "guidance, gratitude, his work, his family, difficult seasons, growth. Each facet must "
        "name a distinct need, not a mood.",
        "Each item is a complete short prayer of 2-4 sentences, sincere and plain spoken. Never "
        "invent or attach a scripture chapter-and-verse reference. Do not number, title, or "
        "introduce them."}},
      {"Quotes / affirmations",
       {5, 25, 1, false,
        "Partition by the specific SITUATION the line is for: before a hard conversation, after "
        "a setback, starting something new, when you are exhausted, when you doubt yourself. Not "
        "by mood words like 'positive' or 'motivational'.",
        "Each item is a single standalone sentence, 5-25 words. Do not attribute it to any real "
        "person -- these are original lines, not quotations. No preamble."}},
      {"Bio / about-me lines",
       {5, 20, 1, false,
        "Partition by WHAT THE LINE REVEALS about the person: their work, their humour, their "
        "values, a hobby, where they are from, what they are currently doing. Not by tone.",
        "Each item is one profile-bio line, 5-20 words, a single sentence or fragment, written "
        "in first person. Should read as something a real person would put in a bio."}},
      {"Riddles / jokes",
       {6, 30, 2, true,
        "Partition by the SUBJECT the joke is about, or by the joke's mechanism (misdirection, "
        "literal reading, sound-alike). Two facets about the same subject are the same facet.",
        "Each item is a complete short joke or riddle with its punchline, 6-30 words. Setup and "
        "payoff together. No explaining why it's funny."}},
  };
  return table;
}

// A record written without a second value keeps the factor 0 from the struct, so here just "short"
// narrows the word band, to 0.55 of its upper limit; the other words add an instruction alone.
const std::vector<std::pair<std::string, HeadingModifier>>& HEADING_MODIFIERS() {
  static const std::vector<std::pair<std::string, HeadingModifier>> table = {
      {"short",
       {"Every item must be genuinely SHORT -- terse and punchy. If it needs a comma, it is "
        "probably too long.",
        0.55}},
      {"funny",
       {"Every item must actually be FUNNY -- it needs a joke, a twist, or an absurd image. Warm "
        "sentiment is not funny. If it would not raise a smile, replace it."}},
      {"silly", {"Every item must be SILLY -- playful, a bit ridiculous, not earnest."}},
      {"clever",
       {"Every item must be CLEVER -- a turn of phrase, a double meaning, or an unexpected "
        "observation. Not merely pleasant."}},
      {"witty", {"Every item must be WITTY -- sharp and quick. Not sentimental."}},
      {"cute", {"Every item must be CUTE -- endearing and soft in tone."}},
      {"heartwarming", {"Every item must be HEARTWARMING -- sincere and affectionate, no jokes."}},
      {"inspirational", {"Every item must be INSPIRATIONAL -- it should lift or encourage."}},
  };
  return table;
}

const std::set<std::string, std::less<>>& TITLE_LOWER() {
  static const WordSet s = {"a",    "an",   "and", "as", "at", "but",  "by",  "for",  "from", "if",
                            "in",   "into", "nor", "of", "on", "onto", "or",  "over", "per",  "so",
                            "than", "that", "the", "to", "up", "upon", "via", "with", "yet"};
  return s;
}

const std::vector<std::string>& CONCLUSION_HEADINGS() {
  static const std::vector<std::string> v = {"Final Thoughts", "Before You Go",  "Wrapping Up",
                                             "Your Turn",      "One Last Thing", "Take Your Pick",
                                             "Now Go Use Them"};
  return v;
}

const std::vector<std::string>& NAV_NOTES() {
  static const std::vector<std::string> v = {
      "Jump straight to the section that fits.",
      "Each section covers a different angle, so skip to the one you need.",
      "Use the table of contents to find the right section fast.",
      "Skip ahead to whichever section suits you.",
      "Organized by theme, so you can go straight to what you're after.",
      "Pick the section that matches what you need.",
      "Browse by section, or read straight through."};
  return v;
}

namespace {

// Words too common to be an item's punning device or a saturating word.
const std::set<std::string, std::less<>>& STOPWORDS() {
  static const WordSet s = {
      "about", "all",  "always", "and",   "any",     "are",   "best", "but",  "can",   "cant",
      "day",   "dont", "every",  "feel",  "feeling", "for",   "from", "get",  "give",  "going",
      "good",  "got",  "great",  "has",   "have",    "here",  "how",  "into", "its",   "just",
      "keep",  "know", "let",    "lets",  "life",    "like",  "look", "love", "make",  "makes",
      "more",  "much", "need",   "never", "not",     "now",   "one",  "our",  "out",   "over",
      "some",  "take", "than",   "that",  "the",     "their", "them", "then", "there", "they",
      "this",  "time", "too",    "very",  "want",    "was",   "way",  "well", "what",  "when",
      "who",   "why",  "will",   "with",  "you",     "your"};
  return s;
}

// The further words the saturation measure leaves out: pronouns, joining
// words and the words every prayer holds.
const std::set<std::string, std::less<>>& SATURATION_EXTRA_STOP() {
  // Several of these words stand in STOPWORDS too. The saturation measure merges both lists into
  // one set, so an overlap changes nothing.
  static const WordSet s = {
      "also",  "amen",    "amid",  "and",    "but",  "each",       "even",    "every", "for",
      "from",  "god",     "grant", "he",     "her",  "hers",       "herself", "him",   "himself",
      "his",   "into",    "let",   "lord",   "may",  "pray",       "prayer",  "she",   "still",
      "that",  "thee",    "their", "theirs", "them", "themselves", "these",   "they",  "this",
      "those", "through", "thy",   "unto",   "upon", "what",       "which",   "who",   "whom",
      "whose", "with",    "yet",   "you",    "your", "yours",      "yourself"};
  return s;
}

// Endings by which a longer word is the topic stem inflected, not fused.
const std::vector<std::string>& INFLECTIONS() {
  static const std::vector<std::string> v = {"s", "es", "ed", "ing", "'s"};
  return v;
}

// A scripture reference: a book of the Bible, a chapter and a verse
// ("John 3:16", "1 Corinthians 13:4"). Case-insensitive.
const std::string SCRIPTURE_RE =
    "\\b(?:[1-3]\\s+)?(?:Genesis|Exodus|Leviticus|Numbers|Deuteronomy|Joshua|Judges|Ruth|Samuel|"
    "Kings|Chronicles|Ezra|Nehemiah|Esther|Job|Psalm|Psalms|Proverbs|Ecclesiastes|Isaiah|"
    "Jeremiah|Lamentations|Ezekiel|Daniel|Hosea|Joel|Amos|Obadiah|Jonah|Micah|Nahum|Habakkuk|"
    "Zephaniah|Haggai|Zechariah|Malachi|Matthew|Mark|Luke|John|Acts|Romans|Corinthians|"
    "Galatians|Ephesians|Philippians|Colossians|Thessalonians|Timothy|Titus|Philemon|Hebrews|"
    "James|Peter|Jude|Revelation)\\s+\\d+:\\d+";

}  // namespace

// ---------------------------------------------------------------------------
// Content types, count planning, length gate

const ContentType& get_content_type(std::string_view name) {
  const auto& table = CONTENT_TYPES();
  for (const auto& [n, ct] : table)
    if (n == name) return ct;
  // An unknown name, or one that differs in case or spacing, ends up here and gets the default
  // record. A caller that must know whether the name was recognised has to check the table itself.
  for (const auto& [n, ct] : table)
    if (n == DEFAULT_CONTENT_TYPE) return ct;
  // Reached just when no row bears the default name, as after a renaming in one place alone. It
  // relies on the table having at least one row.
  return table.front().second;
}

// Plans about one facet per ten wanted items and spreads the enlarged item count over them. With a
// target of 100 and a ratio of 1.4 that is 10 facets of 14 items, 140 in total. With a target of
// 25, 2.5 rounds to 2 and is raised to 6 facets, and 35 / 6 rounds up to 6 items each, 36 in
// total.
CountPlan plan_counts(long long target_items, double overgen_ratio) {
  // Zero and negative targets are planned as one item, which still gives the minimum of six facets
  // with, at the default ratio, one item each.
  const long long target = std::max(1LL, target_items);
  // nearbyint rounds exact halves to the even neighbour (the default mode).
  long long facets = static_cast<long long>(std::nearbyint(static_cast<double>(target) / 10.0));
  // The limits outweigh the one-per-ten rule at both ends: from a target of 150 upwards the
  // sections grow longer instead of more numerous.
  facets = std::clamp<long long>(facets, MIN_FACETS, MAX_FACETS);
  const double per = (static_cast<double>(target) * overgen_ratio) / static_cast<double>(facets);
  CountPlan plan;
  plan.facet_count = static_cast<int>(facets);
  // Rounding up keeps the total from falling below the target times the ratio; rounding down could
  // use up the surplus that the length gate and the cull draw on.
  plan.per_facet = static_cast<int>(std::ceil(per));
  plan.total_generated = plan.facet_count * plan.per_facet;
  return plan;
}

// Counts runs of end marks, not single marks, so "Wait... what?" has two sentences. The stop in
// "3.5" has no blank after it and is not counted. Text without an end mark is one sentence, and
// blank text is none.
int count_sentences(std::string_view text) {
  const std::string t = unicode::strip(text);
  if (t.empty()) return 0;
  const auto n = rx::cached(SENTENCE_END_RE).finditer(t).size();
  return std::max<int>(1, static_cast<int>(n));
}

// A piece in a spaced script is one word whatever it holds, so a dash standing alone between
// blanks counts too.
int count_words(std::string_view text) {
  int n = 0;
  for (const auto& piece : unicode::split_ws(text)) {
    const std::u32string u = unicode::to_u32(piece);
    // One character of an unspaced script is enough to send the whole piece to the word breaker,
    // Latin letters in the same piece included. The floor of one below keeps such a piece from
    // counting as nothing.
    if (std::none_of(u.begin(), u.end(), unicode::unspaced_script)) {
      ++n;
      continue;
    }
    // A script written without blanks: its words by its own boundaries.
    n += std::max<int>(1, static_cast<int>(unicode::word_break(piece).size()));
  }
  return n;
}

// Sorts each item into exactly one of the two lists, in input order. Both word limits are
// inclusive, and sentences are counted just for items that pass the word test, so a dropped item
// carries no sign of which limit it broke.
LengthGate enforce_length(const std::vector<std::string>& items, int min_words, int max_words,
                          int max_sentences) {
  LengthGate gate;
  for (const auto& item : items) {
    const int n = count_words(item);
    bool ok = min_words <= n && n <= max_words;
    if (ok && max_sentences != 0) ok = count_sentences(item) <= max_sentences;
    (ok ? gate.kept : gate.dropped).push_back(item);
  }
  return gate;
}

// ---------------------------------------------------------------------------
// Measures

double wordplay_score(const std::vector<std::string>& items, std::string_view keyword) {
  // Without this return an empty list would divide zero by zero at the end.
  if (items.empty()) return 0.0;
  // These words name the kind of list rather than its topic. Left in as stems, they would let a
  // word such as "punster" pass for wordplay on the topic.
  static const WordSet generic = {"captions", "joke",   "jokes",   "prayers", "pun",
                                  "puns",     "quotes", "riddles", "sayings"};
  std::vector<std::string> stems;
  // The keyword is lowered first because the pattern matches a to z alone. "100 Cat Jokes" leaves
  // the one stem "cat". A keyword without such letters leaves no stems, and then the hyphen test
  // alone can score.
  for (const auto& run : rx::cached("[a-z]{3,}").findall(unicode::lower(keyword)))
    if (!generic.contains(run)) stems.push_back(run);
  const auto& portmanteau = rx::cached(HYPHEN_PORTMANTEAU);
  const auto& letters = rx::cached("[a-z]+");
  int hits = 0;
  for (const auto& item : items) {
    // A hyphenated compound settles the item at once, whatever its topic: "paw-some" is a hit,
    // while "X-ray" is not, since the pattern wants two word characters on each side. The jump to
    // the next item keeps one item from scoring twice, so the share stays between 0 and 1.
    if (portmanteau.test(item)) {
      ++hits;
      continue;
    }
    const std::vector<std::string> runs = letters.findall(unicode::lower(item));
    bool fused = false;
    for (const auto& stem : stems) {
      for (const auto& run : runs) {
        // The stem must sit inside a longer word. For the stem "dog", "dogmatic" counts as fused,
        // "dog" itself is passed over here, and "dogs" is ruled out below as the stem plus a
        // listed ending.
        if (run.find(stem) == std::string::npos || run == stem) continue;
        bool inflection = false;
        for (const auto& suf : INFLECTIONS())
          if (run == stem + suf) inflection = true;
        if (!inflection) {
          fused = true;
          break;
        }
      }
      if (fused) break;
    }
    if (fused) ++hits;
  }
  return static_cast<double>(hits) / static_cast<double>(items.size());
}

// Collects the words of the normalized text and, besides them, the halves of hyphenated compounds
// in the text as given. Words under three characters and stopwords are left out. The result is a
// set, so a word repeated within one item is one device, which the reuse count in cull_to_target
// depends on.
std::set<std::string> device_tokens(std::string_view text) {
  std::set<std::string> tokens;
  const auto& stop = STOPWORDS();
  for (const auto& w : unicode::split_ws(corpus::normalize(text)))
    if (unicode::length(w) >= 3 && !stop.contains(w)) tokens.insert(w);
  const std::string raw(text);
  for (const auto& m : rx::cached(HYPHEN_PORTMANTEAU).finditer(raw)) {
    const std::string lowered = unicode::lower(m.group());
    std::size_t start = 0;
    // Cuts the compound at its hyphen. For "paw-some" the first turn yields "paw" and the second
    // "some", which is a stopword and is left out. On the last turn dash is set to the length, so
    // start moves past the end and the loop stops.
    while (start <= lowered.size()) {
      std::size_t dash = lowered.find('-', start);
      if (dash == std::string::npos) dash = lowered.size();
      const std::string half = lowered.substr(start, dash - start);
      if (unicode::length(half) >= 3 && !stop.contains(half)) tokens.insert(half);
      start = dash + 1;
    }
  }
  return tokens;
}

// Measures in how many items a word occurs, not how often it occurs, and divides by the number of
// items over all facets together.
std::vector<std::pair<std::string, double>> sentiment_saturation(const FacetItems& facet_items,
                                                                 const SaturationOptions& options) {
  // Pointers spare copying the texts. They point into facet_items, which must stay unchanged while
  // this function runs.
  std::vector<const std::string*> items;
  for (const auto& [name, list] : facet_items)
    for (const auto& item : list) items.push_back(&item);
  // In a small list a few repeats would already make a large share, so below min_items nothing is
  // reported.
  if (static_cast<long long>(items.size()) < options.min_items) return {};
  WordSet stop = STOPWORDS();
  stop.insert(SATURATION_EXTRA_STOP().begin(), SATURATION_EXTRA_STOP().end());
  // The topic's own words are expected in many items and would otherwise head the result.
  if (!options.head_term.empty())
    for (const auto& w : rx::cached("[a-z]{2,}").findall(unicode::lower(options.head_term)))
      stop.insert(w);
  std::vector<std::pair<std::string, int>> freq;  // in order of first entry
  // Gives each word its position in freq. The positions hold while freq merely grows at its end;
  // the sort below makes them stale, so the map must not be used after it.
  std::unordered_map<std::string, std::size_t> where;
  const auto& words = rx::cached("[a-z']{3,}");
  for (const std::string* item : items) {
    std::set<std::string> seen;
    for (const auto& w : words.findall(unicode::lower(*item))) {
      // The insertion into seen also serves as the test: a word met a second time in the same item
      // fails it and is not counted again.
      if (stop.contains(w) || !seen.insert(w).second) continue;
      auto it = where.find(w);
      if (it == where.end()) {
        where.emplace(w, freq.size());
        freq.emplace_back(w, 1);
      } else {
        ++freq[it->second].second;
      }
    }
  }
  // A stable sort leaves words with equal counts in the order they first appeared, so the same
  // input gives the same list each time.
  std::stable_sort(freq.begin(), freq.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (freq.size() > 80) freq.resize(80);
  const double n = static_cast<double>(items.size());
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [w, f] : freq) {
    if (static_cast<long long>(out.size()) >= options.top_n) break;
    const double fraction = f / n;
    // The comparison is strict: among 100 items at the default 0.15, a word in 15 of them is left
    // out and one in 16 is reported.
    if (fraction > options.threshold) out.emplace_back(w, fraction);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Near-duplicate tests and citations

double dupe_threshold(std::string_view text) {
  const int n = count_words(text);
  if (n <= 10) return 0.62;
  if (n <= 20) return 0.7;
  return corpus::DEFAULT_THRESHOLD;
}

// Finds lines that share their first five words and then part ways, such as "why did the dog cross
// the road" and "why did the dog cross its legs", even where the ratio stays under the cut-off.
// Both texts must already be normalized, since words are compared exactly. A text of fewer than
// five words does not match.
bool shared_prefix_dupe(std::string_view a_norm, std::string_view b_norm) {
  const auto a = unicode::split_ws(a_norm);
  const auto b = unicode::split_ws(b_norm);
  if (a.size() < 5 || b.size() < 5) return false;
  return std::equal(a.begin(), a.begin() + 5, b.begin());
}

// Reports each match on its own, so an item with two references gives two records. Items are
// neither changed nor removed here.
std::vector<Citation> detect_citations(const FacetItems& facet_items) {
  std::vector<Citation> found;
  const auto& re = rx::cached(SCRIPTURE_RE, rx::I);
  for (const auto& [facet, items] : facet_items)
    for (const auto& item : items)
      for (const auto& m : re.finditer(item)) found.push_back({facet, item, m.str()});
  return found;
}

// ---------------------------------------------------------------------------
// Duplicate cull

namespace {

// One kept text of the in-batch pass, ready for comparison: its code points
// and the same sorted, for the character-count bound of the ratio.
struct SeenText {
  std::u32string text;
  std::u32string sorted;
};

// Sorting once per text lets each later comparison count common characters in a single pass over
// both.
SeenText prepare(const std::string& norm) {
  SeenText s{unicode::to_u32(norm), {}};
  s.sorted = s.text;
  std::sort(s.sorted.begin(), s.sorted.end());
  return s;
}

// Counts the characters two texts share, repeats included, by walking both in step. Both arguments
// must be sorted: "dgoo" and "dgo" share three. On unsorted input the count could come out too
// low, and reaches would then pass over real repeats.
std::size_t common_characters(const std::u32string& a, const std::u32string& b) {
  std::size_t i = 0, j = 0, n = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      ++n, ++i, ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return n;
}

// True when the ratio of A and B reaches the cut-off; the two cheap upper
// bounds of the ratio skip most full computations.
bool reaches(const SeenText& a, const SeenText& b, double cutoff) {
  const double total = static_cast<double>(a.text.size() + b.text.size());
  // Two empty texts count as identical, and the divisions below are kept from a zero total.
  if (total == 0) return 1.0 >= cutoff;
  // The matched part cannot be longer than the shorter text. With 10 and 30 characters the ratio
  // is at most 20 / 40 = 0.5, under even the lowest cut-off, so nothing more needs computing.
  if (2.0 * static_cast<double>(std::min(a.text.size(), b.text.size())) / total < cutoff)
    return false;
  // Nor can the matched part hold more characters than both texts have in common in any order.
  // This costs a pass over both texts, so it comes after the length test and before the full
  // ratio.
  if (2.0 * static_cast<double>(common_characters(a.sorted, b.sorted)) / total < cutoff)
    return false;
  return corpus::similarity_ratio(a.text, b.text) >= cutoff;
}

}  // namespace

// Works in three steps: repeats within the batch go first, then items the site already holds, and
// what is left is trimmed to the target. Where two items resemble each other the earlier one
// stays, so the order of facets and items decides which survives. A target of zero or less gives
// an empty result.
CullResult cull_to_target(const std::string& site_key, const FacetItems& facet_items,
                          long long target, const CullOptions& options) {
  CullReport report;
  // The three seen containers describe the same kept items and are filled together: the set
  // answers exact repeats, the prepared texts the ratio test, and the plain texts the prefix test.
  // They span all facets, so an item can be dropped for resembling one in an earlier section.
  std::vector<std::string> seen_norms;
  std::set<std::string, std::less<>> seen_set;
  std::vector<SeenText> seen_texts;
  std::unordered_map<std::string, int> device_uses;
  FacetItems per_facet_clean;

  for (const auto& [facet, items] : facet_items) {
    report.generated += static_cast<int>(items.size());
    std::vector<std::string> kept;
    for (const auto& item : items) {
      const std::string norm = corpus::normalize(item);
      // Such an item has nothing to compare. It is counted as generated but under neither kind of
      // drop, so the report's numbers need not add up.
      if (norm.empty()) continue;
      // The cut-off follows the length of the new item as written, not that of the kept text it is
      // compared with.
      const double cutoff = dupe_threshold(item);
      bool dupe = seen_set.contains(norm);
      SeenText mine = prepare(norm);
      if (!dupe)
        for (const auto& s : seen_texts)
          if (reaches(s, mine, cutoff)) {
            dupe = true;
            break;
          }
      if (!dupe)
        for (const auto& s : seen_norms)
          if (shared_prefix_dupe(norm, s)) {
            dupe = true;
            break;
          }
      if (dupe) {
        ++report.dropped_internal;
        continue;
      }
      // Overuse of a device adds a warning to the report and drops nothing. Repeats have already
      // left the loop, so their words do not count as uses.
      if (options.wordplay_expected) {
        const auto devices = device_tokens(item);
        std::vector<std::string> overused;
        for (const auto& d : devices) {
          auto it = device_uses.find(d);
          // The counts cover earlier kept items alone. With a limit of 2, the first two items with
          // "paw" pass quietly and the third is the first to be reported.
          if (it != device_uses.end() && it->second >= MAX_DEVICE_REUSE) overused.push_back(d);
        }
        // std::set orders UTF-8 bytewise, which is code-point order.
        if (!overused.empty()) report.device_warnings.push_back({item, overused});
        for (const auto& d : devices) ++device_uses[d];
      }
      kept.push_back(item);
      seen_norms.push_back(norm);
      seen_set.insert(norm);
      // The prepared text is moved from here, so this must stay its last use in the turn.
      seen_texts.push_back(std::move(mine));
    }
    // A facet that lost all its items is stored as well, which keeps the facet order; empty ones
    // are left out when the result is built.
    per_facet_clean.set(facet, std::move(kept));
  }

  if (options.dedupe_across_articles && !site_key.empty()) {
    // Each survivor is judged against the stored items alone, so all facets
    // go through one read of the site's items and one search; the positions
    // are then handed back facet by facet.
    std::vector<std::string> all;
    for (const auto& [facet, list] : per_facet_clean)
      all.insert(all.end(), list.begin(), list.end());
    if (!all.empty()) {
      const std::vector<std::string> stored =
          corpus::existing_norms(site_key, corpus::DbOptions{.busy_timeout = options.busy_timeout});
      // With nothing stored there can be no hit, so the search is skipped. Unlike the pass within
      // the batch, this one uses the same cut-off for items of every length.
      const std::set<std::size_t> hits =
          stored.empty()
              ? std::set<std::size_t>{}
              : corpus::detail::find_duplicates_in(stored, all, corpus::DEFAULT_THRESHOLD);
      // Position in the joined list where the current facet begins. With facets of 3 and 2 items,
      // hit 4 is the second item of the second facet: base 3 plus index 1. This works because both
      // loops visit the facets in the same order.
      std::size_t base = 0;
      for (auto& [facet, list] : per_facet_clean) {
        std::vector<std::string> rest;
        for (std::size_t i = 0; i < list.size(); ++i)
          if (!hits.contains(base + i)) rest.push_back(list[i]);
        // Must add the size from before the removal, so it comes ahead of the assignment that
        // replaces the list; otherwise the positions of later facets would slip.
        base += list.size();
        report.dropped_corpus += static_cast<int>(list.size() - rest.size());
        list = std::move(rest);
      }
    }
  }

  long long available = 0;
  for (const auto& [facet, list] : per_facet_clean)
    available += static_cast<long long>(list.size());

  CullResult result;
  // Nothing needs trimming here. An exact fit takes this path too but is not reported as short.
  if (available <= target) {
    for (const auto& [facet, list] : per_facet_clean)
      if (!list.empty()) result.kept.set(facet, list);
    report.kept = static_cast<int>(available);
    report.short_of_target = available < target;
    result.report = std::move(report);
    return result;
  }

  FacetItems picked;
  // Creating each facet up front means the lookup in the loop below finds an entry, and it keeps
  // the result in facet order rather than in the order of picking.
  for (const auto& [facet, list] : per_facet_clean) picked.set(facet, {});
  std::vector<std::string> names;
  for (const auto& [facet, list] : per_facet_clean)
    if (!list.empty()) names.push_back(facet);
  std::unordered_map<std::string, std::size_t> taken;
  long long idx = 0, placed = 0;
  // Takes one item per facet in turn. For a target of 4 with facets A, B and C of 1, 3 and 3
  // items, the picks are A, B, C, B. More items are available than wanted, so the target is met
  // before the facets run out.
  while (placed < target && !names.empty()) {
    // A copy, not a reference: the erase below shifts the vector's strings, and the name is still
    // being compared while the entry is looked up.
    const std::string name = names[static_cast<std::size_t>(idx) % names.size()];
    const auto& pool = *per_facet_clean.find(name);
    // A facet seen for the first time starts at position 0, the value a new map entry gets.
    std::size_t& pos = taken[name];
    if (pos < pool.size()) {
      picked.find(name)->push_back(pool[pos++]);
      ++placed;
    }
    if (pos >= pool.size()) {
      names.erase(std::find(names.begin(), names.end(), name));
      if (names.empty()) break;
      // Makes up for the removed name, as the next one has moved into its place. When the very
      // first pick empties its facet, idx drops to -1 and the increment below restores 0 before it
      // is used as an index, so idx must stay signed.
      --idx;
    }
    ++idx;
  }
  // With a target smaller than the number of facets, the later ones may have received no item, and
  // those are left out.
  for (const auto& [facet, list] : picked)
    if (!list.empty()) result.kept.set(facet, list);
  report.kept = static_cast<int>(placed);
  result.report = std::move(report);
  return result;
}

}  // namespace varnisk_client
