// The WordPress client against a real WordPress (the "wordpress" CTest
// fixture, tests/publishing/wordpress/wp_env.sh): what the client sends is
// read back from what WordPress stored. One site serves every test, run in
// parallel, so each test makes its own posts under unique titles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "fake_server.h"
#include "publishing/wp_client.h"
#include "support/http.h"
#include "test_env.h"
#include "wp_test_site.h"
#include "writing/custom_writer_jobs.h"

#ifndef TORVANE_WP_STATE_FILE
#define TORVANE_WP_STATE_FILE ""
#endif

namespace wp_client {
// Readable parameter names in test listings.
void PrintTo(Transport t, std::ostream* os) {
  *os << (t == Transport::CurlTool ? "CurlTool" : t == Transport::Library ? "Library" : "Auto");
}
}  // namespace wp_client

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::RecordedRequest;
using testkit::Reply;
using wp_client::Transport;
using wp_client::WPError;

struct Site {
  std::string url;
  std::string admin_user, admin_password;
  std::string author_user, author_password;
};

// Gives no site when there is no path, the file can't be opened, or the content is not a JSON
// object; the fixture then skips its tests instead of failing them. Parsing is told not to throw,
// so broken JSON ends in the `is_object` check. A missing key becomes an empty string and is not
// reported here.
std::optional<Site> load_site() {
  const char* env = std::getenv("TORVANE_WP_STATE");
  // A non-empty environment variable wins over the path compiled in; a variable that is set but
  // empty counts as unset.
  const std::string path = env && *env ? env : TORVANE_WP_STATE_FILE;
  if (path.empty()) return std::nullopt;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  const Json j = Json::parse(in, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return Site{j.value("url", ""), j.value("admin_user", ""), j.value("admin_password", ""),
              j.value("author_user", ""), j.value("author_password", "")};
}

// A missing data file gives an empty string, not an error, so a caller that depends on the bytes
// has to check for that.
std::string read_bytes(const std::string& name) {
  std::ifstream in(std::string(TORVANE_TEST_DATA) + "/wp/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// These names become part of the test names, so they must be unique and alphanumeric. Everything
// but CurlTool maps to "Library", which holds as long as the suite is instantiated with these two
// values; adding Auto would give a duplicate name.
std::string transport_name(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::CurlTool ? "CurlTool" : "Library";
}

// A wrapper around the real curl tool that counts its runs, so a test over
// the curl transport proves the tool ran rather than the libcurl fallback.
class CountingCurl {
 public:
  CountingCurl() {
    const auto real = wp_client::find_curl();
    // Without a curl tool `script_` stays empty, which is what `available` reports.
    if (!real) return;
    script_ = dir_.path() / "curl";
    // Each run appends one line to "runs" and then `exec` replaces the shell with the real curl,
    // so the arguments, standard input, output and exit status are curl's own.
    std::ofstream(script_) << "#!/bin/sh\necho run >> '" << (dir_.path() / "runs").string()
                           << "'\nexec '" << real->string() << "' \"$@\"\n";
    ::chmod(script_.c_str(), 0700);
  }
  bool available() const { return !script_.empty(); }
  const std::filesystem::path& path() const { return script_; }
  // Counts the lines the wrapper has written. Before the first run the file doesn't exist, the
  // loop reads nothing and the result is 0.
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

// Shared fixture: it finds the site, points the client at a transport with a fake sleeper, and
// offers helpers that read back what WordPress stored. The client's configuration is process-wide
// state, so a test changes it through `use` and `TearDown` puts it back.
class WordPress : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from `SetUp` at once, so `site_` stays empty and the client is left
    // unconfigured; GoogleTest then passes over the test body.
    auto site = load_site();
    if (!site) {
      GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\") or start "
                      "tests/publishing/wordpress/wp_env.sh and set TORVANE_WP_STATE";
    }
    site_ = *site;
    use(Transport::Auto);
  }
  void TearDown() override {
    // The reset comes while `curl_` and `time_` still exist, since the configuration refers to the
    // wrapper script and to the sleeper.
    wp_client::configure({});
    // `TearDown` runs after a skip too, when no request was made, so the run count is checked just
    // for tests that really ran. Without this check, a silent fall-back to libcurl would let a
    // curl test pass.
    if (used_curl_ && !IsSkipped()) {
      EXPECT_GT(curl_.runs(), 0u) << "the curl tool did the requests";
    }
  }

  // Selects the transport for the requests that follow and may be called several times in one
  // test. The helpers below send through it as well. GTEST_SKIP returns from this method alone,
  // not from its caller.
  void use(Transport t) {
    if (t == Transport::CurlTool && !curl_.available()) GTEST_SKIP() << "no curl tool";
    // Once set, the flag stays set: a test that goes from CurlTool to Library still has to show in
    // `TearDown` that the tool ran.
    used_curl_ = used_curl_ || t == Transport::CurlTool;
    wp_client::configure(
        {.transport = t,
         .curl_path = t == Transport::CurlTool ? curl_.path() : std::filesystem::path(),
         .sleeper = time_.sleeper()});
  }

  wp_client::Headers admin() const {
    return wp_client::auth_header(site_.admin_user, site_.admin_password);
  }

  // GET of a REST path as the administrator; the answer must be 200 JSON.
  Json get(const std::string& path_and_query) const {
    // The read-back uses the client under test with the transport now selected. A wrong status is
    // a non-fatal failure, so the caller goes on with whatever was parsed; a body that isn't JSON
    // gives a discarded value instead of an exception.
    const auto r = wp_client::request("GET", site_.url + path_and_query, admin());
    EXPECT_EQ(r.status, 200) << path_and_query << ": " << r.body.substr(0, 300);
    return Json::parse(r.body, nullptr, false);
  }

  // Every post (any status but trash, or trash too) whose title is exactly `title`.
  std::vector<Json> posts_titled(const std::string& title, bool with_trash = false) const {
    // The statuses are spelled out because WordPress lists just published posts by default.
    const std::string statuses =
        std::string("draft,pending,publish,future,private") + (with_trash ? ",trash" : "");
    const Json list = get("/wp-json/wp/v2/posts?context=edit&per_page=100&status=" + statuses +
                          "&search=" + http::url_encode(title));
    std::vector<Json> out;
    for (const Json& p : list) {
      // WordPress's search matches loosely, in the content as well as the title, so the exact
      // comparison is made here. The "raw" title is present because the list was asked for with
      // `context=edit`. One page of 100 is enough, since titles carry a unique tag.
      if (p["title"]["raw"] == title) out.push_back(p);
    }
    return out;
  }

  // An unknown name records a failure and returns 0, which is no valid category id; the test
  // carries on from there.
  std::int64_t category_id(const std::string& name) const {
    for (const auto& c :
         wp_client::get_categories(site_.url, site_.admin_user, site_.admin_password)) {
      if (c.name == name) return c.id;
    }
    ADD_FAILURE() << "no category " << name;
    return 0;
  }

  Site site_;
  CountingCurl curl_;
  bool used_curl_ = false;
  testkit::FakeTime time_;
};

// Runs each of its tests once per transport, with the same expectations for the curl tool and for
// libcurl.
class WordPressByTransport : public WordPress, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    WordPress::SetUp();
    // A skip in the base `SetUp` returns from that method alone, so it has to be asked for here.
    // If `use` itself skips for want of a curl tool, GoogleTest sees that before it starts the
    // body.
    if (!IsSkipped()) use(GetParam());
  }
};

