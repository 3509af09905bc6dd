// The list batch engine without a network: the resume set and its stored
// form, the site's rich-HTML mode and its 30-day cache, the post address,
// the image count as saved, and the batch loop's stop texts, failure guard,
// progress updates and report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "list_batch_fakes.h"
#include "lists/corpus.h"
#include "runs/list_batch.h"
#include "support/config_manager.h"
#include "support/dates.h"
#include "test_env.h"

namespace {

using config_manager::Config;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace lb = list_batch;

// --- helpers -------------------------------------------------------------------

TEST(ListBatchHelpers, ImageCountAsSaved) {
  // Only plain digits count, with blanks around them allowed. A sign, a decimal point or letters
  // give 0, so "+4" and "2.5" are both 0, and anything above 10 is held at 10, as "25" shows.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0},    {"abc", 0}, {"-2", 0},
      {"2.5", 0}, {"7", 7},   {"25", 10},
      {" 3 ", 3}, {"0", 0},   {"99999999999999", 10},
      {"+4", 0}};
  for (const auto& [text, want] : cases) EXPECT_EQ(lb::saved_image_count(text), want) << text;
  // Other number forms are none; Unicode blanks around the digits are
  // blanks; digits past 64 bits are still many.
  const std::vector<std::pair<std::string, int>> more = {
      {"1e3", 0}, {"12abc", 0}, {"\u00a07\u2003", 7}, {std::string(30, '9'), 10}};
  for (const auto& [text, want] : more) EXPECT_EQ(lb::saved_image_count(text), want) << text;
}

TEST(ListBatchHelpers, PostAddressPrefersAPrettyLink) {
  EXPECT_EQ(lb::post_address("https://s.test/dog-puns/", "https://s.test//", "x"),
            "https://s.test/dog-puns/");
  EXPECT_EQ(lb::post_address("https://s.test/?p=12", "https://s.test//", "dog-puns"),
            "https://s.test/dog-puns/");
  EXPECT_EQ(lb::post_address("https://s.test/?page_id=3", "https://s.test", "dp"),
            "https://s.test/dp/");
  EXPECT_EQ(lb::post_address("https://s.test/?p=12", "https://s.test", ""), "https://s.test/?p=12");
  EXPECT_EQ(lb::post_address("", "https://s.test", "dp"), "https://s.test/dp/");
  EXPECT_EQ(lb::post_address("", "https://s.test", ""), "");
}

// --- the resume set --------------------------------------------------------------

TEST(ListBatchResume, OlderFilesReadAsPublishedOnEverySite) {
  // The 7 is not a string and is dropped, and the remaining topics come back sorted.
  const auto set = lb::ResumeSet::from_json(Json{{"published_topics", {"b", "a", 7}}});
  EXPECT_FALSE(set.empty());
  EXPECT_THAT(set.published_topics(), ElementsAre("a", "b"));
  // The old form names no site, so its topics count as published whatever site is asked about.
  EXPECT_TRUE(set.published_on("a", "Main"));
  EXPECT_TRUE(set.published_on("a", "Other"));
  EXPECT_FALSE(set.published_on("A", "Main")) << "case counts";
  // Null, an empty object, a bare string and a list that is no array read as an empty set and do
  // not throw.
  for (const Json& v : {Json(), Json::object(), Json("x"), Json{{"published_topics", "a"}}})
    EXPECT_TRUE(lb::ResumeSet::from_json(v).empty()) << v.dump();
}

TEST(ListBatchResume, TopicsAreSkippedOnlyForTheirSiteAndCreatesSurviveClearing) {
  lb::ResumeSet set;
  set.mark_published("dog puns", "Main");
  // The mark holds the slug, the title and the time the create was sent, which is what a later run
  // needs to look for the post.
  set.mark_create_sent("cat puns", "Main", {"cat-puns", "Cat Puns", 1.5});
  EXPECT_TRUE(set.published_on("dog puns", "Main"));
  EXPECT_FALSE(set.published_on("dog puns", "Other"));
  EXPECT_FALSE(set.published_on("cat puns", "Main")) << "a create alone is not a publication";
  EXPECT_EQ(set.pending_create("cat puns", "Other"), std::nullopt);

  // Stored and read back: the plain sorted list for older readers, and every entry.
  const Json stored = set.to_json();
  // The plain list holds only publications. The open create of "cat puns" is kept in the other
  // entries, as the reading back below shows.
  EXPECT_EQ(stored["published_topics"], Json({"dog puns"}));
  const auto back = lb::ResumeSet::from_json(stored);
  ASSERT_TRUE(back.pending_create("cat puns", "Main"));
  EXPECT_EQ(back.pending_create("cat puns", "Main")->slug, "cat-puns");
  EXPECT_EQ(back.pending_create("cat puns", "Main")->title, "Cat Puns");
  EXPECT_EQ(back.pending_create("cat puns", "Main")->sent_at, 1.5);
  EXPECT_TRUE(back.published_on("dog puns", "Main"));
  // Unlike the old form, the stored entries keep their site, so the topic stays open for other
  // sites.
  EXPECT_FALSE(back.published_on("dog puns", "Other"));

  // Emptying forgets the publications but not a create whose outcome is unknown.
  set.clear_published();
  // empty() speaks of publications only: the open create is still in the set, as the next checks
  // show.
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.to_json()["published_topics"], Json::array());
  ASSERT_TRUE(set.pending_create("cat puns", "Main"));
  // A publication settles the open create of the same topic and site.
  set.mark_published("cat puns", "Main");
  EXPECT_EQ(set.pending_create("cat puns", "Main"), std::nullopt);
  set.mark_create_sent("emu puns", "Main", {"emu-puns", "Emu Puns", 2});
  set.forget_create("emu puns", "Main");
  // "dog puns" was cleared and "emu puns" forgotten, so only the published "cat puns" is left.
  EXPECT_EQ(set.entries().size(), 1u);
}

