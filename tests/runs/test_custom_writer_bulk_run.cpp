// Bulk runs without the window: what Start queues or resumes, and what the
// worker runs, logs and reports (stop before a job and during the delay,
// the daily-cap pause and its resume, failures, posts a lost run left).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include "publishing/wp_client.h"
#include "runs/custom_writer_bulk.h"
#include "support/dates.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

using custom_writer::BulkForm;
using custom_writer::BulkJob;
using custom_writer::BulkPlan;
using custom_writer::GeneratedArticle;
using custom_writer::Message;

// Plays the model without any network. A test sets `fn` to decide the answer; left empty, a call
// to `generate_article` would throw std::bad_function_call, which is why `make_generator` sets it
// while the provider in `start_env`, asked just for its backend and model name, goes without.
struct FakeWriter : custom_writer::ArticleWriter {
  std::function<GeneratedArticle(std::string_view prompt)> fn;
  GeneratedArticle generate_article(std::string_view prompt, std::string_view) const override {
    return fn(prompt);
  }
  std::string backend() const override { return "openai"; }
  std::string global_model() const override { return model; }
  // A plain member rather than a constant, so that a test can put a menu header here and have the
  // start read it as the writing model.
  std::string model = "gpt-test";
};

// The category is a number here and a string in SITE_B; a stored job holds it as text either way,
// so 7 is read back as "7".
const Json SITE_A = {{"wp_site_url", "https://a.example"},
                     {"wp_username", "ann"},
                     {"wp_app_password", "x"},
                     {"wp_category_id", 7}};
const Json SITE_B = {{"wp_site_url", "https://b.example"}, {"wp_category_id", "9"}};

// Shared state of a start and the run after it: `start` fills `store` and `last_batch`, `run`
// works through the plan and drains `queue`, and the callbacks let a test step in at a publish or
// a sleep. `dir` is declared before `store` because the database file lies in it, so the store is
// closed before the directory object goes.
struct BulkFixture : ::testing::Test {
  testkit::TempDir dir;
  custom_writer::JobStore store{dir.path() / "jobs.db"};
  config_manager::Config cfg{Json{{"sites", {{"Site A", SITE_A}, {"Site B", SITE_B}}}}};
  int saves = 0;
  // What a window remembers between two starts. It goes to `plan_bulk_start` by reference and is
  // changed there; a test clears it to act as a restarted program, or sets it to choose the batch
  // to resume.
  std::string last_batch;
  // The clock of the starts, in seconds. Batch names are made from it, so two starts without a
  // change of `now` compete for the same name.
  double now = 1'800'000'000.0;

  custom_writer::MessageQueue queue;
  std::atomic<bool> stop{false};
  // One entry for each sleep asked of the fake sleeper, in seconds. Nothing really waits, so a
  // delay of 5 shows up as five entries of 1.0.
  std::vector<double> sleeps;
  std::function<void()> on_sleep;
  // Per topic: what the model does (default: an article titled after the topic).
  std::map<std::string, std::function<GeneratedArticle()>> model_for;
  // Called before the post is recorded in `published` and before its answer is built, so a flag
  // set here takes effect while the job is still in progress.
  std::function<void(const custom_writer::PublishRequest&)> on_publish;
  std::vector<std::pair<std::string, std::string>> published;  // (site url, title)
  int post_id = 100;
  custom_writer::PostFinder finder;

  // Passing std::nullopt means that no site is picked; without an argument the active site is Site
  // A.
  custom_writer::BulkStartEnv start_env(std::optional<std::pair<std::string, Json>> site =
                                            std::pair<std::string, Json>{"Site A", SITE_A}) {
    return {.store = &store,
            .cfg = &cfg,
            .save_config = [this] { ++saves; },
            .make_provider = [] { return std::make_unique<FakeWriter>(); },
            .clock = [this] { return now; },
            .active_site = std::move(site)};
  }

  BulkPlan start(const BulkForm& form) {
    return custom_writer::plan_bulk_start(start_env(), form, last_batch);
  }

