// Reply unwrapping, title split and Markdown to HTML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;

namespace {
// One table row for the tests that map a string to a string. The whole output is compared, so a
// changed blank or line break in it fails the row.
struct Case {
  std::string in, out;
};
}  // namespace

// The outer wrapping comes off in layers: blanks, straight or curly quotes, and a fence with its
// language tag. From a double quote, a single quote and then a paragraph, both quote marks go. At
// the end at most three backticks are taken, so four leave one behind, and a single one goes even
// when it closes inline code. Backticks inside the text stay.
TEST(StripFences, Table) {
  // Empty input, a lone fence and a fence pair with nothing between them all give the empty
  // string, so no stray backtick is left to pass for a body.
  const std::vector<Case> cases = {
      {"```html\n{\"title\":\"T\"}\n\n<p>Body</p>\n```", "{\"title\":\"T\"}\n\n<p>Body</p>"},
      {"```json\n<p>x</p>\n```", "<p>x</p>"},
      {"\xE2\x80\x9C```html\n<p>x</p>\n```\xE2\x80\x9D", "<p>x</p>"},
      {"\xE2\x80\x9C`\n<p>Text</p>", "<p>Text</p>"},
      {"Use `code`", "Use `code"},  // a final backtick goes
      {"<p>ends ````</p>````", "<p>ends ````</p>`"},
      {"  \"'<p>quoted</p>'\"  ", "<p>quoted</p>"},
      {"", ""},
      {"```", ""},
      {"```html\n```", ""},
      {"plain text", "plain text"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each failing row, and the streamed input
  // tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(cw::strip_fences(c.in), c.out) << c.in;
}

// Three passes must agree on what malformed bytes are. Decoded by their bits alone, C0 A0 and E0
// 80 A0 would both be a blank (0x20), and ED A0 80 would be a surrogate. A pass with a lenient
// decoder of its own would trim or match them, and its result would differ from that of the other
// passes.
TEST(CleanupPasses, MalformedUtf8ReadsAsTheUnicodeLayerReadsIt) {
  // A malformed sequence is U+FFFD over its maximal subpart: never white
  // space, a quote or a word character, however its bits would decode. An
  // overlong space is kept, not trimmed away; an overlong letter after a tag
  // name does not lengthen the name.
  const std::vector<Case> fences = {
      {"<p>x</p>\xC0\xA0", "<p>x</p>\xC0\xA0"},
      {"\xE0\x80\xA0<p>x</p>", "\xE0\x80\xA0<p>x</p>"},
      {"\"<p>x</p>\xE2\x80", "<p>x</p>\xE2\x80"},  // a quote cut short is no quote
      {"<p>x</p> \xED\xA0\x80 ", "<p>x</p> \xED\xA0\x80"},
      {" \xFF<p>x</p>\xFF ", "\xFF<p>x</p>\xFF"},
  };
  // PrintToString escapes the raw bytes, so a failure message stays readable although the input is
  // not valid UTF-8.
  for (const auto& c : fences)
    EXPECT_EQ(cw::strip_fences(c.in), c.out) << testing::PrintToString(c.in);
  // By its bits C1 A1 would be the letter "a", which would turn the tag name into "pa" and hide
  // the paragraph from the split. The name still reads as "p", and the opening tag is copied with
  // its odd bytes onto both pieces.
  EXPECT_EQ(cw::split_long_paragraphs("<p\xC1\xA1>One. Two.</p>", 1),
            "<p\xC1\xA1>One.</p>\n<p\xC1\xA1>Two.</p>");
  // The overlong blank is no junk before the first tag, so the input comes back unchanged.
  EXPECT_EQ(cw::strip_leading_junk_fragment("\xC0\xA0<p>x</p>"), "\xC0\xA0<p>x</p>");
}

// The title comes from the JSON title line, or else from the first h2 in the text, with its inner
// tags removed. The match on the title line is strict: with a space after the colon the line is
// ordinary text, stays in the body, and the h2 gives the title. A title of blanks still counts as
// a title line, so it is removed and the title stays empty with no fallback to the h2.
TEST(ParseTitleBody, Table) {
  struct T {
    std::string in, title, content;
  };
  // Words before or after the title object are kept and lead the body. A Markdown heading becomes
  // an h2 in the content but gives no title, because the title is looked up in the text as it
  // stood before conversion. "Understanding the Fed" is shortened to "The Fed", with its first
  // letter raised, while "Understanding AI" keeps its first word.
  const std::vector<T> cases = {
      {"{\"title\":\"My Title\"}\n\n<p>Body</p>", "My Title", "<p>Body</p>"},
      {"Sure, here it is:\n{\"title\":\"My Title\"}\n\n<p>Body</p>", "My Title",
       "<p>Sure, here it is:<br>\n<p>Body</p></p>"},
      {"{\"title\":\"T One\"} trailing words\n<p>Body</p>", "T One",
       "<p>trailing words<br>\n<p>Body</p></p>"},
      {"{\"title\": \"Spaced\"}\n\n<h2>Real Heading</h2>\n<p>x</p>", "Real Heading",
       "<p>{\"title\": \"Spaced\"}</p>\n\n<h2>Real Heading</h2>\n<p>x</p>"},
      {"{\"title\":\"   \"}\n\n<h2>Not Used</h2>", "", "<h2>Not Used</h2>"},
      {"<h2><em>Best</em> Dog Treats</h2>\n<p>x</p>", "Best Dog Treats",
       "<h2><em>Best</em> Dog Treats</h2>\n<p>x</p>"},
      {"# Markdown Heading\n\nText here.", "", "<h2>Markdown Heading</h2>\n\n<p>Text here.</p>"},
      {"{\"title\":\"Understanding the Fed\"}\n\n<p>x</p>", "The Fed", "<p>x</p>"},
      {"{\"title\":\"Understanding AI\"}\n\n<p>x</p>", "Understanding AI", "<p>x</p>"},
      {"", "", ""},
      {"<p>```html</p>\n<h2>Heading</h2>", "Heading", "<h2>Heading</h2>"},
  };
  for (const auto& c : cases) {
    auto art = cw::parse_title_body(c.in, 42);
    EXPECT_EQ(art.title, c.title) << c.in;
    EXPECT_EQ(art.content, c.content) << c.in;
    // The token count passes through untouched, for the empty reply as well.
    EXPECT_EQ(art.tokens_used, 42);
  }
  // A reply made only of fences goes through both steps here. It must end as an empty title and
  // empty content, not as an empty paragraph or a leftover backtick.
  auto fenced = cw::parse_title_body(cw::strip_fences("```\n```"), 0);
  EXPECT_EQ(fenced.title, "");
  EXPECT_EQ(fenced.content, "");
}

// A first paragraph goes whole when it holds nothing but backticks, breaks and a format word such
// as html or JSON, whatever its attributes. One real sentence is enough to keep it, even with
// inline code inside.
TEST(StripLeadingJunkFragment, Table) {
  // The two rows with a quote and a break show the backing off. Before a paragraph tag both the
  // quote and the break go. Before the bare "x", taking the break would leave no "<" next, so the
  // run shrinks to the quote and the break stays.
  const std::vector<Case> cases = {
      {"<p>```html</p>\n<h2>A</h2>", "<h2>A</h2>"},
      {"<p class=\"x\"> `` <br/> JSON </p>  <p>B</p>", "<p>B</p>"},
      {"\"`<h2>A</h2>", "<h2>A</h2>"},
      {"\"<br><p>x</p>", "<p>x</p>"},
      {"\"<br>x", "<br>x"},  // the longest junk run followed by "<"
      {"  <p>A normal sentence.</p>", "<p>A normal sentence.</p>"},
      {"<p>Code `x` later</p>", "<p>Code `x` later</p>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::strip_leading_junk_fragment(c.in), c.out) << c.in;
}

// A double asterisk opens only when a non-blank follows and closes only after a non-blank, so "**a
// **b**" is one bold run that holds the middle marker as text. Double asterisks work inside a
// word, as in x**y**z. Single asterisks and underscores must stand at a word's edge, which keeps
// a*b*c and snake_case_word as typed.
TEST(NormalizeToHtml, InlineMarkdown) {
  // A line break inside a paragraph becomes a br and also ends the search for a closing marker, so
  // "**x" and "y**" on two lines both stay literal. Bold may still wrap a whole link, since a
  // masked tag counts as content between the markers.
  const std::vector<Case> cases = {
      {"**bold**", "<p><strong>bold</strong></p>"},
      {"**a **b**", "<p><strong>a **b</strong></p>"},
      {"***a***", "<p><strong><em>a</strong></em></p>"},
      {"**x\ny**", "<p>**x<br>\ny**</p>"},
      {"** a** **b**", "<p>** a** <strong>b</strong></p>"},
      {"**\xC3\xA9**", "<p><strong>\xC3\xA9</strong></p>"},
      {"**a** and **b**", "<p><strong>a</strong> and <strong>b</strong></p>"},
      {"x**y**z", "<p>x<strong>y</strong>z</p>"},
      {"** not bold**", "<p>** not bold**</p>"},
      {"2 * 3 * 4", "<p>2 * 3 * 4</p>"},
      {"a*b*c", "<p>a*b*c</p>"},
      {"an *emphasised* word", "<p>an <em>emphasised</em> word</p>"},
      {"snake_case_word", "<p>snake_case_word</p>"},
      {"a _word_ here", "<p>a <em>word</em> here</p>"},
      {"use `grep` now", "<p>use <code>grep</code> now</p>"},
      {"<p>Inline **bold** in html</p>", "<p>Inline <strong>bold</strong> in html</p>"},
      // Tags are masked: attribute values stay as written.
      {"<p><a href=\"https://x.com/a_b_c/_d_\">a _link_</a></p>",
       "<p><a href=\"https://x.com/a_b_c/_d_\">a <em>link</em></a></p>"},
      {"<p><img alt=\"*star*\" src=\"x.png\"> **b**</p>",
       "<p><img alt=\"*star*\" src=\"x.png\"> <strong>b</strong></p>"},
      {"**<a href=\"/_x_\">Go</a>**", "<p><strong><a href=\"/_x_\">Go</a></strong></p>"},
      // Each line pairs its own markers, however many lines and markers.
      {"**a\nb** **c**\n**d** e**", "<p>**a<br>\nb** <strong>c</strong><br>\n<strong>d</strong> e**</p>"},
      {"** x **y\n**z**", "<p>** x **y<br>\n<strong>z</strong></p>"},
      {"****\n**a**", "<p><strong>a</strong></p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::normalize_to_html(c.in), c.out) << c.in;
}

// Blank lines part the text into blocks. Markdown levels move down by one, so "#" gives h2 and
// "##" gives h3, and a "#" without a space after it is plain text. A lone line that looks like a
// title becomes an h2: twelve capitalised words do, thirteen do not, nor does a question or a line
// with lower-case words such as "Tips for beginners".
TEST(NormalizeToHtml, BlocksAndHeadings) {
  // Numbers sway the heading guess: "Step 1" is a heading, while "Step 10", "Psalm 23" and "John
  // 3:16" are paragraphs. An inline element merges blocks only if its closing tag is found, so one
  // unclosed b cannot draw the following blocks into its paragraph. Tag names are compared whole:
  // param begins like p but is wrapped as inline text. A rule with attributes stays, a plain one
  // goes.
  const std::vector<Case> cases = {
      {"Text one.\n\n## Section Two\n\nMore text.",
       "<p>Text one.</p>\n\n<h3>Section Two</h3>\n\n<p>More text.</p>"},
      {"# Heading\nText line", "<h2>Heading</h2>\nText line"},
      {"## Learn C#", "<h3>Learn C</h3>"},
      {"#### Deep", "<h2>#### Deep</h2>"},
      {"#NoSpace", "<p>#NoSpace</p>"},
      {"Key Takeaways", "<h2>Key Takeaways</h2>"},
      {"**Key Takeaways**", "<h2>Key Takeaways</h2>"},
      {"One Two Three Four Five Six Seven Eight Nine Ten Eleven Twelve",
       "<h2>One Two Three Four Five Six Seven Eight Nine Ten Eleven Twelve</h2>"},
      {"One Two Three Four Five Six Seven Eight Nine Ten Eleven Twelve Thirteen",
       "<p>One Two Three Four Five Six Seven Eight Nine Ten Eleven Twelve Thirteen</p>"},
      {"Why Choose Us?", "<p>Why Choose Us?</p>"},
      {"Tips for beginners", "<p>Tips for beginners</p>"},
      {"Top 10 Tips for Success", "<p>Top 10 Tips for Success</p>"},
      {"1. First item", "<p>1. First item</p>"},
      {"100. Item", "<h2>100. Item</h2>"},
      {"John 3:16", "<p>John 3:16</p>"},
      {"1 Cor. 13:4", "<p>1 Cor. 13:4</p>"},
      {"Psalm 23", "<p>Psalm 23</p>"},
      {"Step 10", "<p>Step 10</p>"},
      {"Step 1", "<h2>Step 1</h2>"},
      {"line one\nline two", "<p>line one<br>\nline two</p>"},
      {"## **Bold** Heading", "<h3><strong>Bold</strong> Heading</h3>"},
      {"<p>a</p>\n\n---\n\n<p>b</p>", "<p>a</p>\n\n<p>b</p>"},
      {"<p>a</p><hr />", "<p>a</p>"},
      {"<p>a</p><hr class=\"x\">", "<p>a</p><hr class=\"x\">"},
      {"<p></p>", ""},
      // An inline element spanning a blank line stays in one paragraph.
      {"Intro with <strong>bold\n\nstill bold</strong> end.\n\nNext.",
       "<p>Intro with <strong>bold<br>\nstill bold</strong> end.</p>\n\n<p>Next.</p>"},
      {"<em>a\n\nb\n\nc</em>", "<p><em>a<br>\nb<br>\nc</em></p>"},
      {"<b>never closed\n\nNext one.", "<p><b>never closed</p>\n\n<p>Next one.</p>"},
      // Tag names in any ASCII case; a Kelvin sign (U+212A) in place of the
      // "K" names another element, which a browser never takes for a mark.
      {"<MARK>a\n\nb</Mark>", "<p><MARK>a<br>\nb</Mark></p>"},
      {"<mar\u212A>a\n\nb</mark>", "<p><mar\u212A>a</p>\n\n<p>b</mark></p>"},
      {"", ""},
      {" \n\t ", ""},
      {"<param name=x>", "<p><param name=x></p>"},
      {"<pre>x</pre>", "<pre>x</pre>"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::normalize_to_html(c.in), c.out) << c.in;
}

// Replies as the providers read them (fences around the whole reply first,
// then the title split): a fence around the body goes wherever it opens
// after the title line, with its closing fence; a code example's fence stays.
TEST(ParseTitleBody, AFenceAroundTheBodyGoes) {
  struct T {
    // Labels a failure, because the replies are long and several differ only in their fence.
    const char* name;
    std::string reply, title, content;
  };
  // The body holds an h2, so the rows without a title line expect "Grinders" as the title,
  // although a converted heading stands above it in the content.
  const std::string great = "<p>Great espresso starts with fresh beans.</p>\n<h2>Grinders</h2>";
  // Fences tagged html, markdown or json, in capitals too, or with no tag count as wrapping around
  // the body. One tagged bash is a code example and stays, its lines joined by br. A longer fence
  // closes only with its own length, so four backticks can hold a three-backtick example.
  const std::vector<T> cases = {
      {"blank line, then an html fence",
       "{\"title\":\"Home espresso machines\"}\n\n```html\n" + great + "\n```",
       "Home espresso machines", great},
      {"fence on the next line", "{\"title\":\"T\"}\n```html\n" + great + "\n```", "T", great},
      {"fence on the title line", "{\"title\":\"T\"}```html\n" + great + "\n```", "T", great},
      {"fence glued to the first tag", "{\"title\":\"T\"}\n\n```html" + great + "\n```", "T",
       great},
      {"tag in capitals, blanks around it", "{\"title\":\"T\"}\n\n``` HTML \n" + great + "\n```  ",
       "T", great},
      {"bare fence", "{\"title\":\"T\"}\n\n```\n" + great + "\n```", "T", great},
      {"markdown fence", "{\"title\":\"T\"}\n\n```markdown\nIntro words.\n\n## Grinders\n```", "T",
       "<p>Intro words.</p>\n\n<h3>Grinders</h3>"},
      {"title in a json fence, body in an html fence",
       "```json\n{\"title\":\"T\"}\n```\n\n```html\n" + great + "\n```", "T", great},
      {"whole reply fenced, body fenced again",
       "```html\n{\"title\":\"T\"}\n\n```html\n" + great + "\n```\n```", "T", great},
      {"fence that never closes", "{\"title\":\"T\"}\n\n```html\n" + great, "T", great},
      {"closed, then a sign-off",
       "{\"title\":\"T\"}\n\n```html\n" + great + "\n```\n\nLet me know if you want changes.", "T",
       great + "\n\n<p>Let me know if you want changes.</p>"},
      {"two fenced pieces",
       "{\"title\":\"T\"}\n\n```html\n<p>One.</p>\n```\n\n```html\n<p>Two.</p>\n```", "T",
       "<p>One.</p>\n\n<p>Two.</p>"},
      {"json fence around the body", "{\"title\":\"T\"}\n\n```json\n" + great + "\n```", "T",
       great},
      {"fence before the title line, after a preamble",
       "Sure! Here it is:\n\n```html\n{\"title\":\"T\"}\n\n" + great + "\n```", "T",
       "<p>Sure! Here it is:</p>\n\n" + great},
      {"four backticks around a body with a code example",
       "{\"title\":\"T\"}\n\n````markdown\nIntro words.\n\n```bash\nnpm i\n```\n````", "T",
       "<p>Intro words.</p>\n\n<p>```bash<br>\nnpm i<br>\n```</p>"},
      {"no title line: a heading line, then the fenced body",
       "# Home Espresso Machines\n\n```html\n" + great + "\n```", "Grinders",
       "<h2>Home Espresso Machines</h2>\n\n" + great},
      {"no title line: a plain title line, then the fenced body",
       "Home Espresso Machines\n\n```html\n" + great + "\n```", "Grinders",
       "<h2>Home Espresso Machines</h2>\n\n" + great},
      // A code example's fence is the article's own.
      {"code example at the top of the body",
       "{\"title\":\"T\"}\n\n```bash\nnpm i\n```\n\n<p>Then run it.</p>", "T",
       "<p>```bash<br>\nnpm i<br>\n```</p>\n\n<p>Then run it.</p>"},
      {"code example in the middle",
       "{\"title\":\"T\"}\n\n<p>Install it:</p>\n\n```bash\nnpm i\n```\n\n<p>Done.</p>", "T",
       "<p>Install it:</p>\n\n<p>```bash<br>\nnpm i<br>\n```</p>\n\n<p>Done.</p>"},
      {"code example at the end, no title line", "<p>Install it:</p>\n\n```html\n<b>x</b>\n```", "",
       "<p>Install it:</p>\n\n<p>```html<br>\n<b>x</b></p>"},
  };
  for (const auto& c : cases) {
    // The order matters, since strip_fences already takes up to three backticks from the end. The
    // split therefore often meets an opening fence whose closing one is gone, the same as a fence
    // that never closed. In the four-backtick row one backtick is left over at the end, and the
    // split has to drop it as well.
    const auto art = cw::parse_title_body(cw::strip_fences(c.reply), 0);
    EXPECT_EQ(art.title, c.title) << c.name;
    EXPECT_EQ(art.content, c.content) << c.name;
  }
}

// An FAQ written as details elements keeps its questions visibly questions:
// each summary becomes a heading one level below the heading it stands
// under (h3 when none stands before it), and the rest of the details its
// answer.
TEST(NormalizeToHtml, DetailsQuestionsBecomeHeadings) {
  // The question level does not rise above h3: under an h1 the summary becomes h3, not h2.
  // Markdown headings count too, so "## FAQ" is an h3 and its question an h4. A summary that
  // already holds a heading is not wrapped again, a loose answer gets its own paragraph, and
  // Markdown inside the answer is still converted.
  const std::vector<Case> cases = {
      {"<h2>Frequently Asked Questions</h2>\n"
       "<details><summary>Can I freeze it?</summary><p>Yes, for three months.</p></details>\n"
       "<details><summary>How long does it keep?</summary>Four days in the fridge.</details>",
       "<h2>Frequently Asked Questions</h2>\n\n<h3>Can I freeze it?</h3>\n\n"
       "<p>Yes, for three months.</p>\n\n<h3>How long does it keep?</h3>\n\n"
       "<p>Four days in the fridge.</p>"},
      {"<details open class=\"faq\">\n  <summary><strong>Is it vegan?</strong></summary>\n"
       "  <p>No.</p>\n</details>",
       "<h3><strong>Is it vegan?</strong></h3>\n\n<p>No.</p>"},
      {"<details><summary><h3>Is it vegan?</h3></summary><p>No.</p></details>",
       "<h3>Is it vegan?</h3>\n\n<p>No.</p>"},
      {"<h3>FAQ</h3>\n<DETAILS><SUMMARY>Why?</SUMMARY>Because.</DETAILS>",
       "<h3>FAQ</h3>\n\n<h4>Why?</h4>\n\n<p>Because.</p>"},
      {"<h1>Guide</h1>\n<details><summary>Why?</summary><p>Because.</p></details>",
       "<h1>Guide</h1>\n\n<h3>Why?</h3>\n\n<p>Because.</p>"},
      {"## FAQ\n\n<details><summary>Is it hard?</summary>\n\n**No**, not at all.\n\n</details>",
       "<h3>FAQ</h3>\n\n<h4>Is it hard?</h4>\n\n<p><strong>No</strong>, not at all.</p>"},
      {"<details><summary>Only a question?</summary></details>", "<h3>Only a question?</h3>"},
      // Code keeps its markup; a details without a summary has no question.
      {"<pre><details><summary>x</summary>y</details></pre>",
       "<pre><details><summary>x</summary>y</details></pre>"},
      {"<details>No question here.</details>", "<p><details>No question here.</details></p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::normalize_to_html(c.in), c.out) << c.in;
}
