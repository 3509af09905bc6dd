// Competitor page extraction, word splitting and TF-IDF scoring.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "research/serp_client.h"
#include "support/unicode.h"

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
  // Korean: particles on the function nouns 것, 수 and 등, and every
  // predicate in a polite style (formal, honorific, informal).
  for (const char* korean : {"것이", "것을", "수도", "등을", "있습니다", "중요합니다", "추천합니다",
                             "주세요", "시작하세요", "있어요", "좋아요", "걸리나요", "좋을까요"})
    EXPECT_TRUE(sc::is_stop_word(korean)) << korean;
  for (const char* content : {"강아지", "필요", "중요", "니다", "세요"})
    EXPECT_FALSE(sc::is_stop_word(content)) << content;
  const auto terms = sc::tfidf_terms({"Der Hund und die Katze spielen im Garten mit dem Ball.",
                                      "Die Katze und der Hund schlafen im Garten."},
                                     "", 10);
  for (const auto& t : terms) {
    EXPECT_NE(t, "und");
    EXPECT_NE(t, "der");
  }
  EXPECT_NE(std::find(terms.begin(), terms.end(), "katze"), terms.end());
}

// Arabic writes the conjunctions و and ف and the prepositions ب, ل and ك
// onto the next word, and its vowel marks are optional: a stop word with
// them is still a stop word, while the content words they resemble are not.
TEST(TfIdf, ArabicCliticsAndVowelMarks) {
  for (const char* stop : {"ومن",   "ومع",   "وفي",   "وإذا",  "وكثير", "والكثير", "وجميع", "فإذا",
                           "فكيف",  "فهذا",  "بذلك",  "بكثير", "لهذا",  "لذلك",    "كذلك",  "وبذلك",
                           "فلذلك", "كثيرًا", "كثيراً", "قليلاً", "جداً",   "أيّ",      "تقریباً"})
    EXPECT_TRUE(sc::is_stop_word(stop)) << stop;
  // فهم "understanding" and فقد "loss" are ف with a two-letter stop word;
  // the others hold a clitic letter before a content word.
  for (const char* content : {"فهم", "فقد", "وقت", "وعاء", "وصفة", "فرن", "كلب", "كتاب", "لبن",
                              "بيت", "بسرعته", "الماء", "ظل", "سرعة"})
    EXPECT_FALSE(sc::is_stop_word(content)) << content;
}

// Korean auxiliary predicates (있다, 없다, 않다, 싶다, 같다) in their common
// inflections, in every style; verbs that merely begin like them stay.
TEST(TfIdf, KoreanAuxiliaryPredicatesInTheirInflections) {
  for (const char* stop : {"있었다", "있으면", "있어서", "있는데", "없었던", "없어서", "없다면",
                           "않았다", "않으면", "않아서", "싶었다", "싶어서", "싶은데", "같았다",
                           "같아서", "같으면", "싶어요", "않았습니다", "같네요"})
    EXPECT_TRUE(sc::is_stop_word(stop)) << stop;
  for (const char* content : {"없애는", "없애면", "하늘", "하루", "강아지", "토마토"})
    EXPECT_FALSE(sc::is_stop_word(content)) << content;
}

// Japanese auxiliary verbs and adjectives join the verb before them, and the
// dictionary word breaker cuts their inflected forms in pieces of its own
// (食べすぎて comes out as 食, べ, すぎ, て). Every piece that reaches into
// the ending is no term; only the verb or noun before it may be one.
TEST(TfIdf, JapaneseAuxiliaryEndingsMakeNoTerm) {
  struct Case {
    const char* content;  // the verb stem or noun before the ending
    const char* ending;
  };
  const Case cases[] = {
      {"食べ", "すぎる"},     {"飲み", "すぎた"},     {"多", "すぎて"},     {"与え", "すぎない"},
      {"使い", "すぎ"},       {"読み", "やすい"},     {"使い", "やすく"},   {"育て", "やすさ"},
      {"作り", "やすかった"}, {"割れ", "やすくなる"}, {"分かり", "にくい"}, {"使い", "にくく"},
      {"食べ", "づらい"},     {"見", "づらく"},       {"食べ", "たい"},     {"行き", "たくない"},
      {"育て", "たかった"},   {"作り", "たければ"},   {"試し", "てみる"},   {"置い", "ておく"},
      {"枯れ", "てしまった"}, {"増え", "てくる"},     {"育っ", "ていく"},   {"教え", "てくれる"},
      {"手伝っ", "てもらう"}, {"し", "てあげる"},     {"割れ", "そうです"}, {"雨", "らしい"},
      {"子供", "みたいな"},   {"する", "べきです"},   {"ある", "はずです"}, {"残し", "たまま"},
  };
  for (const auto& c : cases) {
    const std::string phrase = std::string(c.content) + c.ending;
    std::size_t at = 0;
    for (const std::string& piece : sc::words(phrase)) {
      const std::size_t end = at + piece.size();
      const bool in_ending = end > std::string_view(c.content).size();
      if (in_ending && unicode::length(piece) >= 2) {
        EXPECT_TRUE(sc::is_stop_word(piece)) << phrase << ": the piece " << piece;
      }
      at = end;
    }
  }
  for (const char* adverb : {"そのまま", "しっかり", "たっぷり", "ちょっと", "かなり", "ほとんど"})
    EXPECT_TRUE(sc::is_stop_word(adverb)) << adverb;
  for (const char* content : {"しつけ", "ごほうび", "におい", "おやつ", "日当たり", "肥料"})
    EXPECT_FALSE(sc::is_stop_word(content)) << content;
}

