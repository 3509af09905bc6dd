#pragma once
// Title clean-up, keyword checks and focus keyphrases of the Custom Writer.
// Pure text functions: they never throw for text input, an empty text stands
// for an absent one, and lengths count Unicode code points.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace custom_writer {

// ---- titles ---------------------------------------------------------------

// Strips tags, cliché subtitles ("X: A Complete Guide") and lead-ins ("The
// Complete Guide to X"), upper-cases the first character and adds a missing
// question mark. Empty for a blank title.
std::string clean_title(std::string_view title);

// Removes a known generic wrapper ("Understanding X", "A Guide to X",
// "Everything You Need to Know About X", ...) when enough subject remains;
// otherwise the title comes back as received.
std::string detemplate_title(std::string_view title);

// Appends "?" when the title reads as a direct question.
std::string maybe_add_question_mark(std::string_view title);

// True when the title has dropped most of the topic's significant words.
bool title_drops_keyword(std::string_view title, std::string_view topic);

// The significant words of a text (lower-cased ASCII runs, stop words, pure
// numbers and one-letter words left out), in order, repeats included.
std::vector<std::string> sig_words(std::string_view text);

// ---- focus keyphrases -----------------------------------------------------

struct FocusKeyphraseOptions {
  int max_words = 5;
  std::string lang = "en";
};

// A short focus keyphrase from a topic or title ("How to Make Money Online in
// 2026: A Complete Guide" -> "make money online"). English rules apply for
// lang "en" or empty; other languages only lose a subtitle and years, and are
// lower-cased when written in Latin script. Never more than max_words words.
std::string derive_focus_keyphrase(std::string_view topic, const FocusKeyphraseOptions& opts = {});

// The topic as a phrase that reads naturally mid-sentence ("How to Make Money
// Online?" -> "making Money Online"); fills "{topic_phrase}".
std::string prose_keyword_phrase(std::string_view topic);

// "make" -> "making", "bake" -> "baking", "see" -> "seeing".
std::string to_gerund(std::string_view verb);
// "making" -> "make", "hiking" -> "hike"; other words lower-cased.
std::string degerund(std::string_view word);

// ---- slugs ----------------------------------------------------------------

// A plain ASCII slug of a whole text (tags removed, no accent folding), at
// most 80 characters, cut back to a hyphen.
std::string slugify(std::string_view text);

struct SmartSlugOptions {
  std::string keyphrase;  // used as given when not blank
  int max_words = 6;
  std::string lang = "en";
};

// The short keyword-focused slug: for English the topic's core keyphrase
// without framing verbs and stop words, for other languages the topic less
// that language's stop words; at most max_words words unless a keyphrase is given.
std::string smart_slug(std::string_view topic, const SmartSlugOptions& opts = {});

// ---- meta descriptions ----------------------------------------------------

struct MetaDescriptionOptions {
  std::string keyphrase;
  int max_len = 155;
};

// The inner markup of the first paragraph that is not made of links alone
// (the recipe jump link, "Read more"); "" when there is none.
std::string first_prose_paragraph(std::string_view html);

// The meta description taken from the article's first paragraph: whole
// sentences within max_len, led by the keyphrase when they lack it, cut at a
// word boundary with "…" as a last resort. Empty when there is no text.
std::string build_meta_description(std::string_view content,
                                   const MetaDescriptionOptions& opts = {});

// The longest run of leading whole sentences of a plain text that fits in limit characters.
std::string take_sentences(std::string_view text, std::size_t limit);

}  // namespace custom_writer
