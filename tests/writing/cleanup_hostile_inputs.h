#pragma once
// Every clean-up pass and a set of hostile and large inputs (long runs of one
// markup fragment), shared by the robustness test and the benchmark.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "writing/custom_writer_cleanup.h"

namespace cleanup_hostile {

namespace cw = custom_writer;

inline std::string repeat(const std::string& unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

struct Pass {
  const char* name;
  std::function<std::string(const std::string&)> run;
};

inline const std::vector<Pass>& passes() {
  static const std::vector<Pass> p = {
      {"strip_fences", [](const std::string& s) { return cw::strip_fences(s); }},
      {"parse_title_body", [](const std::string& s) { return cw::parse_title_body(s, 0).content; }},
      {"strip_leading_junk_fragment",
       [](const std::string& s) { return cw::strip_leading_junk_fragment(s); }},
      {"normalize_to_html", [](const std::string& s) { return cw::normalize_to_html(s); }},
      {"strip_duplicate_title_heading",
       [](const std::string& s) {
         return cw::strip_duplicate_title_heading(s, {"Some Title Here", "aaaa"});
       }},
      {"fix_topic_question_in_prose",
       [](const std::string& s) { return cw::fix_topic_question_in_prose(s, "a?"); }},
      {"convert_markdown_tables",
       [](const std::string& s) { return cw::convert_markdown_tables(s); }},
      {"fix_markdown_tables", [](const std::string& s) { return cw::fix_markdown_tables(s); }},
      {"normalize_heading_levels",
       [](const std::string& s) { return cw::normalize_heading_levels(s); }},
      {"ensure_headings", [](const std::string& s) { return cw::ensure_headings(s, "topic"); }},
      {"regroup_list_sections",
       [](const std::string& s) { return cw::regroup_list_sections(s, 3, "k"); }},
      {"split_long_paragraphs", [](const std::string& s) { return cw::split_long_paragraphs(s); }},
      {"bold_seo_terms",
       [](const std::string& s) {
         return cw::bold_seo_terms(s, {"a", "p", "h2", "a b"});
       }},
      {"enforce_outbound_nofollow",
       [](const std::string& s) { return cw::enforce_outbound_nofollow(s, ""); }},
  };
  return p;
}

inline std::size_t hostile_size() {
  const char* env = std::getenv("CLEANUP_HOSTILE_BYTES");
  return env ? std::strtoul(env, nullptr, 10) : 200 * 1024;
}

// One hostile input with a short printable name of its family.
struct Input {
  std::string name;
  std::string text;
};

inline std::string label(const std::string& unit) {
  std::string out;
  for (unsigned char c : unit) {
    if (c < 0x20 || c >= 0x7f || c == '/' || c == '\\') {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The inputs at about n bytes each.
inline std::vector<Input> hostile_inputs(std::size_t n) {
  std::vector<Input> in;
  std::vector<std::string> units = {"<",
                                    ">",
                                    "**",
                                    "*",
                                    "_",
                                    "`",
                                    "#",
                                    "|",
                                    "[",
                                    "[[]",
                                    "(",
                                    "\"",
                                    "<p>",
                                    "<p",
                                    "</p>",
                                    "<h2>",
                                    "<h2",
                                    "<h1",
                                    "<h3>",
                                    "<a ",
                                    "<a href=\"https://x.com\">",
                                    "<p>1. a",
                                    "<strong>",
                                    "<div>",
                                    "** **x ",
                                    "**x ",
                                    "_x ",
                                    "*x ",
                                    "a. ",
                                    "A. B. ",
                                    "| a |<br>",
                                    "| a |\n",
                                    "||\n",
                                    "\n",
                                    " ",
                                    "\n\n",
                                    "<br>",
                                    "<table>",
                                    "\xff",
                                    "\xe2\x80",
                                    "<!--",
                                    "# a #",
                                    "---\n",
                                    "{\"title\":\"",
                                    "<p>| a |<br>",
                                    "<h2>FAQ</h2><h3>",
                                    "<p> 1) ",
                                    "```\n",
                                    "```html\n",
                                    "```html\n<p>a</p>\n```\n\n",
                                    "<pre>",
                                    "</pre>",
                                    "<pre>a\n\nb</pre>",
                                    "<code>",
                                    "<code>a</code>",
                                    "<details>",
                                    "<details><summary>",
                                    "<details><summary>q</summary>",
                                    "<details><summary>q</summary>a</details>"};
  units.push_back(std::string(1, '\0'));
  units.push_back(std::string("<p>\0", 4));
  for (const auto& unit : units) {
    in.push_back({label(unit), repeat(unit, n)});
    in.push_back({"x" + label(unit) + "x", "x" + repeat(unit, n) + "x"});
  }
  in.push_back({"[...]...", repeat("[", n / 2) + repeat("]", n / 2)});
  in.push_back({"<p>\\n...<\\p>", "<p>" + repeat("\n", n) + "</p>"});
  in.push_back({"a\\n...a", "a" + repeat("\n", n) + "a"});
  in.push_back({"a ...a", "a" + repeat(" ", n) + "a"});
  in.push_back({"a\"...a", "a" + repeat("\"", n) + "a"});
  in.push_back({"<p>A. ...", "<p>" + repeat("A. ", n / 3) + "</p>"});
  in.push_back({"<p><em>A. ...", "<p>" + repeat("<em>A. ", n / 8) + "</p>"});
  in.push_back({"sections", repeat("<h2>S</h2><p>1. a</p><p>2. b</p>", n)});
  in.push_back({"{title}```...", "{\"title\":\"T\"}\n\n" + repeat("```html\n", n)});
  in.push_back({"<details>...<\\details>", repeat("<details>", n) + "</details>"});
  in.push_back({"<pre>...<\\pre>", repeat("<pre>", n) + "</pre>"});
  in.push_back({"<code>...<\\code>", repeat("<code>", n) + "</code>"});
  return in;
}

inline std::vector<std::string> hostile_inputs() {
  std::vector<std::string> out;
  for (auto& i : hostile_inputs(hostile_size())) out.push_back(std::move(i.text));
  return out;
}

}  // namespace cleanup_hostile
