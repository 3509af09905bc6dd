/*
 * Runs sanitize over ordinary article markup, over markup whose tags are hard to delimit and over
 * very long inputs, and judges the output in three ways. Where the result is known it is compared
 * as exact text. Hostile outputs are collected in order and handed in one batch to
 * html5_check::findings, which must report nothing for any of them. Many outputs are also
 * sanitised a second time and must not change, which shows that the tree written is the tree a
 * parser reads back. The size and nesting tests assert no time limit, so work that grows with the
 * square of the input would show as a slow run.
 */
#include "publishing/html_sanitize.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "html5_check.h"
#include "support/unicode.h"

namespace {

using html_sanitize::sanitize;

// The input is a std::string because some cases hold a NUL byte, at which a plain C string would
// end.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Turns a readable case name into one that googletest accepts as a test name. Names must still
// differ afterwards: "a-b" and "a b" would both become "a_b" and be rejected as duplicates.
std::string test_name(std::string n) {
  for (char& ch : n) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
}

// Article markup comes out with its text and structure.
class KeepsArticles : public ::testing::TestWithParam<Case> {};

// The comparison is exact, so it also covers normalisation: single quotes around a value become
// double ones, and a bare greater-than sign in text becomes a reference.
TEST_P(KeepsArticles, AsWritten) { EXPECT_EQ(sanitize(GetParam().in), GetParam().out); }

// Some rows differ from their input because the markup goes through a tree. A table gains the
// tbody that an HTML5 parser inserts, and open elements get their end tags. A parser drops one
// line feed right after a pre start tag, so the two in the input must both be written again or the
// leading empty line would be lost on the next read. In the row of invalid bytes the literals are
// split because a hexadecimal escape would otherwise take in the letter b that follows it.
INSTANTIATE_TEST_SUITE_P(
    Table, KeepsArticles,
    ::testing::Values(
        Case{"headings paragraphs links",
             "<h2 id=\"a\">Hi</h2>\n<p class='x'>A <a href=\"https://x.test/?a=1&amp;b\" "
             "rel=\"nofollow\">b</a> &lt;c&gt; 3 > 2</p>",
             "<h2 id=\"a\">Hi</h2>\n<p class=\"x\">A <a href=\"https://x.test/?a=1&amp;b\" "
             "rel=\"nofollow\">b</a> &lt;c&gt; 3 &gt; 2</p>"},
        Case{"nested lists",
             "<ul><li>One<ul><li>One a<ol><li>deep</li></ol></li></ul></li><li>Two</li></ul>",
             "<ul><li>One<ul><li>One a<ol><li>deep</li></ol></li></ul></li><li>Two</li></ul>"},
        Case{"table gets its body",
             "<table><tr><th>A</th></tr><tr><td colspan=\"2\">1</td></tr></table>",
             "<table><tbody><tr><th>A</th></tr><tr><td colspan=\"2\">1</td></tr></tbody></table>"},
        Case{
            "figure with image and caption",
            "<figure><img src=\"/a.webp\" alt=\"A &quot;dog&quot;\" width=\"600\" "
            "srcset=\"/a.webp 1x, https://x.test/b.webp 2x\"><figcaption><em>Photo</em></figcaption></figure>",
            "<figure><img src=\"/a.webp\" alt=\"A &quot;dog&quot;\" width=\"600\" "
            "srcset=\"/a.webp 1x, https://x.test/b.webp 2x\"><figcaption><em>Photo</em></figcaption></figure>"},
        Case{
            "pre text as written",
            "<pre><code>s.src = `https://cdn.example.com/${siteId}.js`;\n\n\n  next(**kw);\n"
            "\tdone  \n   \n</code></pre><pre>\n\n# not a heading\n| a | b |\nx &lt; y &amp;&amp; z"
            "</pre><ul><li>Run:<pre>npm i\n\nnpm   start</pre></li></ul>",
            "<pre><code>s.src = `https://cdn.example.com/${siteId}.js`;\n\n\n  next(**kw);\n"
            "\tdone  \n   \n</code></pre><pre>\n\n# not a heading\n| a | b |\nx &lt; y &amp;&amp; z"
            "</pre><ul><li>Run:<pre>npm i\n\nnpm   start</pre></li></ul>"},
        Case{"emphasis code quotes rules",
             "<p><strong>b</strong> <em>i</em> <code>x &amp;&amp; y</code><br>next</p><hr>"
             "<blockquote><p>q</p><cite>c</cite></blockquote><pre>\n\nindented</pre>",
             "<p><strong>b</strong> <em>i</em> <code>x &amp;&amp; y</code><br>next</p><hr>"
             "<blockquote><p>q</p><cite>c</cite></blockquote><pre>\n\nindented</pre>"},
        Case{"tip box keeps its presentation only",
             "<div class=\"tip\" style=\"background:#f0f9ff; border-left:4px solid #0ea5e9;"
             "padding:12px 16px;border-radius:8px;position:fixed;top:0\"><p>Tip</p></div>",
             "<div class=\"tip\" style=\"background:#f0f9ff;border-left:4px solid #0ea5e9;"
             "padding:12px 16px;border-radius:8px\"><p>Tip</p></div>"},
        Case{"colour functions stay", "<span style=\"color: rgb(1, 2, 3)\">c</span>",
             "<span style=\"color:rgb(1, 2, 3)\">c</span>"},
        Case{
            "mailto fragment relative addresses",
            "<a href=\"mailto:a@x.test\">m</a><a href=\"#recipe\">r</a><a href=\"../p?q=1:2\">p</a>",
            "<a href=\"mailto:a@x.test\">m</a><a href=\"#recipe\">r</a><a href=\"../p?q=1:2\">p</a>"},
        Case{"removed elements keep their text",
             "<p><font color=\"red\">red</font> <blink>on</blink> <big>big</big></p>",
             "<p>red on big</p>"},
        Case{"script and style lose their contents",
             "a<script>alert('<p>')</script>b<style>p{color:red}</style>c", "abc"},
        Case{"unclosed elements are closed", "<p><b>bold", "<p><b>bold</b></p>"},
        Case{"invalid bytes and NUL become replacement characters",
             std::string("<p>a\xff"
                         "b\xc3(c") +
                 std::string(1, '\0') + "d</p>",
             "<p>a\xEF\xBF\xBD"
             "b\xEF\xBF\xBD(c\xEF\xBF\xBD"
             "d</p>"},
        Case{"non-ASCII kept", "<p>Café ☕ «ç»&nbsp;x</p>", "<p>Café ☕ «ç»&nbsp;x</p>"},
        Case{"empty", "", ""}),
    [](const auto& info) { return test_name(info.param.name); });

// The known ways to slip markup past a text pass. Each must come out holding
// nothing outside the allow-list when an independent HTML5 parser reads it.
const std::vector<std::pair<const char*, std::string>>& hostile() {
  // Built once and returned by reference, so the order stays fixed and an index into the outputs
  // names the same case here. Inputs with a NUL are joined from pieces, since a string built from
  // a literal alone would stop at the zero byte.
  static const std::vector<std::pair<const char*, std::string>> cases = {
      {"processing instruction", "<?xml x=\"><img src=x onerror=alert(1)>\"?><p>t</p>"},
      {"bogus comment", "<!x><img src=x onerror=alert(1)><! x=\"><img src=y onerror=alert(2)>\">"},
      {"end tag with a blank", "</ x><img src=x onerror=alert(1)></ <svg onload=alert(2)>>"},
      {"end tag of a tag", "</<img src=x onerror=alert(1)>"},
      {"cdata before a comment", "<![CDATA[<!--]]><img src=x onerror=alert(1)>-->"},
      {"cdata in svg", "<svg><![CDATA[</svg><img src=x onerror=alert(1)>]]></svg>"},
      {"attributes on end tags",
       "<b>x</b title=\"<img src=x onerror=alert(1)>\" onclick=\"alert(2)\"></p onclick=y>"},
      {"invalid UTF-8 inside a tag",
       "<img src=x \xC0 onerror=alert(1)><a\xFF href=javascript:x>a</a>"},
      {"NUL inside names", std::string("<scr") + '\0' + "ipt>alert(1)</script><a href=\"java" +
                               '\0' + "script:alert(2)\">a</a><img o" + '\0' + "nerror=x src=y>"},
      {"unclosed tag", "<p>a</p><img src=x onerror=\"alert(1)"},
      {"unclosed comment", "<p>a</p><!-- never closed"},
      {"unclosed attribute", "<a href=\"javascript:alert(1)"},
      {"comments end where a browser ends them",
       "<!--><img src=x onerror=alert(1)>--><!---><b onclick=y>b</b>--><!-- a --!><i onclick=z>i</i>-->"},
      {"style smuggles markup",
       "<style><p title=\"</style><img src=x onerror=alert(1)>\"></style>"},
      {"noscript smuggles markup",
       "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>"},
      {"textarea title xmp iframe",
       "<textarea><img src=x onerror=1></textarea><title><img src=x onerror=2></title>"
       "<xmp><script>alert(3)</script></xmp><iframe><img src=x onerror=4></iframe>"},
      {"plaintext", "<plaintext><script>alert(1)</script>"},
      {"svg style", "<svg><style><img src=x onerror=alert(1)></style></svg>"},
      {"mathml mglyph", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>"},
      {"svg after a stray end tag",
       "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">"},
      {"math and svg inside each other",
       "<math><mi><mglyph><svg><mtext><textarea><path id=\"</textarea><img onerror=alert(1) "
       "src=1>\">"},
      {"foreign object", "<svg><foreignObject><p onclick=x>t</p><script>alert(1)</script>"},
      {"entities in addresses",
       "<a href=\"jav&#x09;ascript:alert(1)\">a</a><a href=\"&#106;avascript:x\">b</a>"
       "<a href=\"javascript&colon;alert(1)\">c</a><a href=\"&#0000106avascript:x\">d</a>"},
      {"blanks and controls in addresses",
       "<a href=\" &#14; javascript:alert(1)\">a</a><a href=\"java\nscript:x\">b</a>"
       "<a href='\x01javascript:x'>c</a><a href=\"JaVaScRiPt:x\">d</a>"},
      {"other schemes",
       "<a href=\"vbscript:x\">a</a><a href=\"data:text/html,<script>alert(1)</script>\">b</a>"
       "<img src=\"javascript:x\"><blockquote cite=\"javascript:y\">q</blockquote>"},
      {"srcset formaction xlink",
       "<img srcset=\"a.png 1x, javascript:alert(1) 2x\"><button formaction=\"javascript:alert(1)\">"
       "x</button><svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>"
       "<form action=javascript:x><input type=submit formaction=javascript:y></form>"},
      {"event handlers",
       "<img src=x onerror=alert(1)><svg/onload=alert(1)><details open ontoggle=alert(1)>d</details>"
       "<p ONCLICK='x()'>t</p>"},
      {"styles",
       "<div style=\"background:url(javascript:alert(1))\">a</div><div style=\"width:expression(x)\">"
       "b</div><div style=\"background:\\75rl(x)\">c</div><span style=\"color:red/**/;x:y\">d</span>"
       "<span style=\"background-image:image-set(x.png 1x)\">e</span><p style=\"color:red\">f</p>"},
      {"meta link base",
       "<meta http-equiv=refresh content=\"0;url=javascript:alert(1)\"><base href=\"javascript:/\">"
       "<link rel=stylesheet href=x><p>t</p>"},
      {"nested trick reassembles nothing", "<scr<script>x</script>ipt>alert(1)</script>"},
      {"table foster parenting", "<table><img src=x onerror=alert(1)><tr><td>c</td></tr></table>"},
      {"select and template",
       "<select><option><img src=x onerror=1></option></select><template><img src=x "
       "onerror=2></template>"},
      {"deep nesting",
       [] {
         // Opens 1200 elements, two per round, and puts the element with a handler at the very
         // bottom, where a limit on depth must not let it through unfiltered.
         std::string s;
         for (int i = 0; i < 600; ++i) s += "<div><b>";
         return s + "<img src=x onerror=alert(1)>";
       }()},
      {"repeated formatting",
       [] {
         // Each b element has a class of its own. An HTML5 parser keeps at most three identical
         // formatting elements on its list, and different attributes keep that limit from reducing
         // these 40.
         std::string s;
         for (int i = 0; i < 40; ++i) s += "<b class=\"c" + std::to_string(i) + "\"><p>x</p>";
         return s;
       }()},
  };
  return cases;
}

TEST(Sanitize, HostileMarkupHoldsNothingOutsideTheAllowList) {
  std::vector<std::string> outputs;
  for (const auto& [name, input] : hostile()) {
    const std::string out = sanitize(input);
    EXPECT_TRUE(unicode::is_valid_utf8(out)) << name;
    EXPECT_EQ(out.find('\0'), std::string::npos) << name;
    // If a second pass changed the output, a parser would be reading it as a different tree from
    // the one the first pass checked.
    EXPECT_EQ(sanitize(out), out) << name << ": sanitising again changed it";
    // One output is added per case, with no skips, because the loop below matches them to their
    // names by position.
    outputs.push_back(out);
  }
  const auto found = html5_check::findings(outputs);
  // A fatal check, since the loop after it indexes outputs and hostile() with the positions of
  // found.
  ASSERT_EQ(found.size(), outputs.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_TRUE(found[i].empty()) << hostile()[i].first << ": " << outputs[i] << "\n  "
                                  << (found[i].empty() ? "" : found[i][0]);
  }
}

TEST(Sanitize, HostileMarkupKeepsWhatAReaderSees) {
  // The quote never closes, so the image tag never ends and is dropped whole, while the finished
  // paragraph before it stays.
  EXPECT_EQ(sanitize("<p>a</p><img src=x onerror=\"alert(1)"), "<p>a</p>");
  // The greater-than sign inside the quoted title does not finish the end tag. Its attributes are
  // dropped, and "y" comes out after the bold text instead of inside it.
  EXPECT_EQ(sanitize("<b>x</b title=\"<img>\" onclick=\"alert(2)\">y"), "<b>x</b>y");
  EXPECT_EQ(sanitize("<img src=x onerror=alert(1) alt=A>"), "<img src=\"x\" alt=\"A\">");
  // The reference stands for a tab, which browsers ignore inside a scheme, so the address has to
  // be judged after decoding. Just the href goes; the link and its title stay.
  EXPECT_EQ(sanitize("<a href=\"jav&#x09;ascript:alert(1)\" title=t>a</a>"),
            "<a title=\"t\">a</a>");
  // Drawings and formulas go together with their text, unlike details and summary in the next
  // check, which lose their tags and keep their words.
  EXPECT_EQ(sanitize("<svg><text>drawn</text></svg><math><mi>x</mi></math>after"), "after");
  EXPECT_EQ(sanitize("<details><summary>S</summary>body</details>"), "Sbody");
}

TEST(Sanitize, UnclosedElementsStayLinear) {
  std::string big;
  // None of the 20000 spans is closed, so each opens inside the one before it. Finding the last
  // number in the output shows that no text was cut off on the way down.
  for (int i = 0; i < 20000; ++i) big += "<embed src=x><span>text " + std::to_string(i) + "\n";
  const std::string out = sanitize(big);
  EXPECT_EQ(out.find("embed"), std::string::npos);
  EXPECT_NE(out.find("text 19999"), std::string::npos);
}

TEST(Sanitize, UnclosedRawTextElementsLoseTheirContent) {
  std::string big;
  // The first style element has no end tag, so all that follows, the later tags included, is its
  // raw text and goes with it. That is why the result is empty and not a list of the numbered
  // texts.
  for (int i = 0; i < 20000; ++i) big += "<style><title>text " + std::to_string(i) + "\n";
  EXPECT_EQ(sanitize(big), "");
}

TEST(Sanitize, DeepNestingKeepsItsText) {
  std::string big;
  // A walk that called itself once per level would need 100000 nested calls here. The checks ask
  // for the text and a stable result and leave open how many of the div elements survive.
  for (int i = 0; i < 100000; ++i) big += "<div>";
  big += "deep text";
  const std::string out = sanitize(big);
  EXPECT_NE(out.find("deep text"), std::string::npos);
  EXPECT_EQ(sanitize(out), out);
}

TEST(Sanitize, LargeArticlesKeepEveryParagraph) {
  std::string big;
  for (int i = 0; i < 20000; ++i)
    big += "<p class=\"c\" onclick=\"x\">para " + std::to_string(i) + "</p>\n";
  const std::string out = sanitize(big);
  EXPECT_EQ(out.find("onclick"), std::string::npos);
  EXPECT_NE(out.find("para 19999"), std::string::npos);
}

}  // namespace

namespace {

// Gives " a0=1 a1=1" for 2. The leading space lets it follow a tag name directly, and the names
// differ because a parser keeps just the first of two equal ones, which would spoil the count. The
// tests use them as filler that takes up places and never appears in the output.
std::string attributes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=1";
  return s;
}

// The bound on what one tag carries, at its edges.
TEST(Sanitize, AttributeBoundKeepsTheFirstAttributesOfATag) {
  // With 63 fillers the class is the 64th attribute and is kept; with 64 it is the 65th and is
  // lost. Fillers count although they are not written, so the bound applies to what is read,
  // before unwanted names are removed.
  EXPECT_EQ(sanitize("<p" + attributes(63) + " class=\"k\">x</p>"), "<p class=\"k\">x</p>");
  EXPECT_EQ(sanitize("<p" + attributes(64) + " class=\"k\">x</p>"), "<p>x</p>");
  // The slash does not close a b element in HTML, so "x" ends up inside it.
  EXPECT_EQ(sanitize("<b" + attributes(200) + " class=\"k\"/>x"), "<b>x</b>");
  // 16384 bytes is the longest value kept. One byte more costs the image its alt text, but not the
  // src that comes after it.
  const std::string at_cap(16384, 'a');
  EXPECT_EQ(sanitize("<img alt=\"" + at_cap + "\" src=\"s\">"),
            "<img alt=\"" + at_cap + "\" src=\"s\">");
  EXPECT_EQ(sanitize("<img alt='" + at_cap + "b' src=\"s\">"), "<img src=\"s\">");
  // A name of 65 bytes is dropped without taking a place: with the 63 fillers the id would
  // otherwise be the 65th attribute and would be lost.
  const std::string long_name(65, 'n');
  EXPECT_EQ(sanitize("<p " + long_name + "=1" + attributes(63) + " id=\"i\">x</p>"),
            "<p id=\"i\">x</p>");
}

TEST(Sanitize, AttributeBoundHoldsForTheWrittenValue) {
  // "&" is written as "&amp;": a value that only grows past the bound once
  // written is left out, so the output reads back the same.
  const std::string value = std::string(16380, 'a') + "&&";
  // The value is 16382 bytes as read, within the bound of 16384, but each ampersand grows from one
  // byte to five, which makes 16390 as written. Were it kept, the second pass would find it too
  // long and drop it, and the two results would differ.
  const std::string out = sanitize("<img alt=\"" + value + "\" src=\"s\">");
  EXPECT_EQ(out, "<img src=\"s\">");
  EXPECT_EQ(sanitize(out), out);
}

TEST(Sanitize, ATagThatNeverEndsIsLeftOutWithTheRest) {
  std::string repeated;
  // There is no greater-than sign in the repeats, so the first of them opens a tag that runs to
  // the end of the input.
  for (int i = 0; i < 2000; ++i) repeated += "<a ";
  EXPECT_EQ(sanitize("<p>a</p>" + repeated), "<p>a</p>");
  // Here an open quote hides the greater-than sign after "x", so the 5000 attributes belong to the
  // value and the second paragraph never starts.
  EXPECT_EQ(sanitize("<p>a</p><p title=\"x>y" + attributes(5000)), "<p>a</p>");
}

// Shapes a tree builder makes from markup but never from its own
// serialisation once the elements between them are removed: one pass writes
// a tree that reads back the same.
TEST(Sanitize, OutputReadsBackAsTheTreeItWasWrittenFrom) {
  // The table would add four more levels, for table, tbody, row and cell, below 126 open div
  // elements. The checks further down want its text kept and its table tag gone, and the result
  // must still survive a second pass.
  std::string deep_table;
  for (int i = 0; i < 126; ++i) deep_table += "<div>";
  deep_table += "<table><tr><td>cell</td></tr></table>";
  // Take the first pair: a parser allows an inner li inside the outer one because the section
  // stands between them. Once the section is removed, the inner start tag would close the outer
  // item on the next read, so the inner tag is dropped and its text joins, giving "ab". The
  // paragraph and heading rows follow the same pattern. The object row loses its contents too. In
  // the last row span is no such barrier: the parser itself ends the first item at the second, so
  // both items remain.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<ul><li>a<section><li>b</li></section></li></ul>", "<ul><li>ab</li></ul>"},
      {"<dl><dt>a<section><dd>b</dd></section></dt></dl>", "<dl><dt>ab</dt></dl>"},
      {"<p>a<marquee><div>b</div></marquee></p>", "<p>ab</p>"},
      {"<p>a<marquee><table><tr><td>c</td></tr></table></marquee></p>", "<p>ac</p>"},
      {"<h2>a<section><h3>b</h3></section></h2>", "<h2>ab</h2>"},
      {"<p>a<button><p>b</p></button></p>", "<p>ab</p>"},
      {"<p>a<object><p>gone</p></object>b</p>", "<p>ab</p>"},
      {"<p>x<marquee><hr>y</marquee></p>", "<p>xy</p>"},
      {"<li>a<span><li>b</li></span></li>", "<li>a<span></span></li><li>b</li>"},
  };
  for (const auto& [in, want] : cases) {
    const std::string out = sanitize(in);
    EXPECT_EQ(out, want) << in;
    EXPECT_EQ(sanitize(out), out) << in;
  }
  const std::string out = sanitize(deep_table);
  EXPECT_NE(out.find("cell"), std::string::npos);
  EXPECT_EQ(out.find("<table>"), std::string::npos);
  EXPECT_EQ(sanitize(out), out);
  // The deep table's output joins the others so that one call to the independent parser covers
  // them all. The message reads f[0] only when the check fails, and then there is an entry to
  // read.
  std::vector<std::string> outputs;
  for (const auto& c : cases) outputs.push_back(sanitize(c.first));
  outputs.push_back(out);
  for (const auto& f : html5_check::findings(outputs)) EXPECT_TRUE(f.empty()) << f[0];
}

}  // namespace

