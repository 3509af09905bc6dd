// The list pipeline's tables and patterns, count planning, the length gate,
// the quality measures, the near-duplicate pieces and the citation finder.
#include <gtest/gtest.h>

#include "lists/varnisk_client.h"
#include "support/regex.h"

namespace vc = varnisk_client;

namespace {

// Pins the list pipeline's helper functions to exact results, so that a change in a word table,
// pattern or rounding rule fails on a named input. Each test hands plain text, counts or
// facet-keyed items straight to the client and compares what comes back, with no chat model
// involved. The helpers build on each other: the length gate relies on the word and sentence
// counts, and the wordplay, saturation and citation checks look at wording that the same tables
// and patterns describe. The tests share no state, so they can run in any order, and boundary
// values are chosen on both sides of a limit.
TEST(VarniskTables, ContentTypesAndLookup) {
  const auto& t = vc::CONTENT_TYPES();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t.front().first, "Puns / one-liners");
  EXPECT_EQ(t.back().first, "Riddles / jokes");
  const auto& r = vc::get_content_type("Riddles / jokes");
  EXPECT_EQ(r.min_words, 6);
  EXPECT_EQ(r.max_words, 30);
  EXPECT_EQ(r.max_sentences, 2);
  EXPECT_TRUE(r.wordplay_expected);
  const auto& puns = vc::get_content_type("Puns / one-liners");
  // The addresses are compared, so the fallback has to be the very table entry for puns and not an
  // equal copy. The first name differs from a real type just in its capitals, which shows that the
  // lookup is case-sensitive.
  for (const char* other : {"riddles / jokes", "", "Limericks"})
    EXPECT_EQ(&vc::get_content_type(other), &puns) << other;
  EXPECT_EQ(std::count(puns.rules.begin(), puns.rules.end(), '\n'), 2);
}

// What the word tables drive: filler words are no wordplay device, a
// prayer's "lord" and "thee" are no saturation, small words stay lower in
// titles.
TEST(VarniskTables, WordTablesDriveTheirPasses) {
  // Four of the five words are filler, so "puns" is all that is left to count as a device.
  EXPECT_EQ(vc::device_tokens("you make the best puns"), (std::set<std::string>{"puns"}));
  vc::FacetItems items;
  items.set("Morning", {"Lord, grant thee peace through this morning sunrise.",
                      "Lord, may thy grace lead this morning walk.",
                      "Lord, let thee find strength in this morning light."});
  // With three items and a threshold of 0.5, a word in two of them (0.67) is already over. "Lord"
  // stands in all three and "thee" in two, so both would be reported beside "morning" if the
  // prayer words were not exempt.
  const auto saturated = vc::sentiment_saturation(items, {.threshold = 0.5, .min_items = 3});
  ASSERT_EQ(saturated.size(), 1u);
  EXPECT_EQ(saturated[0].first, "morning");
  EXPECT_EQ(vc::smart_title_case("tails of the dogs and cats in a box"),
            "Tails of the Dogs and Cats in a Box");
  // A small word at the very start is still capitalised, while "of" inside the title stays lower.
  EXPECT_EQ(vc::smart_title_case("the best of love"), "The Best of Love");
}

