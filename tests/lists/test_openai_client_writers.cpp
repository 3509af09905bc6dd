// The style-prompt toggles, and the section writers of product-roundup
// articles through a fake chat: labelled replies complete, with labels
// missing, and empty.
#include <gtest/gtest.h>

#include "fake_chat.h"
#include "lists/openai_client.h"
#include "support/dates.h"
#include "support/timing.h"

namespace {

using namespace openai_client;
using testkit::FakeChat;

// ---- style toggles -------------------------------------------------------------------

TEST(StylePrompt, ToggleTable) {
  // Written out here instead of read from the preset table, so that a change of a preset's wording
  // shows up as a failure.
  const std::string casual =
      "Write in a relaxed, casual, conversational tone, like chatting with a friend.";
  const std::string technical =
      "Write in a precise, detail-oriented, technically rigorous tone for an informed audience.";
  // The base is trimmed and the preset's sentence follows after a blank line; with an empty base
  // the sentence stands alone, without leading line breaks. Preset names must match exactly, so
  // "casual" and the unknown "Pirate" leave the base unchanged.
  struct Case {
    std::string base;
    StyleOptions options;
    std::string result;
  } cases[] = {
      {"", {.voice_preset = "Custom (use my style prompt only)"}, ""},
      {"  Be brief.\n", {.voice_preset = "Casual"}, "Be brief.\n\n" + casual},
      {"", {.voice_preset = "Technical"}, technical},
      {"Base", {.voice_preset = "casual"}, "Base"},
      {"Base", {.voice_preset = "Pirate"}, "Base"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_effective_style_prompt(c.base, c.options), c.result) << c.options.voice_preset;
}

TEST(StylePrompt, EveryToggleOnKeepsTheOrder) {
  const std::string out = build_effective_style_prompt(
      "Base", {.voice_preset = "Friendly", .nuke_ai_words = true, .enable_literary_devices = true});
  const std::string ban =
      "Never use any of these overused, telltale-AI-sounding words or phrases: \"delve\", "
      "\"tapestry\", ";
  // Each fragment spans the joint between two parts, so finding them proves the order as well as
  // the presence: base, voice, literary devices, then the word ban.
  const auto parts = std::vector<std::size_t>{
      out.find("Base\n\nWrite in a warm, friendly, approachable tone.\n\nWhere it fits naturally"),
      out.find("not in every sentence.\n\n" + ban)};
  EXPECT_EQ(parts[0], 0u);
  EXPECT_NE(parts[1], std::string::npos);
  // The leading comma ties this to the end of the word list, so it also fixes the last two entries
  // and the sentence that closes the ban.
  EXPECT_NE(out.find(", \"stands out\", \"a world of\". If you'd naturally reach for one of these, "
                     "use a simpler, more direct, more human alternative instead."),
            std::string::npos);
  EXPECT_EQ(out.back(), '.');
}

// What the tables drive: each voice preset adds exactly its sentence (the
// custom one nothing), and the ban names every cliche word, quoted, once.
TEST(StylePrompt, EveryPresetAndEveryClicheWordReachesThePrompt) {
  // Stops the test here if the table is empty, because front() on an empty container is undefined.
  ASSERT_FALSE(VOICE_PRESETS.empty());
  EXPECT_EQ(VOICE_PRESETS.front().first, "Custom (use my style prompt only)");
  for (const auto& [name, sentence] : VOICE_PRESETS)
    EXPECT_EQ(build_effective_style_prompt("Base", {.voice_preset = name}),
              sentence.empty() ? "Base" : "Base\n\n" + sentence)
        << name;
  // With an empty base and no preset, the result holds the ban alone, so the counts below cannot
  // be upset by other text.
  const std::string ban = build_effective_style_prompt("", {.nuke_ai_words = true});
  ASSERT_FALSE(AI_CLICHE_WORDS.empty());
  for (const auto& w : AI_CLICHE_WORDS) {
    // The quotation marks are part of the search, so a word that also occurs inside a longer
    // phrase is not counted twice.
    const std::string quoted = "\"" + w + "\"";
    const auto at = ban.find(quoted);
    EXPECT_NE(at, std::string::npos) << w;
    // If the word was missing, at + 1 wraps round to 0 and this search finds nothing either, so
    // only the check above reports it.
    EXPECT_EQ(ban.find(quoted, at + 1), std::string::npos) << w;
  }
  // The ban is off by default.
  EXPECT_EQ(build_effective_style_prompt("", {}).find("delve"), std::string::npos);
}

// ---- product write-ups -----------------------------------------------------------------

const std::vector<std::string> kLabels = {"SPF", "Texture", "Size"};

TEST(Writeup, PromptForTheTopProduct) {
  FakeChat chat;
  // The test reads only the prompt, and an empty reply is parsed into defaults without an error.
  chat.reply("");
  // The empty list is the product's feature bullets, 1 is its rank, and the last list holds the
  // verdict tags other products have already taken.
  generate_product_writeup("gw", FakeChat::MODEL, "STYLE", "sunscreens", {.title = "SunCo SPF 50"},
                           {}, 1, kLabels, {"Best Value", "Top Pick"});
  const auto call = chat.last();
  EXPECT_EQ(call.system_prompt, "STYLE");
  EXPECT_EQ(call.max_tokens, 650);
  EXPECT_DOUBLE_EQ(call.temperature, 0.85);
  const std::string& p = call.user_prompt;
  // Rank 1 adds the paragraph on the top-ranked product, and an empty feature list is shown as
  // "(none scraped)" so that its heading is not left bare.
  EXPECT_EQ(p.rfind("Write content for #1 in a 'sunscreens' roundup.\n\nRaw Amazon product title: "
                    "SunCo SPF 50\nScraped feature bullets (may be empty):\n(none scraped)\n\nThis "
                    "is the #1 / top-ranked product",
                    0),
            0u);
  EXPECT_NE(p.find("the category).\n\nAvoid reusing any of these verdict tags already used "
                   "elsewhere in this article: Best Value, Top Pick.\n\nRespond in EXACTLY"),
            std::string::npos);
  // The count in the sentence is that of the labels passed in, so it has to agree with the list
  // checked next.
  EXPECT_NE(p.find("of these 3 labels"), std::string::npos);
  EXPECT_NE(p.find("filled-in labels.)\n- SPF\n- Texture\n- Size\n\nEXTRA_FEATURES:"),
            std::string::npos);
  EXPECT_NE(p.find(FORMAT_RULES), std::string::npos);  // the format rules stay on
}

// At rank 2 and with no tags taken, both optional paragraphs disappear together with their blank
// lines: "Respond in EXACTLY" follows the last bullet after a single blank line.
TEST(Writeup, PromptForALaterProduct) {
  FakeChat chat;
  chat.reply("");
  generate_product_writeup("gw", FakeChat::MODEL, "", "grinders", {.title = "G"}, {"Burr", "Quiet"},
                           2, kLabels, {});
  const std::string p = chat.last().user_prompt;
  EXPECT_NE(p.find("(may be empty):\n- Burr\n- Quiet\n\nRespond in EXACTLY"), std::string::npos);
  EXPECT_EQ(p.find("top-ranked"), std::string::npos);
  EXPECT_EQ(p.find("Avoid reusing"), std::string::npos);
}

// Section labels are found without regard to case and leading blanks, and a section runs until the
// next label. The reply mixes good lines with ones that must be skipped, so each expectation below
// shows a different rule of the parser.
TEST(Writeup, ParsesACompleteReply) {
  const std::string reply =
      "CLEAN_TITLE: SunCo Mineral SPF 50\n"
      "  verdict: Sensitive Skin Essential\n"
      "ANALYSIS: First line.\n"
      "Second line.\n"
      "\n"
      "Second paragraph.\n"
      "PROS:\n"
      "- Light\n"
      "no hyphen ignored\n"
      "---\n"
      "- Third\n"
      "- Fourth\n"
      "SPEC_VALUES: dropped\n"
      "- SPF: 50: broad\n"
      "texture: creamy\n"
      "Texture: Creamy\n"
      "Colour: white\n"
      "EXTRA_FEATURES:\n"
      "- Reef safe\n";
  const ProductWriteup w = parse_writeup(reply, kLabels);
  EXPECT_EQ(w.clean_title, "SunCo Mineral SPF 50");
  EXPECT_EQ(w.verdict, "Sensitive Skin Essential");
  // The analysis keeps its own line breaks and the empty line between paragraphs, but not the
  // break before PROS.
  EXPECT_EQ(w.analysis, "First line.\nSecond line.\n\nSecond paragraph.");
  // Only lines that start with a hyphen count. "---" is one of them and becomes an empty entry
  // once its hyphens are gone, so it uses up a place: with a limit of three, "Fourth" is cut.
  EXPECT_EQ(w.pros, (std::vector<std::string>{"Light", "", "Third"}));
  using P = std::pair<std::string, std::string>;
  // The result follows the order of kLabels, not that of the reply. A line is split at its first
  // colon, which keeps "50: broad" whole, and it needs no hyphen. Text on the SPEC_VALUES line
  // itself is dropped, Colour is not a requested label, and Size, which the reply lacks, is
  // present with an empty value.
  EXPECT_EQ(w.spec_values,
            (std::vector<P>{{"SPF", "50: broad"}, {"Texture", "Creamy"}, {"Size", ""}}));
  // Short lists are filled up with empty strings to three entries, so a caller can rely on the
  // length.
  EXPECT_EQ(w.extra_features, (std::vector<std::string>{"Reef safe", "", ""}));
}

// A label wrapped in bold marks is not recognised, so the third reply is treated like plain prose.
// The verdict is the one field with a default text; the others come back empty but in full length.
TEST(Writeup, MissingAndDecoratedLabelsGiveDefaults) {
  for (const std::string& reply :
       {std::string(""), std::string("Just some prose."), std::string("**VERDICT:** Bold\n")}) {
    const ProductWriteup w = parse_writeup(reply, kLabels);
    EXPECT_EQ(w.clean_title, "");
    EXPECT_EQ(w.verdict, "Solid Choice");
    EXPECT_EQ(w.analysis, "");
    EXPECT_EQ(w.pros, (std::vector<std::string>{"", "", ""}));
    // One entry per requested label, even when the reply has none.
    EXPECT_EQ(w.spec_values.size(), 3u);
    for (const auto& [label, value] : w.spec_values) EXPECT_EQ(value, "");
    EXPECT_EQ(w.extra_features, (std::vector<std::string>{"", "", ""}));
  }
  // A header label ends the analysis; a later VERDICT replaces the first and
  // the lines after it are ignored.
  const ProductWriteup w =
      parse_writeup("ANALYSIS:\nText\nVERDICT: One\nignored\nVERDICT: Two\nCLEAN_TITLE: T", {});
  EXPECT_EQ(w.analysis, "Text");
  EXPECT_EQ(w.verdict, "Two");
}

// Pieces go to products by position and the number in the marker is ignored: the piece marked 7
// goes to the second product. Markers may differ in case, inner spacing and outer blanks. Verdicts
// are compared without case, so "top pick" clashes with "Top Pick" and becomes "top pick 2",
// keeping its own spelling.
TEST(Writeup, CombinedModeSplitsByMarkerAndMakesVerdictsUnique) {
  FakeChat chat;
  chat.reply(
      "=== product 1 ===\nVERDICT: Top Pick\nCLEAN_TITLE: A\n"
      "===PRODUCT 7===\nVERDICT: top pick\n"
      "  ===PRODUCT 3===  \nVERDICT: Top Pick\n");
  const std::vector<ProductListing> products = {
      {.title = "a"}, {.title = "b"}, {.title = "c"}, {.title = "d"}, {.title = "e"}};
  const auto out = generate_all_writeups_combined("gw", FakeChat::MODEL, "", "mugs", products,
                                                  {{"x"}, {}, {}}, kLabels);
  // Five products give five write-ups although the reply holds three pieces. This is an ASSERT
  // because out[0] is read below.
  ASSERT_EQ(out.size(), 5u);
  std::vector<std::string> verdicts;
  for (const auto& w : out) verdicts.push_back(w.verdict);
  // The last two products have no piece and both start from "Solid Choice", so the default goes
  // through the same numbering as the verdicts of the model.
  EXPECT_EQ(verdicts, (std::vector<std::string>{"Top Pick", "top pick 2", "Top Pick 3",
                                                "Solid Choice", "Solid Choice 2"}));
  EXPECT_EQ(out[0].clean_title, "A");

  const auto call = chat.last();
  // 700 tokens for each of the five products, still under the upper limit tested below.
  EXPECT_EQ(call.max_tokens, 3500);
  const std::string& p = call.user_prompt;
  EXPECT_EQ(p.rfind("Write roundup content for ALL 5 products in a 'mugs' roundup.\n\nPRODUCT 1 "
                    "(this is the #1 top-ranked product):\n  Raw Amazon title: a\n  Feature "
                    "bullets:\n  - x\n\nPRODUCT 2:\n  Raw Amazon title: b\n  Feature bullets:\n  "
                    "(none scraped)\n\nPRODUCT 3:",
                    0),
            0u);
  EXPECT_EQ(p.find("PRODUCT 4:"), std::string::npos);  // only the paired products are listed
  EXPECT_NE(p.find("placeholders)\n- SPF\n- Texture\n- Size\nEXTRA_FEATURES:"), std::string::npos);
}

// The greeting before the first marker takes the first position, so the first product gets the
// defaults and the piece marked 1 moves to the second product.
TEST(Writeup, CombinedModeTextBeforeTheFirstMarkerIsAPiece) {
  FakeChat chat;
  chat.reply("Sure! Here they are.\n===PRODUCT 1===\nVERDICT: Real\n");
  const auto out = generate_all_writeups_combined("gw", FakeChat::MODEL, "", "mugs",
                                                  {{.title = "a"}, {.title = "b"}}, {{}, {}}, {});
  EXPECT_EQ(out[0].verdict, "Solid Choice");
  EXPECT_EQ(out[1].verdict, "Real");
}

// The limit grows by 700 a product and stops at 4000: one product gives 700, while six would need
// 4200 and are held at 4000, like nine.
TEST(Writeup, CombinedModeTokenLimits) {
  for (const auto& [count, limit] :
       std::vector<std::pair<int, int>>{{1, 700}, {6, 4000}, {9, 4000}}) {
    FakeChat chat;
    chat.reply("");
    std::vector<ProductListing> products(static_cast<std::size_t>(count), {.title = "p"});
    generate_all_writeups_combined("gw", FakeChat::MODEL, "", "k", products, {}, {});
    EXPECT_EQ(chat.last().max_tokens, limit) << count;
  }
}

// A failed request is thrown on as a ChatError, so it cannot be mistaken for an empty reply, which
// gives a default write-up.
TEST(Writeup, AFailedCallReachesTheCaller) {
  FakeChat chat;
  chat.fail(403);
  EXPECT_THROW(
      generate_product_writeup("gw", FakeChat::MODEL, "", "k", {.title = "t"}, {}, 1, {}, {}),
      ChatError);
}

// ---- introduction and key takeaways -------------------------------------------------------

TEST(Intro, OneAngleAndNoProductNames) {
  FakeChat chat;
  chat.reply("  An intro **with** markup.\n");
  // The chat back-end trims the reply; the writer adds nothing to it.
  EXPECT_EQ(generate_intro("gw", FakeChat::MODEL, "S", "dog beds", {"Secret Bed 3000"}),
            "An intro **with** markup.");
  // The bold marks survived above: unlike the key-value writers further down, the introduction is
  // returned without removing markup.
  const auto call = chat.last();
  EXPECT_EQ(call.max_tokens, 180);
  EXPECT_DOUBLE_EQ(call.temperature, 1.0);
  // The product names are an argument of the writer but do not reach the prompt.
  EXPECT_EQ(call.user_prompt.find("Secret Bed"), std::string::npos);
  EXPECT_EQ(call.user_prompt.rfind("Write a short, engaging introduction (about 45-70 words, 2-4 "
                                   "short paragraphs) for a product roundup article about \"dog "
                                   "beds\".\n\nOPENING ANGLE FOR THIS ARTICLE: ",
                                   0),
            0u);
  // The test does not know which angle is used, so it tries the whole table and counts the hits.
  // The blank line after the angle is part of the search, so an angle that merely begins like
  // another is not counted.
  int angles = 0;
  for (auto a : INTRO_ANGLES)
    if (call.user_prompt.find("ANGLE FOR THIS ARTICLE: " + std::string(a) + "\n\n") !=
        std::string::npos)
      ++angles;
  EXPECT_EQ(angles, 1);
  // The banned phrases come from the shared constant, and the format rules are joined directly to
  // the last sentence, without a separator added here.
  EXPECT_NE(call.user_prompt.find("close variants of them: " + BANNED_LIST_PHRASES +
                                  ".\n- Avoid "
                                  "starting with 'Are you' or 'Looking for'." +
                                  FORMAT_RULES),
            std::string::npos);
}

// Only hyphen lines become items, with all their leading hyphens removed, so "---" gives an empty
// item and "-- b" gives "b". Seven bullets are cut to five. If no line has a hyphen, the whole
// reply becomes a single item, which is why stars and numbers stay in the text and an empty reply
// gives one empty string instead of an empty list.
TEST(KeyTakeaways, ReplyTable) {
  struct Case {
    std::string reply;
    std::vector<std::string> items;
  } cases[] = {
      {"- a\n- b\n- c\n- d\n- e\n- f\n- g", {"a", "b", "c", "d", "e"}},
      {"Intro\n  - a\n---\n-- b", {"a", "", "b"}},
      {"* a\n1. b", {"* a\n1. b"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    FakeChat chat;
    chat.reply(c.reply);
    EXPECT_EQ(generate_key_takeaways("gw", FakeChat::MODEL, "", "mugs", {{.title = "M1"}}), c.items)
        << c.reply;
  }
  FakeChat chat;
  chat.reply("- x");
  generate_key_takeaways("gw", FakeChat::MODEL, "", "mugs", {});
  // With no products the list is empty text, and the line breaks around it remain, which gives
  // three in a row before "Each".
  EXPECT_EQ(chat.last().user_prompt.rfind("Write exactly 5 'Key Takeaways' bullet points for a "
                                          "'mugs' roundup covering these products:\n\n\nEach",
                                          0),
            0u);
  EXPECT_EQ(chat.last().max_tokens, 300);
}

// ---- buying guide and FAQ -------------------------------------------------------------------

TEST(Blocks, ParseTable) {
  using R = std::vector<std::pair<std::string, std::string>>;
  // Keys are matched without case at the start of a line; the lines after a key join its value
  // with single spaces, and text before the first key is ignored. A line of exactly "===", blanks
  // aside, closes a block, and the end of the reply closes the last one. A block without a heading
  // is dropped, while one without a body is kept with an empty body. Without a separator a
  // repeated key replaces the earlier value, so A and a give way to B and "b tail".
  struct Case {
    const char* name;
    std::string reply;
    R records;
  } cases[] = {
      {"closed blocks",
       "HEADING: A\nBODY: a\n===\nHEADING: B\nBODY: b\n===\n",
       {{"A", "a"}, {"B", "b"}}},
      {"last block unclosed",
       "HEADING: A\nBODY: a\n===\nHeading: B\nbody: b",
       {{"A", "a"}, {"B", "b"}}},
      {"body without heading; heading without body", "BODY: x\n===\nHEADING: H\n===", {{"H", ""}}},
      {"no separators keep the last of each",
       "HEADING: A\nBODY: a\nmore\nHEADING: B\nBODY: b\ntail",
       {{"B", "b tail"}}},
      {"paragraphs joined by blanks",
       "Intro text\nHEADING: A\nBODY: one\n\ntwo\n  ===  ",
       {{"A", "one two"}}},
      {"other separators are text", "HEADING: A\nBODY: a\n====\n---\n===", {{"A", "a ==== ---"}}},
      {"decorated keys are text",
       "HEADING: A\n**BODY:** b\n1. HEADING: X",
       {{"A **BODY:** b 1. HEADING: X", ""}}},
      {"empty", "", {}},
      {"free prose", "Here are some tips.\nBuy good ones.", {}},
  };
  // The key names are arguments, so the same parser can read other pairs of labels.
  for (const auto& c : cases)
    EXPECT_EQ(parse_blocks(c.reply, "HEADING", "BODY"), c.records) << c.name;
}

// Both writers use the block format but with their own keys, so each reply here is labelled for
// one of them. The results are checked for size first because the first element is read directly.
TEST(Blocks, WritersSendTheirPromptsAndReadTheirKeys) {
  FakeChat chat;
  chat.reply("HEADING: Size\nBODY: Measure.\n===");
  const auto guide = generate_buying_guide("gw", FakeChat::MODEL, "S", "kids' shoes");
  ASSERT_EQ(guide.size(), 1u);
  EXPECT_EQ(guide[0].heading, "Size");
  EXPECT_EQ(guide[0].body, "Measure.");
  auto call = chat.last();
  EXPECT_EQ(call.max_tokens, 1400);
  EXPECT_DOUBLE_EQ(call.temperature, 0.8);
  // The topic is put between single quotes as it is; an apostrophe in it is not escaped.
  EXPECT_EQ(call.user_prompt.rfind("Write a buying guide section for a 'kids' shoes' roundup", 0),
            0u);
  EXPECT_NE(call.user_prompt.find("(repeat the HEADING / BODY / === pattern for each factor)" +
                                  FORMAT_RULES),
            std::string::npos);

  // The same fake serves the second writer: the new reply takes the place of the old one, and call
  // is read again afterwards.
  chat.reply("QUESTION: Why?\nANSWER: Because.\n===\n");
  const auto faq = generate_faq("gw", FakeChat::MODEL, "S", "mugs");
  ASSERT_EQ(faq.size(), 1u);
  EXPECT_EQ(faq[0].question, "Why?");
  EXPECT_EQ(faq[0].answer, "Because.");
  call = chat.last();
  EXPECT_EQ(call.max_tokens, 1200);
  EXPECT_EQ(call.user_prompt.rfind("Write 5 frequently asked questions (with answers) for a 'mugs' "
                                   "roundup article.",
                                   0),
            0u);
}

// ---- spec labels and SEO meta ---------------------------------------------------------------

TEST(SpecSchema, ReplyTable) {
  // Blank lines are dropped first, then hyphens, stars and blanks are stripped from both ends of
  // each remaining line. A line of nothing but such marks therefore stays as an empty label, and a
  // number such as "1." is kept as text. At most six labels are taken: of a to h, g and h are left
  // out. The default list is used only when the reply has no text at all.
  struct Case {
    std::string reply;
    std::vector<std::string> labels;
  } cases[] = {
      {"- SPF Protection\n**Texture**\n\nFinish *", {"SPF Protection", "Texture", "Finish"}},
      {"a\nb\nc\nd\ne\nf\ng\nh", {"a", "b", "c", "d", "e", "f"}},
      {"A\n- * -\n1. B", {"A", "", "1. B"}},
      {"", {"Type", "Material", "Size", "Durability", "Ease of Use", "Value"}},
      {"\n  \n", {"Type", "Material", "Size", "Durability", "Ease of Use", "Value"}},
  };
  for (const auto& c : cases) {
    FakeChat chat;
    chat.reply(c.reply);
    EXPECT_EQ(generate_spec_schema("gw", FakeChat::MODEL, "", "sunscreen"), c.labels) << c.reply;
    EXPECT_EQ(chat.last().max_tokens, 100);
    EXPECT_DOUBLE_EQ(chat.last().temperature, 0.6);
  }
}

// The fallback title and the prompt both contain the current year, so the tests run on a fixed
// clock and compare against the year worked out from it.
class SeoMetaTest : public ::testing::Test {
 protected:
  FakeChat chat;
  std::string year;
  void SetUp() override {
    // The year comes from the injected clock: mid-2031 in every time zone.
    Environment env = environment();
    // Starting from the current environment and replacing only the clock leaves its other settings
    // as they were.
    env.clock = [] { return 1'940'000'000.0; };
    set_environment(env);
    // Formatted from the same instant in local time, so the expected year is derived the way a
    // date on the page would be and no literal year is needed in the tables.
    year = dates::format(1'940'000'000.0, "%Y", dates::Zone::local);
  }
};

// A label that is present but empty differs from a missing one: "TITLE:" gives an empty title,
// while no TITLE line gives the built-in title. That title does not repeat "Best" when the keyword
// already begins with it. Only the first colon separates, so "7 Best Dog Beds: Tested Picks" stays
// whole, and the last of two TITLE lines wins. A missing description is left empty.
TEST_F(SeoMetaTest, ReplyTable) {
  struct Case {
    std::string keyword;
    std::string reply;
    SeoMeta result;
  } cases[] = {
      {"dog beds",
       "  title: 7 Best Dog Beds: Tested Picks\nMETA: **Find** the best.",
       {"7 Best Dog Beds: Tested Picks", "Find the best."}},
      {"dog beds", "TITLE: First\nTITLE: Second\nmeta: m", {"Second", "m"}},
      {"dog beds", "TITLE:\nMETA: m", {"", "m"}},
      {"dog beds", "Nothing labelled", {"7 Best Dog Beds in " + year, ""}},
      {"best dog beds", "", {"7 Best Dog Beds in " + year, ""}},
  };
  for (const auto& c : cases) {
    chat.reply(c.reply);
    // 7 is the number of products, which is used in the prompt and in the built-in title.
    const SeoMeta m = generate_seo_meta("gw", FakeChat::MODEL, "", c.keyword, 7);
    EXPECT_EQ(m.title, c.result.title) << c.reply;
    EXPECT_EQ(m.meta, c.result.meta) << c.reply;
  }
  // This is the call of the table's last row, so the prompt below names "best dog beds"; a row
  // added at the end would change it.
  const auto call = chat.last();
  EXPECT_EQ(call.max_tokens, 150);
  EXPECT_DOUBLE_EQ(call.temperature, 0.7);
  // The year appears twice, as a requirement and in the sample pattern. {Keyword} is literal text
  // for the model and is not filled in.
  EXPECT_EQ(call.user_prompt.rfind("For a product roundup article targeting the keyword 'best dog "
                                   "beds', which reviews exactly 7 products, write:\n1. An SEO "
                                   "title, under 60 characters, that includes the number 7 and "
                                   "the year " +
                                       year + ", following a pattern like '7 Best {Keyword} in " +
                                       year + "' (adjust",
                                   0),
            0u);
  EXPECT_NE(call.user_prompt.find("different year.\n2. A meta description"), std::string::npos);
  EXPECT_NE(call.user_prompt.find("TITLE: <title>\nMETA: <meta description>" + FORMAT_RULES),
            std::string::npos);
}

TEST_F(SeoMetaTest, WithoutTheYear) {
  // An empty reply forces the built-in title, so one call shows the effect of the option on both
  // the title and the prompt.
  chat.reply("");
  const SeoMeta m =
      generate_seo_meta("gw", FakeChat::MODEL, "", "dog beds", 5, {.include_year = false});
  EXPECT_EQ(m.title, "5 Best Dog Beds");
  const std::string p = chat.last().user_prompt;
  // The year must be absent from the whole prompt, the sample pattern included, or the model could
  // copy it into the title.
  EXPECT_EQ(p.find(year), std::string::npos);
  EXPECT_NE(p.find("pattern like '5 Best {Keyword}' (adjust"), std::string::npos);
  // Leaving the year out is not enough by itself: the prompt also states the ban in words, where
  // the other form demands the year.
  EXPECT_NE(p.find("Do NOT include a year anywhere in the title.\n2. A meta"), std::string::npos);
}

}  // namespace
