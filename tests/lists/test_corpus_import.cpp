// The import of published posts, against a fake WordPress on loopback, both
// through a small test client and through the application's WordPress client.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_server.h"
#include "lists/corpus.h"
#include "lists/corpus_wp.h"
#include "publishing/list_blocks.h"
#include "support/http.h"
#include "test_env.h"

namespace {

// A type of its own shows that an error came through the access object's fail hook and not from
// the importer itself.
struct TestWpError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// A client that talks plain HTTP through support/http and diagnoses briefly.
corpus::WpAccess test_access() {
  corpus::WpAccess a;
  a.request = [](const std::string& method, const std::string& url,
                 const corpus::WpHeaders& headers) {
    http::Request r;
    r.method = method;
    r.url = url;
    for (const auto& [k, v] : headers) r.headers.emplace_back(k, v);
    http::Response resp = http::send(r);
    return std::make_pair(resp.status, resp.body);
  };
  // Left unencoded so that a test can compare the header as plain text: "ann" and "pw xx" give
  // "Basic ann:pw xx".
  a.auth_header = [](const std::string& user, const std::string& pass) {
    return corpus::WpHeaders{{"Authorization", "Basic " + user + ":" + pass}};
  };
  // Status and the first 40 characters of the body go into the message, which lets the tests
  // rebuild the exact text they expect.
  a.diagnose = [](long status, const std::string& body) {
    return "diagnosed " + std::to_string(status) + ": " + body.substr(0, 40);
  };
  a.fail = [](const std::string& message) { throw TestWpError(message); };
  return a;
}

// Post and item numbers make each text distinct, so the duplicate check drops none of them within
// one import.
std::string li_post_html(int post, int items) {
  std::string html = "<p>Intro</p><ul>";
  for (int i = 0; i < items; ++i)
    html += "<li>Post " + std::to_string(post) + " item number " + std::to_string(i) + " here</li>";
  return html + "</ul>";
}

// Every tenth post holds a list (each stored post costs a commit).
Json posts_json(int first, int count, int items_each) {
  // Ids run from first to first + count - 1, and those divisible by ten get a list. With first 0,
  // count 100 and one item each, posts 0, 10 ... 90 give ten items.
  Json arr = Json::array();
  for (int p = first; p < first + count; ++p) {
    arr.push_back(
        {{"id", p},
         {"title", {{"rendered", "Post &amp; " + std::to_string(p)}}},
         {"content",
          {{"rendered", p % 10 == 0 ? li_post_html(p, items_each) : "<p>Prose only</p>"}}}});
  }
  return arr;
}

// Serves `total` posts, 100 a page, and WordPress's invalid-page answer past the end.
void serve_posts(testkit::FakeServer& server, int total, int items_each) {
  // The counts are captured by value because the handler runs after serve_posts has returned.
  server.on("GET", "/wp-json/wp/v2/posts", [total, items_each](const testkit::RecordedRequest& r) {
    int page = std::stoi(r.param("page"));
    int first = (page - 1) * 100;
    // Page 1 is exempt, so a site with no posts answers with an empty array. With 100 posts, page
    // 2 starts at 100 and gets the 400.
    if (page > 1 && first >= total) {
      return testkit::Reply::json(
          {{"code", "rest_post_invalid_page_number"},
           {"message", "The page number requested is larger than the number of pages available."},
           {"data", {{"status", 400}}}},
          400);
    }
    // The last page may be short: of 250 posts, page 3 starts at 200 and holds min(100, 50) = 50.
    return testkit::Reply::json(posts_json(first, std::min(100, total - first), items_each));
  });
}

class CorpusImport : public ::testing::Test {
 protected:
  testkit::TempHome home;
  testkit::FakeServer server;
  std::vector<std::string> lines;
  corpus::ImportOptions opts() {
    // The callback writes to the fixture's own lines, so a test that imports several times clears
    // them when it wants the last run alone.
    return {.log = [this](const std::string& l) { lines.push_back(l); }};
  }
  int run(const corpus::WpAccess& access, const std::string& url_suffix = "") {
    return corpus::import_from_wordpress("My Site", server.base_url() + url_suffix, "ann", "pw xx",
                                         access, opts());
  }
};

TEST_F(CorpusImport, PagesUntilShortOrInvalidPage) {
  struct Case {
    int posts;
    std::size_t requests;
    std::size_t log_lines;
  };
  // No posts end at the empty first page without a log line. A full page of 100 forces a second
  // request, which gets the invalid-page answer and logs nothing. With 250, the third page is
  // short and ends the import without a fourth request.
  for (Case c : {Case{0, 1, 0}, Case{100, 2, 1}, Case{250, 3, 3}}) {
    SCOPED_TRACE(c.posts);
    // The cases share a site key and post numbers, so items left from the previous case would
    // count as duplicates and lower the result.
    corpus::clear_site("My Site");
    // A server for each case starts the request count from zero.
    testkit::FakeServer srv;
    serve_posts(srv, c.posts, 2);
    lines.clear();
    // The two trailing slashes must be gone from the URL, as the requests are looked up below
    // under the plain path.
    int n = corpus::import_from_wordpress("My Site", srv.base_url() + "//", "ann", "pw xx",
                                          test_access(), opts());
    // The division comes first and counts the posts with lists: 250 / 10 = 25, times two items is
    // 50.
    EXPECT_EQ(n, c.posts / 10 * 2);
    EXPECT_EQ(corpus::count_for_site("My Site"), c.posts / 10 * 2);
    auto reqs = srv.requests("/wp-json/wp/v2/posts");
    ASSERT_EQ(reqs.size(), c.requests);
    for (std::size_t i = 0; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].query, "per_page=100&page=" + std::to_string(i + 1) +
                                   "&status=publish&_fields=id,title,content");
      EXPECT_EQ(reqs[i].header("Authorization"), "Basic ann:pw xx");
    }
    EXPECT_EQ(lines.size(), c.log_lines);
  }
  // What remains is the log of the last case. Its numbers are running totals: 20 items from each
  // full page, then 10 from posts 200 to 240.
  EXPECT_EQ(lines, (std::vector<std::string>{"  Imported page 1 (20 items so far)...",
                                             "  Imported page 2 (40 items so far)...",
                                             "  Imported page 3 (50 items so far)..."}));
}

