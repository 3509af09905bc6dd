/*
 * Pins how rx patterns search, replace and split text, with Unicode character classes by default
 * and offsets counted in bytes. Tables of cases feed two parameterised tests, one for searches and
 * one for templates, and the remaining tests cover calls that need more than one result. A Regex
 * produces Match objects, which keep the compiled pattern alive. cached() and PatternCache share
 * compiled patterns between callers and threads, with pattern and flags together as the key.
 * Searches that grow too costly and malformed UTF-8 must end quietly, while a bad pattern or
 * template throws.
 */
#include "support/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The brackets make empty pieces visible: "" and "a" give "[][a]".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += "[" + p + "]";
  return out;
}

// Spans of every match as "start-end;" in byte offsets.
std::string spans(const rx::Regex& re, std::string_view text) {
  std::string out;
  for (const auto& m : re.finditer(text))
    out += std::to_string(m.start()) + "-" + std::to_string(m.end()) + ";";
  return out;
}

// One search and its first match. The text is a C string and ends at its first NUL, so texts with
// NUL bytes need a test of their own.
struct SearchCase {
  const char* pattern;
  unsigned flags;
  const char* text;
  // A null pointer differs from "", which would stand for a match of length zero.
  const char* found;  // nullptr: no match
};

class RegexSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(RegexSearch, FindsTheExpectedMatches) {
  const auto& c = GetParam();
  auto m = rx::Regex(c.pattern, c.flags).search(c.text);
  if (!c.found) {
    // The streamed part runs only when the check fails, so m->str() is not reached on an empty
    // result.
    EXPECT_FALSE(m.has_value()) << c.pattern << " on " << c.text << " found " << m->str();
  } else {
    // Stops the test here on no match, because the next line dereferences the result.
    ASSERT_TRUE(m.has_value()) << c.pattern << " on " << c.text;
    EXPECT_EQ(m->str(), c.found) << c.pattern;
  }
}

