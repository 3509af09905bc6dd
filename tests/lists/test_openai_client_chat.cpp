// The chat entry and its four back-ends against local fake services that
// speak each protocol.
#include <gtest/gtest.h>

#include <atomic>

#include "fake_server.h"
#include "lists/openai_client.h"
#include "support/chat_wire.h"
#include "support/http.h"
#include "test_env.h"

namespace {

using namespace openai_client;
using testkit::FakeServer;
using testkit::RecordedRequest;
using testkit::Reply;

const char* kChatPath = "/v1/chat/completions";
const char* kDirectPath = "/direct/v1/chat/completions";
// The model id is part of the Gemini path, so a test that calls another Gemini model needs a path
// of its own.
const char* kGeminiPath = "/v1beta/models/gemini-3-flash-preview:generateContent";
const char* kAnthropicPath = "/v1/messages";
const char* kWorkerPath = "/worker/text";

// The content is Json and not a string so that a test can also send null, as the failure table
// does.
Json chat_ok(const Json& content) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"content", content}}}}})}};
}
// Each string becomes a part of one candidate; the client has to join them again.
Json gemini_ok(std::vector<std::string> parts) {
  Json p = Json::array();
  for (auto& t : parts) p.push_back(Json{{"text", t}});
  return Json{{"candidates", Json::array({Json{{"content", Json{{"parts", p}}}}})}};
}
// The stop reason matters when the text is blank: the client then builds its error message from
// it.
Json claude_ok(const std::string& text, const char* stop = "end_turn") {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})},
              {"stop_reason", stop}};
}

// Points all four back-ends at one local server and tells them apart by path. Environment and
// credentials are set through free functions and outlive the test object, so SetUp fills them and
// TearDown empties them for the tests that follow.
class Chat : public ::testing::Test {
 protected:
  FakeServer srv;
  testkit::FakeTime time;

  void SetUp() override {
    Environment env;
    // The two OpenAI settings are complete addresses, while the Gemini and Anthropic ones are
    // bases to which the client adds the rest of the path.
    env.openai_endpoint = srv.base_url() + kChatPath;
    env.direct_endpoint = srv.base_url() + kDirectPath;
    env.gemini_base = srv.base_url() + "/v1beta";
    env.anthropic_base = srv.base_url() + "/v1";
    // Retry waits go to the fake time, where a test reads them back through sleeps().
    env.sleeper = time.sleeper();
    set_environment(env);
    // The Worker address ends in two slashes on purpose: requests are expected at /worker/text, so
    // the client must strip them before it adds its route.
    set_credentials({.gemini_api_key = "gem-key-123",
                     .anthropic_api_key = "ant-key-123",
                     .cf_worker_url = srv.base_url() + "/worker//",
                     .cf_worker_secret = "cf-secret-123"});
  }
  void TearDown() override {
    set_environment({});
    set_credentials({});
  }

  // Gives the error text of a call, or a fixed marker when it succeeds. Other exceptions, such as
  // http::TransportError, are not caught here and fail the test that called it.
  std::string error_of(const std::string& model, const std::string& key = "gw") {
    try {
      chat(key, model, "SYS", "hi", {.apply_format_rules = false});
    } catch (const ChatError& e) {
      return e.what();
    }
    return "(no error)";
  }
};

TEST(ChatRouting, ByTheLowerCasedPrefix) {
  // The prefix is compared in lower case, and whatever matches none of the three known prefixes
  // goes to the OpenAI route, the empty id included.
  const std::pair<const char*, const char*> cases[] = {
      {"gemini-3-flash-preview", "gemini"},
      {"GEMINI-3-FLASH-PREVIEW", "gemini"},
      {"claude-sonnet-5", "anthropic"},
      {"Claude-3-5-sonnet", "anthropic"},
      {"cf-free-llama-3.1-8b", "cloudflare"},
      {"CF-FREE-mistral-7b", "cloudflare"},
      {"gpt-4o-mini", "openai"},
      {"o3", "openai"},
      {"", "openai"},
      {" gemini-3-flash-preview", "openai"},  // no trimming: callers pass bare ids
  };
  for (const auto& [model, route] : cases) EXPECT_EQ(provider_for(model), route) << model;
}

TEST(ChatCredentials, TextsAreTrimmedAndDefaultsAreEmpty) {
  set_credentials({.gemini_api_key = "  gk \n", .openai_max_tokens_floor = 0});
  Credentials c = credentials();
  EXPECT_EQ(c.gemini_api_key, "gk");
  EXPECT_EQ(c.anthropic_api_key, "");
  EXPECT_EQ(c.openai_max_tokens_floor, 0);
  EXPECT_FALSE(c.openai_call_direct);
  // This test has no fixture to tidy up after it, so it resets the shared credentials itself.
  set_credentials({});
}

