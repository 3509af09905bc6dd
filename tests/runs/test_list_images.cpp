// The Varnisk batch's image step against a fake Cloudflare Worker and a fake
// WordPress media route on loopback: the gate, the plan, the hero, the facet
// pool, the allowance, the retry passes and the finishing of one image.
#include "runs/list_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "../images/image_test_support.h"
#include "../lists/fake_chat.h"
#include "fake_server.h"
#include "images/cf_image_client.h"
#include "images/flow_bridge_server.h"
#include "images/flow_image_client.h"
#include "images/image_bytes.h"
#include "images/image_error.h"
#include "images/image_provider.h"
#include "images/omniroute_image.h"
#include "images/openai_image_client.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace {

using config_manager::Config;
using list_images::ImageStepResult;
using testkit::FakeServer;
using testkit::RecordedRequest;
using testkit::Reply;

const std::string& picture() {
  static const std::string bytes = image_test::jpeg(160, 120);
  return bytes;
}

// Images on, through the Worker at this address, one at a time, with
// heading-based prompts and no WebP.
Json step_settings(const std::string& worker_url) {
  return Json{{"generate_ai_images", true},
              {"image_provider", "cloudflare"},
              {"cf_worker_url", worker_url},
              {"cf_worker_secret", "worker-secret"},
              {"ai_written_image_prompts", false},
              {"image_webp_enabled", false},
              {"image_concurrency", 1}};
}

// Facet names and the word of each that its heading-based prompt carries.
const char* const ALPHA = "Alpha Beach";
const char* const BRAVO = "Bravo Forest";
const char* const CHARLIE = "Charlie Lake";
const char* const DELTA = "Delta Hills";
const char* const TOPIC = "sunny day";

class ListImageStep : public ::testing::Test {
 protected:
  void SetUp() override {
    wp_client::configure({.transport = wp_client::Transport::Library, .sleeper = [](double) {}});
    worker_.on("POST", "/", [this](const RecordedRequest& r) { return worker_reply(r, false); });
    worker_.on("POST", "/v1/images/generations",
               [this](const RecordedRequest& r) { return worker_reply(r, true); });
    wp_.on("POST", "/wp-json/wp/v2/media",
           [this](const RecordedRequest& r) { return media_reply(r); });
    cfg_.assign(step_settings(worker_.base_url()));
    site_ = Json{{"wp_site_url", wp_.base_url() + "/"},
                 {"wp_username", "editor"},
                 {"wp_app_password", "abcd efgh"}};
  }
  void TearDown() override {
    wp_client::configure({});
    if (HasFailure())
      for (const auto& l : log()) std::cerr << "LOG| " << l << "\n";
  }
  // A fresh start inside one test: settings, site, script, log and records.
  void reset() {
    {
      std::lock_guard lock(mu_);
      script_.clear();
      seen_.clear();
      refuse_upload_.clear();
      no_address_.clear();
      uploads_ = 0;
      log_.clear();
      sleeps_.clear();
      stops_.clear();
    }
    worker_.clear_requests();
    wp_.clear_requests();
    quota_ = false;
    stop_ = false;
    SetUp();
  }

  // What happens to the images whose prompt names a facet's word ("" stands
  // for the hero): 'o' made and uploaded, 'q' the Worker's daily allowance
  // used up, 'e' the back-end refuses (the local gateway only: the Worker
  // pool reports any failure as the allowance), 'u' made but its upload
  // refused, 'n' uploaded but the reply names no address. One letter per request to the back-end;
  // the last repeats.
  void script(const std::string& word, std::string outcomes) {
    std::lock_guard lock(mu_);
    script_[word] = std::move(outcomes);
  }

