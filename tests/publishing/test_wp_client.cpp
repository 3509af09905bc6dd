// The WordPress client against local fake servers: what a real site cannot be
// made to do on demand (a firewall's HTML page, a 200 that is not JSON, a
// dropped connection) and the refusal to send a password in clear. Every
// server case runs over both transports; what the curl tool is given is in
// test_wp_client_transport.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "fake_server.h"
#include "publishing/wp_client.h"
#include "support/dates.h"
#include "support/net_retry.h"
#include "test_env.h"

namespace wp_client {
// Readable parameter names in test listings.
void PrintTo(Transport t, std::ostream* os) {
  *os << (t == Transport::CurlTool ? "CurlTool" : t == Transport::Library ? "Library" : "Auto");
}
}  // namespace wp_client

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::FakeServer;
using testkit::RecordedRequest;
using testkit::Reply;
using wp_client::Transport;
using wp_client::WPError;

std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const WPError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no WPError raised";
  return "";
}

std::string http_date(double t) {
  return dates::format(t, "%a, %d %b %Y %H:%M:%S GMT", dates::Zone::utc);
}

std::string wp_date(double t) { return dates::format(t, "%Y-%m-%dT%H:%M:%S", dates::Zone::utc); }

// ---------------------------------------------------------------------------
// Pure functions

TEST(WpClientText, SlugifyKeepsOnlyAsciiLettersAndDigits) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Hello, World!  ", "hello-world"},
      {"Dog Puns 2024 -- Best Of", "dog-puns-2024-best-of"},
      {"---already-slugged---", "already-slugged"},
      {"Crème brûlée", "cr-me-br-l-e"},
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},  // the Kelvin sign lower-cases to k
      {"日本語", ""},
      {"!!!", ""},
      {"", ""},
      {"A\tB\nC", "a-b-c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(wp_client::slugify(in), want) << in;
  const std::string long_text(500, 'x');
  EXPECT_EQ(wp_client::slugify(long_text).size(), 500u) << "no length limit";
}

TEST(WpClientText, AuthHeaderIsBasicOverUtf8Bytes) {
  const auto h = wp_client::auth_header("admin", "abcd EFGH 1234");
  EXPECT_EQ(h.at("Authorization"), "Basic YWRtaW46YWJjZCBFRkdIIDEyMzQ=");
  EXPECT_EQ(h.at("Accept"), "application/json");
  EXPECT_FALSE(h.at("User-Agent").empty());
  // "é" is two UTF-8 bytes: "émile:pw" -> w6ltaWxlOnB3
  EXPECT_EQ(wp_client::auth_header("\xC3\xA9mile", "pw").at("Authorization"), "Basic w6ltaWxlOnB3");
}

TEST(WpClientText, DiagnoseTellsAFirewallPageFromAWordPressError) {
  for (const char* html : {"<!DOCTYPE html><html><title>Blocked</title>",
                           "  \n<HTML><body>Access denied", "<html lang=en>"}) {
    const std::string m = wp_client::diagnose(403, html);
    EXPECT_THAT(m, StartsWith("WordPress rejected the request (HTTP 403)")) << html;
    EXPECT_THAT(m, HasSubstr("firewall"));
    EXPECT_THAT(m, HasSubstr("security plugin"));
    EXPECT_EQ(m.find('\n'), std::string::npos) << "one line";
  }
  std::string long_body;
  for (int i = 0; i < 200; ++i) long_body += "é";  // 2 bytes each
  long_body += std::string(200, 'z');
  std::string want;
  for (int i = 0; i < 200; ++i) want += "é";
  want += std::string(100, 'z');
  const wp_client::WPError e = wp_client::refusal(500, long_body);
  EXPECT_EQ(std::string(e.what()), "WordPress rejected the request (HTTP 500).");
  EXPECT_EQ(e.detail, "HTTP 500: " + want) << "300 characters, not bytes";
}

