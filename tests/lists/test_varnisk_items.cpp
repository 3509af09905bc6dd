// Facet derivation, the model-reply readers and facet item generation,
// through a fake chat on loopback.
#include <gtest/gtest.h>

#include <span>

#include "fake_chat.h"
#include "lists/varnisk_client.h"
#include "research/serp_client.h"

namespace vc = varnisk_client;

namespace {

constexpr const char* KEY = "key";
const std::string MODEL = testkit::FakeChat::MODEL;

TEST(VarniskReaders, HeadTermAndFence) {
  EXPECT_EQ(vc::head_term("100+ Dog Puns"), "Dog Puns");
  EXPECT_EQ(vc::head_term("25 Prayers for Your Boyfriend"), "Prayers for Your Boyfriend");
  EXPECT_EQ(vc::head_term(" 50 + cat jokes "), "cat jokes");
  EXPECT_EQ(vc::head_term("Top 10 Dog Puns"), "Top 10 Dog Puns");
  EXPECT_EQ(vc::head_term("2024"), "2024");
  EXPECT_EQ(vc::head_term("100+"), "100+");
  EXPECT_EQ(vc::head_term(""), "");
  EXPECT_EQ(vc::strip_code_fence("```json\n[1]\n```"), "[1]");
  EXPECT_EQ(vc::strip_code_fence("```JSON\n[1]\n```\n"), "[1]");
  EXPECT_EQ(vc::strip_code_fence("  [1]  "), "[1]");
  EXPECT_EQ(vc::strip_code_fence("Here: ```[1]"), "Here: ```[1]");
}

TEST(VarniskReaders, Salvage) {
  const std::string cut =
      "```json\n[{\"name\": \"Puns {with} braces\", \"vocabulary\": \"say \\\"hi\\\"\"},\n"
      " {\"name\": \"Second\", \"inner\": {\"name\": \"nested\"}},\n"
      " {\"name\": \"\"}, {\"vocabulary\": \"x\"}, {\"name\": \"Trailing comma\",},\n"
      " {\"name\": \"Broken\" \"vocabulary\": \"x\"},\n"
      " {\"name\": \"Third\", \"content\": \"Keep your social med";
  const auto got = vc::salvage_json_objects(cut);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["name"], "Puns {with} braces");
  EXPECT_EQ(got[0]["vocabulary"], "say \"hi\"");
  EXPECT_EQ(got[1]["inner"]["name"], "nested");
  EXPECT_EQ(got[2]["name"], "Trailing comma") << "a trailing comma is read as absent";
  EXPECT_TRUE(vc::salvage_json_objects("} {\"name\": \"After\"}").empty());
  EXPECT_TRUE(vc::salvage_json_objects("").empty());
  // Nesting past the JSON reader's depth limit is skipped, not a crash.
  std::string deep = "{\"name\": \"deep\", \"x\": " + std::string(5000, '[') +
                     std::string(5000, ']') + "} {\"name\": \"ok\"}";
  const auto d = vc::salvage_json_objects(deep);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0]["name"], "ok");
}

TEST(VarniskReaders, ParseObject) {
  EXPECT_EQ(vc::parse_json_object("Here you go: {\"A\": [1]} Hope it helps"),
            Json::parse("{\"A\": [1]}"));
  EXPECT_EQ(vc::parse_json_object("```json\n{\"A\": 1}\n```"), Json::parse("{\"A\": 1}"));
  EXPECT_EQ(vc::parse_json_object("```JSON\n{\"A\": 1}\n```"), Json::parse("{\"A\": 1}"));
  for (const char* empty : {"[{\"A\": 1}]", "\"text\"", "{\"A\": [1, 2", "", "   "})
    EXPECT_EQ(vc::parse_json_object(empty), Json::object()) << empty;
}