TEST_F(Chat, FormatRulesAreAppendedOnlyWhenAsked) {
  // One reply serves both calls: the server plays its list in order and goes on repeating the last
  // entry. The retry tables rely on this too.
  srv.on("POST", kChatPath, {Reply::json(chat_ok("ok"))});
  chat("gw", "gpt-4o-mini", "", "Write.", {});
  chat("gw", "gpt-4o-mini", "", "Write.", {.apply_format_rules = false});
  auto reqs = srv.requests(kChatPath);
  const std::string with = reqs.at(0).json()["messages"][1]["content"];
  EXPECT_EQ(with, "Write." + FORMAT_RULES);
  EXPECT_EQ(
      FORMAT_RULES.rfind("\n\nFormatting rules (always follow these):\n- Never use an em dash", 0),
      0u);
  // Three of the eight line breaks lie in the opening checked above; the other five come after the
  // first rule has begun.
  EXPECT_EQ(std::count(FORMAT_RULES.begin(), FORMAT_RULES.end(), '\n'), 8);
  EXPECT_EQ(with.back(), '.');  // no line break after the last rule
  EXPECT_EQ(reqs.at(1).json()["messages"][1]["content"], "Write.");
  // An empty system prompt is sent as it is.
  EXPECT_EQ(reqs.at(0).json()["messages"][0], (Json{{"role", "system"}, {"content", ""}}));
}

TEST_F(Chat, EachRouteReachesItsServiceAndOnlyTheGatewayUsesTheCallersKey) {
  srv.on("POST", kChatPath, {Reply::json(chat_ok("from gateway"))});
  srv.on("POST", kGeminiPath, {Reply::json(gemini_ok({"from gemini"}))});
  srv.on("POST", kAnthropicPath, {Reply::json(claude_ok("from claude"))});
  srv.on("POST", kWorkerPath, {Reply::json(Json{{"content", "from worker"}})});
  // The first three calls pass an empty caller's key and still succeed, because these routes take
  // their keys from the stored credentials.
  EXPECT_EQ(chat("", "gemini-3-flash-preview", "S", "P"), "from gemini");
  EXPECT_EQ(chat("", "claude-sonnet-5", "S", "P"), "from claude");
  EXPECT_EQ(chat("", "cf-free-llama-3.1-8b", "S", "P"), "from worker");
  EXPECT_EQ(chat("gw-token", "gpt-4o-mini", "S", "P"), "from gateway");
  EXPECT_EQ(srv.requests(kChatPath).at(0).header("Authorization"), "Bearer gw-token");
  // An absent header reads as empty text, so these checks show that no Authorization header with a
  // value reached the other services.
  EXPECT_EQ(srv.requests(kGeminiPath).at(0).header("Authorization"), "");
  EXPECT_EQ(srv.requests(kAnthropicPath).at(0).header("Authorization"), "");
  EXPECT_EQ(srv.requests(kWorkerPath).at(0).header("Authorization"), "");
}

// ---- OpenAI-compatible ----------------------------------------------------------

// A section header of the Settings model menu is never sent as a model, on
// any route, in direct mode either.
TEST_F(Chat, ASectionHeaderIsRefusedBeforeAnyRequest) {
  // Both modes are tried with usable keys in place, so the refusal can't be mistaken for a
  // complaint about a missing key.
  for (const bool direct : {false, true}) {
    set_credentials({.openai_call_direct = direct, .openai_direct_api_key = "real-key"});
    // The second header has blanks around it, so the check must not depend on the line character
    // being the very first one.
    for (const char* header :
         {"\u2500\u2500 OpenAI \u2500\u2500", " \u2500\u2500 Gemini \u2500\u2500 ",
          "\u2500\u2500 Anthropic (Claude) \u2500\u2500"}) {
      try {
        chat("gw-key", header, "sys", "user");
        ADD_FAILURE() << header;
      } catch (const ChatError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "That's a section header, not a model -- pick an actual model from the list "
                  "(e.g. one just above or below it).");
      }
    }
  }
  // Without a path argument the requests to all routes are looked at, so a header sent to the
  // wrong service would show up here as well.
  EXPECT_TRUE(srv.requests().empty());
}

// The credentials are what the settings hold, each key read by its one
// reader: the texts trimmed, the switch by the switch rule.
TEST(ChatCredentials, TheSettingsGiveTheCredentialsByTheirOneReaders) {
  // Number and switch are given as text here: "16000" must become the number 16000 and "yes" must
  // turn the switch on.
  const config_manager::Config cfg(Json{{"gemini_api_key", "  gem "},
                                        {"cf_worker_url", " https://w.test "},
                                        {"openai_max_tokens", "16000"},
                                        {"openai_call_direct", "yes"},
                                        {"openai_direct_api_key", " sk-real "}});
  const Credentials c = credentials_of(cfg);
  EXPECT_EQ(c.gemini_api_key, "gem");
  EXPECT_EQ(c.anthropic_api_key, "");
  EXPECT_EQ(c.cf_worker_url, "https://w.test");
  EXPECT_EQ(c.openai_max_tokens_floor, 16000);
  EXPECT_TRUE(c.openai_call_direct);
  EXPECT_EQ(c.openai_direct_api_key, "sk-real");
  // The texts "false" and "off" are not empty, so a plain test for a non-empty value would read
  // them as on. Zero and null count as off too.
  for (const Json& off : {Json("false"), Json("off"), Json(0), Json(nullptr)})
    EXPECT_FALSE(credentials_of(config_manager::Config(Json{{"openai_call_direct", off}}))
                     .openai_call_direct)
        << off.dump();
}

