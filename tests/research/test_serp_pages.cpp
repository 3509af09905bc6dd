// Competitor page extraction, word splitting and TF-IDF scoring.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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
  // Korean: particles on the function nouns 것, 수 and 등, and every
  // predicate in the formal polite style.
  for (const char* korean :
       {"것이", "것을", "수도", "등을", "있습니다", "중요합니다", "추천합니다"})
    EXPECT_TRUE(sc::is_stop_word(korean)) << korean;
  EXPECT_FALSE(sc::is_stop_word("강아지"));
  EXPECT_FALSE(sc::is_stop_word("니다"));
  const auto terms = sc::tfidf_terms({"Der Hund und die Katze spielen im Garten mit dem Ball.",
                                      "Die Katze und der Hund schlafen im Garten."},
                                     "", 10);
  for (const auto& t : terms) {
    EXPECT_NE(t, "und");
    EXPECT_NE(t, "der");
  }
  EXPECT_NE(std::find(terms.begin(), terms.end(), "katze"), terms.end());
}

// Real competitor pages, stored as their text (data/terms/<code>.txt: a line
// "keyword: ..." and then each page after a line "@@ <address>"), in every
// language that has a stop list: their top terms hold no function word of
// that language.
struct RealPages {
  std::string keyword;
  std::vector<std::string> pages;
};

RealPages real_pages(const std::string& code) {
  std::ifstream in(std::filesystem::path(TORVANE_TEST_DATA) / "terms" / (code + ".txt"));
  RealPages out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("keyword: ", 0) == 0) out.keyword = line.substr(9);
    else if (line.rfind("@@ ", 0) == 0) out.pages.emplace_back();
    else if (!out.pages.empty()) out.pages.back() += line + "\n";
  }
  return out;
}