// Hostile replies, generated: deep nesting, runs of commas, endless strings
// and escapes, a wall of chatter, one long line of a script without blanks.
// Every reader gives an answer (or none) without failing.
TEST(VarniskReaders, HostileRepliesAreReadWithoutFailing) {
  std::string commas = "[\"a\"";
  for (int i = 0; i < 100000; ++i) commas += " ,";
  commas += "]";
  std::string chatter;
  for (int i = 0; i < 20000; ++i) chatter += "Sure! Here are 3 dog puns for this section:\n";
  std::string cjk;
  for (int i = 0; i < 50000; ++i) cjk += "\xE7\x8A\xAC\xE3\x81\x8C";
  const std::string replies[] = {
      std::string(200000, '['),
      "{" + std::string(200000, '{'),
      "[\"" + std::string(200000, '\\'),
      "{\"a\": [\"" + std::string(200000, 'x'),
      commas,
      std::string(100000, ',') + "]",
      chatter,
      cjk,
      "[" + std::string(100000, '"'),
  };
  for (const auto& r : replies) {
    EXPECT_TRUE(vc::parse_json_object(r).is_object());
    if (const auto a = vc::parse_json_array(r)) {
      EXPECT_TRUE(a->is_array());
    }
    vc::salvage_json_objects(r);
    vc::read_json(r);
    vc::framing_reply(r);
    vc::clean_facet_name(r);
    EXPECT_GE(vc::count_words(r), 0);
  }
  EXPECT_EQ(vc::count_words(cjk), 100000);
  EXPECT_EQ(vc::parse_json_array(commas), std::nullopt) << "a run of commas is no array";
  std::vector<std::string> lines(20000, "Sure! Here are 3 dog puns for this section:");
  EXPECT_TRUE(vc::answer_lines(lines).empty());
}

const char* FACETS_JSON =
    "[{\"name\": \" Funny Dog Puns About Food \", \"vocabulary\": \"bacon, treats\", \"avoid\": "
    "\"bark\"}, {\"name\": \"Short Dog Puns\", \"vocabulary\": 7}, {\"name\": \"\"}]";

TEST(VarniskFacets, DerivesFromReplyAndPrompt) {
  testkit::FakeChat chat;
  chat.reply(std::string("```json\n") + FACETS_JSON + "\n```");
  const auto facets = vc::derive_facets(KEY, MODEL, "STYLE", "100+ dog puns", 10);
  ASSERT_EQ(facets.size(), 2u);
  EXPECT_EQ(facets[0], (vc::ListFacet{"Funny Dog Puns About Food", "bacon, treats", "bark"}));
  EXPECT_EQ(facets[1], (vc::ListFacet{"Short Dog Puns", "7", ""}));
  const auto call = chat.last();
  EXPECT_EQ(call.system_prompt, "STYLE");
  EXPECT_EQ(call.max_tokens, 1500);
  EXPECT_DOUBLE_EQ(call.temperature, 0.9);
  const std::string& p = call.user_prompt;
  EXPECT_EQ(p.rfind("Topic: \"100+ dog puns\"\nHead term (the thing being listed): \"dog puns\"\n"
                    "Break this topic into exactly 10 DISTINCT facets.",
                    0),
            0u);
  EXPECT_NE(p.find("\n  name       -- an H2 heading"), std::string::npos);
  EXPECT_NE(p.find("\n  vocabulary -- 4-8 concrete"), std::string::npos);
  EXPECT_NE(p.find("\"dog puns for Protection\", \"dog puns for Healing\""), std::string::npos);
  EXPECT_NE(p.find("yield 4-12 word items"), std::string::npos);
  EXPECT_NE(p.find("[{\"name\":\"...\",\"vocabulary\":\"...\",\"avoid\":\"...\"}]"),
            std::string::npos);
  EXPECT_EQ(p.find("REAL SERP DATA"), std::string::npos);
}

