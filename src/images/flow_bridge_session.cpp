// A bridge session's upgrade request: its reading with a deadline, its checks,
// and the plain HTTP refusal of one that fails them.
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

void Session::run() {
  arm_hello_timer();
  deadline_ = std::chrono::steady_clock::now() + options_->handshake_timeout;
  ws_.next_layer().expires_at(deadline_);
  bhttp::async_read(ws_.next_layer(), buffer_, parser_,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (!ec) self->on_request();
                    });
}

void Session::on_request() {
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
  accept_upgrade();
}

void Session::refuse(bhttp::status status, const std::string& text) {
  auto res = std::make_shared<bhttp::response<bhttp::string_body>>(status, parser_.get().version());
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

}  // namespace flow_bridge_server::net
