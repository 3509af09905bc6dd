#pragma once
// Unicode helpers over UTF-8 text (ICU). Lengths, slices and cuts count code
// points; case mapping is the full mapping (ß upper-cases to SS); white space
// is the set of is_space (no-break space included).
// Invalid UTF-8 never throws: each invalid sequence (its maximal subpart, the
// Unicode Standard's substitution of maximal subparts) becomes one U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace unicode {

std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
std::string to_utf8(char32_t c);
bool is_valid_utf8(std::string_view s);
// The code point at byte i (i < s.size()); len is set to the bytes it takes
// (at least 1), so a scan over any bytes always moves on. An invalid sequence
// reads as U+FFFD over its maximal subpart, as everywhere in this module.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len);
// Start of the code point that ends right before byte i (0 < i <= s.size()),
// as decode reads the text going forward; i - 1 when no sequence ends there.
std::size_t previous_start(std::string_view s, std::size_t i);
// Replaces every invalid sequence with U+FFFD.
std::string sanitize(std::string_view s);

std::size_t length(std::string_view s);  // in code points
// The code points from start up to (not including) stop; negative values
// count from the end; values past either end are clamped; empty when start
// is not before stop.
std::string slice(std::string_view s, long start, long stop);
std::string slice_from(std::string_view s, long start);
// The first n code points (the whole text when it is shorter).
std::string prefix(std::string_view s, std::size_t n);
// Byte offset of code point index i (s.size() when i >= length).
std::size_t byte_offset(std::string_view s, std::size_t i);

// Full case mapping, locale-independent (root locale).
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Title case: a character after an uncased one (or first) is title-cased,
// one after a cased character lower-cased.
std::string title(std::string_view s);
// The first character title-cased, the rest lower-cased.
std::string capitalize(std::string_view s);

// White space: U+0009..U+000D, U+001C..U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 (the characters
// of bidirectional class WS, B or S, or of category Zs); the trims and the
// split below go by it.
bool is_space(char32_t c);
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// Trims any of the given code points (chars is UTF-8) from the ends.
std::string strip_chars(std::string_view s, std::string_view chars);
std::string lstrip_chars(std::string_view s, std::string_view chars);
std::string rstrip_chars(std::string_view s, std::string_view chars);
// The words between runs of white space; none for a blank text.
std::vector<std::string> split_ws(std::string_view s);
// Lines at "\n", "\r\n" or "\r", without their breaks; a final break adds no
// empty line.
std::vector<std::string> split_lines(std::string_view s);
// The parts with sep between them.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Character classes by Unicode property.
bool is_alpha(char32_t c);    // categories L*
bool is_alnum(char32_t c);    // a letter, or any numeric type (decimal, digit, numeric)
bool is_decimal(char32_t c);  // Nd
bool is_digit(char32_t c);    // numeric type decimal or digit
bool is_upper(char32_t c);    // the Uppercase property

// Normalisation forms.
std::string nfkd(std::string_view s);
std::string nfkc(std::string_view s);

// The two-letter general category ("Lu", "Mn", "Zs", ...); "Cn" for an
// unassigned code point and past U+10FFFF.
std::string category(char32_t c);
// Canonical combining class (0 for starters).
int combining_class(char32_t c);

// The words of a text by ICU's word-break rules, which segment scripts
// written without spaces (Chinese, Japanese, Thai, Lao, Khmer, Myanmar) with
// their dictionaries; spaces and punctuation are left out.
std::vector<std::string> word_break(std::string_view s);
// Whether c belongs to a script written without spaces between its words
// (Thai, Lao, Myanmar, Khmer, Hiragana, Katakana, the CJK ideographs), whose
// words only word_break finds.
bool unspaced_script(char32_t c);

}  // namespace unicode
