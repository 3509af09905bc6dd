#pragma once
// One WebSocket session of the bridge (see flow_bridge_server_net.h). Its
// upgrade request is read (and refused) in flow_bridge_session.cpp, accepted
// in flow_bridge_upgrade.cpp, timed out in flow_bridge_hello.cpp, and its
// message loop is in flow_bridge_messages.cpp, so that no one source
// instantiates all of Beast's composed operations.
#include <utility>  // Boost 1.74 asio needs std::exchange declared first under C++20

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "images/flow_bridge_server_net.h"

namespace flow_bridge_server::net {

// The handshake with its Origin check and its deadline, then a loop of
// reading one message, handing it over and sending the answer, if any. The
// answers waiting to be sent are bounded: past Options::max_queued_bytes the
// next message is read only once they have drained. A session that has not
// said hello by its hello time-out is closed.
class Session : public Connection, public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Options> options,
          std::shared_ptr<Counters> counters);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::uint64_t id() const override { return id_; }
  void send(std::string message) override;
  void greeted() override;
  // Reads the upgrade request; the session keeps itself alive from here on.
  void run();
  // Closes a session that has not said hello, at once, to make room for a
  // new connection; false when it has greeted or is ending already.
  bool evict();

 private:
  void on_request();
  // Answers an upgrade request that passed its checks with the WebSocket accept.
  void accept_upgrade();
  void refuse(boost::beast::http::status status, const std::string& text);
  void read_next();
  void write_next();
  void on_message();
  // Adds an answer to the outbox and starts writing.
  void queue(std::string message);
  void count_queued(std::size_t added, std::size_t removed);
  void arm_hello_timer();
  void on_hello_expired();
  // Closes the socket: every pending operation ends.
  void drop();
  // The session's end: the protocol is told, the outbox let go.
  void finish();
  // Keeps the shared figure of buffered bytes in step with this session.
  void hold(std::size_t bytes);

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  std::shared_ptr<const Options> options_;
  std::shared_ptr<Counters> counters_;
  std::chrono::steady_clock::time_point deadline_;
  boost::beast::flat_buffer buffer_;
  boost::beast::http::request_parser<boost::beast::http::empty_body> parser_;
  boost::beast::flat_buffer message_;
  boost::asio::steady_timer hello_timer_;
  std::deque<std::string> outbox_;  // touched only on the session's strand
  std::size_t queued_ = 0;          // bytes in outbox_
  bool writing_ = false;
  bool closed_ = false;
  bool accepted_ = false;  // the WebSocket handshake finished
  bool paused_ = false;    // reading waits for the outbox to drain
  bool large_ = false;     // held a large message or outbox at some point
  std::atomic<bool> greeted_{false};
  std::atomic<bool> ending_{false};
  std::size_t held_ = 0;
  const std::uint64_t id_;
};

}  // namespace flow_bridge_server::net
