// Recipe articles: a finished-dish hero and body images by their role in the
// cooking story (preparation, cooking steps, the served dish). Every prompt is
// made of fixed sentences; none goes through the AI prompt writer.
#include <algorithm>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "images/cf_image_client.h"
#include "images/custom_writer_images.h"
#include "publishing/recipe_schema.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace custom_writer {

namespace {

// Recognises recipe articles, names the dish, writes the image prompts and chooses which sections
// get a picture. The heading patterns sort sections into preparation, cooking and serving, and
// has() applies them without regard to case. The prompt builders share recipe_dish_name and
// recipe_look, so hero and body pictures of one article describe the same dish in the same look.
// recipe_body_prompt takes its role from the caller and does not work it out from the heading. The
// functions keep no state of their own between calls.
const char* const BODY_SKIP =
    R"(\b(?:storage|nutrition|substitutions?|variations?|faq|frequently asked|conclusion|)"
    R"(final thoughts?|summary|references?|sources?)\b)";
// Whole words only: "chop" matches but "chopped" does not. A heading may fit several patterns, as
// "Prepare the Pan" fits both this one and ACTION.
const char* const PREP =
    R"(\b(?:ingredients?|prep(?:aration)?|prepare|mix(?:ing)?|batter|dough|dairy|mise en place|)"
    R"(marinat(?:e|ing)|chop|slice)\b)";
const char* const ACTION =
    R"(\b(?:instructions?|directions?|method|how to make|steps?|cook(?:ing)?|bake|baking|fry|)"
    R"(frying|flip|pan|skillet|temperature|grill|simmer|boil|roast|whisk|knead|assemble|fold|)"
    R"(stir|saute|sauté)\b)";
const char* const SERVE =
    R"(\b(?:serve|serving|plate|plating|garnish|toppings?|finished|presentation)\b)";
const char* const ITEM_NUMBER = R"(^\s*\d+[.)]\s*)";

bool has(const char* pattern, std::string_view text) {
  return rx::cached(pattern, rx::I).test(text);
}

std::string clean_heading(std::string_view heading) {
  return rx::sub(ITEM_NUMBER, "", unicode::strip(heading), 1);
}

}  // namespace

// Two ways to qualify: the HTML yields a non-empty recipe schema, or the word "recipe" in title or
// topic is backed by typical recipe headings.
bool is_recipe_article(std::string_view title, std::string_view topic, std::string_view html) {
  try {
    const auto schema = recipe_schema::extract(html, !title.empty() ? title : topic);
    if (schema.is_object() && !schema.empty()) return true;
  } catch (const std::exception&) {  // an unreadable article counts as no recipe card
  }
  const std::string words = unicode::lower(std::string(title) + " " + std::string(topic));
  if (words.find("recipe") == std::string::npos) return false;
  std::vector<std::string> heads;
  // sections() cuts at second-level headings, so an ingredients heading at a lower level does not
  // count here.
  for (const auto& s : sections(html))
    if (!s.heading.empty()) heads.push_back(s.heading);
  const std::string joined = unicode::join(heads, " ");
  // Both groups are required but may come from different headings: "Ingredients" plus "How to Make
  // It" qualifies, "Ingredients" alone does not.
  return has(R"(\bingredients?\b)", joined) &&
         has(R"(\b(?:instructions?|directions?|method|how to make|steps?)\b)", joined);
}

// Prefers the topic over the title. "How to Make Banana Bread Recipe (Easy)" loses its opening,
// then everything from "Recipe" on, and leaves "Banana Bread".
std::string recipe_dish_name(std::string_view title, std::string_view topic) {
  const std::string start = unicode::strip(!topic.empty() ? topic : title);
  std::string name = rx::sub(R"(^\s*how\s+to\s+(?:make|cook|bake)\s+)", "", start, 1, rx::I);
  name = rx::sub(R"(\brecipe\b.*$)", "", name, 0, rx::I);
  name = unicode::strip_chars(name, " -\u2013\u2014:|");
  name = unicode::strip(rx::sub(R"(\s+)", " ", name));
  if (!name.empty()) return name;
  // Reached when the trimming removed everything: "Recipe for Pancakes" is cut to nothing, so the
  // whole topic is used.
  if (!topic.empty()) return unicode::strip(topic);
  if (!title.empty()) return unicode::strip(title);
  return "finished dish";
}

