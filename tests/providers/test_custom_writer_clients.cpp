// The four text clients against local fake services that speak each protocol.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "fake_server.h"
#include "providers/custom_writer_anthropic.h"
#include "providers/custom_writer_cloudflare.h"
#include "providers/custom_writer_gemini.h"
#include "providers/custom_writer_openai.h"
#include "support/net_retry.h"
#include "test_env.h"

namespace {

using namespace custom_writer;
using testkit::FakeServer;
using testkit::Reply;

// Shared by all four providers: a JSON line with the title, a blank line, then the HTML body. A
// client has to split the two, so the title is compared exactly, while the body is only searched
// for its paragraph.
const std::string kReply =
    "{\"title\":\"Dog Training Basics\"}\n\n<p>Start with short sessions.</p>";

// Builds the smallest chat completions reply the tests need: one choice with a message, plus the
// total token count. A test passes its own token number when it checks tokens_used, for example 77
// or 5.
Json chat_ok(const std::string& content, int tokens = 42) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"content", content}}}}})},
              {"usage", Json{{"total_tokens", tokens}}}};
}

// Holds what a client test needs: a local server with scripted replies and a fake clock. Waits go
// through the fake sleeper, which records them, so a test can compare the exact retry delays.
// Build a fresh Env for each table row, or the request counts and recorded sleeps of one row would
// add to those of the next.
struct Env {
  FakeServer srv;
  testkit::FakeTime time;
  // Each base address already ends in the version part, so the clients add only the rest, such as
  // /chat/completions. There is no entry for Cloudflare, because that client takes its address in
  // its constructor.
  ClientEnv env() {
    ClientEnv e;
    e.openai_base = srv.base_url() + "/v1";
    e.gemini_base = srv.base_url() + "/v1beta";
    e.anthropic_base = srv.base_url() + "/v1";
    e.clock = time.clock();
    e.sleeper = time.sleeper();
    return e;
  }
};

// Turns the outcome of a call into one string, so that success and failure can be compared in the
// same way. It catches WriterError only; an exception of another type passes through and fails the
// test.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const WriterError& e) {
    return e.what();
  }
  // This marker can't be confused with an empty message. The tables write success as an empty
  // error string and translate it to this text before they compare.
  return "(no error)";
}

// ---- gateway ------------------------------------------------------------

TEST(OpenAIClient, ReplyBecomesTitleAndHtmlBody) {
  Env t;
  t.srv.on("POST", "/v1/chat/completions",
           {Reply::json(chat_ok("```json\n" + kReply + "\n```", 77))});
  // The spaces around the key are deliberate. The Authorization check below expects them to be
  // gone, since a pasted key often brings some along.
  OpenAIClient c("  sk-test  ", t.env());
  // A stray byte in the prompt (from a pasted or scraped text) must not stop the request.
  auto a = c.generate_article("Write about dogs \u2014 \xff", "gpt-4o-mini", 4000, "SYS", 0.7);
  EXPECT_EQ(a.title, "Dog Training Basics");
  EXPECT_NE(a.content.find("<p>Start with short sessions.</p>"), std::string::npos);
  EXPECT_EQ(a.tokens_used, 77);
  auto req = t.srv.requests("/v1/chat/completions").at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(
      req.body,
      R"({"model": "gpt-4o-mini", "messages": [{"role": "system", "content": "SYS"}, {"role": "user", "content": "Write about dogs \u2014 \ufffd"}], "stream": false, "max_tokens": 4000, "temperature": 0.7})");
}

// The floor raises the limit for o3 but not for gpt-4o-mini: with 4000 asked and a floor of 16000,
// o3 sends 16000 and gpt-4o-mini still sends 4000. The gpt-5-mini row shows that the field name
// and the temperature are separate choices, as it uses max_completion_tokens and yet sends a
// temperature.
TEST(OpenAIClient, TokenFloorAndTemperatureFollowTheModelFamily) {
  struct Case {
    const char* model;
    std::int64_t max_tok, floor;
    const char* field;
    std::int64_t limit;
    bool temperature;
  } cases[] = {
      {"o3", 4000, 16000, "max_completion_tokens", 16000, false},
      {"gpt-4o-mini", 4000, 16000, "max_tokens", 4000, true},
      {"gpt-5-mini", 4000, 0, "max_completion_tokens", 4000, true},
      {"o3", 1500, 0, "max_completion_tokens", 1500, false},
  };
  for (const auto& c : cases) {
    Env t;
    t.srv.on("POST", "/v1/chat/completions", {Reply::json(chat_ok(kReply))});
    OpenAIClient client("k", t.env());
    // The floor is a public member, not a constructor argument, so it has to be set before the
    // call. With 0 the requested limit goes out unchanged, as in the second o3 row with 1500.
    client.max_tokens_floor = c.floor;
    client.generate_article("p", c.model, c.max_tok, "s", 0.7);
    Json body = t.srv.requests().at(0).json();
    // If the client used the other field name, this lookup would give null, which differs from the
    // number, so the check covers the name as well as the value.
    EXPECT_EQ(body[c.field], c.limit) << c.model;
    EXPECT_EQ(body.contains("temperature"), c.temperature) << c.model;
  }
}

TEST(OpenAIClient, FailureTable) {
  const std::string wrong_param =
      R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead."}})";
  // Each row gives the scripted replies, the final error, the number of posts and the exact waits.
  // Checking posts and waits together separates a retry, which waits first, from the swap of the
  // token field, which posts again at once.
  struct Case {
    const char* name;
    // The server goes on giving the last reply once the list is used up. That is why one 503 is
    // enough for the row that expects five posts.
    std::vector<Reply> replies;
    std::string error;  // "" = success
    size_t posts;
    // The waits double from 3 seconds: 3, 6, 12, 24. Five attempts have four gaps between them,
    // and there is no wait after the last one. The swapped post stands outside this schedule, so a
    // 503 on it ends the call with no further attempt.
    std::vector<double> sleeps;
  } cases[] = {
      {"503 then 200", {Reply::text("busy", 503), Reply::json(chat_ok(kReply))}, "", 2, {3}},
      {"503 five times",
       {Reply::text("busy", 503)},
       "OpenAI kept returning transient errors: OpenAI HTTP 503 (transient)",
       5,
       {3, 6, 12, 24}},
      {"400 wrong token field, swapped post succeeds",
       {Reply::text(wrong_param, 400, "application/json"), Reply::json(chat_ok(kReply))},
       "",
       2,
       {}},
      {"400 wrong token field, swapped post 503 is final",
       {Reply::text(wrong_param, 400, "application/json"), Reply::text("x", 503)},
       "Unknown OpenAI error (HTTP 503)",
       2,
       {}},
      {"400 other",
       {Reply::json({{"error", {{"message", "Bad prompt"}}}}, 400)},
       "Bad prompt",
       1,
       {}},
      {"401 with message",
       {Reply::json({{"error", {{"message", "Invalid key"}}}}, 401)},
       "Invalid key",
       1,
       {}},
      {"401 not JSON",
       {Reply::text("<html>", 401, "text/html")},
       "Unknown OpenAI error (HTTP 401)",
       1,
       {}},
      {"200 without choices is no article",
       {Reply::json(Json::object())},
       "OpenAI returned no text. Try again or pick another model.",
       1,
       {}},
  };
  for (auto& c : cases) {
    Env t;
    t.srv.on("POST", "/v1/chat/completions", c.replies);
    OpenAIClient client("k", t.env());
    // The model must be one that starts with max_tokens, because the two swap rows depend on the
    // service refusing that field first.
    std::string err =
        error_of([&] { client.generate_article("p", "gpt-4o-mini", 4000, "s", 0.7); });
    EXPECT_EQ(err, c.error.empty() ? "(no error)" : c.error) << c.name;
    EXPECT_EQ(t.srv.count("/v1/chat/completions"), c.posts) << c.name;
    EXPECT_EQ(t.time.sleeps(), c.sleeps) << c.name;
  }
}

