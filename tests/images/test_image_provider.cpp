// The one image entry point: routing by setting, sizes and steps, side queries.
#include "images/image_provider.h"

#include <gtest/gtest.h>

#include "fake_server.h"
#include "image_test_support.h"
#include "images/cf_image_client.h"
#include "images/flow_bridge_server.h"
#include "images/omniroute_image.h"
#include "images/openai_image_client.h"
#include "images/real_image_search.h"
#include "support/net_retry.h"
#include "test_env.h"

namespace {

using config_manager::Config;
using testkit::FakeServer;
using testkit::Reply;

Json b64_answer() {
  // A 1x1 PNG.
  return {
      {"data", Json::array({{{"b64_json",
                              "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHw"
                              "AFBQIAX8jx0gAAAABJRU5ErkJggg=="}}})}};
}

struct Services {
  FakeServer worker, gateway, openai;
  testkit::FakeTime time;
  image_provider::GenerateOptions opts(image_provider::GenerateOptions o = {}) {
    o.services = {.openai_direct_base = openai.base_url() + "/v1",
                  .gateway_base = gateway.base_url() + "/v1",
                  .retries = 2,
                  .sleeper = time.sleeper()};
    return o;
  }
};

// Each image client names its retries with its own label, the real-photo
// search with the shared default.
TEST(ImageProvider, RetriesCarryTheLabelOfTheirClient) {
  struct Case {
    const char* provider;
    bool direct;
    const char* label;
  };
  const Case cases[] = {
      {"cloudflare", false, "Cloudflare Worker image generation"},
      {"omniroute", false, "OmniRoute image call"},
      {"openai", false, "OpenAI image generation"},  // through the local gateway
      {"openai", true, "OpenAI image generation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + (c.direct ? " direct" : ""));
    Services s;
    s.worker.on("POST", "/",
                {Reply::text("busy", 503), Reply::text(image_test::png(), 200, "image/png")});
    for (FakeServer* f : {&s.gateway, &s.openai})
      f->on("POST", "/v1/images/generations",
            {Reply::text("busy", 503), Reply::json(b64_answer())});
    Config cfg(Json{{"image_provider", c.provider},
                    {"cf_worker_url", s.worker.base_url()},
                    {"cf_worker_secret", "s"},
                    {"openai_api_key", "sk-test"},
                    {"openai_direct_api_key", "sk-direct"},
                    {"openai_call_direct", c.direct}});
    std::vector<std::string> retries;
    const net_retry::ScopedLogCallback sink(
        [&](const std::string& line) { retries.push_back(line); });
    image_provider::generate_image(cfg, "a kite", s.opts());
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0], std::string("  Network hiccup on ") + c.label +
                              " (RetryableError) -- retrying in 3s (attempt 1/2)...");
  }

  // An image the OpenAI-style client downloads: the same client, the same label.
  Services s;
  s.gateway.on(
      "POST", "/v1/images/generations",
      {Reply::json({{"data", Json::array({{{"url", s.gateway.base_url() + "/f/1.png"}}})}})});
  s.gateway.on("GET", "/f/1.png",
               {Reply::text("busy", 503), Reply::text(image_test::png(), 200, "image/png")});
  Config cfg(Json{{"image_provider", "openai"}, {"openai_api_key", "sk-test"}});
  std::vector<std::string> retries;
  {
    const net_retry::ScopedLogCallback sink(
        [&](const std::string& line) { retries.push_back(line); });
    image_provider::generate_image(cfg, "a kite", s.opts());
  }
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].rfind("  Network hiccup on OpenAI image generation (", 0), 0u) << retries[0];

  // The real-photo search.
  FakeServer serper;
  serper.on(
      "POST", "/images",
      {Reply::json({{"message", "slow down"}}, 429), Reply::json({{"images", Json::array()}})});
  retries.clear();
  {
    const net_retry::ScopedLogCallback sink(
        [&](const std::string& line) { retries.push_back(line); });
    real_image_search::search_images(
        "serper-key", "kites",
        {.endpoint = serper.base_url() + "/images", .sleeper = [](double) {}});
  }
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0], "  Rate limited on request -- waiting 8s before retry (attempt 1/5)...");
}