// Capitals sort before small letters and the accented word comes last, because its first byte is
// 0xC3. The order does not depend on the locale.
TEST(ListBatchResume, TopicsAreStoredInByteOrder) {
  lb::ResumeSet set;
  for (const char* t : {"\xC3\xA9t\xC3\xA9", "Zebra", "apple", "Apple"}) set.mark_published(t, "S");
  EXPECT_EQ(set.to_json()["published_topics"],
            Json({"Apple", "Zebra", "apple", "\xC3\xA9t\xC3\xA9"}));
}

// --- a host without a network ----------------------------------------------------

struct Recorder {
  std::vector<std::string> log;
  std::vector<std::string> ui;  // the Tk-thread updates, in the order posted
  // Counts attempts, so a save that throws is included.
  int saves = 0;
  bool fail_save = false;
};

// A host whose callbacks write into rec instead of a window or a disk. The host works on this
// object's cfg and state, and its callbacks capture this object's address, so it must stay where
// it was built.
struct TestHost {
  explicit TestHost(Json map = Json::object()) : cfg(std::move(map)) {
    host = std::make_unique<lb::Host>(lb::Host{.cfg = cfg, .state = state});
    host->log = [this](const std::string& l) { rec.log.push_back(l); };
    // Runs the update at once on the calling thread, so rec.ui shows the updates in the order the
    // engine posted them.
    host->post = [](std::function<void()> fn) { fn(); };
    host->save = [this] {
      ++rec.saves;
      if (rec.fail_save) throw std::runtime_error("disk full");
    };
    host->set_progress = [this](int v) { rec.ui.push_back("value " + std::to_string(v)); };
    host->set_progress_label = [this](const std::string& t) { rec.ui.push_back("label " + t); };
    host->refresh_corpus_count = [this] { rec.ui.push_back("corpus"); };
    host->enable_save_urls = [this] { rec.ui.push_back("save-urls"); };
    host->services.clock = [this] { return now; };
    // Stands in for the WordPress login check. An empty answer means the login is accepted; any
    // other text is the reason for refusing it.
    host->services.check_login = [this](const std::string& url, const std::string& user,
                                        const std::string& password) {
      logins.push_back(url + " " + user + " " + password);
      return login_refusal;
    };
  }
  Config cfg;
  lb::RunState state;
  Recorder rec;
  std::vector<std::string> logins;  // the login checks asked
  std::string login_refusal;        // what they answer
  // 2027-01-15 08:00 UTC. The cache stamps in the tests are measured from here.
  double now = 1'800'000'000.0;
  std::unique_ptr<lb::Host> host;
};

// A config with the single site "Main", complete with its password. Keys in extra are added to the
// site or replace its defaults.
Json site_with(const Json& extra) {
  Json site = {{"wp_site_url", "https://s.test"}, {"wp_username", "u"}, {"wp_app_password", "p"}};
  site.update(extra);
  return Json{{"sites", {{"Main", site}}}};
}

TEST(ListBatchRichHtml, TheCacheHoldsThirtyWholeDays) {
  const double day = 86400;
  struct Case {
    const char* name;
    Json site;
    // probed tells whether the site has to be asked, and want is the returned mode, where true
    // means safe markup. The probe in this test answers that unfiltered HTML is allowed, so each
    // probed case ends with false.
    bool probed;
    bool want;
  };
  const double now = 1'800'000'000.0;
  // Safe mode is the opposite of the stored wp_unfiltered_html. A stamp one hour short of 30 days
  // is still used, while one of exactly 30 days is not. A stamp in the future counts as fresh, and
  // a fresh stamp with no stored answer means safe markup without a probe; the last case's stamp
  // is 26 hours old once its offset is taken into account.
  const std::vector<Case> cases = {
      {"never probed", Json::object(), true, false},
      {"29 days 23 hours, kept",
       {{"wp_unfiltered_html", true},
        {"wp_unfiltered_html_checked_at", dates::iso_utc(now - 30 * day + 3600)}},
       false,
       false},
      {"exactly 30 days",
       {{"wp_unfiltered_html", false},
        {"wp_unfiltered_html_checked_at", dates::iso_utc(now - 30 * day)}},
       true,
       false},
      {"an hour ahead",
       {{"wp_unfiltered_html_checked_at", dates::iso_utc(now + 3600)}},
       false,
       true},
      {"not a time", {{"wp_unfiltered_html_checked_at", "last week"}}, true, false},
      {"fresh without an answer",
       {{"wp_unfiltered_html_checked_at", "2027-01-14T08:00:00+02:00"}},
       false,
       true},
  };
  for (const Case& c : cases) {
    TestHost t(site_with(c.site));
    int probes = 0;
    t.host->services.probe = [&](const std::string& url, const std::string& user,
                                 const std::string& pw) {
      ++probes;
      EXPECT_EQ(url + user + pw, "https://s.testup");
      return std::optional<bool>(true);
    };
    EXPECT_EQ(lb::site_safe_html_mode(*t.host, "Main"), c.want) << c.name;
    EXPECT_EQ(probes, c.probed ? 1 : 0) << c.name;
    const Json site = t.cfg.get("sites")["Main"];
    if (c.probed) {
      // The probe's answer replaces what was stored, as in the 30-day case, which had false.
      EXPECT_EQ(site["wp_unfiltered_html"], true) << c.name;
      EXPECT_EQ(site["wp_unfiltered_html_checked_at"], dates::iso_utc(now)) << c.name;
      EXPECT_EQ(t.rec.saves, 1) << c.name;
    } else {
      EXPECT_EQ(t.rec.saves, 0) << c.name;
    }
  }
}