// Each known refusal reads as one plain sentence; WordPress's JSON answer is
// never shown, only kept as the detail for the log.
TEST(WpClientText, DiagnoseSaysEachKnownRefusalInOnePlainSentence) {
  const struct {
    long status;
    std::string body;
    std::string starts;
  } cases[] = {
      {401, R"({"code":"rest_not_logged_in","message":"You are not currently logged in.","data":{"status":401}})",
       "WordPress refused the user name or application password"},
      // A wrong application password at publish: WordPress speaks of rights.
      {401, R"({"code":"rest_cannot_create","message":"Sorry, you are not allowed to create posts as this user."})",
       "WordPress refused the user name or application password"},
      {403, R"({"code":"rest_cannot_create","message":"Sorry, you are not allowed to create posts as this user."})",
       "WordPress rejected the request (HTTP 403): this WordPress user is not allowed to do that "
       "(WordPress says: Sorry, you are not allowed to create posts as this user.); give it a "
       "role that may, such as Editor."},
      {404, R"({"code":"rest_no_route","message":"No route was found matching the URL"})",
       "WordPress rejected the request (HTTP 404): the site has no such address"},
      {400, R"({"code":"rest_invalid_param","message":"Invalid parameter(s): status &amp; date"})",
       "WordPress rejected the request (HTTP 400): Invalid parameter(s): status & date"},
      {502, "Bad gateway", "WordPress rejected the request (HTTP 502)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const wp_client::WPError e = wp_client::refusal(c.status, c.body);
    const std::string m = e.what();
    EXPECT_THAT(m, StartsWith(c.starts));
    EXPECT_EQ(m.find('{'), std::string::npos) << m;
    EXPECT_EQ(m.find("\"code\""), std::string::npos) << m;
    // A refused login is not put as a missing right.
    if (c.status == 401) {
      EXPECT_EQ(m.find("Sorry, you are not allowed"), std::string::npos) << m;
    }
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    EXPECT_EQ(e.detail, "HTTP " + std::to_string(c.status) + ": " + c.body);
    // What the runs write under a failure.
    EXPECT_EQ(wp_client::error_detail(std::make_exception_ptr(e)), e.detail);
  }
  EXPECT_EQ(wp_client::error_detail(std::make_exception_ptr(std::runtime_error("x"))), "");
  EXPECT_EQ(wp_client::error_detail(nullptr), "");
}

// ---------------------------------------------------------------------------
// Passwords never travel in clear

// A stand-in for the curl tool that fails every transfer, so that nothing
// can leave this machine even if a check below were broken.
class NoTraffic {
 public:
  NoTraffic() {
    const auto script = dir_.path() / "curl";
    std::ofstream(script) << "#!/bin/sh\ncat > /dev/null\nexit 7\n";
    ::chmod(script.c_str(), 0700);
    wp_client::configure(
        {.transport = Transport::CurlTool, .curl_path = script, .sleeper = time_.sleeper()});
  }
  ~NoTraffic() { wp_client::configure({}); }
  bool attempted() const { return !time_.sleeps().empty(); }

 private:
  testkit::TempDir dir_;
  testkit::FakeTime time_;
};

TEST(WpClientSafety, RefusesAnApplicationPasswordOverPlainHttpToAnotherHost) {
  NoTraffic guard;
  const auto auth = wp_client::auth_header("admin", "secret pass");
  for (const std::string site :
       {"http://example.com", "http://192.168.1.20/blog/", "HTTP://Example.com:8080",
        "http://127.0.0.1.example.com", "http://user@10.0.0.1"}) {
    const std::string m = message_of([&] { wp_client::request("GET", site + "/wp-json/", auth); });
    EXPECT_THAT(m, HasSubstr("https://")) << site;
    EXPECT_THAT(m, Not(HasSubstr("secret"))) << site;
    EXPECT_THROW(wp_client::test_connection(site, "admin", "secret pass"), WPError);
    EXPECT_THROW(wp_client::publish_post(site, "admin", "pw", {.title = "T"}), WPError);
    EXPECT_THROW(wp_client::upload_media(site, "admin", "pw", "x", "a.png", "image/png"), WPError);
    EXPECT_THROW(wp_client::get_categories(site, "admin", "pw"), WPError);
    // The probe answers false for its own failures but raises for arguments it cannot use.
    EXPECT_THROW(wp_client::detect_rich_html_support(site, "admin", "pw"), WPError);
  }
  EXPECT_FALSE(guard.attempted()) << "refused before any attempt";
}

// Every call to a site checks the address as the user typed it, names that
// address (never with a REST path added) and says what is accepted.
TEST(WpClientSafety, TheAddressCheckNamesTheTypedAddressAndWhatIsAccepted) {
  NoTraffic guard;
  const std::vector<std::function<void(const std::string&)>> calls{
      [](const std::string& site) { wp_client::test_connection(site, "admin", "pw"); },
      [](const std::string& site) { wp_client::publish_post(site, "admin", "pw", {.title = "T"}); },
      [](const std::string& site) {
        wp_client::upload_media(site, "admin", "pw", "x", "a.png", "image/png");
      },
      [](const std::string& site) { wp_client::get_categories(site, "admin", "pw"); },
      [](const std::string& site) { wp_client::detect_rich_html_support(site, "admin", "pw"); },
      [](const std::string& site) {
        wp_client::find_created_post(site, "admin", "pw", {.title = "T", .slug = "t"});
      },
  };
  const char* accepted = "https://, or http:// for a site on this computer";
  for (const std::string site : {"example.com", "ftp://example.com/", "https://exa mple.com",
                                 "http//example.com", "not a url", "https://"}) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string m = message_of([&] { calls[i](site); });
      EXPECT_THAT(m, HasSubstr("\"" + site + "\"")) << site << " call " << i;
      EXPECT_THAT(m, Not(HasSubstr("wp-json"))) << site << " call " << i;
      EXPECT_THAT(m, HasSubstr(accepted)) << site << " call " << i;
    }
  }
  for (const std::string site : {"http://example.com", "http://192.168.1.20/blog/"}) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string m = message_of([&] { calls[i](site); });
      EXPECT_THAT(m, HasSubstr("\"" + site + "\"")) << site << " call " << i;
      EXPECT_THAT(m, Not(HasSubstr("wp-json"))) << site << " call " << i;
      EXPECT_THAT(m, HasSubstr(accepted)) << site << " call " << i;
    }
  }
  // A password written into the address stays masked.
  const std::string m =
      message_of([] { wp_client::test_connection("ftp://me:hunter2@x.test", "a", "p"); });
  EXPECT_THAT(m, HasSubstr("\"ftp://me:***@x.test\""));
  EXPECT_THAT(m, Not(HasSubstr("hunter2")));
  EXPECT_FALSE(guard.attempted());
}

