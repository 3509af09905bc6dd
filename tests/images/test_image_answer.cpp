// The pictures of the back-ends' JSON answers, decoded from where they lie:
// the base64 rules, escapes read on the way, data addresses, and short
// members read as any other.
#include "images/image_answer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_test_support.h"

namespace {

std::string bytes_of(std::size_t n, std::uint32_t seed = 7) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out += static_cast<char>(seed >> 24);
  }
  return out;
}

// A string's text as JSON may write it: every "/" escaped, a line break
// every 76 characters, every "+" as \u002B.
std::string escaped(const std::string& b64) {
  std::string out;
  for (std::size_t i = 0; i < b64.size(); ++i) {
    if (i > 0 && i % 76 == 0) out += "\\r\\n";
    if (b64[i] == '/') out += "\\/";
    else if (b64[i] == '+') out += "\\u002B";
    else out += b64[i];
  }
  return out;
}

bool lies_in(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

// Standard base64 as the back-ends send it: padded to whole groups, white
// space anywhere, a data address read from its comma; anything else is not
// base64.
TEST(ImageAnswer, Base64IsReadByItsRules) {
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {" Q U\nJ\r D\t", "ABC"},
      {"QUJD\nRA = =", "ABCD"},
      {"data:image/png;base64,QUJD", "ABC"},
      {"  data:,QUI=", "AB"},
      {"dGF0", "tat"},             // begins like "data:" but is not
      {"QQ", std::nullopt},        // no padding
      {"QQ=", std::nullopt},       // too little
      {"QUJD=", std::nullopt},     // padding after a whole group
      {"QQ==QUJD", std::nullopt},  // more after the padding
      {"Q===", std::nullopt},      // one digit cannot make a byte
      {"QR==", std::nullopt},      // bits left over that are not zero
      {"QUJ!", std::nullopt},
      {"QU-_", std::nullopt},  // the URL alphabet is another
      {"data:image/png;base64", std::nullopt},
      {"data:,QUJ", std::nullopt},
      {"\xC3\xA9QUJD", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_answer::from_base64(c.text), c.bytes) << c.text;
  for (std::size_t n = 0; n < 40; ++n) {
    const std::string b = bytes_of(n, static_cast<std::uint32_t>(n));
    EXPECT_EQ(image_answer::from_base64(image_test::base64(b)), b) << n;
  }
}

// A long picture member stays in the answer's text and is decoded from
// there, its escapes read on the way; a data address too, whatever is
// escaped in its prefix; a short member is read as any other.
TEST(ImageAnswer, APictureIsDecodedFromWhereItLies) {
  const std::string picture = bytes_of(120'000);
  const std::string b64 = image_test::base64(picture);
  const std::string answer = R"({"data": [{"pic": ")" + escaped(b64) + R"("}], "url": ")" +
                             "data:image\\/png;base64," + escaped(b64) +
                             R"(", "small": {"pic": ")" + image_test::base64("tiny") +
                             R"("}, "n": {"pic": 5}})";
  const auto read = image_answer::read(answer, {"pic", "url"});
  ASSERT_TRUE(read);
  const auto pic = image_answer::text(*read, read->doc["data"][0]["pic"]);
  ASSERT_TRUE(pic);
  EXPECT_TRUE(pic->escaped);
  EXPECT_TRUE(lies_in(pic->chars, answer)) << "the member was copied";
  EXPECT_EQ(image_answer::decode(*pic), picture);

  const auto address = image_answer::text(*read, read->doc["url"]);
  ASSERT_TRUE(address);
  EXPECT_EQ(image_answer::head(*address, 14), "data:image/png");
  EXPECT_EQ(image_answer::decode(*address), picture);

  const auto small = image_answer::text(*read, read->doc["small"]["pic"]);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->escaped);
  EXPECT_EQ(image_answer::decode(*small), "tiny");
  EXPECT_EQ(image_answer::text(*read, read->doc["n"]["pic"]), std::nullopt);
  EXPECT_EQ(image_answer::head({.chars = "   \n  "}, 8), "");
}

// A picture that is not base64 somewhere in its middle, or whose escapes
// spell something else, is refused; so is an answer that is not JSON.
TEST(ImageAnswer, WhatIsNotAPictureIsRefused) {
  const std::string b64 = image_test::base64(bytes_of(90'000));
  const std::string cases[] = {
      b64.substr(0, 50'000) + "!" + b64.substr(50'000),
      b64.substr(0, 50'000) + "\\u0021" + b64.substr(50'000),  // "!" escaped
      b64 + "=",
  };
  for (const std::string& bad : cases) {
    const std::string answer = R"({"pic": ")" + bad + R"("})";
    const auto read = image_answer::read(answer, {"pic"});
    ASSERT_TRUE(read);
    const auto pic = image_answer::text(*read, read->doc["pic"]);
    ASSERT_TRUE(pic);
    EXPECT_EQ(image_answer::decode(*pic), std::nullopt);
  }
  EXPECT_FALSE(image_answer::read(R"({"pic": ")" + b64 + "\"", {"pic"}));
}
