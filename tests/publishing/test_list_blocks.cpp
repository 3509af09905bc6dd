/*
 * Builds list articles as block markup from small inputs and compares the result with strings put
 * together from the gutenberg helpers, so block syntax is not spelled out again. The expected
 * pieces are joined by one blank line, in the order style, introduction, note, facets, conclusion,
 * outbound HTML and script. kStyle and kScript stand for the first and last piece when safe mode
 * is off. The last test works on the stylesheet and script texts directly.
 */
#include "publishing/list_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publishing/gutenberg.h"

namespace {

using list_blocks::build_list_article_blocks;
using list_blocks::Facets;
using list_blocks::ListArticleOptions;

// Steps forward by one character after a hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Both constants are filled in before main runs, so the functions called here must not depend on
// globals of another source file that may not be initialised yet.
const std::string kStyle = gutenberg::html_block("<style>" + list_blocks::list_css() + "</style>");
const std::string kScript = gutenberg::html_block(list_blocks::list_js());

// Leaving out an empty part must leave out its separator too: two blocks give exactly one "\n\n",
// and safe mode, which drops both, gives an empty string.
TEST(ListArticleBlocks, EmptyArticleIsStyleAndScriptOrNothingInSafeMode) {
  EXPECT_EQ(build_list_article_blocks("k", "", {}), kStyle + "\n\n" + kScript);
  EXPECT_EQ(build_list_article_blocks("k", "", {}, {.safe_mode = true}), "");
}

TEST(ListArticleBlocks, FullArticleInOrder) {
  // Covers a normal facet, one without items, which must vanish together with its heading and
  // image, and one with an empty item, which still takes a number.
  const Facets facets = {{"Funny", {"a", "b", "c"}}, {"Empty", {}}, {"Sweet **ones**", {"d", ""}}};
  ListArticleOptions o;
  o.copy_label = "Grab";
  o.note = "Jump to **any** section.";
  o.conclusion = "Bye.\n\nSee you.";
  o.conclusion_heading = "  Wrap-up  ";
  // Images are looked up by facet name. A missing alt falls back to that name, and an empty
  // source_url means no image block, so just one of these three entries reaches the output.
  o.facet_images = {
      {"Funny", {.source_url = "https://s.test/f.webp", .id = 11, .alt = std::nullopt}},
      {"Empty", {.source_url = "https://s.test/e.webp", .id = 12, .alt = "E"}},
      {"Sweet **ones**", {.source_url = "", .id = 13, .alt = "S"}}};
  o.outbound_html = "  <p>More at <a href=\"https://o.test\" rel=\"nofollow\">O</a></p>\n";
  // Item numbers run on across facets: three items in the first make the next one start at 4. The
  // conclusion heading and the outbound HTML lose their outer white space.
  const std::vector<std::string> expected = {
      kStyle,
      gutenberg::paragraph_block("First para."),
      gutenberg::paragraph_block("Second para."),
      gutenberg::paragraph_block("Jump to **any** section."),
      gutenberg::heading_block("Funny"),
      gutenberg::image_block("https://s.test/f.webp", {.media_id = 11, .alt = "Funny"}),
      gutenberg::list_item_block(1, "a", "Grab"),
      gutenberg::list_item_block(2, "b", "Grab"),
      gutenberg::list_item_block(3, "c", "Grab"),
      gutenberg::heading_block("Sweet **ones**"),
      gutenberg::list_item_block(4, "d", "Grab"),
      gutenberg::list_item_block(5, "", "Grab"),
      gutenberg::separator_block(),
      gutenberg::heading_block("Wrap-up"),
      gutenberg::paragraph_block("Bye."),
      gutenberg::paragraph_block("See you."),
      gutenberg::html_block("<p>More at <a href=\"https://o.test\" rel=\"nofollow\">O</a></p>"),
      kScript};
  std::string joined;
  for (const auto& b : expected) joined += (joined.empty() ? "" : "\n\n") + b;
  const std::string out =
      build_list_article_blocks("dog puns", "First para.\n\nSecond para.", facets, o);
  EXPECT_EQ(out, joined);
  EXPECT_EQ(build_list_article_blocks("something else", "First para.\n\nSecond para.", facets, o),
            out);
  EXPECT_EQ(count(out, "<!-- wp:image"), 1u);
  EXPECT_EQ(out.find("figcaption"), std::string::npos);
}

TEST(ListArticleBlocks, SafeModeHasNoStyleScriptOrButton) {
  const std::string out = build_list_article_blocks(
      "k", "Intro", {{"F", {"x", "y"}}}, {.note = "Note", .conclusion = "End", .safe_mode = true});
  EXPECT_EQ(out.find("<style"), std::string::npos);
  EXPECT_EQ(out.find("<script"), std::string::npos);
  EXPECT_EQ(out.find("kzp-copy-btn"), std::string::npos);
  EXPECT_NE(out.find(gutenberg::list_item_block_safe(2, "y")), std::string::npos);
  EXPECT_LT(out.find("Note"), out.find("<h2"));
}

// Whether there is a conclusion is decided before trimming: " \n " still counts as present and
// brings the separator and heading. Safe mode keeps style and script out of the expected strings.
TEST(ListArticleBlocks, ConclusionRules) {
  const Facets none;
  // Empty conclusion: nothing, whatever the heading.
  EXPECT_EQ(
      build_list_article_blocks("k", "", none, {.conclusion_heading = "H", .safe_mode = true}), "");
  // Blank heading becomes "Final Thoughts"; a white-space conclusion gives no paragraph.
  EXPECT_EQ(
      build_list_article_blocks(
          "k", "", none, {.conclusion = " \n ", .conclusion_heading = " ", .safe_mode = true}),
      gutenberg::separator_block() + "\n\n" + gutenberg::heading_block("Final Thoughts"));
  // White-space outbound HTML adds nothing.
  EXPECT_EQ(build_list_article_blocks("k", "", none, {.outbound_html = " \n", .safe_mode = true}),
            "");
}

TEST(ListArticleBlocks, StylesheetAndScriptContract) {
  const std::string& css = list_blocks::list_css();
  ASSERT_FALSE(css.empty());
  EXPECT_EQ(css.front(), '\n');
  EXPECT_EQ(css.back(), '\n');
  // Order matters in CSS: between rules of equal specificity the later one wins, so :active has to
  // follow :hover, and the media queries have to follow the rules they override.
  const std::vector<std::string> in_order = {".kzp-item {",
                                             ".kzp-item:hover {",
                                             ".kzp-item-num {",
                                             ".kzp-item:hover .kzp-item-num {",
                                             ".kzp-item-text {",
                                             ".kzp-item-text strong {",
                                             ".kzp-copy-btn {",
                                             ".kzp-item:hover .kzp-copy-btn {",
                                             ".kzp-copy-btn:hover {",
                                             ".kzp-copy-btn:active {",
                                             ".kzp-copy-btn:focus-visible {",
                                             ".kzp-copy-btn.copied {",
                                             "@media (max-width: 560px) {",
                                             "@media (prefers-reduced-motion: reduce) {",
                                             ".kzp-item, .kzp-copy-btn, .kzp-item-num {"};
  std::size_t at = 0;
  for (const auto& sel : in_order) {
    // Searching from the last hit turns a presence check into an order check.
    const std::size_t p = css.find(sel, at);
    ASSERT_NE(p, std::string::npos) << sel;
    at = p;
  }
  EXPECT_NE(css.find("  border-radius: 10px; padding: 14px 16px; margin: 10px 0;\n"),
            std::string::npos);
  const std::string& js = list_blocks::list_js();
  EXPECT_EQ(js.rfind("<script>", 0), 0u);
  // "</script>" is 9 characters long, so nothing, not even a newline, may follow it.
  EXPECT_EQ(js.substr(js.size() - 9), "</script>");
  for (const char* piece :
       {"window.__kzpCopyInit", "closest('.kzp-copy-btn')", "closest('.kzp-item')",
        "querySelector('.kzp-item-text')", "getAttribute('data-label') || 'Copy'", "'Copied!'",
        "1400", "execCommand('copy')", "'-9999px'", "navigator.clipboard"}) {
    EXPECT_NE(js.find(piece), std::string::npos) << piece;
  }
  // A blank line would split the script when WordPress adds paragraphs.
  EXPECT_EQ(js.find("\n\n"), std::string::npos);
}

}  // namespace