TEST_F(CorpusImport, ReimportStoresNothingTwice) {
  serve_posts(server, 30, 2);  // posts 0, 10 and 20 hold two items each
  // Differs from the imported text in capitals and the final exclamation mark, and must still
  // count as the same item. That leaves 5 of the 6 to import.
  ASSERT_TRUE(corpus::add_items("My Site", "earlier", {"POST 10 item number 1 here!"}) == 1);
  EXPECT_EQ(run(test_access()), 5);  // one item was already stored by the list tool
  lines.clear();
  EXPECT_EQ(run(test_access()), 0);
  // A page that brings nothing new is still logged, and its count covers newly stored items, not
  // those found.
  EXPECT_EQ(lines, (std::vector<std::string>{"  Imported page 1 (0 items so far)..."}));
  EXPECT_EQ(corpus::count_for_site("My Site"), 6);
  // Another site key is another corpus.
  EXPECT_EQ(corpus::import_from_wordpress("Other", server.base_url(), "ann", "pw", test_access()),
            6);
}

TEST_F(CorpusImport, RejectedRequestsRaiseTheClientsError) {
  struct Case {
    int status;
    std::string body;
  };
  // The 400 here carries another code than the invalid-page one, so it must be raised as an error
  // and not taken for the end of the posts.
  for (const Case& c :
       {Case{401, R"({"code":"rest_forbidden"})"}, Case{400, R"({"code":"rest_invalid_param"})"},
        Case{403, "<!DOCTYPE html><html>blocked</html>"}}) {
    testkit::FakeServer srv;
    srv.on("GET", "/wp-json/wp/v2/posts", {testkit::Reply::text(c.body, c.status, "text/html")});
    try {
      corpus::import_from_wordpress("My Site", srv.base_url(), "ann", "pw", test_access(), opts());
      ADD_FAILURE() << c.status;
    } catch (const TestWpError& e) {
      // The message shows the whole route: the importer hands status and body to diagnose, and its
      // text to fail.
      EXPECT_EQ(std::string(e.what()),
                "diagnosed " + std::to_string(c.status) + ": " + c.body.substr(0, 40));
    }
  }
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(corpus::count_for_site("My Site"), 0);
}

TEST_F(CorpusImport, InvalidPageTestIgnoresCase) {
  // The first page is full, so a second is requested. Its body is not JSON, which shows that the
  // end is recognised from the text of the answer and not from a parsed code field.
  server.on("GET", "/wp-json/wp/v2/posts",
            {testkit::Reply::json(posts_json(0, 100, 1)),
             testkit::Reply::text("Error: INVALID_PAGE", 400)});
  EXPECT_EQ(run(test_access()), 10);
}

