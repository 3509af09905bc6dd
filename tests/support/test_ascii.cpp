#include "support/ascii.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
