// HTML character references as the HTML standard decodes them in text. The
// tables come from the generated html_entities_table.inc
// (tools/gen_html_entities.py).
#include "support/html_entities.h"

#include "support/ascii.h"
#include "support/unicode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace html_entities {

namespace {

struct NamedReference {
  std::string_view name;
  std::string_view value;
};

struct NumericRemap {
  std::uint32_t number;
  std::string_view value;
};

#include "support/html_entities_table.inc"

const std::string_view* find_named(std::string_view name) {
  const auto* begin = std::begin(kNamedReferences);
  const auto* end = std::end(kNamedReferences);
  const auto* it = std::lower_bound(
      begin, end, name, [](const NamedReference& r, std::string_view n) { return r.name < n; });
  if (it == end || it->name != name) return nullptr;
  return &it->value;
}

void append_utf8(std::string& out, std::uint32_t c) {
  out += unicode::to_utf8(static_cast<char32_t>(c));
}

void append_numeric(std::string& out, std::uint32_t num) {
  for (const auto& r : kInvalidCharrefs) {
    if (r.number == num) {
      out += r.value;
      return;
    }
  }
  if ((num >= 0xD800 && num <= 0xDFFF) || num > 0x10FFFF) {
    out += "\xEF\xBF\xBD";
    return;
  }
  if (std::binary_search(std::begin(kInvalidCodepoints), std::end(kInvalidCodepoints),
                         static_cast<char32_t>(num)))
    return;
  append_utf8(out, num);
}

// The bytes that end a reference's name: HTML white space other than the
// carriage return (which a name may hold), "<", "&", "#" and ";".
bool ends_name(char c) {
  return (ascii::is_html_space(c) && c != '\r') || c == '<' || c == '&' || c == '#' || c == ';';
}

// Decodes the reference that starts at s[i] == '&'. Appends the result and
// returns the index after it, or returns i when no reference starts here.
std::size_t decode_at(std::string_view s, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    int base = 10;
    if (j < s.size() && (s[j] == 'x' || s[j] == 'X') && j + 1 < s.size() &&
        ascii::is_hex_digit(s[j + 1])) {
      base = 16;
      ++j;
    }
    const std::size_t digits = j;
    std::uint32_t num = 0;
    while (j < s.size()) {
      const int d = ascii::hex_value(s[j]);
      if (d < 0 || (base == 10 && d > 9)) break;
      // Saturate past the Unicode range: the value only needs to stay out of it.
      num = num > 0x10FFFF ? num
                           : num * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
      ++j;
    }
    if (j == digits) return i;
    if (j < s.size() && s[j] == ';') ++j;
    append_numeric(out, num);
    return j;
  }
  // A name: 1 to 32 characters up to white space, < & # or ;.
  std::size_t chars = 0;
  while (j < s.size() && !ends_name(s[j])) {
    // Count characters, not bytes: continuation bytes belong to the previous one.
    if ((static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
      if (chars == 32) break;
      ++chars;
    }
    ++j;
  }
  if (chars == 0) return i;
  if (j < s.size() && s[j] == ';') ++j;
  const std::string_view ref = s.substr(i + 1, j - i - 1);
  if (const auto* v = find_named(ref)) {
    out += *v;
    return j;
  }
  // The longest known name that the text starts with (at least two
  // characters), the rest of the text kept.
  for (std::size_t x = std::min(ref.size() - 1, kLongestName); x >= 2; --x) {
    if (const auto* v = find_named(ref.substr(0, x))) {
      out += *v;
      out += ref.substr(x);
      return j;
    }
  }
  out += '&';
  out += ref;
  return j;
}

}  // namespace

std::string unescape(std::string_view s) {
  std::size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t last = 0;
  while (amp != std::string_view::npos) {
    out.append(s.substr(last, amp - last));
    std::size_t next = decode_at(s, amp, out);
    if (next == amp) {
      out += '&';
      next = amp + 1;
    }
    last = next;
    amp = s.find('&', last);
  }
  out.append(s.substr(last));
  return out;
}

std::string escape(std::string_view s, bool quote) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (quote) out += "&quot;";
        else out += c;
        break;
      case '\'':
        if (quote) out += "&#x27;";
        else out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace html_entities