  // Builds what one run needs: a writer that answers from `model_for` and a generator whose
  // publish hook takes the place of WordPress.
  custom_writer::RunGenerator make_generator(LogCallback log) {
    auto writer = std::make_unique<FakeWriter>();
    // Keys are searched for anywhere in the prompt, in the map's sorted order, and the first hit
    // wins, so a key must not occur in the prompt of another job. The default article holds no
    // topic text, so a title such as "J2" in the publish request comes from the code under test.
    writer->fn = [this](std::string_view prompt) {
      for (auto& [topic, fn] : model_for)
        if (prompt.find(topic) != std::string_view::npos) return fn();
      // Title it by the first known topic line in the prompt.
      return GeneratedArticle{"", "<p>Body text.</p><h2>One</h2><p>More.</p>", 10};
    };
    custom_writer::GeneratorHooks hooks;
    hooks.wp_publish = [this, log](const custom_writer::PublishRequest& r) {
      // This line goes through the run's own log and would shift the indexes the tests use, so
      // `lines` filters it out by its prefix.
      if (log) log("    publishing " + r.title);
      if (on_publish) on_publish(r);
      published.emplace_back(json_io::get_string(r.site_cfg, "wp_site_url"), r.title);
      const int id = post_id++;
      return Json{
          {"id", id},
          {"link", json_io::get_string(r.site_cfg, "wp_site_url") + "/?p=" + std::to_string(id)},
          {"slug", r.slug},
          {"permalink_template", json_io::get_string(r.site_cfg, "wp_site_url") + "/%postname%/"}};
    };
    custom_writer::RunGenerator g;
    // `*writer` has to be taken before the pointer is moved on the next line. The move hands over
    // ownership and leaves the object where it is, so both parts can travel together in `g`.
    auto gen = std::make_unique<custom_writer::Generator>(*writer, store, hooks);
    g.provider = std::move(writer);
    g.generator = std::move(gen);
    return g;
  }

  // Reads `finder` at the moment of the call, so a test has to set it before `run`. `stop` is
  // passed by address instead, and a change made during the run is seen.
  custom_writer::BulkRunEnv run_env() {
    return {.store = &store,
            .queue = &queue,
            .make_generator = [this](LogCallback log) { return make_generator(std::move(log)); },
            .find_post = finder,
            .sleeper =
                [this](double s) {
                  // Recorded before the callback, so inside `on_sleep` the size of `sleeps`
                  // already counts the current step.
                  sleeps.push_back(s);
                  if (on_sleep) on_sleep();
                },
            .stop = &stop};
  }

  // `run_bulk` works on the calling thread and returns when the batch is over, so the queue can be
  // emptied afterwards and gives the messages in the order they were posted. An empty queue ends
  // the loop.
  std::vector<Message> run(const BulkPlan& plan) {
    custom_writer::run_bulk(run_env(), plan.jobs, plan.delay);
    std::vector<Message> out;
    while (auto m = queue.try_take()) out.push_back(std::move(*m));
    return out;
  }

  static std::vector<std::string> lines(const std::vector<Message>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms)
      if (m.kind == custom_writer::MessageKind::bulk_log &&
          !m.payload.get<std::string>().starts_with("    publishing"))
        out.push_back(m.payload.get<std::string>());
    return out;
  }
  // A payload that is not a string, such as the list of URLs, comes back as JSON text; compare it
  // after parsing, not letter by letter.
  static std::vector<std::string> of_kind(const std::vector<Message>& ms,
                                          custom_writer::MessageKind kind) {
    std::vector<std::string> out;
    for (const auto& m : ms)
      if (m.kind == kind)
        out.push_back(m.payload.is_string() ? m.payload.get<std::string>() : m.payload.dump());
    return out;
  }
  // A job that is gone makes `value()` throw, which fails the test instead of returning an empty
  // status.
  std::string status(std::int64_t id) {
    return store.get_job(id).value()["status"].get<std::string>();
  }
};

// ---- Start ----------------------------------------------------------------------------

TEST_F(BulkFixture, NoSiteWarnsAndChangesNothing) {
  for (bool resume : {false, true}) {
    const BulkPlan p = custom_writer::plan_bulk_start(
        start_env(std::nullopt), {.resume = resume, .topics = "Dog names"}, last_batch);
    EXPECT_EQ(p.warning_title, "No site");
    EXPECT_EQ(p.warning_text, "Pick a site to publish to (set one up in the Settings tab).");
    EXPECT_TRUE(p.jobs.empty());
  }
  // With no site, the start gives up before it touches the settings: no save and no
  // "custom_writer" section, unlike the start with no topics, which has stored the focus flag by
  // then.
  EXPECT_EQ(saves, 0);
  EXPECT_FALSE(cfg.snapshot().contains("custom_writer"));
  EXPECT_TRUE(store.get_jobs().empty());
}

TEST_F(BulkFixture, NoUsableLineWarnsAfterTheFocusFlagIsSaved) {
  const BulkPlan p = start({.topics = "\n   \n\t\n", .focus = true});
  EXPECT_EQ(p.warning_title, "No topics");
  EXPECT_EQ(p.warning_text, "Add at least one topic, one per line.");
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(cfg.snapshot()["custom_writer"]["focus_keyphrase_on"], true);
  EXPECT_TRUE(store.get_jobs().empty());
  // A start that queued nothing must not name a batch, or the next Resume would look for one that
  // has no jobs.
  EXPECT_EQ(last_batch, "");
}

