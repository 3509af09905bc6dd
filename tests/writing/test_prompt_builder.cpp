// Custom Writer prompt assembly, free-form augmentation, topic tests and the system prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writing/prompt_builder.h"
#include "writing/seo_rules.h"

namespace pb = prompt_builder;

namespace {

// Checks the text of the writing prompts: the parts build_prompt assembles for each article type,
// the clauses augment_prompt adds to a free-form prompt, the two topic detectors, and the system
// prompt. A prompt is a series of paragraphs separated by blank lines, so most tests split it with
// parts_of and then compare the parts by position and prefix. The label constants serve both as
// input to the builder and as the expected contents of its tables. The clause constants hold just
// enough of a paragraph to recognise it, with placeholders such as {topic} still unfilled.
const std::string kNumbered = "Numbered list article (N tips / tools / ways / prayers)";
const std::string kPinterest = "Pinterest-style ideas list (N home decor / tattoo / outfit ideas)";
const std::string kRecipe = "Recipe (with Recipe schema)";
const std::string kHowTo = "How-to / step-by-step guide";
const std::string kInfo = "Informational / explainer article";
const std::string kRoundup = "Product roundup or review";
const std::string kComparison = "Comparison article (X vs Y)";
const std::string kNeutral = "Neutral and informative";
const std::string kTipExtra = "A practical tip or action step";

// From here on the constants are openings or fragments of clauses and may stop in the middle of a
// sentence. They are matched as prefixes or substrings, so later wording in a paragraph can change
// without touching them, but a change to its first words cannot.
const std::string kOpening =
    "Write a clear, neutral, and informative article on the theme: {topic}.";
const std::string kSections = "Structure the article as {sections} sections.";
const std::string kPinterestCount =
    "Write exactly {count} ideas in total, one <h3> heading per idea";
const std::string kFlat = "Write exactly {count} items in total — a flat list, NOT grouped";
const std::string kNumbering =
    "Number the items continuously from 1 to {count} across the whole article — do not restart numbering at 1 in "
    "each section.";
// Stops just before the number, because the word limit that follows comes from the item_word_limit
// option.
const std::string kItemRule = "Each item must be no more than ";
const std::string kIdeaRule = "Write a genuinely detailed, useful description for each idea";
// The idea-list and recipe title clauses begin with the same sentence. Each constant runs on into
// the next words, "Pinterest" here and "Do NOT" for the recipe, since a shorter prefix would match
// either one and hide a mix-up.
const std::string kIdeaTitle =
    "TITLE: the title must be exactly \"{topic}\" (or as close as grammar allows). Pinterest";
const std::string kVisual = "This is an ideas list for a visual, browse-first audience";
const std::string kRecipeTitle =
    "TITLE: the title must be exactly \"{topic}\" (or as close as grammar allows). Do NOT";
const std::string kJump = "Immediately after the opening paragraph, add a jump link";
// Ends in a single line feed, which is part of the clause. Splitting happens on two line feeds in
// a row, so the recipe structure text that follows stays in the same part.
const std::string kRecipeStructure = "Write a complete recipe article for: {topic}.\n";
const std::string kRecipeQuality = "QUALITY BAR: every quantity must be specific";
const std::string kRecipeParagraphs = "PARAGRAPH LENGTH: keep every prose paragraph";
const std::string kHowToClause = "Structure the article as clear, ordered steps.";
const std::string kRoundupClause = "Cover each product in its own section with a heading.";
const std::string kComparisonClause = "Compare the options across the criteria";
const std::string kKeywordTitle =
    "TITLE: the title MUST contain the main keyword/topic \"{topic}\"";
const std::string kAnswerFirst = "Answer the reader's actual question in the FIRST section";
const std::string kHeadings = "Organise the rest into clear, logically ordered sections.";
const std::string kScannable = "Make it scannable, not a wall of prose.";
const std::string kFormatting = "FORMATTING — MANDATORY";
const std::string kProse = "Write in flowing prose throughout";
const std::string kQuality = "QUALITY BAR — apply to every section:";
const std::string kAccuracy = "ACCURACY: this is a factual topic.";
const std::string kScripture =
    "When citing Bible verses, quote only from the King James Version (KJV)";
const std::string kIntro =
    "Begin with a tight introduction of one or two short paragraphs, before any section heading, that names";
const std::string kFaq = "Before the conclusion, add an FAQ section under an <h2> heading.";
const std::string kConclusion = "End with a short conclusion of one or two tight paragraphs";
const std::string kCleanHtml = "Format the entire article as clean HTML.";
const std::string kProduceAll = "Produce all {count} items in full.";
const std::string kKeyword = "Work the exact phrase \"{topic_phrase}\" into the article naturally";
const std::string kVoice = "VOICE — write like a person";

// Splits on each pair of line feeds and always returns at least one element, which is empty for an
// empty prompt. "A\n\nB" gives "A" and "B". A separator at the very end gives a final empty part,
// and a third line feed in a row stays at the front of the next part, so stray blank lines show up
// in the comparisons.
std::vector<std::string> parts_of(const std::string& prompt) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t sep = prompt.find("\n\n", start);
    out.push_back(prompt.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  return out;
}

// The prompt without its per-section marker (which follows a single line feed).
std::string without_marker(const std::string& prompt) {
  // Searches from the end, where the marker is written. Prompts for kinds without a marker come
  // back unchanged.
  std::size_t at = prompt.rfind("\n<!--qz:per_section=");
  return at == std::string::npos ? prompt : prompt.substr(0, at);
}

// Checks that each part starts with the expected prefix, in order.
void expect_parts(const std::string& prompt, const std::vector<std::string>& prefixes) {
  const auto parts = parts_of(without_marker(prompt));
  // Ends this helper on a count mismatch, before the loop can index past the shorter list. It
  // returns only from the helper, so the calling test goes on with its next case.
  ASSERT_EQ(parts.size(), prefixes.size()) << prompt;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_TRUE(parts[i].starts_with(prefixes[i]))
        << "part " << i << ": " << parts[i].substr(0, 120);
    EXPECT_FALSE(parts[i].empty());
  }
}

