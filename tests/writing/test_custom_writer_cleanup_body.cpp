// The body passes: duplicate titles, topic questions, tables, heading levels,
// heading insertion, outbound links, paragraph splitting and term bolding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;

namespace {
struct Case {
  std::string in, out;
};
const std::string kTable1 =
    "<table><thead><tr><th>Culture</th><th>Primary Symbolism</th></tr></thead><tbody>"
    "<tr><td>Eastern</td><td>Fertility, Good Luck</td></tr></tbody></table>";
}  // namespace

TEST(StripDuplicateTitleHeading, Table) {
  const std::vector<std::string> titles = {"The Complete Beginner's Guide to Solar Power",
                                           "Solar Power Basics"};
  const std::vector<Case> cases = {
      {"<h1>Solar Power Basics</h1>\n<p>x</p>", "<p>x</p>"},
      {"<p>a</p><h2>SOLAR power: basics!</h2><p>b</p>", "<p>a</p><p>b</p>"},
      {"<h2>Solar Power Basics</h2><p>a</p><h2>Solar Power Basics</h2>",
       "<p>a</p><h2>Solar Power Basics</h2>"},
      {"<p>a</p><h4>Solar Power Basics</h4>", "<p>a</p><h4>Solar Power Basics</h4>"},
      {"<p>a</p><h2>The Complete Beginner's Guide to Solar Power in 2024</h2>", "<p>a</p>"},
      {"<p>a</p><h3>The Complete Beginner's Guide</h3>", "<p>a</p>"},
      {"<p>a</p><h2><strong>Solar Power Basics</strong>!</h2>", "<p>a</p>"},
      {"<h2>Solar Power Basics</h3><p>a</p>", "<p>a</p>"},
      {"<p></p>\n<h1 class=\"t\">Unrelated</h1>\n<p>a</p>", "<p>a</p>"},
      {"<p>a</p><H1 class=k>Other</H1>", "<p>a</p><h2 class=k>Other</h2>"},
      {"", ""},
      {"  \n", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cw::strip_duplicate_title_heading(c.in, titles), c.out) << c.in;
  EXPECT_EQ(cw::strip_duplicate_title_heading("<p>a</p><h2>My Title: A Guide</h2>", {"My Title"}),
            "<p>a</p><h2>My Title: A Guide</h2>");
  EXPECT_EQ(cw::strip_duplicate_title_heading("<p>a</p><h2>AI</h2>", {"AI"}),
            "<p>a</p><h2>AI</h2>");
  // A Cyrillic title never matches, the leading h1 still goes.
  EXPECT_EQ(
      cw::strip_duplicate_title_heading(
          "<h1>\xD0\x9F\xD1\x80\xD0\xB8</h1><p>a</p><h2>\xD0\x9F\xD1\x80\xD0\xB8</h2><h1>x</h1>",
          {"\xD0\x9F\xD1\x80\xD0\xB8"}),
      "<p>a</p><h2>\xD0\x9F\xD1\x80\xD0\xB8</h2><h2>x</h2>");
}

TEST(FixTopicQuestionInProse, Table) {
  const std::string topic = "How to Start a Blog?";
  const std::vector<Case> cases = {
      {"<p>Learning how to start a blog? takes time.</p>",
       "<p>Learning how to start a blog takes time.</p>"},
      {"<p>How to Start a Blog? Here is how.</p>", "<p>How to Start a Blog? Here is how.</p>"},
      {"<p>How to start a blog?</p>", "<p>How to start a blog?</p>"},
      {"<p>how to start a blog?\nis easy</p>", "<p>how to start a blog\nis easy</p>"},
      // Attribute values are not prose: an address keeps its "?".
      {"<p><a href=\"/how to start a blog? now\">how to start a blog? now</a></p>",
       "<p><a href=\"/how to start a blog? now\">how to start a blog now</a></p>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cw::fix_topic_question_in_prose(c.in, topic), c.out) << c.in;
  EXPECT_EQ(cw::fix_topic_question_in_prose("a blog? yes", "a blog"), "a blog? yes");
  EXPECT_EQ(cw::fix_topic_question_in_prose("why? a guide? now", "Why? A guide"),
            "why? a guide now");
  EXPECT_EQ(cw::fix_topic_question_in_prose("x ?? y", " ?? "), "x ?? y");
  EXPECT_EQ(cw::fix_topic_question_in_prose("", topic), "");
  EXPECT_EQ(cw::fix_topic_question_in_prose("C++ rocks? yes", "C++ rocks?"), "C++ rocks yes");
}

TEST(ConvertMarkdownTables, Table) {
  const std::vector<Case> cases = {
      {"", ""},
      {"no pipes here", "no pipes here"},
      {"prose with | a pipe | inside", "prose with | a pipe | inside"},
      {"| a | b |\n| c | d |", "| a | b |\n| c | d |"},
      {"| Culture | Primary Symbolism |\n| :\xE2\x80\x94 | :\xE2\x80\x94 |\n| Eastern | Fertility, Good Luck |",
       kTable1},
      {"<p>| Culture | Primary Symbolism |</p>\n\n<p></p>\n<p>| :- | :- |</p>\n\n<p>| Eastern | Fertility, Good Luck |</p>\n\n"
       "<p>after</p>",
       kTable1 + "\n\n<p>after</p>"},
      {"| H |\n| --- |", "<table><thead><tr><th>H</th></tr></thead><tbody></tbody></table>"},
      {"| --- |\n| a |\n| --- |\n| b |",
       "| --- |\n<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>"},
      {"| a | b |\n| - || - |\n| c |", "| a | b |\n| - || - |\n| c |"},
      {"| a | b |\n| :: | - |", "| a | b |\n| :: | - |"},
      {"| a | b |\n| x- | - |", "| a | b |\n| x- | - |"},
      {"|| a | b ||\n| - | - |\n| c | | d |",
       "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>c</td><td></td><td>d</td></tr></tbody></table>"},
      {"| a | b |<br>\n| - | - |\n| **c** &amp; |",
       "<table><thead><tr><th>a</th><th>b</th><th><br></th></tr></thead><tbody><tr><td>**c** &amp;</td></tr></tbody></table>"},
      {"| a |\r\n| - |\r\n| b |\r\nend\r",
       "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>\nend\r"},
      {"| a |\r\n| b |\r\n", "| a |\r\n| b |\r\n"},
      // Two tables separated by blank lines form one run.
      {"| a |\n| - |\n| 1 |\n\n| b |\n| - |\n| 2 |",
       "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr><tr><td>b</td></tr><tr><td>-</td></tr>"
       "<tr><td>2</td></tr></tbody></table>"},
      // Rows above the header row stay as text; none is dropped.
      {"| x |\n| a |\n| - |\n| 1 |",
       "| x |\n<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>"},
      {"<p>| x |</p>\n\n<p>| a |</p>\n<p>| - |</p>\n<p>| 1 |</p>\n\ntail",
       "<p>| x |</p>\n\n<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>\n\ntail"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::convert_markdown_tables(c.in), c.out) << c.in;
}

TEST(FixMarkdownTables, Table) {
  const std::string sep = "| :\xE2\x80\x94 | :\xE2\x80\x94 | :\xE2\x80\x94 |";
  const std::string feature =
      "<table><thead><tr><th>Feature</th><th>Taper</th><th>Fade</th></tr></thead><tbody>"
      "<tr><td>Length</td><td>Long</td><td>Short</td></tr><tr><td>Look</td><td>Soft</td><td>Sharp</td></tr>"
      "</tbody></table>";
  const std::vector<Case> cases = {
      {"<p>| Feature | Taper | Fade |<br>" + sep +
           "<br>| Length | Long | Short |<br>| Look | Soft | Sharp |</p>",
       feature},
      {"<p class=\"x\">| Feature | Taper | Fade |<br />\n" + sep +
           "<br/>\n| Length | Long | Short |<br><br>| Look | Soft | Sharp |<br></p>",
       feature},
      {"<p>| a |\n| - |\n| b |</p>", "<p>| a |\n| - |\n| b |</p>"},
      {"<p>| a |<BR>| - |<BR>| b |</p>", "<p>| a |<BR>| - |<BR>| b |</p>"},
      {"<P>| a |<br>| - |<br>| b |</P>", "<P>| a |<br>| - |<br>| b |</P>"},
      {"<p>Intro<br>| a |<br>| - |<br>| b |</p>", "<p>Intro<br>| a |<br>| - |<br>| b |</p>"},
      {"<p>| a |<br>| - |<br>| b</p>", "<p>| a |<br>| - |<br>| b</p>"},
      {"<p>| a |<br>| - |</p>", "<p>| a |<br>| - |</p>"},
      {"<p>| a | b |<br>|   |   |<br>| c | d |</p>",
       "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>c</td><td>d</td></tr></tbody></table>"},
      {"<p>| a |<br>| :: |<br>| <b>bold</b> &amp; <a href=\"/x\">l</a> |</p>",
       "<table><thead><tr><th>a</th></tr></thead><tbody><tr><td>bold &amp; l</td></tr></tbody></table>"},
      {"<p>|| a ||<br>| - |<br>| b |</p>",
       "<table><thead><tr><th></th><th>a</th><th></th></tr></thead><tbody><tr><td>b</td></tr></tbody></table>"},
      {"<p>Just a | stray pipe.</p>", "<p>Just a | stray pipe.</p>"},
      {"no paragraphs | here", "no paragraphs | here"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::fix_markdown_tables(c.in), c.out) << c.in;
}

TEST(NormalizeHeadingLevels, Table) {
  const std::vector<Case> cases = {
      {"<h2>A</h2><h3>a</h3><h2>FAQ</h2><h2>Q?</h2>",
       "<h2>A</h2><h3>a</h3><h2>FAQ</h2><h2>Q?</h2>"},
      {"<H1 class=\"t\">T</H1><h2>A</h2>", "<h2 class=\"t\">T</h2><h2>A</h2>"},
      {"<h1>T</h1><h3>A</h3>", "<h2>T</h2><h3>A</h3>"},
      {"<h3>A</h3><h4>a</h4><h3>B</h3>", "<h2>A</h2><h3>a</h3><h2>B</h2>"},
      {"<h4>A</h4><h5>a</h5>", "<h2>A</h2><h3>a</h3>"},
      {"<H3 id=\"s\">A</H3>", "<h2 id=\"s\">A</h2>"},
      {"<h3>A</h3><h3>FAQ</h3><h3>Q1?</h3><h3>Q2?</h3><h3>Conclusion</h3>",
       "<h2>A</h2><h2>FAQ</h2><h3>Q1?</h3><h3>Q2?</h3><h3>Conclusion</h3>"},
      {"<h3>A</h3><h3>Frequently Asked Questions</h3><h4>Q1?</h4>",
       "<h2>A</h2><h2>Frequently Asked Questions</h2><h3>Q1?</h3>"},
      {"<h3>A</h3><h3> faqs </h3><h3>Q?</h3>", "<h2>A</h2><h2> faqs </h2><h3>Q?</h3>"},
      {"<h3>A</h3><h3>FAQ:</h3><h3>Q?</h3>", "<h2>A</h2><h2>FAQ:</h2><h2>Q?</h2>"},
      {"<h3>A</h3><h3>Frequently  asked questions</h3><h3>Q?</h3>",
       "<h2>A</h2><h2>Frequently  asked questions</h2><h2>Q?</h2>"},
      {"<h3>A</h3>< /h3><h4>b</h4>", "<h2>A</h2>< /h2><h3>b</h3>"},
      {"<p>no headings</p>", "<p>no headings</p>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::normalize_heading_levels(c.in), c.out) << c.in;
}

namespace {
std::string paras(int n, int from = 1) {
  std::string s;
  for (int i = from; i < from + n; ++i)
    s += "<p>Paragraph number " + std::to_string(i) + " here.</p>\n";
  return s;
}
}  // namespace

TEST(EnsureHeadings, Table) {
  const std::vector<Case> cases = {
      {paras(5), paras(5)},
      {paras(12), paras(5) + "\n\n<h2>Paragraph number 6 here</h2>\n\n" + paras(5, 6) +
                      "\n\n<h2>Paragraph number 11 here</h2>\n\n" + paras(2, 11)},
      {paras(2) + "<h2>H</h2>\n" + paras(9, 3), paras(2) + "<h2>H</h2>\n" + paras(5, 3) +
                                                    "\n\n<h2>Paragraph number 8 here</h2>\n\n" +
                                                    paras(4, 8)},
      {"<h3>a</h3><h3>b</h3><h3>c</h3>" + paras(12), "<h3>a</h3><h3>b</h3><h3>c</h3>" + paras(12)},
      {"<div>no paragraphs</div>", "<div>no paragraphs</div>"},
      {"<div>" + paras(12) + "</div>", "<div>" + paras(12) + "</div>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::ensure_headings(c.in, "topic"), c.out) << c.in;

  // Numbered-list bodies: 3 of 10 numbered paragraphs leave the body alone.
  std::string numbered = "<p><b>1.</b> One</p><p>2) Two</p><p>3. Three</p>" + paras(7);
  EXPECT_EQ(cw::ensure_headings(numbered, "t"), numbered);
  std::string prose = "<p>3.5 percent</p>" + paras(19);
  EXPECT_NE(cw::ensure_headings(prose, "t"), prose);
}

TEST(EnsureHeadings, HeadingText) {
  auto heading_for = [](const std::string& sixth,
                        const std::string& topic = "how to grow TOMATOES") {
    std::string out = cw::ensure_headings(paras(5) + "<p>" + sixth + "</p>", topic);
    auto a = out.find("<h2>");
    auto b = out.find("</h2>");
    return a == std::string::npos ? std::string("(none)") : out.substr(a + 4, b - a - 4);
  };
  EXPECT_EQ(
      heading_for(
          "When you plan a trip abroad, always check the visa rules first. Many countries ask."),
      "Always check the visa rules first");
  EXPECT_EQ(heading_for("The best part, honestly, is the price."), "Honestly, is the price");
  EXPECT_EQ(heading_for("12. <b>Grow</b> basil indoors now please today ok."),
            "Grow basil indoors now please today");
  EXPECT_EQ(heading_for("Dr. Smith says hi."), "Dr");
  // A decimal or grouped number opening the paragraph is no item number.
  EXPECT_EQ(heading_for("3.5 million people visit the park each year."),
            "3.5 million people visit the park");
  EXPECT_EQ(heading_for("10.000 Schritte am Tag sind ein gutes Ziel."),
            "10.000 Schritte am Tag sind ein");
  EXPECT_EQ(heading_for("4.Water the seedlings every morning."),
            "Water the seedlings every morning");
  EXPECT_EQ(heading_for("1234 --- 56!"), "How To Grow Tomatoes");
  EXPECT_EQ(heading_for("1234 --- 56!", ""), "Overview");
  EXPECT_EQ(
      heading_for("Supercalifragilisticexpialidociousness antidisestablishmentarianism words"),
      "Supercalifragilisticexpialidociousness antidisestablishmenta");
  EXPECT_EQ(heading_for("&amp; tips &mdash; more"), "&amp; tips &mdash; more");
}

TEST(EnforceOutboundNofollow, Table) {
  const std::string nf = "<a target=\"_blank\" rel=\"nofollow noopener noreferrer\"";
  struct T {
    std::string in, site, out;
  };
  const std::vector<T> cases = {
      {"<a\nhref=\"https://x.com\">x</a>", "", "<a\nhref=\"https://x.com\">x</a>"},
      {"<a href=\"https://mysite.com/p\">x</a>", "", nf + " href=\"https://mysite.com/p\">x</a>"},
      {"<a href=\"https://mysite.com/p\">x</a>", "https://mysite.com",
       "<a href=\"https://mysite.com/p\">x</a>"},
      {"<a href=\"https://www.mysite.com/p\">x</a>", "https://MySite.com/",
       "<a href=\"https://www.mysite.com/p\">x</a>"},
      {"<a href=\"https://mysite.com/p\">x</a>", "http://www.mysite.com",
       "<a href=\"https://mysite.com/p\">x</a>"},
      {"<a href=\"https://mysite.com/p\">x</a>", "mysite.com",
       nf + " href=\"https://mysite.com/p\">x</a>"},
      {"<a href=\"https://mysite.com:8080/p\">x</a>", "https://mysite.com",
       nf + " href=\"https://mysite.com:8080/p\">x</a>"},
      {"<a href=\"#top\">a</a> <a href=\"/p\">b</a> <a href=\"./p\">c</a> <a href=\"?q=1\">d</a> "
       "<a href=\"MAILTO:x@y\">e</a> <a href=\"Tel:1\">f</a> <a href=\"JavaScript:go()\">g</a>",
       "",
       "<a href=\"#top\">a</a> <a href=\"/p\">b</a> <a href=\"./p\">c</a> <a href=\"?q=1\">d</a> "
       "<a href=\"MAILTO:x@y\">e</a> <a href=\"Tel:1\">f</a> <a href=\"JavaScript:go()\">g</a>"},
      {"<a href=\"//cdn.other.com/x\">x</a>", "https://mysite.com",
       nf + " href=\"//cdn.other.com/x\">x</a>"},
      {"<a href=https://x.com>x</a>", "", "<a href=https://x.com>x</a>"},
      {"<a href=\"ftp://x.com\">x</a>", "", "<a href=\"ftp://x.com\">x</a>"},
      {"<a rel='nofollow' href=\"https://x.com\">x</a>", "",
       "<a target=\"_blank\" rel=\"nofollow noopener noreferrer\" href=\"https://x.com\">x</a>"},
      {"<a href=\"https://x.com\" rel=\"sponsored noopener\">x</a>", "",
       "<a target=\"_blank\" href=\"https://x.com\" rel=\"sponsored noopener nofollow noreferrer\">x</a>"},
      {"<a href=\"https://x.com\" REL=\"NoFollow\">x</a>", "",
       "<a target=\"_blank\" href=\"https://x.com\" rel=\"NoFollow nofollow noopener noreferrer\">x</a>"},
      {"<a href=\"https://x.com\" rel=\"\">x</a>", "",
       "<a target=\"_blank\" href=\"https://x.com\" rel=\"nofollow noopener noreferrer\">x</a>"},
      {"<A href=\"https://x.com\" target=\"_self\">x</A>", "",
       "<a rel=\"nofollow noopener noreferrer\" href=\"https://x.com\" target=\"_self\">x</A>"},
      {"<a name=\"x\">x</a> <abbr title=\"a\">b</abbr>", "",
       "<a name=\"x\">x</a> <abbr title=\"a\">b</abbr>"},
      // The end of a longer attribute name is not the attribute itself.
      {"<a data-rel=\"x\" href=\"https://x.com\">x</a>", "",
       nf + " data-rel=\"x\" href=\"https://x.com\">x</a>"},
      {"<a data-target=\"t\" href=\"https://x.com\">x</a>", "",
       nf + " data-target=\"t\" href=\"https://x.com\">x</a>"},
      {"<a data-href=\"/local\" href=\"https://x.com\">x</a>", "",
       nf + " data-href=\"/local\" href=\"https://x.com\">x</a>"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::enforce_outbound_nofollow(c.in, c.site), c.out) << c.in;
  EXPECT_EQ(cw::enforce_outbound_nofollow("<a href=\"https://x.com\">x</a>",
                                          {.site_url = "https://x.com"}),
            "<a href=\"https://x.com\">x</a>");
}

TEST(SplitLongParagraphs, Table) {
  const std::vector<Case> cases = {
      {"<p>One. Two. Three.</p>", "<p>One. Two. Three.</p>"},
      {"<p>One. Two. Three. Four.</p>", "<p>One. Two.</p>\n<p>Three. Four.</p>"},
      {"<P class=\"x\">A. B. C. D. E.</P>",
       "<P class=\"x\">A. B. C.</p>\n<P class=\"x\">D. E.</p>"},
      {"<p>  A.\n\n  B.   C. D.  </p>", "<p>A. B.</p>\n<p>C. D.</p>"},
      {"<p>  A.\n\n  B.   C.  </p>", "<p>  A.\n\n  B.   C.  </p>"},
      {"<p>Mr. Smith went home. He slept. Then ate. Done.</p>",
       "<p>Mr. Smith went home. He slept.</p>\n<p>Then ate. Done.</p>"},
      {"<p>See e.g. this one. Pay 3.5 dollars. Visit example.com today. It is fine.</p>",
       "<p>See e.g. this one. Pay 3.5 dollars.</p>\n<p>Visit example.com today. It is fine.</p>"},
      {"<p>A. <a href=\"/x\">Link</a> starts. B. C. D.</p>",
       "<p>A. <a href=\"/x\">Link</a> starts. B.</p>\n<p>C. D.</p>"},
      {"<p>One. Two. <em>Three.</em> Four. Five.</p>",
       "<p>One. Two. <em>Three.</em> Four. Five.</p>"},
      {"<p>A. \xC3\x89t\xC3\xA9. B. C.</p>", "<p>A. \xC3\x89t\xC3\xA9. B. C.</p>"},
      {"<p>no sentence end here at all</p>", "<p>no sentence end here at all</p>"},
      {"<p></p><p> <br> </p>", "<p></p><p> <br> </p>"},
      {"<pre>A. B. C. D.</pre><param>", "<pre>A. B. C. D.</pre><param>"},
      {"", ""},
      {"<blockquote><p>A. B. C. D.</p></blockquote>",
       "<blockquote><p>A. B.</p>\n<p>C. D.</p></blockquote>"},
      {"<p>A. B. <h2>C.</h2> D. E.</p>", "<p>A. B. <h2>C.</h2> D. E.</p>"},
      {"<p>A. B. C. <h2>D.</h2> E. F. G.</p>", "<p>A. B. C. <h2>D.</h2> E.</p>\n<p>F. G.</p>"},
      // An element that spans a sentence end is never cut in two.
      {"<p>One. <strong>Two. Three.</strong> Four. Five. Six.</p>",
       "<p>One. <strong>Two. Three.</strong> Four. Five. Six.</p>"},
      {"<p>A. B. C <em>d. E.</em> F. G. H.</p>", "<p>A. B. C <em>d. E.</em> F.</p>\n<p>G. H.</p>"},
      {"<p>A. <a href=\"/x\">B. C. D. E.</a> F. G.</p>",
       "<p>A. <a href=\"/x\">B. C. D. E.</a> F. G.</p>"},
      {"<p>A. B. C. D. E. F. G.</p>", "<p>A. B. C.</p>\n<p>D. E.</p>\n<p>F. G.</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::split_long_paragraphs(c.in), c.out) << c.in;

  // Group sizes for three sentences per paragraph.
  auto sizes = [](int n) {
    std::string s = "<p>";
    for (int i = 0; i < n; ++i) s += "S. ";
    std::string out = cw::split_long_paragraphs(s + "</p>", 3);
    std::vector<int> got;
    std::size_t pos = 0;
    while ((pos = out.find("<p>", pos)) != std::string::npos) {
      std::size_t end = out.find("</p>", pos);
      std::string inner = out.substr(pos, end - pos);
      got.push_back(static_cast<int>(std::count(inner.begin(), inner.end(), '.')));
      pos = end;
    }
    return got;
  };
  EXPECT_EQ(sizes(3), (std::vector<int>{3}));
  EXPECT_EQ(sizes(4), (std::vector<int>{2, 2}));
  EXPECT_EQ(sizes(5), (std::vector<int>{3, 2}));
  EXPECT_EQ(sizes(7), (std::vector<int>{3, 2, 2}));
  EXPECT_EQ(sizes(10), (std::vector<int>{3, 3, 2, 2}));
  EXPECT_EQ(sizes(13), (std::vector<int>{3, 3, 3, 2, 2}));
  EXPECT_EQ(cw::split_long_paragraphs("<p>A. B.</p>", 1), "<p>A.</p>\n<p>B.</p>");
}

TEST(SplitLongParagraphs, NulCharactersSurvive) {
  const std::string in = std::string(
      "<p>A\0. B. C. D \0"
      "1\0.</p>",
      23);
  const std::string out = cw::split_long_paragraphs(in);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\0'), 3);
  // A byte that is not UTF-8 stays with its sentence.
  EXPECT_EQ(cw::split_long_paragraphs("<p>One. Mr.\xA1Smith. Three. Four.</p>"),
            "<p>One. Mr.\xA1Smith.</p>\n<p>Three. Four.</p>");
}

TEST(BoldSeoTerms, Table) {
  struct T {
    std::string in;
    std::vector<std::string> terms;
    std::string out;
  };
  const std::vector<T> cases = {
      {"<p>Email marketing works. Email is cheap.</p>",
       {"email", "email marketing"},
       "<p><strong><strong>Email</strong> marketing</strong> works. Email is cheap.</p>"},
      {"<h2>dog puns</h2><p>Best dog puns here. <a href=\"/dog-puns\">dog puns</a></p>",
       {"dog puns"},
       "<h2>dog puns</h2><p>Best <strong>dog puns</strong> here. <a href=\"/dog-puns\">dog puns</a></p>"},
      {"<p><b>cats</b> and <strong>cats</strong></p>",
       {"cats"},
       "<p><b>cats</b> and <strong>cats</strong></p>"},
      {"<p>emails e-mail email-based</p>",
       {"email"},
       "<p>emails e-mail <strong>email</strong>-based</p>"},
      {"<p>dog  puns dog\npuns dog&nbsp;puns</p>",
       {"dog puns"},
       "<p>dog  puns dog\npuns dog&nbsp;puns</p>"},
      {"<p>Un \xC3\xA9t\xC3\xA9 chaud.</p>",
       {"\xC3\x89t\xC3\xA9"},
       "<p>Un <strong>\xC3\xA9t\xC3\xA9</strong> chaud.</p>"},
      {"<p>C++ and C#!</p>", {"C++", "c#"}, "<p><strong>C++</strong> and <strong>C#</strong>!</p>"},
      {"<p><img alt=\"solar panels\" src=\"solar.png\"> solar panels</p>",
       {"solar panels", "solar"},
       "<p><img alt=\"solar panels\" src=\"solar.png\"> <strong><strong>solar</strong> panels</strong></p>"},
      {"<!-- wp:paragraph --><p>strong coffee</p><!-- /wp:paragraph -->",
       {"strong", "wp"},
       "<!-- wp:paragraph --><p><strong>strong</strong> coffee</p><!-- /wp:paragraph -->"},
      {"<script type=\"application/ld+json\">{\"name\":\"tea\"}</script><p>tea</p>",
       {"tea", "name"},
       "<script type=\"application/ld+json\">{\"name\":\"tea\"}</script><p><strong>tea</strong></p>"},
      {"<p>Step 0 and 1 and 10</p>",
       {"0", "1"},
       "<p>Step <strong>0</strong> and <strong>1</strong> and 10</p>"},
      {"<p>x</p>", {"", "  "}, "<p>x</p>"},
      {"<p>Tea tea</p>", {"TEA", "tea"}, "<p><strong>Tea</strong> tea</p>"},
      {"<h3>tea</h3>", {"tea"}, "<h3>tea</h3>"},
      {"<style>.copy { color: red; text-align: left }</style><p>copy text</p>",
       {"copy", "text", "color"},
       "<style>.copy { color: red; text-align: left }</style><p><strong>copy</strong> <strong>text</strong></p>"},
      {"<a href=\"/x\">unclosed tea <p>tea</p>",
       {"tea"},
       "<a href=\"/x\">unclosed <strong>tea</strong> <p>tea</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::bold_seo_terms(c.in, c.terms), c.out) << c.in;

  // Limits: terms, not bold elements, count toward max_total.
  std::string text = "<p>";
  std::vector<std::string> terms;
  for (int i = 0; i < 25; ++i) {
    std::string w = "w" + std::string(static_cast<std::size_t>(30 - i), 'x');
    terms.push_back(w);
    text += w + " " + w + " ";
  }
  text += "</p>";
  auto count = [](const std::string& s) {
    std::size_t n = 0, pos = 0;
    while ((pos = s.find("<strong>", pos)) != std::string::npos) ++n, ++pos;
    return n;
  };
  EXPECT_EQ(count(cw::bold_seo_terms(text, terms)), 20u);
  EXPECT_EQ(count(cw::bold_seo_terms(text, terms, {.max_per_term = 2})), 40u);
  EXPECT_EQ(cw::bold_seo_terms(text, terms, {.max_total = 0}), text);
  EXPECT_EQ(cw::bold_seo_terms(text, terms, {.max_per_term = 0}), text);
  EXPECT_EQ(cw::bold_seo_terms("", terms), "");
  EXPECT_EQ(cw::bold_seo_terms(text, {}), text);
  // Terms found only in protected places do not use up the allowance.
  EXPECT_EQ(cw::bold_seo_terms("<h2>aa</h2><p>bb</p>", {"aa", "bb"}, {.max_total = 1}),
            "<h2>aa</h2><p><strong>bb</strong></p>");
}

TEST(CleanBody, RunsTheChainWithTheOptionalPassesOnlyWhenAsked) {
  const std::string body =
      "<h1>Tea Guide</h1><p>Green tea is good. It calms. It warms. It wakes.</p>"
      "<p>See <a href=\"https://other.example/x\">tea facts</a>.</p>";
  const auto count = [](const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  };
  const std::string plain = cw::clean_body(body, {.titles = {"Tea Guide"}, .topic = "tea"});
  EXPECT_EQ(plain.find("Tea Guide"), std::string::npos);  // the repeated title is gone
  EXPECT_EQ(count(plain, "<p>"), 3u);                     // the long paragraph is split
  EXPECT_EQ(plain.find("<strong>"), std::string::npos);
  EXPECT_EQ(plain.find("nofollow"), std::string::npos);
  EXPECT_EQ(cw::clean_body(body, {.titles = {"Tea Guide"}, .topic = "tea", .max_sentences = 4}),
            cw::strip_duplicate_title_heading(body, {"Tea Guide"}));

  const std::string full = cw::clean_body(body, {.titles = {"Tea Guide"},
                                                 .topic = "tea",
                                                 .bold_terms = {"green tea"},
                                                 .nofollow_outbound = true,
                                                 .site_url = "https://mysite.example"});
  EXPECT_NE(full.find("<strong>Green tea</strong>"), std::string::npos);
  EXPECT_NE(full.find("rel=\"nofollow noopener noreferrer\""), std::string::npos);
  EXPECT_EQ(full, cw::enforce_outbound_nofollow(cw::bold_seo_terms(plain, {"green tea"}),
                                                "https://mysite.example"));
}
