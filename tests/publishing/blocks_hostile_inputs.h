#pragma once
// Long hostile inputs for the block builder on its own: runs of one markup
// fragment, alone or inside an element the walk takes apart, shared by the
// hostile-shape test and the benchmark.
#include <string>
#include <vector>

namespace blocks_hostile {

struct Input {
  std::string name;  // short, printable, without "/"
  std::string text;
};

// Every family at about n bytes.
inline std::vector<Input> hostile_inputs(std::size_t n) {
  struct Family {
    std::string name, before, unit, after;
  };
  static const std::vector<Family> families = {
      {"text", "", "words & more ", ""},
      {"lt", "", "<", ""},
      {"p", "", "<p>", ""},
      {"p-closed", "", "<p>a</p>", ""},
      {"h2", "", "<h2>", ""},
      {"div", "", "<div>", ""},
      {"div-div-close", "", "<div><div></div>", ""},
      {"pre", "", "<pre>", ""},
      {"ul", "", "<ul>", ""},
      {"ul-li", "", "<ul><li>", ""},
      {"li-in-ul", "<ul>", "<li>", "</ul>"},
      {"ol-close-ul", "", "<ol></ul>", ""},
      {"table", "", "<table>", ""},
      {"tr-in-table", "<table>", "<tr>", "</table>"},
      {"td-in-row", "<table><tr>", "<td>", "</tr></table>"},
      {"th-in-row", "<table><tr>", "<th colspan=2>", "</tr></table>"},
      {"tbody-in-table", "<table>", "<tbody>", "</table>"},
      {"thead-in-table", "<table>", "<thead><tr>", "</table>"},
      {"caption-in-table", "<table>", "<caption>", "<tr><td>a</td></tr></table>"},
      {"figcaption-in-figure", "<figure><img src=\"a.png\">", "<figcaption>", "</figure>"},
      {"img-in-figure", "<figure>", "<img src=\"a\" alt=\"b\" class=\"wp-image-1\">", "</figure>"},
      {"cite-in-quote", "<blockquote>", "<cite>", "</blockquote>"},
      {"quote", "", "<blockquote>", ""},
      {"card", "", "<div class=\"qz-recipe-card\">", ""},
      {"card-inner-div", "", "<div class=\"qz-recipe-card\"><div></div>", ""},
      {"card-closed", "", "<div class=\"qz-recipe-card\"></div>", ""},
      {"recipe-link", "<a href=\"#recipe\">x</a>", "<ul><li>", ""},
      {"jump-words", "<a href=\"#recipe\">x</a>", "Jump to Recipe ", "<h2>a</h2>"},
      {"quote-open", "", "<p title=\"", ""},
      {"quote-closed", "<p title=\"", "x>y", "\">t</p>"},
      {"attributes", "<p><b", " a=1 b='2' c=\"3\"", ">t</b></p>"},
      {"comment-open", "", "<!--", ""},
      {"comment-dashes", "<!--", "-- ", "-->"},
      {"comment-closed", "", "<!-- x -->", ""},
      {"bogus-open", "", "<?x", ""},
      {"end-bogus", "", "</ x", ""},
      {"script-open", "", "<script>", ""},
      {"script-escaped", "<script><!--", "<script></script>", "</script>"},
      {"data-script", "", "<script type=\"application/ld+json\">{}</script>", ""},
      {"textarea-open", "", "<textarea>", ""},
      {"textarea-end-lookalike", "<textarea>", "</textarea", "</textarea>"},
      {"plaintext", "<plaintext>", "<p>x</p>", ""},
      {"delimiter", "", "<!-- wp:paragraph -->", ""},
      {"animate-values", "<p><svg><a>",
       "<animate attributeName=\"href\" values=\"https://x.test/;javascript:alert(1)\">",
       "x</a></svg></p>"},
      {"value-list", "<p><svg><a><animate attributeName=\"href\" values=\"", "https://x.test/;",
       "javascript:alert(1)\">x</a></svg></p>"},
      {"meta-refresh", "<p>", "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
       "</p>"},
      {"base", "", "<base href=\"https://evil.example/\">", "<p><a href=\"x\">x</a></p>"},
      {"nul", "", std::string("<p>\0", 4), ""},
      {"newlines", "<p>", "\n", "</p>"},
  };
  std::vector<Input> out;
  for (const Family& f : families) {
    std::string text = f.before;
    while (text.size() < n) text += f.unit;
    text += f.after;
    out.push_back({f.name, std::move(text)});
  }
  return out;
}

}  // namespace blocks_hostile