bool has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// The paragraph that carries the formatting requirement, or the empty text.
std::string formatting_part(const std::string& prompt) {
  // When no part matches, the empty result makes every later search for a phrase fail, so "no
  // formatting paragraph" reads the same as "nothing requested".
  for (const auto& part : parts_of(prompt))
    if (part.starts_with("FORMATTING — MANDATORY")) return part;
  return {};
}

}  // namespace

TEST(PromptTables, LabelsInDialogOrder) {
  // Whole vectors are compared, so order, count and exact spelling all matter. The same strings
  // select behaviour when passed back as options, which means that rewording a label changes an
  // input value as well as what is displayed.
  EXPECT_EQ(pb::ARTICLE_TYPES(), (std::vector<std::string>{kNumbered, kPinterest, kRecipe, kHowTo,
                                                           kInfo, kRoundup, kComparison}));
  EXPECT_EQ(pb::TONES(), (std::vector<std::string>{
                             "Warm and encouraging (personal guidance)",
                             "Friendly and conversational", "Professional and authoritative",
                             "Neutral and informative", "Enthusiastic and persuasive"}));
  EXPECT_EQ(pb::ITEM_EXTRAS(),
            (std::vector<std::string>{"A Bible verse + short explanation", kTipExtra,
                                      "A short example or mini story", "Pros and cons",
                                      "Nothing extra — just the item"}));
}