// A section header of the model menu as the writing model (a settings file
// edited by hand) queues nothing: the start says so with the Settings
// screen's sentence.
TEST_F(BulkFixture, ASectionHeaderAsTheWritingModelQueuesNothing) {
  // The second header has a space at each end, so the check has to recognise it with padding too.
  for (const char* header :
       {"\u2500\u2500 OpenAI \u2500\u2500", " \u2500\u2500 Gemini \u2500\u2500 ",
        "\u2500\u2500 Cloudflare Worker (free) \u2500\u2500"}) {
    SCOPED_TRACE(header);
    custom_writer::BulkStartEnv env = start_env();
    env.make_provider = [header] {
      auto w = std::make_unique<FakeWriter>();
      w->model = header;
      return w;
    };
    const BulkPlan p =
        custom_writer::plan_bulk_start(env, {.topics = "Dog names\nCat care"}, last_batch);
    EXPECT_EQ(p.warning_title, "Not a model");
    EXPECT_EQ(p.warning_text,
              "That's a section header, not a model -- pick an actual model from the list (e.g. "
              "one just above or below it).");
    EXPECT_TRUE(p.jobs.empty());
  }
  EXPECT_TRUE(store.get_jobs().empty());
  EXPECT_EQ(last_batch, "");
}

TEST_F(BulkFixture, ANewBatchStoresOneJobPerLineAsTheFormSays) {
  // Four lines give three jobs, since the empty one is skipped. "| 900" sets a word count for its
  // line alone, ":: cat grooming" sets the keyphrase, and a plain line takes the form's values.
  const BulkPlan p = start({.topics = "Dog names | 900\n\nCat care :: cat grooming\nBird feeders\n",
                            .base_prompt = "  Write about {topic}.  ",
                            .keywords = "  pets, care ",
                            .word_count = "1200",
                            .delay = "abc",
                            .post_status = "publish",
                            .outbound = true,
                            .focus = true});
  ASSERT_TRUE(p.warning_title.empty());
  ASSERT_EQ(p.jobs.size(), 3u);
  EXPECT_FALSE(p.resumed);
  EXPECT_EQ(p.delay, 0);  // not a number
  // The expected name is formatted with the same clock value and the local zone, so the test holds
  // in whatever time zone it runs.
  EXPECT_EQ(p.batch, dates::format(now, "Bulk %Y-%m-%d %H:%M:%S", dates::Zone::local));
  EXPECT_EQ(last_batch, p.batch);
  EXPECT_EQ(p.log_line, "Queued 3 jobs (batch " + p.batch + ").");
  // Ids rise with the order of the lines, so sorting by id gives back the order the user typed.
  EXPECT_LT(p.jobs[0].id, p.jobs[1].id);
  EXPECT_LT(p.jobs[1].id, p.jobs[2].id);

  const Json dog = store.get_job(p.jobs[0].id).value();
  // The job name is the topic with its "| 900" cut off, and the same short topic replaces
  // "{topic}" in the prompt, whose outer spaces are trimmed.
  EXPECT_EQ(dog["job_name"], "Dog names");
  EXPECT_EQ(dog["word_count"], 900);
  EXPECT_EQ(dog["prompt"], "Write about Dog names.");
  EXPECT_EQ(dog["keywords"], "pets, care");
  EXPECT_EQ(dog["model"], "gpt-test");
  EXPECT_EQ(dog["provider"], "openai");
  EXPECT_EQ(dog["site"], "Site A");
  EXPECT_EQ(dog["category_id"], "7");
  EXPECT_EQ(dog["post_status"], "publish");
  EXPECT_EQ(dog["outbound_link"], 1);
  EXPECT_EQ(dog["status"], "pending");
  EXPECT_EQ(dog["batch"], p.batch);
  EXPECT_FALSE(dog["focus_keyphrase"].get<std::string>().empty());  // derived from the topic
  const Json cat = store.get_job(p.jobs[1].id).value();
  EXPECT_EQ(cat["focus_keyphrase"], "cat grooming");
  EXPECT_EQ(cat["word_count"], 1200);  // the default
  // The plan carries the site's settings with each job, while the stored row keeps just the site's
  // name; a resume looks the settings up again by that name.
  EXPECT_EQ(p.jobs[0].site, SITE_A);
  EXPECT_EQ(cfg.snapshot()["custom_writer"]["focus_keyphrase_on"], true);

  // Focus off: no keyphrase even where a line gives one; no base prompt: the built-in one.
  const BulkPlan q =
      start({.topics = "Cat care :: cat grooming", .word_count = "-5", .delay = "7"});
  const Json cat2 = store.get_job(q.jobs[0].id).value();
  EXPECT_EQ(cat2["focus_keyphrase"], "");
  // A negative count is stored as 0, not as -5 and not as the default of the form.
  EXPECT_EQ(cat2["word_count"], 0);
  EXPECT_EQ(cat2["prompt"], custom_writer::build_default_prompt("Cat care"));
  EXPECT_EQ(q.delay, 7);
  EXPECT_EQ(cfg.snapshot()["custom_writer"]["focus_keyphrase_on"], false);
}

