#include "images/flow_bridge_server.h"

#include <pthread.h>

#include <utility>  // Boost 1.74 asio needs std::exchange declared first under C++20

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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

// The figures every session and the acceptor keep up to date; read from any
// thread through stats().
struct Counters {
  std::atomic<int> sessions{0};
  std::atomic<std::size_t> buffered_bytes{0};
  std::atomic<std::uint64_t> accept_errors{0};
};

// One WebSocket connection: the handshake with its Origin check and its
// deadline, then a loop of reading one message, handing it over and sending
// the answer, if any.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const Options> options,
          std::shared_ptr<Counters> counters)
      : ws_(std::move(socket)), options_(std::move(options)), counters_(std::move(counters)) {
    ++counters_->sessions;
  }
  ~Session() {
    counters_->buffered_bytes -= held_;
    --counters_->sessions;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void run() {
    deadline_ = std::chrono::steady_clock::now() + options_->handshake_timeout;
    ws_.next_layer().expires_at(deadline_);
    bhttp::async_read(ws_.next_layer(), buffer_, parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (!ec) self->on_request();
                      });
  }

 private:
  void on_request() {
    const auto& request = parser_.get();
    if (!websocket::is_upgrade(request)) {
      refuse(bhttp::status::bad_request, "This port serves the Torvane browser-extension bridge.");
      return;
    }
    const auto it = request.find(bhttp::field::origin);
    const std::string origin = it == request.end() ? "" : std::string(it->value());
    if (it != request.end() && !origin_allowed(origin)) {
      log("refused a connection from Origin " + (origin.empty() ? std::string("(empty)") : origin));
      refuse(bhttp::status::forbidden, "Origin not allowed.");
      return;
    }
    // The WebSocket stream keeps its own timers from here on; the rest of
    // the handshake gets what is left of the deadline.
    ws_.next_layer().expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = std::max<std::chrono::steady_clock::duration>(
        deadline_ - std::chrono::steady_clock::now(), std::chrono::milliseconds(1));
    ws_.set_option(timeouts);
    ws_.read_message_max(options_->max_message_bytes);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->buffer_ = beast::flat_buffer{};
      self->read_next();
    });
  }

  void refuse(bhttp::status status, const std::string& text) {
    auto res =
        std::make_shared<bhttp::response<bhttp::string_body>>(status, parser_.get().version());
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
      if (ec) return;  // closed, failed or too big: the session ends
      self->on_message();
    });
  }

  void on_message() {
    const bool text = ws_.got_text();
    std::string data = beast::buffers_to_string(message_.data());
    // An idle session keeps no buffer: one large message must not pin its
    // size for the rest of the connection.
    message_ = beast::flat_buffer{};
    hold(message_.capacity());
    std::optional<std::string> reply;
    if (text && options_->on_message) {
      try {
        reply = options_->on_message(data);
      } catch (const std::exception& e) {
        log(std::string("a message handler failed: ") + e.what());
      }
    }
    if (!reply) {
      read_next();
      return;
    }
    reply_ = std::move(*reply);
    ws_.text(true);
    ws_.async_write(asio::buffer(reply_),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->reply_ = std::string();
                      if (!ec) self->read_next();
                    });
  }

  // Keeps the shared figure of buffered bytes in step with this session.
  void hold(std::size_t bytes) {
    counters_->buffered_bytes += bytes;
    counters_->buffered_bytes -= held_;
    held_ = bytes;
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<const Options> options_;
  std::shared_ptr<Counters> counters_;
  std::chrono::steady_clock::time_point deadline_;
  beast::flat_buffer buffer_;
  bhttp::request_parser<bhttp::empty_body> parser_;
  beast::flat_buffer message_;
  std::string reply_;
  std::size_t held_ = 0;
};

class Server {
 public:
  Server(int port, Options options)
      : port_(port), options_(std::make_shared<const Options>(std::move(options))) {}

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
      retry_.cancel();
      ioc_.stop();
    });
  }

  Stats stats() const {
    return Stats{counters_->sessions.load(), counters_->buffered_bytes.load(),
                 counters_->accept_errors.load()};
  }

 private:
  void accept_next() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
      if (!acceptor_.is_open()) return;  // stopped
      if (ec) {
        // Often the process is out of file descriptors; the connection
        // waits in the backlog and the next try may well succeed.
        ++counters_->accept_errors;
        log("accept failed (" + ec.message() + "); trying again");
        retry_.expires_after(options_->accept_retry_delay);
        retry_.async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec && acceptor_.is_open()) accept_next();
        });
        return;
      }
      if (counters_->sessions.load() >= options_->max_sessions) {
        log("refused a connection: " + std::to_string(options_->max_sessions) +
            " connections are open already");
        beast::error_code ignored;
        s.shutdown(tcp::socket::shutdown_both, ignored);
        s.close(ignored);
      } else {
        std::make_shared<Session>(std::move(s), options_, counters_)->run();
      }
      accept_next();
    });
  }

  int port_;
  std::shared_ptr<const Options> options_;
  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  asio::steady_timer retry_{ioc_};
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

int start(int port, const Options& options) {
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
  auto server = std::make_shared<Server>(port, options);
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

Stats stats() {
  std::lock_guard lock(g_start_mu);
  return alive_locked() ? g_running->server->stats() : Stats{};
}

}  // namespace flow_bridge_server
