// Competitor page extraction, word splitting and TF-IDF scoring.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "research/serp_client.h"

namespace {

namespace sc = serp_client;

std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TORVANE_TEST_DATA) / "pages" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

TEST(PageExtraction, HeadingsAndBodyTextWithoutBoilerplate) {
  const sc::PageContent page = sc::extract_page(fixture("article.html"), "text/html");
  EXPECT_EQ(page.headings, (std::vector<std::string>{"1. Crate Training",
                                                     "How long should a puppy stay in the crate?",
                                                     "Leash Training Tips"}));
  EXPECT_TRUE(contains(page.text, "Positive reinforcement works better than punishment"));
  EXPECT_TRUE(contains(page.text, "Consistency beats intensity."));  // inline tags join words
  EXPECT_TRUE(contains(page.text, "Dog Training Basics Training a puppy"));  // blocks are apart
  for (const char* gone :
       {"PawSite", "Blog menu", "tracking", "script text", "noscript", "Subscribe", "Sign up",
        "Aside text", "Related Posts", "Copyright", "Footer heading", "color:red"}) {
    EXPECT_FALSE(contains(page.text, gone)) << gone;
  }
  EXPECT_EQ(page.words, static_cast<int>(sc::words(page.text).size() > 0 ? page.words : -1));
  EXPECT_GT(page.words, 40);
}

TEST(PageExtraction, AnotherEncodingComesOutAsUtf8) {
  const std::string html = fixture("cp1251.html");
  // Declared by the page itself.
  sc::PageContent page = sc::extract_page(html);
  EXPECT_EQ(page.headings, (std::vector<std::string>{"Дрессировка щенка", "Команда «сидеть»"}));
  EXPECT_TRUE(contains(page.text, "требует терпения и лакомства"));
  // The Content-Type header wins over a wrong guess.
  page = sc::extract_page(html, "text/html; charset=windows-1251");
  EXPECT_TRUE(contains(page.text, "Короткие занятия"));
  EXPECT_EQ(sc::words("Дрессировка ЩЕНКА"), (std::vector<std::string>{"дрессировка", "щенка"}));
}

TEST(PageExtraction, PagesWithoutTextAndBrokenInput) {
  sc::PageContent page = sc::extract_page(fixture("no_text.html"));
  EXPECT_TRUE(page.headings.empty());
  EXPECT_EQ(page.words, 0);

  EXPECT_EQ(sc::extract_page("").words, 0);
  page = sc::extract_page("<h2>Only <b>a heading");
  EXPECT_EQ(page.headings, (std::vector<std::string>{"Only a heading"}));
  // Invalid UTF-8 never leaves the extraction.
  page = sc::extract_page("<p>caf\xE9 \xFF\xFE ok</p>", "text/html; charset=utf-8");
  EXPECT_TRUE(contains(page.text, "ok"));
  // Deep nesting is walked without recursion; a page nested past any real
  // page's depth is not parsed at all (the tree builder would take minutes).
  std::string deep;
  for (int i = 0; i < 1400; ++i) deep += "<div><span>";
  page = sc::extract_page(deep + "bottom");
  EXPECT_TRUE(contains(page.text, "bottom"));
  for (int i = 0; i < 20000; ++i) deep += "<div><span>";
  page = sc::extract_page(deep + "bottom");
  EXPECT_EQ(page.words, 0);
  // Unclosed paragraphs and list items are no nesting.
  std::string flat;
  for (int i = 0; i < 5000; ++i) flat += "<p>word <li>item <br>";
  EXPECT_GT(sc::extract_page(flat).words, 5000);
}

TEST(Words, SplitsOnPunctuationAndKeepsMarksAndApostrophes) {
  EXPECT_EQ(sc::words("Don't stop—the DOG's 2 toys, e-mail!"),
            (std::vector<std::string>{"don't", "stop", "the", "dog's", "2", "toys", "e", "mail"}));
  EXPECT_EQ(sc::words("it’s Ünïcode"), (std::vector<std::string>{"it's", "ünïcode"}));
  // Hindi vowel signs stay inside their word.
  EXPECT_EQ(sc::words("कुत्ते का प्रशिक्षण"), (std::vector<std::string>{"कुत्ते", "का", "प्रशिक्षण"}));
  EXPECT_TRUE(sc::words("  ,.;  ").empty());
  // Scripts without spaces are split into dictionary words.
  for (const char* unspaced : {"我喜欢训练小狗", "สุนัขของฉันชอบเล่น", "犬のしつけの方法"}) {
    const auto w = sc::words(unspaced);
    EXPECT_GT(w.size(), 2u) << unspaced;
    std::string joined;
    for (const auto& p : w) joined += p;
    EXPECT_EQ(joined, unspaced);
  }
}

