#include "support/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

namespace http {
namespace {

std::once_flag g_init_once;
std::mutex g_ca_mu;
std::string g_default_ca;

void global_init() {
  std::call_once(g_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return std::string(s.substr(b, e - b));
}

struct Transfer {
  Response* resp = nullptr;
  const std::function<bool(std::string_view)>* sink = nullptr;
  std::size_t cap = 0;
  std::size_t received = 0;
  bool too_large = false;
  bool aborted = false;
};

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  t->received += n;
  if (t->cap && t->received > t->cap) {
    t->too_large = true;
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
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or a 100 Continue): keep only the last one's headers.
    t->resp->headers.clear();
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->resp->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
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
      return connected ? FailureKind::ReadTimeout : FailureKind::ConnectTimeout;
    case CURLE_TOO_MANY_REDIRECTS: return FailureKind::TooManyRedirects;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return FailureKind::InvalidURL;
    case CURLE_BAD_CONTENT_ENCODING: return FailureKind::ContentDecodingError;
    case CURLE_PARTIAL_FILE: return FailureKind::ChunkedEncodingError;
    default: return FailureKind::Other;
  }
}

Response perform(const Request& req, const std::function<bool(std::string_view)>* sink) {
  global_init();
  if (req.url.empty())
    throw TransportError(FailureKind::InvalidURL, "InvalidURL: no address given");
  for (const auto& [k, v] : req.headers) {
    if (k.empty() || k.find_first_of(":\r\n") != std::string::npos ||
        v.find_first_of("\r\n") != std::string::npos) {
      throw TransportError(FailureKind::InvalidHeader, "InvalidHeader: invalid header " + k);
    }
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) throw TransportError(FailureKind::Other, "Could not create an HTTP handle");
  CURL* c = h.get();

  Response resp;
  Transfer t{&resp, sink, req.max_body_bytes};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Certificates are always verified.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca = req.ca_bundle;
  if (ca.empty()) {
    std::lock_guard lock(g_ca_mu);
    ca = g_default_ca;
  }
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  if (req.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 30L);
  }
  if (req.connect_timeout > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout * 1000));
  if (req.timeout > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout * 1000));

  std::string method = req.method.empty() ? "GET" : req.method;
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || !req.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* list = nullptr;
  bool has_expect = false;
  for (const auto& [k, v] : req.headers) {
    if (iequals(k, "Expect")) has_expect = true;
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    list = curl_slist_append(list, line.c_str());
  }
  if (!has_expect) list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> guard(list, &curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    FailureKind kind;
    if (t.too_large) {
      kind = FailureKind::TooLarge;
    } else {
      long connect_ok = 0;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &connect_ok);
      double connect_time = 0;
      curl_easy_getinfo(c, CURLINFO_CONNECT_TIME, &connect_time);
      kind = t.aborted ? FailureKind::Other : classify(rc, connect_time > 0 || connect_ok > 0);
    }
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (t.too_large)
      detail = "the answer is larger than " + std::to_string(req.max_body_bytes) + " bytes";
    if (t.aborted) detail = "the download was stopped";
    TransportError probe(kind, "");
    throw TransportError(kind,
                         probe.kind_name() + ": " + detail + " (" + strip_query(req.url) + ")");
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  char* eff = nullptr;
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
    case FailureKind::JSONDecodeError: return "JSONDecodeError";
    case FailureKind::Other: return "RequestException";
  }
  return "RequestException";
}

std::string Response::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (iequals(it->first, name)) return it->second;
  }
  return "";
}

Json Response::json() const {
  try {
    std::string_view b = body;
    if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
    return Json::parse(b);
  } catch (const Json::exception& e) {
    throw TransportError(FailureKind::JSONDecodeError,
                         std::string("JSONDecodeError: the answer is not JSON (") + e.what() + ")");
  }
}

Response send(const Request& request) { return perform(request, nullptr); }

Response download(const Request& request, const std::function<bool(std::string_view)>& sink) {
  return perform(request, &sink);
}

Request json_request(std::string method, std::string url, const Json& body, Headers headers) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  bool has_type = false;
  for (const auto& [k, v] : r.headers) has_type = has_type || iequals(k, "Content-Type");
  if (!has_type) r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump();
  return r;
}

std::string url_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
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
  auto val = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && val(s[i + 1]) >= 0 && val(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(val(s[i + 1]) * 16 + val(s[i + 2])));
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
    if (!q.empty()) q.push_back('&');
    q += url_encode(k);
    q.push_back('=');
    q += url_encode(v);
  }
  return q;
}

std::string strip_query(std::string_view url) { return std::string(url.substr(0, url.find('?'))); }

void set_default_ca_bundle(std::string path) {
  std::lock_guard lock(g_ca_mu);
  g_default_ca = std::move(path);
}

}  // namespace http
