#include "support/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(Ascii, TrimTakesTheSixAsciiBlanksFromBothEndsOnly) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  value  ", "value"},
      {"\tkeep-alive\r\n", "keep-alive"},
      {"\v\fx\f\v", "x"},
      {" a b\tc ", "a b\tc"},  // blanks inside stay
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
      // No other byte is a blank: a no-break space (U+00A0), a lone 0xA0
      // byte, an ideographic space and the file separator stay.
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {"\xA0x\x85", "\xA0x\x85"},
      {"\xE3\x80\x80x", "\xE3\x80\x80x"},
      {"\x1Cx\x1F", "\x1Cx\x1F"},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii::trim(c.in), c.want) << '"' << c.in << '"';
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(ascii::is_space(c), blank) << b;
  }
}

TEST(Ascii, CaseChangesOnlyAsciiLettersWhateverTheBytes) {
  EXPECT_EQ(ascii::lower("Content-TYPE: Text/HTML; Charset=UTF-8"),
            "content-type: text/html; charset=utf-8");
  EXPECT_EQ(ascii::upper("post, Patch"), "POST, PATCH");
  // Bytes of other letters are left as they are: "É", "ß", a lone Latin-1 é.
  EXPECT_EQ(ascii::lower("\xC3\x89T\xC3\x9F\xE9"), "\xC3\x89t\xC3\x9F\xE9");
  EXPECT_EQ(ascii::upper("\xC3\xA9t\xC3\x9F\xE9"), "\xC3\xA9T\xC3\x9F\xE9");
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char want_lower = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    const char want_upper = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c;
    EXPECT_EQ(ascii::lower(c), want_lower) << b;
    EXPECT_EQ(ascii::upper(c), want_upper) << b;
  }
  EXPECT_TRUE(ascii::iequals("Retry-After", "retry-after"));
  EXPECT_TRUE(ascii::iequals("", ""));
  EXPECT_FALSE(ascii::iequals("Retry-After", "Retry-After "));
  EXPECT_FALSE(ascii::iequals("\xC3\x89", "\xC3\xA9"));  // "É" and "é" are not ASCII
  EXPECT_FALSE(ascii::iequals("a[", "A{"));              // "[" and "{" are 32 apart, but no letters
}

// Each class against the bytes it is made of, over all 256 byte values: no
// byte of a multi-byte UTF-8 sequence, no control other than its blanks, and
// no neighbour of a range ("/", ":", "@", "[", "`", "{", "g", "G", "8").
TEST(Ascii, EachClassHoldsExactlyItsBytes) {
  using Test = bool (*)(char);
  struct Class {
    const char* name;
    Test test;
    std::string_view members;
  };
  const Class classes[] = {
      {"is_upper", ascii::is_upper, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {"is_lower", ascii::is_lower, "abcdefghijklmnopqrstuvwxyz"},
      {"is_alpha", ascii::is_alpha, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"is_digit", ascii::is_digit, "0123456789"},
      {"is_alnum", ascii::is_alnum,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
      {"is_octal_digit", ascii::is_octal_digit, "01234567"},
      {"is_hex_digit", ascii::is_hex_digit, "0123456789abcdefABCDEF"},
      // The HTML tokenizer's white space has no vertical tab; JSON's has
      // neither it nor the form feed.
      {"is_html_space", ascii::is_html_space, " \t\n\r\f"},
      {"is_json_space", ascii::is_json_space, " \t\n\r"},
      {"is_space", ascii::is_space, " \t\n\r\f\v"},
  };
  for (const Class& k : classes) {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      const bool member = b != 0 && k.members.find(c) != std::string_view::npos;
      EXPECT_EQ(k.test(c), member) << k.name << " " << b;
    }
  }
}

TEST(Ascii, HexValuesAndRunsOfDigits) {
  const std::string_view digits = "0123456789abcdef";
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(ascii::hex_value(digits[v]), v) << digits[v];
    EXPECT_EQ(ascii::hex_value(ascii::upper(digits[v])), v) << digits[v];
  }
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (!ascii::is_hex_digit(c)) {
      EXPECT_EQ(ascii::hex_value(c), -1) << b;
    }
  }
  struct Case {
    std::string_view text;
    bool digits;
  };
  const Case cases[] = {
      {"", true},  // no byte that is not a digit
      {"0", true},
      {"0123456789", true},
      {"007", true},
      {"12a", false},
      {" 1", false},
      {"1 ", false},
      {"-1", false},
      {"+1", false},
      {"1.5", false},
      {std::string_view("1\0", 2), false},
      {"\xD9\xA1", false},      // ARABIC-INDIC DIGIT ONE
      {"\xEF\xBC\x91", false},  // FULLWIDTH DIGIT ONE
      {"\xC2\xB2", false},      // SUPERSCRIPT TWO
  };
  for (const Case& c : cases) EXPECT_EQ(ascii::all_digits(c.text), c.digits) << c.text;
}

TEST(Ascii, PrefixInAnyAsciiCase) {
  struct Case {
    std::string_view text, prefix;
    bool starts;
  };
  const Case cases[] = {
      {"Content-Type: text/html", "content-type", true},
      {"HTTPS://example.com", "https://", true},
      {"<!DocType html>", "<!doctype", true},
      {"http", "http://", false},  // shorter than the prefix
      {"", "", true},
      {"x", "", true},
      {" http://", "http://", false},
      {"KEEP", "keep", true},
      // A Kelvin sign (U+212A) lower-cases to "k" in Unicode, a dotted
      // capital I (U+0130) to "i" and a dot: neither is an ASCII letter.
      {"\xE2\x84\xAA"
       "eep-alive",
       "keep-alive", false},
      {"\xC4\xB0mage/png", "image/", false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t", false},  // "Été" and "ét"
  };
  for (const Case& c : cases)
    EXPECT_EQ(ascii::istarts_with(c.text, c.prefix), c.starts) << c.text << " / " << c.prefix;
}

}  // namespace