TEST(ImageProvider, RoutesToTheBackEndTheSettingNames) {
  Services s;
  s.worker.on("POST", "/", {Reply::text(image_test::png(), 200, "image/png")});
  s.gateway.on("POST", "/v1/images/generations", {Reply::json(b64_answer())});
  s.openai.on("POST", "/v1/images/generations", {Reply::json(b64_answer())});
  struct Case {
    const char* provider;
    bool direct;
    FakeServer* hit;
    const char* model;
  } cases[] = {
      {"", false, &s.worker, "flux-1-schnell"},
      {" Cloudflare ", false, &s.worker, "flux-1-schnell"},
      {"something-else", false, &s.worker, "flux-1-schnell"},
      {"OMNIROUTE", false, &s.gateway, "flux-1-schnell"},
      {"openai", false, &s.gateway, "gpt-image-1"},
      {"openai", true, &s.openai, "gpt-image-1"},
  };
  for (const auto& c : cases) {
    s.worker.clear_requests();
    s.gateway.clear_requests();
    s.openai.clear_requests();
    Config cfg(Json{{"image_provider", c.provider},
                    {"cf_worker_url", s.worker.base_url()},
                    {"cf_worker_secret", "sec"},
                    {"image_size", "saver"},
                    {"openai_api_key", "gw-key"},
                    {"openai_direct_api_key", "direct-key"},
                    {"openai_call_direct", c.direct},
                    {"openai_image_model", "gpt-image-1"},
                    {"image_model", "flux-1-schnell"}});
    EXPECT_FALSE(image_provider::generate_image(cfg, "a cat", s.opts()).empty()) << c.provider;
    const auto reqs = c.hit->requests();
    ASSERT_EQ(reqs.size(), 1u) << c.provider;
    const Json body = reqs[0].json();
    EXPECT_EQ(body["model"], c.model) << c.provider;
    if (c.hit == &s.worker) {
      // Width and height 0 take the preset's size; the preset's steps apply to FLUX.
      EXPECT_EQ(body["width"], 1024);
      EXPECT_EQ(body["height"], 576);
      EXPECT_EQ(body["steps"], 4);
    } else if (c.hit == &s.openai || std::string(c.provider) == "openai") {
      EXPECT_EQ(body["size"], "1536x1024");
      EXPECT_EQ(reqs[0].header("Authorization"), c.direct ? "Bearer direct-key" : "Bearer gw-key");
    } else {
      EXPECT_EQ(body["size"], "1024x576");
    }
  }
}

// Both back-ends that go through the local gateway follow one rule for the
// image address the gateway returns (its own host is fetched) and name the
// gateway in their errors.
// The direct switch is read by the settings' switch rule, as the chat
// client and the Settings screen read it: one route for one stored value.
TEST(ImageProvider, TheDirectSwitchIsReadByTheSettingsSwitchRule) {
  Services s;
  s.gateway.on("POST", "/v1/images/generations", {Reply::json(b64_answer())});
  s.openai.on("POST", "/v1/images/generations", {Reply::json(b64_answer())});
  const std::vector<std::pair<Json, bool>> cases{
      {true, true},   {1, true},  {"yes", true},    {" On ", true}, {"TRUE", true},
      {false, false}, {0, false}, {"false", false}, {"off", false}, {"", false},
  };
  for (const auto& [stored, direct] : cases) {
    s.gateway.clear_requests();
    s.openai.clear_requests();
    Config cfg(Json{{"image_provider", "openai"},
                    {"openai_api_key", "gw-key"},
                    {"openai_direct_api_key", "direct-key"},
                    {"openai_call_direct", stored}});
    EXPECT_FALSE(image_provider::generate_image(cfg, "a cat", s.opts()).empty()) << stored.dump();
    FakeServer& hit = direct ? s.openai : s.gateway;
    ASSERT_EQ(hit.requests().size(), 1u) << stored.dump();
    EXPECT_EQ(hit.requests()[0].header("Authorization"),
              direct ? "Bearer direct-key" : "Bearer gw-key")
        << stored.dump();
    Config only_direct_key(Json{{"image_provider", "openai"},
                                {"openai_direct_api_key", "direct-key"},
                                {"openai_call_direct", stored}});
    EXPECT_EQ(image_provider::credentials_configured(only_direct_key), direct) << stored.dump();
  }
}

TEST(ImageProvider, BothGatewayBackEndsAgree) {
  for (const char* provider : {"omniroute", "openai"}) {
    SCOPED_TRACE(provider);
    Services s;
    const std::string png = image_test::png();
    s.gateway.on("GET", "/files/x.png", {Reply::text(png, 200, "image/png")});
    s.gateway.on("POST", "/v1/images/generations",
                 {Reply::json({{"data", Json::array({{{"url", s.gateway.base_url() + "/files/x.png"}}})}}),
                  Reply::json({{"error", {{"message", "no such model"}}}}, 400)});
    Config cfg(Json{{"image_provider", provider}, {"openai_api_key", "gw-key"}});
    EXPECT_EQ(image_provider::generate_image(cfg, "a cat", s.opts()), png);
    try {
      image_provider::generate_image(cfg, "a cat", s.opts());
      ADD_FAILURE();
    } catch (const std::exception& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("The local AI gateway couldn't make the image (HTTP 400)", 0), 0u)
          << what;
      EXPECT_EQ(what.find("OpenAI"), std::string::npos) << what;
    }
  }
}

TEST(ImageProvider, StepsAndModelFromArgumentsThenSettings) {
  Services s;
  s.worker.on("POST", "/", {Reply::text(image_test::png(), 200, "image/png")});
  Config cfg(Json{{"cf_worker_url", s.worker.base_url()},
                  {"cf_worker_secret", "sec"},
                  {"image_model", "sdxl-base"}});
  image_provider::generate_image(cfg, "p", s.opts());
  image_provider::generate_image(
      cfg, "p", s.opts({.steps = 3, .model_key = "flux-1-schnell", .width = 640, .height = 480}));
  cfg.set("image_steps", 12);
  image_provider::generate_image(cfg, "p", s.opts());
  const auto reqs = s.worker.requests("/");
  EXPECT_EQ(reqs[0].json()["steps"], 20);  // SDXL's own default
  EXPECT_EQ(reqs[1].json()["steps"], 3);
  EXPECT_EQ(reqs[1].json()["width"], 640);
  EXPECT_EQ(reqs[2].json()["steps"], 12);
}

