// The duplicate cull: in-batch repeats, the site's corpus, device reuse and
// the round-robin trim to the target.
#include <gtest/gtest.h>

#include "lists/corpus.h"
#include "lists/varnisk_client.h"
#include "test_env.h"

namespace vc = varnisk_client;

namespace {

// Items that share nothing but their facet's first word: random letters.
std::string random_words(unsigned& state, int words) {
  // Words are joined by single blanks with none at either end, so two words of six letters give
  // thirteen characters.
  std::string s;
  for (int w = 0; w < words; ++w) {
    if (w) s += ' ';
    for (int c = 0; c < 6; ++c) {
      // The unsigned product wraps on overflow by definition, which makes the sequence repeatable.
      // The state is the caller's, so a second call continues the sequence instead of repeating
      // the first call's words.
      state = state * 1103515245u + 12345u;
      // The letter comes from the upper bits because the low bits of such a generator repeat after
      // a few steps.
      s += static_cast<char>('a' + (state >> 16) % 26);
    }
  }
  return s;
}

// The facet name seeds the sequence, so one name gives the same items throughout a run, while
// different names start at different points. The hash may differ between standard libraries, so
// tests compare counts or the returned items, not literal words.
std::vector<std::string> numbered(const std::string& facet, int n) {
  unsigned state = static_cast<unsigned>(std::hash<std::string>{}(facet));
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(random_words(state, 6));
  return out;
}

// Sizes follow the map's own order, and a facet that has no entry leaves no zero behind.
std::vector<std::size_t> sizes(const vc::FacetItems& m) {
  std::vector<std::size_t> out;
  for (const auto& [k, v] : m) out.push_back(v.size());
  return out;
}

TEST(VarniskCull, InBatchRepeats) {
  vc::FacetItems f;
  // The second line repeats the first one's five opening words. "12. Purr-fect timing" repeats an
  // earlier facet's item once list number and punctuation are ignored. "!!!" is neither kept nor
  // counted as a duplicate, so 6 generated become 2 dropped and 3 kept.
  f.set("Food", {"Don't go bacon my heart, it's too delicious!", "Don't go bacon my heart, please.",
                 "Purr-fect timing!", "!!!"});
  f.set("Other", {"12. Purr-fect timing", "Totally unrelated line here"});
  // The copy proves at the end that the cull leaves the caller's items untouched.
  const vc::FacetItems before = f;
  auto r = vc::cull_to_target("", f, 10, {.wordplay_expected = false});
  EXPECT_EQ(r.report.generated, 6);
  EXPECT_EQ(r.report.dropped_internal, 2);
  EXPECT_EQ(r.report.dropped_corpus, 0);
  EXPECT_EQ(r.report.kept, 3);
  EXPECT_TRUE(r.report.short_of_target);
  ASSERT_NE(r.kept.find("Food"), nullptr);
  EXPECT_EQ(*r.kept.find("Food"),
            (std::vector<std::string>{"Don't go bacon my heart, it's too delicious!",
                                      "Purr-fect timing!"}));
  EXPECT_EQ(*r.kept.find("Other"), std::vector<std::string>{"Totally unrelated line here"});
  EXPECT_EQ(f, before);
}

TEST(VarniskCull, LongItemsRatioAndOpener) {
  std::string b;
  // Fifty words of four letters and 49 blanks make 249 characters. Two such texts have 498, so
  // 0.012 is 2 * 3 / 498 for the shared "abc", and 0.996 is 2 * 248 / 498.
  for (int i = 0; i < 50; ++i) b += (i ? " " : "") + std::string("abcd");
  const std::string first_differs = "abce" + b.substr(4);
  const std::string last_differs = b.substr(0, b.size() - 4) + "abce";
  unsigned state = 7;
  const std::string opener = "never the same five words ";
  struct Case {
    std::string earlier, later;
    int dropped;
  };
  const Case cases[] = {
      {first_differs, b, 0},  // every character popular: the ratio is 0.012
      {b, last_differs, 1},   // ratio 0.996
      {opener + random_words(state, 40), opener + random_words(state, 40), 1},
  };
  for (const Case& c : cases) {
    vc::FacetItems f;
    f.set("A", {c.earlier});
    f.set("B", {c.later});
    EXPECT_EQ(vc::cull_to_target("", f, 10).report.dropped_internal, c.dropped) << c.later;
  }
}

TEST(VarniskCull, DeviceWarnings) {
  vc::FacetItems f;
  f.set("A", {"Bark twice at midnight", "A bark in the rain outside", "Loud bark wakes neighbours",
              "Every bark counts double now"});
  // The first two uses of "bark" pass and the third and fourth are warned about. A warning is
  // advice: all four items are kept.
  auto r = vc::cull_to_target("", f, 10);
  ASSERT_EQ(r.report.device_warnings.size(), 2u);
  EXPECT_EQ(r.report.device_warnings[0].item, "Loud bark wakes neighbours");
  EXPECT_EQ(r.report.device_warnings[0].devices, std::vector<std::string>{"bark"});
  EXPECT_EQ(r.report.device_warnings[1].devices, std::vector<std::string>{"bark"});
  EXPECT_EQ(r.report.kept, 4);
  EXPECT_TRUE(
      vc::cull_to_target("", f, 10, {.wordplay_expected = false}).report.device_warnings.empty());
}

TEST(VarniskCull, RoundRobinTrim) {
  struct Case {
    std::vector<int> counts;
    long long target;
    std::vector<std::size_t> expect;
  };
  // The counts agree with a turn counter taken modulo the facets still in play. For {5, 2, 5},
  // turns 0 to 6 deal A B C A B C A, turn 7 finds Bananas used up and removes it, and turns 8 to
  // 10 deal A C A, giving 5, 2, 3 and not an even 4, 2, 4.
  const Case cases[] = {{{5, 2, 5}, 10, {5, 2, 3}},
                        {{1, 6, 6}, 8, {1, 4, 3}},
                        {{2, 4, 4}, 9, {2, 3, 4}},
                        {{3, 3}, 6, {3, 3}},
                        {{3, 0, 3}, 4, {2, 2}}};
  for (const Case& c : cases) {
    vc::FacetItems f;
    const char* names[] = {"Apples", "Bananas", "Cherries"};
    for (std::size_t i = 0; i < c.counts.size(); ++i)
      f.set(names[i], numbered(names[i], c.counts[i]));
    auto r = vc::cull_to_target("", f, c.target);
    EXPECT_EQ(sizes(r.kept), c.expect) << c.target;
    EXPECT_EQ(r.report.dropped_internal, 0);
    EXPECT_FALSE(r.report.short_of_target);
  }
  vc::FacetItems f;
  f.set("A", numbered("A", 4));
  auto r = vc::cull_to_target("", f, 3);
  // Trimming keeps the front of a facet in its original order.
  EXPECT_EQ(*r.kept.find("A"),
            (std::vector<std::string>{f.find("A")->begin(), f.find("A")->begin() + 3}));
  // A target of zero is met by keeping nothing, so the report is not short.
  auto zero = vc::cull_to_target("", f, 0);
  EXPECT_TRUE(zero.kept.empty());
  EXPECT_EQ(zero.report.kept, 0);
  EXPECT_FALSE(zero.report.short_of_target);
  EXPECT_TRUE(vc::cull_to_target("", f, 5).report.short_of_target);
  EXPECT_FALSE(vc::cull_to_target("", f, 4).report.short_of_target);
  auto empty = vc::cull_to_target("", vc::FacetItems{}, 3);
  EXPECT_TRUE(empty.report.short_of_target);
  EXPECT_EQ(empty.report.generated, 0);
}

TEST(VarniskCull, AgainstTheSiteCorpus) {
  testkit::TempHome home;
  corpus::add_items("site", "dog puns", {"You had me at woof, truly", "Bark if you love puns"});
  vc::FacetItems f;
  f.set("A", {"You had me at woof, truly!", "Fresh line about pups and parks"});
  f.set("B", {"Bark if you love puns", "Short"});
  f.set("C", {"Yet another original thought on dogs"});
  // Warned for reuse, then found on the site: dropped, its warning stays.
  auto r = vc::cull_to_target("site", f, 10);
  EXPECT_EQ(r.report.dropped_corpus, 2);
  EXPECT_EQ(sizes(r.kept), (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_EQ(*r.kept.find("B"), std::vector<std::string>{"Short"});  // too short to match
  // With an empty site name no item is dropped against the corpus, even though the corpus still
  // holds the matching lines.
  EXPECT_EQ(vc::cull_to_target("", f, 10).report.dropped_corpus, 0);
  EXPECT_EQ(
      vc::cull_to_target("site", f, 10, {.dedupe_across_articles = false}).report.dropped_corpus,
      0);

  vc::FacetItems g;
  // The fourth "bark" is also the line stored for the site. Its warning survives the drop, so
  // reuse is judged before the corpus is consulted.
  g.set("A", {"Bark at the moon tonight", "Late bark wakes neighbours", "Soft bark behind doors",
              "Bark if you love puns"});
  auto w = vc::cull_to_target("site", g, 10);
  // This must be an ASSERT, since back() on an empty vector is undefined.
  ASSERT_FALSE(w.report.device_warnings.empty());
  EXPECT_EQ(w.report.device_warnings.back().item, "Bark if you love puns");
  EXPECT_EQ(w.report.dropped_corpus, 1);
}

}  // namespace