// ---------------------------------------------------------------------------

TEST_P(WordPressByTransport, DraftWithBlocksSlugCategoryExcerptAndFeaturedImageIsStoredAsSent) {
  // The tag goes into the title, slug and file name, which keeps this test's data apart from that
  // of tests running in parallel and of earlier runs on the same site.
  const std::string tag = wp_test_site::unique_tag();
  const auto media =
      wp_client::upload_media(site_.url, site_.admin_user, site_.admin_password,
                              read_bytes("tiny.jpg"), "featured-" + tag + ".jpg", "image/jpeg");
  ASSERT_TRUE(media.id.has_value());
  const std::int64_t cat = category_id("Banana");
  // Quotes, an entity, non-ASCII letters and two kinds of block: text that would come back
  // different if the client escaped, re-encoded or wrapped it.
  const std::string content =
      "<!-- wp:paragraph -->\n<p>Hello <strong>world</strong> &amp; \"quotes\" — ünïcode " + tag +
      "</p>\n<!-- /wp:paragraph -->\n\n<!-- wp:list -->\n<ul><li>One</li><li>Two</li></ul>\n<!-- /wp:list -->";
  const std::string title = "Torvane draft " + tag;
  // The site address is given with a trailing slash here, which must not spoil the REST address
  // built from it. `raw_blocks` says that the content is block markup already, so it is to be sent
  // unwrapped.
  const auto post = wp_client::publish_post(site_.url + "/", site_.admin_user, site_.admin_password,
                                            {.title = title,
                                             .content_html = content,
                                             .status = "draft",
                                             .excerpt = "A short summary " + tag,
                                             .category_id = std::to_string(cat),
                                             .slug = "torvane-draft-" + tag,
                                             .raw_blocks = true,
                                             .featured_media = media.id,
                                             .focus_keyphrase = "torvane draft",
                                             .meta_description = "Meta for " + tag});
  ASSERT_TRUE(post.id.has_value());
  EXPECT_EQ(post.status, "draft");
  EXPECT_FALSE(post.link.empty());

  // `context=edit` needs a login and adds the "raw" fields, the text as stored; the "rendered"
  // ones have been through WordPress's display filters.
  const Json stored = get("/wp-json/wp/v2/posts/" + std::to_string(*post.id) + "?context=edit");
  EXPECT_EQ(stored["title"]["raw"], title);
  EXPECT_EQ(stored["content"]["raw"], content) << "block markup is stored unchanged";
  EXPECT_EQ(stored["status"], "draft");
  EXPECT_EQ(stored["slug"], "torvane-draft-" + tag);
  EXPECT_EQ(stored["excerpt"]["raw"], "A short summary " + tag);
  // The category went in as a decimal string and has to be stored as a one-element list holding
  // the number.
  EXPECT_EQ(stored["categories"], Json::array({cat}));
  EXPECT_EQ(stored["featured_media"], *media.id);
  EXPECT_EQ(posts_titled(title).size(), 1u);
}

