/*
 * Sends each HTTP request over a curl handle of its own and returns the answer or throws a
 * TransportError. send and download both run perform, which gives curl's callbacks one Transfer:
 * they read the limits from it and record why they stopped, and perform consults those flags
 * before curl's error code when it names the failure. A destination policy is asked as each socket
 * is opened, so it sees the numeric address and not the host name. Requests share only curl's
 * one-time start and the default certificate path, which has a mutex. The remaining functions
 * build and clean the text of requests and errors.
 */
#include "support/http.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "support/unicode.h"
#include "support/worker.h"

#include "support/ascii.h"

namespace http {
namespace {

std::once_flag g_init_once;
std::mutex g_ca_mu;
// Guarded by g_ca_mu; perform copies it for each request.
std::string g_default_ca;

void global_init() {
  // Threads that arrive during the first call wait for it to finish, so none creates a handle
  // before curl is ready.
  std::call_once(g_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer's callbacks share with perform. It lives on perform's stack and borrows its
// pointers, which works because curl_easy_perform returns only when the transfer is over.
struct Transfer {
  Response* resp = nullptr;
  // Null when the body is to be collected in resp.
  const std::function<bool(std::string_view)>* sink = nullptr;
  // In bytes; zero means no limit.
  std::size_t cap = 0;
  std::size_t received = 0;
  bool too_large = false;
  bool aborted = false;
  bool stopped = false;  // the worker's owner asked it to stop
  std::stop_token stop;
  const DestinationPolicy* policy = nullptr;
  std::string blocked;  // the last address the policy refused
};

// The numeric address and port curl is about to connect to.
bool describe(const curl_sockaddr* address, Destination& out) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (address->family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return false;
    // Converted to host byte order, so a policy can compare it with an ordinary port number.
    out.port = ntohs(in->sin_port);
  } else if (address->family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return false;
    out.port = ntohs(in6->sin6_port);
  } else {
    // An address of another family cannot be described, and on_open_socket refuses what it cannot
    // describe.
    return false;
  }
  out.ip = buf;
  return true;
}

// Called by curl for every connection it opens, after name resolution and
// for every redirect: the one place where the address actually connected to
// is known. A refused address gets no socket, so nothing is sent to it.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  Destination d;
  bool allowed = false;
  // An exception must not travel through curl's C code, so whatever the policy throws ends here.
  try {
    allowed = describe(address, d) && (*t->policy)(d);
  } catch (...) {
    allowed = false;  // a policy that fails refuses
  }
  if (!allowed) {
    // perform takes a non-empty text as the sign of a refusal, so an address that could not be
    // written still needs some words.
    t->blocked = d.ip.empty() ? "an unknown address" : d.ip;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

bool ipv4_public(const std::uint8_t* a) {
  const auto in = [&](std::uint32_t net, int bits) {
    const std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) |
                            (std::uint32_t{a[2]} << 8) | std::uint32_t{a[3]};
    // Shifting a 32-bit value by 32 is undefined, so a prefix of no bits gets its mask separately.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (v & mask) == (net & mask);
  };
  static constexpr std::array<std::pair<std::uint32_t, int>, 15> kNotPublic = {{
      {0x00000000, 8},   // "this network"
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space (carrier-grade NAT)
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local (cloud metadata services live here)
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // protocol assignments
      {0xC0000200, 24},  // documentation
      {0xC0586300, 24},  // 6to4 relay anycast
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved and broadcast
  }};
  for (const auto& [net, bits] : kNotPublic)
    if (in(net, bits)) return false;
  return true;
}

bool ipv6_public(const std::uint8_t* a) {
  // The end is exclusive: zero(0, 10) looks at bytes 0 to 9.
  const auto zero = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      if (a[i]) return false;
    return true;
  };
  if (zero(0, 10) && a[10] == 0xFF && a[11] == 0xFF) return ipv4_public(a + 12);  // mapped
  if (zero(0, 8) && a[8] == 0xFF && a[9] == 0xFF && zero(10, 12))
    return ipv4_public(a + 12);   // translated (::ffff:0:a.b.c.d)
  // ::1 has its one set bit in the last byte, so twelve leading zero bytes cover it along with the
  // all-zero address.
  if (zero(0, 12)) return false;  // unspecified, loopback, the old IPv4-compatible form
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B) {
    if (zero(4, 12)) return ipv4_public(a + 12);  // NAT64 well-known prefix
    return false;                                 // local-use NAT64
  }
  if (a[0] == 0x01 && a[1] == 0x00 && zero(2, 8)) return false;                    // discard
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) return false;  // documentation
  // The IPv4 address sits right after the prefix, in bytes 2 to 5: 2002:0a00:0001:: carries
  // 10.0.0.1.
  if (a[0] == 0x20 && a[1] == 0x02) return ipv4_public(a + 2);                     // 6to4
  // The mask ignores the lowest bit, so both fc and fd match.
  if ((a[0] & 0xFE) == 0xFC) return false;                                         // unique local
  // The prefix is ten bits long, so only the top two bits of the second byte count: fe80 to febf
  // match.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;                         // link-local
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return false;  // site-local (deprecated)
  if (a[0] == 0xFF) return false;                           // multicast
  return true;
}

