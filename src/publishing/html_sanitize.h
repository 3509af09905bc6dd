#pragma once
// Markup written by a text model is not trusted. `sanitize` parses it as an
// HTML5 fragment (in a body) with a conformant tree builder, keeps an
// allow-list of the elements and attributes that articles use and serialises
// the tree again, so what comes out is what a browser reads, and nothing
// else: no script, style element, event handler, frame, object, form, SVG,
// MathML, comment or processing instruction, no address but http, https,
// mailto, relative or fragment ones, and on div and span only a style made of
// plain presentation properties. Removed elements keep their text, except
// those whose content is never shown (script, style, template, frames, ...).
// Bytes that are not UTF-8, and NUL, come out as U+FFFD. The output is
// balanced: a paragraph appended after it stands on its own. Sanitising the
// output again changes nothing: it is written so that the tree builder reads
// back the tree it was written from.
//
// Bounds (so time and memory stay linear in the input, one parse and one
// walk of the tree): before parsing, start tags that would open an element
// past 256 levels, or a formatting element past 8 unclosed ones, are left
// out; a tag keeps its first 64 attributes, and an attribute whose name is
// over 64 bytes or whose value is over 16 KiB is left out; a tag that never
// ends is left out with the rest of the input (a browser drops it too). A
// formatting element that a block closes (a bold left open when its
// paragraph ends) is closed there, so it is not opened again in every block
// after it. The output nests at most 128 levels.
#include <string>
#include <string_view>

namespace html_sanitize {

std::string sanitize(std::string_view html);

}  // namespace html_sanitize
