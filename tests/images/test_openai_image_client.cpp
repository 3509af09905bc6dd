// The OpenAI-style images endpoint and the local gateway's image route
// against fake services.
#include "images/openai_image_client.h"

#include <gtest/gtest.h>

#include "fake_server.h"
#include "image_test_support.h"
#include "images/omniroute_image.h"
#include "test_env.h"

namespace {

using testkit::FakeServer;
using testkit::Reply;

Json b64_answer(const std::string& bytes) {
  return {{"created", 1}, {"data", Json::array({{{"b64_json", image_test::base64(bytes)}}})}};
}

TEST(OpenAIImages, TablesAndSizes) {
  EXPECT_EQ(openai_image_client::MODELS.front().first, "gpt-image-2");
  EXPECT_EQ(openai_image_client::MODELS.size(), 3u);
  EXPECT_TRUE(openai_image_client::find_model("gpt-image-1")->paid);
  std::vector<std::string> q;
  for (const auto& [k, _] : openai_image_client::QUALITY_LEVELS) q.push_back(k);
  EXPECT_EQ(q, (std::vector<std::string>{"low", "medium", "high"}));
  EXPECT_EQ(openai_image_client::size_for(1280, 720), "1536x1024");
  EXPECT_EQ(openai_image_client::size_for(720, 1280), "1024x1536");
  EXPECT_EQ(openai_image_client::size_for(0, 0), "1024x1024");
}

TEST(OpenAIImages, Base64AnswerWithKeyInTheHeaderOnly) {
  FakeServer srv;
  const std::string png = image_test::png();
  srv.on("POST", "/v1/images/generations", {Reply::json(b64_answer(png))});
  const std::string got = openai_image_client::generate_image(
      " sk-key ", "a cat",
      {.quality = "ultra", .width = 1280, .height = 720, .base_url = srv.base_url() + "/v1/"});
  EXPECT_EQ(got, png);
  const auto req = srv.requests("/v1/images/generations").at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-key");
  EXPECT_EQ(req.query, "");
  EXPECT_EQ(
      req.body,
      R"({"model": "gpt-image-2", "prompt": "a cat", "n": 1, "size": "1536x1024", "quality": "medium"})");
}

std::string openai_failure(FakeServer& srv, testkit::FakeTime& time) {
  try {
    openai_image_client::generate_image(
        "sk-secret-key", "p",
        {.base_url = srv.base_url() + "/v1", .retries = 2, .sleeper = time.sleeper()});
  } catch (const openai_image_client::OpenAiImageError& e) {
    return e.what();
  }
  return "(none)";
}

TEST(OpenAIImages, FailuresAreSentencesWithoutTheKey) {
  const std::string png = image_test::png();
  struct Case {
    Reply reply;
    const char* starts;
  } cases[] = {
      {Reply::json({{"error", {{"message", "Incorrect API key sk-secret-key"}}}}, 401),
       "OpenAI refused the API key (HTTP 401)."},
      {Reply::json({{"error", {{"message", "Your request was rejected: sk-secret-key"}}}}, 400),
       "OpenAI couldn't make the image (HTTP 400): Your request was rejected: ***"},
      {Reply::text("<html/>", 400, "text/html"),
       "OpenAI couldn't make the image (HTTP 400): HTTP 400"},
      {Reply::text("", 503), "OpenAI kept returning transient errors: OpenAI images HTTP 503"},
      {Reply::json({{"data", Json::array()}}), "OpenAI returned no image."},
      {Reply::json({{"data", Json::array({{{"b64_json", "!!!"}}})}}),
       "OpenAI returned image data that is not base64."},
      {Reply::json(b64_answer("GIF89a not really")), "OpenAI returned no usable image: "},
      {Reply::json({{"data", Json::array({{{"url", "http://127.0.0.1:9/x.png"}}})}}),
       "The image address OpenAI returned points into a private network; it was not fetched."},
      {Reply::json({{"data", Json::array({{{"url", "file:///etc/passwd"}}})}}),
       "OpenAI returned an image address that is not http(s)."},
      {Reply::text("[1,2]"), "OpenAI answered with something that is not an images result."},
  };
  for (auto& c : cases) {
    FakeServer srv;
    testkit::FakeTime time;
    srv.on("POST", "/v1/images/generations", {c.reply});
    const std::string got = openai_failure(srv, time);
    EXPECT_EQ(got.rfind(c.starts, 0), 0u) << got;
    EXPECT_EQ(got.find("sk-secret-key"), std::string::npos) << got;
  }
  EXPECT_THROW(openai_image_client::generate_image("  ", "p"),
               openai_image_client::OpenAiImageError);
}

// An answer's picture is read where it lies in the body, in every form it
// comes in: base64 in "b64_json" (long, with every "/" escaped as PHP
// writes JSON, or short), a data address in "url" (its prefix escaped too),
// or a web address to download; what holds none of these is refused with
// its sentence.
TEST(OpenAIImages, AnAnswersPictureIsReadWhereItLies) {
  std::string picture = image_test::png(300, 200);
  while (picture.size() < 100'000) picture += picture;  // past the length kept in the text
  std::string b64 = image_test::base64(picture);
  std::string slashes;
  for (char c : b64) slashes += c == '/' ? std::string("\\/") : std::string(1, c);
  ASSERT_NE(slashes.find("\\/"), std::string::npos);
  const std::string tiny = image_test::base64("tiny");
  const struct {
    std::string body;
    std::string bytes;  // "" when an address or a sentence is expected
    std::string address;
    std::string error;
  } cases[] = {
      {R"({"data": [{"b64_json": ")" + slashes + R"("}]})", picture, "", ""},
      {R"({"data": [{"b64_json": ")" + tiny + R"("}]})", "tiny", "", ""},
      {R"({"data": [{"url": " data:image\/png;base64,)" + slashes + R"("}]})", picture, "", ""},
      {R"({"data": [{"b64_json": "", "url": " https://cdn.example.com/a.png "}]})", "",
       "https://cdn.example.com/a.png", ""},
      {R"({"data": [{"b64_json": 5, "url": "data:,)" + tiny + R"("}]})", "tiny", "", ""},
      {R"({"data": [{"url": "https://example.com/)" + std::string(70'000, 'a') + R"("}]})", "", "",
       "OpenAI returned an image address that is too long."},
      {R"({"data": [{"b64_json": ")" + slashes.substr(0, 80'000) + "!" + R"("}]})", "", "",
       "OpenAI returned image data that is not base64."},
      {R"({"data": [{"url": "data:image/png;base64,!!"}]})", "", "",
       "OpenAI returned a data address that is not base64."},
      {R"({"data": [{"url": "   "}]})", "", "", "OpenAI returned no image."},
      {R"({"data": [5]})", "", "", "OpenAI returned no image."},
      {R"({"data": [{"b64_json": ")" + slashes, "", "",
       "OpenAI answered with something that is not an images result."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    try {
      const auto got = openai_image_client::read_answer(c.body, "OpenAI");
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(got.bytes, c.bytes);
      EXPECT_EQ(got.address, c.address);
    } catch (const openai_image_client::OpenAiImageError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(OmniRouteImage, GatewayRouteAnswersWithItsOwnAddressOrData) {
  FakeServer srv;
  const std::string jpg = image_test::jpeg();
  srv.on("GET", "/files/x.jpg", {Reply::text(jpg, 200, "image/jpeg")});
  srv.on("POST", "/v1/images/generations",
         {Reply::json({{"data", Json::array({{{"url", srv.base_url() + "/files/x.jpg"}}})}}),
          Reply::json(b64_answer(jpg))});
  const omniroute_image::GenerateOptions o{
      .width = 1280, .height = 720, .base_url = srv.base_url() + "/v1"};
  EXPECT_EQ(omniroute_image::generate_image("gw-key", "a dog", o), jpg);
  EXPECT_EQ(omniroute_image::generate_image("", "a dog", o), jpg);
  const auto reqs = srv.requests("/v1/images/generations");
  EXPECT_EQ(reqs.at(0).body,
            R"({"model": "pollinations/flux", "prompt": "a dog", "n": 1, "size": "1280x720"})");
  EXPECT_EQ(reqs.at(0).header("Authorization"), "Bearer gw-key");
  EXPECT_EQ(reqs.at(1).header("Authorization"), "");
}

TEST(OmniRouteImage, AnotherLocalAddressIsRefusedAndErrorsHaveTheirOwnType) {
  FakeServer gw, other;
  other.on("GET", "/x.png", {Reply::text(image_test::png(), 200, "image/png")});
  gw.on("POST", "/v1/images/generations",
        {Reply::json({{"data", Json::array({{{"url", other.base_url() + "/x.png"}}})}})});
  try {
    omniroute_image::generate_image("k", "p", {.base_url = gw.base_url() + "/v1"});
    ADD_FAILURE();
  } catch (const omniroute_image::OmniRouteImageError& e) {
    EXPECT_NE(std::string(e.what()).find("private network"), std::string::npos) << e.what();
  }
  EXPECT_EQ(other.count("/x.png"), 0u);
}

TEST(OmniRouteImage, ARedirectFromTheGatewayToAnotherLocalPortIsRefused) {
  FakeServer gw, other;
  other.on("GET", "/x.png", {Reply::text(image_test::png(), 200, "image/png")});
  Reply to_other = Reply::text("", 302);
  to_other.headers = {{"Location", other.base_url() + "/x.png"}};
  gw.on("GET", "/files/hop.png", {to_other});
  gw.on("POST", "/v1/images/generations",
        {Reply::json({{"data", Json::array({{{"url", gw.base_url() + "/files/hop.png"}}})}})});
  EXPECT_THROW(omniroute_image::generate_image("k", "p", {.base_url = gw.base_url() + "/v1"}),
               omniroute_image::OmniRouteImageError);
  EXPECT_EQ(gw.count("/files/hop.png"), 1u);
  EXPECT_EQ(other.count("/x.png"), 0u);
}

}  // namespace