// Called by curl at least once a second while a transfer runs, data or not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->stop.stop_requested()) return 0;
  // A non-zero return makes curl abort with a general code; the flag lets perform say that it was
  // a stop.
  t->stopped = true;
  return 1;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  t->received += n;
  // Checked before delivery, so the chunk that crosses the limit reaches neither the sink nor the
  // body. A sink has already had the earlier chunks.
  if (t->cap && t->received > t->cap) {
    t->too_large = true;
    // Returning fewer bytes than were offered tells curl to end the transfer with a write error.
    return 0;
  }
  if (t->sink) {
    if (!(*t->sink)(std::string_view(data, n))) {
      t->aborted = true;
      return 0;
    }
  } else {
    t->resp->body.append(data, n);
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  // curl hands over one complete line per call, the status line and the closing blank line
  // included; add_header_line sorts them out.
  add_header_line(t->resp->headers, std::string_view(data, n));
  return n;
}

FailureKind classify(CURLcode code, bool connected) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return FailureKind::ConnectionError;
    case CURLE_COULDNT_RESOLVE_HOST: return FailureKind::NameResolution;
    case CURLE_COULDNT_RESOLVE_PROXY: return FailureKind::ProxyError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return FailureKind::SSLError;
    case CURLE_OPERATION_TIMEDOUT:
      // curl uses one code for both timeouts, so the caller has to say whether a connection had
      // been made.
      return connected ? FailureKind::ReadTimeout : FailureKind::ConnectTimeout;
    case CURLE_TOO_MANY_REDIRECTS: return FailureKind::TooManyRedirects;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return FailureKind::InvalidURL;
    case CURLE_BAD_CONTENT_ENCODING: return FailureKind::ContentDecodingError;
    case CURLE_PARTIAL_FILE: return FailureKind::ChunkedEncodingError;
    default: return FailureKind::Other;
  }
}