TEST_P(WordPressByTransport, LivePostIsWrappedInOneCustomHtmlBlockAndLinksToItsSlug) {
  const std::string tag = wp_test_site::unique_tag();
  const std::string html = "<h2>Section</h2>\n<p>Body " + tag + "</p>";
  // `raw_blocks` is not set this time, so the client has to put the HTML into a block itself.
  const auto post = wp_client::publish_post(site_.url, site_.admin_user, site_.admin_password,
                                            {.title = "Torvane live " + tag,
                                             .content_html = html,
                                             .status = "publish",
                                             .slug = "torvane-live-" + tag});
  ASSERT_TRUE(post.id.has_value());
  EXPECT_EQ(post.status, "publish");
  EXPECT_THAT(post.link, EndsWith("/torvane-live-" + tag + "/"));
  const Json stored = get("/wp-json/wp/v2/posts/" + std::to_string(*post.id) + "?context=edit");
  EXPECT_EQ(stored["content"]["raw"], "<!-- wp:html -->\n" + html + "\n<!-- /wp:html -->");
  EXPECT_EQ(stored["status"], "publish");
  EXPECT_EQ(stored["categories"], Json::array({1})) << "no category given: WordPress's default";

  // The answer's status is what counts here: "private" is a real WordPress status, so had it been
  // passed on, the answer could not be "draft".
  const auto odd = wp_client::publish_post(
      site_.url, site_.author_user, site_.author_password,
      {.title = "Torvane odd status " + tag, .content_html = "x", .status = "private"});
  EXPECT_EQ(odd.status, "draft")
      << "a status other than draft, publish or pending is sent as draft";
}

