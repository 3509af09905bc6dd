#pragma once
// HTML character references, decoded by the HTML standard's table and
// numeric rules: every named reference (with and without the semicolon where
// the standard allows it), decimal and hex references (the semicolon
// optional), the Windows-1252 remap of 0x80-0x9F, U+FFFD for zero,
// surrogates and values past U+10FFFF, and the invalid code points dropped
// as the standard says. A name runs for 1 to 32 characters up to white
// space, "<", "&", "#" or ";" (taken with it); one the table lacks gives the
// longest name of at least two characters that the table lists without a
// semicolon and that it starts with, the rest kept as written. Anything
// else stays as written.
#include <string>
#include <string_view>

namespace html_entities {

std::string unescape(std::string_view s);
// & < > always as &amp; &lt; &gt;, and " ' as &quot; &#x27; when quote is true.
std::string escape(std::string_view s, bool quote = true);

}  // namespace html_entities
