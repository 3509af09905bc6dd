// The destination guard of the HTTP layer: which addresses count as public,
// and that a refused address is never connected to, whether it is the first
// address or the target of a redirect.
#include <gtest/gtest.h>

#include <string>

#include "fake_server.h"
#include "support/http.h"
#include "support/net_retry.h"

namespace {

using testkit::FakeServer;
using testkit::Reply;

TEST(HttpDestinations, PublicAndNonPublicAddresses) {
  struct Case {
    const char* ip;
    bool is_public;
  };
  const Case cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"172.32.0.1", true},   // just past 172.16/12
      {"100.128.0.1", true},  // just past 100.64/10
      {"2606:2800:220:1:248:1893:25c8:1946", true},
      {"127.0.0.1", false},
      {"127.255.255.254", false},
      {"0.0.0.0", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.1", false},
      {"169.254.169.254", false},  // cloud metadata
      {"100.64.0.1", false},
      {"192.0.2.1", false},
      {"198.18.0.1", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"fe80::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"::ffff:0:127.0.0.1", false},  // IPv4-translated
      {"::ffff:0:a00:1", false},      // translated 10.0.0.1
      {"::ffff:0:169.254.169.254", false},
      {"::ffff:0:8.8.8.8", true},
      {"64:ff9b::a00:1", false},     // NAT64 of 10.0.0.1
      {"64:ff9b::808:808", true},    // NAT64 of 8.8.8.8
      {"2002:c0a8:0101::1", false},  // 6to4 of 192.168.1.1
      {"2002:0808:0808::1", true},
      {"localhost", false},  // not a numeric address
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::is_public_address(c.ip), c.is_public) << c.ip;
}

// Turns the outcome of a send into a word to compare. A returned response of whatever status gives
// "no failure"; an exception other than TransportError is not caught and fails the test.
std::string kind_of(const http::Request& r) {
  try {
    http::send(r);
  } catch (const http::TransportError& e) {
    return e.kind_name();
  }
  return "no failure";
}

// The last check shows that the page does answer 200, so the zero counts before it come from the
// refusal and not from a dead server.
TEST(HttpDestinations, PublicOnlyRefusesLoopbackBeforeAnythingIsSent) {
  FakeServer srv;
  srv.on("GET", "/page", {Reply::text("<p>hello</p>", 200, "text/html")});
  http::Request r{.url = srv.base_url() + "/page", .allow_destination = http::public_only};
  try {
    http::send(r);
    ADD_FAILURE() << "a loopback address was fetched";
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind, http::FailureKind::BlockedDestination);
    EXPECT_NE(std::string(e.what()).find("127.0.0.1 is a local or private network address"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(srv.count("/page"), 0u);
  // A host name is judged by what it resolves to.
  r.url = "http://localhost:" + std::to_string(srv.port()) + "/page";
  EXPECT_EQ(kind_of(r), "BlockedDestination");
  EXPECT_EQ(srv.count("/page"), 0u);
  // Without a policy the same address is reachable.
  EXPECT_EQ(http::send({.url = srv.base_url() + "/page"}).status, 200);
}

// Each redirect starts at an address the policy allows, so the refusal has to come from asking the
// policy again about the target.
TEST(HttpDestinations, RedirectIntoThePrivateNetworkIsRefused) {
  FakeServer outside;  // stands in for a public site: the test policy lets it through
  FakeServer inside;   // stands in for a device on the user's network
  inside.on("GET", "/admin", {Reply::text("secret", 200)});
  Reply to_inside = Reply::text("", 302);
  to_inside.headers = {{"Location", inside.base_url() + "/admin"}};
  Reply to_private = Reply::text("", 301);
  to_private.headers = {{"Location", "http://10.255.255.1:9/router"}};
  Reply to_metadata = Reply::text("", 307);
  to_metadata.headers = {{"Location", "http://169.254.169.254/latest/meta-data/"}};
  outside.on("GET", "/a", {to_inside});
  outside.on("GET", "/b", {to_private});
  outside.on("GET", "/c", {to_metadata});
  outside.on("GET", "/ok", {Reply::text("fine", 200)});

  const int allowed_port = outside.port();
  std::vector<http::Destination> seen;
  // The lambda holds seen and allowed_port by reference, so it must not outlive this test body. It
  // records a destination before judging it, which puts refused ones in seen too.
  http::DestinationPolicy policy = [&](const http::Destination& d) {
    seen.push_back(d);
    // For /a both halves are false: the port is not allowed_port, and public_only refuses
    // loopback.
    return (d.ip == "127.0.0.1" && d.port == allowed_port) || http::public_only(d);
  };
  EXPECT_EQ(http::send({.url = outside.base_url() + "/ok", .allow_destination = policy}).body,
            "fine");
  // front() on an empty vector is undefined, so an empty list has to end the test here.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().ip, "127.0.0.1");
  EXPECT_EQ(seen.front().port, allowed_port);

  for (const char* path : {"/a", "/b", "/c"}) {
    EXPECT_EQ(kind_of({.url = outside.base_url() + path, .allow_destination = policy}),
              "BlockedDestination")
        << path;
  }
  EXPECT_EQ(inside.count("/admin"), 0u);
  // The loop ends with /c, so the last question put to the policy must be about the target of that
  // redirect.
  EXPECT_EQ(seen.back().ip, "169.254.169.254");
}

TEST(HttpDestinations, OwnOriginOrPublicAllowsOnlyThatHostAndPort) {
  FakeServer own;
  FakeServer other;  // another service on the same machine
  other.on("GET", "/admin", {Reply::text("secret", 200)});
  own.on("GET", "/file", {Reply::text("mine", 200)});
  Reply to_other = Reply::text("", 302);
  to_other.headers = {{"Location", other.base_url() + "/admin"}};
  own.on("GET", "/hop", {to_other});
  Reply to_private = Reply::text("", 302);
  to_private.headers = {{"Location", "http://10.255.255.1:9/router"}};
  own.on("GET", "/far", {to_private});

  // The same origin written two ways. Only host and port count: /file lies outside /v1 and is
  // still let through, and a base naming localhost also admits own.base_url().
  for (const std::string& base :
       {own.base_url() + "/v1", "http://localhost:" + std::to_string(own.port()) + "/v1/"}) {
    const http::DestinationPolicy policy = http::own_origin_or_public(base);
    EXPECT_EQ(http::send({.url = own.base_url() + "/file", .allow_destination = policy}).body,
              "mine")
        << base;
    for (const char* path : {"/hop", "/far"})
      EXPECT_EQ(kind_of({.url = own.base_url() + path, .allow_destination = policy}),
                "BlockedDestination")
          << base << path;
    EXPECT_EQ(kind_of({.url = other.base_url() + "/admin", .allow_destination = policy}),
              "BlockedDestination");
  }
  EXPECT_EQ(other.count("/admin"), 0u);
  // The same address on another port, and an address that names no host.
  EXPECT_FALSE(http::own_origin_or_public(own.base_url())({"127.0.0.1", own.port() + 1}));
  EXPECT_FALSE(http::own_origin_or_public("not an address")({"127.0.0.1", 80}));
  EXPECT_TRUE(http::own_origin_or_public("not an address")({"8.8.8.8", 80}));
  EXPECT_TRUE(http::own_origin_or_public("http://[::1]:8080/v1")({"::1", 8080}));
}

TEST(HttpDestinations, OnlyHttpAndHttpsAreFollowed) {
  FakeServer srv;
  Reply to_file = Reply::text("", 302);
  to_file.headers = {{"Location", "file:///etc/passwd"}};
  srv.on("GET", "/f", {to_file});
  // A policy is set, yet the kind is InvalidURL and not BlockedDestination: the scheme is what
  // gets turned down.
  EXPECT_EQ(kind_of({.url = "file:///etc/passwd", .allow_destination = http::public_only}),
            "InvalidURL");
  // No policy is set here, so the failure cannot come from one. Following the target or handing
  // back the bare 302 would both give "no failure".
  EXPECT_NE(kind_of({.url = srv.base_url() + "/f"}), "no failure");
}

TEST(HttpDestinations, ARefusedDestinationIsNotRetried) {
  FakeServer srv;
  srv.on("GET", "/x", {Reply::text("x")});
  int calls = 0;
  std::vector<double> waits;
  auto call = [&] {
    ++calls;
    return http::send({.url = srv.base_url() + "/x", .allow_destination = http::public_only});
  };
  // With 4 attempts an ordinary transport failure would wait 3, 6 and 12 seconds between them. A
  // refused address must leave on the first attempt instead. The sleeper only records, so a wrong
  // retry would show up in waits without slowing the test.
  EXPECT_THROW(net_retry::call_with_retry(
                   call, {.retries = 4, .sleeper = [&](double s) { waits.push_back(s); }}),
               http::TransportError);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(waits.empty());
}

}  // namespace
