#include "publishing/html_sanitize.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using html_sanitize::sanitize;

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class Sanitize : public ::testing::TestWithParam<Case> {};

TEST_P(Sanitize, RemovesWhatRunsScriptAndKeepsTheRest) {
  EXPECT_EQ(sanitize(GetParam().in), GetParam().out) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sanitize,
    ::testing::Values(
        Case{
            "clean text unchanged",
            "<h2 id=\"a\">Hi</h2>\n<p class='x'>A <a href=\"https://x.test/?a=1&amp;b\">b</a> &lt;c&gt; 3 > 2</p>",
            "<h2 id=\"a\">Hi</h2>\n<p class='x'>A <a href=\"https://x.test/?a=1&amp;b\">b</a> &lt;c&gt; 3 > 2</p>"},
        Case{"script element",
             "<p>a</p><script type=\"text/javascript\">alert('<p>')</script><p>b</p>",
             "<p>a</p><p>b</p>"},
        Case{"script in any case, across lines", "x<SCRIPT>\nalert(1)\n</Script >y", "xy"},
        Case{
            "iframe object embed",
            "<iframe src=\"https://e.test\"></iframe><object data=\"a.swf\"><p>f</p></object><embed src=\"b.swf\">ok",
            "ok"},
        Case{"stray and self-closing tags", "a<script src=\"x.js\"/>b</iframe>c<embed/>d", "abcd"},
        Case{"nested trick reassembles nothing", "<scr<script>x</script>ipt>alert(1)</script>",
             "alert(1)"},
        Case{"event handlers",
             "<img src=\"a.png\" onerror=\"alert(1)\" alt=\"A\"><p ONCLICK='x()' class=\"c\">t</p>",
             "<img src=\"a.png\" alt=\"A\"><p class=\"c\">t</p>"},
        Case{"handler after slash and unquoted", "<svg/onload=alert(1)><b onmouseover=x>y</b>",
             "<svg><b>y</b>"},
        Case{"handler-looking text inside a value stays",
             "<a title=\"x onclick=y\" href=\"/p\">t</a>",
             "<a title=\"x onclick=y\" href=\"/p\">t</a>"},
        Case{"quoted > inside a value", "<a title=\"1 > 0\" onclick=\"go()\">t</a>",
             "<a title=\"1 > 0\">t</a>"},
        Case{
            "javascript addresses",
            "<a href=\"javascript:alert(1)\">a</a><a href=' JaVaScRiPt:x'>b</a><form action=javascript:x>",
            "<a>a</a><a>b</a><form>"},
        Case{"obfuscated javascript addresses",
             "<a href=\"jav&#x09;ascript:x\">a</a><a href=\"&#106;avascript:x\">b</a>",
             "<a>a</a><a>b</a>"},
        Case{"javascript in text stays",
             "<p title=\"about javascript: links\">javascript: is a scheme</p>",
             "<p title=\"about javascript: links\">javascript: is a scheme</p>"},
        Case{
            "javascript address in any attribute or animation value",
            "<svg><a><animate attributeName=\"href\" values=\"https://x.test;javascript:alert(1)\"/>"
            "<set attributeName=\"href\" to=\"javascript:alert(1)\"/></a></svg>",
            "<svg><a><animate attributeName=\"href\"/><set attributeName=\"href\"/></a></svg>"},
        Case{"comments untouched", "<!-- wp:paragraph {\"a\":1} --><p>x</p>",
             "<!-- wp:paragraph {\"a\":1} --><p>x</p>"},
        Case{"unfinished tag cannot swallow what follows", "<p>a</p><img src=x onerror=\"alert(1)",
             "<p>a</p>&lt;img src=x onerror=\"alert(1)"},
        Case{
            "comments end where a browser ends them",
            "<!--><img src=x onerror=alert(1)>--><!---><b onclick=y>b</b>--><!-- a --!><i onclick=z>i</i>-->",
            "<!--><img src=x>--><!---><b>b</b>--><!-- a --!><i>i</i>-->"},
        Case{"unfinished comment cannot swallow what follows", "<p>a</p><!-- never closed",
             "<p>a</p>&lt;!-- never closed"},
        Case{"raw-text element ends at its end tag even inside a value",
             "<style><p title=\"</style><img src=x onerror=alert(1)>\"></style>"
             "<noscript><p title=\"</NOSCRIPT><img src=y onerror=alert(2)>\"></noscript>",
             "<style>&lt;p title=\"</style><img src=x>\"></style>"
             "<noscript>&lt;p title=\"</NOSCRIPT><img src=y>\"></noscript>"},
        Case{
            "raw-text content is cleaned as markup too",
            "<svg><style><img src=x onerror=alert(1)></style></svg>"
            "<textarea>a < b</textarea><style>p > a { color: red }</style>",
            "<svg><style><img src=x></style></svg><textarea>a < b</textarea><style>p > a { color: red }</style>"},
        Case{"non-ASCII kept", "<p>Café ☕ «ç»</p>", "<p>Café ☕ «ç»</p>"}, Case{"empty", "", ""}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(Sanitize, IsIdempotent) {
  const std::string dirty =
      "<p onclick=x>a<script>b</script><a href=\"javascript:c\">d</a></p><iframe>";
  const std::string once = sanitize(dirty);
  EXPECT_EQ(sanitize(once), once);
}

TEST(Sanitize, UnclosedElementsStayLinear) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "<embed src=x><script>text " + std::to_string(i) + "\n";
  const std::string out = sanitize(big);
  EXPECT_EQ(out.find('<'), std::string::npos);
  EXPECT_NE(out.find("text 19999"), std::string::npos);
}

TEST(Sanitize, UnclosedRawTextElementsStayLinear) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "<style><title>text " + std::to_string(i) + "\n";
  const std::string out = sanitize(big);
  EXPECT_EQ(out, big);
}

TEST(Sanitize, LargeInputStaysFast) {
  std::string big;
  for (int i = 0; i < 20000; ++i)
    big += "<p class=\"c\" onclick=\"x\">para " + std::to_string(i) + "</p>\n";
  const std::string out = sanitize(big);
  EXPECT_EQ(out.find("onclick"), std::string::npos);
  EXPECT_NE(out.find("para 19999"), std::string::npos);
}

}  // namespace
