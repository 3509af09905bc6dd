// The matching key, the similarity ratio (against a reference table of the
// gestalt ratio) and the duplicate search (fast path against the plain one).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "lists/corpus.h"
#include "support/json_io.h"
#include "support/unicode.h"
#include "test_env.h"

namespace {

std::u32string U(const std::string& s) { return unicode::to_u32(s); }

TEST(CorpusNormalize, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"12. Best dog ever!", "best dog ever"},
      {"3-year-old pup", "year old pup"},
      {"7.5 reasons", "5 reasons"},
      {"2. 3. nested", "3 nested"},
      {"1st place pup", "1st place pup"},
      {"  10) Paws & Claws: the end  ", "paws claws the end"},
      {"Café Olé_Time!!", "café olé_time"},
      {"12. Purr-fect timing!", "purr fect timing"},
      {"Don't", "don t"},
      {"!!!", ""},
      {"", ""},
      {"   ", ""},
      {"4 : spaced mark", "spaced mark"},
      {"5 no mark here", "5 no mark here"},
      // Unicode: full lower-case mapping, other scripts' letters and digits
      // are word characters, no-break and ideographic spaces are blanks.
      {"STRASSE Grüße", "strasse grüße"},
      {"ΣΟΦΊΑ και Λόγος", "σοφία και λόγος"},
      {"Собака — лучший друг!", "собака лучший друг"},
      {"\xD9\xA3) عنصر", "عنصر"},  // Arabic-Indic digit three as list number
      {"\xE2\x80\xAF"
       "6.\xC2\xA0"
       "Dog\xC2\xA0\xC2\xA0"
       "days",
       "dog days"},  // narrow and plain no-break spaces
      {"犬　と　猫。", "犬 と 猫"},
      {"Paws 🐾 and claws", "paws and claws"},   // a symbol is no word character
      {"e\xCC\x81t\xC3\xA9", "e t\xC3\xA9"},    // a combining mark is no word character
      {"Ⅻ. roman numeral", "ⅻ roman numeral"},  // a letter number is no decimal digit
  };
  for (const Case& c : cases) EXPECT_EQ(corpus::normalize(c.in), c.out) << c.in;
}

TEST(CorpusNormalize, Dedupable) {
  EXPECT_TRUE(corpus::is_dedupable("12. Best dog ever!"));  // 13 characters
  EXPECT_TRUE(corpus::is_dedupable("3-year-old pup"));      // 12
  EXPECT_FALSE(corpus::is_dedupable("7.5 reasons"));        // 9
  EXPECT_FALSE(corpus::is_dedupable("abcdefghijk"));        // 11
  // Counted in code points, not bytes: 12 Cyrillic letters, 24 bytes.
  EXPECT_TRUE(corpus::is_dedupable("абвгдеёжзийк"));
  EXPECT_FALSE(corpus::is_dedupable("абвгдеёжзий"));
}

// The table was written by tests/lists/data/gen_ratio_table.py with difflib.
TEST(CorpusRatio, MatchesTheGestaltTable) {
  std::ifstream in(std::string(TORVANE_TEST_DATA) + "/ratio_table.json", std::ios::binary);
  ASSERT_TRUE(in) << "ratio_table.json is missing";
  std::stringstream ss;
  ss << in.rdbuf();
  Json rows = json_io::parse(ss.str());
  ASSERT_GT(rows.size(), 300u);
  std::size_t long_b = 0;
  for (const Json& row : rows) {
    const std::string a = row["a"].get<std::string>(), b = row["b"].get<std::string>();
    const std::u32string ua = U(a), ub = U(b);
    if (ub.size() >= 200) ++long_b;
    EXPECT_EQ(corpus::matching_characters(ua, ub), row["m"].get<std::size_t>()) << a << " | " << b;
    // Bit for bit: the ratio is 2.0 * M / (len(A) + len(B)) in doubles.
    EXPECT_EQ(corpus::similarity_ratio(ua, ub), row["ratio"].get<double>()) << a << " | " << b;
    // The bounds the fast search relies on.
    EXPECT_LE(row["m"].get<std::size_t>(), corpus::detail::lcs_length(ua, ub));
  }
  EXPECT_GT(long_b, 40u);
}

