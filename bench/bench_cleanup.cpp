// The article clean-up chain (clean_body, as the job run applies it) on a
// generated 5,000-word article with headings, numbered list sections, a
// Markdown table, a table leaked into one paragraph, links and Markdown
// leftovers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;

namespace {

// Builds one synthetic article in memory and times the clean-up on it in two ways: on the body
// directly, and on the same body wrapped as a fenced reply that must first be unwrapped and split.
// A fixed-seed generator draws filler from this word list and article() weaves it into fixed
// markup, so one build times the same input on each run. Both benchmarks go through run_chain,
// which keeps their clean-up options equal.
const char* const kWords[] = {
    "garden",  "tomato", "soil",  "water",   "light", "season", "plant",  "root",    "leaf",
    "compost", "seed",   "grow",  "harvest", "sun",   "pot",    "weeks",  "careful", "simple",
    "healthy", "fresh",  "early", "late",    "warm",  "cool",   "strong", "small",   "best"};

class Words {
 public:
  std::string next() {
    // The 32-bit state wraps around by unsigned arithmetic, and its remainder by the 27 words is
    // the index: from the seed 7 the first state is 3429651764, which gives index 11, "grow". Each
    // draw moves the one state on, so an added or removed call changes the words drawn after it.
    return kWords[(state_ = state_ * 1103515245u + 12345u) % std::size(kWords)];
  }
  std::string sentence(int n) {
    std::string s = "The";
    for (int i = 1; i < n; ++i) s += " " + next();
    return s + ".";
  }
  std::string paragraph(int sentences) {
    std::string p;
    for (int i = 0; i < sentences; ++i) {
      if (i) p += ' ';
      // Sentence lengths cycle through 8 to 12 words, "The" included: paragraph(5) has 50 words,
      // paragraph(6) has 58.
      p += sentence(8 + i % 5);
    }
    return p;
  }

 private:
  std::uint32_t state_ = 7;
};

// Counts runs of ASCII letters outside tags. The "<" is noted before the letter test and the ">"
// after it, so neither bracket nor tag name counts, and a tag in the middle of a word splits it in
// two. Digits end a word without being one: "<p>1. <strong>Idea 1</strong>" counts 1.
std::size_t word_count(const std::string& html) {
  std::size_t n = 0;
  bool in_tag = false, in_word = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    if (!in_tag) {
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (letter && !in_word) ++n;
      in_word = letter;
    } else {
      in_word = false;
    }
    if (c == '>') in_tag = false;
  }
  return n;
}

std::string article() {
  Words w;
  std::string a = "<h1>How to Grow Tomatoes</h1>\n\n";
  for (int i = 0; i < 3; ++i)
    a += "<p>" + w.paragraph(5) + " Learn how to grow tomatoes? it pays off.</p>\n\n";
  // Prose sections with sub-points, links and Markdown leftovers.
  for (int s = 1; s <= 12; ++s) {
    a += "<h2>Section " + std::to_string(s) + " on **soil**</h2>\n\n";
    for (int p = 0; p < 4; ++p) {
      // Each paragraph carries one link to another host and one relative link, so
      // nofollow_outbound in run_chain has both kinds to tell apart.
      a += "<p>" + w.paragraph(4 + p % 4) + " See <a href=\"https://example.org/guide-" +
           std::to_string(p) +
           "\">this guide</a> and <a href=\"/tomatoes/\">our notes</a> for *more* detail.</p>\n\n";
    }
    a += "<h3>Tip " + std::to_string(s) + "</h3>\n\n<p>" + w.paragraph(3) + "</p>\n\n";
  }
  // Numbered list sections.
  int item = 1;
  for (int s = 1; s <= 4; ++s) {
    a += "<h2>Ideas part " + std::to_string(s) + "</h2>\n\n";
    // The item number runs on across the sections: the first holds 1 to 8, the second starts at 9,
    // the last ends at 32.
    for (int k = 0; k < 8; ++k, ++item)
      a += "<p>" + std::to_string(item) + ". <strong>Idea " + std::to_string(item) +
           "</strong>: " + w.sentence(12) + "</p>\n\n";
  }
  // A Markdown table and a table leaked into one paragraph.
  a += "<h2>Comparison</h2>\n\n<p>| Variety | Days | Taste |</p>\n<p>| :-- | :-- | :-- |</p>\n";
  // Here each table row is a paragraph of its own, while the table after it keeps its rows in one
  // paragraph, parted by <br>.
  for (int r = 0; r < 8; ++r)
    a += "<p>| " + w.next() + " | " + std::to_string(50 + r) + " | " + w.next() + " |</p>\n";
  a +=
      "\n<p>Soil matters as much as the variety.</p>\n\n<p>| Soil | pH |<br>| --- | --- |<br>| loam | 6.5 |<br>| clay | 7.0 |</p>\n\n";
  // A long run of paragraphs without a heading.
  a += "<h2>Care through the season</h2>\n\n";
  for (int p = 0; p < 14; ++p) a += "<p>" + w.paragraph(6) + "</p>\n\n";
  a += "<h2>FAQ</h2>\n\n";
  for (int q = 0; q < 6; ++q)
    a += "<h3>Why " + w.next() + " " + w.next() + "?</h3>\n\n<p>" + w.paragraph(3) + "</p>\n\n";
  a += "<h2>Conclusion</h2>\n\n<p>" + w.paragraph(5) + "</p>";
  return a;
}

// The single words all come from kWords and so recur through the prose. The pairs turn up where
// two draws happen to fall side by side; "grow tomatoes" is also in the fixed text of the opening
// paragraphs.
const std::vector<std::string> kTerms = {"tomato",  "grow tomatoes", "compost", "garden soil",
                                         "harvest", "healthy plant", "seed",    "warm season",
                                         "root",    "fresh tomato",  "water",   "light",
                                         "pot",     "early harvest", "leaf"};

std::string run_chain(const std::string& body) {
  return cw::clean_body(body, {.titles = {"How to Grow Tomatoes", "How to Grow Tomatoes at Home"},
                               .topic = "How to grow tomatoes?",
                               .items_per_section = 10,
                               .bold_terms = kTerms,
                               .nofollow_outbound = true,
                               .site_url = "https://www.mysite.com"});
}

void BM_CleanupChain(benchmark::State& state) {
  const std::string body = article();
  for (auto _ : state) benchmark::DoNotOptimize(run_chain(body));
  state.counters["words"] = static_cast<double>(word_count(body));
  state.counters["bytes"] = static_cast<double>(body.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CleanupChain)->Unit(benchmark::kMillisecond);

// The reply side first (fence stripping, title split, Markdown to HTML),
// then the chain.
void BM_ReplyAndChain(benchmark::State& state) {
  const std::string reply =
      "```html\n{\"title\":\"How to Grow Tomatoes\"}\n\n" + article() + "\n```";
  for (auto _ : state) {
    // The fence encloses the title line as well as the body, so it has to come off before the
    // split. Only the content goes on to the chain; the titles there are run_chain's own.
    auto art = cw::parse_title_body(cw::strip_fences(reply), 0);
    benchmark::DoNotOptimize(run_chain(art.content));
  }
}
BENCHMARK(BM_ReplyAndChain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
