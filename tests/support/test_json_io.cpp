#include "support/json_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

using json_io::DumpOptions;

struct FloatCase {
  double value;
  const char* written;  // the shortest text that reads back as the same double
};

class JsonFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(JsonFloat, WrittenAsTheShortestRoundTrip) {
  EXPECT_EQ(json_io::dump(Json(GetParam().value)), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Repr, JsonFloat,
    ::testing::Values(FloatCase{1.0, "1.0"}, FloatCase{0.1, "0.1"}, FloatCase{0.7, "0.7"},
                      FloatCase{-0.0, "-0.0"}, FloatCase{0.0, "0.0"}, FloatCase{1e16, "1e+16"},
                      FloatCase{1e15, "1000000000000000.0"},
                      FloatCase{123456789012345678.0, "1.2345678901234568e+17"},
                      FloatCase{1e-7, "1e-07"}, FloatCase{0.0001, "0.0001"},
                      FloatCase{0.00001, "1e-05"}, FloatCase{1.5e-5, "1.5e-05"},
                      FloatCase{12345.678, "12345.678"}, FloatCase{-2.5, "-2.5"},
                      FloatCase{1e22, "1e+22"}, FloatCase{5e-324, "5e-324"},
                      FloatCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                      FloatCase{1.0 / 3.0, "0.3333333333333333"},
                      FloatCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      FloatCase{std::numeric_limits<double>::infinity(), "Infinity"},
                      FloatCase{-std::numeric_limits<double>::infinity(), "-Infinity"}));

TEST(JsonDump, IntegersUnchanged) {
  EXPECT_EQ(json_io::dump(Json(0)), "0");
  EXPECT_EQ(json_io::dump(Json(-9223372036854775807LL - 1)), "-9223372036854775808");
  EXPECT_EQ(json_io::dump(Json(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_EQ(json_io::dump(json_io::parse("[1, 1.0, -7]")), "[1, 1.0, -7]");
  // Integers past 64 bits are read as floats (the JSON library has no big
  // integers); they come back in float form.
  EXPECT_EQ(json_io::dump(json_io::parse("10000000000000000000000")), "1e+22");
}

TEST(JsonDump, StringsEscapedToAsciiOrKeptWhole) {
  const std::string s = "q\"b\\s/\n\r\t\b\f\x01\x1f\x7f é€😀";
  EXPECT_EQ(json_io::dump(Json(s)),
            R"("q\"b\\s/\n\r\t\b\f\u0001\u001f\u007f \u00e9\u20ac\ud83d\ude00")");
  EXPECT_EQ(json_io::dump(Json(s), {.ensure_ascii = false}),
            "\"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f é€😀\"");
  EXPECT_EQ(json_io::dump(Json(std::string("\0", 1))), R"("\u0000")");
  // Invalid UTF-8 is written as U+FFFD instead of failing.
  EXPECT_EQ(json_io::dump(Json("a\xff")), R"("a\ufffd")");
}

TEST(JsonDump, LayoutsOfTheWriter) {
  const Json v = json_io::parse(R"({"b": [1, {"x": null}, [], {}], "a": "é", "e": {"k": true}})");
  // One line: ", " between items, ": " after keys, non-ASCII escaped.
  EXPECT_EQ(json_io::dump(v),
            R"({"b": [1, {"x": null}, [], {}], "a": "\u00e9", "e": {"k": true}})");
  // Two blanks a level, one item a line, empty containers kept on one line.
  EXPECT_EQ(json_io::dump_pretty(v),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": null\n"
            "    },\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"a\": \"\\u00e9\",\n"
            "  \"e\": {\n"
            "    \"k\": true\n"
            "  }\n"
            "}");
  // Compact separators, text kept as UTF-8.
  EXPECT_EQ(json_io::dump(v, {.ensure_ascii = false, .item_separator = ",", .key_separator = ":"}),
            R"({"b":[1,{"x":null},[],{}],"a":"é","e":{"k":true}})");
  // An indent of 0 still puts every item on a line of its own.
  EXPECT_EQ(json_io::dump(json_io::parse("[1,[2]]"), {.indent = 0}), "[\n1,\n[\n2\n]\n]");
  EXPECT_EQ(json_io::dump(Json::array()), "[]");
  EXPECT_EQ(json_io::dump(Json::object(), {.indent = 2}), "{}");
}

TEST(JsonDump, KeysKeepTheirOrderAndAreEscaped) {
  Json v = Json::object();
  v["zeta"] = 1;
  v["ä"] = 2;
  v["alpha"] = 3;
  EXPECT_EQ(json_io::dump(v), R"({"zeta": 1, "\u00e4": 2, "alpha": 3})");
  EXPECT_EQ(json_io::dump(json_io::parse(R"({"b":1,"a":2,"b":3})")), R"({"b": 3, "a": 2})");
}

TEST(JsonParse, AcceptsByteOrderMarkAndReportsErrors) {
  EXPECT_EQ(json_io::parse("\xEF\xBB\xBF{\"a\": 1}")["a"], 1);
  EXPECT_EQ(json_io::parse("\"\\ud83d\\ude00\"").get<std::string>(), "😀");
  EXPECT_THROW(json_io::parse("{\"a\": }"), json_io::JsonError);
  EXPECT_THROW(json_io::parse(""), json_io::JsonError);
  EXPECT_FALSE(json_io::try_parse("[1,"));
  EXPECT_FALSE(json_io::try_parse("nope"));
  ASSERT_TRUE(json_io::try_parse("\xEF\xBB\xBF[1]"));
  EXPECT_EQ(json_io::try_parse("[1]")->size(), 1u);
}

TEST(JsonParse, ReadsTheWrittenSpecialNumbersBack) {
  // What dump writes for NaN and the infinities, parse reads again, so such
  // a value never makes a file unreadable.
  const Json v = json_io::parse(R"({"a": NaN, "b": [Infinity, -Infinity], "c": "NaN Infinity"})");
  EXPECT_TRUE(std::isnan(v["a"].get<double>()));
  EXPECT_EQ(v["b"][0].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["b"][1].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["c"], "NaN Infinity");
  EXPECT_EQ(json_io::dump(v), R"({"a": NaN, "b": [Infinity, -Infinity], "c": "NaN Infinity"})");
  EXPECT_FALSE(json_io::try_parse("[NaNa]"));
  EXPECT_FALSE(json_io::try_parse("[-NaN]"));
  EXPECT_THROW(json_io::parse("{\"x\": Infinit}"), json_io::JsonError);
}

TEST(JsonRead, TolerantTypedReads) {
  const Json o = json_io::parse(R"({
    "s": "text", "n": null, "i": 42, "neg": -3, "f": 2.0, "frac": 2.5, "b": true,
    "big": 18446744073709551615, "huge": 1e300, "obj": {"k": 1}, "arr": [1, 2]
  })");
  EXPECT_EQ(json_io::get_string(o, "s"), "text");
  EXPECT_EQ(json_io::get_string(o, "n", "dflt"), "dflt");
  EXPECT_EQ(json_io::get_string(o, "i", "dflt"), "dflt");
  EXPECT_EQ(json_io::get_string(o, "missing", "dflt"), "dflt");

  EXPECT_EQ(json_io::get_int(o, "i"), 42);
  EXPECT_EQ(json_io::get_int(o, "neg"), -3);
  EXPECT_EQ(json_io::get_int(o, "f"), 2);
  EXPECT_EQ(json_io::get_int(o, "frac", 7), 7);
  EXPECT_EQ(json_io::get_int(o, "big", 7), 7);
  EXPECT_EQ(json_io::get_int(o, "huge", 7), 7);
  EXPECT_EQ(json_io::get_int(o, "s", 7), 7);
  EXPECT_EQ(json_io::get_int(o, "b", 7), 7);
  EXPECT_EQ(json_io::get_int(o, "n", 7), 7);

  EXPECT_DOUBLE_EQ(json_io::get_double(o, "frac"), 2.5);
  EXPECT_DOUBLE_EQ(json_io::get_double(o, "i"), 42.0);
  EXPECT_DOUBLE_EQ(json_io::get_double(o, "s", 1.5), 1.5);

  EXPECT_TRUE(json_io::get_bool(o, "b"));
  EXPECT_TRUE(json_io::get_bool(o, "i", true));
  EXPECT_FALSE(json_io::get_bool(o, "s"));

  EXPECT_EQ(json_io::get_object(o, "obj")["k"], 1);
  EXPECT_TRUE(json_io::get_object(o, "arr").is_object());
  EXPECT_TRUE(json_io::get_object(o, "arr").empty());
  EXPECT_EQ(json_io::get_array(o, "arr").size(), 2u);
  EXPECT_TRUE(json_io::get_array(o, "obj").is_array());

  // A value that is not an object has no members.
  EXPECT_EQ(json_io::get_int(Json::array({1}), "i", 5), 5);
  EXPECT_EQ(json_io::get_string(Json(), "s", "d"), "d");
}

TEST(JsonRead, TruthyIsSetAndNotEmptyOrZero) {
  const char* falsy[] = {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"};
  const char* truthy[] = {"true", "1", "-1", "0.5", "\"0\"", "\" \"", "[0]", "{\"a\":null}"};
  for (const char* t : falsy) EXPECT_FALSE(json_io::truthy(json_io::parse(t))) << t;
  for (const char* t : truthy) EXPECT_TRUE(json_io::truthy(json_io::parse(t))) << t;
  EXPECT_TRUE(json_io::truthy(Json(std::nan(""))));
}

}  // namespace

namespace {
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}
}  // namespace

TEST(JsonParse, RefusesNestingPastTheDepthLimit) {
  const std::size_t limit = json_io::MAX_DEPTH;
  EXPECT_GE(limit, 100u);
  EXPECT_LE(limit, 1000u);
  // At the limit a document reads and writes back; one level more does not read.
  const Json deep = json_io::parse(nested(limit));
  EXPECT_EQ(json_io::dump(deep), nested(limit));
  EXPECT_THROW(json_io::parse(nested(limit + 1)), json_io::JsonError);
  EXPECT_FALSE(json_io::try_parse(nested(limit + 1)));
  // Objects count as arrays do, and so do marker words deep inside.
  std::string objects;
  for (std::size_t i = 0; i <= limit; ++i) objects += R"({"a":)";
  objects += "NaN" + std::string(limit + 1, '}');
  EXPECT_FALSE(json_io::try_parse(objects));
  // Far past it: refused without running out of stack.
  EXPECT_FALSE(json_io::try_parse(nested(200000)));
  EXPECT_FALSE(json_io::try_parse(std::string(200000, '[')));
  // Brackets inside strings are text, not nesting.
  EXPECT_EQ(json_io::parse("[\"" + std::string(5000, '[') + "\"]")[0].get<std::string>().size(),
            5000u);
}

// The writer writes NaN and the infinities as bare words; no string, whatever
// it holds, may come back as one of them, nor a number as a string.
TEST(JsonParse, SpecialNumbersAndStringsNeverCollide) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    Json expected;  // NaN is checked apart: it equals nothing
  };
  const std::vector<Case> cases = {
      {R"(["\u0001torvane-json-NaN\u0001", NaN])", Json::array({"\x01torvane-json-NaN\x01", 0.0})},
      {R"(["\u0001torvane-json-Infinity\u0001", Infinity])",
       Json::array({"\x01torvane-json-Infinity\x01", inf})},
      {R"(["\u0001torvane-json--Infinity\u0001", -Infinity])",
       Json::array({"\x01torvane-json--Infinity\x01", -inf})},
      {R"({"NaN": "Infinity", "x": -Infinity})", Json{{"NaN", "Infinity"}, {"x", -inf}}},
      {R"(["NaN", "-Infinity", Infinity])", Json::array({"NaN", "-Infinity", inf})},
      {R"([1e308, 5e-324, -1.5e-300, 123456789012345678])",
       Json::array({1e308, 5e-324, -1.5e-300, 123456789012345678})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Json v = json_io::parse(c.text);
    ASSERT_EQ(v.size(), c.expected.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      const Json& got = v.is_array() ? v[i] : std::next(v.begin(), static_cast<long>(i)).value();
      const Json& want = c.expected.is_array()
                             ? c.expected[i]
                             : std::next(c.expected.begin(), static_cast<long>(i)).value();
      if (c.text.find("NaN]") != std::string::npos && i == 1) {
        EXPECT_TRUE(got.is_number_float() && std::isnan(got.get<double>()));
      } else {
        EXPECT_EQ(got, want) << i;
      }
    }
    // And what dump writes reads back the same.
    EXPECT_EQ(json_io::dump(json_io::parse(json_io::dump(v))), json_io::dump(v));
  }
  // A bare word is a value, never a key.
  EXPECT_FALSE(json_io::try_parse("{NaN: 1}"));
  EXPECT_FALSE(json_io::try_parse("{Infinity: 1}"));
}

namespace {

// The text a lifted value stands for lies inside the text read: not a copy.
bool lies_in(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

// Long values of the keys asked for stay in the text, at any depth, as
// written (escapes included); everything else reads as a parse reads it:
// other keys' long values, short values of the keys, the bare words, a key's
// value that is not a string.
TEST(JsonLifted, LongValuesOfTheKeysAskedForStayInTheText) {
  const std::string big(70'000, 'A');
  const std::string escaped = big + "\\/\\n" + big;
  const std::string text = R"({"pic": ")" + big + R"(", "other": ")" + big +
                           R"(", "n": NaN, "deep": [{"pic": ")" + escaped +
                           R"("}], "list": {"pic": ["x"]}, "short": {"pic": "QUJD"}})";
  const auto read = json_io::try_parse_lifted(text, {"pic"}, 64 << 10);
  ASSERT_TRUE(read);
  const Json& doc = read->doc;
  ASSERT_EQ(read->strings.size(), 2u);
  const auto first = read->text_of(doc["pic"]);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, big);
  EXPECT_TRUE(lies_in(*first, text));
  EXPECT_EQ(read->text_of(doc["deep"][0]["pic"]), std::optional<std::string_view>(escaped));
  EXPECT_EQ(doc["other"], big);
  EXPECT_TRUE(std::isnan(doc["n"].get<double>()));
  EXPECT_EQ(doc["list"]["pic"], Json::array({"x"}));
  EXPECT_EQ(doc["short"]["pic"], "QUJD");
  EXPECT_EQ(read->text_of(doc["short"]["pic"]), std::nullopt);
  EXPECT_EQ(read->text_of(doc["other"]), std::nullopt);
  EXPECT_EQ(json_io::get_string(doc, "pic"), "") << "a lifted value reads as no string";
}

