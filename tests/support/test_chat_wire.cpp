// What kind of answer a chat service or the Worker's text route gave, read
// from tables of answers. The clients' own sentences for each kind are pinned
// by their tests against fake services.
#include "support/chat_wire.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

using chat_wire::Answer;
using chat_wire::WorkerAnswer;

http::Response answer(long status, std::string body = "", http::Headers headers = {}) {
  return http::Response{.status = status, .body = std::move(body), .headers = std::move(headers)};
}

// A poster that hands out the given answers in turn and counts the posts.
struct Script {
  // The answers must number at least as many as the posts, because front() on an empty deque is
  // undefined. The poster keeps a pointer to this object, so the Script has to outlive every call
  // to it. It ignores the body it is sent; the tests look only at the count and the outcome.
  std::deque<http::Response> answers;
  int posts = 0;
  chat_wire::Poster poster() {
    return [this](const Json&) {
      ++posts;
      http::Response r = answers.front();
      answers.pop_front();
      return r;
    };
  }
};

// A 400 with this text makes the OpenAI-compatible exchange post a second time.
const char* kWrongTokenField =
    R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead."}})";
// The refused 9000 is the max_tokens of kAnthropicBody, and 4096 is the limit that a corrected
// post can take from the text.
const char* kCeiling =
    R"({"error":{"message":"max_tokens: 9000 > 4096, which is the maximum allowed number of output tokens"}})";

// Failures print these names instead of the raw value of the enum. With no default case, compilers
// can warn when a kind is added but not listed here.
std::string kind_name(Answer kind) {
  switch (kind) {
    case Answer::ok: return "ok";
    case Answer::rate_limited: return "rate_limited";
    case Answer::transient: return "transient";
    case Answer::refused: return "refused";
  }
  return "?";
}

// A null pointer means that no wait is expected. Otherwise the wait is a JSON string: "20" stays
// text and does not equal the number 20.
std::optional<Json> wait_of(const char* text) {
  return text ? std::optional<Json>(Json(text)) : std::nullopt;
}

// The bodies carry the fields that the 400 texts complain about, max_tokens and temperature, so a
// corrective post has something to change.
const Json kOpenAIBody = Json{{"model", "o3"}, {"max_tokens", 100}};
const Json kAnthropicBody =
    Json{{"model", "claude-3-5-sonnet"}, {"max_tokens", 9000}, {"temperature", 0.5}};

// Every status of a first answer, read alike for the OpenAI-compatible and
// the Anthropic service: a rate limit carries its Retry-After text unchanged
// (unset without the header), and no other kind carries a wait.
TEST(ChatAnswer, AnExchangeIsReadByItsFirstAnswer) {
  // Rows that leave out the wait expect none. The 503 row has a Retry-After header and still
  // expects none, and "soon" shows that the text is not parsed. Of the server errors, 500, 502,
  // 503 and 504 count as passing, while 501 and 529 are refusals.
  struct Case {
    long status;
    http::Headers headers;
    Answer kind;
    const char* wait = nullptr;
  } cases[] = {
      {200, {}, Answer::ok},
      {429, {{"Retry-After", "20"}}, Answer::rate_limited, "20"},
      {429, {{"retry-after", "soon"}}, Answer::rate_limited, "soon"},
      {429, {}, Answer::rate_limited},
      {500, {}, Answer::transient},
      {502, {}, Answer::transient},
      {503, {{"Retry-After", "5"}}, Answer::transient},
      {504, {}, Answer::transient},
      {501, {}, Answer::refused},
      {529, {}, Answer::refused},
      {401, {}, Answer::refused},
      {404, {}, Answer::refused},
      {400, {}, Answer::refused},
  };
  for (const auto& c : cases) {
    for (const bool anthropic : {false, true}) {
      // One answer is enough: the body "{}" names nothing to correct, so even the 400 row must end
      // after a single post.
      Script script{{answer(c.status, "{}", c.headers)}};
      const chat_wire::Exchange ex =
          anthropic ? chat_wire::anthropic_exchange(script.poster(), kAnthropicBody)
                    : chat_wire::openai_exchange(script.poster(), kOpenAIBody);
      const chat_wire::Reading got = chat_wire::read_exchange(ex);
      EXPECT_EQ(kind_name(got.kind), kind_name(c.kind)) << c.status << " " << anthropic;
      EXPECT_EQ(got.retry_after, wait_of(c.wait)) << c.status << " " << anthropic;
      EXPECT_EQ(script.posts, 1) << c.status << " " << anthropic;
    }
  }
}

