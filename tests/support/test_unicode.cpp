#include "support/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using unicode::to_utf8;

struct CaseMapping {
  const char* in;
  const char* lower;
  const char* upper;
  const char* title;
  const char* capitalize;
};

class UnicodeCase : public ::testing::TestWithParam<CaseMapping> {};

TEST_P(UnicodeCase, FullCaseMappings) {
  const auto& c = GetParam();
  EXPECT_EQ(unicode::lower(c.in), c.lower) << c.in;
  EXPECT_EQ(unicode::upper(c.in), c.upper) << c.in;
  EXPECT_EQ(unicode::title(c.in), c.title) << c.in;
  EXPECT_EQ(unicode::capitalize(c.in), c.capitalize) << c.in;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeCase,
    ::testing::Values(
        CaseMapping{"straße", "straße", "STRASSE", "Straße", "Straße"},
        CaseMapping{"ßa", "ßa", "SSA", "Ssa", "Ssa"},
        CaseMapping{"they're 3rd-place", "they're 3rd-place", "THEY'RE 3RD-PLACE",
                    "They'Re 3Rd-Place", "They're 3rd-place"},
        CaseMapping{"ΟΔΥΣΣΕΥΣ", "οδυσσευς", "ΟΔΥΣΣΕΥΣ", "Οδυσσευς", "Οδυσσευς"},  // final sigma
        CaseMapping{"ǆemal", "ǆemal", "ǄEMAL", "ǅemal", "ǅemal"},            // title-case digraph
        CaseMapping{"ﬁsh ﬂy", "ﬁsh ﬂy", "FISH FLY", "Fish Fly", "Fish ﬂy"},  // ligatures
        CaseMapping{"İstanbul", "i̇stanbul", "İSTANBUL", "İstanbul", "İstanbul"},
        CaseMapping{"hello wORLD", "hello world", "HELLO WORLD", "Hello World", "Hello world"},
        CaseMapping{"", "", "", "", ""},
        CaseMapping{"𐐨𐐨 x", "𐐨𐐨 x", "𐐀𐐀 X", "𐐀𐐨 X", "𐐀𐐨 x"}));  // outside the BMP

TEST(Unicode, LengthSliceAndPrefixCountCodePoints) {
  const std::string s = "añ😀b";  // 1 + 2 + 4 + 1 bytes
  EXPECT_EQ(unicode::length(s), 4u);
  EXPECT_EQ(unicode::slice(s, 1, 3), "ñ😀");
  EXPECT_EQ(unicode::slice(s, -2, 99), "😀b");
  EXPECT_EQ(unicode::slice(s, -99, -3), "a");
  EXPECT_EQ(unicode::slice(s, 3, 1), "");
  EXPECT_EQ(unicode::slice_from(s, 2), "😀b");
  EXPECT_EQ(unicode::slice_from(s, -1), "b");
  EXPECT_EQ(unicode::prefix(s, 3), "añ😀");
  EXPECT_EQ(unicode::prefix(s, 10), s);
  EXPECT_EQ(unicode::prefix(s, 0), "");
  EXPECT_EQ(unicode::byte_offset(s, 2), 3u);
  EXPECT_EQ(unicode::byte_offset(s, 4), s.size());
  EXPECT_EQ(unicode::byte_offset(s, 40), s.size());
  EXPECT_EQ(unicode::length(std::string("a\0b", 3)), 3u);
}

TEST(Unicode, InvalidUtf8ReadsAsReplacementCharacters) {
  // Each maximal invalid subpart becomes one U+FFFD (the Unicode Standard's
  // substitution of maximal subparts).
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xe2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate: three
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"ok \xEF\xBF\xBD", "ok \xEF\xBF\xBD"},  // U+FFFD itself is valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::sanitize(c.in), c.out);
    EXPECT_EQ(unicode::is_valid_utf8(c.in), c.in == c.out);
    EXPECT_EQ(unicode::to_utf8(unicode::to_u32(c.in)), c.out);
  }
  EXPECT_EQ(unicode::length("a\xe2\x82"), 2u);
  EXPECT_EQ(unicode::upper("a\xff"), "A\xEF\xBF\xBD");
  EXPECT_EQ(unicode::slice("\xff\xfe", 1, 2), "\xEF\xBF\xBD");
  EXPECT_EQ(unicode::strip(" \xff "), "\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8(U'\xD800'), "\xEF\xBF\xBD");
}

