// Title, framing texts and their text passes, through a fake chat.
#include <gtest/gtest.h>

#include "fake_chat.h"
#include "lists/varnisk_client.h"
#include "support/regex.h"
#include "support/unicode.h"
#include "varnisk_cases.h"

namespace vc = varnisk_client;

namespace {

using varnisk_cases::MODEL;
using varnisk_cases::P;

TEST(VarniskTitle, Helpers) {
  // Counts round down in these rows, so a title does not promise more than the list holds: exact
  // up to 20, then to fives (38 gives 35, 49 gives 45), and to tens in the larger rows (99 gives
  // 90, 138 gives 130).
  for (auto [n, r] : std::vector<std::pair<long long, long long>>{{0, 0},
                                                                  {17, 17},
                                                                  {19, 19},
                                                                  {20, 20},
                                                                  {24, 20},
                                                                  {38, 35},
                                                                  {49, 45},
                                                                  {50, 50},
                                                                  {99, 90},
                                                                  {100, 100},
                                                                  {138, 130},
                                                                  {305, 300}})
    EXPECT_EQ(vc::round_count(n), r) << n;
  // The first word takes the plural, whatever it is, which is why "for mom" becomes "fors mom".
  // Endings follow spelling: "ash" and "box" take es, "story" becomes "stories", "toy" just takes
  // s. Heads whose second word is already plural, such as "dog puns", stay unchanged.
  for (const P& p :
       {P{"", ""}, P{"dog puns", "dog puns"}, P{"for mom", "fors mom"}, P{"ash tree", "ashes tree"},
        P{"toy for dog", "toys for dog"}, P{"prayer for birthday", "prayers for birthday"},
        P{"box of snacks", "boxes of snacks"}, P{"story for kids", "stories for kids"},
        P{"birthday captions for mom", "birthday captions for mom"}})
    EXPECT_EQ(vc::pluralize_head(p.in), p.out) << p.in;
  // Small words stay low inside a title but are raised as its first or last word, so "go for"
  // gives "Go For". Words already in capitals keep them, a hyphenated word is raised at its start
  // alone, and an opening bracket does not turn "for" into a first word.
  for (const P& p :
       {P{"", ""}, P{"   ", "   "}, P{"a", "A"}, P{"of mice and men", "Of Mice and Men"},
        P{"the ring of power", "The Ring of Power"}, P{"go for", "Go For"},
        P{"DOG puns", "DOG Puns"},
        P{"50+ night prayers for couples", "50+ Night Prayers for Couples"},
        P{"the best of the best", "The Best of the Best"},
        P{"well-known (for o'clock x", "Well-known (for O'clock X"}, P{"2nd chance", "2nd Chance"}})
    EXPECT_EQ(vc::smart_title_case(p.in), p.out) << p.in;
  // A segment after the colon goes when it repeats the head, ignoring case and punctuation. One
  // letter's difference still counts as a repeat in the long "200 Captions for Old Friends" but
  // not in the short "Dog Puns". Segments are joined again with a colon and a blank.
  for (const P& p :
       {P{"Dog Puns: dog puns!: More", "Dog Puns: More"},
        P{"Dog Punz: Dog Puns: Sorted", "Dog Punz: Dog Puns: Sorted"}, P{"Title:", "Title:"},
        P{"A:B: C", "A: B: C"},
        P{"200 Captins for Old Friends: 200 Captions for Old Friends: Sorted for Every Occasion",
          "200 Captins for Old Friends: Sorted for Every Occasion"}})
    EXPECT_EQ(vc::dedupe_title_head(p.in, ""), p.out) << p.in;
}

TEST(VarniskTitle, Forcing) {
  testkit::FakeChat chat;
  struct Case {
    std::string keyword;
    long long count;
    std::string reply;
    std::string title;
  };
  // A count of 42 is rounded to 40 for the head. An empty reply leaves the head alone as title, a
  // reply without the head gets it put in front, and a wrong number or a misspelt head is replaced
  // by the right one. Text after the first line is ignored. A keyword that brings its own count,
  // like "100+", keeps it, and a count of 0 adds no number.
  const Case cases[] = {
      {"prayer for birthday", 42, "\"40 Prayers for Birthdays: Sweet Words for Every Age\"",
       "40 Prayers for Birthdays: Sweet Words for Every Age"},
      {"prayer for birthday", 42, "", "40 Prayers for Birthday"},
      {"prayer for birthday", 42, "Sweet Birthday Blessings",
       "40 Prayers for Birthday: Sweet Birthday Blessings"},
      {"prayer for birthday", 42, "**400 Prayers** galore\nsecond line", "40 Prayers Galore"},
      {"100+ dog puns", 140, "100+ Dog Puns That Never Miss", "100+ Dog Puns That Never Miss"},
      {"dog puns", 0, "dog puns galore", "Dog Puns Galore"},
      {"funny dog puns for kids", 0, "Funny Dog Puns fr Kids: Giggles",
       "Funny Dog Puns for Kids Giggles"},
      {"dog puns", 0, "Cat Capers", "Dog Puns: Cat Capers"},
  };
  for (const Case& c : cases) {
    chat.reply(c.reply);
    EXPECT_EQ(vc::generate_title("k", MODEL, "S", c.keyword, c.count, {"A", "B"}), c.title)
        << c.reply;
  }
  // The reply does not matter here, since the checks read the prompt. An empty facet list leaves
  // nothing between "like: " and the full stop, and the item count is given unrounded as 140.
  chat.reply("x");
  vc::generate_title("k", MODEL, "S", "100+ dog puns", 140, {});
  const auto call = chat.last();
  EXPECT_EQ(call.max_tokens, 60);
  EXPECT_NE(
      call.user_prompt.find(
          "It genuinely contains 140 items across sections like: .\n\n"
          "The title must start with this exact head: \"100+ dog puns\"\nSHAPE FOR THE REST: "),
      std::string::npos);
}

// Digits joined to a hyphen, a letter or an apostrophe ("30-day", "90s",
// "80's", "3D", "4th") begin a word and are no count: the head term keeps
// them, the facet prompt asks for the whole topic and the title takes the
// counted branch.
TEST(VarniskTitle, WordsThatStartWithDigitsAreNoCount) {
  testkit::FakeChat chat;
  // The list also covers a slash, a percent sign, a curly apostrophe, a non-breaking hyphen and a
  // Cyrillic letter after the digits, so a check limited to ASCII letters and hyphens would fail
  // here.
  const char* keywords[] = {"30-day fitness challenge ideas",
                            "90s music trivia jokes",
                            "80's rock puns",
                            "90’s kids captions",
                            "3D printing puns",
                            "4th of July captions",
                            "4K tv jokes",
                            "50th birthday wishes",
                            "2nd anniversary captions",
                            "1st day of school quotes",
                            "  21st century jokes",
                            "24/7 gym puns",
                            "100% cotton puns",
                            "5‑minute prayers",
                            "3д принтер"};
  for (const std::string kw : keywords) {
    // Leading blanks are the one change head_term may make to these keywords. The search finds a
    // character in each of them, so substr gets a valid position.
    const std::string trimmed = kw.substr(kw.find_first_not_of(' '));
    EXPECT_EQ(vc::head_term(kw), trimmed) << kw;
    EXPECT_FALSE(vc::leading_count(kw)) << kw;
    // derive_facets reads its reply as a JSON list of named objects, so it gets a well-formed one.
    // The check itself is on the prompt.
    chat.reply("[{\"name\":\"A\"}]");
    vc::derive_facets("k", MODEL, "S", kw, 6);
    EXPECT_NE(
        chat.last().user_prompt.find("Head term (the thing being listed): \"" + trimmed + "\""),
        std::string::npos)
        << kw;
    chat.reply("A Title");
    const std::string title = vc::generate_title("k", MODEL, "S", kw, 42, {"A"});
    // rfind with position 0 matches at the very start or not at all. The number is 42 rounded down
    // to 40, placed before the keyword's own digits.
    EXPECT_EQ(title.rfind("40 ", 0), 0u) << kw << " -> " << title;
    EXPECT_NE(chat.last().user_prompt.find("MUST begin with the number 40"), std::string::npos)
        << kw;
  }
  // A real count still reads as one, with its separators and number words;
  // in scripts written without blanks a count is joined to its counter.
  struct Count {
    const char* keyword;
    const char* head;
  };
  // Comma, dot and blank all work as thousands separators, and a number word or a plus sign
  // belongs to the count. In "100個のダジャレ" the counter and the particle after the digits go with the
  // number, leaving the noun.
  for (const Count& c :
       {Count{"50 birthday wishes", "birthday wishes"}, Count{"100+ dog puns", "dog puns"},
        Count{" 50 + cat jokes ", "cat jokes"}, Count{"1,000 dog puns", "dog puns"},
        Count{"10.000 Hundewitze", "Hundewitze"}, Count{"10 000 blagues", "blagues"},
        Count{"2 hundred dog puns", "dog puns"}, Count{"100個のダジャレ", "ダジャレ"}}) {
    EXPECT_EQ(vc::head_term(c.keyword), c.head) << c.keyword;
    chat.reply("A Title");
    vc::generate_title("k", MODEL, "S", c.keyword, 42, {"A"});
    // A keyword with its own count must not be given a second number, so the instruction that
    // forces one has to be absent.
    EXPECT_EQ(chat.last().user_prompt.find("MUST begin with the number"), std::string::npos)
        << c.keyword;
  }
}

// The English plural goes only to English heads; in other languages the
// topic's noun stays as written, in the prompt and in the fallback title.
TEST(VarniskTitle, OnlyEnglishHeadsTakeTheEnglishPlural) {
  testkit::FakeChat chat;
  struct Case {
    const char* keyword;
    const char* language;
    const char* head;
  };
  // The count 27 is rounded to 25 in each row. An empty language is handled as English, and so is
  // a regional tag such as "en-GB". The other languages keep their singular noun, so "blague de
  // chat" does not become "blagues de chat".
  const Case cases[] = {
      {"子犬のダジャレ", "ja", "25 子犬のダジャレ"},
      {"sprüche für oma", "de", "25 sprüche für oma"},
      {"blague de chat", "fr", "25 blague de chat"},
      {"chiste de perro", "es", "25 chiste de perro"},
      {"шутка про котов", "ru", "25 шутка про котов"},
      {"prayer for birthday", "en", "25 prayers for birthday"},
      {"box of snacks", "en-GB", "25 boxes of snacks"},
      {"story for kids", "", "25 stories for kids"},
  };
  for (const Case& c : cases) {
    // An empty reply forces the fallback title, so one call shows the head both in the prompt and
    // in the result.
    chat.reply("");
    const std::string title = vc::generate_title("k", MODEL, "S", c.keyword, 27, {"A"}, c.language);
    EXPECT_NE(chat.last().user_prompt.find("The title must start with this exact head: \"" +
                                           std::string(c.head) + "\""),
              std::string::npos)
        << c.keyword;
    // Case is folded because title case differs by language and is not the matter here. Folding
    // must cover Unicode, as one of the heads is Cyrillic.
    EXPECT_EQ(unicode::lower(title), unicode::lower(c.head)) << c.keyword;
  }
}

// Titles: quotes and markup go, inner capitals and ordinals keep their
// casing, and only English titles get title case.
TEST(VarniskTitle, CasingQuotesAndMarkup) {
  // An opening bracket or quote does not hide an ordinal: the letters after its digits stay small
  // in "(2nd" and "\"3rd". A word with a capital inside, like "iPhone", is left alone even as the
  // first word.
  for (const P& p : {P{"(2nd edition)", "(2nd Edition)"}, P{"the 21st century", "The 21st Century"},
                     P{"\"3rd time lucky\"", "\"3rd Time Lucky\""},
                     P{"iPhone tips for eBay sellers", "iPhone Tips for eBay Sellers"}})
    EXPECT_EQ(vc::smart_title_case(p.in), p.out) << p.in;

  testkit::FakeChat chat;
  // Each row gives keyword, count, language, reply and expected title. The quotes close at the end
  // of the first line and not of the reply, so the later lines have to be cut before a surrounding
  // pair can be recognised. Outside English the rest of the title keeps its casing, and the
  // Spanish row shows that a small first letter is still raised.
  const varnisk_cases::TitleCase cases[] = {
      {"dog puns", 3, "en", "\"3 Dog Puns: Tails of Joy\"\nAnother idea",
       "3 Dog Puns: Tails of Joy"},
      {"dog puns", 3, "en", "“3 Dog Puns: Tails of Joy”\nAnother idea", "3 Dog Puns: Tails of Joy"},
      {"dog puns", 3, "en", "3 Dog Puns: <b>Title</b>", "3 Dog Puns: Title"},
      {"dog puns", 3, "en", "<h1>3 Dog Puns</h1> for <em>you</em>", "3 Dog Puns for You"},
      {"ideas de cumpleaños para mamá", 0, "es", "ideas de cumpleaños para mamá: sorpresas dulces",
       "Ideas de cumpleaños para mamá: sorpresas dulces"},
      {"idées cadeaux pour papa", 0, "fr", "Idées cadeaux pour papa, des surprises",
       "Idées cadeaux pour papa, des surprises"},
      {"geschenke für oma", 20, "de", "20 Geschenke für Oma: liebevoll ausgewählt",
       "20 Geschenke für Oma: liebevoll ausgewählt"},
  };
  varnisk_cases::expect_titles(chat, cases);
}

// Number words are a count only as a whole: "one hundred" goes whole.
TEST(VarniskFrame, NumberWordsAreStrippedWhole) {
  // Words that lead into a number, such as "these" or the article in "a hundred", go with it, and
  // "and" joins its parts. A bare "one" is no count: it stays in "one line", and in "one of fifty
  // prayers" only the fifty goes.
  for (const P& p : {P{"one hundred puns for you", "puns for you"},
                     P{"Enjoy two hundred and fifty quotes today", "Enjoy quotes today"},
                     P{"a hundred captions", "captions"},
                     P{"these twenty-five jokes", "jokes"},
                     P{"one thousand prayers", "prayers"},
                     P{"It takes one line.", "It takes one line."},
                     P{"one of fifty prayers", "one of prayers"}})
    EXPECT_EQ(vc::strip_counts(p.in), p.out) << p.in;
  // Sentence starts keep words with an inner capital as written.
  for (const P& p : {P{"iPhone owners laugh. eBay sellers too.", "iPhone owners laugh. eBay sellers too."},
                     P{"so true.\niOS users agree!", "So true.\niOS users agree!"},
                     P{"eBay? yes.", "eBay? Yes."}})
    EXPECT_EQ(vc::fix_sentence_caps(p.in), p.out) << p.in;
}

// A count is taken whole: digits in groups of three with their separator,
// and digits with the number word after them. A number is never cut inside,
// and one that is no count stays as written.
TEST(VarniskFrame, CountsAreStrippedWhole) {
  // Lead-ins like "over" and "more than" are removed with the number, and no-break blanks separate
  // thousands as plain ones do. A decimal counts only before a number word, so "1.5 million
  // wishes" is stripped and "2.5 jokes" is not. Unseparated digits are taken at four places ("2024
  // ideas") but not at five ("12345 ideas"), and a measure such as "years" keeps its number.
  for (const P& p :
       {P{"Here are 1,000 jokes for you.", "Here are jokes for you."},
        P{"over 10,000 captions", "captions"}, P{"Enjoy 1,000,000 puns today", "Enjoy puns today"},
        P{"more than 2,500+ short quotes", "short quotes"},
        P{"Read 1.000 blessings", "Read blessings"}, P{"Read 10 000 blessings", "Read blessings"},
        P{"Read 10\u00A0000 blessings", "Read blessings"},
        P{"Read 10\u202F000 blessings", "Read blessings"}, P{"2 hundred ideas", "ideas"},
        P{"Here are 3 thousand jokes.", "Here are jokes."}, P{"over 2 million prayers", "prayers"},
        P{"Share 1.5 million wishes", "Share wishes"},
        P{"about 2 hundred and fifty funny lines", "funny lines"},
        P{"A list of 2 dozen riddles", "riddles"}, P{"a million captions", "captions"},
        // No count: left as written, never cut inside.
        P{"1,00 jokes", "1,00 jokes"}, P{"1,0000 jokes", "1,0000 jokes"},
        P{"A 2.5 jokes average", "A 2.5 jokes average"}, P{"1,000-word lines", "1,000-word lines"},
        P{"in 1,000 years", "in 1,000 years"}, P{"12345 ideas", "12345 ideas"},
        P{"2024 ideas", "ideas"}, P{"Psalm 23 reminds us", "Psalm 23 reminds us"},
        P{"turned 30", "turned 30"}})
    EXPECT_EQ(vc::strip_counts(p.in), p.out) << p.in;
}

// The outbound paragraph comes only with a web link that has text.
TEST(VarniskFrame, OutboundLinkWithoutAUsableLinkIsNone) {
  testkit::FakeChat chat;
  // The rows cover a script address with and without quotes, an address without a scheme, a scheme
  // other than the web's, a link holding just an image and a link holding just blanks. An empty
  // string is the caller's sign that there is no paragraph to print.
  for (const char* reply :
       {"<p>For more, see <a href=javascript:alert(1)>the breed guide</a>.</p>",
        "<p>For more, see <a href=\"javascript:alert(1)\">the breed guide</a>.</p>",
        "<p>For more, see <a href=\"//www.akc.org/breeds/\">the breed guide</a>.</p>",
        "<p>For more, see <a href=\"ftp://files.akc.org/\">the breed guide</a>.</p>",
        "<p>See <a href=\"https://www.akc.org/\"><img src=\"https://www.akc.org/logo.png\"></a>.</p>",
        "<p>See <a href=\"https://www.akc.org/\">  </a> for more.</p>"}) {
    chat.reply(reply);
    EXPECT_EQ(vc::generate_outbound_link("k", MODEL, "S", "dog puns"), "") << reply;
  }
  // An unquoted web address is still a link.
  chat.reply("<p>See <a href=https://www.akc.org/breeds/>the breed guide</a>.</p>");
  // The tag is written anew and not copied: href comes out quoted, after the target and rel
  // attributes that the reply did not have.
  EXPECT_EQ(vc::generate_outbound_link("k", MODEL, "S", "dog puns"),
            "<p>See <a target=\"_blank\" rel=\"nofollow noopener noreferrer\" "
            "href=\"https://www.akc.org/breeds/\">the breed guide</a>.</p>");
}

TEST(VarniskFrame, StripCountsAndCaps) {
  // The noun after the number decides. "prayers" makes it a count, while "minutes", "turned 30"
  // and "40 of the best" leave it in place. Removal also tidies the gaps: runs of blanks shrink to
  // one and the blank before a full stop goes, but the empty line between paragraphs survives.
  for (const P& p :
       {P{"Here are 50 powerful night prayers for you.",
          "Here are powerful night prayers for you."},
        P{"over 50 puns", "puns"}, P{"this list of 40 prayers", "prayers"},
        P{"100+ dog puns", "dog puns"},
        P{"More than 100 short funny cat puns", "short funny cat puns"},
        P{"These three blessings", "blessings"}, P{"Psalm 23 reminds us", "Psalm 23 reminds us"},
        P{"5 minutes before bed", "5 minutes before bed"}, P{"turned 30", "turned 30"},
        P{"about 40 of the best short lines", "about 40 of the best short lines"},
        P{"12345 ideas", "12345 ideas"}, P{"2024 ideas", "ideas"},
        P{"It takes one line.", "It takes one line."}, P{"one of 50 prayers", "one of prayers"},
        P{"Dozens of jokes, hundreds of years", "jokes, years"},
        P{"A collection of 30 heartfelt birthday blessings .", "heartfelt birthday blessings."},
        P{"First   para.\n\nSecond para.", "First para.\n\nSecond para."},
        P{"eBay and WordPress", "eBay and WordPress"}})
    EXPECT_EQ(vc::strip_counts(p.in), p.out) << p.in;
  // Stripping a lead-in such as "A collection of 30" can leave a sentence with a small first
  // letter. This second pass repairs that, so it has to run after strip_counts.
  EXPECT_EQ(vc::fix_sentence_caps("heartfelt birthday blessings."),
            "Heartfelt birthday blessings.");
  EXPECT_EQ(vc::fix_sentence_caps("dog puns work. they do!"), "Dog puns work. They do!");
  EXPECT_EQ(vc::fix_sentence_caps("Try one, e.g. this one."), "Try one, e.g. This one.");
  // A line break starts a new sentence even without a full stop, so "next" is raised, while
  // "iPhone" in mid-sentence stays as written.
  EXPECT_EQ(vc::fix_sentence_caps("an iPhone line\nnext"), "An iPhone line\nNext");
}

TEST(VarniskFrame, IntroOnly) {
  // Once enough prose has been collected, the first rule, heading or list ends the introduction.
  // The opening here is longer than forty characters, so everything from "***" on is cut.
  EXPECT_EQ(
      vc::intro_only("A **bold** and *soft* opening that runs well past forty characters.\n***\n"
                     "### Short Inspirational Quotes for Business Social Media\n- one\n- two"),
      "A bold and soft opening that runs well past forty characters.");
  // Taken alone, a text that opens with a Markdown heading yields nothing. generate_list_intro
  // still returns the prose of such a reply, so the heading must be gone before this cut is
  // applied.
  EXPECT_EQ(vc::intro_only("# Heading\n\nA paragraph of prose that follows."), "");
  EXPECT_EQ(vc::intro_only("1. one\n2. two"), "");
  // An opener this short does not end the introduction. The heading line is dropped and the text
  // after it is joined on with a blank.
  EXPECT_EQ(vc::intro_only("Short opener.\n### Ideas\nMore text here."),
            "Short opener. More text here.");
  // An HTML heading is ordinary text to this function and stays in the result.
  EXPECT_EQ(vc::intro_only("<h2>Title</h2>\nProse here."), "<h2>Title</h2> Prose here.");
  // The fence lines go and the text between them stays, so a reply wrapped whole in a code block
  // is not lost.
  EXPECT_EQ(vc::intro_only("```\nA fenced reply that is long enough to stand alone here.\n```"),
            "A fenced reply that is long enough to stand alone here.");
  // A longer run of empty lines shrinks to one paragraph break.
  EXPECT_EQ(vc::intro_only("First paragraph is long enough for the cut.\n\n\n\nSecond."),
            "First paragraph is long enough for the cut.\n\nSecond.");
}

// The model's own heading lines go from a conclusion wherever they stand,
// and from an introduction before its text; the text around them stays.
TEST(VarniskFrame, TheModelsHeadingsGoAndTheTextStays) {
  // Both sentences run past forty characters, so the rule for short openers does not affect the
  // expected results.
  const std::string one = "Pick the pun that made you grin and send it to a friend today.";
  const std::string two = "Every section holds a different angle, so come back for the rest.";
  // The introductions below use the same struct, and there the second field holds the expected
  // introduction.
  struct Case {
    std::string reply;
    std::string conclusion;
  };
  // A heading may be Markdown, HTML, a line all in bold or a label ending in a colon, and a chatty
  // lead-in before it goes too. A refusal under a heading yields an empty text. "#dogpuns" has no
  // blank after its sign and stands inside a sentence, so it stays. Removing a heading keeps the
  // break around it: an empty line stays an empty line and a single newline stays single.
  const Case cases[] = {
      {"## Final Thoughts\n\n" + one, one},
      {"### Final Thoughts\n" + one, one},
      {one + "\n\n## One More Thing\n\n" + two, one + "\n\n" + two},
      {"# Wrapping Up\n" + one + "\n## Your Turn\n" + two, one + "\n" + two},
      {"<h2>Final Thoughts</h2>\n" + one, one},
      {"<H3 class=\"x\">Before You Go</H3>\n\n" + one, one},
      {"**Final Thoughts**\n\n" + one, one},
      {"Conclusion:\n" + one, one},
      {"Sure! Here's a conclusion for your listicle:\n\n## Final Thoughts\n\n" + one, one},
      {"## Final Thoughts\n\nI'm sorry, but I can't help with that.", ""},
      // What is no heading stays; a list after the text still ends it.
      {one + " Tag it #dogpuns.\n\n" + two, one + " Tag it #dogpuns.\n\n" + two},
      {one + "\n\n- Bacon me crazy\n- Fur real", one},
  };
  testkit::FakeChat chat;
  for (const Case& c : cases) {
    chat.reply(c.reply);
    // The function returns the heading and the body as a pair, and the reply shapes the second
    // part.
    EXPECT_EQ(vc::generate_conclusion("k", MODEL, "S", "dog puns", 12, {"A"}).second, c.conclusion)
        << c.reply;
  }
  // In the last row a heading after the text ends the introduction, and the list below goes with
  // it. In a conclusion the same kind of line is just removed and the text after it stays.
  const Case intros[] = {
      {"## Introduction\n\n" + one, one},
      {"**Why Dog Puns Work**\n" + one, one},
      {"Sure! Here's an intro:\n\n## Introduction\n\n" + one, one},
      {one + "\n\n## Funny Dog Puns for Kids\n\n- Bacon me crazy", one},
  };
  for (const Case& c : intros) {
    chat.reply(c.reply);
    EXPECT_EQ(vc::generate_list_intro("k", MODEL, "S", "dog puns", {"A"}, 12), c.conclusion)
        << c.reply;
  }
}

TEST(VarniskFrame, IntroConclusionPrompts) {
  testkit::FakeChat chat;
  vc::seed_rotation(1);
  // "these 50" is stripped and the next word raised, giving "Dog puns". "more than" in the second
  // paragraph stays, because no number follows it.
  chat.reply("these 50 dog puns are fun.\n\nThey really are, and more than words can say.");
  EXPECT_EQ(vc::generate_list_intro("k", MODEL, "S", "dog puns", {}, 50),
            "Dog puns are fun.\n\nThey really are, and more than words can say.");
  auto c = chat.last();
  EXPECT_EQ(c.max_tokens, 200);
  EXPECT_NE(c.user_prompt.find("the article's sections are: . Do NOT write those sections"),
            std::string::npos);
  // The first "50" in the prompt must be the one inside the quoted 'over 50', six characters after
  // its opening quote. If the list's own count stood earlier in the prompt, the positions would
  // differ. A missing phrase fails too, as npos plus 6 is not npos.
  EXPECT_EQ(c.user_prompt.find("50"), c.user_prompt.find("'over 50'") + 6);
  // An empty reply leaves the body empty, yet the heading is still chosen, since it comes from the
  // fixed list and not from the model.
  chat.reply("");
  const auto [heading, body] =
      vc::generate_conclusion("k", MODEL, "S", "dog puns", 50, {"A", "B", "C", "D", "E", "F"});
  EXPECT_TRUE(body.empty());
  const auto& hs = vc::CONCLUSION_HEADINGS();
  EXPECT_NE(std::find(hs.begin(), hs.end(), heading), hs.end());
  // Six sections are passed and five are named: F is left out, which keeps the prompt short for
  // articles with many facets.
  EXPECT_NE(chat.last().user_prompt.find("sections like: A, B, C, D, E.\n\nCLOSING ANGLE: "),
            std::string::npos);
  EXPECT_EQ(chat.last().max_tokens, 220);
}

TEST(VarniskFrame, OutboundLink) {
  testkit::FakeChat chat;
  // The refusal word is recognised in other casings and with text after it. A reply that merely
  // lacks a link gives the same empty result.
  for (const char* none : {"NONE", "none.", "None of these fit", "Just text, no link"}) {
    chat.reply(none);
    EXPECT_EQ(vc::generate_outbound_link("k", MODEL, "S", "dog puns"), "") << none;
  }
  chat.reply("See <a href=\"https://www.akc.org/\">the **AKC**</a> guide.");
  // A reply without a paragraph tag is wrapped in one, and the Markdown stars inside the link text
  // are removed.
  const std::string one = vc::generate_outbound_link("k", MODEL, "S", "dog puns");
  EXPECT_EQ(one,
            "<p>See <a target=\"_blank\" rel=\"nofollow noopener noreferrer\" "
            "href=\"https://www.akc.org/\">the AKC</a> guide.</p>");
  EXPECT_NE(one.find("nofollow"), std::string::npos);
  EXPECT_NE(one.find(">the AKC</a> guide.</p>"), std::string::npos) << one;
  chat.reply("<p>No link here.</p><p>See <a href=\"https://x.org\">x</a></p>");
  // The paragraph that carries the link is the one kept.
  EXPECT_EQ(vc::generate_outbound_link("k", MODEL, "S", "dog puns"),
            "<p>See <a target=\"_blank\" rel=\"nofollow noopener noreferrer\" "
            "href=\"https://x.org\">x</a></p>");
  // Script, handlers and other schemes never reach the page.
  chat.reply(
      "<p onclick=\"evil()\">Read <script>alert(1)</script><a href=\"javascript:alert(1)\">this</a> "
      "&amp; <a href=\"https://ok.org/a?b=1&amp;c=2\" onmouseover=\"x\">that</a></p>");
  // The first link has an address that is not allowed, but the paragraph is kept because the
  // second one is usable. Dropping the whole reply for one bad link would make the href check
  // below fail.
  const std::string safe = vc::generate_outbound_link("k", MODEL, "S", "dog puns");
  // This search also finds "javascript", so it covers both the script element and the scheme.
  EXPECT_EQ(safe.find("script"), std::string::npos) << safe;
  EXPECT_EQ(safe.find("javascript"), std::string::npos) << safe;
  EXPECT_EQ(safe.find("onclick"), std::string::npos) << safe;
  EXPECT_EQ(safe.find("onmouseover"), std::string::npos) << safe;
  // The ampersand in the address must come out escaped exactly once. A second pass of escaping
  // would turn it into "&amp;amp;".
  EXPECT_NE(safe.find("href=\"https://ok.org/a?b=1&amp;c=2\""), std::string::npos) << safe;
}

TEST(VarniskFrame, NavNote) {
  // The note is a uniform pick from the generator seeded with the topic
  // (seeded_random), so every platform and run gives these same notes.
  const auto& notes = vc::NAV_NOTES();
  // Pins hold an index and not the text, so rewording a note leaves them valid. Changing how many
  // notes there are may alter the draw, and these indexes would then need new values.
  struct Pin {
    const char* seed;
    std::size_t index;
  };
  // Reference values of that generator: MT19937 seeded with the topic's
  // bytes and their digest, three bits drawn until they are below seven.
  const Pin pins[] = {{"dog puns", 4},      {"50th birthday wishes", 3},
                      {"prayers for mom", 4}, {"a", 2},
                      {"ideas de cumpleaños para mamá", 1}, {"猫のダジャレ", 2}};
  for (const Pin& p : pins)
    EXPECT_EQ(vc::pick_nav_note(p.seed), notes.at(p.index)) << p.seed;
  // Without a seed no particular note can be expected, so the check is just that the result is one
  // of the list.
  EXPECT_NE(std::find(notes.begin(), notes.end(), vc::pick_nav_note()), notes.end());
}

}  // namespace