TEST_F(BulkFixture, BatchesStartedInOneSecondGetNamesOfTheirOwn) {
  // `now` stands still across the three starts, so they share a base name, and the second and
  // third get " (2)" and " (3)" added.
  const BulkPlan a = start({.topics = "One"});
  const BulkPlan b = start({.topics = "Two"});
  const BulkPlan c = start({.topics = "Three"});
  EXPECT_EQ(b.batch, a.batch + " (2)");
  EXPECT_EQ(c.batch, a.batch + " (3)");
  // Resuming the second finds only its own job.
  last_batch = b.batch;
  const BulkPlan r = start({.resume = true});
  ASSERT_EQ(r.jobs.size(), 1u);
  EXPECT_EQ(r.jobs[0].id, b.jobs[0].id);
}

// Two windows (each with its own connection) pressing Start in the same
// second never share a batch, so a Resume never merges them.
TEST_F(BulkFixture, StartsAtOnceFromTwoWindowsGetBatchesOfTheirOwn) {
  std::string topics;
  for (int t = 0; t < 20; ++t) topics += "Topic " + std::to_string(t) + "\n";
  for (int round = 0; round < 10; ++round) {
    // Moves to a base name no earlier round used, so a clash can come just from the two threads of
    // this round.
    now += 10;
    // Sized in advance, so each thread writes to its own element and the vector never reallocates
    // under them.
    std::vector<BulkPlan> plans(2);
    std::latch go(2);
    std::vector<std::thread> windows;
    for (int w = 0; w < 2; ++w) {
      // `w` is captured by value because the loop changes it while the threads are starting.
      windows.emplace_back([&, w] {
        // The connection is opened before the latch, so both threads are released with nothing
        // left to do but plan their batch.
        custom_writer::JobStore own(dir.path() / "jobs.db");
        custom_writer::BulkStartEnv env = start_env();
        env.store = &own;
        // The fixture's save callback increments a plain int, which two threads must not do at
        // once; the start accepts an empty callback.
        env.save_config = nullptr;
        std::string batch;
        go.arrive_and_wait();
        plans[w] = custom_writer::plan_bulk_start(env, {.topics = topics}, batch);
      });
    }
    for (auto& t : windows) t.join();
    ASSERT_NE(plans[0].batch, plans[1].batch) << "round " << round;
    // Counts each batch by name: had rows slipped from one into the other, a count would differ
    // from 20.
    for (const BulkPlan& p : plans) EXPECT_EQ(store.unfinished_jobs(p.batch).size(), 20u) << p.batch;
  }
}

// A Start killed while it stores its rows leaves all of them or none, so a
// Resume never takes a part of the batch for the whole. The kill comes as
// soon as the first rows can be read, or as soon as the store is being
// written (its journal is on disk).
TEST_F(BulkFixture, AStartKilledWhileItStoresItsRowsLeavesAllOrNone) {
  constexpr std::size_t TOPICS = 300;
  std::string topics;
  for (std::size_t t = 0; t < TOPICS; ++t) topics += "Topic " + std::to_string(t) + "\n";
  for (const bool at_write : {false, true}) {
    SCOPED_TRACE(at_write ? "killed while the store is written" : "killed once rows are seen");
    testkit::TempDir own;
    const fs::path db = own.path() / "jobs.db";
    // The parent's own view of the database. The child opens another one after the fork, because
    // an SQLite connection must not be carried across a fork.
    custom_writer::JobStore watch(db);
    // The child writes one byte once its store is open, so the parent does not start watching
    // while the child is still setting up.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      custom_writer::JobStore child_store(db);
      custom_writer::BulkStartEnv env = start_env();
      env.store = &child_store;
      env.save_config = nullptr;
      std::string batch;
      char b = 'g';
      (void)!::write(ready[1], &b, 1);
      try {
        custom_writer::plan_bulk_start(env, {.topics = topics}, batch);
      } catch (...) {
        // `_exit` leaves without unwinding the stack or running exit handlers; a normal return
        // would let the child destroy its copies of the TempDir objects and carry on with the test
        // program.
        _exit(1);
      }
      _exit(0);
    }
    // With the parent's write end closed, a child that dies before writing makes the read return 0
    // and fail the assertion, instead of blocking forever.
    close(ready[1]);
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    close(ready[0]);
    // SQLite's rollback journal lies beside the database under this name while a write transaction
    // is open, so its presence shows that rows are being stored but not yet committed.
    const fs::path journal = db.string() + "-journal";
    bool ended = false;
    int status = 0;
    // Watches by steps, with no clock: CTest's time-out ends a test that hangs.
    for (;;) {
      std::error_code ec;
      if (at_write ? fs::exists(journal, ec) : !watch.get_jobs("", 1000).empty()) break;
      // The child may finish before the parent sees its moment. This call then also reaps it, and
      // `ended` prevents a kill of a process id that no longer belongs to it.
      if (waitpid(child, &status, WNOHANG) == child) {
        ended = true;
        break;
      }
      std::this_thread::yield();
    }
    if (!ended) {
      kill(child, SIGKILL);
      // Waits until the killed process is really gone, so that its file locks are released before
      // the rows are counted.
      waitpid(child, &status, 0);
    }
    // If the kill left a journal behind, SQLite rolls the unfinished transaction back on this
    // read, which gives 0 rows; after a commit it is 300. The limit of 1000 leaves room for both.
    const std::size_t stored = watch.get_jobs("", 1000).size();
    EXPECT_TRUE(stored == 0 || stored == TOPICS) << stored << " of " << TOPICS << " rows";
    std::string last;
    // "Fresh" is there for the case of no rows: Resume then finds nothing and queues that one
    // topic as a new batch. With 300 rows it is ignored.
    const BulkPlan resumed = custom_writer::plan_bulk_start(
        [&] {
          custom_writer::BulkStartEnv env = start_env();
          env.store = &watch;
          return env;
        }(),
        {.resume = true, .topics = "Fresh"}, last);
    EXPECT_EQ(resumed.resumed, stored != 0);
    EXPECT_EQ(resumed.jobs.size(), stored == 0 ? 1u : TOPICS);
  }
}