  ImageStepResult run(const varnisk_client::ListArticle& article, std::string topic = TOPIC) {
    list_images::StepHost host{.cfg = cfg_,
                               .log =
                                   [this](const std::string& line) {
                                     std::lock_guard lock(mu_);
                                     log_.push_back(line);
                                   },
                               .quota_exhausted = quota_,
                               .stop_requested = stop_,
                               .on_stop =
                                   [this](const cf_image_client::QuotaExhaustedError& e) {
                                     std::lock_guard lock(mu_);
                                     stops_.emplace_back(e.cause, e.what());
                                   }};
    list_images::Environment env;
    env.image_services.sleeper = [](double) {};
    env.image_services.gateway_base = worker_.base_url() + "/v1";
    env.sleep = [this](double s) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(s);
    };
    env.generate = generate_;
    return list_images::generate_ai_images(host, site_, topic, article, "chat-key", "gpt-4o-mini",
                                           env);
  }

  static varnisk_client::ListArticle article(
      const std::vector<std::pair<std::string, std::vector<std::string>>>& facets,
      std::string title = "") {
    varnisk_client::ListArticle a;
    a.title = std::move(title);
    for (const auto& [name, items] : facets) a.facets.set(name, items);
    return a;
  }
  static varnisk_client::ListArticle four_facets() {
    return article(
        {{ALPHA, {"a1", "a2"}}, {BRAVO, {"b1"}}, {CHARLIE, {"c1", "c2", "c3"}}, {DELTA, {"d1"}}});
  }

  std::vector<std::string> log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  bool logged(const std::string& line) const {
    const auto l = log();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  long position(const std::string& line) const {
    const auto l = log();
    const auto it = std::find(l.begin(), l.end(), line);
    return it == l.end() ? -1 : static_cast<long>(it - l.begin());
  }
  bool logged_prefix(const std::string& prefix) const {
    for (const auto& l : log())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  std::vector<double> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  std::vector<std::pair<cf_image_client::QuotaExhaustedError::Cause, std::string>> stops() const {
    std::lock_guard lock(mu_);
    return stops_;
  }
  // The prompts the Worker was asked for, in order.
  std::vector<std::string> prompts() const {
    std::vector<std::string> out;
    for (const auto& r : worker_.requests()) out.push_back(r.json()["prompt"]);
    return out;
  }
  long prompts_with(const std::string& word) const {
    long n = 0;
    for (const auto& p : prompts())
      if (unicode::lower(p).find(word) != std::string::npos) ++n;
    return n;
  }
  // The uploaded file names, in order.
  std::vector<std::string> uploads() const {
    std::vector<std::string> out;
    for (const auto& r : wp_.requests("/wp-json/wp/v2/media")) out.push_back(file_name(r));
    return out;
  }
  static std::string file_name(const RecordedRequest& r) {
    const std::string disposition = r.header("Content-Disposition");  // the match points into it
    const auto m = rx::search(R"re(filename="([^"]*)")re", disposition);
    return m ? std::string(m->group(1)) : std::string();
  }

  static std::string word_of(const std::string& text) {
    const std::string low = unicode::lower(text);
    std::string key;  // the hero's unless the text names a facet
    for (const char* word : {"alpha", "bravo", "charlie", "delta"})
      if (low.find(word) != std::string::npos) key = word;
    return key;
  }
  FakeServer worker_, wp_;
  Config cfg_;
  Json site_;
  // The image back-end in place of the fake Worker; empty: the Worker.
  std::function<std::string(const Config&, std::string_view,
                            const image_provider::GenerateOptions&)>
      generate_;
  std::atomic<bool> quota_{false}, stop_{false};
  // What the step told of its stop: the cause and the sentence, once each.
  std::vector<std::pair<cf_image_client::QuotaExhaustedError::Cause, std::string>> stops_;

 private:
  Reply worker_reply(const RecordedRequest& r, bool gateway) {
    const std::string key = word_of(r.json()["prompt"].get<std::string>());
    char outcome = 'o';
    {
      std::lock_guard lock(mu_);
      auto it = script_.find(key);
      if (it != script_.end() && !it->second.empty()) {
        const std::size_t n = seen_[key]++;
        outcome = it->second[std::min(n, it->second.size() - 1)];
      }
      if (outcome == 'u') ++refuse_upload_[key];
      if (outcome == 'n') ++no_address_[key];
    }
    if (outcome == 'e') return Reply::json({{"error", {{"message", "model busy"}}}}, 400);
    if (outcome == 'q')
      return Reply::json({{"error", "4006: you have used up your daily free allocation"}}, 429);
    if (outcome == 'r') return Reply::json({{"error", "Unauthorized"}}, 401);
    if (outcome == 'x') return Reply::text("", 500);
    if (gateway) return Reply::json({{"data", {{{"b64_json", image_test::base64(picture())}}}}});
    return Reply::text(picture(), 200, "image/jpeg");
  }
  Reply media_reply(const RecordedRequest& r) {
    const std::string name = file_name(r);
    const std::string key = word_of(name);
    int nth;
    bool refuse = false;
    {
      std::lock_guard lock(mu_);
      nth = ++uploads_;
      if (refuse_upload_[key] > 0) {
        --refuse_upload_[key];
        refuse = true;
      }
      // A script that ends in 'u' refuses every upload, also that of an
      // image made earlier and uploaded again.
      const auto it = script_.find(key);
      if (it != script_.end() && !it->second.empty() && it->second.back() == 'u') refuse = true;
    }
    if (refuse)
      return Reply::json({{"code", "rest_cannot_create"}, {"message", "Sorry, uploads are off."}},
                         403);
    bool no_address = false;
    {
      std::lock_guard lock(mu_);
      if (no_address_[key] > 0) {
        --no_address_[key];
        no_address = true;
      }
    }
    if (no_address) return Reply::json({{"id", 100 + nth}}, 201);
    return Reply::json({{"id", 100 + nth}, {"source_url", wp_.base_url() + "/uploads/" + name}},
                       201);
  }

  mutable std::mutex mu_;
  std::map<std::string, std::string> script_;
  std::map<std::string, std::size_t> seen_;
  std::map<std::string, int> refuse_upload_, no_address_;
  int uploads_ = 0;
  std::vector<std::string> log_;
  std::vector<double> sleeps_;
};

// ---------------------------------------------------------------------------
// The plan

TEST(ListImagePlan, TheLimitIsSpreadEvenlyOverTheNonEmptyFacets) {
  struct Case {
    std::size_t facets;
    long image_count;
    std::vector<std::size_t> positions;
  } cases[] = {
      {6, 0, {0, 1, 2, 3, 4, 5}},  // 0: every facet
      {6, -3, {0, 1, 2, 3, 4, 5}},
      {10, 4, {0, 3, 6}},    // budget 3, step 3.33
      {5, 3, {0, 2}},        // budget 2, step 2.5
      {3, 1, {}},            // the hero alone
      {3, 10, {0, 1, 2}},    // more than there are facets
      {4, 5, {0, 1, 2, 3}},  // exactly one per facet
      {7, 4, {0, 2, 4}},     // step 2.33
      {0, 0, {}},
      {0, 4, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list_images::plan_facet_positions(c.facets, c.image_count), c.positions)
        << c.facets << " facets, limit " << c.image_count;
}

TEST(ListImagePlan, PoolSizeFollowsTheSettingTheModelAndTheJobs) {
  struct Case {
    Json concurrency;  // null: absent
    const char* model;
    std::size_t jobs;
    long threads;
  } cases[] = {
      {Json(), "flux-1-schnell", 5, 2},  // free model: two at a time
      {Json(), "lucid-origin", 5, 1},    // billed per image: one at a time
      {0, "flux-1-schnell", 5, 2},      {"", "flux-1-schnell", 5, 2},
      {8, "flux-1-schnell", 3, 3},      {-2, "flux-1-schnell", 3, 1},
      {"3", "flux-1-schnell", 5, 3},    {2.9, "flux-1-schnell", 5, 2},
      {"many", "flux-1-schnell", 5, 2},  // no number: the default
      {4, "flux-1-schnell", 0, 1},
  };
  for (const auto& c : cases) {
    Json map{{"image_model", c.model}, {"cf_worker_url", "https://w.test"}};
    if (!c.concurrency.is_null() || c.jobs == 0) map["image_concurrency"] = c.concurrency;
    Config cfg(map);
    EXPECT_EQ(list_images::facet_pool_size(cfg, c.jobs), c.threads)
        << c.concurrency.dump() << " " << c.model << " jobs " << c.jobs;
  }
}

// ---------------------------------------------------------------------------
// Gate, credentials, settings

TEST_F(ListImageStep, ImagesSwitchedOffCallNothingAndLogNothing) {
  for (const Json& off : {Json(false), Json(0), Json(""), Json()}) {
    cfg_.set("generate_ai_images", off);
    const auto r = run(four_facets());
    EXPECT_FALSE(r.hero_media_id);
    EXPECT_TRUE(r.facet_images.empty());
  }
  cfg_.erase("generate_ai_images");
  EXPECT_TRUE(run(four_facets()).facet_images.empty());
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(worker_.requests().empty());
  EXPECT_TRUE(wp_.requests().empty());
}

TEST_F(ListImageStep, MissingCredentialsGiveTheBackEndsSentenceAfterTheWatermarkLine) {
  cfg_.erase("cf_worker_url");
  cfg_.set("watermark_domain", true);
  cfg_.set("watermark_text", "my site");
  const auto r = run(four_facets());
  EXPECT_FALSE(r.hero_media_id);
  EXPECT_TRUE(r.facet_images.empty());
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "  Watermark on, but no usable domain found in 'my site' -- skipping "
                       "watermark.",
                       "  Skipping images: no Cloudflare Worker URL/secret set in Settings."}));
  EXPECT_TRUE(wp_.requests().empty());
}

TEST_F(ListImageStep, TheWatermarkDomainComesFromTheTextOrTheSiteAddress) {
  struct Case {
    const char* text;
    const char* site_url;
    const char* line;  // "" : no watermark line
  } cases[] = {
      {"https://www.Example.com:8080/blog", "", ""},
      {"", "https://puns.example.org/", ""},
      {"", "", "  Watermark on, but no usable domain found in '' -- skipping watermark."},
      {"  ", "localhost",
       "  Watermark on, but no usable domain found in 'localhost' -- skipping "
       "watermark."},
  };
  for (const auto& c : cases) {
    reset();
    cfg_.set("watermark_domain", true);
    cfg_.erase("cf_worker_url");  // stop right after the watermark rule
    cfg_.set("watermark_text", c.text);
    site_["wp_site_url"] = c.site_url;
    run(four_facets());
    std::vector<std::string> want;
    if (*c.line) want.push_back(c.line);
    want.push_back("  Skipping images: no Cloudflare Worker URL/secret set in Settings.");
    EXPECT_EQ(log(), want) << c.text << " " << c.site_url;
  }
}

TEST_F(ListImageStep, SettingsOrAProfileItCannotUsePublishTheArticleWithoutImages) {
  struct Case {
    const char* key;  // a setting, or "site" for a profile without its user name
    Json value;
    const char* names;
  } cases[] = {
      {"image_count", "many", "image_count"},
      {"image_steps", "fast", "image_steps"},
      {"site", Json(), "wp_username"},
  };
  for (const auto& c : cases) {
    reset();
    if (std::string(c.key) == "site") {
      site_.erase("wp_username");
    } else {
      cfg_.set(c.key, c.value);
    }
    const auto r = run(four_facets());
    EXPECT_FALSE(r.hero_media_id) << c.key;
    EXPECT_TRUE(r.facet_images.empty()) << c.key;
    ASSERT_FALSE(log().empty());
    const std::string last = log().back();
    EXPECT_EQ(last.rfind("  \u26a0 Images stopped early (", 0), 0u) << last;
    EXPECT_NE(last.find(c.names), std::string::npos) << last;
    EXPECT_NE(last.find("the article will publish with the 0 image(s) made so far."),
              std::string::npos)
        << last;
    EXPECT_TRUE(worker_.requests().empty()) << c.key;
  }
}

// ---------------------------------------------------------------------------
// Whole articles

TEST_F(ListImageStep, TheHeroAndEveryFacetWithItemsAreMadeAndUploaded) {
  cfg_.set("image_concurrency", 4);
  const auto r = run(article({{ALPHA, {"a1"}}, {"Empty One", {}}, {BRAVO, {"b1", "b2"}}}));

  ASSERT_TRUE(r.hero_media_id);
  EXPECT_EQ(*r.hero_media_id, 101);  // the hero is made first, alone
  ASSERT_EQ(r.facet_images.size(), 2u);
  for (const char* facet : {ALPHA, BRAVO}) {
    const auto& img = r.facet_images.at(facet);
    EXPECT_EQ(img.alt, facet);
    ASSERT_TRUE(img.id);
    EXPECT_EQ(img.source_url,
              wp_.base_url() + "/uploads/sunny-day-" + wp_client::slugify(facet) + ".jpg");
  }
  EXPECT_FALSE(r.facet_images.count("Empty One"));
  const auto names = uploads();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "sunny-day.jpg");

  // Every image is asked at the preset size and uploaded fitted to 1024x576 as JPEG.
  for (const auto& req : wp_.requests("/wp-json/wp/v2/media")) {
    EXPECT_EQ(req.header("Content-Type"), "image/jpeg");
    Magick::Image img(Magick::Blob(req.body.data(), req.body.size()));
    EXPECT_EQ(img.columns(), 1024u);
    EXPECT_EQ(img.rows(), 576u);
  }
  EXPECT_EQ(prompts()[0], cf_image_client::build_image_prompt(TOPIC, "", ""));
  EXPECT_EQ(position("  Generating hero image..."), 0);
  EXPECT_TRUE(logged("  Generating image for facet: Alpha Beach..."));
  EXPECT_TRUE(logged("    Prompt: " + cf_image_client::build_image_prompt(TOPIC, BRAVO, "")));
  EXPECT_FALSE(logged_prefix("  Generating up to"));  // no limit, free model: no note
  EXPECT_FALSE(logged_prefix("  Retrying"));
  EXPECT_EQ(log().back(), "  Images done: 3 of 3 requested.");
  EXPECT_FALSE(quota_);
  EXPECT_FALSE(stop_);
}

