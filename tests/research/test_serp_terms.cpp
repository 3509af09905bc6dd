// research_terms(): five workers, per-page failures, the ScrapeOwl fallback
// and the destination guard on competitor pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fake_server.h"
#include "research/serp_client.h"

namespace {

namespace sc = serp_client;
using testkit::FakeServer;
using testkit::RecordedRequest;
using testkit::Reply;

std::string page_of(int n, const std::string& topic) {
  std::string html = "<html><body><nav>menu words here</nav><article><h2>" + topic + "</h2><p>";
  const char* vocab[] = {"crate", "treats", "leash", "patience", "reward", "socialisation"};
  for (int i = 0; i < n; ++i) html += std::string(vocab[i % 6]) + " " + topic + " ";
  return html + "</p></article></body></html>";
}

struct TermsFixture : ::testing::Test {
  FakeServer pages;
  FakeServer owl;
  std::vector<std::string> lines;

  sc::Services services(double timeout = 5) {
    const int port = pages.port();
    return {.scrapeowl_url = owl.base_url() + "/v1/scrape",
            .page_policy =
                [port](const http::Destination& d) {
                  return (d.ip == "127.0.0.1" && d.port == port) || http::public_only(d);
                },
            .page_timeout = timeout};
  }
  std::string url(const std::string& path) const { return pages.base_url() + path; }
  LogCallback log() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
  bool logged(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(TermsFixture, FiveWorkersAndAPageThatTimesOut) {
  std::mutex mu;
  std::condition_variable cv;
  int in_flight = 0, most = 0, started = 0;
  bool released = false;
  auto handler = [&](const RecordedRequest& r) {
    {
      std::unique_lock lock(mu);
      ++started;
      most = std::max(most, ++in_flight);
      cv.notify_all();
      // Hold every answer until five are waiting at once (or all started),
      // so the peak shows the size of the pool.
      cv.wait_for(lock, std::chrono::seconds(3), [&] { return in_flight >= 5 || started >= 8; });
    }
    Reply reply = Reply::text(page_of(60, r.path.substr(1)), 200, "text/html");
    std::unique_lock lock(mu);
    // The slow page answers only once the client has given up on it.
    if (r.path == "/slow") cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    --in_flight;
    cv.notify_all();
    return reply;
  };
  std::vector<std::string> urls;
  for (const char* p : {"/a", "/b", "/slow", "/c", "/d", "/e", "/f", "/g", "/h"}) {
    pages.on("GET", p, handler);
    urls.push_back(url(p));
  }
  const sc::TermsResult r = sc::research_terms(
      {.keyword = "puppy", .urls = urls, .max_pages = 8, .log = log(), .services = services(1.5)});
  {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  EXPECT_EQ(most, sc::PAGE_WORKERS);
  EXPECT_EQ(r.pages_tried, 8);
  EXPECT_EQ(r.pages_read, 7);
  EXPECT_EQ(pages.count("/h"), 0u);  // past max_pages
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines.back(), "  Read 7/8 competitor pages (free fetch, no credits).");
  EXPECT_TRUE(logged("    ..." + url("/a") + ": read (121 words)"));
  const auto slow = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind("    ..." + url("/slow") + ": failed (ReadTimeout", 0) == 0;
  });
  EXPECT_NE(slow, lines.end());
  ASSERT_FALSE(r.terms.empty());
  EXPECT_LE(r.terms.size(), 15u);
  for (const auto& t : r.terms) EXPECT_EQ(t.find("puppy"), std::string::npos) << t;
}

TEST_F(TermsFixture, PagesWithoutTextFailuresAndFewerThanTwoRead) {
  pages.on("GET", "/good", {Reply::text(page_of(50, "good"), 200, "text/html")});
  pages.on("GET", "/thin",
           {Reply::text("<html><body><p>three short words</p></body></html>", 200, "text/html")});
  pages.on("GET", "/gone", {Reply::text("nope", 404, "text/html")});
  pages.on("GET", "/pdf", {Reply::text("%PDF-1.7", 200, "application/pdf")});
  const sc::TermsResult r = sc::research_terms(
      {.keyword = "k",
       .urls = {url("/good"), url("/thin"), url("/gone"), url("/pdf"), "ftp://files.test/x", " "},
       .log = log(),
       .services = services()});
  EXPECT_EQ(r.pages_tried, 5);
  EXPECT_EQ(r.pages_read, 1);
  EXPECT_TRUE(r.terms.empty());  // one page is no comparison
  EXPECT_TRUE(logged("    ..." + url("/thin") + ": no usable text"));
  EXPECT_TRUE(logged("    ..." + url("/gone") + ": failed (HTTP 404)"));
  EXPECT_TRUE(logged("    ..." + url("/pdf") + ": failed (not an HTML page)"));
  EXPECT_TRUE(logged("    ...ftp://files.test/x: failed (only http and https addresses are read)"));
  EXPECT_EQ(lines.back(), "  Read 1/5 competitor pages (free fetch, no credits).");
}

TEST_F(TermsFixture, ScrapeOwlReadsWhatTheDirectFetchCouldNot) {
  pages.on("GET", "/blocked", {Reply::text("<html>Access denied</html>", 403, "text/html")});
  pages.on("GET", "/open", {Reply::text(page_of(50, "open"), 200, "text/html")});
  owl.on("POST", "/v1/scrape", [&](const RecordedRequest& r) {
    const Json body = r.json();
    return Reply::json({{"status", 200}, {"html", page_of(50, "owl")}, {"is_billed", true}});
  });
  const std::vector<std::string> urls = {url("/blocked"), url("/open")};
  // Without a key the blocked page fails and ScrapeOwl is never asked.
  sc::TermsResult r = sc::research_terms({.urls = urls, .log = log(), .services = services()});
  EXPECT_EQ(r.pages_read, 1);
  EXPECT_EQ(owl.count("/v1/scrape"), 0u);
  EXPECT_TRUE(logged("    ..." + url("/blocked") + ": failed (HTTP 403)"));

  lines.clear();
  r = sc::research_terms(
      {.urls = urls, .scrapeowl_key = "owl-key", .log = log(), .services = services()});
  EXPECT_EQ(r.pages_read, 2);
  ASSERT_EQ(owl.count("/v1/scrape"), 1u);  // only for the page that needed it
  const auto req = owl.requests("/v1/scrape")[0];
  EXPECT_EQ(req.query, "");  // the key travels in the body
  EXPECT_EQ(req.json()["api_key"], "owl-key");
  EXPECT_EQ(req.json()["url"], url("/blocked"));
  EXPECT_EQ(req.json()["premium_proxies"], false);
  for (const auto& l : lines) EXPECT_EQ(l.find("owl-key"), std::string::npos) << l;
  EXPECT_FALSE(r.terms.empty());
  // The summary says what the fallback cost.
  EXPECT_EQ(lines.back(), "  Read 2/2 competitor pages (1 through ScrapeOwl, which bills credits).");

  // A failure on both ways names both.
  owl.on("POST", "/v1/scrape", {Reply::json({{"error", "bad key"}}, 401)});
  lines.clear();
  sc::research_terms(
      {.urls = urls, .scrapeowl_key = "owl-key", .log = log(), .services = services()});
  EXPECT_TRUE(
      logged("    ..." + url("/blocked") + ": failed (HTTP 403; ScrapeOwl rejected the key)"));
}

// Pages in scripts without spaces are read on the free direct fetch: with a
// ScrapeOwl key, none of them is fetched again through the billed service.
TEST_F(TermsFixture, UnspacedPagesAreReadWithoutTheBilledFallback) {
  struct Case {
    const char* path;
    const char* sentence;
  };
  const Case cases[] = {
      {"/ja", "子犬のしつけは早めに始めましょう。トイレトレーニングは大切です。毎日の散歩をしてください。"},
      {"/zh", "训练小狗的时候我们需要耐心。你可以使用零食作为奖励，这是非常有效的方法。"},
      {"/th", "การฝึกสุนัขต้องใช้ความอดทน คุณควรให้รางวัลเมื่อสุนัขทำถูกต้อง "},
  };
  std::vector<std::string> urls;
  for (const auto& c : cases) {
    std::string html = "<html><body><article><p>";
    for (int i = 0; i < 5; ++i) html += c.sentence;
    pages.on("GET", c.path,
             {Reply::text(html + "</p></article></body></html>", 200, "text/html; charset=utf-8")});
    urls.push_back(url(c.path));
  }
  owl.on("POST", "/v1/scrape", {Reply::json({{"status", 200}, {"html", page_of(50, "owl")}})});
  const sc::TermsResult r = sc::research_terms(
      {.urls = urls, .scrapeowl_key = "owl-key", .log = log(), .services = services()});
  EXPECT_EQ(r.pages_read, 3);
  EXPECT_EQ(owl.count("/v1/scrape"), 0u);
  for (const auto& u : urls) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind("    ..." + u + ": read (", 0) == 0;
    });
    EXPECT_NE(it, lines.end()) << u;
  }
  EXPECT_EQ(lines.back(), "  Read 3/3 competitor pages (free fetch, no credits).");
}

