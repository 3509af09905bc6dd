/*
 * Keeps one listener running on its own thread and matches the pictures a browser extension sends
 * back with the callers waiting for them. run_batch enters a batch in the job table, sends it to
 * the greeted session and blocks. Incoming messages reach handle_message on the bridge thread,
 * which fills the batch's slots and wakes the caller. A takeover, a closed session, a time-out or
 * a stop fills the open slots with a reason instead, so a waiting caller is released either way.
 * The send lock and the jobs lock are taken one after the other, never nested, and the start lock
 * is taken before either.
 */
#include "images/flow_bridge_server.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "images/flow_bridge_server_net.h"
#include "images/image_answer.h"
#include "support/ascii.h"
#include "support/json_io.h"
#include "support/net_retry.h"
#include "support/unicode.h"

namespace flow_bridge_server {
namespace net {

void log(const std::string& line) { std::cout << "[flow bridge] " << line << std::endl; }

}  // namespace net

namespace {

using net::Connection;
using net::log;

// Origins whose pages may open the bridge. Any page in the user's browser can
// reach a loopback port, so everything else is refused.
struct AllowedOrigin {
  std::string_view text;
  bool prefix;  // true: any origin that starts with text
};
constexpr std::array<AllowedOrigin, 3> ALLOWED_ORIGINS{{
    {"chrome-extension://", true},
    {"moz-extension://", true},
    {"https://labs.google",
     false},  // the image tool's own site, where the extension's page script runs
}};
struct Running {
  std::shared_ptr<net::Listener> server;
  std::thread thread;
  int port = 0;
  // Shared with the bridge thread, which clears it once run returns, so a server that ended by
  // itself can be told from one still serving while this record exists.
  std::shared_ptr<std::atomic<bool>> alive;
};

// The message and close handlers, which run on the bridge thread, must not take this lock:
// stop_locked joins that thread while holding it, and the two would wait for each other.
std::mutex g_start_mu;  // start and stop
// Never destroyed: the bridge thread is a daemon and may still run while the
// process exits.
std::optional<Running>& g_running = *new std::optional<Running>();

// The caller holds g_start_mu, as for every use of g_running.
bool alive_locked() { return g_running && g_running->alive && *g_running->alive; }

void stop_locked();

// ---- protocol -----------------------------------------------------------

// One batch in the job table.
struct Batch {
  // The id of the session the batch was sent to; answers from another session are refused.
  std::uint64_t session = 0;
  std::vector<std::string> scene_ids;
  // Parallel to scene_ids: slot i belongs to scene_ids[i], and an empty slot means no answer yet.
  std::vector<std::optional<SceneResult>> results;
  // The number of empty slots. run_batch waits for zero, so whoever fills a slot lowers this under
  // g_jobs_mu and notifies.
  std::size_t remaining = 0;
  std::string ended;  // why unfinished scenes failed, once the batch ended early
};

// The greeted extension, under the send lock.
std::mutex g_send_mu;
// Weak, so that this entry does not keep a closed session, and the socket it owns, alive.
std::weak_ptr<Connection>& g_extension = *new std::weak_ptr<Connection>();
std::string& g_extension_name = *new std::string();

// The job table, under its own lock; run_batch waits on g_jobs_cv.
std::mutex g_jobs_mu;
std::condition_variable g_jobs_cv;
std::map<std::string, std::shared_ptr<Batch>>& g_jobs =
    *new std::map<std::string, std::shared_ptr<Batch>>();
std::uint64_t g_next_batch = 1;

std::string dump(const Json& j) { return json_io::dump(j); }

// A client's field as an answer or the log repeats it: its first ECHO_CHARS
// characters, so an answer never grows with what the client sent.
std::string echo(std::string_view field) {
  // A character takes at least one byte, so a field with no more bytes than the limit cannot
  // exceed it in characters and needs no cutting.
  if (field.size() <= ECHO_CHARS) return std::string(field);
  std::string out = unicode::prefix(field, ECHO_CHARS);
  // A field of many multi-byte characters can pass the byte test above and still come back whole;
  // the ellipsis is added only if something was cut.
  return out.size() < field.size() ? out + "…" : out;
}

// The longest reason of a scene error the user is shown, in characters.
constexpr std::size_t MAX_REASON_CHARS = 500;

std::string error_message(const std::string& text, const std::string& in_reply_to = "") {
  Json j = Json::object();
  j["type"] = "error";
  j["protocol"] = PROTOCOL_VERSION;
  j["error"] = text;
  if (!in_reply_to.empty()) j["in_reply_to"] = echo(in_reply_to);
  return dump(j);
}

// Ends every unfinished scene of the batches that match.
template <class Pred>
void end_batches_locked(Pred pred, const std::string& why) {
  // The caller holds g_jobs_mu. A batch that already has a reason is skipped, so the first reason
  // stands, and slots already answered keep their results. Batches stay in the table; run_batch
  // removes its own.
  for (auto& [id, b] : g_jobs) {
    if (!pred(*b) || !b->ended.empty()) continue;
    b->ended = why;
    for (auto& r : b->results)
      if (!r) r = SceneResult{.error = why};
    b->remaining = 0;
  }
  g_jobs_cv.notify_all();
}

// Takes g_send_mu, so it must not be called with that lock held. The answer can be out of date as
// soon as it is returned.
bool is_extension(std::uint64_t id) {
  std::lock_guard l(g_send_mu);
  auto ext = g_extension.lock();
  return ext && ext->id() == id;
}

// Settles one scene and returns nothing when the answer was taken, or an error message for the
// client. The picture is decoded before g_jobs_mu is taken, so a large one does not hold up the
// waiting callers.
std::optional<std::string> on_scene(const std::shared_ptr<Connection>& session,
                                    const json_io::Lifted& message, const std::string& type) {
  const Json& msg = message.doc;
  const std::string batch_id = json_io::get_string(msg, "batch_id");
  const std::string scene_id = json_io::get_string(msg, "scene_id");
  SceneResult result;
  if (type == "scene_result") {
    const auto member = msg.find("image_base64");
    const auto b64 = member == msg.end() ? std::nullopt : image_answer::text(message, *member);
    auto bytes = b64 && !b64->empty() ? image_answer::decode(*b64) : std::nullopt;
    if (!bytes || bytes->empty()) {
      // Unusable data still counts as the scene's answer: the slot is filled with this error, the
      // client gets no error message back, and a second attempt is refused as answered already.
      result.error = "The browser extension sent image data that is not base64.";
    } else {
      result.image = std::move(*bytes);
      result.mime_type = json_io::get_string(msg, "mime_type");
    }
  } else {
    std::string why = unicode::prefix(json_io::get_string(msg, "error"), MAX_REASON_CHARS);
    if (why.empty()) why = "no reason given";
    result.error = "The browser extension couldn't make this image: " + why;
  }
  std::lock_guard l(g_jobs_mu);
  auto it = g_jobs.find(batch_id);
  // A batch sent to another session is reported as unknown, just like one that has timed out and
  // left the table.
  if (it == g_jobs.end() || it->second->session != session->id())
    return error_message("Unknown batch \"" + echo(batch_id) + "\".", type);
  Batch& b = *it->second;
  const auto pos = std::find(b.scene_ids.begin(), b.scene_ids.end(), scene_id);
  if (pos == b.scene_ids.end())
    return error_message(
        "Unknown scene \"" + echo(scene_id) + "\" in batch \"" + echo(batch_id) + "\".", type);
  auto& slot = b.results[static_cast<std::size_t>(pos - b.scene_ids.begin())];
  // Also met by an answer that comes after the batch ended early but before run_batch removed it,
  // since ending fills the open slots. Without this check the count would drop twice for one
  // scene.
  if (slot) return error_message("Scene \"" + echo(scene_id) + "\" was answered already.", type);
  slot = std::move(result);
  if (b.remaining) --b.remaining;
  g_jobs_cv.notify_all();
  return std::nullopt;
}

}  // namespace

// Called from a session's read loop; the returned text is queued as the reply, and nothing means
// no reply. Ping and hello are handled before the check for a greeted session, the other types
// after it.
std::optional<std::string> net::handle_message(const std::shared_ptr<Connection>& session,
                                               std::string_view data, bool text) {
  if (!text) return error_message("Binary messages are not part of the protocol; send JSON text.");
  // A scene's picture stays where it was received, until it is decoded.
  const std::optional<json_io::Lifted> parsed = image_answer::read(data, {"image_base64"});
  if (!parsed || !parsed->doc.is_object())
    return error_message("The message is not a JSON object.");
  const Json& msg = parsed->doc;
  const std::string type = json_io::get_string(msg, "type");
  if (type.empty()) return error_message("The message has no \"type\".");
  // A ping does not count as a greeting, so the hello time-out keeps running.
  if (type == "ping") return dump(Json{{"type", "pong"}, {"protocol", PROTOCOL_VERSION}});
  if (type == "hello") {
    const auto it = msg.find("protocol");
    // A hello without a version is taken as the current one; for one that is present, -1 is the
    // fallback, which fails the comparison below.
    const std::int64_t version =
        it == msg.end() ? PROTOCOL_VERSION : json_io::get_int(msg, "protocol", -1);
    if (version != PROTOCOL_VERSION)
      return error_message("This program speaks bridge protocol " +
                               std::to_string(PROTOCOL_VERSION) + ", not " +
                               (it != msg.end() ? echo(it->dump()) : std::string("?")) +
                               ". Update the browser extension or the program.",
                           "hello");
    std::string name = echo(json_io::get_string(msg, "client"));
    if (name.empty()) name = "browser extension";
    // Zero can stand for no previous session because session ids start at 1.
    std::uint64_t previous = 0;
    {
      std::lock_guard l(g_send_mu);
      // A repeated hello on the same session has the same id, so it leaves previous at zero and
      // its running batches go on.
      if (auto old = g_extension.lock(); old && old->id() != session->id()) previous = old->id();
      g_extension = session;
      g_extension_name = name;
    }
    if (previous) {
      // A new extension page took over: batches sent to the old one never return.
      std::lock_guard l(g_jobs_mu);
      end_batches_locked([&](const Batch& b) { return b.session == previous; },
                         "The browser extension reconnected before it finished this image.");
    }
    // Cancels the hello timer and keeps the session from being evicted when the connection limit
    // is reached.
    session->greeted();
    log("extension connected: " + name);
    return dump(Json{{"type", "welcome"},
                     {"protocol", PROTOCOL_VERSION},
                     {"server", "torvane"},
                     {"max_message_bytes", MAX_MESSAGE_BYTES}});
  }
  // This also turns away a session that greeted earlier but has since been replaced by a newer
  // one.
  if (!is_extension(session->id()))
    return error_message("Say hello first: send {\"type\": \"hello\", \"protocol\": " +
                             std::to_string(PROTOCOL_VERSION) + "}.",
                         type);
  if (type == "scene_result" || type == "scene_error") return on_scene(session, *parsed, type);
  if (type == "batch_done") {
    const std::string batch_id = json_io::get_string(msg, "batch_id");
    std::lock_guard l(g_jobs_mu);
    auto it = g_jobs.find(batch_id);
    if (it == g_jobs.end() || it->second->session != session->id())
      return error_message("Unknown batch \"" + echo(batch_id) + "\".", type);
    // Matches this one batch by address. If all its scenes were answered there is no open slot and
    // the results stay as they are.
    end_batches_locked([&](const Batch& b) { return &b == it->second.get(); },
                       "The browser extension finished the batch without this image.");
    return std::nullopt;
  }
  return error_message("Unknown message type \"" + echo(type) + "\".", type);
}

// Runs once for a session that finishes. A replaced session's id no longer matches g_extension, so
// its closing leaves the newer extension connected.
void net::session_closed(std::uint64_t id) {
  bool was_extension = false;
  {
    std::lock_guard l(g_send_mu);
    auto ext = g_extension.lock();
    if (ext && ext->id() == id) {
      g_extension.reset();
      was_extension = true;
    }
  }
  if (was_extension) log("extension disconnected");
  std::lock_guard l(g_jobs_mu);
  end_batches_locked([&](const Batch& b) { return b.session == id; },
                     "The browser extension disconnected before it finished this image.");
}

namespace {

// The caller holds g_start_mu. The order matters: the loop is told to stop, its thread is joined,
// and only then is the server released. Stopping the loop does not report the sessions as closed,
// so the extension and the open batches are cleared here; otherwise run_batch would wait out its
// whole time-out.
void stop_locked() {
  if (!g_running) return;
  g_running->server->stop();
  if (g_running->thread.joinable()) g_running->thread.join();
  g_running.reset();
  {
    std::lock_guard l(g_send_mu);
    g_extension.reset();
  }
  std::lock_guard l(g_jobs_mu);
  end_batches_locked([](const Batch&) { return true; }, "The Flow bridge stopped.");
}

}  // namespace

bool origin_allowed(const std::string& origin) {
  for (const auto& allowed : ALLOWED_ORIGINS) {
    if (allowed.prefix ? origin.starts_with(allowed.text) && origin.size() > allowed.text.size()
                       : origin == allowed.text)
      return true;
  }
  return false;
}

int start(int port, const Options& options) {
  // A port outside the valid range, such as 0 or 70000, is replaced by the default, and the
  // returned value tells the caller which port was used.
  if (port < 1 || port > 65535) port = DEFAULT_PORT;
  std::lock_guard lock(g_start_mu);
  if (alive_locked()) {
    // A server already running on this port is kept with the options it was started with.
    if (g_running->port == port) return port;
    stop_locked();
  } else if (g_running) {
    // The server ended by itself, but its thread is still joinable and must be joined before the
    // record is replaced: destroying or overwriting a joinable std::thread terminates the process.
    stop_locked();
  }

  struct Report {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> error;
  };
  // Shared, not on the stack, because after a time-out this function leaves while the thread may
  // still be about to report.
  auto report = std::make_shared<Report>();
  auto server = net::make_listener(port, options);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  std::thread t([server, report, alive] {
    pthread_setname_np(pthread_self(), "FlowBridgeServer");
    server->run([report](std::optional<std::string> err) {
      std::lock_guard l(report->mu);
      report->error = std::move(err);
      report->done = true;
      report->cv.notify_all();
    });
    *alive = false;
  });

  std::unique_lock l(report->mu);
  // The predicate covers a report made before the wait began, whose notification would otherwise
  // be missed.
  const bool reported = report->cv.wait_for(l, std::chrono::duration<double>(READY_TIMEOUT_SECONDS),
                                            [&] { return report->done; });
  if (!reported) {
    // The thread is left to finish on its own; it serves nothing we rely on.
    g_running = Running{server, std::move(t), port, alive};
    throw FlowBridgeError("Flow bridge server on port " + std::to_string(port) +
                          " did not start in time.");
  }
  if (report->error) {
    // A reported error means run is returning, so the join is short; it must come before t goes
    // out of scope.
    t.join();
    const std::string text = *report->error;
    if (ascii::lower(text).find("address already in use") != std::string::npos ||
        text.find("10048") != std::string::npos) {
      log("port " + std::to_string(port) + " is already in use; the bridge is served elsewhere");
      // Returns normally but leaves g_running empty, so run_batch in this process then fails with
      // its message about another program holding the port.
      return port;
    }
    throw FlowBridgeError("Couldn't start the Flow bridge on port " + std::to_string(port) + ": " +
                          text);
  }
  g_running = Running{server, std::move(t), port, alive};
  log("listening on 127.0.0.1:" + std::to_string(port));
  return port;
}

void stop() {
  std::lock_guard lock(g_start_mu);
  stop_locked();
}

// Holding the start lock keeps the server from being released while its counters are read. With no
// live server the result is a default Stats.
Stats stats() {
  std::lock_guard lock(g_start_mu);
  if (!alive_locked()) return {};
  Stats s = g_running->server->stats();
  s.port = g_running->port;
  return s;
}

}  // namespace flow_bridge_server

