#pragma once
// Counts written at the start of a topic, a keyword or a title ("45 prayers",
// "1,000 jokes", "2 hundred ideas", "100+ dog puns"): what one number is.
// Digits in groups of three with their separators are one number, and a
// number word right after the digits belongs to it. A count stands apart from
// the word after it: digits joined to a hyphen, a letter, an apostrophe or
// any other mark ("30-day", "90s", "80's", "3D", "4th", "24/7", "100%",
// "2.5") begin a word and are no count.
//
// The scripts written without blanks join a count to the word after it. In
// Chinese, Japanese and Korean a count is digits joined to a counter of items
// ("100個のダジャレ", "10条建议", "10가지"), and the counter with the particle
// after it ("の", "的", "의") belongs to the count; digits joined to any other
// word, a measure above all ("30日間", "3个月", "3개월", "100円"), are part of
// that word and no count. In Thai, Lao, Khmer and Myanmar, whose titles put
// the noun right after the digits ("10วิธี", ten ways), digits joined to a
// word are a count unless that word is a measure ("30วัน", thirty days).
// Digits are the decimal digits of any script, full-width ones included.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace counts {

// Digits in groups of three with one separator: a comma, a full stop, an
// apostrophe (straight or typographic, as in Swiss "1'000"), a blank, a
// no-break or a thin space, or a full-width comma or full stop ("1,000",
// "10.000", "1’000", "10 000").
inline constexpr std::string_view GROUPED_DIGITS =
    "\\d{1,3}(?:[,\\x{FF0C}]\\d{3})+|\\d{1,3}(?:[.\\x{FF0E}]\\d{3})+|"
    "\\d{1,3}(?:['\\x{2019}]\\d{3})+|\\d{1,3}(?:[ \\x{A0}\\x{202F}\\x{2009}]\\d{3})+";
// The number words that may follow digits in one count ("2 hundred").
inline constexpr std::string_view SCALE_WORDS = "hundred|thousand|million|billion|dozen";
// The letters of the scripts written without blanks, which a count may be
// joined to.
inline constexpr std::string_view JOINED_SCRIPT_LETTERS =
    "[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}\\p{Thai}\\p{Lao}\\p{Khmer}\\p{Myanmar}]";

// Values are capped here: far beyond any count, and the sums stay in range.
inline constexpr std::int64_t CAP = 1'000'000'000;

// The counter a count is joined to in a script written without blanks.
struct Joined {
  std::size_t end = 0;  // where the count ends: counter and particle included (a byte offset)
  std::string joint;  // the counter with its particle, as written ("個の", "개의"); may be empty
  std::int64_t factor = 1;  // a number sign joined to the digits ("1万個": 10000)
};

// Read at `pos`, right after the digits of a count, when a letter of those
// scripts follows: the counter the count is joined to, or nothing when the
// letters are another word and the digits part of it.
std::optional<Joined> joined_counter(std::string_view text, std::size_t pos);

struct Leading {
  std::int64_t value = 0;      // the digits times their number word, at most CAP
  std::size_t digits = 0;      // how many digits are written, separators not counted
  std::size_t number_end = 0;  // where the digits and their number word end (a byte offset)
  std::size_t end = 0;  // where the count ends, the blanks, plus sign or counter after it included
  bool joined = false;  // joined to the word after it, in a script written without blanks
  std::string joint;    // then the counter with its particle, as written ("個の"); may be empty
};

// The count a text starts with, after optional white space, if it starts
// with one.
std::optional<Leading> leading(std::string_view text);

// The value of the decimal digits of any script in a text (separators and
// other characters skipped), at most CAP; 0 without a digit.
std::int64_t digits_value(std::string_view digits);

}  // namespace counts