TEST_F(TermsFixture, RedirectToAPrivateAddressIsRefused) {
  FakeServer inside;  // a device on the user's own network
  inside.on("GET", "/router", {Reply::text(page_of(80, "router"), 200, "text/html")});
  Reply to_inside = Reply::text("", 302);
  to_inside.headers = {{"Location", inside.base_url() + "/router"}};
  Reply to_lan = Reply::text("", 302);
  to_lan.headers = {{"Location", "http://10.0.0.1/"}};
  pages.on("GET", "/r1", {to_inside});
  pages.on("GET", "/r2", {to_lan});
  owl.on("POST", "/v1/scrape", {Reply::json({{"status", 200}, {"html", page_of(80, "x")}})});
  const sc::TermsResult r = sc::research_terms({.urls = {url("/r1"), url("/r2")},
                                                .scrapeowl_key = "k",
                                                .log = log(),
                                                .services = services()});
  EXPECT_EQ(r.pages_read, 0);
  EXPECT_EQ(inside.count("/router"), 0u);
  EXPECT_EQ(owl.count("/v1/scrape"), 0u);  // a refused address is not handed on either
  for (const char* p : {"/r1", "/r2"}) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind("    ..." + url(p) + ": failed (BlockedDestination: ", 0) == 0;
    });
    EXPECT_NE(it, lines.end()) << p;
  }
  // With the default policy even the loopback pages themselves are refused.
  lines.clear();
  const sc::TermsResult d =
      sc::research_terms({.urls = {url("/r1")}, .log = log(), .services = {}});
  EXPECT_EQ(d.pages_read, 0);
  EXPECT_EQ(pages.count("/r1"), 1u);  // only the request of the first run
}

TEST_F(TermsFixture, LongAddressesShowTheirLastSixtyCharactersInTheLog) {
  const std::string longest = "/" + std::string(80, 'a');
  for (const std::string& p : {longest, std::string("/p")})
    pages.on("GET", p, {Reply::text(page_of(60, "dogs"), 200, "text/html")});
  sc::research_terms({.urls = {url(longest), url("/p")}, .log = log(), .services = services()});
  for (const std::string& shown : {std::string(60, 'a'), url("/p")}) {
    const std::string start = "    ..." + shown + ": read (";
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.starts_with(start); }),
              lines.end())
        << start << "\n"
        << ::testing::PrintToString(lines);
  }
}

}  // namespace