// Checks the request, sets up the handle, runs the transfer and maps a failure. A null sink
// collects the body in the response. req and sink are borrowed until the call returns.
Response perform(const Request& req, const std::function<bool(std::string_view)>* sink) {
  global_init();
  if (req.url.empty())
    throw TransportError(FailureKind::InvalidURL, "InvalidURL: no address given");
  // A line break in a name or value would start another header line, and a colon in a name would
  // move the point where name and value part.
  for (const auto& [k, v] : req.headers) {
    if (k.empty() || k.find_first_of(":\r\n") != std::string::npos ||
        v.find_first_of("\r\n") != std::string::npos) {
      throw TransportError(FailureKind::InvalidHeader, "InvalidHeader: invalid header " + k);
    }
  }
  // The handle is freed on each way out, the throws included.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) throw TransportError(FailureKind::Other, "Could not create an HTTP handle");
  CURL* c = h.get();

  Response resp;
  // Fills the first three members by position, so their order in Transfer matters.
  Transfer t{&resp, sink, req.max_body_bytes};
  // A worker whose owner is going away starts no transfer and ends the one
  // under way at curl's next progress call.
  t.stop = worker::current_stop_token();
  if (t.stop.stop_requested())
    throw TransportError(FailureKind::Other,
                         "Other: the request was stopped (" + strip_query(req.url) + ")",
                         strip_query(req.url));
  if (t.stop.stop_possible()) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // curl leaves progress calls off by default, and on_progress would not run without this.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  if (req.allow_destination) {
    t.policy = &req.allow_destination;
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
    // A proxy would be the address connected to, and the real destination
    // would go unchecked: guarded requests connect directly.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }
  // Starts empty, so a first byte of zero after a failure means that curl wrote no message of its
  // own.
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects have a list of their own; with it, an answer cannot send the request on to another
  // scheme such as file.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Certificates are always verified.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca = req.ca_bundle;
  if (ca.empty()) {
    // The lock is held just for the copy, so a slow transfer never blocks set_default_ca_bundle.
    // If both paths are empty, curl's own default stays in force.
    std::lock_guard lock(g_ca_mu);
    ca = g_default_ca;
  }
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  if (req.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // A longer chain fails as TooManyRedirects.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 30L);
  }
  if (req.connect_timeout > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout * 1000));
  // Seconds become milliseconds: 2.5 gives 2500. Zero or less leaves curl's default in place, as
  // with the connect timeout.
  if (req.timeout > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout * 1000));

  const std::string method = ascii::upper(req.method.empty() ? "GET" : req.method);
  if (method == "HEAD") {
    // Setting just the method name to HEAD would leave curl waiting for a body that never comes.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || !req.body.empty()) {
    // The explicit size lets the body hold zero bytes, as curl would otherwise measure it as a C
    // string. curl does not copy the body; req keeps it alive during the call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    // POSTFIELDS implies POST, so the real method is put back here, be it PUT, DELETE or a GET
    // with a body.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* list = nullptr;
  bool has_expect = false;
  for (const auto& [k, v] : req.headers) {
    if (ascii::iequals(k, "Expect")) has_expect = true;
    // curl takes "Name;" as a header with an empty value, whereas "Name:" would tell it to leave
    // the header out.
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    list = curl_slist_append(list, line.c_str());
  }
  // This form removes the header. curl may otherwise add "Expect: 100-continue" to a larger body
  // and wait for the server's go-ahead before sending it. A caller's own Expect header stays.
  if (!has_expect) list = curl_slist_append(list, "Expect:");
  // curl keeps the pointer and not a copy, so the list has to live until the transfer is done.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> guard(list, &curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    FailureKind kind;
    // The flags come first: a stop made by a callback reaches rc only as a general code that does
    // not tell the reason.
    if (t.too_large) {
      kind = FailureKind::TooLarge;
    } else if (!t.blocked.empty() && rc == CURLE_COULDNT_CONNECT) {
      // Both conditions are needed. curl may try another address after a refused one, and blocked
      // stays set even if a later failure has a different cause.
      kind = FailureKind::BlockedDestination;
    } else {
      long connect_ok = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &connect_ok);
      double connect_time = 0;
      curl_easy_getinfo(c, CURLINFO_CONNECT_TIME, &connect_time);
      // A connect time or a status above zero proves that the connection stood, which turns a
      // timeout into a ReadTimeout.
      kind = t.aborted || t.stopped ? FailureKind::Other
                                    : classify(rc, connect_time > 0 || connect_ok > 0);
    }
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (t.too_large)
      detail = "the answer is larger than " + std::to_string(req.max_body_bytes) + " bytes";
    if (t.aborted) detail = "the download was stopped";
    if (t.stopped) detail = "the request was stopped";
    if (kind == FailureKind::BlockedDestination)
      detail = t.blocked + " is a local or private network address and is not reached";
    // Made only to get the kind's name for the message, which then reads like "ReadTimeout: reason
    // (address)". The address goes in without its query, which can hold keys.
    TransportError probe(kind, "");
    throw TransportError(kind,
                         probe.kind_name() + ": " + detail + " (" + strip_query(req.url) + ")",
                         strip_query(req.url));
  }
  // An error status such as 404 is a completed transfer: it is returned in status and does not
  // throw.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  char* eff = nullptr;
  // The text belongs to the handle, so it is copied before the handle is freed.
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
  if (eff) resp.effective_url = eff;
  return resp;
}

}  // namespace