// Each row gives the leftmost match. The ASCII flag narrows the classes: \w+ on "café_9" then
// stops before the é and finds "caf", and \bcat\b matches inside "écat" because é no longer counts
// as a word character. A repeat without a lower bound starts at zero: x{,2}y on "xxxy" fails at
// offset 0, where a third x follows, and finds "xxy" from offset 1.
INSTANTIATE_TEST_SUITE_P(
    Semantics, RegexSearch,
    ::testing::Values(
        // Unicode classes.
        SearchCase{R"(\w+)", rx::NONE, "  café_9 ", "café_9"},
        SearchCase{R"(\w+)", rx::ASCII, "  café_9 ", "caf"},
        SearchCase{R"(\d+)", rx::NONE, "n° ٣٤٥ ok", "٣٤٥"},
        SearchCase{R"(\d+)", rx::ASCII, "٣٤٥ 12", "12"},
        SearchCase{R"(a\sb)", rx::NONE, "a\u00a0b", "a\u00a0b"},
        SearchCase{R"(a\sb)", rx::NONE, "a\u3000b", "a\u3000b"},
        SearchCase{R"(a\sb)", rx::NONE,
                   "a\x1f"
                   "b",
                   "a\x1f"
                   "b"},                                       // U+001F is white space
        SearchCase{R"(a\sb)", rx::NONE, "a\u200bb", nullptr},  // zero-width space is not
        SearchCase{R"(a\sb)", rx::NONE, "a\u180eb", nullptr},  // nor the Mongolian vowel separator
        SearchCase{R"([\s,]+)", rx::NONE, "a,\u2028\x1e b", ",\u2028\x1e "},
        SearchCase{R"(a\Sb)", rx::NONE,
                   "a\x1c"
                   "b",
                   nullptr},
        SearchCase{R"(\bété\b)", rx::NONE, "un été chaud", "été"},
        SearchCase{R"(\bcat\b)", rx::NONE, "écat", nullptr},
        SearchCase{R"(\bcat\b)", rx::ASCII, "écat", "cat"},
        SearchCase{R"(\W+)", rx::ASCII, "ab\u00a0é!c", "\u00a0é!"},
        SearchCase{R"([\D]+)", rx::ASCII, "12٣٤x3", "٣٤x"},
        SearchCase{R"([^\W\d]+)", rx::ASCII, "1éab_2", "ab_"},
        SearchCase{R"(\S+)", rx::ASCII, " \u00a0é ", "\u00a0é"},
        SearchCase{R"(\s)", rx::ASCII, "\u00a0\x1f\t", "\t"},
        SearchCase{R"(\Bb)", rx::ASCII, "éb ab", "b"},
        // Look-around.
        SearchCase{R"((?<=\$)\d+)", rx::NONE, "cost $42", "42"},
        SearchCase{R"((?<!\$)\b\d+)", rx::NONE, "$42 and 17", "17"},
        SearchCase{R"(foo(?=bar))", rx::NONE, "foobaz foobar", "foo"},
        SearchCase{R"(<p>.*?</p>)", rx::NONE, "<p>a</p><p>b</p>", "<p>a</p>"},
        // Case-insensitive matching uses Unicode case folding.
        SearchCase{"(?i)straße", rx::NONE, "STRAßE", "STRAßE"},
        SearchCase{"ΣΟΦΙΑ", rx::I, "σοφια", "σοφια"}, SearchCase{"(?i)σ", rx::NONE, "ς", "ς"},
        SearchCase{"(?i)k", rx::NONE, "\u212a", "\u212a"},  // Kelvin sign folds to k
        SearchCase{"(?i)[a-z]+", rx::NONE, "ÀBC", "BC"},    // a written range stays ASCII
        SearchCase{"(?i)[à-ÿ]+", rx::NONE, "xÀÉ", "ÀÉ"},
        SearchCase{"[a-z]+", rx::NONE, "ABCdef", "def"},
        // Anchors.
        SearchCase{"end$", rx::NONE, "the end\n", "end"},
        SearchCase{"end$", rx::NONE, "the end\n\n", nullptr},
        SearchCase{R"(end\Z)", rx::NONE, "the end\n", nullptr},
        SearchCase{R"(end\Z)", rx::NONE, "the end", "end"},
        SearchCase{R"(a\\Z)", rx::NONE, "a\\Z", "a\\Z"},  // escaped backslash, then a plain Z
        SearchCase{"^b", rx::NONE, "a\nb", nullptr}, SearchCase{"^b$", rx::M, "a\nb\nc", "b"},
        SearchCase{"(?m)^c$", rx::NONE, "a\nb\nc", "c"},
        SearchCase{"a.b", rx::NONE, "a\nb", nullptr}, SearchCase{"a.b", rx::S, "a\nb", "a\nb"},
        SearchCase{"(?s)a.b", rx::NONE, "a\nb", "a\nb"},
        SearchCase{"a.b", rx::NONE, "a\rb", "a\rb"},
        // The spellings PCRE2 reads otherwise.
        SearchCase{R"(\u00e9+)", rx::NONE, "ééa", "éé"},
        SearchCase{R"(\U0001F600)", rx::NONE, "hi 😀", "😀"},
        SearchCase{R"(\N{EM DASH})", rx::NONE, "a—b", "—"},
        SearchCase{R"(a\vb)", rx::NONE, "a\nb a\vb", "a\vb"},  // \v is only the vertical tab
        SearchCase{"x{,2}y", rx::NONE, "xxxy", "xxy"},
        SearchCase{"(?P<w>o)(?P=w)", rx::NONE, "foo", "oo"},
        SearchCase{"a # comment\n b", rx::X, "ab", "ab"},
        SearchCase{"(?x) a [ ]b", rx::NONE, "a b", "a b"},
        SearchCase{R"((?a)\w+)", rx::NONE, "é1x", "1x"},
        SearchCase{R"((?ai)K)", rx::NONE, "k", "k"}, SearchCase{"[]a]+", rx::NONE, "x]a]", "]a]"}));