TEST(OpenAIClient, SwappedPostCarriesTheOtherFieldAndNothingLeaksIntoTheNextAttempt) {
  Env t;
  const std::string wrong =
      R"({"error":{"message":"Unsupported parameter: max_tokens; use max_completion_tokens"}})";
  t.srv.on("POST", "/v1/chat/completions",
           {Reply::text(wrong, 400, "application/json"), Reply::json(chat_ok(kReply))});
  OpenAIClient client("k", t.env());
  client.generate_article("p", "gpt-4o", 900, "s", 0.5);
  auto reqs = t.srv.requests();
  // Stops the test here if the second post is missing, since reqs[1] would otherwise read past the
  // end of the list.
  ASSERT_EQ(reqs.size(), 2u);
  // The swap must move the limit, not copy it: the old field is gone and its value of 900 stands
  // under the new name. A body with both fields would still hold the one the service has just
  // refused.
  Json second = reqs[1].json();
  EXPECT_FALSE(second.contains("max_tokens"));
  EXPECT_EQ(second["max_completion_tokens"], 900);
  EXPECT_EQ((--second.end()).key(), "max_completion_tokens");  // the moved field goes last
}

TEST(OpenAIClient, KeyRawModeAndTransportFailures) {
  Env t;
  // A key made only of spaces counts as no key once it is trimmed. The call must fail before it
  // reaches the network, which the empty request list confirms.
  EXPECT_EQ(error_of([&] { OpenAIClient("   ", t.env()).generate_article("p", "m", 1, "s", 0.7); }),
            "OpenAI API key is not configured.");
  EXPECT_EQ(t.srv.requests().size(), 0u);

  t.srv.on("POST", "/v1/chat/completions",
           {Reply::json(chat_ok("```\n  just the prompt  \n```", 5))});
  // The last argument turns on raw mode. The code fence and the outer spaces are still removed,
  // but no title is looked for, so the text comes back as plain content with an empty title.
  auto raw = OpenAIClient("k", t.env()).generate_article("p", "m", 1, "s", 0.7, true);
  EXPECT_EQ(raw.content, "just the prompt");
  EXPECT_EQ(raw.title, "");
  EXPECT_EQ(raw.tokens_used, 5);

  // A gateway that is not running: after the retries, one plain sentence that
  // says which service did not answer and where.
  ClientEnv down = t.env();
  // A port with no listener makes the connection itself fail, which is a different path from an
  // HTTP error status. The expected message names only host and port, without the /v1 path.
  const std::string where = "127.0.0.1:" + std::to_string(testkit::closed_port());
  down.openai_base = "http://" + where + "/v1";
  try {
    OpenAIClient("k", down).generate_article("p", "m", 1, "s", 0.7);
    ADD_FAILURE() << "no error";
  } catch (const WriterError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The local AI gateway at " + where + " is not answering. Is it running?");
  }
  // This list holds only the waits of the call to the closed port. The calls before it used the
  // same fake clock but recorded none: one stopped at the missing key and the other succeeded at
  // once. A new retrying call placed above would break the comparison.
  EXPECT_EQ(t.time.sleeps(), (std::vector<double>{3, 6, 12, 24}));
}

TEST(OpenAIClient, ModelListKeepsGptIdsInDescendingOrder) {
  Env t;
  // The list mixes in an id outside the gpt family and an entry with no id at all. Both must be
  // dropped without an error, which leaves two of the four entries.
  t.srv.on(
      "GET", "/v1/models",
      {Reply::json(
          {{"data",
            Json::array(
                {{{"id", "gpt-4o"}}, {{"id", "o3"}}, {{"id", "gpt-4o-mini"}}, Json::object()})}})});
  auto models = OpenAIClient("k", t.env()).fetch_models();
  ASSERT_EQ(models.size(), 2u);
  // In descending text order the longer id comes first: gpt-4o-mini starts with the whole of
  // gpt-4o, so it sorts after it going up and before it going down.
  EXPECT_EQ(models[0].id, "gpt-4o-mini");
  EXPECT_EQ(models[1].id, "gpt-4o");

  EXPECT_EQ(error_of([&] { OpenAIClient(" ", t.env()).fetch_models(); }),
            "OpenAI API key not set.");
  Env bad;
  bad.srv.on("GET", "/v1/models", {Reply::text("<html>", 502, "text/html")});
  EXPECT_EQ(error_of([&] { OpenAIClient("k", bad.env()).fetch_models(); }),
            "Could not retrieve OpenAI model list.");
  EXPECT_EQ(bad.srv.count("/v1/models"), 1u);  // the model list is never retried
}

// ---- Gemini ----------------------------------------------------------------

Json gemini_ok(const std::string& text, int tokens = 9) {
  // Follows the nesting that the Gemini client has to walk: candidates, content, parts, text. The
  // token number comes from totalTokenCount, which a test sets when it checks tokens_used.
  return Json{
      {"candidates",
       Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"text", text}}})}}}}})},
      {"usageMetadata", Json{{"totalTokenCount", tokens}}}};
}

