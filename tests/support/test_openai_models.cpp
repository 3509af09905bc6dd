/*
 * Checks the helpers that offer a menu of OpenAI models and fetch the list an API key can use. A
 * menu entry is an id followed by an optional hint, and strip_hint() cuts it back to the id that
 * the service knows. fetch_models() sends one GET to a local fake server, then filters,
 * deduplicates and sorts the ids it receives. The fake server hands out its queued replies in
 * order, so the order of the calls in a test decides which reply each one sees.
 */
#include "support/openai_models.h"

#include <gtest/gtest.h>

#include "fake_server.h"
#include "support/http.h"

namespace om = openai_models;

TEST(OpenAIModels, StripHint) {
  EXPECT_EQ(om::strip_hint("gpt-5.6-sol -- flagship, best reasoning + coding, highest cost"),
            "gpt-5.6-sol");
  // Blanks around an id are trimmed even when no hint follows.
  EXPECT_EQ(om::strip_hint("  gpt-4o  "), "gpt-4o");
  // The cut is at the first " -- ", so later separators go away with the hint.
  EXPECT_EQ(om::strip_hint("o4-mini -- a -- b"), "o4-mini");
  EXPECT_EQ(om::strip_hint("GPT-4o -- Legacy"), "GPT-4o");  // letter case kept
  EXPECT_EQ(om::strip_hint(""), "");
  // Only a "--" with blanks around it separates; without them it belongs to the id.
  EXPECT_EQ(om::strip_hint("gpt-4o--no-blanks"), "gpt-4o--no-blanks");
}

TEST(OpenAIModels, ValuesIsAFreshCopyOfTheMenu) {
  auto v = om::values();
  ASSERT_EQ(v.size(), 16u);
  EXPECT_EQ(v.front(), "gpt-5.6-sol -- flagship, best reasoning + coding, highest cost");
  EXPECT_EQ(v.back(), "gpt-4o-mini -- legacy budget default");
  EXPECT_EQ(om::strip_hint(v.back()), "gpt-4o-mini");
  // Emptying the returned list must not touch the menu, or the next caller would get no entries.
  v.clear();
  EXPECT_EQ(om::values().size(), 16u);
}

namespace {
Json model_list(std::initializer_list<const char*> ids) {
  // Starting from an explicit array keeps "data" an array even when no ids are given.
  Json data = Json::array();
  for (const char* id : ids) data.push_back({{"id", id}, {"object", "model"}});
  return {{"object", "list"}, {"data", data}};
}

// Turns the expected exception into its message so that tests can compare the text. Exceptions
// that are not a ModelListError pass through and fail the test, and a call that throws nothing
// gives a marker that matches no real message.
std::string failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const om::ModelListError& e) {
    return e.what();
  }
  return "(no failure)";
}
}  // namespace

TEST(OpenAIModelsFetch, FiltersDeduplicatesAndSortsDescending) {
  testkit::FakeServer server;
  server.on("GET", "/v1/models",
            {testkit::Reply::json(model_list({"gpt-4o",
                                              "o3",
                                              "gpt-5.5",
                                              "text-embedding-3-large",
                                              "gpt-4o",
                                              "gpt-4o-audio-preview",
                                              "gpt-4o-search-preview",
                                              "gpt-research-x",
                                              "gpt-image-1",
                                              "codex-mini",
                                              "gpt-5-codex",
                                              "o5-mini",
                                              "GPT-4O",
                                              "dall-e-3",
                                              "o4-mini",
                                              "gpt-3.5-turbo-instruct",
                                              "o1",
                                              "gpt-4o-realtime",
                                              "tts-1",
                                              "whisper-1",
                                              "omni-moderation-latest",
                                              "gpt-4o-transcribe",
                                              "gpt-4o-mini-tts"}))});
  // The blanks around the key must be gone before it reaches the header, as the Authorization
  // check below shows. Of the 23 ids only five remain: the second "gpt-4o" is merged, "GPT-4O"
  // adds no entry, and "o5-mini" is dropped although "o4-mini" stays.
  auto ids = om::fetch_models("  sk-test  ", {.base_url = server.base_url()});
  EXPECT_EQ(ids, (std::vector<std::string>{"o4-mini", "o3", "o1", "gpt-5.5", "gpt-4o"}));

  auto reqs = server.requests("/v1/models");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-test");
}

