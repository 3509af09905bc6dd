// Counts in the list pipeline's texts: a count is read whole or not at all,
// in every script, and a keyword with its own count leads its title.
#include <gtest/gtest.h>

#include "fake_chat.h"
#include "lists/varnisk_client.h"
#include "support/unicode.h"
#include "varnisk_cases.h"

namespace vc = varnisk_client;

namespace {

using varnisk_cases::MODEL;
using varnisk_cases::P;

// Digits or a number word joined to a letter, a hyphen, a slash, an
// apostrophe, a currency sign or another mark are part of that word: the
// text stays as written.
TEST(VarniskCountReading, ACountJoinedToAWordIsPartOfIt) {
  for (const char* text : {"Here are $20 gift ideas",
                           "Here are 20$ gift ideas",
                           "Grab US$20 gift ideas",
                           "Share \u20AC50 gift ideas",
                           "Pick \u00A35 gift ideas",
                           "Try \u00A5100 snack ideas",
                           "COVID-19 jokes",
                           "COVID\u201119 jokes",
                           "Enjoy these COVID-19 jokes",
                           "Catch-22 jokes",
                           "7-Eleven snack ideas",
                           "7\u2011Eleven snack ideas",
                           "A mid-fifty jokes set",
                           "10/10 jokes",
                           "24/7 jokes",
                           "Our #1 jokes",
                           "Rated 10\u201320 jokes",
                           "Rated 10-20 jokes",
                           "The 90\u2019s jokes",
                           "The \u201990s jokes",
                           "Class of '99 quotes",
                           "x50 jokes",
                           "\u044550 jokes",
                           "\u21165 jokes",
                           "\u00A75 quotes",
                           "@50 jokes",
                           "_50 jokes_",
                           "50% jokes",
                           "Read forty-two-year-old jokes",
                           "A 2,5 jokes average",
                           "A 2.5 jokes average",
                           "1\u201900 jokes",
                           "1'0000 jokes"})
    EXPECT_EQ(vc::strip_counts(text), text) << text;
}

// A number is read whole: the apostrophes group thousands as the comma, the
// full stop and the blanks do, and a decimal written with a comma is one
// number with its number word. The cleaned text loses the whole count.
TEST(VarniskCountReading, ANumberIsReadWhole) {
  for (const P& p :
       {P{"1\u2019000 jokes", "jokes"}, P{"1'000 jokes", "jokes"},
        P{"Here are 1\u2019000 jokes.", "Here are jokes."},
        P{"over 10\u2019000 captions", "captions"}, P{"1\u2019000\u2019000 puns", "puns"},
        P{"2,5 million ideas", "ideas"}, P{"Share 1,5 thousand wishes", "Share wishes"},
        P{"Here are \uFF15\uFF10 jokes", "Here are jokes"},
        P{"\uFF11\uFF0C\uFF10\uFF10\uFF10 jokes", "jokes"},
        P{"fifteen riddles for you", "riddles for you"}})
    EXPECT_EQ(vc::strip_counts(p.in), p.out) << p.in;
}

// Brackets, quotation marks and sentence punctuation around a count, the
// plus sign after its digits and the hyphen inside a number phrase join it
// to no word: the count goes.
TEST(VarniskCountReading, MarksAroundACountLeaveItACount) {
  for (const P& p :
       {P{"(50 jokes)", "(jokes)"}, P{"\u201C50 jokes\u201D", "\u201Cjokes\u201D"},
        P{"\u201850 jokes\u2019", "\u2018jokes\u2019"},
        P{"\u00AB50 jokes\u00BB", "\u00ABjokes\u00BB"}, P{"[30 quotes]", "[quotes]"},
        P{"Read these: 50 jokes!", "Read these: jokes!"},
        P{"\u2026100+ dog puns", "\u2026dog puns"}, P{"Try 100+ dog puns.", "Try dog puns."},
        P{"twenty-five jokes", "jokes"}, P{"*50 jokes*", "*jokes*"},
        P{"COVID-19 jokes and 50 puns", "COVID-19 jokes and puns"},
        P{"50 jokes, 20 riddles", "jokes, riddles"}, P{"Wow\u201450 jokes", "Wow\u2014jokes"}})
    EXPECT_EQ(vc::strip_counts(p.in), p.out) << p.in;
}

// The count at the start of a keyword is read as the count pattern reads
// one, number phrases too, so a title holds one count: a keyword with its
// own count is the head, with no count added. "one" alone is no count;
// name-like phrases are read by the same rule.
TEST(VarniskCountReading, AKeywordsCountInWordsIsItsCount) {
  testkit::FakeChat chat;
  struct Case {
    const char* keyword;
    const char* head;
    bool keyword_led;
    const char* title;  // from an empty reply, for 27 items
  };
  const Case cases[] = {
      {"one hundred things to do before you die", "things to do before you die", true,
       "One Hundred Things to Do Before You Die"},
      {"a hundred reasons to smile", "reasons to smile", true, "A Hundred Reasons to Smile"},
      {"Twenty-Five Dog Puns", "Dog Puns", true, "Twenty-Five Dog Puns"},
      {"two hundred and fifty jokes", "jokes", true, "Two Hundred and Fifty Jokes"},
      {"fifteen cat puns", "cat puns", true, "Fifteen Cat Puns"},
      {"a dozen rose quotes", "rose quotes", true, "A Dozen Rose Quotes"},
      {"2 hundred and fifty dog puns", "dog puns", true, "2 Hundred and Fifty Dog Puns"},
      {"1.5 million ideas", "ideas", true, "1.5 Million Ideas"},
      {"2,5 million ideas", "ideas", true, "2,5 Million Ideas"},
      {"1\u2019000 jokes", "jokes", true, "1\u2019000 Jokes"},
      {"one hundred", "one hundred", true, "One Hundred"},
      // Name-like phrases.
      {"one piece quotes", "one piece quotes", false, "25 One Piece Quotes"},
      {"One Direction puns", "One Direction puns", false, "25 One Direction Puns"},
      {"one liner jokes", "one liner jokes", false, "25 One Liner Jokes"},
      {"once upon a time quotes", "once upon a time quotes", false, "25 Once upon a Time Quotes"},
      {"an apple a day quotes", "an apple a day quotes", false, "25 an Apple a Day Quotes"},
      {"tenacious d jokes", "tenacious d jokes", false, "25 Tenacious D Jokes"},
      {"Seven Deadly Sins quotes", "Deadly Sins quotes", true, "Seven Deadly Sins Quotes"},
      {"Twenty One Pilots lyrics", "Pilots lyrics", true, "Twenty One Pilots Lyrics"},
      {"A Thousand Years lyrics", "Years lyrics", true, "A Thousand Years Lyrics"},
      // Joined to a word: no count.
      {"7-Eleven snack ideas", "7-Eleven snack ideas", false, "25 7-Eleven Snack Ideas"},
      {"$20 gift ideas", "$20 gift ideas", false, "25 $20 Gift Ideas"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vc::head_term(c.keyword), c.head) << c.keyword;
    chat.reply("");
    EXPECT_EQ(vc::generate_title("k", MODEL, "S", c.keyword, 27, {"A"}), c.title) << c.keyword;
    const std::string prompt = chat.last().user_prompt;
    if (c.keyword_led)
      EXPECT_NE(prompt.find("- The title MUST begin with \"" + std::string(c.keyword) + "\""),
                std::string::npos)
          << c.keyword;
    else EXPECT_NE(prompt.find("MUST begin with the number 25"), std::string::npos) << c.keyword;
  }
}

// In the scripts written without blanks a count is digits joined to a
// counter of items, which goes with it, with its particle; digits joined to
// a measure or another word are part of it. In Thai and its neighbours the
// noun follows the digits, and only a measure joins them to a word.
TEST(VarniskCountReading, CountersInScriptsWithoutBlanks) {
  for (
      const P& p : {
          P{"100\u500B\u306E\u30C0\u30B8\u30E3\u30EC",
            "\u30C0\u30B8\u30E3\u30EC"},  // 100個のダジャレ
          P{"\uFF11\uFF10\uFF10\u500B\u306E\u30C0\u30B8\u30E3\u30EC", "\u30C0\u30B8\u30E3\u30EC"},
          P{"3\u3064\u306E\u30B3\u30C4", "\u30B3\u30C4"},  // 3つのコツ
          P{"10\u9078 \u304A\u3059\u3059\u3081\u6620\u753B",
            "\u304A\u3059\u3059\u3081\u6620\u753B"},
          P{"20\u672C\u306E\u6620\u753B", "\u6620\u753B"},  // 20本の映画
          P{"50\u679A\u306E\u5199\u771F", "\u5199\u771F"},  // 50枚の写真
          P{"100\u5339\u306E\u732B\u306E\u540D\u524D", "\u732B\u306E\u540D\u524D"},
          P{"30\u4EF6\u306E\u30A2\u30A4\u30C7\u30A2", "\u30A2\u30A4\u30C7\u30A2"},
          P{"5\u7A2E\u985E\u306E\u30D1\u30F3", "\u30D1\u30F3"},               // 5種類のパン
          P{"10\u30F6\u6240\u306E\u89B3\u5149\u5730", "\u89B3\u5149\u5730"},  // 10ヶ所の観光地
          P{"100\u4EE5\u4E0A\u306E\u30C0\u30B8\u30E3\u30EC", "\u30C0\u30B8\u30E3\u30EC"},
          P{"100\u500B\u4EE5\u4E0A\u306E\u30C0\u30B8\u30E3\u30EC", "\u30C0\u30B8\u30E3\u30EC"},
          P{"100\u306E\u30C0\u30B8\u30E3\u30EC", "\u30C0\u30B8\u30E3\u30EC"},  // 100のダジャレ
          P{"1\u4E07\u500B\u306E\u30A2\u30A4\u30C7\u30A2", "\u30A2\u30A4\u30C7\u30A2"},
          P{"100\u4E2A\u7B11\u8BDD", "\u7B11\u8BDD"},                         // 100个笑话
          P{"10\u6761\u5EFA\u8BAE", "\u5EFA\u8BAE"},                          // 10条建议
          P{"20\u79CD\u65B9\u6CD5", "\u65B9\u6CD5"},                          // 20种方法
          P{"10\u6B3E\u6E38\u620F", "\u6E38\u620F"},                          // 10款游戏
          P{"100\u591A\u4E2A\u7B11\u8BDD", "\u7B11\u8BDD"},                   // 100多个笑话
          P{"50\u53E5\u540D\u8A00", "\u540D\u8A00"},                          // 50句名言
          P{"100\u5219\u7B11\u8BDD", "\u7B11\u8BDD"},                         // 100则笑话
          P{"10\u5927\u65C5\u6E38\u666F\u70B9", "\u65C5\u6E38\u666F\u70B9"},  // 10大旅游景点
          P{"100\uAC1C\uC758 \uB18D\uB2F4", "\uB18D\uB2F4"},                  // 100개의 농담
          P{"100 \uAC1C\uC758 \uB18D\uB2F4", "\uB18D\uB2F4"},                 // written apart
          P{"100 \u500B\u306E\u30C0\u30B8\u30E3\u30EC", "\u30C0\u30B8\u30E3\u30EC"},
          P{"10\uAC00\uC9C0 \uBC29\uBC95", "\uBC29\uBC95"},  // 10가지 방법
          P{"50\uB9C8\uB9AC \uAC15\uC544\uC9C0 \uC774\uB984", "\uAC15\uC544\uC9C0 \uC774\uB984"},
          P{"10\u0E27\u0E34\u0E18\u0E35\u0E25\u0E14\u0E19\u0E49\u0E33\u0E2B\u0E19\u0E31\u0E01",
            "\u0E27\u0E34\u0E18\u0E35\u0E25\u0E14\u0E19\u0E49\u0E33\u0E2B\u0E19\u0E31\u0E01"},  // 10วิธีลดน้ำหนัก
          P{"\u0E51\u0E50\u0E27\u0E34\u0E18\u0E35\u0E25\u0E14\u0E19\u0E49\u0E33\u0E2B\u0E19\u0E31\u0E01",
            "\u0E27\u0E34\u0E18\u0E35\u0E25\u0E14\u0E19\u0E49\u0E33\u0E2B\u0E19\u0E31\u0E01"},  // Thai digits
      })
    EXPECT_EQ(vc::head_term(p.in), p.out) << p.in;
  for (
      const char* keyword : {
          "\uFF13\uFF10\u65E5\u30C1\u30E3\u30EC\u30F3\u30B8\u306E\u30A2\u30A4\u30C7\u30A2",  // ３０日チャレンジのアイデア
          "30\u65E5\u9593\u3067\u75E9\u305B\u308B\u65B9\u6CD5",  // 30日間で痩せる方法
          "3\u30F6\u6708\u3067\u75E9\u305B\u308B\u65B9\u6CD5",   // 3ヶ月で痩せる方法
          "10\u5E74\u5F8C\u306E\u81EA\u5206\u3078",              // 10年後の自分へ
          "5\u5206\u3067\u3067\u304D\u308B\u30EC\u30B7\u30D4",   // 5分でできるレシピ
          "24\u6642\u9593\u55B6\u696D",                          // 24時間営業
          "20\u6B73\u306E\u8A95\u751F\u65E5\u30E1\u30C3\u30BB\u30FC\u30B8",  // 20歳の誕生日メッセージ
          "100\u5186\u30B0\u30C3\u30BA",                                     // 100円グッズ
          "100\u4E07\u5186\u8CAF\u3081\u308B\u65B9\u6CD5",  // 100万円貯める方法
          "3\u3064\u76EE\u306E\u30A2\u30A4\u30C7\u30A2",    // 3つ目のアイデア
          "1\u4F4D\u306E\u5546\u54C1",                      // 1位の商品
          "4\u30B3\u30DE\u6F2B\u753B",                      // 4コマ漫画
          "100\u540D\u8A00",                                // 100名言
          "3\u90E8\u4F5C\u306E\u6620\u753B",                // 3部作の映画
          "7\u5929\u51CF\u80A5",                            // 7天减肥
          "3\u4E2A\u6708\u51CF\u80A5",                      // 3个月减肥
          "30\u5929\u6311\u6218",                           // 30天挑战
          "5\u5206\u949F\u98DF\u8C31",                      // 5分钟食谱
          "100\u5143\u793C\u7269",                          // 100元礼物
          "100\uC77C \uAE30\uB150 \uD3B8\uC9C0",            // 100일 기념 편지
          "3\uB144 \uD6C4\uC758 \uB098",                    // 3년 후의 나
          "10\uBD84 \uC694\uB9AC",                          // 10분 요리
          "3\uAC1C\uC6D4 \uB2E4\uC774\uC5B4\uD2B8",         // 3개월 다이어트
          "20\uB300 \uC5EC\uC790 \uC120\uBB3C",             // 20대 여자 선물
          "100\uBA85\uC5B8",                                // 100명언
          "30\u0E27\u0E31\u0E19\u0E25\u0E14\u0E19\u0E49\u0E33\u0E2B\u0E19\u0E31\u0E01",  // 30วันลดน้ำหนัก
          "100\u0E1A\u0E32\u0E17 \u0E02\u0E2D\u0E07\u0E02\u0E27\u0E31\u0E0D",  // 100บาท ของขวัญ
          "30\u0EA1\u0EB7\u0EC9",        // 30ມື້ (Lao days)
          "30\u1790\u17D2\u1784\u17C3",  // 30ថ្ងៃ (Khmer days)
      })
    EXPECT_EQ(vc::head_term(keyword), keyword) << keyword;
}

// A keyword whose count is joined to its counter leads its title with it;
// one whose digits are joined to a measure has no count, and the article's
// count leads.
TEST(VarniskCountReading, KeywordsWithACounterLeadTheirTitles) {
  testkit::FakeChat chat;
  const std::string hundred = "100\u500B\u306E\u30C0\u30B8\u30E3\u30EC";  // 100個のダジャレ
  chat.reply("");
  EXPECT_EQ(vc::generate_title("k", MODEL, "S", hundred, 27, {"A"}, "ja"), hundred);
  EXPECT_NE(chat.last().user_prompt.find("MUST begin with \"" + hundred + "\""), std::string::npos);
  const std::string challenge =
      "30\u65E5\u30C1\u30E3\u30EC\u30F3\u30B8\u306E\u30A2\u30A4\u30C7\u30A2";
  EXPECT_EQ(vc::generate_title("k", MODEL, "S", challenge, 27, {"A"}, "ja"), "25 " + challenge);
  EXPECT_NE(chat.last().user_prompt.find("MUST begin with the number 25"), std::string::npos);
}

}  // namespace
