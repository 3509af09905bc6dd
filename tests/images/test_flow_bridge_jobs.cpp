// The bridge's image jobs end to end: a WebSocket client plays the browser
// extension (greeting, batches, results, errors, disconnecting) against the
// real server, and the Flow image back-end runs on top.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "image_test_support.h"
#include "images/flow_bridge_server.h"
#include "images/flow_image_client.h"
#include "support/json_io.h"
#include "ws_test_client.h"

namespace {

using flow_bridge_server::FlowBridgeError;

// The browser extension's side of the bridge, blocking.
class Extension {
 public:
  explicit Extension(int port) : ws_(port, "chrome-extension://torvaneflowext") {}
  void send_text(const std::string& text) { ws_.write_text(text); }
  void send(const Json& j) { send_text(json_io::dump(j)); }
  Json recv() { return json_io::parse(ws_.read()); }
  Json hello() {
    send({{"type", "hello"}, {"protocol", 1}, {"client", "test extension"}});
    return recv();
  }
  void close() { ws_.close_quietly(); }
  ws_test::Client& ws() { return ws_; }

 private:
  ws_test::Client ws_;
};

Json result_for(const Json& scene, const std::string& batch, const std::string& bytes) {
  return {{"type", "scene_result"},
          {"batch_id", batch},
          {"scene_id", scene["scene_id"]},
          {"mime_type", "image/png"},
          {"image_base64", image_test::base64(bytes)}};
}

// Why a batch cannot go out now ("" when it went out): whether the bridge
// runs and an extension has greeted it. A batch that does go out gives up at
// once instead of waiting for answers.
std::string batch_refusal() {
  try {
    flow_bridge_server::run_batch({{.prompt = "probe"}}, {.timeout = 0.01});
  } catch (const FlowBridgeError& e) {
    return e.what();
  }
  return "";
}

class FlowBridgeJobs : public ::testing::Test {
 protected:
  void SetUp() override { port_ = ws_test::start_bridge(); }
  void TearDown() override { flow_bridge_server::stop(); }
  int port_ = 0;
};

TEST_F(FlowBridgeJobs, GreetingAndMessagesThatDoNotFitAreAnsweredWithErrors) {
  Extension ext(port_);
  // Before the greeting only hello and ping are understood.
  ext.send({{"type", "scene_result"}, {"batch_id", "b1"}});
  Json r = ext.recv();
  EXPECT_EQ(r["type"], "error");
  EXPECT_NE(r["error"].get<std::string>().find("Say hello first"), std::string::npos);
  ext.send({{"type", "hello"}, {"protocol", 2}});
  r = ext.recv();
  EXPECT_EQ(r["type"], "error");
  EXPECT_NE(r["error"].get<std::string>().find("protocol 1, not 2"), std::string::npos);
  // Neither registers the extension.
  EXPECT_NE(batch_refusal().find("No browser extension is connected"), std::string::npos);

  r = ext.hello();
  EXPECT_EQ(r["type"], "welcome");
  EXPECT_EQ(r["protocol"], 1);

  const struct {
    std::string text;
    const char* error;
  } bad[] = {
      {"{not json", "not a JSON object"},
      {"[1,2,3]", "not a JSON object"},
      {R"({"batch_id":"b1"})", "no \"type\""},
      {R"({"type":"teleport"})", "Unknown message type \"teleport\""},
      {R"({"type":"scene_result","batch_id":"nope","scene_id":"x","image_base64":"AAAA"})",
       "Unknown batch \"nope\""},
      {R"({"type":"batch_done","batch_id":"nope"})", "Unknown batch \"nope\""},
  };
  for (const auto& b : bad) {
    ext.send_text(b.text);
    r = ext.recv();
    EXPECT_EQ(r["type"], "error") << b.text;
    EXPECT_NE(r["error"].get<std::string>().find(b.error), std::string::npos)
        << b.text << " -> " << r.dump();
  }
  ext.ws().write_binary(std::string("\x01\x02", 2));
  EXPECT_EQ(ext.recv()["type"], "error");
  // The session and the server are still there.
  ext.send({{"type", "ping"}});
  EXPECT_EQ(ext.recv()["type"], "pong");
}

TEST_F(FlowBridgeJobs, ErrorAnswersRepeatOnlyAShortPrefixOfTheClientsFields) {
  const std::string big(100'000, 'q');
  Extension ext(port_);
  struct Case {
    Json message;
    bool after_hello;
  } cases[] = {
      {{{"type", big}}, false},  // "Say hello first", in reply to that type
      {{{"type", "hello"}, {"protocol", Json::array({big, big})}}, false},
      {{{"type", big}}, true},
      {{{"type", "batch_done"}, {"batch_id", big}}, true},
      {{{"type", "scene_error"}, {"batch_id", big}, {"scene_id", big}, {"error", big}}, true},
  };
  bool greeted = false;
  for (const auto& c : cases) {
    if (c.after_hello && !greeted) {
      ASSERT_EQ(ext.hello()["type"], "welcome");
      greeted = true;
    }
    ext.send(c.message);
    const std::string answer = ext.ws().read();
    EXPECT_LT(answer.size(), 1000u) << c.message.dump().substr(0, 80);
    EXPECT_NE(answer.find(std::string(flow_bridge_server::ECHO_CHARS - 4, 'q')), std::string::npos)
        << answer;
    EXPECT_EQ(json_io::parse(answer)["type"], "error");
  }
}

TEST_F(FlowBridgeJobs, NoExtensionOrNoBridgeIsAClearError) {
  try {
    flow_bridge_server::run_batch({{.prompt = "a cat"}});
    ADD_FAILURE();
  } catch (const FlowBridgeError& e) {
    EXPECT_NE(
        std::string(e.what()).find("No browser extension is connected to the Flow bridge on port " +
                                   std::to_string(port_)),
        std::string::npos);
  }
  flow_bridge_server::stop();
  EXPECT_THROW(flow_bridge_server::run_batch({{.prompt = "a cat"}}), FlowBridgeError);
}

TEST_F(FlowBridgeJobs, ABatchOfThreeScenesWithOneFailing) {
  Extension ext(port_);
  ext.hello();
  const std::string png = image_test::png(), jpg = image_test::jpeg();
  Json sent;
  std::thread plays([&] {
    sent = ext.recv();
    const std::string batch = sent["batch_id"];
    const Json& scenes = sent["scenes"];
    ext.send(result_for(scenes[2], batch, jpg));  // out of order is fine
    ext.send({{"type", "scene_error"},
              {"batch_id", batch},
              {"scene_id", scenes[1]["scene_id"]},
              {"error", "Flow refused the prompt"}});
    ext.send(result_for(scenes[0], batch, png));
    ext.send(result_for(scenes[0], batch, png));  // a second answer is refused
    const Json again = ext.recv();
    EXPECT_EQ(again["type"], "error");
  });
  const auto results = flow_bridge_server::run_batch({{.prompt = "one"},
                                                      {.prompt = "two", .aspect_ratio = "9:16"},
                                                      {.prompt = "three", .is_featured = true}});
  plays.join();
  EXPECT_EQ(sent["type"], "generate_batch");
  EXPECT_EQ(sent["protocol"], 1);
  ASSERT_EQ(sent["scenes"].size(), 3u);
  EXPECT_EQ(sent["scenes"][1]["prompt"], "two");
  EXPECT_EQ(sent["scenes"][1]["aspect_ratio"], "9:16");
  EXPECT_EQ(sent["scenes"][2]["is_featured"], true);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].image, png);
  EXPECT_EQ(results[0].mime_type, "image/png");
  EXPECT_FALSE(results[1].ok());
  EXPECT_EQ(results[1].error,
            "The browser extension couldn't make this image: Flow refused the prompt");
  EXPECT_EQ(results[2].image, jpg);
}