TEST_F(ListImageStep, AnImageLimitPicksSpreadFacetsAndIsNamedInTheLog) {
  std::vector<std::pair<std::string, std::vector<std::string>>> facets;
  for (int i = 1; i <= 10; ++i) facets.push_back({"Facet " + std::to_string(i), {"item"}});
  cfg_.set("image_count", 4);
  const auto r = run(article(facets));
  std::vector<std::string> got;
  for (const auto& [name, img] : r.facet_images) got.push_back(name);
  EXPECT_EQ(got, (std::vector<std::string>{"Facet 1", "Facet 4", "Facet 7"}));
  EXPECT_TRUE(logged("  Generating up to 4 images (image limit set to 4)."));
  EXPECT_EQ(log().back(), "  Images done: 4 of 4 requested.");

  // A limit of 1 is the hero alone; a limit above the facets keeps the limit in the line.
  reset();
  cfg_.set("image_count", 1);
  EXPECT_TRUE(run(article(facets)).facet_images.empty());
  EXPECT_TRUE(logged("  Generating up to 1 images (image limit set to 1)."));
  reset();
  cfg_.set("image_count", 9);
  EXPECT_EQ(run(article({{ALPHA, {"a"}}, {BRAVO, {"b"}}})).facet_images.size(), 2u);
  EXPECT_TRUE(logged("  Generating up to 3 images (image limit set to 9)."));
}

