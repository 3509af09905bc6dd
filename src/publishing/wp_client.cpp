// The WordPress client's REST calls, the address checks made before anything
// is sent, and the retries; one attempt goes through wp_client_transport.cpp.
#include "publishing/wp_client.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "publishing/wp_client_transport.h"
#include "support/ascii.h"
#include "support/dates.h"
#include "support/digest.h"
#include "support/html_entities.h"
#include "support/net_retry.h"
#include "support/settings_value.h"
#include "support/unicode.h"

namespace wp_client {
namespace {

// Sent by auth_header with each request that is built from a user name and password.
constexpr const char* USER_AGENT = "Torvane/0.1 (WordPress REST client)";
// WordPress lists just published posts unless told otherwise, so the look-up names the other
// states too; a draft stored by a create whose answer was lost would otherwise go unseen and be
// made a second time.
constexpr const char* LOOKUP_STATUSES = "draft,pending,publish,future,private";

// Guards g_settings. Code here reads it through current() and replaces it through configure(),
// both of which take this lock.
std::mutex g_settings_mu;
ClientSettings g_settings;

// Hands out a copy, so the caller can run the clock or sleeper without holding the mutex. A
// configure() in the meantime affects later calls of current(), not a copy already taken.
ClientSettings current() {
  std::lock_guard<std::mutex> lock(g_settings_mu);
  return g_settings;
}

// The start of a create and the arrival of a look-up's answer are both read here, because
// lookup_created_post combines the two readings and they must come from one clock.
double clock_now(const ClientSettings& s) { return s.clock ? s.clock() : timing::now(); }

// Routes are appended as "/wp-json/...", so a site address ending in "blog/" or "blog//" must
// first become "blog" to avoid a doubled slash.
std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Turns each three bytes into four characters of six bits and pads the last group with "=". "Hi"
// is 0x48 0x69, which splits into 18, 6 and 36 and gives "SGk="; the single byte "M" gives "TQ==".
std::string base64(std::string_view in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 input bytes give (4 + 2) / 3 = 2 groups, so 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  // The loop stops with zero, one or two bytes left. Zero matches neither branch, so input whose
  // length is a multiple of three gets no padding.
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Address checks

struct UrlParts {
  std::string scheme;     // lower case
  std::string host;       // lower case, without brackets or port
  bool userinfo = false;  // "user:password@" before the host
};

// Gives nothing when there is no scheme, no host or an unclosed "[". The port is dropped, and the
// scheme and host are lower-cased so that the later checks can compare them directly.
std::optional<UrlParts> split_url(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlParts p;
  p.scheme = ascii::lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  // The host part ends at the first "/", "?" or "#", so an "@" or ":" further on in the path or
  // query isn't taken for a login or a port. Without such a character, npos makes substr take the
  // rest.
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // The last "@" separates login from host, so a password that itself contains "@" doesn't leave
  // part of itself in the host name.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    p.userinfo = true;
    authority = authority.substr(at + 1);
  }
  // An IPv6 address has colons of its own, so it is taken from between its brackets: "[::1]:8080"
  // gives "::1", the form is_loopback_host compares with. Cutting at the first colon would leave
  // just "[".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.host = ascii::lower(authority.substr(1, close - 1));
  } else {
    p.host = ascii::lower(authority.substr(0, authority.find(':')));
  }
  if (p.host.empty()) return std::nullopt;
  return p;
}

// The "user:password" part of an address, when it has one with a password.
std::optional<std::string_view> url_credentials(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::size_t start = sep + 3;
  // An address without a path gives npos here; min brings that back to the end of the text.
  const std::size_t end = std::min(url.size(), url.find_first_of("/?#", start));
  // The position counts from start, not from the beginning of the address, so it serves directly
  // as the length of the login part below.
  const auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view info = url.substr(start, at);
  // A user name alone is no secret, so it counts as nothing to mask. This also guarantees
  // masked_credentials a colon to cut at.
  if (info.find(':') == std::string_view::npos) return std::nullopt;
  // The view points into the caller's address and is valid only as long as that text is; shown_url
  // also relies on this to work out where the login begins.
  return info;
}

// Keeps the user name, which helps in a message, and hides the rest: "editor:pw" becomes
// "editor:***". The fixed three stars don't tell the length of the password.
std::string masked_credentials(std::string_view info) {
  return std::string(info.substr(0, info.find(':') + 1)) + "***";
}

}  // namespace

// The address as it may appear in messages: the same text with a password, if it has one,
// replaced. Requests go to the original address, not to this one.
std::string shown_url(std::string_view url) {
  const auto info = url_credentials(url);
  if (!info) return std::string(url);
  // The credentials are a view into url, so the distance between the two pointers is their offset
  // in it.
  const std::size_t start = static_cast<std::size_t>(info->data() - url.data());
  return std::string(url.substr(0, start)) + masked_credentials(*info) +
         std::string(url.substr(start + info->size()));
}

