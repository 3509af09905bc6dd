// Job prompt assembly, templates, bulk lines and the item counts, as case tables.
#include <gtest/gtest.h>

#include "writing/custom_writer_jobs.h"

namespace {

using namespace custom_writer;

// The number must come first in the topic, after optional blanks, so "Top 10 tips" gives none.
// Zero means that the topic promises no count. The limits are inclusive at 1000, while 1 and 1001
// give zero, which also rules out years such as 2024.
TEST(ItemCounts, ExpectedItemCount) {
  struct Case {
    const char* topic;
    int n;
  } cases[] = {{"45 prayers for the future", 45},
               {"400 Norse Names", 400},
               {"3 Nail Art Ideas for Wedding", 3},
               {"2024 Tax Deadlines", 0},
               {"1 simple trick", 0},
               {"12345 things", 0},
               {"3D printing ideas", 0},
               {"69 inches in feet", 69},
               {"  7 tips", 7},
               {"Top 10 tips", 0},
               {"", 0},
               {"1000 quotes", 1000},
               {"1001 nights", 0}};
  for (const auto& c : cases) EXPECT_EQ(expected_item_count(c.topic), c.n) << c.topic;
}

// A count stands apart: digits joined to a hyphen, a letter, an apostrophe or
// another mark begin a word ("30-day", "90s", "24/7"); digits in groups of
// three with their separators are one number, and a number word after the
// digits is part of it. The range 2 to 1000 then decides.
TEST(ItemCounts, ACountIsAWholeNumberStandingApart) {
  // Number words multiply before the range is checked: 2 hundred is 200, 3 dozen is 36, and 2
  // thousand is 2000 and so gives zero. Grouped digits are read whole, so "10 000 pas" is ten
  // thousand and not 10. In "2.5" one digit follows the point, so it is no group of three. The
  // twenty-digit row does not fit in 64 bits and must give zero, not wrap round into the range.
  // Full-width digits count like ASCII ones.
  struct Case {
    const char* topic;
    int n;
  } cases[] = {{"30-day meal plan ideas", 0},
               {"5-minute meals", 0},
               {"90s party ideas", 0},
               {"90's songs for a road trip", 0},
               {"80\u2019s hits", 0},
               {"24/7 prayers", 0},
               {"100% natural remedies", 0},
               {"2.5 cups of flour recipes", 0},
               {"10,000 steps ideas", 0},
               {"1,000 prayers for peace", 1000},
               {"1.000 Spr\u00fcche", 1000},
               {"1 000 citations", 1000},
               {"10 000 pas par jour", 0},
               {"1,000,000 ideas", 0},
               {"2 hundred dog names", 200},
               {"3 dozen cookie recipes", 36},
               {"1 thousand names", 1000},
               {"2 thousand names", 0},
               {"50+ ideas", 50},
               {"50 + ideas", 50},
               {"25 ideas", 25},
               {"100\u500b\u306e\u540d\u8a00", 100},
               {"\uff12\uff10 tips", 20},
               {"99999999999999999999 ideas", 0}};
  for (const auto& c : cases) EXPECT_EQ(expected_item_count(c.topic), c.n) << c.topic;
}

// In the scripts written without blanks a topic's count is digits joined to a
// counter of items; digits joined to a measure ("30日間で痩せる方法", how to
// lose weight in 30 days) or another word promise none. Apostrophes group
// thousands; a decimal or a number in words is no count here.
TEST(ItemCounts, CountersMeasuresAndGroupsOfEveryScript) {
  // The character after a counter matters as well: 3个月 and 3개월 begin with the counters of 100个 and
  // 100개 but name months, and 3つ目 is an ordinal. In 1万個 the multiplier gives 10000, which is out
  // of range. An apostrophe groups only when three digits follow, so 1'000 is a thousand, while
  // "90's" in the table above gives zero. A currency sign before the digits also rules the count
  // out.
  struct Case {
    const char* topic;
    int n;
  } cases[] = {
      {"30\u65E5\u9593\u3067\u75E9\u305B\u308B\u65B9\u6CD5", 0},  // 30日間で痩せる方法
      {"100\u500B\u306E\u30C0\u30B8\u30E3\u30EC", 100},           // 100個のダジャレ
      {"\uFF11\uFF10\uFF10\u500B\u306E\u30C0\u30B8\u30E3\u30EC", 100},
      {"3\u3064\u306E\u30B3\u30C4", 3},                              // 3つのコツ
      {"10\u9078", 10},                                              // 10選
      {"100\u500B\u4EE5\u4E0A\u306E\u30A2\u30A4\u30C7\u30A2", 100},  // 100個以上のアイデア
      {"1\u4E07\u500B\u306E\u30A2\u30A4\u30C7\u30A2", 0},            // 1万個: 10000
      {"3\u30F6\u6708\u3067\u75E9\u305B\u308B", 0},                  // 3ヶ月
      {"3\u3064\u76EE\u306E\u30A2\u30A4\u30C7\u30A2", 0},            // 3つ目 (the third)
      {"5\u5206\u3067\u3067\u304D\u308B", 0},                        // 5分
      {"20\u6B73\u306E\u8A95\u751F\u65E5", 0},                       // 20歳
      {"100\u5186\u30B0\u30C3\u30BA", 0},                            // 100円
      {"100\u30C0\u30B8\u30E3\u30EC", 0},                            // no counter
      {"4\u30B3\u30DE\u6F2B\u753B", 0},                              // 4コマ漫画
      {"100\u4E2A\u7B11\u8BDD", 100},                                // 100个笑话
      {"10\u6761\u5EFA\u8BAE", 10},                                  // 10条建议
      {"7\u5929\u51CF\u80A5", 0},                                    // 7天
      {"3\u4E2A\u6708\u51CF\u80A5", 0},                              // 3个月
      {"100\uAC1C\uC758 \uB18D\uB2F4", 100},                         // 100개의 농담
      {"10\uAC00\uC9C0 \uBC29\uBC95", 10},                           // 10가지 방법
      {"3\uAC1C\uC6D4 \uB2E4\uC774\uC5B4\uD2B8", 0},                 // 3개월
      {"100\uC77C \uAE30\uB150", 0},                                 // 100일
      {"10\u0E27\u0E34\u0E18\u0E35\u0E25\u0E14\u0E19\u0E49\u0E33\u0E2B\u0E19\u0E31\u0E01", 10},
      {"30\u0E27\u0E31\u0E19\u0E25\u0E14\u0E19\u0E49\u0E33\u0E2B\u0E19\u0E31\u0E01", 0},
      {"1\u2019000 prayers", 1000},
      {"1'000 prayers", 1000},
      {"2,5 million ideas", 0},
      {"$20 gift ideas", 0},
      {"one hundred things to do", 0}};
  for (const auto& c : cases) EXPECT_EQ(expected_item_count(c.topic), c.n) << c.topic;
}

// The prompt's count sentence follows the count: a topic whose number is part
// of a word promises none.
TEST(ItemCounts, ExpandedPromptHasNoCountForAWordsDigits) {
  // The count stands in a sentence of its own, so that sentence can go whole without damage to the
  // one that names the topic.
  const std::string base = "Write a list about {topic}. Give exactly {count} items.";
  EXPECT_EQ(expand_prompt(base, "30-day meal plan ideas"),
            "Write a list about 30-day meal plan ideas.");
  // The topic keeps its comma as typed, while {count} is written from the parsed number, as plain
  // 1000.
  EXPECT_EQ(expand_prompt(base, "1,000 prayers for peace"),
            "Write a list about 1,000 prayers for peace. Give exactly 1000 items.");
}

// The wording decides, not the position: "Each section must contain about 7 items" wins over an
// earlier "about 3 items", and a plain "about 12 items" is used when nothing closer is there.
// Letter case does not matter. Zero means no usable number, which is also the answer for 1000
// items.
TEST(ItemCounts, TargetItemsPerSection) {
  struct Case {
    const char* prompt;
    int n;
  } cases[] = {{"Use 8 sections of 20 items each.", 20},
               {"Write about 3 items here. Each section must contain about 7 items — firm.", 7},
               {"Write about 12 items in all.", 12},
               {"Each section must contain about 1000 items", 0},
               {"", 0},
               {"SECTION OF 4 ITEMS", 4}};
  for (const auto& c : cases) EXPECT_EQ(target_items_per_section(c.prompt), c.n) << c.prompt;
}

// Builds a list article with headings numbered from 1 to count, or an empty string for 0. The
// paragraphs carry no numbers, so the headings alone make up the count.
std::string numbered(int count) {
  std::string html;
  for (int i = 1; i <= count; ++i) html += "<h3>" + std::to_string(i) + ". Item</h3><p>Text.</p>";
  return html;
}

// Two checks share one result, where an empty string means complete. A note about stopping early
// warns by itself: the first call has all 45 items and still gets the note warning.
TEST(ItemCounts, DetectIncomplete) {
  const std::string note_warning =
      "The model stopped early and left a note about not finishing (e.g. \"continue this pattern for the "
      "remaining\u2026\"). Raise Max Tokens in Custom Writer \u2192 Settings and regenerate \u2014 long list articles "
      "need roughly 150\u2013200 tokens per numbered item.";
  EXPECT_EQ(detect_incomplete(
                numbered(45) + "<p>(Note: continue this pattern for the remaining 25…)</p>", 45),
            note_warning);
  // No expected count is passed here, so the note check has to work without one.
  EXPECT_EQ(detect_incomplete("<p>Footnote: the remaining ones</p>"), note_warning);
  EXPECT_EQ(detect_incomplete("<p>[output truncated]</p>"), note_warning);
  // The warning starts below 80 percent of the expected count. For 45 the limit is 36, so 35 warns
  // and 36 does not; for 7 it is 5.6, so 5 warns and 6 does not. No numbered item at all gives no
  // warning, since the article may simply not number its items.
  struct Case {
    int expected, count;
    bool warns;
  } cases[] = {{2, 1, true},    {2, 2, false},   {7, 5, true},     {7, 6, false}, {45, 35, true},
               {45, 36, false}, {100, 79, true}, {100, 80, false}, {10, 0, false}};
  for (const auto& c : cases) {
    const std::string w = detect_incomplete(numbered(c.count), c.expected);
    EXPECT_EQ(!w.empty(), c.warns) << c.expected << "/" << c.count;
    if (c.warns) {
      EXPECT_EQ(
          w,
          "The article contains about " + std::to_string(c.count) +
              " numbered items but the topic asks for " + std::to_string(c.expected) +
              ". Raise Max Tokens in Custom Writer \u2192 Settings (long lists need ~150\u2013200 tokens per "
              "item) and regenerate.");
    }
  }
  EXPECT_EQ(detect_incomplete("<ol><li>a</li><li>b</li></ol>", 20),
            "");  // unnumbered list items do not count
  // A four-digit number is not taken as an item number, so the count stays at zero and the
  // shortfall check has nothing to compare.
  EXPECT_EQ(detect_incomplete("<p>1234. Too long a number</p>", 20), "");
  EXPECT_EQ(detect_incomplete(""), "");
}

// The floor is 90 percent of the target, cut to a whole number: 1125 gives 1012.5 and so 1012.
// Sections are the target divided by 250, at least 4, with halves going to the even number: 1125
// is 4.5 and gives 4, 1375 is 5.5 and gives 6, 1625 is 6.5 and gives 6. Words per section are cut
// as well but do not fall below 150, so 500 over 4 sections asks for 150, not 125.
TEST(BuildPrompt, LengthRequirementWorkedValues) {
  // The list wording divides the target by the item count, with 60 words as the least: 1500 over
  // 45 items is 33 and becomes 60, while 3000 over 20 gives 150. It needs both the numbering
  // sentence in the base prompt and a count in the topic; with either one absent the section
  // wording is used.
  struct Case {
    int wc;
    bool list;
    const char* topic;
    const char* expect;  // a substring that carries the computed numbers
  } cases[] = {
      {500, false, "",
       "(do not stop before 450 words under any circumstance). To reach this length, structure the article into at least 4 distinct <h2> sections, each developed to roughly 150+ words"},
      {800, false, "", "at least 4 distinct <h2> sections, each developed to roughly 200+ words"},
      {1000, false, "",
       "before 900 words under any circumstance). To reach this length, structure the article into at least 4 distinct <h2> sections, each developed to roughly 250+"},
      {1500, false, "",
       "before 1350 words under any circumstance). To reach this length, structure the article into at least 6 distinct <h2> sections, each developed to roughly 250+"},
      {1125, false, "",
       "before 1012 words under any circumstance). To reach this length, structure the article into at least 4 distinct <h2> sections, each developed to roughly 281+"},
      {1375, false, "",
       "before 1237 words under any circumstance). To reach this length, structure the article into at least 6 distinct <h2> sections, each developed to roughly 229+"},
      {1625, false, "", "at least 6 distinct <h2> sections, each developed to roughly 270+"},
      {2000, false, "",
       "before 1800 words under any circumstance). To reach this length, structure the article into at least 8 distinct <h2> sections, each developed to roughly 250+"},
      {1500, true, "45 prayers for the future",
       "This is a 45-item list, so reach that length by developing EACH of the 45 items in more depth \u2014 roughly 60+ words per item"},
      {3000, true, "20 garden ideas",
       "before 2700 words under any circumstance). This is a 20-item list, so reach that length by developing EACH of the 20 items in more depth \u2014 roughly 150+ words per item"},
      {1500, true, "garden ideas",
       "at least 6 distinct <h2> sections"},  // the signal without a count
      {1500, true, "2024 garden ideas", "at least 6 distinct <h2> sections"},  // a year is no count
      {1500, false, "45 prayers for the future",
       "at least 6 distinct <h2> sections"},  // a count without the signal
      {10, false, "", "AT LEAST 10 words of body copy (do not stop before 9 words"},
  };
  for (const auto& c : cases) {
    // The sentence about continuous numbering is the signal that marks a list prompt. Its wording
    // is matched as text, so a change to it in the prompt templates has to be made in the matching
    // code too.
    std::string base =
        c.list ? "Number the items continuously from 1 to {count} across the whole article."
               : "BASE";
    const std::string p = Generator::build_prompt(base, "", {.word_count = c.wc, .topic = c.topic});
    EXPECT_NE(p.find(c.expect), std::string::npos) << c.wc << ": " << p;
    // rfind with position 0 can match only at the start, so this checks a prefix: the length block
    // must open the prompt.
    EXPECT_EQ(
        p.rfind("LENGTH REQUIREMENT \u2014 read first and treat as mandatory:\nWrite a LONG", 0),
        0u);
    // The base follows unchanged after a blank line, with {count} still in braces. Filling
    // placeholders is the work of expand_prompt, not of build_prompt.
    EXPECT_NE(p.find("does NOT satisfy this requirement.\n\n" + base), std::string::npos);
  }
  // The signal test is case-sensitive.
  const std::string lower =
      Generator::build_prompt("number the items continuously from 1 to 45", "",
                              {.word_count = 1500, .topic = "45 prayers"});
  // The topic does give a count of 45 here, so the lower-case wording alone keeps the list variant
  // away.
  EXPECT_EQ(lower.find("-item list"), std::string::npos);
}

// The target arrives as JSON and may be a number or a string. A string must be plain digits, so
// "15.5" and "1,500" set no target, while the number 1500.9 is cut to 1500. For the huge target
// the floor must be exact to the last digit: a double cannot hold 19 digits, and multiplying by 9
// before dividing would overflow 64 bits.
TEST(BuildPrompt, WordCountsThatAreNoTarget) {
  // With no valid target the result equals the base exactly, without even an empty length block or
  // a spare blank line.
  for (const Json& wc :
       {Json(0), Json(""), Json(-5), Json("1,500"), Json("15.5"), Json(nullptr), Json("abc")})
    EXPECT_EQ(Generator::build_prompt("BASE", "", {.word_count = wc}), "BASE") << wc.dump();
  EXPECT_NE(Generator::build_prompt("BASE", "", {.word_count = "1500"}).find("AT LEAST 1500 words"),
            std::string::npos);
  EXPECT_NE(Generator::build_prompt("BASE", "", {.word_count = 1500.9}).find("AT LEAST 1500 words"),
            std::string::npos);
  // A huge target typed into a bulk line still gives the exact floor.
  EXPECT_NE(Generator::build_prompt("BASE", "", {.word_count = std::int64_t{9000000000000000005}})
                .find("(do not stop before 8100000000000000004 words"),
            std::string::npos);
}

TEST(BuildPrompt, BlocksComeInTheirOrderAndOnlyWhenPresent) {
  // The keywords have uneven blanks and a repeated word on purpose: they must reach the prompt as
  // typed, neither trimmed nor freed of duplicates.
  const std::string p = Generator::build_prompt("BASE", " dog, puns ,dog ",
                                                {.research = "R1\nR2", .outbound_link = true});
  const auto research = p.find("\n\nSERP research for this keyword \u2014 what already ranks.");
  const auto keywords =
      p.find("\n\nSEO keywords (optional context):  dog, puns ,dog \nUse each keyword phrase");
  const auto outbound = p.find("\n\nInclude exactly ONE outbound external link");
  EXPECT_EQ(p.rfind("BASE", 0), 0u);
  // These must be ASSERTs. A block that is absent gives npos, the largest value, and the order
  // checks below would then pass for a missing last block.
  ASSERT_NE(research, std::string::npos);
  ASSERT_NE(keywords, std::string::npos);
  ASSERT_NE(outbound, std::string::npos);
  EXPECT_LT(research, keywords);
  EXPECT_LT(keywords, outbound);
  EXPECT_NE(p.find("did research:\nR1\nR2"), std::string::npos);
  EXPECT_EQ(Generator::build_prompt("BASE", "", {}), "BASE");
}

// The section size comes from a marker at the very end of the template, or else from the third
// argument, which is 5 when left out. The marker is removed from the result along with the line
// break before it.
TEST(ExpandPrompt, PlaceholdersAndTheMarker) {
  const std::string tmpl =
      "Write {count} {topic_phrase} for \"{topic}\". Structure the article as {sections} sections. Each section must "
      "contain about {per_section} items \u2014 at least {per_section_min} and no more than {per_section_max}.\n"
      "<!--qz:per_section=5-->";
  // With 45 items and 5 per section there are 9 sections. The bounds around 5 are 5 and 7, and the
  // topic fills both of its placeholders unchanged.
  EXPECT_EQ(
      expand_prompt(tmpl, "45 prayers for the future"),
      "Write 45 prayers for the future for \"45 prayers for the future\". Structure the article as 9 sections. "
      "Each section must contain about 5 items \u2014 at least 5 and no more than 7.");
  // Every item fits one section: min and max become the count, per stays.
  EXPECT_EQ(expand_prompt("{per_section}/{per_section_min}/{per_section_max}",
                          "3 Nail Art Ideas for Wedding"),
            "5/3/3");
  // A marker followed by more text is not read and stays.
  EXPECT_EQ(expand_prompt("{per_section}<!--qz:per_section=9--> more", "45 x", 7),
            "7<!--qz:per_section=9--> more");
  // A size of zero is raised to 1, from the marker here and from the argument in the next check,
  // so the number of sections is not worked out by a division by zero. Blanks and line breaks
  // after the marker do not stop it from being read.
  EXPECT_EQ(expand_prompt("{per_section}\n<!--qz:per_section=0-->  \n", "45 x"), "1");
  EXPECT_EQ(expand_prompt("{per_section}", "45 x", 0), "1");
  EXPECT_EQ(expand_prompt("", "45 x"), "");
  // An absurdly large marker value still means one section for the whole list.
  EXPECT_EQ(expand_prompt("{sections}\n<!--qz:per_section=99999999999999999999999-->", "45 x"),
            "1");
  // From 10 up the bounds are 80 and 120 percent, rounded: 13 gives 10.4 and 15.6, so 10 and 16.
  // Small sizes get more room: the upper bound is at least two above the size, so 7 gives 9 and
  // not 8, and up to 6 the lower bound is the size itself.
  struct Range {
    int per, min, max;
  } ranges[] = {{3, 3, 5},    {5, 5, 7},    {6, 6, 8},    {7, 6, 9},    {8, 6, 10},   {10, 8, 12},
                {12, 10, 14}, {13, 10, 16}, {15, 12, 18}, {20, 16, 24}, {25, 20, 30}, {30, 24, 36}};
  // A topic of 500 items is far larger than each size in the table, so the bounds are not cut down
  // to the item count.
  for (const auto& r : ranges)
    EXPECT_EQ(expand_prompt("{per_section_min}-{per_section_max}", "500 names", r.per),
              std::to_string(r.min) + "-" + std::to_string(r.max))
        << r.per;
}

TEST(ExpandPrompt, WithoutACountTheCountSentencesGo) {
  // {count} and {sections} need a number, so the sentences that hold them go, whether they end in
  // a full stop or an exclamation mark. {per_section} has a default of 5 and its sentence stays.
  // The remaining sentences are joined by one blank in place of the line breaks.
  EXPECT_EQ(
      expand_prompt(
          "Write about {topic}.\nList {count} ideas.  Group them in {sections} parts!\nKeep it {per_section} per part?",
          "garden ideas"),
      "Write about garden ideas. Keep it 5 per part?");
  // Here the only sentence holds the placeholders, and dropping it would leave an empty prompt.
  // The placeholders are taken out instead and the blanks around them closed up.
  EXPECT_EQ(expand_prompt("List {count} ideas in {sections} parts.", "2024 trends"),
            "List ideas in parts.");
}

// The word target is taken from the end of the line first, then the rest is split at the first
// "::". So in "Title | 1500 :: key" the number is not last and stays in the topic, and "A :: b ::
// c" has the keyphrase "b :: c". The target must be plain digits. A separator with nothing before
// it is not read, so the line itself remains the topic.
TEST(BulkLines, ParseTable) {
  struct Case {
    const char* line;
    const char* topic;
    // No target and a target of 0 are different results: "Title | 0" gives 0, a line without a
    // number gives none.
    std::optional<std::int64_t> target;
    // An empty keyphrase, as in "Title ::", is stored as none and not as an empty string.
    std::optional<std::string> key;
  } cases[] = {
      {"Title", "Title", {}, {}},
      {"Title | 1500", "Title", 1500, {}},
      {"Title :: make money with fiverr", "Title", {}, "make money with fiverr"},
      {"Title :: make money with fiverr | 1500", "Title", 1500, "make money with fiverr"},
      {"My Title :: my keyphrase | 900", "My Title", 900, "my keyphrase"},
      {"Title | 1500 :: key", "Title | 1500", {}, "key"},
      {"Title | 1,500", "Title | 1,500", {}, {}},
      {"Title | 1500 words", "Title | 1500 words", {}, {}},
      {"Title | -5", "Title | -5", {}, {}},
      {"| 1500", "| 1500", {}, {}},
      {":: key", ":: key", {}, {}},
      {"Title ::", "Title", {}, {}},
      {"A :: b :: c", "A", {}, "b :: c"},
      {"Title | 0", "Title", 0, {}},
      {"   ", "", {}, {}},
  };
  for (const auto& c : cases) {
    const BulkLine b = parse_bulk_line(c.line);
    EXPECT_EQ(b.topic, c.topic) << c.line;
    EXPECT_EQ(b.word_target, c.target) << c.line;
    EXPECT_EQ(b.keyphrase, c.key) << c.line;
  }
}

// The topic must appear in the opening line, in the title rule and in the introduction rule. Each
// check includes the words around it, so a reworded rule fails here even if the topic is still in
// place.
TEST(DefaultPrompt, NamesTheTopicThreeTimes) {
  const std::string p = build_default_prompt("best dog beds");
  EXPECT_EQ(
      p.rfind(
          "Write a thorough, well-structured informational article about: best dog beds\n\nTITLE:",
          0),
      0u);
  EXPECT_NE(p.find("keyword/topic \"best dog beds\" (or a very close variation \u2014"),
            std::string::npos);
  EXPECT_NE(
      p.find("\n\nINTRODUCTION: open right away on the subject of \"best dog beds\" so the reader"),
      std::string::npos);
}

}  // namespace
