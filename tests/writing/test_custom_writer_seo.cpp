// Title clean-up, keyword checks, focus keyphrases, slugs and meta descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/unicode.h"
#include "writing/custom_writer_seo.h"
#include "writing/languages.h"

namespace cw = custom_writer;

namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// ---- clean_title ----------------------------------------------------------

TEST(CleanTitle, RepairsStockShapes) {
  const std::vector<TextCase> cases = {
      {"How Do Vaccines Work: A Complete Guide", "How Do Vaccines Work?"},
      {"What Is Ketosis? The Ultimate Beginner's Guide", "What Is Ketosis?"},
      {"What Is Ketosis? A Beginner's Guide", "What Is Ketosis?"},
      {"Keto Diet — A Complete Step-by-Step Guide for Beginners", "Keto Diet"},
      {"Keto Diet - Everything You Need to Know About It", "Keto Diet"},
      {"Cats: An Overview", "Cats: An Overview"},
      {"Tea vs Coffee – The Definitive Comparison", "Tea vs Coffee – The Definitive Comparison"},
      {"The Complete Guide to Sourdough Bread", "Sourdough Bread"},
      {"A Comprehensive Guide to Indoor Plants", "Indoor Plants"},
      {"The Ultimate Beginner's Guide to Knitting", "The Ultimate Beginner's Guide to Knitting"},
      {"A Complete Guide to X", "A Complete Guide to X"},
      {"   <p>how much is a new roof</p>  ", "How much is a new roof?"},
      {"How Compound Interest Works", "How Compound Interest Works"},
      {"How I Lost 10 Pounds", "How I Lost 10 Pounds"},
      {"10 Ways to Save Money", "10 Ways to Save Money"},
      {"Tips to Save", "Tips to Save"},
      {"Is It Worth It!", "Is It Worth It!"},
      {"Who Invented the Telephone", "Who Invented the Telephone?"},
      {"Can Dogs Eat Grapes", "Can Dogs Eat Grapes?"},
      {"", ""},
      {"   \t ", ""},
      {"<b></b>", ""},
      {"ok", "ok"},
      {"why", "Why?"},
      // Non-Latin and accented titles: only the first letter's case changes.
      {"élan vital: a complete guide", "Élan vital"},
      {"кошки и собаки", "Кошки и собаки"},
      {"😀 emoji party: an overview", "😀 emoji party"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::clean_title(c.input), c.expected) << c.input;
}

TEST(CleanTitle, SplitsAtFirstSeparatorWithText) {
  // The subtitle check looks at the first separator only: the second colon
  // belongs to the tail, which is no guide tail.
  EXPECT_EQ(cw::clean_title("Bread Baking: Tips: A Complete Guide"),
            "Bread Baking: Tips: A Complete Guide");
  // A trailing separator with nothing after it is no subtitle.
  EXPECT_EQ(cw::clean_title("Sourdough Starter:"), "Sourdough Starter:");
}

TEST(MaybeAddQuestionMark, DirectQuestionsOnly) {
  const std::vector<TextCase> cases = {
      {"", ""},
      {"   ", "   "},
      {"Why Is the Sky Blue", "Why Is the Sky Blue?"},
      {"  why is the sky blue  ", "why is the sky blue?"},  // trimmed when changed
      {"  How Compound Interest Works  ",
       "  How Compound Interest Works  "},  // unchanged: as received
      {"How Many Cups in a Quart", "How Many Cups in a Quart?"},
      {"How to Bake Bread", "How to Bake Bread"},
      {"Guide to Rome", "Guide to Rome"},
      {"5 Reasons Dogs Bark", "5 Reasons Dogs Bark"},
      {"Does It Work.", "Does It Work."},
      {"Dogs Are Great", "Dogs Are Great"},
      {"Isabella Stewart Gardner", "Isabella Stewart Gardner"},  // "is" must be a whole word
  };
  for (const auto& c : cases)
    EXPECT_EQ(cw::maybe_add_question_mark(c.input), c.expected) << c.input;
}

// ---- detemplate_title -----------------------------------------------------

TEST(DetemplateTitle, RemovesKnownWrappersOnly) {
  const std::vector<TextCase> cases = {
      {"Understanding Pip Meaning", "Pip Meaning"},
      {"Understanding the habibi meaning", "Habibi meaning"},
      {"the 5G meaning explained", "5G meaning explained"},
      {"Understanding the Basics of Tax", "The Basics of Tax"},
      {"Understanding the Fed", "The Fed"},
      {"Understanding AI", "Understanding AI"},
      {"Everything You Need to Know About Tax", "Everything You Need to Know About Tax"},
      {"Everything You Need to Know About Filing Taxes", "Filing Taxes"},
      {"Everything about sourdough starters", "Sourdough starters"},
      {"A guide to tax", "A guide to tax"},
      {"Understanding X", "Understanding X"},
      {"All About Cats", "All About Cats"},
      {"All About Siamese Cats", "Siamese Cats"},
      {"Understanding Understanding", "Understanding"},
      {"Exploring   the   Alps", "The   Alps"},
      {"The Ultimate Guide to Home Brewing", "Home Brewing"},
      {"Sourdough Basics", "Sourdough Basics"},
      {"", ""},
      {"  dogs and cats  ", "Dogs and cats"},  // no wrapper: trimmed, first letter upper-cased
      {"Understanding ñandú behaviour", "Ñandú behaviour"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::detemplate_title(c.input), c.expected) << c.input;
  // A title without spaces shorter than 8 code points keeps its wrapper.
  EXPECT_EQ(cw::detemplate_title("Understanding 東京の地下鉄"), "Understanding 東京の地下鉄");
  EXPECT_EQ(cw::detemplate_title("Understanding 東京の地下鉄を使う方法"), "東京の地下鉄を使う方法");
  // Astral-plane characters count as one character each.
  EXPECT_EQ(cw::detemplate_title("Understanding 😀😀😀😀😀😀😀😀"), "😀😀😀😀😀😀😀😀");
  EXPECT_EQ(cw::detemplate_title("Understanding 😀😀😀😀😀😀😀"), "Understanding 😀😀😀😀😀😀😀");
}

// ---- title_drops_keyword --------------------------------------------------

TEST(TitleDropsKeyword, LenientAgainstTopicWords) {
  struct Case {
    std::string title, topic;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Funny Captions", "dog puns", true},
      {"Dog Puns That Will Make You Laugh", "dog puns", false},
      {"Best Laptops 2026", "10 best laptops for students", false},
      {"Anything at all", "the and of 10", false},
      {"", "cats", true},
      {"Anything", "", false},
      {"Puns for Dogs", "dog puns", false},    // 1 of 2 words is enough ("dogs" is not "dog")
      {"Dogs and Kittens", "dog puns", true},  // no stemming
      {"Captions for Dog Lovers", "dog puns", false},         // 1 of 2 meets round(1.2) = 1
      {"Sourdough", "sourdough bread starter recipe", true},  // 1 of 4 < round(2.4) = 2
      {"Sourdough Starter Tips", "sourdough bread starter recipe", false},
      {"Кошки", "кошки", false},  // no ASCII words in the topic
      {"Dog's Best Friend", "dog's dinner", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cw::title_drops_keyword(c.title, c.topic), c.expected) << c.title << " / " << c.topic;
}

TEST(TitleDropsKeyword, ThresholdsByWordCount) {
  // Thresholds for n = 1..12 topic words are 1,1,2,2,3,4,4,5,5,6,7,7.
  const std::vector<int> need = {1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 7, 7};
  const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta",  "echo", "foxtrot",
                                          "golf",  "hotel", "india",   "juliet", "kilo", "lima"};
  for (std::size_t n = 1; n <= words.size(); ++n) {
    std::string topic;
    for (std::size_t i = 0; i < n; ++i) topic += words[i] + " ";
    const int k = need[n - 1];
    std::string enough, short_by_one;
    for (int i = 0; i < k; ++i) enough += words[i] + " ";
    for (int i = 0; i + 1 < k; ++i) short_by_one += words[i] + " ";
    EXPECT_FALSE(cw::title_drops_keyword(enough, topic)) << n;
    EXPECT_TRUE(cw::title_drops_keyword(short_by_one + "zulu", topic)) << n;
  }
}

TEST(SigWords, KeepsOrderAndRepeats) {
  EXPECT_EQ(cw::sig_words("The Dog and the DOG's 2026 a-b puns"),
            (std::vector<std::string>{"dog", "dog's", "puns"}));
  EXPECT_TRUE(cw::sig_words("").empty());
  // Only ASCII runs count: accented letters split words.
  EXPECT_EQ(cw::sig_words("café crème"), (std::vector<std::string>{"caf", "cr", "me"}));
}

// ---- focus keyphrases -----------------------------------------------------

TEST(DeriveFocusKeyphrase, EnglishRules) {
  const std::vector<TextCase> cases = {
      {"How to Make Money Online in 2026: A Complete Guide", "make money online"},
      {"How to Start a Blog", "start a blog"},
      {"How to Bake Bread", "bake bread"},
      {"How to See Stars", "see stars"},
      // The verb stays as typed; undoing the gerund would guess "walke", "fixe", "skie".
      {"How to Walk Your Dog", "walk your dog"},
      {"How to Fix a Leaky Faucet", "fix a leaky faucet"},
      {"How to Ski", "ski"},
      {"HOW TO COOK Rice?", "cook rice"},
      {"How to Agree on a Budget", "agree on a budget"},
      {"How to Write a Résumé", "write a résumé"},
      {"How to", "how"},  // no verb: only the trailing small word goes
      {"Celebrity Net Worth in 2026", "celebrity net worth"},
      {"Travel in 2026 for Students", "travel for students"},
      {"Best Movies 1990 to 2020", "best movies"},
      {"10 Best Laptops for Students", "best laptops for students"},
      {"Top 10 Gifts for Dad in 2025", "top 10 gifts for dad"},
      {"30 Days of Gratitude", "30 days of gratitude"},
      {"5 Feet in CM", "5 feet in cm"},
      {"10 Minute Meals", "10 minute meals"},
      {"What Is Ketosis?", "ketosis"},
      {"Why Do Cats Purr?", "cats purr"},
      {"The Ultimate Guide to Sourdough Baking for Beginners at Home",
       "sourdough baking for beginners at"},
      {"1 Cup of Coffee a Day", "1 cup of coffee a"},
      {"A Guide to Rome", "rome"},
      {"cheap flights to the", "cheap flights to"},
      {"The Best of the Best", "the best of the best"},
      {"Summer Dresses - 2026 Edition", "summer dresses"},
      {"", ""},
      {"    ", ""},
      {"Crème Brûlée at Home", "crème brûlée at home"},
      {"Ünïcödé 😀 Party Ideas", "ünïcödé 😀 party ideas"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::derive_focus_keyphrase(c.input), c.expected) << c.input;
}

TEST(DeriveFocusKeyphrase, WordLimitAndLanguages) {
  EXPECT_EQ(cw::derive_focus_keyphrase("Dog Puns", {.max_words = 0}), "");
  EXPECT_EQ(cw::derive_focus_keyphrase("Dog Puns", {.max_words = -2}), "");
  EXPECT_EQ(
      cw::derive_focus_keyphrase("How to Make Money Online Fast and Easy Today", {.max_words = 3}),
      "make money online");
  // An empty language is English; "EN" is not (the comparison is exact).
  EXPECT_EQ(cw::derive_focus_keyphrase("How to Bake Bread", {.lang = ""}), "bake bread");
  EXPECT_EQ(cw::derive_focus_keyphrase("How to Bake Bread", {.lang = "EN"}), "how to bake bread");
  EXPECT_EQ(cw::derive_focus_keyphrase("Wie man Geld verdient: Ein Leitfaden 2026", {.lang = "de"}),
            "wie man geld verdient");
  EXPECT_EQ(cw::derive_focus_keyphrase("Wie man Geld verdient im Jahr 2026 schnell und einfach",
                                       {.lang = "de"}),
            "wie man geld verdient im");
  EXPECT_EQ(cw::derive_focus_keyphrase("Как заработать деньги в интернете 2026", {.lang = "ru"}),
            "Как заработать деньги в интернете");
  EXPECT_EQ(cw::derive_focus_keyphrase("ÉTÉ À PARIS 2025", {.lang = "fr"}), "été à paris");
  EXPECT_EQ(cw::derive_focus_keyphrase("東京 ラーメン 2025年", {.lang = "ja"}),
            "東京 ラーメン 2025年");
}

TEST(ProseKeywordPhrase, ReadsMidSentence) {
  const std::vector<TextCase> cases = {
      {"How to Make Money Online?", "making Money Online"},
      {"What Is Ketosis?", "Ketosis"},
      {"Which Laptop Should I Buy?", "Laptop Should I Buy"},
      {"What to Eat Before a Run", "Eat Before a Run"},
      {"10 Best Laptops for Students", "best Laptops for Students"},
      {"Great Wall of China", "great Wall of China"},
      {"Top 10 Gifts", "top 10 Gifts"},
      {"The Best Pizza - Ranked", "the Best Pizza"},
      {"Best Pizza: Top Picks", "best Pizza"},
      {"How to", "How to"},
      {": Something", ": Something"},
      {"45 prayers for the future", "prayers for the future"},
      {"2026 Best Laptops", "2026 Best Laptops"},
      {"100% Cotton Shirts", "100% Cotton Shirts"},
      {"Meeting at 10:30", "Meeting at 10:30"},
      {"Step-by-Step Knitting", "Step-by-Step Knitting"},
      {"", ""},
      {"  ?!  ", "?!"},
      {"How to Écrire Français", "écriring Français"},
      {"Привет мир?", "Привет мир"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::prose_keyword_phrase(c.input), c.expected) << c.input;
}

// The leading count leaves the phrase whole or not at all: a number in
// groups of three is one number of more than three digits and stays, as
// "2026" does; a number word after the digits goes with them; digits joined
// to a word are part of it.
TEST(ProseKeywordPhrase, ANumberIsNeverCutInside) {
  const std::vector<TextCase> cases = {
      {"10 000 steps a day", "10 000 steps a day"},
      {"1 000 prayers for peace", "1 000 prayers for peace"},
      {"1,000 prayers for peace", "1,000 prayers for peace"},
      {"2 hundred dog names", "dog names"},
      {"3 dozen cookie recipes", "cookie recipes"},
      {"30-day fitness challenge", "30-day fitness challenge"},
      {"90s party ideas", "90s party ideas"},
      {"12 tips for sleep", "tips for sleep"},
      {"50 + ideas", "ideas"},
      {"100+ Dog Puns", "100+ Dog Puns"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::prose_keyword_phrase(c.input), c.expected) << c.input;
}

// The mid-sentence phrase keeps a count joined to its counter, a number in
// words and a measure as written.
TEST(ProseKeywordPhrase, KeepsCountersAndNumberWords) {
  const std::vector<TextCase> cases = {
      {"100\u500B\u306E\u540D\u8A00", "100\u500B\u306E\u540D\u8A00"},  // 100個の名言
      {"30\u65E5\u9593\u3067\u75E9\u305B\u308B\u65B9\u6CD5",
       "30\u65E5\u9593\u3067\u75E9\u305B\u308B\u65B9\u6CD5"},
      {"10\uAC00\uC9C0 \uBC29\uBC95", "10\uAC00\uC9C0 \uBC29\uBC95"},  // 10가지 방법
      {"one hundred things to do", "one hundred things to do"},
      {"1\u2019000 prayers for peace", "1\u2019000 prayers for peace"},
      {"12 tips for sleep", "tips for sleep"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::prose_keyword_phrase(c.input), c.expected) << c.input;
}

TEST(Gerunds, BothDirections) {
  const std::vector<TextCase> to = {
      {"make", "making"}, {"bake", "baking"}, {"agree", "agreeing"}, {"ski", "skiing"},
      {"Make", "Making"}, {"dye", "dyeing"},  {"see", "seeing"},     {"walk", "walking"},
      {"run", "running"}, {"toe", "toeing"},
  };
  for (const auto& c : to) EXPECT_EQ(cw::to_gerund(c.input), c.expected) << c.input;
  const std::vector<TextCase> from = {
      {"making", "make"},     {"Making", "make"},   {"hiking", "hike"}, {"freeing", "free"},
      {"swimming", "swimme"}, {"ceiling", "ceile"}, {"sing", "sing"},   {"thing", "thing"},
      {"aging", "aging"},     {"RUNNING", "run"},   {"Walk", "walk"},
  };
  for (const auto& c : from) EXPECT_EQ(cw::degerund(c.input), c.expected) << c.input;
}

// ---- slugs ----------------------------------------------------------------

TEST(Slugify, AsciiOnlyNoFolding) {
  const std::vector<TextCase> cases = {
      {"Crème Brûlée Recipe", "cr-me-br-l-e-recipe"},
      {"<b>Hello</b> World", "hello-world"},
      {"Hello<br>World", "helloworld"},
      {"  --Hello,   World!--  ", "hello-world"},
      {"!!!", ""},
      {"", ""},
      {"Привет", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::slugify(c.input), c.expected) << c.input;
  const std::string long_text = repeat("abcdefghi ", 12);  // 120 characters
  const std::string slug = cw::slugify(long_text);
  EXPECT_LE(slug.size(), 80u);
  EXPECT_EQ(slug, repeat("abcdefghi-", 7) + "abcdefghi");  // 79 characters, cut at a hyphen
}

TEST(SmartSlug, EnglishDerivesKeyphrase) {
  struct Case {
    std::string topic;
    cw::SmartSlugOptions opts;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Decoding Eye Itching Superstition and Spiritual Meaning",
       {},
       "eye-itching-superstition-spiritual-meaning"},
      {"How to Make Money Online in 2026: A Complete Guide", {}, "make-money-online"},
      {"10 Best Laptops for Students", {}, "best-laptops-students"},
      {"How to Cook Rice in 2026", {}, "cook-rice"},
      {"How to Walk Your Dog", {}, "walk-dog"},
      {"Dog Puns",
       {.keyphrase = "Best Dog Puns for Kids of All Ages Ever Written"},
       "best-dog-puns-for-kids-of-all-ages-ever-written"},
      {"The Best of the Best", {}, "best-best"},
      // The derived keyphrase is only stop words: the whole topic is used.
      {"Is This for You", {}, "is-this-for-you"},
      {"Understanding Crème Brûlée Secrets", {}, "creme-brulee-secrets"},
      {"Cómo hacer pan en casa", {.lang = "es"}, "como-hacer-pan-casa"},
      {"de la en", {.lang = "es"}, "de-la-en"},
      {"Für die Familie im Garten", {.lang = "de"}, "familie-garten"},
      {"日本語の記事タイトル、テスト", {.lang = "ja"}, "日本語の記事タイトル-テスト"},
      {"Как стать богаче за год и без риска", {.lang = "ru"}, "как-стать-богаче-за-год-и"},
      // Six words, but the percent-encoded form of the sixth would pass the 200
      // characters WordPress keeps: the slug ends at the hyphen before it.
      {"Как заработать деньги в интернете быстро и легко",
       {.lang = "ru"},
       "как-заработать-деньги-в-интернете"},
      {"", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::smart_slug(c.topic, c.opts), c.expected) << c.topic;
}

// ---- meta descriptions ----------------------------------------------------

TEST(BuildMetaDescription, FirstParagraphWholeSentences) {
  struct Case {
    std::string content, keyphrase, expected;
  };
  const std::string a_words = "A" + repeat(" word", 40) + ".";  // 202 characters, one sentence
  const std::string no_blank = repeat("x", 200);
  const std::vector<Case> cases = {
      {"", "", ""},
      {"<p>   </p><p>Later text.</p>", "", ""},
      {"<div>No paragraph here, just text.</div>", "", "No paragraph here, just text."},
      {"<pre>code</pre><P class=\"lead\">Real text.</P>", "", "Real text."},
      {"<p>Dog puns are great. They make people laugh!</p>", "dog puns",
       "Dog puns are great. They make people laugh!"},
      {"<p>Short one. Another sentence here! Third? yes.</p>", "dog puns",
       "Dog puns: Short one. Another sentence here! Third? yes."},
      {"<p>" + a_words + "</p>", "", "A" + repeat(" word", 30) + "\u2026"},
      // With the lead-in no sentence fits: cut at the last blank, never inside a word.
      {"<p>" + a_words + "</p>", "dog", "Dog: A" + repeat(" word", 29) + "\u2026"},
      // A cut that ends at a word's end stays a plain cut at the limit.
      {"<p>A" + repeat(" word", 29) + " wor" + repeat(" word", 20) + ".</p>", "dog",
       "Dog: A" + repeat(" word", 29) + " wor"},
      // Text without blanks after the lead-in is cut hard at the limit.
      {"<p>" + no_blank + "</p>", "dog", "Dog: " + repeat("x", 150)},
      {"<p>" + no_blank + "</p>", "", repeat("x", 155) + "\u2026"},
      {"<p>Tom&amp;#039;s dogs &amp; cats&nbsp;are &quot;fun&quot;.</p>", "",
       "Tom's dogs & cats are &quot;fun&quot;."},
      {"<p>Use e.g. The best.</p>", "", "Use e.g. The best."},
      {"<p>It costs&#160;3.5 Million &rsquo;n more.</p>", "", "It costs 3.5 Million 'n more."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cw::build_meta_description(c.content, {.keyphrase = c.keyphrase}), c.expected)
        << c.content;
  EXPECT_EQ(unicode::length(cw::build_meta_description("<p>" + a_words + "</p>")), 152u);
}

// A recipe article opens with its jump link (or the link follows the
// introduction): the description is the prose, and a removed tag leaves no
// blank before the punctuation after it.
TEST(BuildMetaDescription, SkipsLinkOnlyParagraphsAndJoinsPunctuation) {
  const std::string jump = "<p><a href=\"#recipe\"><strong>Jump to Recipe</strong></a></p>\n";
  struct Case {
    std::string content, expected;
  };
  const std::vector<Case> cases = {
      {jump + "<p>This bread is <em>hard</em>. It keeps a week.</p>",
       "This bread is hard. It keeps a week."},
      {"<p><a href=\"https://x.test/more\">Read more</a></p><p>Soft <b>bread</b>, easy.</p>",
       "Soft bread, easy."},
      {"<p>Banana bread is <strong>easy</strong>!</p>" + jump, "Banana bread is easy!"},
      {"<p>See <a href=\"https://x.test\">this guide</a>; it helps.</p>",
       "Bread: See this guide; it helps."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cw::build_meta_description(c.content, {.keyphrase = "bread"}), c.expected)
        << c.content;
}

TEST(BuildMetaDescription, SentenceBoundaries) {
  EXPECT_EQ(cw::take_sentences("Use e.g. The best. Next one.", 10), "Use e.g.");
  EXPECT_EQ(cw::take_sentences("3.5 Million people. Then more.", 20), "3.5 Million people.");
  EXPECT_EQ(cw::take_sentences("Too long sentence.", 5), "");
  // Chinese sentences split at the ideographic full stop and join with a blank.
  EXPECT_EQ(cw::take_sentences("我喜欢猫。我也喜欢狗。", 100), "我喜欢猫。 我也喜欢狗。");
  EXPECT_EQ(cw::take_sentences("我喜欢猫。我也喜欢狗。", 6), "我喜欢猫。");
  // A full stop before a Cyrillic capital does not end a sentence.
  EXPECT_EQ(cw::take_sentences("Кошки. Собаки.", 8), "");
}

TEST(BuildMetaDescription, EllipsisPathAndTrailingPunctuation) {
  // Russian text is one sentence for the splitter: over the limit it is cut at a blank.
  std::string ru = repeat("Кошки любят спать. ", 12);
  std::string desc = cw::build_meta_description("<p>" + ru + "</p>");
  EXPECT_LE(unicode::length(desc), 155u);
  EXPECT_EQ(unicode::slice_from(desc, -1), "\u2026");
  EXPECT_EQ(unicode::slice_from(desc, -2), ".\u2026");
  // Separators before the ellipsis are removed.
  for (const std::string sep : {",", ";", ":", "\u2014", "-"}) {
    const std::string text = repeat("abcd" + sep + " ", 40);
    const std::string d = cw::build_meta_description("<p>" + text + "</p>", {.max_len = 23});
    EXPECT_EQ(d, "abcd" + sep + " abcd" + sep + " abcd\u2026") << sep;
  }
  // Astral-plane characters count once.
  const std::string emoji = repeat("😀", 10) + " tail words here";
  EXPECT_EQ(cw::build_meta_description("<p>" + emoji + "</p>", {.max_len = 12}),
            repeat("😀", 10) + "\u2026");
}

TEST(TextRules, InvalidUtf8NeverThrows) {
  const std::string bad = "Understanding \xff\xfe caf\xc3 titles: a complete guide \xe2\x80";
  EXPECT_NO_THROW({
    cw::clean_title(bad);
    cw::detemplate_title(bad);
    cw::maybe_add_question_mark(bad);
    cw::title_drops_keyword(bad, bad);
    cw::derive_focus_keyphrase(bad);
    cw::derive_focus_keyphrase(bad, {.lang = "ru"});
    cw::prose_keyword_phrase(bad);
    cw::degerund(bad);
    cw::slugify(bad);
    cw::smart_slug(bad);
    cw::smart_slug(bad, {.lang = "hi"});
    cw::build_meta_description("<p>" + bad + "</p>", {.keyphrase = bad});
  });
  EXPECT_EQ(cw::smart_slug(bad), "caf-titles");
}
