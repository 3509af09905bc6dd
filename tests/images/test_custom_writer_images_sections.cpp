#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/cf_image_client.h"
#include "images/custom_writer_images.h"

using custom_writer::Section;
using custom_writer::SectionList;

namespace {

std::string joined(const SectionList& list) {
  std::string out;
  for (const auto& s : list) out += s.chunk;
  return out;
}

}  // namespace

TEST(ArticleSections, H2CutKeepsTheArticleAndAnEmptyIntroduction) {
  EXPECT_EQ(custom_writer::sections("<h2>A</h2>x<h2>B</h2>y"),
            (SectionList{{"", ""}, {"A", "<h2>A</h2>x"}, {"B", "<h2>B</h2>y"}}));
  EXPECT_EQ(custom_writer::sections("no headings"), (SectionList{{"", "no headings"}}));
  EXPECT_EQ(custom_writer::sections(""), (SectionList{{"", ""}}));
  EXPECT_TRUE(custom_writer::sections("<h2>Title").empty());
  EXPECT_TRUE(custom_writer::sections("  \n<h2>Title and more").empty());

  const std::string article =
      "<p>Intro</p>\n<H2 id=\"s1\">Cozy <em>Reading</em>\nNook</H2><p>a</p>"
      "<h2>Salt &amp; Pepper</h2><p>b</p><h3>sub</h3><p>c</p>";
  const SectionList s = custom_writer::sections(article);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].chunk, "<p>Intro</p>\n");
  EXPECT_EQ(s[1].heading, "Cozy Reading\nNook");
  EXPECT_EQ(s[2].heading, "Salt &amp; Pepper");
  EXPECT_EQ(joined(s), article);
}

TEST(ArticleSections, IdeaCutSetsQuestionsTipsAndTheClosingPartAside) {
  const std::string article =
      "<p>Intro</p><h2>Bedroom</h2><h3>1. Navy Velvet Headboard</h3><p>a</p>"
      "<h3>Is velvet hard to clean?</h3><p>b</p><h3>Tips for Small Rooms</h3><p>c</p>"
      "<h3>Rattan Pendant</h3><p>d</p><h2>FAQs</h2><h3>Wall Art</h3><p>e</p>"
      "<h2>Final Thoughts</h2><h3>Plant Corner</h3><p>f</p>";
  const SectionList s = custom_writer::idea_sections(article);
  std::vector<std::string> headings;
  for (const auto& e : s) headings.push_back(e.heading);
  EXPECT_EQ(headings, (std::vector<std::string>{"", "1. Navy Velvet Headboard", "", "",
                                                "Rattan Pendant", "Wall Art", ""}));
  EXPECT_EQ(s[0].chunk, "<p>Intro</p><h2>Bedroom</h2>");  // grouping h2 stays in the chunk before
  EXPECT_EQ(s.back().chunk, "<h2>Final Thoughts</h2><h3>Plant Corner</h3><p>f</p>");
  EXPECT_EQ(joined(s), article);

  // An inner tag before the word is no cut point.
  const auto t =
      custom_writer::idea_sections("<h3>Rug</h3><h2><strong>FAQ</strong></h2><h3>Lamp</h3>");
  EXPECT_EQ(t.back().heading, "Lamp");
}

TEST(ArticleSections, ImageableHeadings) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Quick Tip", true},
      {"1. Rug", true},
      {"2) TV", false},
      {"10.", false},
      {"What Is Boho Style", false},
      {"Sources of Light", false},
      {"", false},
      {"   ", false},
      {"Velvet Sofa", true},
      {"Frequently Asked Questions", false},
      {"Conclusion", false},
      {"FAQ", false},
      {"Tips", false},
      {"Key Takeaways", false},
      {"Übergroße Sofas", true},
  };
  for (const auto& [heading, want] : cases)
    EXPECT_EQ(custom_writer::imageable(heading), want) << heading;
}

TEST(ArticleSections, PickEvenlySpreadsPositions) {
  using V = std::vector<std::size_t>;
  EXPECT_EQ(custom_writer::pick_evenly(10, 3), (V{0, 3, 6}));
  EXPECT_EQ(custom_writer::pick_evenly(5, 2), (V{0, 2}));
  EXPECT_EQ(custom_writer::pick_evenly(7, 4), (V{0, 1, 3, 5}));
  EXPECT_EQ(custom_writer::pick_evenly(9, 5), (V{0, 1, 3, 5, 7}));
  EXPECT_EQ(custom_writer::pick_evenly(12, 5), (V{0, 2, 4, 7, 9}));
  EXPECT_EQ(custom_writer::pick_evenly(4, 1), (V{0}));
  EXPECT_EQ(custom_writer::pick_evenly(3, 7), (V{0, 1, 2}));
  EXPECT_TRUE(custom_writer::pick_evenly(3, 0).empty());
  EXPECT_TRUE(custom_writer::pick_evenly(3, -2).empty());
  EXPECT_TRUE(custom_writer::pick_evenly(0, 2).empty());
  EXPECT_EQ(custom_writer::pick_sections({1, 2, 4, 6, 9}, 2), (V{1, 4}));
}