TEST(VarniskTables, Patterns) {
  const auto& count = rx::cached(vc::COUNT_RE, rx::I);
  struct Hit {
    const char* text;
    const char* whole;
    const char* group;
  };
  // The whole match includes a lead-in such as "over" or "a list of" but not "presents", while
  // group 1 holds the words after the number without it. Spelled-out numbers and a trailing plus
  // count too.
  for (const Hit& h : {Hit{"presents 50 prayers for you", "50 prayers", "prayers"},
                       Hit{"over 50 powerful night prayers", "over 50 powerful night prayers",
                           "powerful night prayers"},
                       Hit{"a list of fifty captions", "a list of fifty captions", "captions"},
                       Hit{"more than 100+ jokes", "more than 100+ jokes", "jokes"}}) {
    auto m = count.search(h.text);
    ASSERT_TRUE(m) << h.text;
    EXPECT_EQ(m->str(), h.whole);
    EXPECT_EQ(m->str(1), h.group);
  }
  // A number alone is not enough: a psalm number, a duration and an age must not read as a
  // promised item count. In the last text four words stand between 25 and "puns", against two in
  // the matching "50 powerful night prayers".
  for (const char* miss : {"Psalm 23 is lovely", "5 minutes before bed", "she turned 30",
                           "these 25 short and sweet dog puns"})
    EXPECT_FALSE(count.test(miss)) << miss;

  const auto& dozens = rx::cached(vc::DOZENS_RE, rx::I);
  EXPECT_TRUE(dozens.test("Hundreds Of Ideas"));
  EXPECT_TRUE(dozens.test("dozens of puns"));

  // The pattern judges shape and not meaning, so the ordinary word "well-being" passes as well as
  // "purr-fect". One letter before the hyphen is too little, which keeps "x-ray" and "a-ok" out.
  const auto& port = rx::cached(vc::HYPHEN_PORTMANTEAU);
  EXPECT_TRUE(port.test("purr-fect"));
  EXPECT_TRUE(port.test("well-being"));
  EXPECT_FALSE(port.test("x-ray"));
  EXPECT_FALSE(port.test("a-ok"));

  const auto& prefix = rx::cached(vc::COUNT_PREFIX_RE);
  EXPECT_EQ(prefix.sub("", "100+ Dog Puns", 1), "Dog Puns");
  EXPECT_EQ(prefix.sub("", "  25 Prayers for Your Boyfriend", 1), "Prayers for Your Boyfriend");
  EXPECT_EQ(prefix.sub("", "Dog Puns 100", 1), "Dog Puns 100");
  // Digits joined directly to letters belong to the word. Stripping them would turn "50th birthday
  // wishes" into "th birthday wishes".
  for (const char* ordinal : {"50th birthday wishes", "2nd anniversary captions", "3d puns", "4K tips"})
    EXPECT_EQ(prefix.sub("", ordinal, 1), ordinal) << ordinal;

  // A run of marks is one end: "... " and "?! " make two. In "e.g. this" the first dot has a
  // letter right after it and is passed over, so just the second one counts.
  EXPECT_EQ(rx::cached(vc::SENTENCE_END_RE).finditer("Wait... what?! Really").size(), 2u);
  EXPECT_EQ(rx::cached(vc::SENTENCE_END_RE).finditer("e.g. this").size(), 1u);
}

TEST(VarniskCounts, PlanTable) {
  struct Row {
    long long target;
    double ratio;
    int facets, per, total;
  };
  // The rows fit three steps. Facets are target / 10, rounded and held between 6 and 14; items per
  // facet are target * ratio / facets, rounded up and at least 1; the total is the product of the
  // two. For 75 at 1.4, 7.5 rounds to 8 facets, 105 / 8 = 13.1 gives 14 each, and the total is
  // 112. Rounding up means that the total doesn't fall below target * ratio. Zero and negative
  // targets still plan one item for each of 6 facets.
  const Row rows[] = {
      {10, 1.4, 6, 3, 18},     {25, 1.4, 6, 6, 36},     {50, 1.4, 6, 12, 72},
      {65, 1.4, 6, 16, 96},    {75, 1.4, 8, 14, 112},   {85, 1.4, 8, 15, 120},
      {100, 1.4, 10, 14, 140}, {135, 1.4, 14, 14, 196}, {150, 1.4, 14, 15, 210},
      {300, 1.4, 14, 30, 420}, {100, 1.0, 10, 10, 100}, {300, 2.0, 14, 43, 602},
      {0, 1.4, 6, 1, 6},       {-5, 1.4, 6, 1, 6},
  };
  for (const Row& r : rows) {
    const auto p = vc::plan_counts(r.target, r.ratio);
    EXPECT_EQ(p.facet_count, r.facets) << r.target;
    EXPECT_EQ(p.per_facet, r.per) << r.target;
    EXPECT_EQ(p.total_generated, r.total) << r.target;
  }
  // Half-to-even rounding of target / 10.
  EXPECT_EQ(vc::plan_counts(64).facet_count, 6);
  EXPECT_EQ(vc::plan_counts(66).facet_count, 7);
  EXPECT_EQ(vc::plan_counts(85).facet_count, 8);
  EXPECT_EQ(vc::plan_counts(134).facet_count, 13);
  EXPECT_EQ(vc::plan_counts(135).facet_count, 14);
  // 14.5 gives 14 both by half-to-even and by the upper limit, so 85 (8.5 to 8) and 135 (13.5 to
  // 14) are the rows that tell the rounding rule apart from plain half-up.
  EXPECT_EQ(vc::plan_counts(145).facet_count, 14);
}

