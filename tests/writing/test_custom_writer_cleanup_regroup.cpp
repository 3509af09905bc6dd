// List section regrouping and its seeded group sizes.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "support/regex.h"
#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;

namespace {

// An article: intro, then `sections` h2 sections of `per` numbered items,
// then the given tail.
std::string list_article(int sections, int per, const std::string& tail = "") {
  std::string s = "<p>Intro paragraph.</p>\n\n";
  int n = 1;
  for (int k = 1; k <= sections; ++k) {
    s += "<h2>Group " + std::to_string(k) + "</h2>\n";
    // The counter is never reset between sections, so list_article(2, 3) puts items 1 to 3 under
    // Group 1 and 4 to 6 under Group 2.
    for (int i = 0; i < per; ++i, ++n)
      s += "<p>" + std::to_string(n) + ". Item " + std::to_string(n) + "</p>\n";
  }
  return s + tail;
}

// One h2 and the numbered paragraphs that follow it up to the next h2. numbers and texts are
// filled together, so the same index in both is the same item.
struct Group {
  std::string heading;
  std::vector<int> numbers;
  std::vector<std::string> texts;
};

// Reads headings and items in document order with a single alternation. Unnumbered paragraphs, and
// p tags with attributes, do not match and leave no trace in the result.
std::vector<Group> groups_of(const std::string& html) {
  std::vector<Group> out;
  for (const auto& m :
       rx::cached(R"(<h2[^>]*>(.*?)</h2>|<p>(\d+)\. (.*?)</p>)", rx::S).finditer(html)) {
    // Group 1 takes part only in the heading alternative, so it tells which of the two matched.
    // Items ahead of the first heading belong to no group and are dropped.
    if (m.matched(1)) {
      out.push_back({m.str(1), {}, {}});
    } else if (!out.empty()) {
      out.back().numbers.push_back(std::stoi(m.str(2)));
      out.back().texts.push_back(m.str(3));
    }
  }
  return out;
}

}  // namespace

// The listed spreads agree with 15 percent of the section size, rounded with ties to even and
// never below 1: 30 gives 4.5 and so 4, 50 gives 7.5 and so 8, 2 gives 0.3 and so 1.
TEST(RegroupGroupSizes, SpreadAndSeededSizes) {
  const std::vector<std::pair<int, int>> spreads = {{2, 1},  {6, 1},  {7, 1},   {10, 2},
                                                    {16, 2}, {17, 3}, {20, 3},  {25, 4},
                                                    {30, 4}, {50, 8}, {70, 10}, {100, 15}};
  for (auto [p, s] : spreads) EXPECT_EQ(cw::detail::group_spread(p), s) << p;

  struct Case {
    int total, per;
    const char* key;
    std::vector<int> sizes;
  };
  // Exact sizes pin the draw itself, so a change to how the key seeds it fails here even if the
  // sums still hold. The two rows of 180 differ only in the key. In the row of 100 the last group
  // has 9, above the 7 + 1 allowed to the others.
  const std::vector<Case> cases = {
      {45, 20, "Best hiking trails", {23, 22}},
      {180, 20, "dog puns", {22, 22, 17, 23, 19, 20, 19, 19, 19}},
      {180, 20, "cat puns", {22, 19, 19, 21, 17, 19, 18, 22, 23}},
      {37, 5, "", {6, 6, 4, 5, 6, 6, 4}},
      {100, 7, "x", {8, 6, 7, 7, 6, 8, 6, 6, 7, 6, 8, 8, 8, 9}},
      {23, 2, "t", {2, 3, 2, 3, 2, 2, 3, 2, 2, 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cw::detail::draw_group_sizes(c.total, c.per, c.key), c.sizes) << c.key;
}

TEST(RegroupGroupSizes, SizeProperties) {
  for (int per : {2, 3, 5, 6, 7, 10, 20, 30, 50}) {
    const int spread = cw::detail::group_spread(per);
    for (int total = per + 1; total < 400; total += 7) {
      for (const char* key : {"", "a", "Best hiking trails"}) {
        auto sizes = cw::detail::draw_group_sizes(total, per, key);
        ASSERT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0), total) << per << " " << total;
        for (std::size_t g = 0; g < sizes.size(); ++g) {
          EXPECT_GE(sizes[g], 2);
          if (g + 1 < sizes.size()) {
            // The upper bound of a draw holds for every group but the last, which has its own
            // limits below.
            EXPECT_LE(sizes[g], per + spread);
          } else if (sizes.size() > 1) {
            EXPECT_GE(sizes[g], std::max(2, per / 2));
            // A remainder too small to stand alone joins the group before it. With 20 per section
            // the floor for a last group is 10, so at most 9 items can be added to a draw of 23,
            // which gives 32.
            EXPECT_LE(sizes[g], per + spread + std::max(2, per / 2) - 1);
          }
        }
        EXPECT_EQ(sizes, cw::detail::draw_group_sizes(total, per, key));
      }
    }
  }
}

