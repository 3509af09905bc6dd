#pragma once
// HTML character references, decoded exactly as the HTML standard's table and
// numeric rules say (the behaviour of Python's html.unescape): every named
// reference (with and without the semicolon where the standard allows it),
// decimal and hex references, the Windows-1252 remap of 0x80-0x9F, U+FFFD for
// zero, surrogates and values past U+10FFFF, and the invalid code points
// dropped as the standard says.
#include <string>
#include <string_view>

namespace html_entities {

std::string unescape(std::string_view s);
// Python's html.escape: & < > always, and " ' when quote is true.
std::string escape(std::string_view s, bool quote = true);

}  // namespace html_entities
