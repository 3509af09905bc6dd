// The Cloudflare Worker set-up script for Linux, run as the launcher runs it
// (sh setup_ai_images.sh [--switch-account], from a copy of its folder), with
// stand-in wrangler and npm programs first on PATH that record their
// arguments. The real Node.js writes the settings file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_io.h"
#include "support/platform.h"
#include "test_env.h"

#ifndef TORVANE_WORKER_DIR
#error "TORVANE_WORKER_DIR names the delivered cloudflare_worker folder"
#endif

extern char** environ;

namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_exec(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
  fs::permissions(p, fs::perms::owner_all);
}

// Records "<name> <args>" per call. whoami answers from a login flag in the
// state folder; deploy prints an address unless told not to; secret put
// keeps what it reads and the settings file as it stood then, and fails when
// told to.
constexpr const char* WRANGLER_STUB = R"SH(#!/bin/sh
echo "wrangler $*" >> "$STUB_STATE/calls"
case "$1" in
  whoami)
    if [ -f "$STUB_STATE/logged_in" ]; then echo "You are logged in with an OAuth Token."
    else echo "You are not authenticated. Please run wrangler login."; fi ;;
  login) touch "$STUB_STATE/logged_in" ;;
  logout) rm -f "$STUB_STATE/logged_in" ;;
  deploy)
    if [ -f setup.lock ] && ! flock -n setup.lock true; then echo held > "$STUB_STATE/lock"; fi
    echo "Uploaded torvane-images (1.2 sec)"
    if [ ! -f "$STUB_STATE/no_url" ]; then echo "  https://torvane-images.someone.workers.dev"; fi ;;
  secret)
    cat > "$STUB_STATE/secret"
    cp "$HOME/.torvane/config.json" "$STUB_STATE/settings_at_secret" 2>/dev/null
    if [ -f "$STUB_STATE/secret_fails" ]; then exit 1; fi ;;
esac
exit 0
)SH";

// npm install --prefix DIR ... puts the stand-in wrangler under DIR.
constexpr const char* NPM_STUB = R"SH(#!/bin/sh
echo "npm $*" >> "$STUB_STATE/calls"
prefix=
while [ $# -gt 0 ]; do
  if [ "$1" = "--prefix" ]; then prefix=$2; shift; fi
  shift
done
mkdir -p "$prefix/node_modules/.bin"
cp "$STUB_STATE/wrangler_stub" "$prefix/node_modules/.bin/wrangler"
chmod 700 "$prefix/node_modules/.bin/wrangler"
)SH";

class SetupScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::find_program("node")) GTEST_SKIP() << "Node.js is not installed";
    home = tmp.path() / "home";
    bin = tmp.path() / "bin";
    state = tmp.path() / "state";
    copy = tmp.path() / "copy" / "cloudflare_worker";
    for (const fs::path& d : {home, bin, state}) fs::create_directories(d);
    fs::create_directories(copy.parent_path());
    fs::copy(TORVANE_WORKER_DIR, copy, fs::copy_options::recursive);
    write_exec(state / "wrangler_stub", WRANGLER_STUB);
    write_exec(bin / "npm", NPM_STUB);
    fs::create_directories(home / ".torvane");
    std::ofstream(home / ".torvane" / "config.json") << Json{
        {"openai_api_key", "torvane-secret:v1:file:abc"},
        {"sites", {{"Blog", {{"wp_site_url", "https://blog.example"}}}}},
        {"temperature", 0.7},
        {"cf_worker_url", "https://old.workers.dev"}}.dump(2);
  }
  void wrangler_on_path() { write_exec(bin / "wrangler", WRANGLER_STUB); }
  // Runs the script with an argument vector (no shell reads it); returns its exit status.
  int run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"sh", (copy / "setup_ai_images.sh").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"PATH=" + bin.string() + ":/usr/bin:/bin",
                                    "HOME=" + home.string(),
                                    "XDG_DATA_HOME=" + (home / "data").string(),
                                    "TMPDIR=" + tmp.path().string(),
                                    "STUB_STATE=" + state.string(),
                                    "TORVANE_SETUP_NO_PAUSE=1"};
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    const std::string out_path = (tmp.path() / "output").string();
    const std::string in_path = "/dev/null";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const std::string dir = copy.string();
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "sh", &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    output = read_file(out_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::istringstream in(read_file(state / "calls"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  Json settings() { return Json::parse(read_file(home / ".torvane" / "config.json")); }

  testkit::TempDir tmp;
  fs::path home, bin, state, copy;
  std::string output;
};

TEST_F(SetupScript, DeploysSetsTheSecretAndWritesBothKeysKeepingEveryOtherSetting) {
  wrangler_on_path();
  std::ofstream(state / "logged_in");
  ASSERT_EQ(run({}), 0) << output;
  EXPECT_EQ(calls(), (std::vector<std::string>{"wrangler whoami", "wrangler deploy",
                                               "wrangler secret put AUTH_TOKEN"}));
  const Json s = settings();
  EXPECT_EQ(s["cf_worker_url"], "https://torvane-images.someone.workers.dev");
  const std::string secret = s["cf_worker_secret"];
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(read_file(state / "secret"), secret);  // the Worker got the same secret
  // ... after the settings held it.
  EXPECT_EQ(Json::parse(read_file(state / "settings_at_secret"))["cf_worker_secret"], secret);
  EXPECT_EQ(s["sites"]["Blog"]["wp_site_url"], "https://blog.example");
  EXPECT_EQ(s["openai_api_key"], "torvane-secret:v1:file:abc");
  EXPECT_EQ(s["temperature"], 0.7);
  struct stat st {};
  ASSERT_EQ(::stat((home / ".torvane" / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home / ".torvane"), fs::directory_iterator()), 1)
      << "a temporary file was left";
  EXPECT_THAT(output, HasSubstr("Finished"));
  EXPECT_EQ(output.find(secret), std::string::npos);  // never shown
}

// A set-up started from a copy the launcher made holds the copy's lock for
// as long as it runs, so that no later launch removes the copy under it; run
// from any other folder it leaves no file behind.
TEST_F(SetupScript, ItHoldsTheCopysLockWhileItRuns) {
  wrangler_on_path();
  std::ofstream(state / "logged_in");
  ASSERT_EQ(run({}), 0) << output;
  EXPECT_FALSE(fs::exists(copy / "setup.lock")) << "no lock file made where none was";
  EXPECT_FALSE(fs::exists(state / "lock"));

  std::ofstream(copy / "setup.lock");
  ASSERT_EQ(run({}), 0) << output;
  EXPECT_EQ(read_file(state / "lock"), "held\n");
  EXPECT_TRUE(platform::FileLock::try_acquire(copy / "setup.lock")) << "let go at its end";
}

TEST_F(SetupScript, SwitchAccountClearsTheLoginFirstSoTheBrowserLoginComesBack) {
  wrangler_on_path();
  std::ofstream(state / "logged_in");
  ASSERT_EQ(run({"--switch-account"}), 0) << output;
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"wrangler logout", "wrangler whoami", "wrangler login",
                                      "wrangler deploy", "wrangler secret put AUTH_TOKEN"}));
}

