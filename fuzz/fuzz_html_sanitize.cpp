// Fuzz target: html_sanitize::sanitize on arbitrary bytes. The output, read
// by a second HTML5 parser (libmodest's), holds only allow-listed elements
// and attributes and safe addresses, also with a paragraph appended after it;
// it is valid UTF-8 without NUL; and sanitising it again changes nothing.
// So that short inputs reach the shapes that only long markup has (a tag with
// thousands of attributes, values past the attribute bound, deep nesting),
// the input's repeat markers are expanded (fuzz_util::expand).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_myhtml.h"
#include "fuzz_util.h"
#include "publishing/html_sanitize.h"

using namespace fuzz_util;

namespace {

const std::set<std::string_view> kAllowed = {
    "h1",    "h2",         "h3",  "h4",   "h5",   "h6",       "p",     "br",      "hr",
    "ul",    "ol",         "li",  "dl",   "dt",   "dd",       "table", "caption", "thead",
    "tbody", "tfoot",      "tr",  "th",   "td",   "colgroup", "col",   "figure",  "figcaption",
    "img",   "blockquote", "q",   "cite", "a",    "strong",   "b",     "em",      "i",
    "u",     "s",          "del", "ins",  "mark", "small",    "sub",   "sup",     "abbr",
    "code",  "pre",        "kbd", "samp", "var",  "div",      "span"};
const std::set<std::string_view> kAttributes = {
    "class", "id",       "title",  "href",    "rel",      "target",   "src",     "srcset", "sizes",
    "alt",   "width",    "height", "loading", "decoding", "colspan",  "rowspan", "scope",  "span",
    "start", "reversed", "type",   "value",   "cite",     "datetime", "style"};

std::string lower_compact(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f)
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool safe_address(std::string_view v) {
  const std::string c = lower_compact(v);
  const auto colon = c.find(':');
  if (colon == std::string::npos) return true;
  const auto other = c.find_first_of("/?#");
  if (other != std::string::npos && other < colon) return true;
  const std::string scheme = c.substr(0, colon);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool clean_tree(myhtml_tree_t* tree, myhtml_tree_node_t* node) {
  for (myhtml_tree_node_t* n = myhtml_node_child(node); n; n = myhtml_node_next(n)) {
    const myhtml_tag_id_t tag = myhtml_node_tag_id(n);
    if (tag == MyHTML_TAG__TEXT) continue;
    if (tag == MyHTML_TAG__COMMENT) return false;
    if (myhtml_node_namespace(n) != MyHTML_NAMESPACE_HTML) return false;
    size_t len = 0;
    const char* name = myhtml_tag_name_by_id(tree, tag, &len);
    if (!name || !kAllowed.count(std::string_view(name, len))) return false;
    for (myhtml_tree_attr_t* a = myhtml_node_attribute_first(n); a; a = myhtml_attribute_next(a)) {
      size_t kl = 0, vl = 0;
      const char* k = myhtml_attribute_key(a, &kl);
      const char* v = myhtml_attribute_value(a, &vl);
      const std::string_view key(k ? k : "", kl), value(v ? v : "", vl);
      if (!kAttributes.count(key)) return false;
      if ((key == "href" || key == "src" || key == "cite") && !safe_address(value)) return false;
      if (key == "srcset" && lower_compact(value).find("javascript") != std::string::npos)
        return false;
      if (key == "style") {
        const std::string s = lower_compact(value);
        for (const char* bad : {"url(", "expression", "@import", "\\", "/*"}) {
          if (s.find(bad) != std::string::npos) return false;
        }
      }
    }
    if (!clean_tree(tree, n)) return false;
  }
  return true;
}

// Whether the markup, parsed as a body fragment, is clean; with `tail`, also
// whether the appended paragraph is the last top-level element, whole.
bool clean(const std::string& markup, bool tail) {
  myhtml_tree_t* tree =
      fuzz_myhtml::parse_body_fragment(tail ? markup + "<p>appended tail</p>" : markup);
  myhtml_tree_node_t* root = myhtml_tree_get_node_html(tree);
  bool ok = root && clean_tree(tree, root);
  if (ok && tail) {
    myhtml_tree_node_t* last = myhtml_node_last_child(root);
    ok = last && myhtml_node_tag_id(last) == MyHTML_TAG_P;
    if (ok) {
      myhtml_tree_node_t* t = myhtml_node_child(last);
      size_t len = 0;
      const char* s = t ? myhtml_node_text(t, &len) : nullptr;
      ok = s && std::string_view(s, len) == "appended tail" && !myhtml_node_next(t);
    }
  }
  myhtml_tree_destroy(tree);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string out = html_sanitize::sanitize(expand(input(data, size)));
  check(unicode::is_valid_utf8(out));
  check(out.find('\0') == std::string::npos);
  check(clean(out, false));
  check(clean(out, true));
  check(html_sanitize::sanitize(out) == out);
  return 0;
}
