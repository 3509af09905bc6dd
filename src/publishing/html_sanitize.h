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
// balanced: a paragraph appended after it stands on its own. Linear in its
// input; sanitising the output again changes nothing.
#include <string>
#include <string_view>

namespace html_sanitize {

std::string sanitize(std::string_view html);

}  // namespace html_sanitize
