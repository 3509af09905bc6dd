// A bridge session's WebSocket accept, kept apart from the reading of the
// upgrade request, since each of Beast's composed operations is long to
// compile.
#include "images/flow_bridge_session.h"

#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>

namespace flow_bridge_server::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

}  // namespace

void Session::accept_upgrade() {
  // The WebSocket stream keeps its own timers from here on; the rest of
  // the handshake gets what is left of the deadline.
  ws_.next_layer().expires_never();
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.handshake_timeout = std::max<std::chrono::steady_clock::duration>(
      deadline_ - std::chrono::steady_clock::now(), std::chrono::milliseconds(1));
  ws_.set_option(timeouts);
  ws_.read_message_max(options_->max_message_bytes);
  ws_.async_accept(parser_.get(), [self = shared_from_this()](beast::error_code ec) {
    if (ec || self->ending_) return;
    self->accepted_ = true;
    self->buffer_ = beast::flat_buffer{};
    self->read_next();
  });
}

void Session::arm_hello_timer() {
  std::weak_ptr<Session> weak = weak_from_this();
  if (options_->hello_timer) {
    options_->hello_timer([weak] {
      if (auto self = weak.lock())
        asio::post(self->ws_.get_executor(), [self] { self->on_hello_expired(); });
    });
    return;
  }
  hello_timer_.expires_after(options_->hello_timeout);
  hello_timer_.async_wait([weak](beast::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_hello_expired();
  });
}

void Session::greeted() {
  greeted_ = true;
  hello_timer_.cancel();
}

void Session::on_hello_expired() {
  if (greeted_ || closed_ || ending_.exchange(true)) return;
  log("closed a connection that said no hello within the time-out");
  if (!accepted_ || writing_) {
    // No WebSocket yet, or answers the client does not read: no close frame
    // would get through.
    drop();
    return;
  }
  ws_.async_close(
      websocket::close_reason(websocket::close_code::policy_error, "no hello within the time-out"),
      [self = shared_from_this()](beast::error_code) { self->drop(); });
}

bool Session::evict() {
  if (greeted_ || ending_.exchange(true)) return false;
  asio::post(ws_.get_executor(), [self = shared_from_this()] {
    log("closed a connection that said no hello, to make room for a new one");
    self->drop();
  });
  return true;
}

}  // namespace flow_bridge_server::net
