#pragma once
// What the tests of Varnisk's titles and counts share: the fake chat's
// model, a row of a text and what a pass makes of it, and a row of a title
// reply with the title generate_title makes of it.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "fake_chat.h"
#include "lists/varnisk_client.h"

namespace varnisk_cases {

inline const std::string MODEL = testkit::FakeChat::MODEL;

struct P {
  const char* in;
  const char* out;
};

struct TitleCase {
  const char* keyword;
  long long items;
  const char* language;
  const char* reply;
  const char* title;
};

// Each row's reply as the model's answer, and the title of `items` items
// for its keyword in its language checked against the row's title.
inline void expect_titles(testkit::FakeChat& chat, std::span<const TitleCase> cases) {
  for (const TitleCase& c : cases) {
    chat.reply(c.reply);
    EXPECT_EQ(
        varnisk_client::generate_title("k", MODEL, "S", c.keyword, c.items, {"A"}, c.language),
        c.title)
        << c.reply;
  }
}

// Each row's reply (`in`) as the model's answer, and the English title of
// `items` items for `keyword` checked against the row's `out`.
inline void expect_titles(testkit::FakeChat& chat, std::string_view keyword, long long items,
                          std::span<const P> cases) {
  for (const P& c : cases) {
    chat.reply(c.in);
    EXPECT_EQ(varnisk_client::generate_title("k", MODEL, "S", keyword, items, {"A"}), c.out)
        << c.in;
  }
}

}  // namespace varnisk_cases