TEST(WpClientSafety, RejectsAddressesAndHeadersThatCannotBeSentAsTheyAre) {
  NoTraffic guard;
  EXPECT_THAT(message_of([] { wp_client::request("GET", "ftp://127.0.0.1/x", {}); }),
              HasSubstr("https://"));
  EXPECT_THROW(wp_client::request("GET", "127.0.0.1/wp-json", {}), WPError);
  EXPECT_THROW(wp_client::request("GET", "http://127.0.0.1:1/a b", {}), WPError);
  EXPECT_THROW(wp_client::request("GET", "http://127.0.0.1:1/", {{"X-Test", "a\r\nX-Evil: 1"}}),
               WPError)
      << "a line break in a value would start a header of its own";
  EXPECT_THROW(wp_client::request("GET", "http://127.0.0.1:1/", {{"X-Te:st", "a"}}), WPError);
  EXPECT_FALSE(guard.attempted());
}

// ---------------------------------------------------------------------------
// Against a fake site, over both transports

// A wrapper around the real curl tool that counts its runs, so a test over
// the curl transport proves the tool ran rather than the libcurl fallback.
class CountingCurl {
 public:
  CountingCurl() {
    const auto real = wp_client::find_curl();
    if (!real) return;
    script_ = dir_.path() / "curl";
    std::ofstream(script_) << "#!/bin/sh\necho run >> '" << (dir_.path() / "runs").string()
                           << "'\nexec '" << real->string() << "' \"$@\"\n";
    ::chmod(script_.c_str(), 0700);
  }
  bool available() const { return !script_.empty(); }
  const std::filesystem::path& path() const { return script_; }
  std::size_t runs() const {
    std::ifstream in(dir_.path() / "runs");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

 private:
  testkit::TempDir dir_;
  std::filesystem::path script_;
};

class WpClientFake : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    if (GetParam() == Transport::CurlTool && !curl_.available()) GTEST_SKIP() << "no curl tool";
    wp_client::configure(
        {.transport = GetParam(),
         .curl_path = GetParam() == Transport::CurlTool ? curl_.path() : std::filesystem::path(),
         .sleeper = time_.sleeper(),
         .clock = time_.clock()});
  }
  void TearDown() override {
    wp_client::configure({});
    if (GetParam() == Transport::CurlTool && !IsSkipped()) {
      EXPECT_GT(curl_.runs(), 0u) << "the curl tool did the requests";
    }
  }

  CountingCurl curl_;
  testkit::FakeTime time_;
  FakeServer server_;
};

TEST_P(WpClientFake, FirewallPageBecomesAFirewallDiagnosis) {
  const std::string page =
      "<!DOCTYPE html>\n<html><head><title>Access Denied</title></head><body>Blocked by "
      "the site's security service. Reference #18.2f3</body></html>";
  server_.on("GET", "/wp-json/wp/v2/users/me", {Reply::text(page, 403, "text/html")});
  server_.on("GET", "/wp-json/wp/v2/categories", {Reply::text(page, 406, "text/html")});
  const std::string m =
      message_of([&] { wp_client::test_connection(server_.base_url() + "/", "admin", "pw"); });
  EXPECT_THAT(m, StartsWith("WordPress rejected the request (HTTP 403)"));
  EXPECT_THAT(m, HasSubstr("firewall"));
  EXPECT_THAT(m, Not(HasSubstr("Reference #"))) << "the page itself is not quoted";
  EXPECT_THAT(message_of([&] { wp_client::get_categories(server_.base_url(), "admin", "pw"); }),
              StartsWith("WordPress rejected the request (HTTP 406)"));
  EXPECT_EQ(server_.count("/wp-json/wp/v2/users/me"), 1u) << "an HTTP status is never retried";
  EXPECT_TRUE(time_.sleeps().empty());
}