TEST(TfIdf, SharedVocabularyLeadsAndOrderIsStable) {
  const std::vector<std::string> texts = {
      "Crate training helps a puppy. Crate training needs patience. Treats help.",
      "Use crate training and positive reinforcement. Treats and patience.",
      "Positive reinforcement with treats. Leash walking is separate from crate training.",
      "Unrelated words: astronomy telescope galaxy galaxy galaxy galaxy.",
  };
  const auto terms = sc::tfidf_terms(texts, "puppy training", 6);
  ASSERT_FALSE(terms.empty());
  // A term of one page only never appears; stop words and the keyword's
  // words neither.
  for (const auto& t : terms) {
    EXPECT_NE(t, "galaxy");
    EXPECT_NE(t, "the");
    EXPECT_NE(t, "training");
    EXPECT_NE(t, "puppy");
  }
  EXPECT_NE(std::find(terms.begin(), terms.end(), "crate"), terms.end());
  EXPECT_NE(std::find(terms.begin(), terms.end(), "treats"), terms.end());
  EXPECT_NE(std::find(terms.begin(), terms.end(), "positive reinforcement"), terms.end());
  EXPECT_EQ(sc::tfidf_terms(texts, "puppy training", 6), terms);  // deterministic
  EXPECT_LE(sc::tfidf_terms(texts, "puppy training", 2).size(), 2u);
  EXPECT_TRUE(sc::tfidf_terms(texts, "x", 0).empty());

  // Equal scores come in byte order.
  const auto tied = sc::tfidf_terms({"zebra apple", "zebra apple"}, "", 10);
  EXPECT_EQ(tied, (std::vector<std::string>{"apple", "zebra", "zebra apple"}));
}

TEST(TfIdf, StopWordsOfThePageLanguage) {
  EXPECT_TRUE(sc::is_stop_word("the"));
  EXPECT_TRUE(sc::is_stop_word("und"));
  EXPECT_TRUE(sc::is_stop_word("это"));
  EXPECT_FALSE(sc::is_stop_word("puppy"));
  const auto terms = sc::tfidf_terms({"Der Hund und die Katze spielen im Garten mit dem Ball.",
                                      "Die Katze und der Hund schlafen im Garten."},
                                     "", 10);
  for (const auto& t : terms) {
    EXPECT_NE(t, "und");
    EXPECT_NE(t, "der");
  }
  EXPECT_NE(std::find(terms.begin(), terms.end(), "katze"), terms.end());
}

TEST(Headings, Normalised) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"1. Crate Training", "crate training"},
      {"  #3)  Crate   training!  ", "crate training"},
      {"Step 4: Use Treats", "use treats"},
      {"Why Dogs Don’t Listen?", "why dogs don't listen"},
      {"10 Best Toys", "best toys"},
      {"2026 Guide", "guide"},
      {"Dressur — Übungen", "dressur übungen"},
      {"???", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sc::normalize_heading(c.in), c.out) << c.in;
}

TEST(GoogleResultsPage, OrganicPeopleAlsoAskAndRelated) {
  const sc::SearchResults r = sc::parse_google_results(fixture("google_results.html"), 10);
  ASSERT_EQ(r.organic.size(), 2u);
  EXPECT_EQ(r.organic[0].title, "Puppy Training Guide: Best Tips for 2026");
  EXPECT_EQ(r.organic[0].url, "https://www.akc.org/expert-advice/training/puppy-training/");
  EXPECT_EQ(r.organic[0].snippet, "Start with puppy training on the first day home.");
  EXPECT_EQ(r.organic[1].url, "https://example.com/dog-training?ref=1");
  EXPECT_EQ(r.organic[1].snippet, "Easy tips that work.");
  EXPECT_EQ(r.paa, (std::vector<std::string>{"How do I start training my puppy?",
                                             "What is the 3 day rule for dogs?"}));
  EXPECT_EQ(r.related, (std::vector<std::string>{"dog training near me", "free dog training"}));
  EXPECT_EQ(sc::parse_google_results(fixture("google_results.html"), 1).organic.size(), 1u);
  EXPECT_TRUE(sc::parse_google_results("<html>captcha</html>", 10).organic.empty());
}

}  // namespace
