#pragma once
// ASCII-only text handling for protocol text (header names and values,
// schemes, tag and attribute names, file suffixes, dates in a fixed form):
// bytes outside A-Z and a-z keep their case, only 0-9 are digits, and only
// the six ASCII blanks are white space, whatever the locale. A byte of a
// multi-byte UTF-8 sequence is never a letter, digit or blank here. Text for
// people goes through unicode:: instead.
#include <string>
#include <string_view>

namespace ascii {

// Letters and digits.
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }
// The value of a hexadecimal digit (0-9, a-f, A-F), -1 for any other byte.
constexpr int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_hex_digit(char c) { return hex_value(c) >= 0; }
// Whether every byte is a digit (so also for the empty text: callers that
// need a number check for one digit or more themselves).
bool all_digits(std::string_view s);

constexpr char lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Equal when A-Z and a-z are taken as the same letters.
bool iequals(std::string_view a, std::string_view b);
// Whether s begins with prefix, A-Z and a-z taken as the same letters.
bool istarts_with(std::string_view s, std::string_view prefix);

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// The HTML tokenizer's white space: tab, line feed, form feed, carriage
// return and space. A vertical tab is not among them: in a tag it is part of
// a name or value.
constexpr bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
// The white space JSON allows between its tokens: space, tab, line feed and
// carriage return.
constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The text without the ASCII blanks at either end (a view into `s`).
std::string_view trim(std::string_view s);

}  // namespace ascii
