// The research block of prompts and the coverage of proposed facets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "research/serp_client.h"

namespace {

namespace sc = serp_client;

// Supplies one analysis with every list that the prompt block prints, each holding at least two
// entries so that a limit of 1 visibly shortens all of them. It leaves the per-heading page counts
// empty, which the last test relies on: for the coverage check this analysis has no data, although
// it does have subtopics.
sc::SerpAnalysis full() {
  sc::SerpAnalysis a;
  a.modifiers = {{"best", 5}, {"easy", 3}, {"2026", 2}};
  a.subtopics = {{"Crate Training", 4}, {"House Training", 3}};
  a.paa = {"How long does it take?", "What is the 3-3-3 rule?"};
  a.related = {"dog training near me", "free dog training"};
  return a;
}

TEST(FormatForPrompt, ExactLinesInOrder) {
  EXPECT_EQ(sc::format_for_prompt(full()),
            "Modifier words that appear in ranking titles: best (x5), easy (x3), 2026 (x2)\n"
            "Subtopics covered by multiple ranking pages: Crate Training (4 pages); House "
            "Training (3 pages)\n"
            "People Also Ask: How long does it take? | What is the 3-3-3 rule?\n"
            "Related searches: dog training near me, free dog training");
  // The limit applies to each list separately, not to the block as a whole, so all four lines
  // remain with one entry each.
  EXPECT_EQ(sc::format_for_prompt(full(), 1),
            "Modifier words that appear in ranking titles: best (x5)\n"
            "Subtopics covered by multiple ranking pages: Crate Training (4 pages)\n"
            "People Also Ask: How long does it take?\n"
            "Related searches: dog training near me");
}

TEST(FormatForPrompt, OnlyListsWithEntries) {
  sc::SerpAnalysis a;
  EXPECT_EQ(sc::format_for_prompt(a), "");
  a.organic = {{"t", "https://x.test", "s"}};  // results, but none of the four lists
  EXPECT_EQ(sc::format_for_prompt(a), "");
  a.related = {"one"};
  EXPECT_EQ(sc::format_for_prompt(a), "Related searches: one");
  a.paa = {"Why?"};
  EXPECT_EQ(sc::format_for_prompt(a), "People Also Ask: Why?\nRelated searches: one");
  // A limit of 0 leaves every list without entries, and then the labels disappear too.
  EXPECT_EQ(sc::format_for_prompt(full(), 0), "");
}

TEST(CoverageGaps, Cases) {
  sc::SerpAnalysis a;
  // Keys are normalised headings and values the number of pages that have them. Three pages is the
  // threshold for a missed heading, so "agility" with two is never reported, yet "grooming" with
  // one can still match a facet.
  a.covered_by = {{"crate training", 5},   {"house training", 4}, {"leash training tips", 3},
                  {"clicker basics", 3},   {"socialisation", 3},  {"agility", 2},
                  {"dog training faq", 6}, {"grooming", 1}};
  // These give the display spelling: a missed "dog training faq" is reported as "Dog Training
  // FAQ", while "house training" has no entry here and comes out as its key.
  a.subtopics = {{"Dog Training FAQ", 6}, {"Crate Training", 5}, {"Clicker Basics", 3}};
  struct Case {
    const char* name;
    std::vector<std::string> facets;
    std::string head;
    std::vector<std::string> matched, novel, missed;
  };
  const std::vector<Case> cases = {
      {"facets against headings, head term ignored",
       {"Crate Training Puns", "Leash Tips", "Cat Jokes"},
       "training puns",
       {"Crate Training Puns", "Leash Tips"},
       {"Cat Jokes"},
       {"Dog Training FAQ", "house training", "Clicker Basics", "socialisation"}},
      {"a facet covering a heading of one page still counts as matched",
       {"Grooming"},
       "",
       {"Grooming"},
       {},
       {"Dog Training FAQ", "Crate Training", "house training", "Clicker Basics",
        "leash training tips", "socialisation"}},
      {"plural and case do not matter",
       {"SOCIALISATIONS", "Clicker basic"},
       "dog",
       {"SOCIALISATIONS", "Clicker basic"},
       {},
       {"Dog Training FAQ", "Crate Training", "house training", "leash training tips"}},
      {"no facets: every heading of three pages or more is missed",
       {},
       "",
       {},
       {},
       {"Dog Training FAQ", "Crate Training", "house training", "Clicker Basics",
        "leash training tips", "socialisation"}},
  };
  for (const auto& c : cases) {
    // In the first case the head term takes "training" out of the comparison. "Leash Tips" then
    // covers "leash training tips", while "Crate Training Puns" covers the crate heading but not
    // "house training", which shares only the ignored word.
    const sc::CoverageGaps g = sc::coverage_gaps(a, c.facets, c.head);
    EXPECT_FALSE(g.no_data) << c.name;
    EXPECT_EQ(g.matched, c.matched) << c.name;
    EXPECT_EQ(g.novel, c.novel) << c.name;
    EXPECT_EQ(g.missed, c.missed) << c.name;
  }
}

TEST(CoverageGaps, AtMostEightMissedAndNoDataWithoutHeadings) {
  sc::SerpAnalysis a;
  // Odd steps get four pages and even ones three, so b, d, f, h, j and l fill the first six
  // places. Only a and c of the three-page topics still fit under the cap of eight.
  for (int i = 0; i < 12; ++i) a.covered_by["topic " + std::string(1, char('a' + i))] = 3 + i % 2;
  const sc::CoverageGaps g = sc::coverage_gaps(a, {}, "");
  ASSERT_EQ(g.missed.size(), 8u);
  EXPECT_EQ(g.missed[0], "topic b");  // four pages first, then alphabetical
  EXPECT_EQ(g.missed[5], "topic l");
  EXPECT_EQ(g.missed[6], "topic a");

  sc::SerpAnalysis none = full();
  // Without page counts the facet is not called novel either: all three lists stay empty, and the
  // flag tells this apart from a comparison that found nothing.
  const sc::CoverageGaps empty = sc::coverage_gaps(none, {"Crate Training"}, "dog");
  EXPECT_TRUE(empty.no_data);
  EXPECT_TRUE(empty.matched.empty());
  EXPECT_TRUE(empty.novel.empty());
  EXPECT_TRUE(empty.missed.empty());
}

}  // namespace
