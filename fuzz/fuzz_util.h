#pragma once
// Shared helpers of the clean-up fuzz targets: splitting the input into
// arguments and the invariants the passes must keep.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/unicode.h"

namespace fuzz_util {

inline std::string input(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The first line as an argument, the rest as the text.
inline std::pair<std::string, std::string> first_line(const std::string& in) {
  auto nl = in.find('\n');
  if (nl == std::string::npos) return {in, std::string()};
  return {in.substr(0, nl), in.substr(nl + 1)};
}

inline std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    auto j = s.find(sep, pos);
    out.push_back(s.substr(pos, j == std::string::npos ? std::string::npos : j - pos));
    if (j == std::string::npos) break;
    pos = j + 1;
  }
  return out;
}

inline std::string erase_all(std::string s, std::string_view what) {
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p)) s.erase(p, what.size());
  return s;
}

// The text outside tags ("<" ... first ">"), and without white space when asked.
inline std::string outside_tags(std::string_view s, bool drop_space = false) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '<') {
      auto g = s.find('>', i + 1);
      if (g == std::string::npos) {
        out.append(s.substr(i));
        break;
      }
      if (g > i + 1) {
        i = g + 1;
        continue;
      }
    }
    char c = s[i++];
    if (drop_space && (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'))
      continue;
    out += c;
  }
  return out;
}

// Every "<" is closed by a ">" before the next "<".
inline bool tags_well_formed(std::string_view s) {
  bool open = false;
  for (char c : s) {
    if (c == '<') {
      if (open) return false;
      open = true;
    } else if (c == '>') {
      open = false;
    }
  }
  return !open;
}

// The text without any Unicode white space.
inline std::u32string without_space(std::string_view s) {
  std::u32string out;
  for (char32_t c : unicode::to_u32(s)) {
    if (!unicode::is_space(c)) out += c;
  }
  return out;
}

// Repeat markers, so that short inputs reach the shapes of long markup: a
// byte 0x01 followed by a count byte k repeats the text between it and the
// next 0x01 (or the end) 64 * k times (once for k = 0); the expanded input is
// capped at 128 KiB.
inline std::string expand(const std::string& in) {
  constexpr std::size_t kCap = 128 << 10;
  std::string out;
  std::size_t pos = 0;
  while (pos < in.size() && out.size() < kCap) {
    const std::size_t mark = in.find('\x01', pos);
    out.append(in, pos, mark == std::string::npos ? std::string::npos : mark - pos);
    if (mark == std::string::npos || mark + 1 >= in.size()) break;
    const std::size_t k = static_cast<unsigned char>(in[mark + 1]);
    const std::size_t times = k == 0 ? 1 : 64 * k;
    const std::size_t next = in.find('\x01', mark + 2);
    const std::string unit =
        in.substr(mark + 2, next == std::string::npos ? std::string::npos : next - mark - 2);
    for (std::size_t r = 0; r < times && !unit.empty() && out.size() < kCap; ++r) out += unit;
    pos = next == std::string::npos ? in.size() : next;
  }
  if (out.size() > kCap) out.resize(kCap);
  return out;
}

inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace fuzz_util