std::string TransportError::kind_name() const {
  switch (kind) {
    case FailureKind::ConnectionError: return "ConnectionError";
    case FailureKind::NameResolution: return "NameResolutionError";
    case FailureKind::ProxyError: return "ProxyError";
    case FailureKind::SSLError: return "SSLError";
    case FailureKind::ConnectTimeout: return "ConnectTimeout";
    case FailureKind::ReadTimeout: return "ReadTimeout";
    case FailureKind::TooManyRedirects: return "TooManyRedirects";
    case FailureKind::InvalidURL: return "InvalidURL";
    case FailureKind::InvalidHeader: return "InvalidHeader";
    case FailureKind::ContentDecodingError: return "ContentDecodingError";
    case FailureKind::ChunkedEncodingError: return "ChunkedEncodingError";
    case FailureKind::TooLarge: return "ContentTooLarge";
    case FailureKind::BlockedDestination: return "BlockedDestination";
    case FailureKind::JSONDecodeError: return "JSONDecodeError";
    case FailureKind::Other: return "RequestException";
  }
  // Reached by a value outside the enumerators; without a default label the compiler can still
  // warn about a kind that is not listed.
  return "RequestException";
}

std::string Response::header(std::string_view name) const {
  // Searches from the end, so the last of several headers with the same name wins. A missing
  // header and an empty one both give the empty text.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (ascii::iequals(it->first, name)) return it->second;
  }
  return "";
}

void add_header_line(Headers& headers, std::string_view line) {
  // A status line opens a new block of headers. Clearing here drops those of a redirect or an
  // interim answer, so the final answer's remain.
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = ascii::trim(line.substr(0, colon));
  if (name.empty()) return;
  headers.emplace_back(std::string(name), std::string(ascii::trim(line.substr(colon + 1))));
}

Json Response::json() const {
  try {
    return json_io::parse(body);  // a byte-order mark is skipped; nesting is capped
  } catch (const json_io::JsonError& e) {
    // Turned into a TransportError, so a caller handles a bad answer and a failed transfer in one
    // place.
    throw TransportError(FailureKind::JSONDecodeError,
                         std::string("JSONDecodeError: the answer is not JSON (") + e.what() + ")");
  }
}

bool is_public_address(std::string_view ip) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string text(ip);
  std::uint8_t buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return ipv4_public(buf);
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) return ipv6_public(buf);
  // A host name or malformed text is no address and so counts as not public.
  return false;
}

bool public_only(const Destination& destination) { return is_public_address(destination.ip); }

