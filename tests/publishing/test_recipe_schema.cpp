/*
 * Follows article HTML on its way to a schema.org Recipe record and from there to a visible card
 * and a JSON-LD script tag. The detail helpers are tested first: durations, plain text, sections,
 * list items, labelled values and word tables. Then extract is run on whole articles that draw on
 * them, and build_card and to_script_tag are fed records, some parsed from JSON by hand. An empty
 * record is the sign for "not a recipe", and both output functions turn it into an empty string.
 */
#include "publishing/recipe_schema.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using recipe_schema::extract;
using recipe_schema::RecipeSchema;
namespace d = recipe_schema::detail;

// Lists the keys in iteration order, so a test can check the order in which the record will be
// written out. The argument must be an object, since array elements have no keys.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Wraps meta, which must be li elements, in an article with two ingredients and two steps, the
// fewest that extract accepts. The extra text lands after the steps, inside the last section
// unless it starts with a heading that ends it.
std::string recipe(const std::string& meta, const std::string& extra = "") {
  return "<p>A moist, easy loaf.</p>\n<ul>" + meta +
         "</ul>\n"
         "<h2>Ingredients</h2>\n<ul><li>3 ripe bananas</li><li>Salt &amp; pepper</li></ul>\n"
         "<h2>Instructions</h2>\n<ol><li>Mash.</li><li>Bake.</li></ol>\n" +
         extra;
}

// An empty iso means that the text must give no duration at all.
struct DurationCase {
  std::string in;
  std::string iso;
};

// Lets the test framework print a failing case as readable text. It has to live in the same
// namespace as DurationCase to be found.
std::ostream& operator<<(std::ostream& os, const DurationCase& c) {
  return os << "\"" << c.in << "\" -> \"" << c.iso << "\"";
}

class Durations : public ::testing::TestWithParam<DurationCase> {};

TEST_P(Durations, ReadAsIsoOrLeftOut) {
  EXPECT_EQ(d::iso_duration(GetParam().in), GetParam().iso) << GetParam().in;
}

