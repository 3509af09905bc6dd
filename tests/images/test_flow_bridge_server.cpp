#include "images/flow_bridge_server.h"

#include <utility>

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <string>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

int free_port() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// Opens a WebSocket to the bridge with the given Origin (none when empty) and
// says whether the upgrade was accepted; an accepted one also exchanges a frame.
bool handshake(int port, const std::string& origin) {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    if (!origin.empty()) req.set(beast::http::field::origin, origin);
  }));
  beast::error_code ec;
  ws.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
  if (ec) return false;
  ws.write(asio::buffer(std::string(R"({"type":"hello"})")), ec);
  ws.close(websocket::close_code::normal, ec);
  return true;
}

class FlowBridge : public ::testing::Test {
 protected:
  void TearDown() override { flow_bridge_server::stop(); }
};

TEST_F(FlowBridge, AcceptsExtensionsAndLocalClientsAndRefusesPages) {
  const int port = free_port();
  ASSERT_EQ(flow_bridge_server::start(port), port);
  EXPECT_TRUE(flow_bridge_server::is_running());
  EXPECT_EQ(flow_bridge_server::serving_port(), port);

  struct Case {
    const char* origin;
    bool accepted;
  } cases[] = {
      {"", true},  // a local client sends no Origin
      {"chrome-extension://abcdefghijklmnop", true},
      {"moz-extension://1234-5678", true},
      {"https://labs.google", true},
      {"https://evil.example", false},
      {"http://localhost:3000", false},
      {"https://labs.google.evil.example", false},
      {"chrome-extension://", false},
      {"null", false},
  };
  for (const auto& c : cases) EXPECT_EQ(handshake(port, c.origin), c.accepted) << c.origin;
}

TEST_F(FlowBridge, SamePortIsKeptAndAnotherPortRestarts) {
  const int a = free_port();
  ASSERT_EQ(flow_bridge_server::start(a), a);
  EXPECT_EQ(flow_bridge_server::start(a), a);  // already serving: nothing restarts
  EXPECT_TRUE(handshake(a, ""));
  const int b = free_port();
  ASSERT_EQ(flow_bridge_server::start(b), b);
  EXPECT_EQ(flow_bridge_server::serving_port(), b);
  EXPECT_TRUE(handshake(b, ""));
  EXPECT_THROW(handshake(a, ""), boost::system::system_error);  // the old port is closed
}

TEST_F(FlowBridge, PortTakenByAnotherSocketIsNoErrorAndStartsNothing) {
  asio::io_context ioc;
  tcp::acceptor other(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = other.local_endpoint().port();
  EXPECT_EQ(flow_bridge_server::start(port), port);
  EXPECT_FALSE(flow_bridge_server::is_running());
}

}  // namespace