// A non-blank style hint replaces the look chosen from the topic; the two are not combined.
std::string recipe_look(std::string_view topic, std::string_view style_hint) {
  const std::string hint = unicode::strip(style_hint);
  if (!hint.empty()) return hint;
  return cf_image_client::look_for({topic, "recipe food"});
}

std::string recipe_finished_prompt(std::string_view title, std::string_view topic,
                                   std::string_view style_hint, bool closeup) {
  return std::string("A ") +
         (closeup ? "close-up serving view" : "hero food photograph showing the whole serving") +
         " of the complete finished " + recipe_dish_name(title, topic) +
         ", fully cooked, plated and ready to eat, the finished food clearly visible as the main "
         "subject, appetizing realistic texture and natural presentation, " +
         recipe_look(topic, style_hint);
}

// Roles are compared exactly. Any value other than "prep" and "serving" gets the cooking-step
// prompt, and the serving prompt does not use the heading.
std::string recipe_body_prompt(std::string_view title, std::string_view topic,
                               std::string_view heading, std::string_view role,
                               std::string_view style_hint) {
  const std::string h = clean_heading(heading);
  if (role == "prep") {
    return "A preparation scene for " + recipe_dish_name(title, topic) +
           ", showing the measured ingredients and tools relevant to " +
           (h.empty() ? std::string("preparation") : h) +
           " neatly arranged before cooking, with the food ingredients clearly identifiable, " +
           recipe_look(topic, style_hint);
  }
  if (role == "serving") return recipe_finished_prompt(title, topic, style_hint, true);
  return "An active cooking step while making " + recipe_dish_name(title, topic) +
         ", specifically " + (h.empty() ? std::string("the main cooking process") : h) +
         ", showing the food being prepared or cooked rather than only loose ingredients, " +
         recipe_look(topic, style_hint);
}

// Adds the recipe-only exclusions, such as storage, nutrition and substitutions, to the general
// ones in imageable().
bool recipe_body_imageable(std::string_view heading) {
  const std::string h = unicode::strip(heading);
  return !h.empty() && imageable(h) && !has(BODY_SKIP, h);
}

// Expects body_idx in ascending order without repeats, since front and back stand for the earliest
// and latest section. When k covers all of them, body_idx is returned as it is.
std::vector<std::size_t> pick_recipe_body_indices(const SectionList& secs,
                                                  const std::vector<std::size_t>& body_idx,
                                                  long k) {
  if (k <= 0 || body_idx.empty()) return {};
  if (static_cast<std::size_t>(k) >= body_idx.size()) return body_idx;
  const auto head = [&](std::size_t i) {
    // An index beyond secs counts as a blank heading, which fits no role but can still be chosen
    // by position.
    return i < secs.size() ? unicode::strip(secs[i].heading) : std::string();
  };
  std::vector<std::size_t> prep, action, serve;
  for (std::size_t i : body_idx) {
    const std::string h = head(i);
    if (has(PREP, h)) prep.push_back(i);
    if (has(ACTION, h)) action.push_back(i);
    if (has(SERVE, h)) serve.push_back(i);
  }
  const std::size_t first = prep.empty() ? body_idx.front() : prep.front();
  if (k == 1) return {first};
  std::size_t last = !serve.empty()    ? serve.back()
                     : !action.empty() ? action.back()
                                       : body_idx.back();
  // One section can be both the preparation and the serving choice. The scan from the end finds
  // another one, so two pictures do not fall on the same section.
  if (last == first) {
    for (auto it = body_idx.rbegin(); it != body_idx.rend(); ++it) {
      if (*it != first) {
        last = *it;
        break;
      }
    }
  }
  std::set<std::size_t> chosen{first, last};
  if (k > 2) {
    std::vector<std::size_t> priority;
    const auto take = [&](std::size_t i) {
      if (i == first || i == last) return;
      if (std::find(priority.begin(), priority.end(), i) == priority.end()) priority.push_back(i);
    };
    // Cooking sections go first, then the rest in order. With sections 1 to 6, preparation 1,
    // cooking 3 and 4, serving 6 and k = 4, priority is 3, 4, 2, 5; pick_evenly takes positions 0
    // and 2, so the result is 1, 2, 3, 6.
    for (std::size_t i : action) take(i);
    for (std::size_t i : body_idx) take(i);
    for (std::size_t pos : pick_evenly(priority.size(), k - 2)) chosen.insert(priority[pos]);
  }
  return {chosen.begin(), chosen.end()};
}

}  // namespace custom_writer
