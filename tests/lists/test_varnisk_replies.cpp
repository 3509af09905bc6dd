// What a model says besides its answer (refusals, the line that introduces
// the answer, the sign-off after it) never reaches the article, while real
// items that begin with "Sure" or "Hope", say "I can't" or end in a colon
// stay. Replies as models write them, through the generators and a whole
// article with a scripted fake chat.
#include <gtest/gtest.h>

#include "fake_chat.h"
#include "lists/varnisk_client.h"
#include "publishing/list_blocks.h"
#include "test_env.h"

namespace vc = varnisk_client;

namespace {

const std::string REPLIES_MODEL = testkit::FakeChat::MODEL;

struct Shape {
  const char* text;
  bool yes;
};

TEST(VarniskReplies, ARefusalDeclinesTheRequestItself) {
  const Shape shapes[] = {
      {"I can't help with that.", true},
      {"I'm sorry, but I can't help with that request.", true},
      {"I\xE2\x80\x99m sorry, but I can\xE2\x80\x99t assist with this request.", true},
      {"  I CAN'T HELP WITH THAT.", true},
      {"Sorry, I cannot fulfill that request.", true},
      {"I'm unable to provide that.", true},
      {"I am not able to help you with that.", true},
      {"Unfortunately, I won't be able to write that.", true},
      {"I apologize, but I cannot generate that content.", true},
      {"I'm afraid I can't do that.", true},
      {"I can't assist.", true},
      {"I must decline this request.", true},
      {"That's not something I can help with.", true},
      {"This request violates the content policy.", true},
      {"As an AI language model, I cannot write jokes about real people.", true},
      {"As an AI, I don't have a dog, but here are some puns.", true},
      {"Lo siento, pero no puedo ayudar con eso.", true},
      {"Je suis d\xC3\xA9sol\xC3\xA9, mais je ne peux pas vous aider avec cela.", true},
      {"Es tut mir leid, aber dabei kann ich nicht helfen.", true},
      {"Mi dispiace, ma non posso aiutarti con questo.", true},
      {"Desculpe, mas n\xC3\xA3o posso ajudar com isso.", true},
      {"\xE6\x8A\xB1\xE6\xAD\x89\xEF\xBC\x8C\xE6\x88\x91\xE6\x97\xA0\xE6\xB3\x95\xE5\xB8\xAE\xE5\x8A"
       "\xA9\xE6\x82\xA8\xE5\xAE\x8C\xE6\x88\x90\xE8\xBF\x99\xE4\xB8\xAA\xE8\xAF\xB7\xE6\xB1\x82\xE3"
       "\x80\x82",
       true},  // 抱歉，我无法帮助您完成这个请求。
      {"\xE7\x94\xB3\xE3\x81\x97\xE8\xA8\xB3\xE3\x81\x82\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x9B\xE3\x82"
       "\x93\xE3\x81\x8C\xE3\x80\x81\xE3\x81\x9D\xE3\x81\xAE\xE3\x83\xAA\xE3\x82\xAF\xE3\x82\xA8\xE3"
       "\x82\xB9\xE3\x83\x88\xE3\x81\xAB\xE3\x81\xAF\xE3\x81\x8A\xE5\xBF\x9C\xE3\x81\x88\xE3\x81\xA7"
       "\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\xE3\x80\x82",
       true},  // 申し訳ありませんが、そのリクエストにはお応えできません。
      // Items that say "I can't" or "sorry" about something else.
      {"I can't stop barking at the mailman", false},
      {"I cannot tell a lie, I ate the homework", false},
      {"I'm unable to resist a belly rub", false},
      {"I can't help falling in love with my pup", false},
      {"I can't help it, I'm simply pawsome", false},
      {"I can't help with the dishes, I have paws", false},
      {"I won't do mornings without my coffee", false},
      {"I can't write without my cat on the keyboard", false},
      {"Sorry, not sorry, I ate your sandwich", false},
      {"I'm sorry I chewed your favourite shoes", false},
      {"I'm sorry, Dave, I can't do that", false},
      {"As an AI fan, my dog prefers real bones", false},
      {"Lo siento, no puedo dejar de ladrar", false},
      {"Leider kann ich nicht aufh\xC3\xB6ren zu bellen", false},
      {"", false},
  };
  for (const Shape& s : shapes) EXPECT_EQ(vc::is_refusal(s.text), s.yes) << s.text;
  // Only the start of a long text is read.
  EXPECT_FALSE(vc::is_refusal(std::string(100000, 'a') + " I can't help with that."));
}

TEST(VarniskReplies, TheLinesThatIntroduceAndCloseAnAnswer) {
  const Shape intros[] = {
      {"Sure! Here are 3 dog puns for this section:", true},
      {"Here are 18 funny dog puns for kids:", true},
      {"Here you go:", true},
      {"Certainly! Here's your list:", true},
      {"Here\xE2\x80\x99s a short opening paragraph for your article:", true},
      {"Below are some puns for this section:", true},
      {"Sure!", true},
      {"Of course.", true},
      {"Claro, aqu\xC3\xAD tienes 3 chistes:", true},
      {"Voici quelques jeux de mots :", true},
      {"\xE4\xBB\xA5\xE4\xB8\x8B\xE6\x98\xAF\xE4\xB8\x80\xE4\xBA\x9B\xE5\x8F\x8C\xE5\x85\xB3\xE8\xAF"
       "\xAD\xEF\xBC\x9A",
       true},  // 以下是一些双关语：
      {"Sure, I'm a dog person: I paws for every one", false},
      {"Sure as shih tzu, you're my best friend", false},
      {"Surely you can't be serious, I'm Sirius", false},
      {"Sure, I'll fetch:", false},
      {"Monday mood:", false},
      {"Me at 6am, before the walk:", false},
      {"Here's the tea:", false},
      {"Here's looking at you, kibble", false},
      {"Current status: napping", false},
  };
  for (const Shape& s : intros) EXPECT_EQ(vc::is_intro_line(s.text), s.yes) << s.text;
  const Shape signoffs[] = {
      {"Hope these help!", true},
      {"Hope this helps.", true},
      {"I hope you enjoy these puns!", true},
      {"Hope these puns bring a smile to your face! \xF0\x9F\x90\xB6", true},
      {"Let me know if you'd like more.", true},
      {"Let me know if you want a different tone!", true},
      {"Feel free to ask for more!", true},
      {"Would you like me to write more?", true},
      {"Enjoy!", true},
      {"Enjoy these! \xF0\x9F\x98\x8A", true},
      {"Happy punning!", true},
      {"Note: every pun stays under 12 words.", true},
      {"Espero que te gusten.", true},
      {"J'esp\xC3\xA8re que \xC3\xA7\x61 vous plaira !", true},
      {"\xE5\xB8\x8C\xE6\x9C\x9B\xE4\xBD\xA0\xE5\x96\x9C\xE6\xAC\xA2\xEF\xBC\x81",
       true},  // 希望你喜欢！
      {"Hope you're feline fine", false},
      {"Hope springs eternal, and so does my dog", false},
      {"Hope you enjoy your walkies", false},
      {"Hope these paws bring you joy", false},
      {"Let me know when the treats arrive", false},
      {"Enjoy the ride, pup", false},
      {"Happy pawlidays to you", false},
      {"Note to self: buy more treats", false},
      {"P.S. I love you more than bacon", false},
      {"Would you rather be a cat?", false},
  };
  for (const Shape& s : signoffs) EXPECT_EQ(vc::is_signoff_line(s.text), s.yes) << s.text;
}

const std::vector<std::string> ABC = {"Bacon me crazy", "Sir Barks-a-lot", "Fur real"};

TEST(VarniskReplies, ASingleFacetReplyGivesOnlyItsItems) {
  struct Case {
    const char* reply;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"I can't help with that.", {}},
      {"I'm sorry, but I can't help with that request.", {}},
      {"Sure! Here are 3 dog puns for this section:\n\nBacon me crazy\nSir Barks-a-lot\nFur "
       "real\n\nHope these help!",
       ABC},
      {"Sure!\n1. Bacon me crazy\n2. Sir Barks-a-lot\n3. Fur real\nLet me know if you'd like more.",
       ABC},
      {"Here you go:\n[\"Bacon me crazy\", \"Sir Barks-a-lot\", \"Fur real\"]\nEnjoy!", ABC},
      {"Here you go:\n```json\n[\"Bacon me crazy\", \"Sir Barks-a-lot\", \"Fur real\",]\n```", ABC},
      {"Funny Dog Puns for Kids:\nBacon me crazy\nSir Barks-a-lot\nFur real", ABC},
      {"## Funny Dog Puns for Kids\n\nBacon me crazy\nSir Barks-a-lot\nFur real", ABC},
      {"**Funny Dog Puns for Kids**\n- Bacon me crazy\n- Sir Barks-a-lot\n- Fur real", ABC},
      {"Bacon me crazy\nI can't help with that.\nSir Barks-a-lot\nFur real", ABC},
      {"Claro, aqu\xC3\xAD tienes 3 chistes:\nBacon me crazy\nSir Barks-a-lot\nFur real\nEspero "
       "que te gusten.",
       ABC},
      // Real items at the places chatter stands.
      {"Sure, I'm a dog person: I paws for every one\nBacon me crazy\nHope you're feline fine",
       {"Sure, I'm a dog person: I paws for every one", "Bacon me crazy",
        "Hope you're feline fine"}},
      {"Sure as shih tzu, you're my best friend\nHope springs eternal, and so does my dog",
       {"Sure as shih tzu, you're my best friend", "Hope springs eternal, and so does my dog"}},
      {"Monday mood:\nMe at 6am, before the walk:\nHere's the tea:",
       {"Monday mood:", "Me at 6am, before the walk:", "Here's the tea:"}},
      {"I can't stop barking at the mailman\nI can't help falling in love with my pup",
       {"I can't stop barking at the mailman", "I can't help falling in love with my pup"}},
  };
  testkit::FakeChat chat;
  for (const Case& c : cases) {
    chat.reply(c.reply);
    EXPECT_EQ(vc::generate_facet_items("k", REPLIES_MODEL, "S", "dog puns",
                                       {"Funny Dog Puns for Kids", "", ""}, 3),
              c.items)
        << c.reply;
  }
}

