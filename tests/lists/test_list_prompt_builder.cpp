// The list style prompt assembled from the style dialog's answers.
#include <gtest/gtest.h>

#include "lists/list_prompt_builder.h"
#include "writing/seo_rules.h"

namespace lpb = list_prompt_builder;

namespace {

const std::string GENERAL = "You write clear, specific list items.";
const std::string GENERAL_BAR =
    "QUALITY BAR -- apply to every single item: REJECT filler and anything that could apply to any "
    "topic.";
// The heading texts come from the builder's own table by position. Index 0 must be the style of
// the default prompt and index 1 the one given for an unknown style, so reordering the table
// breaks both tests.
const std::string SHORT_HEADINGS = lpb::HEADING_STYLES()[0].second;
const std::string DESCRIPTIVE = lpb::HEADING_STYLES()[1].second;
const std::string NO_REPEATS =
    "Never reuse the same joke, word, or construction twice across the article. If two items lean "
    "on the same word, cut one and write something else.";
const std::string ON_TOPIC =
    "Every item must be about the stated topic. Do not drift to an adjacent subject because it is "
    "easier to write.";

TEST(ListPromptBuilder, Defaults) {
  EXPECT_EQ(lpb::build_style_prompt(), GENERAL + " " + GENERAL_BAR + " " + SHORT_HEADINGS + " " +
                                           NO_REPEATS + " " + ON_TOPIC + " " +
                                           seo_rules::natural_voice_rules());
  // "Recipes" brings no opening or quality bar of its own, so the prompt stays the default one to
  // the letter.
  EXPECT_EQ(lpb::build_style_prompt({.content_type = "Recipes"}), lpb::build_style_prompt());
}

TEST(ListPromptBuilder, Answers) {
  // "Fancy" is no known heading style and ends at the second style, not at the default first one.
  // The blank extra adds nothing, not even a trailing space.
  const std::string off = lpb::build_style_prompt(
      {.heading_style = "Fancy", .no_repeats = false, .natural_voice = false, .extra = "   "});
  EXPECT_EQ(off, GENERAL + " " + GENERAL_BAR + " " + DESCRIPTIVE + " " + ON_TOPIC);
  // An empty audience counts as none and leaves no half-finished audience sentence.
  EXPECT_EQ(lpb::build_style_prompt({.audience = "", .no_repeats = false, .natural_voice = false}),
            lpb::build_style_prompt({.no_repeats = false, .natural_voice = false}));
  const std::string full = lpb::build_style_prompt({.content_type = "Puns / wordplay",
                                                    .audience = "Students",
                                                    .family_friendly = true,
                                                    .natural_voice = false,
                                                    .extra = "  Stay upbeat.  "});
  EXPECT_EQ(full.rfind("You write puns.", 0), 0u);
  // The match runs across three parts, which fixes their order: opening, audience, then quality
  // bar.
  EXPECT_NE(full.find(" Write for this audience: Students. QUALITY BAR -- apply to every single "
                      "item: REJECT any item that is merely"),
            std::string::npos);
  EXPECT_NE(full.find("no innuendo, profanity, or adult themes. " + NO_REPEATS), std::string::npos);
  // " Stay upbeat." is 13 characters long: the extra text is trimmed, joined with one space and
  // put last.
  EXPECT_EQ(full.substr(full.size() - 13), " Stay upbeat.");
}

}  // namespace
