#pragma once
// The second HTML5 parser of the markup fuzz targets (libmodest's myhtml):
// one parser for the process, markup read as a fragment in a body.
#include <myhtml/api.h>

#include <string_view>

namespace fuzz_myhtml {

inline myhtml_t* parser() {
  static myhtml_t* p = [] {
    myhtml_t* created = myhtml_create();
    myhtml_init(created, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
    return created;
  }();
  return p;
}

// The markup read as a fragment in a body; the caller destroys the tree.
inline myhtml_tree_t* parse_body_fragment(std::string_view markup) {
  myhtml_tree_t* tree = myhtml_tree_create();
  myhtml_tree_init(tree, parser());
  myhtml_parse_fragment(tree, MyENCODING_UTF_8, markup.data(), markup.size(), MyHTML_TAG_BODY,
                        MyHTML_NAMESPACE_HTML);
  return tree;
}

}  // namespace fuzz_myhtml
