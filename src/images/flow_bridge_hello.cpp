// A bridge session's hello time-out and eviction, with the WebSocket close
// they may send (apart from the accept: see flow_bridge_upgrade.cpp).
#include "images/flow_bridge_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

namespace flow_bridge_server::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

}  // namespace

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
