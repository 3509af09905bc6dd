// Real photos: the image search against a fake Serper, the choice among
// hits, the guarded download against fake image hosts, the shrinking to
// upload size and the credit caption.
#include "images/real_image_search.h"

// Before Magick++.h, which otherwise includes <assert.h> inside its own
// namespace and leaves assert unusable after it in a build without NDEBUG.
#include <cassert>

#include <Magick++.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_server.h"
#include "image_test_support.h"
#include "images/image_bytes.h"
#include "support/http.h"
#include "support/net_retry.h"

namespace {

using namespace real_image_search;
using testkit::FakeServer;
using testkit::Reply;

std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(TORVANE_TEST_DATA) / name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Json serper_answer() {
  return Json::parse(R"({
    "searchParameters": {"q": "golden retriever", "type": "images", "engine": "google"},
    "images": [
      {"title": "Golden retriever in a park", "imageUrl": "https://cdn.dogs.example/a.jpg",
       "imageWidth": 1600, "imageHeight": 1067, "thumbnailUrl": "https://t.example/a",
       "thumbnailWidth": 275, "thumbnailHeight": 183, "source": "Dogs Weekly",
       "domain": "www.dogs.example", "link": "https://www.dogs.example/parks", "position": 1},
      {"imageUrl": "https://img.pets.example/b.png", "link": "https://pets.example/b",
       "position": 2},
      {"title": "no image address", "link": "https://x.example/c", "position": 3},
      {"title": "no page address", "imageUrl": "https://x.example/d.jpg", "position": 4},
      {"title": "sizes as text", "imageUrl": "https://e.example/e.jpg", "imageWidth": "800",
       "imageHeight": "bad", "domain": "e.example", "link": "https://e.example/e"}
    ]})");
}

struct SerperFixture {
  FakeServer srv;
  std::vector<std::string> log;
  std::vector<double> waits;
  SearchOptions options(SearchOptions o = {}) {
    o.endpoint = srv.base_url() + "/images";
    o.log = [this](const std::string& l) { log.push_back(l); };
    o.sleeper = [this](double s) { waits.push_back(s); };
    return o;
  }
};

TEST(SearchImages, PostsTheQueryAndReadsTheHitsInOrder) {
  SerperFixture f;
  f.srv.on("POST", "/images", {Reply::json(serper_answer())});
  const auto hits = search_images("  key-123 ", "  golden retriever \n", f.options());
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].title, "Golden retriever in a park");
  EXPECT_EQ(hits[0].image_url, "https://cdn.dogs.example/a.jpg");
  EXPECT_EQ(hits[0].width, 1600);
  EXPECT_EQ(hits[0].height, 1067);
  EXPECT_EQ(hits[0].thumbnail_url, "https://t.example/a");
  EXPECT_EQ(hits[0].source_domain, "www.dogs.example");
  EXPECT_EQ(hits[0].page_url, "https://www.dogs.example/parks");
  // No title, no sizes, no domain: the domain comes from the page address.
  EXPECT_EQ(hits[1].title, "");
  EXPECT_EQ(hits[1].width, 0);
  EXPECT_EQ(hits[1].source_domain, "pets.example");
  EXPECT_EQ(hits[2].width, 800);
  EXPECT_EQ(hits[2].height, 0);

  const auto req = f.srv.requests("/images").at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("X-API-KEY"), "key-123");
  EXPECT_EQ(req.json(), Json::parse(R"({"q": "golden retriever", "num": 15})"));
  EXPECT_EQ(f.log, (std::vector<std::string>{"    Image search 'golden retriever': 3 results."}));
}

TEST(SearchImages, NumIsHeldBetweenOneAndFortyAndCcOnlyAddsTheLicenceFilter) {
  SerperFixture f;
  f.srv.on("POST", "/images", {Reply::json({{"images", Json::array()}})});
  EXPECT_TRUE(search_images("k", "cats", f.options({.num = 0})).empty());
  search_images("k", "cats", f.options({.num = 99, .cc_only = true}));
  const auto reqs = f.srv.requests("/images");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].json()["num"], 1);
  EXPECT_FALSE(reqs[0].json().contains("tbs"));
  EXPECT_EQ(reqs[1].json()["num"], 40);
  EXPECT_EQ(reqs[1].json()["tbs"], "il:cl");
  EXPECT_EQ(f.log.back(), "    Image search 'cats': 0 results.");
}

