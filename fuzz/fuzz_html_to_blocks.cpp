// Fuzz target: custom_writer_blocks::html_to_blocks on arbitrary bytes, the
// block builder on its own. The output is valid UTF-8 without NUL; read by an
// HTML5 parser (libmodest's), it holds no script element but structured data
// (type application/ld+json), no event handler or srcdoc attribute, no
// address that runs a script (in a value or in a piece of a list of values),
// no base element and no meta refresh, and as comments exactly the block
// delimiters that WordPress's block parser finds (its delimiter pattern),
// each of a block the builder writes.
// The input's repeat markers are expanded (fuzz_util::expand), so short
// inputs reach long values, long comments and runs of unclosed tags.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_myhtml.h"
#include "fuzz_util.h"
#include "publishing/custom_writer_blocks.h"
#include "support/regex.h"

using namespace fuzz_util;

namespace {

const std::set<std::string_view> kBlocks = {"paragraph", "heading", "list",  "list-item",
                                            "image",     "table",   "quote", "html"};

std::string lower(std::string_view v) {
  std::string out;
  for (char c : v) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string trimmed(std::string_view v) {
  const auto a = v.find_first_not_of(" \t\n\r\f");
  if (a == std::string_view::npos) return {};
  return std::string(v.substr(a, v.find_last_not_of(" \t\n\r\f") - a + 1));
}

// Whether a value (as the parser decoded it), or a piece of it between ";",
// is an address that runs a script once blanks and control characters go.
bool script_address(std::string_view value) {
  std::string scheme;
  for (char c : value) {
    if (c == ';') {
      scheme.clear();
      continue;
    }
    if (static_cast<unsigned char>(c) <= 0x20 || scheme.size() > 11) continue;
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (scheme == "javascript:" || scheme == "vbscript:") return true;
  }
  return false;
}

// Walks the tree (depth first, without recursion: block markup may nest
// deep): false on a script, a handler, a script address, a base or a meta
// refresh; collects the comments.
bool clean_tree(myhtml_tree_t* tree, myhtml_tree_node_t* root, std::vector<std::string>& comments) {
  std::vector<myhtml_tree_node_t*> next = {myhtml_node_child(root)};
  while (!next.empty()) {
    myhtml_tree_node_t* n = next.back();
    if (!n) {
      next.pop_back();
      continue;
    }
    next.back() = myhtml_node_next(n);
    const myhtml_tag_id_t tag = myhtml_node_tag_id(n);
    if (tag == MyHTML_TAG__TEXT) continue;
    if (tag == MyHTML_TAG__COMMENT) {
      size_t len = 0;
      const char* text = myhtml_node_text(n, &len);
      comments.push_back("<!--" + std::string(text ? text : "", len) + "-->");
      continue;
    }
    size_t len = 0;
    const char* name = myhtml_tag_name_by_id(tree, tag, &len);
    const std::string element = lower(std::string_view(name ? name : "", len));
    if (element == "base") return false;
    std::string type;
    for (myhtml_tree_attr_t* a = myhtml_node_attribute_first(n); a; a = myhtml_attribute_next(a)) {
      size_t kl = 0, vl = 0;
      const char* k = myhtml_attribute_key(a, &kl);
      const char* v = myhtml_attribute_value(a, &vl);
      const std::string key = lower(std::string_view(k ? k : "", kl));
      const std::string_view value(v ? v : "", vl);
      if ((key.size() > 2 && key.compare(0, 2, "on") == 0) || key == "srcdoc") return false;
      if (script_address(value)) return false;
      if (element == "meta" && key == "http-equiv" && lower(trimmed(value)) == "refresh")
        return false;
      if (key == "type" && type.empty()) type = lower(trimmed(value));
    }
    if (element == "script" && type != "application/ld+json") return false;
    next.push_back(myhtml_node_child(n));
  }
  return true;
}

// The block delimiters as WordPress's block parser finds them.
std::vector<std::string> delimiters(const std::string& markup, bool& ours) {
  const rx::Regex& re =
      rx::cached(R"(<!--[ \t\f\r\n]+(/)?wp:([a-z][a-z0-9_-]*/)?([a-z][a-z0-9_-]*)[ \t\f\r\n]+)"
                 R"(({(?:(?:[^}]+|}+(?=})|(?!}[ \t\f\r\n]+/?-->).)*+)?}[ \t\f\r\n]+)?(/)?-->)",
                 rx::S);
  std::vector<std::string> out;
  ours = true;
  for (const auto& m : re.finditer(markup)) {
    out.push_back(m.str());
    ours = ours && !m.matched(2) && kBlocks.count(m.group(3));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string out = custom_writer_blocks::html_to_blocks(expand(input(data, size)));
  check(unicode::is_valid_utf8(out));
  check(out.find('\0') == std::string::npos);
  bool ours = false;
  const std::vector<std::string> written = delimiters(out, ours);
  check(ours);
  myhtml_tree_t* tree = fuzz_myhtml::parse_body_fragment(out);
  std::vector<std::string> comments;
  myhtml_tree_node_t* root = myhtml_tree_get_node_html(tree);
  const bool clean = !root || clean_tree(tree, root, comments);
  myhtml_tree_destroy(tree);
  check(clean);
  // The same comments, in the tree's order: content moved out of a table
  // that is left open is no longer in the order it was read.
  std::vector<std::string> sorted = written;
  std::sort(comments.begin(), comments.end());
  std::sort(sorted.begin(), sorted.end());
  check(comments == sorted);
  return 0;
}