// A corrective re-post mends a 400 only when it answers 200; whatever else it
// answers, even a rate limit or a passing failure, the 400 stands.
TEST(ChatAnswer, OnlyARepostAnswered200MendsTheExchange) {
  // Sent to the Anthropic exchange only, as a second reason for a corrective post beside the token
  // limit.
  const std::string temperature = "temperature is deprecated for this model";
  struct Case {
    bool anthropic;
    std::string first;
    http::Response repost;
    Answer kind;
  } cases[] = {
      {false, kWrongTokenField, answer(200, "{}"), Answer::ok},
      {false, kWrongTokenField, answer(429, "", {{"Retry-After", "3"}}), Answer::refused},
      {false, kWrongTokenField, answer(503), Answer::refused},
      {false, kWrongTokenField, answer(400), Answer::refused},
      {true, kCeiling, answer(200, "{}"), Answer::ok},
      {true, kCeiling, answer(503), Answer::refused},
      {true, temperature, answer(200, "{}"), Answer::ok},
      {true, temperature, answer(429), Answer::refused},
  };
  for (const auto& c : cases) {
    // The first answer is always a correctable 400, and the second is what the corrective post
    // gets.
    Script script{{answer(400, c.first), c.repost}};
    const chat_wire::Exchange ex =
        c.anthropic ? chat_wire::anthropic_exchange(script.poster(), kAnthropicBody)
                    : chat_wire::openai_exchange(script.poster(), kOpenAIBody);
    const chat_wire::Reading got = chat_wire::read_exchange(ex);
    EXPECT_EQ(kind_name(got.kind), kind_name(c.kind)) << c.first << " " << c.repost.status;
    // Holds for the row whose second answer is a 429 with Retry-After 3 too: the exchange is read
    // as the 400, so that header is not passed on.
    EXPECT_FALSE(got.retry_after.has_value()) << c.first << " " << c.repost.status;
    EXPECT_EQ(script.posts, 2) << c.first << " " << c.repost.status;
    if (got.kind == Answer::ok) {
      // The result is the second answer here, not the 400 that came first.
      EXPECT_EQ(ex.result().status, 200);
    }
  }
}

TEST(ChatAnswer, AGeminiAnswerCarriesTheWaitItsBodySuggests) {
  // The body reads {"error":{"details":[{"@type":"RetryInfo","retryDelay":"38s"}]}}. Its wait
  // comes out as the number 38.0, unlike the header text of the other services. The same body goes
  // with 500 and 400 below, where the wait must be left out.
  const std::string retry38 =
      Json{{"error",
            Json{{"details", Json::array({Json{{"@type", "RetryInfo"}, {"retryDelay", "38s"}}})}}}}
          .dump();
  struct Case {
    http::Response answer;
    Answer kind;
    std::optional<Json> retry_after;
  } cases[] = {
      {answer(200, "{}"), Answer::ok, std::nullopt},
      {answer(429, retry38), Answer::rate_limited, Json(38.0)},
      // Gemini's wait is read from its body, never from a header.
      {answer(429, "quota", {{"Retry-After", "20"}}), Answer::rate_limited, std::nullopt},
      {answer(500, retry38), Answer::transient, std::nullopt},
      {answer(503), Answer::transient, std::nullopt},
      {answer(501), Answer::refused, std::nullopt},
      {answer(400, retry38), Answer::refused, std::nullopt},
      {answer(404, "no such model"), Answer::refused, std::nullopt},
  };
  for (const auto& c : cases) {
    const chat_wire::Reading got = chat_wire::read_gemini(c.answer);
    EXPECT_EQ(kind_name(got.kind), kind_name(c.kind)) << c.answer.status << " " << c.answer.body;
    // Compares the presence of a wait as well as its value, so a wait on anything but a rate limit
    // fails.
    EXPECT_EQ(got.retry_after, c.retry_after) << c.answer.status << " " << c.answer.body;
  }
}