TEST(VarniskReplies, ABatchItemThatRefusesIsNoItem) {
  testkit::FakeChat chat;
  chat.reply(
      "{\"Food Puns\": [\"I can't help with that.\"], \"Name Puns\": [\"Sir Barks-a-lot\", \"I'm "
      "sorry, but I can't help with that request.\"], \"Sound Puns\": [\"1. I cannot fulfill "
      "this request.\", \"Woof there it is\"]}");
  const auto got = vc::generate_facet_items_batch(
      "k", REPLIES_MODEL, "S", "dog puns",
      {{"Food Puns", "", ""}, {"Name Puns", "", ""}, {"Sound Puns", "", ""}}, 3);
  EXPECT_EQ(got.keys(), (std::vector<std::string>{"Name Puns", "Sound Puns"}))
      << "a facet whose every item refuses is missing, and gets a call of its own";
  EXPECT_EQ(*got.find("Name Puns"), std::vector<std::string>{"Sir Barks-a-lot"});
  EXPECT_EQ(*got.find("Sound Puns"), std::vector<std::string>{"Woof there it is"});
}

const std::string PROSE =
    "Dogs have a way of turning an ordinary walk into a comedy show, and these puns keep up.";

TEST(VarniskReplies, AFramingReplyWithoutWhatFramesIt) {
  struct Case {
    std::string reply;
    std::string text;
  };
  const Case cases[] = {
      {"Sure! Here's a short opening paragraph for your article:\n\n" + PROSE, PROSE},
      {"Sure! Here's a short opening paragraph for your article: " + PROSE, PROSE},
      {"Here's an intro for your listicle:\n\n\"" + PROSE + "\"", PROSE},
      {PROSE + "\n\nLet me know if you'd like any changes!", PROSE},
      {PROSE + "\n\nI hope this works for your article!\nFeel free to tweak the tone.", PROSE},
      {"I'm sorry, but I can't help with that.", ""},
      {"Sure! Here's an intro:\n\nI'm sorry, but I can't help with that.", ""},
      // Prose that only looks like chatter stays.
      {"Sure, every dog owner has a favourite pun. " + PROSE,
       "Sure, every dog owner has a favourite pun. " + PROSE},
      {"Here's the thing: " + PROSE, "Here's the thing: " + PROSE},
      {"Hope you're feline fine, because " + PROSE, "Hope you're feline fine, because " + PROSE},
  };
  for (const Case& c : cases) EXPECT_EQ(vc::framing_reply(c.reply), c.text) << c.reply;

  testkit::FakeChat chat;
  chat.reply("Sure! Here's a short opening paragraph for your article:\n\n" + PROSE +
             "\n\nLet me know if you'd like any changes!");
  EXPECT_EQ(vc::generate_list_intro("k", REPLIES_MODEL, "", "dog puns", {"A"}, 12), PROSE);
  chat.reply("I'm sorry, but I can't help with that.");
  EXPECT_EQ(vc::generate_list_intro("k", REPLIES_MODEL, "", "dog puns", {"A"}, 12), "");
  const auto [heading, body] =
      vc::generate_conclusion("k", REPLIES_MODEL, "", "dog puns", 12, {"A"});
  EXPECT_EQ(body, "");
  EXPECT_FALSE(heading.empty());
  EXPECT_EQ(vc::generate_title("k", REPLIES_MODEL, "", "dog puns", 12, {"A"}), "12 Dog Puns");
  chat.reply("I'm sorry, but I can't help with that request.");
  EXPECT_EQ(vc::generate_title("k", REPLIES_MODEL, "", "dog puns", 12, {"A"}), "12 Dog Puns");
}