// Resolves the host once, when the policy is made, and later compares with that set. If the
// address cannot be parsed or resolved the set stays empty, and the policy allows just what
// public_only allows.
DestinationPolicy own_origin_or_public(std::string_view url) {
  // Needed before the look-up below: on Windows this also starts the socket library that
  // getaddrinfo relies on.
  global_init();
  std::string host;
  int port = 0;
  if (CURLU* u = curl_url()) {
    const std::string text(url);
    char* h = nullptr;
    char* p = nullptr;
    // The flag on the port fills in the scheme's default when the address names none, so https
    // gives 443. Host and port are taken only if all three steps succeed.
    if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      host = h;
      port = std::atoi(p);
    }
    // Both pointers are still null if an earlier step failed, which curl_free accepts.
    curl_free(h);
    curl_free(p);
    curl_url_cleanup(u);
  }
  // curl returns an IPv6 host in brackets, which getaddrinfo does not take: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // The numeric forms as the connection check writes them (inet_ntop).
  std::set<std::string> own;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (!host.empty() && port > 0 && getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
      char buf[INET6_ADDRSTRLEN] = {0};
      const void* bytes = nullptr;
      if (ai->ai_family == AF_INET)
        bytes = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
      else if (ai->ai_family == AF_INET6)
        bytes = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
      // An address of another family leaves bytes null and is passed over.
      if (bytes && inet_ntop(ai->ai_family, bytes, buf, sizeof buf)) own.insert(buf);
    }
    freeaddrinfo(found);
  }
  return [own = std::move(own), port](const Destination& d) {
    return (d.port == port && own.count(d.ip) > 0) || public_only(d);
  };
}

Response send(const Request& request) { return perform(request, nullptr); }

Response download(const Request& request, const std::function<bool(std::string_view)>& sink) {
  // The body goes to the sink piece by piece and the returned response's body stays empty. The
  // sink returns false to stop, which surfaces as a TransportError.
  return perform(request, &sink);
}

std::string redact(std::string text, std::string_view secret) {
  // An empty text would match everywhere, and a very short one would blank out ordinary words.
  if (secret.size() < 4) return text;
  // The search resumes after the three asterisks just written, so the replacement is not matched
  // again.
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

std::string error_text(std::string_view text, std::string_view secret, std::size_t n) {
  // The order matters: cutting first could leave the front half of a secret at the end, where
  // redact would no longer find it.
  return unicode::prefix(redact(unicode::sanitize(text), secret), n);
}

Request json_request(std::string method, std::string url, const Json& body, Headers headers) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  bool has_type = false;
  // A type the caller set is kept, whatever the case of its name.
  for (const auto& [k, v] : r.headers) has_type = has_type || ascii::iequals(k, "Content-Type");
  if (!has_type) r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump();
  return r;
}

std::string url_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // Unsigned, because a signed byte above 0x7F would give a negative index into hex. A two-byte
  // letter such as C3 A9 becomes "%C3%A9".
  for (unsigned char ch : s) {
    if (ascii::is_alnum(static_cast<char>(ch)) || ch == '-' || ch == '_' || ch == '.' ||
        ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back('%');
      out.push_back(hex[ch >> 4]);
      out.push_back(hex[ch & 15]);
    }
  }
  return out;
}

std::string url_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be there; a stray "%" or a cut-off "%4" is copied as it stands. A plus sign
    // also stays a plus and does not become a space.
    if (s[i] == '%' && i + 2 < s.size() && ascii::is_hex_digit(s[i + 1]) &&
        ascii::is_hex_digit(s[i + 2])) {
      out.push_back(
          static_cast<char>(ascii::hex_value(s[i + 1]) * 16 + ascii::hex_value(s[i + 2])));
      // Together with the loop's own step this passes all three characters; "%2F" gave 2 * 16 + 15
      // = 47, a slash.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string build_query(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string q;
  for (const auto& [k, v] : params) {
    // The first pair leaves at least "=" in q, so the separator is right even after an empty name
    // and value.
    if (!q.empty()) q.push_back('&');
    q += url_encode(k);
    q.push_back('=');
    q += url_encode(v);
  }
  return q;
}

// Without a question mark find gives npos, and substr then keeps the whole address.
std::string strip_query(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

void set_default_ca_bundle(std::string path) {
  // Applies to requests that have not yet taken their copy; those under way keep the path they
  // started with.
  std::lock_guard lock(g_ca_mu);
  g_default_ca = std::move(path);
}

}  // namespace http