// Hides the password of url wherever its "user:password" text occurs in some other text, such as a
// transport error that quotes the address.
std::string mask_url_password(std::string text, std::string_view url) {
  const auto info = url_credentials(url);
  if (!info) return text;
  const std::string raw(*info), shown = masked_credentials(*info);
  // The search goes on after the inserted text. With a password that is itself "***" the
  // replacement equals what was searched for, and searching from the same place again would loop
  // without end.
  for (std::size_t pos = text.find(raw); pos != std::string::npos;
       pos = text.find(raw, pos + shown.size())) {
    text.replace(pos, raw.size(), shown);
  }
  return text;
}

namespace {

// Judges the host as split_url gives it, in lower case and without brackets, and by its text
// alone. Plain http is accepted for these hosts because the password doesn't leave the computer.
bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "localhost." || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  // Only digits and exactly three dots pass, so a name that merely begins with "127.", such as
  // "127.0.0.example", is refused on its first letter, and the short form "127.1" is refused for
  // having one dot.
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!ascii::is_digit(c)) {
      return false;
    }
  }
  return dots == 3;
}

bool has_control_chars(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would count as below 0x20;
    // the cast keeps them out of the control range.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

bool has_line_break(std::string_view s) {
  // The length is given because the set includes a NUL, at which a view made from the bare literal
  // would end.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool carries_credentials(const Headers& headers) {
  // HTTP header names ignore case, so "authorization" set by a caller counts as well.
  return std::any_of(headers.begin(), headers.end(),
                     [](const auto& kv) { return ascii::iequals(kv.first, "Authorization"); });
}

// What the address checks accept, said the same way by each of them.
constexpr const char* ACCEPTED_ADDRESSES = "https://, or http:// for a site on this computer";

// An address that couldn't be split is unusable too, and that is tested first. Both address checks
// throw on true, so they may read the scheme and host afterwards.
bool unusable_address(const std::optional<UrlParts>& parts, std::string_view url) {
  return !parts || (parts->scheme != "http" && parts->scheme != "https") ||
         has_control_chars(url) || url.find(' ') != std::string_view::npos;
}

// Everything that makes a request unusable, checked before anything is sent.
void check_request(const std::string& url, const Headers& headers) {
  // From the next test on, parts is known to hold a value; the test for plain http below depends
  // on that order.
  const auto parts = split_url(url);
  if (unusable_address(parts, url)) {
    throw WPError("The address \"" + shown_url(url) +
                  "\" isn't a usable web address: it must start with " + ACCEPTED_ADDRESSES + ".");
  }
  for (const auto& [name, value] : headers) {
    // A line break would end the header and start another one, and a colon in the name would move
    // the border between name and value.
    if (name.empty() || has_line_break(name) || has_line_break(value) ||
        name.find(':') != std::string::npos) {
      throw WPError("A request header for " + http::strip_query(shown_url(url)) +
                    " contains a line break or an invalid name, so the request wasn't sent "
                    "(check the user name and application password in Settings).");
    }
  }
  // A login inside the address is sent to the site just as an Authorization header is, so either
  // one rules out plain http to another computer. A request with neither may still use http.
  if (parts->scheme == "http" && (carries_credentials(headers) || parts->userinfo) &&
      !is_loopback_host(parts->host)) {
    throw WPError("Torvane won't send the application password for " + parts->host +
                  " over plain http://, where anyone on the way could read it. Change the "
                  "site's address to https:// in Settings (WordPress offers application "
                  "passwords only over https, except on local sites).");
  }
}

}  // namespace

// Stricter than check_request: it refuses plain http to another computer whatever the headers
// hold, since a site address is going to be used with the password. The public calls run it first,
// before they build any header.
void check_site_address(const std::string& site_url) {
  const std::string shown = shown_url(site_url);
  const auto parts = split_url(site_url);
  if (unusable_address(parts, site_url)) {
    throw WPError("The site address \"" + shown +
                  "\" isn't a usable web address: it must start with " + ACCEPTED_ADDRESSES +
                  " (check the site's address in Settings).");
  }
  if (parts->scheme == "http" && !is_loopback_host(parts->host)) {
    throw WPError("Torvane won't send the application password to \"" + shown +
                  "\" over plain http://, where anyone on the way could read it: a site "
                  "address must start with " +
                  ACCEPTED_ADDRESSES + ". Change it to https:// in Settings.");
  }
}