TEST_F(ListImageStep, APaidModelGetsItsNoteInPlaceOfTheCountLine) {
  cfg_.set("image_model", "lucid-origin");
  cfg_.set("image_count", 2);
  cfg_.erase("image_concurrency");
  run(four_facets());
  EXPECT_TRUE(
      logged("  Note: 'lucid-origin' is a PAID model billed per image; this article will "
             "generate 2 images."));
  EXPECT_FALSE(logged_prefix("  Generating up to"));
}

TEST_F(ListImageStep, TheHeroIsAboutTheTopicAndCarriesTheTitleWhenAsked) {
  cfg_.set("ai_written_image_prompts", true);
  cfg_.set("overlay_hero_title", true);
  testkit::FakeChat chat;
  chat.reply("a bright beach at noon");
  run(article({{ALPHA, {"a1", "a2", "a3"}}, {BRAVO, {"b1", "b2"}}}));
  const auto calls = chat.calls();
  ASSERT_EQ(calls.size(), 3u);
  // The hero's prompt is written for the whole topic, the facets' for their headings.
  EXPECT_NE(calls[0].user_prompt.find("The current image label is 'sunny day'"), std::string::npos);
  EXPECT_EQ(calls[0].max_tokens, 180);
  // An empty article title: the topic in headline casing is drawn on the hero.
  EXPECT_TRUE(logged("    Overlay: Sunny Day"));

  reset();
  cfg_.set("overlay_hero_title", true);
  run(article({{ALPHA, {"a1"}}}, "Ten Sunny Days"));
  EXPECT_TRUE(logged("    Overlay: Ten Sunny Days"));
  reset();
  run(article({{ALPHA, {"a1"}}}, "Ten Sunny Days"));  // overlay off
  EXPECT_FALSE(logged_prefix("    Overlay:"));
}

// ---------------------------------------------------------------------------
// The allowance

TEST_F(ListImageStep, AnAllowanceUsedUpAtTheHeroStopsTheStepAndTheBatch) {
  script("", "q");
  const auto r = run(four_facets());
  EXPECT_FALSE(r.hero_media_id);
  EXPECT_TRUE(r.facet_images.empty());
  EXPECT_TRUE(quota_);
  EXPECT_TRUE(stop_);
  const auto l = log();
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[l.size() - 3], "");
  EXPECT_EQ(l[l.size() - 2].rfind("  !! ", 0), 0u);
  EXPECT_EQ(l.back(),
            "  Skipping all remaining images for this article. The article itself is finished and "
            "will still publish.");
  EXPECT_EQ(worker_.requests().size(), 1u);  // no second attempt for the allowance
  EXPECT_TRUE(sleeps().empty());
  EXPECT_TRUE(wp_.requests().empty());
}

// The stop tells the batch its cause: the allowance only when the Worker
// said so, a refused secret and a failure after the retries as themselves.
TEST_F(ListImageStep, TheStopSaysWhyNoMoreImagesAreMade) {
  using Cause = cf_image_client::QuotaExhaustedError::Cause;
  struct Case {
    const char* name;
    const char* hero;   // the Worker's answers to the hero
    const char* facet;  // and to Alpha's image
    Cause cause;
    const char* sentence;  // what the sentence holds
  };
  const Case cases[] = {
      {"allowance at the hero", "q", "o", Cause::Allowance, "allowance"},
      {"secret refused at the hero", "r", "o", Cause::RefusedSecret, "refused the secret"},
      {"500s at the hero", "x", "o", Cause::Failed, "transient errors"},
      {"secret refused in the pool", "o", "r", Cause::RefusedSecret, "refused the secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    script("", c.hero);
    script("alpha", c.facet);
    run(four_facets());
    EXPECT_TRUE(quota_);
    const auto told = stops();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, c.cause);
    EXPECT_NE(told[0].second.find(c.sentence), std::string::npos) << told[0].second;
  }
}

