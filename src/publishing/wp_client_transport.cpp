// The WordPress client's transport: one attempt of a request through the
// curl command-line tool (run by absolute path with an argument vector; every
// header reaches it through a config on its standard input, the body and the
// answer through files in a private folder of this transfer), else through
// libcurl (support/http).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "publishing/wp_client_transport.h"
#include "support/ascii.h"
#include "support/digest.h"
#include "support/net_retry.h"
#include "support/platform.h"
#include "support/settings_value.h"

namespace wp_client {
namespace {

namespace fs = std::filesystem;

// Raised when curl ran and the transfer failed; retried like any transport failure.
struct CurlFailure : net_retry::RetryableError {
  CurlFailure(int code, const std::string& message)
      : net_retry::RetryableError(message), exit_code(code) {}
  int exit_code;
};

// curl could not be started at all: the request goes through libcurl instead.
struct CurlUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string config_quote(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string path_text(const fs::path& p) { return p.string(); }

// A private folder for one transfer's files, removed when it goes out of scope.
class TransferDir {
 public:
  TransferDir() {
    const fs::path base = platform::temp_dir();
    for (int i = 0; i < 20; ++i) {
      fs::path candidate = base / ("torvane-wp-" + digest::random_hex(8));
      std::error_code ec;
      if (fs::create_directory(candidate, ec)) {
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
        path_ = candidate;
        return;
      }
    }
    throw CurlUnavailable("could not create a temporary folder for curl");
  }
  ~TransferDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TransferDir(const TransferDir&) = delete;
  TransferDir& operator=(const TransferDir&) = delete;
  fs::path file(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool write_file(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// The headers of the last answer in a curl header dump (redirects and
// "100 Continue" answers come first).
http::Headers parse_header_dump(const std::string& dump) {
  http::Headers out;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) http::add_header_line(out, line);
  return out;
}

#ifndef _WIN32

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

// Writes everything to a pipe whose reader may have gone away, without the
// process being killed by SIGPIPE.
void write_all_nosigpipe(int fd, std::string_view data) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  bool broke = false;
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      broke = errno == EPIPE;
      break;
    }
    off += static_cast<std::size_t>(n);
  }
  if (broke) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      const timespec zero{0, 0};
      sigtimedwait(&block, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Runs curl with the config on its standard input; returns its exit code and
// what it printed on standard output.
std::pair<int, std::string> run_curl(const fs::path& curl, const std::string& config) {
  Fd in_r, in_w, out_r, out_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w)) {
    throw CurlUnavailable("could not create pipes for curl");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const std::string prog = curl.string();
  // -q (first) keeps curl from reading the user's .curlrc; everything else,
  // the headers included, is in the config read from standard input.
  std::array<const char*, 5> argv{prog.c_str(), "-q", "-K", "-", nullptr};
  pid_t pid = 0;
  const int rc =
      posix_spawn(&pid, prog.c_str(), &fa, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw CurlUnavailable(std::string("could not start curl: ") + std::strerror(rc));
  in_r.reset();
  out_w.reset();
  write_all_nosigpipe(in_w.fd, config);
  in_w.reset();
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out_r.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(status)) return {WEXITSTATUS(status), out};
  return {-1, out};
}

#else  // _WIN32

// The tool is not started on this platform (no process layer for it yet):
// requests go through libcurl.
std::pair<int, std::string> run_curl(const fs::path&, const std::string&) {
  throw CurlUnavailable("the curl tool is not used on this platform");
}

#endif  // _WIN32

// curl exit codes of failures that happen before any byte of the request
// reached the server (no name, no connection, no TLS session).
bool curl_code_never_sent(int code) {
  switch (code) {
    case 1:   // unsupported protocol
    case 3:   // malformed URL
    case 5:   // proxy name
    case 6:   // host name
    case 7:   // no connection
    case 35:  // TLS handshake
    case 51:
    case 58:
    case 59:
    case 60:  // certificate
    case 77:
    case 83:
    case 90:
    case 91: return true;
    default: return false;
  }
}

std::string curl_error_text(int code, const std::string& stderr_text) {
  std::string line(ascii::trim(stderr_text));
  if (const auto nl = line.rfind('\n'); nl != std::string::npos) line = line.substr(nl + 1);
  if (line.empty()) line = "curl exited with code " + std::to_string(code);
  return line;
}

Response send_with_curl(const fs::path& curl, const std::string& method, const std::string& url,
                        const http::Headers& headers, const std::string& body, double timeout,
                        const std::string& ca_bundle) {
  TransferDir dir;
  const fs::path body_file = dir.file("body");
  const fs::path out_file = dir.file("out");
  const fs::path head_file = dir.file("head");
  const fs::path err_file = dir.file("err");
  const bool has_body = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (has_body && !write_file(body_file, body))
    throw CurlUnavailable("could not write the request body");

  std::string cfg;
  cfg += "stderr = " + config_quote(path_text(err_file)) + "\n";
  cfg += "url = " + config_quote(url) + "\n";
  cfg += "globoff\n";
  if (method == "HEAD") {
    cfg += "head\n";
  } else if (method != "GET" && !(method == "POST" && has_body)) {
    cfg += "request = " + config_quote(method) + "\n";
  }
  bool has_expect = false;
  for (const auto& [k, v] : headers) {
    if (ascii::iequals(k, "Expect")) has_expect = true;
    cfg += "header = " + config_quote(k + ": " + v) + "\n";
  }
  if (!has_expect) cfg += "header = \"Expect:\"\n";
  if (has_body) cfg += "data-binary = " + config_quote("@" + path_text(body_file)) + "\n";
  cfg += "proto = \"=http,https\"\n";
  cfg += "proto-redir = \"=http,https\"\n";
  cfg += "location\n";
  cfg += "max-redirs = 30\n";
  cfg += "connect-timeout = 10\n";
  if (timeout > 0) cfg += "max-time = " + net_retry::format_seconds(timeout) + "\n";
  if (!ca_bundle.empty()) cfg += "cacert = " + config_quote(ca_bundle) + "\n";
  cfg += "silent\nshow-error\n";
  cfg += "output = " + config_quote(path_text(out_file)) + "\n";
  cfg += "dump-header = " + config_quote(path_text(head_file)) + "\n";
  cfg += "write-out = \"%{http_code}\"\n";

  auto [code, printed] = run_curl(curl, cfg);
  // 2: curl could not start up (an option this build lacks), 4: a feature
  // not built in, 127: not runnable. libcurl does the request instead.
  if (code == 2 || code == 4 || code == 127 || code < 0) {
    throw CurlUnavailable("curl did not run (exit " + std::to_string(code) + ")");
  }
  if (code != 0)
    throw CurlFailure(code, mask_url_password(curl_error_text(code, read_file(err_file)), url));
  const std::string_view status_text = ascii::trim(printed);
  const long status = static_cast<long>(
      std::clamp<std::int64_t>(settings_value::whole(status_text).value_or(0), 0, 999));
  if (status <= 0)
    throw CurlFailure(0, "curl printed no HTTP status for " + http::strip_query(shown_url(url)));
  Response r;
  r.status = status;
  r.body = read_file(out_file);
  r.headers = parse_header_dump(read_file(head_file));
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// One attempt, through the chosen transport

namespace transport {

Response send_once(const std::string& method, const std::string& url, const Headers& headers,
                   const std::string& body, double timeout) {
  const ClientSettings s = settings();
  http::Headers list(headers.begin(), headers.end());
  if (s.transport != Transport::Library) {
    std::optional<fs::path> curl;
    if (!s.curl_path.empty()) {
      curl = s.curl_path;
    } else {
      curl = find_curl();
    }
    if (curl) {
      try {
        return send_with_curl(*curl, method, url, list, body, timeout, s.ca_bundle);
      } catch (const CurlUnavailable&) {
        // The tool is there but cannot run: fall through to libcurl.
      }
    }
  }
  http::Request req;
  req.method = method;
  req.url = url;
  req.headers = std::move(list);
  req.body = body;
  req.timeout = timeout;
  req.ca_bundle = s.ca_bundle;
  http::Response hr;
  try {
    hr = http::send(req);
  } catch (const http::TransportError& e) {
    // Its text names the address; a password written into it stays out of
    // the retry log lines and the final message.
    const std::string masked = mask_url_password(e.what(), url);
    if (masked == e.what()) throw;
    throw http::TransportError(e.kind, masked);
  }
  Response r;
  r.status = hr.status;
  r.body = std::move(hr.body);
  r.headers = std::move(hr.headers);
  return r;
}

bool may_have_arrived(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CurlFailure& e) {
    return !curl_code_never_sent(e.exit_code);
  } catch (const http::TransportError& e) {
    switch (e.kind) {
      case http::FailureKind::NameResolution:
      case http::FailureKind::ConnectTimeout:
      case http::FailureKind::ProxyError:
      case http::FailureKind::SSLError:
      case http::FailureKind::InvalidURL:
      case http::FailureKind::InvalidHeader: return false;
      default: return true;
    }
  } catch (...) {
    return true;
  }
}

}  // namespace transport

std::optional<std::filesystem::path> find_curl() {
#ifdef _WIN32
  return std::nullopt;
#else
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      const fs::path candidate = fs::path(std::string(dir)) / "curl";
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  return std::nullopt;
#endif
}

}  // namespace wp_client
