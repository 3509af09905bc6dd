#pragma once
// The local WebSocket bridge that the browser extension connects to. It runs
// on the loopback interface only, on its own thread "FlowBridgeServer" with
// its own event loop. It speaks the versioned JSON protocol written down in
// flow_bridge_protocol.md beside this file: the extension greets, receives
// image-generation batches and returns one result or error per scene.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "images/image_error.h"
#include "support/config_manager.h"

namespace flow_bridge_server {

inline constexpr int DEFAULT_PORT = config_manager::DEFAULT_BRIDGE_PORT;
inline constexpr double READY_TIMEOUT_SECONDS = 8.0;

// The one real peer is the browser extension, so a handful of connections is
// plenty; anything past it is closed on accept.
inline constexpr int MAX_SESSIONS = 4;
// The largest message the protocol carries: one scene's image, base64-encoded.
inline constexpr std::size_t MAX_MESSAGE_BYTES = 16u * 1024u * 1024u;
// The answers one session may have waiting to be sent. While a client does
// not read and its answers pass this, its next message is not read either, so
// a session holds at most this, one answer and one message.
inline constexpr std::size_t MAX_QUEUED_BYTES = 1u * 1024u * 1024u;
// A session that has not said a valid hello by then is closed (the close code
// "policy error"). At the session limit a new connection closes the oldest
// session that has not said hello instead of being refused, so clients that
// never greet cannot keep the extension out.
inline constexpr std::chrono::seconds HELLO_TIMEOUT{10};
// What an error answer repeats of a client's field, at most (in characters).
inline constexpr std::size_t ECHO_CHARS = 64;

struct FlowBridgeError : image_error::ImageError {
  using ImageError::ImageError;
};

struct Options {
  // A connection whose WebSocket handshake has not finished by then is closed.
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};
  // The wait before accepting again after a failed accept (for instance while
  // the process is at its file-descriptor limit).
  std::chrono::milliseconds accept_retry_delay{std::chrono::milliseconds(250)};
  // Connections served at once, those still in their handshake included.
  int max_sessions = MAX_SESSIONS;
  // A bigger message ends its session with the close code "message too big".
  std::size_t max_message_bytes = MAX_MESSAGE_BYTES;
  // Answers waiting to be sent past which a session's reading pauses.
  std::size_t max_queued_bytes = MAX_QUEUED_BYTES;
  // From the connection's accept to its valid hello.
  std::chrono::milliseconds hello_timeout{HELLO_TIMEOUT};
  // Replaces the hello timer: called on the bridge thread for every new
  // session with the function that ends it unless it has said hello by then
  // (callable from any thread, any number of times).
  std::function<void(std::function<void()> expire)> hello_timer;
  // Replaces the protocol: called on the bridge thread with each text
  // message; a returned text is sent back to the same session.
  std::function<std::optional<std::string>(const std::string&)> on_message;
};

// What the live server holds, for diagnostics and tests.
struct Stats {
  int sessions = 0;                   // connections open, handshakes included
  std::size_t buffered_bytes = 0;     // message buffer capacity held by idle sessions
  std::uint64_t accept_errors = 0;    // failed accepts since the start
  std::size_t queued_bytes = 0;       // answers waiting to be sent, every session
  std::size_t peak_queued_bytes = 0;  // the most one session had waiting, since the start
  int port = 0;                       // the port it listens on
};

// Makes sure the bridge serves on `port` (a number that is no port, 0, -1 or
// 70000, means DEFAULT_PORT, as the settings read it) and returns
// the port served. Waits on the calling thread until the server thread
// reports ready, at most READY_TIMEOUT_SECONDS. A port already in use is no
// error: nothing starts in this process and the port is returned. When the
// bridge already serves `port`, it keeps running with its options.
// Throws FlowBridgeError when the server does not start.
int start(int port = DEFAULT_PORT, const Options& options = {});

// Stops the server thread when one runs (used on restart and by tests).
void stop();

// The live server's figures; all zero when none runs.
Stats stats();

// ---- image jobs ---------------------------------------------------------

// The protocol version this program speaks.
inline constexpr int PROTOCOL_VERSION = 1;
// A batch that has not come back by then is given up.
inline constexpr double DEFAULT_BATCH_TIMEOUT = 300;
inline constexpr std::size_t MAX_SCENES = 50;

struct Scene {
  std::string prompt;
  std::string aspect_ratio = "16:9";
  bool is_featured = false;
};

// One scene's outcome: the decoded image bytes, or an error sentence.
struct SceneResult {
  std::string image;
  std::string mime_type;
  std::string error;
  bool ok() const { return error.empty(); }
};

struct BatchOptions {
  double timeout = DEFAULT_BATCH_TIMEOUT;  // seconds for the whole batch
};

// Sends the scenes to the greeted extension as one batch and waits until
// every scene has come back, the extension disconnects, or the time-out
// passes; returns one result per scene, in order (unfinished scenes carry an
// error). Throws FlowBridgeError when the batch cannot be sent at all: the
// bridge does not run in this process, or no extension is connected.
std::vector<SceneResult> run_batch(const std::vector<Scene>& scenes,
                                   const BatchOptions& options = {});

// The origins whose WebSocket upgrades are accepted: browser-extension pages
// and the image tool's own site; a request without an Origin (a local client)
// is accepted too. Every refusal is logged with its Origin.
bool origin_allowed(const std::string& origin);

}  // namespace flow_bridge_server