namespace {

// The cause is masked as well as the address, because the text of a transport error may repeat the
// address with its password.
std::string unreachable_message(const std::string& url, const std::string& cause) {
  return "Couldn't reach " + shown_url(url) +
         " after several retries (network issue): " + mask_url_password(cause, url);
}

// Sends with retries of transport failures; WPError when they are exhausted.
Response send_retrying(const std::string& method, const std::string& url, const Headers& headers,
                       const std::string& body, double timeout, const std::string& what,
                       const timing::Sleeper& sleeper = {}) {
  net_retry::RetryOptions opts;
  opts.what = what;
  // A sleeper passed by the caller wins over the configured one.
  opts.sleeper = sleeper ? sleeper : current().sleeper;
  try {
    return net_retry::call_with_retry(
        [&] { return transport::send_once(method, url, headers, body, timeout); }, opts);
  } catch (const net_retry::RetryableError& e) {
    throw WPError(unreachable_message(url, e.what()));
  } catch (const http::TransportError& e) {
    throw WPError(unreachable_message(url, e.what()));
  }
}

// JSON text of a payload; text that is not valid UTF-8 is repaired, not refused.
std::string to_body(const Json& j) {
  // The JSON library's default is to throw on invalid UTF-8; this handler writes the replacement
  // character U+FFFD instead. The -1 gives compact text without line breaks.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string truncate_chars(std::string_view s, std::size_t n) { return unicode::prefix(s, n); }

std::optional<Json> parse_json(std::string_view body) { return json_io::try_parse(body); }

// Accepts 12 and also 12.0, which some encoders write for a whole number. A fraction such as 12.5,
// the string "12", null and a missing member all give nothing.
std::optional<std::int64_t> int_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Empty for a missing member, for null and for another type, so callers can read optional fields
// of an answer without testing each one.
std::string string_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// "raw" (context=edit) or "rendered" text of a WordPress field such as title.
std::string field_text(const Json& post, const char* field, const char* part) {
  if (!post.is_object()) return "";
  const auto it = post.find(field);
  if (it == post.end()) return "";
  // A field that is a plain string is taken whole, whichever part was asked for; otherwise the
  // part is looked for inside the object.
  if (it->is_string()) return it->get<std::string>();
  return string_member(*it, part);
}

// ---------------------------------------------------------------------------
// Dates, for telling a post made by this call from an older one

// A moment of the site's clock, or nothing when it is not one (WordPress
// gives "0000-00-00T00:00:00" for a post that has no date yet).
std::optional<double> since_epoch(std::optional<double> moment) {
  if (moment && *moment < 0) return std::nullopt;
  return moment;
}

// ---------------------------------------------------------------------------
// Creating a post without ever making two

struct CreateOutcome {
  // Each return in create_post_once_only sets exactly one of these two, so a caller that has found
  // nothing in the second may read the first.
  std::optional<Response> response;  // the create's own answer
  std::optional<Json> found;         // or the post it made, found by the look-up
};

struct CreateLookup {
  std::string base;  // site address, no trailing "/"
  std::string title;
  std::string slug;
  // Must be read on this computer's clock before the create is sent; lookup_created_post passes
  // over posts made earlier than this, apart from a small slack.
  double started_local = 0;
  // Opens the message when the site refuses the look-up; empty: the lost
  // answer of a create in this call.
  std::string refused_intro;
};

// Whether a stored title is the one sent. WordPress trims titles, and for an
// account without unfiltered HTML its filter stores "&" as "&amp;" and "<"
// as "&lt;", so the texts are compared with character references decoded.
bool same_title(const std::string& stored_raw, const std::string& sent) {
  // With "Q&A" sent and "Q&amp;A" stored, the first comparison fails and the decoded one matches.
  // Stripping again after decoding removes blanks that were written as character references at
  // either end.
  const std::string a = unicode::strip(stored_raw), b = unicode::strip(sent);
  return a == b ||
         unicode::strip(html_entities::unescape(a)) == unicode::strip(html_entities::unescape(b));
}

// One GET of the posts route; throws (retried) on a transport failure.
// Returns the post this call created, if the answer shows one.
std::optional<Json> lookup_created_post(const CreateLookup& lk, const Headers& headers,
                                        const std::string& query) {
  // The edit context is needed for the raw title that is compared below. One page is read, newest
  // first, because the post sought was made moments ago or since the given start.
  const std::string url = lk.base + "/wp-json/wp/v2/posts?" + query + "&status=" + LOOKUP_STATUSES +
                          "&context=edit&orderby=date&order=desc&per_page=100";
  Headers h = headers;
  // A GET has no body, so the content type that json_headers set for the create is taken out of
  // the copy.
  h.erase("Content-Type");
  // Sent once, not through send_retrying: a failure has to reach the retry loop around the whole
  // attempt, which then looks again before it posts anything.
  const Response r = transport::send_once("GET", url, h, "", DEFAULT_TIMEOUT);
  // Read as soon as the answer is in, because it is paired with the answer's Date header; any
  // delay between them would go into the clock difference.
  const double local_at_answer = clock_now(current());
  if (r.status != 200) {
    // Without an answer to the look-up, posting again could make a second post.
    if (r.status == 429 || (r.status >= 500 && r.status <= 504)) {
      // The retry loop takes these statuses as a passing trouble and repeats the look-up. Others,
      // such as 403, end the call with a refusal below.
      throw net_retry::RetryableError("the look-up of the post answered HTTP " +
                                      std::to_string(r.status));
    }
    if (!lk.refused_intro.empty()) throw refusal(r.status, r.body, lk.refused_intro);
    throw refusal(r.status, r.body,
                  "WordPress may have created the post \"" + lk.title +
                      "\", but its answer was lost and looking for the post failed, so it was "
                      "not sent again; check the site's Posts before publishing it again. ");
  }
  const auto posts = parse_json(r.body);
  if (!posts || !posts->is_array()) return std::nullopt;
  // The site's clock stamps the post; its Date header says how far it is
  // from ours, so "created during this call" is judged in the site's time.
  double started_site = lk.started_local;
  // In seconds. Without a usable Date header the two clocks are taken to agree, so the margin is
  // wider; with one it is cut to 2, since both the header and the post's stamp carry whole
  // seconds.
  double slack = 5;
  if (const auto server_now = since_epoch(dates::parse_http_date(r.header("Date")))) {
    // If the create started at 1000 here and the answer came at 1010 with a Date of 1310, the site
    // is 300 ahead and the start becomes 1300. A post stamped 1298 or later then counts, and one
    // stamped 1297 does not.
    started_site = lk.started_local + (*server_now - local_at_answer);
    slack = 2;
  }
  for (const Json& post : *posts) {
    // Without an id the post could be neither reported nor deleted, so it doesn't count as found.
    if (!post.is_object() || !int_member(post, "id")) continue;
    // Applies to the look-up by slug as well: another post may own the slug, and it must not be
    // taken for the one sent.
    if (!same_title(field_text(post, "title", "raw"), lk.title)) continue;
    const auto made = since_epoch(dates::parse_utc_stamp(string_member(post, "date_gmt")));
    // Keeps an older post with the same title from being reported as the new one. A post whose
    // stamp can't be read is passed over.
    if (!made || *made < started_site - slack) continue;
    return post;
  }
  return std::nullopt;
}

// What to search for to find a post by its title: the longest stretch of
// the title without a character that WordPress's filter may store escaped
// ("&", "<", ">"), a phrase mark (") or a word-initial "-" (which would
// exclude posts containing the word), so that the stretch occurs in the
// stored title whether the search takes it word by word or, for a long
// title, as one phrase.
std::string search_terms(const std::string& title) {
  // "Salt & Pepper -- a guide" is cut into "Salt", "Pepper" and "a guide", and the last is
  // returned as the longest. The result only narrows the search; same_title decides whether a post
  // matches.
  std::string best, piece;
  auto keep = [&] {
    std::string t = unicode::strip(piece);
    // Length is counted in bytes after trimming, and of two equally long stretches the earlier one
    // stays.
    if (t.size() > best.size()) best = std::move(t);
    piece.clear();
  };
  bool word_start = true;
  for (char c : title) {
    // A form feed or vertical tab stays part of its word.
    const bool blank = ascii::is_space(c) && c != '\f' && c != '\v';
    // A hyphen inside a word, as in "well-known", stays; only one at the start of a word splits.
    // Bytes of multi-byte UTF-8 characters equal none of these, so no character is cut in half.
    if (c == '&' || c == '<' || c == '>' || c == '"' || (c == '-' && word_start)) {
      keep();
      // What follows a cut counts as the start of a word, so the second hyphen of "--" is dropped
      // too.
      word_start = true;
      continue;
    }
    piece += c;
    word_start = blank;
  }
  keep();
  return best;
}

// The post a create made: by the slug sent, then by title (a published post
// whose slug was taken gets "-2").
std::optional<Json> lookup_by_slug_then_title(const CreateLookup& lk, const Headers& headers) {
  // Each step is skipped when its text is empty, since the route would then be asked without
  // anything to narrow it. If the first look-up throws, the second isn't tried and the caller's
  // retry begins again with the slug.
  if (!lk.slug.empty()) {
    if (auto post = lookup_created_post(lk, headers, "slug=" + http::url_encode(lk.slug)))
      return post;
  }
  if (!lk.title.empty()) {
    if (auto post =
            lookup_created_post(lk, headers, "search=" + http::url_encode(search_terms(lk.title))))
      return post;
  }
  return std::nullopt;
}

// Sends the create at most once per attempt. After a failure in which the post may have reached
// the site, each later attempt first looks for it and posts again only if it isn't there. Callers
// must have run check_request, because this goes straight to the transport.
CreateOutcome create_post_once_only(const CreateLookup& lk, const Headers& headers,
                                    const std::string& body) {
  const std::string url = lk.base + "/wp-json/wp/v2/posts";
  // Lives outside the attempt so that it lasts from one retry to the next. Once true it stays
  // true: a later failure that surely didn't arrive says nothing about the earlier one.
  bool may_exist = false;
  auto attempt = [&]() -> CreateOutcome {
    if (may_exist) {
      // If the look-up itself throws, the attempt ends here without posting, so an unanswered
      // question about the first post can't lead to a second one.
      if (auto post = lookup_by_slug_then_title(lk, headers))
        return {std::nullopt, std::move(post)};
    }
    try {
      return {transport::send_once("POST", url, headers, body, DEFAULT_TIMEOUT), std::nullopt};
    } catch (...) {
      // A failure before anything could arrive, as may_have_arrived judges it, leaves the flag
      // alone, and the next attempt posts at once without a look-up.
      if (transport::may_have_arrived(std::current_exception())) may_exist = true;
      throw;
    }
  };
  net_retry::RetryOptions opts;
  opts.what = "WordPress POST " + shown_url(url);
  opts.sleeper = current().sleeper;
  try {
    // A refused look-up throws WPError, which neither handler below catches, so its own message
    // about the lost answer reaches the caller unchanged.
    return net_retry::call_with_retry(attempt, opts);
  } catch (const net_retry::RetryableError& e) {
    throw WPError(unreachable_message(url, e.what()));
  } catch (const http::TransportError& e) {
    throw WPError(unreachable_message(url, e.what()));
  }
}

// Anything but the three known words, "Publish" or "future" included, becomes a draft, so a
// mistyped setting can't put a post in public.
std::string normalised_status(const std::string& status) {
  if (status == "draft" || status == "publish" || status == "pending") return status;
  return "draft";
}

Headers json_headers(const std::string& username, const std::string& app_password) {
  Headers h = auth_header(username, app_password);
  h["Content-Type"] = "application/json";
  return h;
}

// Content-Disposition file name: no quote, backslash or control character can
// end the quoted value early or start a new header.
std::string disposition_name(const std::string& filename) {
  std::string out;
  for (char c : filename) {
    const auto u = static_cast<unsigned char>(c);
    // Each such character is replaced by one underscore, so a name like pic"1.png becomes
    // pic_1.png. Bytes above 0x7f pass unchanged.
    if (u < 0x20 || u == 0x7f || c == '"' || c == '\\') {
      out += '_';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string Response::header(std::string_view name) const {
  // Case is ignored. If a header occurs more than once the last one wins, and a missing header
  // gives an empty text.
  std::string out;
  for (const auto& [k, v] : headers) {
    if (ascii::iequals(k, name)) out = v;
  }
  return out;
}

// Replaces all settings together and merges nothing: a clock left empty here means timing::now()
// from then on, even if one was set before.
void configure(ClientSettings settings) {
  std::lock_guard<std::mutex> lock(g_settings_mu);
  g_settings = std::move(settings);
}

ClientSettings settings() { return current(); }

// The general way to send: it checks the address and headers, builds the body, then sends with
// retries. The answer is returned whatever its status. Calls that need other handling use the
// transport or send_retrying directly and have to run check_request themselves.
Response request(std::string_view method, const std::string& url, const Headers& headers,
                 const RequestOptions& options) {
  check_request(url, headers);
  Headers h = headers;
  std::string body;
  if (options.json_payload) {
    body = to_body(*options.json_payload);
    // A content type from the caller is kept in whatever case it was written; setting it without
    // this test could send the header twice.
    if (!std::any_of(h.begin(), h.end(),
                     [](const auto& kv) { return ascii::iequals(kv.first, "Content-Type"); })) {
      h["Content-Type"] = "application/json";
    }
  }
  const std::string m(method);
  // The description used for the retries leaves out the query and any password in the address. An
  // empty sleeper in the options makes send_retrying use the configured one.
  return send_retrying(m, url, h, body, options.timeout,
                       "WordPress " + m + " " + http::strip_query(shown_url(url)), options.sleeper);
}

Headers auth_header(std::string_view username, std::string_view app_password) {
  Headers h;
  h["Accept"] = "application/json";
  h["User-Agent"] = USER_AGENT;
  // Basic authentication joins name and password with a colon and the server splits at the first
  // one, so a password may contain colons but a user name may not.
  std::string credentials(username);
  credentials += ':';
  credentials += app_password;
  h["Authorization"] = "Basic " + base64(credentials);
  return h;
}

std::string diagnose(long status_code, std::string_view body) {
  const std::string text = unicode::strip(body);
  const std::string status = std::to_string(status_code);
  // Tested before the status, because a firewall's HTML page often comes with 401 or 403 and would
  // otherwise be reported as a wrong password or a missing right.
  if (ascii::istarts_with(text, "<!doctype") || ascii::istarts_with(text, "<html")) {
    return "WordPress rejected the request (HTTP " + status +
           "): the site answered with an HTML page instead of a WordPress error, so a security "
           "plugin or the host's firewall blocked the request before WordPress saw it. This is "
           "usually not a wrong user name or password: check the plugin's or host's "
           "blocked-requests log, allow the /wp-json/ REST route or this computer's address, "
           "and space out batches.";
  }
  if (status_code == 401)
    return "WordPress refused the user name or application password (HTTP 401); check both in "
           "Settings, and that the password is an application password, not the login one.";
  if (status_code == 404)
    return "WordPress rejected the request (HTTP 404): the site has no such address; check the "
           "Site URL and that its REST interface (/wp-json/) is on.";
  // WordPress's own message, decoded, when it gave one: it names the right
  // that is missing ("Sorry, you are not allowed to upload files.").
  std::string message;
  // Reached only for statuses other than 401 and 404. A body that isn't a JSON object, or has no
  // text in "message", leaves the message empty, and the sentences below then do without it.
  if (const auto parsed = parse_json(body); parsed && parsed->is_object()) {
    const auto it = parsed->find("message");
    if (it != parsed->end() && it->is_string())
      message = unicode::strip(html_entities::unescape(it->get<std::string>()));
  }
  // Cut after decoding, so that the limit can't split a character reference.
  message = truncate_chars(message, DIAGNOSE_BODY_CHARS);
  if (status_code == 403)
    return "WordPress rejected the request (HTTP 403): this WordPress user is not allowed to do "
           "that" +
           (message.empty() ? std::string() : " (WordPress says: " + message + ")") +
           "; give it a role that may, such as Editor.";
  return "WordPress rejected the request (HTTP " + status + ")" +
         (message.empty() ? std::string(".") : ": " + message);
}

// Gives an empty text for a null pointer and for exceptions of other kinds, so it can be called on
// whatever was caught.
std::string error_detail(const std::exception_ptr& e) {
  try {
    // Rethrowing is the way to get at the type behind an exception_ptr. The test is needed because
    // rethrowing a null one is undefined.
    if (e) std::rethrow_exception(e);
  } catch (const TorvaneError& w) {
    return w.detail;
  } catch (...) {
  }
  return "";
}

// Builds two texts: the explanation for the user, opened by intro, and a detail with the status
// and the start of the site's own answer.
WPError refusal(long status_code, std::string_view body, const std::string& intro) {
  return WPError(intro + diagnose(status_code, body),
                 "HTTP " + std::to_string(status_code) + ": " +
                     truncate_chars(unicode::strip(body), DIAGNOSE_BODY_CHARS));
}

// Keeps ASCII letters and digits; each run of other bytes becomes one hyphen. "Héllo, World 2"
// gives "h-llo-world-2". Text without any ASCII letter or digit gives an empty slug, which
// publish_post leaves out.
std::string slugify(std::string_view text) {
  const std::string lowered = unicode::lower(unicode::strip(text));
  std::string out;
  bool gap = false;
  for (char c : lowered) {
    if (ascii::is_lower(c) || ascii::is_digit(c)) {
      // The hyphen is written only when another kept character follows and something stands before
      // it, so the slug neither begins nor ends with one.
      if (gap && !out.empty()) out += '-';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  return out;
}

namespace {

// Serves both the create's own answer and a post found by the look-up. Members that are missing
// give an empty text or no id, not an error.
PublishedPost published_post(const Json& post) {
  PublishedPost p;
  p.id = int_member(post, "id");
  p.link = string_member(post, "link");
  p.status = string_member(post, "status");
  p.slug = string_member(post, "slug");
  p.generated_slug = string_member(post, "generated_slug");
  p.permalink_template = string_member(post, "permalink_template");
  return p;
}

}  // namespace

PublishedPost publish_post(const std::string& site_url, const std::string& username,
                           const std::string& app_password, const PublishOptions& o) {
  // The site address is checked before the password goes into a header; the full address and
  // headers are checked next, since create_post_once_only doesn't do it.
  check_site_address(site_url);
  const std::string base = strip_trailing_slashes(site_url);
  const Headers headers = json_headers(username, app_password);
  check_request(base + "/wp-json/wp/v2/posts", headers);

  Json payload = Json::object();
  payload["title"] = o.title;
  // Wrapped as a Custom HTML block, so that the block editor keeps the markup as it is. Content
  // that already has block comments goes in unchanged through raw_blocks.
  payload["content"] =
      o.raw_blocks ? o.content_html : "<!-- wp:html -->\n" + o.content_html + "\n<!-- /wp:html -->";
  payload["status"] = normalised_status(o.status);
  if (!o.slug.empty()) payload["slug"] = o.slug;
  if (!o.excerpt.empty()) payload["excerpt"] = o.excerpt;
  if (!o.category_id.empty()) {
    // A category that isn't a whole number is left out and the post is still sent; WordPress then
    // picks its default category.
    if (const auto id = settings_value::whole(o.category_id))
      payload["categories"] = Json::array({*id});
  }
  // Zero is how WordPress writes "no featured image", so it is treated like a missing id.
  if (o.featured_media && *o.featured_media != 0) payload["featured_media"] = *o.featured_media;
  Json meta = Json::object();
  if (!o.focus_keyphrase.empty()) {
    // The same text is stored under the meta key of each of two SEO plugins, so the site may run
    // either.
    meta["_yoast_wpseo_focuskw"] = o.focus_keyphrase;
    meta["rank_math_focus_keyword"] = o.focus_keyphrase;
  }
  if (!o.meta_description.empty()) {
    meta["_yoast_wpseo_metadesc"] = o.meta_description;
    meta["rank_math_description"] = o.meta_description;
  }
  if (!meta.empty()) payload["meta"] = meta;

  // The clock is read before the first send, so the post can't be older than this. Leaving
  // refused_intro empty chooses the message that the post may have been created but its answer was
  // lost.
  CreateLookup lk{base, o.title, o.slug, clock_now(current())};
  // The body is built once, so each retry sends the same text.
  const CreateOutcome out = create_post_once_only(lk, headers, to_body(payload));
  Json post;
  if (out.found) {
    post = *out.found;
  } else {
    // Set whenever nothing was found by the look-up. Its status still has to be judged, because
    // the retry code hands back refusals as ordinary answers.
    const Response& r = *out.response;
    if (r.status != 200 && r.status != 201) throw refusal(r.status, r.body);
    auto parsed = parse_json(r.body);
    if (!parsed || !parsed->is_object()) {
      throw WPError("WordPress returned a 20x status but the body wasn't valid JSON: " +
                    truncate_chars(r.body, DIAGNOSE_BODY_CHARS));
    }
    post = std::move(*parsed);
  }
  return published_post(post);
}

Json to_json(const PublishedPost& post) {
  Json out = Json::object();
  // A missing id is written as null, so the key is there either way.
  out["id"] = post.id ? Json(*post.id) : Json();
  out["link"] = post.link;
  out["status"] = post.status;
  out["slug"] = post.slug;
  out["generated_slug"] = post.generated_slug;
  out["permalink_template"] = post.permalink_template;
  return out;
}

// Checks, without posting, whether an earlier create reached the site. No value means the look-up
// ran and found no matching post; a WPError means it couldn't be told, and a caller must not take
// that as leave to send again.
std::optional<PublishedPost> find_created_post(const std::string& site_url,
                                               const std::string& username,
                                               const std::string& app_password,
                                               const PostLookup& lookup) {
  check_site_address(site_url);
  const std::string base = strip_trailing_slashes(site_url);
  const Headers headers = auth_header(username, app_password);
  // The look-up goes straight to the transport, so the check has to be made here.
  check_request(base + "/wp-json/wp/v2/posts", headers);
  const CreateLookup lk{.base = base,
                        .title = lookup.title,
                        .slug = lookup.slug,
                        .started_local = lookup.sent_at,
                        .refused_intro = "Couldn't check whether the post \"" + lookup.title +
                                         "\" is already on the site, so it was not sent again. "};
  net_retry::RetryOptions opts;
  opts.what = "WordPress GET " + shown_url(base + "/wp-json/wp/v2/posts");
  opts.sleeper = current().sleeper;
  std::optional<Json> found;
  try {
    // The slug and title look-ups are retried as a pair: if the search by title fails, the next
    // attempt starts with the slug again.
    found =
        net_retry::call_with_retry([&] { return lookup_by_slug_then_title(lk, headers); }, opts);
  } catch (const net_retry::RetryableError& e) {
    throw WPError(unreachable_message(base + "/wp-json/wp/v2/posts", e.what()));
  } catch (const http::TransportError& e) {
    throw WPError(unreachable_message(base + "/wp-json/wp/v2/posts", e.what()));
  }
  if (!found) return std::nullopt;
  return published_post(*found);
}

UploadedMedia upload_media(const std::string& site_url, const std::string& username,
                           const std::string& app_password, std::string_view image_bytes,
                           const std::string& filename, const std::string& content_type,
                           const MediaOptions& options) {
  check_site_address(site_url);
  const std::string base = strip_trailing_slashes(site_url);
  const std::string url = base + "/wp-json/wp/v2/media";
  Headers headers = auth_header(username, app_password);
  headers["Content-Type"] = content_type;
  headers["Content-Disposition"] = "attachment; filename=\"" + disposition_name(filename) + "\"";
  // Runs after the content type and file name are set, so that these headers are checked as well;
  // send_retrying checks nothing.
  check_request(url, headers);
  const Response r =
      send_retrying("POST", url, headers, std::string(image_bytes), DEFAULT_TIMEOUT,
                    "WordPress media upload to " + http::strip_query(shown_url(url)));
  if (r.status != 200 && r.status != 201) throw refusal(r.status, r.body);
  const auto parsed = parse_json(r.body);
  if (!parsed || !parsed->is_object()) {
    throw WPError("Media upload returned a 20x status but the body wasn't valid JSON: " +
                  truncate_chars(r.body, DIAGNOSE_BODY_CHARS));
  }
  UploadedMedia media;
  media.id = int_member(*parsed, "id");
  if (parsed->contains("source_url") && (*parsed)["source_url"].is_string()) {
    media.source_url = (*parsed)["source_url"].get<std::string>();
  }
  // The upload's body is just the image bytes, so the texts need a second request, which can be
  // made only once the id is known. With both texts empty it is left out.
  if (media.id && (!options.alt_text.empty() || !options.caption_html.empty())) {
    try {
      Json update = {{"alt_text", options.alt_text}, {"caption", options.caption_html}};
      // Its answer isn't looked at: the image is already stored and its id and address are
      // returned either way.
      request("POST", url + "/" + std::to_string(*media.id), auth_header(username, app_password),
              {.json_payload = std::move(update), .timeout = MEDIA_UPDATE_TIMEOUT});
    } catch (const std::exception&) {
      // The image is in the library; a missing alt text or caption is no reason to fail.
    }
  }
  return media;
}

// Returns true or throws, so a caller learns the reason for a failure from the WPError and not
// from a false.
bool test_connection(const std::string& site_url, const std::string& username,
                     const std::string& app_password) {
  check_site_address(site_url);
  // This route describes the logged-in user and needs a login, so a 200 shows that the name and
  // password were accepted.
  const std::string url = strip_trailing_slashes(site_url) + "/wp-json/wp/v2/users/me";
  const Response r = request("GET", url, auth_header(username, app_password),
                             {.timeout = CONNECTION_TEST_TIMEOUT});
  if (r.status == 200) return true;
  throw refusal(r.status, r.body);
}

// Gives the explanation when the site answers 401 or 403, and an empty text for everything else:
// success, other statuses and an unreachable site. An empty text therefore doesn't prove that the
// login works.
std::string refused_login(const std::string& site_url, const std::string& username,
                          const std::string& app_password, const timing::Sleeper& sleeper) {
  try {
    check_site_address(site_url);
    const std::string url = strip_trailing_slashes(site_url) + "/wp-json/wp/v2/users/me";
    const Response r =
        request("GET", url, auth_header(username, app_password), {.sleeper = sleeper});
    if (r.status == 401 || r.status == 403) return diagnose(r.status, r.body);
  } catch (const std::exception&) {
    // Unreachable or refused transport: not a refused login.
  }
  return "";
}

std::vector<Category> get_categories(const std::string& site_url, const std::string& username,
                                     const std::string& app_password) {
  check_site_address(site_url);
  const std::string base = strip_trailing_slashes(site_url);
  const Headers headers = auth_header(username, app_password);
  std::vector<Category> all;
  // The ids taken so far, across pages, so that a category which moves to the next page while the
  // list is being read isn't listed twice.
  std::vector<std::int64_t> seen;
  for (int page = 1;; ++page) {
    const std::string url = base +
                            "/wp-json/wp/v2/categories?per_page=100&page=" + std::to_string(page) +
                            "&orderby=name&order=asc&_fields=id,name,count";
    const Response r = request("GET", url, headers);
    // Asking for a page past the last one may be answered with this error. With exactly 200
    // categories, page 2 is still full, so page 3 is asked for and ends the loop here or with an
    // empty list. Any other 400 is a refusal.
    if (r.status == 400 && ascii::lower(r.body).find("invalid_page") != std::string::npos) break;
    if (r.status != 200) throw refusal(r.status, r.body);
    const auto parsed = parse_json(r.body);
    if (!parsed || !parsed->is_array() || parsed->empty()) break;
    bool any_new = false;
    for (const Json& c : *parsed) {
      if (!c.is_object()) continue;
      Category cat;
      cat.id = int_member(c, "id").value_or(0);
      // WordPress sends names HTML-escaped ("Home &amp; Garden").
      cat.name = html_entities::unescape(string_member(c, "name"));
      cat.count = int_member(c, "count").value_or(0);
      if (std::find(seen.begin(), seen.end(), cat.id) != seen.end()) continue;
      seen.push_back(cat.id);
      all.push_back(std::move(cat));
      any_new = true;
    }
    // A site that ignores the page number would send page 1 for ever.
    if (parsed->size() < 100 || !any_new) break;
  }
  std::vector<std::pair<std::string, Category>> keyed;
  keyed.reserve(all.size());
  // The lower-cased key is made before emplace_back runs, and the category is moved only inside
  // it, so the name is still intact when the key is taken.
  for (auto& c : all) keyed.emplace_back(unicode::lower(c.name), std::move(c));
  // Sorts by the decoded, lower-cased name, which the site's own order need not follow. Being
  // stable, it leaves names that differ only in case in the order the site gave.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Category> out;
  out.reserve(keyed.size());
  for (auto& kc : keyed) out.push_back(std::move(kc.second));
  return out;
}

// Posts a draft with a style element and looks at what comes back: true if the element was kept,
// false if it was removed, and no value when the answer doesn't tell. The draft is deleted
// afterwards if its id is known.
std::optional<bool> detect_rich_html_support(const std::string& site_url,
                                             const std::string& username,
                                             const std::string& app_password) {
  check_site_address(site_url);  // unusable arguments raise here
  const std::string base = strip_trailing_slashes(site_url);
  const Headers headers = json_headers(username, app_password);
  check_request(base + "/wp-json/wp/v2/posts", headers);

  // The random part makes the title unique, so that the look-up after a lost answer can't pick up
  // a draft from another check.
  const std::string marker = "torvane-probe-" + digest::random_hex(8);
  const std::string title = "Torvane rich-HTML check " + marker;
  Json payload = {
      {"title", title},
      {"content", "<style>." + marker + "{display:block}</style><p class=\"" + marker +
                      "\">Torvane checks whether this site keeps style elements. This draft is "
                      "deleted right away.</p>"},
      {"status", "draft"}};
  Json post;
  try {
    // No slug is given, so a look-up goes by title alone.
    CreateLookup lk{base, title, "", clock_now(current())};
    const CreateOutcome out = create_post_once_only(lk, headers, to_body(payload));
    if (out.found) {
      post = *out.found;
    } else {
      if (out.response->status != 200 && out.response->status != 201) return std::nullopt;
      auto parsed = parse_json(out.response->body);
      if (!parsed || !parsed->is_object()) return std::nullopt;
      post = std::move(*parsed);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A draft whose reply holds no rendered content tells nothing either.
  const Json* content = post.is_object() && post.contains("content") ? &post["content"] : nullptr;
  const bool readable = content && content->is_object() && content->contains("rendered") &&
                        (*content)["rendered"].is_string();
  const std::string rendered = field_text(post, "content", "rendered");
  // Both tests are needed: the marker also stands in the paragraph's class and survives when the
  // style element is removed, while "<style" alone could come from something the site added.
  const bool kept =
      rendered.find("<style") != std::string::npos && rendered.find(marker) != std::string::npos;
  // Comes before the test for a readable answer, so the draft is deleted even when the result is
  // unknown. The force parameter deletes it outright and doesn't move it to the trash.
  if (const auto id = int_member(post, "id")) {
    try {
      request("DELETE", base + "/wp-json/wp/v2/posts/" + std::to_string(*id) + "?force=true",
              auth_header(username, app_password));
    } catch (const std::exception&) {
      // A draft left behind changes nothing about the answer.
    }
  }
  if (!readable) return std::nullopt;
  return kept;
}

// A missing id is written as the word "None", not as an empty text.
std::string media_id_text(const UploadedMedia& m) { return m.id ? std::to_string(*m.id) : "None"; }

}  // namespace wp_client