TEST(BuildPrompt, PartOrderPerKind) {
  struct Case {
    std::string name;
    pb::BuildPromptOptions opts;
    std::vector<std::string> parts;
  };
  const std::vector<std::string> tail = {kIntro, kConclusion, kCleanHtml};
  // Fields left out of a row keep their defaults, so the short rows also pin those: introduction,
  // conclusion, natural voice and grouping are on, while FAQ and scripture are off. Grouping swaps
  // the second part of a numbered list between sections and a flat count, but leaves an idea
  // list's parts the same. A type that is not an exact label, such as "Numbered", gets the
  // informational layout. Extra instructions come after everything else, and the last row shows
  // what remains with the switches off: opening, kind clause, clean HTML and keyword.
  const std::vector<Case> cases = {
      {"numbered grouped",
       {.article_type = kNumbered, .tone = kNeutral},
       {kOpening, kSections, kNumbering, kItemRule, kIntro, kConclusion, kCleanHtml, kProduceAll,
        kKeyword, kVoice}},
      {"numbered flat",
       {.article_type = kNumbered, .tone = kNeutral, .group_into_categories = false},
       {kOpening, kFlat, kNumbering, kItemRule, kIntro, kConclusion, kCleanHtml, kProduceAll,
        kKeyword, kVoice}},
      {"pinterest grouped",
       {.article_type = kPinterest, .tone = kNeutral},
       {kOpening, kPinterestCount, kNumbering, kIdeaRule, kIdeaTitle, kVisual, kIntro, kConclusion,
        kCleanHtml, kProduceAll, kKeyword, kVoice}},
      {"pinterest flat",
       {.article_type = kPinterest, .tone = kNeutral, .group_into_categories = false},
       {kOpening, kPinterestCount, kNumbering, kIdeaRule, kIdeaTitle, kVisual, kIntro, kConclusion,
        kCleanHtml, kProduceAll, kKeyword, kVoice}},
      {"recipe",
       {.article_type = kRecipe, .tone = kNeutral},
       {kOpening, kRecipeTitle, kJump, kRecipeStructure, kRecipeQuality, kRecipeParagraphs, kIntro,
        kConclusion, kCleanHtml, kKeyword, kVoice}},
      {"how-to",
       {.article_type = kHowTo, .tone = kNeutral},
       {kOpening, kHowToClause, kIntro, kConclusion, kCleanHtml, kKeyword, kVoice}},
      {"roundup",
       {.article_type = kRoundup, .tone = kNeutral},
       {kOpening, kRoundupClause, kIntro, kConclusion, kCleanHtml, kKeyword, kVoice}},
      {"comparison",
       {.article_type = kComparison, .tone = kNeutral},
       {kOpening, kComparisonClause, kIntro, kConclusion, kCleanHtml, kKeyword, kVoice}},
      {"informational",
       {.article_type = kInfo, .tone = kNeutral},
       {kOpening, kKeywordTitle, kAnswerFirst, kHeadings, kScannable, kFormatting, kQuality,
        kAccuracy, kIntro, kConclusion, kCleanHtml, kKeyword, kVoice}},
      {"unknown type",
       {.article_type = "Numbered", .tone = kNeutral},
       {kOpening, kKeywordTitle, kAnswerFirst, kHeadings, kScannable, kFormatting, kQuality,
        kAccuracy, kIntro, kConclusion, kCleanHtml, kKeyword, kVoice}},
      {"empty type",
       {.tone = kNeutral},
       {kOpening, kKeywordTitle, kAnswerFirst, kHeadings, kScannable, kFormatting, kQuality,
        kAccuracy, kIntro, kConclusion, kCleanHtml, kKeyword, kVoice}},
      {"every optional part",
       {.article_type = kNumbered,
        .tone = kNeutral,
        .audience = "busy parents",
        .include_faq = true,
        .scripture = true,
        .extra_instructions = "Mention winter."},
       {kOpening, "Write for this audience: busy parents.", kSections, kNumbering, kItemRule,
        kScripture, kIntro, kFaq, kConclusion, kCleanHtml, kProduceAll, kKeyword, kVoice,
        "Mention winter."}},
      {"how-to with every switch off",
       {.article_type = kHowTo,
        .tone = kNeutral,
        .include_intro = false,
        .include_conclusion = false,
        .allow_lists = false,
        .allow_tables = false,
        .natural_voice = false,
        .group_into_categories = false},
       {kOpening, kHowToClause, kCleanHtml, kKeyword}},
  };
  for (const auto& c : cases) {
    // Names the row in failure messages, since the checks run inside a shared helper and would
    // otherwise report the same location for every case.
    SCOPED_TRACE(c.name);
    expect_parts(pb::build_prompt(c.opts), c.parts);
  }
}

TEST(BuildPrompt, IntroAndConclusionPartsCarrySharedRules) {
  const std::string p =
      pb::build_prompt({.article_type = kHowTo, .tone = kNeutral, .allow_tables = false});
  const auto parts = parts_of(p);
  ASSERT_GE(parts.size(), 4u);
  // With no audience set, a how-to prompt has its introduction at index 2 and its conclusion at
  // index 3. The shared rules are joined to those parts by one line feed, so they do not become
  // parts of their own. Tables are off here, yet body_uses_lists is still expected to be true
  // because lists remain on.
  const std::string intro_rules = seo_rules::intro_rules({.keyword_ref = "{topic_phrase}",
                                                          .min_words = 90,
                                                          .max_words = 120,
                                                          .body_uses_lists = true});
  EXPECT_TRUE(parts[2].ends_with("do not pad to reach it.\n" + intro_rules));
  const std::string conclusion_rules = seo_rules::conclusion_rules(
      {.keyword_ref = "{topic_phrase}", .min_words = 80, .max_words = 150});
  EXPECT_TRUE(parts[3].ends_with("do not restate the whole article.\n" + conclusion_rules));
}

TEST(BuildPrompt, PerSectionMarkerAtTheVeryEnd) {
  struct Case {
    std::string type;
    int per_section;
    std::string marker;  // empty: no marker
  };
  // Zero means the default of 5, a negative value is raised to 1, and 12 passes through unchanged.
  // The marker belongs to the two list kinds; the other types ignore per_section altogether.
  const std::vector<Case> cases = {
      {kNumbered, 5, "\n<!--qz:per_section=5-->"},
      {kNumbered, 0, "\n<!--qz:per_section=5-->"},
      {kNumbered, -3, "\n<!--qz:per_section=1-->"},
      {kNumbered, 12, "\n<!--qz:per_section=12-->"},
      {kPinterest, 8, "\n<!--qz:per_section=8-->"},
      {kRecipe, 7, ""},
      {kHowTo, 7, ""},
      {kInfo, 7, ""},
      {kRoundup, 7, ""},
      {kComparison, 7, ""},
  };
  for (const auto& c : cases) {
    const std::string p = pb::build_prompt({.article_type = c.type,
                                            .tone = kNeutral,
                                            .per_section = c.per_section,
                                            .extra_instructions = "Last words."});
    if (c.marker.empty()) {
      EXPECT_FALSE(has(p, "<!--qz:per_section=")) << c.type;
      EXPECT_FALSE(has(p, kProduceAll)) << c.type;
      EXPECT_TRUE(p.ends_with("\n\nLast words.")) << c.type;
    } else {
      EXPECT_TRUE(p.ends_with("\n\nLast words." + c.marker)) << c.type << " " << c.per_section;
      // The marker text begins with a line feed, so its comment starts one character after
      // p.size() - marker.size(). Since find returns the first occurrence, equality also proves
      // that no second marker appears earlier in the prompt.
      EXPECT_EQ(p.find("<!--qz:"), p.size() - c.marker.size() + 1);
    }
  }
}

