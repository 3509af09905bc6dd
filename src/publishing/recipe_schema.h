#pragma once
// The schema.org Recipe record read back out of a finished recipe article,
// the visible recipe card and the JSON-LD script made from it. The record is
// an ordered JSON object; the empty object means the article is not clearly a
// recipe. Pure text functions; safe on any thread.
#include <string>
#include <string_view>
#include <vector>

#include "support/json_io.h"

namespace recipe_schema {

using RecipeSchema = Json;

struct ExtractOptions {
  std::string image_url;  // the featured image, becomes "image"
  std::string author;     // becomes the "author" person
};

RecipeSchema extract(std::string_view html, std::string_view title,
                     const ExtractOptions& options = {});

// The card's HTML (a div with id "recipe" and class "qz-recipe-card"), or ""
// for an empty record.
std::string build_card(const RecipeSchema& schema, std::string_view title);
// <script type="application/ld+json"> with the record, or "" for an empty record.
std::string to_script_tag(const RecipeSchema& schema);

namespace detail {
extern const std::vector<std::string> CATEGORIES;
extern const std::vector<std::string> CUISINES;

std::string text(std::string_view html);
// The HTML under the first h2 or h3 heading that names one of `names`, up to
// the next heading at its level or above, or one of any level that names
// another part of a recipe; group headings below it ("For the Dough") and
// their lists belong to it. Linear in the HTML.
std::string section(std::string_view html, const std::vector<std::string>& names);
std::vector<std::string> list_items(std::string_view html);
std::string meta_value(std::string_view html, std::string_view label);
// An ISO 8601 duration from a time as written ("1 hour 15 minutes", "1h15m",
// "1.5 hours", "1 ½ hours", "3/4 hour"), or "" when none reads or it is zero.
std::string iso_duration(std::string_view text);
std::string infer(const std::vector<std::string>& words, std::string_view blob);
std::string trim_to_sentence(std::string_view text, std::size_t limit = 300);
// Reader form of an ISO duration: "PT1H30M" -> "1 hr 30 mins".
std::string pretty(std::string_view duration);
}  // namespace detail

}  // namespace recipe_schema
