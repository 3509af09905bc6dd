// Shared introduction, conclusion, keyword and voice rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writing/seo_rules.h"

namespace {

// Splits on '\n' and keeps empty pieces, so the result has one more element than the text has line
// breaks: "a\nb\n" gives "a", "b" and "", and an empty string gives one empty line. The exact size
// checks in the tests therefore also fail on a stray blank line or a trailing break.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Moves on by one character after each hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t pos = hay.find(needle); pos != std::string::npos;
       pos = hay.find(needle, pos + 1))
    ++n;
  return n;
}

// Adjacent literals join into one string without a break, so this is a single bullet. It is the
// wording expected by default; the shorter constant below is expected when body_uses_lists is
// false.
const std::string kLongPlainLine =
    "- The introduction itself has no heading, no bullets and no list — it is plain paragraphs. (This applies "
    "ONLY to the introduction; the body of the article SHOULD use lists and tables where the content suits them.)";
const std::string kShortPlainLine =
    "- The introduction has no heading, no bullets and no list — plain paragraphs only.";

}  // namespace

TEST(SeoRules, KeywordRuleInsertsReferenceUnchanged) {
  // These values would expose trimming, escaping, case folding or special handling of an empty
  // reference, since each must come back exactly as given.
  const std::vector<std::string> refs = {"{topic_phrase}", "dog puns", "Say \"Hi\"?",
                                         "CAPS Title?",    "",         " padded "};
  const std::string base = seo_rules::keyword_rules("X");
  // Cuts off the opening up to the closing quote after X, leaving the text that must not depend on
  // the reference. The loop rebuilds the whole rule from this tail, so a second use of the
  // reference further along would fail the comparison.
  const std::string tail = base.substr(std::string("Cover the subject of \"X\"").size());
  EXPECT_TRUE(tail.starts_with(" naturally in the introduction and again in the conclusion."));
  EXPECT_TRUE(tail.ends_with(
      "Keep it mid-sentence (not the first word), and never carry a trailing \"?\" into a statement."));
  for (const auto& ref : refs) {
    const std::string rule = seo_rules::keyword_rules(ref);
    EXPECT_EQ(rule, "Cover the subject of \"" + ref + "\"" + tail) << ref;
    EXPECT_EQ(rule.find('\n'), std::string::npos);
  }
  EXPECT_EQ(seo_rules::keyword_rules(), seo_rules::keyword_rules("{topic_phrase}"));
  // The worked examples are fixed text.
  EXPECT_NE(
      base.find(
          "(for \"Tamsin Orlove Net Worth in 2026\" write \"Tamsin Orlove's net worth in 2026\"; for "
          "\"How to Make Money with Fiverr\" write \"making money with Fiverr\")"),
      std::string::npos);
}

TEST(SeoRules, IntroRules) {
  const std::string def = seo_rules::intro_rules();
  const auto lines = lines_of(def);
  // ASSERT stops the test here on a wrong count, which keeps the indexing below within bounds.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Write an introduction of 45-75 words.");
  EXPECT_EQ(lines[1], seo_rules::keyword_rules("{topic_phrase}"));
  EXPECT_TRUE(lines[2].starts_with("- Open on the subject of \"{topic_phrase}\" right away — "));
  EXPECT_EQ(
      lines[3],
      "- Keep every paragraph tight: 2-4 sentences, each carrying real information. Cut vague, "
      "throat-clearing sentences that could preface any article on any topic.");
  EXPECT_EQ(lines[4], "- Give a concrete reason to keep reading.");
  EXPECT_EQ(lines[5], kLongPlainLine);
  EXPECT_EQ(lines[6], "- Don't start with 'Are you', 'Looking for', or 'In today's world'.");
  EXPECT_EQ(lines[7], "- Don't promise anything the article can't deliver.");
  // One occurrence comes from the keyword rule in lines[1] and the other from the opening rule in
  // lines[2], so no other line may mention the reference.
  EXPECT_EQ(count_of(def, "{topic_phrase}"), 2u);

  // Designated initializers must follow the declaration order of the options struct; fields left
  // out, as in later calls, keep their defaults.
  const auto custom = lines_of(seo_rules::intro_rules({.keyword_ref = "{topic_phrase}",
                                                       .min_words = 90,
                                                       .max_words = 120,
                                                       .body_uses_lists = false}));
  ASSERT_EQ(custom.size(), 8u);
  EXPECT_EQ(custom[0], "Write an introduction of 90-120 words.");
  EXPECT_EQ(custom[5], kShortPlainLine);

  // A minimum above the maximum is printed as passed, 80-40, with no reordering or clamping.
  const auto swapped =
      lines_of(seo_rules::intro_rules({.keyword_ref = "cats", .min_words = 80, .max_words = 40}));
  EXPECT_EQ(swapped[0], "Write an introduction of 80-40 words.");
  EXPECT_TRUE(swapped[2].starts_with("- Open on the subject of \"cats\" right away"));
}

TEST(SeoRules, ConclusionRules) {
  const std::string def = seo_rules::conclusion_rules();
  const auto lines = lines_of(def);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Write a conclusion of 55-90 words.");
  EXPECT_EQ(lines[1], seo_rules::keyword_rules());
  EXPECT_EQ(
      lines[2],
      "- Do not open with 'In conclusion', 'To sum up', 'Whether you', or 'So there you have it'.");
  EXPECT_EQ(lines[3], "- Do not re-list or summarise the sections.");
  EXPECT_EQ(
      lines[4],
      "- The conclusion itself is plain paragraphs — no bullets, no list. (This applies ONLY to the "
      "conclusion, not to the body of the article.)");
  EXPECT_EQ(lines[5], "- Vary the rhythm; this should not read like a template.");
  // Only the keyword rule names the reference here, unlike the introduction, which names it twice.
  EXPECT_EQ(count_of(def, "{topic_phrase}"), 1u);
  EXPECT_EQ(lines_of(seo_rules::conclusion_rules(
                {.keyword_ref = "x", .min_words = 80, .max_words = 150}))[0],
            "Write a conclusion of 80-150 words.");
}

TEST(SeoRules, NaturalVoiceBlock) {
  const std::string& voice = seo_rules::natural_voice_rules();
  const auto lines = lines_of(voice);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "VOICE — write like a person who knows this subject, not like a report:");
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with("- ")) << i;
  EXPECT_NE(voice.find("a fabricated '$15-$70' is worse"), std::string::npos);
  EXPECT_NE(voice.find("'seamless', 'robust'."), std::string::npos);
  // Compares addresses, not text: repeated calls must return a reference to the same string
  // object.
  EXPECT_EQ(&voice, &seo_rules::natural_voice_rules());
}

TEST(SeoRules, NoTrailingLineBreaks) {
  for (const std::string& s :
       {seo_rules::keyword_rules(), seo_rules::natural_voice_rules(), seo_rules::intro_rules(),
        seo_rules::intro_rules({.body_uses_lists = false}), seo_rules::conclusion_rules()}) {
    // Must come before back(), which is undefined on an empty string.
    ASSERT_FALSE(s.empty());
    EXPECT_NE(s.back(), '\n');
    EXPECT_EQ(s.find("\n\n"), std::string::npos);
  }
}