TEST(VarniskCounts, SentencesAndLengthGate) {
  EXPECT_EQ(vc::count_sentences("Together is our favorite place."), 1);
  EXPECT_EQ(vc::count_sentences("Family moments weave memories. Every snapshot captures our love."),
            2);
  EXPECT_EQ(vc::count_sentences("   "), 0);
  // Text without an end mark is one sentence as long as it isn't blank. Otherwise the marks decide
  // the count: "Mr." adds one of its own, and an unfinished tail such as "Two" adds none.
  EXPECT_EQ(vc::count_sentences("No end mark here"), 1);
  EXPECT_EQ(vc::count_sentences("Wait... what?!"), 2);
  EXPECT_EQ(vc::count_sentences("Mr. Smith waved."), 2);
  EXPECT_EQ(vc::count_sentences("One. Two"), 1);

  const std::string two =
      "Family moments are the threads that weave beautiful memories together. Every snapshot "
      "captures a piece of our love.";
  const std::string one = "Family moments are the threads that weave beautiful memories together.";
  // The longer text has 18 words, well inside 5 to 22, so the limit of one sentence is what drops
  // it. A limit of 0 below switches that check off.
  auto g = vc::enforce_length({two, one}, 5, 22, 1);
  EXPECT_EQ(g.kept, std::vector<std::string>{one});
  EXPECT_EQ(g.dropped, std::vector<std::string>{two});
  EXPECT_EQ(vc::enforce_length({two}, 5, 22, 0).kept.size(), 1u);

  // "Paws off" has two words and the empty item none, both under the minimum of 4. Kept and
  // dropped items each stay in input order.
  g = vc::enforce_length({"Paws off", "Bark if you love puns", "", "Fur real, you are pawsome"}, 4,
                         12);
  EXPECT_EQ(g.kept,
            (std::vector<std::string>{"Bark if you love puns", "Fur real, you are pawsome"}));
  EXPECT_EQ(g.dropped, (std::vector<std::string>{"Paws off", ""}));
}

TEST(VarniskMeasures, WordplayScore) {
  // Two of four items score: "Purr-fect" by its hyphen and "Cattitude" because "cat" sits inside a
  // longer word. The plain "cat" and its plural "Cats" are ordinary uses of the keyword, so the
  // share is 2 / 4.
  EXPECT_DOUBLE_EQ(
      vc::wordplay_score({"Purr-fect day", "Cattitude is everything", "The cat sat", "Cats rule"},
                         "cat puns"),
      0.5);
  // An empty list scores 0, so the share is not computed as 0 / 0.
  EXPECT_DOUBLE_EQ(vc::wordplay_score({}, "cat puns"), 0.0);
  EXPECT_DOUBLE_EQ(vc::wordplay_score({"Corgi-ous", "x-ray vision"}, "dog puns"), 0.5);
  // The keyword's "for" is found inside "forget", so short words of the keyword take part in the
  // containment check as well.
  EXPECT_DOUBLE_EQ(vc::wordplay_score({"Don't forget the photo"}, "captions for moms"), 1.0);
  EXPECT_DOUBLE_EQ(vc::wordplay_score({"That cat's hat"}, "cat puns"), 0.0);
  EXPECT_DOUBLE_EQ(vc::wordplay_score({"A bobcat nap"}, "cat puns"), 1.0);
  EXPECT_DOUBLE_EQ(vc::wordplay_score({"Paw\xE2\x80\x93some"}, "puns"), 0.0);  // an en dash
}