TEST_F(CorpusImport, FailureLaterKeepsEarlierPages) {
  server.on("GET", "/wp-json/wp/v2/posts",
            {testkit::Reply::json(posts_json(0, 100, 1)),
             testkit::Reply::json(posts_json(100, 100, 1)), testkit::Reply::text("oops", 500)});
  EXPECT_THROW(run(test_access()), TestWpError);
  // Pages are stored as they arrive: ten items from each of the first two stay when the third
  // fails.
  EXPECT_EQ(corpus::count_for_site("My Site"), 20);
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(CorpusImport, NonJsonBodyIsAFailureNotTheEnd) {
  // A firewall or maintenance page served with 200.
  for (std::string body : {std::string("<html><body>Maintenance</body></html>"), std::string()}) {
    testkit::FakeServer srv;
    srv.on("GET", "/wp-json/wp/v2/posts", {testkit::Reply::text(body, 200, "text/html")});
    try {
      corpus::import_from_wordpress("My Site", srv.base_url(), "ann", "pw", test_access(), opts());
      ADD_FAILURE() << "no error";
    } catch (const TestWpError& e) {
      // For the empty body, the expected message is just the prefix "diagnosed 200: ".
      EXPECT_EQ(std::string(e.what()), "diagnosed 200: " + body.substr(0, 40));
    }
  }
  EXPECT_TRUE(lines.empty());
}

TEST_F(CorpusImport, OddAnswersAndPosts) {
  // Not an array: the end, quietly.
  server.on("GET", "/wp-json/wp/v2/posts", {testkit::Reply::json({{"posts", 1}})});
  // Valid JSON of the wrong shape ends the import, unlike the unparsable body of the test before,
  // which is an error.
  EXPECT_EQ(run(test_access()), 0);
  EXPECT_TRUE(lines.empty());

  testkit::FakeServer srv;
  Json page = Json::array();
  page.push_back(42);           // not an object: skipped
  page.push_back("text");       // skipped
  page.push_back({{"id", 1}});  // no content
  // Null content counts as no content, and a null title does no harm.
  page.push_back({{"id", 2}, {"content", nullptr}, {"title", nullptr}});
  page.push_back({{"id", 3}, {"content", {{"rendered", "<p>No list here at all</p>"}}}});
  page.push_back({{"id", 4},
                  {"title", {{"rendered", "Cats &amp; Dogs"}}},
                  {"content", {{"rendered", "<ul><li>A real list item here</li></ul>"}}}});
  page.push_back(
      {{"id", 5}, {"content", {{"rendered", "<ul><li>An item without a title</li></ul>"}}}});
  srv.on("GET", "/wp-json/wp/v2/posts", {testkit::Reply::json(page)});
  // Posts 4 and 5 give one item each; the missing title of post 5 does not cost it its item.
  EXPECT_EQ(
      corpus::import_from_wordpress("My Site", srv.base_url(), "ann", "pw", test_access(), opts()),
      2);
  // Seven entries are fewer than a page of 100, so no second page is requested.
  EXPECT_EQ(srv.count("/wp-json/wp/v2/posts"), 1u);
  EXPECT_EQ(lines, (std::vector<std::string>{"  Imported page 1 (2 items so far)..."}));

  // A content that is neither an object nor empty cannot be read.
  testkit::FakeServer bad;
  bad.on("GET", "/wp-json/wp/v2/posts",
         {testkit::Reply::json(Json::array({{{"content", "<li>x</li>"}}}))});
  // The importer's own CorpusError is expected here, not the client's error, since the request
  // itself succeeded.
  EXPECT_THROW(corpus::import_from_wordpress("My Site", bad.base_url(), "ann", "pw", test_access()),
               corpus::CorpusError);
}

TEST(CorpusExtract, ListItems) {
  struct Case {
    std::string html;
    std::vector<std::string> items;
  };
  // 396 + 4 = 400 characters, a length that is still kept. The same text with an "x" added has 401
  // and is dropped.
  const std::string four_hundred = std::string(396, 'a') + " bcd";
  // An item ends at the first closing tag, so an outer item takes in the text of its first nested
  // one. Tags go before entities are decoded, which is why an escaped tag survives as text. Eleven
  // characters are too few for an item. Repeats are kept here, since dropping them is left to the
  // storing step.
  const Case cases[] = {
      {"", {}},
      {"<ul><li>Dog puns that bark<ul><li>First nested pun here</li><li>Second nested pun here</li></ul></li></ul>",
       {"Dog puns that bark First nested pun here", "Second nested pun here"}},
      {"<li>Paw<b>some</b> friends forever</li>", {"Paw some friends forever"}},
      {"<LI class=\"x\">Bark &amp; roll all night</LI>", {"Bark & roll all night"}},
      {"<li>An &lt;b&gt; escaped tag stays</li>", {"An <b> escaped tag stays"}},
      {"<li>Spaces&nbsp;&nbsp; and\n\tnew\nlines  collapse</li>",
       {"Spaces and new lines collapse"}},
      {"<link rel=\"x\">Link opens an item</li>", {"Link opens an item"}},
      {"<li>Short one</li><li>abcdefghijk</li><li>Repeat item text</li><li>Repeat item text</li>",
       {"Repeat item text", "Repeat item text"}},
      {"<li>" + four_hundred + "</li><li>" + four_hundred + "x</li>", {four_hundred}},
      {"<li>Unclosed item never ends", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(corpus::extract_list_items(c.html), c.items) << c.html;
  // A tag becomes a space, so words on either side of it do not run together.
  EXPECT_EQ(corpus::strip_tags("a<b>b</b>c"), "a b c");
  EXPECT_EQ(corpus::strip_tags(""), "");
}

// This system's own list articles publish their items as item divs (rich
// mode) or styled divs (safe mode): the import reads them, text without the
// number, in article order together with any list items.
TEST(CorpusExtract, ItemsOfThisSystemsListBlocks) {
  // The ampersand and the tag test the round trip: they come back unchanged only if the builder
  // escapes them and the extraction decodes them again.
  const list_blocks::Facets facets = {
      {"Short Dog Puns", {"Paw-sitively the best pun ever", "Bark & roll all night long"}},
      {"Cat Puns", {"You have cat to be kitten me", "An <em> escaped tag stays here"}}};
  const std::vector<std::string> items = {
      "Paw-sitively the best pun ever", "Bark & roll all night long",
      "You have cat to be kitten me", "An <em> escaped tag stays here"};
  // Both modes must give the same list, with the intro, the closing paragraph and the facet titles
  // left out.
  for (const bool safe : {false, true}) {
    const std::string html = list_blocks::build_list_article_blocks(
        "dog puns", "An intro paragraph.", facets,
        {.conclusion = "A closing paragraph.", .safe_mode = safe});
    EXPECT_EQ(corpus::extract_list_items(html), items) << (safe ? "safe" : "rich");
  }
  // Mixed with list items, in document order.
  const std::string rich = list_blocks::build_list_article_blocks(
      "dog puns", "", {{"Short Dog Puns", {"Paw-sitively the best pun ever"}}});
  // Collecting list items and item divs in separate passes would put the middle one out of order.
  EXPECT_EQ(corpus::extract_list_items("<ul><li>A list item before them</li></ul>" + rich +
                                       "<ol><li>A list item after them</li></ol>"),
            (std::vector<std::string>{"A list item before them", "Paw-sitively the best pun ever",
                                      "A list item after them"}));
  // A number in a span alone is not an item.
  EXPECT_TRUE(corpus::extract_list_items("<p><span>1.</span> Chapter one begins</p>").empty());
}

TEST_F(CorpusImport, ThroughTheWordPressClient) {
  wp_client::ClientSettings s;
  s.transport = wp_client::Transport::Library;
  // Any wait the client makes through this hook returns at once, so retries do not slow the test.
  s.sleeper = [](double) {};
  // Copied before configure() replaces the settings, because the last step hands this copy back.
  wp_client::ClientSettings before = wp_client::settings();
  wp_client::configure(s);
  serve_posts(server, 120, 1);
  // Posts 0 to 119 include twelve with a list of one item. The second page holds 20 posts and ends
  // the import.
  EXPECT_EQ(run(corpus::wp_client_access()), 12);
  auto reqs = server.requests("/wp-json/wp/v2/posts");
  ASSERT_EQ(reqs.size(), 2u);
  // Tests for the prefix alone, as rfind from position 0 can match only at the start. The
  // credentials after it are in the client's own form.
  EXPECT_EQ(reqs[0].header("Authorization").rfind("Basic ", 0), 0u);

  testkit::FakeServer blocked;
  blocked.on("GET", "/wp-json/wp/v2/posts",
             {testkit::Reply::text("<!DOCTYPE html><p>Sorry</p>", 200, "text/html")});
  try {
    corpus::import_from_wordpress("My Site", blocked.base_url(), "ann", "pw",
                                  corpus::wp_client_access());
    ADD_FAILURE() << "no error";
  } catch (const wp_client::WPError& e) {
    // The HTML page came with status 200, yet the adapter must raise the client's own error type,
    // with the status in its text.
    EXPECT_EQ(std::string(e.what()).rfind("WordPress rejected the request (HTTP 200", 0), 0u)
        << e.what();
  }
  wp_client::configure(before);
}

// The import is handed its client, so the corpus itself must build without
// the publishing client; only the adapter header knows both.
TEST(CorpusImportAccess, CorpusModuleDoesNotIncludeTheWordPressClient) {
  for (const char* file : {"/src/lists/corpus.h", "/src/lists/corpus.cpp"}) {
    std::ifstream in(std::string(TORVANE_SOURCE_DIR) + file, std::ios::binary);
    // A file that did not open would read as empty text and pass both searches below.
    ASSERT_TRUE(in) << file;
    std::stringstream ss;
    ss << in.rdbuf();
    // This is a plain text search, so even a comment in the corpus sources that contains either
    // string fails the test.
    EXPECT_EQ(ss.str().find("publishing/"), std::string::npos) << file;
    EXPECT_EQ(ss.str().find("wp_client::"), std::string::npos) << file;
  }
}

}  // namespace