TEST_F(Chat, OpenAIRequestShape) {
  // The blanks and line breaks around the answer are there to be trimmed.
  srv.on("POST", kChatPath, {Reply::json(chat_ok("\n\n  Answer.  \n"))});
  EXPECT_EQ(chat("gw", "gpt-4o-mini", "SYS", "Hello",
                 {.max_tokens = 180, .temperature = 0.8, .apply_format_rules = false}),
            "Answer.");
  RecordedRequest r = srv.requests(kChatPath).at(0);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // The body is compared as text, which also fixes the order of the fields and the blank after
  // each colon and comma. A parsed comparison would let both change unnoticed.
  EXPECT_EQ(
      r.body,
      R"({"model": "gpt-4o-mini", "messages": [{"role": "system", "content": "SYS"}, {"role": "user", "content": "Hello"}], "stream": false, "max_tokens": 180, "temperature": 0.8})");
}

// For reasoning models the budget is the larger of floor and request: 180 with a floor of 4000
// gives 4000, 700 with a floor of 100 stays 700, and a floor of 0 changes nothing. gpt-4o-mini
// keeps its 180 whatever the floor.
TEST_F(Chat, OpenAITokenFloorAppliesToReasoningModelsOnly) {
  struct Case {
    const char* model;
    std::int64_t floor, max_tokens;
    // The name of the token field depends on the model. The temperature is a separate matter: the
    // gpt-5 models use the new field and still send it, while o3 and o3-mini leave it out.
    const char* field;
    std::int64_t budget;
    bool temperature;
  } cases[] = {
      {"o3-mini", 4000, 180, "max_completion_tokens", 4000, false},
      {"gpt-4o-mini", 4000, 180, "max_tokens", 180, true},
      {"gpt-5", 4000, 180, "max_completion_tokens", 4000, true},
      {"gpt-5.4-mini", 4000, 180, "max_completion_tokens", 4000, true},
      {"o3", 100, 700, "max_completion_tokens", 700, false},
      {"o3", 0, 180, "max_completion_tokens", 180, false},
  };
  srv.on("POST", kChatPath, {Reply::json(chat_ok("ok"))});
  for (const auto& c : cases) {
    // Without this, at(0) below would go on returning the first case's request.
    srv.clear_requests();
    set_credentials({.openai_max_tokens_floor = c.floor});
    chat("gw", c.model, "", "p", {.max_tokens = c.max_tokens});
    Json body = srv.requests(kChatPath).at(0).json();
    EXPECT_EQ(body[c.field], c.budget) << c.model;
    EXPECT_EQ(body.contains("temperature"), c.temperature) << c.model;
  }
}

// Three steps on one server: direct with a key, gateway with a direct key held but switched off,
// and direct without a key. The counts at the end add up over all three.
TEST_F(Chat, OpenAIDirectModeUsesTheDirectEndpointAndKey) {
  srv.on("POST", kChatPath, {Reply::json(chat_ok("gateway"))});
  srv.on("POST", kDirectPath, {Reply::json(chat_ok("direct"))});
  set_credentials({.openai_call_direct = true, .openai_direct_api_key = " sk-direct "});
  EXPECT_EQ(chat("gw-token", "gpt-4o-mini", "", "p"), "direct");
  EXPECT_EQ(srv.requests(kDirectPath).at(0).header("Authorization"), "Bearer sk-direct");
  // A stored direct key alone changes nothing; the switch decides.
  set_credentials({.openai_call_direct = false, .openai_direct_api_key = "sk-direct"});
  EXPECT_EQ(chat("gw-token", "gpt-4o-mini", "", "p"), "gateway");
  EXPECT_EQ(srv.requests(kChatPath).at(0).header("Authorization"), "Bearer gw-token");
  // Direct mode without a key still goes to OpenAI, never back to the gateway.
  srv.on("POST", kDirectPath, {Reply::text("{\"error\":\"no key\"}", 401)});
  set_credentials({.openai_call_direct = true});
  EXPECT_EQ(error_of("gpt-4o-mini"), "OpenAI returned HTTP 401: {\"error\":\"no key\"}");
  // With no key to add, the header comes down to the bare word. back() is needed because the first
  // step has already left a request on this path.
  EXPECT_EQ(srv.requests(kDirectPath).back().header("Authorization"), "Bearer");
  // The one gateway request is that of the second step, so the 401 did not make the client try the
  // gateway.
  EXPECT_EQ(srv.count(kChatPath), 1u);
}

