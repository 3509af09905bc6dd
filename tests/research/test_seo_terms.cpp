// The one SEO-term step of both tools: the model's request and reply, the
// deep route's fall-backs to the model, and the lines each outcome logs. The
// competitor research and the model are fakes.
#include "research/seo_terms.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using V = std::vector<std::string>;

// Only what the step itself does with a reply: the rules are the caller's.
constexpr seo_terms::ReplyRules PLAIN{.tag = "<[^>]+>", .list_mark = R"(^[\s\-*0-9.)]+)"};

// Records what the step logs and asks, and answers every prompt with the scripted reply, so a test
// can check terms, prompts and log lines of one extraction together. The callbacks capture the
// fixture and read the reply when they are called: a test may change it after building the
// request, but the request must not outlive the fixture. Both records grow across extractions
// within a test, so a test that runs several clears the lines in between.
struct Step : ::testing::Test {
  V lines;
  V prompts;
  std::string reply = "leash, crate, clicker";
  seo_terms::Request request() {
    seo_terms::Request r{.topic = "dog training", .want = 5, .log = [this](const std::string& l) {
                           lines.push_back(l);
                         }};
    r.ask = [this](const std::string& prompt) {
      prompts.push_back(prompt);
      // A reply of "!" stands for a failed model call; the exception's text is expected to turn up
      // in the logged line.
      if (reply == "!") throw std::runtime_error("The model is down.");
      return reply;
    };
    r.rules = PLAIN;
    return r;
  }
};

TEST(SeoTermsReply, TheRulesDecideTagsAndListMarksTheStepTheRest) {
  // Commas, semicolons and line breaks all separate items. Quotes and blank items go, and the last
  // item is dropped because it runs to six words, not because of the limit of 10.
  EXPECT_EQ(seo_terms::parse_reply("<b>a</b>; 2) b\n\n- \"c\" , , d e f g h i", PLAIN, 10),
            (V{"a", "b", "c"}));
  EXPECT_EQ(seo_terms::parse_reply("a, b, c", PLAIN, 2), (V{"a", "b"}));
  // Length has a sharp edge: an item of 40 characters is kept and one of 41 is dropped whole, not
  // cut.
  EXPECT_EQ(seo_terms::parse_reply(std::string(40, 'x') + "," + std::string(41, 'y'), PLAIN, 5),
            V{std::string(40, 'x')});
  // The same reply under other rules.
  constexpr seo_terms::ReplyRules other{.tag = "<[^>]*>", .list_mark = R"(^[\s\d]+)"};
  // The tag pattern needs a character between the brackets, so "<>" stays, and its list marks know
  // only the digits 0-9, so the Arabic-Indic three stays too.
  EXPECT_EQ(seo_terms::parse_reply("a<>b, \u0663 c, 7) d", PLAIN, 10),
            (V{"a<>b", "\u0663 c", "d"}));
  // Here "<>" matches and leaves a space, giving "a b". The \d takes the Arabic-Indic digit as
  // well, but the bracket is not in this class, so "7) d" keeps ") d".
  EXPECT_EQ(seo_terms::parse_reply("a<>b, \u0663 c, 7) d", other, 10), (V{"a b", "c", ") d"}));
}

TEST(SeoTermsReply, TheRequestNamesTheWantedKindsOnlyWhenGiven) {
  EXPECT_EQ(seo_terms::model_prompt(12, "cats", ""),
            "You are an SEO analyst. From the topic and competitor context below, list the 12 "
            "most important semantic terms, related keywords, and named entities a "
            "comprehensive, well-optimised article on this topic should include. Prefer "
            "specific, concrete terms over generic words. Return ONLY a comma-separated list on "
            "a single line, no numbering, no explanation.\n\nTOPIC: cats\n\nCOMPETITOR "
            "CONTEXT:\n(none)\n");
  const std::string with = seo_terms::model_prompt(12, "cats", "PAA: Why?", "tools, entities");
  EXPECT_NE(with.find("Prefer specific, concrete terms (tools, entities) over generic words."),
            std::string::npos);
  EXPECT_NE(with.find("\n\nCOMPETITOR CONTEXT:\nPAA: Why?\n"), std::string::npos);
}

TEST_F(Step, WithoutADeepRouteTheModelWritesTheTermsAndTheCallersLineCountsThem) {
  reply = "a, b, c, d, e, f, g";
  seo_terms::Request r = request();
  r.context = "Related: x";
  // The count is put in front of this text, which therefore brings its own leading space.
  r.count_line = " SEO terms extracted (model).";
  EXPECT_EQ(seo_terms::extract(r), (V{"a", "b", "c", "d", "e"}));
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], seo_terms::model_prompt(5, "dog training", "Related: x"));
  EXPECT_EQ(lines, V{"  5 SEO terms extracted (model)."});
}

TEST_F(Step, EveryDeepRouteThatGivesNoTermsFallsBackToTheModel) {
  {
    // The research fails: one line, then the model.
    seo_terms::Request r = request();
    r.competitors = []() -> serp_client::SerpAnalysis {
      throw serp_client::SerpError("Serper refused the key.");
    };
    EXPECT_EQ(seo_terms::extract(r), (V{"leash", "crate", "clicker"}));
    EXPECT_EQ(lines, (V{"  Deep term fetch failed (Serper refused the key.); using model-based "
                        "terms.",
                        "  3 SEO terms extracted."}));
  }
  {
    // No result names a page: no line of the deep route at all.
    lines.clear();
    seo_terms::Request r = request();
    // The research succeeds here, but its one result has an empty URL, so there is no page to take
    // terms from.
    r.competitors = [] {
      serp_client::SerpAnalysis a;
      a.organic = {{.title = "No address", .url = "", .snippet = ""}};
      return a;
    };
    EXPECT_EQ(seo_terms::extract(r).size(), 3u);
    EXPECT_EQ(lines, V{"  3 SEO terms extracted."});
  }
  // The prompts were not cleared between the blocks, so two means that each fall-back asked the
  // model exactly once.
  EXPECT_EQ(prompts.size(), 2u);
}

TEST_F(Step, AFailedCallGivesNoTermsAndTheCallerChoosesWhetherNoneIsSaidToo) {
  reply = "!";
  for (const bool none_after_failure : {false, true}) {
    lines.clear();
    seo_terms::Request r = request();
    r.none_after_failure = none_after_failure;
    EXPECT_TRUE(seo_terms::extract(r).empty());
    V want{"  SEO term extraction failed (The model is down.); continuing without."};
    if (none_after_failure) want.push_back("  No usable SEO terms returned.");
    EXPECT_EQ(lines, want);
  }
  // The call succeeds but nothing survives parsing: the tag is removed and "12" is consumed as a
  // list mark. The line about no usable terms is then logged without the flag being set.
  reply = "<br>, 12";
  lines.clear();
  EXPECT_TRUE(seo_terms::extract(request()).empty());
  EXPECT_EQ(lines, V{"  No usable SEO terms returned."});
}

}  // namespace