// A range takes its upper end, so "10-15 minutes" is PT15M, and a bare number such as "about 20"
// is read as minutes. Fractions of an hour become minutes and add to those given: "1.5 hours 10
// minutes" is 30 + 10, PT1H40M, and "1.05 hours" is 0.05 * 60, PT1H3M. Minutes are not carried
// into hours, so 90 stays PT90M. The huge number keeps its digits although it exceeds a signed
// 64-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Table, Durations,
    ::testing::Values(
        DurationCase{"1 hour 30 minutes", "PT1H30M"}, DurationCase{"45 minutes", "PT45M"},
        DurationCase{"2 hrs", "PT2H"}, DurationCase{"1 hr 5 mins", "PT1H5M"},
        DurationCase{"10-15 minutes", "PT15M"}, DurationCase{"1 to 2 hours", "PT2H"},
        DurationCase{"90 minutes", "PT90M"}, DurationCase{"about 20", "PT20M"},
        DurationCase{"2H 05M", "PT2H5M"}, DurationCase{"0 minutes", ""}, DurationCase{"1234", ""},
        DurationCase{"overnight", ""}, DurationCase{"", ""},
        DurationCase{"99999999999999999999 minutes", "PT99999999999999999999M"},
        DurationCase{"\xd9\xa3\xd9\xa0 minutes", "PT30M"},  // Arabic-Indic 30
        // Hours and minutes as models write them.
        DurationCase{"1 hour 15 minutes", "PT1H15M"},
        DurationCase{"1 hour and 15 minutes", "PT1H15M"}, DurationCase{"1 hr. 15 min.", "PT1H15M"},
        DurationCase{"1h15m", "PT1H15M"}, DurationCase{"1h 15m", "PT1H15M"},
        DurationCase{"1hr15min", "PT1H15M"}, DurationCase{"1.5 hours", "PT1H30M"},
        DurationCase{"1,5 hours", "PT1H30M"}, DurationCase{"2.25 hrs", "PT2H15M"},
        DurationCase{"1\xc2\xbd hours", "PT1H30M"},   // 1½
        DurationCase{"1 \xc2\xbd hours", "PT1H30M"},  // 1 ½
        DurationCase{"2 \xc2\xbc hours", "PT2H15M"},  // 2 ¼
        DurationCase{"\xc2\xbd hour", "PT30M"},       // ½
        DurationCase{"1 1/2 hours", "PT1H30M"}, DurationCase{"3/4 hour", "PT45M"},
        DurationCase{"1 to 1.5 hours", "PT1H30M"}, DurationCase{"1.5 hours 10 minutes", "PT1H40M"},
        DurationCase{"1.\xd9\xa5 hours", "PT1H30M"},  // an Arabic-Indic 5 after the point
        DurationCase{"1.05 hours", "PT1H3M"}),
    [](const auto& info) {
      // Test names must be unique and made of letters, digits and underscores. Without the index,
      // "1.5 hours" and "1,5 hours" would both become "1_5_hours".
      std::string n = std::to_string(info.index) + "_";
      // The cast is needed because isalnum is undefined for negative values, which the bytes of
      // "½" can be when char is signed.
      for (char ch : info.param.in) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// Unit words do not change with the number: one minute is still "1 mins" and two hours are "2 hr".
// A duration without parts gives an empty string, which build_card relies on to leave the cell
// out.
TEST(PrettyDuration, ReaderForm) {
  EXPECT_EQ(d::pretty("PT1H30M"), "1 hr 30 mins");
  EXPECT_EQ(d::pretty("PT2H"), "2 hr");
  EXPECT_EQ(d::pretty("PT1M"), "1 mins");
  EXPECT_EQ(d::pretty("PT"), "");
  EXPECT_EQ(d::pretty(""), "");
}

TEST(Text, DecodesOnlyTheSpacesAndAmpersand) {
  EXPECT_EQ(d::text("<b>Salt</b> &amp;  <i>pepper</i>"), "Salt & pepper");
  // A space entity counts with or without its semicolon, or as a number. Entities for angle
  // brackets stay encoded, so decoded text cannot turn into a tag.
  EXPECT_EQ(d::text("a&nbsp;b&nbspc&#160;d &lt;e&gt; &rsquo;"), "a b c d &lt;e&gt; &rsquo;");
  // Decoding happens once: the "&nbsp;" that appears when "&amp;" is decoded must not become a
  // space in turn.
  EXPECT_EQ(d::text("&amp;nbsp;"), "&nbsp;");
}

TEST(TrimToSentence, WholeSentencesOrWordsAndAnEllipsis) {
  const std::string s40 = "This sentence is exactly forty chars ok.";  // 40
  // The limits below depend on this length, so a changed sentence stops the test here.
  ASSERT_EQ(s40.size(), 40u);
  EXPECT_EQ(d::trim_to_sentence("  short  ", 300), "short");
  // The whole text is 81 characters and the limit 60, so the cut falls back to the sentence end at
  // 40.
  EXPECT_EQ(d::trim_to_sentence(s40 + " " + s40, 60), s40);
  // The point in "2.5" ends no sentence; the cut comes after "today.", at 19 of the 25 characters
  // allowed.
  EXPECT_EQ(d::trim_to_sentence("Use 2.5 cups today. Then more words follow here.", 25),
            "Use 2.5 cups today.");
  // No sentence ends within 16 characters, so the cut moves back to the space after "three," and
  // the comma goes before the ellipsis is added.
  EXPECT_EQ(d::trim_to_sentence("One two three, four five six seven", 16), "One two three\u2026");
  // Counted in characters, never cut inside a UTF-8 sequence.
  EXPECT_EQ(d::trim_to_sentence("ééééé ééééé ééééé", 12), "ééééé ééééé\u2026");
}

TEST(Section, HeadingRules) {
  // The heading may carry attributes and more words around the name, and the next h2 ends the
  // section without being part of it.
  EXPECT_EQ(
      d::section(
          "<h2 class=\"x\">Recipe Ingredients (serves 4)</h2><ul><li>a</li></ul><h2>Next</h2>x",
          {"Ingredients"}),
      "<ul><li>a</li></ul>");
  // Case is ignored, and an end tag of another level still closes the heading.
  EXPECT_EQ(d::section("<h2>ingredients</h3>body", {"Ingredients"}), "body");
  // Markup inside the heading keeps the name from matching, and in the next check so does a curly
  // apostrophe where the name has a straight one.
  EXPECT_EQ(d::section("<h2><strong>Ingredients</strong></h2>body", {"Ingredients"}), "");
  EXPECT_EQ(d::section("<h2>What You\u2019ll Need</h2>body", {"What You'll Need"}), "");
  // One repeat is dropped, two leave the section empty; h4 does not end it.
  EXPECT_EQ(
      d::section("<h2>Ingredients</h2>\n<h3>Ingredients</h3><ul><li>a</li></ul>", {"Ingredients"}),
      "<ul><li>a</li></ul>");
  // After the h3 repeat is dropped, the next heading is an h2, the section's own level, so the
  // section ends before the list.
  EXPECT_EQ(d::section("<h2>Ingredients</h2><h3>Ingredients</h3><h2>Ingredients</h2><ul></ul>",
                       {"Ingredients"}),
            "");
  EXPECT_EQ(d::section("<h2>Ingredients</h2><h4>Dough</h4><ul><li>a</li></ul><h4>Top</h4>t",
                       {"Ingredients"}),
            "<h4>Dough</h4><ul><li>a</li></ul><h4>Top</h4>t");
  // The first name that matches wins, wherever the heading stands.
  EXPECT_EQ(d::section("<h2>Method</h2>m<h2>Instructions</h2>i", {"Instructions", "Method"}), "i");
}

// Group headings below a section's heading ("For the Dough") belong to the
// section; a heading at its own level or above ends it, and so does a
// heading of any level that names another part of a recipe.
TEST(Section, GroupHeadingsBelongToTheirSection) {
  // The order of the names is their priority, as the last check of the previous test shows.
  const std::vector<std::string> ingredients = {"Ingredients", "What You'll Need", "What You Need"};
  const std::vector<std::string> steps = {"Instructions", "Method", "Directions", "Steps",
                                          "How to Make"};
  struct Case {
    const char* name;
    std::string html;
    // A reference to one of the two vectors above, which therefore have to outlive the cases.
    const std::vector<std::string>& names;
    std::string section;
  };
  // Most cases turn on two questions about a later heading: is it at or above the section's level,
  // and does it name a different part? "Ingredients for the Sauce" is a lower heading that names
  // the same part, so it stays, while an h3 "Instructions" ends the ingredients although it is
  // below their h2.
  const std::vector<Case> cases = {
      {"h3 groups under an h2",
       "<h2>Ingredients</h2><h3>For the Dough</h3><ul><li>a</li></ul><h3>For the Filling</h3>"
       "<ul><li>b</li></ul><h2>Instructions</h2>x",
       ingredients,
       "<h3>For the Dough</h3><ul><li>a</li></ul><h3>For the Filling</h3><ul><li>b</li></ul>"},
      {"h4 groups under an h3, ended by the next h3",
       "<h3>Ingredients</h3><h4>Dough</h4><ul><li>a</li></ul><h4>Glaze</h4><ul><li>b</li></ul>"
       "<h3>Method</h3>x",
       ingredients, "<h4>Dough</h4><ul><li>a</li></ul><h4>Glaze</h4><ul><li>b</li></ul>"},
      {"an h3 that names the steps ends the ingredients",
       "<h2>Ingredients</h2><ul><li>a</li></ul><h3>Instructions</h3><ol><li>x</li></ol>",
       ingredients, "<ul><li>a</li></ul>"},
      {"a group named after the section's own part stays",
       "<h2>Ingredients</h2><ul><li>a</li></ul><h3>Ingredients for the Sauce</h3><ul><li>b</li>"
       "</ul><h2>Steps</h2>",
       ingredients, "<ul><li>a</li></ul><h3>Ingredients for the Sauce</h3><ul><li>b</li></ul>"},
      {"h3 groups of steps, then notes",
       "<h2>Instructions</h2><h3>Make the Dough</h3><ol><li>x</li></ol><h3>Bake</h3><ol><li>y</li>"
       "</ol><h3>Notes</h3><ul><li>tip</li></ul>",
       steps, "<h3>Make the Dough</h3><ol><li>x</li></ol><h3>Bake</h3><ol><li>y</li></ol>"},
      {"tips, nutrition and the FAQ are other parts",
       "<h2>Method</h2><ol><li>x</li></ol><h4>Chef's Tips</h4><ul><li>t</li></ul>", steps,
       "<ol><li>x</li></ol>"},
      {"nutrition",
       "<h2>Directions</h2><ol><li>x</li></ol><h3>Nutrition Facts</h3><ul><li>n</li></ul>", steps,
       "<ol><li>x</li></ol>"},
      {"a group at the section's own level ends it",
       "<h3>Ingredients</h3><h3>For the Dough</h3><ul><li>a</li></ul>", ingredients, ""},
      {"an h1 ends it", "<h2>Ingredients</h2><ul><li>a</li></ul><h1>Other</h1><ul><li>b</li></ul>",
       ingredients, "<ul><li>a</li></ul>"},
  };
  for (const auto& c : cases) EXPECT_EQ(d::section(c.html, c.names), c.section) << c.name;
}

// A heading's text is read up to 300 bytes for the words that end a
// section, so runs of headings without end tags cost one pass.
TEST(Section, HeadingTextIsReadUpToItsBound) {
  const std::vector<std::string> names = {"Ingredients"};
  const std::string list = "<ul><li>a</li></ul>";
  // Places "Notes" at a chosen distance into an h3. With 290 filler bytes the word ends at byte
  // 296, inside the bound, and closes the section; with 300 it lies beyond the bound, so the
  // heading passes as a group and its list is kept.
  auto with_group = [&](std::size_t filler) {
    return "<h2>Ingredients</h2>" + list + "<h3>" + std::string(filler, 'x') + " Notes</h3>" + list;
  };
  EXPECT_EQ(d::section(with_group(290), names), list);
  EXPECT_EQ(d::section(with_group(300), names),
            list + "<h3>" + std::string(300, 'x') + " Notes</h3>" + list);
  // Grows to at least 1 MiB of h3 tags without end tags, an input on which searching the rest of
  // the text for each heading would take quadratic time.
  std::string unclosed = "<h2>Ingredients</h2>" + list;
  while (unclosed.size() < (1u << 20)) unclosed += "<h3>For the dough ";
  // The first 20 bytes are "<h2>Ingredients</h2>", which is not part of the section. The final h3
  // ends it even without an end tag, and the heading just before must not read on into "Notes" and
  // end it sooner.
  EXPECT_EQ(d::section(unclosed + "<h3>Notes", names), unclosed.substr(20));
}

TEST(Extract, GroupedIngredientsAndStepsGiveTheWholeRecipe) {
  const std::string html =
      "<p>A flaky apple pie with a buttery crust.</p>\n"
      "<ul><li><strong>Prep time:</strong> 30 minutes</li><li><strong>Cook time:</strong> 1 hour "
      "15 minutes</li><li><strong>Servings:</strong> 8</li></ul>\n"
      "<h2 id=\"recipe\">Ingredients</h2>\n<h3>For the Dough</h3>\n<ul><li>2 cups flour</li>"
      "<li>1 cup cold butter</li></ul>\n<h3>For the Filling</h3>\n<ul><li>6 apples</li>"
      "<li>1/2 cup sugar</li></ul>\n<h2>Instructions</h2>\n<h3>Make the Dough</h3>\n"
      "<ol><li>Cut the butter into the flour.</li><li>Chill for an hour.</li></ol>\n"
      "<h3>Fill and Bake</h3>\n<ol><li>Slice the apples.</li><li>Bake until golden.</li></ol>\n"
      "<h2>Tips</h2>\n<ul><li>Serve warm.</li></ul>";
  const RecipeSchema r = extract(html, "Apple Pie");
  // The checks below read keys that an empty record lacks, so the test has to stop here if the
  // article is not recognised.
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r["recipeIngredient"],
            Json::parse(R"(["2 cups flour","1 cup cold butter","6 apples","1/2 cup sugar"])"));
  ASSERT_EQ(r["recipeInstructions"].size(), 4u);
  EXPECT_EQ(r["recipeInstructions"][2]["text"], "Slice the apples.");
  // Positions start at 1 and run on across the groups, so the second step of the second list is
  // number 4.
  EXPECT_EQ(r["recipeInstructions"][3]["position"], 4);
  EXPECT_EQ(r["cookTime"], "PT1H15M");
  const std::string card = recipe_schema::build_card(r, "Apple Pie");
  EXPECT_NE(card.find("<strong>Cook:</strong> 1 hr 15 mins"), std::string::npos) << card;
  std::size_t at = 0;
  // Searching from the previous hit proves the order: ingredients of both groups first, then the
  // steps of both.
  for (const char* item : {"2 cups flour", "1 cup cold butter", "6 apples", "1/2 cup sugar",
                           "Cut the butter", "Chill", "Slice the apples.", "Bake until golden."}) {
    const std::size_t found = card.find(item, at);
    ASSERT_NE(found, std::string::npos) << item << " in order\n" << card;
    at = found;
  }
  // The list under "Tips" must not be taken for more steps.
  EXPECT_EQ(card.find("Serve warm."), std::string::npos);
}

