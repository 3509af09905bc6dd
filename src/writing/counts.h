#pragma once
// Counts written at the start of a topic, a keyword or a title ("45 prayers",
// "1,000 jokes", "2 hundred ideas", "100+ dog puns"): what one number is.
// Digits in groups of three with their separators are one number, and a
// number word right after the digits belongs to it. A count stands apart from
// the word after it: digits joined to a hyphen, a letter, an apostrophe or
// any other mark ("30-day", "90s", "80's", "3D", "4th", "24/7", "100%",
// "2.5") begin a word and are no count. Only in the scripts whose numerals
// take their counter without a blank (Chinese, Japanese, Korean, Thai and
// their neighbours: "100個") is a count joined to the letter after it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace counts {

// Digits in groups of three with one separator: a comma, a full stop, a
// blank, a no-break or a thin space ("1,000", "10.000", "10 000").
inline constexpr std::string_view GROUPED_DIGITS =
    "\\d{1,3}(?:,\\d{3})+|\\d{1,3}(?:\\.\\d{3})+|\\d{1,3}(?:[ \\x{A0}\\x{202F}\\x{2009}]\\d{3})+";
// The number words that may follow digits in one count ("2 hundred").
inline constexpr std::string_view SCALE_WORDS = "hundred|thousand|million|billion|dozen";

// The pattern of a count at the start of a text, after optional white space,
// with the blanks and the plus sign after it: group 1 is the digits, group 2
// the number word when there is one.
const std::string& leading_pattern();

// Values are capped here: far beyond any count, and the sums stay in range.
inline constexpr std::int64_t CAP = 1'000'000'000;

struct Leading {
  std::int64_t value = 0;      // the digits times their number word, at most CAP
  std::size_t digits = 0;      // how many digits are written, separators not counted
  std::size_t number_end = 0;  // where the digits and their number word end (a byte offset)
  std::size_t end = 0;         // where the count ends, the blanks and plus sign after it included
};

// The count a text starts with, if it starts with one.
std::optional<Leading> leading(std::string_view text);

// The value of the decimal digits of any script in a text (separators and
// other characters skipped), at most CAP; 0 without a digit.
std::int64_t digits_value(std::string_view digits);

}  // namespace counts
