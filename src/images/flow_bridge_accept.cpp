// The bridge's loopback acceptor and event loop: it starts one session per
// connection, up to the limit, and keeps accepting after a failed accept.
#include <utility>  // Boost 1.74 asio needs std::exchange declared first under C++20

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "images/flow_bridge_session.h"

namespace flow_bridge_server::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

class Server : public Listener {
 public:
  Server(int port, Options options)
      : port_(port), options_(std::make_shared<const Options>(std::move(options))) {}

  void run(const std::function<void(std::optional<std::string>)>& report) override {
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

  void stop() override {
    asio::post(ioc_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
      retry_.cancel();
      ioc_.stop();
    });
  }

  Stats stats() const override {
    return Stats{counters_->sessions.load(), counters_->buffered_bytes.load(),
                 counters_->accept_errors.load(), counters_->queued_bytes.load(),
                 counters_->peak_queued_bytes.load()};
  }

 private:
  void accept_next() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](error_code ec, tcp::socket s) {
      if (!acceptor_.is_open()) return;  // stopped
      if (ec) {
        // Often the process is out of file descriptors; the connection
        // waits in the backlog and the next try may well succeed.
        ++counters_->accept_errors;
        log("accept failed (" + ec.message() + "); trying again");
        retry_.expires_after(options_->accept_retry_delay);
        retry_.async_wait([this](error_code wait_ec) {
          if (!wait_ec && acceptor_.is_open()) accept_next();
        });
        return;
      }
      if (counters_->sessions.load() >= options_->max_sessions && !make_room()) {
        log("refused a connection: " + std::to_string(options_->max_sessions) +
            " connections are open already");
        error_code ignored;
        s.shutdown(tcp::socket::shutdown_both, ignored);
        s.close(ignored);
      } else {
        auto session = std::make_shared<Session>(std::move(s), options_, counters_);
        sessions_.push_back(session);
        session->run();
      }
      accept_next();
    });
  }

  // At the limit, the oldest session that has not said hello gives way: the
  // extension greets at once, so a new connection may well be it, while
  // clients that never greet cannot hold every place. False when every
  // session has greeted.
  bool make_room() {
    std::erase_if(sessions_, [](const std::weak_ptr<Session>& w) { return w.expired(); });
    for (const auto& w : sessions_)
      if (auto s = w.lock(); s && s->evict()) return true;
    return false;
  }

  int port_;
  std::shared_ptr<const Options> options_;
  std::vector<std::weak_ptr<Session>> sessions_;  // oldest first, touched by accept only
  std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  asio::steady_timer retry_{ioc_};
};

}  // namespace

std::shared_ptr<Listener> make_listener(int port, Options options) {
  return std::make_shared<Server>(port, std::move(options));
}

}  // namespace flow_bridge_server::net
