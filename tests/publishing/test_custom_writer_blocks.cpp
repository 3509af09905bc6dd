/*
 * Pins, mostly as whole strings, the block markup that html_to_blocks and article_post_markup make
 * from article HTML and the text that sanitize_jump_anchors gives back, so a changed line feed
 * fails as surely as a lost tag. The larger cases search or count fragments of the output instead.
 * In the recipe cases recipe_schema::extract reads the article first, its result feeds build_card
 * and to_script_tag, and both strings are appended to the article before the conversion. The tests
 * share constants and helpers but no changing state, so they can run in any order; the comparison
 * with stored articles also needs the data directory named by TORVANE_TEST_DATA.
 */
#include "publishing/custom_writer_blocks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "editor_check/fixture_posts.h"
#include "publishing/gutenberg.h"
#include "publishing/recipe_schema.h"
#include "support/regex.h"

namespace {

using custom_writer_blocks::html_to_blocks;
using custom_writer_blocks::detail::sanitize_jump_anchors;

// Hits may overlap, because the search resumes one character after the last start: "aa" is found
// twice in "aaa". An empty needle is found at every position including the end, so it gives the
// size plus one.
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// The paragraph that the jump-link repair writes, with the blank line after it as part of the
// text. Expected strings therefore append what follows directly, without line feeds of their own.
const std::string kClean =
    "<p class=\"wp-block-paragraph\"><a href=\"#recipe\"><strong>Jump to Recipe</strong></a></p>\n\n";

TEST(HtmlToBlocks, NothingToConvertGivesEmpty) {
  // The result is the empty string, not an empty paragraph block. Rules, images and frames that
  // stand alone are dropped, and the blank between two of them does not count as loose text.
  EXPECT_EQ(html_to_blocks(""), "");
  EXPECT_EQ(html_to_blocks(" \n\t\n"), "");
  EXPECT_EQ(html_to_blocks("<hr>"), "");
  EXPECT_EQ(html_to_blocks("<hr/><img src=\"x.png\"> <iframe></iframe>"), "");
}

TEST(HtmlToBlocks, Headings) {
  // Level 1 is lowered to 2. Level 2 is the editor's default, so its delimiter carries no level
  // attribute, while the levels 3 and 4 below must name theirs or the editor would expect another
  // tag.
  EXPECT_EQ(html_to_blocks("<h1>Title</h1>"),
            "<!-- wp:heading -->\n<h2 class=\"wp-block-heading\">Title</h2>\n<!-- /wp:heading -->");
  // Headings keep plain text only: the id and the emphasis go, the tag becomes lower case, and the
  // line feed with its two blanks shrinks to one blank.
  EXPECT_EQ(html_to_blocks("<H4 id=\"x\">The <em>deep</em>\n  part</H4>"),
            "<!-- wp:heading {\"level\":4} -->\n<h4 class=\"wp-block-heading\">The deep part</h4>\n"
            "<!-- /wp:heading -->");
  // A heading without visible text still becomes a heading.
  EXPECT_EQ(
      html_to_blocks("<h3><img src=\"a\"></h3>"),
      "<!-- wp:heading {\"level\":3} -->\n<h3 class=\"wp-block-heading\"></h3>\n<!-- /wp:heading -->");
}

TEST(HtmlToBlocks, ParagraphsKeepInlineMarkupUnescaped) {
  // The paragraph loses its own class, but inline tags, link addresses and character references
  // pass through as written. Escaping the text again would turn each ampersand reference into a
  // visible one.
  EXPECT_EQ(html_to_blocks("<p class=\"lead\">Read <strong>John 3:16</strong> at "
                           "<a href=\"https://x.test/?a=1&amp;b=2\">x</a> &amp; more</p>"),
            "<!-- wp:paragraph -->\n<p>Read <strong>John 3:16</strong> at "
            "<a href=\"https://x.test/?a=1&amp;b=2\">x</a> &amp; more</p>\n<!-- /wp:paragraph -->");
  // An image or a line break alone does not make a paragraph worth writing, so both paragraphs
  // disappear.
  EXPECT_EQ(html_to_blocks("<p><img src=\"a.png\"></p><p><br></p>"), "");
  // A non-breaking space reference counts as text, which is why this paragraph survives and the
  // two above do not.
  EXPECT_EQ(html_to_blocks("<p>&nbsp;</p>"),
            "<!-- wp:paragraph -->\n<p>&nbsp;</p>\n<!-- /wp:paragraph -->");
}

TEST(HtmlToBlocks, LooseTextAndWrappers) {
  // Text between elements is gathered into a paragraph of its own, trimmed at both ends, with its
  // inline tags kept. The rule vanishes without leaving a gap: exactly one blank line separates
  // neighbouring blocks.
  EXPECT_EQ(html_to_blocks("<h2>A</h2>\nloose <b>text</b>\n<hr>\n<p>B</p>"),
            "<!-- wp:heading -->\n<h2 class=\"wp-block-heading\">A</h2>\n<!-- /wp:heading -->\n\n"
            "<!-- wp:paragraph -->\n<p>loose <b>text</b></p>\n<!-- /wp:paragraph -->\n\n"
            "<!-- wp:paragraph -->\n<p>B</p>\n<!-- /wp:paragraph -->");
  // A section is only a wrapper: its tag and class go and each child becomes a block. A div is
  // treated differently and stays whole, as PreAndDivAreCustomHtml shows.
  EXPECT_EQ(html_to_blocks("<section class=\"s\"><h2>H</h2><p>one</p><p>two</p></section>"),
            "<!-- wp:heading -->\n<h2 class=\"wp-block-heading\">H</h2>\n<!-- /wp:heading -->\n\n"
            "<!-- wp:paragraph -->\n<p>one</p>\n<!-- /wp:paragraph -->\n\n"
            "<!-- wp:paragraph -->\n<p>two</p>\n<!-- /wp:paragraph -->");
}

// A tag that would end the paragraph in a browser (and make the editor reject
// the block) gives way to a blank; its text stays.
TEST(HtmlToBlocks, ParagraphEndingTagsLeaveParagraphs) {
  // Two such tags in a row still leave one blank: between "Term" and "Soil" stand the dl and dt
  // tags, and the result is "Term Soil".
  EXPECT_EQ(
      html_to_blocks("<p>Term<dl><dt>Soil</dt><dd>dirt</dd></dl> and <aside>a note</aside></p>"),
      "<!-- wp:paragraph -->\n<p>Term Soil dirt and a note</p>\n<!-- /wp:paragraph -->");
}

TEST(HtmlToBlocks, CommentsInsideContentCannotEndABlock) {
  // Left in place, the closing delimiter in the first paragraph would end its block in the middle
  // of the text. Taking the comment out leaves the blanks on both of its sides, which collapse
  // into the one in "a b".
  EXPECT_EQ(html_to_blocks("<p>a <!-- /wp:paragraph --> b</p><ul><li>x<!-- wp:html --></li></ul>"),
            "<!-- wp:paragraph -->\n<p>a b</p>\n<!-- /wp:paragraph -->\n\n"
            "<!-- wp:list -->\n<ul class=\"wp-block-list\">\n<!-- wp:list-item -->\n<li>x</li>\n"
            "<!-- /wp:list-item -->\n</ul>\n<!-- /wp:list -->");
}

TEST(HtmlToBlocks, ListsInTheEditorsForm) {
  // The list's class and start number are dropped, and a paragraph wrapped around an item's text
  // is removed, since the item itself holds the text. The third, empty item still gets its
  // list-item block, so later items would keep their numbers.
  EXPECT_EQ(
      html_to_blocks(
          "<ol class=\"x\" start=\"3\"><li><p>First</p></li>\n<li>Second <em>b</em></li><li></li></ol>"),
      "<!-- wp:list {\"ordered\":true} -->\n<ol class=\"wp-block-list\">\n"
      "<!-- wp:list-item -->\n<li>First</li>\n<!-- /wp:list-item -->\n"
      "<!-- wp:list-item -->\n<li>Second <em>b</em></li>\n<!-- /wp:list-item -->\n"
      "<!-- wp:list-item -->\n<li></li>\n<!-- /wp:list-item -->\n"
      "</ol>\n<!-- /wp:list -->");
  // Unlike an empty paragraph, a list without items still gives a block.
  EXPECT_EQ(html_to_blocks("<UL></UL>"),
            "<!-- wp:list -->\n<ul class=\"wp-block-list\">\n</ul>\n<!-- /wp:list -->");
}

// A list inside a list item stays inside it, at any depth, as the editor
// nests list blocks in list-item blocks.
TEST(HtmlToBlocks, NestedListsStayNested) {
  // The pieces around an item's text, shared by all levels. An inner list starts straight after
  // its parent's text, with no line feed between, and its closing delimiter is followed directly
  // by the parent's closing tag.
  const std::string item = "<!-- wp:list-item -->\n<li>";
  const std::string end_item = "</li>\n<!-- /wp:list-item -->\n";
  EXPECT_EQ(html_to_blocks("<ul><li>A<ul><li>A1</li><li>A2<ol><li>deep</li></ol></li></ul></li>"
                           "<li>B</li></ul><p>after</p>"),
            "<!-- wp:list -->\n<ul class=\"wp-block-list\">\n" + item + "A" +
                "<!-- wp:list -->\n<ul class=\"wp-block-list\">\n" + item + "A1" + end_item + item +
                "A2" + "<!-- wp:list {\"ordered\":true} -->\n<ol class=\"wp-block-list\">\n" +
                item + "deep" + end_item + "</ol>\n<!-- /wp:list -->" + end_item +
                "</ul>\n<!-- /wp:list -->" + end_item + item + "B" + end_item +
                "</ul>\n<!-- /wp:list -->\n\n"
                "<!-- wp:paragraph -->\n<p>after</p>\n<!-- /wp:paragraph -->");
  // Every item keeps its place, however deep.
  std::string deep = "x";
  // Each turn wraps the previous text in one more list, so L29 ends up outermost and L0 stands
  // next to the x in the innermost item.
  for (int i = 0; i < 30; ++i) deep = "<ul><li>L" + std::to_string(i) + deep + "</li></ul>";
  const std::string out = html_to_blocks(deep + "<p>end</p>");
  // Thirty openers, thirty closers and a single paragraph, the one after the list, show that no
  // level was flattened and no item text spilled out as loose text.
  EXPECT_EQ(count(out, "<!-- wp:list -->"), 30u);
  EXPECT_EQ(count(out, "<!-- /wp:list -->"), 30u);
  EXPECT_EQ(count(out, "<!-- wp:paragraph -->"), 1u);
}

TEST(HtmlToBlocks, FiguresBecomeImageBlocksOrCustomHtml) {
  // Combines what has to be read from a figure: a media number inside a class name, references in
  // the alt text, and a caption with outer blanks and a link of its own. The link around the image
  // and the width have no counterpart in the options expected below.
  const std::string fig =
      "<figure class=\"wp-block-image\"><a href=\"big.jpg\"><img src=\"https://s.test/a.webp\" "
      "alt=\"Tom &amp; a &quot;cat&quot;\" class=\"wp-image-123\" width=\"800\"/></a>"
      "<figcaption class=\"c\"> Photo by <a href=\"https://p.test\" rel=\"nofollow\">P</a> </figcaption></figure>";
  // The expected text comes from the builder itself, so this checks the values taken from the
  // figure rather than the form of an image block: 123 from wp-image-123, the alt text decoded,
  // the caption trimmed with its link intact.
  EXPECT_EQ(html_to_blocks(fig),
            gutenberg::image_block(
                "https://s.test/a.webp",
                {.media_id = 123,
                 .alt = "Tom & a \"cat\"",
                 .caption_html = "Photo by <a href=\"https://p.test\" rel=\"nofollow\">P</a>"}));
  // References in the figure's attributes are decoded, so they are not escaped twice.
  EXPECT_NE(html_to_blocks(fig).find("alt=\"Tom &amp; a &quot;cat&quot;\""), std::string::npos);
  // Without an img there is no address to build an image block from, so the figure is kept whole
  // as Custom HTML.
  EXPECT_EQ(html_to_blocks("<figure><svg></svg></figure>"),
            "<!-- wp:html -->\n<figure><svg></svg></figure>\n<!-- /wp:html -->");
  // The media number is read only from the lower-case class.
  EXPECT_EQ(html_to_blocks("<figure><img src=\"a\" class=\"WP-IMAGE-5\"></figure>").find("\"id\""),
            std::string::npos);
}

// The table's own attributes give way to the editor's class and figure wrapper, while a cell's
// colspan and inline tags pass through. A caption leaves the table, wherever it stood among the
// rows, and becomes the figcaption after it.
TEST(HtmlToBlocks, TablesInTheEditorsForm) {
  EXPECT_EQ(
      html_to_blocks(
          "<table class=\"t\" border=\"1\"><thead><tr><th>Name</th><th>Net worth</th></tr></thead>"
          "<tbody><tr><td><strong>A</strong></td><td colspan=\"2\">$1M</td></tr></tbody></table>"),
      "<!-- wp:table -->\n<figure class=\"wp-block-table\"><table class=\"has-fixed-layout\">"
      "<thead><tr><th>Name</th><th>Net worth</th></tr></thead>"
      "<tbody><tr><td><strong>A</strong></td><td colspan=\"2\">$1M</td></tr></tbody></table>"
      "</figure>\n<!-- /wp:table -->");
  // Rows without sections: a first row of header cells becomes the head.
  EXPECT_EQ(
      html_to_blocks("<table><tr><th>H</th></tr><tr><td>v</td></tr><caption>Cap</caption></table>"),
      "<!-- wp:table -->\n<figure class=\"wp-block-table\"><table class=\"has-fixed-layout\">"
      "<thead><tr><th>H</th></tr></thead><tbody><tr><td>v</td></tr></tbody></table>"
      "<figcaption class=\"wp-element-caption\">Cap</figcaption></figure>\n<!-- /wp:table -->");
  // With no rows there is nothing to fill a table block, so the element is kept as it came.
  EXPECT_EQ(html_to_blocks("<table></table>"),
            "<!-- wp:html -->\n<table></table>\n<!-- /wp:html -->");
}

TEST(HtmlToBlocks, QuotesHoldParagraphBlocksAndACitation) {
  // The paragraph and the loose text each become an inner paragraph block with a blank line
  // between them. The citation belongs to the quote itself and stands after the last inner block,
  // outside any paragraph.
  EXPECT_EQ(
      html_to_blocks(
          "<blockquote class=\"q\"><p>Be <em>kind</em>.</p>loose<cite>Someone</cite></blockquote>"),
      "<!-- wp:quote -->\n<blockquote class=\"wp-block-quote\"><!-- wp:paragraph -->\n<p>Be <em>kind</em>.</p>\n"
      "<!-- /wp:paragraph -->\n\n<!-- wp:paragraph -->\n<p>loose</p>\n<!-- /wp:paragraph --><cite>Someone</cite>"
      "</blockquote>\n<!-- /wp:quote -->");
  EXPECT_EQ(
      html_to_blocks("<blockquote>Plain words</blockquote>"),
      "<!-- wp:quote -->\n<blockquote class=\"wp-block-quote\"><!-- wp:paragraph -->\n<p>Plain words</p>\n"
      "<!-- /wp:paragraph --></blockquote>\n<!-- /wp:quote -->");
}

// The text of a pre is published as written, wherever the pre stands: in a
// Custom HTML block of its own, in a list item, a quote, a div, a table cell
// or a caption. Runs of line feeds collapse everywhere else.
TEST(HtmlToBlocks, PreTextStaysAsWritten) {
  // Holds the whitespace that collapsing would touch: a run of four line feeds, an indentation, a
  // tab, blanks at a line's end and a line of blanks only. The dollar sign with braces must also
  // come through literally.
  const std::string pre =
      "<pre><code>s.src = `https://cdn.example.com/${siteId}.js`;\n\n\n\n  next();\n"
      "\tdone  \n   \n</code></pre>";
  // Each pair is the markup before and after the pre; the empty pair lets it stand alone.
  const std::vector<std::pair<std::string, std::string>> contexts = {
      {"", ""},
      {"<ul><li>Run:", "</li></ul>"},
      {"<ol><li><p>Step one</p>", " then</li></ol>"},
      {"<blockquote>", "</blockquote>"},
      {"<div class=\"box\">", "</div>"},
      {"<table><tr><td>", "</td></tr></table>"},
      {"<figure><img src=\"a.png\"><figcaption>", "</figcaption></figure>"},
  };
  for (const auto& [before, after] : contexts) {
    const std::string out = html_to_blocks(before + pre + after);
    // Searching for the whole pre fails if a single character inside it changed, and leaves the
    // surrounding markup free to differ by context.
    EXPECT_NE(out.find(pre), std::string::npos) << before << "\n" << out;
  }
  EXPECT_EQ(html_to_blocks("<pre>a\n\n\n\nb</pre>"),
            "<!-- wp:html -->\n<pre>a\n\n\n\nb</pre>\n<!-- /wp:html -->");
  // Inside a div, runs of three or more line feeds shrink to two on either side of the pre, while
  // the three within it stay. The upper-case tag is recognised as a pre and keeps its spelling.
  EXPECT_EQ(html_to_blocks("<div>a\n\n\n\nb<PRE>c\n\n\nd</PRE>e\n\n\nf</div>"),
            "<!-- wp:html -->\n<div>a\n\nb<PRE>c\n\n\nd</PRE>e\n\nf</div>\n<!-- /wp:html -->");
  // In a list item the rule is stricter: outside the pre any run of whitespace becomes one blank,
  // so "a", two line feeds and "b" give "a b". The pre keeps its blank line and its two-blank
  // indentation.
  EXPECT_EQ(
      html_to_blocks("<ul><li>a\n\n b<pre>c\n\n  d</pre> e\n f</li></ul>"),
      "<!-- wp:list -->\n<ul class=\"wp-block-list\">\n<!-- wp:list-item -->\n"
      "<li>a b<pre>c\n\n  d</pre> e f</li>\n<!-- /wp:list-item -->\n</ul>\n<!-- /wp:list -->");
}

TEST(HtmlToBlocks, PreAndDivAreCustomHtml) {
  // A script of the content is shown as the text it is.
  EXPECT_EQ(html_to_blocks("<script>x()</script><DIV class=\"box\">d</DIV>"),
            "<!-- wp:paragraph -->\n<p>&lt;script>x()&lt;/script></p>\n<!-- /wp:paragraph -->\n\n"
            "<!-- wp:html -->\n<DIV class=\"box\">d</DIV>\n<!-- /wp:html -->");
  // Block delimiters inside markup kept whole are text: they delimit nothing.
  EXPECT_EQ(html_to_blocks("<pre>a<!-- wp:paragraph -->\n<p><!-- /wp:paragraph -->b"
                           "<!-- wp:paragraph --></p>\n<!-- /wp:paragraph -->c</pre>"),
            "<!-- wp:html -->\n<pre>a&lt;!-- wp:paragraph -->\n<p>&lt;!-- /wp:paragraph -->b"
            "&lt;!-- wp:paragraph --></p>\n&lt;!-- /wp:paragraph -->c</pre>\n<!-- /wp:html -->");
  // "picture" is not "p".
  EXPECT_EQ(html_to_blocks("<picture>pic</picture>"),
            "<!-- wp:paragraph -->\n<p><picture>pic</picture></p>\n<!-- /wp:paragraph -->");
}

// The article holds three lists (times and servings, ingredients, steps) and a jump link that
// already stands before the first of them. The test that counts list blocks depends on that
// number, so a list added here changes its result.
std::string recipe_article() {
  return "<p>My favourite banana bread, moist and easy.</p>\n"
         "<p><a href=\"#recipe\"><strong>Jump to Recipe</strong></a></p>\n"
         "<ul><li><strong>Prep time:</strong> 15 minutes</li><li><strong>Servings:</strong> 8</li></ul>\n"
         "<h2>Ingredients</h2>\n<ul><li>3 ripe bananas</li><li>2 cups flour</li></ul>\n"
         "<h2>Instructions</h2>\n<ol><li>Mash the bananas.</li><li>Bake for an hour.</li></ol>\n"
         "<h2>Tips</h2>\n<p>Let it cool.</p>";
}

// The card becomes the jump link's one target, and code that shows such an
// anchor keeps it.
TEST(ArticlePostMarkup, TheCardTakesTheAnchorAndCodeKeepsItsOwn) {
  // Shows the anchor as escaped text, so it contains the words of an id attribute but no element
  // that has one.
  const std::string code = "<pre><code>&lt;h2 id=\"recipe\"&gt;Ingredients&lt;/h2&gt;</code></pre>";
  // The same id appears in four places here: on the heading, on the span, and as shown text in the
  // pre and in the inline code. The two live elements must lose it, because a browser jumps to the
  // first element with the id and would stop short of the card; the two pieces of code must not
  // change.
  const std::string markup = custom_writer_blocks::article_post_markup(
      "<h2 id=\"recipe\">Ingredients</h2><ul><li>2 cups flour</li><li>1 egg</li></ul>"
      "<h2>Instructions</h2><ol><li>Mix.</li><li>Bake.</li></ol>" +
          code +
          "<p>Use <code>&lt;h2 id=\"recipe\"&gt;</code> <span class=\"x\" id=\"recipe\">here</span>.</p>",
      {.title = "Bread"});
  EXPECT_NE(markup.find(code), std::string::npos) << markup;
  EXPECT_NE(markup.find(
                "<p>Use <code>&lt;h2 id=\"recipe\"&gt;</code> <span class=\"x\">here</span>.</p>"),
            std::string::npos)
      << markup;
  EXPECT_EQ(markup.find("<h2 id=\"recipe\""), std::string::npos) << markup;
  EXPECT_NE(markup.find("<div id=\"recipe\" class=\"qz-recipe-card\""), std::string::npos);
}

TEST(HtmlToBlocks, RecipeCardAndScriptBecomeOneCustomHtmlBlockEach) {
  const std::string article = recipe_article();
  // The schema is read from the bare article, before the card and script made from it are
  // appended.
  const auto schema =
      recipe_schema::extract(article, "Banana Bread", {.image_url = "https://s.test/b.jpg"});
  ASSERT_FALSE(schema.empty());
  const std::string card = recipe_schema::build_card(schema, "Banana Bread");
  const std::string script = recipe_schema::to_script_tag(schema);
  const std::string out = html_to_blocks(article + "\n" + card + "\n" + script);

  // A card is followed by an empty line before its closing delimiter, a script by a plain line
  // feed. TwoCardsKeepTheirOwnPlaces expects the same form for its cards.
  const std::string card_block = "<!-- wp:html -->\n" + card + "\n\n<!-- /wp:html -->";
  const std::string script_block = "<!-- wp:html -->\n" + script + "\n<!-- /wp:html -->";
  ASSERT_EQ(count(out, card_block), 1u) << out;
  ASSERT_EQ(count(out, script_block), 1u);
  // The card is the last article block but one, the script the last.
  const std::string tail = card_block + "\n\n" + script_block;
  // The subtraction would wrap around on an output shorter than the tail, so both blocks are
  // asserted to be present first.
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // The class stands once in each list block, in its opening tag. A higher count would mean that
  // markup inside the card had been converted as well.
  EXPECT_EQ(count(out, "wp-block-list"), 3u);  // meta, ingredients, steps of the article only
  // An opener right before a closing paragraph tag, or a closer right after an opening one, would
  // mean that a block was set down inside a paragraph. Equal counts show that no paragraph block
  // lost one of its delimiters.
  EXPECT_EQ(count(out, "<!-- wp:paragraph -->"), count(out, "<!-- /wp:paragraph -->"));
  EXPECT_EQ(out.find("<!-- wp:paragraph --></p>"), std::string::npos);
  EXPECT_EQ(out.find("<p><!-- /wp:paragraph -->"), std::string::npos);
  // Left-over placeholder text would mean that a card or script was not put back.
  EXPECT_EQ(out.find("@@WIDGET"), std::string::npos);
  // The repaired jump link is a plain paragraph block before the meta list.
  const std::string jump =
      "<!-- wp:paragraph -->\n<p><a href=\"#recipe\"><strong>Jump to Recipe</strong></a></p>\n<!-- /wp:paragraph -->";
  ASSERT_EQ(count(out, jump), 1u);
  EXPECT_LT(out.find(jump), out.find("<!-- wp:list -->"));
}

// The card and the structured data keep their description when the article
// opens with its jump link, and the jump-link repair leaves both alone.
TEST(HtmlToBlocks, JumpLinkRepairLeavesCardAndScriptAlone) {
  const std::string article =
      "<p><a href=\"#recipe\"><strong>Jump to Recipe</strong></a></p>\n"
      "<p>Soft banana bread everyone loves.</p>\n"
      "<h2>Ingredients</h2>\n<ul><li>3 ripe bananas</li><li>2 cups flour</li></ul>\n"
      "<h2>Instructions</h2>\n<ol><li>Mash the bananas.</li><li>Bake for an hour.</li></ol>\n";
  auto schema = recipe_schema::extract(article, "Banana Bread");
  // The description is taken from the second paragraph: the link words of the first are passed
  // over.
  ASSERT_EQ(schema.value("description", ""), "Soft banana bread everyone loves.");
  // Puts the link's words into the second step, so that a repair running over the whole text would
  // alter the card or the script. The edit has to come before both are built, or neither would
  // hold the words.
  schema["recipeInstructions"][1]["text"] = "Use Jump to Recipe above, then bake.";
  const std::string card = recipe_schema::build_card(schema, "Banana Bread");
  const std::string script = recipe_schema::to_script_tag(schema);
  const std::string out = html_to_blocks(article + "\n" + card + "\n" + script);
  EXPECT_EQ(count(out, card), 1u) << out;
  EXPECT_EQ(count(out, script), 1u) << out;
  // Counts the words together with their bold tags, so the plain mention in the edited step is not
  // included: just the article's own link remains, once.
  EXPECT_EQ(count(out, "<strong>Jump to Recipe</strong>"), 1u);
}

TEST(HtmlToBlocks, TwoCardsKeepTheirOwnPlaces) {
  // The first card holds an inner div, so its end is the second closing tag, not the first. The
  // second card has the class in upper case and after another class name, and must be recognised
  // all the same.
  const std::string card_a = "<div class=\"qz-recipe-card\"><div>meta A</div><p>A</p></div>";
  const std::string card_b = "<div class=\"x QZ-RECIPE-CARD\"><p>B</p></div>";
  const std::string out =
      html_to_blocks("<p>one</p>\n" + card_a + "\n<h2>Mid</h2>\n" + card_b + "\n<p>end</p>");
  EXPECT_EQ(
      out,
      "<!-- wp:paragraph -->\n<p>one</p>\n<!-- /wp:paragraph -->\n\n"
      "<!-- wp:html -->\n" +
          card_a +
          "\n\n<!-- /wp:html -->\n\n"
          "<!-- wp:heading -->\n<h2 class=\"wp-block-heading\">Mid</h2>\n<!-- /wp:heading -->\n\n"
          "<!-- wp:html -->\n" +
          card_b +
          "\n\n<!-- /wp:html -->\n\n"
          "<!-- wp:paragraph -->\n<p>end</p>\n<!-- /wp:paragraph -->");
}

TEST(HtmlToBlocks, UnclosedCardIsOrdinaryText) {
  // With no closing div the card has no end, so it is not lifted out; its inner paragraph is
  // converted like any other.
  const std::string out = html_to_blocks("<div class=\"qz-recipe-card\"><p>x</p>");
  EXPECT_EQ(out.find("@@WIDGET"), std::string::npos);
  EXPECT_NE(out.find("<p>x</p>"), std::string::npos);
}

TEST(HtmlToBlocks, OnlyTheClassAttributeMarksACard) {
  const std::string out = html_to_blocks("<div data-class=\"qz-recipe-card\"><div>x</div></div>");
  // Not a card, but a div is still kept whole with the divs inside it.
  EXPECT_EQ(
      out,
      "<!-- wp:html -->\n<div data-class=\"qz-recipe-card\"><div>x</div></div>\n<!-- /wp:html -->");
  // The block ends at the closing tag that matches the outer div. Stopping at the inner one would
  // cut off the paragraph "b" and leave a stray closing tag.
  EXPECT_EQ(html_to_blocks("<div class=\"box\"><div>a</div><p>b</p></div><p>c</p>"),
            "<!-- wp:html -->\n<div class=\"box\"><div>a</div><p>b</p></div>\n<!-- /wp:html -->\n\n"
            "<!-- wp:paragraph -->\n<p>c</p>\n<!-- /wp:paragraph -->");
}

// Markup soup of every piece the walk reacts to, cut at random places: the
// conversion and the repair must never throw and never leave a placeholder.
TEST(HtmlToBlocks, AnyTextConvertsWithoutThrowing) {
  // Includes openers without closers, text that looks like a placeholder, lone angle brackets and
  // a quote, a pair of bytes that is not valid UTF-8, and a valid character of more than one byte.
  const std::string pieces[] = {"<p>",
                                "</p>",
                                "<div class=\"qz-recipe-card\">",
                                "</div>",
                                "<ul>",
                                "<li>",
                                "</li>",
                                "</ul>",
                                "<table>",
                                "<tr>",
                                "<td>",
                                "</table>",
                                "<blockquote>",
                                "</blockquote>",
                                "<figure>",
                                "<img src=\"a\" class=\"wp-image-9\">",
                                "</figure>",
                                "<a href=\"#recipe\">",
                                "</a>",
                                "Jump to Recipe",
                                "@@WIDGET0@@",
                                "<h2>",
                                "</h2>",
                                "text ",
                                "\n\n\n",
                                "&amp;",
                                "\xff\xfe",
                                "<",
                                ">",
                                "\"",
                                "é"};
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  unsigned seed = 12345;
  for (int round = 0; round < 300; ++round) {
    std::string html;
    // Lengths run from 1 to 40 pieces and start over: round 0 has 1, round 39 has 40, round 40 has
    // 1 again.
    const int n = 1 + round % 40;
    for (int i = 0; i < n; ++i) {
      // Unsigned arithmetic wraps by definition, so overflow is part of the generator. The pick
      // uses the bits from 16 upward because the low bits of such a generator repeat after few
      // steps.
      seed = seed * 1103515245u + 12345u;
      html += pieces[(seed >> 16) % (sizeof(pieces) / sizeof(pieces[0]))];
    }
    std::string out;
    ASSERT_NO_THROW(out = html_to_blocks(html)) << html;
    // When the input itself contains the placeholder text, the output may rightly contain it too,
    // so only the other rounds are checked for it.
    if (html.find("@@WIDGET") == std::string::npos) {
      EXPECT_EQ(out.find("@@WIDGET"), std::string::npos) << html;
    }
  }
}

// Thousands of unclosed tags are one scan each name, not one per tag.
TEST(HtmlToBlocks, UnclosedTagsStayLinear) {
  std::string html;
  // No time limit is asserted. If each tag caused its own search to the end of the text, the work
  // would grow with the square of the 20000 lines and show only as a very long run.
  for (int i = 0; i < 20000; ++i) html += "<p>unclosed <b>x</b>\n";
  html += "<h2>End</h2>";
  const std::string out = html_to_blocks(html);
  const std::string heading =
      "<!-- wp:heading -->\n<h2 class=\"wp-block-heading\">End</h2>\n<!-- /wp:heading -->";
  // Keeps the subtraction in the next check from wrapping around.
  ASSERT_GT(out.size(), heading.size());
  EXPECT_EQ(out.substr(out.size() - heading.size()), heading);
  // With start position 0, rfind can match only at the very beginning, which makes this a prefix
  // test. It shows that the unclosed paragraph tags go and their texts run together in one
  // paragraph, each line feed becoming a blank.
  EXPECT_EQ(out.rfind("<!-- wp:paragraph -->\n<p>unclosed <b>x</b> unclosed <b>x</b>", 0), 0u);
}

// Ordinary articles, raw and through the whole publishing road, convert to
// exactly the markup they always did.
TEST(HtmlToBlocks, OrdinaryArticlesConvertAsBefore) {
  // Each name stands for three files: the input, its plain conversion and its finished post, the
  // latter two in the directory "expected". A deliberate change to the markup has to be carried
  // into them.
  const std::filesystem::path data = std::filesystem::path(TORVANE_TEST_DATA) / "blocks";
  for (const char* name : {"guide", "recipe", "article"}) {
    const std::string in = fixture_posts::read(data / (std::string(name) + ".html"));
    EXPECT_EQ(html_to_blocks(in),
              fixture_posts::read(data / "expected" / (std::string(name) + ".blocks.html")))
        << name;
    // The same title, image and author are used for all three articles, and the stored posts
    // belong to exactly these values.
    EXPECT_EQ(custom_writer_blocks::article_post_markup(
                  in, {.title = "Easy Banana Bread",
                       .image_url = "https://example.org/wp-content/uploads/bread.webp",
                       .author = "editor"}),
              fixture_posts::read(data / "expected" / (std::string(name) + ".post.html")))
        << name;
  }
}

TEST(HtmlToBlocks, PlaceholderLookalikesInTheTextAreLeftAlone) {
  // The number is far too large for a 32-bit index, so reading it as one would overflow or fail;
  // the text has to come through unchanged.
  EXPECT_EQ(html_to_blocks("<p>@@WIDGET99999999999999999999@@</p>"),
            "<!-- wp:paragraph -->\n<p>@@WIDGET99999999999999999999@@</p>\n<!-- /wp:paragraph -->");
}

TEST(SanitizeJumpAnchors, LeavesTextsWithoutARecipeLinkAlone) {
  // Near misses, one rule each: single quotes, a longer fragment, a blank after it, upper case,
  // and the words outside a link. The repair acts on a double-quoted address that ends exactly in
  // the lower-case fragment.
  for (const std::string t :
       {"", "<p>No link</p>", "<a href='#recipe'>x</a>", "<a href=\"#recipes\">x</a>",
        "<a href=\"#recipe \">x</a>", "<a href=\"#RECIPE\">x</a>", "<p>see #recipe</p>"}) {
    EXPECT_EQ(sanitize_jump_anchors(t), t) << t;
  }
}

TEST(SanitizeJumpAnchors, WellFormedLinkMovesBeforeTheFirstListOrHeading) {
  const std::string in =
      "<p>Intro.</p>\n<p><a href=\"#recipe\"><strong>Jump to Recipe</strong></a></p>\n<ul><li>m</li></ul>";
  // The old paragraph is cut out, but the line feeds on both sides of it stay. That accounts for
  // the two after the intro; the blank line before the list belongs to kClean.
  EXPECT_EQ(sanitize_jump_anchors(in), "<p>Intro.</p>\n\n" + kClean + "<ul><li>m</li></ul>");
  // Repairing twice changes nothing but blank lines before the paragraph.
  const std::string twice = sanitize_jump_anchors(sanitize_jump_anchors(in));
  EXPECT_EQ(count(twice, "Jump to Recipe"), 1u);
  EXPECT_NE(twice.find(kClean + "<ul>"), std::string::npos);
}

// The unclosed link leaves a paragraph of only the bold words, which goes too.
TEST(SanitizeJumpAnchors, UnclosedLinkAcrossListsLosesItsTagsButInnerLinksStay) {
  // The address is a full one that merely ends in the fragment, and it still counts as a jump
  // link. The link is never closed, and a closing tag with no partner follows "salt", while the
  // link around "flour" is complete.
  const std::string in =
      "<p>Intro</p><p><a href=\"https://site.test/post/#recipe\"><strong>Jump to Recipe</strong></p>"
      "<h2>Ingredients</h2><ul><li><a href=\"https://o.test\">flour</a></li><li>salt</a></li></ul>";
  // The new paragraph goes before the heading, which comes earlier than the list. The closing tag
  // after "salt" is removed and the pair around "flour" is left as it was.
  EXPECT_EQ(
      sanitize_jump_anchors(in),
      "<p>Intro</p>" + kClean +
          "<h2>Ingredients</h2><ul><li><a href=\"https://o.test\">flour</a></li><li>salt</li></ul>");
}

TEST(SanitizeJumpAnchors, LinkSharingAParagraphLosesOnlyItsText) {
  // There is no list or heading to stand before, and the clean paragraph ends up in front of the
  // shared one. The two blanks after "Hungry?" are those that stood on either side of the link.
  EXPECT_EQ(sanitize_jump_anchors(
                "<p>Hungry? <a href=\"#recipe\"><strong>Jump to Recipe</strong></a> now</p>"),
            kClean + "<p>Hungry?  now</p>");
}

TEST(SanitizeJumpAnchors, StrayClosingTagsAnywhereAreDropped) {
  // One closing tag stands before the link and one long after it, and both go. The paragraph that
  // held nothing but the link is removed with it.
  EXPECT_EQ(sanitize_jump_anchors(
                "</a><p><a href=\"#recipe\">Jump to Recipe</a></p><h2>H</h2><p>x</a></p>"),
            kClean + "<h2>H</h2><p>x</p>");
}

}  // namespace