TEST_P(WordPressByTransport, JpegPngAndWebpArriveByteForByteWithAltTextAndCaption) {
  const std::string tag = wp_test_site::unique_tag();
  for (const auto& [file, type] : std::vector<std::pair<std::string, std::string>>{
           {"tiny.jpg", "image/jpeg"}, {"tiny.png", "image/png"}, {"tiny.webp", "image/webp"}}) {
    SCOPED_TRACE(file);
    const std::string bytes = read_bytes(file);
    ASSERT_FALSE(bytes.empty());
    // Takes the suffix from the first dot on, "tiny.webp" giving ".webp", so the uploaded name
    // agrees with the MIME type sent; WordPress checks the two against each other.
    const std::string ext = file.substr(file.find('.'));
    const std::string caption = "<a href=\"https://example.com/\">Photo</a> by Someone " + tag;
    const auto media = wp_client::upload_media(
        site_.url, site_.author_user, site_.author_password, bytes, "upload-" + tag + ext, type,
        {.alt_text = "Alt " + file, .caption_html = caption});
    ASSERT_TRUE(media.id.has_value());
    ASSERT_TRUE(media.source_url.has_value());
    EXPECT_THAT(*media.source_url, EndsWith("upload-" + tag + ext));
    const Json stored = get("/wp-json/wp/v2/media/" + std::to_string(*media.id) + "?context=edit");
    EXPECT_EQ(stored["mime_type"], type);
    EXPECT_EQ(stored["alt_text"], "Alt " + file);
    EXPECT_EQ(stored["caption"]["raw"], caption);
    // The file is fetched from its public address without a login, as a visitor would get it.
    const auto file_back = wp_client::request("GET", *media.source_url, {});
    EXPECT_EQ(file_back.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two binary files into the log.
    EXPECT_TRUE(file_back.body == bytes) << "the stored original is the bytes sent";
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, WordPressByTransport,
                         ::testing::Values(Transport::CurlTool, Transport::Library),
                         transport_name);

TEST_F(WordPress, CategoriesComeFromEveryPageSortedByNameIgnoringCase) {
  const auto cats = wp_client::get_categories(site_.url, site_.admin_user, site_.admin_password);
  // WordPress returns at most 100 categories per page, so 106 can't be reached without the second
  // one. The assertion is fatal because taking the first four names below needs at least four.
  ASSERT_GE(cats.size(), 106u) << "105 made by the fixture plus Uncategorized, over two pages";
  std::vector<std::string> names;
  for (const auto& c : cats) {
    EXPECT_GT(c.id, 0);
    names.push_back(c.name);
  }
  const std::vector<std::string> head(names.begin(), names.begin() + 4);
  // A plain byte-wise sort would put "Banana" ahead of "apple", as capitals come before small
  // letters in ASCII.
  EXPECT_EQ(head, (std::vector<std::string>{"apple", "Banana", "cherry", "Topic 001"}));
  EXPECT_EQ(names.back(), "Zebra");
  EXPECT_NE(std::find(names.begin(), names.end(), "Topic 101"), names.end())
      << "from the second page";
  EXPECT_NE(std::find(names.begin(), names.end(), "Uncategorized"), names.end());
  const auto uncategorized =
      std::find_if(cats.begin(), cats.end(), [](auto& c) { return c.name == "Uncategorized"; });
  // 1 is the id WordPress gives its default category at installation.
  EXPECT_EQ(uncategorized->id, 1);
}

TEST_F(WordPress, ConnectionTestAcceptsTheRightPasswordAndExplainsAWrongOne) {
  EXPECT_TRUE(wp_client::test_connection(site_.url, site_.admin_user, site_.admin_password));
  EXPECT_TRUE(
      wp_client::test_connection(site_.url + "/", site_.author_user, site_.author_password));
  try {
    // The password has the shape of an application password, six groups of four characters, but
    // belongs to nobody.
    wp_client::test_connection(site_.url, site_.admin_user, "abcd abcd abcd abcd abcd abcd");
    FAIL() << "a wrong password was accepted";
  } catch (const WPError& e) {
    EXPECT_THAT(e.what(), StartsWith("WordPress refused the user name or application password"));
    // `detail` holds the status and the start of WordPress's JSON answer, while `what` holds the
    // sentence for the user.
    EXPECT_THAT(e.detail, StartsWith("HTTP 401: {"));
  }
  // A refused login is final: the client must not wait and try again.
  EXPECT_TRUE(time_.sleeps().empty());
}

TEST_F(WordPress,
       RichHtmlProbeSeesTheAdministratorsStyleKeptAndTheAuthorsFilteredAndLeavesNoDraft) {
  use(Transport::CurlTool);
  EXPECT_EQ(wp_client::detect_rich_html_support(site_.url, site_.admin_user, site_.admin_password),
            true);
  // The administrator's probe is repeated over libcurl; the run made with the curl tool still
  // counts for the check in `TearDown`.
  use(Transport::Library);
  EXPECT_EQ(wp_client::detect_rich_html_support(site_.url, site_.admin_user, site_.admin_password),
            true);
  // WordPress lets administrators of a single site store unfiltered HTML, but passes an author's
  // posts through its filter, which removes the styling. The same site therefore gives true for
  // one account and false for the other.
  EXPECT_EQ(
      wp_client::detect_rich_html_support(site_.url, site_.author_user, site_.author_password),
      false);
  // A refused login is no answer about the site's filtering.
  EXPECT_EQ(wp_client::detect_rich_html_support(site_.url, site_.admin_user, "wrong wrong wrong"),
            std::nullopt);
  // Deleted for good: not among the drafts, not in the trash.
  const Json left =
      get("/wp-json/wp/v2/posts?context=edit&per_page=100&status=draft,trash&search=" +
          http::url_encode("rich-HTML check"));
  // The type is checked as well as the emptiness, so that an answer which is not a list can't pass
  // for "no drafts left".
  EXPECT_TRUE(left.is_array() && left.empty()) << left.dump();
}

// ---------------------------------------------------------------------------
// The create's answer lost on the way back

// A loopback proxy in front of the site that forwards every request and, for
// the first create of a post, lets it reach WordPress but drops the answer.
class LossyProxy {
 public:
  explicit LossyProxy(std::string target) : target_(std::move(target)) {
    // The prefix "/" sends every path of these three methods to `handle`; other methods are not
    // forwarded.
    for (const char* method : {"GET", "POST", "DELETE"}) {
      server_.on_prefix(method, "/", [this](const RecordedRequest& q) { return handle(q); });
    }
  }
  std::string url() const { return server_.base_url(); }
  int creates() const { return creates_; }

 private:
  // Rebuilds the request for the real site, sends it, and turns the answer into a reply for the
  // client. The request is sent before it is decided whether to drop the answer, so by then
  // WordPress has already stored the post.
  Reply handle(const RecordedRequest& q) {
    http::Request r;
    r.method = q.method;
    r.url = target_ + q.path + (q.query.empty() ? "" : "?" + q.query);
    for (const auto& [k, v] : q.headers) {
      // Just the login and the headers describing the body are passed on; the proxy's own Host,
      // for instance, must not reach the site. Header names are compared without regard to case,
      // as HTTP requires.
      for (const char* keep : {"Authorization", "Content-Type", "Content-Disposition"}) {
        if (strcasecmp(k.c_str(), keep) == 0) r.headers.emplace_back(k, v);
      }
    }
    r.body = q.body;
    const http::Response got = http::send(r);
    Reply out;
    out.status = static_cast<int>(got.status);
    out.body = got.body;
    out.content_type = got.content_type();
    // Apart from the content type, Date is the one answer header that gets through; the client
    // sees none of the others, such as WordPress's page totals.
    if (const std::string date = got.header("Date"); !date.empty())
      out.headers.emplace_back("Date", date);
    // The counter goes up just for a POST to exactly this path, because `&&` stops at the first
    // false part; an update at ".../posts/5" is not a create. The first create finds 0 and loses
    // its answer. A second one would find 1, be answered normally and leave `creates` at 2, which
    // is how the tests notice a repeated post.
    if (q.method == "POST" && q.path == "/wp-json/wp/v2/posts" && creates_++ == 0) {
      Reply lost;
      lost.drop = true;
      return lost;
    }
    return out;
  }

  std::string target_;
  std::atomic<int> creates_{0};
  // The handler uses `target_` and `creates_`. Members are destroyed in reverse order, so the
  // server goes before both of them.
  testkit::FakeServer server_;
};

TEST_P(WordPressByTransport, LostCreateAnswerReturnsThePostInsteadOfPostingTwice) {
  const std::string tag = wp_test_site::unique_tag();
  {
    // Each block has its own proxy, whose count starts at 0, so the create in each block loses its
    // answer.
    LossyProxy proxy(site_.url);
    const std::string title = "Torvane lost answer " + tag;
    const auto post =
        wp_client::publish_post(proxy.url(), site_.admin_user, site_.admin_password,
                                {.title = title, .content_html = "x", .slug = "lost-" + tag});
    EXPECT_EQ(proxy.creates(), 1) << "the create was not sent again";
    // Read from the site directly, not through the proxy, so this count of stored posts doesn't
    // depend on what the client was told.
    const auto made = posts_titled(title);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(post.id, made[0]["id"].get<std::int64_t>());
    EXPECT_EQ(post.status, "draft");
  }
  {
    // Now without a slug, as an author and with status "pending": the client has to recognise its
    // post without a requested slug to go by.
    LossyProxy proxy(site_.url);
    const std::string title = "Torvane lost answer, no slug " + tag;
    const auto post =
        wp_client::publish_post(proxy.url(), site_.author_user, site_.author_password,
                                {.title = title, .content_html = "y", .status = "pending"});
    EXPECT_EQ(proxy.creates(), 1);
    const auto made = posts_titled(title);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(post.id, made[0]["id"].get<std::int64_t>());
    EXPECT_EQ(post.status, "pending");
  }
  EXPECT_FALSE(time_.sleeps().empty()) << "the lost answer was waited out like a transport failure";
}

TEST_P(WordPressByTransport, LostCreateAnswerIsFoundWhenWordPressFilteredTheTitle) {
  // An author's title passes WordPress's HTML filter, which stores "&" as "&amp;".
  const std::string tag = wp_test_site::unique_tag();
  LossyProxy proxy(site_.url);
  // The stored title will differ from the one sent, so a client that compared the two literally
  // would miss its own post and create it again.
  const std::string title = "Cats & Dogs lost answer " + tag;
  const auto post = wp_client::publish_post(proxy.url(), site_.author_user, site_.author_password,
                                            {.title = title, .content_html = "z"});
  EXPECT_EQ(proxy.creates(), 1) << "the create was not sent again";
  // Searching for the tag alone keeps the ampersand, in either form, out of the query.
  const Json made = get(
      "/wp-json/wp/v2/posts?context=edit&per_page=100&status=draft,pending,publish,future,private"
      "&search=" +
      tag);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["title"]["raw"], "Cats &amp; Dogs lost answer " + tag);
  EXPECT_EQ(post.id, made[0]["id"].get<std::int64_t>());
}

TEST_P(WordPressByTransport, AnOlderPostWithTheSlugIsNotMistakenForTheNewOne) {
  const std::string tag = wp_test_site::unique_tag();
  const std::string slug = "taken-" + tag;
  // The older post is made directly at the site; through the proxy it would use up the one lost
  // answer meant for the newer post.
  const auto old = wp_client::publish_post(
      site_.url, site_.admin_user, site_.admin_password,
      {.title = "Torvane older " + tag, .content_html = "old", .status = "publish", .slug = slug});
  ASSERT_TRUE(old.id.has_value());
  LossyProxy proxy(site_.url);
  const std::string title = "Torvane newer " + tag;
  // Same slug, same account, but another title: looking up the slug alone would lead to the older
  // post.
  const auto post = wp_client::publish_post(
      proxy.url(), site_.admin_user, site_.admin_password,
      {.title = title, .content_html = "new", .status = "publish", .slug = slug});
  EXPECT_EQ(proxy.creates(), 1);
  ASSERT_TRUE(post.id.has_value());
  // Both ids are known to be set here, so this really compares two posts and not an id with an
  // empty value.
  EXPECT_NE(post.id, old.id);
  EXPECT_THAT(post.link, EndsWith("/" + slug + "-2/")) << "WordPress gave the new post a -2 slug";
  EXPECT_EQ(posts_titled(title).size(), 1u);
}

// WordPress makes a taken slug unique ("-2") and answers a draft with a "?p="
// link: the address the job records comes from WordPress's answer.
TEST_F(WordPress, TwoDraftsOfOneTitleGetTheAddressesWordPressWillGiveThem) {
  const std::string tag = wp_test_site::unique_tag();
  const std::string title = "Torvane same draft " + tag;
  const std::string slug = "same-draft-" + tag;
  // No status is given, and the options default to a draft. The same object is used twice, so the
  // two posts differ just in what WordPress assigns.
  const wp_client::PublishOptions o{.title = title, .content_html = "<p>x</p>", .slug = slug};
  const auto first = wp_client::publish_post(site_.url, site_.admin_user, site_.admin_password, o);
  const auto second = wp_client::publish_post(site_.url, site_.admin_user, site_.admin_password, o);
  ASSERT_TRUE(first.id && second.id);
  // This link doesn't contain the slug, so the later address has to be put together from the
  // permalink template and the slug in the answer.
  EXPECT_THAT(second.link, HasSubstr("?p="));
  EXPECT_EQ(first.slug, slug);
  EXPECT_EQ(second.slug, slug + "-2") << "WordPress makes a taken slug unique";
  EXPECT_THAT(second.permalink_template, HasSubstr("%postname%"));
  const Json site{{"wp_site_url", site_.url}};
  const std::string expected_first =
      custom_writer::expected_post_url(wp_client::to_json(first), site);
  const std::string expected_second =
      custom_writer::expected_post_url(wp_client::to_json(second), site);
  // With a template ending in "/%postname%/", a slug "same-draft-x" gives "/same-draft-x/" after
  // the site address, and the second post's "same-draft-x-2" gives "/same-draft-x-2/".
  EXPECT_EQ(expected_first, site_.url + "/" + slug + "/");
  EXPECT_EQ(expected_second, site_.url + "/" + slug + "-2/");

  // Published, each post lives at the address that was expected for it.
  for (const auto& [post, expected] :
       {std::pair{first, expected_first}, {second, expected_second}}) {
    // A POST to an existing post's address updates it, so this publishes the draft without making
    // a new post, and the answer carries the final link.
    const auto r =
        wp_client::request("POST", site_.url + "/wp-json/wp/v2/posts/" + std::to_string(*post.id),
                           admin(), {.json_payload = Json{{"status", "publish"}}});
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    EXPECT_EQ(Json::parse(r.body)["link"], expected);
  }
}

}  // namespace