namespace {

// A formatting element left open when its paragraph ends would be opened
// again, attributes and all, in every paragraph after it: a short input
// would grow in the square of its length. It ends with its paragraph.
TEST(Sanitize, FormattingLeftOpenEndsWithItsBlock) {
  // Copied into each of the 200 later paragraphs, this title alone would add 800000 characters to
  // the output.
  const std::string title(4000, 't');
  std::string in = "<p><b title=\"" + title + "\">bold</p>";
  for (int i = 0; i < 200; ++i) in += "<p>next</p>";
  const std::string out = sanitize(in);
  EXPECT_EQ(out.substr(0, 13), "<p><b title=\"");
  std::size_t copies = 0;
  // The space in the search text limits the count to b tags that carry attributes. Starting again
  // at the position after the last match keeps the loop moving forward.
  for (std::size_t at = out.find("<b "); at != std::string::npos; at = out.find("<b ", at + 1))
    ++copies;
  EXPECT_EQ(copies, 1u);
  // The input has no end tag for the bold element, and adding one costs four characters, so a
  // margin of 16 leaves no room for even one more copy of the title.
  EXPECT_LT(out.size(), in.size() + 16);
  EXPECT_EQ(sanitize(out), out);
  // A list item ends open formatting just as a paragraph does: the em closes with the first item
  // and is not opened again in the second.
  EXPECT_EQ(sanitize("<ul><li><em>a<li>b</ul>"), "<ul><li><em>a</em></li><li>b</li></ul>");
  // Closing b while i is still open closes both. A browser would open i again for "y"; here "y" is
  // plain text.
  EXPECT_EQ(sanitize("<b><i>x</b>y"), "<b><i>x</i></b>y");
}

}  // namespace
