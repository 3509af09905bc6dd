#include "support/dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct ReadCase {
  const char* text;
  std::optional<double> moment;
};

// 2027-01-15T08:00:00Z
constexpr double T = 1'800'000'000.0;
constexpr double DAY = 86400.0;

TEST(Dates, IsoInstantsReadWithTheirOffsetAndNothingElse) {
  const std::vector<ReadCase> cases = {
      {"1970-01-01T00:00:00Z", 0.0},
      {"1969-12-31T23:59:59Z", -1.0},
      {"2027-01-15T08:00:00+00:00", T},
      {"2027-01-15T08:00:00.250000+00:00", T + 0.25},
      {"2027-01-15T08:00:00,5Z", T + 0.5},
      {"2027-01-15T10:00:00+02:00", T},
      {"2027-01-15T10:00:00+0200", T},
      {"2027-01-15T10:00:00+02", T},
      {"2027-01-15T03:30:00-04:30", T},
      {"2027-01-15 08:00Z", T},
      {"  2027-01-15T08:00:00z \n", T},
      // Leap days and month ends.
      {"2024-02-29T00:00:00Z", 1'709'164'800.0},
      {"2000-02-29T00:00:00Z", 951'782'400.0},
      {"2024-03-01T00:00:00Z", 1'709'164'800.0 + DAY},
      {"2026-12-31T23:59:59Z", 1'798'761'599.0},
      {"2027-01-01T00:00:00Z", 1'798'761'600.0},
      {"2026-04-30T00:00:00Z", 1'777'507'200.0},
      {"2016-12-31T23:59:60Z", 1'483'228'800.0},
      // Malformed: no offset, no time, days that do not exist, bad fields.
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2027-01-15", std::nullopt},
      {"2027-01-15T08:00:00", std::nullopt},
      {"2027-13-01T00:00Z", std::nullopt},
      {"2027-00-10T00:00Z", std::nullopt},
      {"2027-01-00T00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2026-04-31T00:00:00Z", std::nullopt},
      {"2027-01-15T24:00:00Z", std::nullopt},
      {"2027-01-15T08:60:00Z", std::nullopt},
      {"2027-01-15T08:00:61Z", std::nullopt},
      {"2027-01-15T08:00:00.Z", std::nullopt},
      {"2027-01-15T08:00:00+0x:00", std::nullopt},
      {"2027-01-15T08:00:00+24:00", std::nullopt},
      {"2027-01-15T08:00:00Zjunk", std::nullopt},
      {"2027-1-15T08:00:00Z", std::nullopt},
      {"+2027-01-15T08:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dates::parse_iso(c.text), c.moment) << c.text;
}

TEST(Dates, IsoTextOfAMomentReadsBack) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "1970-01-01T00:00:00+00:00"},
      {T, "2027-01-15T08:00:00+00:00"},
      {T + 0.25, "2027-01-15T08:00:00.250000+00:00"},
      {T + 0.9999996, "2027-01-15T08:00:01+00:00"},
      {1'709'164'800.0, "2024-02-29T00:00:00+00:00"},
      {1'798'761'599.5, "2026-12-31T23:59:59.500000+00:00"},
  };
  for (const auto& [moment, text] : cases) {
    EXPECT_EQ(dates::iso_utc(moment), text) << moment;
    const auto back = dates::parse_iso(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_NEAR(*back, moment, 1e-6) << text;
  }
}

TEST(Dates, UtcStampsAndHttpDates) {
  const std::vector<ReadCase> stamps = {
      {"2026-12-26T05:41:04", 1'798'263'664.0},
      {"1970-01-01T00:00:00", 0.0},
      {"2024-02-29T12:00:00", 1'709'208'000.0},
      {"2026-12-26T05:41:04Z", std::nullopt},
      {"0000-00-00T00:00:00", std::nullopt},
      {"2026-02-30T00:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : stamps) EXPECT_EQ(dates::parse_utc_stamp(c.text), c.moment) << c.text;

  const std::vector<ReadCase> headers = {
      {"Sat, 26 Dec 2026 05:41:04 GMT", 1'798'263'664.0},
      {"26 Dec 2026 05:41:04 GMT", 1'798'263'664.0},
      {"Thu, 29 FEB 2024 12:00:00 GMT", 1'709'208'000.0},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0.0},
      {"Thu, 29 Feb 2023 12:00:00 GMT", std::nullopt},
      {"Sat, 26 Dez 2026 05:41:04 GMT", std::nullopt},
      {"Sat, 26 Dec 2026 5:41 GMT", std::nullopt},
      {"Sat, 26 Dec", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : headers) EXPECT_EQ(dates::parse_http_date(c.text), c.moment) << c.text;
}

TEST(Dates, FormatsInUtcAndLocalTime) {
  EXPECT_EQ(dates::format(T + 0.75, "%Y-%m-%d %H:%M:%S", dates::Zone::utc), "2027-01-15 08:00:00");
  EXPECT_EQ(dates::format(1'709'164'800.0 - 1, "%Y%m%d-%H%M%S", dates::Zone::utc),
            "20240228-235959");
  EXPECT_EQ(dates::format(0, "%a, %d %b %Y %H:%M:%S GMT", dates::Zone::utc),
            "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(dates::format(T, "%Y", dates::Zone::local).size(), 4u);
  // Longer than the bound: nothing rather than a cut text.
  EXPECT_EQ(dates::format(T, std::string(70, 'x').c_str(), dates::Zone::utc), "");
}

TEST(Dates, WholeDaysRoundDown) {
  const std::vector<std::pair<double, long long>> cases = {
      {0, 0},   {DAY - 1, 0}, {DAY, 1},       {30 * DAY, 30}, {30 * DAY - 0.5, 29},
      {-1, -1}, {-DAY, -1},   {-DAY - 1, -2},
  };
  for (const auto& [span, days] : cases) EXPECT_EQ(dates::whole_days(T, T + span), days) << span;
}

}  // namespace