// Facet names become the article's headings: numbering, Markdown marks,
// quotes and a trailing colon go, and names that differ only in case and
// punctuation are one facet (the first, with its vocabulary).
TEST(VarniskFacets, NamesAreCleanedAndEqualNamesAreOneFacet) {
  testkit::FakeChat chat;
  chat.reply(
      "[{\"name\": \"1. Funny Dog Puns for Kids\", \"vocabulary\": \"first\"},"
      " {\"name\": \"## Short Dog Puns\"},"
      " {\"name\": \"\\\"Clever Dog Puns About Food\\\"\"},"
      " {\"name\": \"Dog Puns for Cards:\"},"
      " {\"name\": \"funny dog puns for kids\", \"vocabulary\": \"second\"},"
      " {\"name\": \"Funny Dog Puns for Kids!\"},"
      " {\"name\": \"**Cute Dog Puns**\"},"
      " {\"name\": \"\u201cDog Puns for Instagram\u201d\"},"
      " {\"name\": \"#3 - Silly Dog Puns\"},"
      " {\"name\": \"Facet 4: Dog Puns About Walks\"},"
      " {\"name\": \"I'm sorry, but I can't help with that.\"},"
      " {\"name\": \"  ***  \"},"
      " {\"name\": \"Dog Puns: The Classics\"},"
      " {\"name\": \"Dog Puns Kids Love (and Parents Tolerate)\"},"
      " {\"name\": \"24/7 Dog Puns\"},"
      " {\"name\": \"\u201cPawsome\u201d Dog Puns for Cards\"}]");
  std::vector<std::string> names;
  std::string vocab;
  for (const auto& f : vc::derive_facets(KEY, MODEL, "", "dog puns", 10)) {
    names.push_back(f.name);
    if (f.name == "Funny Dog Puns for Kids") vocab = f.vocabulary;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Funny Dog Puns for Kids", "Short Dog Puns", "Clever Dog Puns About Food",
                       "Dog Puns for Cards", "Cute Dog Puns", "Dog Puns for Instagram",
                       "Silly Dog Puns", "Dog Puns About Walks", "Dog Puns: The Classics",
                       "Dog Puns Kids Love (and Parents Tolerate)", "24/7 Dog Puns",
                       "\u201cPawsome\u201d Dog Puns for Cards"}));
  EXPECT_EQ(vocab, "first");
}

TEST(VarniskFacets, ResearchBlock) {
  testkit::FakeChat chat;
  chat.reply(FACETS_JSON);
  serp_client::SerpAnalysis a;
  a.keyword = "dog puns";
  a.titles = {"Best Dog Puns"};
  a.competitor_count = 3;
  a.paa = {"What is a good dog pun?"};
  a.covered_by = {{"dog food puns", 3}, {"rare", 1}};
  vc::derive_facets(KEY, MODEL, "", "dog puns", 6, "Puns / one-liners", &a);
  const std::string p = chat.last().user_prompt;
  EXPECT_NE(p.find("\n\nREAL SERP DATA for this keyword (from the pages that currently rank):\n"),
            std::string::npos);
  EXPECT_NE(p.find("- Subtopics already well covered by competitors: dog food puns\n\nBreak"),
            std::string::npos);
  EXPECT_EQ(chat.last().max_tokens, 1100);
}

