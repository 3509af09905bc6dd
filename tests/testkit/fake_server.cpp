// A small HTTP/1.1 server on 127.0.0.1 for tests. It is written on plain
// sockets rather than on a server library so that a script can also drop a
// connection without answering, or answer late, exactly when it wants to.
#include "fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/http.h"

namespace testkit {
namespace {

// Compares ASCII text without regard to case. The casts to unsigned char matter because tolower is
// undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips blanks and tabs at both ends, and a stray carriage return at the end. Text made only of
// blanks gives an empty string, since both loops stop where the two indexes meet.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

}  // namespace

// The first header with a matching name wins, so a repeated header's later values are visible only
// in the headers list.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return "";
}

// Walks the raw query one pair at a time and returns the first match. A key without "=" and a key
// that is absent both give an empty string, so callers cannot tell them apart.
std::string RecordedRequest::param(const std::string& name) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view kv = q.substr(0, amp);
    auto eq = kv.find('=');
    std::string key = http::url_decode(kv.substr(0, eq));
    for (auto& c : key)
      if (c == '+') c = ' ';
    if (key == name) {
      std::string v = eq == std::string_view::npos ? "" : std::string(kv.substr(eq + 1));
      // Plus signs become spaces before the percent decoding, so an escaped plus (%2B) is not
      // mistaken for a space: "a+b%2Bc" gives "a b+c".
      for (auto& c : v)
        if (c == '+') c = ' ';
      return http::url_decode(v);
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return "";
}

Json RecordedRequest::json() const { return Json::parse(body); }

// Leaves content_type at its default, application/json.
Reply Reply::json(const Json& j, int status) {
  Reply r;
  r.status = status;
  r.body = j.dump();
  return r;
}