// An item runs from its li to the next closing li, so lists inside lists come out flat: "Out" is
// joined with "In1", "In2" stands alone, and "after", which follows the last of them, is lost. An
// item that holds just an image has no text and is dropped.
TEST(ListItems, PlainTextsNestedListsAndEmptyItems) {
  EXPECT_EQ(
      d::list_items(
          "<li><img src=\"a\"></li><li> A <b>b</b> </li><li>Out<ul><li>In1</li><li>In2</li></ul>after</li>"),
      (std::vector<std::string>{"A b", "Out In1", "In2"}));
}

TEST(MetaValue, BoldLabelFirstThenPlainText) {
  EXPECT_EQ(d::meta_value("<li><strong>Prep time:</strong> 15 <em>min</em></li>", "Prep time"),
            "15 min");
  // The colon is optional when the label is bold, and spaces around the label do not matter.
  EXPECT_EQ(d::meta_value("<li> <strong> Servings </strong>4-6</li>", "Servings"), "4-6");
  // Without a bold label the plain text is searched, ignoring case, and the value stops at the
  // comma.
  EXPECT_EQ(d::meta_value("<p>Cook Time: 20 minutes, then rest</p>", "Cook time"), "20 minutes");
  EXPECT_EQ(d::meta_value("<p>nothing</p>", "Yield"), "");
}

