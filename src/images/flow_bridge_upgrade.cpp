// A bridge session's WebSocket accept, kept apart from the reading of the
// upgrade request and from the hello time-out, since each of Beast's composed
// operations is long to compile.
#include "images/flow_bridge_session.h"

#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>

namespace flow_bridge_server::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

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

}  // namespace flow_bridge_server::net