Reply Reply::text(std::string body, int status, std::string type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

// State shared by the accepting thread, one thread per connection and the test's own thread. The
// mutex guards the workers, the log and both route tables. The listening socket and port are set
// before the accepting thread starts, and the stop flag is atomic because the polling loops read
// it without the lock.
struct FakeServer::Impl {
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mu;
  std::vector<std::thread> workers;
  std::vector<RecordedRequest> log;
  // A route answers from its handler when it has one, otherwise from the sequence, with next as
  // the position in it.
  struct Route {
    std::vector<Reply> seq;
    size_t next = 0;
    Handler handler;
  };
  std::map<std::string, Route> exact;  // "METHOD path"
  std::vector<std::tuple<std::string, std::string, Handler>> prefixes;

  // Picks the answer for a request: exact routes first, then prefixes in the order they were
  // added, then a 404. The method "*" is a wildcard for prefixes only.
  Reply dispatch(const RecordedRequest& req) {
    std::unique_lock lock(mu);
    auto it = exact.find(req.method + " " + req.path);
    if (it != exact.end()) {
      Route& r = it->second;
      if (r.handler) {
        // The handler is copied under the lock and run without it. It may therefore block, or call
        // back into the server, without holding up other connections, and replacing the route
        // meanwhile does not destroy the function being run.
        Handler h = r.handler;
        lock.unlock();
        return h(req);
      }
      if (r.seq.empty()) return Reply::text("no reply scripted", 500);
      // With two replies next goes 0, 1, 2 and the index goes 0, 1, 1, so the last reply repeats.
      // An empty sequence must be caught first, because size() - 1 would wrap around.
      Reply out = r.seq[std::min(r.next, r.seq.size() - 1)];
      if (r.next < r.seq.size()) ++r.next;
      return out;
    }
    for (const auto& [m, prefix, h] : prefixes) {
      if ((m == req.method || m == "*") && req.path.rfind(prefix, 0) == 0) {
        Handler copy = h;
        lock.unlock();
        return copy(req);
      }
    }
    return Reply::json(Json{{"code", "not_found"}, {"message", "No route " + req.path}}, 404);
  }

  // Reads until the headers and the body are complete; false on a closed socket.
  // recv that gives up when the server stops, so no client can hold it open.
  ssize_t recv_some(int fd, char* buf, size_t len) {
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      // Wakes every 20 ms to look at the stop flag. A zero result is only a timeout and goes round
      // again; callers treat both -1 and a closed connection's 0 as the end of the request.
      int r = ::poll(&p, 1, 20);
      if (r < 0) return -1;
      if (r > 0) return ::recv(fd, buf, len, 0);
    }
    return -1;
  }

  bool read_request(int fd, RecordedRequest& out) {
    std::string buf;
    char tmp[16384];
    size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
      ssize_t n = recv_some(fd, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
      // A TLS handshake on this plain server: hang up, as a server that
      // speaks no TLS would.
      if (static_cast<unsigned char>(buf[0]) == 0x16) return false;
      header_end = buf.find("\r\n\r\n");
      // Gives up on a client whose bytes pass 64 MiB (64 << 20) by the time the headers are looked
      // for.
      if (buf.size() > (64u << 20)) return false;
    }
    std::string_view head(buf.data(), header_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
    // between them, split into path "/a" and query "x=1". A line with fewer than two spaces is
    // refused.
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return false;
    out.method = std::string(request_line.substr(0, sp1));
    std::string target(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    auto q = target.find('?');
    out.path = target.substr(0, q);
    out.query = q == std::string::npos ? "" : target.substr(q + 1);
    size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto e = head.find("\r\n", pos);
      // The last header line has no line break of its own, because head stops before the blank
      // line's marker.
      if (e == std::string_view::npos) e = head.size();
      std::string_view l = head.substr(pos, e - pos);
      auto colon = l.find(':');
      if (colon != std::string_view::npos)
        out.headers.emplace_back(trim(l.substr(0, colon)), trim(l.substr(colon + 1)));
      pos = e + 2;
    }
    // A read can bring the start of the body along with the headers; those bytes must be kept, as
    // the socket will not deliver them again.
    std::string rest = buf.substr(header_end + 4);
    auto read_more = [&]() -> bool {
      ssize_t n = recv_some(fd, tmp, sizeof tmp);
      if (n <= 0) return false;
      rest.append(tmp, static_cast<size_t>(n));
      return true;
    };
    if (iequals(out.header("Transfer-Encoding"), "chunked")) {
      std::string body;
      size_t p = 0;
      // Each chunk is a hexadecimal length line, the data and a line break. For
      // "5\r\nhello\r\n0\r\n\r\n" the data starts at p = 3, p then moves to 3 + 5 + 2 = 10, and
      // the zero length read there ends the body.
      for (;;) {
        size_t crlf;
        while ((crlf = rest.find("\r\n", p)) == std::string::npos)
          if (!read_more()) return false;
        size_t len = std::stoul(rest.substr(p, crlf - p), nullptr, 16);
        p = crlf + 2;
        // The extra 2 covers the line break after the data, so p never moves past what has been
        // received.
        while (rest.size() < p + len + 2)
          if (!read_more()) return false;
        if (len == 0) break;
        body.append(rest, p, len);
        p += len + 2;
      }
      out.body = std::move(body);
    } else {
      // Without a Content-Length the body is taken as empty instead of waiting for the client to
      // close.
      size_t want = 0;
      std::string cl = out.header("Content-Length");
      if (!cl.empty()) want = std::stoul(cl);
      while (rest.size() < want)
        if (!read_more()) return false;
      out.body = rest.substr(0, want);
    }
    return true;
  }

  // Handles one connection from start to close on its own thread. A request that could not be read
  // in full is neither recorded nor answered.
  void serve(int fd) {
    RecordedRequest req;
    if (!read_request(fd, req)) {
      ::close(fd);
      return;
    }
    {
      // Recorded before the answer is worked out, so a test can count a request whose handler is
      // still waiting or whose connection will be dropped.
      std::lock_guard lock(mu);
      log.push_back(req);
    }
    Reply reply;
    // An exception leaving a thread's function would end the whole test process, so a handler's
    // failure is sent to the client as a 500 with its message.
    try {
      reply = dispatch(req);
    } catch (const std::exception& e) {
      reply = Reply::text(std::string("handler failed: ") + e.what(), 500);
    }
    // Sleeps in 5 ms steps so that a long delay does not hold up the destructor. The delay is
    // rounded up to a step: 12 ms takes three sleeps.
    for (int waited = 0; waited < reply.delay_ms && !stopping; waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (reply.drop || stopping) {
      linger lg{1, 0};  // reset the connection instead of closing it politely
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      ::close(fd);
      return;
    }
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    bool has_type = false;
    for (const auto& [k, v] : reply.headers) {
      // A Content-Type among the scripted headers replaces the reply's own content_type, so that
      // two are not sent.
      has_type = has_type || iequals(k, "Content-Type");
      out += k + ": " + v + "\r\n";
    }
    if (!has_type && !reply.content_type.empty())
      out += "Content-Type: " + reply.content_type + "\r\n";
    // The length describes the body even for HEAD, where the body itself is left out. Each
    // connection carries one request, which the close header tells the client.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (req.method != "HEAD") out += reply.body;
    size_t sent = 0;
    while (sent < out.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
      // already gone into an error return instead of a SIGPIPE that would kill the process.
      ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listen_fd, POLLIN, 0};
      // The 10 ms limit lets the loop notice the stop flag when no client connects.
      int r = ::poll(&p, 1, 10);
      if (r <= 0) continue;
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      // Finished threads stay in the list until the destructor joins them.
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>()) {
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (impl_->listen_fd < 0) throw std::runtime_error("fake server: socket failed");
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one it chose.
  addr.sin_port = 0;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0)
    throw std::runtime_error("fake server: bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  // Started last, since the thread uses the listening socket. Clients may connect as soon as the
  // constructor returns.
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

// The order matters: with the flag set and the accepting thread joined, no new worker can appear
// and nobody polls the socket when it is closed. A handler that is blocked must be released by the
// test, or the joins below wait for it.
FakeServer::~FakeServer() {
  impl_->stopping = true;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listen_fd);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    // The threads are moved out so the joins run without the lock, which a worker may still need
    // to record or dispatch its request.
    workers.swap(impl_->workers);
  }
  for (auto& t : workers)
    if (t.joinable()) t.join();
}

int FakeServer::port() const { return impl_->port; }
std::string FakeServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

// Scripting the same method and path again replaces the earlier route and starts its sequence from
// the beginning. The lock makes this possible while requests are being served.
void FakeServer::on(const std::string& method, const std::string& path,
                    std::vector<Reply> sequence) {
  std::lock_guard lock(impl_->mu);
  impl_->exact[method + " " + path] = Impl::Route{std::move(sequence), 0, {}};
}

void FakeServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->exact[method + " " + path] = Impl::Route{{}, 0, std::move(handler)};
}

void FakeServer::on_prefix(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->prefixes.emplace_back(method, prefix, std::move(handler));
}

// Returns a copy, so the result stays valid while workers go on adding to the log.
std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<RecordedRequest> FakeServer::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t FakeServer::count(const std::string& path) const { return requests(path).size(); }

// Forgets only the recorded requests; routes and their positions in a sequence stay as they are.
void FakeServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

int closed_port() {
  // Binds a port and never listens on it: connections to it are refused. The
  // socket stays bound for the rest of the process, so no server of another
  // test running beside this one can take the port in the meantime.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace testkit
