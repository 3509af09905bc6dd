// Whole list articles with a scripted fake chat: the log transcript, the
// calls made and the article returned.
#include <gtest/gtest.h>

#include "fake_chat.h"
#include "lists/corpus.h"
#include "lists/varnisk_client.h"
#include "test_env.h"

namespace vc = varnisk_client;

namespace {

// The tests run vc::generate_list_article end to end and read back what it logged, asked and
// returned. Replies queued on the fake chat are used up in call order, so a script doubles as a
// statement of that order: facets, batches, single-facet calls, retries, then intro, title,
// conclusion and link. Adding, removing or moving a model call in the pipeline shifts the later
// replies onto the wrong step. Items already on the site come from the corpus, which has to be
// filled under the same site name before the article is generated.
const std::string MODEL = testkit::FakeChat::MODEL;

// Six facets make two batch calls, since a batch takes up to four. Empty vocabulary and avoid
// strings are accepted.
const char* FACETS =
    "[{\"name\": \"Morning Chaos\", \"vocabulary\": \"cereal, alarms\", \"avoid\": \"car\"},"
    " {\"name\": \"Road Trips\", \"vocabulary\": \"maps\", \"avoid\": \"\"},"
    " {\"name\": \"Moving House\", \"vocabulary\": \"\", \"avoid\": \"\"},"
    " {\"name\": \"Sibling Fights\", \"vocabulary\": \"\", \"avoid\": \"\"},"
    " {\"name\": \"Weeknight Dinners\", \"vocabulary\": \"\", \"avoid\": \"\"},"
    " {\"name\": \"Holiday Gatherings\", \"vocabulary\": \"\", \"avoid\": \"\"}]";

// The JSON sits between two lines of chatter and must still be found. It covers three of the four
// facets in the first batch, leaving out Sibling Fights. Under the 5-22 word range "Too short" (2
// words) and "Nope" (1) fail, so Moving House keeps one item.
const char* BATCH1 =
    "Here you go:\n{\"Morning Chaos\": [\"Cereal on the ceiling before seven again\", "
    "\"Three alarms and still nobody found their shoes\", \"Toast burnt, coffee cold, hearts "
    "full anyway\"], \"Road Trips\": [\"Four hundred miles of one song on repeat\", \"The map "
    "lost an argument with grandma today\", \"Snack wrappers mark every state we crossed\"], "
    "\"Moving House\": [\"Boxes everywhere and the cat claims each one\", \"Too short\", \"Nope\"]}"
    "\nHope that helps!";

// One run goes through the three ways a facet gets its items: from the batch, by its own call when
// the batch lacks it, and by a solo retry when too few items pass the length gate.
TEST(VarniskArticle, NormalTopicTranscript) {
  testkit::TempHome home;
  // This differs from the Morning Chaos item only by its closing "!", yet counts as the same item.
  // It is the "1 already on this site" in the log.
  corpus::add_items("mysite", "old", {"Toast burnt, coffee cold, hearts full anyway!"});
  testkit::FakeChat chat;
  vc::seed_rotation(3);
  // The third reply answers the call for Sibling Fights, made before the second batch is sent. The
  // apology is the second batch's reply, so both of its facets are then asked for singly. The
  // Moving House retry comes seventh, after all facets have had their first answer.
  chat.reply({
      FACETS,
      BATCH1,
      "Sibling treaty signed in crayon on the fridge\nShe borrowed the sweater and then denied "
      "everything\nBack seat border wars over one inch of space",
      "Sorry, I cannot format that as JSON.",
      "Spaghetti night means sauce on every single wall\nTaco Tuesday landed on a rainy Wednesday\n"
      "Homework spread out beside the mashed potatoes",
      "Twelve cousins and one very patient turkey\nGrandpa's paper crown slipped during the toast\n"
      "Wrapping paper mountain taller than the youngest",
      "Last box unpacked, first pizza on the floor\nNew keys jingling in a very empty hallway\n"
      "Tape gun hero of the whole long weekend",
      "these 10 captions fit the chaos of family life, and over 50 people agree they land.",
      "\"10 Family Captions: Real Life, Unfiltered\"",
      "Wrapping up, these lines fit every photo of real family chaos.\n\nUse one today.",
  });
  std::vector<std::string> log;
  const auto a =
      vc::generate_list_article("k", MODEL, "STYLE", "family captions", 10, "mysite",
                                {.content_type = "Captions (Instagram / social)",
                                 .seo_terms = {"family photo", "instagram"},
                                 .log = [&](const std::string& l) { log.push_back(l); }});
  // The order matters as much as the wording: facets missing from a batch are reported while calls
  // are made, and the length results follow in facet order. Of 18 items one is on the site,
  // leaving 17, and the 7 above the target of 10 are not reported as dropped.
  const std::vector<std::string> expected = {
      "  Deriving 6 facets...",
      "  Type: Captions (Instagram / social) (5-22 words per item)",
      "  Generating 3 items x 6 facets (~18 total, culling to 10)...",
      "  Generating 6 facet(s) in 2 batch call(s) of up to 4 facet(s) each...",
      "    Sibling Fights: missing from batched response, retrying as its own call...",
      "    Weeknight Dinners: missing from batched response, retrying as its own call...",
      "    Holiday Gatherings: missing from batched response, retrying as its own call...",
      "    Morning Chaos: 3 items",
      "    Road Trips: 3 items",
      "    Moving House: 1 of 3 survived the length gate (2 dropped) -- retrying solo...",
      "      Solo retry recovered 3 items.",
      "    Moving House: 3 items",
      "    Sibling Fights: 3 items",
      "    Weeknight Dinners: 3 items",
      "    Holiday Gatherings: 3 items",
      "  Culling duplicates...",
      "  Kept 10 (dropped 0 internal dupes, 1 already on this site)",
      "  Writing intro...",
      "  Writing title...",
      "  Writing conclusion...",
  };
  EXPECT_EQ(log, expected);
  EXPECT_EQ(a.keyword, "family captions");
  EXPECT_EQ(a.title, "10 Family Captions: Real Life, Unfiltered");
  // "these 10" goes and the sentence gets a new capital, but "over 50 people" stays because that
  // number does not count the list's items.
  EXPECT_EQ(a.intro, "Captions fit the chaos of family life, and over 50 people agree they land.");
  EXPECT_EQ(a.conclusion,
            "Wrapping up, these lines fit every photo of real family chaos.\n\nUse one today.");
  const auto& hs = vc::CONCLUSION_HEADINGS();
  // The heading is picked from a fixed list, so the test asks only that it belongs to that list.
  EXPECT_NE(std::find(hs.begin(), hs.end(), a.conclusion_heading), hs.end());
  std::vector<std::size_t> sizes;
  for (const auto& [k, v] : a.facets) sizes.push_back(v.size());
  EXPECT_EQ(a.facets.keys(), (std::vector<std::string>{"Morning Chaos", "Road Trips",
                                                       "Moving House", "Sibling Fights",
                                                       "Weeknight Dinners", "Holiday Gatherings"}));
  // The sizes add up to the target: 2+1+2+2+2+1 = 10. No facet is emptied by the cull.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1, 2, 2, 2, 1}));
  // Both items come from the solo retry. The batch's one survivor, about boxes and the cat, is not
  // in the article.
  EXPECT_EQ(*a.facets.find("Moving House"),
            (std::vector<std::string>{"Last box unpacked, first pizza on the floor",
                                      "New keys jingling in a very empty hallway"}));
  EXPECT_EQ(a.item_count, 10);
  EXPECT_EQ(a.report.generated, 18);
  EXPECT_TRUE(a.citations.empty());
  EXPECT_FALSE(a.outbound_link);
  EXPECT_EQ(a.outbound_html, "");
  const auto calls = chat.calls();
  // One facet call, two batches, three single-facet calls, one retry and three framing texts make
  // 10. It is an ASSERT because calls[9] is read below.
  ASSERT_EQ(calls.size(), 10u);
  for (const auto& c : calls)
    EXPECT_EQ(c.system_prompt,
              "STYLE\n\nSEMANTIC SEO TERMS: where it fits naturally, incorporate these related "
              "terms and entities across the article (in items, the intro, and the conclusion). Do "
              "not force them or make items awkward \xE2\x80\x94 skip any that don't fit the "
              "piece: family photo, instagram.");
  // The last call is the conclusion's. Its prompt names the first five facets and ends there, so
  // Holiday Gatherings is left out.
  EXPECT_NE(calls[9].user_prompt.find("sections like: Morning Chaos, Road Trips, Moving House, "
                                      "Sibling Fights, Weeknight Dinners."),
            std::string::npos);
}

// Puns whose items mostly repeat the site's corpus and each other; a thin
// facet whose retry does not help; scripture references; an outbound link.
TEST(VarniskArticle, MostlyDuplicatesTranscript) {
  testkit::TempHome home;
  corpus::add_items("site", "old",
                    {"Bark if you love a good pun today", "Pawsitively the best day ever"});
  testkit::FakeChat chat;
  // Facets are passed in, so the first reply is already the batch, here inside a code fence.
  // "Short" and "Tiny" answer the Tail Tales retry and fail the 4-word minimum too.
  chat.reply({
      "```json\n{\"Bark Lines\": [\"Bark if you love a good pun today\", \"Bark if you love a good "
      "pun today!\", \"Pawsitively the best day ever\", \"John 3:16 says bark loudly\"], "
      "\"Tail Tales\": [\"Tail wagging is my cardio plan\", \"My tail tells tall tales daily\", "
      "\"Tails\", \"No\"]}\n```",
      "Short\nTiny",
      "Intro text that is long enough to keep as it is here.",
      "Some Title",
      "Closing words.",
      "<p>See <a href=\"https://www.akc.org\">AKC</a>.</p>",
  });
  std::vector<std::string> log;
  const auto a =
      vc::generate_list_article("k", MODEL, "", "dog puns", 10, "site",
                                {.facets = {{"Bark Lines", "", ""}, {"Tail Tales", "", ""}},
                                 .outbound_link = true,
                                 .log = [&](const std::string& l) { log.push_back(l); }});
  // In "2 of 3 survived" the 3 is the number asked for; the model sent 4 and 2 were dropped. The
  // retry's two failures are not added to the total of 2 dropped. The cull then starts from 4 + 2
  // = 6 items, and taking off 1 repeat and 2 already on the site leaves 3.
  const std::vector<std::string> expected = {
      "  Type: Puns / one-liners (4-12 words per item)",
      "  Generating 3 items x 2 facets (~6 total, culling to 10)...",
      "  Generating 2 facet(s) in 1 batch call(s) of up to 4 facet(s) each...",
      "    Bark Lines: 4 items",
      "      WARNING: little detectable wordplay in this section (0%). It may have drifted into plain prose.",
      "    Tail Tales: 2 of 3 survived the length gate (2 dropped) -- retrying solo...",
      "      Solo retry didn't improve on 2; keeping those.",
      "    Tail Tales: 2 items (2 wrong length, dropped)",
      "      WARNING: this section kept only 2 of 3 items. It will look thin. Consider re-running, or drop the facet.",
      "      WARNING: little detectable wordplay in this section (0%). It may have drifted into plain prose.",
      "  Dropped 2 items for being outside the 4-12 word range or over 1 sentence(s).",
      "  Culling duplicates...",
      "  NOTE: only 3 unique items survived (target was 10). Shipping the good ones rather than padding with filler.",
      "  Kept 3 (dropped 1 internal dupes, 2 already on this site)",
      "  WARNING: 1 scripture reference(s) found. Verify these before publishing -- models invent verse numbers.",
      "  Writing intro...",
      "  Writing title...",
      "  Writing conclusion...",
      "  Adding an outbound authority link...",
  };
  EXPECT_EQ(log, expected);
  ASSERT_EQ(a.citations.size(), 1u);
  EXPECT_EQ(a.citations[0],
            (vc::Citation{"Bark Lines", "John 3:16 says bark loudly", "John 3:16"}));
  EXPECT_EQ(a.item_count, 3);
  EXPECT_TRUE(a.report.short_of_target);
  // The reply has neither count nor keyword, so both are put in front of it. The count is the 3
  // items kept, not the 10 asked for.
  EXPECT_EQ(a.title, "3 Dog Puns: Some Title");
  EXPECT_TRUE(a.outbound_link);
  EXPECT_NE(a.outbound_html.find("href=\"https://www.akc.org\""), std::string::npos);
}

// When every item is dropped there is no article: the topic ends with the
// reason, before any framing text is written.
TEST(VarniskArticle, AnArticleWithNoItemIsNeverWritten) {
  testkit::TempHome home;
  corpus::add_items("site", "old",
                    {"Bark if you love a good pun today", "Pawsitively the best day ever"});
  struct Case {
    std::vector<std::string> replies;  // the batch, then the two facets' own calls
    std::string why;
  };
  const std::string refusal = "I'm sorry, but I can't help with that request.";
  // The reason depends on how far the items got: none written, all stopped by the length gate, or
  // lost in the cull. Only causes that occurred are listed. In the last case the four dashes pass
  // as four words at the gate and are then dropped as wordless, giving 1 + 2 + 1 = 4.
  const Case cases[] = {
      {{refusal},
       "The model wrote no list items for this topic (its replies were empty or "
       "declined the request), so nothing was published."},
      {{"", ""},
       "The model wrote no list items for this topic (its replies were empty or "
       "declined the request), so nothing was published."},
      {{"{\"Bark Lines\": [\"Woof\", \"Sit\"], \"Tail Tales\": [\"Wag\", \"!!!\"]}", "Nope\nNo"},
       "None of the 4 list items written for this topic survived (4 the wrong length), so nothing "
       "was published."},
      {{"{\"Bark Lines\": [\"Bark if you love a good pun today\", \"Bark if you love a good pun "
        "today!\"], \"Tail Tales\": [\"Pawsitively the best day ever\", \"\u2014 \u2014 \u2014 \u2014\"]}"},
       "None of the 4 list items written for this topic survived (1 repeated another, 2 already "
       "on this site, 1 without words), so nothing was published."},
  };
  for (const Case& c : cases) {
    // A new chat for each case keeps replies and recorded calls from carrying over to the next.
    testkit::FakeChat chat;
    chat.reply(c.replies);
    try {
      vc::generate_list_article("k", MODEL, "", "dog puns", 10, "site",
                                {.facets = {{"Bark Lines", "", ""}, {"Tail Tales", "", ""}}});
      // Reached only if an article was returned without an exception. The failure is not fatal, so
      // the remaining cases still run.
      ADD_FAILURE() << c.why;
    } catch (const vc::VarniskError& e) {
      EXPECT_EQ(e.what(), c.why);
    }
    // Framing prompts are recognised by this phrase, so keep it in step with the wording of the
    // intro prompt.
    for (const auto& call : chat.calls())
      EXPECT_EQ(call.user_prompt.find("opening paragraph"), std::string::npos)
          << "no framing text for an article that is not published";
  }
}

// A Japanese topic keeps its items of ordinary length.
TEST(VarniskArticle, ItemsInScriptsWithoutBlanksPassTheLengthGate) {
  testkit::TempHome home;
  testkit::FakeChat chat;
  // The literal is split in the middle of a UTF-8 character, which is harmless because adjacent
  // literals are joined byte by byte. At 12 words this item sits on the upper limit of the 4-12
  // range for puns.
  const std::string long_item =  // 犬が毎朝しっぽを振って玄関で待っている (12 words)
      "\xE7\x8A\xAC\xE3\x81\x8C\xE6\xAF\x8E\xE6\x9C\x9D\xE3\x81\x97\xE3\x81\xA3\xE3\x81\xBD\xE3\x82\x92\xE6"
      "\x8C\xAF\xE3\x81\xA3\xE3\x81\xA6\xE7\x8E\x84\xE9\x96\xA2\xE3\x81\xA7\xE5\xBE\x85\xE3\x81\xA3\xE3"
      "\x81\xA6\xE3\x81\x84\xE3\x82\x8B";
  const std::string short_item =  // iPhoneが大好きな犬 (5 words)
      "iPhone\xE3\x81\x8C\xE5\xA4\xA7\xE5\xA5\xBD\xE3\x81\x8D\xE3\x81\xAA\xE7\x8A\xAC";
  const std::string too_short =
      "\xE7\x8A\xAC\xE3\x80\x81\xE6\x9C\x80\xE9\xAB\x98\xEF\xBC\x81";  // 犬、最高！
  Json batch = {{"A", {long_item, short_item, too_short}}};
  // Only the batch has content. Empty replies to the later calls do not end the article once it
  // has items.
  chat.reply({batch.dump(), "", "", "", ""});
  const auto a = vc::generate_list_article("k", MODEL, "", "dog puns", 10, "",
                                           {.facets = {{"A", "", ""}}, .language = "ja"});
  EXPECT_EQ(*a.facets.find("A"), (std::vector<std::string>{long_item, short_item}));
}

// With no facets given, the first call derives them, and a reply that is not JSON ends in a
// VarniskError. With a facet given, the failure hits the batch call instead, and the client's
// ChatError reaches the caller under its own type.
TEST(VarniskArticle, ErrorsEndTheArticle) {
  testkit::FakeChat chat;
  chat.reply("not json at all");
  EXPECT_THROW(vc::generate_list_article("k", MODEL, "", "dog puns", 10, ""), vc::VarniskError);
  chat.fail(400);
  EXPECT_THROW(
      vc::generate_list_article("k", MODEL, "", "dog puns", 10, "", {.facets = {{"A", "", ""}}}),
      openai_client::ChatError);
}

}  // namespace
