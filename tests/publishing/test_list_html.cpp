/*
 * Checks the plain HTML form of a list article: a style element, a wrapper div with the content,
 * and a script, all in one string. Whole results are compared exactly, with the items taken from
 * gutenberg's list_item_html. The last test ties this stylesheet to the one in list_blocks, whose
 * rules form its tail.
 */
#include "publishing/list_html.h"

#include <gtest/gtest.h>

#include <string>

#include "publishing/gutenberg.h"

namespace {

using list_html::build_list_article_html;

// The script text brings its own leading newline, which is why a blank line separates it from the
// closing div.
TEST(ListArticleHtml, EmptyArticleIsFourPieces) {
  const std::string out = build_list_article_html("k", "", {});
  EXPECT_EQ(out, "<style>" + list_html::list_css() +
                     "</style>\n<div class=\"kzp-list-article\">\n</div>\n" + list_html::list_js());
  EXPECT_NE(out.find("</div>\n\n<script>"), std::string::npos);
  EXPECT_EQ(out.back(), '\n');
}

// Bold markers become strong elements in the introduction and conclusion but are dropped from the
// note and headings. The chunk of white space gives no paragraph, "Gone" has no items and so no
// heading, and the facet after it goes on with number 4.
TEST(ListArticleHtml, FullFragment) {
  const std::string out =
      build_list_article_html("k", "Line **one**\n\n  \nLine two",
                              {{"A", {"x", "y", "z"}}, {"Gone", {}}, {"B *b*", {"v", "w"}}},
                              {.copy_label = "Copy",
                               .note = "A **note**",
                               .conclusion = "Bye **now**.\n\nLater.",
                               .conclusion_heading = ""});
  const std::string expected =
      "<style>" + list_html::list_css() +
      "</style>\n<div class=\"kzp-list-article\">\n"
      "<p class=\"kzp-list-intro\">Line <strong>one</strong></p>\n"
      "<p class=\"kzp-list-intro\">Line two</p>\n"
      "<p class=\"kzp-list-note\">A note</p>\n"
      "<h2>A</h2>\n" +
      gutenberg::detail::list_item_html(1, "x", "Copy") + "\n" +
      gutenberg::detail::list_item_html(2, "y", "Copy") + "\n" +
      gutenberg::detail::list_item_html(3, "z", "Copy") + "\n<h2>B b</h2>\n" +
      gutenberg::detail::list_item_html(4, "v", "Copy") + "\n" +
      gutenberg::detail::list_item_html(5, "w", "Copy") +
      "\n<div class=\"kzp-conclusion\">\n<h2>Final Thoughts</h2>\n<p>Bye <strong>now</strong>.</p><p>Later.</p>\n"
      "</div>\n</div>\n" +
      list_html::list_js();
  EXPECT_EQ(out, expected);
}

TEST(ListArticleHtml, WhiteSpaceConclusionGivesOneEmptyParagraph) {
  const std::string out =
      build_list_article_html("k", "", {}, {.conclusion = "  ", .conclusion_heading = " End "});
  EXPECT_NE(out.find("<div class=\"kzp-conclusion\">\n<h2>End</h2>\n<p></p>\n</div>"),
            std::string::npos);
  // The closing quote in the search text matches the class attribute and skips the .kzp-conclusion
  // selectors in the stylesheet, which is part of the same output.
  EXPECT_EQ(
      build_list_article_html("k", "", {}, {.conclusion_heading = "H"}).find("kzp-conclusion\""),
      std::string::npos);
}

TEST(ListArticleHtml, StylesheetAndScriptDiffer) {
  const std::string& css = list_html::list_css();
  EXPECT_EQ(css.rfind("\n.kzp-list-article { max-width: 820px; margin: 0 auto; }\n", 0), 0u);
  EXPECT_NE(css.find(".kzp-conclusion p { line-height: 1.7; }\n\n.kzp-item {"), std::string::npos);
  // Compares the tail without the shared stylesheet's first newline: with sizes 1000 and 400, the
  // tail would start at 601 and be 399 characters long.
  EXPECT_EQ(css.substr(css.size() - list_blocks::list_css().size() + 1),
            list_blocks::list_css().substr(1));
  // Every copy of this script installs its own listener: no run-once guard.
  EXPECT_EQ(list_html::list_js().find("__kzpCopyInit"), std::string::npos);
  EXPECT_EQ(list_html::list_js().rfind("\n<script>", 0), 0u);
  EXPECT_EQ(list_html::list_js().substr(list_html::list_js().size() - 10), "</script>\n");
}

}  // namespace
