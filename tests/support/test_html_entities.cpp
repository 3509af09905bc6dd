#include "support/html_entities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UnescapeCase {
  const char* in;
  const char* out;  // html.unescape(in)
};

class HtmlUnescape : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(HtmlUnescape, DecodesAsTheStandard) {
  EXPECT_EQ(html_entities::unescape(GetParam().in), GetParam().out) << GetParam().in;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HtmlUnescape,
    ::testing::Values(
        // Named references, with and without the semicolon.
        UnescapeCase{"a &amp; b", "a & b"}, UnescapeCase{"a &amp b", "a & b"},
        UnescapeCase{"&AMP;&lt;&GT;", "&<>"}, UnescapeCase{"&eacute;t&eacute", "été"},
        UnescapeCase{"&CounterClockwiseContourIntegral;", "∳"},
        UnescapeCase{"&NotEqualTilde;", "≂̸"},  // two code points
        UnescapeCase{"&fjlig;", "fj"}, UnescapeCase{"&Afr;", "𝔄"},
        // No semicolon: the longest legacy name the text starts with.
        UnescapeCase{"&ampx", "&x"}, UnescapeCase{"&notit;", "¬it;"}, UnescapeCase{"&notin;", "∉"},
        UnescapeCase{"&copyright", "©right"}, UnescapeCase{"&ltb;", "<b;"},
        // Unknown or incomplete references stay as written.
        UnescapeCase{"&bogus;", "&bogus;"}, UnescapeCase{"&", "&"},
        UnescapeCase{"& amp;", "& amp;"}, UnescapeCase{"&;", "&;"}, UnescapeCase{"&&amp;", "&&"},
        UnescapeCase{"&#;", "&#;"}, UnescapeCase{"&#x;", "&#x;"}, UnescapeCase{"&#xg;", "&#xg;"},
        UnescapeCase{"&apos", "&apos"}, UnescapeCase{"&éacute;", "&éacute;"},
        // Numeric references.
        UnescapeCase{"&#65;&#x42;&#X43", "ABC"}, UnescapeCase{"&#0065;", "A"},
        UnescapeCase{"&#x1F600;", "😀"}, UnescapeCase{"&#x80;", "€"}, UnescapeCase{"&#150;", "–"},
        UnescapeCase{"&#x81;", "\xC2\x81"}, UnescapeCase{"&#0;", "\xEF\xBF\xBD"},
        UnescapeCase{"&#13;", "\r"}, UnescapeCase{"&#xD800;", "\xEF\xBF\xBD"},
        UnescapeCase{"&#x110000;", "\xEF\xBF\xBD"},
        UnescapeCase{"&#99999999999999999999;", "\xEF\xBF\xBD"}, UnescapeCase{"a&#1;b", "ab"},
        UnescapeCase{"a&#xFFFE;b", "ab"}, UnescapeCase{"&#x7f;", ""}, UnescapeCase{"&#65x", "Ax"},
        UnescapeCase{"&#x41g", "Ag"}, UnescapeCase{"no refs here", "no refs here"},
        UnescapeCase{"", ""}));

TEST(HtmlEntities, NameLengthIsCountedInCharacters) {
  // A name longer than 32 characters is cut there; the rest is plain text.
  const std::string longname(40, 'x');
  EXPECT_EQ(html_entities::unescape("&" + longname + ";"), "&" + longname + ";");
  EXPECT_EQ(html_entities::unescape("&" + std::string(32, 'x') + "&amp;"),
            "&" + std::string(32, 'x') + "&");
}

TEST(HtmlEntities, EscapesMarkupAndBothQuotes) {
  EXPECT_EQ(html_entities::escape("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#x27;s&lt;/a&gt;");
  EXPECT_EQ(html_entities::escape("\"'&", false), "\"'&amp;");
  const std::string text = "5 < 6 & \"quotes\" 'é'";
  EXPECT_EQ(html_entities::unescape(html_entities::escape(text)), text);
}

}  // namespace
