// The steps of a list batch as the wiring puts them together: each works
// from the settings, the research settings and the run state it was given,
// and reports through the log it was given.
#include "runs/list_batch_wiring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fake_server.h"
#include "images/cf_image_client.h"
#include "support/json_io.h"
#include "test_env.h"

namespace {
using ::testing::HasSubstr;
using testkit::FakeServer;
using testkit::Reply;
namespace lb = list_batch;

// Each test wires a host from env(), runs one of its steps directly and then checks the result,
// the recorded calls and the log. Hosts hold callbacks into this fixture, so they live inside the
// test body and must not outlast it.
class ListBatchWiring : public ::testing::Test {
 protected:
  // Collects lines under the mutex and ends each with a newline, so a test can match several
  // consecutive lines as one string.
  LogCallback log_fn() {
    return [this](const std::string& line) {
      const std::lock_guard<std::mutex> lock(mu_);
      log_ += line + "\n";
    };
  }
  std::string log() const {
    const std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }
  // Builds a fresh environment on each call, so a change to research_ reaches a host only if it is
  // wired from a later env(). Searches go to the local fake server, the sleeper returns at once,
  // and the chat stub records the key and model it was handed.
  lb::WiringEnv env() {
    return {.cfg = cfg_,
            .state = state_,
            .log = log_fn(),
            .research = research_,
            .serp = {.serper_url = serper_.base_url() + "/search",
                     .cache_dir = cache_.path(),
                     .sleeper = [](double) {}},
            .chat = [this](const std::string& key, const std::string& model, const std::string&,
                           const std::string&, const openai_client::ChatOptions&) {
              chats_.push_back(key + " " + model);
              // Seven terms, more than any test asks for, so the length of a result shows the
              // configured count at work.
              return std::string("leash, crate, clicker, treat, harness, whistle, mat");
            }};
  }

  config_manager::Config cfg_{Json::object()};
  lb::RunState state_;
  // The key is padded and the count is text on purpose: the request must carry "serper-key" and
  // the number 7.
  list_research::Settings research_{
      .enabled = true, .provider = "serper", .serper_key = " serper-key ", .num_results = "7"};
  FakeServer serper_;
  testkit::TempDir cache_;
  std::vector<std::string> chats_;

 private:
  // Mutable so that the const log() can lock it.
  mutable std::mutex mu_;
  std::string log_;
};

TEST_F(ListBatchWiring, TheResearchStepUsesTheResearchSettingsReadAtTheStart) {
  serper_.on("POST", "/search",
             {Reply::json({{"organic", Json::array({{{"title", "Dog tips"},
                                                     {"link", "https://a.example/1"},
                                                     {"snippet", "Short sessions."}}})}})});
  const lb::Host host = lb::wire_host(env());
  const auto found = host.research("dog training");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->organic.size(), 1u);
  // Stops the test here if no request arrived, since the next line indexes the first one.
  ASSERT_EQ(serper_.count("/search"), 1u);
  const auto req = serper_.requests("/search")[0];
  EXPECT_EQ(req.header("X-API-KEY"), "serper-key");
  EXPECT_EQ(req.json(), (Json{{"q", "dog training"}, {"num", 7}}));
  EXPECT_THAT(log(), HasSubstr("  SERP: searching Serper for 'dog training'..."));

  // With research off, the step must give an empty result and the request count must stay at 1.
  // The topic is new, so a cached answer for the first one cannot blur the check.
  research_.enabled = false;
  const lb::Host off = lb::wire_host(env());
  EXPECT_FALSE(off.research("cat training"));
  EXPECT_EQ(serper_.count("/search"), 1u);
}