// Each row gives the server's answers, the resulting error, the number of posts and the waits
// between them. The limit is five posts, hence at most four waits. A 503 waits 3 seconds and
// doubles to 6, 12 and 24. A 429 waits as long as Retry-After says but at most 30, so 120 becomes
// 30, and 8 without the header.
TEST_F(Chat, OpenAIFailureTable) {
  // The client swaps the token field when it gets this answer. The swapped post is a single try:
  // if it fails, even with a 503, the error reported is this first 400.
  const std::string wrong_param =
      R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead."}})";
  // Longer than the 300 characters an error message keeps of a body.
  const std::string long_body(400, 'x');
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string error;  // "" = success
    std::size_t posts;
    std::vector<double> sleeps;
  } cases[] = {
      {"503 then 200", {Reply::text("busy", 503), Reply::json(chat_ok("ok"))}, "", 2, {3}},
      {"503 five times",
       {Reply::text("busy", 503)},
       "OpenAI kept returning transient errors after several retries: OpenAI returned HTTP 503 "
       "(transient)",
       5,
       {3, 6, 12, 24}},
      {"429 with Retry-After",
       {Reply{.status = 429, .body = "slow", .headers = {{"Retry-After", "20"}}},
        Reply{.status = 429, .body = "slow", .headers = {{"Retry-After", "120"}}},
        Reply{.status = 429, .body = "slow"}, Reply::json(chat_ok("ok"))},
       "",
       4,
       {20, 30, 8}},
      {"429 five times",
       {Reply::text("slow", 429)},
       "OpenAI kept returning transient errors after several retries: OpenAI returned HTTP 429 "
       "(rate limit)",
       5,
       {8, 8, 8, 8}},
      {"400 wrong token field, swapped post succeeds",
       {Reply::text(wrong_param, 400), Reply::json(chat_ok("ok"))},
       "",
       2,
       {}},
      {"400 wrong token field, swapped post 503 is final",
       {Reply::text(wrong_param, 400), Reply::text("busy", 503)},
       "OpenAI returned HTTP 400: " + wrong_param,
       2,
       {}},
      {"other 400",
       {Reply::text("bad request", 400)},
       "OpenAI returned HTTP 400: bad request",
       1,
       {}},
      {"501 is not retried", {Reply::text("nope", 501)}, "OpenAI returned HTTP 501: nope", 1, {}},
      {"long body is cut",
       {Reply::text(long_body, 404)},
       "OpenAI returned HTTP 404: " + std::string(300, 'x'),
       1,
       {}},
      {"no choices",
       {Reply::json(Json{{"id", "x"}})},
       "Unexpected OpenAI response shape: 'choices'",
       1,
       {}},
      {"empty choices",
       {Reply::json(Json{{"choices", Json::array()}})},
       "Unexpected OpenAI response shape: list index out of range",
       1,
       {}},
      {"null content",
       {Reply::json(chat_ok(nullptr))},
       "Unexpected OpenAI response shape: 'content' is not text",
       1,
       {}},
      {"a 200 that is not JSON",
       {Reply::text("<html>portal</html>", 200, "text/html")},
       "OpenAI answered with something that is not JSON; check the service address. The answer "
       "began: <html>portal</html>",
       1,
       {}},
  };
  for (const auto& c : cases) {
    // A server and a clock for each case let posts and waits start from zero. The environment must
    // be set again each time, since the previous case's server is gone.
    FakeServer s;
    testkit::FakeTime t;
    Environment env;
    env.openai_endpoint = s.base_url() + kChatPath;
    env.sleeper = t.sleeper();
    set_environment(env);
    s.on("POST", kChatPath, c.replies);
    // An empty error in the table stands for success, which error_of reports as its marker.
    EXPECT_EQ(error_of("gpt-4o-mini"), c.error.empty() ? "(no error)" : c.error) << c.name;
    EXPECT_EQ(s.count(kChatPath), c.posts) << c.name;
    EXPECT_EQ(t.sleeps(), c.sleeps) << c.name;
    // The count of two posts does not show what changed, so both rows with a swap also check that
    // the first post used the old field and the second the new one.
    if (std::string(c.name).rfind("400 wrong", 0) == 0) {
      auto reqs = s.requests(kChatPath);
      EXPECT_TRUE(reqs.at(0).json().contains("max_tokens")) << c.name;
      EXPECT_TRUE(reqs.at(1).json().contains("max_completion_tokens")) << c.name;
    }
  }
}

TEST_F(Chat, OpenAIEmptyContentIsEmptyText) {
  // Blank content is a valid, empty answer on this route, unlike null content, which is an error.
  // The Claude and Worker routes report blank text as an error.
  srv.on("POST", kChatPath, {Reply::json(chat_ok("  \n"))});
  EXPECT_EQ(chat("gw", "gpt-4o-mini", "", "p"), "");
}

TEST_F(Chat, ATransportFailureOutlastingTheRetriesSaysWhichServiceDidNotAnswer) {
  // Starts from the fixture's environment to keep its fake sleeper; otherwise the four retries
  // would wait for real.
  Environment env = environment();
  // Nothing listens on this port, so the connection itself fails. The message names host and port,
  // without scheme or path.
  const std::string where = "127.0.0.1:" + std::to_string(testkit::closed_port());
  env.openai_endpoint = "http://" + where + kChatPath;
  set_environment(env);
  try {
    chat("gw", "gpt-4o-mini", "", "p");
    ADD_FAILURE() << "no error";
  } catch (const openai_client::ChatError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The local AI gateway at " + where + " is not answering. Is it running?");
  }
  // A failed connection is retried with the same waits as a 503, and the message about the gateway
  // appears after the last of them.
  EXPECT_EQ(time.sleeps(), (std::vector<double>{3, 6, 12, 24}));
}

// The service repeats the key in its answer, and the message must show *** in its place. The first
// key comes from the caller, the second from the stored credentials, so both sources have to be
// covered by the masking.
TEST_F(Chat, KeysNeverAppearInErrorTexts) {
  srv.on("POST", kChatPath, {Reply::text("Incorrect API key provided: sk-secret-777.", 401)});
  const std::string msg = error_of("gpt-4o-mini", "sk-secret-777");
  EXPECT_EQ(msg, "OpenAI returned HTTP 401: Incorrect API key provided: ***.");
  srv.on("POST", kGeminiPath, {Reply::text("key gem-key-123 is invalid", 400)});
  EXPECT_EQ(error_of("gemini-3-flash-preview"), "Gemini returned HTTP 400: key *** is invalid");
}