TEST(SearchImages, NoKeyFailsAndABlankQueryFindsNothingWithoutARequest) {
  SerperFixture f;
  f.srv.on("POST", "/images", {Reply::json(serper_answer())});
  EXPECT_THROW(search_images("", "dogs", f.options()), ImageSearchError);
  EXPECT_THROW(search_images("   ", "dogs", f.options()), ImageSearchError);
  EXPECT_TRUE(search_images("k", "  \t ", f.options()).empty());
  EXPECT_EQ(f.srv.count("/images"), 0u);
}

TEST(SearchImages, StatusErrorsSayWhatFailed) {
  SerperFixture f;
  f.srv.on("POST", "/images",
           {Reply::text("Unauthorized", 401),
            Reply::text(std::string(150, 'a') + std::string(150, 'b'), 503)});
  try {
    search_images("bad", "dogs", f.options());
    ADD_FAILURE() << "a rejected key passed";
  } catch (const ImageSearchError& e) {
    EXPECT_NE(std::string(e.what()).find("rejected the API key"), std::string::npos) << e.what();
  }
  try {
    search_images("k", "dogs", f.options());
    ADD_FAILURE() << "a 503 passed";
  } catch (const ImageSearchError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("HTTP 503"), std::string::npos) << msg;
    EXPECT_NE(msg.find(std::string(150, 'a') + std::string(50, 'b')), std::string::npos);
    EXPECT_EQ(msg.find(std::string(51, 'b')), std::string::npos);
  }
  EXPECT_EQ(f.srv.count("/images"), 2u);  // neither was retried
  EXPECT_TRUE(f.waits.empty());
}

TEST(SearchImages, TheServicesErrorTextNeverShowsTheKey) {
  SerperFixture f;
  const std::string key = "serper-photo-secret";
  for (const std::string& body :
       {"{\"message\": \"Invalid key " + key + "\"}", std::string(195, 'p') + key}) {
    f.srv.on("POST", "/images", {Reply::text(body, 400)});
    try {
      search_images(key, "dogs", f.options());
      ADD_FAILURE() << "a refused search passed";
    } catch (const ImageSearchError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find("HTTP 400"), std::string::npos) << msg;
      EXPECT_EQ(msg.find(key.substr(0, 6)), std::string::npos) << msg;
    }
  }
}

TEST(SearchImages, RateLimitsAreRetriedThenLeaveAsTheyAre) {
  SerperFixture f;
  Reply limited = Reply::text("slow down", 429);
  limited.headers = {{"Retry-After", "2"}};
  f.srv.on("POST", "/images", {limited, limited, Reply::json(serper_answer())});
  EXPECT_EQ(search_images("k", "dogs", f.options()).size(), 3u);
  EXPECT_EQ(f.waits.size(), 2u);

  FakeServer always;
  always.on("POST", "/images", {limited});
  SearchOptions o{
      .endpoint = always.base_url() + "/images", .retries = 3, .sleeper = [](double) {}};
  EXPECT_THROW(search_images("k", "dogs", o), net_retry::RateLimitError);
  EXPECT_EQ(always.count("/images"), 3u);

  FakeServer garbled;
  garbled.on("POST", "/images", {Reply::text("<html>oops</html>", 200, "text/html")});
  try {
    search_images("k", "dogs", {.endpoint = garbled.base_url() + "/images"});
    ADD_FAILURE() << "a body that is not JSON passed";
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind, http::FailureKind::JSONDecodeError);
  }
  EXPECT_THROW(
      search_images(
          "k", "dogs",
          {.endpoint = "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/images",
           .retries = 2,
           .sleeper = [](double) {}}),
      http::TransportError);
}

ImageSearchHit hit(std::string domain, std::string url, int w = 1200, int h = 800) {
  return {.title = "t",
          .image_url = std::move(url),
          .width = w,
          .height = h,
          .source_domain = std::move(domain),
          .page_url = "https://page.example/"};
}

std::vector<std::string> urls(const std::vector<ImageSearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.image_url);
  return out;
}