// Adds a temporary folder with a quota file to the server and the clock. The request counts live
// in that file and not in the client, so clients made from the same GeminiEnv see each other's
// counts.
struct GeminiEnv : Env {
  testkit::TempDir dir;
  std::filesystem::path quota() const { return dir.path() / "gemini_quota.json"; }
  // Makes a new client on each call, all on the same quota file. A limit of 0 means that the
  // built-in value for the model applies; any other number used here overrides it. The key carries
  // spaces on purpose, as the header check expects it trimmed.
  GeminiClient client(std::int64_t rpd = 0, std::int64_t rpm = 0) {
    return GeminiClient(" g-key ", quota(), rpd, rpm, env());
  }
  std::string path(const std::string& model) {
    return "/v1beta/models/" + model + ":generateContent";
  }
};

TEST(GeminiClient, RequestShapeAndKeyInHeaderOnly) {
  GeminiEnv t;
  t.srv.on("POST", t.path("gemini-2.5-flash"), {Reply::json(gemini_ok(kReply, 33))});
  // The limit of 4000 goes out as 4096, which is the lower bound in this client, while the 8000
  // further down is left alone. This model also gets a thinking budget of 0, which the gemini-3
  // preview model must not receive.
  auto a = t.client().generate_article("Prompt", "gemini-2.5-flash", 4000, "SYS", 0.7);
  EXPECT_EQ(a.title, "Dog Training Basics");
  EXPECT_EQ(a.tokens_used, 33);
  auto req = t.srv.requests().at(0);
  EXPECT_EQ(req.header("x-goog-api-key"), "g-key");
  // The key belongs in the header only. Query strings tend to end up in logs, so the check rejects
  // even the bare word "key" there.
  EXPECT_EQ(req.query.find("key"), std::string::npos);
  EXPECT_EQ(
      req.body,
      R"({"systemInstruction": {"parts": [{"text": "SYS"}]}, "contents": [{"role": "user", "parts": [{"text": "Prompt"}]}], "generationConfig": {"temperature": 0.7, "maxOutputTokens": 4096, "thinkingConfig": {"thinkingBudget": 0}}})");
  // A second client asks here, so the 1 can only have come from the quota file that the first
  // client wrote.
  EXPECT_EQ(t.client().requests_today("gemini-2.5-flash"), 1);

  // Raw mode still loses the fence, keeps no title; a limit above 4096 is sent as it is.
  t.srv.on("POST", t.path("gemini-3-flash-preview"),
           {Reply::json(gemini_ok("```\n  Write about {topic}.  \n```", 4))});
  auto raw = t.client().generate_article("idea", "gemini-3-flash-preview", 8000, "PB", 0.4, true);
  EXPECT_EQ(raw.content, "Write about {topic}.");
  EXPECT_EQ(raw.title, "");
  EXPECT_EQ(raw.tokens_used, 4);
  Json sent = t.srv.requests(t.path("gemini-3-flash-preview")).at(0).json();
  EXPECT_EQ(sent["generationConfig"]["maxOutputTokens"], 8000);
  EXPECT_FALSE(sent["generationConfig"].contains("thinkingConfig"));
}

// Covers the failures that are tried again. After five attempts a 429 ends as DailyCapError and a
// 500 as a plain WriterError, so a caller can tell a used-up quota from a broken service by the
// exception type.
TEST(GeminiClient, RetryTable) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string error;
    bool daily_cap;
  } cases[] = {
      {"four 503 then 200",
       {Reply::text("", 503), Reply::text("", 503), Reply::text("", 503), Reply::text("", 503),
        Reply::json(gemini_ok(kReply))},
       "",
       false},
      {"five 429",
       {Reply::text("", 429)},
       "Gemini rate limit hit (429). Free-tier daily quota is likely exhausted \u2014 try again after the daily reset (midnight Pacific).",
       true},
      {"five 500",
       {Reply::text("", 500)},
       "Gemini server error (HTTP 500) after 4 retries.",
       false},
  };
  for (auto& c : cases) {
    GeminiEnv t;
    t.srv.on("POST", t.path("gemini-3-flash-preview"), c.replies);
    // The overrides keep the quota rules out of the way. Five attempts stay far below 100 a day,
    // and 60 a minute means a gap of one second, shorter than even the first retry wait of 3
    // seconds.
    auto client = t.client(100, 60);
    // error_of would lose the exception type, so the row catches by hand. DailyCapError has to be
    // caught before WriterError: if it is a kind of WriterError, the wider handler would take it
    // first and the flag would stay false.
    bool cap = false;
    std::string err = "(no error)";
    try {
      client.generate_article("p", "gemini-3-flash-preview", 4000, "s", 0.7);
    } catch (const DailyCapError& e) {
      cap = true;
      err = e.what();
    } catch (const WriterError& e) {
      err = e.what();
    }
    EXPECT_EQ(err, c.error.empty() ? "(no error)" : c.error) << c.name;
    EXPECT_EQ(cap, c.daily_cap) << c.name;
    // Each wait is twice the one before, less one: 3, 5, 9, 17. The schedule doesn't depend on the
    // status, so all three rows share it, including the one that succeeds on its fifth attempt.
    EXPECT_EQ(t.time.sleeps(), (std::vector<double>{3, 5, 9, 17})) << c.name;
    // Failed attempts count against the quota too. One call that needs five posts uses up five of
    // the day's requests.
    EXPECT_EQ(client.requests_today("gemini-3-flash-preview"), 5) << c.name;
  }
}

TEST(GeminiClient, GoneModelSwitchesOnceToALiveOne) {
  GeminiEnv t;
  t.srv.on("POST", t.path("gemini-2.0-flash"),
           {Reply::json({{"error", {{"message", "model not found"}}}}, 404)});
  // Three models are on offer. The embedding model doesn't support generateContent and can't be
  // chosen, and of the other two the client is expected to take gemini-3-flash-preview, although
  // gemini-2.5-flash is listed first.
  t.srv.on("GET", "/v1beta/models",
           {Reply::json({{"models", Json::array({
                                        {{"name", "models/gemini-2.5-flash"},
                                         {"supportedGenerationMethods", {"generateContent"}}},
                                        {{"name", "models/gemini-3-flash-preview"},
                                         {"supportedGenerationMethods", {"generateContent"}}},
                                        {{"name", "models/text-embedding-004"},
                                         {"supportedGenerationMethods", {"embedContent"}}},
                                    })}})});
  t.srv.on("POST", t.path("gemini-3-flash-preview"), {Reply::json(gemini_ok(kReply))});
  auto client = t.client();
  auto a = client.generate_article("p", "gemini-2.0-flash", 4000, "s", 0.7);
  EXPECT_EQ(a.title, "Dog Training Basics");
  // Changing to another model is not a retry, so there must be no wait before the second post.
  EXPECT_TRUE(t.time.sleeps().empty());
  // The generation settings have to suit the model that receives them, so the body sent after the
  // switch is checked and not only the address.
  Json switched = t.srv.requests(t.path("gemini-3-flash-preview")).at(0).json();
  EXPECT_FALSE(switched["generationConfig"].contains("thinkingConfig"));
  // Each model has its own counter. The refused post counts for the old model and the accepted one
  // for the replacement, so each stands at 1.
  EXPECT_EQ(client.requests_today("gemini-3-flash-preview"), 1);
  EXPECT_EQ(client.requests_today("gemini-2.0-flash"), 1);
}