TEST(Unicode, DecodeStepsOverMalformedBytesAsMaximalSubparts) {
  // Each row: the text and what decode reads from its start, code point by
  // code point (with the bytes each one takes).
  const struct {
    std::string in;
    std::vector<std::pair<char32_t, std::size_t>> reads;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {{U'a', 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}}},
      {"\x80", {{0xFFFD, 1}}},                   // lone continuation byte
      {"\xFF\xFE", {{0xFFFD, 1}, {0xFFFD, 1}}},  // bytes UTF-8 never uses
      {"\xE2\x82", {{0xFFFD, 2}}},               // truncated at the end
      {"\xE2\x82"
       "A",
       {{0xFFFD, 2}, {U'A', 1}}},                                 // truncated before a letter
      {"\xF0\x9F\x98<", {{0xFFFD, 3}, {U'<', 1}}},                // truncated four-byte form
      {"\xC0\xA0", {{0xFFFD, 1}, {0xFFFD, 1}}},                   // overlong space
      {"\xE0\x80\xA0", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},  // overlong space, three bytes
      {"\xC1\xA1", {{0xFFFD, 1}, {0xFFFD, 1}}},                   // overlong "a"
      {"\xED\xA0\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},  // encoded surrogate
      {"\xF4\x90\x80\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},  // past U+10FFFF
      {"\xF5\x80", {{0xFFFD, 1}, {0xFFFD, 1}}},
      {"\xC3\xA9\xA9", {{0xE9, 2}, {0xFFFD, 1}}},  // one continuation byte too many
      {"\xF0\x9F\x98\x80\x80", {{0x1F600, 4}, {0xFFFD, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<char32_t, std::size_t>> got;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < c.in.size();) {
      std::size_t len = 0;
      const char32_t cp = unicode::decode(c.in, i, len);
      got.emplace_back(cp, len);
      starts.push_back(i);
      i += len;
    }
    EXPECT_EQ(got, c.reads) << testing::PrintToString(c.in);
    // Going back finds the same code points.
    std::vector<std::size_t> back;
    for (std::size_t i = c.in.size(); i > 0; i = unicode::previous_start(c.in, i))
      back.insert(back.begin(), unicode::previous_start(c.in, i));
    EXPECT_EQ(back, starts) << testing::PrintToString(c.in);
    EXPECT_EQ(unicode::length(c.in), c.reads.size());
  }
}

TEST(Unicode, TheWhiteSpaceSet) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,
                             0x1E,   0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000,
                             0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces)
    EXPECT_TRUE(unicode::is_space(c)) << std::hex << static_cast<unsigned>(c);
  const char32_t others[] = {0x00, 0x08, 0x0E, 0x21, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x1F600};
  for (char32_t c : others)
    EXPECT_FALSE(unicode::is_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Unicode, StripAndSplit) {
  EXPECT_EQ(unicode::strip("\u00a0\u3000 hi there\n\u2029"), "hi there");
  EXPECT_EQ(unicode::lstrip("\u2003 x "), "x ");
  EXPECT_EQ(unicode::rstrip(" x \u202f"), " x");
  EXPECT_EQ(unicode::strip("\u200bx\u200b"), "\u200bx\u200b");  // zero-width space stays
  EXPECT_EQ(unicode::strip(""), "");
  EXPECT_EQ(unicode::strip_chars("«»hello«", "«»"), "hello");
  EXPECT_EQ(unicode::lstrip_chars("xxyhix", "xy"), "hix");
  EXPECT_EQ(unicode::rstrip_chars("*hi**", "*"), "*hi");
  EXPECT_EQ(unicode::strip_chars("é", "\xc3"), "é");  // bytes of a character are not characters
  const std::vector<std::string> want = {"a", "b", "c"};
  EXPECT_EQ(unicode::split_ws("  a\u00a0b\n\u3000c  "), want);
  EXPECT_TRUE(unicode::split_ws(" \t ").empty());
  const std::vector<std::string> lines = {"a", "", "b", "c", " "};
  EXPECT_EQ(unicode::split_lines("a\n\nb\r\nc\r \n"), lines);
  EXPECT_TRUE(unicode::split_lines("").empty());
  EXPECT_EQ(unicode::join(lines, "|"), "a||b|c| ");
  EXPECT_EQ(unicode::join({}, ", "), "");
}

TEST(Unicode, CharacterClassesOfTheTextHelpers) {
  struct {
    char32_t c;
    bool alpha, alnum, decimal, digit, upper;
  } cases[] = {
      {U'a', true, true, false, false, false},
      {U'Ǆ', true, true, false, false, true},
      {U'ǅ', true, true, false, false, false},  // title case is not upper case
      {U'٣', false, true, true, true, false},
      {U'²', false, true, false, true, false},
      {U'½', false, true, false, false, false},
      {U'中', true, true, false, false, false},
      {U'\u0301', false, false, false, false, false},
      {U'ª', true, true, false, false, false},
      {U'_', false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8(c.c));
    EXPECT_EQ(unicode::is_alpha(c.c), c.alpha);
    EXPECT_EQ(unicode::is_alnum(c.c), c.alnum);
    EXPECT_EQ(unicode::is_decimal(c.c), c.decimal);
    EXPECT_EQ(unicode::is_digit(c.c), c.digit);
    EXPECT_EQ(unicode::is_upper(c.c), c.upper);
  }
}

TEST(Unicode, NormalisationForms) {
  EXPECT_EQ(unicode::nfkd("é"), "e\u0301");
  EXPECT_EQ(unicode::nfkd("ﬁ²"), "fi2");
  EXPECT_EQ(unicode::nfkd("Ⅻ"), "XII");
  EXPECT_EQ(unicode::nfkd("Å"), "A\u030a");
  EXPECT_EQ(unicode::nfkc("e\u0301"), "é");
  EXPECT_EQ(unicode::nfkc("\u212b"), "Å");  // the Ångström sign becomes the letter
  EXPECT_EQ(unicode::nfkc("ｈｅｌｌｏ"), "hello");
  EXPECT_EQ(unicode::nfkc("plain"), "plain");
  EXPECT_EQ(unicode::nfkd("a\xff"), "a\xEF\xBF\xBD");
}

TEST(Unicode, CategoriesAndCombiningClasses) {
  const struct {
    char32_t c;
    const char* cat;
    int ccc;
  } cases[] = {
      {U'A', "Lu", 0},      {U'a', "Ll", 0},          {U'ǅ', "Lt", 0},        {U'ʰ', "Lm", 0},
      {U'中', "Lo", 0},     {U'\u0301', "Mn", 230},   {U'\u0327', "Mn", 202}, {U'\u20dd', "Me", 0},
      {U'\u0903', "Mc", 0}, {U'7', "Nd", 0},          {U'Ⅻ', "Nl", 0},        {U'½', "No", 0},
      {U' ', "Zs", 0},      {U'\u2028', "Zl", 0},     {U'\u2029', "Zp", 0},   {U'\n', "Cc", 0},
      {U'\u200b', "Cf", 0}, {U'\ue000', "Co", 0},     {U'-', "Pd", 0},        {U'(', "Ps", 0},
      {U')', "Pe", 0},      {U'_', "Pc", 0},          {U'!', "Po", 0},        {U'«', "Pi", 0},
      {U'»', "Pf", 0},      {U'+', "Sm", 0},          {U'€', "Sc", 0},        {U'^', "Sk", 0},
      {U'😀', "So", 0},      {U'\U0010FFFF', "Cn", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::category(c.c), c.cat) << to_utf8(c.c);
    EXPECT_EQ(unicode::combining_class(c.c), c.ccc) << to_utf8(c.c);
  }
  EXPECT_EQ(unicode::category(0xD800), "Cs");
  EXPECT_EQ(unicode::category(0x110000), "Cn");
}

TEST(Unicode, WordBreakSegmentsUnspacedScripts) {
  EXPECT_EQ(unicode::word_break("Hello, wide world!"),
            (std::vector<std::string>{"Hello", "wide", "world"}));
  const auto thai = unicode::word_break("สุนัขของฉัน");
  EXPECT_GT(thai.size(), 1u);
  std::string joined;
  for (const auto& w : thai) joined += w;
  EXPECT_EQ(joined, "สุนัขของฉัน");
  EXPECT_TRUE(unicode::word_break(" ... ").empty());
  EXPECT_TRUE(unicode::word_break("").empty());
}

}  // namespace