TEST(CorpusRatio, KnownPairs) {
  EXPECT_EQ(corpus::matching_characters(U"feeling a bit husky today",
                                        U"i m feeling a little husky today"),
            24u);
  const std::string a =
      "lord grant me the strength to face this day with courage and grace help me to love those "
      "around me with patience and kindness and guide my steps along the path you have set before "
      "me so that i may serve you well in all things amen";
  const std::string b =
      "dear god grant me the strength to meet each day with courage and grace help me to love "
      "those around me with patience and kindness and guide my steps along the road you have laid "
      "out for me so that i may honour you in all things amen";
  EXPECT_EQ(corpus::matching_characters(U(a), U(b)), 2u);
  EXPECT_NEAR(corpus::similarity_ratio(a, b), 4.0 / 462.0, 1e-12);
  EXPECT_EQ(corpus::similarity_ratio(std::string_view(""), std::string_view("")), 1.0);
}

// ---------------------------------------------------------------------------

struct Corpus {
  std::vector<std::string> stored;
  std::vector<std::string> candidates;
};

// Word-like texts over a tiny vocabulary, so that the cheap bounds pass often
// and the full ratio decides; near copies, long texts and a little non-ASCII.
Corpus random_corpus(std::mt19937& rng, std::size_t n_stored, std::size_t n_cand) {
  static const char* vocab[] = {"dog",  "cat",   "paw",  "bark",  "fur", "pup",  "tail",
                                "woof", "treat", "ruff", "happy", "day", "best", "friend",
                                "café", "größe", "犬",   "a",     "i",   "of"};
  auto text = [&](std::size_t min_len, std::size_t max_len) {
    std::size_t target = std::uniform_int_distribution<std::size_t>(min_len, max_len)(rng);
    std::string s;
    while (unicode::length(s) < target) {
      if (!s.empty()) s += ' ';
      s += vocab[rng() % std::size(vocab)];
    }
    return s;
  };
  auto mutate = [&](std::string s) {
    std::u32string u = U(s);
    int edits = static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !u.empty(); ++e) {
      std::size_t p = rng() % u.size();
      switch (rng() % 3) {
        case 0: u[p] = U"abcdefg "[rng() % 8]; break;
        case 1: u.insert(u.begin() + static_cast<long>(p), U'x'); break;
        default: u.erase(p, 1);
      }
    }
    return unicode::to_utf8(u);
  };
  Corpus c;
  for (std::size_t i = 0; i < n_stored; ++i) {
    std::size_t r = rng() % 100;
    c.stored.push_back(r < 8 ? text(200, 300) : r < 10 ? text(0, 11) : text(12, 120));
  }
  for (std::size_t i = 0; i < n_cand; ++i) {
    std::size_t r = rng() % 100;
    std::string s;
    if (r < 25) s = mutate(c.stored[rng() % c.stored.size()]);
    else if (r < 30) s = c.stored[rng() % c.stored.size()];
    else if (r < 40) s = text(200, 280);
    else s = text(5, 120);
    if (rng() % 4 == 0) s = "  " + std::to_string(rng() % 20) + ". " + s + "!";
    c.candidates.push_back(s);
  }
  return c;
}

TEST(CorpusFind, FastEqualsPlainOnRandomCorpora) {
  std::mt19937 rng(12345);
  std::size_t reported = 0, total = 0;
  for (int round = 0; round < 8; ++round) {
    Corpus c = random_corpus(rng, 40 + rng() % 300, 30 + rng() % 50);
    for (double t : {0.75, 0.62, 0.9, 0.5}) {
      auto plain = corpus::detail::find_duplicates_plain(c.stored, c.candidates, t);
      for (unsigned threads : {1u, 4u}) {
        auto fast = corpus::detail::find_duplicates_in(c.stored, c.candidates, t, threads);
        ASSERT_EQ(fast, plain) << "round " << round << " threshold " << t << " threads " << threads;
      }
      reported += plain.size();
      total += c.candidates.size();
    }
  }
  // The corpora exercise both outcomes.
  EXPECT_GT(reported, total / 10);
  EXPECT_LT(reported, total * 9 / 10);
}

