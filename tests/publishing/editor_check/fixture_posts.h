#pragma once
// The fixture posts made with the system's own builders: a guide, a list
// article in both modes and a recipe with its card and structured data. The
// editor check opens them in the block editor's code; the WordPress tests
// parse them with WordPress's own parser.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "publishing/custom_writer_blocks.h"
#include "publishing/html_sanitize.h"
#include "publishing/list_blocks.h"
#include "publishing/recipe_schema.h"

namespace fixture_posts {
namespace fs = std::filesystem;

inline std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline list_blocks::Facets facets() {
  return {
      {"Classic Dog Puns",
       {"I'm **paw**sitive you'll love these.", "Bark & roll all night", "Fur real <3"}},
      {"Empty Facet", {}},
      {"Puns for \"Good Boys\"", {"You've got to be kitten me... wrong animal.", "Doggone it!"}}};
}

inline std::string list_article(bool safe_mode) {
  list_blocks::ListArticleOptions o;
  o.copy_label = "Copy";
  o.note = "Jump to any section below, or use **Ctrl+F** to find a word.";
  o.conclusion = "That's a wrap on dog puns.\n\nShare your favourite in the comments!";
  o.conclusion_heading = "";
  o.facet_images = {
      {"Classic Dog Puns",
       {.source_url = "https://example.org/wp-content/uploads/2026/05/dog.webp",
        .id = 321,
        .alt = std::nullopt}},
      {"Puns for \"Good Boys\"",
       {.source_url = "https://example.org/dog2.webp", .id = std::nullopt, .alt = "A good boy"}}};
  o.outbound_html = html_sanitize::sanitize(
      "<p>For more, see <a href=\"https://example.org/pets\" rel=\"nofollow\" onclick=\"x()\">this pet guide</a>.</p>");
  o.safe_mode = safe_mode;
  return list_blocks::build_list_article_blocks(
      "dog puns",
      html_sanitize::sanitize(
          "Dogs make us laugh.\n\nHere are the best **dog puns** for every mood."),
      facets(), o);
}

inline std::string recipe_post(const std::string& article_html) {
  const std::string markup = custom_writer_blocks::article_post_markup(
      article_html, {.title = "Easy Banana Bread",
                     .image_url = "https://example.org/wp-content/uploads/bread.webp",
                     .author = "editor"});
  if (markup.find("qz-recipe-card") == std::string::npos)
    throw std::runtime_error("the recipe fixture is not read as a recipe");
  return markup;
}

inline std::string guide_post(const fs::path& data_dir) {
  return custom_writer_blocks::article_post_markup(read(data_dir / "guide.html"));
}

// An article whose text carries block delimiters in every element the
// conversion keeps whole and in attribute values: the editor must open exactly
// the blocks built.
inline std::string forged_post() {
  const std::string d =
      "<!-- wp:latest-posts /--><!-- wp:block {\"ref\":1} /--><!-- /wp:paragraph -->";
  const std::string e = "&lt;!-- wp:latest-posts /--&gt;&lt;!-- /wp:paragraph --&gt;";
  return custom_writer_blocks::article_post_markup(
      "<p>Intro " + d + " and " + e + " text</p><h2>Head " + d + "</h2><pre>" + d + e +
      "</pre><table><caption>" + d + "</caption><tr><th>" + e + "</th></tr><tr><td>" + d +
      "</td></tr></table><figure><img src=\"https://example.org/a.png\" alt=\"" + d +
      "\"><figcaption>" + e +
      "</figcaption></figure><div class=\"tip\" style=\"background:#fff\"><p>" + d +
      "</p></div><blockquote><p>" + d + "</p><cite>" + e + "</cite></blockquote><ul><li>" + d +
      "<ul><li>" + e + "</li></ul></li></ul><p title=\"" + d + "\">x</p>");
}

// The block builder on its own, given content that never passed the
// sanitizer: comments in captions, figures without an image and tables
// without rows, a tag cut by a comment, and a table inside a cell.
inline std::string unsanitised_post() {
  const std::string d = "<!-- wp:latest-posts /-->";
  return custom_writer_blocks::html_to_blocks(
      "<figure><img src=\"https://example.org/a.png\"><figcaption>Cap " + d +
      "</figcaption></figure><figure>" + d + "<p>no image</p></figure><table>" + d +
      "</table><p><img src=y <!-- --> onerror=alert(3)> after</p><table><tr><td>outer<table><tr>"
      "<td>inner</td></tr></table></td><td>b</td></tr></table><p>end</p>");
}

// A table inside a cell, through the whole publishing road.
inline std::string nested_table_post() {
  return custom_writer_blocks::article_post_markup(
      "<p>before</p><table><tr><th>A</th><th>B</th></tr><tr><td>outer<table><tr><td>inner</td>"
      "</tr></table>tail</td><td>b</td></tr></table><p>after</p>");
}

}  // namespace fixture_posts
