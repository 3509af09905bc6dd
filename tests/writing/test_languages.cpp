// Output languages and language-aware slugs.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/json_io.h"
#include "support/unicode.h"
#include "writing/custom_writer_seo.h"
#include "writing/languages.h"

namespace {

// Checks the language table, the prompt text that asks for an output language, and how a title
// becomes a slug within WordPress's length limit. Most tests walk a table of inputs and expected
// results, printing the input when a row fails. The slug tests follow the path of a title: accents
// are folded for Latin scripts, other characters become hyphens, and the result is cut first by
// code points and then by percent-encoded length. The helpers here rebuild the stored form
// independently, so the library's own length count can be checked against it.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A slug as WordPress stores it: every byte outside ASCII as "%" and two
// lower-case hexadecimal digits.
std::string percent_encode(std::string_view slug) {
  // The loop variable below must be unsigned: with a signed char, bytes from 0x80 up would be
  // negative and pass as ASCII. For "ж", bytes D0 B6, the high and low halves index this table and
  // give "%d0%b6".
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : slug) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

// Reverses WordPress's percent-encoding of a stored slug.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the percent sign, so an escape cut short at the end is copied as
    // it stands. After a full escape, i moves by two here and by one in the loop header.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

TEST(Languages, TableOrderAndScripts) {
  const auto& rows = languages::LANGUAGES();
  // Stops the test on a wrong size, because the fixed indexes below would read past the end of a
  // shorter table.
  ASSERT_EQ(rows.size(), 21u);
  std::string codes;
  for (const auto& r : rows) codes += std::string(r.code) + " ";
  EXPECT_EQ(codes, "en es fr de it pt nl pl tr id vi ur ar hi bn fa ru zh ja ko th ");
  EXPECT_EQ(rows[17].english_name, "Chinese (Simplified)");
  EXPECT_EQ(rows[17].native_name, "简体中文");
  EXPECT_EQ(rows[8].native_name, "Türkçe");
  // Index 10 is "vi", the last Latin-script row, so the table must keep its Latin languages ahead
  // of the others.
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].script, i <= 10 ? "latin" : "other") << rows[i].code;
}

TEST(Languages, IsLatin) {
  struct Case {
    std::string code;
    bool latin;
  };
  // Unknown and empty codes count as Latin. Case is ignored but spaces are not trimmed, so " ru"
  // is an unknown code and gives true.
  const std::vector<Case> cases = {{"vi", true},  {"tr", true},  {"xx", true},  {"", true},
                                   {"EN", true},  {"ZH", false}, {"ur", false}, {"ru", false},
                                   {" ru", true}, {"ja", false}};
  for (const auto& c : cases)
    EXPECT_EQ(languages::is_latin(c.code), c.latin) << "[" << c.code << "]";
}

TEST(Languages, ResolveLanguage) {
  struct Case {
    Json cfg, site;
    std::string expected;
  };
  // A known site language wins over the configured one. A blank, missing or unknown site code
  // falls back to the configuration, and then to "en". Codes are trimmed and lower-cased (" ES "
  // gives "es"), but a language name such as "French" is not turned into a code.
  const std::vector<Case> cases = {
      {{{"output_language", "fr"}}, {{"language", "de"}}, "de"},
      {{{"output_language", "fr"}}, {{"language", ""}}, "fr"},
      {{{"output_language", "fr"}}, {{"wp_site_url", "https://example.com"}}, "fr"},
      {{{"output_language", "fr"}}, Json::object(), "fr"},
      {Json::object(), {{"language", " ES "}}, "es"},
      {{{"output_language", "pt"}}, {{"language", "xx"}}, "pt"},
      {{{"output_language", "French (fr)"}}, Json::object(), "en"},
      {{{"output_language", "French"}}, Json::object(), "en"},
      {{{"output_language", " RU\n"}}, Json(), "ru"},
      {Json(), Json(), "en"},
      {Json::object(), Json::object(), "en"},
      {{{"output_language", 7}}, {{"language", nullptr}}, "en"},  // wrong types read as empty
  };
  for (const auto& c : cases)
    EXPECT_EQ(languages::resolve_language(c.cfg, c.site), c.expected)
        << c.cfg.dump() << " " << c.site.dump();
}

TEST(Languages, LanguageInstruction) {
  // No instruction is added for English or for an unknown code. " fr" counts as unknown because
  // this function does not trim, unlike resolve_language.
  for (const std::string code : {"en", "EN", "xx", "", " fr"})
    EXPECT_EQ(languages::language_instruction(code), "") << code;

  const std::string es = languages::language_instruction("es");
  EXPECT_EQ(
      es.rfind(
          "\n\nLANGUAGE REQUIREMENT: Write the ENTIRE article in Spanish (Español). Everything must be in "
          "Spanish: the title, ",
          0),
      0u);
  EXPECT_NE(
      es.find(
          "Use natural, fluent Spanish as a native writer would — not a word-for-word translation."),
      std::string::npos);
  EXPECT_TRUE(es.ends_with("Keep proper nouns, brand names, and code/URLs as-is."));

  const std::string fr = languages::language_instruction("Fr");
  EXPECT_NE(fr.find("in French (Français). Everything must be in French: "), std::string::npos);

  const std::string zh = languages::language_instruction("zh");
  EXPECT_NE(
      zh.find(
          "article in Chinese (Simplified) (简体中文). Everything must be in Chinese (Simplified): "),
      std::string::npos);
  EXPECT_NE(zh.find("fluent Chinese (Simplified) as a native"), std::string::npos);
  EXPECT_EQ(zh.find("\n", 2), std::string::npos);  // one paragraph after the two leading line feeds
}

