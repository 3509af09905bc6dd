#pragma once
// The WordPress client: REST calls to a user's site with an application
// password (posts, media, categories, the connection test and the rich-HTML
// probe), and the one-line diagnosis of a refused request.
//
// Transport: the curl command-line tool when it is on the search path (run by
// absolute path with an argument vector; every header, the Authorization
// header included, reaches it through a config on its standard input, never
// on its command line), else libcurl through support/http. Both verify
// certificates and speak only http and https. Transport failures are retried
// through net_retry; HTTP statuses never are.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"
#include "support/http.h"
#include "support/json_io.h"
#include "support/timing.h"

namespace wp_client {

// A WordPress request that failed; the message is the sentence for the user.
// detail holds what the site answered ("HTTP 401: {...}", at most
// DIAGNOSE_BODY_CHARS of the body) for the log's detail line, never for the
// screen; it is empty when there was no answer.
struct WPError : TorvaneError {
  using TorvaneError::TorvaneError;
};

inline constexpr double DEFAULT_TIMEOUT = 60.0;       // seconds per attempt
inline constexpr double MEDIA_UPDATE_TIMEOUT = 30.0;  // the alt-text / caption follow-up
inline constexpr double CONNECTION_TEST_TIMEOUT = 20.0;  // a user waits on the connection test
inline constexpr std::size_t DIAGNOSE_BODY_CHARS = 300;

// Request headers by name. Names are sent as written here.
using Headers = std::map<std::string, std::string>;

// One HTTP answer, whatever its status.
struct Response {
  long status = 0;
  std::string body;
  http::Headers headers;  // of the final answer, in order
  // Last header of that name, compared case-insensitively; "" when absent.
  std::string header(std::string_view name) const;
};

struct RequestOptions {
  std::optional<Json> json_payload;  // sent as the JSON body (Content-Type added when missing)
  double timeout = DEFAULT_TIMEOUT;
  timing::Sleeper sleeper;  // the waits between retries; empty: the client's setting
};

// Sends one request and returns every HTTP answer, error statuses included.
// Transport failures are retried; when the retries are exhausted it raises
// WPError "Couldn't reach <url> after several retries (network issue): <cause>".
// Raises WPError before sending for an address that is not http(s), a header
// with a line break, or an application password bound for plain http on a
// host other than this machine.
Response request(std::string_view method, const std::string& url, const Headers& headers,
                 const RequestOptions& options = {});

// The check of a site's address as the user typed it in Settings, made by
// every call to a site before anything is sent: it must start with https://,
// or http:// for a site on this computer (WordPress gives application
// passwords over plain http only there). Raises WPError naming the address
// as typed (a password written into it masked), never with a REST path.
void check_site_address(const std::string& site_url);

// The client's base headers plus Basic authorisation for the application password.
Headers auth_header(std::string_view username, std::string_view app_password);

// The one-line message for a refused request: one plain sentence for each
// known case (a refused login, a user without the right, an address that is
// not there, an HTML answer, which means a firewall or security plugin stopped
// it before WordPress saw it), else the status with WordPress's own message.
// The raw answer is never part of it: see refusal.
std::string diagnose(long status_code, std::string_view body);
// The WPError of a refused request: diagnose's sentence, the answer as detail.
WPError refusal(long status_code, std::string_view body, const std::string& intro = "");
// The detail of a failure (a WPError's answer, kept by errors that wrap it;
// "" for any other failure), for a log's detail line.
std::string error_detail(const std::exception_ptr& e);

// Plain ASCII slug: trimmed, lower-cased, every run outside a-z 0-9 one "-",
// no "-" at either end; "" when nothing is left. No length limit.
std::string slugify(std::string_view text);

// A created post as WordPress answered: every field "" when absent. A
// draft's link is a "?p=" address; its `slug` is the one WordPress made of the
// slug sent (unique: "-2" when taken), `generated_slug` the one a draft saved
// without a slug will get, and `permalink_template` the address with
// "%postname%" standing for the slug.
struct PublishedPost {
  std::optional<std::int64_t> id;
  std::string link;
  std::string status;
  std::string slug;
  std::string generated_slug;
  std::string permalink_template;
};

// The post as the publish step of a job hands it on: "id" (null when absent),
// "link", "status", "slug", "generated_slug" and "permalink_template".
Json to_json(const PublishedPost& post);

struct PublishOptions {
  std::string title;
  std::string content_html;
  std::string status = "draft";  // draft, publish or pending; anything else is sent as draft
  std::string excerpt;
  std::string category_id;  // sent when it reads as a whole number
  std::string slug;
  bool raw_blocks = false;  // true: content is block markup, sent unchanged
  std::optional<std::int64_t> featured_media;
  std::string focus_keyphrase;   // Yoast and Rank Math focus keyword
  std::string meta_description;  // Yoast and Rank Math description
};

// Creates one post. The create is never sent twice blindly: after a transport
// failure that may have reached the site, the post is looked up (by slug, else
// by title) and returned when this call created it.
PublishedPost publish_post(const std::string& site_url, const std::string& username,
                           const std::string& app_password, const PublishOptions& options);

// What a create sent, to find the post it made: the title and slug sent and
// the moment (seconds since the epoch on this machine's clock) it was sent.
struct PostLookup {
  std::string title;
  std::string slug;
  double sent_at = 0;
};

// The post that a create made, when the site holds one: looked up by the slug
// sent, then by the title (a taken slug becomes "-2"), among posts of any
// status but trash made from `sent_at` on (in the site's time, read from its
// Date header). nullopt when there is none. Raises WPError when the site
// cannot be asked or refuses: then nobody can tell, and the post must not be
// created again.
std::optional<PublishedPost> find_created_post(const std::string& site_url,
                                               const std::string& username,
                                               const std::string& app_password,
                                               const PostLookup& lookup);

struct UploadedMedia {
  std::optional<std::int64_t> id;
  std::optional<std::string> source_url;
};

// The media id as the logs show it: the number, or "None" when the site
// named none.
std::string media_id_text(const UploadedMedia& m);

struct MediaOptions {
  std::string alt_text;
  std::string caption_html;
};

// Uploads the raw bytes into the Media Library; then, when an alt text or a
// caption is given, sets them (a failure of that update is ignored).
UploadedMedia upload_media(const std::string& site_url, const std::string& username,
                           const std::string& app_password, std::string_view image_bytes,
                           const std::string& filename, const std::string& content_type,
                           const MediaOptions& options = {});

// True when /wp-json/wp/v2/users/me answers 200; raises WPError otherwise.
bool test_connection(const std::string& site_url, const std::string& username,
                     const std::string& app_password);

// The login check before paid work: the connection test's sentence when the
// site refuses the login (users/me, an authenticated request, answers 401 or
// 403), else empty, also when the site cannot be asked (the run then goes on
// and meets the failure where it would have). A site that cannot be reached
// is retried as every request is, waiting on sleeper (empty: the client's
// setting).
std::string refused_login(const std::string& site_url, const std::string& username,
                          const std::string& app_password, const timing::Sleeper& sleeper = {});

struct Category {
  std::int64_t id = 0;
  std::string name;  // as the user reads it: character references decoded
  std::int64_t count = 0;
};

// Every category of the site, 100 a page, sorted by name ignoring case.
std::vector<Category> get_categories(const std::string& site_url, const std::string& username,
                                     const std::string& app_password);

// Whether the account's posts keep a <style> element: creates a marked
// throwaway draft, reads what WordPress rendered, deletes the draft for good.
// true: the style element was kept; false: WordPress rendered the draft
// without it (a real "no"); nullopt: the probe got no answer (the draft was
// refused, the reply was unreadable, or the site could not be reached), so
// nothing is known. Raises WPError only for unusable arguments.
std::optional<bool> detect_rich_html_support(const std::string& site_url,
                                             const std::string& username,
                                             const std::string& app_password);

// --- transport settings (process-wide) ---------------------------------------

enum class Transport {
  Auto,      // the curl tool when found on the search path, else libcurl
  CurlTool,  // the curl tool only (falls back to libcurl when it cannot be started)
  Library,   // libcurl only
};

struct ClientSettings {
  Transport transport = Transport::Auto;
  std::filesystem::path curl_path;  // empty: looked up on the search path
  std::string ca_bundle;            // empty: the system store / http's default bundle
  timing::Sleeper sleeper;          // retry waits; empty: the real sleep
  timing::Clock clock;              // empty: the real clock
};

void configure(ClientSettings settings);
ClientSettings settings();

// The curl tool on the search path, by absolute path (only absolute PATH
// entries are searched); nullopt when there is none.
std::optional<std::filesystem::path> find_curl();

}  // namespace wp_client
