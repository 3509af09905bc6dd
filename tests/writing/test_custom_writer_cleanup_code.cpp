// Code as the model wrote it: the text of a pre element comes out of every
// clean-up pass character for character (Markdown markers, blank lines,
// pipes, sentences and terms inside it included), and so does the text of a
// code element; the Markdown conversions go on everywhere else.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "writing/custom_writer_cleanup.h"

namespace cw = custom_writer;

namespace {

// Pre elements holding what the passes rewrite elsewhere.
const std::vector<std::string> kPres = {
    // A template literal and a blank line between two snippets.
    "<pre><code>var s = document.createElement('script');\n"
    "s.src = `https://cdn.example.com/embed/${siteId}.js`;\n\n"
    "// the second snippet\nwindow.start(`${siteId}`);</code></pre>",
    // Markdown headings, rules and a pipe table, runs of blank lines, indents.
    "<pre>\n# install\n---\n***\n| col | val |\n|-----|-----|\n| a   | 1   |\n\n\n   \n\tdone</pre>",
    // Bold, italics and backticks of code.
    "<pre class=\"language-python\">def f(*args, **kwargs):\n    return a_b_c * d * e  # `x`\n"
    "print(**opts)   **not bold**</pre>",
    // Sentences, a topic question and terms.
    "<PRE>How to start a blog? takes time. One. Two. Three. Four. Five. Email marketing.\n"
    "Email is cheap.</PRE>",
    // Markup inside the pre: its paragraphs and tables are the code's own.
    "<pre><p>One. Two. Three. Four. Five.</p><p>| a | b |<br>|---|---|<br>| 1 | 2 |</p></pre>",
};

std::string article_with(const std::string& pre) {
  return "<p>Intro one. Intro two. Intro three. Intro four. Email marketing pays.</p>\n\n" + pre +
         "\n\n<p>Then **bold** and `grep` and _soft_. Email is cheap. How to start a blog? "
         "takes time.</p>\n\n<h2>More</h2>\n<p>A. B. C. D.</p>\n<p>x</p>\n<p>y</p>\n<p>z</p>";
}

struct Pass {
  const char* name;
  std::function<std::string(const std::string&)> run;
};

const std::vector<std::string> kTerms = {"email marketing", "email", "kwargs", "siteId", "blog",
                                         "install",         "One"};

std::vector<Pass> passes() {
  return {
      {"normalize_to_html", [](const std::string& s) { return cw::normalize_to_html(s); }},
      {"parse_title_body",
       [](const std::string& s) {
         return cw::parse_title_body("{\"title\":\"T\"}\n\n" + s, 0).content;
       }},
      {"fix_topic_question_in_prose",
       [](const std::string& s) {
         return cw::fix_topic_question_in_prose(s, "How to start a blog?");
       }},
      {"convert_markdown_tables",
       [](const std::string& s) { return cw::convert_markdown_tables(s); }},
      {"fix_markdown_tables", [](const std::string& s) { return cw::fix_markdown_tables(s); }},
      {"normalize_heading_levels",
       [](const std::string& s) { return cw::normalize_heading_levels(s); }},
      {"ensure_headings", [](const std::string& s) { return cw::ensure_headings(s, "topic", 1); }},
      {"split_long_paragraphs",
       [](const std::string& s) { return cw::split_long_paragraphs(s, 1); }},
      {"bold_seo_terms", [](const std::string& s) { return cw::bold_seo_terms(s, kTerms); }},
      {"enforce_outbound_nofollow",
       [](const std::string& s) { return cw::enforce_outbound_nofollow(s, ""); }},
      {"clean_body",
       [](const std::string& s) {
         return cw::clean_body(s, {.titles = {"More"},
                                   .topic = "How to start a blog?",
                                   .items_per_section = 2,
                                   .max_sentences = 1,
                                   .bold_terms = kTerms,
                                   .nofollow_outbound = true});
       }},
  };
}

}  // namespace

TEST(PreformattedText, EveryPassKeepsItToTheCharacter) {
  for (const auto& pre : kPres) {
    const std::string article = article_with(pre);
    for (const Pass& pass : passes()) {
      const std::string out = pass.run(article);
      EXPECT_NE(out.find(pre), std::string::npos) << pass.name << "\n"
                                                  << pre << "\n--- gave\n"
                                                  << out;
    }
  }
}

// The conversions go on outside the pre: the paragraph after it still gets
// its bold, its code element and its emphasis.
TEST(PreformattedText, TheMarkdownAroundItIsStillConverted) {
  const std::string out = cw::normalize_to_html(article_with(kPres[0]));
  EXPECT_NE(out.find("Then <strong>bold</strong> and <code>grep</code> and <em>soft</em>."),
            std::string::npos)
      << out;
}

TEST(CodeElements, TheirTextIsKeptAsWritten) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"Call <code>f(**kw)</code> or **bold**.",
       "<p>Call <code>f(**kw)</code> or <strong>bold</strong>.</p>"},
      {"Set <code>a_b_</code> and <code>_x_</code> now.",
       "<p>Set <code>a_b_</code> and <code>_x_</code> now.</p>"},
      {"Use <code>*p*</code> or *this*.", "<p>Use <code>*p*</code> or <em>this</em>.</p>"},
      {"Run <code>`nested`</code> and `plain`.",
       "<p>Run <code>`nested`</code> and <code>plain</code>.</p>"},
      {"<p>A <code>x\n\ny</code> b.</p>", "<p>A <code>x\n\ny</code> b.</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(cw::normalize_to_html(c.in), c.out) << c.in;
  EXPECT_EQ(cw::bold_seo_terms("<p>Use <code>email</code> for email.</p>", {"email"}),
            "<p>Use <code>email</code> for <strong>email</strong>.</p>");
  EXPECT_EQ(cw::fix_topic_question_in_prose(
                "<p><code>start a blog? now</code> start a blog? now</p>", "start a blog?"),
            "<p><code>start a blog? now</code> start a blog now</p>");
}

// A list article's code examples travel with their items when the sections
// are cut again, as tables do.
TEST(PreformattedText, RegroupingKeepsTheCodeOfItsItems) {
  std::string article = "<p>Intro.</p>\n\n";
  int n = 1;
  for (int section = 1; section <= 3; ++section) {
    article += "<h2>Group " + std::to_string(section) + "</h2>\n";
    for (int i = 0; i < 4; ++i, ++n) {
      article += "<p>" + std::to_string(n) + ". Command " + std::to_string(n) + "</p>\n";
      article += "<pre>run --step " + std::to_string(n) + "\n\n  done</pre>\n";
    }
  }
  const std::string out = cw::regroup_list_sections(article, 3, "commands");
  for (int k = 1; k < n; ++k) {
    const std::string item = "<p>" + std::to_string(k) + ". Command " + std::to_string(k) + "</p>";
    const std::string code = "<pre>run --step " + std::to_string(k) + "\n\n  done</pre>";
    const auto at = out.find(item);
    ASSERT_NE(at, std::string::npos) << k << "\n" << out;
    const auto code_at = out.find(code);
    ASSERT_NE(code_at, std::string::npos) << "the code of item " << k << " is lost\n" << out;
    EXPECT_EQ(code_at, out.find("<pre>", at)) << "the code of item " << k << "\n" << out;
  }
}
