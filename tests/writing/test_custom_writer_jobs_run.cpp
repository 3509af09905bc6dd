// The job run end to end with a fake writer and fake hooks.
#include <gtest/gtest.h>

#include <functional>

#include "support/http.h"
#include "test_env.h"
#include "writing/custom_writer_jobs.h"
#include "writing/custom_writer_seo.h"
#include "writing/languages.h"

namespace {

using namespace custom_writer;

// Runs jobs through Generator::process_job on a real job store in a temporary directory, with
// scripted lambdas in place of the model and WordPress. A test inserts a row with add(), swaps the
// lambdas it cares about, builds a Generator and processes the row. It then checks what came out:
// the JobResult or exception, the requests captured in published, the prompts in writer.calls, and
// the stored row. Hooks are set before the Generator is built, while the writer can be rescripted
// afterwards because the Generator works through the same object.
struct FakeWriter : ArticleWriter {
  std::function<GeneratedArticle(std::string_view, std::string_view)> fn;
  // Mutable because generate_article is const. The prompt and model are copied into strings, since
  // the views need not outlive the call.
  mutable std::vector<std::pair<std::string, std::string>> calls;
  // The call is recorded before fn runs, so a script that throws still counts as a call. An unset
  // fn throws std::bad_function_call; SetUp() gives it a default.
  GeneratedArticle generate_article(std::string_view prompt,
                                    std::string_view model) const override {
    calls.emplace_back(std::string(prompt), std::string(model));
    return fn(prompt, model);
  }
  // These two names end up in the row's provider and model columns when the job names no model. A
  // job with a model of its own passes that one to generate_article instead.
  std::string backend() const override { return "gemini"; }
  std::string global_model() const override { return "gemini-3-flash-preview"; }
};

struct RunFixture : ::testing::Test {
  // Declared before store because store's initializer reads dir.path(). Members are destroyed in
  // reverse order, so the store goes before its directory does.
  testkit::TempDir dir;
  JobStore store{dir.path() / "jobs.db"};
  FakeWriter writer;
  // Filled by the default wp_publish hook. A test that replaces the hook must push here itself if
  // it wants the request kept.
  std::vector<PublishRequest> published;
  GeneratorHooks hooks;

  // Some tests call this again midway to undo their own scripts. It resets just writer.fn and
  // hooks.wp_publish: other hooks, recorded calls, published requests and stored rows stay as they
  // were.
  void SetUp() override {
    writer.fn = [](std::string_view, std::string_view) {
      return GeneratedArticle{
          "Dog Training Basics",
          "<p>Intro.</p><h2>Start</h2><p>Go <a href=\"https://other.example/x\">there</a>.</p>",
          321};
    };
    hooks.wp_publish = [this](const PublishRequest& r) {
      published.push_back(r);
      return Json{{"id", 77},
                  {"link", "https://site.example/?p=77"},
                  {"slug", "dog-training"},
                  {"permalink_template", "https://site.example/%postname%/"}};
    };
  }
  // Inserts a pending job and returns its id. Keys in extra replace the defaults or add to them,
  // so add({{"word_count", 1000}}) keeps the usual topic and prompt and sets a length target.
  std::int64_t add(Json extra = Json::object()) {
    Json data = {{"job_name", "dog training basics"},
                 {"prompt", "Write about dog training."},
                 {"status", "pending"},
                 {"post_status", ""},
                 {"category_id", "5"}};
    // Copied key by key so that a default such as job_name can be overridden, which a second entry
    // in the initializer list would not do clearly.
    for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
    return store.insert_job(data);
  }
  // Reads the store afresh at each call, so it shows what is stored at that moment. It throws when
  // there is no such row.
  Json row(std::int64_t id) { return store.get_job(id).value(); }
  Json site() { return Json{{"wp_site_url", "https://site.example/"}}; }
};

TEST_F(RunFixture, PublishesAndRecordsTheJob) {
  // The keyphrase decides the slug here: "dog training" gives "dog-training", where the topic
  // would give "dog-training-basics". It also brings a meta description, which a job without a
  // keyphrase does not get.
  const auto id = add({{"focus_keyphrase", "dog training"}});
  Generator g(writer, store, hooks);
  const JobResult r = g.process_job(id, site());
  // ASSERT rather than EXPECT, because indexing an empty vector below would be undefined
  // behaviour.
  ASSERT_EQ(published.size(), 1u);
  const PublishRequest& p = published[0];
  EXPECT_EQ(p.title, "Dog Training Basics");
  // The job was stored with an empty post_status, which is sent as "draft".
  EXPECT_EQ(p.post_status, "draft");
  EXPECT_EQ(p.category_id, "5");
  EXPECT_EQ(p.slug, "dog-training");
  EXPECT_TRUE(p.featured_media.is_null());
  EXPECT_FALSE(p.meta_description.empty());
  // Without the outbound flag the model's links stay exactly as written.
  EXPECT_NE(p.content_html.find("<a href=\"https://other.example/x\">there</a>"),
            std::string::npos);
  EXPECT_EQ(r.post_id, 77);
  EXPECT_EQ(r.expected_url, "https://site.example/dog-training/");
  EXPECT_EQ(r.tokens_used, 321);
  const Json done = row(id);
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["post_id"], 77);
  EXPECT_EQ(done["provider"], "gemini");
  EXPECT_EQ(done["model"], "gemini-3-flash-preview");
  EXPECT_EQ(done["tokens_used"], 321);
}

