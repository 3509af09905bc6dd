#pragma once
// The local WebSocket bridge that the browser extension connects to. It runs
// on the loopback interface only, on its own thread "FlowBridgeServer" with
// its own event loop. The image messages come with the image back-ends.
#include <string>

#include "support/errors.h"

namespace flow_bridge_server {

inline constexpr int DEFAULT_PORT = 8765;
inline constexpr double READY_TIMEOUT_SECONDS = 8.0;

struct FlowBridgeError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// Makes sure the bridge serves on `port` (0 means DEFAULT_PORT) and returns
// the port served. Waits on the calling thread until the server thread
// reports ready, at most READY_TIMEOUT_SECONDS. A port already in use is no
// error: nothing starts in this process and the port is returned.
// Throws FlowBridgeError when the server does not start.
int start(int port = DEFAULT_PORT);

// Stops the server thread when one runs (used on restart and by tests).
void stop();

// True while the server thread is alive.
bool is_running();
// The port the live server listens on, or 0.
int serving_port();

// The origins whose WebSocket upgrades are accepted: browser-extension pages
// and the image tool's own site; a request without an Origin (a local client)
// is accepted too. Every refusal is logged with its Origin.
bool origin_allowed(const std::string& origin);

}  // namespace flow_bridge_server
