#pragma once
// A finished list article as one plain HTML fragment (no block delimiters):
// stylesheet, a wrapper with the introduction, note, one section per facet
// with its numbered, copyable items and the conclusion, then the copy script.
#include <string>
#include <string_view>

#include "publishing/list_blocks.h"

namespace list_html {

struct ListHtmlOptions {
  std::string copy_label = "Copy";
  std::string note;
  std::string conclusion;
  std::string conclusion_heading;
};

// The keyword does not change the output. For tests: the program publishes
// list articles in their block form (list_blocks).
std::string build_list_article_html(std::string_view keyword, std::string_view intro,
                                    const list_blocks::Facets& facets,
                                    const ListHtmlOptions& options = {});

// Wrapper rules, a blank line and the item rules (starts and ends with a line feed).
const std::string& list_css();
// The copy script without the run-once guard, between line feeds.
const std::string& list_js();

}  // namespace list_html
