/*
 * Compares the text that the gutenberg builders return with literals, character for character, so
 * a change in attribute order, spacing or line breaks fails here. A table first fixes the three
 * text transforms in gutenberg::detail. The builder tests then show which treatment each text
 * gets: headings and list items lose their asterisks, while paragraphs turn pairs of them into
 * bold. The last test takes an attribute value that looks like block delimiters and reads it back
 * from the JSON. The tests share no state and can run in any order.
 */
#include "publishing/gutenberg.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using gutenberg::heading_block;
using gutenberg::image_block;
using gutenberg::list_item_block;
using gutenberg::list_item_block_safe;
using gutenberg::paragraph_block;
using gutenberg::prose_blocks;

// One input with its result under three transforms, side by side, so that a row shows where they
// part: for "2*3" plain gives "23" and the other two leave it alone.
struct EscCase {
  const char* name;
  std::string in;
  std::string esc;      // detail::esc
  std::string plain;    // detail::plain (asterisks removed, then escaped)
  std::string inline_;  // detail::render_inline (escaped, then **bold**)
};

// googletest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const EscCase& c) { return os << c.name; }

class EscapingRules : public ::testing::TestWithParam<EscCase> {};

TEST_P(EscapingRules, EachTransformGivesItsText) {
  const EscCase& c = GetParam();
  EXPECT_EQ(gutenberg::detail::esc(c.in), c.esc) << c.name;
  EXPECT_EQ(gutenberg::detail::plain(c.in), c.plain) << c.name;
  EXPECT_EQ(gutenberg::detail::render_inline(c.in), c.inline_) << c.name;
}