TEST(PickRelevant, SkipsUsedBlockedSmallAndRepeatedDomains) {
  const std::vector<ImageSearchHit> hits = {
      hit("www.shutterstock.com", "u1"),    // paid stock
      hit("image.Shutterstock.com", "u2"),  // its subdomain
      hit("pinterest.com", "u3"),           // refuses hot-linking
      hit("blog.example", "u4"),
      hit("blog.example", "u5"),                // second from the same domain
      hit("small.example", "u6", 500, 900),     // known and too narrow
      hit("unknown-size.example", "u7", 0, 0),  // sizes unknown: kept
      hit("half.example", "u8", 1000, 0),       // one side unknown: kept
      hit("used.example", "u9"),
      hit("box.com", "u10"),  // "x.com" is blocked, not every name ending in it
      hit("x.com", "u11"),
      hit("mine.example", "u12"),
      hit("", "u13"),  // no domain: no per-domain limit
      hit("", "u14"),
  };
  const std::set<std::string> used = {"u9"};
  const auto picked = pick_relevant(
      hits, {.count = 10, .exclude_domains = {" Mine.Example "}, .used_image_urls = used});
  EXPECT_EQ(urls(picked), (std::vector<std::string>{"u4", "u7", "u8", "u10", "u13", "u14"}));
  EXPECT_EQ(urls(pick_relevant(hits)), (std::vector<std::string>{"u4", "u7", "u8", "u9", "u10"}));
  EXPECT_EQ(urls(pick_relevant(hits, {.count = 2})), (std::vector<std::string>{"u4", "u7"}));
  EXPECT_EQ(urls(pick_relevant(hits, {.count = 10, .min_width = 400, .min_height = 400})).at(1),
            "u6");
  EXPECT_TRUE(pick_relevant({}).empty());
}

TEST(PickRelevant, DomainsMatchByWholeLabels) {
  EXPECT_TRUE(host_in_domain("pinterest.com", "pinterest.com"));
  EXPECT_TRUE(host_in_domain("i.pinterest.com", "pinterest.com"));
  EXPECT_TRUE(host_in_domain("WWW.Pinterest.com.", "pinterest.com"));
  EXPECT_FALSE(host_in_domain("notpinterest.com", "pinterest.com"));
  EXPECT_FALSE(host_in_domain("pinterest.com.evil.example", "pinterest.com"));
  EXPECT_FALSE(host_in_domain("com", "pinterest.com"));
  EXPECT_FALSE(host_in_domain("anything.example", ""));
}

// A fake image host that the test's policy treats as a public site.
struct ImageHost {
  FakeServer srv;
  http::DestinationPolicy policy() const {
    const int port = srv.port();
    return [port](const http::Destination& d) {
      return (d.ip == "127.0.0.1" && d.port == port) || http::public_only(d);
    };
  }
  DownloadOptions options(DownloadOptions o = {}) {
    o.allow_destination = policy();
    return o;
  }
  std::string url(const std::string& path) const { return srv.base_url() + path; }
};