// The comparison is exact, so not even whitespace may change. two_lists has six items in two list
// sections, so sizes 0 and 1 are refused for their value alone.
TEST(RegroupListSections, LeavesInputAloneWhenItDoesNotApply) {
  const std::string two_lists = list_article(2, 3);
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 5},
      {two_lists, 0},
      {two_lists, 1},
      {"<p>1. a</p>\n<p>2. b</p>\n<p>3. c</p>", 2},                             // no h2
      {"<h2>A</h2><p>1. a</p><p>2. b</p><p>3. c</p><h2>FAQ</h2><p>Q?</p>", 2},  // one list section
      {list_article(36, 5), 200},  // not more items than a section
  };
  for (const auto& [html, per] : cases)
    EXPECT_EQ(cw::regroup_list_sections(html, per, "t"), html) << html;
}

TEST(RegroupListSections, SmallRegionBecomesOneSection) {
  const std::string html = list_article(2, 3, "<h2>Conclusion</h2>\n<p>Bye.</p>");
  // Group 2's heading goes and its items continue under Group 1. Blocks of the rebuilt region are
  // set apart by blank lines; the four newlines after the intro are its own two plus two put
  // before the region. The conclusion keeps its single newline.
  const std::string expected =
      "<p>Intro paragraph.</p>\n\n\n\n<h2>Group 1</h2>\n\n<p>1. Item 1</p>\n\n<p>2. Item 2</p>\n\n<p>3. Item 3</p>\n\n"
      "<p>4. Item 4</p>\n\n<p>5. Item 5</p>\n\n<p>6. Item 6</p>\n\n<h2>Conclusion</h2>\n<p>Bye.</p>";
  EXPECT_EQ(cw::regroup_list_sections(html, 5, "x"), expected);
}

// Draws of 17 to 23, which is 20 give or take a spread of 3, would leave 2 to 8 of the 25 items.
// That is under the 10 a last group needs, so no key can produce a second section.
TEST(RegroupListSections, TwentyFiveItemsAlwaysMergeIntoOne) {
  for (const char* key : {"a", "b", "c", "dog puns", ""}) {
    auto groups = groups_of(cw::regroup_list_sections(list_article(5, 5), 20, key));
    ASSERT_EQ(groups.size(), 1u) << key;
    EXPECT_EQ(groups[0].heading, "Group 1");
    EXPECT_EQ(groups[0].numbers.size(), 25u);
  }
}

TEST(RegroupListSections, PropertiesOfTheRegroupedRegion) {
  for (int per : {2, 3, 5, 7, 10, 20}) {
    for (int sections : {2, 5, 36}) {
      const std::string html = list_article(sections, 5, "<h2>FAQ</h2>\n<p>Why?</p>\n");
      const int total = sections * 5;
      const std::string out = cw::regroup_list_sections(html, per, "seed");
      // Two sections hold 10 items, so sizes 10 and 20 must return the article untouched.
      if (total <= per) {
        EXPECT_EQ(out, html);
        continue;
      }
      EXPECT_EQ(out, cw::regroup_list_sections(html, per, "seed"));  // deterministic
      auto groups = groups_of(out);
      ASSERT_FALSE(groups.empty());
      ASSERT_EQ(groups.back().heading, "FAQ");
      // FAQ has no numbered items and ends the region; with it removed, the groups line up one to
      // one with the drawn sizes.
      groups.pop_back();
      auto sizes = cw::detail::draw_group_sizes(total, per, "seed");
      ASSERT_EQ(groups.size(), sizes.size()) << per << " " << sections;
      int expect = 1;
      for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(static_cast<int>(groups[g].numbers.size()), sizes[g]);
        for (std::size_t k = 0; k < groups[g].numbers.size(); ++k, ++expect) {
          EXPECT_EQ(groups[g].numbers[k], expect);
          EXPECT_EQ(groups[g].texts[k], "Item " + std::to_string(expect));  // order kept
        }
        // Headings are reused in turn once they run out: with two sections, the third group is
        // "Group 1 (cont.)".
        const std::string base = "Group " + std::to_string(g % sections + 1);
        EXPECT_EQ(groups[g].heading,
                  g < static_cast<std::size_t>(sections) ? base : base + " (cont.)");
      }
      EXPECT_EQ(expect - 1, total);
      EXPECT_EQ(out.rfind("<p>Intro paragraph.</p>\n\n", 0), 0u);
      EXPECT_NE(out.find("\n\n<h2>FAQ</h2>\n<p>Why?</p>\n"), std::string::npos);
    }
  }
}