TEST_P(WpClientFake, RequestReturnsEveryStatusWithItsBodyAndSendsAuthAndJson) {
  server_.on("POST", "/wp-json/wp/v2/things", {Reply::json({{"code", "nope"}}, 503)});
  const auto r = wp_client::request("POST", server_.base_url() + "/wp-json/wp/v2/things?x=1",
                                    wp_client::auth_header("admin", "a b c"),
                                    {.json_payload = Json{{"title", "Ünïcode"}, {"n", 3}}});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(Json::parse(r.body)["code"], "nope");
  ASSERT_EQ(server_.count("/wp-json/wp/v2/things"), 1u);
  const RecordedRequest got = server_.requests("/wp-json/wp/v2/things")[0];
  EXPECT_EQ(got.header("Authorization"),
            wp_client::auth_header("admin", "a b c").at("Authorization"));
  EXPECT_THAT(got.header("Content-Type"), StartsWith("application/json"));
  EXPECT_EQ(got.param("x"), "1");
  EXPECT_EQ(got.json()["title"], "Ünïcode");
  EXPECT_EQ(got.json()["n"], 3);
}

TEST_P(WpClientFake, DroppedConnectionIsRetriedThenReportedAsUnreachable) {
  Reply drop;
  drop.drop = true;
  server_.on("GET", "/wp-json/wp/v2/users/me", {drop});
  server_.on("POST", "/wp-json/wp/v2/media", {drop});
  std::vector<std::string> lines;
  std::mutex mu;
  net_retry::set_log_callback([&](const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
  });
  const std::string url = server_.base_url() + "/wp-json/wp/v2/users/me";
  const std::string m =
      message_of([&] { wp_client::test_connection(server_.base_url(), "admin", "pw"); });
  EXPECT_THAT(m, StartsWith("Couldn't reach " + url + " after several retries (network issue): "));
  EXPECT_EQ(server_.count("/wp-json/wp/v2/users/me"), 5u);
  EXPECT_EQ(time_.sleeps(), (std::vector<double>{3, 6, 12, 24}));
  EXPECT_THROW(wp_client::upload_media(server_.base_url(), "u", "p", "b", "a.png", "image/png"),
               WPError);
  net_retry::set_log_callback({});
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_THAT(lines[0], StartsWith("  Network hiccup on WordPress GET " + url + " ("));
  EXPECT_THAT(lines[0], HasSubstr("(attempt 1/5)"));
  EXPECT_THAT(lines[4], StartsWith("  Network hiccup on WordPress media upload to " +
                                   server_.base_url() + "/wp-json/wp/v2/media ("));
}

TEST_P(WpClientFake, PasswordWrittenIntoTheAddressIsMaskedInMessagesAndLogLines) {
  Reply drop;
  drop.drop = true;
  server_.on("GET", "/wp-json/wp/v2/users/me", {drop});
  std::vector<std::string> lines;
  std::mutex mu;
  net_retry::set_log_callback([&](const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
  });
  const std::string base = server_.base_url();  // http://127.0.0.1:port
  const std::string site = "http://ann:s3cret@" + base.substr(std::string("http://").size());
  const std::string m = message_of([&] { wp_client::test_connection(site, "admin", "pw"); });
  net_retry::set_log_callback({});
  EXPECT_THAT(m, StartsWith("Couldn't reach http://ann:***@" + base.substr(7) +
                            "/wp-json/wp/v2/users/me after"));
  EXPECT_THAT(m, Not(HasSubstr("s3cret")));
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr("s3cret")));
  EXPECT_EQ(server_.count("/wp-json/wp/v2/users/me"), 5u) << "the address still works as given";
}

TEST_P(WpClientFake, DroppedConnectionOnceThenAnswerSucceeds) {
  Reply drop;
  drop.drop = true;
  server_.on("GET", "/wp-json/wp/v2/users/me", {drop, Reply::json({{"id", 1}})});
  EXPECT_TRUE(wp_client::test_connection(server_.base_url(), "admin", "pw"));
  EXPECT_EQ(time_.sleeps(), (std::vector<double>{3}));
}

TEST_P(WpClientFake, SuccessThatIsNotJsonIsAnError) {
  const std::string junk = "<?php // maintenance " + std::string(400, '.');
  server_.on("POST", "/wp-json/wp/v2/media", {Reply::text(junk, 201)});
  server_.on("POST", "/wp-json/wp/v2/posts", {Reply::text("OK", 200)});
  EXPECT_EQ(
      message_of([&] {
        wp_client::upload_media(server_.base_url(), "admin", "pw", "bytes", "a.png", "image/png");
      }),
      "Media upload returned a 20x status but the body wasn't valid JSON: " + junk.substr(0, 300));
  EXPECT_THAT(message_of([&] {
                wp_client::publish_post(server_.base_url(), "admin", "pw", {.title = "T"});
              }),
              HasSubstr("wasn't valid JSON: OK"));
}