TEST_F(SetupScript, AMissingWranglerIsInstalledWithNpmForTheUserAlone) {
  ASSERT_EQ(run({}), 0) << output;
  const std::string prefix = (home / "data" / "torvane" / "wrangler").string();
  const auto c = calls();
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[0], "npm install --prefix " + prefix + " --no-audit --no-fund wrangler");
  EXPECT_EQ(c[1], "wrangler whoami");
  EXPECT_EQ(c[2], "wrangler login");  // not logged in yet
  EXPECT_EQ(settings()["cf_worker_url"], "https://torvane-images.someone.workers.dev");
  // The next run finds the installed copy and installs nothing.
  fs::remove(state / "calls");
  ASSERT_EQ(run({}), 0) << output;
  EXPECT_EQ(calls().at(0), "wrangler whoami");
}

TEST_F(SetupScript, BadArgumentsAndFailedStepsLeaveTheSettingsFileAsItWas) {
  wrangler_on_path();
  const std::string before = read_file(home / ".torvane" / "config.json");
  EXPECT_EQ(run({"-SwitchAccount"}), 2);
  EXPECT_THAT(output, HasSubstr("Unknown option: -SwitchAccount"));
  EXPECT_FALSE(fs::exists(state / "calls"));
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_THAT(output, HasSubstr("--switch-account"));

  std::ofstream(state / "no_url");
  EXPECT_EQ(run({}), 1);
  EXPECT_THAT(output, HasSubstr("did not report the Worker's address"));
  EXPECT_EQ(read_file(home / ".torvane" / "config.json"), before);

  fs::remove(state / "no_url");
  std::ofstream(home / ".torvane" / "config.json") << "{ not json";
  EXPECT_EQ(run({}), 1);
  EXPECT_THAT(output, HasSubstr("is not valid JSON"));
  EXPECT_EQ(read_file(home / ".torvane" / "config.json"), "{ not json");
  // The Worker was not given a secret nobody has.
  for (const auto& call : calls()) EXPECT_THAT(call, ::testing::Not(HasSubstr("secret put")));
}

TEST_F(SetupScript, LeftOverFilesWithWiderRightsNeverExposeTheSecret) {
  wrangler_on_path();
  std::ofstream(state / "logged_in");
  const fs::path config = home / ".torvane" / "config.json";
  // A settings file and a temporary file of an earlier run, readable by all.
  std::ofstream(config.string() + ".setup-tmp") << "{}";
  for (const fs::path& p : {config, fs::path(config.string() + ".setup-tmp")})
    ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  ASSERT_EQ(run({}), 0) << output;
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(settings()["cf_worker_secret"].get<std::string>().size(), 64u);
}

TEST_F(SetupScript, AWorkerSecretThatCannotBeSetIsReported) {
  wrangler_on_path();
  std::ofstream(state / "logged_in");
  std::ofstream(state / "secret_fails");
  EXPECT_EQ(run({}), 1);
  EXPECT_THAT(output, HasSubstr("The Worker's secret could not be set"));
  EXPECT_THAT(output, HasSubstr("Run this set-up again"));
}

}  // namespace
