#include "ws_test_client.h"

#include <utility>  // Boost 1.74 asio needs std::exchange declared first under C++20

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include <system_error>

namespace ws_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The number is filed under generic_category, so what it meant in its own category is kept by the
// message text alone.
[[noreturn]] void fail(const beast::error_code& ec) {
  throw std::system_error(ec.value(), std::generic_category(), ec.message());
}

tcp::endpoint loopback(int port) {
  return tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
}

}  // namespace

struct TakenPort::Impl {
  asio::io_context ioc;
  // Port 0 makes the system pick a free port, and this constructor binds and listens at once. The
  // acceptor uses ioc, so ioc must stay declared first.
  tcp::acceptor acceptor{ioc, loopback(0)};
};

TakenPort::TakenPort() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
TakenPort::~TakenPort() = default;
int TakenPort::port() const { return impl_->acceptor.local_endpoint().port(); }

// The temporary gives the port up before the caller receives the number.
int free_port() { return TakenPort().port(); }

int start_bridge(const flow_bridge_server::Options& options) {
  constexpr int PICKS = 100;
  for (int pick = 0; pick < PICKS; ++pick) {
    const int port = free_port();
    // A different port is no lost race, so picking again is not tried.
    if (flow_bridge_server::start(port, options) != port)
      throw std::runtime_error("the bridge serves another port than the one asked for");
    if (flow_bridge_server::stats().port == port) return port;
  }
  throw std::runtime_error("every port picked for the bridge was taken before it could bind");
}

struct Client::Impl {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
};

Client::Client(int port, const std::string& origin) : impl_(std::make_unique<Impl>()) {
  beast::error_code ec;
  impl_->ws.next_layer().connect(loopback(port), ec);
  if (ec) fail(ec);
  // Must precede the handshake, whose request it edits. The origin is captured by copy because the
  // stream keeps the decorator after the constructor returns.
  impl_->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (!origin.empty()) req.set(beast::http::field::origin, origin);
  }));
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
  if (ec) throw UpgradeRefused(ec.message());
}

Client::~Client() = default;

void Client::write_text(const std::string& text) {
  if (!try_write_text(text)) throw std::system_error(std::make_error_code(std::errc::io_error));
}

bool Client::try_write_text(const std::string& text) {
  beast::error_code ec;
  // The mode stays set on the stream, so both kinds of write choose theirs each time.
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text), ec);
  return !ec;
}

void Client::write_binary(const std::string& bytes) {
  beast::error_code ec;
  impl_->ws.binary(true);
  impl_->ws.write(asio::buffer(bytes), ec);
  if (ec) fail(ec);
}

std::string Client::read() {
  beast::flat_buffer buf;
  beast::error_code ec;
  impl_->ws.read(buf, ec);
  if (ec) fail(ec);
  return beast::buffers_to_string(buf.data());
}

ReadResult Client::try_read() {
  beast::flat_buffer buf;
  beast::error_code ec;
  impl_->ws.read(buf, ec);
  // Left with neither a message nor closed set when the connection fails without a WebSocket
  // close.
  ReadResult r;
  if (!ec) {
    r.message = beast::buffers_to_string(buf.data());
  } else if (ec == websocket::error::closed) {
    r.closed = true;
    r.close_code = impl_->ws.reason().code;
  }
  return r;
}

std::string Client::ask(const std::string& text) {
  write_text(text);
  return read();
}

void Client::close(int code) {
  beast::error_code ec;
  impl_->ws.close(static_cast<websocket::close_code>(code), ec);
  if (ec) fail(ec);
}

void Client::close_quietly(int code) {
  beast::error_code ec;
  impl_->ws.close(static_cast<websocket::close_code>(code), ec);
}

void Client::drop() {
  beast::error_code ignored;
  // Closes the socket beneath the WebSocket, so no close frame is sent.
  impl_->ws.next_layer().close(ignored);
}

}  // namespace ws_test
