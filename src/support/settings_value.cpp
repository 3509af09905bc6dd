#include "support/settings_value.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "support/ascii.h"
#include "support/unicode.h"

namespace settings_value {
namespace {

// The text without its blanks and without one leading "+" (which from_chars
// does not read); false when a sign is not followed by anything.
bool prepare(std::string_view text, std::string& out) {
  out = unicode::strip(text);
  if (!out.empty() && out.front() == '+') {
    out.erase(0, 1);
    if (out.empty() || out.front() == '-' || out.front() == '+') return false;
  }
  return !out.empty();
}

// A decimal real number: digits with an optional point (at least one digit
// on either side), then an optional exponent. An optional "-" comes first.
bool is_decimal_real(std::string_view t) {
  std::size_t i = t.empty() || t[0] != '-' ? 0 : 1;
  std::size_t before = 0, after = 0;
  while (i < t.size() && ascii::is_digit(t[i])) ++i, ++before;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && ascii::is_digit(t[i])) ++i, ++after;
  }
  if (before + after == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < t.size() && ascii::is_digit(t[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == t.size();
}

}  // namespace

std::optional<std::int64_t> whole(std::string_view text) {
  std::string t;
  if (!prepare(text, t)) return std::nullopt;
  const std::size_t first = t[0] == '-' ? 1 : 0;
  if (first == t.size()) return std::nullopt;
  for (std::size_t i = first; i < t.size(); ++i)
    if (!ascii::is_digit(t[i])) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> whole(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_string()) return whole(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> real(std::string_view text) {
  std::string t;
  if (!prepare(text, t) || !is_decimal_real(t)) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> real(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  if (value.is_string()) return real(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<bool> flag(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const std::string t = unicode::lower(unicode::strip(value.get_ref<const std::string&>()));
    return t == "1" || t == "true" || t == "yes" || t == "on";
  }
  if (value.is_number()) return value.get<double>() != 0.0;  // NaN is not 0
  return std::nullopt;
}

}  // namespace settings_value
