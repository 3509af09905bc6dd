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
  // "e-mail"-style joins and punctuation count as the word splitter reads them.
  EXPECT_EQ(page.words, 111);
  EXPECT_EQ(page.words, static_cast<int>(sc::words(page.text).size()));
}

// Pages in scripts written without spaces count their dictionary words, so a
// real article in Japanese, Chinese or Thai counts as read.
TEST(PageExtraction, UnspacedScriptsCountTheirWords) {
  struct Case {
    const char* lang;
    const char* sentence;
    int min_words;  // words of one sentence as the word breaker reads them
  };
  const Case cases[] = {
      {"ja", "子犬のしつけは早めに始めましょう。トイレトレーニングは大切です。", 12},
      {"zh", "训练小狗的时候我们需要耐心。你可以使用零食作为奖励。", 12},
      {"th", "การฝึกสุนัขต้องใช้ความอดทน คุณควรให้รางวัลเมื่อสุนัขทำถูกต้อง ", 12},
  };
  for (const auto& c : cases) {
    std::string html = "<html><body><article><h2>見出し</h2><p>";
    for (int i = 0; i < 6; ++i) html += c.sentence;
    html += "</p></article></body></html>";
    const sc::PageContent page = sc::extract_page(html, "text/html; charset=utf-8");
    EXPECT_GE(page.words, 6 * c.min_words) << c.lang;
    EXPECT_GT(page.words, sc::MIN_PAGE_WORDS) << c.lang;
  }
}

// Sites built with page builders wrap the whole body in a form, and articles
// put their title into their own header: neither is boilerplate. The main
// content is a main or article element, or any element with the role main.
TEST(PageExtraction, ContainersOfTheArticleTextAreKept) {
  const std::string story =
      "<h2>Crate Training</h2><p>Crate training gives the puppy a safe den and a calm place to "
      "rest while the family is busy elsewhere in the house.</p><h3>Leash Tips</h3>"
      "<p>Reward loose leash walking with treats and stop when the leash gets tight.</p>";
  struct Case {
    const char* name;
    std::string html;
  };
  const Case cases[] = {
      {"whole body in a form",
       "<body><form id=\"aspnetForm\"><nav>Menu words</nav><div class=\"content\">" + story +
           "</div><footer>Copyright words</footer></form></body>"},
      {"article inside a form", "<body><form><article>" + story + "</article></form></body>"},
      {"headings in the article's header",
       "<body><header>Site header words</header><article><header><h2>Crate Training</h2></header>"
       "<p>Crate training gives the puppy a safe den and a calm place to rest while the family "
       "is busy elsewhere in the house.</p><header><h3>Leash Tips</h3></header><p>Reward loose "
       "leash walking with treats and stop when the leash gets tight.</p></article></body>"},
      {"main inside the page header", "<body><header><main>" + story + "</main></header></body>"},
      {"headings in the header of a role=main division",
       "<body><header>Site header words</header><div role=\"main\"><header><h2>Crate "
       "Training</h2></header><p>Crate training gives the puppy a safe den and a calm place to "
       "rest while the family is busy elsewhere in the house.</p><div><header><h3>Leash "
       "Tips</h3></header></div><p>Reward loose leash walking with treats and stop when the leash "
       "gets tight.</p></div><footer>Copyright words</footer></body>"},
      {"headings in the header of a section whose roles name main",
       "<body><nav>Menu words</nav><section role=\"Main region\"><header><h2>Crate "
       "Training</h2></header><p>Crate training gives the puppy a safe den and a calm place to "
       "rest while the family is busy elsewhere in the house.</p><header><h3>Leash "
       "Tips</h3></header><p>Reward loose leash walking with treats and stop when the leash gets "
       "tight.</p></section></body>"},
      {"role=main inside the page header",
       "<body><header><div role=\"MAIN\">" + story + "</div></header></body>"},
  };
  for (const auto& c : cases) {
    const sc::PageContent page = sc::extract_page(c.html, "text/html; charset=utf-8");
    EXPECT_EQ(page.headings, (std::vector<std::string>{"Crate Training", "Leash Tips"})) << c.name;
    EXPECT_TRUE(contains(page.text, "safe den")) << c.name;
    for (const char* gone : {"Menu words", "Copyright words", "Site header words"})
      EXPECT_FALSE(contains(page.text, gone)) << c.name << ": " << gone;
  }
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

// The function words of languages written without spaces never lead the
// terms of pages in those languages.
TEST(TfIdf, FunctionWordsOfUnspacedLanguagesNeverLead) {
  struct Case {
    const char* lang;
    std::vector<std::string> pages;
    std::vector<std::string> function_words;
  };
  const Case cases[] = {
      {"ja",
       {"子犬のしつけは早めに始めましょう。トイレトレーニングは大切です。毎日の散歩をしてください。",
        "ごほうびを使うと効果的でしょう。子犬のトイレは大切です。散歩はしつけの基本です。",
        "しつけには時間がかかります。トイレの場所を決めましょう。ごほうびは小さいものです。"},
       {"です", "しょう", "ましょう", "でしょう", "ます", "ください", "くだ", "さい", "して",
        "もの"}},
      {"zh",
       {"训练小狗的时候我们需要耐心。你可以使用零食作为奖励，这是非常有效的方法。",
        "我们可以每天训练小狗。零食奖励非常有效，你需要耐心。",
        "训练小狗需要时间，我们应该使用奖励。你可以每天散步。"},
       {"我们", "可以", "需要", "非常", "时候", "你", "这是", "使用", "作为", "应该"}},
      {"th",
       {"การฝึกสุนัขต้องใช้ความอดทน คุณควรให้รางวัลเมื่อสุนัขทำถูกต้อง",
        "คุณควรฝึกสุนัขทุกวัน การให้รางวัลต้องทำทันที",
        "การฝึกสุนัขต้องใช้เวลา คุณควรใช้ขนมเป็นรางวัล"},
       {"การ", "ต้อง", "ใช้", "ความ", "คุณ", "ควร", "เมื่อ", "ทำ", "ทุก", "ถูก", "ต้อง"}},
  };
  for (const auto& c : cases) {
    const auto terms = sc::tfidf_terms(c.pages, "", 3);
    ASSERT_FALSE(terms.empty()) << c.lang;
    for (const auto& t : terms)
      for (const auto& f : c.function_words)
        EXPECT_NE(t, f) << c.lang << " terms lead with a function word";
  }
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