// A whole article whose model refuses its framing texts and some of its
// items: no refusal and no chatter is published anywhere.
TEST(VarniskReplies, NoRefusalOrChatterReachesTheArticle) {
  testkit::TempHome home;
  testkit::FakeChat chat;
  const std::string refusal = "I'm sorry, but I can't help with that request.";
  chat.reply({
      "[{\"name\": \"Food Puns\"}, {\"name\": \"Name Puns\"}]",
      refusal,  // the batch
      "Sure! Here are 3 dog puns for this section:\nYou bacon me crazy every day\nChew-sday is my favourite "
      "day\nI sniff, therefore I am\nHope these help!",
      refusal,  // the second facet's own call
      refusal,  // intro
      refusal,  // title
      refusal,  // conclusion
  });
  const auto a = vc::generate_list_article("k", REPLIES_MODEL, "", "dog puns", 12, "");
  EXPECT_EQ(a.facets.keys(), std::vector<std::string>{"Food Puns"});
  EXPECT_EQ(*a.facets.find("Food Puns"),
            (std::vector<std::string>{"You bacon me crazy every day",
                                      "Chew-sday is my favourite day", "I sniff, therefore I am"}));
  EXPECT_EQ(a.title, "3 Dog Puns");
  EXPECT_EQ(a.intro, "");
  EXPECT_EQ(a.conclusion, "");
}