TEST(ImageProvider, BackEndErrorsReachTheCallerWithTheirOwnTypes) {
  Services s;
  s.worker.on("POST", "/", {Reply::json({{"error", "4006: daily free allocation"}}, 429)});
  s.gateway.on("POST", "/v1/images/generations", {Reply::json({{"error", "no"}}, 400)});
  Config cf(Json{{"cf_worker_url", s.worker.base_url()}, {"cf_worker_secret", "sec"}});
  EXPECT_THROW(image_provider::generate_image(cf, "p", s.opts()),
               cf_image_client::QuotaExhaustedError);
  Config gw(Json{{"image_provider", "omniroute"}});
  EXPECT_THROW(image_provider::generate_image(gw, "p", s.opts()),
               omniroute_image::OmniRouteImageError);
  Config oa(Json{{"image_provider", "openai"}, {"openai_api_key", ""}});
  EXPECT_THROW(image_provider::generate_image(oa, "p", s.opts()),
               openai_image_client::OpenAiImageError);
  Config none(Json::object());
  EXPECT_THROW(image_provider::generate_image(none, "p", s.opts()),
               cf_image_client::CloudflareImageError);
  // The Flow back-end without a connected extension.
  flow_bridge_server::stop();
  const int port = testkit::closed_port();
  Config flow(Json{{"image_provider", "flow"}, {"flow_bridge_port", port}});
  EXPECT_THROW(image_provider::generate_image(flow, "p", s.opts()),
               flow_bridge_server::FlowBridgeError);
  flow_bridge_server::stop();
}

TEST(ImageProvider, CredentialsMessagesModelsAndPrices) {
  struct Case {
    Json settings;
    bool configured;
    const char* message;
    const char* model;
    bool paid;
  } cases[] = {
      {Json::object(), false, "Skipping images: no Cloudflare Worker URL/secret set in Settings.",
       "flux-1-schnell", false},
      {{{"cf_worker_url", "https://w"}, {"cf_worker_secret", "s"}, {"image_model", "lucid-origin"}},
       true,
       "Skipping images: no Cloudflare Worker URL/secret set in Settings.",
       "lucid-origin",
       true},
      {{{"cf_workers_extra", Json::array({{{"url", "https://w"}, {"secret", "s"}}})},
        {"image_model", "custom"}},
       true,
       "Skipping images: no Cloudflare Worker URL/secret set in Settings.",
       "custom",
       false},
      {{{"image_provider", "flow"}, {"flow_bridge_port", ""}},
       true,
       "Skipping images: set a valid Flow bridge port in Settings (the extension uses the same "
       "port).",
       "google-flow",
       false},
      // A value that is no port gives the default port, which the bridge runs on.
      {{{"image_provider", "flow"}, {"flow_bridge_port", "80x"}},
       true,
       nullptr,
       "google-flow",
       false},
      {{{"image_provider", "flow"}, {"flow_bridge_port", 70000}},
       true,
       nullptr,
       "google-flow",
       false},
      {{{"image_provider", "flow"}, {"flow_bridge_port", " 9000 "}},
       true,
       nullptr,
       "google-flow",
       false},
      {{{"image_provider", "openai"}, {"openai_api_key", " k "}},
       true,
       "Skipping images: no OpenAI API key configured in Settings.",
       "gpt-image-2",
       true},
      {{{"image_provider", "openai"}, {"openai_call_direct", true}, {"openai_api_key", "k"}},
       false,
       "Skipping images: no direct OpenAI API key configured in Settings.",
       "gpt-image-2",
       true},
      {{{"image_provider", "openai"}, {"openai_image_model", "dall-e-9"}, {"openai_api_key", "k"}},
       true,
       nullptr,
       "dall-e-9",
       true},
      {{{"image_provider", "omniroute"}, {"image_model", ""}},
       true,
       nullptr,
       "flux-1-schnell",  // an empty model is the settings' default model
       false},
      {{{"image_provider", "omniroute"}, {"omniroute_image_model", "gw/img"}},
       true,
       nullptr,
       "gw/img",
       false},
  };
  for (const auto& c : cases) {
    Config cfg(c.settings);
    EXPECT_EQ(image_provider::credentials_configured(cfg), c.configured) << c.settings.dump();
    if (c.message) {
      EXPECT_EQ(image_provider::missing_credentials_message(cfg), c.message);
    }
    EXPECT_EQ(image_provider::active_model_key(cfg), c.model) << c.settings.dump();
    EXPECT_EQ(image_provider::is_paid_model(cfg), c.paid) << c.settings.dump();
  }
}

}  // namespace