TEST(Infer, TableOrderAndWholeWords) {
  // "dessert" comes first in the text, but the table's order decides, not the position in the
  // text.
  EXPECT_EQ(d::infer(d::CATEGORIES, "a dessert after dinner"), "Dinner");
  // The plural is a different word, so it selects nothing.
  EXPECT_EQ(d::infer(d::CATEGORIES, "fresh breads"), "");
  EXPECT_EQ(d::infer(d::CUISINES, "a middle eastern feast"), "Middle Eastern");
}

// Labelled values win a place in the record after some rewriting, and the later checks show what
// each kind of value goes through.
TEST(Extract, FullRecordInKeyOrder) {
  const std::string html = recipe(
      "<li><strong>Prep time:</strong> 15 minutes</li><li><strong>Cook time:</strong> 1 hour</li>"
      "<li><strong>Total time:</strong> 1 hr 15 mins</li><li><strong>Servings:</strong> 4-6 people</li>"
      "<li><strong>Course:</strong> main course</li><li><strong>Cuisine:</strong> italian</li>"
      "<li><strong>Calories:</strong> 350 kcal</li>");
  // The title carries markup on purpose: name and keywords must both hold its plain text.
  const RecipeSchema r = extract(html, "Easy <b>Banana</b> Bread",
                                 {.image_url = "https://s.test/b.jpg", .author = "Ann"});
  // The order is not alphabetical, so this holds only while the JSON type keeps keys as they were
  // inserted.
  EXPECT_EQ(keys(r),
            (std::vector<std::string>{"@context", "@type", "name", "recipeIngredient",
                                      "recipeInstructions", "description", "image", "author",
                                      "prepTime", "cookTime", "totalTime", "recipeYield",
                                      "recipeCategory", "recipeCuisine", "keywords", "nutrition"}));
  EXPECT_EQ(r["@context"], "https://schema.org");
  EXPECT_EQ(r["name"], "Easy Banana Bread");
  EXPECT_EQ(r["recipeIngredient"], Json::parse(R"(["3 ripe bananas","Salt & pepper"])"));
  EXPECT_EQ(r["recipeInstructions"][1],
            Json::parse(R"({"@type":"HowToStep","position":2,"text":"Bake.","name":"Bake."})"));
  EXPECT_EQ(r["description"], "A moist, easy loaf.");
  EXPECT_EQ(r["image"], Json::parse(R"(["https://s.test/b.jpg"])"));
  EXPECT_EQ(r["author"], Json::parse(R"({"@type":"Person","name":"Ann"})"));
  EXPECT_EQ(r["prepTime"], "PT15M");
  EXPECT_EQ(r["cookTime"], "PT1H");
  EXPECT_EQ(r["totalTime"], "PT1H15M");
  // A range of servings gives its first number, unlike a range of minutes, which gives its last.
  EXPECT_EQ(r["recipeYield"], "4");
  EXPECT_EQ(r["recipeCategory"], "Main Course");
  EXPECT_EQ(r["recipeCuisine"], "Italian");
  EXPECT_EQ(r["keywords"], "Easy Banana Bread");
  // The number is kept and the unit rewritten, so "350 kcal" reads "350 calories".
  EXPECT_EQ(r["nutrition"],
            Json::parse(R"({"@type":"NutritionInformation","calories":"350 calories"})"));
}

// Both lists need at least two items with text; falling short in either one rejects the whole
// article instead of giving a partial record.
TEST(Extract, NotARecipe) {
  EXPECT_TRUE(extract("", "Banana Bread").empty());
  // One ingredient, or one step.
  EXPECT_TRUE(
      extract("<h2>Ingredients</h2><ul><li>a</li></ul><h2>Steps</h2><ol><li>x</li><li>y</li></ol>",
              "")
          .empty());
  EXPECT_TRUE(
      extract("<h2>Ingredients</h2><ul><li>a</li><li>b</li></ul><h2>Steps</h2><ol><li>x</li></ol>",
              "")
          .empty());
  // Headings in another language.
  EXPECT_TRUE(
      extract(
          "<h2>Zutaten</h2><ul><li>a</li><li>b</li></ul><h2>Zubereitung</h2><ol><li>x</li><li>y</li></ol>",
          "Bananenbrot")
          .empty());
  // Items holding only markup do not count.
  EXPECT_TRUE(extract("<h2>Ingredients</h2><ul><li>a</li><li><img src=\"b\"></li></ul>"
                      "<h2>Steps</h2><ol><li>x</li><li>y</li></ol>",
                      "")
                  .empty());
}

// "What You Need" and "Steps" also head guides that have nothing to do with food, so these
// headings need further evidence of a recipe. A total time alone is not enough.
TEST(Extract, HowToGuideWithWhatYouNeedAndStepsIsNotARecipe) {
  const std::string guide =
      "<p>Build a simple birdhouse in an afternoon.</p>"
      "<ul><li><strong>Total time:</strong> 3 hours</li><li><strong>Skill:</strong> beginner</li></ul>"
      "<h2>What You Need</h2><ul><li>One cedar board, 6 feet long</li><li>Galvanised nails</li>"
      "<li>Wood glue</li><li>A hammer and a saw</li></ul>"
      "<h2>Steps</h2><ol><li>Cut the board into six pieces.</li><li>Glue and nail the sides.</li>"
      "<li>Drill an entrance hole.</li></ol>";
  EXPECT_TRUE(extract(guide, "How to Build a Birdhouse").empty());
  // The same headings over food still read as a recipe.
  const std::string food =
      "<p>Quick pancakes.</p><h2>What You Need</h2><ul><li>2 cups flour</li><li>1 tbsp sugar</li><li>2 eggs</li></ul>"
      "<h2>Steps</h2><ol><li>Mix.</li><li>Fry.</li></ol>";
  EXPECT_FALSE(extract(food, "Pancakes").empty());
  const std::string titled =
      "<h2>What You'll Need</h2><ul><li>eggs</li><li>milk</li></ul><h2>Steps</h2><ol><li>Mix.</li><li>Fry.</li></ol>";
  // The same HTML is rejected under a neutral title and accepted once either the title contains
  // "Recipe" or a servings label is added. Bare words such as "eggs" and "milk" do not count as
  // evidence.
  EXPECT_TRUE(extract(titled, "Crepes").empty());
  EXPECT_FALSE(extract(titled, "My Crepe Recipe").empty());
  EXPECT_FALSE(extract(titled + "<p><strong>Servings:</strong> 4</p>", "Crepes").empty());
}

TEST(Extract, FieldRules) {
  // No description when the first paragraph is an image; servings without digits skip the yield
  // row.
  const RecipeSchema r = extract(
      "<p><img src=\"a\"></p><p>Later text.</p>" +
          recipe("<li><strong>Servings:</strong> a crowd</li><li><strong>Yield:</strong> 12</li>",
                 "<p>Great for dinner or dessert.</p>"),
      "");
  // An opening image ends the search for a description; "Later text." is not used in its place.
  EXPECT_FALSE(r.contains("description"));
  // The servings label is found first, and having no digits it leaves the field out; the yield of
  // 12 is not tried as a second choice.
  EXPECT_FALSE(r.contains("recipeYield"));
  EXPECT_FALSE(r.contains("keywords"));
  // An empty title still needs a name, so a fixed word fills in, while keywords are left out.
  EXPECT_EQ(r["name"], "Recipe");
  // With no course label, the category comes from words in the article, where "dinner" beats
  // "dessert" again.
  EXPECT_EQ(r["recipeCategory"], "Dinner");
  EXPECT_FALSE(r.contains("totalTime"));
  // A 60-character step keeps its name; 61 characters are shortened at a space.
  const std::string s60(60, 'a');
  // 30 + 1 + 30 makes 61 characters, one over the limit, and the single space leaves the first 30
  // as the name. The mark added is three full stops, not the ellipsis character that
  // trim_to_sentence uses.
  const std::string s61 = std::string(30, 'b') + " " + std::string(30, 'c');
  const RecipeSchema steps =
      extract("<h2>Ingredients</h2><ul><li>a</li><li>b</li></ul><h2>Method</h2><ol><li>" + s60 +
                  "</li><li>" + s61 + "</li></ol>",
              "T");
  EXPECT_EQ(steps["recipeInstructions"][0]["name"], s60);
  EXPECT_EQ(steps["recipeInstructions"][1]["name"], std::string(30, 'b') + "...");
}

// Callers can append both results without testing for a recipe first.
TEST(BuildCard, EmptyRecordGivesNothing) {
  EXPECT_EQ(recipe_schema::build_card(Json::object(), "T"), "");
  EXPECT_EQ(recipe_schema::to_script_tag(Json::object()), "");
}

TEST(BuildCard, LinesCellsAndEscaping) {
  // The record mixes plain and already encoded text, a step without text, a yield of "0" and
  // nutrition without calories. The step still gives an empty list item, "0" is shown as a value,
  // and the nutrition adds no cell.
  Json r = Json::parse(R"({"@context":"https://schema.org","@type":"Recipe","name":"x",
    "recipeIngredient":["Salt & pepper","Baker&rsquo;s <b>yeast</b>"],
    "recipeInstructions":[{"@type":"HowToStep","position":1,"text":"Mix","name":"Mix"},{"@type":"HowToStep","position":2}],
    "image":["https://s.test/a.jpg?x=1&amp;y=\"2\""],"description":"Tasty","cookTime":"PT2H","recipeYield":"0",
    "nutrition":{"@type":"NutritionInformation"}})");
  // The title comes from this argument and not from the record's name "x". Its quotes stay as they
  // are in the heading but become &quot; in the alt attribute, where a bare quote would end the
  // value.
  const std::string card = recipe_schema::build_card(r, "Mom's \"best\" bread");
  // Repeated in the inline style of each block element of the card except the list items, which
  // have a style of their own.
  const std::string reset = "display:block;float:none;width:auto;clear:both;box-sizing:border-box;";
  const std::string li = "<li style=\"display:list-item;float:none;margin:0 0 6px\">";
  // A bare ampersand is encoded, but "&rsquo;" and the "&amp;" in the image address are not
  // encoded a second time. Tags in an ingredient are shown as text.
  const std::string expected =
      "<div id=\"recipe\" class=\"qz-recipe-card\" style=\"" + reset +
      "border:1px solid #e5e7eb;border-radius:10px;padding:22px;margin:28px 0;background:#fcfcfc;overflow:hidden\">\n"
      "<h2 style=\"" +
      reset +
      "margin:0 0 6px;font-size:1.45em;line-height:1.3\">Mom's \"best\" bread</h2>\n"
      "<img src=\"https://s.test/a.jpg?x=1&amp;y=&quot;2&quot;\" alt=\"Mom's &quot;best&quot; bread\" style=\"" +
      reset +
      "max-width:420px;height:auto;border-radius:8px;margin:10px 0\" />\n"
      "<p style=\"" +
      reset +
      "margin:0 0 8px;color:#555\">Tasty</p>\n"
      "<div style=\"" +
      reset +
      "margin:14px 0;padding:12px 0;border-top:1px solid #e5e7eb;border-bottom:1px solid #e5e7eb;"
      "font-size:.95em;line-height:1.9\"><strong>Cook:</strong> 2 hr &nbsp;\u2022&nbsp; <strong>Servings:</strong> 0</div>\n"
      "<h3 style=\"" +
      reset + "margin:18px 0 8px;font-size:1.15em\">Ingredients</h3><ul style=\"" + reset +
      "margin:0 0 0 22px;padding:0\">" + li + "Salt &amp; pepper</li>" + li +
      "Baker&rsquo;s &lt;b&gt;yeast&lt;/b&gt;</li></ul>\n"
      "<h3 style=\"" +
      reset + "margin:18px 0 8px;font-size:1.15em\">Instructions</h3><ol style=\"" + reset +
      "margin:0 0 0 22px;padding:0\">" + li + "Mix</li>" + li +
      "</li></ol>\n"
      "</div>";
  EXPECT_EQ(card, expected);
  // No meta values and no image: no meta row, description right after the title.
  Json bare = Json::parse(
      R"({"@type":"Recipe","image":[""],"description":"D","prepTime":"PT","recipeIngredient":["a"]})");
  // The empty image address gives no img, "PT" has no readable form, and the missing steps leave
  // out their heading and list. The empty title still gives its h2.
  const std::string c2 = recipe_schema::build_card(bare, "");
  EXPECT_EQ(c2.find("<img"), std::string::npos);
  EXPECT_NE(c2.find("line-height:1.3\"></h2>\n<p "), std::string::npos);
  // Starting at 1 skips the card's own div at position 0, so a hit would be the row of times and
  // servings.
  EXPECT_EQ(c2.find("<div", 1), std::string::npos);
  EXPECT_EQ(c2.find("Instructions"), std::string::npos);
}

TEST(ScriptTag, IndentedJsonUnescapedTextAndNoLessThan) {
  Json r = Json::object();
  r["@type"] = "Recipe";
  r["name"] = "Crème brûlée </script><script>alert(1)</script>";
  r["recipeInstructions"] = Json::parse(R"([{"position":1}])");
  EXPECT_EQ(recipe_schema::to_script_tag(r),
            "<script type=\"application/ld+json\">\n{\n  \"@type\": \"Recipe\",\n"
            "  \"name\": \"Crème brûlée \\u003c/script>\\u003cscript>alert(1)\\u003c/script>\",\n"
            "  \"recipeInstructions\": [\n    {\n      \"position\": 1\n    }\n  ]\n}\n</script>");
}

}  // namespace