// The site's login is checked once per run, before the first paid call: a
// refused one fails the job with the connection test's sentence, and no
// research, article, image or create is paid for.
TEST_F(RunFixture, ARefusedLoginStopsBeforeAnyPaidCall) {
  // An empty refusal means the login was accepted. articles is the number of paid calls expected
  // from the two jobs together: 0 when refused, 2 when accepted.
  struct Case {
    std::string refusal;
    std::size_t articles;
  };
  const Case cases[] = {{"WordPress rejected the request (HTTP 401): {\"code\":\"incorrect_password\"}", 0},
                        {"", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    writer.calls.clear();
    published.clear();
    // These start at zero in each pass, while writer.calls and published belong to the fixture and
    // have to be cleared by hand. The hooks below refer to these locals, so they are set again in
    // every pass.
    int checks = 0, researched = 0, images = 0;
    hooks.check_login = [&](const Json& s) {
      ++checks;
      EXPECT_EQ(s, site());
      return c.refusal;
    };
    hooks.research_hook = [&](const std::string&) {
      ++researched;
      return std::string();
    };
    hooks.image_hook = [&](const Json&, const std::string&, const std::string&,
                           const std::string& html) {
      ++images;
      return ImageOutcome{.featured_media = nullptr, .hero_url = "", .content_html = html};
    };
    // One Generator serves both jobs. That is what makes it a single run: a Generator per job
    // would check the login twice.
    Generator g(writer, store, hooks);
    const auto first = add(), second = add();
    for (const auto id : {first, second}) {
      if (c.refusal.empty()) {
        g.process_job(id, site());
        EXPECT_EQ(row(id)["status"], "completed");
      } else {
        // The second job is refused too, although the login is not checked again, so the Generator
        // must remember a refusal as well as a success.
        EXPECT_THROW(g.process_job(id, site()), LoginRefusedError);
        EXPECT_EQ(row(id)["status"], "failed");
        EXPECT_EQ(row(id)["error_msg"], c.refusal);
      }
    }
    EXPECT_EQ(checks, 1);  // once per run
    EXPECT_EQ(writer.calls.size(), c.articles);
    EXPECT_EQ(researched, static_cast<int>(c.articles));
    EXPECT_EQ(images, static_cast<int>(c.articles));
    EXPECT_EQ(published.size(), c.articles);
  }
}

TEST_F(RunFixture, TheCreateIsRecordedBeforeItIsSent) {
  const auto id = add();
  Json seen;
  // The row is read from inside the hook, at the moment the create would go out. Reading it after
  // process_job would show the completed row and prove nothing about the order.
  hooks.wp_publish = [&](const PublishRequest& r) {
    seen = row(id);  // what a run killed during the create leaves behind
    published.push_back(r);
    return Json{{"id", 5}, {"link", "https://site.example/dog-training/"}};
  };
  // A fixed clock makes the stored time exact. The half second shows that fractions survive the
  // column, and .5 has an exact double value, so plain equality works.
  Generator g(writer, store, hooks, {.clock = [] { return 1'800'000'123.5; }});
  g.process_job(id, site());
  EXPECT_EQ(seen["status"], "processing");
  EXPECT_EQ(seen["create_slug"], "dog-training-basics");
  EXPECT_EQ(seen["create_title"], "Dog Training Basics");
  EXPECT_EQ(seen["create_sent_at"], 1'800'000'123.5);
  ASSERT_EQ(published.size(), 1u);
  // The recorded slug must be the one actually sent, or the record would describe a different
  // create.
  EXPECT_EQ(published[0].slug, seen["create_slug"]);

  // A run that fails before publishing records no create.
  const auto early = add();
  // The existing Generator picks this script up because it calls through the same writer object.
  writer.fn = [](std::string_view, std::string_view) -> GeneratedArticle {
    throw WriterError("The model is down.");
  };
  EXPECT_THROW(g.process_job(early, site()), WriterError);
  // Zero is how a row reads when no create was sent.
  EXPECT_EQ(row(early)["create_sent_at"], 0);
}

TEST_F(RunFixture, HooksTermsLanguageAndTheCleanUpConditions) {
  // One job sets three things at once: the outbound flag for link clean-up, a length target it
  // will miss, and a model that replaces the writer's global one.
  const auto id = add({{"outbound_link", 1}, {"word_count", 1000}, {"model", "claude-sonnet-5"}});
  // Research is optional: when it throws, the job goes on and the terms hook receives an empty
  // research text.
  hooks.research_hook = [](const std::string&) -> std::string {
    throw std::runtime_error("search down");
  };
  hooks.terms_hook = [](const std::string&, const std::string& research) {
    EXPECT_EQ(research, "");
    return std::vector<std::string>{"positive reinforcement", "leash"};
  };
  // The empty title forces the fallback title. The body contains both terms and one external link,
  // so bolding and link clean-up have something to act on.
  writer.fn = [](std::string_view, std::string_view) {
    return GeneratedArticle{
        "",
        "<h2>Intro</h2><p>Use a leash. Use positive reinforcement. <a href=\"https://other.example/\">Read</a>.</p>",
        5};
  };
  Generator g(writer, store, hooks, {.bold_terms = true, .output_language = "fr"});
  const auto r =
      g.process_job(id, Json{{"wp_site_url", "https://site.example"}, {"language", "de"}});
  // at(0) throws if the writer was not called, where [0] would be undefined.
  const std::string& prompt = writer.calls.at(0).first;
  EXPECT_EQ(writer.calls[0].second, "claude-sonnet-5");
  const auto terms = prompt.find("\n\nSEMANTIC SEO TERMS: work the following");
  const auto lang = prompt.find("LANGUAGE REQUIREMENT");
  // Both positions must be checked before they are compared: npos is the largest size_t, so a
  // missing language clause would still satisfy the EXPECT_LT.
  ASSERT_NE(terms, std::string::npos);
  ASSERT_NE(lang, std::string::npos);
  EXPECT_LT(terms, lang);
  EXPECT_NE(prompt.find("Terms to weave in: positive reinforcement, leash."), std::string::npos);
  EXPECT_NE(prompt.find("German"), std::string::npos);  // the site's language wins
  const std::string& html = published.at(0).content_html;
  EXPECT_NE(html.find("<strong>leash</strong>"), std::string::npos);
  // With the outbound flag set the link gains nofollow; without it the first test expects the
  // model's link untouched.
  EXPECT_NE(html.find("nofollow"), std::string::npos);
  EXPECT_EQ(published[0].title.find("Generated"), std::string::npos);
  EXPECT_NE(r.warning.find("-word target."), std::string::npos);  // far below 1000 words
  // A warning is stored in error_msg even though the job did not fail, so error_msg alone does not
  // tell a failed job from a completed one.
  EXPECT_EQ(row(id)["error_msg"], r.warning);
  EXPECT_EQ(row(id)["model"], "claude-sonnet-5");
}

TEST_F(RunFixture, FormattingAndImageWarningsJoinWithOneSpace) {
  const auto id = add({{"prompt", "FORMATTING \u2014 MANDATORY: a bulleted <ul> and a <table>."}});
  // A throwing image step costs the article its images, not its publication: the text becomes a
  // warning and the job still completes.
  hooks.image_hook = [](const Json&, const std::string&, const std::string&,
                        const std::string&) -> ImageOutcome {
    throw std::runtime_error("quota used up");
  };
  // The numbered <ol> satisfies the request for a bulleted list, so the table is the one thing
  // reported missing.
  writer.fn = [](std::string_view, std::string_view) {
    return GeneratedArticle{"Dog Training Basics", "<p>x</p><ol><li>a</li></ol>", 1};
  };
  Generator g(writer, store, hooks);
  const auto r = g.process_job(id, site());
  EXPECT_EQ(
      r.warning,
      "The article is missing a table that the formatting options requested \u2014 the model wrote flat prose. "
      "Try re-running or a larger model. Image generation failed: quota used up");
  EXPECT_EQ(row(id)["status"], "completed");
  // Published without images, with the cleaned body, and without a keyphrase no meta description.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(published[0].featured_media.is_null());
  EXPECT_EQ(published[0].hero_url, "");
  EXPECT_NE(published[0].content_html.find("<ol><li>a</li></ol>"), std::string::npos);
  EXPECT_EQ(published[0].meta_description, "");

  // An image step that fails with no message of its own still says so.
  hooks.image_hook = [](const Json&, const std::string&, const std::string&,
                        const std::string&) -> ImageOutcome { throw 42; };
  // This body has neither list nor table, but the default prompt asks for no formatting, so the
  // image warning stands alone.
  writer.fn = [](std::string_view, std::string_view) {
    return GeneratedArticle{"Dog Training Basics", "<p>x</p>", 1};
  };
  // 42 is not a std::exception and has no what(), hence the fixed words "unknown error".
  EXPECT_EQ(Generator(writer, store, hooks).process_job(add(), site()).warning,
            "Image generation failed: unknown error");
}

// Builds a body with an exact word count: words(3) is "w w w", and zero or less gives an empty
// string.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i ? " w" : "w";
  return out;
}

TEST_F(RunFixture, QualityWarnings) {
  const std::string length_tail =
      "-word target. The model (especially a small/'lite' one) may have ignored the length; try a larger model or "
      "re-run.";
  const std::string formatting_tail =
      " that the formatting options requested \u2014 the model wrote flat prose. Try re-running or a larger model.";
  // The length rows pin the limit at four fifths of the target, rounded down. For 1000 words it is
  // 800, so 799 warns and 800 passes; for 1001 it is 800.8, and 800 still passes. A target of 0
  // turns the check off.
  struct Case {
    const char* name;
    Json job;
    // In the last row the item numbers count as words: "1. Sit. 2. Stay. 3. Roll." makes six. Its
    // three items against the topic's 10 also bring the list warning, which comes first.
    std::string body;
    // The complete expected text; empty means no warning at all.
    std::string warning;
  } cases[] = {
      {"799 of 1000 words",
       {{"word_count", 1000}},
       "<p>" + words(799) + "</p>",
       "Article is ~799 words, below the 1000" + length_tail},
      {"800 of 1000 words", {{"word_count", 1000}}, "<p>" + words(800) + "</p>", ""},
      {"800 of 1001 words", {{"word_count", 1001}}, "<p>" + words(800) + "</p>", ""},
      {"no target", {{"word_count", 0}}, "<p>w</p>", ""},
      {"a list and a table wanted, neither written",
       {{"prompt", "FORMATTING \u2014 MANDATORY: use a bulleted <ul> list and a <table>."}},
       "<p>Flat prose.</p>",
       "The article is missing a bulleted list and a table" + formatting_tail},
      {"formatting asked outside the mandatory clause",
       {{"prompt", "Use a bulleted <ul> and a <table>."}},
       "<p>Flat prose.</p>",
       ""},
      {"stopped short, then too short",
       {{"job_name", "10 dog tricks"}, {"word_count", 1000}},
       "<p>1. Sit.</p><p>2. Stay.</p><p>3. Roll.</p>",
       "The article contains about 3 numbered items but the topic asks for 10. Raise Max Tokens in Custom Writer "
       "\u2192 Settings (long lists need ~150\u2013200 tokens per item) and regenerate. Article is ~6 words, below "
       "the 1000" +
           length_tail},
  };
  for (const auto& c : cases) {
    // The lambda captures its own copy of the body, so the script does not depend on the loop's
    // table.
    const std::string body = c.body;
    writer.fn = [body](auto, auto) { return GeneratedArticle{"Dog Training Basics", body, 1}; };
    const auto id = add(c.job);
    const auto r = Generator(writer, store, hooks).process_job(id, site());
    EXPECT_EQ(r.warning, c.warning) << c.name;
    EXPECT_EQ(row(id)["error_msg"], c.warning) << c.name;
  }
}

TEST_F(RunFixture, TitleChoice) {
  struct Case {
    const char* raw;
    // Expected titles go through clean_title, so the test checks which title is chosen, not how it
    // is tidied. An empty title, a "Generated Article" placeholder and one without the topic's
    // words all give way to the topic; a longer title that keeps those words stands.
    std::string title;
  } cases[] = {
      {"", clean_title("dog training basics")},
      {"Generated Article 1", clean_title("dog training basics")},
      {"Dog Training Basics for Busy Owners", clean_title("Dog Training Basics for Busy Owners")},
      {"Ten Tips for Happy Cats", clean_title("dog training basics")},  // drops the topic's words
  };
  for (const auto& c : cases) {
    // Cleared so that index 0 below is this pass's request.
    published.clear();
    const std::string raw = c.raw;
    writer.fn = [raw](auto, auto) { return GeneratedArticle{raw, "<p>Body.</p>", 1}; };
    const auto r = Generator(writer, store, hooks).process_job(add(), site());
    EXPECT_EQ(r.title, c.title) << c.raw;
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].title, c.title) << c.raw;
  }
}

TEST_F(RunFixture, LanguageAndTermsClauses) {
  struct Case {
    const char* site_language;  // nullptr: no site profile at all
    const char* output_language;
    // What the terms hook returns. The default body contains no "leash", so even the row with a
    // term expects no bold text.
    std::vector<std::string> terms;
    const char* code;  // the language clause expected at the end of the prompt
    bool terms_clause;
  } cases[] = {
      {"de", "fr", {}, "de", false},
      {"xx", "fr", {}, "fr", false},  // an unknown site language falls back to the Generator's
      {"xx", "zz", {}, "en", false},  // neither known: English, no clause
      {nullptr, "", {"leash"}, "en", true},
  };
  for (const auto& c : cases) {
    writer.calls.clear();
    published.clear();
    const auto terms = c.terms;
    hooks.terms_hook = [terms](const std::string&, const std::string&) { return terms; };
    // A null value stands for no profile, which differs from a profile without a language. The
    // ternary also keeps a null pointer from being turned into a JSON string.
    Json site_cfg = c.site_language ? Json{{"language", c.site_language}} : Json();
    Generator(writer, store, hooks, {.bold_terms = true, .output_language = c.output_language})
        .process_job(add(), site_cfg);
    const std::string& prompt = writer.calls.at(0).first;
    // Empty for "en", so the checks below expect no language clause at all for English.
    const std::string clause = languages::language_instruction(c.code);
    EXPECT_EQ(prompt.find("LANGUAGE REQUIREMENT") != std::string::npos, !clause.empty()) << c.code;
    // Tests that the prompt ends with the clause. The size check comes first because the
    // subtraction is unsigned and would wrap for a shorter prompt, making compare throw. An empty
    // clause passes trivially.
    EXPECT_TRUE(prompt.size() >= clause.size() &&
                prompt.compare(prompt.size() - clause.size(), clause.size(), clause) == 0)
        << c.code;
    EXPECT_EQ(prompt.find("SEMANTIC SEO TERMS") != std::string::npos, c.terms_clause) << c.code;
    // An empty term list bolds nothing, even with bolding on.
    EXPECT_EQ(published.at(0).content_html.find("<strong>") != std::string::npos, false) << c.code;
    EXPECT_TRUE(published[0].site_cfg == site_cfg);  // the hooks get the profile unchanged
  }
}

TEST_F(RunFixture, OnlyTheMandatoryClauseSaysWhatIsWanted) {
  // A lists-only prompt whose other clauses mention <table> asks for no table.
  const auto id =
      add({{"prompt",
            "Intro rules.\n\nFORMATTING \u2014 MANDATORY: this article MUST include at least ONE "
            "bulleted <ul>/<li> list.\n\nA comparison belongs in a real HTML <table>."}});
  // The body has the list but no table, so a warning would appear if the <table> mentioned after
  // the mandatory clause were counted.
  writer.fn = [](std::string_view, std::string_view) {
    return GeneratedArticle{"Dog Training Basics", "<p>x</p><ul><li>a</li></ul>", 1};
  };
  EXPECT_EQ(Generator(writer, store, hooks).process_job(id, site()).warning, "");
}

TEST_F(RunFixture, EveryWayOutLeavesAHandledState) {
  struct Case {
    const char* name;
    // Takes the fixture as an argument, so the table's lambdas need no captures and run after
    // SetUp() has restored the defaults.
    std::function<void(RunFixture&)> arrange;
    // The daily cap is the one way out that leaves the row pending; the other rows end as failed.
    const char* status;
    const char* message;
    const char* caught;  // "cap", "writer", "transport"
  } cases[] = {
      {"daily cap",
       [](RunFixture& f) {
         // The return type is spelled out because a body that just throws would be deduced as
         // void, which does not fit writer.fn.
         f.writer.fn = [](auto, auto) -> GeneratedArticle {
           throw DailyCapError("Daily Gemini limit reached.");
         };
       },
       "pending", "Daily Gemini limit reached.", "cap"},
      {"writer error",
       [](RunFixture& f) {
         f.writer.fn = [](auto, auto) -> GeneratedArticle {
           throw WriterError("OpenAI API key is not configured.");
         };
       },
       "failed", "OpenAI API key is not configured.", "writer"},
      {"connection failure",
       [](RunFixture& f) {
         f.writer.fn = [](auto, auto) -> GeneratedArticle {
           throw http::TransportError(http::FailureKind::ConnectionError,
                                      "ConnectionError: refused");
         };
       },
       "failed", "ConnectionError: refused", "transport"},
      {"publish fails",
       [](RunFixture& f) {
         // A plain runtime_error from publishing reaches the caller as a WriterError with the same
         // message, whereas a TransportError from the writer keeps its own type.
         f.hooks.wp_publish = [](const PublishRequest&) -> Json {
           throw std::runtime_error("WordPress said no.");
         };
       },
       "failed", "WordPress said no.", "writer"},
      {"publish returns no post",
       [](RunFixture& f) {
         // An answer that is not a post object fails the job even though the hook itself did not
         // throw.
         f.hooks.wp_publish = [](const PublishRequest&) { return Json::array(); };
       },
       "failed", "Publishing returned no post.", "writer"},
      {"publish throws something odd",
       [](RunFixture& f) { f.hooks.wp_publish = [](const PublishRequest&) -> Json { throw 42; }; },
       "failed", "Publishing failed.", "writer"},
      {"a step throws something odd",
       [](RunFixture& f) { f.writer.fn = [](auto, auto) -> GeneratedArticle { throw 42; }; },
       "failed", "An unexpected error stopped the job.", "other"},
  };
  for (auto& c : cases) {
    // Undoes the previous row's script before the next is arranged; otherwise a throwing writer
    // would hide the publish cases.
    SetUp();
    c.arrange(*this);
    const auto id = add();
    Generator g(writer, store, hooks);
    std::string caught = "none";
    // The cap is caught ahead of WriterError so that it would be told apart even if it were a kind
    // of WriterError. "none" survives if nothing was thrown.
    try {
      g.process_job(id, site());
    } catch (const DailyCapError&) {
      caught = "cap";
    } catch (const WriterError&) {
      caught = "writer";
    } catch (const http::TransportError&) {
      caught = "transport";
    } catch (...) {
      caught = "other";
    }
    EXPECT_EQ(caught, c.caught) << c.name;
    EXPECT_EQ(row(id)["status"], c.status) << c.name;
    EXPECT_EQ(row(id)["error_msg"], c.message) << c.name;
  }
  // A job stopped by the daily cap runs again from the start later.
  SetUp();
  const auto capped = add();
  writer.fn = [](auto, auto) -> GeneratedArticle {
    throw DailyCapError("Daily Gemini limit reached.");
  };
  EXPECT_THROW(Generator(writer, store, hooks).process_job(capped, site()), DailyCapError);
  // Restores the working writer, so the same row can now run to completion.
  SetUp();
  EXPECT_EQ(Generator(writer, store, hooks).process_job(capped, site()).post_id, 77);
  EXPECT_EQ(row(capped)["status"], "completed");
  // Success wipes the cap message left by the first attempt.
  EXPECT_EQ(row(capped)["error_msg"], "");

  Generator g(writer, store, hooks);
  // This test stores eight rows, so id 4242 does not exist. A try block is used because the
  // message is checked too, and ADD_FAILURE catches the case where nothing is thrown.
  try {
    g.process_job(4242, site());
    ADD_FAILURE();
  } catch (const WriterError& e) {
    EXPECT_EQ(std::string(e.what()), "Job 4242 not found.");
  }
}

TEST_F(RunFixture, RegroupingFollowsTheStoredPromptAndSlugRules) {
  std::string list = "<p>Intro.</p>";
  for (int i = 1; i <= 12; ++i) {
    // A heading goes in before items 1 and 7, giving two sections of six items.
    if (i == 1 || i == 7) list += i == 1 ? "<h2>Small Gardens</h2>" : "<h2>Big Gardens</h2>";
    list += "<p>" + std::to_string(i) + ". Idea number " + std::to_string(i) + " for a garden.</p>";
  }
  writer.fn = [&](auto, auto) { return GeneratedArticle{"12 Garden Ideas", list, 1}; };
  const auto grouped = add(
      {{"job_name", "12 garden ideas"}, {"prompt", "Each section must contain about 4 items."}});
  // The same article with a figure of 1 in the prompt: here no regrouping is expected.
  const auto flat = add(
      {{"job_name", "12 garden ideas"}, {"prompt", "Each section must contain about 1 items."}});
  Generator(writer, store, hooks, {.keyphrase_slug = false}).process_job(grouped, site());
  Generator(writer, store, hooks, {.keyphrase_slug = false}).process_job(flat, site());
  // Topic, article and options are the same for both jobs, so the difference can come just from
  // the section size in the stored prompt. published is not cleared in this test, so the indexes
  // follow the order of the runs.
  EXPECT_NE(published[0].content_html, published[1].content_html);
  EXPECT_NE(published[0].content_html.find("(cont.)"),
            std::string::npos);  // 12 items at about 4 a section
  EXPECT_EQ(published[1].content_html.find("(cont.)"), std::string::npos);
  EXPECT_EQ(published[0].slug, "12-garden-ideas");  // slugify of the topic
  const auto urdu = add({{"job_name", "12 garden ideas"}});
  Generator(writer, store, hooks, {.keyphrase_slug = false, .output_language = "ur"})
      .process_job(urdu, site());
  // Computed with the language given as output_language, so this checks that the option reaches
  // the slug rule, not the slug's exact text.
  EXPECT_EQ(published[2].slug, smart_slug("12 garden ideas", {.lang = "ur"}));
}

TEST_F(RunFixture, ExpectedAddress) {
  // The address comes from WordPress's answer: its link, or for a "?p=" link
  // the permalink template filled with the slug WordPress gave (unique, "-2"
  // when taken; the generated slug for a draft saved without one), never the
  // slug that was sent.
  const Json tmpl = "https://site.example/%postname%/";
  struct Case {
    Json answer;
    const char* site;
    // A link that is not in "?p=" form is expected back unchanged, even "?page_id=9" or one whose
    // slug differs from the answer's slug. A missing or empty link gives an empty address.
    const char* expected;
  } cases[] = {
      {{{"link", "https://site.example/?p=77"},
        {"slug", "dog-training-basics-2"},
        {"generated_slug", "title-words"},
        {"permalink_template", tmpl}},
       "https://site.example/",
       "https://site.example/dog-training-basics-2/"},
      {{{"link", "https://site.example/?p=77"},
        {"slug", ""},
        {"generated_slug", "title-words-2"},
        {"permalink_template", tmpl}},
       "https://site.example/",
       "https://site.example/title-words-2/"},
      {{{"link", "https://site.example/?p=77"}, {"slug", "dog-training-basics-3"}},
       "https://site.example//",
       "https://site.example/dog-training-basics-3/"},
      {{{"link", "https://site.example/?p=77"},
        {"generated_slug", "x-2"},
        {"permalink_template", "https://site.example/blog/%postname%/"}},
       "https://site.example",
       "https://site.example/blog/x-2/"},
      {{{"link", "https://site.example/live-post/"}, {"slug", "other"}},
       "https://site.example",
       "https://site.example/live-post/"},
      {{{"link", "https://site.example/?page_id=9"}},
       "https://site.example",
       "https://site.example/?page_id=9"},
      {{{"link", "https://site.example/?p=77"}, {"slug", "s"}}, "", "https://site.example/?p=77"},
      {{{"link", ""}}, "https://site.example", ""},
      {Json::object(), "", ""}};
  for (const auto& c : cases) {
    published.clear();
    Json answer = c.answer;
    // Added to a copy here so that the table lists just the fields that affect the address.
    answer["id"] = 1;
    hooks.wp_publish = [answer](const PublishRequest&) { return answer; };
    const auto id = add();
    const auto r = Generator(writer, store, hooks, {.keyphrase_slug = false})
                       .process_job(id, Json{{"wp_site_url", c.site}});
    EXPECT_EQ(r.expected_url, c.expected) << c.answer.dump();
  }
}

}  // namespace
