#pragma once
// Finished Custom Writer article HTML to native WordPress blocks: headings,
// paragraphs, lists, images, tables and quotes become editable blocks; the
// recipe card, scripts and other elements become Custom HTML blocks. A
// pattern walk over the flat block-level HTML the clean-up chain delivers,
// not a parser. Pure; never throws on text input.
#include <string>
#include <string_view>

namespace custom_writer_blocks {

// Block markup separated by blank lines, or "" when nothing converts (the
// caller then publishes the unconverted HTML).
std::string html_to_blocks(std::string_view html);

namespace detail {
// The recipe jump link repaired: every "#recipe" link tag and orphaned </a>
// removed and one clean jump-link paragraph placed before the first <ul or <h2.
std::string sanitize_jump_anchors(std::string_view html);
std::string inline_html(std::string_view inner);
std::string paragraph_block_raw(std::string_view inner_html);
std::string heading_block_raw(std::string_view inner_html, int level);
std::string list_block(std::string_view tag, std::string_view inner_html);
std::string image_block(std::string_view fig_html);
std::string table_block(std::string_view table_html);
std::string quote_block(std::string_view blockquote_html);
}  // namespace detail

}  // namespace custom_writer_blocks
