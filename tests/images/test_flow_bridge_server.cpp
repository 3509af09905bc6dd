#include "images/flow_bridge_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "test_env.h"
#include "ws_test_client.h"

namespace {

using ws_test::start_bridge;
using WsClient = ws_test::Client;

// Opens a WebSocket to the bridge with the given Origin (none when empty) and
// says whether the upgrade was accepted; an accepted one also exchanges a frame.
bool handshake(int port, const std::string& origin) {
  try {
    WsClient ws(port, origin);
    ws.try_write_text(R"({"type":"hello"})");
    ws.close_quietly();
    return true;
  } catch (const ws_test::UpgradeRefused&) {
    return false;
  }
}

// A plain TCP connection to the bridge, for what a WebSocket client library
// would never do: send half a handshake, nothing at all, or stay idle.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect failed");
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False when the server has already closed the connection.
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Everything the server sends until it closes the connection (a reset
  // counts as a close).
  std::string read_to_close() {
    std::string got;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Reads the head of the server's HTTP answer.
  std::string read_head() {
    std::string got;
    char c;
    while (got.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) got += c;
    return got;
  }
  // A WebSocket upgrade request with no Origin, as a local client sends it.
  bool send_upgrade() {
    return send(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  }

 private:
  int fd_ = -1;
};

constexpr const char* HELLO = R"({"type":"hello","protocol":1,"client":"test"})";

flow_bridge_server::Options answering(flow_bridge_server::Options o = {}) {
  o.on_message = [](const std::string& text) {
    return std::optional<std::string>("got " + std::to_string(text.size()));
  };
  return o;
}

class FlowBridge : public ::testing::Test {
 protected:
  void TearDown() override { flow_bridge_server::stop(); }
};

TEST_F(FlowBridge, AcceptsExtensionsAndLocalClientsAndRefusesPages) {
  const int port = start_bridge();
  EXPECT_EQ(flow_bridge_server::stats().port, port);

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
  const int a = start_bridge();
  EXPECT_EQ(flow_bridge_server::start(a), a);  // already serving: nothing restarts
  EXPECT_TRUE(handshake(a, ""));
  const int b = start_bridge();
  EXPECT_EQ(flow_bridge_server::stats().port, b);
  EXPECT_TRUE(handshake(b, ""));
  EXPECT_THROW(handshake(a, ""), std::system_error);  // the old port is closed
}

TEST_F(FlowBridge, PortTakenByAnotherSocketIsNoErrorAndStartsNothing) {
  ws_test::TakenPort other;
  const int port = other.port();
  EXPECT_EQ(flow_bridge_server::start(port), port);
  try {
    flow_bridge_server::run_batch({{.prompt = "probe"}}, {.timeout = 0.01});
    ADD_FAILURE() << "a batch went out with no bridge running";
  } catch (const flow_bridge_server::FlowBridgeError& e) {
    EXPECT_NE(std::string(e.what()).find("isn't running in this program"), std::string::npos);
  }
}

TEST_F(FlowBridge, KeepsAcceptingAfterAFailedAccept) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime tests memory for readability through a pipe; with
  // every descriptor taken it reports sound objects as broken.
  GTEST_SKIP() << "needs free file descriptors under the sanitizers";
#endif
  const int port = start_bridge({.accept_retry_delay = std::chrono::milliseconds(5)});

  // Bring the process to its file-descriptor limit, leaving one descriptor
  // for the client's socket: the server's accept then has none.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (int fd = 0; fd < 4096; ++fd)
    if (fcntl(fd, F_GETFD) != -1) highest = fd;
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest + 16);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = dup(0)) >= 0;) fillers.push_back(fd);
  ASSERT_FALSE(fillers.empty());
  ::close(fillers.back());
  fillers.pop_back();

  auto client = std::make_unique<RawClient>(port);
  // Waits until the server has met the limit at least once.
  ASSERT_TRUE(testkit::wait_until([] { return flow_bridge_server::stats().accept_errors > 0; }))
      << "the server never failed an accept at the descriptor limit";

  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(client->send_upgrade());
  EXPECT_NE(client->read_head().find("101"), std::string::npos);
  EXPECT_TRUE(handshake(port, ""));  // and later connections too
}

TEST_F(FlowBridge, EndsAHandshakeThatDoesNotFinish) {
  const int port = start_bridge({.handshake_timeout = std::chrono::milliseconds(50)});
  const char* sent[] = {
      "",                                       // connects and sends nothing
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",  // half a request, never finished
  };
  for (const char* text : sent) {
    RawClient c(port);
    if (*text) c.send(text);                   // may find the connection closed already
    EXPECT_EQ(c.read_to_close(), "") << text;  // closed without an answer
  }
}

TEST_F(FlowBridge, CapsConcurrentSessions) {
  EXPECT_LE(flow_bridge_server::MAX_SESSIONS, 8);
  const int port = start_bridge({.max_sessions = 3});

  // Sessions that said hello hold their places.
  auto first = std::make_unique<WsClient>(port);
  WsClient second(port), third(port);
  for (WsClient* c : {first.get(), &second, &third})
    EXPECT_NE(c->ask(HELLO).find("welcome"), std::string::npos);
  EXPECT_EQ(flow_bridge_server::stats().sessions, 3);

  RawClient over(port);
  over.send_upgrade();
  EXPECT_EQ(over.read_head(), "");  // closed on accept, no answer

  // A place that frees up can be taken again, once the server has seen the
  // close (a moment after the client).
  first->close(1000);  // normal closure
  first.reset();
  ASSERT_TRUE(testkit::wait_until([] { return flow_bridge_server::stats().sessions == 2; }))
      << "the closed session still holds its place";
  RawClient next(port);
  next.send_upgrade();
  EXPECT_NE(next.read_head().find("101"), std::string::npos);
}