TEST(Regex, OffsetsAreBytesAndSafeWithNul) {
  // The length must be given, since construction from the bare literal would stop at the first NUL
  // and leave "a". The bytes are a, NUL, two for é, NUL, b, so the match covers bytes 1 to 5 and
  // the b sits at offset 5.
  const std::string text("a\0é\0b", 6);
  rx::Regex re(R"(\x00(\w)\x00)");
  auto m = re.search(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 1u);
  EXPECT_EQ(m->end(), 5u);
  EXPECT_EQ(m->str(1), "é");
  EXPECT_EQ(re.sub("-", text), "a-b");
  EXPECT_EQ(rx::Regex("b").search(text)->start(), 5u);
}

TEST(Regex, SearchMatchFullmatchWithPos) {
  rx::Regex re("b+");
  // match() is anchored at the given position and does not look further on, whereas search() does.
  EXPECT_FALSE(re.match("abb"));
  EXPECT_EQ(re.match("abb", 1)->str(), "bb");
  // The b's at 1 and 2 lie before the start position; the result is still an offset into the whole
  // text.
  EXPECT_EQ(re.search("abbab", 3)->start(), 4u);
  EXPECT_FALSE(rx::Regex("^b").search("ab", 1));     // ^ is the real start only
  EXPECT_TRUE(rx::Regex("(?<=a)b").match("ab", 1));  // look-behind sees before pos
  EXPECT_FALSE(rx::Regex("b").search("ab", 9));
  EXPECT_EQ(rx::Regex("$").search("ab", 9)->start(), 2u);  // pos past the end counts as the end

  EXPECT_TRUE(rx::Regex("a|ab").fullmatch("ab"));  // backtracks into the longer branch
  EXPECT_FALSE(rx::Regex("a").fullmatch("ab"));
  // $ alone would accept the spot before the final newline, but fullmatch() must also consume that
  // newline.
  EXPECT_FALSE(rx::Regex("ab$").fullmatch("ab\n"));
  EXPECT_TRUE(rx::Regex(".*").fullmatch(""));
}

TEST(Regex, GroupsByNumberAndName) {
  rx::Regex re(R"((?P<key>\w+)=(?P<val>\w*)(;)?)");
  auto m = re.search("  color=red ");
  ASSERT_TRUE(m);
  // The count leaves out group 0, the whole match.
  EXPECT_EQ(re.group_count(), 3);
  EXPECT_EQ(m->group_count(), 3);
  EXPECT_EQ(m->group("key"), "color");
  EXPECT_EQ(m->str("val"), "red");
  // The optional third group took no part. Its text reads as "", the same as for a group that
  // matched nothing, so matched() or a start of npos is needed to tell them apart. Unknown names
  // and numbers are answered in the same quiet way.
  EXPECT_FALSE(m->matched(3));
  EXPECT_EQ(m->group(3), "");
  EXPECT_EQ(m->start(3), rx::npos);
  EXPECT_EQ(m->group("missing"), "");
  EXPECT_FALSE(m->matched(7));
  // Names and numbers can be mixed in one template. \n becomes a newline and a doubled backslash a
  // single one.
  EXPECT_EQ(m->expand(R"(\g<val>:\2:\g<1>\n\\)"), "red:red:color\n\\");
}

struct SubCase {
  const char* pattern;
  const char* tmpl;
  const char* text;
  // The most replacements to make, counted from the left; 0 means no limit.
  std::size_t count;
  const char* expected;
};

class RegexSub : public ::testing::TestWithParam<SubCase> {};

TEST_P(RegexSub, ReplacesWithTheTemplate) {
  const auto& c = GetParam();
  EXPECT_EQ(rx::Regex(c.pattern).sub(c.tmpl, c.text, c.count), c.expected)
      << c.pattern << " / " << c.text;
}