// The bounds that skip pairs must never skip one that reaches the threshold:
// every pair is searched at exactly its own ratio (it must be found) and just
// above it (it must not be, unless another stored text reaches that), over
// lengths whose subsequence bound takes one, two and more words and whose
// band of diagonals is narrow and wide, with non-ASCII text and candidates of
// 200 characters or more (popular characters).
TEST(CorpusFind, FastEqualsPlainAtEachPairsOwnRatio) {
  std::mt19937 rng(2468);
  static const char* vocab[] = {"dog", "cat", "paw", "bark", "fur", "pup", "tail", "woof",
                                "treat", "ruff", "happy", "day", "café", "größe", "犬", "a"};
  auto text = [&](std::size_t target) {
    std::string s;
    while (unicode::length(s) < target) {
      if (!s.empty()) s += ' ';
      s += vocab[rng() % std::size(vocab)];
    }
    return s;
  };
  auto mutate = [&](const std::string& s, int edits) {
    std::u32string u = U(s);
    for (int e = 0; e < edits && !u.empty(); ++e) {
      std::size_t p = rng() % u.size();
      switch (rng() % 3) {
        case 0: u[p] = U"abcdefg é"[rng() % 9]; break;
        case 1: u.insert(u.begin() + static_cast<long>(p), U'x'); break;
        default: u.erase(p, 1);
      }
    }
    return unicode::to_utf8(u);
  };
  std::size_t checked = 0;
  for (std::size_t length : {12u, 20u, 40u, 63u, 64u, 65u, 100u, 128u, 129u, 160u, 199u, 200u,
                             230u, 256u, 300u}) {
    for (int k = 0; k < 10; ++k) {
      const std::string stored = text(length);
      // Edits spread out, or piled up at one end, which puts the matching
      // blocks on the outermost diagonal the threshold allows.
      const std::size_t n = 1 + rng() % (length / 4 + 2);
      std::string cand;
      switch (k % 5) {
        case 0: cand = std::string(n, 'z') + stored; break;
        case 1: cand = stored + std::string(n, 'z'); break;
        case 2: cand = unicode::to_utf8(U(stored).substr(std::min(n, length - 1))); break;
        case 3: cand = unicode::to_utf8(U(stored).substr(0, length - std::min(n, length - 1))); break;
        default: cand = mutate(stored, static_cast<int>(n)); break;
      }
      const std::string norm = corpus::normalize(cand);
      if (!corpus::is_dedupable(cand) || norm == stored) continue;
      const double r = corpus::similarity_ratio(stored, norm);
      // Unrelated texts of nearby lengths around the pair.
      std::vector<std::string> corpus_texts = {stored};
      for (int n = 0; n < 12; ++n) corpus_texts.push_back(text(length * (60 + rng() % 80) / 100));
      for (double t : {r, std::nextafter(r, 2.0)}) {
        if (t > 1.0) continue;
        const auto plain = corpus::detail::find_duplicates_plain(corpus_texts, {cand}, t);
        for (unsigned threads : {1u, 3u})
          ASSERT_EQ(corpus::detail::find_duplicates_in(corpus_texts, {cand}, t, threads), plain)
              << stored << " | " << cand << " at " << t;
        if (t == r) {
          EXPECT_EQ(plain, (std::set<std::size_t>{0})) << stored << " | " << cand;
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 200u);
}

// A table of edge cases, each searched by the fast path and the plain one.
TEST(CorpusFind, FastEqualsPlainOnEdgeCases) {
  const std::string long_a(250, 'a');
  std::string long_mixed;
  for (int i = 0; i < 40; ++i) long_mixed += "grace and patience ";
  struct Case {
    std::vector<std::string> stored;
    std::vector<std::string> cands;
  };
  const Case cases[] = {
      {{""}, {"an item of some length"}},                        // empty stored text
      {{"", "an item of some length"}, {"An item of some length!"}},  // identical after normalising
      {{"an item of some length"}, {"an item of some lengths"}},  // one letter added
      {{"abcdefghijkl"}, {"abcdefghijkm"}},                      // 22 / 24 = 0.917
      {{"abcdefghijklmnop"}, {"abcdefghijkl"}},                  // 24 / 28: lengths apart
      {{"abcdefgh"}, {"abcdefghijklmnop"}},                      // 16 / 24 = 0.667
      {{"abcdefghijkl"}, {"lkjihgfedcba"}},                      // reversed: 1 match
      {{"собака лучший друг навсегда"}, {"Собака — лучший друг навсегда!"}},
      {{"犬と猫と鳥と魚のはなし"}, {"犬と猫と鳥と魚のはなしです"}},
      {{"paws 🐾 and claws together"}, {"paws and claws together"}},
      {{long_a}, {long_a + "b", std::string(240, 'a'), std::string(150, 'a')}},
      {{long_mixed}, {long_mixed.substr(0, 600), long_mixed.substr(19, 700) + "amen"}},
  };
  for (const Case& c : cases) {
    for (double t : {0.0, 0.5, 0.6666666666666666, 0.75, 0.9166666666666666, 0.95, 1.0}) {
      const auto plain = corpus::detail::find_duplicates_plain(c.stored, c.cands, t);
      EXPECT_EQ(corpus::detail::find_duplicates_in(c.stored, c.cands, t, 2), plain)
          << c.cands[0] << " at " << t;
    }
  }
  // The table's own ratios: at and just above them.
  EXPECT_EQ(corpus::detail::find_duplicates_in({"abcdefghijkl"}, {"abcdefghijkm"}, 22.0 / 24.0),
            (std::set<std::size_t>{0}));
  EXPECT_TRUE(corpus::detail::find_duplicates_in({"abcdefghijkl"}, {"abcdefghijkm"},
                                                 std::nextafter(22.0 / 24.0, 1.0))
                  .empty());
}

TEST(CorpusFind, PlainEqualsRatioAlone) {
  // The plain path's own two bounds, checked against the bare ratio.
  std::mt19937 rng(777);
  for (int round = 0; round < 4; ++round) {
    Corpus c = random_corpus(rng, 80, 40);
    auto plain = corpus::detail::find_duplicates_plain(c.stored, c.candidates, 0.75);
    std::set<std::size_t> bare;
    for (std::size_t i = 0; i < c.candidates.size(); ++i) {
      if (!corpus::is_dedupable(c.candidates[i])) continue;
      std::string n = corpus::normalize(c.candidates[i]);
      for (const std::string& s : c.stored) {
        if (s == n || corpus::similarity_ratio(s, n) >= 0.75) {
          bare.insert(i);
          break;
        }
      }
    }
    EXPECT_EQ(plain, bare);
  }
}

TEST(CorpusFind, EdgeThresholdsAndManyCharacters) {
  // Threshold 0 reports every dedupable candidate, 1 only equal texts; more
  // than 255 distinct characters share the last class without losing matches.
  std::vector<std::string> stored = {"", "short", "the quick brown fox"};
  std::u32string wide;
  for (char32_t c = 0x4E00; c < 0x4E00 + 400; ++c) wide.push_back(c);
  stored.push_back(unicode::to_utf8(wide));
  std::u32string near = wide;
  near[10] = U'x';
  near.erase(200, 3);
  // Very long texts, and character counts past 255 in one text.
  stored.push_back(std::string(70000, 'a'));
  stored.push_back(std::string(310, 'b'));
  std::vector<std::string> cand = {
      "the quick brown fox",  "the quick brown fix",        "tiny",
      unicode::to_utf8(near), "completely unrelated words", std::string(300, 'b')};
  for (double t : {0.0, 0.75, 0.99, 1.0}) {
    EXPECT_EQ(corpus::detail::find_duplicates_in(stored, cand, t, 3),
              corpus::detail::find_duplicates_plain(stored, cand, t))
        << t;
  }
  EXPECT_EQ(corpus::detail::find_duplicates_in(stored, cand, 0.0),
            (std::set<std::size_t>{0, 1, 3, 4, 5}));
  EXPECT_EQ(corpus::detail::find_duplicates_in(stored, cand, 0.75),
            (std::set<std::size_t>{0, 1, 3, 5}));
  EXPECT_THROW(corpus::detail::find_duplicates_in(stored, {"something else entirely"}, 1.5),
               corpus::CorpusError);
  // No near search needed (exact hit): the threshold is not looked at.
  EXPECT_EQ(corpus::detail::find_duplicates_in(stored, {"The quick brown fox!"}, 1.5),
            (std::set<std::size_t>{0}));
}

TEST(CorpusFind, AgainstTheStore) {
  testkit::TempHome home;
  EXPECT_TRUE(corpus::find_duplicates("", {"Feeling a bit Husky today!"}).empty());
  EXPECT_TRUE(corpus::find_duplicates("site", {}).empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".brenmoor_writer"));
  EXPECT_TRUE(corpus::find_duplicates("site", {"Feeling a bit Husky today!"}).empty());

  ASSERT_EQ(corpus::add_items("site", "kw", {"feeling a bit husky today", "abcdefghijk"}), 2);
  const std::vector<std::string> cands = {
      "I'm feeling a little Husky today", "Feeling a bit Husky today!", "Hi there",
      "Feeling a bit Husky today!",       "A completely different pun", "ABCDEFGHIJK"};
  EXPECT_EQ(corpus::find_duplicates("site", cands), (std::set<std::size_t>{0, 1, 3}));
  EXPECT_TRUE(corpus::find_duplicates("other", cands).empty());
}

TEST(CorpusDedupeWithin, KeepsFirstOfEachGroup) {
  const std::vector<std::string> in = {"Paws for thought today", "Paws for thought today!", "Hi",
                                       "Hi", "Totally different line here"};
  EXPECT_EQ(corpus::dedupe_within(in),
            (std::vector<std::string>{"Paws for thought today", "Hi", "Hi",
                                      "Totally different line here"}));
  EXPECT_EQ(
      corpus::dedupe_within({"I'm feeling a little Husky today", "Feeling a bit Husky today"}),
      (std::vector<std::string>{"I'm feeling a little Husky today"}));
  EXPECT_TRUE(corpus::dedupe_within({}).empty());
}

}  // namespace
