#include "support/http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server.h"
#include "support/platform.h"
#include "test_env.h"

namespace {

using testkit::FakeServer;
using testkit::Reply;

TEST(Http, EveryStatusComesBackWithItsBodyAndHeaders) {
  FakeServer srv;
  Reply limited = Reply::json({{"error", "slow down"}}, 429);
  limited.headers = {{"Retry-After", "7"}};
  srv.on("GET", "/limited", {limited});
  srv.on("GET", "/missing", {Reply::text("<html>nope</html>", 404, "text/html")});
  srv.on("GET", "/boom", {Reply::text("upstream", 503)});

  auto r = http::send({.url = srv.base_url() + "/limited"});
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.header("retry-after"), "7");
  EXPECT_EQ(r.json()["error"], "slow down");
  EXPECT_FALSE(r.ok());

  r = http::send({.url = srv.base_url() + "/missing"});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "<html>nope</html>");
  EXPECT_EQ(r.content_type(), "text/html");

  EXPECT_EQ(http::send({.url = srv.base_url() + "/boom"}).status, 503);
}

TEST(Http, SequencedRepliesAndRecordedRequestsKeepOrder) {
  FakeServer srv;
  srv.on("POST", "/v1/chat", {Reply::text("busy", 503), Reply::json({{"ok", true}})});
  Json body = Json::object();
  body["zeta"] = 1;
  body["alpha"] = "é";
  auto req = http::json_request("POST", srv.base_url() + "/v1/chat?x=a%20b", body,
                                {{"Authorization", "Bearer k"}, {"X-Second", "2"}});
  EXPECT_EQ(http::send(req).status, 503);
  EXPECT_EQ(http::send(req).status, 200);
  EXPECT_EQ(http::send(req).status, 200);  // the last reply repeats

  auto seen = srv.requests("/v1/chat");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
  EXPECT_EQ(seen[0].param("x"), "a b");
  EXPECT_EQ(seen[0].body, R"({"zeta":1,"alpha":"é"})");
  auto j = seen[0].json();
  EXPECT_EQ(j.begin().key(), "zeta");  // member order survives
  // The headers arrive in the order they were given.
  size_t auth = 0, second = 0;
  for (size_t i = 0; i < seen[0].headers.size(); ++i) {
    if (seen[0].headers[i].first == "Authorization") auth = i;
    if (seen[0].headers[i].first == "X-Second") second = i;
  }
  EXPECT_LT(auth, second);
}

TEST(Http, RawBytesTravelUnchanged) {
  FakeServer srv;
  srv.on("POST", "/media", [](const testkit::RecordedRequest& r) {
    return Reply::text(r.body, 201, "application/octet-stream");
  });
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\xff", 11);
  auto r = http::send({.method = "POST",
                       .url = srv.base_url() + "/media",
                       .headers = {{"Content-Type", "image/png"}},
                       .body = bytes});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, bytes);
}

struct FailureCase {
  const char* name;
  http::FailureKind kind;
  const char* kind_name;
};

TEST(Http, TransportFailuresAreNamedByKind) {
  FakeServer srv;
  Reply drop;
  drop.drop = true;
  srv.on("GET", "/drop", {drop});
  Reply slow = Reply::text("late");
  slow.delay_ms = 1'000'000'000;  // answers only when the server stops: the read must time out
  srv.on("GET", "/slow", {slow});
  srv.on("GET", "/big", {Reply::text(std::string(5000, 'x'))});
  srv.on("GET", "/html", {Reply::text("<html>blocked</html>", 200, "text/html")});

  auto kind_of = [](const http::Request& r) {
    try {
      http::send(r);
    } catch (const http::TransportError& e) {
      return e.kind_name();
    }
    return std::string("no failure");
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/";
  EXPECT_EQ(kind_of({.url = refused}), "ConnectionError");
  EXPECT_EQ(kind_of({.url = srv.base_url() + "/drop"}), "ConnectionError");
  EXPECT_EQ(kind_of({.url = srv.base_url() + "/slow", .timeout = 0.2}), "ReadTimeout");
  EXPECT_EQ(kind_of({.url = srv.base_url() + "/big", .max_body_bytes = 1000}), "ContentTooLarge");
  EXPECT_EQ(kind_of({.url = "not a url"}), "InvalidURL");
  EXPECT_EQ(kind_of({.url = srv.base_url() + "/x", .headers = {{"X-Bad", "a\r\nInjected: 1"}}}),
            "InvalidHeader");
  // TLS is always verified: a plain server behind an https address fails the handshake.
  std::string https = srv.base_url();
  https.replace(0, 4, "https");
  EXPECT_EQ(kind_of({.url = https + "/html", .timeout = 60}), "SSLError");

  auto page = http::send({.url = srv.base_url() + "/html"});
  try {
    page.json();
    ADD_FAILURE() << "an HTML page parsed as JSON";
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind, http::FailureKind::JSONDecodeError);
  }
}