TEST(VarniskFacets, ReplyErrors) {
  testkit::FakeChat chat;
  struct Case {
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {"Sorry, no.", "Could not parse facets as JSON. Raw model output:\nSorry, no."},
      {"", "Could not parse facets as JSON. Raw model output:\n"},
      {"{\"facets\": []}", "Model returned no facets."},
      {"[]", "Model returned no facets."},
      {"[{\"name\": \"\"}, 3]", "Model returned facets in an unexpected shape."},
  };
  for (const Case& c : cases) {
    chat.reply(c.reply);
    try {
      vc::derive_facets(KEY, MODEL, "", "dog puns", 6);
      ADD_FAILURE() << c.reply;
    } catch (const vc::VarniskError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  // A reply cut off by the token cap keeps its complete objects.
  chat.reply("[{\"name\": \"A\"}, {\"name\": \"B\", \"vocabulary\": \"unfinished");
  EXPECT_EQ(vc::derive_facets(KEY, MODEL, "", "dog puns", 6).size(), 1u);
}

TEST(VarniskItems, BindModifier) {
  struct Case {
    const char* name;
    const char* type;
    int min, max;
    bool short_i, funny_i;
  };
  const Case cases[] = {
      {"Short Funny Dog Puns", "Puns / one-liners", 3, 7, true, true},
      {"Funny Short Dog Puns", "Puns / one-liners", 3, 7, true, true},
      {"Shortbread Dog Puns", "Puns / one-liners", 4, 12, false, false},
      {"Short Prayers for Protection", "Prayers / blessings", 16, 52, true, false},
      {"Funny-Bone Puns", "Puns / one-liners", 4, 12, false, true},
      {"Cuteness Overload", "Puns / one-liners", 4, 12, false, false},
      {"Short captions", "Captions (Instagram / social)", 3, 12, true, false},
      {"Short jokes", "Riddles / jokes", 3, 16, true, false},
  };
  for (const Case& c : cases) {
    const auto b = vc::bind_modifier(c.name, vc::get_content_type(c.type));
    EXPECT_EQ(b.min_words, c.min) << c.name;
    EXPECT_EQ(b.max_words, c.max) << c.name;
    EXPECT_EQ(b.instruction.find("SHORT") != std::string::npos, c.short_i) << c.name;
    EXPECT_EQ(b.instruction.find("FUNNY") != std::string::npos, c.funny_i) << c.name;
    if (c.short_i && c.funny_i) {
      EXPECT_LT(b.instruction.find("SHORT"), b.instruction.find("FUNNY"));
    }
  }
}

TEST(VarniskItems, CleanLines) {
  const Json raw =
      Json::array({"1. Foo", "2) Bar", "3 - Baz", "4: Qux", "- Quux", "\xE2\x80\xA2 Corge",
                   "**Bold pun**", "***", "-", "2024 was our year", 5, nullptr, Json::array()});
  EXPECT_EQ(vc::clean_item_lines(raw),
            (std::vector<std::string>{"Foo", "Bar", "Baz", "Qux", "Quux", "Corge", "Bold pun",
                                      "2024 was our year"}));
}

// A raw item line and what cleaning makes of it; an empty `clean` is no item.
struct CleanCase {
  const char* raw;
  const char* clean;
};

// Each line cleaned as the batch reads its items, then all of them as one
// single-facet reply for `facet`: both give the clean items, in order.
void expect_cleaned_in_both_generators(std::span<const CleanCase> cases,
                                       const vc::ListFacet& facet) {
  for (const CleanCase& c : cases) {
    const auto batch = vc::clean_item_lines(Json::array({c.raw}));
    EXPECT_EQ(batch, *c.clean ? std::vector<std::string>{c.clean} : std::vector<std::string>{})
        << c.raw;
  }
  std::string reply;
  std::vector<std::string> expected;
  for (const CleanCase& c : cases) {
    reply += std::string(c.raw) + "\n";
    if (*c.clean) expected.emplace_back(c.clean);
  }
  testkit::FakeChat chat;
  chat.reply(reply);
  EXPECT_EQ(vc::generate_facet_items(KEY, MODEL, "S", "dog puns", facet, 20), expected);
}

// Numbering goes, with its mark and the blanks around it; digits that the
// word after them joins (a hyphen, a letter or an apostrophe straight after
// them, or a decimal point, a thousands separator or a time's colon between
// digits) are part of the item, in both generators' cleaning.
TEST(VarniskItems, CleaningKeepsTheItemsOwnNumbers) {
  const CleanCase cases[] = {
      {"1. Foo", "Foo"},
      {"2) Bar", "Bar"},
      {"3 - Baz", "Baz"},
      {"4- Qux", "Qux"},
      {"5: Quux", "Quux"},
      {"6.Corge", "Corge"},
      {"  7 )  Grault", "Grault"},
      {"8 -", ""},
      {"24-7 love", "24-7 love"},
      {"30-second tip for a busy morning", "30-second tip for a busy morning"},
      {"90s kids never slept", "90s kids never slept"},
      {"90's kids never slept", "90's kids never slept"},
      {"3D glasses make everything pop", "3D glasses make everything pop"},
      {"1-800-BARKING for a good time", "1-800-BARKING for a good time"},
      {"2.5 cups of love", "2.5 cups of love"},
      {"1,000 reasons to wag", "1,000 reasons to wag"},
      {"10:30 is nap time", "10:30 is nap time"},
      {"9. 30-second tip", "30-second tip"},
      {"- 24-7 love", "24-7 love"},
      {"12 pups walk into a bar", "12 pups walk into a bar"},
  };
  expect_cleaned_in_both_generators(cases, {"Dog Puns", "", "bark"});
}

// Every common way a model numbers or bullets an item goes; what only looks
// like a marker ("24/7", "#1 fan", "No. 1 fan", "1/2 cup") is the item's own.
TEST(VarniskItems, NumberingInEveryCommonFormGoes) {
  const CleanCase cases[] = {
      {"#1 - Bacon me crazy", "Bacon me crazy"},
      {"#2: Sir Barks-a-lot", "Sir Barks-a-lot"},
      {"#3. Fur real", "Fur real"},
      {"#4) Pup culture", "Pup culture"},
      {"# 5 - Ruff day", "Ruff day"},
      {"No. 6: Howl you doing", "Howl you doing"},
      {"No.7 - Bone appetit", "Bone appetit"},
      {"Number 8: Doggone it", "Doggone it"},
      {"(9) Paw-sitive vibes", "Paw-sitive vibes"},
      {"10 \xE2\x80\x93 Collie-flower", "Collie-flower"},
      {"11 \xE2\x80\x94 Shih-tzu happens", "Shih-tzu happens"},
      {"Item 12: Furever friends", "Furever friends"},
      {"Pun #13 - Lab partners", "Lab partners"},
      {"Caption 14. Bark side", "Bark side"},
      {"15/ Woof woof", "Woof woof"},
      {"**16.** Bold and numbered", "Bold and numbered"},
      {"**17) Bold inside**", "Bold inside"},
      {"+ Plus bullet", "Plus bullet"},
      {"\xE2\x80\x93 En dash bullet", "En dash bullet"},
      {"\xE2\x97\xA6 Hollow bullet", "Hollow bullet"},
      {"\xE2\x96\xAA Square bullet", "Square bullet"},
      {"24/7 belly rubs on demand", "24/7 belly rubs on demand"},
      {"7 days without a walk makes one weak", "7 days without a walk makes one weak"},
      {"#1 fan of belly rubs", "#1 fan of belly rubs"},
      {"No. 1 fan of the mailman", "No. 1 fan of the mailman"},
      {"1/2 cup of kibble, all heart", "1/2 cup of kibble, all heart"},
      {"#goals: nap, eat, repeat", "#goals: nap, eat, repeat"},
      {"+1 for more treats", "+1 for more treats"},
      {"10:30 is nap time", "10:30 is nap time"},
      {"Item of the day: a squeaky toy", "Item of the day: a squeaky toy"},
  };
  expect_cleaned_in_both_generators(cases, {"Dog Puns", "", ""});
}

// A bare number, "#n" or a roman numeral in front of an item is numbering
// only when every item of the answer carries one and they count up one by
// one; anywhere else it is the item's own.
TEST(VarniskItems, BareNumbersGoOnlyWhenTheyCountTheItems) {
  struct Case {
    std::vector<std::string> raw;
    std::vector<std::string> clean;
  };
  const Case cases[] = {
      {{"1 Bacon me crazy", "2 Sir Barks-a-lot", "3 Fur real"},
       {"Bacon me crazy", "Sir Barks-a-lot", "Fur real"}},
      {{"#1 Bacon me crazy", "#2 Sir Barks-a-lot"}, {"Bacon me crazy", "Sir Barks-a-lot"}},
      {{"19 Bacon me crazy", "20 Sir Barks-a-lot"}, {"Bacon me crazy", "Sir Barks-a-lot"}},
      {{"I. Bacon me crazy", "II. Sir Barks-a-lot", "III. Fur real", "IV. Pup culture"},
       {"Bacon me crazy", "Sir Barks-a-lot", "Fur real", "Pup culture"}},
      {{"i) Bacon me crazy", "ii) Sir Barks-a-lot"}, {"Bacon me crazy", "Sir Barks-a-lot"}},
      {{"7 days without a walk makes one weak", "24 hours of zoomies"},
       {"7 days without a walk makes one weak", "24 hours of zoomies"}},
      {{"12 pups walk into a bar"}, {"12 pups walk into a bar"}},
      {{"1 Bacon me crazy", "3 Sir Barks-a-lot"}, {"1 Bacon me crazy", "3 Sir Barks-a-lot"}},
      {{"1 Bacon me crazy", "Sir Barks-a-lot", "3 Fur real"},
       {"1 Bacon me crazy", "Sir Barks-a-lot", "3 Fur real"}},
      {{"I. Am. Hungry.", "Give me the bacon"}, {"I. Am. Hungry.", "Give me the bacon"}},
      {{"#1 fan of naps", "#1 fan of treats"}, {"#1 fan of naps", "#1 fan of treats"}},
      // Digits of other scripts: marked numbering goes, bare numbers stay.
      {{"\xD9\xA1. Bacon me crazy", "\xD9\xA2. Sir Barks-a-lot"},
       {"Bacon me crazy", "Sir Barks-a-lot"}},
      {{"\xD9\xA1 Bacon me crazy", "\xD9\xA2 Sir Barks-a-lot"},
       {"\xD9\xA1 Bacon me crazy", "\xD9\xA2 Sir Barks-a-lot"}},
      {{"99999999999999999999 Bacon", "100000000000000000000 Woof"},
       {"99999999999999999999 Bacon", "100000000000000000000 Woof"}},
  };
  testkit::FakeChat chat;
  for (const Case& c : cases) {
    Json arr = Json::array();
    std::string reply;
    for (const auto& r : c.raw) {
      arr.push_back(r);
      reply += r + "\n";
    }
    EXPECT_EQ(vc::clean_item_lines(arr), c.clean) << c.raw[0];
    chat.reply(reply);
    EXPECT_EQ(vc::generate_facet_items(KEY, MODEL, "S", "dog puns", {"Dog Puns", "", ""}, 20),
              c.clean)
        << c.raw[0];
  }
}

// A single-facet reply written as JSON is read as JSON: a fenced or bare
// array, one with a trailing comma, one cut off by the token cap, one after
// a sentence, and an object of arrays. No item keeps JSON's quotes or commas.
TEST(VarniskItems, ASingleFacetReplyInJsonIsReadAsJson) {
  const std::vector<std::string> abc = {"Bacon me crazy", "Sir Barks-a-lot", "Fur real"};
  struct Case {
    const char* reply;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"[\"Bacon me crazy\", \"Sir Barks-a-lot\", \"Fur real\"]", abc},
      {"```json\n[\n  \"Bacon me crazy\",\n  \"Sir Barks-a-lot\",\n  \"Fur real\"\n]\n```", abc},
      {"[\n  \"Bacon me crazy\",\n  \"Sir Barks-a-lot\",\n  \"Fur real\",\n]", abc},
      {"[\"1. Bacon me crazy\", \"2. Sir Barks-a-lot\", \"3. Fur real\"]", abc},
      {"  [\"Bacon me crazy\", \"Sir Barks-a-lot\", \"Fur real\"]  \n", abc},
      {"[\n  \"Bacon me crazy\",\n  \"Sir Barks-a-lot\",\n  \"Fur real\",\n  \"Pup cul", abc},
      {"{\"Dog Puns\": [\"Bacon me crazy\", \"Sir Barks-a-lot\", \"Fur real\"]}", abc},
      {"{\"items\": [\"Bacon me crazy\", \"Sir Barks-a-lot\"], \"more\": [\"Fur real\"]}", abc},
      {"[\n  \"Bacon me crazy\",\n  \"Sir Barks-a-lot\"\n  \"Fur real\"\n]", abc},
      {"\"Bacon me crazy\",\n\"Sir Barks-a-lot\",\n\"Fur real\"", abc},
      {"[\"Bacon me crazy\", 4, null, \"\", \"Fur real\"]", {"Bacon me crazy", "Fur real"}},
  };
  testkit::FakeChat chat;
  for (const Case& c : cases) {
    chat.reply(c.reply);
    EXPECT_EQ(vc::generate_facet_items(KEY, MODEL, "S", "dog puns", {"Dog Puns", "", ""}, 3),
              c.items)
        << c.reply;
  }
  // Brackets inside items are no JSON.
  chat.reply("[Insert name] is my co-pilot\nBark [twice] for treats");
  EXPECT_EQ(vc::generate_facet_items(KEY, MODEL, "S", "dog puns", {"Dog Puns", "", ""}, 3),
            (std::vector<std::string>{"[Insert name] is my co-pilot", "Bark [twice] for treats"}));
}

// The batch reads its JSON as the facets do: a trailing comma is read as
// absent, and an object cut off by the token cap keeps its complete sections
// (the cut one is generated on its own).
TEST(VarniskItems, TheBatchReadsItsJsonAsTheFacetsDo) {
  const std::vector<vc::ListFacet> facets = {
      {"Food Puns", "", ""}, {"Name Puns", "", ""}, {"Sound Puns", "", ""}};
  struct Case {
    const char* reply;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"{\"Food Puns\": [\"Bacon me crazy\",], \"Name Puns\": [\"Sir Barks-a-lot\"], \"Sound "
       "Puns\": [\"Woof there it is\"],}",
       {"Food Puns", "Name Puns", "Sound Puns"}},
      {"```json\n{\n  \"Food Puns\": [\"Bacon me crazy\",],\n  \"Name Puns\": [\"Sir "
       "Barks-a-lot\"],\n}\n```",
       {"Food Puns", "Name Puns"}},
      {"Sure! Here it is:\n{\"Food Puns\": [\"Bacon me crazy\"], \"Name Puns\": [\"Sir "
       "Barks-a-lot\",]}\nHope that helps!",
       {"Food Puns", "Name Puns"}},
      {"{\"Food Puns\": [\"Bacon me crazy\"], \"Name Puns\": [\"Sir Barks-a-lot\"], \"Sound "
       "Puns\": [\"Woof there",
       {"Food Puns", "Name Puns"}},
      {"{\"Food Puns\": [\"Bacon me crazy\"], \"Name Puns\": [\"Sir Barks-a-lot\"]",
       {"Food Puns", "Name Puns"}},
      {"{\"Food Puns\": [\"Bacon me crazy\", \"Tr", {}},
      {"[{\"Food Puns\": [\"Bacon me crazy\"]}]", {}},
  };
  testkit::FakeChat chat;
  for (const Case& c : cases) {
    chat.reply(c.reply);
    EXPECT_EQ(vc::generate_facet_items_batch(KEY, MODEL, "S", "dog puns", facets, 3).keys(), c.keys)
        << c.reply;
  }
  // A reply is read up to MAX_REPLY_BYTES: past it the object counts as cut
  // off there, and keeps the sections complete before the cut.
  chat.reply("{\"Food Puns\": [\"Bacon me crazy\"], \"Name Puns\": [\"" +
             std::string(vc::MAX_REPLY_BYTES, 'x') + "\"], \"Sound Puns\": [\"Woof\"]}");
  EXPECT_EQ(vc::generate_facet_items_batch(KEY, MODEL, "S", "dog puns", facets, 3).keys(),
            std::vector<std::string>{"Food Puns"});
  EXPECT_EQ(vc::read_json("[1, 2,]"), Json::parse("[1, 2]"));
  EXPECT_EQ(vc::read_json("{\"a\": \"x,]\",}"), Json::parse("{\"a\": \"x,]\"}"));
  EXPECT_EQ(vc::read_json("[1,,]"), std::nullopt);
  EXPECT_EQ(vc::read_json("nope"), std::nullopt);
}