TEST_F(BulkFixture, ResumeTakesTheUnfinishedJobsOfTheBatchTowardTheirOwnSites) {
  const BulkPlan p = start({.topics = "A1\nA2\nA3\nA4\nA5"});
  // An older batch stays untouched. The store stamps its rows by the real
  // clock, which may reach the next second between the two starts, so the
  // older batch's rows are dated back by hand.
  now -= 3600;
  for (const auto& job : start({.topics = "Old one"}).jobs)
    store.update_job(job.id, Json{{"created_at", "2000-01-01 00:00:00"}});
  now += 3600;
  const auto& j = p.jobs;
  // Five jobs in different states: the completed one is left out, and the failed, the abandoned,
  // and the two pending ones make the four that are resumed.
  store.update_job(j[0].id, Json{{"status", "completed"}});
  store.update_job(j[1].id, Json{{"status", "failed"}, {"site", "Site B"}});
  // Left "processing" by a process that has ended.
  store.update_job(j[2].id, Json{{"status", "processing"}, {"run_owner", "1:1"}});
  // A site missing from the settings does not drop the job from the plan; it comes along with
  // `site_error` set, and the run fails it by name.
  store.update_job(j[3].id, Json{{"site", "Gone site"}});

  // The start of the older batch had also overwritten this. Empty, it leaves the choice to the
  // store, which is why the creation times had to be set apart.
  last_batch.clear();  // as after a restart
  const BulkPlan r = start({.resume = true, .topics = "", .delay = "3"});
  ASSERT_TRUE(r.warning_title.empty());
  EXPECT_TRUE(r.resumed);
  EXPECT_EQ(r.batch, p.batch);
  EXPECT_EQ(last_batch, p.batch);
  EXPECT_EQ(r.delay, 3);
  EXPECT_EQ(r.log_line,
            "Resuming 4 unfinished job(s) from the batch that was stopped (" + p.batch + ").");
  ASSERT_EQ(r.jobs.size(), 4u);
  EXPECT_EQ(r.jobs[0].id, j[1].id);
  EXPECT_EQ(r.jobs[0].site, SITE_B);  // its stored site, not the active one
  EXPECT_EQ(r.jobs[1].id, j[2].id);
  EXPECT_EQ(r.jobs[2].id, j[3].id);
  EXPECT_NE(r.jobs[2].site_error.find("\"Gone site\""), std::string::npos) << r.jobs[2].site_error;
  EXPECT_EQ(r.jobs[3].id, j[4].id);
  EXPECT_EQ(r.jobs[3].site, SITE_A);
  EXPECT_EQ(saves, 2);  // the two new batches saved the focus flag, the resume did not
}

// The remembered batch is finished and an older one still has a pending job. Resume must not slip
// back to the older one, but queue the form's topics as new.
TEST_F(BulkFixture, ResumeAfterAFinishedBatchQueuesANewOne) {
  const BulkPlan p = start({.topics = "Done one"});
  store.update_job(p.jobs[0].id, Json{{"status", "completed"}});
  now -= 60;
  const BulkPlan older = start({.topics = "Older pending"});
  // Ends one second after the first start, so the new batch has a base name that neither earlier
  // batch holds.
  now += 61;
  last_batch = p.batch;
  const BulkPlan r = start({.resume = true, .topics = "Fresh topic"});
  EXPECT_FALSE(r.resumed);
  ASSERT_EQ(r.jobs.size(), 1u);
  EXPECT_EQ(store.get_job(r.jobs[0].id).value()["job_name"], "Fresh topic");
  EXPECT_NE(r.batch, older.batch);
}

