// The list title's reply as models write it: code fences go.
#include <gtest/gtest.h>

#include "fake_chat.h"
#include "lists/varnisk_client.h"

namespace vc = varnisk_client;

namespace {

const std::string MODEL = testkit::FakeChat::MODEL;

struct P {
  const char* in;
  const char* out;
};

// A title never holds fence marks: fence lines go whole before the title's
// line is taken, and a reply with nothing else gives the head.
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
  for (const P& c : cases) {
    chat.reply(c.in);
    EXPECT_EQ(vc::generate_title("k", MODEL, "S", "dog puns", 50, {"A"}), c.out) << c.in;
  }
  for (const P& c : {P{"```\n100+ Dog Puns That Never Miss\n```", "100+ Dog Puns That Never Miss"},
                     P{"```html", "100+ Dog Puns"}}) {
    chat.reply(c.in);
    EXPECT_EQ(vc::generate_title("k", MODEL, "S", "100+ dog puns", 140, {"A"}), c.out) << c.in;
  }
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

}  // namespace