TEST(BuildPrompt, ItemExtras) {
  // The limit of 17 is expected both here and in the extras below, which shows that one option
  // controls the length of the item and of whatever is added to it.
  const std::string limit_rule =
      "Each item must be no more than 17 words, and must start with its number followed by a period (e.g. \"1. \"). "
      "Put each item in its own <p> tag.";
  struct Case {
    std::string type, extra, appended;
  };
  // The expected texts begin with a space because an extra is appended to the item rule's own
  // paragraph. If it were added as a new part, every later index would shift.
  const std::vector<Case> cases = {
      {kNumbered, "A Bible verse + short explanation",
       " Put the item in its own <p> tag. Then, in a SEPARATE <p> tag immediately after it, give one related Bible "
       "verse — the reference in <strong> tags — followed by a short explanation of no more than 17 words"},
      {kNumbered, kTipExtra,
       " Put the item in its own <p> tag. Then, in a SEPARATE <p> tag immediately after it, give one practical, "
       "specific action step the reader can take, in no more than 17 words."},
      {kNumbered, "A short example or mini story",
       " give a brief concrete example or mini story in no more than 17 words."},
      {kNumbered, "Pros and cons",
       " Put the item in its own <p> tag, then a separate <p> with a <strong>Pros:</strong> line"},
      {kNumbered, "Nothing extra — just the item", " Put each item in its own <p> tag."},
      {kPinterest, "A Bible verse + short explanation",
       " Put the item in its own <p> tag. Then, in a SEPARATE <p> tag"},
  };
  for (const auto& c : cases) {
    const std::string p = pb::build_prompt(
        {.article_type = c.type, .tone = kNeutral, .item_extra = c.extra, .item_word_limit = 17});
    const auto parts = parts_of(p);
    // Index 3 holds the item rule for both list kinds: opening, sections or count, numbering, then
    // the rule. Setting an audience in these options would insert a part and move it to 4.
    const std::string& rule = parts[3];
    if (c.type == kNumbered) {
      EXPECT_TRUE(rule.starts_with(limit_rule)) << c.extra;
    }
    EXPECT_TRUE(has(rule, c.appended)) << c.extra << "\n" << rule;
  }
  // Unknown or empty extras append nothing.
  for (const std::string extra : {"", "Something else"}) {
    // Compares the whole part, so an unrecognised extra must leave the rule exactly as it is,
    // without even a trailing space.
    const auto parts = parts_of(pb::build_prompt(
        {.article_type = kNumbered, .tone = kNeutral, .item_extra = extra, .item_word_limit = 17}));
    EXPECT_EQ(parts[3], limit_rule);
  }
  // An idea list turns the action step into a styled callout box with literal backslash-n pairs.
  const std::string pin = pb::build_prompt({.article_type = kPinterest,
                                            .tone = kNeutral,
                                            .item_extra = kTipExtra,
                                            .item_word_limit = 17});
  const auto pin_parts = parts_of(pin);
  // Of the two extras tried on idea lists, only the action step gets its own wording; the Bible
  // verse in the table above keeps the same text as in a numbered list. The callout sample
  // contains a backslash followed by the letter n, not real line feeds, so it cannot split the
  // paragraph. The last two checks make sure that neither the plain action step nor the numbered
  // word limit is left beside it.
  EXPECT_TRUE(pin_parts[3].starts_with(kIdeaRule));
  EXPECT_TRUE(has(pin_parts[3],
                  "it is already in the heading. Then, immediately after the item's paragraph(s)"));
  EXPECT_TRUE(has(pin_parts[3], "action step in no more than 17 words -- new information"));
  EXPECT_TRUE(
      has(pin_parts[3],
          "varying tasteful colors across ideas:\\n<div style=\"background:linear-gradient("));
  EXPECT_TRUE(has(pin_parts[3],
                  "Write the action step here.</p></div>\\nNever make it just a plain paragraph"));
  EXPECT_TRUE(has(pin_parts[3], "💡 Tip"));
  EXPECT_TRUE(has(pin_parts[3], "✨ Style Tip"));
  EXPECT_FALSE(has(pin_parts[3], "give one practical, specific action step the reader can take"));
  EXPECT_FALSE(has(pin_parts[3], kItemRule));
}

