#pragma once
// Local fake HTTP servers for tests: bound to 127.0.0.1 on a free port,
// answering per route from a script, recording every request.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/json_io.h"

namespace testkit {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without "?"
  std::string body;
  HeaderList headers;                                 // as sent, in order
  std::string header(const std::string& name) const;  // case-insensitive, "" when absent
  std::string param(const std::string& name) const;   // a decoded query parameter
  Json json() const;  // body parsed (member order kept); throws when not JSON
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  HeaderList headers;
  int delay_ms = 0;   // answer after this long (for time-out tests)
  bool drop = false;  // close the connection without answering

  static Reply json(const Json& j, int status = 200);
  static Reply text(std::string body, int status = 200, std::string type = "text/plain");
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Replies in turn for method + exact path; the last one repeats.
  void on(const std::string& method, const std::string& path, std::vector<Reply> sequence);
  void on(const std::string& method, const std::string& path, Handler handler);
  // Any path with this prefix (checked after exact routes).
  void on_prefix(const std::string& method, const std::string& prefix, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& path) const;
  std::size_t count(const std::string& path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that refuses connections for the rest of the process:
// it stays bound, and nothing listens there.
int closed_port();

}  // namespace testkit
