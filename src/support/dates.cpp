/*
 * Turns epoch seconds held as a double into text and reads such moments back from three text
 * forms. The parsers end in from_utc, which checks the fields against the calendar, so reading
 * does not depend on the machine's time zone; format does when asked for Zone::local. read_stamp
 * does the reading that parse_iso and parse_utc_stamp share, and each of them then decides what
 * may follow the position it leaves. Failure is an empty optional, or an empty string from format,
 * and no state is kept between calls.
 */
#include "support/dates.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "support/ascii.h"

namespace dates {

namespace {

// Exactly n digits at pos.
bool digits(std::string_view t, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > t.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    // A failure part way leaves the digits read so far in out ("12x4" leaves 12), so a caller must
    // not use out after false.
    if (!ascii::is_digit(t[i])) return false;
    out = out * 10 + (t[i] - '0');
  }
  return true;
}

// The date and time at the start of an ISO 8601 text; `pos` is left after
// what was read (the seconds and the fraction are optional).
struct Stamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  double fraction = 0;
};

std::optional<Stamp> read_stamp(std::string_view t, std::size_t& pos) {
  Stamp s;
  // The minimum of 16 bytes is the length of "2027-01-15T08:00", which keeps the direct indexes up
  // to t[13] in range.
  if (t.size() < 16 || !digits(t, 0, 4, s.year) || t[4] != '-' || !digits(t, 5, 2, s.month) ||
      t[7] != '-' || !digits(t, 8, 2, s.day) || (t[10] != 'T' && t[10] != ' ') ||
      !digits(t, 11, 2, s.hour) || t[13] != ':' || !digits(t, 14, 2, s.minute))
    return std::nullopt;
  pos = 16;
  if (pos < t.size() && t[pos] == ':') {
    // A colon after the minutes commits the text to seconds: "08:00:5" fails instead of reading as
    // 08:00 with something left over.
    if (!digits(t, pos + 1, 2, s.second)) return std::nullopt;
    pos += 3;
    if (pos < t.size() && (t[pos] == '.' || t[pos] == ',')) {
      std::size_t q = pos + 1;
      double scale = 0.1;
      while (q < t.size() && ascii::is_digit(t[q])) {
        // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01.
        s.fraction += (t[q] - '0') * scale;
        scale /= 10;
        ++q;
      }
      if (q == pos + 1) return std::nullopt;
      pos = q;
    }
  }
  return s;
}

// Local time minus its offset is UTC: 10:00 at +02:00 is 10:00 less 7200 seconds, so 08:00. The
// range checks see the fields as written, because the offset is applied after them.
std::optional<double> moment_of(const Stamp& s, long long offset_seconds) {
  const auto at = from_utc(s.year, s.month, s.day, s.hour, s.minute, s.second);
  if (!at) return std::nullopt;
  return *at - static_cast<double>(offset_seconds) + s.fraction;
}

bool to_tm(double epoch_seconds, Zone zone, std::tm& tm) {
  // Floor, since a plain cast rounds towards zero: -0.5 belongs to second -1 (23:59:59 on 31
  // December 1969), not to second 0.
  const auto t = static_cast<std::time_t>(std::floor(epoch_seconds));
#if defined(_WIN32)
  // The two platforms take the arguments in opposite order and report success differently: an
  // error number of zero here, a non-null pointer below.
  return (zone == Zone::local ? localtime_s(&tm, &t) : gmtime_s(&tm, &t)) == 0;
#else
  return (zone == Zone::local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm)) != nullptr;
#endif
}

}  // namespace

