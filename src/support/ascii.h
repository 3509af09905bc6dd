#pragma once
// ASCII-only text handling for protocol text (header names and values,
// schemes, tag and attribute names, file suffixes, dates in a fixed form):
// bytes outside A-Z and a-z keep their case, and only the six ASCII blanks are
// white space, whatever the locale. Text for people goes through unicode::
// instead.
#include <string>
#include <string_view>

namespace ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Equal when A-Z and a-z are taken as the same letters.
bool iequals(std::string_view a, std::string_view b);

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// The text without the ASCII blanks at either end (a view into `s`).
std::string_view trim(std::string_view s);

}  // namespace ascii