namespace flow_bridge_server {

// Blocks until every scene is settled and returns one result per scene, in the order given.
// Trouble before sending throws; trouble afterwards is put in the error of the scenes concerned.
// It must not be called on the bridge thread, which has to stay free to receive the answers.
std::vector<SceneResult> run_batch(const std::vector<Scene>& scenes, const BatchOptions& options) {
  if (scenes.empty()) return {};
  if (scenes.size() > MAX_SCENES)
    throw FlowBridgeError("A batch holds at most " + std::to_string(MAX_SCENES) + " images.");
  auto batch = std::make_shared<Batch>();
  batch->results.resize(scenes.size());
  batch->remaining = scenes.size();
  std::string batch_id;
  std::weak_ptr<Connection> to;
  {
    // Under the start lock the server, and so every session's event loop,
    // outlives the sends below; no session is kept past it.
    std::lock_guard start_lock(g_start_mu);
    if (!alive_locked())
      throw FlowBridgeError(
          "The Flow bridge isn't running in this program (another program may hold its port). "
          "Restart Torvane, or set another Flow bridge port in Settings and in the extension.");
    std::shared_ptr<Connection> ext;
    {
      std::lock_guard l(g_send_mu);
      ext = g_extension.lock();
    }
    if (!ext)
      throw FlowBridgeError("No browser extension is connected to the Flow bridge on port " +
                            std::to_string(g_running->port) +
                            ". Open Google Flow in your browser with the Torvane extension "
                            "switched on, then try again.");
    to = ext;
    batch->session = ext->id();
    {
      std::lock_guard l(g_jobs_mu);
      // The first batch is "b1" with scenes "b1-s1", "b1-s2" and so on. Numbers are not reused
      // while the process runs, so a late answer cannot land in a newer batch.
      batch_id = "b" + std::to_string(g_next_batch++);
      for (std::size_t i = 0; i < scenes.size(); ++i)
        batch->scene_ids.push_back(batch_id + "-s" + std::to_string(i + 1));
      // Entered before the send, since the first answer could otherwise arrive while its batch is
      // still unknown.
      g_jobs[batch_id] = batch;
    }
    Json msg = Json::object();
    msg["type"] = "generate_batch";
    msg["protocol"] = PROTOCOL_VERSION;
    msg["batch_id"] = batch_id;
    Json list = Json::array();
    for (std::size_t i = 0; i < scenes.size(); ++i)
      list.push_back({{"scene_id", batch->scene_ids[i]},
                      {"prompt", scenes[i].prompt},
                      {"aspect_ratio", scenes[i].aspect_ratio},
                      {"is_featured", scenes[i].is_featured}});
    msg["scenes"] = std::move(list);
    // Only posts the message to the session's executor; a session that has closed by then drops it
    // silently.
    ext->send(json_io::dump(msg));
  }
  // A session that closed before the batch was in the table never ends it.
  if (!is_extension(batch->session)) {
    std::lock_guard l(g_jobs_mu);
    end_batches_locked([&](const Batch& b) { return &b == batch.get(); },
                       "The browser extension disconnected before it finished this image.");
  }

  bool done = false;
  {
    std::unique_lock l(g_jobs_mu);
    // A negative time-out is treated as zero, which checks once and does not wait.
    done = g_jobs_cv.wait_for(l, std::chrono::duration<double>(std::max(0.0, options.timeout)),
                              [&] { return batch->remaining == 0; });
    // Only the open slots get this reason: if three of four scenes have arrived, those three are
    // returned as pictures and the fourth as an error.
    if (!done)
      end_batches_locked([&](const Batch& b) { return &b == batch.get(); },
                         "The browser extension did not return this image within " +
                             net_retry::format_seconds(options.timeout) + " seconds.");
    // Once the entry is gone no handler can reach the batch, which is why its results can be read
    // below without the lock.
    g_jobs.erase(batch_id);
  }
  // Only a time-out needs a cancel: in the other cases the scenes were all answered, or the
  // extension finished, left, was replaced or the bridge stopped. The start lock and the alive
  // check are needed again because the server may have been stopped during the wait.
  if (!done) {
    std::lock_guard start_lock(g_start_mu);
    if (alive_locked())
      if (auto ext = to.lock())
        ext->send(json_io::dump(Json{
            {"type", "cancel_batch"}, {"protocol", PROTOCOL_VERSION}, {"batch_id", batch_id}}));
  }
  std::vector<SceneResult> out;
  for (auto& r : batch->results)
    out.push_back(r ? std::move(*r) : SceneResult{.error = batch->ended});
  return out;
}

}  // namespace flow_bridge_server