// Words next to the families that are content words in their language stay
// terms: French four "oven", German Recht "law", Dutch weer "weather",
// Vietnamese toàn (an toàn "safe"), chín "ripe" and năm "year", Hindi पूरी
// (the bread), Urdu کافی "coffee", Persian توان "strength", Thai ดัง "loud".
// Titles and headings are read with every list, so function words of one
// language that are frequent English content words stay out of the lists:
// an English title keeps fast, state, word, due, heel and direct.
TEST(TfIdf, ContentWordsBesideTheFamiliesStay) {
  for (const char* content : {"four", "recht", "weer",  "toàn",   "chín", "năm",   "पूरी",  "کافی",
                              "توان", "ดัง",    "tarde", "suelo",  "lot",  "whole", "fast", "state",
                              "word", "due",   "heel",  "direct", "fate", "pure"})
    EXPECT_FALSE(sc::is_stop_word(content)) << content;
}

// Pages in every language that has a stop list, written for this test the
// way such pages are written: headings and prose with the language's
// function words, particles and inflections in their usual frequency. Each
// language has pages on two subjects (puppy potty training, tomatoes grown
// in pots), stored as text in data/terms/<code>/<subject>.txt: a line
// "keyword: ...", a line "terms: ..." naming content terms the pages must
// still give, and then each page after a line "@@". The function words their
// top terms may not hold are in data/terms/<code>/function_words.txt, one
// family a section: pronouns and particles, interrogatives and relatives,
// quantifiers, auxiliaries with their inflections, adverbs.
const char* const SUBJECTS[] = {"puppy", "tomatoes"};

std::filesystem::path terms_data(const std::string& code, const std::string& file) {
  return std::filesystem::path(TORVANE_TEST_DATA) / "terms" / code / file;
}

struct LanguagePages {
  std::string keyword;
  std::vector<std::string> content_terms;
  std::vector<std::string> pages;
};

std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const auto first = item.find_first_not_of(' ');
    if (first != std::string::npos) out.push_back(item.substr(first));
  }
  return out;
}

LanguagePages language_pages(const std::string& code, const std::string& subject) {
  std::ifstream in(terms_data(code, subject + ".txt"));
  LanguagePages out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("keyword: ", 0) == 0) out.keyword = line.substr(9);
    else if (line.rfind("terms: ", 0) == 0) out.content_terms = comma_list(line.substr(7));
    else if (line.rfind("@@", 0) == 0) out.pages.emplace_back();
    else if (!out.pages.empty()) out.pages.back() += line + "\n";
  }
  return out;
}

// French and Italian elided forms end in an apostrophe and match the start
// of a word.
std::vector<std::string> function_words(const std::string& code) {
  std::ifstream in(terms_data(code, "function_words.txt"));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind('#', 0) == 0) continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) out.push_back(w);
  }
  return out;
}

// A function word of the language in a term: one of its words, or a French
// or Italian elided form at the start of one.
std::string function_word_in(const std::string& term, const std::vector<std::string>& function) {
  for (const std::string& w : sc::words(term))
    for (const std::string& f : function)
      if (f.back() == '\'' ? w.rfind(f, 0) == 0 : w == f) return f;
  return "";
}

// Each language with a stop list has pages of its own on each subject:
// their top terms are content words, and the content terms they name are
// among them.
TEST(TfIdf, PagesOfEveryLanguageLeadWithContentWords) {
  for (const std::string& code : sc::stop_list_languages()) {
    const std::vector<std::string> function = function_words(code);
    if (function.empty()) {
      ADD_FAILURE() << code << ": no function words to test with";
      continue;
    }
    for (const std::string subject : SUBJECTS) {
      SCOPED_TRACE(code + "/" + subject);
      const LanguagePages sample = language_pages(code, subject);
      if (sample.pages.size() < 3 || sample.content_terms.empty()) {
        ADD_FAILURE() << "no stored pages, or no content terms named";
        continue;
      }
      const auto terms = sc::tfidf_terms(sample.pages, sample.keyword, 20);
      const std::string shown = unicode::join(terms, ", ");
      EXPECT_GE(terms.size(), 10u) << shown;
      for (const auto& t : terms) {
        const std::string f = function_word_in(t, function);
        EXPECT_EQ(f, "") << "the top term \"" << t
                         << "\" holds the function word (top terms: " << shown << ")";
      }
      for (const auto& c : sample.content_terms)
        EXPECT_NE(std::find(terms.begin(), terms.end(), c), terms.end())
            << "the content term \"" << c << "\" is missing (top terms: " << shown << ")";
    }
  }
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