TEST(ListBatchRichHtml, OnlyARealAnswerIsCached) {
  {  // a real "no": safe markup, cached
    TestHost t(site_with(Json::object()));
    t.host->services.probe = [](auto&&...) { return std::optional<bool>(false); };
    EXPECT_TRUE(lb::site_safe_html_mode(*t.host, "Main"));
    EXPECT_EQ(t.cfg.get("sites")["Main"]["wp_unfiltered_html"], false);
    EXPECT_TRUE(t.rec.log.empty());
  }
  for (int raise = 0; raise < 2; ++raise) {  // no answer, or a probe that raises
    // The stored yes is long expired. It must not be used when the probe brings no answer, so the
    // mode falls back to safe markup.
    TestHost t(site_with({{"wp_unfiltered_html", true},
                          {"wp_unfiltered_html_checked_at", "2020-01-01T00:00:00+00:00"}}));
    t.host->services.probe = [raise](auto&&...) -> std::optional<bool> {
      if (raise) throw std::runtime_error("bad address");
      return std::nullopt;
    };
    EXPECT_TRUE(lb::site_safe_html_mode(*t.host, "Main"));
    EXPECT_EQ(t.cfg.get("sites")["Main"]["wp_unfiltered_html_checked_at"],
              "2020-01-01T00:00:00+00:00")
        << "the old stamp stays, so the next batch asks again";
    // Nothing was learned, so nothing is written.
    EXPECT_EQ(t.rec.saves, 0);
    ASSERT_EQ(t.rec.log.size(), 1u);
    EXPECT_THAT(t.rec.log[0], HasSubstr("inline styles only"));
  }
  {  // a failing save still gives the answer, and keeps it in memory
    TestHost t(site_with(Json::object()));
    t.rec.fail_save = true;
    t.host->services.probe = [](auto&&...) { return std::optional<bool>(true); };
    // False means that full HTML may be used: the probe's yes counts for this batch even though it
    // could not be saved.
    EXPECT_FALSE(lb::site_safe_html_mode(*t.host, "Main"));
    EXPECT_EQ(t.cfg.get("sites")["Main"]["wp_unfiltered_html"], true);
  }
}

// --- the start ---------------------------------------------------------------------

TEST(ListBatchStart, TheFirstCheckThatFailsIsShown) {
  const Config cfg(site_with(Json::object()));
  struct Case {
    lb::StartRequest req;
    const char* title;  // "": the batch may go on
  };
  // The checks run in the order site, topics, key, and the first failure wins. The request for
  // "Gone" with no topics and no key fails all three and reports only the site.
  const std::vector<Case> cases = {
      {{"Main", {"a"}, "k"}, ""},        {{"", {"a"}, "k"}, "No site"},
      {{"Gone", {"a"}, "k"}, "No site"}, {{"Gone", {}, ""}, "No site"},
      {{"Main", {}, ""}, "No topics"},   {{"Main", {"a"}, ""}, "Missing key"},
  };
  for (const auto& c : cases) {
    const auto refusal = lb::check_start(cfg, c.req);
    EXPECT_EQ(refusal ? refusal->title : "", c.title) << c.req.site_name;
    if (refusal) {
      // Each refusal in this table is a warning, unlike the one for a resume with nothing left to
      // do.
      EXPECT_TRUE(refusal->warning);
    }
  }
  EXPECT_EQ(lb::check_start(Config(Json::object()), {"Main", {"a"}, "k"})->text,
            "Pick a site to publish to (set one up in Settings).");
}

TEST(ListBatchStart, ResumeSkipsOnlyWhatThisSitePublished) {
  lb::RunState state;
  state.resume.mark_published("b", "Main");
  state.resume.mark_published("c", "Other");
  const std::vector<std::string> topics = {"a", "b", "c"};
  {  // resumed: "b" was published here, "c" elsewhere
    const auto plan = std::get<lb::TopicPlan>(lb::plan_topics(state, topics, "Main", true));
    EXPECT_TRUE(plan.resuming);
    EXPECT_EQ(plan.topics, (std::vector<std::string>{"a", "c"}));
    // The offset is the number of topics skipped, here just "b", and it shifts the [n/total]
    // counter so that a resumed run goes on counting where the stopped one ended.
    EXPECT_EQ(plan.offset, 1);
    EXPECT_EQ(plan.total_all, 3);
  }
  {  // not asked: every topic
    // The resume set still holds "b", but it plays no part unless a resume was asked for.
    const auto plan = std::get<lb::TopicPlan>(lb::plan_topics(state, topics, "Main", false));
    EXPECT_FALSE(plan.resuming);
    EXPECT_EQ(plan.topics, topics);
    EXPECT_EQ(plan.offset, 0);
  }
  {  // nothing left: an information, not a warning
    const auto planned = lb::plan_topics(state, {"b"}, "Main", true);
    // The plan is either a TopicPlan or a Refusal; get_if gives null when it holds the other one.
    const auto* refusal = std::get_if<lb::Refusal>(&planned);
    ASSERT_NE(refusal, nullptr);
    EXPECT_FALSE(refusal->warning);
    EXPECT_EQ(refusal->title, "Nothing to resume");
  }
}