TEST(VarniskItems, SingleFacet) {
  testkit::FakeChat chat;
  chat.reply("1. Bacon my heart\r\n\n  - Sir Barks-a-lot \xE2\x80\xA8**Fur real**\n");
  const vc::ListFacet f{"Short Dog Puns", "", "bark, paw"};
  const auto items = vc::generate_facet_items(KEY, MODEL, "S", "dog puns", f, 10);
  EXPECT_EQ(items, (std::vector<std::string>{"Bacon my heart", "Sir Barks-a-lot", "Fur real"}));
  const auto call = chat.last();
  EXPECT_EQ(call.max_tokens, 2 * 7 * 10 + 200);
  EXPECT_DOUBLE_EQ(call.temperature, 1.0);
  const std::string& p = call.user_prompt;
  EXPECT_NE(p.find("Draw on this vocabulary: \n\nWrite exactly 10 original items"),
            std::string::npos);
  EXPECT_NE(p.find("\n\nTHIS SECTION'S HEADING PROMISES: Every item must be genuinely SHORT"),
            std::string::npos);
  EXPECT_NE(p.find("between 3 and 7 words."), std::string::npos);
  EXPECT_NE(p.find("without being told.\n- Do NOT use these words or their wordplay -- they belong "
                   "to other sections: bark, paw.\n- Do NOT address"),
            std::string::npos);
  EXPECT_EQ(p.find("palette"), std::string::npos);

  chat.reply("");
  EXPECT_TRUE(vc::generate_facet_items(KEY, MODEL, "S", "dog puns", {"Prayers", "hope, light", ""},
                                       15, "Prayers / blessings")
                  .empty());
  EXPECT_EQ(chat.last().max_tokens, 2400);
  EXPECT_NE(chat.last().user_prompt.find("more than 5 of the 15 items."), std::string::npos);
}

