#pragma once
// Finished Custom Writer article HTML to native WordPress blocks: headings,
// paragraphs, lists, images, tables and quotes become editable blocks; the
// recipe card, the recipe's structured data and other elements become Custom
// HTML blocks. A pattern walk over the flat block-level HTML the clean-up
// chain delivers, not a parser. Pure; never throws on text input. The text
// of a pre is written as it stands, wherever the pre is (white space and
// runs of line feeds collapse everywhere else).
//
// Markup from outside: the walk reads the text as a browser's tokenizer
// does (quoted and unquoted attribute values, comments and how they end,
// bogus comments, raw text up to its own end tag, invalid UTF-8 and NUL as
// U+FFFD), so whatever the input, a conformant HTML5 parser finds in the
// output no element, comment or attribute hidden in the input where a
// browser reads none; no script (a script of the content is written as the
// text it is; structured data, a script of type application/ld+json, stays
// as the data block it is); no event handler or srcdoc attribute; no
// address that runs a script (javascript:, vbscript:), whole or in a piece
// of a list of values (an SVG animation's values); no base element and no
// meta pragma (a refresh among them); and no comment but the block
// delimiters, exactly the ones WordPress's block parser finds (no text of
// the content can open or close a block).
//
// Bound: time and memory linear in the input. One reading pass, then one
// walk; each element's end is found by one scan, and an element name whose
// end tag never comes, divs, tables or lists that never balance, or a card
// that is never closed cost one scan in all, not one per element.
#include <string>
#include <string_view>

namespace custom_writer_blocks {

struct PostMarkupOptions {
  std::string title;      // the post's title, the recipe card's heading
  std::string image_url;  // the featured image, for the recipe's structured data
  std::string author;     // for the recipe's structured data
};

// A model's article as the markup a post is published with: sanitised, given
// a recipe card and recipe structured data when it reads as a recipe, then
// converted into blocks (the sanitised HTML when nothing converts). Every
// road that publishes a model's article goes through here.
std::string article_post_markup(std::string_view article_html,
                                const PostMarkupOptions& options = {});

// Block markup separated by blank lines, or "" when nothing converts (the
// caller then publishes the unconverted HTML).
std::string html_to_blocks(std::string_view html);

namespace detail {
// The recipe jump link repaired: every "#recipe" link tag and orphaned </a>
// removed and one clean jump-link paragraph placed before the first <ul or <h2.
std::string sanitize_jump_anchors(std::string_view html);
}  // namespace detail

}  // namespace custom_writer_blocks