TEST_F(ListImageStep, AnAllowanceUsedUpInThePoolKeepsWhatWasMadeAndRetriesNothing) {
  // One at a time: Alpha is made, Bravo's upload is refused, Charlie meets
  // the allowance, Delta ends at once without work.
  script("bravo", "u");
  script("charlie", "q");
  const auto r = run(four_facets());
  ASSERT_TRUE(r.hero_media_id);
  ASSERT_EQ(r.facet_images.size(), 1u);
  EXPECT_TRUE(r.facet_images.count(ALPHA));
  EXPECT_TRUE(quota_);
  EXPECT_TRUE(stop_);
  EXPECT_EQ(prompts_with("delta"), 0);
  EXPECT_FALSE(logged("  Generating image for facet: Delta Hills..."));
  EXPECT_TRUE(logged_prefix("    Image for 'Bravo Forest' failed (WordPress"));
  EXPECT_TRUE(
      logged("  Skipping the remaining images for this article. Keeping the 1 image(s) "
             "already made; the article will still publish."));
  EXPECT_FALSE(logged_prefix("  Retrying"));  // Bravo is not retried
  EXPECT_FALSE(logged_prefix("  1 image(s) still failed"));
  EXPECT_EQ(log().back(), "  Images done: 2 of 5 requested.");
  EXPECT_TRUE(sleeps().empty());  // an upload is not retried at once, nor is the allowance
}

TEST_F(ListImageStep, TwoFacetJobsMeetingTheAllowanceBothSayItAndTheRestEndSilently) {
  cfg_.set("image_concurrency", 2);
  script("alpha", "q");
  script("bravo", "q");
  script("charlie", "q");
  script("delta", "q");
  const auto r = run(four_facets());
  EXPECT_TRUE(r.hero_media_id);
  EXPECT_TRUE(r.facet_images.empty());
  const auto l = log();
  const long bangs = std::count_if(l.begin(), l.end(),
                                   [](const std::string& s) { return s.rfind("  !! ", 0) == 0; });
  // At most the two jobs that had started when the first met it.
  EXPECT_GE(bangs, 1);
  EXPECT_LE(bangs, 2);
  EXPECT_LE(worker_.requests().size(), 3u);  // the hero and at most two facets
  EXPECT_TRUE(
      logged("  Skipping the remaining images for this article. Keeping the 0 image(s) "
             "already made; the article will still publish."));
}

// ---------------------------------------------------------------------------
// Retry passes

TEST_F(ListImageStep, FailedImagesGetTwoRetryPassesAndTheRestAreNamed) {
  script("", "uo");         // the hero's first upload is refused
  script("bravo", "u");     // never uploaded
  script("charlie", "uo");  // recovers in pass 1
  const auto r = run(article({{ALPHA, {"a"}}, {BRAVO, {"b"}}, {CHARLIE, {"c"}}}));

  ASSERT_TRUE(r.hero_media_id);
  EXPECT_EQ(r.facet_images.size(), 2u);
  EXPECT_TRUE(r.facet_images.count(ALPHA));
  EXPECT_TRUE(r.facet_images.count(CHARLIE));
  EXPECT_FALSE(quota_);
  EXPECT_FALSE(stop_);

  const long pass1 =
      position("  Retrying 3 image(s) that failed earlier (pass 1, after a 5s pause)...");
  const long pass2 =
      position("  Retrying 1 image(s) that failed earlier (pass 2, after a 15s pause)...");
  const long named =
      position("  1 image(s) still failed after retries; publishing without them: Bravo Forest");
  const long done = position("  Images done: 3 of 4 requested.");
  EXPECT_TRUE(logged_prefix("  Hero image failed (WordPress"));
  EXPECT_LT(-1, pass1);
  EXPECT_LT(pass1, pass2);
  EXPECT_LT(pass2, named);
  EXPECT_LT(named, done);
  EXPECT_TRUE(
      logged("    Hero recovered on retry (media " + std::to_string(*r.hero_media_id) + ")."));
  EXPECT_TRUE(logged("    Recovered on retry (media " +
                     std::to_string(*r.facet_images.at(CHARLIE).id) + ")."));
  // Only uploads failed: every image is made once, and the passes upload
  // the finished images again (Bravo's three times in all).
  EXPECT_EQ(prompts().size(), 4u);
  long bravo_uploads = 0;
  for (const auto& name : uploads()) bravo_uploads += word_of(name) == "bravo";
  EXPECT_EQ(bravo_uploads, 3);
  EXPECT_EQ(sleeps(), (std::vector<double>{5, 15}));
}

TEST_F(ListImageStep, AFailedGenerationIsTriedOnceMoreAfterThreeSeconds) {
  cfg_.set("image_provider", "omniroute");  // the local gateway's own error kind
  script("", "eeo");                        // both tries of the hero's first attempt fail
  script("alpha", "eo");                    // the quick retry makes it
  const auto r = run(article({{ALPHA, {"a"}}}));
  ASSERT_TRUE(r.hero_media_id);
  EXPECT_TRUE(r.facet_images.count(ALPHA));
  long retry_lines = 0;
  for (const auto& l : log())
    if (l.rfind("    Image generation failed (", 0) == 0 &&
        l.find("); retrying once...") != std::string::npos)
      ++retry_lines;
  EXPECT_EQ(retry_lines, 2);
  EXPECT_TRUE(logged_prefix("  Hero image failed ("));
  EXPECT_TRUE(
      logged("    Hero recovered on retry (media " + std::to_string(*r.hero_media_id) + ")."));
  EXPECT_EQ(sleeps(), (std::vector<double>{3, 3, 5}));
  EXPECT_FALSE(quota_);
  EXPECT_EQ(log().back(), "  Images done: 2 of 2 requested.");
}

// A back-end that is yet to be written: its error is only of the common kind.
struct NewBackEndError : image_error::ImageError {
  using ImageError::ImageError;
};

