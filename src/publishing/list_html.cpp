/*
 * Builds a list article as one HTML string by collecting fragments in page order and joining them
 * with line feeds. The stylesheet comes first, then a wrapper div opened and closed by separate
 * fragments, then the script outside it. The item rules and the script text come from list_blocks,
 * and inline text, escaping and item markup from gutenberg, so a change there changes this output
 * too. Empty parts are left out along with their headings.
 */
#include "publishing/list_html.h"

#include <vector>

#include "publishing/gutenberg.h"
#include "support/unicode.h"

namespace list_html {

namespace detail {
// Free prose split at blank lines, as paragraphs.
std::string paragraphs(std::string_view text);
}  // namespace detail

const std::string& list_css() {
  // Built on the first call and then kept, so the returned reference stays valid. The shared item
  // rules carry no surrounding line feeds, so the blank line before them and the final line feed
  // are added here.
  static const std::string css =
      "\n"
      ".kzp-list-article { max-width: 820px; margin: 0 auto; }\n"
      ".kzp-list-article h2 { font-size: 26px; font-weight: 700 !important; margin-top: 38px; "
      "margin-bottom: 14px; }\n"
      ".kzp-list-intro { font-size: 17px; line-height: 1.7; margin-bottom: 10px; }\n"
      ".kzp-list-note { font-size: 14px; color: #666; margin: 6px 0 26px; }\n"
      ".kzp-conclusion { margin-top: 42px; }\n"
      ".kzp-conclusion p { line-height: 1.7; }\n"
      "\n" +
      std::string(list_blocks::detail::ITEM_CSS_RULES) + "\n";
  return css;
}

const std::string& list_js() {
  static const std::string js = "\n" + list_blocks::detail::copy_script(false) + "\n";
  return js;
}

namespace detail {

std::string paragraphs(std::string_view text) {
  if (text.empty()) return {};
  const std::string whole = unicode::strip(text);
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  // Three line feeds in a row do no harm: "a\n\n\nb" is cut at 1, the next piece is "\nb", and
  // stripping leaves "b".
  while (pos <= whole.size()) {
    std::size_t next = whole.find("\n\n", pos);
    if (next == std::string::npos) next = whole.size();
    std::string piece = unicode::strip(std::string_view(whole).substr(pos, next - pos));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    pos = next + 2;
  }
  // Reached only when the text is nothing but whitespace; the result is then a single paragraph
  // element, not an empty string.
  if (pieces.empty()) pieces.push_back(whole);
  std::string out;
  for (const auto& p : pieces) out += "<p>" + gutenberg::detail::render_inline(p) + "</p>";
  return out;
}

}  // namespace detail

std::string build_list_article_html(std::string_view /*keyword*/, std::string_view intro,
                                    const list_blocks::Facets& facets,
                                    const ListHtmlOptions& options) {
  using gutenberg::detail::plain;
  using gutenberg::detail::render_inline;
  std::vector<std::string> pieces;
  pieces.push_back("<style>" + list_css() + "</style>");
  pieces.emplace_back("<div class=\"kzp-list-article\">");
  if (!intro.empty()) {
    std::size_t pos = 0;
    // Each single line feed starts a new paragraph here, unlike the conclusion, which needs a
    // blank line. An intro ending in a line feed causes one last empty pass, which is dropped.
    while (pos <= intro.size()) {
      std::size_t next = intro.find('\n', pos);
      if (next == std::string_view::npos) next = intro.size();
      const std::string line = unicode::strip(intro.substr(pos, next - pos));
      if (!line.empty())
        pieces.push_back("<p class=\"kzp-list-intro\">" + render_inline(line) + "</p>");
      pos = next + 1;
    }
  }
  if (!options.note.empty()) {
    pieces.push_back("<p class=\"kzp-list-note\">" + plain(options.note) + "</p>");
  }
  // Numbering runs on across facets: with 3 and 2 items, the second facet starts at 4.
  long counter = 0;
  for (const auto& [name, items] : facets) {
    if (items.empty()) continue;
    pieces.push_back("<h2>" + plain(name) + "</h2>");
    for (const auto& item : items) {
      ++counter;
      pieces.push_back(gutenberg::detail::list_item_html(counter, item, options.copy_label));
    }
  }
  if (!options.conclusion.empty()) {
    pieces.emplace_back("<div class=\"kzp-conclusion\">");
    // Stripped before the test, so a heading of only spaces also gets the default.
    std::string heading = unicode::strip(options.conclusion_heading);
    if (heading.empty()) heading = "Final Thoughts";
    pieces.push_back("<h2>" + plain(heading) + "</h2>");
    pieces.push_back(detail::paragraphs(options.conclusion));
    pieces.emplace_back("</div>");
  }
  pieces.emplace_back("</div>");
  pieces.push_back(list_js());
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += "\n";
    out += pieces[i];
  }
  return out;
}

}  // namespace list_html