// A lifted value is held to what JSON allows of a string, and the document
// around it to JSON itself.
TEST(JsonLifted, WhatIsNotJsonIsRefused) {
  const std::string big(70'000, 'A');
  const std::vector<std::string> bad = {
      R"({"pic": ")" + big + "\x01" + R"("})",      // a raw control character
      R"({"pic": ")" + big + R"(\q"})",             // an escape JSON has not
      R"({"pic": ")" + big + R"(\u12G4"})",         // a broken \u escape
      R"({"pic": ")" + big + "\xC3\x28" + R"("})",  // invalid UTF-8
      R"({"pic": ")" + big + R"("})" + "}",         // the document goes on
      R"({"pic": ")" + big,                         // cut off in the value
      R"({"pic": ")" + big + R"(", "x": [1,]})",    // broken after it
  };
  for (const std::string& text : bad)
    EXPECT_FALSE(json_io::try_parse_lifted(text, {"pic"}, 64 << 10)) << text.substr(70'000);
}

// A string's characters piece by piece: plain runs as they lie, escapes as
// the UTF-8 of their characters, a surrogate pair as one; a cut escape stops.
TEST(JsonLifted, EscapesAreReadPieceByPiece) {
  const struct {
    std::string raw;
    std::vector<std::string> pieces;
    bool whole;
  } cases[] = {
      {"plain", {"plain"}, true},
      {R"(a\/b)", {"a", "/", "b"}, true},
      {R"(\"\\\/\b\f\n\r\t)", {"\"", "\\", "/", "\b", "\f", "\n", "\r", "\t"}, true},
      {R"(caf\u00e9!)", {"caf", "\xC3\xA9", "!"}, true},
      {R"(\ud83d\ude00)", {"\xF0\x9F\x98\x80"}, true},
      {R"(x\u12)", {"x"}, false},
      {R"(x\)", {"x"}, false},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    const bool whole = json_io::unescaped(c.raw, [&](std::string_view p) {
      got.emplace_back(p);
      return true;
    });
    EXPECT_EQ(whole, c.whole) << c.raw;
    EXPECT_EQ(got, c.pieces) << c.raw;
  }
}

// The reader copies its text only to replace a bare word; a text so copied
// is the whole of it, so a text cut off in a string after such a word is
// still refused, lifted or not.
TEST(JsonParse, ACopiedTextIsTheWholeText) {
  for (const std::string text : {R"(NaN, "a\)", R"(NaN "abc)", R"({"x": -Infinity} "\)"}) {
    EXPECT_FALSE(json_io::try_parse(text)) << text;
    EXPECT_FALSE(json_io::try_parse_lifted(text, {"pic"}, 1)) << text;
  }
  EXPECT_EQ(json_io::dump(json_io::parse(R"([NaN, "a\"b"])")), R"([NaN, "a\"b"])");
}
