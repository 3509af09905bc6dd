#include "writing/counts.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "support/regex.h"
#include "support/unicode.h"

namespace counts {
namespace {

// The letters of the scripts whose numerals take their counter without a
// blank.
constexpr std::string_view JOINED_COUNTER_LETTERS =
    "[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}\\p{Thai}\\p{Lao}\\p{Khmer}\\p{Myanmar}]";

std::int64_t scale_value(std::string_view word) {
  const std::string w = unicode::lower(word);
  if (w == "dozen") return 12;
  if (w == "hundred") return 100;
  if (w == "thousand") return 1'000;
  if (w == "million") return 1'000'000;
  if (w == "billion") return 1'000'000'000;
  return 1;
}

}  // namespace

const std::string& leading_pattern() {
  static const std::string pattern =
      "^\\s*(" + std::string(GROUPED_DIGITS) + "|\\d++)(?:\\s+((?i:" + std::string(SCALE_WORDS) +
      "))(?=[\\s+]|$))?(?=[\\s+]|$|" + std::string(JOINED_COUNTER_LETTERS) + ")\\s*\\+?\\s*";
  return pattern;
}

std::optional<Leading> leading(std::string_view text) {
  const auto m = rx::cached(leading_pattern()).match(text);
  if (!m) return std::nullopt;
  Leading out;
  for (char32_t c : unicode::to_u32(m->group(1)))
    if (unicode::is_decimal(c)) ++out.digits;
  out.value = digits_value(m->group(1));
  out.number_end = m->end(1);
  if (m->matched(2)) {
    out.value = std::min(CAP, out.value * scale_value(m->group(2)));
    out.number_end = m->end(2);
  }
  out.end = m->end();
  return out;
}

std::int64_t digits_value(std::string_view digits) {
  std::int64_t v = 0;
  for (char32_t c : unicode::to_u32(digits)) {
    const int d = u_charDigitValue(static_cast<UChar32>(c));
    if (d >= 0) v = std::min(CAP, v * 10 + d);
  }
  return v;
}

}  // namespace counts