TEST_P(WpClientFake, UploadSendsRawBytesWithDispositionThenSetsAltAndCaption) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7);
  server_.on(
      "POST", "/wp-json/wp/v2/media",
      {Reply::json({{"id", 42}, {"source_url", "https://site.example/wp-content/uploads/a.png"}},
                   201)});
  server_.on("POST", "/wp-json/wp/v2/media/42", {Reply::json({{"code", "rest_cannot_edit"}}, 403)});
  const auto media = wp_client::upload_media(
      server_.base_url() + "/", "admin", "pw", bytes, "my \"odd\"\r\nname.png", "image/png",
      {.alt_text = "A dog", .caption_html = "<em>Photo</em>"});
  EXPECT_EQ(media.id, 42);
  EXPECT_EQ(media.source_url, "https://site.example/wp-content/uploads/a.png");
  const auto up = server_.requests("/wp-json/wp/v2/media");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].body, bytes) << "the bytes arrive unchanged";
  EXPECT_EQ(up[0].header("Content-Type"), "image/png");
  EXPECT_EQ(up[0].header("Content-Disposition"), "attachment; filename=\"my _odd___name.png\"");
  const auto upd = server_.requests("/wp-json/wp/v2/media/42");
  ASSERT_EQ(upd.size(), 1u) << "the refused update is not retried and not fatal";
  EXPECT_EQ(upd[0].json(), (Json{{"alt_text", "A dog"}, {"caption", "<em>Photo</em>"}}));
}