// ---- the worker ----------------------------------------------------------------------

TEST_F(BulkFixture, ARunLogsEachJobWaitsBetweenThemAndEndsWithTheUrls) {
  const BulkPlan p = start({.topics = "Alpha topic\nBeta topic\nGamma topic", .delay = "5"});
  const auto ms = run(p);
  // Three jobs have two gaps, and five steps of one second in each make ten; nothing is waited
  // after the last job.
  EXPECT_EQ(sleeps, std::vector<double>(10, 1.0));  // two waits of five seconds
  EXPECT_EQ(lines(ms),
            (std::vector<std::string>{
                "[1/3] Alpha topic\u2026", "    \u2713 https://a.example/alpha-topic/",
                "[2/3] Beta topic\u2026", "    \u2713 https://a.example/beta-topic/",
                "[3/3] Gamma topic\u2026", "    \u2713 https://a.example/gamma-topic/"}));
  EXPECT_EQ(of_kind(ms, custom_writer::MessageKind::bulk_progress),
            (std::vector<std::string>{"1 done, 0 failed, 3 total", "2 done, 0 failed, 3 total",
                                      "3 done, 0 failed, 3 total"}));
  ASSERT_EQ(of_kind(ms, custom_writer::MessageKind::bulk_urls).size(), 1u);
  EXPECT_EQ(Json::parse(of_kind(ms, custom_writer::MessageKind::bulk_urls)[0]),
            Json::parse(R"([["Alpha topic","https://a.example/alpha-topic/"],
                            ["Beta topic","https://a.example/beta-topic/"],
                            ["Gamma topic","https://a.example/gamma-topic/"]])"));
  // The finish message has to be last, since it tells the receiver that nothing more comes; the
  // URLs are posted just before it.
  EXPECT_EQ(ms.back().kind, custom_writer::MessageKind::bulk_finish);
  EXPECT_EQ(ms[ms.size() - 2].kind, custom_writer::MessageKind::bulk_urls);
  for (const auto& j : p.jobs) EXPECT_EQ(status(j.id), "completed");
}

TEST_F(BulkFixture, StopDuringAJobLetsItFinishAndLeavesTheRestPending) {
  const BulkPlan p = start({.topics = "J1\nJ2\nJ3\nJ4", .delay = "4"});
  on_publish = [this](const custom_writer::PublishRequest& r) {
    if (r.title == "J2") stop = true;
  };
  const auto ms = run(p);
  const auto ls = lines(ms);
  // Stops the test here if lines are missing, before the indexes below read past the end of the
  // vector.
  ASSERT_GE(ls.size(), 5u);
  EXPECT_EQ(ls[2], "[2/4] J2\u2026");
  EXPECT_EQ(ls[3], "    \u2713 https://a.example/j2/");
  EXPECT_EQ(ls[4], "Stopped by user; remaining jobs left pending.");
  EXPECT_EQ(ls.size(), 5u);
  EXPECT_EQ(sleeps.size(), 4u);  // the wait after J1 only: after J2 it ends at its first check
  EXPECT_EQ(of_kind(ms, custom_writer::MessageKind::bulk_progress).back(),
            "2 done, 0 failed, 4 total");
  EXPECT_EQ(status(p.jobs[1].id), "completed");
  EXPECT_EQ(status(p.jobs[2].id), "pending");
  EXPECT_EQ(status(p.jobs[3].id), "pending");
  EXPECT_EQ(ms.back().kind, custom_writer::MessageKind::bulk_finish);
}

TEST_F(BulkFixture, StopDuringTheDelayEndsTheWaitAtTheNextStep) {
  const BulkPlan p = start({.topics = "J1\nJ2\nJ3\nJ4", .delay = "5"});
  on_sleep = [this] {
    // The wait after J1 takes sleeps 1 to 5, so the seventh is the second step after J2. Three
    // more would follow if the flag were checked just between jobs.
    if (sleeps.size() == 7) stop = true;  // two seconds into the wait after J2
  };
  const auto ms = run(p);
  EXPECT_EQ(sleeps.size(), 7u);
  EXPECT_EQ(lines(ms).back(), "Stopped by user; remaining jobs left pending.");
  EXPECT_EQ(published.size(), 2u);
  EXPECT_EQ(status(p.jobs[2].id), "pending");
  EXPECT_EQ(ms.back().kind, custom_writer::MessageKind::bulk_finish);

  // Stop already set at the first check: nothing runs, the run still ends.
  stop = true;
  const BulkPlan q = start({.topics = "K1"});
  const auto ms2 = run(q);
  EXPECT_EQ(lines(ms2),
            (std::vector<std::string>{"Stopped by user; remaining jobs left pending."}));
  // With no job run there are no URLs to report, so that message is left out and the finish still
  // comes.
  EXPECT_TRUE(of_kind(ms2, custom_writer::MessageKind::bulk_urls).empty());
  EXPECT_EQ(ms2.back().kind, custom_writer::MessageKind::bulk_finish);
}

