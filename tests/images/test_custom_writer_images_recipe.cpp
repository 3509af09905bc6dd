#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/cf_image_client.h"
#include "images/custom_writer_images.h"

using custom_writer::SectionList;

TEST(RecipeImages, RecognisingARecipe) {
  const std::string lists =
      "<h2>Ingredients</h2><ul><li>flour</li><li>milk</li></ul>"
      "<h2>Instructions</h2><ol><li>Mix.</li><li>Bake.</li></ol>";
  EXPECT_TRUE(custom_writer::is_recipe_article("Craft Tutorial", "", lists));
  const std::string short_lists =
      "<h2>Ingredients</h2><ul><li>flour</li></ul><h2>Method</h2><ol><li>Mix.</li></ol>";
  EXPECT_TRUE(custom_writer::is_recipe_article("Best Chicken Recipes", "", short_lists));
  EXPECT_FALSE(custom_writer::is_recipe_article("Chicken Dinner", "", short_lists));
  EXPECT_FALSE(custom_writer::is_recipe_article(
      "Pancake Recipe", "", "<h3>Ingredients</h3><p>x</p><h3>Steps</h3><p>y</p>"));
  EXPECT_FALSE(custom_writer::is_recipe_article(
      "Pancake Recipe", "", "<h2>Ingredients</h2><p>x</p><h2>Serving</h2><p>y</p>"));
}

TEST(RecipeImages, DishNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Fluffy Pancake Recipe", "Fluffy Pancake"},
      {"How to Make Banana Bread", "Banana Bread"},
      {"How To Bake Sourdough Bread | Recipe", "Sourdough Bread"},
      {"Best Chicken Recipes", "Best Chicken Recipes"},
      {"Recipe for chocolate cake", "Recipe for chocolate cake"},
      {"How to cook rice", "rice"},
  };
  for (const auto& [topic, want] : cases)
    EXPECT_EQ(custom_writer::recipe_dish_name("Some Title", topic), want) << topic;
  EXPECT_EQ(custom_writer::recipe_dish_name("", ""), "finished dish");
}

TEST(RecipeImages, PromptsByRole) {
  const std::string look = cf_image_client::look_for({"pancakes", "recipe food"});
  EXPECT_EQ(custom_writer::recipe_finished_prompt("T", "pancakes", "  "),
            "A hero food photograph showing the whole serving of the complete finished pancakes, "
            "fully cooked, plated and ready to eat, the finished food clearly visible as the main "
            "subject, appetizing realistic texture and natural presentation, " +
                look);
  EXPECT_EQ(
      custom_writer::recipe_body_prompt("T", "pancakes", "3. Whisk the Eggs", "prep", " moody "),
      "A preparation scene for pancakes, showing the measured ingredients and tools relevant "
      "to Whisk the Eggs neatly arranged before cooking, with the food ingredients clearly "
      "identifiable, moody");
  EXPECT_TRUE(custom_writer::recipe_body_prompt("T", "pancakes", "7.", "Prep", "")
                  .starts_with("An active cooking step while making pancakes, specifically the "
                               "main cooking process, showing"));
  EXPECT_TRUE(custom_writer::recipe_body_prompt("T", "pancakes", "x", "serving", "")
                  .starts_with("A close-up serving view of the complete finished pancakes"));
  for (const char* h : {"Storage Tips", "Nutrition Facts", "Recipe Variations", "FAQ", ""})
    EXPECT_FALSE(custom_writer::recipe_body_imageable(h)) << h;
  EXPECT_TRUE(custom_writer::recipe_body_imageable("Cook the Pancakes"));
}

TEST(RecipeImages, ChoosingBodySections) {
  const SectionList secs = {{"", ""},
                            {"Ingredients", ""},
                            {"Prepare the Batter", ""},
                            {"Cook the Pancakes", ""},
                            {"Flip Once", ""},
                            {"Serving Suggestions", ""}};
  const std::vector<std::size_t> all = {1, 2, 3, 4, 5};
  using V = std::vector<std::size_t>;
  EXPECT_EQ(custom_writer::pick_recipe_body_indices(secs, all, 1), (V{1}));
  EXPECT_EQ(custom_writer::pick_recipe_body_indices(secs, all, 2), (V{1, 5}));
  EXPECT_EQ(custom_writer::pick_recipe_body_indices(secs, all, 3), (V{1, 3, 5}));
  EXPECT_EQ(custom_writer::pick_recipe_body_indices(secs, all, 4), (V{1, 3, 4, 5}));
  EXPECT_EQ(custom_writer::pick_recipe_body_indices(secs, all, 9), all);
  EXPECT_TRUE(custom_writer::pick_recipe_body_indices(secs, all, 0).empty());
  // Only the last candidate is prep-like: last becomes the one before it.
  const SectionList odd = {{"", ""}, {"Golden Crust", ""}, {"Big Plans", ""}, {"Chop", ""}};
  EXPECT_EQ(custom_writer::pick_recipe_body_indices(odd, {1, 2, 3}, 2), (V{2, 3}));
}