TEST(VarniskMeasures, DeviceTokens) {
  // Tokens are lowercased and split at the hyphen, so both halves of a blend are kept, while "day"
  // is left out.
  EXPECT_EQ(vc::device_tokens("Purr-fect Corgi-ous day!"),
            (std::set<std::string>{"purr", "fect", "corgi", "ous"}));
  EXPECT_TRUE(vc::device_tokens("").empty());
}

TEST(VarniskMeasures, Saturation) {
  vc::FacetItems f;
  std::vector<std::string> a, b;
  for (int i = 0; i < 20; ++i) a.push_back(i < 6 ? "gentle sunrise" : "plain words here");
  for (int i = 0; i < 20; ++i) b.push_back(i < 7 ? "quiet meadow" : "other lines again");
  f.set("A", a);
  f.set("B", b);
  // Shares are taken over the items of all facets together: 6 / 40 is exactly 15 % and 7 / 40 is
  // 17.5 %. The default threshold must therefore be exceeded and not just met.
  auto pairs = vc::sentiment_saturation(f);
  std::vector<std::string> words;
  for (const auto& [w, frac] : pairs) words.push_back(w);
  // "gentle" is in exactly 15 % of the items (not reported); "quiet" in 17.5 %.
  EXPECT_EQ(std::count(words.begin(), words.end(), "gentle"), 0);
  EXPECT_EQ(std::count(words.begin(), words.end(), "quiet"), 1);
  EXPECT_LE(pairs.size(), 6u);

  vc::FacetItems small;
  // Every item repeats the same words, yet 24 items are too few for the default minimum, while the
  // 30 items further down are enough.
  small.set("A", std::vector<std::string>(24, "gentle sunrise"));
  EXPECT_TRUE(vc::sentiment_saturation(small).empty());

  vc::FacetItems p;
  // Words with an apostrophe must come back whole, not cut into pieces such as "don" and "t".
  p.set("A", std::vector<std::string>(30, "don't leave my wife, prayer's end"));
  pairs = vc::sentiment_saturation(p);
  words.clear();
  for (const auto& [w, frac] : pairs) words.push_back(w);
  EXPECT_NE(std::find(words.begin(), words.end(), "don't"), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(), "prayer's"), words.end());
  EXPECT_NE(std::find(words.begin(), words.end(), "wife"), words.end());
  // Words of the head term are expected in almost every item, so "wife" is no longer reported once
  // the keyword names it.
  pairs = vc::sentiment_saturation(p, {.head_term = "prayers for wife"});
  for (const auto& [w, frac] : pairs) EXPECT_NE(w, "wife");
}

TEST(VarniskDupes, ThresholdAndOpener) {
  EXPECT_DOUBLE_EQ(vc::dupe_threshold("Don't go bacon my heart, it's too delicious!"), 0.62);
  EXPECT_DOUBLE_EQ(vc::dupe_threshold(""), 0.62);
  // Builds a text of exactly n words, to hit the steps of the threshold: up to 10 words give 0.62,
  // 11 to 20 give 0.7 and 21 or more give 0.75.
  auto words = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "w ";
    return s;
  };
  EXPECT_DOUBLE_EQ(vc::dupe_threshold(words(10)), 0.62);
  EXPECT_DOUBLE_EQ(vc::dupe_threshold(words(11)), 0.7);
  EXPECT_DOUBLE_EQ(vc::dupe_threshold(words(20)), 0.7);
  EXPECT_DOUBLE_EQ(vc::dupe_threshold(words(21)), 0.75);

  // Five equal opening words make a duplicate, whatever follows them, even when one text ends
  // there. The last pair shares just four, so it stays distinct.
  EXPECT_TRUE(
      vc::shared_prefix_dupe("dont go bacon my heart please", "dont go bacon my heart tonight"));
  EXPECT_TRUE(vc::shared_prefix_dupe("dont go bacon my heart", "dont go bacon my heart please"));
  EXPECT_FALSE(vc::shared_prefix_dupe("dont go bacon my", "dont go bacon my soul"));
}

