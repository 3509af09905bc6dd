/*
 * Turns titles, topics and article markup into display titles, keyphrases, slugs and meta
 * descriptions, mostly by running a string through a fixed chain of regex cuts. A later pattern
 * sees what the earlier ones left, so the order of steps is part of the behaviour. prose_phrase is
 * the core of the keyphrase side: derive_focus_keyphrase builds on it, and smart_slug builds on
 * that for English before languages::unicode_slug makes the slug. On the title side clean_title
 * finishes through maybe_add_question_mark. Nothing is kept between calls except constant tables,
 * strings and cached regexes.
 */
#include "writing/custom_writer_seo.h"

#include <algorithm>
#include <set>
#include <string>

#include "support/ascii.h"
#include "support/regex.h"
#include "support/unicode.h"
#include "writing/counts.h"
#include "writing/languages.h"

namespace custom_writer {
namespace {

// Upper-cases the first code point (full mapping) and keeps the rest.
std::string upper_first(std::string_view s) {
  if (s.empty()) return std::string();
  // The cut is a byte index just past the first code point, so a two-byte "é" is upper-cased whole
  // instead of being split.
  std::size_t cut = unicode::byte_offset(s, 1);
  return unicode::upper(s.substr(0, cut)) + std::string(s.substr(cut));
}

// Spliced into both guide patterns below, so a noun added here affects the subtitle and the
// lead-in test alike. It must stay non-capturing: clean_title reads the subject of a lead-in from
// group 1.
constexpr std::string_view kGuideWord =
    "(?:guide|tutorial|walkthrough|handbook|overview|primer|explainer)";

const rx::Regex& title_wrapper_re() {
  return rx::cached(
      "^(?:understanding|exploring|a\\s+guide\\s+to|the\\s+(?:ultimate|complete|essential)\\s+guide\\s+to|"
      "everything\\s+(?:you\\s+need\\s+to\\s+know\\s+)?about|all\\s+about)\\s+",
      rx::I);
}

// The lookahead demands exactly one word between "the" and "meaning", and leaves both in place:
// "The 1111 Meaning" becomes "1111 Meaning", while "The Meaning of Life" keeps its article.
const rx::Regex& title_leading_the_re() {
  return rx::cached("^the\\s+(?=[A-Z0-9]\\w*\\s+meaning\\b)", rx::I);
}

// Group 1 is lazy, so the split falls at the first separator that has text after it. A hyphen
// inside a word counts too, which is why clean_title acts on a split when the tail is a guide
// phrase from end to end.
const rx::Regex& subtitle_sep_re() { return rx::cached("^(.*?)([?:\\-\u2013\u2014])\\s*(.+)$"); }

// Recognises a tail that says nothing beyond "this is a guide": an optional article, a run of
// stock adjectives, at most one free word, then the guide noun. The outer group lets ^ and $ bind
// both alternatives, so "everything you need to know" is anchored as well.
const rx::Regex& guide_tail_re() {
  static const std::string pattern = [] {
    std::string p =
        "^(?:(?:a|an|the)?\\s*(?:(?:complete|comprehensive|ultimate|detailed|definitive|essential|"
        "in[-\\s]?depth|full|beginner'?s?|simple|easy|quick|practical|step[-\\s]?by[-\\s]?step)\\s+)*"
        "(?:[a-z]+\\s+)?";
    p += kGuideWord;
    p +=
        "(?:\\s+(?:to|for|on|of)\\s+.+)?|everything\\s+you\\s+need\\s+to\\s+know(?:\\s+about\\s+.+)?)$";
    return p;
  }();
  return rx::cached(pattern, rx::I);
}

// Needs one stock adjective before the guide noun, so a plain "A Guide to X" does not match here;
// detemplate_title and derive_focus_keyphrase have their own patterns for that form.
const rx::Regex& guide_lead_in_re() {
  static const std::string pattern =
      std::string(
          "^\\s*(?:a|an|the)?\\s*(?:complete|comprehensive|ultimate|detailed|definitive|essential|"
          "in[-\\s]?depth|full|beginner'?s?)\\s+") +
      std::string(kGuideWord) + "\\s+(?:to|for|on)\\s+(.+)$";
  return rx::cached(pattern, rx::I);
}

const std::set<std::string, std::less<>>& title_stopwords() {
  static const std::set<std::string, std::less<>> words = {
      "a",  "about", "an",   "and", "are",  "best",   "for",     "guide", "how",
      "in", "is",    "of",   "on",  "or",   "review", "reviews", "the",   "to",
      "vs", "what",  "when", "why", "with", "you",    "your"};
  return words;
}

}  // namespace

// ---- titles ---------------------------------------------------------------

std::string maybe_add_question_mark(std::string_view title) {
  // The tests run on the trimmed copy, but a title that gets no question mark is returned with its
  // outer white space intact. A title that gets one comes back trimmed.
  std::string t = unicode::strip(title);
  if (t.empty()) return std::string(title);
  char last = t.back();
  if (last == '?' || last == '!' || last == '.') return std::string(title);
  // "How to ..." and "What to ..." open with a question word yet name a topic. They have to leave
  // here, because the general question-word test further down would accept them.
  if (rx::cached("^\\s*(?:how|what|where|when|why|who|ways?|tips?|steps?|guide)\\s+to\\b", rx::I)
          .match(t))
    return std::string(title);
  if (rx::cached("^\\s*\\d+\\s+(?:ways?|things?|tips?|steps?|reasons?)\\b", rx::I).match(t))
    return std::string(title);
  if (rx::cached("^\\s*how\\s+i\\b", rx::I).match(t)) return std::string(title);
  if (!rx::cached(
           "^\\s*(?:what|why|when|where|who|whom|whose|which|how|can|could|should|would|will|shall|"
           "do|does|did|is|are|am|was|were|has|have|had|may|might|must)\\b",
           rx::I)
           .match(t))
    return std::string(title);
  // A leading "how" asks something when a quantity word or an auxiliary follows: "How does yeast
  // work" gets its mark, "How yeast works" is a statement and stays as it is.
  if (rx::cached("^\\s*how\\b", rx::I).match(t) &&
      !rx::cached(
           "^\\s*how\\s+(?:much|many|does|do|is|are|can|could|should|would|will|did|long|often|far)\\b",
           rx::I)
           .match(t))
    return std::string(title);
  return t + "?";
}

std::string clean_title(std::string_view title) {
  std::string t = unicode::strip(rx::cached("<[^>]+>").sub("", title));
  if (t.empty()) return t;
  // Holds the tag-free, trimmed title for the case where the cuts below leave fewer than three
  // characters. It is returned as it stands, without upper-casing or a question mark.
  const std::string fallback = t;

  if (auto m = subtitle_sep_re().match(t)) {
    std::string head = unicode::strip(m->group(1));
    std::string sep = m->str(2);
    std::string tail = unicode::strip(m->group(3));
    // The head needs 8 code points to stand alone: "Yoga: A Complete Guide" has 4 and stays whole.
    // A "?" separator belongs to the head and is put back, so "Why Is Bread Dense? A Complete
    // Guide" becomes "Why Is Bread Dense?"; the other separators are dropped.
    if (guide_tail_re().fullmatch(tail) && unicode::length(head) >= 8) {
      t = head + (sep == "?" ? "?" : "");
    }
  }
  if (auto m = guide_lead_in_re().match(t)) {
    std::string subject = unicode::strip(m->group(1));
    if (unicode::length(subject) >= 4) t = subject;
  }
  // The length is passed explicitly because the set contains a NUL character; built from the
  // literal alone, the string would end there and lose the vertical tab after it.
  static const std::string kTrimSet(" \t\n\r\0\x0b", 6);
  t = unicode::strip_chars(t, kTrimSet);
  if (unicode::length(t) < 3) return fallback;
  return maybe_add_question_mark(upper_first(t));
}

std::string detemplate_title(std::string_view title) {
  if (title.empty()) return std::string(title);
  std::string stripped = unicode::strip(title_wrapper_re().sub("", title, 1));
  // Runs on the result of the wrapper removal, since that can expose a leading article:
  // "Understanding the 1111 Meaning" first becomes "the 1111 Meaning", then "1111 Meaning".
  std::string fresh = unicode::strip(title_leading_the_re().sub("", stripped, 1));
  if (fresh == title || unicode::length(fresh) < 2) return std::string(title);
  // A single remaining word must have at least 8 code points to serve as a title. "Understanding
  // Bread" would leave 5 and is kept whole, while "Understanding Fermentation" becomes
  // "Fermentation".
  if (unicode::split_ws(fresh).size() < 2 && unicode::length(fresh) < 8) return std::string(title);
  return upper_first(fresh);
}

std::vector<std::string> sig_words(std::string_view text) {
  std::vector<std::string> out;
  // Lower-casing comes first because the stop words are stored in lower case and
  // title_drops_keyword compares the results exactly. A non-ASCII letter ends a run, so "café"
  // yields "caf".
  const std::string lowered = unicode::lower(text);
  for (const auto& m : rx::cached("[A-Za-z0-9']+").finditer(lowered)) {
    std::string_view w = m.group();
    if (w.size() <= 1) continue;
    if (title_stopwords().count(w)) continue;
    if (ascii::all_digits(w)) continue;
    out.emplace_back(w);
  }
  return out;
}

bool title_drops_keyword(std::string_view title, std::string_view topic) {
  // Without a topic, or with one made up of stop words and numbers, there is nothing a title could
  // lose, so the answer is false.
  if (topic.empty()) return false;
  const std::vector<std::string> topic_words = sig_words(topic);
  if (topic_words.empty()) return false;
  const std::vector<std::string> title_list = sig_words(title);
  const std::set<std::string> title_words(title_list.begin(), title_list.end());
  std::size_t hits = 0;
  for (const auto& w : topic_words)
    if (title_words.count(w)) ++hits;
  // Three topic words need (18 + 5) / 10 = 2 hits, five need 35 / 10 = 3. A word repeated in the
  // topic counts each time on both sides of the comparison, since the topic list keeps repeats
  // while the title is a set.
  const std::size_t n = topic_words.size();
  // round(0.6 * n); 0.6 * n never lands on a half, so integer rounding is exact.
  const std::size_t need = std::max<std::size_t>(1, (6 * n + 5) / 10);
  return hits < need;
}

// ---- focus keyphrases -----------------------------------------------------

namespace {

// Tells a measurement from a list count. In "30 Minute Meals" the number belongs to the subject,
// so prose_phrase must not strip it as it would the count of a list title.
const rx::Regex& number_is_subject_re() {
  return rx::cached(
      "^\\s*\\d{1,4}\\s*(?:%|percent|percentage|inches?|in\\.?|feet|ft\\.?|foot|cm|centimet(?:er|re)s?|mm|"
      "millimet(?:er|re)s?|meters?|metres?|km|kilomet(?:er|re)s?|miles?|mi\\.?|yards?|yd\\.?|kg|kilograms?|"
      "lbs?\\.?|pounds?|oz|ounces?|grams?|degrees?|\u00b0|dollars?|usd|\\$|mph|kmh|km/h|volts?|watts?|amps?|"
      "hz|ghz|mhz|gb|mb|tb|kb|bits?|bytes?|calories?|cal|ml|milliliters?|litres?|liters?|gallons?|cups?|"
      "tbsp|tsp|tablespoons?|teaspoons?|quarts?|pints?|fl\\.?\\s?oz|acres?|hectares?|"
      "sq\\.?\\s?(?:ft|feet|m|meters?)|seconds?|secs?|minutes?|mins?|hours?|hrs?|days?|weeks?|months?|"
      "years?|decades?|centur(?:y|ies)|years?[\\s-]old)\\b",
      rx::I);
}

// A colon, en dash or em dash followed by one white-space character, or a
// hyphen with white space on both sides.
const rx::Regex& subtitle_cut_re() { return rx::cached("\\s*[:\u2013\u2014]\\s|\\s-\\s"); }

// The part of a text before its first subtitle separator, trimmed.
std::string cut_subtitle(std::string_view text) {
  // White space is required after the separator, so "3:1 ratio" and "step-by-step" survive. A text
  // that begins with a separator gives an empty result, which callers have to expect.
  if (auto m = subtitle_cut_re().search(text)) return unicode::strip(text.substr(0, m->start()));
  return unicode::strip(text);
}

// First words that can be lower-cased mid-sentence without harming a name. Other first words keep
// their typed case, because "Paris" cannot be told from an ordinary noun here.
const std::set<std::string, std::less<>>& safe_lower_lead() {
  static const std::set<std::string, std::less<>> words = {
      "a",         "an",        "best", "common", "complete", "easy",
      "essential", "exploring", "good", "great",  "learning", "popular",
      "quick",     "simple",    "the",  "top",    "ultimate", "understanding"};
  return words;
}

struct Gerund {
  std::string_view verb;
  std::string_view ing;
};

// Read in both directions, by to_gerund and by degerund. It holds verbs the suffix rules would get
// wrong one way or the other: without its entry "starting" would turn back into "starte", and
// "run" would become "runing".
const std::vector<Gerund>& gerund_irregular() {
  static const std::vector<Gerund> table = {
      {"make", "making"},     {"use", "using"},       {"write", "writing"},
      {"create", "creating"}, {"start", "starting"},  {"build", "building"},
      {"grow", "growing"},    {"save", "saving"},     {"get", "getting"},
      {"run", "running"},     {"set", "setting"},     {"plan", "planning"},
      {"choose", "choosing"}, {"manage", "managing"}, {"invest", "investing"},
      {"earn", "earning"},    {"sell", "selling"},    {"find", "finding"},
      {"learn", "learning"}};
  return table;
}

// Splits at the first U+0020: {first word, rest, whether there was a space}.
struct FirstWord {
  std::string first;
  std::string rest;
  bool spaced = false;
};

FirstWord split_first_space(std::string_view t) {
  std::size_t sp = t.find(' ');
  if (sp == std::string_view::npos) return {std::string(t), {}, false};
  return {std::string(t.substr(0, sp)), std::string(t.substr(sp + 1)), true};
}

std::string join_first(const std::string& first, const FirstWord& fw) {
  return fw.spaced ? first + " " + fw.rest : first;
}

std::string join_words(const std::vector<std::string>& words, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < words.size() && i < limit; ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

// A negative limit becomes 0 words or characters; a direct cast would wrap it to a huge size and
// switch the limit off.
std::size_t clamp_count(int n) { return n < 0 ? 0 : static_cast<std::size_t>(n); }

}  // namespace

std::string to_gerund(std::string_view verb) {
  for (const auto& g : gerund_irregular())
    if (g.verb == verb) return std::string(g.ing);
  // A final "e" is dropped before "ing" ("bake" gives "baking") except after e, y or o, where it
  // stays: "seeing", "dyeing", "hoeing". The irregular table is compared by exact case, so verbs
  // should arrive lower-cased.
  if (verb.ends_with("e") && !verb.ends_with("ee") && !verb.ends_with("ye") &&
      !verb.ends_with("oe"))
    return std::string(verb.substr(0, verb.size() - 1)) + "ing";
  return std::string(verb) + "ing";
}

std::string degerund(std::string_view word) {
  const std::string w = unicode::lower(word);
  for (const auto& g : gerund_irregular())
    if (g.ing == w) return std::string(g.verb);
  // Words of five letters or fewer, such as "bring", are not taken for gerunds. For longer ones
  // the final "e" is a guess: "hiking" leaves "hik" and becomes "hike", whereas "seeing" leaves
  // "see", which already ends in "e".
  if (w.ends_with("ing") && unicode::length(w) > 5) {
    std::string stem = w.substr(0, w.size() - 3);
    if (stem.ends_with("e") || unicode::length(stem) < 3) return stem;
    return stem + "e";
  }
  return w;
}

namespace {

// The mid-sentence phrase of a topic, and for a "how to" topic the verb it
// turned into a gerund (lower-cased), so the keyphrase can use it as typed.
struct ProsePhrase {
  std::string phrase;
  bool how_to = false;
  std::string verb;
};

ProsePhrase prose_phrase(std::string_view topic) {
  const std::string whole = unicode::strip(topic);
  std::string t = whole;
  if (t.empty()) return {t};
  t = cut_subtitle(t);
  // A count of one to three digits (with its number word) before a blank goes;
  // a longer number ("2026", "10 000") or one joined to a word or a counter
  // ("100個の") stays whole.
  if (!number_is_subject_re().match(t)) {
    const auto count = counts::leading(t);
    // The check that end lies beyond number_end precedes the indexing, so there is a character to
    // read at number_end. A plus sign there, as in "100+ Ideas", keeps the number in the phrase.
    if (count && !count->joined && count->digits <= 3 && count->end > count->number_end &&
        t[count->number_end] != '+')
      t = unicode::strip(std::string_view(t).substr(count->end));
  }
  // Closing punctuation goes before the question patterns run, because their last group takes
  // everything to the end and would carry a "?" into the phrase.
  t = unicode::strip(unicode::rstrip_chars(t, " ?!."));

  bool how_to = false;
  if (auto m = rx::cached("(?i)^how\\s+to\\s+(.+)$").match(t)) {
    t = unicode::strip(m->group(1));
    how_to = true;
  } else if (
      auto m1 =
          rx::cached(
              "(?i)^(?:what|which|who|where|when|why)\\s+(?:is|are|was|were|do|does|did|can|should|to)\\s+(.+)$")
              .match(t)) {
    // This form is tried before the bare question word below; otherwise "What is sourdough" would
    // lose just "What" and leave "is sourdough".
    t = unicode::strip(m1->group(1));
  } else if (auto m2 = rx::cached("(?i)^(?:what|which|who|where|when|why)\\s+(.+)$").match(t)) {
    t = unicode::strip(m2->group(1));
  }
  // When the cuts consume everything, as with a topic of "?!", the trimmed original is returned so
  // that a non-blank topic never gives an empty phrase.
  if (t.empty()) return {whole};

  const FirstWord fw = split_first_space(t);
  const std::string lowered = unicode::lower(fw.first);
  if (how_to) return {join_first(to_gerund(lowered), fw), true, lowered};
  if (safe_lower_lead().count(lowered)) return {join_first(lowered, fw)};
  return {join_first(fw.first, fw)};
}

}  // namespace

std::string prose_keyword_phrase(std::string_view topic) { return prose_phrase(topic).phrase; }

std::string derive_focus_keyphrase(std::string_view topic, const FocusKeyphraseOptions& opts) {
  if (topic.empty()) return {};
  const std::size_t max_words = clamp_count(opts.max_words);

  // The code is compared exactly, so "EN" takes this branch too. Here "Brot backen 2026:
  // Anleitung" with "de" becomes "brot backen"; a year at the very start stays, as the pattern
  // needs a blank before it.
  if (!opts.lang.empty() && opts.lang != "en") {
    std::string s = cut_subtitle(unicode::strip(topic));
    s = unicode::strip(rx::cached("\\s+(?:19|20)\\d{2}\\b").sub("", s));
    s = unicode::strip(join_words(unicode::split_ws(s), max_words));
    return languages::is_latin(opts.lang) ? unicode::lower(s) : s;
  }

  std::string s = cut_subtitle(unicode::strip(topic));
  s = rx::cached(
          "^(?:the\\s+)?(?:ultimate|complete|essential|beginner'?s?|definitive|comprehensive)\\s+guide\\s+to\\s+",
          rx::I)
          .sub("", s, 1);
  s = rx::cached("^(?:a|an|the)\\s+guide\\s+to\\s+", rx::I).sub("", s, 1);
  const ProsePhrase prose = prose_phrase(s);
  std::string base = prose.phrase;
  // The test looks at s because base has already lost its "how to". degerund is the fallback for a
  // phrase prose_phrase did not treat as a how-to, such as "How to ?", which comes back as "How
  // to".
  if (rx::cached("(?i)^how\\s+to\\s+").match(s)) {
    // "How to Walk ..." keeps "walk": the verb as typed, never a guess such
    // as "walke" from undoing the gerund.
    const FirstWord fw = split_first_space(base);
    base = join_first(prose.how_to ? prose.verb : degerund(unicode::lower(fw.first)), fw);
  }
  // Years go before dangling words, since removing one can create the other: "Best Laptops for
  // 2026" becomes "Best Laptops for", and the next step drops "for".
  base = unicode::strip(rx::cached("\\s+(?:in\\s+)?(?:19|20)\\d{2}\\b", rx::I).sub("", base));
  base = unicode::strip(rx::cached("\\s+(?:in|for|with|to|the|a|an)$", rx::I).sub("", base, 1));
  return unicode::strip(unicode::lower(join_words(unicode::split_ws(base), max_words)));
}

// ---- slugs ----------------------------------------------------------------

std::string slugify(std::string_view text) {
  std::string s = unicode::lower(rx::cached("<[^>]+>").sub("", text));
  // Every run of other characters becomes one hyphen, accented letters included: "Café au lait"
  // gives "caf-au-lait". A text without ASCII letters or digits gives an empty slug.
  s = unicode::strip_chars(rx::cached("[^a-z0-9]+").sub("-", s), "-");
  return languages::truncate_at_word_boundary(s, 80);
}

std::string smart_slug(std::string_view topic, const SmartSlugOptions& opts) {
  const bool latin = languages::is_latin(opts.lang);
  const std::size_t max_words = clamp_count(opts.max_words);
  std::string kp = unicode::strip(opts.keyphrase);
  if (kp.empty() && opts.lang == "en") {
    // Two extra words are requested because framing verbs and stop words are removed afterwards;
    // join_words then applies the real limit. With the default of 6, up to 8 words come in.
    kp = derive_focus_keyphrase(topic, {.max_words = opts.max_words + 2});
    kp =
        rx::cached(
            "^(?:decoding|exploring|understanding|unlocking|discovering|revealing|uncovering|examining|"
            "introducing|discussing)\\s+",
            rx::I)
            .sub("", kp, 1);
    const auto& stop = languages::stopwords_for("en");
    std::vector<std::string> kept;
    for (auto& w : unicode::split_ws(kp))
      if (!stop.count(unicode::lower(w))) kept.push_back(std::move(w));
    kp = join_words(kept, max_words);
  } else if (kp.empty()) {
    const auto& stop = languages::stopwords_for(opts.lang);
    std::vector<std::string> kept;
    for (auto& w : unicode::split_ws(topic))
      if (!stop.count(unicode::lower(w))) kept.push_back(std::move(w));
    kp = join_words(kept, max_words);
    if (kp.empty()) kp = std::string(topic);
  }
  std::string slug = languages::unicode_slug(kp, {.latin = latin});
  // Covers a keyphrase that yields no slug characters, such as "!!!", and an English topic whose
  // words were all filtered out. The result is still empty if the topic has none either.
  if (slug.empty()) slug = languages::unicode_slug(topic, {.latin = latin});
  return slug;
}

// ---- meta descriptions ----------------------------------------------------

std::string take_sentences(std::string_view text, std::size_t limit) {
  std::string result;
  // An ASCII end mark counts when white space and then a capital or digit follow, so "3.5" and
  // "e.g. flour" do not split. The full-width and Urdu marks end a sentence on their own, as no
  // blank need follow them.
  const auto& re =
      rx::cached("(.*?(?:[.!?](?=\\s+[A-Z0-9])|[\u3002\uFF01\uFF1F\u06D4])|.+$)", rx::S);
  for (const auto& m : re.finditer(text)) {
    const std::string sentence = unicode::strip(m.group());
    std::string candidate = result.empty() ? sentence : unicode::strip(result + " " + sentence);
    // Stops at the first sentence that does not fit instead of trying shorter ones later, so the
    // text stays contiguous. If the first is already too long the result is empty, and
    // build_meta_description handles that.
    if (unicode::length(candidate) > limit) break;
    result = std::move(candidate);
  }
  return result;
}

std::string first_prose_paragraph(std::string_view html) {
  const rx::Regex& links = rx::cached(R"(<a\b[^>]*>.*?</a>)", rx::I | rx::S);
  for (const auto& m : rx::cached(R"(<p\b[^>]*>(.*?)</p>)", rx::I | rx::S).finditer(html)) {
    std::string inner = m.str(1);
    // A paragraph of links and nothing else (the recipe jump link, "Read more").
    if (links.test(inner) &&
        !rx::cached(R"(\w)").test(rx::cached("<[^>]+>").sub("", links.sub("", inner))))
      continue;
    return inner;
  }
  return {};
}

std::string build_meta_description(std::string_view content, const MetaDescriptionOptions& opts) {
  if (content.empty()) return {};
  const std::size_t max_len = clamp_count(opts.max_len);
  std::string text = rx::cached(R"(<p\b)", rx::I).test(content) ? first_prose_paragraph(content)
                                                                : std::string(content);
  // Tags turn into blanks, not nothing, so that words separated just by a line break tag do not
  // run together; the surplus blanks are collapsed further down.
  text = rx::cached("<[^>]+>").sub(" ", text);
  text = rx::cached("&nbsp;?|&#160;").sub(" ", text);
  // Must precede the apostrophe step: a doubly encoded "&amp;#8217;" becomes "&#8217;" here and an
  // apostrophe on the next line.
  text = rx::cached("&amp;").sub("&", text);
  text = rx::cached("&#8217;|&rsquo;|&#039;|&apos;").sub("'", text);
  text = unicode::strip(rx::cached("\\s+").sub(" ", text));
  // A tag taken out just before punctuation ("<b>hard</b>.") leaves no blank before it.
  text = rx::cached(R"( +(?=[.,;:!?\x{2026})]))").sub("", text);
  if (text.empty()) return {};

  std::string desc = take_sentences(text, max_len);
  const std::string kp = unicode::strip(opts.keyphrase);
  // The search covers the chosen sentences, not the whole text, since a keyphrase in a sentence
  // that was left out does not help. The lead-in uses up length, so the sentences are then chosen
  // again.
  if (!kp.empty() && unicode::lower(desc).find(unicode::lower(kp)) == std::string::npos) {
    const std::string lead = upper_first(kp) + ": ";
    const std::string candidate = lead + text;
    desc = take_sentences(candidate, max_len);
    if (desc.empty()) {
      // No whole sentence fits: cut at max_len, unless that cut would end
      // inside a word while the text after the lead-in has a blank to cut
      // at; then the word-boundary cut with the ellipsis below applies.
      std::string hard = unicode::prefix(candidate, max_len);
      const bool inside_word = hard.size() < candidate.size() && candidate[hard.size()] != ' ' &&
                               !hard.empty() && hard.back() != ' ';
      // The lead-in ends in a blank of its own, which must not be the cutting point. "Rye bread: "
      // has 11 bytes with that blank at index 10, so a usable blank lies at 11 or later.
      const std::size_t blank = hard.rfind(' ');
      if (inside_word && blank != std::string::npos && blank >= lead.size()) desc = candidate;
      else desc = std::move(hard);
    }
  }
  // Reached without a keyphrase when the first sentence alone exceeds max_len; the full text then
  // goes through the word-boundary cut.
  if (desc.empty()) desc = text;
  if (unicode::length(desc) > max_len) {
    std::string cut = unicode::prefix(desc, max_len);
    std::size_t blank = cut.rfind(' ');
    // Going back to the last blank frees at least one character, which the ellipsis then takes.
    // Trailing separators are trimmed first so that it follows a word.
    if (blank != std::string::npos) cut.resize(blank);
    desc = unicode::rstrip_chars(cut, ",;:\u2014- ") + "\u2026";
  }
  return unicode::strip(desc);
}

}  // namespace custom_writer