std::string format(double epoch_seconds, const char* pattern, Zone zone) {
  std::tm tm{};
  if (!to_tm(epoch_seconds, zone, tm)) return "";
  char buf[64];
  // strftime returns 0 when the result does not fit and leaves the buffer unspecified, so the
  // string is built from the count and not from a terminator.
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

long long whole_days(double from, double to) {
  using namespace std::chrono;
  // Floor and not a cast, which would round towards zero: an hour backwards is -1 day, 36 hours
  // forwards is 1.
  return floor<days>(duration<double>(to - from)).count();
}

std::optional<double> from_utc(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  // Checked before the casts below, because a negative number would wrap when made unsigned and
  // chrono's month and day hold small values only.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const year_month_day date{std::chrono::year{year},
                            std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // ok() catches the days that depend on month and year, such as 30 February. A second of 60
  // carries by plain addition: 23:59:60 becomes midnight of the next day.
  if (!date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  const auto at = sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
  return static_cast<double>(at.time_since_epoch().count());
}

std::string iso_utc(double epoch_seconds) {
  double whole = std::floor(epoch_seconds);
  // With the floor taken off, the rest is never negative: -0.25 splits into second -1 and 750000
  // microseconds.
  long long micros = std::llround((epoch_seconds - whole) * 1e6);
  // Rounding can reach a full second: 1.9999999 gives 1000000 microseconds, which becomes second 2
  // with no fraction.
  if (micros >= 1000000) {
    whole += 1;
    micros -= 1000000;
  }
  std::string out = format(whole, "%Y-%m-%dT%H:%M:%S", Zone::utc);
  if (micros != 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, ".%06lld", micros);
    out += buf;
  }
  return out + "+00:00";
}

std::optional<double> parse_iso(std::string_view text) {
  const std::string_view t = ascii::trim(text);
  std::size_t pos = 0;
  const auto stamp = read_stamp(t, pos);
  if (!stamp || pos >= t.size()) return std::nullopt;  // no offset: not an instant
  long long offset = 0;
  if (t[pos] == 'Z' || t[pos] == 'z') {
    if (pos + 1 != t.size()) return std::nullopt;
  } else if (t[pos] == '+' || t[pos] == '-') {
    int oh = 0, om = 0;
    if (!digits(t, pos + 1, 2, oh)) return std::nullopt;
    std::size_t q = pos + 3;
    if (q < t.size() && t[q] == ':') ++q;
    // With "+02" nothing is left here and om stays zero. Minutes that are present must be two
    // digits and end the text.
    if (q < t.size() && !digits(t, q, 2, om)) return std::nullopt;
    if (q < t.size()) q += 2;
    if (q != t.size() || oh > 23 || om > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-03:30" is -12600, which moment_of subtracts
    // and so moves the moment later.
    offset = (oh * 3600LL + om * 60LL) * (t[pos] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  return moment_of(*stamp, offset);
}

std::optional<double> parse_utc_stamp(std::string_view text) {
  const std::string_view t = ascii::trim(text);
  std::size_t pos = 0;
  const auto stamp = read_stamp(t, pos);
  // The stamp must use up the whole text, so a trailing "Z" or offset fails here, where parse_iso
  // demands one.
  if (!stamp || pos != t.size()) return std::nullopt;
  return moment_of(*stamp, 0);
}

std::optional<double> parse_http_date(std::string_view text) {
  static constexpr std::string_view MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string_view t = text;
  if (const auto comma = t.find(','); comma != std::string_view::npos) t.remove_prefix(comma + 1);
  t = ascii::trim(t);
  // "26 Dec 2026 05:41:04 GMT": day, month, year, time, then the zone.
  auto next_word = [&t] {
    while (!t.empty() && ascii::is_space(t.front())) t.remove_prefix(1);
    std::size_t n = 0;
    while (n < t.size() && !ascii::is_space(t[n])) ++n;
    // The word is a view into the caller's text. Once the text runs out the word is empty, which
    // the checks below reject.
    const std::string_view word = t.substr(0, n);
    t.remove_prefix(n);
    return word;
  };
  auto number = [](std::string_view w, int& out) {
    // Four digits at most keep the value well inside int. Unlike digits(), this takes a day of one
    // digit.
    if (w.empty() || w.size() > 4) return false;
    out = 0;
    for (char c : w) {
      if (!ascii::is_digit(c)) return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // Declarators are initialised from left to right, so the words arrive in the order of the text.
  const std::string_view d = next_word(), m = next_word(), y = next_word(), hms = next_word();
  if (!number(d, day) || !number(y, year) || m.size() != 3 || hms.size() != 8 ||
      !digits(hms, 0, 2, hour) || hms[2] != ':' || !digits(hms, 3, 2, minute) || hms[5] != ':' ||
      !digits(hms, 6, 2, second))
    return std::nullopt;
  for (int i = 0; i < 12; ++i) {
    // The table index is one less than the month: "dec" at 11 passes 12. from_utc still has to
    // accept the day and time.
    if (ascii::iequals(m, MONTHS[i])) return from_utc(year, i + 1, day, hour, minute, second);
  }
  return std::nullopt;
}

}  // namespace dates
