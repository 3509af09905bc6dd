#pragma once
// A blocking WebSocket client on loopback for the bridge's tests. Beast and
// Asio are compiled only in ws_test_client.cpp: the tests that use this
// header do not parse or instantiate the WebSocket library themselves.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "images/flow_bridge_server.h"

namespace ws_test {

// A port on 127.0.0.1 that was free a moment ago.
int free_port();

// Starts the bridge on a port that was free a moment ago and returns it.
// Another process can take the port between the pick and the bind (tests run
// side by side, and every outgoing connection takes a port from the same
// range): the bridge then serves nothing in this process, so another port is
// picked. Throws when no pick was left free.
int start_bridge(const flow_bridge_server::Options& options = {});

// Holds a listening socket on a free port of 127.0.0.1 while it lives.
class TakenPort {
 public:
  TakenPort();
  ~TakenPort();
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a read ends with when it does not bring a message.
struct ReadResult {
  std::optional<std::string> message;  // set when a message arrived
  bool closed = false;                 // the server closed the WebSocket
  int close_code = 0;                  // the code it closed with
};

// The server answered the upgrade request with something else than the
// WebSocket accept.
struct UpgradeRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Client {
 public:
  // Connects and upgrades, sending the given Origin (none when empty). A
  // refused connection throws std::system_error, a refused upgrade
  // UpgradeRefused.
  explicit Client(int port, const std::string& origin = "");
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one text or binary message; throws std::system_error on failure.
  void write_text(const std::string& text);
  void write_binary(const std::string& bytes);
  // False when the message could not be sent.
  bool try_write_text(const std::string& text);
  // The next message; throws std::system_error when none arrives.
  std::string read();
  // The next message, or how the connection ended; never throws.
  ReadResult try_read();
  // Sends one text message and reads the answer.
  std::string ask(const std::string& text);
  // Closes the WebSocket with the given code: close() throws on failure,
  // close_quietly() does not.
  void close(int code = 1000);
  void close_quietly(int code = 1000);
  // Closes the TCP connection without a WebSocket close.
  void drop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ws_test
