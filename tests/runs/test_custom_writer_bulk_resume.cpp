// A bulk batch killed in the middle of a job and resumed in a new process,
// against the test WordPress (fixture "wordpress"): a child process runs the
// batch with a fake AI service, and a proxy between it and WordPress kills
// it with SIGKILL at a chosen create, once before the create reaches
// WordPress and once after WordPress made the post but before its answer
// got back. Every topic ends up published exactly once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <thread>
#include <mutex>
#include <random>
#include <sstream>

#include "fake_server.h"
#include "publishing/wp_client.h"
#include "support/unicode.h"
#include "test_env.h"
#include "wp_test_site.h"
#include "writing/custom_writer_jobs.h"

extern char** environ;

#ifndef TORVANE_BULK_CHILD
#define TORVANE_BULK_CHILD ""
#endif

namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where the proxy kills the child: at the create of this title, before it is
// passed on or after WordPress answered it.
struct KillPlan {
  std::string title;
  bool after_create = false;
};

class BulkKillAndResume : public ::testing::Test {
 protected:
  void SetUp() override {
    state = wp_test_site::load_state();
    if (!state) GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\")";
    ASSERT_TRUE(fs::exists(TORVANE_BULK_CHILD)) << TORVANE_BULK_CHILD;
    wp = state->value("url", "");
    admin =
        wp_client::auth_header(state->value("admin_user", ""), state->value("admin_password", ""));

    // The article for whichever topic the prompt names, titled with it.
    ai.on("POST", "/v1/chat/completions", [this](const testkit::RecordedRequest& r) {
      std::string topic;
      for (const auto& t : topics)
        if (r.body.find(t) != std::string::npos) topic = t;
      const std::string article = "{\"title\":\"" + topic + "\"}\n<p>About " + topic +
                                  ".</p>\n<h2>First Part</h2>\n<p>Some detail.</p>\n"
                                  "<h2>Conclusion</h2>\n<p>That is all.</p>";
      return testkit::Reply::json(
          {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", article}}},
                                     {"finish_reason", "stop"}}})},
           {"usage", {{"total_tokens", 10}}}});
    });
    for (const char* method : {"GET", "POST", "DELETE"}) {
      proxy.on_prefix(method, "/", [this](const testkit::RecordedRequest& r) { return relay(r); });
    }
  }

  // Passes a request on to WordPress, killing the child where the plan says.
  testkit::Reply relay(const testkit::RecordedRequest& r) {
    const bool create = r.method == "POST" && r.path == "/wp-json/wp/v2/posts";
    bool kill_here = false;
    bool after = false;
    if (create) {
      std::lock_guard lock(mu);
      const std::string title = json_io::get_string(r.json(), "title");
      creates.push_back(title);
      if (plan && unicode::lower(title) == unicode::lower(plan->title)) {
        kill_here = true;
        after = plan->after_create;
        plan.reset();
      }
    }
    if (create) {
      // A create held until the test lets it go.
      std::unique_lock lock(mu);
      if (!hold_title.empty() && unicode::lower(json_io::get_string(r.json(), "title")) ==
                                     unicode::lower(hold_title)) {
        hold_title.clear();
        held = true;
        held_cv.notify_all();
        held_cv.wait(lock, [this] { return released; });
      }
    }
    if (kill_here && !after) {
      ::kill(child, SIGKILL);
      return testkit::Reply{.drop = true};
    }
    wp_client::Headers h;
    for (const char* name : {"Authorization", "Content-Type"}) {
      if (!r.header(name).empty()) h[name] = r.header(name);
    }
    wp_client::RequestOptions o;
    if (!r.body.empty()) o.json_payload = Json::parse(r.body);
    const wp_client::Response got =
        wp_client::request(r.method, wp + r.path + (r.query.empty() ? "" : "?" + r.query), h, o);
    if (kill_here) {
      ::kill(child, SIGKILL);  // WordPress made the post; its answer is lost
      return testkit::Reply{.drop = true};
    }
    testkit::Reply reply{.status = static_cast<int>(got.status), .body = got.body};
    if (const std::string date = got.header("Date"); !date.empty())
      reply.headers.push_back({"Date", date});
    return reply;
  }

  // Starts a child; returns its process id and the file of its output.
  std::pair<pid_t, std::string> spawn_child(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TORVANE_BULK_CHILD, (home.path() / "jobs.db").string(),
                                     settings.string(), ai.base_url() + "/v1"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out = (home.path() / ("child" + std::to_string(++runs) + ".log")).string();
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ), 0);
      child = pid;
    }
    posix_spawn_file_actions_destroy(&fa);
    return {pid, out};
  }
  // Waits for a child to end; returns its wait status.
  int finish_child(const std::pair<pid_t, std::string>& c) {
    int status = 0;
    waitpid(c.first, &status, 0);
    std::lock_guard lock(mu);
    logs += "---- run " + c.second + "\n" + slurp(c.second);
    return status;
  }
  // Runs the child to its end; returns its wait status.
  int run_child(const std::vector<std::string>& args) { return finish_child(spawn_child(args)); }

  void write_settings() {
    settings = home.path() / "settings.json";
    std::ofstream(settings) << Json{{"openai_api_key", "sk-test"},
                                    {"openai_model", "gpt-4o-mini"},
                                    {"sites",
                                     {{"Test site",
                                       {{"wp_site_url", proxy.base_url()},
                                        {"wp_username", state->value("author_user", "")},
                                        {"wp_app_password", state->value("author_password", "")},
                                        {"wp_status", "draft"}}}}}}
                                   .dump();
  }

  // The posts on WordPress whose title is exactly this one, of any status.
  int posts_titled(const std::string& title) {
    const auto r = wp_client::request(
        "GET",
        wp + "/wp-json/wp/v2/posts?search=" + http::url_encode(tag) +
            "&status=draft,pending,publish,private,future&context=edit&per_page=100",
        admin);
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    int n = 0;
    for (const Json& p : Json::parse(r.body, nullptr, false)) {
      if (p.is_object() &&
          unicode::lower(json_io::get_string(p["title"], "raw")) == unicode::lower(title))
        ++n;
    }
    return n;
  }

  std::optional<Json> state;
  std::string wp;
  wp_client::Headers admin;
  testkit::TempDir home;
  fs::path settings;
  std::string tag = wp_test_site::unique_tag();
  std::vector<std::string> topics;
  testkit::FakeServer ai, proxy;
  std::mutex mu;
  std::optional<KillPlan> plan;
  std::vector<std::string> creates;
  std::string hold_title;  // the create to hold
  bool held = false, released = false;
  std::condition_variable held_cv;
  pid_t child = 0;
  int runs = 0;
  std::string logs;
};