TEST_F(BulkFixture, StopDuringTheLastJobEndsTheRunNormally) {
  const BulkPlan p = start({.topics = "J1\nJ2", .delay = "3"});
  on_publish = [this](const custom_writer::PublishRequest& r) {
    if (r.title == "J2") stop = true;
  };
  // The flag is set, but no job remains to be left pending, so the log ends with J2's result and
  // not with the line about a stop.
  const auto ls = lines(run(p));
  EXPECT_EQ(ls.back(), "    \u2713 https://a.example/j2/");
}

TEST_F(BulkFixture, ADailyCapPausesTheBatchAndResumeContinuesFromThere) {
  const BulkPlan p = start({.topics = "C1\nC2\nC3\nC4\nC5", .delay = "2"});
  // A cap is not a failure of the topic: C3 goes back to pending and counts neither as done nor as
  // failed, unlike the WriterError in the failure test.
  model_for["C3"] = []() -> GeneratedArticle {
    throw custom_writer::DailyCapError("Gemini's daily cap for gemini-x is reached.");
  };
  const auto ms = run(p);
  const auto ls = lines(ms);
  ASSERT_GE(ls.size(), 7u);
  EXPECT_EQ(ls[4], "[3/5] C3\u2026");
  EXPECT_EQ(ls[5], "    \u23f8 Gemini's daily cap for gemini-x is reached.");
  EXPECT_EQ(ls[6],
            "Daily cap reached \u2014 pausing bulk run. Remaining jobs stay pending and can be "
            "resumed later.");
  EXPECT_EQ(ls.size(), 7u);
  EXPECT_EQ(of_kind(ms, custom_writer::MessageKind::bulk_progress).size(),
            2u);                 // none for the capped job
  // Two seconds each after C1 and C2.
  EXPECT_EQ(sleeps.size(), 4u);  // no wait after the cap
  EXPECT_EQ(ms.back().kind, custom_writer::MessageKind::bulk_finish);
  for (int i : {2, 3, 4}) EXPECT_EQ(status(p.jobs[i].id), "pending");

  // The cap is lifted; the next resume runs C3, C4, C5 in order, counted from 1.
  model_for.clear();
  last_batch.clear();
  const BulkPlan r = start({.resume = true, .delay = "0"});
  ASSERT_EQ(r.jobs.size(), 3u);
  EXPECT_EQ(r.jobs[0].id, p.jobs[2].id);
  const auto ls2 = lines(run(r));
  EXPECT_EQ(ls2.front(), "[1/3] C3\u2026");
  for (const auto& j : p.jobs) EXPECT_EQ(status(j.id), "completed");
  // Two posts from the first run and three from the resumed one: the jobs finished before the
  // pause are not published again.
  EXPECT_EQ(published.size(), 5u);
}

TEST_F(BulkFixture, FailedJobsAreCountedListedAndTheRunGoesOn) {
  const BulkPlan p = start({.topics = "F1\nF2\nF3", .delay = "0"});
  model_for["F2"] = []() -> GeneratedArticle {
    throw custom_writer::WriterError("The model refused.");
  };
  const auto ms = run(p);
  const auto ls = lines(ms);
  EXPECT_EQ(ls[3], "    \u2717 FAILED: The model refused.");
  EXPECT_EQ(of_kind(ms, custom_writer::MessageKind::bulk_progress),
            (std::vector<std::string>{"1 done, 0 failed, 3 total", "1 done, 1 failed, 3 total",
                                      "2 done, 1 failed, 3 total"}));
  // The summary takes the last four lines: a blank one, the count, the failed topic with its
  // reason, and the advice. The six lines before it are two for each job.
  const std::vector<std::string> tail(ls.end() - 4, ls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"", "\u26a0 1 keyword(s) FAILED and were not written:",
                                            "    \u2022 F2  \u2014  The model refused.",
                                            "Copy these and re-run them in a new bulk batch."}));
  EXPECT_EQ(status(p.jobs[1].id), "failed");
  EXPECT_EQ(ms.back().kind, custom_writer::MessageKind::bulk_finish);
}

TEST_F(BulkFixture, AMissingSiteFailsThatJobByNameAndTheOthersGoOn) {
  const BulkPlan p = start({.topics = "S1\nS2"});
  // The name is changed in the stored row alone, so a resume finds no settings for it.
  store.update_job(p.jobs[0].id, Json{{"site", "Retired blog"}});
  last_batch.clear();
  const BulkPlan r = start({.resume = true, .delay = "0"});
  const auto ls = lines(run(r));
  EXPECT_NE(ls[1].find("FAILED: The site \"Retired blog\""), std::string::npos) << ls[1];
  EXPECT_EQ(status(p.jobs[0].id), "failed");
  EXPECT_EQ(status(p.jobs[1].id), "completed");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first, "https://a.example");
}