TEST(GeminiRetryDelay, ReadsTheFirstRetryInfo) {
  // The status is fixed at 429, since these cases vary only the body.
  auto resp = [](const std::string& body) { return http::Response{.status = 429, .body = body}; };
  auto details = [](const Json& list) { return Json{{"error", Json{{"details", list}}}}.dump(); };
  // A text loses its final "s" and is read as seconds, so "1.5s" gives 1.5; a bare number such as
  // 20 is taken as it is. Entries without a delay or with an empty one are passed over, which is
  // how the third entry's "7s" is reached. An entry that is not an object ends the search: after
  // "text first", the "9s" is not used. Bodies that are not JSON or have another shape give no
  // wait and no exception.
  struct Case {
    std::string body;
    std::optional<double> wait;
  } cases[] = {
      {details(Json::array({Json{{"retryDelay", "38s"}}})), 38.0},
      {details(Json::array({Json{{"retryDelay", "1.5s"}}})), 1.5},
      {details(Json::array({Json{{"retryDelay", 20}}})), 20.0},
      {details(Json::array({Json{{"x", 1}}, Json{{"retryDelay", ""}}, Json{{"retryDelay", "7s"}}})),
       7.0},
      {details(Json::array({Json{{"retryDelay", "s"}}})), std::nullopt},
      {details(Json::array({Json{{"retryDelay", "soon"}}})), std::nullopt},
      {details(Json::array({"text first", Json{{"retryDelay", "9s"}}})), std::nullopt},
      {details(Json::array()), std::nullopt},
      {"plain text", std::nullopt},
      {"[1, 2]", std::nullopt},
      {Json{{"error", "quota"}}.dump(), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chat_wire::gemini_retry_delay(resp(c.body)), c.wait) << c.body;
}

// The same aid as kind_name, for the separate enum of the Worker's answers.
std::string worker_kind_name(WorkerAnswer kind) {
  switch (kind) {
    case WorkerAnswer::ok: return "ok";
    case WorkerAnswer::not_set_up: return "not_set_up";
    case WorkerAnswer::transient: return "transient";
    case WorkerAnswer::no_text_route: return "no_text_route";
    case WorkerAnswer::old_image_worker: return "old_image_worker";
    case WorkerAnswer::allowance_spent: return "allowance_spent";
    case WorkerAnswer::refused: return "refused";
  }
  return "?";
}

// The Worker's answers by status and error text, the order of the tests
// included: a status decides before any text, and the old Worker's refusal
// before the allowance.
TEST(WorkerAnswer, StatusThenErrorTextDecideTheKind) {
  // Counts as a missing setup only with status 500 and at the start of the text: after "Internal
  // error; " it is a passing failure, with 502 likewise, and with 401 a refusal.
  const std::string no_secret =
      "The Worker has no AUTH_TOKEN secret. Set it with: wrangler secret put AUTH_TOKEN";
  // The old Worker is known by a text naming both models; the rows that name just one of them are
  // refusals.
  const std::string old_worker = "Unknown model; use flux-1-schnell or sdxl-base";
  // The code 4006 counts only as a number standing by itself: "4006:" and "(4006)" match, but
  // "9f1a-4006-b2c3", "14006" and "4006.5" do not. The wording about the daily allowance matches
  // in any letter case. Rows that fit two kinds fix the order: 404 with "(4006)" is a missing
  // route, and 400 with the old Worker's text and "(4006)" is the old Worker.
  struct Case {
    long status;
    std::string detail;
    WorkerAnswer kind;
  } cases[] = {
      {200, "", WorkerAnswer::ok},
      {200, no_secret + " 4006 " + old_worker, WorkerAnswer::ok},
      {500, no_secret, WorkerAnswer::not_set_up},
      {500, "The Worker has no AI binding. Add one named AI.", WorkerAnswer::not_set_up},
      {500, "Internal error; The Worker has no AUTH_TOKEN", WorkerAnswer::transient},
      {502, no_secret, WorkerAnswer::transient},
      {500, "AiError: 4006: limit", WorkerAnswer::transient},
      {503, old_worker, WorkerAnswer::transient},
      {504, "", WorkerAnswer::transient},
      {404, old_worker + " (4006)", WorkerAnswer::no_text_route},
      {404, no_secret, WorkerAnswer::no_text_route},
      {400, old_worker, WorkerAnswer::old_image_worker},
      {400, old_worker + " (4006)", WorkerAnswer::old_image_worker},
      {429, old_worker, WorkerAnswer::old_image_worker},
      {400, "bad model flux-1-schnell", WorkerAnswer::refused},
      {400, "bad model sdxl-base", WorkerAnswer::refused},
      {529, "AiError: 4006: limit", WorkerAnswer::allowance_spent},
      {429, "(4006)", WorkerAnswer::allowance_spent},
      {400, "You have used up your Daily Free Allocation", WorkerAnswer::allowance_spent},
      {403, "you USED UP YOUR DAILY quota", WorkerAnswer::allowance_spent},
      {400, "request 9f1a-4006-b2c3 had 14006 tokens", WorkerAnswer::refused},
      {400, "limit 4006.5", WorkerAnswer::refused},
      {429, "slow down", WorkerAnswer::refused},
      {401, no_secret, WorkerAnswer::refused},
      {501, "", WorkerAnswer::refused},
      {400, "", WorkerAnswer::refused},
  };
  // The status and text are printed with a failure because many rows share one of the two.
  for (const auto& c : cases)
    EXPECT_EQ(worker_kind_name(chat_wire::read_worker_text(c.status, c.detail)),
              worker_kind_name(c.kind))
        << c.status << " " << c.detail;
}

}  // namespace