TEST(VarniskCitations, Table) {
  struct Case {
    const char* item;
    std::vector<std::string> found;
  };
  // A citation needs a full book name, a blank and chapter:verse with no blanks around the colon.
  // It is returned as written, capitals and line break included. A verse range is cut to its first
  // verse, and a leading number that fits no such book is left off, so "4 John 3:16" yields "John
  // 3:16".
  const Case cases[] = {
      {"John 3:16", {"John 3:16"}},
      {"1 Corinthians 13:4-7", {"1 Corinthians 13:4"}},
      {"JOHN 3:16", {"JOHN 3:16"}},
      {"psalm 23:1", {"psalm 23:1"}},
      {"Psalms 23:1 and Romans 8:28", {"Psalms 23:1", "Romans 8:28"}},
      {"4 John 3:16", {"John 3:16"}},
      {"the job 9:30 sharp", {"job 9:30"}},
      {"2 Kings\n2:11", {"2 Kings\n2:11"}},
      {"Psalm 23", {}},
      {"Genesis", {}},
      {"Jn 3:16", {}},
      {"1John 3:16", {}},
      {"Romans 8 : 28", {}},
      {"Song of Solomon 2:4", {}},
      {"Revelation 21 : 4", {}},
  };
  for (const Case& c : cases) {
    vc::FacetItems f;
    f.set("Faith", {c.item});
    std::vector<std::string> got;
    for (const auto& cit : vc::detect_citations(f)) {
      EXPECT_EQ(cit.facet, "Faith");
      EXPECT_EQ(cit.item, c.item);
      got.push_back(cit.citation);
    }
    // Comparing the whole list checks order and number too, so a row with an empty list fails on
    // any citation found.
    EXPECT_EQ(got, c.found) << c.item;
  }
}