TEST(DownloadImage, ReturnsTheBytesAndTheirTypeWithBrowserHeadersAndReferer) {
  ImageHost host;
  const std::string png = image_test::png(20, 10);
  host.srv.on("GET", "/a.png", {Reply::text(png, 200, "Image/PNG; charset=binary")});
  // A server that calls a JPEG a PNG: the bytes decide.
  host.srv.on("GET", "/lying.png", {Reply::text(image_test::jpeg(), 200, "image/png")});
  const auto got = download_image(
      host.url("/a.png"),
      host.options({.page_url = "https://user:pw@www.dogs.example:8443/parks/1?x=2#top"}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, png);
  EXPECT_EQ(got->content_type, "image/png");
  const auto req = host.srv.requests("/a.png").at(0);
  EXPECT_EQ(req.header("Referer"), "https://www.dogs.example:8443/");
  EXPECT_NE(req.header("User-Agent").find("Mozilla/5.0"), std::string::npos);
  EXPECT_NE(req.header("Accept").find("image/"), std::string::npos);
  ASSERT_TRUE(download_image(host.url("/a.png"), host.options()));
  EXPECT_EQ(host.srv.requests("/a.png").at(1).header("Referer"), "");
  EXPECT_EQ(download_image(host.url("/lying.png"), host.options())->content_type, "image/jpeg");
}

TEST(DownloadImage, AnythingButAnImageWithinTheCapsGivesNothing) {
  ImageHost host;
  const std::string png = image_test::png(300, 200);
  host.srv.on("GET", "/missing", {Reply::text(png, 404, "image/png")});
  host.srv.on("GET", "/empty", {Reply::text("", 200, "image/png")});
  host.srv.on("GET", "/page", {Reply::text("<html></html>", 200, "text/html")});
  host.srv.on("GET", "/svg", {Reply::text(fixture("image.svg"), 200, "image/svg+xml")});
  host.srv.on("GET", "/text.jpg", {Reply::text(fixture("notes.jpg"), 200, "image/jpeg")});
  host.srv.on("GET", "/cut.jpg", {Reply::text(fixture("truncated.jpg"), 200, "image/jpeg")});
  host.srv.on("GET", "/big.png", {Reply::text(png, 200, "image/png")});
  for (const char* path : {"/missing", "/empty", "/page", "/svg", "/text.jpg", "/cut.jpg"})
    EXPECT_FALSE(download_image(host.url(path), host.options())) << path;
  // The size cap and the pixel cap (300 x 200 = 60,000 pixels).
  EXPECT_TRUE(download_image(host.url("/big.png"), host.options()));
  EXPECT_FALSE(download_image(host.url("/big.png"), host.options({.max_bytes = png.size() - 1})));
  EXPECT_FALSE(download_image(host.url("/big.png"), host.options({.max_pixels = 59'999})));
  // A dead host.
  EXPECT_FALSE(download_image(
      "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/x.png", host.options()));
}

TEST(DownloadImage, OnlyPublicHttpAddressesAreFetchedRedirectsIncluded) {
  ImageHost outside;
  FakeServer inside;  // a device on the user's own network
  inside.on("GET", "/cam.jpg", {Reply::text(image_test::jpeg(), 200, "image/jpeg")});
  Reply to_inside = Reply::text("", 302);
  to_inside.headers = {{"Location", inside.base_url() + "/cam.jpg"}};
  Reply to_private = Reply::text("", 301);
  to_private.headers = {{"Location", "http://192.168.1.1/cam.jpg"}};
  Reply to_file = Reply::text("", 302);
  to_file.headers = {{"Location", "file:///etc/passwd"}};
  outside.srv.on("GET", "/r1.jpg", {to_inside});
  outside.srv.on("GET", "/r2.jpg", {to_private});
  outside.srv.on("GET", "/r3.jpg", {to_file});
  for (const char* path : {"/r1.jpg", "/r2.jpg", "/r3.jpg"})
    EXPECT_FALSE(download_image(outside.url(path), outside.options())) << path;
  EXPECT_EQ(inside.count("/cam.jpg"), 0u);
  // The default policy refuses loopback itself, before anything is sent.
  EXPECT_FALSE(download_image(inside.base_url() + "/cam.jpg"));
  EXPECT_EQ(inside.count("/cam.jpg"), 0u);
  for (const char* url : {"file:///etc/passwd", "ftp://files.example/a.jpg",
                          "data:image/png;base64,iVBORw0KGgo=", "javascript:alert(1)", ""})
    EXPECT_FALSE(download_image(url)) << url;
}

TEST(ResizeMax, ShrinksIntoTheBoundsInTheSameFormat) {
  struct Case {
    std::string bytes;
    image_bytes::Kind out;
  } cases[] = {
      {image_test::png(300, 200), image_bytes::Kind::Png},
      {image_test::jpeg(300, 200), image_bytes::Kind::Jpeg},
      {image_test::webp(300, 200), image_bytes::Kind::Webp},
      {image_test::gif(300, 200), image_bytes::Kind::Jpeg},
  };
  for (const auto& c : cases) {
    const std::string out = resize_max(c.bytes, {.max_width = 120, .max_height = 120});
    const auto info = image_bytes::check(out);
    EXPECT_EQ(info.kind, c.out);
    EXPECT_EQ(info.width, 120u);
    EXPECT_EQ(info.height, 80u);
    // Already within bounds: unchanged.
    EXPECT_EQ(resize_max(c.bytes), c.bytes);
  }
  // Height bound.
  EXPECT_EQ(image_bytes::check(
                resize_max(image_test::png(100, 400), {.max_width = 100, .max_height = 200}))
                .width,
            50u);
}

TEST(ResizeMax, FixturesKeepTheirLookAndTurnUpright) {
  for (const char* name : {"rgba.png", "palette.png", "grey.jpg", "cmyk.jpg"}) {
    const std::string out = resize_max(fixture(name), {.max_width = 32, .max_height = 32});
    const auto info = image_bytes::check(out);
    EXPECT_EQ(info.width, 32u) << name;
    EXPECT_EQ(info.height, 24u) << name;
    EXPECT_EQ(info.kind, image_bytes::sniff(fixture(name)).value()) << name;
  }
  // Transparency survives as PNG.
  Magick::Image rgba = image_bytes::decode(resize_max(fixture("rgba.png"), {.max_width = 32}));
  EXPECT_TRUE(rgba.matte());
  // A CMYK photo comes out in sRGB.
  EXPECT_EQ(image_bytes::decode(resize_max(fixture("cmyk.jpg"), {.max_width = 32})).colorSpace(),
            Magick::sRGBColorspace);
  // Stored 80x40 red|blue with EXIF orientation 6: seen 40x80, red above blue.
  const std::string upright =
      resize_max(fixture("rotated.jpg"), {.max_width = 20, .max_height = 20});
  Magick::Image img = image_bytes::decode(upright);
  ASSERT_EQ(img.columns(), 10u);
  ASSERT_EQ(img.rows(), 20u);
  img.type(Magick::TrueColorType);
  EXPECT_GT(Magick::ColorRGB(img.pixelColor(5, 3)).red(), 0.8);
  EXPECT_GT(Magick::ColorRGB(img.pixelColor(5, 17)).blue(), 0.8);
  // No orientation tag is left to turn it a second time.
  EXPECT_NE(img.orientation(), Magick::RightTopOrientation);
  for (const char* name : {"truncated.jpg", "image.svg", "notes.jpg"})
    EXPECT_EQ(resize_max(fixture(name), {.max_width = 8, .max_height = 8}), fixture(name)) << name;
}

TEST(CaptionHtml, CreditLinkOnlyForWebAddresses) {
  struct Case {
    const char* domain;
    const char* page;
    const char* want;
  } cases[] = {
      {"dogs.example", "https://dogs.example/parks",
       R"~(Photo source: <a href="https://dogs.example/parks" target="_blank" rel="nofollow noopener noreferrer">dogs.example</a>)~"},
      {"  www.Dogs.example ", "",
       R"~(Photo source: <a href="#" target="_blank" rel="nofollow noopener noreferrer">Dogs.example</a>)~"},
      {"", "http://www.cats.example/a?b=1&c=2",
       R"~(Photo source: <a href="http://www.cats.example/a?b=1&amp;c=2" target="_blank" rel="nofollow noopener noreferrer">cats.example</a>)~"},
      {"", "",
       R"~(Photo source: <a href="#" target="_blank" rel="nofollow noopener noreferrer">the source</a>)~"},
      {"", "javascript:alert(document.cookie)",
       R"~(Photo source: <a href="#" target="_blank" rel="nofollow noopener noreferrer">the source</a>)~"},
      {"evil.example", "data:text/html,<script>alert(1)</script>",
       R"~(Photo source: <a href="#" target="_blank" rel="nofollow noopener noreferrer">evil.example</a>)~"},
      {"<b>x</b>", "https://x.example/\"onmouseover=\"alert(1)",
       R"~(Photo source: <a href="https://x.example/&quot;onmouseover=&quot;alert(1)" target="_blank" rel="nofollow noopener noreferrer">&lt;b&gt;x&lt;/b&gt;</a>)~"},
      {"", " JAVASCRIPT://x.example/%0aalert(1)",
       R"~(Photo source: <a href="#" target="_blank" rel="nofollow noopener noreferrer">x.example</a>)~"},
  };
  for (const auto& c : cases) EXPECT_EQ(caption_html(c.domain, c.page), c.want) << c.page;
}

}  // namespace