TEST_F(BulkKillAndResume, EveryTopicIsPublishedExactlyOnce) {
  for (int i = 1; i <= 5; ++i)
    topics.push_back("Kill Resume " + tag + " Topic " +
                     std::string(1, static_cast<char>('A' + i - 1)));
  write_settings();

  // 1. Killed at the second topic's create, before WordPress saw it.
  plan = KillPlan{topics[1], false};
  std::vector<std::string> start = {"start"};
  start.insert(start.end(), topics.begin(), topics.end());
  int status = run_child(start);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << logs;
  EXPECT_EQ(posts_titled(topics[0]), 1) << logs;
  EXPECT_EQ(posts_titled(topics[1]), 0) << logs;

  // 2. Resumed in a new process, killed after WordPress made the third
  //    topic's post, with the answer lost.
  plan = KillPlan{topics[2], true};
  status = run_child({"resume"});
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << logs;
  EXPECT_EQ(posts_titled(topics[2]), 1) << logs;

  // 3. Resumed again, to the end.
  status = run_child({"resume"});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logs;
  EXPECT_NE(logs.find("it was not published again"), std::string::npos) << logs;
  EXPECT_NE(logs.find("bulk_finish"), std::string::npos) << logs;

  for (const auto& t : topics) EXPECT_EQ(posts_titled(t), 1) << t << "\n" << logs;
  // The third topic was sent once only: the resume found its post instead.
  auto sent = [&](const std::string& t) {
    return std::count_if(creates.begin(), creates.end(), [&](const std::string& c) {
      return unicode::lower(c) == unicode::lower(t);
    });
  };
  EXPECT_EQ(sent(topics[2]), 1) << logs;
  EXPECT_EQ(sent(topics[1]), 2) << logs;
  custom_writer::JobStore store(home.path() / "jobs.db");
  const auto rows = store.get_jobs("", 100, "ASC");
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& row : rows) {
    EXPECT_EQ(row["status"], "completed") << row.dump();
    EXPECT_GT(row["post_id"].get<std::int64_t>(), 0) << row.dump();
  }
}

// A second window resumes the batch the first is running (the first is held
// at its first topic's create): the two runs together publish every topic
// exactly once, each job run by the one process that claimed it.
TEST_F(BulkKillAndResume, AResumeWhileTheBatchStillRunsPublishesEachTopicOnce) {
  for (int i = 1; i <= 4; ++i)
    topics.push_back("Two Windows " + tag + " Topic " + std::string(1, static_cast<char>('A' + i - 1)));
  write_settings();
  {
    std::lock_guard lock(mu);
    hold_title = topics[0];
  }
  std::vector<std::string> start = {"start"};
  start.insert(start.end(), topics.begin(), topics.end());
  const auto first = spawn_child(start);
  {
    // Waits for the held create, with no clock: CTest's time-out ends a
    // test that hangs.
    std::unique_lock lock(mu);
    held_cv.wait(lock, [this] { return held; });
  }
  const int second = run_child({"resume"});
  EXPECT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 0) << logs;
  {
    std::lock_guard lock(mu);
    released = true;
  }
  held_cv.notify_all();
  const int status = finish_child(first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logs;

  for (const auto& t : topics) EXPECT_EQ(posts_titled(t), 1) << t << "\n" << logs;
  custom_writer::JobStore store(home.path() / "jobs.db");
  const auto rows = store.get_jobs("", 100, "ASC");
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) EXPECT_EQ(row["status"], "completed") << row.dump();
}

}  // namespace
