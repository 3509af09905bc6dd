/*
 * Turns plain text, numbers and image data into serialised WordPress blocks. A builder escapes its
 * text, places it in the block's HTML, gathers any attributes in a Json object and hands both to
 * wrap, which puts them between matching delimiter comments. Headings and list items pass through
 * plain, which drops asterisks, while paragraphs pass through render_inline, which turns asterisk
 * pairs into bold. Markup given to html_block and image captions goes out as it came, so escaping
 * has to happen before that point.
 */
#include "publishing/gutenberg.h"

#include "support/regex.h"
#include "support/unicode.h"

namespace gutenberg {

namespace detail {

// The lazy group ends at the nearest closing pair, so "**a** and **b**" gives two matches; a
// greedy one would make a single bold run of it all.
constexpr std::string_view BOLD_RE = R"(\*\*(.+?)\*\*)";
constexpr std::string_view STRAY_MARKDOWN_RE = R"(\*+)";
constexpr std::string_view SAFE_ITEM_STYLE =
    "display:flex;align-items:flex-start;gap:12px;background:#F8F6FC;border:1px solid #E7E2F0;"
    "border-left:3px solid #B9A9DA;border-radius:10px;padding:14px 16px;margin:10px 0;";
constexpr std::string_view SAFE_NUM_STYLE =
    "flex:0 0 auto;font-weight:700;color:#8B7BB8;min-width:28px;";
constexpr std::string_view SAFE_TEXT_STYLE = "flex:1 1 auto;line-height:1.6;";

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string plain(std::string_view text) {
  if (text.empty()) return {};
  // Single asterisks go too, not just bold marks: "**Tip** 2*3" becomes "Tip 23".
  return esc(rx::cached(STRAY_MARKDOWN_RE).sub("", text));
}

std::string render_inline(std::string_view text) {
  if (text.empty()) return {};
  // Escaping comes first, or the inserted strong tags would be escaped as well. It leaves
  // asterisks alone, so the pairs are still found: "**a<b**" becomes "<strong>a&lt;b</strong>". An
  // asterisk without a partner stays in the text.
  return rx::cached(BOLD_RE).sub(R"(<strong>\1</strong>)", esc(text));
}

std::string attrs(const Json& map) {
  if (map.is_null() || map.empty()) return {};
  const std::string json = json_io::dump(map, json_io::DumpOptions{
                                                  .indent = -1,
                                                  .ensure_ascii = false,
                                                  .item_separator = ",",
                                                  .key_separator = ":",
                                              });
  // As WordPress's serializer writes them: inside strings "--", "<", ">",
  // "&" and an escaped quotation mark become \u escapes, so that no value can
  // end the block comment or be read as another one.
  std::string out = " ";
  out.reserve(json.size() + 16);
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      continue;
    }
    // A backslash is consumed together with the character after it. Otherwise, in a value ending
    // with an escaped backslash, the second backslash would seem to escape the closing quote and
    // the scan would never leave the string.
    if (c == '\\' && i + 1 < json.size()) {
      if (json[i + 1] == '"') {
        out += "\\u0022";
      } else {
        out += c;
        out += json[i + 1];
      }
      ++i;
    } else if (c == '"') {
      in_string = false;
      out += c;
    } else if (c == '-' && i + 1 < json.size() && json[i + 1] == '-') {
      out += "\\u002d\\u002d";
      ++i;
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

std::string list_item_html(long number, std::string_view text, std::string_view copy_label) {
  const std::string n = std::to_string(number);
  const std::string label = esc(copy_label);
  return "<div class=\"kzp-item\"><span class=\"kzp-item-num\">" + n +
         ".</span><span class=\"kzp-item-text\">" + plain(text) +
         "</span><button type=\"button\" class=\"kzp-copy-btn\" data-label=\"" + label +
         "\" aria-label=\"Copy item " + n + " to clipboard\">" + label + "</button></div>";
}

}  // namespace detail

namespace {
// Name and attr_text are joined directly, so attr_text must be empty or begin with a blank, as
// attrs returns it.
std::string wrap(std::string_view name, const std::string& attr_text, std::string_view html) {
  std::string out = "<!-- wp:";
  out += name;
  out += attr_text;
  out += " -->\n";
  out += html;
  out += "\n<!-- /wp:";
  out += name;
  out += " -->";
  return out;
}
}  // namespace

std::string heading_block(std::string_view text, int level) {
  Json a = Json::object();
  // Level 3 opens with {"level":3}; level 2 leaves the object empty, and attrs then adds nothing.
  if (level != 2) a["level"] = level;
  const std::string n = std::to_string(level);
  return wrap("heading", detail::attrs(a),
              "<h" + n + " class=\"wp-block-heading\">" + detail::plain(text) + "</h" + n + ">");
}

std::string paragraph_block(std::string_view text, std::string_view css_class) {
  Json a = Json::object();
  std::string open = "<p>";
  if (!css_class.empty()) {
    a["className"] = std::string(css_class);
    // The class appears in both the JSON and the tag, each with its own escaping: attrs for the
    // comment, esc for the HTML.
    open = "<p class=\"" + detail::esc(css_class) + "\">";
  }
  return wrap("paragraph", detail::attrs(a), open + detail::render_inline(text) + "</p>");
}

std::string html_block(std::string_view inner_html) { return wrap("html", "", inner_html); }

std::string image_block(std::string_view source_url, const ImageBlockOptions& options) {
  Json a = Json::object();
  // Decides the JSON id and the wp-image class together, so the two always agree: 42 gives "id":42
  // and wp-image-42, and 0 gives neither.
  const bool has_id = options.media_id.has_value() && *options.media_id != 0;
  if (has_id) a["id"] = *options.media_id;
  // The figure's size class is the editor's sizeSlug: without the attribute
  // the editor moves the class into a custom class name when it opens the post.
  a["sizeSlug"] = "large";
  std::string fig = "<figure class=\"wp-block-image size-large\"><img src=\"" +
                    detail::esc(source_url) + "\" alt=\"" + detail::esc(options.alt) + "\"";
  if (has_id) fig += " class=\"wp-image-" + std::to_string(*options.media_id) + "\"";
  fig += "/>";
  if (!options.caption_html.empty())
    fig += "<figcaption class=\"wp-element-caption\">" + options.caption_html + "</figcaption>";
  fig += "</figure>";
  return wrap("image", detail::attrs(a), fig);
}

std::string separator_block() {
  return "<!-- wp:separator -->\n<hr class=\"wp-block-separator has-alpha-channel-opacity\"/>\n"
         "<!-- /wp:separator -->";
}

std::string list_item_block(long number, std::string_view text, std::string_view copy_label) {
  return html_block(detail::list_item_html(number, text, copy_label));
}

std::string list_item_block_safe(long number, std::string_view text) {
  const std::string n = std::to_string(number);
  std::string inner = "<div style=\"";
  inner += detail::SAFE_ITEM_STYLE;
  inner += "\"><span style=\"";
  inner += detail::SAFE_NUM_STYLE;
  inner += "\">" + n + ".</span><span style=\"";
  inner += detail::SAFE_TEXT_STYLE;
  inner += "\">" + detail::plain(text) + "</span></div>";
  return html_block(inner);
}

std::vector<std::string> prose_blocks(std::string_view text, std::string_view css_class) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  const std::string whole = unicode::strip(text);
  std::size_t pos = 0;
  while (pos <= whole.size()) {
    std::size_t next = whole.find("\n\n", pos);
    if (next == std::string::npos) next = whole.size();
    const std::string piece = unicode::strip(std::string_view(whole).substr(pos, next - pos));
    if (!piece.empty()) out.push_back(paragraph_block(piece, css_class));
    // Steps over the two line feeds just found. For "a\n\n\n\nb" the pieces are "a", an empty one
    // that is skipped, and "b". After the last piece pos lies past the end, which stops the loop.
    pos = next + 2;
  }
  return out;
}

}  // namespace gutenberg
