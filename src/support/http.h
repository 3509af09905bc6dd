#pragma once
// HTTP over libcurl: one easy handle per call, one global init. Every status
// comes back as a Response (an HTTP status is never an exception); transport
// failures raise TransportError with a kind the retry wrapper can name. TLS is
// always verified, against the system store or the configured CA bundle:
// nothing turns verification off.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/json_io.h"

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class FailureKind {
  ConnectionError,  // refused, reset, unreachable
  NameResolution,   // DNS
  ProxyError,
  SSLError,
  ConnectTimeout,
  ReadTimeout,
  TooManyRedirects,
  InvalidURL,
  InvalidHeader,
  ContentDecodingError,  // broken compressed body
  ChunkedEncodingError,  // broken chunked body / connection closed mid-body
  TooLarge,              // the body passed max_body_bytes
  BlockedDestination,    // the destination policy refused the address (never retried)
  JSONDecodeError,       // Response::json() on a body that is not JSON
  Other,
};

struct TransportError : TorvaneError {
  TransportError(FailureKind kind, const std::string& message, std::string url = "")
      : TorvaneError(message), kind(kind), url(std::move(url)) {}
  FailureKind kind;
  std::string url;  // the address asked, without its query; empty when not known
  // The kind's name as the retry log shows it ("ConnectionError", "ReadTimeout", ...).
  std::string kind_name() const;
};

// A destination a request is about to connect to: the numeric address that
// name resolution gave, checked for the first connection and again for every
// redirect and every new connection, so a name that resolves (or a redirect
// that points) into the user's own network is caught where it is connected.
struct Destination {
  std::string ip;  // numeric form: "93.184.216.34", "2606:2800:220:1::1"
  int port = 0;
};
// Says whether a request may connect to a destination. An empty policy
// allows every destination (the configured services: the local gateway,
// the user's own WordPress sites).
using DestinationPolicy = std::function<bool(const Destination&)>;

// False for addresses that are not on the public internet: unspecified,
// loopback, link-local, private ranges (10/8, 172.16/12, 192.168/16,
// fc00::/7), shared address space (100.64/10), documentation and benchmark
// ranges, multicast, reserved and broadcast; IPv4 addresses carried inside
// IPv6 (mapped, translated, NAT64, 6to4) are judged by their IPv4 part. A text that is
// no numeric address is not public either.
bool is_public_address(std::string_view ip);
// The policy for addresses that outside input chose (search results, image
// links): public addresses only.
bool public_only(const Destination& destination);
// The policy for addresses a trusted local service hands out (the AI
// gateway's own image files): the service's own host and port, as `url`
// names them (a host name is resolved once, here), and public addresses for
// everything else, redirects included. An address that names no host allows
// public addresses only.
DestinationPolicy own_origin_or_public(std::string_view url);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;               // raw bytes; empty sends no body
  double connect_timeout = 10.0;  // seconds
  double timeout = 60.0;          // seconds for the whole transfer; 0 = none
  bool follow_redirects = true;
  std::size_t max_body_bytes = 0;  // 0 = no cap
  std::string
      ca_bundle;  // empty: the configured default (set_default_ca_bundle) or the system store
  // Checked on every address the request connects to; a refusal raises
  // TransportError(BlockedDestination). With a policy set, proxies are not
  // used, so the address checked is the one actually connected to.
  DestinationPolicy allow_destination;
};

struct Response {
  long status = 0;
  std::string body;
  Headers headers;  // as received, in order (of the final response)
  std::string effective_url;
  // Last header of that name, compared case-insensitively; "" when absent.
  std::string header(std::string_view name) const;
  std::string content_type() const { return header("Content-Type"); }
  bool ok() const { return status >= 200 && status < 300; }
  // Parses the body; throws TransportError(JSONDecodeError) when it is not JSON.
  Json json() const;
};

Response send(const Request& request);

// One line of a response's header block as the server sent it (with its line
// end or without), taken into `headers`: a status line ("HTTP/1.1 200 OK")
// starts the headers of a new response (after a redirect or a "100
// Continue"), so only the last response's are kept; "Name: value" adds the
// pair, each without the ASCII blanks at its ends (support/ascii.h); a line
// without a colon or without a name (the blank line that ends the block)
// adds nothing.
void add_header_line(Headers& headers, std::string_view line);

// Streams the body to sink in chunks (sink returns false to abort, which
// raises TransportError(Other)); returns the response with an empty body.
// max_body_bytes applies (TooLarge).
Response download(const Request& request, const std::function<bool(std::string_view)>& sink);

// Every occurrence of the secret (of 4 characters or more) as "***": a key
// never reaches an error text, even when a service echoes it.
std::string redact(std::string text, std::string_view secret);
// A service's text for an error message: invalid bytes replaced, the secret
// redacted, then cut to n characters (code points), so no part of a key
// survives the cut.
std::string error_text(std::string_view text, std::string_view secret, std::size_t n);

// Helpers.
Request json_request(std::string method, std::string url, const Json& body, Headers headers = {});
std::string url_encode(std::string_view s);  // RFC 3986 unreserved kept
std::string url_decode(std::string_view s);
std::string build_query(const std::vector<std::pair<std::string, std::string>>& params);
// The address up to its first "?".
std::string strip_query(std::string_view url);

// A CA bundle used by every call that names none (the one beside the executable).
void set_default_ca_bundle(std::string path);

}  // namespace http
