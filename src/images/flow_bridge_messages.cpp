// A bridge session's message loop: reading, handing over, writing back, and
// the bound on the answers waiting to be sent.
#include "images/flow_bridge_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <exception>
#include <optional>
#include <string_view>

#include "support/platform.h"

namespace flow_bridge_server::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

std::atomic<std::uint64_t> g_next_session{1};

// A session that held this much gives the freed memory back when it ends.
constexpr std::size_t LARGE_BYTES = 1u << 20;

}  // namespace

Session::Session(asio::ip::tcp::socket socket, std::shared_ptr<const Options> options,
                 std::shared_ptr<Counters> counters)
    : ws_(std::move(socket)),
      options_(std::move(options)),
      counters_(std::move(counters)),
      hello_timer_(ws_.get_executor()),
      id_(g_next_session++) {
  ++counters_->sessions;
}

Session::~Session() {
  counters_->buffered_bytes -= held_;
  counters_->queued_bytes -= queued_;
  --counters_->sessions;
  if (large_) {
    outbox_ = {};
    message_ = beast::flat_buffer{};
    platform::release_free_memory();
  }
}

void Session::send(std::string message) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(message)]() mutable {
    if (self->closed_) return;
    self->queue(std::move(m));
  });
}

void Session::count_queued(std::size_t added, std::size_t removed) {
  queued_ += added;
  queued_ -= removed;
  counters_->queued_bytes += added;
  counters_->queued_bytes -= removed;
  if (queued_ >= LARGE_BYTES) large_ = true;
  std::size_t peak = counters_->peak_queued_bytes.load();
  while (queued_ > peak && !counters_->peak_queued_bytes.compare_exchange_weak(peak, queued_)) {}
}

void Session::queue(std::string message) {
  count_queued(message.size(), 0);
  outbox_.push_back(std::move(message));
  if (!writing_) write_next();
}

void Session::read_next() {
  ws_.async_read(message_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {  // closed, failed or too big: the session ends
      self->finish();
      return;
    }
    self->on_message();
  });
}

void Session::finish() {
  if (closed_) return;
  closed_ = true;
  ending_ = true;
  hello_timer_.cancel();
  // The message being written stays until its write has ended; a write that
  // cannot finish (the client reads nothing) ends with the socket.
  std::size_t kept = 0;
  if (writing_ && !outbox_.empty()) {
    outbox_.erase(outbox_.begin() + 1, outbox_.end());
    kept = outbox_.front().size();
    drop();
  } else {
    outbox_ = {};
  }
  count_queued(0, queued_ - kept);
  session_closed(id_);
}

void Session::drop() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

void Session::write_next() {
  if (outbox_.empty() || closed_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  ws_.text(true);
  ws_.async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec,
                                                                             std::size_t) {
    if (!self->outbox_.empty()) {
      self->count_queued(0, self->outbox_.front().size());
      self->outbox_.pop_front();
    }
    if (ec) {
      self->writing_ = false;
      self->count_queued(0, self->queued_);
      self->outbox_ = {};
      // A paused session has no read that would see the end.
      if (self->paused_) self->finish();
      return;
    }
    if (self->paused_ && !self->closed_ && self->queued_ <= self->options_->max_queued_bytes) {
      self->paused_ = false;
      self->read_next();
    }
    self->write_next();
  });
}

void Session::on_message() {
  const bool text = ws_.got_text();
  // The message is handed over where it was received; a scene's picture is
  // decoded from there.
  const std::string_view data(static_cast<const char*>(message_.data().data()),
                              message_.data().size());
  if (data.size() >= LARGE_BYTES) large_ = true;
  std::optional<std::string> reply;
  try {
    if (options_->on_message) {
      if (text) reply = options_->on_message(std::string(data));
    } else {
      reply = handle_message(shared_from_this(), data, text);
    }
  } catch (const std::exception& e) {
    log(std::string("a message handler failed: ") + e.what());
  }
  // An idle session keeps no buffer: one large message must not pin its
  // size for the rest of the connection.
  message_ = beast::flat_buffer{};
  hold(message_.capacity());
  if (closed_) return;
  if (reply) queue(std::move(*reply));
  // A client that does not read its answers is not read from either.
  if (queued_ > options_->max_queued_bytes) {
    paused_ = true;
    return;
  }
  read_next();
}

void Session::hold(std::size_t bytes) {
  counters_->buffered_bytes += bytes;
  counters_->buffered_bytes -= held_;
  held_ = bytes;
}

}  // namespace flow_bridge_server::net
