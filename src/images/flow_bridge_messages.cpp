// A bridge session's message loop: reading, handing over, writing back.
#include "images/flow_bridge_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <exception>
#include <optional>

namespace flow_bridge_server::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

std::atomic<std::uint64_t> g_next_session{1};

}  // namespace

Session::Session(asio::ip::tcp::socket socket, std::shared_ptr<const Options> options,
                 std::shared_ptr<Counters> counters)
    : ws_(std::move(socket)),
      options_(std::move(options)),
      counters_(std::move(counters)),
      id_(g_next_session++) {
  ++counters_->sessions;
}

Session::~Session() {
  counters_->buffered_bytes -= held_;
  --counters_->sessions;
}

void Session::send(std::string message) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(message)]() mutable {
    if (self->closed_) return;
    self->outbox_.push_back(std::move(m));
    if (!self->writing_) self->write_next();
  });
}

void Session::read_next() {
  ws_.async_read(message_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {  // closed, failed or too big: the session ends
      self->closed_ = true;
      self->outbox_.clear();
      session_closed(self->id_);
      return;
    }
    self->on_message();
  });
}

void Session::write_next() {
  if (outbox_.empty() || closed_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  ws_.text(true);
  ws_.async_write(asio::buffer(outbox_.front()),
                  [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (!self->outbox_.empty()) self->outbox_.pop_front();
                    if (ec) {
                      self->writing_ = false;
                      self->outbox_.clear();
                      return;
                    }
                    self->write_next();
                  });
}

void Session::on_message() {
  const bool text = ws_.got_text();
  std::string data = beast::buffers_to_string(message_.data());
  // An idle session keeps no buffer: one large message must not pin its
  // size for the rest of the connection.
  message_ = beast::flat_buffer{};
  hold(message_.capacity());
  std::optional<std::string> reply;
  try {
    if (options_->on_message) {
      if (text) reply = options_->on_message(data);
    } else {
      reply = handle_message(shared_from_this(), data, text);
    }
  } catch (const std::exception& e) {
    log(std::string("a message handler failed: ") + e.what());
  }
  if (reply) {
    outbox_.push_back(std::move(*reply));
    if (!writing_) write_next();
  }
  read_next();
}

void Session::hold(std::size_t bytes) {
  counters_->buffered_bytes += bytes;
  counters_->buffered_bytes -= held_;
  held_ = bytes;
}

}  // namespace flow_bridge_server::net
