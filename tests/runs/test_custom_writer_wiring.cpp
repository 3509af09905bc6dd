// A run's generator and hooks from the section's options: which hooks exist,
// the counts as stored, the model's term list as read, and the research and
// terms hooks without a search key. The text model is a scripted fake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_server.h"
#include "research/seo_terms.h"
#include "runs/custom_writer_wiring.h"
#include "runs/list_research.h"
#include "support/http.h"
#include "support/settings_keys.h"
#include "test_env.h"
#include "writing/custom_writer_jobs.h"

namespace {
using custom_writer::WiringEnv;

// Builds the Custom Writer's generator and its research, terms and image hooks from a config,
// calls them, and checks the results, the log lines and how often each outside service was used.
// Wiring holds the config, the log and the scripted model reply, and its env() hands out a
// provider factory that counts its calls, so a count of 0 shows that no text model was created.
// SearchWiring adds local servers for the search and the competitor pages. The environments point
// back into the object that made them, so that object has to outlive each hook built from it.
class ScriptedWriter : public custom_writer::ArticleWriter {
 public:
  explicit ScriptedWriter(custom_writer::GeneratedArticle reply, bool fail = false)
      : reply_(std::move(reply)), fail_(fail) {}
  custom_writer::GeneratedArticle generate_article(std::string_view prompt,
                                                   std::string_view) const override {
    // Stored before the throw, so a failing call leaves its prompt behind as well.
    last_prompt = std::string(prompt);
    // The terms test expects this text inside the log line about the failed extraction.
    if (fail_) throw custom_writer::DailyCapError("Daily cap reached for gemini-2.5-pro.");
    return reply_;
  }
  std::string backend() const override { return "openai"; }
  std::string global_model() const override { return "gpt-test"; }
  // Mutable because generate_article is const in the interface.
  mutable std::string last_prompt;