TEST(OpenAIModelsFetch, TheWholeMenuInCharacterOrder) {
  testkit::FakeServer server;
  Json data = Json::array();
  // Each menu id must survive the filter, otherwise the menu would offer a model that a fetch
  // hides. The entries carry only an "id", so the other fields of a reply are not needed.
  for (const auto& entry : om::values()) data.push_back({{"id", om::strip_hint(entry)}});
  server.on("GET", "/v1/models", {testkit::Reply::json({{"data", data}})});
  // Descending order compares characters, not versions: "o3-pro" comes before its own prefix "o3",
  // and "gpt-4o" before "gpt-4.1" because 'o' is greater than '.'.
  EXPECT_EQ(om::fetch_models("k", {.base_url = server.base_url()}),
            (std::vector<std::string>{"o4-mini", "o3-pro", "o3", "gpt-5.6-terra", "gpt-5.6-sol",
                                      "gpt-5.6-luna", "gpt-5.5-pro", "gpt-5.5", "gpt-5.4-nano",
                                      "gpt-5.4-mini", "gpt-5.4", "gpt-4o-mini", "gpt-4o",
                                      "gpt-4.1-nano", "gpt-4.1-mini", "gpt-4.1"}));
}

TEST(OpenAIModelsFetch, FailureMessages) {
  testkit::FakeServer server;
  server.on("GET", "/v1/models", {testkit::Reply::text("nope", 401)});
  const std::string base = server.base_url();
  EXPECT_EQ(failure([&] { om::fetch_models("   ", {.base_url = base}); }),
            "No OpenAI API key set -- add one in Settings first.");
  // A key of blanks alone is refused before a request is made.
  EXPECT_EQ(server.count("/v1/models"), 0u);
  EXPECT_EQ(failure([&] { om::fetch_models("k", {.base_url = base}); }),
            "OpenAI rejected the API key (401). Check it in Settings.");

  // The good second reply is bait: a retry after the 500 would succeed and give "(no failure)".
  testkit::FakeServer busy;
  busy.on("GET", "/v1/models",
          {testkit::Reply::text("oops", 500), testkit::Reply::json(model_list({"gpt-4o"}))});
  EXPECT_EQ(failure([&] { om::fetch_models("k", {.base_url = busy.base_url()}); }),
            "OpenAI returned HTTP 500 fetching the model list.");
  EXPECT_EQ(busy.count("/v1/models"), 1u) << "no retry";

  // A list with nothing but filtered ids and a reply without "data" end in the same message, so a
  // missing list counts as an empty one.
  testkit::FakeServer only_other;
  only_other.on("GET", "/v1/models",
                {testkit::Reply::json(model_list({"text-embedding-3-small", "gpt-image-1"})),
                 testkit::Reply::json({{"object", "list"}})});
  EXPECT_EQ(failure([&] { om::fetch_models("k", {.base_url = only_other.base_url()}); }),
            "The key returned no usable chat models.");
  EXPECT_EQ(failure([&] { om::fetch_models("k", {.base_url = only_other.base_url()}); }),
            "The key returned no usable chat models.");

  const std::string closed = "http://127.0.0.1:" + std::to_string(testkit::closed_port());
  // Only the start of the message is compared, since the rest describes the connection error and
  // can differ between systems.
  EXPECT_TRUE(failure([&] {
                om::fetch_models("k", {.timeout = 2, .base_url = closed});
              }).starts_with("Could not reach OpenAI: "));
}

TEST(OpenAIModelsFetch, BodiesOfTheWrongShape) {
  testkit::FakeServer server;
  server.on("GET", "/v1/models",
            {testkit::Reply::text("<html>not json</html>", 200, "text/html"),
             testkit::Reply::json({{"data", "nope"}})});
  // The first reply is not JSON at all and fails as a transport error despite its status 200. The
  // second parses, but its "data" is a string, which is reported as a model list error. Swapping
  // these two calls would swap the replies.
  EXPECT_THROW(om::fetch_models("k", {.base_url = server.base_url()}), http::TransportError);
  EXPECT_THROW(om::fetch_models("k", {.base_url = server.base_url()}), om::ModelListError);
}