// A scene's picture is decoded from where the message holds it, in the
// forms JSON writers give it: every "/" escaped, a data address, lines.
TEST_F(FlowBridgeJobs, AScenesPictureIsReadInEveryFormJsonWritesIt) {
  std::string png = image_test::png(300, 200);
  while (png.size() < 100'000) png += png;
  const std::string b64 = image_test::base64(png);
  std::string slashes, lines;
  for (std::size_t i = 0; i < b64.size(); ++i) {
    slashes += b64[i] == '/' ? std::string("\\/") : std::string(1, b64[i]);
    if (i > 0 && i % 76 == 0) lines += "\\n";
    lines += b64[i];
  }
  Extension ext(port_);
  ext.hello();
  std::thread plays([&] {
    const Json sent = ext.recv();
    const std::string batch = sent["batch_id"];
    const Json& scenes = sent["scenes"];
    auto text_of = [&](const Json& scene, const std::string& written) {
      return R"({"type": "scene_result", "batch_id": ")" + batch + R"(", "scene_id": ")" +
             scene["scene_id"].get<std::string>() +
             R"(", "mime_type": "image/png", "image_base64": ")" + written + R"("})";
    };
    ext.send_text(text_of(scenes[0], slashes));
    ext.send_text(text_of(scenes[1], "data:image\\/png;base64," + slashes));
    ext.send_text(text_of(scenes[2], lines));
  });
  const auto results =
      flow_bridge_server::run_batch({{.prompt = "one"}, {.prompt = "two"}, {.prompt = "three"}});
  plays.join();
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) {
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.image, png);
  }
}

