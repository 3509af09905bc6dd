#pragma once
// ASCII-only case handling for protocol text (header names, schemes, tag and
// attribute names, file suffixes): bytes outside A-Z are left as they are,
// whatever the locale. Text for people goes through unicode:: instead.
#include <string>
#include <string_view>

namespace ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower(std::string_view s);
// Equal when A-Z and a-z are taken as the same letters.
bool iequals(std::string_view a, std::string_view b);

}  // namespace ascii