// Traces the empty matches: x* on "abxd" matches empty before a and before b, then takes the x,
// then matches empty before d and at the end, which gives "-a-b--d-". $ matches both before a
// final newline and after it, so "line\n" gets two marks. With (?m), ^ also matches after the
// final newline, hence the last "> ".
INSTANTIATE_TEST_SUITE_P(
    Templates, RegexSub,
    ::testing::Values(
        // Empty matches: allowed right after a non-empty match.
        SubCase{"x*", "-", "abxd", 0, "-a-b--d-"}, SubCase{"", "-", "ab", 0, "-a-b-"},
        SubCase{"", "-", "éa", 0, "-é-a-"},  // steps over whole characters
        SubCase{R"(\b)", "|", "hi yo", 0, "|hi| |yo|"}, SubCase{"a|", "-", "baac", 0, "-b---c-"},
        SubCase{"(a)|b", R"([\1])", "abc", 0, "[a][]c"},  // an unmatched group gives ""
        SubCase{R"((\w+)@(\w+))", R"(\2 at \1)", "me@host", 0, "host at me"},
        SubCase{R"((?P<n>\d))", R"(<\g<n>\g<0>>)", "a1b2", 0, "a<11>b<22>"},
        SubCase{"a", R"(\n\t\\)", "xa", 0, "x\n\t\\"},
        SubCase{"a", R"(\&)", "a", 0, "\\&"},  // unknown escapes stay as written
        SubCase{"a", "b", "aaaa", 2, "bbaa"}, SubCase{R"(\s+$)", "", "text  \n", 0, "text"},
        SubCase{"$", "!", "line\n", 0, "line!\n!"},
        SubCase{"(?m)^", "> ", "a\nb\n", 0, "> a\n> b\n> "}));

TEST(Regex, SubWithCallbackAndCount) {
  rx::Regex re(R"(\d+)");
  auto doubled = [](const rx::Match& m) { return std::to_string(std::stoi(m.str()) * 2); };
  EXPECT_EQ(re.sub(doubled, "1 22 333"), "2 44 666");
  // subn() also returns how many replacements were made. The limit of 2 leaves 333 as it was.
  auto [out, n] = re.subn(doubled, "1 22 333", 2);
  EXPECT_EQ(out, "2 44 333");
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(re.subn("#", "none").second, 0u);
  EXPECT_EQ(rx::sub(R"(\s+)", " ", "a \n\t b"), "a b");
}

TEST(Regex, BadTemplateReferenceThrows) {
  // With a single group, \2 is the first number out of range. This differs from a group that
  // exists but took no part, which is replaced by "".
  rx::Regex re("(a)");
  EXPECT_THROW(re.sub(R"(\2)", "a"), rx::RegexError);
  EXPECT_THROW(re.sub(R"(\g<nope>)", "a"), rx::RegexError);
  EXPECT_THROW(re.sub(R"(\g<1)", "a"), rx::RegexError);
}

TEST(Regex, SplitKeepsGroupsAndHonoursMaxsplit) {
  EXPECT_EQ(join(rx::Regex(R"(\s*,\s*)").split("a , b,c")), "[a][b][c]");
  // Captured groups are put between the pieces, and a group that took no part adds "". At the
  // comma that gives "," and "", at the semicolon "" and ";".
  EXPECT_EQ(join(rx::Regex("(,)|(;)").split("a,b;c")), "[a][,][][b][][;][c]");
  // The limit counts cuts, not pieces, so 1 gives two pieces and the rest stays whole.
  EXPECT_EQ(join(rx::Regex(",").split("a,b,c", 1)), "[a][b,c]");
  EXPECT_EQ(join(rx::Regex(",").split(",a,")), "[][a][]");
  // Empty matches cut too: at the start, right after the x, before c and at the end.
  EXPECT_EQ(join(rx::Regex("x*").split("axbc")), "[][a][][b][c][]");
  // The look-ahead matches at offset 0 as well, which leaves an empty first piece.
  EXPECT_EQ(join(rx::Regex(R"((?=[A-Z]))").split("OneTwoThree")), "[][One][Two][Three]");
  EXPECT_EQ(join(rx::split(R"(\n{2,})", "p1\n\n\np2")), "[p1][p2]");
}

