// The WordPress client's curl transport: what the curl tool is given, what
// is read back from it, and the fall-back to libcurl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fake_server.h"
#include "publishing/wp_client.h"
#include "test_env.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::FakeServer;
using testkit::Reply;
using wp_client::Transport;

// Binary mode keeps CR and NUL bytes as they are. A file that can't be opened gives an empty
// string, so a script that never ran shows up as a failed comparison, not as an exception.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A stand-in for the curl tool, the shell script `body` with the config on
// its standard input; the client uses it while this lives.
class FakeCurl {
 public:
  explicit FakeCurl(const std::string& body) {
    const auto script = dir_.path() / "curl";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before it is made executable and run.
    std::ofstream(script) << "#!/bin/sh\n" << body;
    ::chmod(script.c_str(), 0700);
    wp_client::configure(
        {.transport = Transport::CurlTool, .curl_path = script, .sleeper = time_.sleeper()});
  }
  // The configuration outlives this object, so it is reset here, before the members are destroyed:
  // the script's directory and the clock behind the sleeper must not stay configured.
  ~FakeCurl() { wp_client::configure({}); }
  const testkit::FakeTime& time() const { return time_; }

 private:
  testkit::TempDir dir_;
  testkit::FakeTime time_;
};

TEST(WpClientCurlTool, FindCurlOnlyReturnsAnAbsolutePath) {
  const auto curl = wp_client::find_curl();
  if (!curl) GTEST_SKIP() << "no curl on the search path";
  EXPECT_TRUE(curl->is_absolute());
}

TEST(WpClientCurlTool, SecretsGoThroughStandardInputNeverTheCommandLine) {
  testkit::TempDir dir;
  const auto script = dir.path() / "curl";
  {
    // The inner scope closes the stream before the script runs; Linux refuses to execute a file
    // that is still open for writing. The script saves its own path and arguments one per line,
    // then its standard input, and exits with 7, curl's code for a failed connection.
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "d='" << dir.path().string() << "'\n"
        << "printf '%s\\n' \"$0\" \"$@\" > \"$d/argv\"\n"
        << "cat > \"$d/config\"\n"
        << "exit 7\n";
  }
  ::chmod(script.c_str(), 0700);
  testkit::FakeTime time;
  wp_client::configure({.transport = Transport::CurlTool,
                        .curl_path = script,
                        .ca_bundle = "/opt/torvane/cacert.pem",
                        .sleeper = time.sleeper()});
  std::string m;
  try {
    // The explicit length 3 keeps the NUL byte in the body, which a plain C string would cut to
    // "a".
    wp_client::upload_media("https://wp.example", "admin", "s3cr3t pass", std::string("a\0b", 3),
                            "a.webp", "image/webp");
    ADD_FAILURE() << "the upload went through a curl that fails every transfer";
  } catch (const wp_client::WPError& e) {
    m = e.what();
  }
  wp_client::configure({});
  EXPECT_THAT(
      m, StartsWith("Couldn't reach https://wp.example/wp-json/wp/v2/media after several retries"));
  EXPECT_EQ(time.sleeps().size(), 4u) << "curl's transfer failure is retried";
  const std::string argv = read_text(dir.path() / "argv");
  // The whole command line is compared, so one more argument fails the test. `-q` skips the user's
  // curlrc and `-K -` reads the config from standard input.
  EXPECT_EQ(argv, script.string() + "\n-q\n-K\n-\n");
  const std::string config = read_text(dir.path() / "config");
  const std::string auth = wp_client::auth_header("admin", "s3cr3t pass").at("Authorization");
  EXPECT_THAT(config, HasSubstr("header = \"Authorization: " + auth + "\""));
  EXPECT_THAT(config,
              HasSubstr("header = \"Content-Disposition: attachment; filename=\\\"a.webp\\\"\""));
  EXPECT_THAT(config, HasSubstr("url = \"https://wp.example/wp-json/wp/v2/media\""));
  // In curl's syntax the leading "=" allows just the listed protocols, instead of adding them to
  // the default set.
  EXPECT_THAT(config, HasSubstr("proto = \"=http,https\""));
  EXPECT_THAT(config, HasSubstr("data-binary = \"@"));
  EXPECT_THAT(config, HasSubstr("cacert = \"/opt/torvane/cacert.pem\""));
  EXPECT_THAT(config, Not(HasSubstr("insecure")));
  EXPECT_THAT(config, Not(HasSubstr("-k")));
}

// curl writes the headers of every answer it saw (a "100 Continue", each
// redirect, the last answer) into one dump, with CR LF line ends, and prints
// the status: the response holds the last answer's headers only, trimmed,
// and the status printed.
TEST(WpClientCurlTool, TheResponseHoldsTheLastAnswerOfCurlsHeaderDump) {
  // `path_of` picks the quoted value out of a config line such as `output = "/tmp/x"`, so the
  // script writes its header dump and body where the client told curl to.
  const FakeCurl curl(
      "cfg=$(cat)\n"
      "path_of() { printf '%s\\n' \"$cfg\" | sed -n \"s/^$1 = \\\"\\(.*\\)\\\"$/\\1/p\"; }\n"
      "printf 'HTTP/1.1 100 Continue\\r\\n\\r\\n"
      "HTTP/1.1 301 Moved Permanently\\r\\nLocation: https://wp.example/b\\r\\n\\r\\n"
      "HTTP/1.1 201 Created\\r\\nX-Final:  yes \\r\\n: no name\\r\\n"
      "Date: Sat, 26 Dec 2026 05:41:04 GMT\\r\\n\\r\\n' > \"$(path_of dump-header)\"\n"
      "printf '{\"id\":5}' > \"$(path_of output)\"\n"
      "printf ' 201\\r\\n'\n");
  const wp_client::Response r = wp_client::request("GET", "https://wp.example/wp-json/", {});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"id\":5}");
  // The line ": no name" is dropped for its empty name, and "  yes " loses the blanks on both
  // sides.
  EXPECT_EQ(r.headers,
            (http::Headers{{"X-Final", "yes"}, {"Date", "Sat, 26 Dec 2026 05:41:04 GMT"}}));
  // The 301's Location must not leak into the final answer.
  EXPECT_EQ(r.header("location"), "");
  EXPECT_TRUE(curl.time().sleeps().empty()) << "nothing was retried";
}

TEST(WpClientCurlTool, FallsBackToLibcurlWhenTheToolCannotRun) {
  testkit::TempDir dir;
  FakeServer server;
  server.on("GET", "/wp-json/wp/v2/users/me", {Reply::json({{"id", 1}})});
  wp_client::configure(
      {.transport = Transport::CurlTool, .curl_path = dir.path() / "no-such-curl"});
  EXPECT_TRUE(wp_client::test_connection(server.base_url(), "u", "p"));
  wp_client::configure({});
  // Exactly one request arrived, so the failed start of the tool cost no extra call.
  EXPECT_EQ(server.count("/wp-json/wp/v2/users/me"), 1u);
}

}  // namespace
