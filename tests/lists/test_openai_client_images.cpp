// The image-prompt writers through a fake chat: the model choice, the
// prompts they send, and good, partly unusable and unusable replies.
#include <gtest/gtest.h>

#include "fake_chat.h"
#include "images/cf_image_client.h"
#include "lists/openai_client.h"

namespace {

using namespace openai_client;
using testkit::FakeChat;

// Held as a std::string so that the tables below can join it to other text with +. It is the
// ending a model prompt gets when the options carry neither a style hint nor image instructions.
const std::string kLook(cf_image_client::DEFAULT_LOOK);

// The engine name is matched after trimming and without regard to case, so "  Gemini " selects
// gemini. An empty model setting counts as unset and gives the engine's default. A setting may
// carry a description: "o3 -- reasoning model ..." is cut at the dashes to "o3". An unknown or
// empty engine name follows openai_model, just as same_as_writer does.
TEST(ImagePromptModel, EngineTable) {
  struct Case {
    Json cfg;
    // nullopt is the result for the plain engine, where no chat model is to be asked. It is
    // distinct from an empty name, which none of the rows yields.
    std::optional<std::string> model;
  } cases[] = {
      {Json::object(), "gpt-4o-mini"},
      {Json{{"image_prompt_engine", "  Gemini "}}, "gemini-3-flash-preview"},
      {Json{{"image_prompt_engine", "gemini"}, {"image_prompt_gemini_model", "gemini-2.5-flash"}},
       "gemini-2.5-flash"},
      {Json{{"image_prompt_engine", "gemini"}, {"image_prompt_gemini_model", ""}},
       "gemini-3-flash-preview"},
      {Json{{"image_prompt_engine", "PLAIN"}}, std::nullopt},
      {Json{{"image_prompt_engine", "openai"},
            {"image_prompt_openai_model", "gpt-5.4-mini -- good quality, cheaper than 5.4"}},
       "gpt-5.4-mini"},
      {Json{{"image_prompt_engine", "openai"}, {"image_prompt_openai_model", ""}}, "gpt-4o-mini"},
      {Json{{"image_prompt_engine", "same_as_writer"},
            {"openai_model", "o3 -- reasoning model for multi-step logic/analysis"}},
       "o3"},
      {Json{{"image_prompt_engine", "something else"}, {"openai_model", "claude-sonnet-5"}},
       "claude-sonnet-5"},
      {Json{{"image_prompt_engine", ""}, {"openai_model", ""}}, "gpt-4o-mini"},
  };
  for (const auto& c : cases) {
    config_manager::Config cfg(c.cfg);
    EXPECT_EQ(image_prompt_model(cfg), c.model) << c.cfg.dump();
  }
}

// The limit of four is applied before blanks are dropped. Of the five samples the first four are
// taken, " " among them, which leaves one, three and four; "five" stays out although only three
// lines are shown.
TEST(ImagePrompt, IdeaModePromptShowsTheFirstFourNonBlankSamples) {
  FakeChat chat;
  chat.reply("A cosy reading nook.");
  generate_image_prompt("gw", FakeChat::MODEL, "reading nooks",
                        {.facet_name = "  Window Seat ",
                         .sample_items = {"one", " ", "three", "four", "five"},
                         .pinterest_mode = true});
  const auto call = chat.last();
  EXPECT_EQ(call.system_prompt, IMAGE_PROMPT_SYSTEM);
  EXPECT_EQ(call.max_tokens, 180);
  EXPECT_DOUBLE_EQ(call.temperature, 0.8);
  const std::string& p = call.user_prompt;
  // The fragment runs across several seams of the prompt, so it also fixes the blank lines between
  // the parts. The facet name appears trimmed.
  EXPECT_NE(p.find("called 'Window Seat' from an article about 'reading nooks'. Here are real "
                   "lines from that specific idea/section, for visual context only (do not quote "
                   "them):\n- one\n- three\n- four\n\nWrite one detailed"),
            std::string::npos);
  EXPECT_EQ(p.find("five"), std::string::npos);
  // Without instructions the last sentence runs straight into the closing line; no format rules.
  EXPECT_NE(p.find("do not include quotation marks. Respond with ONLY the finished image prompt, "
                   "nothing else."),
            std::string::npos);
  // 13 is the length of "nothing else.", so this compares the very end of the prompt and would
  // fail if anything were appended.
  EXPECT_EQ(p.substr(p.size() - 13), "nothing else.");
}

TEST(ImagePrompt, ModeDetails) {
  FakeChat chat;
  chat.reply("A scene.");
  // Without a facet name the topic takes its place in the "called" phrase, and an empty sample
  // list is replaced by a placeholder line.
  generate_image_prompt("gw", FakeChat::MODEL, "dog puns", {.pinterest_mode = true});
  EXPECT_NE(chat.last().user_prompt.find("called 'dog puns'"), std::string::npos);
  EXPECT_NE(chat.last().user_prompt.find(":\n(no sample lines available)\n\n"), std::string::npos);

  // Normal mode never shows samples, and the instructions stand in their own paragraph.
  generate_image_prompt("gw", FakeChat::MODEL, " dog puns ",
                        {.facet_name = "Ruff Day",
                         .sample_items = {"secret line"},
                         .extra_instructions = "  Watercolour only. ",
                         .pinterest_mode = false});
  // This looks at the second call. The single reply set above serves both calls, since the test
  // reads only the prompts.
  const std::string p = chat.last().user_prompt;
  EXPECT_EQ(p.find("secret line"), std::string::npos);
  // The topic goes into the prompt with its blanks, unlike the instructions, which are trimmed.
  EXPECT_NE(p.find("The article's overall topic is ' dog puns '. The current image label is "
                   "'Ruff Day'. This is a normal"),
            std::string::npos);
  // The space after "marks." belongs to the fixed text and stays when the instructions paragraph
  // follows, so it must be kept in the expected string.
  EXPECT_NE(
      p.find("quotation marks. \n\nThe user's Image Instructions below are mandatory and take "
             "priority over all default visual guidance: Watercolour only.\n\nRespond with "
             "ONLY the finished image prompt, nothing else."),
      std::string::npos);
}

// A reply is first cleaned: outer quotes and bold marks go, and runs of blanks and line breaks
// become one space. Then a look is joined on with ", ": the trimmed style hint if there is one,
// nothing if instructions are given, otherwise the default look. A reply that is empty after
// cleaning, or longer than 1400 characters, is dropped for the rule-based prompt. The length is
// checked before the look is added, so 1400 characters plus the look still pass.
TEST(ImagePrompt, ReplyTable) {
  struct Case {
    const char* name;
    std::string reply;
    ImagePromptOptions options;
    std::string result;  // "fallback" = the rule-based prompt
  } cases[] = {
      {"quotes, bold and lines",
       "  \"A **golden** retriever\n  on a  porch\"  ",
       {},
       "A golden retriever on a porch, " + kLook},
      {"style hint trimmed", "A dog.", {.style_hint = "  film grain "}, "A dog., film grain"},
      {"instructions set the look", "A dog.", {.extra_instructions = "Ink sketch"}, "A dog."},
      {"empty", "", {}, "fallback"},
      {"quotes and blanks only", " \"\" \" ", {}, "fallback"},
      {"exactly 1400", std::string(1400, 'a'), {}, std::string(1400, 'a') + ", " + kLook},
      {"1401", std::string(1401, 'a'), {}, "fallback"},
  };
  for (const auto& c : cases) {
    FakeChat chat;
    chat.reply(c.reply);
    ImagePromptOptions o = c.options;
    // Each row runs with a blank facet name, which overrides whatever the row's options hold. The
    // fallback below is built from the same blank name.
    o.facet_name = " ";
    // The fallback is computed with the real builder, so the table checks which route was taken
    // and not the wording of the rule-based prompt.
    const std::string expected =
        c.result == "fallback" ? cf_image_client::build_image_prompt("dogs", " ", o.style_hint)
                               : c.result;
    EXPECT_EQ(generate_image_prompt("gw", FakeChat::MODEL, "dogs", o), expected) << c.name;
  }
}

// A single prompt has no fallback for a failed call: the error is thrown on, while an unusable
// reply is replaced quietly. The batch writer further down treats failure differently.
TEST(ImagePrompt, AFailedCallReachesTheCaller) {
  FakeChat chat;
  chat.fail(401);
  EXPECT_THROW(generate_image_prompt("gw", FakeChat::MODEL, "dogs"), ChatError);
}

// ---- batch -------------------------------------------------------------------------

std::vector<std::string> fallbacks(const std::string& topic,
                                   const std::vector<SectionRecord>& sections,
                                   const std::string& style = "") {
  // One rule-based prompt per section, in section order, so an index here matches the index in the
  // batch result. A section with an empty heading is described by the topic.
  std::vector<std::string> out;
  for (const auto& s : sections)
    out.push_back(
        cf_image_client::build_image_prompt(topic, s.heading.empty() ? topic : s.heading, style));
  return out;
}

// The empty result has to come from an early return, because the fake must have recorded no call
// at all.
TEST(ImagePromptBatch, NoSectionsNoCall) {
  FakeChat chat;
  EXPECT_TRUE(generate_image_prompts_batch("gw", FakeChat::MODEL, "dogs", {}).empty());
  EXPECT_TRUE(chat.calls().empty());
}

TEST(ImagePromptBatch, IdeaModePrompt) {
  FakeChat chat;
  // An empty array is enough here, since the result is ignored and only the prompt is examined.
  chat.reply("[]");
  const std::string long_context(700, 'c');
  // The three sections cover the three forms of an idea line. The first has both context and
  // samples and shows only the context, cut from 700 to 650 characters. The second has samples
  // only, with the empty one left out, and its empty heading becomes the topic. The third has
  // neither and shows just its heading.
  generate_image_prompts_batch(
      "gw", FakeChat::MODEL, "dog puns",
      {{.heading = " Ruff ", .context = long_context, .samples = {"s"}},
       {.heading = "", .samples = {"a", "", "b"}},
       {.heading = "Bark"}},
      {.diversify = true, .extra_instructions = " Ink ", .pinterest_mode = true});
  const auto call = chat.last();
  // 540 for three sections is three times the 180 tokens of a single prompt.
  EXPECT_EQ(call.max_tokens, 540);
  const std::string& p = call.user_prompt;
  // Searching backwards from position 0 can match only at the start of the text, so this is a
  // starts-with check.
  EXPECT_EQ(p.rfind("You are writing detailed prompts for a text-to-image AI model.\n\nThese are 3 "
                    "Pinterest-style ideas from an article about 'dog puns', each needing one "
                    "image. For EACH idea",
                    0),
            0u);
  EXPECT_NE(p.find("meta terms. CRITICAL: make every Pinterest idea visually distinct"),
            std::string::npos);
  // Sections are numbered from 0 in the prompt, and the reply's "i" is read with the same
  // numbering.
  EXPECT_NE(
      p.find("and lighting. \n\nThe user's Image Instructions are mandatory and take "
             "priority over defaults: Ink\n\nIdeas:\n0. Section \"Ruff\" -- section content: " +
             std::string(650, 'c') +
             "\n1. Section \"dog puns\" -- sample lines: a; b\n2. "
             "Section \"Bark\"\n\nRespond with ONLY a JSON array of exactly 3 objects: "
             "[{\"i\": <section number>, \"prompt\": \"<finished image prompt>\"}]."),
      std::string::npos);
  EXPECT_EQ(p.find(std::string(651, 'c')), std::string::npos);
}

// Both the request to diversify and the section content take effect in idea mode only; here
// pinterest_mode is left at its default.
TEST(ImagePromptBatch, NormalModePromptIgnoresDiversifyAndContent) {
  FakeChat chat;
  chat.reply("[]");
  generate_image_prompts_batch("gw", FakeChat::MODEL, "dog beds",
                               {{.heading = "Foam", .context = "hidden prose"}},
                               {.diversify = true});
  const std::string p = chat.last().user_prompt;
  EXPECT_EQ(p.find("hidden prose"), std::string::npos);
  EXPECT_EQ(p.find("CRITICAL"), std::string::npos);
  EXPECT_NE(p.find("The overall article topic is 'dog beds'. This is a normal Custom Writer "
                   "article"),
            std::string::npos);
  EXPECT_NE(p.find("Do not add article/meta commentary. Image labels:\n0. Image label \"Foam\"\n\n"
                   "Respond with ONLY a JSON array of exactly 1 objects: [{\"i\": <image number>"),
            std::string::npos);
}

// Each entry is judged on its own, so a bad one costs only its section, which then gets the
// fallback. "i" must be a JSON integer from 0 to 2: "0", 0.0 and true are refused, as are 3 and
// -1. A blank prompt does not claim its number, so the later "first" still wins section 1. Replies
// numbered from 1 are not shifted: "a" lands on the second section and 3 is out of range. The
// limit applies after collapsing: 700 + 1 + 699 = 1400 is kept.
TEST(ImagePromptBatch, ReplyTable) {
  const std::vector<SectionRecord> three = {{.heading = "A"}, {.heading = ""}, {.heading = "C"}};
  const auto fb = fallbacks("dogs", three);
  // The form of an accepted prompt when no style hint or instructions are passed.
  auto model = [](const std::string& p) { return p + ", " + kLook; };
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> result;
  } cases[] = {
      {"fenced, with prose around",
       "```json\nHere you go:\n[{\"i\": 0, \"prompt\": \"p0\"}, {\"i\": 1, \"prompt\": \"p1\"}, "
       "{\"i\": 2, \"prompt\": \"p2\"}]\nEnjoy!\n```",
       {model("p0"), model("p1"), model("p2")}},
      {"one object without brackets", "{\"i\": 0, \"prompt\": \"p0\"}", fb},
      {"not JSON", "Sorry, I can't.", fb},
      {"brackets reversed", "] oops [", fb},
      {"entries for 0 and 2 only",
       "[{\"i\": 0, \"prompt\": \"p0\"}, {\"i\": 2, \"prompt\": \"p2\"}]",
       {model("p0"), fb[1], model("p2")}},
      {"first valid entry of a number wins; bad entries ignored",
       "[{\"i\": 1, \"prompt\": \" \"}, {\"i\": 1, \"prompt\": \"first\"}, {\"i\": 1, \"prompt\": "
       "\"second\"}, {\"i\": 3, \"prompt\": \"x\"}, {\"i\": -1, \"prompt\": \"x\"}, {\"i\": \"0\", "
       "\"prompt\": \"x\"}, {\"i\": 0.0, \"prompt\": \"x\"}, {\"i\": true, \"prompt\": \"x\"}, 7]",
       {fb[0], model("first"), fb[2]}},
      {"numbered from 1",
       "[{\"i\": 1, \"prompt\": \"a\"}, {\"i\": 2, \"prompt\": \"b\"}, {\"i\": 3, "
       "\"prompt\": \"c\"}]",
       {fb[0], model("a"), model("b")}},
      {"finished text",
       "[{\"i\": 0, \"prompt\": \" \\\"A **bold**\\n\\n dog\\\" \"}]",
       {model("A bold dog"), fb[1], fb[2]}},
      {"1400 after collapsing is kept, 1401 is not",
       "[{\"i\": 0, \"prompt\": \"" + std::string(700, 'a') + "   \\n " + std::string(699, 'b') +
           "\"}, {\"i\": 1, \"prompt\": \"" + std::string(1401, 'c') + "\"}]",
       {model(std::string(700, 'a') + " " + std::string(699, 'b')), fb[1], fb[2]}},
  };
  for (const auto& c : cases) {
    FakeChat chat;
    chat.reply(c.reply);
    EXPECT_EQ(generate_image_prompts_batch("gw", FakeChat::MODEL, "dogs", three), c.result)
        << c.name;
  }
}