TEST_F(Chat, AKeyEchoedAcrossTheCutLeavesNoPartOfItself) {
  // The key begins at position 290 and messages keep 300 characters of the body, so the cut would
  // fall after ten characters of it. All four keys are longer than that: cut first, the remainder,
  // such as "gem-key-12", would no longer match the full key and would stay in the text. Masking
  // has to come before cutting.
  const std::string pad(290, 'a');
  const std::string gateway_key = "sk-gateway-secret-9";
  struct Case {
    const char* model;
    const char* path;
    std::string key;
  } cases[] = {
      {"gpt-4o-mini", kChatPath, gateway_key},
      {"gemini-3-flash-preview", kGeminiPath, "gem-key-123"},
      {"claude-sonnet-5", kAnthropicPath, "ant-key-123"},
      {"cf-free-llama-3.1-8b", kWorkerPath, "cf-secret-123"},
  };
  for (const auto& c : cases) {
    srv.on("POST", c.path, {Reply::text(pad + c.key + " is not valid", 400)});
    const std::string msg = error_of(c.model, gateway_key);
    // Six characters are enough to find a remainder that a search for the whole key would miss.
    EXPECT_EQ(msg.find(c.key.substr(0, 6)), std::string::npos) << c.model << ": " << msg;
    // Proves that the body did get into the message; without it, a message that dropped the body
    // would pass too.
    EXPECT_NE(msg.find(pad), std::string::npos) << c.model << ": " << msg;
  }
}

TEST_F(Chat, AReplyPastTheCeilingEndsWhileBeingRead) {
  // One byte over the limit is the smallest reply that must be refused.
  srv.on("POST", kChatPath, {Reply::text(std::string(chat_wire::MAX_REPLY_BYTES + 1, ' '), 200)});
  try {
    chat("gw", "gpt-4o-mini", "", "p");
    ADD_FAILURE() << "an over-long reply was read";
  } catch (const http::TransportError& e) {
    // This failure comes out as the transport's own exception and not as a ChatError, so callers
    // that catch just ChatError don't see it.
    EXPECT_EQ(e.kind, http::FailureKind::TooLarge);
  }
  EXPECT_EQ(srv.count(kChatPath), 1u);  // the same reply again would not fit either
  // 4u << 20 is 4,194,304 bytes; the limit may be raised, but not lowered below this.
  EXPECT_GE(chat_wire::MAX_REPLY_BYTES, 4u << 20);
}

// ---- Credentials replaced while a call runs ---------------------------------------

TEST_F(Chat, ACallKeepsTheCredentialsItStartedWith) {
  // The first answer arrives while "Settings" (the server's thread) stores a
  // new key; the retry of the same call still uses the key it read at its start.
  std::atomic<int> n{0};
  // The handler runs on the server's thread while the test waits in chat(), which is why the
  // counter is atomic.
  srv.on("POST", kAnthropicPath, [&](const RecordedRequest&) {
    // The old value is compared, so just the first request gets the 503. The new key is stored
    // before that answer leaves, and the retry therefore surely happens after the change.
    if (n++ == 0) {
      set_credentials({.anthropic_api_key = "ant-new-456"});
      return Reply::text("busy", 503);
    }
    return Reply::json(claude_ok("ok"));
  });
  EXPECT_EQ(chat("", "claude-sonnet-5", "", "p"), "ok");
  EXPECT_EQ(chat("", "claude-sonnet-5", "", "p"), "ok");
  auto reqs = srv.requests(kAnthropicPath);
  // Two posts from the first call and one from the second. The check has to stop the test on
  // failure, since the lines below index the list.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("x-api-key"), "ant-key-123");
  EXPECT_EQ(reqs[1].header("x-api-key"), "ant-key-123");
  EXPECT_EQ(reqs[2].header("x-api-key"), "ant-new-456");
}

// ---- Gemini ---------------------------------------------------------------------

TEST_F(Chat, GeminiRequestShape) {
  // The two parts are joined with nothing between them, and the line break at the end is trimmed
  // from the joined text.
  srv.on("POST", kGeminiPath, {Reply::json(gemini_ok({"Hello ", "world\n"}))});
  EXPECT_EQ(chat("ignored", "gemini-3-flash-preview", "", "P",
                 {.max_tokens = 300, .temperature = 0.5, .apply_format_rules = false}),
            "Hello world");
  RecordedRequest r = srv.requests(kGeminiPath).at(0);
  // The key travels in a header and must not appear in the address.
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(r.header("x-goog-api-key"), "gem-key-123");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(
      r.body,
      R"({"system_instruction": {"parts": [{"text": ""}]}, "contents": [{"role": "user", "parts": [{"text": "P"}]}], "generationConfig": {"temperature": 0.5, "maxOutputTokens": 300}})");
}

TEST_F(Chat, GeminiWithoutAKeyMakesNoRequest) {
  set_credentials({});
  // The caller's key is not used in place of the missing Gemini key.
  EXPECT_EQ(error_of("gemini-3-flash-preview", "gw-token"),
            "Gemini model selected but no Gemini API key is configured.");
  EXPECT_EQ(srv.requests().size(), 0u);
}