TEST(Http, DownloadStreamsInChunksWithinTheCap) {
  FakeServer srv;
  std::string payload(200000, 'a');
  payload[12345] = 'b';
  srv.on("GET", "/file", {Reply::text(payload, 200, "image/jpeg")});
  std::string got;
  auto r = http::download({.url = srv.base_url() + "/file"}, [&](std::string_view c) {
    got.append(c);
    return true;
  });
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(got, payload);
  EXPECT_THROW(http::download({.url = srv.base_url() + "/file", .max_body_bytes = 1000},
                              [](std::string_view) { return true; }),
               http::TransportError);
}

TEST(Http, QueryHelpers) {
  EXPECT_EQ(http::build_query({{"search", "dog puns & more"}, {"per_page", "100"}}),
            "search=dog%20puns%20%26%20more&per_page=100");
  EXPECT_EQ(http::url_decode("%E2%9C%93%2"), "\xE2\x9C\x93%2");
  EXPECT_EQ(http::strip_query("https://x.test/wp-json/wp/v2/posts?per_page=1"),
            "https://x.test/wp-json/wp/v2/posts");
}

TEST(Http, HeaderLinesKeepTheLastAnswersNamedFieldsTrimmed) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    http::Headers want;
  };
  const Case cases[] = {
      {"one answer, line ends as sent",
       {"HTTP/1.1 200 OK\r\n", "Content-Type: text/html\r\n", "X-Empty:\r\n", "\r\n"},
       {{"Content-Type", "text/html"}, {"X-Empty", ""}}},
      {"without line ends, blanks around name and value",
       {"HTTP/2 200", "  Date :\t Sat, 26 Dec 2026 05:41:04 GMT \v\f", "Link: <a:b>; rel=x"},
       {{"Date", "Sat, 26 Dec 2026 05:41:04 GMT"}, {"Link", "<a:b>; rel=x"}}},
      {"a redirect and a 100 Continue: only the last answer's",
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 301 Moved\r\n", "Location: /b\r\n", "\r\n",
        "HTTP/1.1 200 OK\r\n", "X-Final: yes\r\n", "\r\n"},
       {{"X-Final", "yes"}}},
      {"no colon or no name: nothing",
       {"HTTP/1.1 200 OK", "garbage", ": no name", " \t: blank name", "X-A: 1"},
       {{"X-A", "1"}}},
      {"names keep their case, repeats and order; the value keeps its colons",
       {"set-cookie: a=1", "Set-Cookie: b=2", "X-Time: 10:30:00"},
       {{"set-cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-Time", "10:30:00"}}},
      {"only a status line in upper case starts an answer",
       {"X-A: 1", "http/1.1 200 OK", "X-B: 2"},
       {{"X-A", "1"}, {"X-B", "2"}}},
  };
  for (const Case& c : cases) {
    http::Headers got;
    for (const std::string& line : c.lines) http::add_header_line(got, line);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(Testkit, FakeTimeRecordsSleepsAndTempHomeIsPrivate) {
  testkit::FakeTime t(100.0);
  auto sleep = t.sleeper();
  sleep(3);
  sleep(6);
  EXPECT_DOUBLE_EQ(t.now(), 109.0);
  EXPECT_EQ(t.sleeps(), (std::vector<double>{3, 6}));
  std::filesystem::path home;
  {
    testkit::TempHome h;
    home = h.path();
    EXPECT_EQ(platform::home_dir(), home);
    EXPECT_TRUE(std::filesystem::is_directory(home));
  }
  EXPECT_FALSE(std::filesystem::exists(home));
  EXPECT_NE(platform::home_dir(), home);
}

}  // namespace