 private:
  custom_writer::GeneratedArticle reply_;
  bool fail_;
};

// Shared state of one test. Its lambdas capture this object's address, so it must not be copied or
// moved once env() or log() has been called.
struct Wiring {
  config_manager::Config cfg;
  std::vector<std::string> lines;
  custom_writer::GeneratedArticle reply;
  // Read each time a provider is made, not when env() is called, so a test can switch a hook it
  // has already built to failing.
  bool fail = false;
  int providers = 0;
  WiringEnv env() {
    // Passes the address of cfg, so the environment sees settings changed after this call.
    return {.cfg = &cfg, .make_provider = [this] {
              ++providers;
              return std::make_unique<ScriptedWriter>(reply, fail);
            }};
  }
  LogCallback log() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

TEST(CustomWriterWiring, ModelTermListIsReadAsTheUserExpects) {
  // The tag and the "1. " and "- " marks go, commas, semicolons and line ends separate, and quotes
  // are dropped. "Seed starting" and "seed starting" both stay because they differ in case.
  // Leading digits are taken for a list mark, which turns "3D printing" into "D printing". The
  // entry of six words and the one of 41 characters do not come back.
  const std::string raw =
      "<p>1. Seed starting, soil pH; \"Raised beds\"\n- Companion planting, 3D printing, "
      "seed starting, a b c d e f, " +
      std::string(41, 'x') + "</p>";
  const auto parse = [](std::string_view reply, std::size_t want) {
    return seo_terms::parse_reply(reply, custom_writer::TERM_REPLY_RULES, want);
  };
  EXPECT_EQ(parse(raw, 15),
            (std::vector<std::string>{"Seed starting", "soil pH", "Raised beds",
                                      "Companion planting", "D printing", "seed starting"}));
  // The second argument is a ceiling: four terms are offered and the first two are kept.
  EXPECT_EQ(parse("a, b, c, d", 2), (std::vector<std::string>{"a", "b"}));
  // A tag runs from "<" to the next ">", an empty one too; only the digits 0
  // to 9 are list marks.
  EXPECT_EQ(parse("crate<>training, \u0663 puppies, 7) treats", 15),
            (std::vector<std::string>{"crate training", "\u0663 puppies", "treats"}));
}

// The count both tools read from the Custom Writer's options: one error, one
// sentence naming the key, in either tool.
TEST(CustomWriterWiring, ATermCountThatIsNoNumberIsTheSameSettingErrorInBothTools) {
  Wiring w;
  w.cfg.set("custom_writer", {{"seo_terms_enabled", true}, {"seo_terms_count", "lots"}});
  std::string article, list;
  try {
    // The bad count is reported while the hook is being built; the hook itself is never called.
    custom_writer::terms_hook(w.env());
  } catch (const settings_keys::SettingError& e) {
    article = e.what();
  }
  // The chat fails the test if it is reached, since the count has to be refused before a model
  // call is paid for.
  const list_research::Context ctx{.chat = [](auto&&...) -> std::string {
    ADD_FAILURE() << "no model call with a bad count";
    return "";
  }};
  try {
    list_research::seo_terms(settings_keys::options(w.cfg), "cats", std::nullopt, "k", "m", ctx);
  } catch (const settings_keys::SettingError& e) {
    list = e.what();
  }
  // Checked first because two empty strings would also be equal, and the comparison below would
  // then pass without any error having been thrown.
  EXPECT_THAT(article, ::testing::HasSubstr("seo_terms_count"));
  EXPECT_EQ(article, list);
}

TEST(CustomWriterWiring, HooksFollowTheSwitchesAndTheModelPathWorksWithoutAKey) {
  Wiring w;
  // The process id in the name keeps test processes that run at the same time out of each other's
  // database.
  custom_writer::JobStore store(std::filesystem::temp_directory_path() /
                                ("h24_wiring_" + std::to_string(::getpid()) + ".db"));
  {
    auto run = custom_writer::make_generator(w.env(), store, w.log());
    EXPECT_TRUE(run.generator);
    // The provider is made together with the generator, before any job runs.
    EXPECT_EQ(w.providers, 1);
  }
  w.cfg.set("custom_writer",
            {{"research_enabled", true}, {"seo_terms_enabled", true}, {"seo_terms_count", 100}});
  // Research without a key: no search, one line, empty text.
  auto research = custom_writer::research_hook(w.env(), w.log());
  EXPECT_EQ(research("tomatoes"), "");
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_THAT(w.lines[0], ::testing::HasSubstr("no Serper API key"));

  // Terms without a key: straight to the model, count clamped to 40.
  w.lines.clear();
  w.reply.content = "Soil pH, Raised beds";
  // This hook is used twice, first with a model that answers and then with one that throws.
  auto terms = custom_writer::terms_hook(w.env(), w.log());
  EXPECT_EQ(terms("tomatoes", ""), (std::vector<std::string>{"Soil pH", "Raised beds"}));
  EXPECT_EQ(w.lines, (std::vector<std::string>{"  Extracting SEO terms for: tomatoes",
                                               "  2 SEO terms extracted (model)."}));

  // A failing model call: one line, no terms.
  w.lines.clear();
  // The hook built above picks this up, because it asks the factory for a provider on each call.
  w.fail = true;
  EXPECT_TRUE(terms("tomatoes", "").empty());
  EXPECT_EQ(w.lines.back(), "  No usable SEO terms returned.");
  EXPECT_EQ(w.lines[1],
            "  SEO term extraction failed (Daily cap reached for gemini-2.5-pro.); continuing "
            "without.");
  std::filesystem::remove(std::filesystem::temp_directory_path() /
                          ("h24_wiring_" + std::to_string(::getpid()) + ".db"));
}

}  // namespace

namespace {

// Returns an empty string when the file cannot be opened, which is why the caller asserts that the
// result has content before using it.
std::string tiny_jpeg() {
  std::ifstream in(std::string(TORVANE_SOURCE_DIR) + "/tests/publishing/data/wp/tiny.jpg",
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stored count and source decide how many pictures of which kind the
// hook makes; what the image services return reaches the job unchanged.
TEST(CustomWriterWiring, TheImageHookFollowsTheStoredCountAndSource) {
  const std::string jpg = tiny_jpeg();
  ASSERT_FALSE(jpg.empty());
  // Three headings, as many as the largest picture count in the table.
  const std::string html =
      "<p>Intro.</p><h2>Choosing a Crate</h2><p>Wire or plastic.</p><h2>Feeding Inside the "
      "Crate</h2><p>Meals help.</p><h2>Crate Size for Puppies</h2><p>Room to turn.</p>";
  struct Case {
    Json count;
    Json mode;
    bool photos;
    std::size_t pictures;
  };
  // A count of 0 or none at all still makes one picture, and "2" as text counts as 2. The source
  // is compared after trimming but with its case, so "real_photos " searches for photos while
  // "Real_Photos" falls back to generated images.
  const Case cases[] = {
      {0, "ai", false, 1},         {nullptr, nullptr, false, 1}, {3, "", false, 3},
      {"2", "ai", false, 2},       {1, "real_photos ", true, 1}, {1, "Real_Photos", false, 1},
      {2, "real_photos", true, 2},
  };
  for (const Case& c : cases) {
    Wiring w;
    Json cw = {{"images_enabled", true}, {"ai_written_image_prompts", false}};
    // A null case leaves the key out, so it tests the default and not a stored null.
    if (!c.count.is_null()) cw["image_count"] = c.count;
    if (!c.mode.is_null()) cw["image_source_mode"] = c.mode;
    w.cfg.assign({{"image_provider", "omniroute"},
                  {"ai_written_image_prompts", false},
                  {"serper_api_key", "serper-key"},
                  {"custom_writer", cw}});
    // Locked by each counting lambda below, so the counts hold when the hook calls them from more
    // than one thread.
    std::mutex mu;
    std::size_t generated = 0, searched = 0;
    std::vector<std::string> upload_sites;
    WiringEnv env = w.env();
    env.image_hooks.generate = [&](const config_manager::Config&, std::string_view,
                                   const image_provider::GenerateOptions&) {
      std::lock_guard lock(mu);
      ++generated;
      return jpg;
    };
    // Waits between attempts return at once and cost the test no time.
    env.image_hooks.sleep = [](double) {};
    // One lambda serves both the generated and the photo path, so upload_sites counts the pictures
    // whichever path made them. The first upload gets id 101, since its site is pushed before the
    // size is read.
    auto upload = [&](const custom_writer::MediaUpload& u) {
      std::lock_guard lock(mu);
      upload_sites.push_back(u.site_url);
      const std::int64_t id = 100 + static_cast<std::int64_t>(upload_sites.size());
      return wp_client::UploadedMedia{id, "https://blog.example/m/" + std::to_string(id) + ".jpg"};
    };
    env.image_hooks.upload = upload;
    env.photo_hooks.upload = upload;
    // Each search gives a single hit on a host of its own, photos1, photos2 and so on, so no two
    // searches offer the same picture.
    env.photo_hooks.search = [&](std::string_view, std::string_view,
                                 const real_image_search::SearchOptions&) {
      std::lock_guard lock(mu);
      ++searched;
      const std::string n = std::to_string(searched);
      return std::vector<real_image_search::ImageSearchHit>{
          {"Crate " + n, "https://photos" + n + ".example/crate.jpg", 1600, 1200, "",
           "photos" + n + ".example", "https://photos" + n + ".example/page"}};
    };
    env.photo_hooks.download = [&](std::string_view, const real_image_search::DownloadOptions&) {
      return std::optional<real_image_search::DownloadedImage>({jpg, "image/jpeg"});
    };
    const auto hook = custom_writer::default_image_hook(env, w.log());
    const custom_writer::ImageOutcome out =
        hook({{"wp_site_url", "https://blog.example"}, {"wp_username", "ed"}},
             "Crate Training a Puppy", "crate training a puppy", html);
    const std::string label = c.count.dump() + " " + c.mode.dump();
    // The chosen path must run once per picture, and the check below wants the other path not to
    // run at all.
    EXPECT_EQ(c.photos ? searched : generated, c.pictures) << label;
    EXPECT_EQ(c.photos ? generated : searched, 0u) << label;
    EXPECT_EQ(upload_sites.size(), c.pictures) << label;
    for (const auto& s : upload_sites) EXPECT_EQ(s, "https://blog.example") << label;
    EXPECT_EQ(out.featured_media.is_number_integer(), true) << label;
    EXPECT_EQ(out.hero_url.rfind("https://blog.example/m/", 0), 0u) << label;
    // Placing pictures in the article must leave its headings in place.
    EXPECT_EQ(out.content_html.find("<h2>Choosing a Crate</h2>") != std::string::npos, true);
  }
  // A count that is not a whole number stops the wiring.
  Wiring w;
  w.cfg.assign({{"custom_writer", {{"images_enabled", true}, {"image_count", "lots"}}}});
  // The bad count throws while the hook is built, before any image service is asked.
  EXPECT_THROW(custom_writer::default_image_hook(w.env()), settings_keys::SettingError);
}

}  // namespace

namespace {

// A fake search service and competitor pages on loopback, with a private
// search cache: the research and terms hooks' network paths.
struct SearchWiring : Wiring {
  testkit::FakeServer serper, pages;
  testkit::TempDir cache;
  testkit::FakeTime time;
  // Paths that answer with a page; the handler looks here on each request, so a test can shrink
  // the set after construction.
  std::set<std::string> readable = {"/p1", "/p2", "/p3"};

  SearchWiring() {
    const std::string base = pages.base_url();
    Json organic = Json::array();
    // The search results link to the local page server, so following them stays on this machine.
    for (const char* p : {"/p1", "/p2", "/p3"})
      organic.push_back({{"title", std::string("Crate training guide ") + p},
                         {"link", base + p},
                         {"snippet", "How to crate train a puppy."}});
    serper.on(
        "POST", "/search",
        {testkit::Reply::json(
            {{"organic", organic},
             {"peopleAlsoAsk", Json::array({{{"question", "How long does crate training take?"}}})},
             {"relatedSearches", Json::array({{{"query", "crate training at night"}}})}})});
    pages.on_prefix("GET", "/", [this](const testkit::RecordedRequest& r) {
      if (!readable.count(r.path)) return testkit::Reply::text("gone", 404);
      std::string html = "<html><body><article><h2>Crate training " + r.path + "</h2><p>";
      const char* words[] = {"crate", "treats", "leash", "patience", "reward", "den", "whining"};
      // Steps of 3 through 7 words visit each word before repeating. With a path of length 3 the
      // indexes run 3, 6, 2, 5, 1, 4, 0, so the text starts "patience puppy whining puppy". The
      // three paths have the same length, so the pages differ only in their heading.
      for (int i = 0; i < 80; ++i)
        html += std::string(words[(i * 3 + r.path.size()) % 7]) + " puppy ";
      return testkit::Reply::text(html + "</p></article></body></html>", 200, "text/html");
    });
  }
  WiringEnv search_env() {
    WiringEnv e = env();
    const int port = pages.port();
    // Both search addresses lead to the same fake server under different paths, so a count per
    // path tells which service was asked. The page policy admits only the page server's own port
    // on loopback, and the fake clock and sleeper avoid real waiting.
    e.services = {
        .serper_url = serper.base_url() + "/search",
        .scrapeowl_url = serper.base_url() + "/scrapeowl",
        .page_policy =
            [port](const http::Destination& d) { return d.ip == "127.0.0.1" && d.port == port; },
        .page_timeout = 5,
        .cache_dir = cache.path(),
        .clock = time.clock(),
        .sleeper = time.sleeper()};
    return e;
  }
  // Matches the whole line, including its two leading blanks.
  bool logged(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST(CustomWriterWiring, ResearchWithAKeyAlwaysSearchesSerperAndFeedsThePrompt) {
  for (const char* provider : {"serper", "scrapeowl"}) {
    SearchWiring w;
    // The blanks around the key are deliberate: the header checked below must carry it trimmed.
    // With "scrapeowl" as provider and its key set, the search must still go to Serper.
    w.cfg.assign({{"serper_api_key", "  serper-key "},
                  {"serp_provider", provider},
                  {"scrapeowl_api_key", "owl-key"},
                  {"custom_writer", {{"research_headings", false}}}});
    const std::string text =
        custom_writer::research_hook(w.search_env(), w.log())("crate training");
    EXPECT_FALSE(text.empty()) << provider;
    EXPECT_NE(text.find("How long does crate training take?"), std::string::npos) << text;
    ASSERT_EQ(w.serper.count("/search"), 1u) << provider;
    EXPECT_EQ(w.serper.requests("/search")[0].header("X-API-KEY"), "serper-key");
    EXPECT_EQ(w.serper.count("/scrapeowl"), 0u) << provider;
    EXPECT_TRUE(w.logged("  Researching SERP for: crate training")) << provider;
    EXPECT_TRUE(w.logged("  SERP research added to the prompt.")) << provider;
    EXPECT_EQ(w.providers, 0);
  }
}

TEST(CustomWriterWiring, DeepTermsComeFromCompetitorPagesWithTheModelAsFallBack) {
  {
    SearchWiring w;
    w.cfg.assign({{"serper_api_key", "serper-key"},
                  {"custom_writer", {{"seo_terms_count", 8}, {"seo_terms_deep", true}}}});
    // Both hooks take the same environment and with it the same cache directory, which is what
    // lets one search serve both.
    const WiringEnv env = w.search_env();
    // The research hook's search answers the terms hook's from the cache.
    custom_writer::research_hook(env, w.log())("crate training");
    const auto terms = custom_writer::terms_hook(env, w.log())("crate training", "");
    EXPECT_FALSE(terms.empty());
    EXPECT_LE(terms.size(), 8u);
    EXPECT_EQ(w.serper.count("/search"), 1u);
    EXPECT_EQ(w.providers, 0);  // no model call
    EXPECT_TRUE(w.logged("  " + std::to_string(terms.size()) +
                         " SEO terms from 3 competitor pages (TF-IDF, free)."))
        << ::testing::PrintToString(w.lines);
  }
  {
    SearchWiring w;
    // Two of the three result pages now answer 404, too few for terms taken from pages, so the
    // model is asked instead.
    w.readable = {"/p2"};
    w.reply.content = "crate size, chew toys";
    // No seo_terms_deep is stored, yet the pages are tried first, so deep terms are on by default.
    w.cfg.assign({{"serper_api_key", "serper-key"}, {"custom_writer", Json::object()}});
    const auto terms = custom_writer::terms_hook(w.search_env(), w.log())("crate training", "");
    EXPECT_EQ(terms, (std::vector<std::string>{"crate size", "chew toys"}));
    EXPECT_TRUE(w.logged("  Too few pages readable; using model-based terms."));
    EXPECT_TRUE(w.logged("  2 SEO terms extracted (model)."));
    EXPECT_EQ(w.providers, 1);
  }
  {
    // Deep terms off: the model writes them, with no search at all.
    SearchWiring w;
    w.reply.content = "crate size";
    w.cfg.assign(
        {{"serper_api_key", "serper-key"}, {"custom_writer", {{"seo_terms_deep", false}}}});
    EXPECT_EQ(custom_writer::terms_hook(w.search_env(), w.log())("crate training", ""),
              std::vector<std::string>{"crate size"});
    EXPECT_EQ(w.serper.count("/search"), 0u);
  }
}

}  // namespace