// The row "escaped before bold" fixes the order inside render_inline: were bold applied first, its
// own strong tags would be escaped too. Bold needs text between the two pairs and does not cross a
// line feed, so four asterisks in a row and a pair split over two lines stay as typed.
INSTANTIATE_TEST_SUITE_P(
    Table, EscapingRules,
    ::testing::Values(
        EscCase{"empty", "", "", "", ""},
        EscCase{"five characters", R"(a&b<c>d"e'f)", "a&amp;b&lt;c&gt;d&quot;e&#x27;f",
                "a&amp;b&lt;c&gt;d&quot;e&#x27;f", "a&amp;b&lt;c&gt;d&quot;e&#x27;f"},
        EscCase{"existing entity escaped again", "Tom &amp; Jerry", "Tom &amp;amp; Jerry",
                "Tom &amp;amp; Jerry", "Tom &amp;amp; Jerry"},
        EscCase{"bold pair", "a **big** deal", "a **big** deal", "a big deal",
                "a <strong>big</strong> deal"},
        EscCase{"escaped before bold", "**<b>** x", "**&lt;b&gt;** x", "&lt;b&gt; x",
                "<strong>&lt;b&gt;</strong> x"},
        EscCase{"lone asterisk between digits", "2*3", "2*3", "23", "2*3"},
        EscCase{"unpaired double asterisk", "a ** b", "a ** b", "a  b", "a ** b"},
        EscCase{"four asterisks stay", "a **** b", "a **** b", "a  b", "a **** b"},
        EscCase{"bold split by a line feed", "**a\nb**", "**a\nb**", "a\nb", "**a\nb**"},
        EscCase{"two pairs, shortest match", "**a** and **b**", "**a** and **b**", "a and b",
                "<strong>a</strong> and <strong>b</strong>"},
        EscCase{"non-ASCII kept", "Café «ç»", "Café «ç»", "Café «ç»", "Café «ç»"}),
    [](const auto& info) {
      // googletest accepts letters, digits and underscores here and rejects duplicates, so two
      // names that differ only in punctuation would clash. "two pairs, shortest match" becomes
      // "two_pairs__shortest_match".
      std::string n = info.param.name;
      for (char& ch : n) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(Attrs, CompactJsonWithWordPressEscapes) {
  Json a = Json::object();
  EXPECT_EQ(gutenberg::detail::attrs(a), "");
  // Of three hyphens the first two are escaped and the third stays, which is enough to break up
  // the run. The slash and the accented letter pass unchanged. The value ends in a backslash to
  // show that it is doubled and does not swallow the closing quote.
  a["className"] = "x\"y\\z/<&>---é\t\x01\\";
  EXPECT_EQ(gutenberg::detail::attrs(a),
            R"( {"className":"x\u0022y\\z/\u003c\u0026\u003e\u002d\u002d-é\t\u0001\\"})");
  // Keys come out in the order they were set; sorted, "id" would stand before "level".
  Json b = Json::object();
  b["level"] = 3;
  b["id"] = 9;
  EXPECT_EQ(gutenberg::detail::attrs(b), R"( {"level":3,"id":9})");
}

TEST(HeadingBlock, LevelTwoHasNoAttributesOthersCarryTheirLevel) {
  EXPECT_EQ(heading_block("Tips & **Tricks**"),
            "<!-- wp:heading -->\n<h2 class=\"wp-block-heading\">Tips &amp; Tricks</h2>\n"
            "<!-- /wp:heading -->");
  EXPECT_EQ(heading_block("Deep", 4),
            "<!-- wp:heading {\"level\":4} -->\n<h4 class=\"wp-block-heading\">Deep</h4>\n"
            "<!-- /wp:heading -->");
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the output begins with this text.
  EXPECT_EQ(heading_block("x", 1).rfind("<!-- wp:heading {\"level\":1} -->\n<h1 ", 0), 0u);
}

TEST(ParagraphBlock, EscapesThenRendersBoldAndCarriesItsClass) {
  EXPECT_EQ(
      paragraph_block("1 < 2 is **true**"),
      "<!-- wp:paragraph -->\n<p>1 &lt; 2 is <strong>true</strong></p>\n<!-- /wp:paragraph -->");
  EXPECT_EQ(paragraph_block("x", "café \"q\""),
            "<!-- wp:paragraph {\"className\":\"café \\u0022q\\u0022\"} -->\n"
            "<p class=\"café &quot;q&quot;\">x</p>\n<!-- /wp:paragraph -->");
}

// The inner text is neither trimmed nor escaped. Its own final line feed plus the one the builder
// adds leave an empty line before the closing delimiter.
TEST(HtmlBlock, InnerMarkupUnchanged) {
  EXPECT_EQ(gutenberg::html_block("  <b>x</b>\n"),
            "<!-- wp:html -->\n  <b>x</b>\n\n<!-- /wp:html -->");
}

TEST(ImageBlock, WithAndWithoutIdAndCaption) {
  // The editor's current saved form: sizeSlug for the size class and the
  // caption class on figcaption.
  EXPECT_EQ(
      image_block("https://x.test/a.png?a=1&b=2", {.media_id = 42, .alt = "A \"b\""}),
      "<!-- wp:image {\"id\":42,\"sizeSlug\":\"large\"} -->\n"
      "<figure class=\"wp-block-image size-large\"><img src=\"https://x.test/a.png?a=1&amp;b=2\" "
      "alt=\"A &quot;b&quot;\" class=\"wp-image-42\"/></figure>\n<!-- /wp:image -->");
  // An id of 0 means no id: both the JSON key and the image's own class are left out. The caption
  // goes in as markup, unlike the address and the alt text, which are escaped, so a caller must
  // pass finished HTML.
  EXPECT_EQ(image_block("u", {.media_id = 0, .caption_html = "Photo by <a href=\"p\">P</a>"}),
            "<!-- wp:image {\"sizeSlug\":\"large\"} -->\n"
            "<figure class=\"wp-block-image size-large\"><img src=\"u\" alt=\"\"/>"
            "<figcaption class=\"wp-element-caption\">Photo by <a href=\"p\">P</a></figcaption>"
            "</figure>\n<!-- /wp:image -->");
  EXPECT_EQ(image_block("u").find("wp-image-"), std::string::npos);
}

TEST(SeparatorBlock, FixedText) {
  EXPECT_EQ(gutenberg::separator_block(),
            "<!-- wp:separator -->\n<hr class=\"wp-block-separator has-alpha-channel-opacity\"/>\n"
            "<!-- /wp:separator -->");
  EXPECT_EQ(gutenberg::separator_block(), gutenberg::separator_block());
}

// The label serves as data-label and as the button's text, while aria-label keeps its English
// wording and takes in the item number.
TEST(ListItemBlock, MarkupCopyLabelTwiceAndEnglishAccessibleLabel) {
  EXPECT_EQ(
      list_item_block(7, "Pun **one** & <two>", "Kopier \"it\""),
      "<!-- wp:html -->\n<div class=\"kzp-item\"><span class=\"kzp-item-num\">7.</span>"
      "<span class=\"kzp-item-text\">Pun one &amp; &lt;two&gt;</span><button type=\"button\" "
      "class=\"kzp-copy-btn\" data-label=\"Kopier &quot;it&quot;\" aria-label=\"Copy item 7 to "
      "clipboard\">Kopier &quot;it&quot;</button></div>\n<!-- /wp:html -->");
  EXPECT_NE(list_item_block(1, "x").find("data-label=\"Copy\""), std::string::npos);
}

TEST(ListItemBlockSafe, InlineStylesNoClassesNoButton) {
  const std::string b = list_item_block_safe(3, "it's *x*");
  EXPECT_EQ(
      b,
      "<!-- wp:html -->\n<div style=\"display:flex;align-items:flex-start;gap:12px;background:#F8F6FC;"
      "border:1px solid #E7E2F0;border-left:3px solid #B9A9DA;border-radius:10px;padding:14px 16px;"
      "margin:10px 0;\"><span style=\"flex:0 0 auto;font-weight:700;color:#8B7BB8;min-width:28px;\">3."
      "</span><span style=\"flex:1 1 auto;line-height:1.6;\">it&#x27;s x</span></div>\n<!-- /wp:html -->");
  EXPECT_EQ(b.find("class="), std::string::npos);
  EXPECT_EQ(b.find("button"), std::string::npos);
}

TEST(ProseBlocks, SplitsOnlyAtTwoLineFeeds) {
  EXPECT_TRUE(prose_blocks("").empty());
  EXPECT_TRUE(prose_blocks("  \n \t ").empty());
  // Three line feeds still make one break, with no empty paragraph and no stray line feed at the
  // start of "two".
  EXPECT_EQ(prose_blocks("one\n\n\ntwo"),
            (std::vector<std::string>{paragraph_block("one"), paragraph_block("two")}));
  // A space between the line feeds, or a carriage return as in the next check, means that no two
  // line feeds are adjacent, so the text stays one paragraph.
  EXPECT_EQ(prose_blocks("one\n \ntwo").size(), 1u);
  EXPECT_EQ(prose_blocks("one\r\n\r\ntwo").size(), 1u);
  EXPECT_EQ(prose_blocks("a\nb", "c"), (std::vector<std::string>{paragraph_block("a\nb", "c")}));
}

}  // namespace

namespace {

// Attribute JSON is written as WordPress's serializer writes it, so no value
// can close its block comment or open another.
TEST(BlockAttributes, NoValueCanCloseItsComment) {
  const std::string out =
      gutenberg::paragraph_block("t", "x --> <!-- wp:latest-posts /--> & \"q\"");
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "<!-- wp:paragraph {\"className\":\"x \\u002d\\u002d\\u003e \\u003c!\\u002d\\u002d "
            "wp:latest-posts /\\u002d\\u002d\\u003e \\u0026 \\u0022q\\u0022\"} -->");
  // The cut runs from the first brace through the brace before the closing arrow. That search
  // finds the real end because the arrow inside the value was escaped. Parsing then gives back the
  // original value, so the escapes lose nothing.
  EXPECT_EQ(
      Json::parse(out.substr(out.find('{'), out.find("} -->") + 1 - out.find('{')))["className"],
      "x --> <!-- wp:latest-posts /--> & \"q\"");
}

}  // namespace