TEST(GeminiClient, GoneModelWithoutReplacementAndPlainErrors) {
  GeminiEnv t;
  t.srv.on("POST", t.path("gemini-old"),
           {Reply::json({{"error", {{"message", "Model is no longer available"}}}}, 400)});
  // The model list itself fails here. That must not hide the first problem: the client reports
  // that it found no replacement and adds the service's original message at the end.
  t.srv.on("GET", "/v1beta/models", {Reply::text("down", 500)});
  t.srv.on("POST", t.path("gemini-x"), {Reply::text("<html>forbidden</html>", 403, "text/html")});
  auto client = t.client();
  EXPECT_EQ(
      error_of([&] { client.generate_article("p", "gemini-old", 1, "s", 0.7); }),
      "The selected Gemini model is no longer available and no working replacement was found. "
      "Open the model dropdown and pick a current Gemini model. Original error: Model is no longer available");
  // An HTML page holds no JSON message to show, so the error falls back to the status code. A 403
  // also doesn't mean that the model is gone, so the text about replacements must not appear.
  EXPECT_EQ(error_of([&] { client.generate_article("p", "gemini-x", 1, "s", 0.7); }),
            "Unknown Gemini error (HTTP 403)");
}

TEST(GeminiClient, EmptyRepliesByReason) {
  GeminiEnv t;
  auto client = t.client();
  // Wraps one candidate the way a whole reply would. This test hands replies straight to
  // parse_success, so neither the server nor the quota file takes part.
  auto cand = [](Json c) { return Json{{"candidates", Json::array({c})}}; };
  EXPECT_EQ(
      error_of([&] {
        client.parse_success(cand({{"finishReason", "MAX_TOKENS"}}));
      }),
      "Gemini hit the output token limit before producing text. Raise Max Tokens (try 4000+). On 2.5 models, reasoning eats the budget first.");
  EXPECT_EQ(error_of([&] {
              client.parse_success(cand({{"finishReason", "SAFETY"}}));
            }),
            "Gemini blocked this topic (finishReason: SAFETY). Try rephrasing.");
  // A blocked prompt brings no candidates at all, so the reason has to come from promptFeedback
  // instead of finishReason.
  EXPECT_EQ(error_of([&] {
              client.parse_success(Json{{"promptFeedback", {{"blockReason", "OTHER"}}}});
            }),
            "Gemini returned no text (reason: OTHER).");
  // Valid JSON of the wrong shape, an array where an object is expected, must end in the same kind
  // of message with an unknown reason, not in a JSON type error.
  EXPECT_EQ(error_of([&] { client.parse_success(Json::array()); }),
            "Gemini returned no text (reason: unknown).");
  // The text is split in the middle of a paragraph, so the parts must be joined with nothing
  // between them: "<p>a" and "b</p>" become "<p>ab</p>". The MAX_TOKENS reason shows that a
  // cut-off reply is still accepted as long as it holds text.
  Json two_parts = cand(
      {{"content",
        {{"parts", Json::array({{{"text", "{\"title\":\"T\"}\n\n<p>a"}}, {{"text", "b</p>"}}})}}},
       {"finishReason", "MAX_TOKENS"}});
  EXPECT_NE(client.parse_success(two_parts).content.find("<p>ab</p>"), std::string::npos);
}

TEST(GeminiClient, QuotaLimitsKeysAndDay) {
  GeminiEnv t;
  auto c = t.client();
  // Expected requests per day and per minute for each model name. The last row is the same name as
  // the first but in capitals: it gets 20 and 5 instead of 500 and 15, so the lookup of limits
  // depends on case.
  struct L {
    const char* model;
    std::int64_t rpd, rpm;
  } limits[] = {{"gemini-3.1-flash-lite", 500, 15}, {"gemini-3.1-flash-lite-preview", 500, 15},
                {"gemini-2.5-flash-lite", 20, 10},  {"gemma-3-27b-it", 1500, 15},
                {"gemini-2.5-pro", 20, 5},          {"Gemini-3.1-Flash-Lite", 20, 5}};
  for (const auto& l : limits) {
    EXPECT_EQ(c.rpd_limit(l.model), l.rpd) << l.model;
    EXPECT_EQ(c.rpm_limit(l.model), l.rpm) << l.model;
  }
  // Builds the name under which a model is counted in the quota file. Characters such as dots and
  // dashes turn into an underscore, and a run of them gives only one, so "---" becomes "_".
  EXPECT_EQ(safe_key("gemini-2.5-flash"), "gemini_2_5_flash");
  EXPECT_EQ(safe_key("---"), "_");
  // Spellings that differ only in case share one counter, unlike the limits above, where case
  // matters.
  EXPECT_EQ(safe_key("Gemini-3.1-Flash-Lite"), safe_key("gemini-3.1-flash-lite"));
  EXPECT_EQ(safe_key(""), "");

  // The quota day turns at 08:00 UTC, summer and winter alike.
  testkit::FakeTime winter(1767254399.0);  // 2026-01-01 07:59:59 UTC
  ClientEnv e = t.env();
  e.clock = winter.clock();
  GeminiClient w("k", t.quota(), 0, 0, e);
  // The date is UTC less a fixed 8 hours. 07:59:59 on 1 January becomes 23:59:59 on 31 December,
  // and one second more starts the new day. In July the same offset still gives 30 June, although
  // local Pacific time is then an hour ahead of it.
  EXPECT_EQ(w.pacific_date(), "2025-12-31");
  winter.advance(1);
  EXPECT_EQ(w.pacific_date(), "2026-01-01");
  testkit::FakeTime summer(1782892799.0);  // 2026-07-01 07:59:59 UTC
  e.clock = summer.clock();
  EXPECT_EQ(GeminiClient("k", t.quota(), 0, 0, e).pacific_date(), "2026-06-30");
}

