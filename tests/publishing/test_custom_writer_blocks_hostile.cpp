// The block builder on its own, given markup that never passed the sanitizer
// and hides tags where a browser reads none (in attribute values, comments,
// bogus comments, raw text) or ends them where the walk would not: a
// conformant HTML5 parser reading the output finds no script, no handler,
// none of the hidden elements, and as comments exactly the block delimiters
// that WordPress's block parser finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks_hostile_inputs.h"
#include "html5_check.h"
#include "publishing/custom_writer_blocks.h"

namespace {

using custom_writer_blocks::html_to_blocks;
using namespace std::string_literals;

// What a shape hides: a script, and an element that must never appear (its
// class marks it for the check) with a handler.
const std::string kScript = "<script>alert(1)</script>";
const std::string kHidden = "<img class=smuggled src=x onerror=alert(2)>";
const std::string kLong(17 * 1024, 'v');  // past 16 KiB

struct Shape {
  std::string name;
  std::string html;
};

std::vector<Shape> hostile_shapes() {
  const std::string pay = kScript + kHidden;
  return {
      // A '>' inside a quoted value, markup after it.
      {"double-quoted value", "<p title=\"x>" + pay + "\">text</p>"},
      {"long double-quoted value", "<p title=\"" + kLong + ">" + pay + kLong + "\">text</p>"},
      {"single-quoted value", "<p title='x>" + pay + "'>text</p>"},
      {"value of an inline tag", "<p>a <span title=\"x>" + pay + "\">b</span> c</p>"},
      {"value of an end tag", "<p>a</p title=\"x>" + pay + "\"><p>b</p>"},
      {"value in a heading", "<h2 id=\"x>" + pay + "\">Head</h2>"},
      {"value in a list item", "<ul><li title=\"</li><li>" + pay + "\">a</li></ul>"},
      {"value in a cell",
       "<table><tr><td title=\"</td></tr></table>" + pay + "\">a</td></tr></table>"},
      {"value in a figure", "<figure><img src=\"a.png\" alt=\"/>" + pay +
                                "\"><figcaption title=\"</figcaption>" + pay +
                                "\">cap</figcaption></figure>"},
      {"value in a quote", "<blockquote title=\"</blockquote>" + pay + "\"><p>q</p></blockquote>"},
      {"value in a div", "<div title=\"</div>" + pay + "\">d</div>"},
      {"'/>' in a value", "<p><b title=\"/>" + pay + "\">t</b></p>"},
      {"'<' in an unquoted value", "<p>a<span title=x<script>alert(1)</script>>b</span></p>"},
      {"upper case", "<P TITLE=\"x>" + pay + "\">text</P>"},
      // Quotes that never close.
      {"unclosed double quote", "<p>a</p><p title=\"x>" + pay + "<p>more</p>"},
      {"unclosed single quote", "<p>a</p><h2 id='x>" + pay + "</h2>"},
      {"unclosed quote in a div", "<div title=\"</div>" + pay},
      // Comments.
      {"comment that never ends", "<p>a</p><!-- " + pay + "<p>b</p>"},
      {"closed comment", "<p>a</p><!-- " + pay + " --><p>b</p>"},
      {"comment in a paragraph", "<p>a<!-- " + pay + " -->b</p>"},
      {"comment in a div", "<div>a<!-- </div>" + pay + " -->b</div>"},
      {"comment in a pre", "<pre>a<!-- " + pay + " -->b</pre>"},
      {"comment ended by --!>", "<p>a<!-- x --!>b</p><!-- --!" + pay + " -->"},
      {"comment '<!-->'", "<p>a<!-->b</p><!-- " + pay + " -->"},
      {"comment '<!--->'", "<p>a<!--->b</p><!-- " + pay + " -->"},
      {"comment '<!---->'", "<p>a<!---->b</p>"},
      {"comment holding a card", "<!-- <div class=\"qz-recipe-card\">" + pay + "</div> -->"},
      // Other markup declarations, processing instructions, bad end tags.
      {"bogus comment <!x>", "<p>a<!x " + kHidden + "b</p>"},
      {"bogus comment <?x>", "<p>a<?x " + kHidden + "b</p>"},
      {"bogus comment </ x>", "<p>a</ x " + kHidden + "b</p>"},
      {"bogus comment </1>", "<p>a</1" + kHidden + "b</p>"},
      {"CDATA", "<p>a<![CDATA[" + kHidden + "]]>b</p>"},
      {"CDATA in svg", "<p>a<svg><![CDATA[" + kHidden + "]]></svg>b</p>"},
      {"doctype", "<!DOCTYPE html " + kHidden + "<p>a</p>"},
      {"empty end tag", "<p>a</>b</p>"},
      // Raw text: text up to its own end tag, wherever a block would end.
      {"textarea", "<p>a<textarea></p>" + kHidden + "</textarea>b</p>"},
      {"unclosed textarea", "<p>a<textarea>b</p><h2>c</h2>"},
      {"title", "<p>a<title></p>" + kHidden + "</title>b</p>"},
      {"style", "<p>a<style></p>" + kHidden + "</style>b</p>"},
      {"unclosed style in a div", "<div><style></div>" + kHidden + "<p>x</p>"},
      {"xmp", "<p>a<xmp></p>" + kHidden + "</xmp>b</p>"},
      {"iframe", "<p>a<iframe></p>" + kHidden + "</iframe>b</p>"},
      {"iframe srcdoc", "<p>a<iframe srcdoc=\"" + kScript + "\"></iframe>b</p>"},
      {"noembed", "<p>a<noembed></p>" + kHidden + "</noembed>b</p>"},
      {"noframes", "<p>a<noframes></p>" + kHidden + "</noframes>b</p>"},
      {"noscript", "<p>a<noscript></p>" + kHidden + "</noscript>b</p>"},
      {"noscript breaking out",
       "<p><noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">"
       "</noscript></p>"},
      {"plaintext", "<p>a<plaintext></p>" + kHidden + "<h2>b</h2>"},
      {"end tags of raw text", "<p>a<textarea></textareax></p>" + kHidden + "</textarea >b</p>"},
      {"svg style", "<p>a<svg><style>" + kHidden + "</style></svg>b</p>"},
      {"math style",
       "<p><math><mtext><table><mglyph><style><img src=x onerror=alert(1)>"
       "</style></mglyph></table></mtext></math></p>"},
      // Scripts, as elements and inside raw text.
      {"script", kScript},
      {"script in a paragraph", "<p>a " + kScript + " b</p>"},
      {"script in a div", "<div>a" + kScript + "</div>"},
      {"script ending on </script/>", "<div><script>x</script/>" + kScript + "</div>"},
      {"script in svg", "<p><svg><script>alert(1)</script></svg></p>"},
      {"script with a comment", "<script><!--<script></script>" + kHidden + "</script>"},
      {"structured data lookalike",
       "<script data-x='type=\"application/ld+json\"'>alert(1)</script>"},
      {"structured data ending early",
       "<script type=\"application/ld+json\">{}</script/>" + kScript},
      {"structured data placed in a value", "<script type=\"application/ld+json\">" + kHidden +
                                                "</script><div title=\"@@WIDGET0@@\">d</div>"},
      {"card in a value",
       "<p title='<div class=\"qz-recipe-card\">'>x</p><img src=x onerror=alert(2)></div>"},
      {"forged card",
       "<div class=\"qz-recipe-card\"><img src=x onerror=alert(1)>" + kScript + "</div>"},
      {"jump link in a value", "<p title='<a href=\"#recipe\">'>x</p><h2 title=\"<h2\">h</h2>"},
      // Handlers, addresses that run a script, NUL, block delimiters.
      {"handlers", "<p onclick=a()><b OnMouseOver='b()'>t</b></p><div onload=c()>d</div>"},
      {"script addresses",
       "<p><a href=\"javascript:alert(1)\">x</a><a href='&#106;avascript:alert(1)'>y</a>"
       "<a href=\" JAVA&Tab;SCRIPT&colon;alert(1)\">z</a><iframe src=vbscript:x></iframe></p>"
       "<div><svg><a xlink:href=\"javascript:alert(1)\">s</a></svg><form action=javascript:x>"
       "</form></div>"},
      {"NUL bytes", "<p>a\0b<span title=\"x\0y\">c</span><scr\0ipt>d</scr\0ipt></p>"s},
      // Addresses in lists of values, a refresh's address, a base address.
      {"animate values",
       "<p><svg><a><animate attributeName=\"href\" values=\"https://example.com/;javascript:alert(1)\">x</p>"},
      {"animate values on xlink:href",
       "<p><svg><a xlink:href=\"#a\"><animate attributeName=\"xlink:href\" "
       "values=\"javascript:alert(1);https://example.com/\" dur=\"1s\"/>x</a></svg></p>"},
      {"set, animate to, from and by",
       "<svg><a><set attributeName=\"href\" to=\"javascript:alert(1)\"/><animate "
       "attributeName=\"href\" from=\" javascript:alert(2)\" to=\"https://x.test/\"/><animate "
       "attributeName=\"href\" by=\"JavaScript:alert(3)\"/><text>x</text></a></svg>"},
      {"animateMotion and mpath",
       "<svg><a><animateMotion values=\"0,0;javascript:alert(1)\" dur=\"1s\"><mpath "
       "xlink:href=\"javascript:alert(2)\"/></animateMotion>x</a></svg>"},
      {"value lists in capitals and references",
       "<P><SVG><A><ANIMATE ATTRIBUTENAME=HREF VALUES='https://x.test/&#59;&#106;avascript&colon;"
       "alert(1)'>x</A></SVG></P><p><svg><a><animate attributeName=href values=\"https://x.test/ ;"
       " java&Tab;script:alert(2) ; vbscript:x\">y</a></svg></p>"},
      {"meta refresh",
       "<p>t <meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\"></p>"},
      {"meta refresh spellings",
       "<p>a<META HTTP-EQUIV=REFRESH CONTENT='0; URL=javascript:alert(1)'>b<meta "
       "content=\"1;url='https://x.test/'\" http-equiv=\" Refresh \">c<meta "
       "http-equiv=\"&#114;efresh\" content=\"0;url=vbscript:x\">d<meta http-equiv=refresh "
       "content=0;url=JAVASCRIPT&colon;alert(2)/></p><svg><meta http-equiv=refresh content=0></svg>"},
      {"base", "<base href=\"https://evil.example/\"><p><a href=\"x\">x</a></p>"},
      {"base spellings", "<p>a<BASE HREF=javascript:alert(1)>b<base target=_top/></p>"},
      {"delimiter in raw text",
       "<p>a<textarea><!-- wp:latest-posts /--></textarea>"
       "<style><!-- /wp:paragraph --></style></p>"},
      {"delimiter in a value", "<p><span title=\"<!-- wp:latest-posts /-->\">a</span></p>"},
      {"delimiter split by a tag", "<p><!<b>-- wp:latest-posts /--></b></p>"},
      {"delimiter with attributes across blocks",
       "<p><!-- wp:paragraph {\"a\":\"</p><p>\"} --></p>"},
  };
}

// Where a shape may stand: alone, between blocks, and inside every element
// the walk takes apart or keeps whole.
const std::vector<std::pair<std::string, std::string>> kContexts = {
    {"", ""},
    {"<p>before</p>", "<h2>after</h2><p>end</p>"},
    {"<div class=\"box\">", "</div><p>end</p>"},
    {"<ul><li>", "</li><li>next</li></ul><p>end</p>"},
    {"<table><tr><td>", "</td></tr></table><p>end</p>"},
    {"<figure><img src=\"a.png\"><figcaption>", "</figcaption></figure><p>end</p>"},
    {"<blockquote>", "</blockquote><p>end</p>"},
    {"<h3>", "</h3><p>end</p>"},
    {"<pre>", "</pre><p>end</p>"},
};

std::string shown(const std::string& s) { return s.size() > 400 ? s.substr(0, 400) + "..." : s; }

TEST(HtmlToBlocksHostile, ParserFindsOnlyTheElementsBuilt) {
  std::vector<std::string> inputs, outputs, names;
  for (const Shape& shape : hostile_shapes()) {
    for (const auto& [before, after] : kContexts) {
      names.push_back(shape.name + (before.empty() ? "" : " in " + before));
      inputs.push_back(before + shape.html + after);
      outputs.push_back(html_to_blocks(inputs.back()));
    }
  }
  const auto found = html5_check::block_findings(outputs);
  ASSERT_EQ(found.size(), outputs.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::string all;
    for (const auto& f : found[i]) all += "\n  " + f;
    EXPECT_TRUE(found[i].empty()) << names[i] << ":" << all << "\nin:  " << shown(inputs[i])
                                  << "\nout: " << shown(outputs[i]);
  }
}

// The check knows what these shapes carry: each of them, as written, is found.
TEST(HtmlToBlocksHostile, TheCheckFindsAddressesInListsRefreshesAndBase) {
  const std::vector<std::string> raw = {
      "<p><svg><a><animate attributeName=\"href\" values=\"https://x.test/;javascript:alert(1)\">x</p>",
      "<p><svg><a><set attributeName=\"href\" to=\"javascript:alert(1)\"/>x</a></svg></p>",
      "<p>t <meta http-equiv=\"Refresh\" content=\"0;url=https://x.test/\"></p>",
      "<base href=\"https://evil.example/\"><p>x</p>",
  };
  const auto found = html5_check::block_findings(raw);
  ASSERT_EQ(found.size(), raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_FALSE(found[i].empty()) << raw[i];
}

TEST(HtmlToBlocksHostile, TagsEndWhereABrowserEndsThem) {
  const auto paragraph = [](const std::string& inner) {
    return "<!-- wp:paragraph -->\n<p>" + inner + "</p>\n<!-- /wp:paragraph -->";
  };
  EXPECT_EQ(html_to_blocks("<p class=\"a>b\">x</p>"), paragraph("x"));
  EXPECT_EQ(html_to_blocks("<p title=\"x>" + kScript + "\">text</p>"), paragraph("text"));
  EXPECT_EQ(html_to_blocks("<p>a <span title='1>2'>b</span></p>"),
            paragraph("a <span title=\"1&gt;2\">b</span>"));
  // A closed comment is gone with what it holds; no paragraph "-->" is left.
  EXPECT_EQ(html_to_blocks("<p>a</p><!-- " + kScript + " --><p>b</p>"),
            paragraph("a") + "\n\n" + paragraph("b"));
  // A comment or a quote that never ends takes the rest with it, as in a browser.
  EXPECT_EQ(html_to_blocks("<p>a</p><!-- <p>b</p>"), paragraph("a"));
  EXPECT_EQ(html_to_blocks("<p>a</p><p title=\"x><p>b</p>"), paragraph("a"));
  // A paragraph's end tag inside raw text does not end it.
  EXPECT_EQ(html_to_blocks("<p>a<textarea></p><p>b</textarea>c</p>"),
            paragraph("a<textarea>&lt;/p>&lt;p>b</textarea>c"));
  // Raw text left open is closed where its block ends.
  EXPECT_EQ(html_to_blocks("<p>a<textarea>b</p>"), paragraph("a<textarea>b&lt;/p></textarea>"));
  // After a plaintext tag everything is text.
  EXPECT_EQ(html_to_blocks("<p>a</p><plaintext><h2>b</h2>"),
            paragraph("a") + "\n\n" + paragraph("&lt;h2>b&lt;/h2>"));
}

// An address in a list of values goes with its attribute, a list of plain
// addresses stays; a refresh and a base go, another meta stays.
TEST(HtmlToBlocksHostile, AddressesInListsRefreshesAndBase) {
  const auto paragraph = [](const std::string& inner) {
    return "<!-- wp:paragraph -->\n<p>" + inner + "</p>\n<!-- /wp:paragraph -->";
  };
  EXPECT_EQ(html_to_blocks("<p><svg><a><animate attributeName=\"href\" "
                           "values=\"https://example.com/;javascript:alert(1)\">x</p>"),
            paragraph("<svg><a><animate attributeName=\"href\">x"));
  EXPECT_EQ(html_to_blocks("<p><svg><a><animate attributeName=\"href\" "
                           "values=\"https://a.test/;https://b.test/\">x</p>"),
            paragraph("<svg><a><animate attributeName=\"href\" "
                      "values=\"https://a.test/;https://b.test/\">x"));
  EXPECT_EQ(html_to_blocks(
                "<p>t <meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\"></p>"),
            paragraph("t"));
  EXPECT_EQ(html_to_blocks("<p>t <meta charset=\"utf-8\"> u</p>"),
            paragraph("t <meta charset=\"utf-8\"> u"));
  EXPECT_EQ(html_to_blocks("<p>a<base href=\"https://evil.example/\">b</p>"), paragraph("a b"));
}

// A script from the content is never written as one: it is shown as the text
// it is. The structured data, a data block that never runs, stays.
TEST(HtmlToBlocksHostile, ScriptsFromTheContentAreText) {
  EXPECT_EQ(html_to_blocks("<p>a <script>x()</script> b</p>"),
            "<!-- wp:paragraph -->\n<p>a &lt;script>x()&lt;/script> b</p>\n<!-- /wp:paragraph -->");
  EXPECT_EQ(html_to_blocks("<div>a<script>if (a < b) x();</script></div>"),
            "<!-- wp:html -->\n<div>a&lt;script>if (a &lt; b) x();&lt;/script></div>\n"
            "<!-- /wp:html -->");
  const std::string data = "<script type=\"application/ld+json\">{\"a\":\"b\"}</script>";
  EXPECT_EQ(html_to_blocks("<p>a</p>" + data),
            "<!-- wp:paragraph -->\n<p>a</p>\n<!-- /wp:paragraph -->\n\n<!-- wp:html -->\n" + data +
                "\n<!-- /wp:html -->");
}

// Runs of one fragment (unclosed tags, quotes, comments, raw text, cells
// without end tags...), each in one pass, and read as they were meant.
TEST(HtmlToBlocksHostile, RunsOfOneFragmentConvert) {
  std::vector<std::string> outputs;
  const auto inputs = blocks_hostile::hostile_inputs(16 * 1024);
  for (const auto& in : inputs) outputs.push_back(html_to_blocks(in.text));
  const auto found = html5_check::block_findings(outputs);
  ASSERT_EQ(found.size(), inputs.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_TRUE(found[i].empty()) << inputs[i].name << ": " << found[i][0]
                                  << "\nout: " << shown(outputs[i]);
  }
}

// Long shapes at the edge of what the builder reads: a value past 16 KiB, an
// unclosed quote or comment at the start of a megabyte, raw text over a
// megabyte of blocks. Each is one pass.
TEST(HtmlToBlocksHostile, LongShapesConvert) {
  std::string blocks;
  while (blocks.size() < (1u << 20)) blocks += "<p>x</p><div>d</div>";
  EXPECT_EQ(html_to_blocks("<p title=\"" + blocks), "");
  EXPECT_EQ(html_to_blocks("<!--" + blocks), "");
  const std::string raw = html_to_blocks("<p>a<textarea>" + blocks);
  EXPECT_EQ(raw.rfind("<!-- wp:paragraph -->\n<p>a<textarea>&lt;p>x&lt;/p>&lt;div>d&lt;/div>", 0),
            0u);
  EXPECT_EQ(raw.find("<p>x</p>"), std::string::npos);
  const std::string value = "<p>a <span title=\"" + kLong + ">" + kLong + "\">b</span></p>";
  EXPECT_EQ(html_to_blocks(value), "<!-- wp:paragraph -->\n<p>a <span title=\"" + kLong + "&gt;" +
                                       kLong + "\">b</span></p>\n<!-- /wp:paragraph -->");
}

}  // namespace