TEST(VarniskItems, Batch) {
  testkit::FakeChat chat;
  chat.reply(
      "Sure! {\"Food Puns\": [\"1. Bacon me crazy\", \"\", 4], \"short dog puns\": [\"x\"], "
      "\"Extra\": [\"y\"], \"Names\": \"not a list\", \"Sounds\": [\"\", 3]} Enjoy");
  const std::vector<vc::ListFacet> facets = {{"Food Puns", "bacon", ""},
                                             {"Short Dog Puns", "", ""},
                                             {"Names", "", ""},
                                             {"Sounds", "", ""}};
  const auto got = vc::generate_facet_items_batch(KEY, MODEL, "S", "dog puns", facets, 18);
  EXPECT_EQ(got.keys(), std::vector<std::string>{"Food Puns"});
  EXPECT_EQ(*got.find("Food Puns"), std::vector<std::string>{"Bacon me crazy"});
  const auto call = chat.last();
  EXPECT_EQ(call.max_tokens, 3 * 632 + (2 * 7 * 18 + 200) + 300);
  EXPECT_EQ(call.user_prompt.find("\n\nFormatting"), std::string::npos);
  EXPECT_NE(call.user_prompt.find(
                "- SECTION KEY (use verbatim as the JSON key): \"Short Dog Puns\"\n  Vocabulary to "
                "draw on: (none given -- use your judgment)\n  Every item must be 3-7 words. This "
                "section's heading promises: "),
            std::string::npos);
  EXPECT_NE(call.user_prompt.find("more than 6 of the 18 items.\n- SECTION KEY"),
            std::string::npos);

  chat.reply("{\"Food Puns\": [\"a\", ");
  EXPECT_TRUE(vc::generate_facet_items_batch(KEY, MODEL, "S", "dog puns", facets, 18).empty());
  const std::vector<vc::ListFacet> big(4, vc::ListFacet{"Prayers", "", ""});
  chat.reply("{}");
  vc::generate_facet_items_batch(KEY, MODEL, "S", "x", big, 18, "Prayers / blessings");
  EXPECT_EQ(chat.last().max_tokens, 9000);
}

}  // namespace