TEST(GeminiClient, YesterdaysCounterReadsZeroAndOtherMembersSurvive) {
  GeminiEnv t;
  {
    // The braces close the stream, and so write the file out, before a client reads it.
    std::ofstream out(t.quota());
    out << R"({"note": "keep", "rpd_gemini_2_5_pro": {"date": "2000-01-01", "count": 19}, "last_req_other": 5.5})";
  }
  auto c = t.client();
  // The stored 19 belongs to another date, so it reads as zero without the file being changed. The
  // next record_request replaces the entry with today's date and a count of 1, not 20.
  EXPECT_EQ(c.requests_today("gemini-2.5-pro"), 0);
  auto st = c.daily_quota_status("gemini-2.5-pro");
  EXPECT_EQ(st.remaining, st.limit);
  c.record_request("gemini-2.5-pro");
  std::ifstream in(t.quota());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json q = Json::parse(text);
  // A save must rewrite only the entries it owns. Members it doesn't know keep their values, and
  // "note" also keeps its place at the front, so the order of the file survives as well.
  EXPECT_EQ(q["note"], "keep");
  EXPECT_EQ(q["last_req_other"], 5.5);
  EXPECT_EQ(q["rpd_gemini_2_5_pro"]["count"], 1);
  EXPECT_EQ(q["rpd_gemini_2_5_pro"]["date"], c.pacific_date());
  EXPECT_EQ(q.begin().key(), "note");
  EXPECT_NE(text.find("\"note\": \"keep\", "), std::string::npos);  // one line, ", " and ": "
  // An empty model name stands for the default model, and the status reports that model's name.
  EXPECT_EQ(c.daily_quota_status("").model, "gemini-3-flash-preview");
}

// The count is saved through a temporary file of its own each time: a
// leftover of a killed save at the old fixed name is in nobody's way.
TEST(GeminiClient, ALeftoverTemporaryFileDoesNotStopTheCount) {
  GeminiEnv t;
  // Puts a folder that isn't empty at the fixed name. It can't be opened as a file or replaced by
  // a simple rename, so a save that still used that name would fail.
  std::filesystem::create_directories(t.dir.path() / "gemini_quota.json.tmp" / "x");
  auto c = t.client();
  EXPECT_NO_THROW(c.record_request("gemini-2.5-pro"));
  EXPECT_EQ(c.requests_today("gemini-2.5-pro"), 1);
}

TEST(GeminiClient, DailyCapIsCheckedBeforeAnyRequestAndPacingWaits) {
  GeminiEnv t;
  // Sets the daily limit to 3 and uses it up through record_request, with no traffic. The next
  // call finds 3 of 3 used and must stop before it posts, so the request list stays empty.
  auto c = t.client(3, 0);
  for (int i = 0; i < 3; ++i) c.record_request("gemini-2.5-pro");
  try {
    c.generate_article("p", "gemini-2.5-pro", 1, "s", 0.7);
    ADD_FAILURE() << "no daily cap";
  } catch (const DailyCapError& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "Daily Gemini limit reached for gemini-2.5-pro (3/3 used today). Quota resets at midnight "
        "US Pacific. Remaining jobs will run then, or switch to a higher-limit model/tier.");
  }
  EXPECT_TRUE(t.srv.requests().empty());

  auto p = t.client();
  p.record_request("gemini-2.5-pro");  // 5 a minute: a 12 s gap
  t.time.advance(5);
  // The gap is 60 seconds divided by the requests per minute: 60 / 5 = 12. After 5 seconds 7
  // remain, and at exactly 12 the wait is 0. A model with no recorded request has nothing to wait
  // for.
  EXPECT_DOUBLE_EQ(p.pacing_wait("gemini-2.5-pro"), 7);
  t.time.advance(7);
  EXPECT_DOUBLE_EQ(p.pacing_wait("gemini-2.5-pro"), 0);
  EXPECT_DOUBLE_EQ(p.pacing_wait("never-used"), 0);
}

TEST(GeminiClient, TwoClientsOnOneQuotaFileNeverLoseCounts) {
  GeminiEnv t;
  auto a = t.client();
  auto b = t.client();
  // Both threads read the count, add one and write it back to the same file. Without a lock that
  // the two client objects share, one could overwrite the other's addition and the total would
  // fall short of 100. A lock inside each client would not be enough.
  std::thread ta([&] {
    for (int i = 0; i < 50; ++i) a.record_request("gemini-x");
  });
  std::thread tb([&] {
    for (int i = 0; i < 50; ++i) b.record_request("gemini-x");
  });
  ta.join();
  tb.join();
  EXPECT_EQ(a.requests_today("gemini-x"), 100);
}

TEST(GeminiClient, LiveModelChoice) {
  // The ids are given in the order the service lists them. The second row shows that a flash model
  // wins over a pro model listed before it, and the third that a pro model is taken when there is
  // nothing else.
  struct Case {
    std::vector<std::string> ids;
    std::string expected;
  } cases[] = {
      {{"gemini-3.1-flash-lite", "gemini-2.5-pro"}, "gemini-3.1-flash-lite"},
      {{"gemini-2.5-pro", "gemini-2.0-flash"}, "gemini-2.0-flash"},
      {{"gemini-2.5-pro"}, "gemini-2.5-pro"},
      {{"gemini-3-flash-preview", "gemini-3-flash-lite"}, "gemini-3-flash-preview"},
  };
  for (const auto& c : cases) {
    GeminiEnv t;
    Json models = Json::array();
    for (const auto& id : c.ids)
      models.push_back(
          {{"name", "models/" + id}, {"supportedGenerationMethods", {"generateContent"}}});
    t.srv.on("GET", "/v1beta/models", {Reply::json({{"models", models}})});
    EXPECT_EQ(t.client().resolve_live_model("gemini-old"), c.expected);
  }
  GeminiEnv gemma;
  gemma.srv.on(
      "GET", "/v1beta/models",
      {Reply::json(
          {{"models", Json::array({{{"name", "models/gemma-3-27b-it"},
                                    {"supportedGenerationMethods", {"generateContent"}}}})}})});
  // With only a gemma model on offer, fetch_models throws, while resolve_live_model turns the same
  // situation into an empty string. Code that looks for a replacement can therefore test for an
  // empty result and still report the first error.
  EXPECT_EQ(error_of([&] { gemma.client().fetch_models(); }),
            "No content-generating Gemini models found for this key.");
  EXPECT_EQ(gemma.client().resolve_live_model(), "");
}

