#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/settings_value.h"

namespace {
namespace sv = settings_value;
using std::nullopt;

TEST(SettingsValue, WholeNumbersFromText) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"7", 7},
      {"  +7 ", 7},
      {"-12", -12},
      {"\u00a0 42\t\n", 42},  // Unicode white space around is trimmed
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", nullopt},  // past 64 bits
      {"123456789012345678901234567890", nullopt},
      {"", nullopt},
      {"   ", nullopt},
      {"+", nullopt},
      {"-", nullopt},
      {"+-5", nullopt},
      {"--5", nullopt},
      {"12abc", nullopt},
      {"1 000", nullopt},
      {"12.5", nullopt},  // a real number is no whole number as text
      {"0x10", nullopt},
      {"\xd9\xa3", nullopt},  // an Arabic-Indic digit
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sv::whole(text), want) << '"' << text << '"';
}

TEST(SettingsValue, RealNumbersFromText) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases{
      {"2.5", 2.5},       {" -0.25 ", -0.25}, {"+3", 3.0},      {".5", 0.5},
      {"5.", 5.0},        {"1e3", 1000},      {"1E-2", 0.01},   {"", nullopt},
      {".", nullopt},     {"1e", nullopt},    {"inf", nullopt}, {"nan", nullopt},
      {"0x1p3", nullopt}, {"1e999", nullopt}, {"2,5", nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(sv::real(text), want) << '"' << text << '"';
}

TEST(SettingsValue, JsonValues) {
  EXPECT_EQ(sv::whole(Json(12)), 12);
  EXPECT_EQ(sv::whole(Json(-3.9)), -3);  // a real number is cut toward zero
  EXPECT_EQ(sv::whole(Json(true)), 1);
  EXPECT_EQ(sv::whole(Json(false)), 0);
  EXPECT_EQ(sv::whole(Json(" 15 ")), 15);
  EXPECT_EQ(sv::whole(Json(std::uint64_t{18446744073709551615u})), nullopt);
  EXPECT_EQ(sv::whole(Json(1e30)), nullopt);
  EXPECT_EQ(sv::whole(Json(nullptr)), nullopt);
  EXPECT_EQ(sv::whole(Json::array({1})), nullopt);
  EXPECT_EQ(sv::whole(Json::object()), nullopt);
  EXPECT_EQ(sv::real(Json(2)), 2.0);
  EXPECT_EQ(sv::real(Json(true)), 1.0);
  EXPECT_EQ(sv::real(Json("0.7")), 0.7);
  EXPECT_EQ(sv::real(Json(nullptr)), nullopt);
  EXPECT_EQ(sv::real(Json("warm")), nullopt);
}

}  // namespace