TEST_F(BulkFixture, AJobDeletedDuringTheRunIsSkippedAndAGeneratorFailureStillEnds) {
  const BulkPlan p = start({.topics = "D1\nD2", .delay = "0"});
  // Deleted after planning, so the plan still lists the id. The run logs one line for it and goes
  // on, and D2 keeps its number 2 of 2.
  store.delete_job(p.jobs[0].id);
  const auto ls = lines(run(p));
  EXPECT_NE(ls[0].find("no longer in the job store"), std::string::npos) << ls[0];
  EXPECT_EQ(ls[1], "[2/2] D2\u2026");

  auto env = run_env();
  env.make_generator = [](LogCallback) -> custom_writer::RunGenerator {
    throw custom_writer::WriterError("Add your OpenAI API key in Settings first.");
  };
  // An exception from the generator factory must not leave `run_bulk`: it becomes a log line, and
  // the finish message follows, so whoever reads the queue still learns that the run is over.
  custom_writer::run_bulk(env, p.jobs, 0);
  std::vector<Message> ms;
  while (auto m = queue.try_take()) ms.push_back(std::move(*m));
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].payload,
            "\u2717 The bulk run stopped: Add your OpenAI API key in Settings first.");
  EXPECT_EQ(ms[1].kind, custom_writer::MessageKind::bulk_finish);
}

TEST_F(BulkFixture, ACreateWhoseAnswerWasLostIsLookedUpBeforeAnythingIsSentAgain) {
  const BulkPlan p = start({.topics = "Lost answer\nNever sent\nSite down", .delay = "0"});
  // What runs killed during their creates left behind.
  for (const auto& j : p.jobs) {
    const std::string name = store.get_job(j.id).value()["job_name"];
    // Puts each row in the state of a create that was sent and never answered: still processing,
    // with the slug, title and time of the request kept for the lookup.
    store.update_job(j.id, Json{{"status", "processing"},
                                {"run_owner", "1:1"},
                                {"create_slug", "slug-" + name},
                                {"create_title", name},
                                {"create_sent_at", 1.7e9}});
  }
  std::vector<std::string> asked;
  // Three outcomes of the lookup: a post is returned and the job is completed with it,
  // std::nullopt means there is none and the job is published, and an exception leaves the
  // question open, so the job fails without sending anything.
  finder = [&](const Json& site, const std::string& title, const std::string& slug,
               double sent_at) -> std::optional<Json> {
    asked.push_back(json_io::get_string(site, "wp_site_url") + " " + title + " " + slug);
    EXPECT_EQ(sent_at, 1.7e9);
    if (title == "Lost answer")
      return Json{{"id", 41},
                  {"link", "https://a.example/?p=41"},
                  {"slug", "lost-answer"},
                  {"permalink_template", "https://a.example/%postname%/"}};
    if (title == "Site down") throw wp_client::WPError("Couldn't reach https://a.example.");
    return std::nullopt;
  };
  last_batch.clear();
  const BulkPlan r = start({.resume = true, .delay = "0"});
  ASSERT_EQ(r.jobs.size(), 3u);
  const auto ms = run(r);
  EXPECT_EQ(asked, (std::vector<std::string>{"https://a.example Lost answer slug-Lost answer",
                                             "https://a.example Never sent slug-Never sent",
                                             "https://a.example Site down slug-Site down"}));
  // Only the job whose create never arrived is published (again).
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].second, "Never sent");
  const Json lost = store.get_job(p.jobs[0].id).value();
  EXPECT_EQ(lost["status"], "completed");
  EXPECT_EQ(lost["post_id"], 41);
  // The row keeps the link as the site gave it, while the log shows the address built from the
  // slug and the permalink template.
  EXPECT_EQ(lost["post_link"], "https://a.example/?p=41");
  const Json down = store.get_job(p.jobs[2].id).value();
  EXPECT_EQ(down["status"], "failed");
  // The time of the unanswered create survives the failure; if it were cleared, a later resume
  // would publish without looking and could make a second post.
  EXPECT_EQ(down["create_sent_at"], 1.7e9);  // the next resume asks again
  const auto ls = lines(ms);
  EXPECT_NE(std::find(ls.begin(), ls.end(), "    \u2713 https://a.example/lost-answer/"), ls.end());
  EXPECT_NE(std::find(ls.begin(), ls.end(), "    \u2717 FAILED: Couldn't reach https://a.example."),
            ls.end());
  EXPECT_EQ(of_kind(ms, custom_writer::MessageKind::bulk_progress).back(),
            "2 done, 1 failed, 3 total");
}

}  // namespace
