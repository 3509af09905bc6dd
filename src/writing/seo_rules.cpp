/*
 * Assembles blocks of writing rules as plain text for a model prompt. The introduction and
 * conclusion builders share one layout: a word-range line, then the result of keyword_rules, then
 * bullets of their own, joined by line breaks placed between the parts. The natural-voice block
 * stands apart, takes no input and is not pulled in by either builder, so a caller that wants it
 * adds it separately. Nothing mutable is shared, so the functions can be called in any order.
 */
#include "writing/seo_rules.h"

namespace seo_rules {

// The reference goes between the quotes exactly as given, so the default leaves "{topic_phrase}"
// in the result for a later substitution. The sample titles in the text are fixed and don't change
// with the argument. The result must stay a single line without a break at its end, because both
// builders add the breaks around it.
std::string keyword_rules(std::string_view keyword_ref) {
  return std::string("Cover the subject of \"") + std::string(keyword_ref) +
         "\" naturally in the introduction and again in the conclusion. Write it the way a "
         "person would speak — you MAY and SHOULD reshape it into natural grammar: use a possessive, "
         "split it, or drop connecting words so the sentence reads correctly (for \"Tamsin "
         "Orlove Net Worth in 2026\" write \"Tamsin Orlove's net worth in 2026\"; for \"How to "
         "Make Money with Fiverr\" write \"making money with Fiverr\"). Do NOT paste the raw "
         "title in as a single rigid block — a phrase like \"assets associated with Tamsin "
         "Orlove Net Worth in 2026\" is broken English and is NOT acceptable. The test: read "
         "the sentence aloud; if no real writer would phrase it that way, rewrite it. Keep "
         "it mid-sentence (not the first word), and never carry a trailing \"?\" into a statement.";
}

const std::string& natural_voice_rules() {
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // returned reference. Bullets are separated by line breaks with none after the last; a caller
  // appending more text supplies its own.
  static const std::string text = std::string(
      "VOICE — write like a person who knows this subject, not like a report:\n- Vary sentence "
      "length hard. Put a short one after a long one. Some sentences can be three words. "
      "Others can run longer and carry a couple of clauses before they land.\n- Keep most "
      "sentences a natural, readable length — roughly conversational. Avoid long run-on "
      "sentences that stack three or four clauses together; if a sentence is getting unwieldy, "
      "split it into two.\n- Vary paragraph length too — a one-line paragraph next to a "
      "five-line one. Never let every paragraph come out the same size.\n- Don't follow "
      "a template. If two sections open the same way, rewrite one of them.\n- Use contractions "
      "(it's, you'll, don't) the way people actually speak.\n- Prefer a concrete specific "
      "over a hedge, but ONLY when it's true. If you actually know a fact, use it: 'costs "
      "about $40' beats 'can be relatively affordable'. If you do NOT have real information "
      "(an exact price, a study, a statistic), do NOT invent a specific-sounding number "
      "to fill the gap — a fabricated '$15-$70' is worse than an honest qualitative description "
      "('budget-friendly', 'a bigger investment'), because it reads as authoritative while "
      "being made up.\n- Cut these entirely: 'delve', 'testament to', 'navigate the landscape', "
      "'in today's world', 'when it comes to', 'it's worth noting', 'furthermore', 'moreover', "
      "'in conclusion', 'unlock', 'elevate', 'game-changer', 'seamless', 'robust'.\n- Don't "
      "start consecutive sentences with the same word.\n- Write correct English. Do not "
      "add deliberate typos or grammatical errors — they don't make writing sound human, "
      "they make it look careless.");
  return text;
}

std::string intro_rules(const IntroOptions& opts) {
  // A view into the caller's options, valid for the whole call even when opts is the default
  // temporary.
  const std::string_view keyword_ref = opts.keyword_ref;
  const int min_words = opts.min_words;
  const int max_words = opts.max_words;
  // A bare "no list" could be read as applying to the whole article, so when the body may use
  // lists the rule says outright that it covers the introduction only. Both variants are one
  // bullet without a line break, since the join below adds it.
  const std::string plain_line =
      opts.body_uses_lists
          ? std::string(
                "- The introduction itself has no heading, no bullets and no list — it is plain paragraphs. "
                "(This applies ONLY to the introduction; the body of the article SHOULD use lists "
                "and tables where the content suits them.)")
          : std::string(
                "- The introduction has no heading, no bullets and no list — plain paragraphs only.");
  // The bounds are printed unchecked: the defaults give "Write an introduction of 45-75 words."
  // The keyword reference lands in the result twice, through keyword_rules and in the opening
  // bullet, so filling a placeholder has to replace every occurrence.
  return std::string("Write an introduction of ") + std::to_string(min_words) + "-" +
         std::to_string(max_words) + " words.\n" + keyword_rules(keyword_ref) +
         "\n- Open on the subject of \"" + std::string(keyword_ref) +
         "\" right away — the reader searched for this, so make clear in the first sentence "
         "or two that they're in the right place. But write that opening as natural, human-sounding "
         "English about the subject; do NOT force the raw title in as the first thing. Do "
         "not open on the reader's supposed failings, and do not describe the article's own "
         "structure ('this organised collection...', 'this guide covers...') — write about "
         "the subject, not about the page.\n- Keep every paragraph tight: 2-4 sentences, each "
         "carrying real information. Cut vague, throat-clearing sentences that could preface "
         "any article on any topic.\n- Give a concrete reason to keep reading.\n" +
         plain_line +
         "\n- Don't start with 'Are you', 'Looking for', or 'In today's world'.\n- Don't promise "
         "anything the article can't deliver.";
}

// Unlike the introduction, there is no switch for lists in the body: the sentence limiting the
// no-list rule to the conclusion is always included.
std::string conclusion_rules(const ConclusionOptions& opts) {
  const std::string_view keyword_ref = opts.keyword_ref;
  const int min_words = opts.min_words;
  const int max_words = opts.max_words;
  // With the defaults the first line asks for 55-90 words. Here the keyword reference enters only
  // through keyword_rules.
  return std::string("Write a conclusion of ") + std::to_string(min_words) + "-" +
         std::to_string(max_words) + " words.\n" + keyword_rules(keyword_ref) +
         "\n- Do not open with 'In conclusion', 'To sum up', 'Whether you', or 'So there you "
         "have it'.\n- Do not re-list or summarise the sections.\n- The conclusion itself is "
         "plain paragraphs — no bullets, no list. (This applies ONLY to the conclusion, not "
         "to the body of the article.)\n- Vary the rhythm; this should not read like a template.";
}

}  // namespace seo_rules
