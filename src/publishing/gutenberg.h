#pragma once
// WordPress block markup builders. Every builder returns the serialised form
// of one block: the opening block comment (with its attributes as compact
// JSON), the block's HTML and the closing comment, joined by single line
// feeds. The builders are pure functions and safe to call from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_io.h"

namespace gutenberg {

// A native heading block; level 2 carries no attribute object.
std::string heading_block(std::string_view text, int level = 2);
// A native paragraph block; "**bold**" in the text becomes <strong>.
std::string paragraph_block(std::string_view text, std::string_view css_class = "");
// A Custom HTML block around markup the caller answers for.
std::string html_block(std::string_view inner_html);

struct ImageBlockOptions {
  std::optional<std::int64_t> media_id;  // absent or 0: no id
  std::string alt;
  std::string caption_html;  // markup, placed unescaped
};
// A native image block for an image already in the site's media library.
std::string image_block(std::string_view source_url, const ImageBlockOptions& options = {});
std::string separator_block();

// One list item with its copy button, in a Custom HTML block.
std::string list_item_block(long number, std::string_view text,
                            std::string_view copy_label = "Copy");
// One inline-styled list item without a button, for sites that strip style and script tags.
std::string list_item_block_safe(long number, std::string_view text);
// Free prose split at blank lines into paragraph blocks (possibly none).
std::vector<std::string> prose_blocks(std::string_view text, std::string_view css_class = "");

// The text transforms behind the builders, shared with the plain-HTML list
// article so that both write the same item markup.
namespace detail {
// & < > " ' escaped, ampersand first (an existing entity is escaped again).
std::string esc(std::string_view text);
// Every run of asterisks removed, then escaped.
std::string plain(std::string_view text);
// Escaped, then **pairs** rendered as <strong>.
std::string render_inline(std::string_view text);
// "" for an empty map, else a blank and the compact JSON of the map, with
// "--", "<", ">", "&" and '"' inside strings as \u escapes (as WordPress writes it).
std::string attrs(const Json& map);
// The inner markup of one list item with its copy button.
std::string list_item_html(long number, std::string_view text, std::string_view copy_label);
}  // namespace detail

}  // namespace gutenberg