TEST(Regex, FinditerAndFindall) {
  // After the match 1-3 an empty one is still found at 3, and then the search ends instead of
  // repeating it.
  EXPECT_EQ(spans(rx::Regex("a*"), "baa"), "0-0;1-3;3-3;");
  EXPECT_EQ(spans(rx::Regex("é"), "éxé"), "0-2;3-5;");
  EXPECT_EQ(join(rx::Regex(R"(\d+)").findall("a1b22")), "[1][22]");
  // With a group in the pattern, findall() returns the group's text rather than the whole match.
  EXPECT_EQ(join(rx::Regex(R"((\w)=\d)").findall("a=1 b=2")), "[a][b]");
  EXPECT_TRUE(rx::Regex("z").finditer("abc").empty());
}

TEST(Regex, InvalidPatternThrowsWithThePattern) {
  try {
    rx::Regex re("(unclosed");
    // Reached only if the constructor accepts the pattern, which would otherwise pass unnoticed.
    FAIL() << "no exception";
  } catch (const rx::RegexError& e) {
    EXPECT_NE(std::string(e.what()).find("(unclosed"), std::string::npos);
  }
  EXPECT_THROW(rx::Regex(R"(\N{NO SUCH CHARACTER NAME})"), rx::RegexError);
  EXPECT_THROW(rx::cached("[z-a]"), rx::RegexError);
}

// Guarded by the match limit, not by a clock: each search below ends as
// "no match" and is counted as a limit hit.
TEST(Regex, CatastrophicPatternStopsAtTheMatchLimitAsNoMatch) {
  // The final b keeps $ from matching, so a backtracking matcher tries each way to divide the run
  // of a's. For (a+)+ and 40 letters that is 2^39 ways from the first position alone.
  const std::string hostile = std::string(40, 'a') + "b";
  // The counter may already hold hits from earlier searches, so only its growth is checked.
  const std::size_t hits = rx::limit_hits();
  EXPECT_FALSE(rx::Regex("(a+)+$").search(hostile));
  // A search given up at the limit counts as no match, so the text comes back unchanged.
  EXPECT_EQ(rx::Regex("(a+)+$").sub("x", hostile), hostile);
  EXPECT_FALSE(rx::Regex("(a|aa)+$").match(hostile));
  EXPECT_GE(rx::limit_hits(), hits + 3);
  // An ordinary long text stays well inside the limits.
  const std::string longtext(200000, 'a');
  EXPECT_TRUE(rx::Regex("(?:a|b)*$").fullmatch(longtext));
  EXPECT_EQ(rx::Regex(".*?a$").search(longtext)->end(), longtext.size());
}

TEST(Regex, InvalidUtf8SubjectNeverThrows) {
  const std::string bad = "ok \xff\xfe caf\xc3 done";
  // The stray bytes are not word characters, which leaves "ok", "caf" and "done".
  EXPECT_EQ(rx::Regex(R"(\w+)").findall(bad).size(), 3u);
  // Offsets refer to the caller's own bytes, even behind malformed ones. Replacing a bad byte by a
  // longer character without mapping back would shift this result.
  EXPECT_EQ(rx::Regex("done").search(bad)->start(), bad.size() - 4);
  // The malformed bytes must be copied through as they are, not repaired.
  EXPECT_EQ(rx::Regex(" ").sub("_", bad), "ok_\xff\xfe_caf\xc3_done");
}

TEST(Regex, EscapeQuotesSpecialCharactersOnly) {
  // Blanks and # are quoted too, because rx::X would otherwise skip them; é needs no quoting.
  EXPECT_EQ(rx::escape("a.b*c (é) #1-2"), R"(a\.b\*c\ \(é\)\ \#1\-2)");
  const std::string lit = "1+1=2? [yes] $5 ^_^ a|b \\";
  EXPECT_EQ(rx::Regex(rx::escape(lit)).search("say " + lit + "!")->str(), lit);
}