TEST(SectionContext, ProseWithoutMarkupOrRepeatedHeading) {
  EXPECT_EQ(custom_writer::section_context(
                "<h2>Velvet Headboard</h2><p>Velvet Headboard: a plush upholstered panel.</p>",
                "Velvet Headboard"),
            "a plush upholstered panel.");
  EXPECT_EQ(custom_writer::section_context("<h2>Rug</h2><p>Rugged stone walls</p>", "Rug"),
            "ged stone walls");
  EXPECT_EQ(custom_writer::section_context(
                "<h2>X</h2><script>var a = 1;</script><p>Salt &amp; pepper</p><p>and&nbsp;more"
                "</p><li>item</li><br/>end<STYLE>p{}</STYLE>"),
            "Salt & pepper and more item end");
  EXPECT_EQ(custom_writer::section_context("<h2>Lamp</h2><p>Lamp — a warm light</p>", " Lamp "),
            "a warm light");
  const std::string intro = "<p>" + std::string(800, 'a') + "</p>";
  EXPECT_EQ(custom_writer::section_context(intro), std::string(700, 'a'));
  EXPECT_EQ(custom_writer::section_context("<p>" + std::string(10, 'b') + "</p>", "", 5), "bbbbb");
}

TEST(SectionContext, SamplesAreBoundedSentences) {
  const auto s = custom_writer::context_samples(
      "Short one. This sentence is long enough to count! And this one also counts fine; "
      "tiny • Another piece that is long enough here | " +
      std::string(300, 'z') + ". The fifth long sentence never makes it in.");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], "This sentence is long enough to count!");
  EXPECT_EQ(s[1], "And this one also counts fine");
  EXPECT_EQ(s[2], "Another piece that is long enough here");
  EXPECT_EQ(s[3], std::string(240, 'z'));
  EXPECT_EQ(custom_writer::context_samples("Tiny. Bits. Only."),
            (std::vector<std::string>{"Tiny. Bits. Only."}));
  EXPECT_TRUE(custom_writer::context_samples("").empty());
  EXPECT_EQ(custom_writer::context_samples("a. b. c.", 2).size(), 1u);
}

TEST(SectionContext, TruncateAtBoundary) {
  EXPECT_EQ(custom_writer::truncate_at_boundary("  Fits here.  ", 20), "Fits here.");
  // A sentence end past 40 % of the limit: the sentences before it, no final mark.
  const std::string text = std::string(60, 'a') + ". " + std::string(60, 'b');
  EXPECT_EQ(custom_writer::truncate_at_boundary(text, 100), std::string(60, 'a'));
  // Too early a sentence end: the last blank instead.
  EXPECT_EQ(custom_writer::truncate_at_boundary("Hi. then some words go here", 20),
            "Hi. then some words");
  EXPECT_EQ(custom_writer::truncate_at_boundary(std::string(50, 'x'), 10), std::string(10, 'x'));
  EXPECT_EQ(custom_writer::truncate_at_boundary("ééééé ééééé", 8), "ééééé");
}

TEST(SectionContext, AltTextTable) {
  struct Case {
    std::string kp, heading;
    long idx;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"bedroom decor ideas", "Velvet Headboard", 3, "Velvet Headboard - bedroom decor ideas"},
      {"bedroom decor ideas", "Bedroom Decor", 3, "Bedroom Decor"},
      {"bedroom decor ideas", "3. Velvet Sofa", 3, "Velvet Sofa - bedroom decor ideas"},
      {"bedroom decor ideas", "", 1, "bedroom decor ideas"},
      {"bedroom decor ideas", "", 4, "bedroom decor ideas - image 4"},
      {"", "", 2, "image 2"},
      {"", "<em>Lamp</em>", 2, "Lamp"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(custom_writer::alt_for_index(c.kp, c.heading, c.idx), c.want) << c.heading;
}

TEST(SectionContext, PlainRemovesLowerCaseReferences) {
  EXPECT_EQ(custom_writer::plain("<p>Salt &amp; pepper&#8217;s &AMP; &#x2019;</p>"),
            "Salt pepper s &AMP; &#x2019;");
  EXPECT_EQ(custom_writer::plain(std::string(300, 'q')).size(), 220u);
}

TEST(FlowRetryPrompt, RebuildsTheSceneWithTheAttemptsAngle) {
  const std::string p = custom_writer::flow_safe_retry_prompt(
      "base", "Teen Room Ideas", "A Young Girl reading with her Children; girls and Boyfriend", 1);
  EXPECT_EQ(p,
            "Create a natural editorial photograph with a clearly different camera angle and "
            "composition illustrating the idea 'Teen Room Ideas'. Base the scene on these concrete "
            "details: A adult woman reading with her adult people; girls and Boyfriend. Use adult "
            "subjects only when people are needed, ordinary fully clothed styling, no text or "
            "logos, " +
                std::string(cf_image_client::DEFAULT_LOOK));
  const auto angle_of = [](long attempt) {
    return custom_writer::flow_safe_retry_prompt("", "H", "", attempt, "  ").substr(0, 40);
  };
  EXPECT_EQ(angle_of(0), angle_of(1));
  EXPECT_EQ(angle_of(7), angle_of(1));
  EXPECT_NE(angle_of(8), angle_of(1));
  EXPECT_EQ(angle_of(8), angle_of(2));
  const std::string hero = custom_writer::flow_safe_retry_prompt("", "Title", "", 2, "moody", true);
  EXPECT_NE(hero.find("illustrating the complete article concept. Base the scene on these "
                      "concrete details: Title. Use adult"),
            std::string::npos);
  EXPECT_TRUE(hero.ends_with("no text or logos, moody"));
}