TEST_P(WpClientFake, UploadWithoutAltOrCaptionMakesNoUpdate) {
  server_.on("POST", "/wp-json/wp/v2/media", {Reply::json({{"id", 7}}, 200)});
  const auto media =
      wp_client::upload_media(server_.base_url(), "u", "p", "x", "x.jpg", "image/jpeg");
  EXPECT_EQ(media.id, 7);
  EXPECT_FALSE(media.source_url.has_value());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_P(WpClientFake, PublishPayloadFollowsTheOptions) {
  server_.on(
      "POST", "/wp-json/wp/v2/posts",
      {Reply::json({{"id", 9}, {"link", "https://s.example/?p=9"}, {"status", "draft"}}, 201)});
  const auto post = wp_client::publish_post(server_.base_url(), "u", "p",
                                            {.title = "Title",
                                             .content_html = "<p>Hi</p>",
                                             .status = "future",
                                             .category_id = " 12 ",
                                             .focus_keyphrase = "dog puns",
                                             .meta_description = "Funny."});
  EXPECT_EQ(post.id, 9);
  EXPECT_EQ(post.link, "https://s.example/?p=9");
  EXPECT_EQ(post.status, "draft");
  const Json sent = server_.requests("/wp-json/wp/v2/posts")[0].json();
  EXPECT_EQ(sent["content"], "<!-- wp:html -->\n<p>Hi</p>\n<!-- /wp:html -->");
  EXPECT_EQ(sent["status"], "draft") << "only draft, publish and pending are kept";
  EXPECT_EQ(sent["categories"], Json::array({12}));
  EXPECT_FALSE(sent.contains("slug"));
  EXPECT_FALSE(sent.contains("excerpt"));
  EXPECT_FALSE(sent.contains("featured_media"));
  EXPECT_EQ(sent["meta"], (Json{{"_yoast_wpseo_focuskw", "dog puns"},
                                {"rank_math_focus_keyword", "dog puns"},
                                {"_yoast_wpseo_metadesc", "Funny."},
                                {"rank_math_description", "Funny."}}));

  server_.clear_requests();
  wp_client::publish_post(server_.base_url(), "u", "p",
                          {.title = "T",
                           .content_html = "<!-- wp:paragraph -->",
                           .status = "pending",
                           .category_id = "news",
                           .raw_blocks = true});
  const Json raw = server_.requests("/wp-json/wp/v2/posts")[0].json();
  EXPECT_EQ(raw["content"], "<!-- wp:paragraph -->");
  EXPECT_EQ(raw["status"], "pending");
  EXPECT_FALSE(raw.contains("categories")) << "a category that is not a number is left out";
  EXPECT_FALSE(raw.contains("meta"));
}

TEST_P(WpClientFake, RefusedPublishCarriesTheDiagnosis) {
  server_.on(
      "POST", "/wp-json/wp/v2/posts",
      {Reply::json({{"code", "rest_cannot_create"}, {"message", "Sorry, you are not allowed"}},
                   403)});
  EXPECT_THAT(
      message_of([&] { wp_client::publish_post(server_.base_url(), "u", "p", {.title = "T"}); }),
      StartsWith("WordPress rejected the request (HTTP 403): this WordPress user is not allowed"));
  EXPECT_EQ(server_.count("/wp-json/wp/v2/posts"), 1u);
}

// The create's answer is lost after the site made the post: the client finds
// it (judged by the site's own clock, an hour off ours here) instead of
// posting again; an older post with the same slug and title is not it.
TEST_P(WpClientFake, LostCreateAnswerIsFoundByTheLookUpNotPostedAgain) {
  const double site_offset = 3600;
  std::atomic<int> creates{0};
  server_.on("POST", "/wp-json/wp/v2/posts", [&](const RecordedRequest&) {
    ++creates;
    Reply r;
    r.drop = true;
    return r;
  });
  server_.on("GET", "/wp-json/wp/v2/posts", [&](const RecordedRequest& q) {
    const double site_now = time_.now() + site_offset;
    Json posts = Json::array();
    posts.push_back({{"id", 5},
                     {"title", {{"raw", "My Post"}}},
                     {"date_gmt", wp_date(site_now - 86400)},
                     {"link", "https://s/old/"},
                     {"status", "publish"}});
    if (q.param("slug") == "my-post") {
      posts.push_back({{"id", 77},
                       {"title", {{"raw", "My Post"}}},
                       {"date_gmt", wp_date(site_now - 2)},
                       {"link", "https://s/my-post/"},
                       {"status", "draft"}});
    }
    Reply r = Reply::json(posts);
    r.headers.push_back({"Date", http_date(site_now)});
    return r;
  });
  const auto post = wp_client::publish_post(
      server_.base_url(), "u", "p", {.title = "My Post", .content_html = "x", .slug = "my-post"});
  EXPECT_EQ(post.id, 77);
  EXPECT_EQ(post.link, "https://s/my-post/");
  EXPECT_EQ(creates.load(), 1) << "never posted twice";
  const auto lookups = server_.requests("/wp-json/wp/v2/posts");
  ASSERT_GE(lookups.size(), 2u);
  const RecordedRequest& look = lookups[1];
  EXPECT_EQ(look.method, "GET");
  EXPECT_EQ(look.param("slug"), "my-post");
  EXPECT_EQ(look.param("status"), "draft,pending,publish,future,private");
  EXPECT_EQ(look.param("context"), "edit");
  EXPECT_FALSE(look.header("Authorization").empty());
}

TEST_P(WpClientFake, OnlyAnOlderNamesakeExistsSoTheCreateIsSentAgain) {
  std::atomic<int> creates{0};
  server_.on("POST", "/wp-json/wp/v2/posts", [&](const RecordedRequest&) {
    if (++creates == 1) {
      Reply r;
      r.drop = true;
      return r;
    }
    return Reply::json({{"id", 90}, {"status", "publish"}, {"link", "https://s/t-2/"}}, 201);
  });
  server_.on("GET", "/wp-json/wp/v2/posts", [&](const RecordedRequest&) {
    Reply r = Reply::json(Json::array(
        {{{"id", 5}, {"title", {{"raw", "T"}}}, {"date_gmt", wp_date(time_.now() - 600)}}}));
    r.headers.push_back({"Date", http_date(time_.now())});
    return r;
  });
  const auto post = wp_client::publish_post(server_.base_url(), "u", "p",
                                            {.title = "T", .status = "publish", .slug = "t"});
  EXPECT_EQ(post.id, 90);
  EXPECT_EQ(creates.load(), 2);
  std::vector<std::string> order;
  for (const auto& r : server_.requests())
    order.push_back(r.method + (r.param("search").empty() ? "" : " search"));
  EXPECT_EQ(order, (std::vector<std::string>{"POST", "GET", "GET search", "POST"}))
      << "slug, then title, are looked up before the second create";
}

TEST_P(WpClientFake, WithoutSlugTheLookUpSearchesTheTitle) {
  const std::string title = "Ten Best Ideas & More -Fast";
  std::atomic<int> creates{0};
  server_.on("POST", "/wp-json/wp/v2/posts", [&](const RecordedRequest&) {
    ++creates;
    Reply r;
    r.drop = true;
    return r;
  });
  server_.on("GET", "/wp-json/wp/v2/posts", [&](const RecordedRequest& q) {
    Json posts = Json::array();
    // The longest stretch without "&" (stored as "&amp;" for some accounts)
    // or a leading "-" (which would make WordPress exclude the word).
    if (q.param("search") == "Ten Best Ideas") {
      posts.push_back(
          {{"id", 3}, {"title", {{"raw", title + " (old)"}}}, {"date_gmt", wp_date(time_.now())}});
      posts.push_back({{"id", 4}, {"title", {{"raw", title}}}, {"date_gmt", wp_date(time_.now())}});
    }
    return Reply::json(posts);  // no Date header: our own clock is used
  });
  const auto post = wp_client::publish_post(server_.base_url(), "u", "p", {.title = title});
  EXPECT_EQ(post.id, 4);
  EXPECT_EQ(creates.load(), 1);
}

TEST_P(WpClientFake, LookUpThatIsRefusedStopsRatherThanRiskASecondPost) {
  std::atomic<int> creates{0};
  server_.on("POST", "/wp-json/wp/v2/posts", [&](const RecordedRequest&) {
    ++creates;
    Reply r;
    r.drop = true;
    return r;
  });
  server_.on("GET", "/wp-json/wp/v2/posts", {Reply::json({{"code", "rest_forbidden"}}, 403)});
  const std::string m = message_of([&] {
    wp_client::publish_post(server_.base_url(), "u", "p", {.title = "Once", .slug = "once"});
  });
  EXPECT_THAT(m, HasSubstr("may have created the post \"Once\""));
  EXPECT_THAT(m, HasSubstr("WordPress rejected the request (HTTP 403)"));
  EXPECT_EQ(creates.load(), 1);
}

// The public look-up of a create an earlier run sent (its answer lost with
// the run): by slug, then by title, only among posts made from the moment it
// was sent (in the site's time); a site that cannot answer raises.
TEST_P(WpClientFake, FindCreatedPostLooksBySlugThenTitleFromTheMomentSent) {
  const double sent = time_.now() - 120;  // the run that sent it ended two minutes ago
  const double site_offset = -1800;
  std::string mode = "by slug";
  server_.on("GET", "/wp-json/wp/v2/posts", [&](const RecordedRequest& q) {
    const double site_now = time_.now() + site_offset;
    Json posts = Json::array();
    // A namesake made before the create was sent is never the one.
    posts.push_back({{"id", 5},
                     {"title", {{"raw", "Dog Names"}}},
                     {"date_gmt", wp_date(sent + site_offset - 600)}});
    const bool by_slug = q.param("slug") == "dog-names";
    const bool by_title = q.param("search") == "Dog Names";
    if ((mode == "by slug" && by_slug) || (mode == "by title" && by_title)) {
      posts.push_back({{"id", 61},
                       {"title", {{"raw", "Dog Names"}}},
                       {"slug", mode == "by slug" ? "dog-names" : "dog-names-2"},
                       {"status", "draft"},
                       {"link", "https://s/?p=61"},
                       {"date_gmt", wp_date(sent + site_offset + 3)}});
    }
    Reply r = Reply::json(posts);
    r.headers.push_back({"Date", http_date(site_now)});
    return r;
  });
  const wp_client::PostLookup lookup{.title = "Dog Names", .slug = "dog-names", .sent_at = sent};
  for (const char* m : {"by slug", "by title"}) {
    mode = m;
    const auto post = wp_client::find_created_post(server_.base_url(), "u", "p", lookup);
    ASSERT_TRUE(post) << m;
    EXPECT_EQ(post->id, 61) << m;
    EXPECT_EQ(post->status, "draft");
    EXPECT_EQ(post->slug, mode == "by slug" ? "dog-names" : "dog-names-2");
  }
  mode = "none";
  server_.clear_requests();
  EXPECT_FALSE(wp_client::find_created_post(server_.base_url(), "u", "p", lookup));
  std::vector<std::string> asked;
  for (const auto& r : server_.requests()) asked.push_back(r.method + " " + r.query.substr(0, 10));
  EXPECT_EQ(asked, (std::vector<std::string>{"GET slug=dog-n", "GET search=Dog"}));
  EXPECT_EQ(server_.count("/wp-json/wp/v2/posts"), 2u);
}

TEST_P(WpClientFake, FindCreatedPostRaisesWhenTheSiteCannotTell) {
  server_.on("GET", "/wp-json/wp/v2/posts", {Reply::json({{"code", "rest_forbidden"}}, 403)});
  const wp_client::PostLookup lookup{.title = "Once", .slug = "once", .sent_at = time_.now()};
  std::string m =
      message_of([&] { wp_client::find_created_post(server_.base_url(), "u", "p", lookup); });
  EXPECT_THAT(m, HasSubstr("Couldn't check whether the post \"Once\" is already on the site"));
  EXPECT_THAT(m, HasSubstr("HTTP 403"));
  // A site that keeps failing is retried, then reported as unreachable.
  server_.on("GET", "/wp-json/wp/v2/posts", {Reply::json({{"code", "oops"}}, 503)});
  server_.clear_requests();
  m = message_of([&] { wp_client::find_created_post(server_.base_url(), "u", "p", lookup); });
  EXPECT_THAT(m, HasSubstr("Couldn't reach"));
  EXPECT_GT(server_.count("/wp-json/wp/v2/posts"), 1u);
  EXPECT_EQ(server_.requests().front().method, "GET");
}

TEST_P(WpClientFake, CategoriesArePagedSortedAndStopAtInvalidPage) {
  server_.on("GET", "/wp-json/wp/v2/categories", [&](const RecordedRequest& q) {
    const int page = std::stoi(q.param("page"));
    EXPECT_EQ(q.param("per_page"), "100");
    EXPECT_EQ(q.param("_fields"), "id,name,count");
    EXPECT_EQ(q.param("orderby"), "name");
    if (page == 3)
      return Reply::json({{"code", "rest_post_invalid_page_number"}, {"message", "Invalid_Page"}},
                         400);
    Json cats = Json::array();
    for (int i = 0; i < 100; ++i) {
      const int id = page * 1000 + i;
      Json c = {{"id", id}, {"name", (i % 2 ? "b" : "B") + std::to_string(id)}};
      if (i == 0) c.erase("name");
      if (i != 1) c["count"] = i;
      cats.push_back(c);
    }
    return Reply::json(cats);
  });
  const auto cats = wp_client::get_categories(server_.base_url(), "u", "p");
  ASSERT_EQ(cats.size(), 200u);
  EXPECT_EQ(cats[0].name, "") << "a missing name sorts first as empty text";
  for (std::size_t i = 2; i < cats.size(); ++i) {
    std::string a = cats[i - 1].name, b = cats[i].name;
    for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_LE(a, b);
  }
  bool saw_missing_count = false;
  for (const auto& c : cats) saw_missing_count |= (c.id % 1000 == 1 && c.count == 0);
  EXPECT_TRUE(saw_missing_count);
}

TEST_P(WpClientFake, CategoriesStopWhenASiteRepeatsTheSamePage) {
  Json cats = Json::array();
  for (int i = 0; i < 100; ++i)
    cats.push_back({{"id", i + 1}, {"name", "c" + std::to_string(i)}, {"count", 0}});
  server_.on("GET", "/wp-json/wp/v2/categories", {Reply::json(cats)});
  EXPECT_EQ(wp_client::get_categories(server_.base_url(), "u", "p").size(), 100u);
  EXPECT_EQ(server_.count("/wp-json/wp/v2/categories"), 2u);
}

TEST_P(WpClientFake, RichHtmlProbeTellsNoAnswerFromNoAndDeletesWhatItMade) {
  // Create refused: no answer, nothing to delete.
  server_.on("POST", "/wp-json/wp/v2/posts", {Reply::json({{"code", "x"}}, 403)});
  EXPECT_EQ(wp_client::detect_rich_html_support(server_.base_url(), "u", "p"), std::nullopt);
  EXPECT_EQ(server_.requests().size(), 1u);

  // Created, but the style element was filtered out: false, draft deleted for good.
  server_.clear_requests();
  server_.on("POST", "/wp-json/wp/v2/posts", [](const RecordedRequest& q) {
    const std::string content = q.json()["content"];
    EXPECT_THAT(content, HasSubstr("<style>"));
    EXPECT_EQ(q.json()["status"], "draft");
    return Reply::json({{"id", 31}, {"content", {{"rendered", "<p>.x{}</p>"}}}}, 201);
  });
  server_.on("DELETE", "/wp-json/wp/v2/posts/31", {Reply::json({{"deleted", true}})});
  EXPECT_EQ(wp_client::detect_rich_html_support(server_.base_url(), "u", "p"), false);
  ASSERT_EQ(server_.count("/wp-json/wp/v2/posts/31"), 1u);
  EXPECT_EQ(server_.requests("/wp-json/wp/v2/posts/31")[0].param("force"), "true");

  // Kept: true, even when the delete fails.
  server_.on("POST", "/wp-json/wp/v2/posts", [](const RecordedRequest& q) {
    const std::string content = q.json()["content"];
    return Reply::json({{"id", 32}, {"content", {{"rendered", content}}}}, 201);
  });
  server_.on("DELETE", "/wp-json/wp/v2/posts/32",
             {Reply::text("<html>no</html>", 500, "text/html")});
  EXPECT_EQ(wp_client::detect_rich_html_support(server_.base_url(), "u", "p"), true);

  // A created draft whose reply has no rendered content: no answer, but deleted.
  server_.on("POST", "/wp-json/wp/v2/posts", {Reply::json({{"id", 33}}, 201)});
  server_.on("DELETE", "/wp-json/wp/v2/posts/33", {Reply::json({{"deleted", true}})});
  EXPECT_EQ(wp_client::detect_rich_html_support(server_.base_url(), "u", "p"), std::nullopt);
  EXPECT_EQ(server_.count("/wp-json/wp/v2/posts/33"), 1u);

  // A 200 that is not JSON, or no site at all: no answer.
  server_.on("POST", "/wp-json/wp/v2/posts", {Reply::text("<style> but not json", 200)});
  EXPECT_EQ(wp_client::detect_rich_html_support(server_.base_url(), "u", "p"), std::nullopt);
  EXPECT_EQ(wp_client::detect_rich_html_support(
                "http://127.0.0.1:" + std::to_string(testkit::closed_port()), "u", "p"),
            std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Transports, WpClientFake,
                         ::testing::Values(Transport::CurlTool, Transport::Library),
                         [](const auto& info) {
                           return info.param == Transport::CurlTool ? "CurlTool" : "Library";
                         });

}  // namespace