// What counts is whether the candidate has a parts list. Without one the reply is reported as
// empty or blocked, with its finishReason or nothing if there is none; with an empty list it is a
// valid, empty answer.
TEST_F(Chat, GeminiReplyTable) {
  const Json safety = Json{{"candidates", Json::array({Json{{"finishReason", "SAFETY"}}})}};
  const Json max_tok =
      Json{{"candidates",
            Json::array({Json{{"finishReason", "MAX_TOKENS"}, {"content", Json::object()}}})}};
  const Json empty_parts =
      Json{{"candidates", Json::array({Json{{"content", Json{{"parts", Json::array()}}}}})}};
  struct Case {
    Json reply;
    std::string error;
  } cases[] = {
      {safety, "Empty/blocked Gemini response (finishReason=SAFETY): " + safety.dump()},
      {Json{{"promptFeedback", Json::object()}},
       "Empty/blocked Gemini response (finishReason=): {\"promptFeedback\": {}}"},
      {max_tok,
       "Empty/blocked Gemini response (finishReason=MAX_TOKENS): "
       "{\"candidates\": [{\"finishReason\": \"MAX_TOKENS\", \"content\": {}}]}"},
      {empty_parts, "(no error)"},
  };
  for (const auto& c : cases) {
    // Setting the replies again for the same path replaces those of the previous case.
    srv.on("POST", kGeminiPath, {Reply::json(c.reply)});
    std::string got = error_of("gemini-3-flash-preview");
    // The rendering of the reply is one line of JSON; compare without blanks.
    auto squeeze = [](std::string s) {
      s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
      return s;
    };
    EXPECT_EQ(squeeze(got), squeeze(c.error)) << c.reply.dump();
  }
}

TEST_F(Chat, GeminiRetries) {
  auto rate = [](const Json& body) { return Reply::json(body, 429); };
  // Gemini can name the delay in the body instead of a header. The 38 seconds are held to the
  // limit of 30, and the second 429, which names no delay, waits 8.
  const Json retry38 =
      Json{{"error",
            Json{{"details", Json::array({Json{{"@type", "RetryInfo"}, {"retryDelay", "38s"}}})}}}};
  srv.on("POST", kGeminiPath,
         {rate(retry38), Reply::text("slow", 429), Reply::json(gemini_ok({"ok"}))});
  EXPECT_EQ(chat("", "gemini-3-flash-preview", "", "p"), "ok");
  EXPECT_EQ(time.sleeps(), (std::vector<double>{30, 8}));

  srv.on("POST", kGeminiPath, {Reply::text("busy", 503)});
  EXPECT_EQ(error_of("gemini-3-flash-preview"),
            "Gemini kept returning transient errors after several retries: Gemini returned HTTP "
            "503 (transient)");
  // Drops the posts of the earlier calls, so that the count below shows the 404 was sent once and
  // not retried.
  srv.clear_requests();
  srv.on("POST", kGeminiPath, {Reply::text(std::string(500, 'n'), 404)});
  EXPECT_EQ(error_of("gemini-3-flash-preview"),
            "Gemini returned HTTP 404: " + std::string(300, 'n'));
  EXPECT_EQ(srv.count(kGeminiPath), 1u);
}

// ---- Anthropic ---------------------------------------------------------------------

TEST_F(Chat, AnthropicRequestShapeAndTemperatureRule) {
  srv.on("POST", kAnthropicPath, {Reply::json(claude_ok("  Hi.\n"))});
  EXPECT_EQ(chat("", "claude-3-5-sonnet-20241022", "", "P",
                 {.max_tokens = 500, .temperature = 0.7, .apply_format_rules = false}),
            "Hi.");
  // The model decides on the temperature: this one gets none, while the 3-5-sonnet request before
  // it carries 0.7.
  chat("", "claude-opus-4-8", "S", "P", {.apply_format_rules = false});
  auto reqs = srv.requests(kAnthropicPath);
  EXPECT_EQ(reqs[0].header("x-api-key"), "ant-key-123");
  EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(
      reqs[0].body,
      R"({"model": "claude-3-5-sonnet-20241022", "max_tokens": 500, "system": "", "messages": [{"role": "user", "content": "P"}], "temperature": 0.7})");
  EXPECT_FALSE(reqs[1].json().contains("temperature"));
}

