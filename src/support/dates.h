#pragma once
// Moments as text and back: strftime-style formatting in UTC or local time,
// ISO 8601 instants, WordPress's GMT stamps and HTTP Date headers. A moment is
// seconds since the Unix epoch, with a fraction. The readers look at no more
// than the text they are given and build nothing larger than a few numbers;
// what is not a real date and time (a 30 February, a 25th hour) reads as
// nothing.
#include <optional>
#include <string>
#include <string_view>

namespace dates {

enum class Zone { utc, local };

// strftime of the moment's whole second; a result longer than 63 bytes is empty.
std::string format(double epoch_seconds, const char* pattern, Zone zone);

// Whole days from one moment to another, rounded down (negative when `to` is
// before `from`).
long long whole_days(double from, double to);

// The moment of a UTC calendar date and time; nothing for a date or time that
// does not exist (month 13, 31 April, 29 February of a common year, 24:00).
// A second of 60 (a leap second) is taken as the next minute's first.
std::optional<double> from_utc(int year, int month, int day, int hour, int minute, int second);

// "2027-01-15T08:00:00+00:00", with ".250000" after the seconds when the
// moment has a fraction (to the microsecond).
std::string iso_utc(double epoch_seconds);

// An ISO 8601 instant: date, "T" or " ", hours and minutes, optional seconds
// and fraction, then "Z" or an offset ("+02:00", "+0200", "+02"). Text
// without an offset is not an instant and reads as nothing. Surrounding
// white space is ignored.
std::optional<double> parse_iso(std::string_view text);

// A stamp in UTC without an offset, as WordPress gives date_gmt
// ("2026-12-26T05:41:04").
std::optional<double> parse_utc_stamp(std::string_view text);

// An HTTP Date header ("Sat, 26 Dec 2026 05:41:04 GMT"; the weekday may be
// missing).
std::optional<double> parse_http_date(std::string_view text);

}  // namespace dates