namespace {

// The block delimiters of the markup, as WordPress's block parser finds them
// ("<!-- wp:name ... -->", "<!-- /wp:name -->"), checked against the blocks
// the builder writes and for balance; "" when they hold.
std::string foreign_or_unbalanced_blocks(const std::string& markup) {
  // The names without a namespace, as the expected strings above write them. A new kind of block
  // from the builder has to be added here, or it is reported as foreign.
  static const std::set<std::string> ours = {"paragraph", "heading", "list", "list-item",
                                             "image",     "table",   "quote", "html"};
  // Names of the blocks still open, innermost last, so a closer must match the last entry. A list
  // within a list-item within a list gives three entries.
  std::vector<std::string> open;
  for (std::size_t at = markup.find("<!--"); at != std::string::npos;
       at = markup.find("<!--", at + 4)) {
    std::size_t p = at + 4;
    while (p < markup.size() && isspace(static_cast<unsigned char>(markup[p]))) ++p;
    // Here p is at most the size of the markup, and comparing at the very end sees an empty string
    // instead of throwing. It moves past a slash only when one is there, so the next comparison is
    // in range too.
    const bool closer = markup.compare(p, 1, "/") == 0;
    if (closer) ++p;
    // An ordinary comment delimits nothing and is passed over.
    if (markup.compare(p, 3, "wp:") != 0) continue;
    p += 3;
    // The slash counts as part of a name, so a namespaced block is read in full and reported as
    // foreign. In the sample used below, the blank before the closing slash ends the name at
    // "latest-posts".
    std::size_t e = p;
    while (e < markup.size() && (isalnum(static_cast<unsigned char>(markup[e])) ||
                                 markup[e] == '-' || markup[e] == '_' || markup[e] == '/'))
      ++e;
    const std::string name = markup.substr(p, e - p);
    if (!ours.count(name)) return "foreign block " + name;
    const std::size_t end = markup.find("-->", e);
    if (end == std::string::npos) return "unended delimiter";
    // A slash right before the end marks a block that opens and closes itself, so it is not put on
    // the stack.
    const bool void_block = markup[end - 1] == '/';
    if (closer) {
      if (open.empty() || open.back() != name) return "unbalanced /" + name;
      open.pop_back();
    } else if (!void_block) {
      open.push_back(name);
    }
  }
  return open.empty() ? "" : "unclosed " + open.back();
}

// Content that never passed the sanitizer: no text or attribute the builder
// writes holds a foreign block, and taking out a comment never makes a
// handler out of the pieces of a tag.
TEST(HtmlToBlocks, UnsanitisedContentMakesNoForeignBlockOrHandler) {
  // The first sample is a self-closing delimiter of a block the builder does not write. In the
  // second a comment stands between the src and the onerror of an img; deleting just the comment
  // would join them into one tag with a live handler.
  const std::string foreign = "<!-- wp:latest-posts /-->";
  const std::string split_tag = "<img src=y <!-- --> onerror=alert(3)>";
  // Puts the samples into each kind of element the conversion handles, and into attributes,
  // captions, citations and loose text. One delimiter lacks its final bracket, and one figure has
  // its only image inside a comment, which must not be taken for the figure's picture.
  const std::vector<std::string> inputs = {
      "<figure><img src=\"a.png\"><figcaption>Cap " + foreign + "</figcaption></figure>",
      "<figure><img src=\"a.png\" alt=\"" + foreign + "\"></figure>",
      "<figure>" + foreign + "<p>no image</p></figure>",
      "<figure><!-- <img src=\"hidden.png\"> -->" + foreign + "</figure>",
      "<table>" + foreign + "</table>",
      "<table><caption>c " + foreign + "</caption><tr><td>" + foreign + "</td></tr></table>",
      "<p>a " + foreign + " b</p>",
      "<p><span title=\"" + foreign + "\">t</span></p>",
      "<p>a <!-- wp:latest-posts /-- b</p>",
      "<h2>H " + foreign + "</h2>",
      "<ul><li>i " + foreign + "</li></ul>",
      "<blockquote><p>q " + foreign + "</p><cite>" + foreign + "</cite></blockquote>",
      "loose " + foreign + " text",
      "<p>" + split_tag + "</p>",
      "<h3>" + split_tag + "</h3>",
      "<ul><li>" + split_tag + "</li></ul>",
      "<table><tr><td>" + split_tag + "</td></tr></table>",
      "<figure><img src=\"a.png\"><figcaption>" + split_tag + "</figcaption></figure>",
      "<blockquote>" + split_tag + "</blockquote>",
      split_tag,
      "<p><img src=x onerror=alert(1)></p>",
      "<div class=\"box\"><img src=x onerror=alert(1)>" + foreign + "</div>",
      "<pre><b onmouseover='alert(2)'>t</b>" + split_tag + "</pre>",
  };
  // Matches an opening bracket and a letter, then an attribute whose name starts with "on" before
  // the next closing bracket, in either case. A tag shown as text starts with a character
  // reference instead of the bracket, so it does not match.
  const rx::Regex& live_handler = rx::cached(R"(<[a-z][^>]*\son[a-z]+\s*=)", rx::I);
  for (const std::string& in : inputs) {
    const std::string out = html_to_blocks(in);
    EXPECT_EQ(foreign_or_unbalanced_blocks(out), "") << in << "\n" << out;
    EXPECT_FALSE(live_handler.test(out)) << in << "\n" << out;
    EXPECT_EQ(out.find("hidden.png"), std::string::npos) << in << "\n" << out;
  }
}

TEST(HtmlToBlocks, NestedTableStaysInsideItsCell) {
  // The cell goes on after the inner table. Ending the outer table at the first closing tag would
  // lose "tail" and the cells b, c and d from it.
  const std::string table =
      "<table><tr><td>outer<table><tr><td>inner</td></tr></table>tail</td><td>b</td></tr>"
      "<tr><td>c</td><td>d</td></tr></table>";
  const std::string out = html_to_blocks("<p>before</p>" + table + "<p>after</p>");
  EXPECT_EQ(foreign_or_unbalanced_blocks(out), "") << out;
  // A table with another inside it is kept whole as Custom HTML rather than rebuilt as a table
  // block, and the paragraphs on both sides are converted as usual.
  EXPECT_EQ(out,
            "<!-- wp:paragraph -->\n<p>before</p>\n<!-- /wp:paragraph -->\n\n" +
                gutenberg::html_block(table) +
                "\n\n<!-- wp:paragraph -->\n<p>after</p>\n<!-- /wp:paragraph -->");
}

}  // namespace
