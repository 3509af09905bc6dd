// The failover pool: which Workers it lists, and how an image fails over.
#include "images/cf_worker_pool.h"

#include <gtest/gtest.h>

#include <memory>

#include "fake_server.h"
#include "image_test_support.h"
#include "test_env.h"

namespace {

using cf_image_client::CloudflareImageError;
using cf_image_client::QuotaExhaustedError;
using config_manager::Config;
using testkit::FakeServer;
using testkit::Reply;

// Worker 1 comes from its own two settings and the rest from the extras, in order. There are 15
// complete entries here: Worker 1, "Backup", the one without a label and the twelve from the loop,
// so the list must be cut at MAX_WORKERS.
TEST(CfWorkerPool, ListsWorkerOneThenCompleteExtrasInOrderUpToTen) {
  Json extra = Json::array();
  extra.push_back({{"label", " Backup "}, {"url", " https://b.example "}, {"secret", "sb"}});
  extra.push_back({{"label", "no secret"}, {"url", "https://c.example"}, {"secret", "  "}});
  extra.push_back({{"label", ""}, {"url", "https://d.example"}, {"secret", "sd"}});
  // An entry of the wrong type is passed over and must not stop the entries after it from being
  // read.
  extra.push_back("not an object");
  for (int i = 0; i < 12; ++i)
    extra.push_back({{"label", "x"}, {"url", "https://x.example"}, {"secret", "s"}});
  Config cfg(Json{{"cf_worker_url", " https://a.example/ "},
                  {"cf_worker_secret", " sa "},
                  {"cf_workers_extra", extra}});
  const auto ws = cf_worker_pool::list_workers(cfg);
  // ASSERT ends the test on a wrong size, before the lines below index into the list.
  ASSERT_EQ(ws.size(), static_cast<std::size_t>(cf_worker_pool::MAX_WORKERS));
  EXPECT_EQ(ws[0].label, "Worker 1");
  // The spaces round the URL go, but its final slash stays.
  EXPECT_EQ(ws[0].url, "https://a.example/");
  EXPECT_EQ(ws[0].secret, "sa");
  EXPECT_EQ(ws[1].label, "Backup");
  EXPECT_EQ(ws[1].url, "https://b.example");
  // An empty label is filled in from the place in the finished list. The entry without a secret
  // was dropped and uses up no number, so this one is Worker 3 and not Worker 4.
  EXPECT_EQ(ws[2].label, "Worker 3");
  EXPECT_EQ(ws[2].url, "https://d.example");

  // Worker 1 incomplete: the extras alone.
  Config only_extra(Json{{"cf_worker_url", "https://a.example"},
                         {"cf_worker_secret", ""},
                         {"cf_workers_extra", Json::array({extra[0]})}});
  const auto ws2 = cf_worker_pool::list_workers(only_extra);
  ASSERT_EQ(ws2.size(), 1u);
  EXPECT_EQ(ws2[0].url, "https://b.example");
  // A number for the URL and a string for the extras count as not set: the result is an empty
  // list, not an exception.
  Config odd(Json{{"cf_worker_url", 5}, {"cf_workers_extra", "junk"}});
  EXPECT_TRUE(cf_worker_pool::list_workers(odd).empty());
}

// Each step names what one Worker answers.
enum Step { Image, Quota, Down, Server5xxThenImage, NotImage, Refused, Server5xx };

using Cause = QuotaExhaustedError::Cause;

// One row of the failover table. Step i is the behaviour of Worker i + 1, so the length of steps
// is also the number of Workers in the pool.
struct Sequence {
  const char* name;
  std::vector<Step> steps;
  int served_by;            // index of the Worker whose image comes back, -1 for none
  const char* error_start;  // for served_by -1: the QuotaExhaustedError's start
  Cause cause = Cause::Allowance;  // for served_by -1: why no more images are made
};

// Each row builds its own pool, asks for one image and checks either who served it or how the pool
// gave up. A pool with no image left to give throws QuotaExhaustedError whatever went wrong, so
// the cause and the wording have to tell a spent allowance from a refused secret or a plain
// failure.
TEST(CfWorkerPool, FailoverSequences) {
  const Sequence table[] = {
      {"first Worker down", {Down, Image}, 1, nullptr},
      {"allowance spent on one", {Quota, Image}, 1, nullptr},
      {"a 5xx then success", {Server5xxThenImage, Image}, 0, nullptr},
      {"an answer that is not an image", {NotImage, Image}, 1, nullptr},
      {"allowance spent on all",
       {Quota, Quota, Quota},
       -1,
       "Cloudflare's daily Workers AI allowance is used up on all 3 Workers."},
      {"allowance spent on the only one",
       {Quota},
       -1,
       "Cloudflare's daily Workers AI allowance (10,000 neurons) is used up."},
      {"every Worker failed",
       {Quota, Down, Refused},
       -1,
       "Every configured Cloudflare Worker (3) failed for this image, so no more images are made. "
       "Last answer, Worker 3: The Cloudflare Worker refused the secret (HTTP 403).",
       Cause::RefusedSecret},
      {"a Worker that keeps failing", {Server5xx, Image}, 1, nullptr},
      // Only a spent allowance reads as one: a refused secret and a failure
      // after the retries say what they are.
      {"the only Worker refuses the secret",
       {Refused},
       -1,
       "The Cloudflare Worker failed for this image, so no more images are made. Last answer, "
       "Worker 1: The Cloudflare Worker refused the secret (HTTP 403). Check the Worker secret in "
       "Settings.",
       Cause::RefusedSecret},
      {"the only Worker keeps answering 500",
       {Server5xx},
       -1,
       "The Cloudflare Worker failed for this image, so no more images are made. Last answer, "
       "Worker 1: Cloudflare Worker kept returning transient errors",
       Cause::Failed},
      {"spent, then down",
       {Quota, Down},
       -1,
       "Every configured Cloudflare Worker (2) failed for this image",
       Cause::Failed},
  };
  const std::string png = image_test::png();
  for (const auto& seq : table) {
    // The servers have to live until the row is finished, and holding them by pointer lets the
    // vector grow without moving a running server.
    std::vector<std::unique_ptr<FakeServer>> servers;
    std::vector<cf_worker_pool::WorkerEntry> workers;
    for (std::size_t i = 0; i < seq.steps.size(); ++i) {
      auto srv = std::make_unique<FakeServer>();
      std::string url = srv->base_url();
      switch (seq.steps[i]) {
        case Image: srv->on("POST", "/", {Reply::text(png, 200, "image/png")}); break;
        case Quota:
          // Carries both signs of a spent allowance, the number standing alone and the wording,
          // under status 429.
          srv->on("POST", "/",
                  {Reply::json({{"error", "AiError: 4006: daily free allocation"}}, 429)});
          break;
        // Only the address changes. The unused server is still added to the list, so that servers,
        // workers and steps share the same index.
        case Down: url = "http://127.0.0.1:" + std::to_string(testkit::closed_port()); break;
        case Server5xxThenImage:
          // Both answers come from the same Worker: the 502 is used up by the first try and the
          // second gets the image, so the pool shouldn't move on.
          srv->on("POST", "/", {Reply::text("", 502), Reply::text(png, 200, "image/png")});
          break;
        case NotImage:
          // The status is 200, so only a look at the body can tell that this is a failure.
          srv->on("POST", "/", {Reply::text("<html>hi</html>", 200, "text/html")});
          break;
        case Refused: srv->on("POST", "/", {Reply::json({{"error", "Unauthorized"}}, 403)}); break;
        case Server5xx: srv->on("POST", "/", {Reply::text("", 500)}); break;
      }
      // Each Worker has its own secret, all with the start "secret-", so one search of the error
      // text covers every one of them.
      workers.push_back({"Worker " + std::to_string(i + 1), url, "secret-" + std::to_string(i)});
      servers.push_back(std::move(srv));
    }
    testkit::FakeTime time;
    std::vector<std::string> logged;
    // Two tries are just enough for the Worker that answers 502 and then an image, while one that
    // keeps answering 500 still runs out. The fake sleeper keeps those retries from really
    // waiting.
    cf_image_client::GenerateOptions opts{.log = [&](const std::string& l) { logged.push_back(l); },
                                          .retries = 2,
                                          .sleeper = time.sleeper()};
    if (seq.served_by >= 0) {
      EXPECT_EQ(cf_worker_pool::generate_image(workers, "p", opts), png) << seq.name;
      // Starts at the Worker after the one that served. In this table only the row with served_by
      // 0 has such a Worker; in the other successful rows the last one serves and the loop doesn't
      // run.
      for (std::size_t i = seq.served_by + 1; i < servers.size(); ++i)
        EXPECT_EQ(servers[i]->count("/"), 0u) << seq.name << ": asked a Worker after success";
      // One line for each Worker that failed and one for the Worker that served: served_by 1 gives
      // two. With served_by 0 there is a single line, so the retry inside a Worker isn't logged
      // here.
      EXPECT_EQ(logged.size(), static_cast<std::size_t>(seq.served_by) + 1) << seq.name;
      // Each failover line is a sentence, then the next step.
      for (std::size_t i = 0; i + 1 < logged.size(); ++i) {
        const std::string tail = ". Trying the next Worker.";
        EXPECT_TRUE(logged[i].ends_with(tail)) << seq.name << ": " << logged[i];
        // The text searched for is ".. Trying the next Worker.", which would appear if a message
        // already ending in a full stop were given a second one.
        EXPECT_FALSE(logged[i].ends_with(".." + tail.substr(1))) << logged[i];
      }
    } else {
      // Any other exception type leaves the test and fails it, so each of these rows also proves
      // that the pool stops with QuotaExhaustedError.
      try {
        cf_worker_pool::generate_image(workers, "p", opts);
        ADD_FAILURE() << seq.name;
      } catch (const QuotaExhaustedError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(seq.error_start, 0), 0u)
            << seq.name << ": " << e.what();
        EXPECT_EQ(std::string(e.what()).find("secret-"), std::string::npos);
        // One spent allowance among other failures isn't enough for Cause::Allowance: spent, then
        // down, must report Failed.
        EXPECT_EQ(e.cause, seq.cause) << seq.name;
      }
    }
  }
}

// An empty pool is a matter of settings, so it must not arrive as the QuotaExhaustedError that the
// pool throws when its Workers have all failed.
TEST(CfWorkerPool, NoWorkerIsASettingsErrorNotAQuotaStop) {
  try {
    cf_worker_pool::generate_image({}, "p");
    ADD_FAILURE();
  } catch (const QuotaExhaustedError&) {
    // This handler stands before the general one so that a quota error is reported as the wrong
    // type, not merely as different text.
    ADD_FAILURE() << "must not stop as a quota error";
  } catch (const CloudflareImageError& e) {
    EXPECT_STREQ(e.what(), "Skipping images: no Cloudflare Worker URL/secret set in Settings.");
  }
}

}  // namespace