// Every image back-end's failure, a new one's included, costs that image only
// and is told in the back-end's own sentence; only a fault of another kind
// is called unexpected.
TEST_F(ListImageStep, EveryBackEndsFailureIsAFailedImageInItsOwnWords) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string told;
  };
  const Case cases[] = {
      {"a new back-end", [] { throw NewBackEndError("The new back-end is busy."); },
       "The new back-end is busy."},
      {"the Worker", [] { throw cf_image_client::CloudflareImageError("Worker said no."); },
       "Worker said no."},
      {"the OpenAI-style endpoint",
       [] { throw openai_image_client::OpenAiImageError("OpenAI said no."); }, "OpenAI said no."},
      {"the local gateway",
       [] { throw omniroute_image::OmniRouteImageError("The gateway said no."); },
       "The gateway said no."},
      {"the browser extension",
       [] { throw flow_image_client::FlowImageError("The extension said no."); },
       "The extension said no."},
      {"the bridge",
       [] { throw flow_bridge_server::FlowBridgeError("No browser extension is connected."); },
       "No browser extension is connected."},
      {"the entry point's check",
       [] { throw image_provider::ImageProviderError("Image provider returned no image data."); },
       "Image provider returned no image data."},
      {"unreadable bytes", [] { throw image_bytes::ImageBytesError("The image data is empty."); },
       "The image data is empty."},
      {"a fault of another kind", [] { throw std::logic_error("index out of range"); },
       "unexpected error: index out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    std::atomic<int> alpha_calls{0};
    generate_ = [&](const Config&, std::string_view prompt,
                    const image_provider::GenerateOptions&) -> std::string {
      if (word_of(std::string(prompt)) == "alpha" && alpha_calls++ < 2) c.fail();
      return picture();
    };
    const auto r = run(article({{ALPHA, {"a"}}}));
    EXPECT_TRUE(logged("    Image for 'Alpha Beach' failed (" + c.told +
                       "); will retry after the rest of the batch."));
    EXPECT_TRUE(r.facet_images.count(ALPHA)) << "made again in the first retry pass";
    EXPECT_FALSE(quota_);
    EXPECT_EQ(log().back(), "  Images done: 2 of 2 requested.");
  }
  generate_ = nullptr;
}

// A retry after a failed upload uploads the image already made: no new
// generation, so no second charge, and no allowance met on the way.
TEST_F(ListImageStep, AFailedUploadIsRetriedWithTheImageAlreadyMade) {
  struct Case {
    const char* name;
    const char* word;  // "" for the hero
    const char* script;
  };
  const Case cases[] = {
      {"a facet whose next image would meet the allowance", "alpha", "uq"},
      {"a facet", "bravo", "uo"},
      {"the hero", "", "uq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    script(c.word, c.script);
    const auto r = run(article({{ALPHA, {"a"}}, {BRAVO, {"b"}}}));
    EXPECT_TRUE(r.hero_media_id);
    EXPECT_EQ(r.facet_images.size(), 2u);
    EXPECT_FALSE(quota_);
    EXPECT_EQ(prompts().size(), 3u);  // each image made once
    EXPECT_TRUE(logged("    Uploading the image made earlier again (only its upload failed)."));
    EXPECT_EQ(log().back(), "  Images done: 3 of 3 requested.");
  }
}

// A kept image belongs to its own place in the article, whatever the file
// name its topic and heading make: each picture made here has a colour of
// its own, WordPress refuses the first upload of every picture, and every
// slot must end up with its own picture, made once.
class ListImageKeptPictures : public ::testing::Test {
 protected:
  struct Case {
    const char* name;
    std::string topic;
    std::vector<std::string> facets;
    std::string hero_file;  // the name the hero is uploaded under
  };

  void SetUp() override {
    wp_client::configure({.transport = wp_client::Transport::Library, .sleeper = [](double) {}});
    worker_.on("POST", "/", [this](const RecordedRequest& r) {
      const std::string prompt = r.json()["prompt"].get<std::string>();
      std::lock_guard lock(mu_);
      for (std::size_t i = 0; i < facets_.size(); ++i)
        if (prompt == cf_image_client::build_image_prompt(topic_, facets_[i], ""))
          return Reply::text(image_test::encoded("JPEG", 64, 36, PALETTE[i + 1]), 200,
                             "image/jpeg");
      return Reply::text(image_test::encoded("JPEG", 64, 36, PALETTE[0]), 200, "image/jpeg");
    });
    wp_.on("POST", "/wp-json/wp/v2/media", [this](const RecordedRequest& r) {
      const int colour = colour_of(r.body);
      std::lock_guard lock(mu_);
      if (refused_.insert(colour).second)
        return Reply::json({{"code", "rest_cannot_create"}, {"message", "Sorry, uploads are off."}},
                           403);
      const int id = 100 + static_cast<int>(colour_by_id_.size());
      colour_by_id_[id] = colour;
      return Reply::json(
          {{"id", id}, {"source_url", wp_.base_url() + "/uploads/" + std::to_string(id) + ".jpg"}},
          201);
    });
  }
  void TearDown() override { wp_client::configure({}); }

  // The palette entry nearest to the picture's centre.
  static int colour_of(const std::string& bytes) {
    Magick::Image img(Magick::Blob(bytes.data(), bytes.size()));
    const Magick::ColorRGB c = img.pixelColor(img.columns() / 2, img.rows() / 2);
    int best = -1;
    double best_d = 1e9;
    for (int i = 0; i < static_cast<int>(std::size(PALETTE)); ++i) {
      const Magick::ColorRGB p{Magick::Color(PALETTE[i])};
      const double d = std::pow(c.red() - p.red(), 2) + std::pow(c.green() - p.green(), 2) +
                       std::pow(c.blue() - p.blue(), 2);
      if (d < best_d) best_d = d, best = i;
    }
    return best;
  }

  void run_case(const Case& c) {
    {
      std::lock_guard lock(mu_);
      topic_ = c.topic;
      facets_ = c.facets;
      refused_.clear();
      colour_by_id_.clear();
    }
    worker_.clear_requests();
    wp_.clear_requests();
    Config cfg(step_settings(worker_.base_url()));
    const Json site{{"wp_site_url", wp_.base_url()},
                    {"wp_username", "editor"},
                    {"wp_app_password", "abcd efgh"}};
    std::vector<std::string> lines;
    std::mutex lines_mu;
    std::atomic<bool> quota{false}, stop{false};
    list_images::StepHost host{.cfg = cfg,
                               .log =
                                   [&](const std::string& l) {
                                     std::lock_guard lock(lines_mu);
                                     lines.push_back(l);
                                   },
                               .quota_exhausted = quota,
                               .stop_requested = stop};
    list_images::Environment env;
    env.image_services.sleeper = [](double) {};
    env.sleep = [](double) {};
    varnisk_client::ListArticle article;
    for (const auto& f : c.facets) article.facets.set(f, {"an item of " + f});
    const ImageStepResult r =
        list_images::generate_ai_images(host, site, c.topic, article, "chat-key", "m", env);

    std::lock_guard lock(mu_);
    ASSERT_TRUE(r.hero_media_id);
    EXPECT_EQ(colour_by_id_[static_cast<int>(*r.hero_media_id)], 0) << "the hero's own picture";
    for (std::size_t i = 0; i < c.facets.size(); ++i) {
      ASSERT_TRUE(r.facet_images.count(c.facets[i])) << c.facets[i];
      const auto& img = r.facet_images.at(c.facets[i]);
      ASSERT_TRUE(img.id);
      EXPECT_EQ(colour_by_id_[static_cast<int>(*img.id)], static_cast<int>(i + 1))
          << "facet " << i << " (" << c.facets[i] << ") got another picture";
    }
    EXPECT_EQ(worker_.requests().size(), c.facets.size() + 1) << "each picture made once";
    // Nothing is uploaded again before its own first upload failed.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i - 1].rfind("  Generating image for facet: ", 0) == 0) {
        EXPECT_NE(lines[i], "    Uploading the image made earlier again (only its upload failed).")
            << lines[i - 1];
      }
    }
    const auto uploads = wp_.requests("/wp-json/wp/v2/media");
    ASSERT_FALSE(uploads.empty());
    EXPECT_NE(uploads[0].header("Content-Disposition").find("filename=\"" + c.hero_file + "\""),
              std::string::npos)
        << uploads[0].header("Content-Disposition");
  }

  static constexpr const char* PALETTE[] = {"red", "lime", "blue", "yellow", "magenta", "cyan"};
  FakeServer worker_, wp_;
  std::mutex mu_;
  std::string topic_;
  std::vector<std::string> facets_;
  std::set<int> refused_;
  std::map<int, int> colour_by_id_;
};