TEST(ListBatchStart, ANewRunForgetsThePublishedTopicsAResumedOneLogsThem) {
  TestHost t;
  // Leftovers of a stopped run: a publication, its address, a failure and a stop request. The
  // calls below show which of them each kind of start keeps.
  t.state.resume.mark_published("b", "Main");
  t.state.published_urls = {{"b", "https://s.test/b/"}};
  t.state.failed_keywords = {{"x", "why"}};
  t.state.stop_requested = true;
  lb::begin_run(*t.host, {.resuming = true, .topics = {"a"}, .offset = 1, .total_all = 2});
  EXPECT_THAT(t.rec.log, ElementsAre("\nResuming: 1/2 already published last time, continuing "
                                     "with the remaining 1."));
  EXPECT_FALSE(t.state.resume.empty());
  // The flag says that the run is a resumed one. Stop request and failures are cleared either way,
  // but the published addresses go only when it is false.
  lb::reset_state(t.state, true);
  EXPECT_FALSE(t.state.stop_requested);
  EXPECT_TRUE(t.state.failed_keywords.empty());
  EXPECT_EQ(t.state.published_urls.size(), 1u) << "a resumed run keeps its URLs";

  // resuming and offset are left at their defaults, which makes this a new run from the first
  // topic.
  lb::begin_run(*t.host, {.topics = {"a", "b"}, .total_all = 2});
  EXPECT_TRUE(t.state.resume.empty());
  EXPECT_EQ(t.cfg.get("list_resume")["published_topics"], Json::array());
  // One save in all, so the resumed start above wrote nothing and only the new run stored its
  // emptied set.
  EXPECT_EQ(t.rec.saves, 1);
  lb::reset_state(t.state, false);
  EXPECT_TRUE(t.state.published_urls.empty());
}

// --- the loop ----------------------------------------------------------------------

// Topics fail fast here: the site profile lacks its password.
lb::Captures captures(std::vector<std::string> topics, int offset = 0) {
  lb::Captures c;
  c.site_name = "Main";
  c.api_key = "k";
  c.topics = std::move(topics);
  c.offset = offset;
  c.total = static_cast<int>(c.topics.size());
  // With two topics and an offset of 3 the total is 2 and the overall total 5, so the first
  // heading reads [4/5].
  c.total_all = c.offset + c.total;
  return c;
}