// Scripts written without blanks between words count their words by their
// own word boundaries, so an item of ordinary length passes the gate as it
// does in English; punctuation is no word, and scripts written with blanks
// (Korean among them) count as before.
TEST(VarniskCounts, WordsOfScriptsWithoutBlanks) {
  struct Case {
    const char* text;
    int words;
  };
  // In the mixed row, "iPhone" is one word and the Japanese after it adds four. The last row shows
  // the other rule: in text written with blanks each piece between them counts, so the dash and
  // the emoji bring "Paws off" to 4.
  const Case cases[] = {
      {"Bark if you love puns", 5},
      {"\xE7\x8A\xAC\xE3\x81\x8C\xE6\xAF\x8E\xE6\x9C\x9D\xE3\x81\x97\xE3\x81\xA3\xE3\x81\xBD\xE3\x82\x92\xE6"
       "\x8C\xAF\xE3\x81\xA3\xE3\x81\xA6\xE7\x8E\x84\xE9\x96\xA2\xE3\x81\xA7\xE5\xBE\x85\xE3\x81\xA3\xE3"
       "\x81\xA6\xE3\x81\x84\xE3\x82\x8B",
       12},  // 犬が毎朝しっぽを振って玄関で待っている
      {"\xE6\x88\x91\xE7\x9A\x84\xE7\x8B\x97\xE7\x8B\x97\xE6\xAF\x8F\xE5\xA4\xA9\xE9\x83\xBD\xE5\x9C\xA8\xE9"
       "\x97\xA8\xE5\x8F\xA3\xE7\xAD\x89\xE6\x88\x91\xE5\x9B\x9E\xE5\xAE\xB6",
       9},  // 我的狗狗每天都在门口等我回家
      {"\xE0\xB8\xAB\xE0\xB8\xA1\xE0\xB8\xB2\xE0\xB8\x82\xE0\xB8\xAD\xE0\xB8\x87\xE0\xB8\x89\xE0\xB8\xB1"
       "\xE0\xB8\x99\xE0\xB8\x8A\xE0\xB8\xAD\xE0\xB8\x9A\xE0\xB8\x81\xE0\xB8\xB4\xE0\xB8\x99\xE0\xB8\x82"
       "\xE0\xB9\x89\xE0\xB8\xB2\xE0\xB8\xA7",
       6},  // หมาของฉันชอบกินข้าว
      {"\xEA\xB0\x95\xEC\x95\x84\xEC\xA7\x80\xEA\xB0\x80 \xEA\xBC\xAC\xEB\xA6\xAC\xEB\xA5\xBC \xED\x9D\x94"
       "\xEB\x93\xA4\xEB\xA9\xB0 \xEB\xB0\x98\xEA\xB2\xA8\xEC\xA4\x98\xEC\x9A\x94",
       4},  // 강아지가 꼬리를 흔들며 반겨줘요
      {"\xE7\x8A\xAC\xE3\x80\x81\xE6\x9C\x80\xE9\xAB\x98\xEF\xBC\x81", 2},  // 犬、最高！
      {"iPhone\xE3\x81\x8C\xE5\xA4\xA7\xE5\xA5\xBD\xE3\x81\x8D\xE3\x81\xAA\xE7\x8A\xAC",
       5},                  // iPhoneが大好きな犬
      {"\xE7\x8A\xAC", 1},  // 犬
      {"Paws off \xE2\x80\x94 \xF0\x9F\x90\xB6", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(vc::count_words(c.text), c.words) << c.text;
  // Their sentences end at their own full stops, question and exclamation
  // marks, which take no blank after them.
  EXPECT_EQ(
      vc::count_sentences("\xE7\x8A\xAC\xE3\x81\x8C\xE5\xA5\xBD\xE3\x81\x8D\xE3\x80\x82\xE7\x8C\xAB"
                          "\xE3\x82\x82\xE5\xA5\xBD\xE3\x81\x8D\xE3\x80\x82"),
      2);  // 犬が好き。猫も好き。
  EXPECT_EQ(vc::count_sentences("\xE7\x8A\xAC\xE3\x81\x8C\xE5\xA5\xBD\xE3\x81\x8D\xE3\x80\x82"), 1);
  EXPECT_EQ(vc::count_sentences(
                "\xE6\x9C\xAC\xE5\xBD\x93\xEF\xBC\x9F\xE3\x81\x86\xE3\x81\x9D\xEF\xBC\x81"),
            2);  // 本当？うそ！
  EXPECT_EQ(vc::count_sentences(
                "\xE0\xA4\xAE\xE0\xA5\x81\xE0\xA4\x9D\xE0\xA5\x87 \xE0\xA4\x95\xE0\xA5\x81"
                "\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 \xE0\xA4\xAA\xE0\xA4\xB8"
                "\xE0\xA4\x82\xE0\xA4\xA6 \xE0\xA4\xB9\xE0\xA5\x88\xE0\xA4\x82\xE0\xA5\xA4 "
                "\xE0\xA4\xAD\xE0\xA5\x80\xE0\xA5\xA4"),
            2);  // मुझे कुत्ते पसंद हैं। भी।
  const std::string long_ja =
      "\xE7\x8A\xAC\xE3\x81\x8C\xE6\xAF\x8E\xE6\x9C\x9D\xE3\x81\x97\xE3\x81\xA3\xE3\x81\xBD\xE3\x82\x92\xE6"
      "\x8C\xAF\xE3\x81\xA3\xE3\x81\xA6\xE7\x8E\x84\xE9\x96\xA2\xE3\x81\xA7\xE5\xBE\x85\xE3\x81\xA3\xE3"
      "\x81\xA6\xE3\x81\x84\xE3\x82\x8B\xE3\x80\x82";
  // The text has 12 words, exactly the maximum, and stays there because its full stop is no word.
  // Counted by blanks it would be a single word and fall under the minimum of 4.
  EXPECT_EQ(vc::enforce_length({long_ja}, 4, 12, 1).kept, std::vector<std::string>{long_ja});
}

}  // namespace