namespace {

// The smallest article body that extract accepts, so tests can put different openings in front of
// it.
const char* const kIngredientsAndSteps =
    "<h2>Ingredients</h2>\n<ul><li>3 ripe bananas</li><li>2 cups flour</li></ul>\n"
    "<h2>Instructions</h2>\n<ol><li>Mash.</li><li>Bake.</li></ol>\n";

// A value ends at its line, list item or paragraph, or at the next label.
TEST(RecipeValues, EachLabelKeepsItsOwnValueInEveryLayout) {
  // The same four values in four layouts. The last one has no tags between them, so just the next
  // label can end a value: without that rule, the cook time of "1 hour" would run on into the
  // total time.
  const std::string layouts[] = {
      "<p><strong>Prep time:</strong> 10 minutes<br><strong>Cook time:</strong> 1 hour<br>\n"
      "<strong>Total time:</strong> 1 hour 10 minutes<br/><strong>Servings:</strong> 8</p>",
      "<p>Prep time: 10 minutes</p>\n<p>Cook time: 1 hour</p>\n<p>Total time: 1 hour 10 "
      "minutes</p>\n<p>Servings: 8</p>",
      "<ul><li>Prep time: 10 minutes</li><li>Cook time: 1 hour</li><li>Total time: 1 hour 10 "
      "minutes</li><li>Servings: 8</li></ul>",
      "<p>Prep time: 10 minutes Cook time: 1 hour Total time: 1 hour 10 minutes Servings: 8</p>",
  };
  for (const auto& layout : layouts) {
    const RecipeSchema r =
        extract("<p>A moist, easy loaf.</p>\n" + layout + "\n" + kIngredientsAndSteps, "Bread");
    // Reading with a default makes a missing key show up as a mismatch, with the layout printed,
    // for this and the following fields.
    EXPECT_EQ(r.value("prepTime", ""), "PT10M") << layout;
    EXPECT_EQ(r.value("cookTime", ""), "PT1H") << layout;
    EXPECT_EQ(r.value("totalTime", ""), "PT1H10M") << layout;
    EXPECT_EQ(r.value("recipeYield", ""), "8") << layout;
  }
}

// The jump link (first or after the introduction) and link-only paragraphs
// are no description.
TEST(RecipeDescription, IsTheFirstParagraphOfProse) {
  const std::string jump = "<p><a href=\"#recipe\"><strong>Jump to Recipe</strong></a></p>\n";
  // The link paragraphs stand before the prose in the first two cases and after it in the third.
  // They are passed over in the search, unlike the opening image in FieldRules, which stops it.
  const std::string cases[] = {
      jump + "<p>Soft banana bread everyone loves.</p>\n",
      "<p><a href=\"https://x.test/a\">Our bakes</a> <a href=\"/b\">More</a></p>\n" + jump +
          "<p>Soft banana bread everyone loves.</p>\n",
      "<p>Soft banana bread everyone loves.</p>\n" + jump,
  };
  for (const auto& opening : cases) {
    const RecipeSchema r = extract(opening + kIngredientsAndSteps, "Bread");
    EXPECT_EQ(r.value("description", ""), "Soft banana bread everyone loves.") << opening;
  }
}

}  // namespace
