#include "publishing/recipe_schema.h"

#include <algorithm>

#include "support/regex.h"
#include "support/unicode.h"
#include "writing/custom_writer_seo.h"

namespace recipe_schema {

namespace detail {
// The text with every line break, paragraph, list item and other block edge
// as a line feed, so that a value can end at its line.
std::string lines(std::string_view html);
// Which of the names gave the section ("" when none did).
std::string section_name(std::string_view html, const std::vector<std::string>& names);
// Card escaping: < > always, & unless it opens a character reference, and
// the quotation mark too inside attribute values.
std::string card_esc(std::string_view text, bool attribute);
// Whether an article whose ingredients sit under a generic heading
// ("What You Need") also reads as food.
bool has_food_evidence(std::string_view html, std::string_view title,
                       const std::vector<std::string>& ingredients);
}  // namespace detail

namespace detail {

const std::vector<std::string> CATEGORIES = {
    "breakfast",   "brunch", "lunch", "dinner", "dessert",  "snack", "appetizer", "side dish",
    "main course", "salad",  "soup",  "drink",  "cocktail", "sauce", "bread"};

const std::vector<std::string> CUISINES = {
    "american", "italian", "mexican",   "indian",  "chinese",    "thai",          "japanese",
    "french",   "greek",   "spanish",   "korean",  "vietnamese", "mediterranean", "middle eastern",
    "british",  "german",  "pakistani", "turkish", "moroccan",   "caribbean",     "southern"};

}  // namespace detail

namespace {

const std::vector<std::string> INGREDIENT_HEADINGS = {"Ingredients", "What You'll Need",
                                                      "What You Need"};
const std::vector<std::string> STEP_HEADINGS = {"Instructions", "Method", "Directions", "Steps",
                                                "How to Make"};
// The other parts of a recipe article. A heading that names one of them, or
// the other of the two sections, ends a section at any level; any other
// heading below the section's own ("For the Dough") heads a group of it.
const std::vector<std::string> OTHER_PARTS = {"Notes",
                                              "Note",
                                              "Tips",
                                              "Nutrition",
                                              "Equipment",
                                              "Tools",
                                              "Storage",
                                              "Storing",
                                              "Variations",
                                              "Substitutions",
                                              "FAQ",
                                              "FAQs",
                                              "Frequently Asked Questions",
                                              "Make Ahead",
                                              "Leftovers"};
// The longest heading text looked at for those words.
constexpr std::size_t MAX_HEADING_TEXT = 300;

// A run of Unicode decimal digits as a plain ASCII number without leading
// zeros ("" for zero). Kept as text, so no count of digits can overflow.
std::string plain_number(std::string_view digits) {
  std::string ascii;
  for (char32_t c : unicode::to_u32(digits)) {
    if (c >= U'0' && c <= U'9') {
      ascii += static_cast<char>(c);
    } else if (unicode::is_decimal(c)) {
      // Decimal digits come in runs of ten that start at zero.
      char32_t start = c;
      while (start > 0 && unicode::is_decimal(start - 1) && c - (start - 1) < 40) --start;
      ascii += static_cast<char>('0' + (c - start) % 10);
    }
  }
  const std::size_t nz = ascii.find_first_not_of('0');
  return nz == std::string::npos ? std::string() : ascii.substr(nz);
}

// The minutes of the fraction in a match of the hours pattern of
// iso_duration: group 2 the digits after a decimal point, 3 or 6 a vulgar
// fraction, 4 and 5 or 7 and 8 a written one (a fraction of at least one
// hour is no fraction and counts nothing).
long hour_fraction_minutes(const rx::Match& m) {
  if (m.matched(2)) {
    // A leading 1 keeps the zeros after the point; three places are enough.
    const std::string digits = plain_number("1" + std::string(m.group(2))).substr(0, 4);
    if (digits.size() < 2) return 0;
    const long scale = digits.size() == 2 ? 10 : digits.size() == 3 ? 100 : 1000;
    const long part = std::stol(digits) - scale;
    return (part * 60 + scale / 2) / scale;
  }
  for (int g : {3, 6}) {
    if (!m.matched(g)) continue;
    const std::string_view f = m.group(g);
    if (f == "½") return 30;
    if (f == "¼") return 15;
    if (f == "¾") return 45;
    if (f == "⅓") return 20;
    if (f == "⅔") return 40;
  }
  for (int g : {4, 7}) {
    if (!m.matched(g)) continue;
    const std::string n = plain_number(m.group(g)), d = plain_number(m.group(g + 1));
    if (n.empty() || d.empty() || std::stol(n) >= std::stol(d)) return 0;
    return (std::stol(n) * 60 + std::stol(d) / 2) / std::stol(d);
  }
  return 0;
}

std::string first_digits(std::string_view text) {
  auto m = rx::cached(R"(\d+)").search(text);
  return m ? m->str() : std::string();
}

std::string heading_pattern(std::string_view name) {
  return R"(<h[23][^>]*>\s*[^<]*\b)" + rx::escape(name) + R"(\b[^<]*\s*</h[23]>)";
}

std::string json_text(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(std::string(key));
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

namespace detail {

std::string text(std::string_view html) {
  std::string s = rx::cached(R"(<[^>]+>)").sub(" ", html);
  s = rx::cached(R"(&nbsp;?|&#160;)").sub(" ", s);
  s = rx::cached("&amp;").sub("&", s);
  s = rx::cached(R"(\s+)").sub(" ", s);
  return unicode::strip(s);
}

std::string lines(std::string_view html) {
  std::string s =
      rx::cached(
          R"(<br\s*/?>|</?(?:p|li|ul|ol|div|h[1-6]|tr|td|th|table|dd|dt|blockquote)\b[^>]*>)",
          rx::I)
          .sub("\n", html);
  s = rx::cached(R"(<[^>]+>)").sub(" ", s);
  s = rx::cached(R"(&nbsp;?|&#160;)").sub(" ", s);
  return rx::cached("&amp;").sub("&", s);
}

std::string section_name(std::string_view html, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (rx::cached(heading_pattern(name), rx::I).test(html)) return name;
  }
  return {};
}

// Where the section under a heading of `level` ends in `rest`: at the next
// heading of that level or above, or at a heading of any level whose text
// names another part of the recipe than the section's own `names`. Linear:
// the end tags of headings are searched forward once, and a heading's text
// is read up to its end tag, the next heading or MAX_HEADING_TEXT bytes.
std::size_t section_end(std::string_view rest, int level, const std::vector<std::string>& names) {
  // One pattern for the words of the other parts, whole, in any letter case.
  std::string others;
  for (const auto* part : {&INGREDIENT_HEADINGS, &STEP_HEADINGS, &OTHER_PARTS}) {
    for (const auto& w : *part) {
      if (std::find(names.begin(), names.end(), w) != names.end()) continue;
      others += (others.empty() ? "" : "|") + rx::escape(w);
    }
  }
  const rx::Regex& other_part = rx::cached(R"(\b(?:)" + others + R"()\b)", rx::I);
  const rx::Regex& open = rx::cached(R"(<h([1-6])\b[^>]*>)", rx::I);
  const rx::Regex& close = rx::cached(R"(</h[1-6]\b)", rx::I);
  std::size_t close_at = 0;
  bool close_known = false;
  std::size_t pos = 0;
  while (auto m = open.search(rest, pos)) {
    pos = m->end();
    if (m->group(1)[0] - '0' <= level) return m->start();
    if (!close_known || (close_at != rx::npos && close_at < m->end())) {
      auto c = close.search(rest, m->end());
      close_at = c ? c->start() : rx::npos;
      close_known = true;
    }
    const std::size_t until = std::min(
        {close_at == rx::npos ? rest.size() : close_at, m->end() + MAX_HEADING_TEXT, rest.size()});
    std::string_view heading = rest.substr(m->end(), until - m->end());
    if (auto next = open.search(heading)) heading = heading.substr(0, next->start());
    if (other_part.test(text(heading))) return m->start();
  }
  return rest.size();
}

std::string section(std::string_view html, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const std::string pattern = heading_pattern(name);
    auto m = rx::cached(pattern, rx::I).search(html);
    if (!m) continue;
    const int level = m->group()[2] - '0';
    std::string_view rest = html.substr(m->end());
    if (auto again = rx::cached(R"(\s*)" + pattern, rx::I).match(rest))
      rest = rest.substr(again->end());
    return std::string(rest.substr(0, section_end(rest, level, names)));
  }
  return {};
}

std::vector<std::string> list_items(std::string_view html) {
  std::vector<std::string> out;
  for (const auto& m : rx::cached(R"(<li\b[^>]*>(.*?)</li>)", rx::I | rx::S).finditer(html)) {
    std::string t = text(m.group(1));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::string meta_value(std::string_view html, std::string_view label) {
  // A value ends at its line, list item or paragraph, or where the next label (with its colon)
  // begins.
  const rx::Regex& next_label = rx::cached(
      R"(\b(?:prep time|cook time|total time|servings|yield|calories|course|category|cuisine)\s*:)",
      rx::I);
  auto own_part = [&](std::string value) {
    if (auto m = next_label.search(value)) value.resize(m->start());
    return unicode::strip(value);
  };
  const std::string esc = rx::escape(label);
  if (auto m = rx::cached(R"(<li[^>]*>\s*<strong>\s*)" + esc + R"(\s*:?\s*</strong>\s*(.*?)</li>)",
                          rx::I | rx::S)
                   .search(html)) {
    return own_part(text(m->group(1)));
  }
  const std::string by_line = lines(html);
  if (auto m = rx::cached(esc + R"([ \t]*:?[ \t]*([^\n,;]{1,40}))", rx::I).search(by_line)) {
    return own_part(m->str(1));
  }
  return {};
}

std::string iso_duration(std::string_view text_in) {
  if (text_in.empty()) return {};
  const std::string t = unicode::lower(text_in);
  std::string hours, minutes;
  // Hours as a whole number, a decimal ("1.5"), a whole number and a
  // fraction ("1½", "1 ½", "1 1/2") or a fraction alone ("½", "3/4"); the
  // fraction's minutes join the minutes. A unit ends where no letter follows
  // ("1h15m").
  long fraction_minutes = 0;
  if (auto m = rx::cached(R"((?<![\d.,/])(?:(\d+)(?:[.,](\d+)|\s*([½¼¾⅓⅔])|\s+(\d)\s*/\s*(\d))?)"
                          R"(|([½¼¾⅓⅔])|(\d)\s*/\s*(\d))\s*(?:hours?|hrs?|h)(?!\p{L}))")
                   .search(t)) {
    hours = plain_number(m->group(1));
    fraction_minutes = hour_fraction_minutes(*m);
  }
  if (auto m =
          rx::cached(R"((?<![\d.,/])(\d+)(?:[.,]\d+)?\s*(?:minutes?|mins?|m)(?!\p{L}))").search(t))
    minutes = plain_number(m->group(1));
  if (fraction_minutes > 0) {
    if (minutes.empty()) {
      minutes = std::to_string(fraction_minutes);
    } else if (minutes.size() < 10) {
      minutes = std::to_string(std::stol(minutes) + fraction_minutes);
    }
  }
  if (hours.empty() && minutes.empty()) {
    if (auto m = rx::cached(R"(\b(\d{1,3})\b)").search(t)) minutes = plain_number(m->group(1));
  }
  if (hours.empty() && minutes.empty()) return {};
  std::string out = "PT";
  if (!hours.empty()) out += hours + "H";
  if (!minutes.empty()) out += minutes + "M";
  return out;
}

std::string infer(const std::vector<std::string>& words, std::string_view blob) {
  for (const auto& w : words) {
    if (rx::cached(R"(\b)" + rx::escape(w) + R"(\b)").test(blob)) return unicode::title(w);
  }
  return {};
}

std::string trim_to_sentence(std::string_view text_in, std::size_t limit) {
  const std::u32string t = unicode::to_u32(unicode::strip(text_in));
  if (t.size() <= limit) return unicode::to_utf8(t);
  auto is_term = [](char32_t c) { return c == U'.' || c == U'!' || c == U'?'; };
  std::vector<std::u32string> sentences;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    if (is_term(t[i])) {
      std::size_t j = i;
      while (j < t.size() && is_term(t[j])) ++j;
      if (j == t.size()) {
        sentences.push_back(t.substr(start, j - start));
        start = j;
        i = j;
        break;
      }
      if (unicode::is_space(t[j])) {
        sentences.push_back(t.substr(start, j + 1 - start));
        start = j + 1;
      }
      i = j;
      continue;
    }
    ++i;
  }
  if (start < t.size()) sentences.push_back(t.substr(start));
  std::u32string result;
  for (const auto& s : sentences) {
    if (result.size() + s.size() > limit) break;
    result += s;
  }
  const std::string joined = unicode::strip(unicode::to_utf8(result));
  if (!joined.empty()) return joined;
  std::u32string cut = t.substr(0, limit);
  const std::size_t sp = cut.rfind(U' ');
  if (sp != std::u32string::npos) cut = cut.substr(0, sp);
  return unicode::rstrip_chars(unicode::to_utf8(cut), ",;:\u2014- ") + "\u2026";
}

std::string pretty(std::string_view duration) {
  if (duration.empty()) return {};
  std::string out;
  if (auto m = rx::cached(R"((\d+)H)").search(duration)) out = m->str(1) + " hr";
  if (auto m = rx::cached(R"((\d+)M)").search(duration)) {
    if (!out.empty()) out += " ";
    out += m->str(1) + " mins";
  }
  return out;
}

std::string card_esc(std::string_view text_in, bool attribute) {
  const rx::Regex& ref = rx::cached(R"(&(?:[A-Za-z][A-Za-z0-9]*|#[0-9]+|#[xX][0-9A-Fa-f]+);)");
  std::string out;
  out.reserve(text_in.size());
  for (std::size_t i = 0; i < text_in.size(); ++i) {
    const char c = text_in[i];
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && attribute) {
      out += "&quot;";
    } else if (c == '&') {
      out += ref.match(text_in, i) ? "&" : "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

bool has_food_evidence(std::string_view html, std::string_view title,
                       const std::vector<std::string>& ingredients) {
  if (rx::cached(R"(\brecipes?\b)", rx::I).test(text(title))) return true;
  for (const char* label : {"Prep time", "Cook time"}) {
    if (!iso_duration(meta_value(html, label)).empty()) return true;
  }
  for (const char* label : {"Servings", "Calories"}) {
    if (!first_digits(meta_value(html, label)).empty()) return true;
  }
  // Kitchen measures: "2 cups", "1/2 tsp", "½ cup", "200 g".
  const rx::Regex& measure = rx::cached(
      R"((?:\d|[½¼¾⅓⅔⅛])\s*(?:/\s*\d+\s*)?(?:cups?|tbsps?|tablespoons?|tsps?|teaspoons?|g|grams?|kg|ml|millilit(?:er|re)s?|oz|ounces?|lbs?|pounds?|pinch(?:es)?|cloves?)\b)",
      rx::I);
  int measured = 0;
  for (const auto& item : ingredients) {
    if (measure.test(item) && ++measured >= 2) return true;
  }
  return false;
}

}  // namespace detail

RecipeSchema extract(std::string_view html, std::string_view title, const ExtractOptions& options) {
  using namespace detail;
  RecipeSchema record = Json::object();
  if (html.empty()) return record;
  const std::string ingredients_heading = section_name(html, INGREDIENT_HEADINGS);
  const auto ingredients = list_items(section(html, INGREDIENT_HEADINGS));
  const auto steps = list_items(section(html, STEP_HEADINGS));
  if (ingredients.size() < 2 || steps.size() < 2) return record;
  // "What You Need" and "Steps" also head every how-to guide: under a generic
  // heading the article must read as food too before it counts as a recipe.
  if (ingredients_heading != "Ingredients" && !has_food_evidence(html, title, ingredients)) {
    return record;
  }

  const std::string name = text(title);
  record["@context"] = "https://schema.org";
  record["@type"] = "Recipe";
  record["name"] = name.empty() ? std::string("Recipe") : name;
  record["recipeIngredient"] = ingredients;
  Json instructions = Json::array();
  long position = 0;
  for (const auto& step : steps) {
    Json s = Json::object();
    s["@type"] = "HowToStep";
    s["position"] = ++position;
    s["text"] = step;
    std::string step_name = step;
    if (unicode::length(step) > 60) {
      std::u32string cut = unicode::to_u32(step).substr(0, 60);
      const std::size_t sp = cut.rfind(U' ');
      if (sp != std::u32string::npos) cut = cut.substr(0, sp);
      step_name = unicode::to_utf8(cut) + "...";
    }
    s["name"] = step_name;
    instructions.push_back(std::move(s));
  }
  record["recipeInstructions"] = std::move(instructions);

  // The first paragraph of prose: the jump link and link-only paragraphs are no description.
  const std::string first = text(custom_writer::first_prose_paragraph(html));
  if (!first.empty()) record["description"] = trim_to_sentence(first, 300);
  if (!options.image_url.empty()) record["image"] = Json::array({options.image_url});
  if (!options.author.empty()) {
    Json person = Json::object();
    person["@type"] = "Person";
    person["name"] = options.author;
    record["author"] = std::move(person);
  }
  const std::pair<const char*, const char*> times[] = {
      {"Prep time", "prepTime"}, {"Cook time", "cookTime"}, {"Total time", "totalTime"}};
  for (const auto& [label, key] : times) {
    const std::string d = iso_duration(meta_value(html, label));
    if (!d.empty()) record[key] = d;
  }
  std::string servings = meta_value(html, "Servings");
  if (servings.empty()) servings = meta_value(html, "Yield");
  if (!servings.empty()) {
    const std::string digits = first_digits(servings);
    if (!digits.empty()) record["recipeYield"] = digits;
  }
  const std::string blob = unicode::lower(text(html) + " " + std::string(title));
  std::string category = meta_value(html, "Course");
  if (category.empty()) category = meta_value(html, "Category");
  if (category.empty()) category = infer(CATEGORIES, blob);
  if (!category.empty()) record["recipeCategory"] = unicode::title(category);
  std::string cuisine = meta_value(html, "Cuisine");
  if (cuisine.empty()) cuisine = infer(CUISINES, blob);
  if (!cuisine.empty()) record["recipeCuisine"] = unicode::title(cuisine);
  if (!title.empty()) record["keywords"] = text(title);
  const std::string calories = first_digits(meta_value(html, "Calories"));
  if (!calories.empty()) {
    Json nutrition = Json::object();
    nutrition["@type"] = "NutritionInformation";
    nutrition["calories"] = calories + " calories";
    record["nutrition"] = std::move(nutrition);
  }
  return record;
}

namespace {

#define QZ_RESET "display:block;float:none;width:auto;clear:both;box-sizing:border-box;"
constexpr std::string_view CARD_STYLE = QZ_RESET
    "border:1px solid #e5e7eb;border-radius:10px;padding:22px;margin:28px 0;background:#fcfcfc;overflow:hidden";
constexpr std::string_view TITLE_STYLE = QZ_RESET "margin:0 0 6px;font-size:1.45em;line-height:1.3";
constexpr std::string_view PHOTO_STYLE =
    QZ_RESET "max-width:420px;height:auto;border-radius:8px;margin:10px 0";
constexpr std::string_view DESC_STYLE = QZ_RESET "margin:0 0 8px;color:#555";
constexpr std::string_view META_STYLE = QZ_RESET
    "margin:14px 0;padding:12px 0;border-top:1px solid #e5e7eb;border-bottom:1px solid #e5e7eb;"
    "font-size:.95em;line-height:1.9";
constexpr std::string_view SECTION_STYLE = QZ_RESET "margin:18px 0 8px;font-size:1.15em";
constexpr std::string_view LIST_STYLE = QZ_RESET "margin:0 0 0 22px;padding:0";
#undef QZ_RESET
constexpr std::string_view ITEM_STYLE = "display:list-item;float:none;margin:0 0 6px";

std::string item(std::string_view value) {
  return "<li style=\"" + std::string(ITEM_STYLE) + "\">" + detail::card_esc(value, false) +
         "</li>";
}

}  // namespace

std::string build_card(const RecipeSchema& schema, std::string_view title) {
  using detail::card_esc;
  if (!schema.is_object() || schema.empty()) return {};
  std::vector<std::string> cells;
  auto cell = [&](std::string_view label, const std::string& value) {
    if (!value.empty())
      cells.push_back("<strong>" + std::string(label) + ":</strong> " + card_esc(value, false));
  };
  cell("Prep", detail::pretty(json_text(schema, "prepTime")));
  cell("Cook", detail::pretty(json_text(schema, "cookTime")));
  cell("Total", detail::pretty(json_text(schema, "totalTime")));
  cell("Servings", json_text(schema, "recipeYield"));
  if (auto it = schema.find("nutrition"); it != schema.end())
    cell("Calories", json_text(*it, "calories"));

  std::vector<std::string> lines;
  lines.push_back("<div id=\"recipe\" class=\"qz-recipe-card\" style=\"" + std::string(CARD_STYLE) +
                  "\">");
  lines.push_back("<h2 style=\"" + std::string(TITLE_STYLE) + "\">" + card_esc(title, false) +
                  "</h2>");
  if (auto it = schema.find("image"); it != schema.end() && it->is_array() && !it->empty() &&
                                      (*it)[0].is_string() &&
                                      !(*it)[0].get<std::string>().empty()) {
    lines.push_back("<img src=\"" + card_esc((*it)[0].get<std::string>(), true) + "\" alt=\"" +
                    card_esc(title, true) + "\" style=\"" + std::string(PHOTO_STYLE) + "\" />");
  }
  const std::string description = json_text(schema, "description");
  if (!description.empty()) {
    lines.push_back("<p style=\"" + std::string(DESC_STYLE) + "\">" + card_esc(description, false) +
                    "</p>");
  }
  if (!cells.empty()) {
    std::string row;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) row += " &nbsp;\u2022&nbsp; ";
      row += cells[i];
    }
    lines.push_back("<div style=\"" + std::string(META_STYLE) + "\">" + row + "</div>");
  }
  std::string ingredients;
  if (auto it = schema.find("recipeIngredient"); it != schema.end() && it->is_array()) {
    for (const auto& v : *it)
      ingredients += item(v.is_string() ? v.get<std::string>() : std::string());
  }
  if (!ingredients.empty()) {
    lines.push_back("<h3 style=\"" + std::string(SECTION_STYLE) +
                    "\">Ingredients</h3><ul style=\"" + std::string(LIST_STYLE) + "\">" +
                    ingredients + "</ul>");
  }
  std::string steps;
  if (auto it = schema.find("recipeInstructions"); it != schema.end() && it->is_array()) {
    for (const auto& s : *it) steps += item(json_text(s, "text"));
  }
  if (!steps.empty()) {
    lines.push_back("<h3 style=\"" + std::string(SECTION_STYLE) +
                    "\">Instructions</h3><ol style=\"" + std::string(LIST_STYLE) + "\">" + steps +
                    "</ol>");
  }
  lines.emplace_back("</div>");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

std::string to_script_tag(const RecipeSchema& schema) {
  if (!schema.is_object() || schema.empty()) return {};
  std::string json =
      json_io::dump(schema, json_io::DumpOptions{.indent = 2, .ensure_ascii = false});
  // No string may close the script element early.
  std::string safe;
  safe.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  return "<script type=\"application/ld+json\">\n" + safe + "\n</script>";
}

}  // namespace recipe_schema