TEST(GeminiClient, GoneDetectionAndTheSingleSwitch) {
  const Json live_list = {
      {"models", Json::array({{{"name", "models/gemini-3-flash-preview"},
                               {"supportedGenerationMethods", {"generateContent"}}}})}};
  // Follows a call over two models and the model list. The three counts show which path it took:
  // 1, 1, 1 means that the list was read once and the call moved to the replacement, and 1, 0, 0
  // that the first error was final.
  struct Case {
    const char* name;
    std::vector<Reply> first;        // replies of gemini-old
    std::vector<Reply> replacement;  // replies of gemini-3-flash-preview
    std::string error;
    size_t first_posts, replacement_posts, list_fetches;
  } cases[] = {
      {"400 saying NOT FOUND in capitals is gone",
       {Reply::json({{"error", {{"message", "Model NOT FOUND"}}}}, 400)},
       {Reply::json(gemini_ok(kReply))},
       "",
       1,
       1,
       1},
      {"a second gone model raises the plain message, no second switch",
       {Reply::json({{"error", {{"message", "model not found"}}}}, 404)},
       {Reply::json({{"error", {{"message", "models/gemini-3-flash-preview is not found"}}}}, 404)},
       "models/gemini-3-flash-preview is not found",
       1,
       1,
       1},
      {"other 400 passes its message unchanged",
       {Reply::json({{"error", {{"message", "Invalid JSON payload received."}}}}, 400)},
       {},
       "Invalid JSON payload received.",
       1,
       0,
       0},
      {"error object without message",
       {Reply::json({{"error", {{"code", 401}}}}, 401)},
       {},
       "Unknown Gemini error (HTTP 401)",
       1,
       0,
       0},
  };
  for (auto& c : cases) {
    GeminiEnv t;
    t.srv.on("POST", t.path("gemini-old"), c.first);
    // Rows without a replacement must never reach that address, so no replies are set up for it
    // and the expected count is 0.
    if (!c.replacement.empty()) t.srv.on("POST", t.path("gemini-3-flash-preview"), c.replacement);
    t.srv.on("GET", "/v1beta/models", {Reply::json(live_list)});
    auto client = t.client();
    EXPECT_EQ(error_of([&] { client.generate_article("p", "gemini-old", 1, "s", 0.7); }),
              c.error.empty() ? "(no error)" : c.error)
        << c.name;
    EXPECT_EQ(t.srv.count(t.path("gemini-old")), c.first_posts) << c.name;
    EXPECT_EQ(t.srv.count(t.path("gemini-3-flash-preview")), c.replacement_posts) << c.name;
    EXPECT_EQ(t.srv.count("/v1beta/models"), c.list_fetches) << c.name;
    // A gone model, a bad request and a refused key would not improve with time, so none of these
    // rows may wait.
    EXPECT_TRUE(t.time.sleeps().empty()) << c.name;
  }
}

TEST(GeminiClient, QuotaFileEdges) {
  GeminiEnv t;
  {
    std::ofstream out(t.quota());
    out << "{not json";
  }
  auto c = t.client(2, 0);
  EXPECT_EQ(c.requests_today("gemini-2.5-pro"), 0);  // an unreadable file counts as empty
  EXPECT_DOUBLE_EQ(c.pacing_wait("gemini-2.5-pro"), 0);
  // record_request only counts and doesn't enforce the limit, so it goes to 3 although the limit
  // is 2. The remaining number then stops at 0 and doesn't become -1.
  for (int i = 0; i < 3; ++i) c.record_request("gemini-2.5-pro");
  auto st =
      c.daily_quota_status("gemini-2.5-pro");  // the daily override was lowered below the count
  EXPECT_EQ(st.used, 3);
  EXPECT_EQ(st.limit, 2);
  EXPECT_EQ(st.remaining, 0);

  // A file that is not UTF-8 is an error, and nothing overwrites it.
  {
    // Binary mode keeps the bytes exactly as written. The byte 0xff can't occur in UTF-8, so this
    // file is treated differently from the broken JSON above: reading and recording both throw,
    // where broken JSON counts as empty and is replaced.
    std::ofstream out(t.quota(), std::ios::binary | std::ios::trunc);
    out << "{\"rpd_gemini_2_5_pro\": {\"date\": \"\xff\", \"count\": 3}}";
  }
  EXPECT_THROW(c.requests_today("gemini-2.5-pro"), WriterError);
  EXPECT_THROW(c.record_request("gemini-2.5-pro"), WriterError);
  {
    std::ifstream in(t.quota(), std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The old count is still in the file, so the failed record_request didn't replace it with a
    // fresh one.
    EXPECT_NE(kept.find("\"count\": 3"), std::string::npos);
  }

  // A quota file that cannot be written fails the generation before anything is sent.
  GeminiClient nowhere("k", t.dir.path() / "missing-folder" / "gemini_quota.json", 0, 0, t.env());
  // The server is ready to answer, so the zero count below can't come from a missing reply. It
  // shows that an attempt is recorded before it is posted, and that a failed save stops the call.
  t.srv.on("POST", t.path("gemini-2.5-pro"), {Reply::json(gemini_ok(kReply))});
  EXPECT_THROW(nowhere.generate_article("p", "gemini-2.5-pro", 1, "s", 0.7), WriterError);
  EXPECT_EQ(t.srv.count(t.path("gemini-2.5-pro")), 0u);
}

// ---- Anthropic ---------------------------------------------------------------

Json claude_ok(const std::string& text) {
  // The thinking block also has a text member, so a client that collects text from every block
  // would put "hmm" into the article. Only blocks of type "text" may be used. The reply has no
  // total, so the tokens are added up: 120 + 340 = 460.
  return Json{{"content", Json::array({{{"type", "thinking"}, {"text", "hmm"}},
                                       {{"type", "text"}, {"text", text}}})},
              {"usage", {{"input_tokens", 120}, {"output_tokens", 340}}}};
}

TEST(AnthropicClient, RequestShapeTokensAndTemperatureRule) {
  Env t;
  t.srv.on("POST", "/v1/messages", {Reply::json(claude_ok(kReply))});
  AnthropicClient c("a-key", t.env());
  auto a = c.generate_article("P", "claude-sonnet-5", 4000, "SYS", 0.7);
  EXPECT_EQ(a.title, "Dog Training Basics");
  EXPECT_EQ(a.tokens_used, 460);
  auto req = t.srv.requests().at(0);
  EXPECT_EQ(req.header("x-api-key"), "a-key");
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(
      req.body,
      R"({"model": "claude-sonnet-5", "max_tokens": 4000, "system": "SYS", "messages": [{"role": "user", "content": "P"}]})");
  // The same call with an older model does carry the temperature, while the exact body above has
  // none for claude-sonnet-5. The choice follows the model name, not the value passed in.
  c.generate_article("P", "claude-3-haiku", 4000, "SYS", 0.7);
  EXPECT_EQ(t.srv.requests().at(1).json()["temperature"], 0.7);
}

TEST(AnthropicClient, RepairsAndFailures) {
  const std::string too_many =
      R"({"error":{"message":"max_tokens: 64000 > 32000, which is the maximum allowed"}})";
  const std::string deprecated =
      R"({"error":{"message":"temperature is deprecated for this model"}})";
  // A repair is one changed post after a 400 whose message says what to change. The rows show its
  // limits: there is at most one repair per call, it happens only if the stated maximum is below
  // the requested one, and if it fails the first error is shown, as that one explains the problem.
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string error;
    size_t posts;
  } cases[] = {
      {"limit repair",
       {Reply::text(too_many, 400, "application/json"), Reply::json(claude_ok(kReply))},
       "",
       2},
      {"temperature repair",
       {Reply::text(deprecated, 400, "application/json"), Reply::json(claude_ok(kReply))},
       "",
       2},
      {"failed repair shows the first error",
       {Reply::text(too_many, 400, "application/json"), Reply::text("", 503)},
       "max_tokens: 64000 > 32000, which is the maximum allowed",
       2},
      {"429 is retried like a server error",
       {Reply::text("", 429), Reply::json(claude_ok(kReply))},
       "",
       2},
      {"503 five times",
       {Reply::text("", 503)},
       "Anthropic kept returning transient errors: Anthropic HTTP 503 (transient)",
       5},
      {"stated maximum not below the request: no repair",
       {Reply::text(R"({"error":{"message":"max_tokens: 64000 > 64000, which is the maximum"}})",
                    400, "application/json")},
       "max_tokens: 64000 > 64000, which is the maximum",
       1},
      {"limit repair refused about temperature: the first message, no temperature repair",
       {Reply::text(too_many, 400, "application/json"),
        Reply::text(deprecated, 400, "application/json")},
       "max_tokens: 64000 > 32000, which is the maximum allowed",
       2},
      {"401 with message",
       {Reply::json({{"error", {{"message", "invalid x-api-key"}}}}, 401)},
       "invalid x-api-key",
       1},
      {"html error page",
       {Reply::text("<html>", 403, "text/html")},
       "Unknown Anthropic error (HTTP 403)",
       1},
      {"max tokens stop",
       {Reply::json({{"content", Json::array()}, {"stop_reason", "max_tokens"}})},
       "Claude hit the output token limit before producing text. Raise Max Tokens in Custom Writer \u2192 Settings.",
       1},
      {"other stop",
       {Reply::json({{"content", Json::array({{{"type", "text"}, {"text", "  "}}})},
                     {"stop_reason", "end_turn"}})},
       "Claude returned no text (stop_reason: end_turn).",
       1},
  };
  for (auto& c : cases) {
    Env t;
    t.srv.on("POST", "/v1/messages", c.replies);
    AnthropicClient client("k", t.env());
    // The request for 64000 tokens matches the refusal text, so the stated maximum of 32000 is
    // below it and the repair applies. This model also sends a temperature, which the temperature
    // repair needs.
    EXPECT_EQ(error_of([&] { client.generate_article("p", "claude-3-opus", 64000, "s", 0.7); }),
              c.error.empty() ? "(no error)" : c.error)
        << c.name;
    EXPECT_EQ(t.srv.count("/v1/messages"), c.posts) << c.name;
  }
  Env t;
  t.srv.on("POST", "/v1/messages",
           {Reply::text(too_many, 400, "application/json"), Reply::json(claude_ok(kReply))});
  AnthropicClient("k", t.env()).generate_article("p", "claude-3-opus", 64000, "s", 0.7);
  // The table only counts posts, so the limit repair runs once more to look at its body. It lowers
  // max_tokens to the stated 32000 and leaves the temperature as it was, which shows that a repair
  // changes only the refused field.
  Json repaired = t.srv.requests().at(1).json();
  EXPECT_EQ(repaired["max_tokens"], 32000);
  EXPECT_EQ(repaired["temperature"], 0.7);
}