// Function words of each language (pronouns, articles, particles,
// prepositions, conjunctions, auxiliaries and modals, common adverbs of
// degree, time and frequency; French and Italian elided forms end in an
// apostrophe and match the start of a word).
const std::map<std::string, std::string>& function_words() {
  static const std::map<std::string, std::string> m = {
      {"en",
       "the a an and or but if of to in on at by for with from as is are was were be been "
       "it its it's this that these those you your you'll he she they them their we our "
       "not no can could will would should may might must do does did have has had "
       "when where how what which who why so than then there here also just very too "
       "only even more most some any each every all about into after before often"},
      {"es",
       "el la los las un una unos de del al y o pero si no que en por para con sin sobre "
       "entre hasta hacia desde durante después antes cuando cuándo donde dónde como "
       "cómo qué quien cada siempre tanto tan muy más menos ya también aún así ahora "
       "aquí allí este esta estos estas ese esa eso su sus mi tu se le les lo me te "
       "nos es son era fue ha han hay está están ser estar puede pueden debe todo todos"},
      {"fr",
       "le la les un une des de du au aux et ou mais si ne pas que qui qu' l' d' n' s' "
       "j' c' m' t' dans sur sous avec sans pour par en après avant pendant depuis "
       "hors chez vers entre ainsi aussi alors donc car puis encore déjà toujours "
       "jamais souvent quand comment pourquoi il elle ils elles on nous vous je tu "
       "son sa ses leur leurs ce cet cette ces est sont a ont être avoir fait faire "
       "peut doit faut très plus moins bien tout tous chaque"},
      {"de",
       "der die das den dem des ein eine einen einem einer und oder aber wenn als wie "
       "dass ob weil denn nicht kein keine mit von zu zum zur bei nach vor aus auf an "
       "in im für über unter ohne gegen zwischen während ich du er sie es wir ihr man "
       "sein seine ihre ihr sich ist sind war waren hat haben hatte wird werden wurde "
       "kann können muss müssen soll sollte will noch schon sehr auch nur so dann "
       "hier dort immer oft viel mehr alle"},
      {"it",
       "il lo la i gli le un una uno di del della dei delle al alla ai e o ma se non "
       "che chi in nel nella con da dal per tra su sul dopo prima senza l' un' dell' "
       "all' nell' d' c' suo sua suoi sue loro lui lei noi voi mi ti ci si ne è sono "
       "sia essere avere aver ha hanno fa fare fatto faccia può possono deve bisogna "
       "solo né stesso molto più meno tutto ogni quando dove perché così anche ancora "
       "già sempre mai poi quindi appena proprio propri"},
      {"pt",
       "o a os as um uma de do da dos das no na nos nas ao e ou mas se não que em por "
       "para com sem sobre até entre após antes depois desde durante quando onde como "
       "sempre ainda já mais menos muito bem também só seu sua seus suas ele ela eles "
       "elas você isso isto este esta esse essa é são foi ser estar está ter tem pode "
       "podem deve todo cada mesmo"},
      {"nl",
       "de het een en of maar als dat die dit deze niet geen van in op aan met voor "
       "door naar bij uit over om tot te ik je jij jou jouw hij zij ze we wij hem haar "
       "hun ons zich is zijn was waren heeft hebben had wordt worden kan kunnen moet "
       "moeten wil zal zou er daar hier dan toen dus want omdat ook nog al iets niets "
       "alles wel zo hoe wat wie waar wanneer"},
      {"pl",
       "i w z na do od po o u za przez przy dla pod nad przed między a ale lub albo "
       "czy że jak jako gdy kiedy gdzie co to ten ta te tym tego tej który która które "
       "się on ona ono oni go jego jej ich mu im nam nas jest są był była było będzie "
       "ma mają może można musi możesz nie tak też także tylko już jeszcze nawet poza "
       "bardzo więc jednak jeśli każdy swój swoje"},
      {"tr",
       "ve veya ile de da ki mi için gibi kadar sonra önce göre ama fakat ancak çünkü "
       "eğer değil bir bu şu o onu ona onun bunu buna bunlar onlar her bazı bütün tüm "
       "çok az daha en hiç ben sen biz siz kendi olan olarak olur var yok ise sık "
       "sırasında"},
      {"id",
       "dan atau di ke dari pada untuk dengan oleh dalam yang ini itu adalah tidak "
       "bukan juga akan sudah telah belum masih harus dapat bisa saya kamu anda dia ia "
       "kita kami mereka nya seperti setiap beberapa semua setelah sebelum ketika saat "
       "jika karena agar sehingga tetapi namun sangat lebih paling menjadi membuat"},
      {"vi",
       "và là của có không được cho với các những một này đó thì mà để khi trong trên "
       "đến từ theo sẽ đã đang cũng rất nếu hoặc nào chúng mình bạn tôi họ nó thể cần "
       "việc như vì nên rằng lại ra vào sau trước hơn chỉ đều vẫn gì"},
      {"ur",
       "اور کا کی کے کو میں سے نے پر تک ہے ہیں تھا تھی تھے ہو ہوں ہی بھی نہیں نہ یہ وہ "
       "اس ان جو جس جب تب کہ کیا یا اگر لیکن تو پھر ایک آپ اپنے اپنا اپنی ہم تم کچھ "
       "صرف سکتے سکتا سکتی کرتے کرتا کرنے کرنا دیا جاتا جاتی گا گی گے ہوتا ہوتی ہوتے طرح "
       "طور لیے لئے ساتھ بعد پہلے کسی کوئی اکثر"},
      {"ar",
       "و في من إلى على عن مع أن إن أو ثم لا لم لن ما هذا هذه ذلك تلك التي الذي الذين "
       "هو هي هم كان كانت يكون قد لقد كل بعض بين عند قبل بعد حتى إذا لكن كما كيف أين "
       "متى مما منه منها فيه فيها له لها يزال يمكن يجب غير فقط أيضا هناك"},
      {"hi",
       "और का की के को में से पर है हैं था थी थे हो भी ही तो न नहीं यह वह ये वे इस उस "
       "इन उन जो कि या एक लिए तक आप अपने अपना अपनी मैं हम कुछ कोई किसी सकता सकती "
       "सकते चाहे जब तब अगर लेकिन क्योंकि इसलिए होता होती होते होने करना करने किया "
       "बहुत साथ बाद पहले"},
      {"bn",
       "এবং ও বা অথবা কিন্তু তবে যদি তাই এই সেই যে যা কি কী না নয় নেই আছে ছিল হয় "
       "হবে হতে হলে হয়েছে তা তার তাকে তাদের তারা সে তিনি আমি আমরা আপনি আপনার একটি "
       "এক থেকে জন্য নিয়ে পরে আগে সাথে মধ্যে করে করা করার করতে যেতে খুব আরও শুধু "
       "কেবল প্রতি পর্যন্ত যাদের পারে"},
      {"fa",
       "و در به از با برای را که این آن است بود شد شود می نمی هم یا اما اگر تا پس بعد "
       "قبل بین روی یک یکی من تو او ما شما آنها خود همه هر باید باشد کند کنند کنید "
       "کردن دارد دارند نیز خیلی بسیار فقط اینکه"},
      {"ru",
       "и в во не на с со что как а но да или ли же бы то это этот эта эти все всё он "
       "она они оно мы вы я его её ее их им ему к ко по за из у о об от до для при "
       "без под над через после перед между можно нужно надо может был была было "
       "были есть будет быть каждый каждого свои свой который которые также тоже "
       "уже ещё еще очень только даже когда где если чтобы обычно"},
      {"zh",
       "的 了 和 是 在 也 有 与 及 或 就 都 而 这 那 我 你 他 她 它 我们 你们 他们 它们 "
       "一个 一些 可以 可能 需要 应该 不要 没有 不是 就是 还是 或者 以及 而且 但是 因为 "
       "所以 如果 虽然 然后 为了 通过 已经 非常 什么 怎么 如何 让 把 被 给 对 从 到 为 "
       "很 会 能 要 不 吗 呢 吧 着 过 等 之 其 以免 每次"},
      {"ja",
       "の に は を が と で も や から まで より へ です ます ました ません せん でしょう "
       "する して した します しない こと もの ため よう これ それ この その など また "
       "ので のに けど でも だけ って たり たら そのため にし ことに すぐ すると できる "
       "ながら として という とても もっと とき られる れる たい"},
      {"ko",
       "그 이 저 것 수 등 및 또는 그리고 하지만 그래서 에서 으로 에게 을 를 은 는 가 의 "
       "에 와 과 도 만 있습니다 합니다 입니다 됩니다 없습니다 있어요 해요 있는 없는 하는 "
       "되는 있다 하다 되다 것이 것을 것은 것도 수도 수는 수가 등을 등이 등의 가장 더 "
       "잘 또 또한 때문에 위해 통해 대한 같은 너무 매우 아주 모든 우리 자주 자신의"},
      {"th",
       "และ ที่ ของ ใน เป็น มี ได้ ให้ ไป จะ ว่า กับ การ ความ แต่ หรือ ก็ ไม่ นี้ นั้น "
       "อยู่ คือ แล้ว เพื่อ จาก โดย ถ้า หาก เมื่อ ซึ่ง อย่าง ต้อง ควร ทำ มา ยัง ด้วย "
       "คุณ เรา เขา ผม ฉัน ครับ ค่ะ นะ สำหรับ ไว้ พวก เฉพาะ เรื่อง สิ่ง"},
  };
  return m;
}

// A function word of the language in a term: one of its words, or a French
// or Italian elided form at the start of one.
std::string function_word_in(const std::string& term, const std::string& list) {
  std::istringstream in(list);
  std::vector<std::string> function;
  for (std::string w; in >> w;) function.push_back(w);
  for (const std::string& w : sc::words(term))
    for (const std::string& f : function)
      if (f.back() == '\'' ? w.rfind(f, 0) == 0 : w == f) return f;
  return "";
}

// Each language with a stop list has real pages of its own, and their top
// terms are content words.
TEST(TfIdf, RealPagesOfEveryLanguageLeadWithContentWords) {
  for (const std::string& code : sc::stop_list_languages()) {
    const RealPages real = real_pages(code);
    ASSERT_GE(real.pages.size(), 3u) << code << ": no stored real pages";
    ASSERT_TRUE(function_words().count(code)) << code << ": no function words to test with";
    const auto terms = sc::tfidf_terms(real.pages, real.keyword, 20);
    EXPECT_GE(terms.size(), 10u) << code;
    for (const auto& t : terms) {
      const std::string f = function_word_in(t, function_words().at(code));
      EXPECT_EQ(f, "") << code << ": the top term \"" << t << "\" holds the function word";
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
