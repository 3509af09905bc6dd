#pragma once
// The one reading of a number held loosely: a settings value (the file is
// edited by hand and was written by older versions), a form field's text, a
// stored job's column, a field of a site's or a model's answer.
//
// The rule, the same everywhere:
//   - a JSON number is itself; for a whole number a real one is cut toward
//     zero;
//   - true and false are 1 and 0;
//   - a text is read with the blanks around it (Unicode white space) ignored:
//     a whole number is an optional sign and ASCII decimal digits ("+7",
//     " -12 "); a real number may also have a decimal point and an exponent
//     ("2.5", "1e3", ".5"), but never "inf", "nan" or hexadecimal;
//   - anything else (null, an empty text, "12abc", "1 000", an array, an
//     object) and a number beyond the type (a whole number past 64 bits, a
//     real one that is not finite) is no value.
// Each caller decides what no value means for it (its default, or its own
// sentence for the user) and clamps the value to its own range.
//
// A switch held loosely (flag): true and false are themselves; a text is
// true when, without the blanks around it and in lower case, it is "1",
// "true", "yes" or "on", and false otherwise ("false", "off", "no", "0", "");
// a number is true when it is not 0; anything else (null, an array, an
// object) is no value. The settings store repairs its switches at load by
// this rule, and every reader of a switch reads it so.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json_io.h"

namespace settings_value {

std::optional<std::int64_t> whole(std::string_view text);
std::optional<std::int64_t> whole(const Json& value);
std::optional<double> real(std::string_view text);
std::optional<double> real(const Json& value);
std::optional<bool> flag(const Json& value);

// Texts are texts, not JSON strings (which read the same).
inline std::optional<std::int64_t> whole(const std::string& text) {
  return whole(std::string_view(text));
}
inline std::optional<std::int64_t> whole(const char* text) { return whole(std::string_view(text)); }
inline std::optional<double> real(const std::string& text) { return real(std::string_view(text)); }
inline std::optional<double> real(const char* text) { return real(std::string_view(text)); }

}  // namespace settings_value
