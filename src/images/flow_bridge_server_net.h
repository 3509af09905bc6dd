#pragma once
// What the bridge's own sources share; not part of its interface. The
// protocol (flow_bridge_server.cpp) sees a connection only as a Connection,
// so it compiles without the networking headers; the Asio and Beast code is
// in flow_bridge_accept.cpp (the acceptor) and the session's sources (see
// flow_bridge_session.h).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "images/flow_bridge_server.h"

namespace flow_bridge_server::net {

// The figures every session and the acceptor keep up to date; read from any
// thread through stats().
struct Counters {
  std::atomic<int> sessions{0};
  std::atomic<std::size_t> buffered_bytes{0};
  std::atomic<std::uint64_t> accept_errors{0};
  std::atomic<std::size_t> queued_bytes{0};
  std::atomic<std::size_t> peak_queued_bytes{0};
};

// One open WebSocket session as the protocol sees it.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual std::uint64_t id() const = 0;
  // Queues a text message for the session; callable from any thread.
  virtual void send(std::string message) = 0;
  // The session said a valid hello: its hello time-out ends. Called on the
  // bridge thread by the protocol.
  virtual void greeted() = 0;
};

// The protocol's side of a session, called on the bridge thread with the
// message where the session received it (a scene's picture is decoded from
// there).
std::optional<std::string> handle_message(const std::shared_ptr<Connection>& from,
                                          std::string_view data, bool text);
void session_closed(std::uint64_t id);

void log(const std::string& line);

// The loopback acceptor and its event loop.
class Listener {
 public:
  virtual ~Listener() = default;
  // Runs on the bridge thread: binds, reports ready (or the failure), serves.
  virtual void run(const std::function<void(std::optional<std::string>)>& report) = 0;
  // Callable from any thread; run() returns soon after.
  virtual void stop() = 0;
  virtual Stats stats() const = 0;
};
std::shared_ptr<Listener> make_listener(int port, Options options);

}  // namespace flow_bridge_server::net