TEST_F(FlowBridgeJobs, ExtensionDisconnectingMidBatchEndsTheRestAtOnce) {
  Extension ext(port_);
  ext.hello();
  std::thread plays([&] {
    const Json sent = ext.recv();
    ext.send(result_for(sent["scenes"][0], sent["batch_id"], image_test::png()));
    ext.close();
  });
  const auto results = flow_bridge_server::run_batch(
      {{.prompt = "one"}, {.prompt = "two"}, {.prompt = "three"}}, {.timeout = 600});
  plays.join();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].ok());
  for (int i : {1, 2})
    EXPECT_EQ(results[i].error,
              "The browser extension disconnected before it finished this image.");
}

TEST_F(FlowBridgeJobs, ABatchThatNeverReturnsTimesOutAndIsCancelled) {
  Extension ext(port_);
  ext.hello();
  const auto results = flow_bridge_server::run_batch({{.prompt = "one"}}, {.timeout = 0});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, "The browser extension did not return this image within 0 seconds.");
  const Json batch = ext.recv();
  EXPECT_EQ(batch["type"], "generate_batch");
  const Json cancel = ext.recv();
  EXPECT_EQ(cancel["type"], "cancel_batch");
  EXPECT_EQ(cancel["batch_id"], batch["batch_id"]);
  // A late answer to the cancelled batch is refused, not taken for another one.
  ext.send(result_for(batch["scenes"][0], batch["batch_id"], image_test::png()));
  EXPECT_EQ(ext.recv()["type"], "error");
}

TEST_F(FlowBridgeJobs, StoppingTheBridgeEndsAWaitingBatch) {
  Extension ext(port_);
  ext.hello();
  std::vector<flow_bridge_server::SceneResult> results;
  std::thread asks([&] {
    results =
        flow_bridge_server::run_batch({{.prompt = "one"}, {.prompt = "two"}}, {.timeout = 600});
  });
  EXPECT_EQ(ext.recv()["type"], "generate_batch");  // the batch is out and waiting
  flow_bridge_server::stop();
  asks.join();
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) EXPECT_FALSE(r.ok());
  EXPECT_NE(batch_refusal().find("isn't running in this program"), std::string::npos);
  // Started again, the bridge has forgotten the extension.
  ASSERT_EQ(flow_bridge_server::start(port_), port_);
  EXPECT_NE(batch_refusal().find("No browser extension is connected"), std::string::npos);
}

TEST_F(FlowBridgeJobs, FlowImageClientReturnsCheckedBytes) {
  Extension ext(port_);
  ext.hello();
  const std::string webp = image_test::webp();
  std::thread plays([&] {
    Json sent = ext.recv();
    ext.send(result_for(sent["scenes"][0], sent["batch_id"], webp));
    sent = ext.recv();
    ext.send(result_for(sent["scenes"][0], sent["batch_id"], "not an image at all"));
  });
  EXPECT_EQ(flow_image_client::generate_image("a fox", {.port = port_}), webp);
  try {
    flow_image_client::generate_image("a fox", {.port = port_});
    ADD_FAILURE();
  } catch (const flow_image_client::FlowImageError& e) {
    EXPECT_NE(std::string(e.what()).find("no usable image"), std::string::npos);
  }
  plays.join();
  EXPECT_THROW(flow_image_client::generate_image("   ", {.port = port_}),
               flow_image_client::FlowImageError);
}

}  // namespace