// The stamp equals the host's clock, so the HTML mode comes from the config and no probe is
// needed, which TestHost does not provide.
Json broken_site() {
  return Json{{"sites",
               {{"Main",
                 {{"wp_site_url", "https://s.test"},
                  {"wp_username", "u"},
                  {"wp_unfiltered_html", true},
                  {"wp_unfiltered_html_checked_at", dates::iso_utc(1'800'000'000.0)}}}}}};
}

TEST(ListBatchLoop, FailedTopicsAreListedAndTheResumeSetKept) {
  TestHost t(broken_site());
  t.state.resume.mark_published("old", "Main");
  t.state.published_urls = {{"old", "https://s.test/old/"}};
  lb::run_batch(*t.host, captures({"one", "two, too"}, 3));
  const std::string why = "The site profile \"Main\" has no wp_app_password; fix it in Settings.";
  EXPECT_THAT(
      t.rec.log,
      ElementsAre("", "=== [4/5] one ===", "  \xE2\x9C\x97 FAILED (one): " + why, "",
                  "=== [5/5] two, too ===", "  \xE2\x9C\x97 FAILED (two, too): " + why, "",
                  "Batch finished.", "", "\xE2\x9A\xA0 2 keyword(s) FAILED and were not written:",
                  "    \xE2\x80\xA2 one  \xE2\x80\x94  " + why,
                  "    \xE2\x80\xA2 two, too  \xE2\x80\x94  " + why,
                  "Copy these and re-run them."));
  // The progress value counts from the offset, 4 and then 5, while the label counts only this
  // run's two topics.
  EXPECT_THAT(t.rec.ui, ElementsAre("value 4", "label 0 done, 1 failed, 2 total", "value 5",
                                    "label 0 done, 2 failed, 2 total", "save-urls"))
      << "a kept URL pair of the stopped run enables the export";
  // Not every topic is on the site: a Resume must still skip "old".
  EXPECT_TRUE(t.state.resume.published_on("old", "Main"));
  EXPECT_EQ(t.state.failed_keywords.size(), 2u);
}

TEST(ListBatchLoop, AStopIsSeenBeforeTheNextTopicAndKeepsTheResumeSet) {
  TestHost t(broken_site());
  t.state.resume.mark_published("old", "Main");
  // The Stop button pressed while the first topic runs.
  t.host->log = [&](const std::string& l) {
    t.rec.log.push_back(l);
    // Set while topic "a" is being reported. The engine looks at the flag before the next topic,
    // so "b" and "c" are never started and the text speaks of 2 remaining.
    if (l.find("FAILED") != std::string::npos) t.state.stop_requested = true;
  };
  lb::run_batch(*t.host, captures({"a", "b", "c"}));
  EXPECT_THAT(t.rec.log,
              ElementsAre("", "=== [1/3] a ===", HasSubstr("FAILED (a)"), "Stopped.",
                          "  Check 'Resume from where it stopped' and press 'Generate & Publish' "
                          "again to continue with the remaining 2 topic(s).",
                          "", "Batch finished.", "", HasSubstr("1 keyword(s) FAILED"),
                          HasSubstr("\xE2\x80\xA2 a  "), "Copy these and re-run them."));
  // There is no "save-urls" here, because no address was published in this run or kept from an
  // earlier one.
  EXPECT_THAT(t.rec.ui, ElementsAre("value 1", "label 0 done, 1 failed, 3 total"));
  EXPECT_FALSE(t.state.resume.empty());
}

TEST(ListBatchLoop, TheAllowanceStopNamesWhatWasNotStarted) {
  TestHost t(broken_site());
  t.state.stop_requested = true;
  // With this flag as well, the stop is reported as an image stop and not as the user's
  // "Stopped.". No cause is set, and the text shows that the default is the spent allowance.
  t.state.quota_exhausted = true;
  lb::run_batch(*t.host, captures({"a", "b"}));
  EXPECT_THAT(
      t.rec.log,
      ElementsAre("", "Batch stopped: Cloudflare's daily image allowance is used up.",
                  "  2 keyword(s) not started. Their OpenAI cost was NOT spent.",
                  HasSubstr("resets at 00:00 UTC"), HasSubstr("turn off 'Generate AI images'"),
                  HasSubstr("the remaining 2 topic(s)."), "", "Batch finished."));
  // The stop was already requested before the first topic, so no progress was ever posted.
  EXPECT_TRUE(t.rec.ui.empty());
  EXPECT_EQ(t.cfg.get("list_resume"), Json()) << "a stopped batch saves no resume set";
}

// Only a spent allowance reads as one: a refused secret and any other failure
// of the Workers say what they were.
TEST(ListBatchLoop, TheImageStopSaysItsCause) {
  using Cause = cf_image_client::QuotaExhaustedError::Cause;
  struct Case {
    Cause cause;
    std::string message;
    std::string first;
    // Whether the advice about the daily reset at 00:00 UTC may appear. It belongs to a spent
    // allowance alone; for the other causes waiting would not help.
    bool allowance_lines;
  };
  const Case cases[] = {
      {Cause::Allowance, "", "Batch stopped: Cloudflare's daily image allowance is used up.", true},
      {Cause::RefusedSecret,
       "The Cloudflare Worker failed for this image, so no more images are made. Last answer, "
       "Worker 1: The Cloudflare Worker refused the secret (HTTP 401). Check the Worker secret "
       "in Settings.",
       "Batch stopped: the Cloudflare Worker refused its secret. Check the Worker secret in "
       "Settings.",
       false},
      {Cause::Failed,
       "The Cloudflare Worker failed for this image, so no more images are made. Last answer, "
       "Worker 1: Cloudflare Worker kept returning transient errors.",
       "Batch stopped: no Cloudflare Worker could make an image.", false},
  };
  for (const Case& c : cases) {
    TestHost t(broken_site());
    t.state.stop_requested = true;
    t.state.quota_exhausted = true;
    t.state.image_stop_cause = c.cause;
    t.state.image_stop_message = c.message;
    lb::run_batch(*t.host, captures({"a", "b"}));
    // Asserted, not merely expected, because the lines at index 1 and 2 are read below.
    ASSERT_GE(t.rec.log.size(), 3u);
    EXPECT_EQ(t.rec.log[1], c.first);
    bool resets = false;
    for (const auto& l : t.rec.log) resets |= l.find("resets at 00:00 UTC") != std::string::npos;
    EXPECT_EQ(resets, c.allowance_lines) << c.first;
    if (!c.message.empty()) {
      // The cause's own message follows the headline, indented by two blanks. The allowance case
      // has none and prints its fixed lines there.
      EXPECT_EQ(t.rec.log[2], "  " + c.message);
    }
  }
}

// The login is checked once, before the first paid call: a refused one
// stops the batch there with the connection test's sentence.
TEST(ListBatchLoop, ARefusedLoginStopsTheBatchBeforeAnyPaidWork) {
  struct Case {
    const char* refusal;
    bool stops;
  };
  const Case cases[] = {
      {"WordPress rejected the request (HTTP 401): {\"code\":\"incorrect_password\"}", true},
      {"", false},
  };
  for (const Case& c : cases) {
    TestHost t(site_with({{"wp_unfiltered_html", true},
                          {"wp_unfiltered_html_checked_at", dates::iso_utc(1'800'000'000.0)}}));
    t.login_refusal = c.refusal;
    t.state.stop_requested = true;  // a batch that goes on stops before its first topic
    lb::run_batch(*t.host, captures({"a", "b"}));
    // Exactly one check with the site's own address, user and password, whether or not the login
    // is accepted.
    EXPECT_EQ(t.logins, (std::vector<std::string>{"https://s.test u p"})) << c.refusal;
    if (c.stops) {
      // The whole log is listed, so a topic heading, and with it any work on a topic, would fail
      // the match.
      EXPECT_THAT(t.rec.log,
                  ElementsAre("",
                              "Batch stopped before any paid work: WordPress refused the login "
                              "for Main.",
                              std::string("  ") + c.refusal,
                              "  Check the username and application password of Main in "
                              "Settings, then press 'Generate & Publish' again."));
    } else {
      EXPECT_THAT(t.rec.log, ::testing::Contains("Stopped."));
    }
  }
}

// --- a create whose answer never arrived ---------------------------------------

TEST(ListBatchPendingCreate, APostTheStoppedRunMadeIsRecordedNotWrittenAgain) {
  TestHost t(site_with({{"wp_unfiltered_html", true},
                        {"wp_unfiltered_html_checked_at", dates::iso_utc(1'800'000'000.0)}}));
  // Sent 1000 seconds before the host's clock. The same topic also has an open create on another
  // site, which this batch must neither look up nor settle.
  t.state.resume.mark_create_sent("dog puns", "Main", {"dog-puns", "Dog Puns", 1'799'999'000.0});
  t.state.resume.mark_create_sent("dog puns", "Other", {"dog-puns", "Dog Puns", 5});
  std::vector<std::string> asked;
  t.host->services.find_post = [&](const std::string& url, const std::string&, const std::string&,
                                   const lb::CreateMark& mark) {
    asked.push_back(url + " " + mark.slug + " " + mark.title + " " +
                    std::to_string(static_cast<long long>(mark.sent_at)));
    wp_client::PublishedPost p;
    p.id = 12;
    p.link = "https://s.test/?p=12";
    // The post was stored under another slug than the one sent. The published address has to use
    // this one, so "?p=12" becomes /dog-puns-2/ and not /dog-puns/.
    p.slug = "dog-puns-2";
    return std::optional<wp_client::PublishedPost>(p);
  };
  // A second create would throw here and turn the topic into a failure, which the checks on the
  // log and the counts would show.
  t.host->services.publish = [](auto&&...) -> wp_client::PublishedPost {
    throw std::runtime_error("must not publish again");
  };
  lb::run_batch(*t.host, captures({"dog puns"}));
  // One look-up only, for "Main", with the slug, title and time from its mark.
  EXPECT_THAT(asked, ElementsAre("https://s.test dog-puns Dog Puns 1799999000"));
  EXPECT_THAT(t.rec.log, ::testing::Contains("  \xE2\x9C\x93 Already on the site from the stopped "
                                             "run: https://s.test/dog-puns-2/"));
  EXPECT_EQ(t.state.published_urls, (lb::UrlPairs{{"dog puns", "https://s.test/dog-puns-2/"}}));
  EXPECT_THAT(t.rec.ui,
              ElementsAre("corpus", "value 1", "label 1 done, 0 failed, 1 total", "save-urls"));
  // The full run empties the published topics; the other site's open create stays.
  EXPECT_EQ(t.state.resume.pending_create("dog puns", "Main"), std::nullopt);
  // Clearing after a full run takes publications only, so the other site can still settle its own
  // create.
  EXPECT_TRUE(t.state.resume.pending_create("dog puns", "Other"));
}

TEST(ListBatchPendingCreate, ASiteThatCannotTellFailsTheTopicInsteadOfPostingTwice) {
  TestHost t(site_with({{"wp_unfiltered_html", true},
                        {"wp_unfiltered_html_checked_at", dates::iso_utc(1'800'000'000.0)}}));
  t.state.resume.mark_create_sent("dog puns", "Main", {"dog-puns", "Dog Puns", 1});
  // An error is not the same as "not found": the post may exist, so creating it again could put it
  // on the site twice.
  t.host->services.find_post = [](auto&&...) -> std::optional<wp_client::PublishedPost> {
    throw wp_client::WPError("Couldn't reach https://s.test after several retries.");
  };
  lb::run_batch(*t.host, captures({"dog puns"}));
  ASSERT_EQ(t.state.failed_keywords.size(), 1u);
  EXPECT_EQ(t.state.failed_keywords[0].second,
            "Couldn't check whether the post sent by the stopped run is already on the site, so "
            "it is not sent again: Couldn't reach https://s.test after several retries.");
  // The mark outlives the failure and lets the next run repeat the look-up.
  EXPECT_TRUE(t.state.resume.pending_create("dog puns", "Main")) << "asked again next time";
}

// --- a run cut off at any point ----------------------------------------------------

// The process ends at one point of a topic: every call the engine makes into
// its host (a log line, a save, a hand-over to the window, a WordPress call
// before and after it reaches the site) is a point. From the chosen one on
// nothing more happens: that call and every later one throw, and nothing
// more reaches the disk. What outlives it is what a real kill leaves: the
// saved resume set, the corpus file and the posts on the site.
struct Killed {};

// One machine that outlives several runs. run() builds a new config, state and host each time, so
// only the members here and the files under the temporary home pass from one run to the next.
struct CutOffRuns {
  testkit::TempHome home;
  list_batch_test::ListChat chat;
  Json disk;  // the resume set as last saved
  struct Post {
    std::int64_t id;
    std::string slug, title;
    std::vector<std::string> items;
  };
  std::vector<Post> site_posts;
  // The host sees an article's items at the image step, before the create, so they are kept here
  // for publish to attach to the post.
  std::vector<std::string> last_article;  // the items of the article last written
  long points = 0;                        // points passed in the current run
  long kill_at = 0;                       // 0: no kill
  std::string killed_in;

  // With kill_at 3 the first two calls pass and the third notes its name and throws. Later calls
  // find points at 3 and throw again without changing killed_in. That repetition matters because
  // the engine turns anything thrown inside a topic into a failed topic: its next call into the
  // host throws once more, until Killed leaves run_batch.
  void point(const char* where) {
    if (kill_at && points >= kill_at) throw Killed{};
    if (++points == kill_at) {
      killed_in = where;
      throw Killed{};
    }
  }

  // One run of the batch in a fresh process; true when it ran to its end.
  bool run(long kill) {
    kill_at = kill;
    points = 0;
    Config cfg(site_with({{"wp_unfiltered_html", true},
                          {"wp_unfiltered_html_checked_at", dates::iso_utc(1'800'000'000.0)}}));
    lb::RunState state;
    // A fresh process knows only what was saved; nothing is taken from the previous run's memory.
    state.resume = lb::ResumeSet::from_json(disk);
    lb::Host host{.cfg = cfg, .state = state};
    host.log = [this](const std::string&) { point("a log line"); };
    // The update is dropped, not run: the hand-over matters here only as a place to be cut off.
    host.post = [this](std::function<void()>) { point("a hand-over to the window"); };
    host.save = [this, &cfg] {
      // Passed before the copy, so a run cut off at a save leaves the disk as it was.
      point("a save");
      disk = cfg.get("list_resume");
    };
    host.images = [this](const Json&, const std::string&, const varnisk_client::ListArticle& a,
                         const std::string&, const std::string&) {
      point("the image step");
      last_article.clear();
      for (const auto& [facet, items] : a.facets)
        last_article.insert(last_article.end(), items.begin(), items.end());
      return lb::ArticleImages{};
    };
    host.services.clock = [] { return 1'800'000'000.0; };
    host.services.check_login = [this](auto&&...) {
      point("the login check");
      return std::string();
    };
    host.services.publish = [this](const std::string&, const std::string&, const std::string&,
                                   const wp_client::PublishOptions& p) {
      // This point and the one after the push separate the two outcomes a lost answer can hide:
      // cut here, the site has no post; cut at the next, it has one the engine never heard of.
      point("a create before it reaches the site");
      const std::int64_t id = 100 + static_cast<std::int64_t>(site_posts.size());
      site_posts.push_back({id, p.slug, p.title, last_article});
      point("a create the site made, before its answer");
      wp_client::PublishedPost out;
      out.id = id;
      out.link = "https://s.test/?p=" + std::to_string(id);
      out.slug = p.slug;
      return out;
    };
    host.services.find_post = [this](const std::string&, const std::string&, const std::string&,
                                     const lb::CreateMark& mark) {
      point("a look-up");
      std::optional<wp_client::PublishedPost> found;
      // Looks by slug alone and does not stop at the first match, so the latest post with the slug
      // is the one returned.
      for (const Post& p : site_posts) {
        if (p.slug != mark.slug) continue;
        found.emplace();
        found->id = p.id;
        found->link = "https://s.test/?p=" + std::to_string(p.id);
        found->slug = p.slug;
      }
      point("a look-up's answer");
      return found;
    };
    lb::Captures c = captures({"otter puns"});
    c.target = 10;
    c.dedupe = true;
    c.content_type = "Captions (Instagram / social)";
    c.style_prompt = "STYLE";
    c.model = list_batch_test::ListChat::MODEL;
    try {
      // Started again with Resume ticked, as the user does after a cut-off run.
      const auto plan = lb::plan_topics(state, c.topics, c.site_name, true);
      // The topic was recorded as published before the cut, so a refusal counts as a normal end.
      if (std::holds_alternative<lb::Refusal>(plan)) return true;  // nothing left to do
      const auto& topics = std::get<lb::TopicPlan>(plan);
      // begin_run comes after the plan because a new run empties the resume set the plan is read
      // from. It also calls into the host, so a cut can fall before run_batch starts.
      lb::begin_run(host, topics);
      lb::reset_state(state, topics.resuming);
      c.topics = topics.topics;
      c.offset = topics.offset;
      c.total = static_cast<int>(topics.topics.size());
      c.total_all = topics.total_all;
      lb::run_batch(host, c);
      return true;
    } catch (const Killed&) {
      return false;
    }
  }
};

// Once the run after the cut has ended, every item of every post on the site
// is in the corpus once, and nothing else is.
void expect_recorded_once(CutOffRuns& r) {
  // 0 means no kill. This run starts from whatever disk, posts and corpus the cut one left.
  ASSERT_TRUE(r.run(0)) << "the run after the cut ends normally";
  ASSERT_FALSE(r.site_posts.empty()) << "the topic is on the site";
  std::vector<std::string> want;
  for (const auto& post : r.site_posts)
    for (const auto& item : post.items) want.push_back(corpus::normalize(item));
  // The corpus gives back normalized texts, so the posts' items are normalized in the same way
  // before the comparison.
  std::vector<std::string> stored = corpus::existing_norms("Main");
  // Sorting removes the order but keeps duplicates, so an item recorded twice makes the lists
  // differ, and so does a second post of the same topic whose items were not recorded.
  std::sort(want.begin(), want.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, want) << "every item of the post once, nothing else";
}

TEST(ListBatchCutOff, EveryPublishedItemIsInTheCorpusOnceWhereverTheRunWasCut) {
  long total = 0;
  {
    CutOffRuns clean;
    ASSERT_TRUE(clean.run(0));
    // An uninterrupted run tells how many points there are, and each of them is cut once below.
    total = clean.points;
    ASSERT_EQ(clean.site_posts.size(), 1u);
    ASSERT_EQ(corpus::count_for_site("Main"), 10);
  }
  // Guards the loop: with few or no points the test would pass without having cut anything of
  // interest.
  ASSERT_GT(total, 10);
  // The cuts after which the create's outcome is unknown, one for each state
  // they leave (whether the post exists, how many items the corpus holds).
  std::map<std::pair<std::size_t, int>, long> left_a_create;
  for (long k = 1; k <= total; ++k) {
    // New for each cut, with its own temporary home, so no corpus or post carries over from the
    // previous one.
    CutOffRuns r;
    ASSERT_FALSE(r.run(k)) << "no point " << k;
    SCOPED_TRACE("cut off at point " + std::to_string(k) + " of " + std::to_string(total) + " (" +
                 r.killed_in + ")");
    // Read before the settling run, which would close the create. emplace keeps the first cut
    // found for each state, so three cuts stand for the whole range.
    if (lb::ResumeSet::from_json(r.disk).pending_create("otter puns", "Main"))
      left_a_create.emplace(std::pair(r.site_posts.size(), corpus::count_for_site("Main")), k);
    expect_recorded_once(r);
  }
  // No post; the post without its items; the post with them.
  ASSERT_EQ(left_a_create.size(), 3u);
  // The run that settles a stopped run's create, cut off in its turn.
  for (const auto& [state, k] : left_a_create) {
    // The length of the settling run depends on the state it finds, so j grows until a run ends by
    // itself.
    for (long j = 1;; ++j) {
      CutOffRuns r;
      // Repeats the first cut in a new machine. This relies on runs being alike: the same k has to
      // stop at the same place as in the loop above.
      ASSERT_FALSE(r.run(k));
      // Saved now, because the next run overwrites killed_in.
      const std::string first = r.killed_in;
      if (r.run(j)) break;  // past the last point of the settling run
      SCOPED_TRACE("cut off at point " + std::to_string(k) + " (" + first +
                   "), then the next run at point " + std::to_string(j) + " (" + r.killed_in + ")");
      // The third run has to settle what two cut-off runs left behind.
      expect_recorded_once(r);
    }
  }
}

// A topic whose every item is dropped (here the model declines every
// request after the facets) is never published: it fails with the reason,
// and the batch goes on with the next topic.
TEST(ListBatchLoop, AnArticleWithNoItemIsNotPublishedAndTheBatchGoesOn) {
  testkit::TempHome home;
  list_batch_test::ListChat chat;
  TestHost t(site_with({{"wp_unfiltered_html", true},
                        {"wp_unfiltered_html_checked_at", dates::iso_utc(1'800'000'000.0)}}));
  std::vector<std::string> published;
  t.host->services.publish = [&](const std::string&, const std::string&, const std::string&,
                                 const wp_client::PublishOptions& p) {
    // The slug is noted before the answer is built, so the list shows which topics reached the
    // site and in which order.
    published.push_back(p.slug);
    wp_client::PublishedPost out;
    out.id = 100 + static_cast<std::int64_t>(published.size());
    out.link = "https://s.test/" + p.slug + "/";
    out.slug = p.slug;
    return out;
  };
  // The topic in the middle is the one declined, so the test sees both a success before the
  // failure and the batch going on after it.
  lb::Captures c = captures({"otter puns", "REFUSE puns", "ferret puns"});
  c.target = 10;
  c.content_type = "Captions (Instagram / social)";
  c.model = list_batch_test::ListChat::MODEL;
  lb::run_batch(*t.host, c);
  // The slug of the declined topic must not appear, not even as an empty post.
  EXPECT_EQ(published, (std::vector<std::string>{"otter-puns", "ferret-puns"}));
  const std::string why =
      "The model wrote no list items for this topic (its replies were empty or declined the "
      "request), so nothing was published.";
  ASSERT_EQ(t.state.failed_keywords.size(), 1u);
  EXPECT_EQ(t.state.failed_keywords[0], (std::pair<std::string, std::string>{"REFUSE puns", why}));
  EXPECT_THAT(t.rec.log, ::testing::Contains("  \xE2\x9C\x97 FAILED (REFUSE puns): " + why));
  // The failed topic counts as handled, so done and failed together reach the total of 3.
  EXPECT_THAT(t.rec.ui, ::testing::Contains("label 2 done, 1 failed, 3 total"));
}

TEST(ListBatchLoop, AFailureWithoutAMessageIsReportedInASentence) {
  TestHost t(site_with({{"wp_unfiltered_html", true},
                        {"wp_unfiltered_html_checked_at", dates::iso_utc(1'800'000'000.0)}}));
  // An open create makes the engine call find_post first, which gives the test a place to throw
  // from inside a topic.
  t.state.resume.mark_create_sent("dog puns", "Main", {"dog-puns", "Dog Puns", 1});
  t.host->services.find_post = [](auto&&...) -> std::optional<wp_client::PublishedPost> {
    throw 42;  // not a std::exception: no message of its own
  };
  lb::run_batch(*t.host, captures({"dog puns"}));
  ASSERT_EQ(t.state.failed_keywords.size(), 1u);
  // The failure guard also catches values that carry no text and puts this fixed sentence in the
  // list and in the log.
  EXPECT_EQ(t.state.failed_keywords[0].second, "An unexpected error stopped the job.");
  EXPECT_THAT(t.rec.log,
              ::testing::Contains(
                  "  \xE2\x9C\x97 FAILED (dog puns): An unexpected error stopped the job."));
}

}  // namespace