TEST(AnthropicClient, KeyRawModeAndModelList) {
  Env t;
  // Generating and listing use different texts for a missing key, and both must stop before any
  // request is sent.
  EXPECT_EQ(error_of([&] {
              AnthropicClient("  ", t.env()).generate_article("p", "claude-sonnet-5", 1, "s", 0.7);
            }),
            "Anthropic API key is not configured.");
  EXPECT_EQ(error_of([&] { AnthropicClient("", t.env()).fetch_models(); }),
            "Anthropic API key not set.");
  EXPECT_TRUE(t.srv.requests().empty());

  t.srv.on("POST", "/v1/messages", {Reply::json(claude_ok("```\nWrite about {topic}.\n```"))});
  auto raw = AnthropicClient("k", t.env())
                 .generate_article("idea", "claude-sonnet-5", 600, "PB", 0.4, true);
  EXPECT_EQ(raw.content, "Write about {topic}.");
  EXPECT_EQ(raw.title, "");
  EXPECT_EQ(raw.tokens_used, 460);

  t.srv.on(
      "GET", "/v1/models",
      {Reply::json(
          {{"data", Json::array({{{"id", "claude-sonnet-5"}}, {{"id", "claude-3-haiku"}}})}})});
  auto models = AnthropicClient("k", t.env()).fetch_models();
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].id, "claude-sonnet-5");  // the reply's order, nothing sorted
  // The reply gives only ids, so the id also serves as the name.
  EXPECT_EQ(models[1].name, "claude-3-haiku");
  auto list_req = t.srv.requests("/v1/models").at(0);
  EXPECT_EQ(list_req.header("anthropic-version"), "2023-06-01");
}

// ---- Cloudflare Worker -----------------------------------------------------

TEST(TextClients, ServiceErrorTextsHideTheKeyEvenAcrossTheCut) {
  // The service echoes the key just before the cut of the shown text.
  const std::string pad(290, 'a');
  // Each row brings its own call, because the clients differ in their constructors and in the
  // models they accept.
  struct Case {
    const char* name;
    std::string path;
    std::string key;
    std::function<void(const std::string& key, const ClientEnv& env)> call;
  } cases[] = {
      {"openai", "/v1/chat/completions", "sk-provider-secret-1",
       [](const std::string& key, const ClientEnv& env) {
         OpenAIClient(key, env).generate_article("p", "gpt-4o-mini", 100, "s", 0.7);
       }},
      {"gemini", "/v1beta/models/gemini-2.5-flash:generateContent", "gem-provider-secret-2",
       [](const std::string& key, const ClientEnv& env) {
         // The folder has to exist until the call returns, because the client writes its quota
         // file there before it posts.
         testkit::TempDir dir;
         GeminiClient(key, dir.path() / "quota.json", 0, 0, env)
             .generate_article("p", "gemini-2.5-flash", 100, "s", 0.7);
       }},
      {"anthropic", "/v1/messages", "ant-provider-secret-3",
       [](const std::string& key, const ClientEnv& env) {
         AnthropicClient(key, env).generate_article("p", "claude-sonnet-5", 100, "s", 0.7);
       }},
  };
  for (const auto& c : cases) {
    Env t;
    t.srv.on("POST", c.path,
             {Reply::json({{"error", {{"message", pad + c.key + " was refused"}}}}, 400)});
    // The padding is 290 characters and the shown text at most 300, so the cut would fall 10
    // characters into the key. A client that cut first would no longer find the whole key to hide,
    // and its beginning would remain visible. The key must therefore be hidden before the text is
    // cut.
    const std::string got = error_of([&] { c.call(c.key, t.env()); });
    // Looks for the first six characters and not the whole key, since a partly shown key would
    // pass a search for the full one.
    EXPECT_EQ(got.find(c.key.substr(0, 6)), std::string::npos) << c.name << ": " << got;
    EXPECT_EQ(got.rfind(pad, 0), 0u) << c.name << ": " << got;
    EXPECT_LE(got.size(), 300u) << c.name;
  }
  // The Worker gives its error as a plain string and not as an object with a message, so this
  // client needs a case of its own.
  Env t;
  const std::string secret = "cf-provider-secret-4";
  t.srv.on("POST", "/text", {Reply::json({{"error", pad + secret + " was refused"}}, 400)});
  const std::string got = error_of([&] {
    CloudflareClient(t.srv.base_url(), secret, t.env())
        .generate_article("p", "cf-free-mistral-7b", 1, "s", 0.7);
  });
  EXPECT_EQ(got.find(secret.substr(0, 6)), std::string::npos) << got;
}