TEST(BuildPrompt, OpeningLineAndAudience) {
  struct Case {
    std::string tone, opening;
  };
  // Each tone label maps to its own adjectives. An unknown or empty tone falls back to "clear and
  // engaging" rather than failing or leaving a gap in the sentence.
  const std::vector<Case> cases = {
      {"Warm and encouraging (personal guidance)",
       "Write a warm, engaging, and uplifting article on the theme: {topic}."},
      {"Friendly and conversational",
       "Write a friendly, conversational, and easy to read article on the theme: {topic}."},
      {"Professional and authoritative",
       "Write a professional, authoritative, and well-researched article on the theme: {topic}."},
      {kNeutral, kOpening},
      {"Enthusiastic and persuasive",
       "Write a energetic and persuasive article on the theme: {topic}."},
      {"Sarcastic", "Write a clear and engaging article on the theme: {topic}."},
      {"", "Write a clear and engaging article on the theme: {topic}."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parts_of(pb::build_prompt({.article_type = kHowTo, .tone = c.tone}))[0], c.opening)
        << c.tone;

  // An audience of nothing but white space adds no part, so index 1 is already the how-to clause.
  // In the next check the text is trimmed at its ends, while the braces inside it stay as typed.
  EXPECT_EQ(parts_of(pb::build_prompt(
                {.article_type = kHowTo, .tone = kNeutral, .audience = " \t\n "}))[1]
                .substr(0, 20),
            kHowToClause.substr(0, 20));
  EXPECT_EQ(
      parts_of(pb::build_prompt(
          {.article_type = kHowTo, .tone = kNeutral, .audience = "  new {cat} owners \n"}))[1],
      "Write for this audience: new {cat} owners.");
}

TEST(BuildPrompt, ScriptureGuardOnlyWhereItFits) {
  // These kinds drop the guard even when scripture is requested, so the option alone does not
  // decide whether it appears.
  for (const auto& type : {kRecipe, kPinterest, kRoundup, kComparison}) {
    const std::string p =
        pb::build_prompt({.article_type = type, .tone = kNeutral, .scripture = true});
    EXPECT_FALSE(has(p, kScripture)) << type;
  }
  struct Case {
    std::string type;
    std::string before;  // the last format part, right before the guard
  };
  for (const Case& c :
       std::vector<Case>{{kNumbered, kItemRule}, {kHowTo, kHowToClause}, {kInfo, kAccuracy}}) {
    const auto parts =
        parts_of(pb::build_prompt({.article_type = c.type, .tone = kNeutral, .scripture = true}));
    // Needed because the position checks run only once the guard has been located; without this
    // flag a prompt that lacks the guard would pass. The loop starts at 1 so that parts[i - 1]
    // exists, and the introduction is expected to follow the guard.
    bool found = false;
    for (std::size_t i = 1; i < parts.size(); ++i)
      if (parts[i] == pb::scripture_guard_clause()) {
        found = true;
        EXPECT_TRUE(parts[i - 1].starts_with(c.before)) << c.type;
        EXPECT_TRUE(parts[i + 1].starts_with(kIntro)) << c.type;
      }
    EXPECT_TRUE(found) << c.type;
  }
  EXPECT_FALSE(has(pb::build_prompt({.article_type = kNumbered, .tone = kNeutral}), kScripture));
}

TEST(BuildPrompt, FormattingRequirementsReadBack) {
  struct Case {
    bool lists, tables;
    bool mandatory, wants_list, wants_table, prose;
    std::string intro_line;
  };
  // The longer wording is expected as soon as either switch is on, even though it names both lists
  // and tables. The shorter one needs both switches off.
  const std::string long_line = "the body of the article SHOULD use lists and tables";
  const std::string short_line =
      "- The introduction has no heading, no bullets and no list — plain paragraphs only.";
  const std::vector<Case> cases = {
      {true, true, true, true, true, false, long_line},
      {true, false, true, true, false, false, long_line},
      {false, true, true, false, true, false, long_line},
      {false, false, false, false, false, true, short_line},
  };
  for (const auto& c : cases) {
    // The two switches print as digits, so a failure with lists on and tables off is labelled
    // "10".
    SCOPED_TRACE(std::to_string(c.lists) + std::to_string(c.tables));
    const std::string p = pb::build_prompt({.article_type = kInfo,
                                            .tone = kNeutral,
                                            .allow_lists = c.lists,
                                            .allow_tables = c.tables});
    // The mandatory clause and the flowing-prose clause exclude each other: the first appears when
    // at least one switch is on, the second when neither is.
    EXPECT_EQ(has(p, "FORMATTING — MANDATORY"), c.mandatory);
    // The clean-HTML clause names "<table>" in every prompt, so the request is
    // read from the formatting paragraph itself.
    const std::string fmt = formatting_part(p);
    EXPECT_EQ(has(fmt, "bulleted <ul>"), c.wants_list);
    EXPECT_EQ(has(fmt, "<table>"), c.wants_table);
    // This phrase can be searched for in the whole prompt, unlike the table tag, because no other
    // clause repeats it.
    EXPECT_EQ(has(p, "bulleted <ul>"), c.wants_list);
    EXPECT_EQ(has(p, kProse), c.prose);
    EXPECT_TRUE(has(p, c.intro_line));
    // Other kinds never carry a formatting clause, but the intro line still follows the switches.
    const std::string howto = pb::build_prompt({.article_type = kHowTo,
                                                .tone = kNeutral,
                                                .allow_lists = c.lists,
                                                .allow_tables = c.tables});
    EXPECT_FALSE(has(howto, "FORMATTING — MANDATORY"));
    EXPECT_TRUE(has(howto, c.intro_line));
  }
}

TEST(BuildPrompt, CleanHtmlClauseNamesTablesInEveryPrompt) {
  // Callers that look for "<table>" across a whole prompt see it here even
  // when tables are forbidden; the formatting paragraph is the one to read.
  for (const auto& type : pb::ARTICLE_TYPES()) {
    const std::string p = pb::build_prompt(
        {.article_type = type, .tone = kNeutral, .allow_lists = true, .allow_tables = false});
    EXPECT_TRUE(has(p, "a real HTML <table> with <tr>/<th>/<td> tags")) << type;
    EXPECT_FALSE(has(formatting_part(p), "<table>")) << type;
  }
}

TEST(BuildPrompt, PlaceholdersAndExtraInstructionsSurvive) {
  // The builder must neither fill in nor escape braces, whether they come from its own clauses or
  // from the caller's text. The numbered type is used because its clauses carry the count and
  // per-section placeholders that this test looks for.
  const std::string p =
      pb::build_prompt({.article_type = kNumbered,
                        .tone = kNeutral,
                        .audience = "{audience} fans",
                        .extra_instructions = "\n  Use {braces} as {topic} typed.\n"});
  for (const std::string ph : {"{topic}", "{topic_phrase}", "{count}", "{sections}",
                               "{per_section}", "{per_section_min}", "{per_section_max}"})
    EXPECT_TRUE(has(p, ph)) << ph;
  EXPECT_TRUE(has(
      p,
      "every section must have at least {per_section_min} items and no more than {per_section_max}."));
  EXPECT_TRUE(has(p, "Write for this audience: {audience} fans."));
  // Extra instructions lose the white space at their ends and keep the rest. For a list type they
  // are the last readable text, with only the marker after them.
  EXPECT_TRUE(p.ends_with("\n\nUse {braces} as {topic} typed.\n<!--qz:per_section=5-->"));
  // Only white space adds nothing.
  const std::string blank =
      pb::build_prompt({.article_type = kHowTo, .tone = kNeutral, .extra_instructions = " \n\t"});
  EXPECT_TRUE(parts_of(blank).back().starts_with(kVoice));
  // An empty part would leave two separators side by side, four line feeds in a row, and untrimmed
  // instructions could leave three. Finding no run of three rules out both.
  EXPECT_EQ(blank.find("\n\n\n"), std::string::npos);
}

TEST(BuildPrompt, RecipeReadBackContract) {
  const std::string p = pb::build_prompt({.article_type = kRecipe, .tone = kNeutral});
  // The link target and the heading id must both be "recipe", or the jump link leads nowhere. The
  // sample list is matched with its real line feeds, so a change to tags, class name or line
  // breaks fails here even if the page would look the same.
  for (const std::string s : {"<p><a href=\"#recipe\"><strong>Jump to Recipe</strong></a></p>",
                              "<h2 id=\"recipe\">Ingredients</h2>", "<ul class=\"recipe-meta\">\n",
                              "<li><strong>Prep time:</strong> 15 minutes</li>\n",
                              "<li><strong>Calories:</strong> 420 per serving</li>\n</ul>\n"})
    EXPECT_TRUE(has(p, s)) << s;
}

// ---- free-form prompts ----------------------------------------------------

TEST(AugmentPrompt, BaseAndAlwaysTitleClause) {
  // With default options the title clause is the one addition. A blank base adds no part, so the
  // result starts directly with the clause and not with a separator. A base that already has its
  // own "TITLE:" wording still receives the clause.
  EXPECT_EQ(pb::augment_prompt(""), pb::title_keyword_clause());
  EXPECT_EQ(pb::augment_prompt(" \n\t "), pb::title_keyword_clause());
  EXPECT_EQ(pb::augment_prompt("\n  Write about {topic}, please. TITLE: keep it short.  \n"),
            "Write about {topic}, please. TITLE: keep it short.\n\n" + pb::title_keyword_clause());
  EXPECT_TRUE(pb::title_keyword_clause().starts_with(
      "TITLE: the title MUST contain the main keyword/topic \"{topic}\""));
}

TEST(AugmentPrompt, EverySwitchInOrder) {
  // The ten switches give nine parts, because lists and tables share one formatting paragraph.
  // Together with the base and the title clause that makes the eleven expected below. The order of
  // the parts is fixed by the function and differs from the field order here: the name-list,
  // quoting, idea-image and tip clauses come before the introduction.
  const pb::AugmentOptions all{.include_intro = true,
                               .include_conclusion = true,
                               .include_faq = true,
                               .allow_lists = true,
                               .allow_tables = true,
                               .natural_voice = true,
                               .enforce_name_list_total = true,
                               .avoid_recitation = true,
                               .pinterest_idea_images = true,
                               .tip_blocks = true};
  const std::string p = pb::augment_prompt("BASE", all);
  const auto parts = parts_of(p);
  ASSERT_EQ(parts.size(), 11u);
  EXPECT_EQ(parts[0], "BASE");
  EXPECT_EQ(parts[1], pb::title_keyword_clause());
  EXPECT_EQ(parts[2], pb::name_list_total_clause());
  EXPECT_EQ(parts[3], pb::public_domain_quoting_clause());
  EXPECT_EQ(parts[4], pb::pinterest_idea_images_clause());
  EXPECT_EQ(parts[5], pb::tip_block_clause());
  EXPECT_TRUE(parts[6].starts_with(
      "Begin with a tight introduction of one or two short paragraphs, before any section "
      "heading, that explains why the topic matters"));
  // keyword_ref is left at its default in these rules, while build_prompt is expected to pass
  // "{topic_phrase}". The word ranges are the same in both paths.
  EXPECT_TRUE(parts[6].ends_with("(aim for 100-120).\n" +
                                 seo_rules::intro_rules({.min_words = 90, .max_words = 120})));
  EXPECT_TRUE(parts[7].starts_with("Before the conclusion, add an FAQ section"));
  EXPECT_TRUE(has(parts[7], "Write 4-5 questions"));
  EXPECT_TRUE(parts[8].ends_with("Keep it concise -- do not restate the whole article.\n" +
                                 seo_rules::conclusion_rules({.min_words = 80, .max_words = 150})));
  EXPECT_TRUE(parts[9].starts_with("FORMATTING — MANDATORY, do not skip:"));
  EXPECT_EQ(parts[10], seo_rules::natural_voice_rules());
  // The per-section marker belongs to build_prompt; a free-form prompt must not gain one even with
  // every switch on.
  EXPECT_FALSE(has(p, "<!--qz:"));
}

TEST(AugmentPrompt, FormattingChoice) {
  struct Case {
    bool lists, tables, wants_list, wants_table;
    std::string intro_line;
  };
  // Two things differ from build_prompt. There is no clean-HTML clause, so the table tag can be
  // searched for across the whole prompt, and turning both switches off adds no flowing-prose
  // clause. The introduction is switched on just so that its wording can be checked.
  const std::vector<Case> cases = {
      {true, true, true, true, "SHOULD use lists and tables"},
      {true, false, true, false, "SHOULD use lists and tables"},
      {false, true, false, true, "SHOULD use lists and tables"},
      {false, false, false, false, "no list — plain paragraphs only."},
  };
  for (const auto& c : cases) {
    const std::string p = pb::augment_prompt(
        "B", {.include_intro = true, .allow_lists = c.lists, .allow_tables = c.tables});
    EXPECT_EQ(has(p, "FORMATTING — MANDATORY"), c.wants_list || c.wants_table);
    EXPECT_EQ(has(p, "bulleted <ul>"), c.wants_list);
    EXPECT_EQ(has(p, "<table>"), c.wants_table);
    EXPECT_EQ(has(formatting_part(p), "<table>"), c.wants_table);
    EXPECT_TRUE(has(p, c.intro_line));
    EXPECT_FALSE(has(p, "flowing prose"));
  }
}

TEST(AugmentPrompt, ClauseTexts) {
  EXPECT_TRUE(has(pb::name_list_total_clause(), "must equal exactly {count}"));
  EXPECT_TRUE(has(pb::name_list_total_clause(),
                  "(avoid clichés like \"Here are {count} names to inspire you\""));
  EXPECT_TRUE(pb::public_domain_quoting_clause().starts_with("QUOTING RULE — MANDATORY:"));
  EXPECT_TRUE(
      has(pb::pinterest_idea_images_clause(), "Use exactly {count} ideas, each with its own <h3>"));
  const std::string& tip = pb::tip_block_clause();
  EXPECT_TRUE(has(tip, "\"🛠️ Practical Tip\""));
  EXPECT_TRUE(has(tip, "varying tasteful colors across items:\\n<div style="));
  EXPECT_TRUE(has(tip, "Write a specific, useful tip here.</p></div>\\nNever make the block"));
  // The clause shows its line breaks as a backslash and the letter n. A real line feed pair would
  // split it into two parts once it is joined into a prompt.
  EXPECT_EQ(tip.find('\n'), std::string::npos);
  // A clause that ended in a line feed would put three in a row before the next part and leave
  // that part starting with a stray one.
  for (const std::string* s :
       {&pb::title_keyword_clause(), &pb::name_list_total_clause(),
        &pb::public_domain_quoting_clause(), &pb::pinterest_idea_images_clause(), &tip})
    EXPECT_NE(s->back(), '\n');
}

TEST(TopicTests, KeywordPatterns) {
  struct Case {
    std::string idea;
    bool quoted, names;
  };
  // Matching ignores case, accented letters and other scripts around the word included. "Quotes
  // about love" counts as quoted material, but "Famous quotes" does not, so the word "quotes"
  // alone is not enough. "name" must start a word, which keeps out "Surname" and "Username".
  const std::vector<Case> cases = {
      {"50 Bible Verses About Hope", true, false},
      {"Quotes about love", true, false},
      {"Song lyrics", true, false},
      {"bibleverses", true, false},
      {"PSALM 23 explained", true, false},
      {"Hymns for Sunday", false, false},
      {"Famous quotes", false, false},
      {"400 Norse Names", false, true},
      {"Cool elf name ideas", false, true},
      {"Surname meanings", false, false},
      {"Username tips", false, false},
      {"Name generator for cats", false, true},
      {"", false, false},
      {"ИМЕНА names для котов", false, true},
      {"ÉLÉGANT POEMS", true, false},
      {"poems_collection", false, false},  // the underscore is a word character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pb::looks_like_quoted_source_topic(c.idea), c.quoted) << c.idea;
    EXPECT_EQ(pb::looks_like_name_list_topic(c.idea), c.names) << c.idea;
  }
}

TEST(SystemPrompt, PersonaFaithAndContract) {
  const std::string neutral = pb::build_system_prompt(kNeutral);
  const std::string persona = "You are a clear, neutral writer who informs without hype or bias.";
  // Must hold before the substr call below, which cuts the prompt at the persona's length and
  // would otherwise yield a meaningless contract.
  ASSERT_TRUE(neutral.starts_with(
      persona + " Write comprehensive, well-structured, SEO-friendly articles in HTML."));
  // Taken from the neutral prompt with its leading space, then reused as the expected ending of
  // every row. This checks that the contract does not vary with tone, scripture or type, without
  // spelling it out again.
  const std::string contract = neutral.substr(persona.size());
  EXPECT_TRUE(has(
      contract,
      "nothing before it: {\"title\":\"Your Article Title Here\"} — then a blank line — then the "
      "HTML article body."));
  EXPECT_EQ(neutral.find('\n'), std::string::npos);

  // Starts with a space because the sentence is inserted between persona and contract on the same
  // line.
  const std::string faith =
      " You write about faith with sincerity and respect, never reducing it to platitudes.";
  struct Case {
    std::string tone;
    bool scripture;
    std::string type;
    std::string expected_head;  // the text before the contract
  };
  // The faith sentence needs the scripture flag and a type that suits it. It is left out for the
  // same four kinds that drop the scripture guard in build_prompt, and it is kept when the type is
  // empty. "Pinterest board" is not one of the dialog labels and still suppresses it, so an exact
  // label is not required here. An unknown tone gets the generic persona and can still carry the
  // faith sentence.
  const std::vector<Case> cases = {
      {kNeutral, true, kRecipe, persona},
      {kNeutral, true, kNumbered, persona + faith},
      {kNeutral, true, "", persona + faith},
      {kNeutral, true, "Pinterest board", persona},
      {kNeutral, true, kRoundup, persona},
      {kNeutral, true, kComparison, persona},
      {kNeutral, true, kInfo, persona + faith},
      {kNeutral, false, kNumbered, persona},
      {"Warm and encouraging (personal guidance)", false, "",
       "You are a warm, encouraging writer who offers personal guidance and writes with genuine care for the reader."},
      {"Friendly and conversational", false, "",
       "You are a friendly, conversational writer who explains things clearly without being stiff or formal."},
      {"Professional and authoritative", false, "",
       "You are a professional subject-matter expert who writes with authority and precision, and never pads or "
       "speculates."},
      {"Enthusiastic and persuasive", false, "",
       "You are an energetic writer who makes a compelling, honest case without resorting to hype or exaggeration."},
      {"", false, "", "You are a skilled article writer."},
      {"Grumpy", true, "", "You are a skilled article writer." + faith},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pb::build_system_prompt(c.tone, {.scripture = c.scripture, .article_type = c.type}),
              c.expected_head + contract)
        << c.tone << " / " << c.type;
}