TEST_F(FlowBridge, ClientsThatNeverGreetDoNotKeepTheExtensionOut) {
  const int port = start_bridge();
  // Every place is taken by a client that has not said hello: idle
  // connections and WebSockets that never greet.
  RawClient idle(port), idle_too(port);
  WsClient silent(port), silent_too(port);
  EXPECT_EQ(flow_bridge_server::stats().sessions, flow_bridge_server::MAX_SESSIONS);

  WsClient extension(port);
  EXPECT_NE(extension.ask(HELLO).find("welcome"), std::string::npos);
  EXPECT_EQ(idle.read_to_close(), "");  // the oldest one gave way
  EXPECT_NE(extension.ask(R"({"type":"ping"})").find("pong"), std::string::npos);
}

TEST_F(FlowBridge, ASessionWithoutHelloIsClosedAtItsHelloTimeOut) {
  std::mutex mu;
  std::vector<std::function<void()>> timers;
  const int port = start_bridge({.hello_timer = [&](std::function<void()> expire) {
    std::lock_guard l(mu);
    timers.push_back(std::move(expire));
  }});
  RawClient idle(port);
  WsClient silent(port);
  WsClient pinging(port);  // a ping is no hello
  EXPECT_NE(pinging.ask(R"({"type":"ping"})").find("pong"), std::string::npos);
  WsClient extension(port);
  EXPECT_NE(extension.ask(HELLO).find("welcome"), std::string::npos);
  ASSERT_TRUE(testkit::wait_until([&] {  // every session's timer is armed on accept
    std::lock_guard l(mu);
    return timers.size() == 4;
  })) << "the server armed no hello timer for some of the four sessions";
  {
    std::lock_guard l(mu);
    for (auto& expire : timers) expire();
  }
  EXPECT_EQ(idle.read_to_close(), "");
  for (WsClient* c : {&silent, &pinging}) {
    const auto end = c->try_read();
    EXPECT_TRUE(end.closed);
    EXPECT_EQ(end.close_code, 1008);  // policy violation
  }
  // The extension stays.
  EXPECT_NE(extension.ask(R"({"type":"ping"})").find("pong"), std::string::npos);
  EXPECT_EQ(flow_bridge_server::HELLO_TIMEOUT, std::chrono::seconds(10));
}

// Sends n small messages and reads nothing until they are all out.
void send_without_reading(WsClient& c, int n) {
  for (int i = 0; i < n; ++i) c.write_text("x");
}

TEST_F(FlowBridge, AClientThatReadsNothingIsNotReadFromPastTheBound) {
  constexpr std::size_t reply = 64 * 1024, bound = 256 * 1024;
  auto o = flow_bridge_server::Options{.max_queued_bytes = bound};
  o.on_message = [](const std::string&) {
    return std::optional<std::string>(std::string(reply, 'r'));
  };
  const int port = start_bridge(o);
  WsClient c(port);
  constexpr int n = 300;  // about 19 MiB of answers
  send_without_reading(c, n);
  // Every answer still arrives, in order: reading only paused.
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(c.read().size(), reply) << i;
  }
  // The server counts an answer as sent when its write completes, which may
  // come after the client has read it.
  EXPECT_TRUE(testkit::wait_until([] { return flow_bridge_server::stats().queued_bytes == 0; }))
      << "the server still counts " << flow_bridge_server::stats().queued_bytes
      << " bytes of answers as waiting after the client read them all";
  EXPECT_LE(flow_bridge_server::stats().peak_queued_bytes, bound + reply);
}

TEST_F(FlowBridge, ASessionThatEndsLetsGoOfItsAnswers) {
  auto o = flow_bridge_server::Options{.max_queued_bytes = 256 * 1024};
  o.on_message = [](const std::string&) {
    return std::optional<std::string>(std::string(64 * 1024, 'r'));
  };
  const int port = start_bridge(o);
  {
    WsClient c(port);
    send_without_reading(c, 300);
    ASSERT_TRUE(testkit::wait_until([] { return flow_bridge_server::stats().queued_bytes > 0; }))
        << "the server queued none of the answers";
    c.drop();  // leaves without reading a thing
  }
  ASSERT_TRUE(testkit::wait_until([] { return flow_bridge_server::stats().sessions == 0; }))
      << "the session outlived its dropped connection";
  EXPECT_EQ(flow_bridge_server::stats().queued_bytes, 0u);
}

TEST_F(FlowBridge, RefusesMessagesPastTheCap) {
  EXPECT_GE(flow_bridge_server::MAX_MESSAGE_BYTES, 4u * 1024u * 1024u);  // an image fits
  const int port = start_bridge(answering({.max_message_bytes = 1000}));
  WsClient c(port);
  EXPECT_EQ(c.ask(std::string(1000, 'a')), "got 1000");
  c.try_write_text(std::string(1001, 'a'));
  const auto end = c.try_read();
  EXPECT_TRUE(end.closed);
  EXPECT_EQ(end.close_code, 1009);  // message too big
}

TEST_F(FlowBridge, AnIdleSessionHoldsNoMessageBuffer) {
  const int port = start_bridge(answering());
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<WsClient>(port));
    EXPECT_EQ(clients.back()->ask(std::string(2'000'000, 'x')), "got 2000000");
  }
  // The answer goes out after the message's buffer is let go.
  EXPECT_EQ(flow_bridge_server::stats().sessions, 3);
  EXPECT_EQ(flow_bridge_server::stats().buffered_bytes, 0u);
  EXPECT_EQ(clients[0]->ask("small"), "got 5");
}

}  // namespace
