// The single run without the window: what it stores, logs and reports, and
// that exactly one end message closes it whatever ends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "publishing/wp_client.h"
#include "runs/custom_writer_generate.h"
#include "test_env.h"

namespace {

using custom_writer::GeneratedArticle;
using custom_writer::Message;

struct FakeWriter : custom_writer::ArticleWriter {
  std::function<GeneratedArticle()> fn;
  GeneratedArticle generate_article(std::string_view, std::string_view) const override {
    return fn();
  }
  std::string backend() const override { return "openai"; }
  std::string global_model() const override { return "gpt-test"; }
};

const Json SITE = {{"wp_site_url", "https://a.example"}, {"wp_username", "ann"}};

struct SingleRun : ::testing::Test {
  testkit::TempDir dir;
  custom_writer::JobStore store{dir.path() / "jobs.db"};
  custom_writer::MessageQueue queue;
  std::function<GeneratedArticle()> model = [] {
    return GeneratedArticle{"", "<p>Body text.</p><h2>One</h2><p>More.</p>", 10};
  };
  std::function<Json(const custom_writer::PublishRequest&)> publish =
      [](const custom_writer::PublishRequest&) {
        return Json{{"id", 7}, {"link", "https://a.example/?p=7"}};
      };

  // How the run reaches the job database.
  std::function<custom_writer::JobStore&()> open_store = [this]() -> custom_writer::JobStore& {
    return store;
  };
  int model_calls = 0;

  custom_writer::GenerateRunEnv env() {
    return {.store = [this]() -> custom_writer::JobStore& { return open_store(); },
            .queue = &queue,
            .make_generator =
                [this](LogCallback log) {
                  auto writer = std::make_unique<FakeWriter>();
                  writer->fn = [this] {
                    ++model_calls;
                    return model();
                  };
                  custom_writer::GeneratorHooks hooks;
                  hooks.wp_publish = [this, log](const custom_writer::PublishRequest& r) {
                    if (log) log("publishing " + r.title);
                    return publish(r);
                  };
                  custom_writer::RunGenerator g;
                  g.generator = std::make_unique<custom_writer::Generator>(*writer, store, hooks);
                  g.provider = std::move(writer);
                  return g;
                }};
  }

  std::vector<Message> run() {
    custom_writer::run_generate(env(), Json{{"job_name", "Dog names"}, {"prompt", "Write it."}},
                                SITE);
    std::vector<Message> out;
    while (auto m = queue.try_take()) out.push_back(std::move(*m));
    return out;
  }
};

TEST_F(SingleRun, StoresTheJobRunsItAndEndsWithItsResult) {
  const std::vector<Message> ms = run();
  ASSERT_FALSE(ms.empty());
  for (std::size_t i = 0; i + 1 < ms.size(); ++i)
    EXPECT_EQ(ms[i].kind, custom_writer::MessageKind::gen_log);
  EXPECT_EQ(ms.back().kind, custom_writer::MessageKind::gen_done);
  EXPECT_EQ(ms.back().payload["post_id"], 7);
  EXPECT_EQ(ms.back().payload["link"], "https://a.example/?p=7");
  const auto jobs = store.get_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["status"], "completed");
}

TEST_F(SingleRun, EveryWayToFailEndsWithOneMessage) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    custom_writer::MessageKind kind;
    const char* payload;
  };
  const std::vector<Case> cases = {
      {"daily cap", [] { throw custom_writer::DailyCapError("Daily limit"); },
       custom_writer::MessageKind::gen_cap, "Daily limit"},
      {"error", [] { throw std::runtime_error("Bad key"); }, custom_writer::MessageKind::gen_err,
       "Bad key"},
      {"no message", [] { throw 42; }, custom_writer::MessageKind::gen_err,
       "The run stopped on an unexpected error."},
  };
  for (const auto& c : cases) {
    model = [&c]() -> GeneratedArticle {
      c.raise();
      return {};
    };
    const std::vector<Message> ms = run();
    ASSERT_FALSE(ms.empty()) << c.name;
    EXPECT_EQ(ms.back().kind, c.kind) << c.name;
    EXPECT_EQ(ms.back().payload, c.payload) << c.name;
    for (std::size_t i = 0; i + 1 < ms.size(); ++i)
      EXPECT_EQ(ms[i].kind, custom_writer::MessageKind::gen_log) << c.name;
  }
}

// A refused publish ends with WordPress's sentence; what the site answered
// is only in the log's detail line.
TEST_F(SingleRun, ARefusedPublishKeepsTheRawAnswerInTheLogsDetailLine) {
  const std::string body = R"({"code":"rest_cannot_create","message":"Sorry, you are not allowed to create posts as this user."})";
  publish = [body](const custom_writer::PublishRequest&) -> Json {
    throw wp_client::refusal(401, body);
  };
  const std::vector<Message> ms = run();
  ASSERT_FALSE(ms.empty());
  EXPECT_EQ(ms.back().kind, custom_writer::MessageKind::gen_err);
  const std::string shown = ms.back().payload.get<std::string>();
  EXPECT_EQ(shown.rfind("WordPress refused the user name or application password", 0), 0u) << shown;
  EXPECT_EQ(shown.find("rest_cannot_create"), std::string::npos) << shown;
  ASSERT_GE(ms.size(), 2u);
  EXPECT_EQ(ms[ms.size() - 2].kind, custom_writer::MessageKind::gen_log);
  EXPECT_EQ(ms[ms.size() - 2].payload, "  WordPress answered: HTTP 401: " + body);
}

// The run opens the job database on its own thread: one that cannot be
// opened (other bytes in the file, a folder in its place) ends the run with
// the database's sentence as its one message, before any model call.
TEST_F(SingleRun, AJobDatabaseThatCannotBeOpenedEndsTheRunWithItsSentence) {
  namespace fs = std::filesystem;
  std::mt19937 rng(17);
  std::string noise(32 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(rng() & 0xFF);
  const fs::path bad = dir.path() / "bad" / "jobs.db";
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"random bytes", [&] { std::ofstream(bad, std::ios::binary) << noise; }},
      {"a folder in its place", [&] { fs::create_directories(bad / "kept"); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(bad.parent_path());
    fs::create_directories(bad.parent_path());
    make();
    std::string sentence;
    try {
      custom_writer::JobStore probe(bad);
    } catch (const custom_writer::JobStoreError& e) {
      sentence = e.what();
    }
    ASSERT_FALSE(sentence.empty());
    std::optional<custom_writer::JobStore> opened;
    open_store = [&]() -> custom_writer::JobStore& { return opened.emplace(bad); };
    const std::vector<Message> ms = run();
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].kind, custom_writer::MessageKind::gen_err);
    EXPECT_EQ(ms[0].payload, sentence);
  }
  EXPECT_EQ(model_calls, 0);
  EXPECT_TRUE(store.get_jobs().empty());
}

}  // namespace