TEST(Languages, StopwordsFor) {
  EXPECT_TRUE(languages::stopwords_for("nl").empty());
  EXPECT_TRUE(languages::stopwords_for("ru").empty());
  EXPECT_TRUE(languages::stopwords_for("xx").empty());
  // An empty code still gets a list with English words in it, while the unknown "xx" above gets
  // none.
  EXPECT_TRUE(languages::stopwords_for("").count("your"));
  EXPECT_TRUE(languages::stopwords_for("DE").count("für"));
  EXPECT_TRUE(languages::stopwords_for("fr").count("à"));
  // What the lists drive: a slug without the language's function words.
  struct Case {
    const char* lang;
    const char* topic;
    const char* slug;
  };
  // The German row loses "die", "der", "für" and "und". Dutch has an empty list, so "de" and
  // "voor" stay and only the accent in "ideeën" is folded.
  const Case cases[] = {
      {"de", "Die Geschichte der Stadt für Kinder und Eltern", "geschichte-stadt-kinder-eltern"},
      {"fr", "Les idées de cadeaux pour la fête des mères", "idees-cadeaux-fete-meres"},
      {"es", "Las mejores ideas para el cumpleaños de una mamá", "mejores-ideas-cumpleanos-mama"},
      {"it", "Le migliori idee per il compleanno della mamma", "migliori-idee-compleanno-mamma"},
      {"pt", "As melhores ideias para o aniversário da mãe", "melhores-ideias-aniversario-mae"},
      {"nl", "De beste ideeën voor de verjaardag", "de-beste-ideeen-voor-de-verjaardag"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(custom_writer::smart_slug(c.topic, {.lang = c.lang}), c.slug) << c.lang;
}

TEST(Slugs, FoldLatinAccents) {
  struct Case {
    std::string in, out;
  };
  // Compatibility forms are expanded too, so "½" becomes "1", a fraction slash and "2". The
  // letters ł, ø, æ and Đ have no Unicode decomposition and pass through unchanged.
  const std::vector<Case> cases = {
      {"Crème Brûlée", "Creme Brulee"},
      {"Straße", "Strasse"},
      {"ﬁve ½", "five 1⁄2"},
      {"Ｆｕｌｌ", "Full"},
      {"łøæ", "łøæ"},
      {"Đà Nẵng", "Đa Nang"},
  };
  for (const auto& c : cases) EXPECT_EQ(languages::fold_latin_accents(c.in), c.out) << c.in;
}

TEST(Slugs, UnicodeSlugLatin) {
  struct Case {
    std::string in, out;
  };
  // Whatever is still outside ASCII after folding acts as a separator, and separators at the ends
  // are dropped: "Łódź" gives "odz" and "Işık" gives "is-k". Tags vanish without leaving a
  // separator, hence "helloworld".
  const std::vector<Case> cases = {
      {"Crème Brûlée Recipe", "creme-brulee-recipe"},
      {"Straße & Co.", "strasse-co"},
      {"Łódź Travel Guide", "odz-travel-guide"},
      {"Đà Nẵng", "a-nang"},
      {"Işık", "is-k"},
      {"ﬁve ½ cups", "five-1-2-cups"},
      {"Ｆｕｌｌ", "full"},
      {"<b>Hello</b> World", "hello-world"},
      {"Hello<br>World", "helloworld"},
      {"!!! ???", ""},
      {"Привет, Мир!", ""},
      {"", ""},
      {"Emoji 😀 party", "emoji-party"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(languages::unicode_slug(c.in, {.latin = true}), c.out) << c.in;
}

TEST(Slugs, UnicodeSlugNative) {
  struct Case {
    std::string in, out;
  };
  // Native slugs keep letters of any script along with combining vowel signs, which Hindi words
  // need. Underscores, punctuation and emoji separate words.
  const std::vector<Case> cases = {
      {"Привет, Мир!", "привет-мир"},
      {"日本語のテキスト。", "日本語のテキスト"},
      {"मेरा नाम_क्या है?", "मेरा-नाम-क्या-है"},
      {"می\u200cخواهم", "می-خواهم"},  // zero-width non-joiner becomes a separator
      {"<b>Hello</b> World", "hello-world"},
      {"Hello<br>World", "helloworld"},
      {"--__--", ""},
      {"Ünïcödé 😀 Ωmega", "ünïcödé-ωmega"},
      {"𐐀𐐁 test", "𐐨𐐩-test"},    // astral-plane letters are letters and lower-cased
      {"𝐀𝐁𝐂 test", "𝐀𝐁𝐂-test"},  // mathematical letters have no lower case
  };
  for (const auto& c : cases)
    EXPECT_EQ(languages::unicode_slug(c.in, {.latin = false}), c.out) << c.in;
}

TEST(Slugs, TruncateAtWordBoundary) {
  struct Case {
    std::string slug;
    std::size_t max_len;
    std::string out;
  };
  // The cut looks for the last hyphen inside the first max_len characters. At 7 that is "abc-def",
  // whose last hyphen is at index 3, so "abc" remains although "def" was whole. At 8 the hyphen
  // after "def" is included and both words stay.
  const std::vector<Case> cases = {
      {"abc-def-ghi", 7, "abc"},
      {"abc-def-ghi", 11, "abc-def-ghi"},
      {"abc-def-ghi", 8, "abc-def"},
      {"abcdefghij", 4, "abcd"},
      {"-abcdef", 3, "-ab"},  // a hyphen at the very start does not count
      {"", 5, ""},
      {"при-вет-мир", 7, "при"},  // code points, not bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(languages::truncate_at_word_boundary(c.slug, c.max_len), c.out)
        << c.slug << " " << c.max_len;
}

TEST(Slugs, LengthLimits) {
  // 90 characters whose 80th falls inside a word: ends at the hyphen before it.
  const std::string latin = repeat("abcdefgh ", 10);
  // The hyphens sit at indexes 8, 17 and so on to 71 and 80. The first 80 characters end at index
  // 79, so the cut falls at 71 and leaves eight words.
  const std::string slug = languages::unicode_slug(latin, {.latin = true});
  EXPECT_EQ(slug, repeat("abcdefgh-", 7) + "abcdefgh");
  // A 100-letter Thai run with no separator is cut hard at 80 code points...
  const std::string thai = repeat("ก", 100);
  const std::string thai_slug = languages::unicode_slug(thai, {.latin = false, .max_len = 80});
  // ...and further, to 22 letters of 9 encoded characters each, so that the
  // 200 characters WordPress keeps of the encoded form hold it whole.
  EXPECT_EQ(thai_slug, repeat("ก", 22));
  // The word-boundary cut alone stops at 80 letters, so the shorter result above comes from the
  // separate limit on encoded length.
  EXPECT_EQ(languages::truncate_at_word_boundary(thai, 80), repeat("ก", 80));
}

TEST(Slugs, EncodedFormFitsWhatWordPressKeeps) {
  EXPECT_EQ(percent_encode("ab-ж"), "ab-%d0%b6");
  EXPECT_EQ(languages::wp_encoded_length("ab-ж"), 9u);
  EXPECT_EQ(languages::wp_encoded_length("😀"), 12u);

  struct Case {
    std::string text;
    bool latin;
  };
  // In the emoji row each emoji becomes a separator, so that slug is plain ASCII, "a-a-a" and so
  // on.
  const std::vector<Case> cases = {
      {repeat("मेरा नाम क्या है ", 8), false},  // Devanagari words, 3 bytes per letter
      {repeat("日本語", 40), false},         // no separators at all
      {repeat("привет мир ", 10), false},    // Cyrillic, 2 bytes per letter
      {repeat("😀a", 30), false},             // astral plane
      {repeat("word ", 30), true},
  };
  for (const auto& c : cases) {
    const std::string slug = languages::unicode_slug(c.text, {.latin = c.latin});
    const std::string encoded = percent_encode(slug);
    EXPECT_EQ(languages::wp_encoded_length(slug), encoded.size()) << c.text;
    EXPECT_LE(encoded.size(), languages::WP_SLUG_MAX_ENCODED) << c.text;
    EXPECT_LE(unicode::length(slug), 80u);
    EXPECT_TRUE(unicode::is_valid_utf8(slug)) << c.text;
    EXPECT_FALSE(slug.empty());
    EXPECT_NE(slug.back(), '-');
    // What WordPress stores, decoded, is the slug itself: nothing left for it to cut.
    EXPECT_EQ(percent_decode(encoded), slug);
  }
  // Cut at the last hyphen inside the budget when there is one.
  const std::string hindi = languages::unicode_slug(repeat("मेरा नाम क्या है ", 8), {.latin = false});
  // The added hyphen proves that the cut fell exactly at the end of a word.
  EXPECT_TRUE(repeat("मेरा-नाम-क्या-है-", 8).starts_with(hindi + "-"));
  // A slug that fits is never touched.
  EXPECT_EQ(languages::fit_encoded_length("привет-мир"), "привет-мир");
  // 33 letters take 198 encoded characters, the most that fit in 200.
  EXPECT_EQ(languages::fit_encoded_length(repeat("ж", 34)), repeat("ж", 33));  // 34 x 6 = 204
}
