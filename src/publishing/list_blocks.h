#pragma once
// A finished list article as WordPress blocks: stylesheet, introduction,
// navigation note, one section per facet (heading, optional image, one HTML
// block per numbered item with its copy button), conclusion, outbound link
// and the copy script. Safe mode, for sites that strip style and script tags,
// writes no stylesheet, no script and inline-styled items without buttons.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace list_blocks {

// The uploaded image of one facet.
struct FacetImage {
  std::string source_url;
  std::optional<std::int64_t> id;
  std::optional<std::string> alt;  // absent: the facet name
};
// Facet name to its uploaded image; facets without an image have no entry.
using FacetImages = std::map<std::string, FacetImage, std::less<>>;
// Facet name to the facet's item texts, in article order.
using Facets = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct ListArticleOptions {
  std::string copy_label = "Copy";
  std::string note;
  std::string conclusion;
  std::string conclusion_heading;
  FacetImages facet_images;
  std::string outbound_html;
  bool safe_mode = false;
};

// The whole article as block markup, blocks separated by one blank line.
// The keyword does not change the markup.
std::string build_list_article_blocks(std::string_view keyword, std::string_view intro,
                                      const Facets& facets, const ListArticleOptions& options = {});

// The item stylesheet (starts and ends with a line feed; placed inside <style>)
// and the copy script (a whole <script> element that installs itself once per page).
// (Functions, not globals, so they are ready during any static initialisation.)
const std::string& list_css();
const std::string& list_js();

namespace detail {
// The seventeen item rules, one after another, without surrounding line feeds.
extern const std::string_view ITEM_CSS_RULES;  // constant-initialised
// The copy script's function with and without its run-once guard.
std::string copy_script(bool guard);
}  // namespace detail

}  // namespace list_blocks