TEST_F(Chat, AnthropicCorrectiveReposts) {
  // The client reads the allowed maximum from this text and posts again with it: 9000 is lowered
  // to 8192. In the next message the maximum of 64000 is above the budget, so lowering can't help
  // and the 400 is final.
  const std::string ceiling =
      R"({"error":{"message":"max_tokens: 9000 > 8192, which is the maximum allowed"}})";
  const std::string big_ceiling =
      R"({"error":{"message":"max_tokens: 9000 > 64000, which is the maximum allowed"}})";
  // Both words, temperature and deprecated, are needed before the client repeats the post without
  // the field; "temperature is odd" ends at once.
  const std::string temp = R"({"error":{"message":"temperature is deprecated for this model"}})";
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string error;
    std::size_t posts;
  } cases[] = {
      {"ceiling repaired", {Reply::text(ceiling, 400), Reply::json(claude_ok("ok"))}, "", 2},
      {"ceiling above the budget",
       {Reply::text(big_ceiling, 400)},
       "Anthropic returned HTTP 400: " + big_ceiling,
       1},
      {"ceiling repost fails",
       {Reply::text(ceiling, 400), Reply::text("again", 400)},
       "Anthropic returned HTTP 400: " + ceiling,
       2},
      {"temperature repaired", {Reply::text(temp, 400), Reply::json(claude_ok("ok"))}, "", 2},
      {"only one of the two words",
       {Reply::text("temperature is odd", 400)},
       "Anthropic returned HTTP 400: temperature is odd",
       1},
      {"501 at once", {Reply::text("no", 501)}, "Anthropic returned HTTP 501: no", 1},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    srv.on("POST", kAnthropicPath, c.replies);
    std::string got;
    try {
      // The budget has to lie between the two maximums, 8192 and 64000, for the rows to take
      // different ways.
      chat("", "claude-3-5-sonnet", "", "p", {.max_tokens = 9000, .apply_format_rules = false});
      got = "";
    } catch (const ChatError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.error) << c.name;
    auto reqs = srv.requests(kAnthropicPath);
    EXPECT_EQ(reqs.size(), c.posts) << c.name;
    // Three names begin with "ceiling", but one of those rows makes a single post, so reqs[1] may
    // be read just where two are expected.
    if (c.posts == 2 && std::string(c.name).rfind("ceiling", 0) == 0) {
      EXPECT_EQ(reqs[1].json()["max_tokens"], 8192) << c.name;
      EXPECT_TRUE(reqs[1].json().contains("temperature")) << c.name;
    }
    if (std::string(c.name) == "temperature repaired") {
      // Each correction changes its own field and leaves the other as it was: here the budget
      // stays 9000, above the temperature stays in.
      EXPECT_FALSE(reqs[1].json().contains("temperature"));
      EXPECT_EQ(reqs[1].json()["max_tokens"], 9000);
    }
  }
  // Corrected posts are sent at once. The clock is shared by all rows, so this one check covers
  // them all.
  EXPECT_TRUE(time.sleeps().empty());
}