TEST(Regex, CacheIsSharedAndThreadSafe) {
  const rx::Regex& a = rx::cached(R"(\bcache\w*)", rx::I);
  // Comparing addresses shows that the same entry is returned, not an equal copy. Without the
  // flags in the key, the next lookup would return the case-insensitive pattern.
  EXPECT_EQ(&a, &rx::cached(R"(\bcache\w*)", rx::I));
  EXPECT_NE(&a, &rx::cached(R"(\bcache\w*)"));
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only to its own slot, so the counts
  // need no lock. They are read after the joins.
  std::vector<int> found(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &found] {
      for (int i = 0; i < 200; ++i) {
        // Ten patterns per thread in 200 rounds means each one is asked for 20 times, so new
        // entries and repeated lookups mix.
        const std::string pat = "t" + std::to_string(t) + "_" + std::to_string(i % 10) + R"(\d)";
        if (rx::contains(pat, "x t" + std::to_string(t) + "_" + std::to_string(i % 10) + "7"))
          ++found[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : found) EXPECT_EQ(f, 200);
}

TEST(PatternCache, CompilesOnceAndDropsTheLeastRecentlyUsed) {
  rx::PatternCache cache(3);
  EXPECT_EQ(cache.get("a+", rx::I).search("xAAy")->str(), "AA");
  EXPECT_EQ(cache.get("a+", rx::I).search("xaay")->str(), "aa");
  // The second lookup used the compiled pattern again.
  EXPECT_EQ(cache.compiles(), 1u);
  EXPECT_FALSE(cache.get("a+").test("A"));  // other flags, another pattern
  rx::Regex kept = cache.get("b");
  cache.get("a+", rx::I);  // "a+" used again: "a+" without I is now the oldest
  // The fourth pattern in a cache of three, so the oldest entry, "a+" without flags, has to go.
  cache.get("c");
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.compiles(), 4u);
  // These two lookups show that the recently used entries survived; they also leave "c" as the
  // oldest, so "c" makes room for the next compile.
  cache.get("a+", rx::I);
  cache.get("b");
  EXPECT_EQ(cache.compiles(), 4u);
  cache.get("a+");  // dropped before, so compiled again
  EXPECT_EQ(cache.compiles(), 5u);
  EXPECT_EQ(cache.size(), 3u);
  // A copy handed out stays usable after the cache dropped its pattern.
  for (const char* p : {"d", "e", "f"}) cache.get(p);
  EXPECT_TRUE(kept.test("abc"));
}

TEST(PatternCache, RemembersAPatternThatDoesNotCompile) {
  rx::PatternCache cache(4);
  EXPECT_THROW(cache.get("(unclosed"), rx::RegexError);
  try {
    cache.get("(unclosed");
    FAIL() << "no error";
  } catch (const rx::RegexError& e) {
    EXPECT_NE(std::string(e.what()).find("(unclosed"), std::string::npos) << e.what();
  }
  // Both calls threw, yet only one compile was counted: the failure itself is stored and thrown
  // again.
  EXPECT_EQ(cache.compiles(), 1u);
}

TEST(PatternCache, SharedBetweenThreads) {
  rx::PatternCache cache(8);  // smaller than the patterns in use, so threads also evict
  std::vector<std::thread> threads;
  std::vector<int> found(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &found, &cache] {
      for (int i = 0; i < 300; ++i) {
        // The offset by t starts each thread at another word, so one thread may evict a pattern
        // that another is using. All 300 tests must still match.
        const std::string word = "w" + std::to_string((t + i) % 12);
        if (cache.get("(?<!\\w)" + word + "(?!\\w)", rx::I).test("x " + word + " y")) ++found[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : found) EXPECT_EQ(f, 300);
  EXPECT_LE(cache.size(), 8u);
}

TEST(Regex, CopiesShareTheCompiledPattern) {
  rx::Regex a("(?P<x>b)");
  rx::Regex b = a;
  rx::Regex c(std::move(a));
  // Declared outside the block so that the match outlives the Regex that made it.
  std::optional<rx::Match> m;
  {
    rx::Regex temp("(?P<y>q)");
    m = temp.search("aq");
  }
  // The match keeps its pattern alive for name lookups.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("y"), "q");
  // Moving from a must leave the earlier copy usable.
  EXPECT_EQ(b.pattern(), "(?P<x>b)");
  EXPECT_EQ(c.search("abc")->group("x"), "b");
}

}  // namespace