TEST_F(ListImageKeptPictures, EveryPlaceGetsItsOwnPictureAfterAFailedUpload) {
  const std::string long_topic =
      "the funniest and most heart-warming cat puns for every single day of the year";
  const Case cases[] = {
      {"Japanese",
       "\u732b\u306e\u30c0\u30b8\u30e3\u30ec",
       {"\u671d\u306e\u732b", "\u96e8\u306e\u65e5\u306e\u732b", "\u65c5\u306e\u732b"},
       "image.jpg"},
      {"Chinese",
       "\u732b\u7684\u53cc\u5173\u8bed",
       {"\u65e9\u6668\u7684\u732b", "\u96e8\u5929\u7684\u732b"},
       "image.jpg"},
      {"Thai",
       "\u0e21\u0e38\u0e01\u0e15\u0e25\u0e01\u0e41\u0e21\u0e27",
       {"\u0e41\u0e21\u0e27\u0e15\u0e2d\u0e19\u0e40\u0e0a\u0e49\u0e32",
        "\u0e41\u0e21\u0e27\u0e27\u0e31\u0e19\u0e1d\u0e19\u0e15\u0e01"},
       "image.jpg"},
      {"Arabic",
       "\u0646\u0643\u062a \u0627\u0644\u0642\u0637\u0637",
       {"\u0642\u0637\u0637 \u0627\u0644\u0635\u0628\u0627\u062d",
        "\u0642\u0637\u0637 \u064a\u0648\u0645 \u0645\u0645\u0637\u0631"},
       "image.jpg"},
      {"Russian",
       "\u0448\u0443\u0442\u043a\u0438 \u043f\u0440\u043e \u043a\u043e\u0442\u043e\u0432",
       {"\u041a\u043e\u0442\u044b \u0443\u0442\u0440\u043e\u043c",
        "\u041a\u043e\u0442\u044b \u0432 \u0434\u043e\u0436\u0434\u044c"},
       "image.jpg"},
      {"a topic of 60 characters or more",
       long_topic,
       {"Morning Cats", "Rainy Day Cats"},
       wp_client::slugify(long_topic).substr(0, 60) + ".jpg"},
      {"headings that differ only in signs",
       "cat puns",
       {"Fish & Chips", "Fish + Chips"},
       "cat-puns.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_case(c);
  }
}

TEST_F(ListImageStep, ARejectedHeroUploadIsRetriedAfterTheFacets) {
  script("", "uo");
  const auto r = run(article({{ALPHA, {"a"}}}));
  EXPECT_TRUE(logged_prefix("  Hero image failed (WordPress"));
  const auto l = log();
  for (const auto& line : l) {
    if (line.rfind("  Hero image failed (", 0) == 0) {
      EXPECT_NE(line.find("Sorry, uploads are off."), std::string::npos) << line;
    }
  }
  ASSERT_TRUE(r.hero_media_id);
  EXPECT_EQ(*r.hero_media_id, 103);  // the third upload: hero, Alpha, the hero again
  EXPECT_TRUE(r.facet_images.count(ALPHA));
  EXPECT_TRUE(logged("    Hero recovered on retry (media 103)."));
  EXPECT_EQ(log().back(), "  Images done: 2 of 2 requested.");
  EXPECT_EQ(uploads(), (std::vector<std::string>{"sunny-day.jpg", "sunny-day-alpha-beach.jpg",
                                                 "sunny-day.jpg"}));
}

TEST_F(ListImageStep, AnUploadWithoutAddressCountsOnlyInARetryPass) {
  // In the pool it is neither recorded nor retried nor named.
  script("alpha", "n");
  auto r = run(article({{ALPHA, {"a"}}, {BRAVO, {"b"}}}));
  EXPECT_FALSE(r.facet_images.count(ALPHA));
  EXPECT_TRUE(r.facet_images.count(BRAVO));
  EXPECT_FALSE(logged_prefix("  Retrying"));
  EXPECT_EQ(log().back(), "  Images done: 2 of 3 requested.");

  // In a retry pass it sends the item on to the next pass.
  reset();
  cfg_.set("image_provider", "omniroute");  // a failed generation that is no stop
  script("alpha", "eeno");
  r = run(article({{ALPHA, {"a"}}}));
  EXPECT_TRUE(logged("  Retrying 1 image(s) that failed earlier (pass 2, after a 15s pause)..."));
  EXPECT_TRUE(r.facet_images.count(ALPHA));
  EXPECT_EQ(prompts_with("alpha"), 4);
}

TEST_F(ListImageStep, AHeroAloneThatFailsIsRetriedInOnePassOfOneThread) {
  cfg_.set("image_count", 1);
  script("", "uo");
  const auto r = run(four_facets());
  ASSERT_TRUE(r.hero_media_id);
  EXPECT_TRUE(logged("  Retrying 1 image(s) that failed earlier (pass 1, after a 5s pause)..."));
  EXPECT_TRUE(
      logged("    Hero recovered on retry (media " + std::to_string(*r.hero_media_id) + ")."));
  EXPECT_EQ(log().back(), "  Images done: 1 of 1 requested.");
}

// ---------------------------------------------------------------------------
// One image

TEST_F(ListImageStep, PromptsComeFromTheChatModelOrTheHeading) {
  cfg_.set("image_style_hint", "  soft film look ");
  cfg_.set("ai_written_image_prompts", true);
  {
    testkit::FakeChat chat;
    chat.reply("  \"a kite over dunes\" ");
    run(article({{ALPHA, {"a"}}}));
    EXPECT_EQ(chat.calls().size(), 2u);
    EXPECT_EQ(prompts()[0], "a kite over dunes, soft film look");
  }
  {
    reset();
    cfg_.set("image_style_hint", "soft film look");
    cfg_.set("ai_written_image_prompts", true);
    testkit::FakeChat chat;
    chat.fail(401);
    run(article({{ALPHA, {"a"}}}));
    EXPECT_TRUE(logged_prefix("  Couldn't get an AI-written prompt ("));
    for (const auto& l : log()) {
      if (l.rfind("  Couldn't get", 0) == 0) {
        EXPECT_NE(l.find("), falling back to a heading-based one."), std::string::npos);
      }
    }
    EXPECT_EQ(prompts()[1], cf_image_client::build_image_prompt(TOPIC, ALPHA, "soft film look"));
  }
  for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
           {"image_prompt_engine", " Plain "}, {"ai_written_image_prompts", false}}) {
    reset();
    cfg_.set("ai_written_image_prompts", true);
    cfg_.set(key, value);
    testkit::FakeChat chat;
    chat.reply("never used");
    run(article({{ALPHA, {"a"}}}));
    EXPECT_TRUE(chat.calls().empty()) << key;
    EXPECT_FALSE(logged_prefix("  Couldn't get")) << key;
    EXPECT_EQ(prompts()[0], cf_image_client::build_image_prompt(TOPIC, "", "")) << key;
  }
}