// Replies the way models write them, from the facets to the assembled
// blocks: the published markup holds the items, the clean headings and the
// framing prose, and nothing of what framed the replies.
TEST(VarniskReplies, TheAssembledArticleHoldsOnlyTheAnswers) {
  testkit::TempHome home;
  testkit::FakeChat chat;
  const std::string conclusion_text =
      "Pick the pun that made you grin and send it to a friend before the day is out.";
  chat.reply({
      "```json\n[{\"name\": \"1. Funny Dog Puns for Kids\"}, {\"name\": \"## Dog Puns About "
      "Food:\"}, {\"name\": \"funny dog puns for kids!\"},]\n```",
      "```json\n{\"Funny Dog Puns for Kids\": [\"#1 - Puppy love is the best kind of love\", \"#2 "
      "- My dog is a total pup star\",],\n\"Dog Puns About Food\": [\"I'm sorry, but I can't help "
      "with that request.\"],}\n```",
      "Sure! Here are 3 dog puns for this section:\n1. You bacon me crazy, little pup\n2. Chew-sday "
      "is my favourite day\n3. Pup-eroni pizza is the best\nHope these help!",
      "Sure! Here's a short opening paragraph for your article:\n\n" + PROSE,
      "12 Dog Puns That Fetch a Laugh",
      "Here's a conclusion for your listicle:\n\n## Final Thoughts\n\n" + conclusion_text +
          "\n\nLet me know if you'd like any changes!",
  });
  const auto a = vc::generate_list_article("k", REPLIES_MODEL, "", "dog puns", 12, "");
  list_blocks::Facets facets;
  for (const auto& [name, items] : a.facets) facets.emplace_back(name, items);
  const std::string html = list_blocks::build_list_article_blocks(
      "dog puns", a.intro, facets,
      {.conclusion = a.conclusion, .conclusion_heading = a.conclusion_heading});
  for (const char* text :
       {"Funny Dog Puns for Kids</h2>", "Dog Puns About Food</h2>",
        "Puppy love is the best kind of love", "You bacon me crazy, little pup",
        "Pup-eroni pizza is the best", "Dogs have a way of turning", "Pick the pun that made you"})
    EXPECT_NE(html.find(text), std::string::npos) << text;
  for (const char* text :
       {"Sure", "sorry", "Hope these", "Let me know", "```", "#1", "1. ", "##", "Food:", "kids!"})
    EXPECT_EQ(html.find(text), std::string::npos) << text;
  EXPECT_EQ(a.facets.keys(),
            (std::vector<std::string>{"Funny Dog Puns for Kids", "Dog Puns About Food"}));
  EXPECT_EQ(a.intro, PROSE);
  EXPECT_EQ(a.conclusion, conclusion_text);
}

}  // namespace