TEST_F(ListBatchWiring, TheTermsStepReadsItsCountFromTheSettingsAsEachTopicRuns) {
  cfg_.set("custom_writer", {{"seo_terms_count", 5}, {"seo_terms_deep", false}});
  const lb::Host host = lb::wire_host(env());
  EXPECT_EQ(host.seo_terms("dogs", std::nullopt, "sk-1", "gpt-x"),
            (std::vector<std::string>{"leash", "crate", "clicker", "treat", "harness"}));
  // The same host is kept while the setting changes from 5 to 6. Getting six terms for the second
  // topic proves the count is read at each call and not fixed when the host was wired.
  cfg_.set("custom_writer", {{"seo_terms_count", 6}, {"seo_terms_deep", false}});
  EXPECT_EQ(host.seo_terms("cats", std::nullopt, "sk-2", "gpt-y").size(), 6u);
  EXPECT_EQ(chats_, (std::vector<std::string>{"sk-1 gpt-x", "sk-2 gpt-y"}));
  EXPECT_THAT(log(), HasSubstr("  Extracting SEO terms for: dogs\n  5 SEO terms extracted.\n"));
  EXPECT_THAT(log(), HasSubstr("  Extracting SEO terms for: cats\n  6 SEO terms extracted.\n"));
}

TEST_F(ListBatchWiring, TheImageStepStopsTheBatchOfTheRunStateItWasGiven) {
  cfg_.assign({{"generate_ai_images", true},
               {"image_provider", "cloudflare"},
               {"cf_worker_url", "http://127.0.0.1:9/"},
               {"cf_worker_secret", "worker-secret"},
               {"ai_written_image_prompts", false},
               {"image_webp_enabled", false},
               {"image_concurrency", 1}});
  // A named copy, so the image hooks can be replaced before the host is wired.
  lb::WiringEnv e = env();
  std::vector<const config_manager::Config*> asked;
  e.images.sleep = [](double) {};
  // Records which config it was given, then fails as a refused secret would, so no image is ever
  // produced.
  e.images.generate = [&asked](const config_manager::Config& c, std::string_view,
                               const image_provider::GenerateOptions&) -> std::string {
    asked.push_back(&c);
    cf_image_client::QuotaExhaustedError stop("The Worker refused the secret (HTTP 401).");
    stop.cause = cf_image_client::QuotaExhaustedError::Cause::RefusedSecret;
    throw stop;
  };
  const lb::Host host = lb::wire_host(e);
  varnisk_client::ListArticle article;
  article.title = "Dog Puns";
  article.facets.set("Puns for Mornings", {"a1", "a2"});
  const Json site{{"wp_site_url", "http://127.0.0.1:9/"},
                  {"wp_username", "editor"},
                  {"wp_app_password", "abcd efgh"}};
  const lb::ArticleImages images = host.images(site, "dog puns", article, "sk-1", "gpt-x");
  EXPECT_FALSE(images.hero_media_id);
  EXPECT_TRUE(images.facet_images.empty());
  // One call in all: after the first refusal neither the hero nor the facet image is tried again.
  ASSERT_EQ(asked.size(), 1u);
  // Compares addresses, because an equal copy of the settings would not do.
  EXPECT_EQ(asked[0], &cfg_);
  EXPECT_TRUE(state_.quota_exhausted);
  EXPECT_TRUE(state_.stop_requested);
  {
    // The cause and message are read under the run state's own mutex, which the block releases
    // before log() takes the fixture's.
    const std::lock_guard<std::mutex> lock(state_.mu);
    EXPECT_EQ(state_.image_stop_cause, cf_image_client::QuotaExhaustedError::Cause::RefusedSecret);
    EXPECT_EQ(state_.image_stop_message, "The Worker refused the secret (HTTP 401).");
  }
  EXPECT_THAT(log(), HasSubstr("Skipping all remaining images for this article."));
}

TEST_F(ListBatchWiring, TheLogAndTheSaveAreTheOnesGivenAndTheScreensPartsAreLeftEmpty) {
  testkit::TempHome home;
  cfg_.set("marker", "wired");
  const lb::Host host = lb::wire_host(env());
  // Same addresses, so the host refers to the caller's settings and run state, and both must
  // outlive it.
  EXPECT_EQ(&host.cfg, &cfg_);
  EXPECT_EQ(&host.state, &state_);
  host.log("  a line");
  EXPECT_EQ(log(), "  a line\n");
  // Loading the config back and finding the marker shows that save() wrote the settings held in
  // cfg_.
  host.save();
  EXPECT_EQ(config_manager::load_config().get("marker"), "wired");
  EXPECT_FALSE(host.post);
  EXPECT_FALSE(host.set_progress);
  EXPECT_FALSE(host.set_progress_label);
  EXPECT_FALSE(host.refresh_corpus_count);
  EXPECT_FALSE(host.enable_save_urls);
}

}  // namespace
