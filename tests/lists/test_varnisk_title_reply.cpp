// The list title's reply as models write it: fences and labels go, and the
// title states the article's own count once.
#include <gtest/gtest.h>

#include "fake_chat.h"
#include "lists/varnisk_client.h"
#include "varnisk_cases.h"

namespace vc = varnisk_client;

namespace {

using varnisk_cases::MODEL;
using varnisk_cases::P;

// A title never holds fence marks: fence lines go whole before the title's
// line is taken, and a reply with nothing else gives the head.
// The line or clause that introduces the title is no part of it; a title
// that only looks like one ("Here Comes the Sun ...") keeps its words.
TEST(VarniskTitleReply, TheLineThatIntroducesItGoes) {
  testkit::FakeChat chat;
  const std::string fetch = "50 Dog Puns That Fetch a Laugh";
  const P cases[] = {
      {"Sure! Here's a title for your article:\n\n50 Dog Puns That Fetch a Laugh", fetch.c_str()},
      {"Sure!\n50 Dog Puns That Fetch a Laugh", fetch.c_str()},
      {"Here's a catchy title: 50 Dog Puns That Fetch a Laugh", fetch.c_str()},
      {"Here is the title:\n```\n50 Dog Puns That Fetch a Laugh\n```", fetch.c_str()},
      {"Certainly! Here's a title:", "50 Dog Puns"},
      {"Here Comes the Fun: 50 Dog Puns That Fetch a Laugh",
       "50 Dog Puns: Here Comes the Fun: Dog Puns That Fetch a Laugh"},
  };
  varnisk_cases::expect_titles(chat, "dog puns", 50, cases);
}

TEST(VarniskTitleReply, FenceLinesGoWhole) {
  testkit::FakeChat chat;
  const std::string fetch = "50 Dog Puns That Fetch a Laugh";
  const P cases[] = {
      {"```html\n<h1>50 Dog Puns That Fetch a Laugh</h1>\n```", fetch.c_str()},
      {"```\n50 Dog Puns That Fetch a Laugh\n```", fetch.c_str()},
      {"~~~\n50 Dog Puns That Fetch a Laugh\n~~~", fetch.c_str()},
      {"``` html\n50 Dog Puns That Fetch a Laugh\n```", fetch.c_str()},
      {"````markdown\n# 50 Dog Puns That Fetch a Laugh\n````", fetch.c_str()},
      {"~~~~ text\n\n50 Dog Puns That Fetch a Laugh", fetch.c_str()},
      {"  ```HTML  \n  <h1>50 Dog Puns That Fetch a Laugh</h1>", fetch.c_str()},
      {"\r\n```html\r\n50 Dog Puns That Fetch a Laugh\r\n```", fetch.c_str()},
      {"```json\n{\"title\": \"50 Dog Puns That Fetch a Laugh\"}\n```", fetch.c_str()},
      {"```50 Dog Puns That Fetch a Laugh```", fetch.c_str()},
      {"`50 Dog Puns That Fetch a Laugh`", fetch.c_str()},
      {"~~~\n~~50 Dog Puns That Fetch a Laugh~~", fetch.c_str()},
      {"```html", "50 Dog Puns"},
      {"```html\n```", "50 Dog Puns"},
      {"~~~\n~~~", "50 Dog Puns"},
      {"```json\n```\n", "50 Dog Puns"},
  };
  varnisk_cases::expect_titles(chat, "dog puns", 50, cases);
  const P counted[] = {
      {"```\n100+ Dog Puns That Never Miss\n```", "100+ Dog Puns That Never Miss"},
      {"```html", "100+ Dog Puns"},
  };
  varnisk_cases::expect_titles(chat, "100+ dog puns", 140, counted);
}

// A title reply is read up to its bound: a title past it is not seen.
TEST(VarniskTitleReply, IsReadUpToItsBound) {
  testkit::FakeChat chat;
  const std::string fence = "```\n";
  const std::string title = "50 Dog Puns That Fetch a Laugh";
  const std::size_t bound = vc::MAX_TITLE_REPLY_BYTES;
  std::string inside;
  while (inside.size() + fence.size() + title.size() <= bound) inside += fence;
  chat.reply(inside + title);
  EXPECT_EQ(vc::generate_title("k", MODEL, "S", "dog puns", 50, {"A"}), title);
  std::string past = inside;
  while (past.size() < bound) past += fence;
  chat.reply(past + title);
  EXPECT_EQ(vc::generate_title("k", MODEL, "S", "dog puns", 50, {"A"}), "50 Dog Puns");
}

// The published title states the article's own count once: a reply's own
// count gives way to it, wherever the digits begin alike, and a label goes.
TEST(VarniskTitleReply, TheArticlesOwnCountOnce) {
  testkit::FakeChat chat;
  const varnisk_cases::TitleCase cases[] = {
      {"dog puns", 12, "en", "30 Dog Puns That Fetch a Laugh", "12 Dog Puns That Fetch a Laugh"},
      {"dog puns", 12, "en", "Title: 15 Dog Puns That Fetch a Laugh",
       "12 Dog Puns That Fetch a Laugh"},
      {"dog puns", 12, "en", "**Title:** 15 Dog Puns", "12 Dog Puns"},
      {"dog puns", 12, "en", "Title:\n30 Dog Puns That Fetch a Laugh",
       "12 Dog Puns That Fetch a Laugh"},
      {"dog puns", 12, "en", "<b>Title:</b>\n\n30 Dog Puns That Fetch a Laugh",
       "12 Dog Puns That Fetch a Laugh"},
      {"dog puns", 12, "en", "\"Title: 30 Dog Puns That Fetch a Laugh\"",
       "12 Dog Puns That Fetch a Laugh"},
      {"dog puns", 12, "en", "SEO Title - 30 Dog Puns", "12 Dog Puns"},
      {"dog puns", 12, "en", "Headline: Dog Puns That Fetch a Laugh",
       "12 Dog Puns: Dog Puns That Fetch a Laugh"},
      {"dog puns", 12, "en", "Thirty Dog Puns to Fetch a Laugh", "12 Dog Puns to Fetch a Laugh"},
      {"dog puns", 12, "en", "100+ Dog Puns That Fetch a Laugh", "12 Dog Puns That Fetch a Laugh"},
      {"dog puns", 12, "en", "1,000 Dog Puns for Every Pup", "12 Dog Puns for Every Pup"},
      {"dog puns", 12, "en", "12+ Dog Puns", "12 Dog Puns"},
      {"dog puns", 12, "en", "Top 15 Dog Puns for Every Pup",
       "12 Dog Puns: Top Dog Puns for Every Pup"},
      {"dog puns", 12, "en", "12 Dog Puns That Fetch a Laugh", "12 Dog Puns That Fetch a Laugh"},
      {"dog puns", 12, "en", "Title-Winning Dog Puns", "12 Dog Puns: Title-Winning Dog Puns"},
      {"dog puns", 12, "en", "## Title\n30 Dog Puns", "12 Dog Puns"},
      {"dog puns", 12, "en", "The Best 30 Dog Puns Ever", "12 Dog Puns: The Best Dog Puns Ever"},
      {"dog puns", 12, "en", "12 Dog Puns: 30 Dog Puns That Fetch a Laugh",
       "12 Dog Puns: Dog Puns That Fetch a Laugh"},
      {"dog puns", 12, "en", "12 dog puns (and 3 cat jokes)", "12 Dog Puns (and Cat Jokes)"},
      {"dog puns", 1, "en", "12 Dog Puns That Fetch a Laugh", "1 Dog Puns That Fetch a Laugh"},
      {"dog puns", 2, "en", "12 Dog Puns That Fetch a Laugh", "2 Dog Puns That Fetch a Laugh"},
      {"dog puns", 2, "en", "20 Dog Puns", "2 Dog Puns"},
      {"100+ dog puns", 140, "en", "50 Dog Puns That Never Miss", "100+ Dog Puns That Never Miss"},
      {"100+ dog puns", 140, "en", "Top 50 Dog Puns", "100+ Dog Puns: Top Dog Puns"},
      {"one hundred things to do before you die", 27, "en",
       "100 Things to Do Before You Die: Bucket List",
       "One Hundred Things to Do Before You Die: Bucket List"},
      {"hundewitze", 12, "de", "Titel: 30 Hundewitze zum Lachen", "12 Hundewitze zum Lachen"},
      {"blagues de chien", 12, "fr", "Titre : 30 blagues de chien", "12 blagues de chien"},
      {"\u30C0\u30B8\u30E3\u30EC", 12, "ja",
       "\u30BF\u30A4\u30C8\u30EB\uFF1A30\u500B\u306E\u30C0\u30B8\u30E3\u30EC",
       "12\u500B\u306E\u30C0\u30B8\u30E3\u30EC"},
      // A count where these scripts put it, after the noun: ダジャレ30選 -> ダジャレ12選.
      {"\u30C0\u30B8\u30E3\u30EC", 12, "ja",
       "\u30C0\u30B8\u30E3\u30EC30\u9078\uFF1A\u7B11\u3048\u308B",
       "\u30C0\u30B8\u30E3\u30EC12\u9078\uFF1A\u7B11\u3048\u308B"},
      {"\uB18D\uB2F4", 12, "ko", "\uC81C\uBAA9: 30\uAC1C\uC758 \uB18D\uB2F4",
       "12\uAC1C\uC758 \uB18D\uB2F4"},
      {"\u7B11\u8BDD", 12, "zh", "\u6807\u9898\uFF1A30\u4E2A\u7B11\u8BDD", "12\u4E2A\u7B11\u8BDD"},
  };
  varnisk_cases::expect_titles(chat, cases);
}

// A title's count carries the counter it is written with: a count-led
// title's reply count gives way to the article's count with its counter, and
// a keyword-led one's to the keyword's count.
TEST(VarniskTitleReply, CountsKeepTheirCounter) {
  testkit::FakeChat chat;
  const std::string puns = "\u30C0\u30B8\u30E3\u30EC";                     // ダジャレ
  const std::string hundred = "100\u500B\u306E" + puns;                    // 100個のダジャレ
  const std::string laugh = "\uFF1A\u601D\u308F\u305A\u7B11\u3048\u308B";  // ：思わず笑える
  chat.reply(hundred + laugh);
  EXPECT_EQ(vc::generate_title("k", MODEL, "S", puns, 27, {"A"}, "ja"),
            "25\u500B\u306E" + puns + laugh);
  chat.reply("25\u500B\u306E" + puns + laugh);
  EXPECT_EQ(vc::generate_title("k", MODEL, "S", hundred, 27, {"A"}, "ja"), hundred + laugh);
}

}  // namespace