TEST(CloudflareClient, RouteProtocolAndFailureTable) {
  {
    Env t;
    t.srv.on("POST", "/text", {Reply::json({{"content", "```html\n" + kReply + "\n```"}})});
    // The address has spaces and extra slashes at its end. Both must be removed, or the path would
    // not come out as /text. The shared secret is trimmed in the same way.
    CloudflareClient c(" " + t.srv.base_url() + "/// ", " secret ", t.env());
    auto a = c.generate_article("P", "cf-free-llama-3.1-8b", 800, "S", 0.6);
    EXPECT_EQ(a.title, "Dog Training Basics");
    // The Worker's reply carries no usage numbers, so the token count stays at 0.
    EXPECT_EQ(a.tokens_used, 0);
    auto req = t.srv.requests().at(0);
    EXPECT_EQ(req.header("X-Auth-Token"), "secret");
    EXPECT_EQ(
        req.body,
        R"({"model": "cf-free-llama-3.1-8b", "prompt": "P", "system_prompt": "S", "max_tokens": 800, "temperature": 0.6})");
  }
  const std::string old_script =
      "This Worker is still running the OLD image-only code (no /text route), so it read your text model name as an image model and rejected it. Redeploy your Worker from the updated cloudflare_worker/worker.js to enable free text models.";
  const std::string allowance =
      "Cloudflare's daily Workers AI allowance (10,000 neurons) is used up -- shared between images and free text models on this account. It resets at 00:00 UTC. Switch to a paid provider (OpenAI/Gemini/Anthropic) until then.";
  // Each row tests how an error text is recognised. The old script is known by both image model
  // names together, so one name alone passes through unchanged. The number 4006 means the used-up
  // allowance only when it stands alone, not inside 14006 or an id. A 429 is final here, while a
  // 502 is tried five times.
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string error;
    size_t posts;
  } cases[] = {
      {"missing route",
       {Reply::json({{"error", "whatever"}}, 404)},
       "This Worker doesn't have the /text route yet. Redeploy your Worker from the updated cloudflare_worker/worker.js (adds free text models alongside the existing image routes).",
       1},
      {"old script",
       {Reply::json({{"error", "Unknown model; use flux-1-schnell or sdxl-base (4006)"}}, 400)},
       old_script,
       1},
      {"only one image model",
       {Reply::json({{"error", "bad model flux-1-schnell"}}, 400)},
       "bad model flux-1-schnell",
       1},
      {"allowance marker", {Reply::json({{"error", "AiError: 4006: limit"}}, 429)}, allowance, 1},
      {"4006 inside other numbers and ids",
       {Reply::json({{"error", "request 9f1a-4006-b2c3 had 14006 tokens"}}, 400)},
       "request 9f1a-4006-b2c3 had 14006 tokens",
       1},
      {"the Worker's missing secret",
       {Reply::json({{"error",
                      "The Worker has no AUTH_TOKEN secret. Set it with: wrangler secret put "
                      "AUTH_TOKEN"}},
                    500)},
       "The Cloudflare Worker isn't set up: The Worker has no AUTH_TOKEN secret. Set it with: "
       "wrangler secret put AUTH_TOKEN",
       1},
      {"allowance words",
       {Reply::json({{"error", "You have used up your Daily Free Allocation"}}, 400)},
       allowance,
       1},
      {"429 is not retried", {Reply::json({{"error", "slow down"}}, 429)}, "slow down", 1},
      {"error object", {Reply::json({{"error", {{"code", 7}}}}, 400)}, R"({"code":7})", 1},
      {"empty error", {Reply::json({{"error", ""}}, 400)}, "Cloudflare Worker error (HTTP 400)", 1},
      {"html page",
       {Reply::text("<html>", 403, "text/html")},
       "Cloudflare Worker error (HTTP 403)",
       1},
      {"blank content",
       {Reply::json({{"content", "   "}})},
       "Cloudflare Worker returned no text.",
       1},
      {"502 five times",
       {Reply::text("", 502)},
       "Cloudflare Worker kept returning transient errors: Cloudflare Worker HTTP 502 (transient)",
       5},
  };
  for (auto& c : cases) {
    Env t;
    t.srv.on("POST", "/text", c.replies);
    CloudflareClient client(t.srv.base_url(), "s", t.env());
    // Every row expects a failure, so the error is compared directly, without the translation of
    // an empty string that the other tables need.
    EXPECT_EQ(error_of([&] { client.generate_article("p", "cf-free-mistral-7b", 100, "s", 0.7); }),
              c.error)
        << c.name;
    EXPECT_EQ(t.srv.count("/text"), c.posts) << c.name;
  }
  Env t;
  EXPECT_NE(error_of([&] {
              CloudflareClient("", "s", t.env()).generate_article("p", "m", 1, "s", 0.7);
            }).find("Cloudflare Worker URL/secret aren't configured."),
            std::string::npos);
  // The list works without an address or a secret, and no reply is set up on the server, so the
  // four models come from the client itself.
  auto models = CloudflareClient("", "", t.env()).fetch_models();
  ASSERT_EQ(models.size(), 4u);
  EXPECT_EQ(models[0].id, "cf-free-llama-3.1-8b");
  EXPECT_EQ(models[0].name, "Llama 3.1 8B Instruct \u2014 free, solid general quality");
}

}  // namespace