TEST(RegroupListSections, ContinuationHeadingsCycleAndKeepTheirTags) {
  std::string html = "<h2 class=\"x\">First</H2>\n";
  for (int i = 1; i <= 5; ++i)
    html += "<p>" + std::to_string(i) + ") a" + std::to_string(i) + "</p>\n";
  html += "<h2>Second</h2>\n";
  for (int i = 6; i <= 10; ++i)
    html += "<p class=\"n\">" + std::to_string(i) + ". <b>a" + std::to_string(i) + "</b></p>\n";
  const std::string out = cw::regroup_list_sections(html, 2, "k");
  auto sizes = cw::detail::draw_group_sizes(10, 2, "k");
  // Ten items at size 2 need at least three groups, since the largest sizes possible are 3, 3 and
  // 4. The third reuses the first heading, which the next check relies on.
  ASSERT_GE(sizes.size(), 3u);
  EXPECT_NE(out.find("<h2 class=\"x\">First (cont.)</H2>"), std::string::npos);
  // A fifth group would use First a second time as a continuation, and must still carry one
  // suffix.
  EXPECT_EQ(out.find("(cont.) (cont.)"), std::string::npos);
  // Items are written anew: "1)" becomes "1.", and the class on the paragraph goes while markup
  // within the text stays.
  EXPECT_NE(out.find("<p>1. a1</p>"), std::string::npos);
  EXPECT_NE(out.find("<p>10. <b>a10</b></p>"), std::string::npos);
  EXPECT_EQ(out.find("class=\"n\""), std::string::npos);
}

// Later consists of numbered items too, but FAQ has already ended the run, so both must come
// through byte for byte at the end of the output.
TEST(RegroupListSections, OnlyTheFirstRunOfListSectionsIsRegrouped) {
  const std::string lists = list_article(2, 3);
  const std::string faq = "<h2>FAQ</h2>\n<p>What?</p>\n<p>That.</p>\n";
  const std::string later = "<h2>Later</h2>\n<p>7. x</p>\n<p>8. y</p>\n";
  const std::string out = cw::regroup_list_sections(lists + faq + later, 2, "k");
  EXPECT_NE(out.find("\n\n" + faq + later), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - (faq + later).size()), faq + later);
}

TEST(RegroupListSections, ListSectionTestAndItems) {
  // 4 numbered of 8 paragraphs is a list section; 5 of 10 is not.
  auto section = [](int numbered, int plain) {
    std::string s;
    for (int i = 1; i <= numbered; ++i) s += "<p>" + std::to_string(i) + ". n</p>";
    for (int i = 0; i < plain; ++i) s += "<p>plain</p>";
    return s;
  };
  const std::string a = "<h2>A</h2>" + section(4, 4) + "<h2>B</h2>" + section(4, 4);
  EXPECT_NE(cw::regroup_list_sections(a, 3, "k"), a);
  // Half the paragraphs are numbered here as in the case above, so the share alone does not
  // decide; the larger counts do.
  const std::string b = "<h2>A</h2>" + section(5, 5) + "<h2>B</h2>" + section(5, 5);
  EXPECT_EQ(cw::regroup_list_sections(b, 3, "k"), b);
  // "3.5 million" is an item whose text begins "5 million"; a four-digit
  // number is not an item; unnumbered paragraphs disappear.
  const std::string c =
      "<h2>A</h2><p>Short intro.</p><p>3.5 million</p><p>2. two</p><p>1999. year</p><h2>B</h2><p>4. four</p><p>5. five</p>";
  const std::string out = cw::regroup_list_sections(c, 2, "k");
  EXPECT_NE(out.find("<p>1. 5 million</p>"), std::string::npos) << out;
  EXPECT_EQ(out.find("Short intro"), std::string::npos);
  EXPECT_EQ(out.find("1999"), std::string::npos);
  // Numbers come from position, not from the source: the fourth item kept was written as 5.
  EXPECT_NE(out.find("<p>4. five</p>"), std::string::npos);
}

TEST(RegroupListSections, KeepsTablesThatStandAmongTheItems) {
  const std::string table =
      "<table><thead><tr><th>A</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>";
  const std::string html = "<h2>A</h2>\n<p>1. a</p>\n" + table +
                           "\n<p>2. b</p>\n<p>3. c</p>\n<h2>B</h2>\n<p>4. d</p>\n<p>5. e</p>\n";
  const std::string out = cw::regroup_list_sections(html, 2, "k");
  // Groups hold at least two items, so no heading can fall between the first and second, whatever
  // the key draws.
  EXPECT_NE(out.find("<p>1. a</p>\n\n" + table + "\n\n<p>2. b</p>"), std::string::npos) << out;
}

TEST(RegroupListSections, TableInsideAnItemTextAppearsOnce) {
  // An unclosed item paragraph runs to the next closing tag, so the table is
  // part of the item's text and must not be carried a second time.
  const std::string table = "<table><tr><td>T</td></tr></table>";
  const std::string html = "<h2>A</h2>\n<p>1. a\n" + table +
                           "</p>\n<p>2. b</p>\n<p>3. c</p>\n<h2>B</h2>\n<p>4. d</p>\n<p>5. e</p>\n";
  const std::string out = cw::regroup_list_sections(html, 2, "k");
  EXPECT_NE(out.find("<p>1. a\n" + table + "</p>\n\n<p>2. b</p>"), std::string::npos) << out;
  // Equal first and last positions mean a single occurrence; the check before it rules out that
  // the table is absent, when both would be npos.
  EXPECT_EQ(out.find(table), out.rfind(table)) << out;
}