// Unlike the single prompt, a failed batch call is absorbed and each section gets its rule-based
// prompt, so the caller still receives one prompt per section.
TEST(ImagePromptBatch, AFailedCallGivesEveryFallbackAndStyleGoesToModelPromptsOnly) {
  const std::vector<SectionRecord> two = {{.heading = "Puppy"}, {.heading = "Senior"}};
  {
    // The inner block ends the failing fake before the next one is created.
    FakeChat chat;
    chat.fail(500);
    EXPECT_EQ(
        generate_image_prompts_batch("gw", FakeChat::MODEL, "dogs", two, {.style_hint = "soft"}),
        fallbacks("dogs", two, "soft"));
  }
  FakeChat chat;
  chat.reply("[{\"i\": 0, \"prompt\": \"p\"}]");
  const auto out =
      generate_image_prompts_batch("gw", FakeChat::MODEL, "dogs", two, {.style_hint = " soft "});
  EXPECT_EQ(out[0], "p, soft");
  // The reply has no entry for section 1, so it falls back. The fallback is built with the hint
  // too, passed on with its blanks, while the model prompt above got it trimmed.
  EXPECT_EQ(out[1], cf_image_client::build_image_prompt("dogs", "Senior", " soft "));
  // With image instructions and no style hint, model prompts get no look.
  EXPECT_EQ(generate_image_prompts_batch("gw", FakeChat::MODEL, "dogs", two,
                                         {.extra_instructions = "ink"})[0],
            "p");
}

}  // namespace