TEST_F(Chat, AnthropicReplyAndRetryTable) {
  // The first block carries a text as well, but has another type; it must be skipped and not
  // joined to the answer.
  const Json tool_then_text =
      Json{{"content", Json::array({Json{{"type", "tool_use"}, {"text", "skip"}},
                                    Json{{"type", "text"}, {"text", "kept"}}})}};
  struct Case {
    std::vector<Reply> replies;
    // Holds the answer or the error message, whichever the call gives, since both end up in the
    // same variable below. Blank text with stop reason max_tokens has a message of its own, and a
    // missing reason is shown as unknown.
    std::string result;
    // The waits follow the OpenAI rules: 429 by Retry-After up to 30 or else 8, and 502 with 3, 6,
    // 12 and 24. A 529 is final at the first answer.
    std::vector<double> sleeps;
  } cases[] = {
      {{Reply::json(tool_then_text)}, "kept", {}},
      {{Reply::json(claude_ok("  ", "max_tokens"))},
       "Claude hit the output token limit before producing text. Raise Max Tokens.",
       {}},
      {{Reply::json(claude_ok("", "refusal"))},
       "Claude returned no text (stop_reason=refusal).",
       {}},
      {{Reply::json(Json{{"content", Json::array()}})},
       "Claude returned no text (stop_reason=unknown).",
       {}},
      {{Reply{.status = 429, .headers = {{"Retry-After", "20"}}},
        Reply{.status = 429, .headers = {{"Retry-After", "120"}}}, Reply{.status = 429},
        Reply::json(claude_ok("late"))},
       "late",
       {20, 30, 8}},
      {{Reply::text("busy", 529)}, "Anthropic returned HTTP 529: busy", {}},
      {{Reply::text("busy", 502)},
       "Anthropic kept returning transient errors after several retries: Anthropic returned HTTP "
       "502 (transient)",
       {3, 6, 12, 24}},
  };
  for (const auto& c : cases) {
    FakeServer s;
    testkit::FakeTime t;
    Environment env;
    // Just the Anthropic address is needed here, as each row uses a Claude model. The credentials
    // of SetUp remain in force.
    env.anthropic_base = s.base_url() + "/v1";
    env.sleeper = t.sleeper();
    set_environment(env);
    s.on("POST", kAnthropicPath, c.replies);
    std::string got;
    try {
      got = chat("", "claude-sonnet-5", "", "p");
    } catch (const ChatError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(t.sleeps(), c.sleeps) << c.result;
  }
}

TEST_F(Chat, AnthropicWithoutAKeyMakesNoRequest) {
  // A key for another service is stored, which must not count as a Claude key.
  set_credentials({.gemini_api_key = "g"});
  EXPECT_EQ(error_of("claude-sonnet-5"),
            "Claude model selected but no Anthropic API key is configured.");
  EXPECT_EQ(srv.requests().size(), 0u);
}

// ---- Cloudflare Worker -------------------------------------------------------------

TEST_F(Chat, WorkerRequestShape) {
  srv.on("POST", kWorkerPath, {Reply::text("busy", 503), Reply::json(Json{{"content", " ok \n"}})});
  EXPECT_EQ(chat("gw", "cf-free-llama-3.1-8b", "", "P",
                 {.max_tokens = 50, .temperature = 0.5, .apply_format_rules = false}),
            "ok");
  // Looks at the second post, the one after the 503, so it also shows that a retry carries the
  // complete body and the secret.
  RecordedRequest r = srv.requests(kWorkerPath).at(1);
  EXPECT_EQ(r.header("X-Auth-Token"), "cf-secret-123");
  EXPECT_EQ(
      r.body,
      R"({"model": "cf-free-llama-3.1-8b", "prompt": "P", "system_prompt": "", "max_tokens": 50, "temperature": 0.5})");
  EXPECT_EQ(time.sleeps(), (std::vector<double>{3}));
}

TEST_F(Chat, WorkerNotConfigured) {
  const std::string msg =
      "Cloudflare free model selected, but the Worker URL/secret aren't configured. Set them in "
      "Settings \u2192 AI images (the same Worker also serves free text models).";
  // Address and secret are both required. The third case has an address of nothing but slashes,
  // which is empty once they are stripped and so counts as not set.
  for (const Credentials& c :
       {Credentials{.cf_worker_url = "https://w.example"}, Credentials{.cf_worker_secret = "s"},
        Credentials{.cf_worker_url = "///", .cf_worker_secret = "s"}}) {
    set_credentials(c);
    EXPECT_EQ(error_of("cf-free-llama-3.1-8b"), msg);
  }
  EXPECT_EQ(srv.requests().size(), 0u);
}

// The Worker's plain error texts are turned into advice where the client knows the cause.
// Otherwise the error field is shown, as JSON if it is no text, or the body cut to 300 characters
// if it has no such field.
TEST_F(Chat, WorkerErrorTable) {
  // Both image model names must be in the text for the advice about the old code. The row that
  // names just flux-1-schnell gets the ordinary message.
  const std::string old_worker = R"({"error":"Unknown model; use flux-1-schnell or sdxl-base"})";
  struct Case {
    Reply reply;
    // The used-up allowance is recognised by "AiError: 4006" or by the words of the daily free
    // allocation in any case. The digits 4006 inside an id or in 14006 must not be taken for it.
    std::string error;
  } cases[] = {
      {Reply::text("Not found", 404),
       "This Worker doesn't have the /text route yet. Redeploy your Worker from the updated "
       "cloudflare_worker/worker.js."},
      {Reply::text(old_worker, 400),
       "This Worker is still running the OLD image-only code (no /text route), so it read your "
       "text model name as an image model and rejected it. Redeploy your Worker from the updated "
       "cloudflare_worker/worker.js to enable free text models."},
      {Reply::text(R"({"error":"Unknown model; use flux-1-schnell"})", 400),
       "Cloudflare Worker returned HTTP 400: Unknown model; use flux-1-schnell"},
      {Reply::text(R"({"error":"AiError: 4006: limit"})", 500 + 29),
       "Cloudflare's daily Workers AI allowance (10,000 neurons) is used up -- shared between "
       "images and free text models. It resets at 00:00 UTC. Switch to a paid provider until "
       "then."},
      {Reply::text("You have used your DAILY FREE ALLOCATION", 429),
       "Cloudflare's daily Workers AI allowance (10,000 neurons) is used up -- shared between "
       "images and free text models. It resets at 00:00 UTC. Switch to a paid provider until "
       "then."},
      {Reply::text(R"({"error":"request 9f1a-4006-b2c3 had 14006 tokens"})", 400),
       "Cloudflare Worker returned HTTP 400: request 9f1a-4006-b2c3 had 14006 tokens"},
      {Reply::text(
           R"({"error":"The Worker has no AUTH_TOKEN secret. Set it with: wrangler secret put AUTH_TOKEN"})",
           500),
       "The Cloudflare Worker isn't set up: The Worker has no AUTH_TOKEN secret. Set it with: "
       "wrangler secret put AUTH_TOKEN"},
      {Reply::text(std::string(350, 'z'), 400),
       "Cloudflare Worker returned HTTP 400: " + std::string(300, 'z')},
      {Reply::text(R"({"error":{"code":7}})", 400),
       "Cloudflare Worker returned HTTP 400: {\"code\": 7}"},
      {Reply::json(Json{{"content", " \n\t"}}), "Cloudflare Worker returned no text."},
      {Reply::json(Json{{"content", nullptr}}), "Cloudflare Worker returned no text."},
  };
  for (const auto& c : cases) {
    srv.clear_requests();
    srv.on("POST", kWorkerPath, {c.reply});
    EXPECT_EQ(error_of("cf-free-llama-3.1-8b"), c.error) << c.reply.body;
    // One post for each row, even those answering 429 or 529: once the allowance is used up,
    // trying again would not help.
    EXPECT_EQ(srv.count(kWorkerPath), 1u) << c.reply.body;
  }
  // A 502 is the contrast to the table, an error that is retried, and its final message has a
  // wording of its own on this route.
  srv.on("POST", kWorkerPath, {Reply::text("busy", 502)});
  EXPECT_EQ(error_of("cf-free-llama-3.1-8b"),
            "Cloudflare Worker kept returning transient errors: Cloudflare Worker HTTP 502 "
            "(transient)");
}

}  // namespace