TEST_F(ListImageStep, FacetCaptionsAreTheirCleanedItemsWhenAskedFor) {
  cfg_.set("overlay_facet_item", true);
  run(article({{ALPHA, {"1. **Bold** sand castle", "hi"}}, {BRAVO, {"   ", ""}}}));
  EXPECT_TRUE(logged("    Overlay: Bold sand castle"));
  // Blank items give no caption, so no overlay line and no skipped note.
  EXPECT_FALSE(logged_prefix("    Note: text overlay skipped"));
  long overlays = 0;
  for (const auto& l : log())
    if (l.rfind("    Overlay:", 0) == 0) ++overlays;
  EXPECT_EQ(overlays, 1);

  reset();
  run(article({{ALPHA, {"1. **Bold** sand castle"}}}));  // captions off
  EXPECT_FALSE(logged_prefix("    Overlay:"));
}

TEST_F(ListImageStep, FileNamesAndTypesFollowTheHintAndTheWebpSetting) {
  cfg_.set("image_webp_enabled", true);
  cfg_.set("image_webp_quality", Json());  // null: 82
  const std::string long_topic(70, 'k');
  run(article({{ALPHA, {"a"}}}), long_topic);
  auto reqs = wp_.requests("/wp-json/wp/v2/media");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(file_name(reqs[0]), std::string(60, 'k') + ".webp");
  EXPECT_EQ(reqs[0].header("Content-Type"), "image/webp");
  EXPECT_EQ(file_name(reqs[1]), std::string(60, 'k') + ".webp");  // cut before the extension
  EXPECT_TRUE(logged_prefix("    Compressed to WebP: "));

  reset();
  run(article({{"\u732b", {"a"}}}), "\u30da\u30c3\u30c8");  // no letter a-z or digit
  EXPECT_EQ(uploads(), (std::vector<std::string>{"image.jpg", "image.jpg"}));
}

}  // namespace
