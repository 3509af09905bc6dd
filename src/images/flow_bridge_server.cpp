#include "images/flow_bridge_server.h"

#include <pthread.h>

#include <utility>  // Boost 1.74 asio needs std::exchange declared first under C++20

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace flow_bridge_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Origins whose pages may open the bridge. Any page in the user's browser can
// reach a loopback port, so everything else is refused.
struct AllowedOrigin {
  std::string_view text;
  bool prefix;  // true: any origin that starts with text
};
constexpr std::array<AllowedOrigin, 3> ALLOWED_ORIGINS{{
    {"chrome-extension://", true},
    {"moz-extension://", true},
    {"https://labs.google",
     false},  // the image tool's own site, where the extension's page script runs
}};

void log(const std::string& line) { std::cout << "[flow bridge] " << line << std::endl; }

// One WebSocket connection: the handshake with its Origin check, then a read
// loop. The image messages are handled by the image back-ends.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket socket) : ws_(std::move(socket)) {}

  void run() {
    bhttp::async_read(ws_.next_layer(), buffer_, request_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (!ec) self->on_request();
                      });
  }

 private:
  void on_request() {
    if (!websocket::is_upgrade(request_)) {
      refuse(bhttp::status::bad_request, "This port serves the Torvane browser-extension bridge.");
      return;
    }
    const auto it = request_.find(bhttp::field::origin);
    const std::string origin = it == request_.end() ? "" : std::string(it->value());
    if (it != request_.end() && !origin_allowed(origin)) {
      log("refused a connection from Origin " + (origin.empty() ? std::string("(empty)") : origin));
      refuse(bhttp::status::forbidden, "Origin not allowed.");
      return;
    }
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read_next();
    });
  }

  void refuse(bhttp::status status, const std::string& text) {
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(status, request_.version());
    res->set(bhttp::field::content_type, "text/plain");
    res->keep_alive(false);
    res->body() = text;
    res->prepare_payload();
    bhttp::async_write(
        ws_.next_layer(), *res, [self = shared_from_this(), res](beast::error_code, std::size_t) {
          beast::error_code ignored;
          self->ws_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
  }

  void read_next() {
    ws_.async_read(message_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;  // closed or failed: the session ends
      self->message_.consume(self->message_.size());
      self->read_next();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  bhttp::request<bhttp::string_body> request_;
  beast::flat_buffer message_;
};

class Server {
 public:
  explicit Server(int port) : port_(port) {}

  // Runs on the bridge thread: binds, reports ready (or the failure), serves.
  void run(const std::function<void(std::optional<std::string>)>& report) {
    try {
      tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_));
      acceptor_.open(ep.protocol());
      acceptor_.set_option(asio::socket_base::reuse_address(true));
      acceptor_.bind(ep);
      acceptor_.listen(asio::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
      report(std::string(e.what()));
      return;
    }
    accept_next();
    report(std::nullopt);
    ioc_.run();
  }

  void stop() {
    asio::post(ioc_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      ioc_.stop();
    });
  }

 private:
  void accept_next() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      std::make_shared<Session>(std::move(s))->run();
      accept_next();
    });
  }

  int port_;
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
};

struct Running {
  std::shared_ptr<Server> server;
  std::thread thread;
  int port = 0;
  std::shared_ptr<std::atomic<bool>> alive;
};

std::mutex g_start_mu;  // start and stop
// Never destroyed: the bridge thread is a daemon and may still run while the
// process exits.
std::optional<Running>& g_running = *new std::optional<Running>();

bool alive_locked() { return g_running && g_running->alive && *g_running->alive; }

void stop_locked() {
  if (!g_running) return;
  g_running->server->stop();
  if (g_running->thread.joinable()) g_running->thread.join();
  g_running.reset();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

bool origin_allowed(const std::string& origin) {
  for (const auto& allowed : ALLOWED_ORIGINS) {
    if (allowed.prefix ? origin.rfind(allowed.text, 0) == 0 && origin.size() > allowed.text.size()
                       : origin == allowed.text)
      return true;
  }
  return false;
}

int start(int port) {
  if (port <= 0) port = DEFAULT_PORT;
  std::lock_guard lock(g_start_mu);
  if (alive_locked()) {
    if (g_running->port == port) return port;
    stop_locked();
  } else if (g_running) {
    stop_locked();
  }

  struct Report {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> error;
  };
  auto report = std::make_shared<Report>();
  auto server = std::make_shared<Server>(port);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  std::thread t([server, report, alive] {
    pthread_setname_np(pthread_self(), "FlowBridgeServer");
    server->run([report](std::optional<std::string> err) {
      std::lock_guard l(report->mu);
      report->error = std::move(err);
      report->done = true;
      report->cv.notify_all();
    });
    *alive = false;
  });

  std::unique_lock l(report->mu);
  const bool reported = report->cv.wait_for(l, std::chrono::duration<double>(READY_TIMEOUT_SECONDS),
                                            [&] { return report->done; });
  if (!reported) {
    // The thread is left to finish on its own; it serves nothing we rely on.
    g_running = Running{server, std::move(t), port, alive};
    throw FlowBridgeError("Flow bridge server on port " + std::to_string(port) +
                          " did not start in time.");
  }
  if (report->error) {
    t.join();
    const std::string text = *report->error;
    if (lower(text).find("address already in use") != std::string::npos ||
        text.find("10048") != std::string::npos) {
      log("port " + std::to_string(port) + " is already in use; the bridge is served elsewhere");
      return port;
    }
    throw FlowBridgeError("Couldn't start the Flow bridge on port " + std::to_string(port) + ": " +
                          text);
  }
  g_running = Running{server, std::move(t), port, alive};
  log("listening on 127.0.0.1:" + std::to_string(port));
  return port;
}

void stop() {
  std::lock_guard lock(g_start_mu);
  stop_locked();
}

bool is_running() {
  std::lock_guard lock(g_start_mu);
  return alive_locked();
}

int serving_port() {
  std::lock_guard lock(g_start_mu);
  return alive_locked() ? g_running->port : 0;
}

}  // namespace flow_bridge_server
