#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_server.h"
#include "image_test_support.h"
#include "images/cf_image_client.h"
#include "images/custom_writer_images.h"
#include "support/regex.h"

using config_manager::Config;

namespace {

const std::string REFUSED_SENTENCE =
    "The Cloudflare Worker failed for this image, so no more images are made. Last answer, "
    "Worker 1: The Cloudflare Worker refused the secret (HTTP 401). Check the Worker secret in "
    "Settings.";
const std::string FAILED_SENTENCE =
    "The Cloudflare Worker failed for this image, so no more images are made. Last answer, "
    "Worker 1: Cloudflare Worker kept returning transient errors.";

// Records every generation, upload, sleep and log line; `answer` decides what
// each generation call does (by prompt and by the call's number for that prompt).
struct Fakes {
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<double> sleeps;
  std::vector<std::string> prompts;  // generation calls, in order
  std::map<std::string, int> calls_per_prompt;
  struct Up {
    std::string filename, content_type, alt;
  };
  std::vector<Up> uploads;
  std::vector<std::pair<std::string, bool>> ratios;  // aspect ratio, featured flag
  std::int64_t next_id = 100;
  // "ok", "fail" or "quota" for the n-th call (from 1) of a prompt.
  std::function<std::string(const std::string& prompt, int n)> answer = [](auto&, int) {
    return std::string("ok");
  };
  std::vector<std::string> batch_headings;
  bool batch_throws = false;
  // Upload file name prefixes whose first upload WordPress refuses.
  std::vector<std::string> refuse_first_upload;
  std::map<std::string, int> upload_tries;

  custom_writer::ArticleImageOptions options(long total) {
    custom_writer::ArticleImageOptions o;
    o.total_images = total;
    o.log = [this](const std::string& l) {
      std::lock_guard lock(mu);
      lines.push_back(l);
    };
    o.hooks.sleep = [this](double s) {
      std::lock_guard lock(mu);
      sleeps.push_back(s);
    };
    o.hooks.prompt_model = [](const Config&) { return std::optional<std::string>("gpt-test"); };
    o.hooks.write_prompt = [](const custom_writer::PromptRequest& r) {
      return "HERO of " + r.topic;
    };
    o.hooks.write_prompts = [this](const custom_writer::BatchPromptRequest& r) {
      std::vector<std::string> out;
      std::lock_guard lock(mu);
      for (const auto& s : r.sections) {
        batch_headings.push_back(s.heading);
        out.push_back("BODY " + s.heading);
      }
      if (batch_throws) throw std::runtime_error("writer down");
      return out;
    };
    o.hooks.generate = [this](const Config&, std::string_view prompt,
                              const image_provider::GenerateOptions& g) {
      int n;
      {
        std::lock_guard lock(mu);
        prompts.emplace_back(prompt);
        ratios.emplace_back(g.aspect_ratio, g.is_featured);
        n = ++calls_per_prompt[std::string(prompt)];
      }
      const std::string a = answer(std::string(prompt), n);
      if (a == "quota") throw cf_image_client::QuotaExhaustedError("Daily allowance used up.");
      if (a == "refused" || a == "failed") {
        // What the Worker pool says when its last Worker refused the secret
        // or failed otherwise: images stop, but no allowance was spent.
        cf_image_client::QuotaExhaustedError e(a == "refused" ? REFUSED_SENTENCE : FAILED_SENTENCE);
        e.cause = a == "refused" ? cf_image_client::QuotaExhaustedError::Cause::RefusedSecret
                                 : cf_image_client::QuotaExhaustedError::Cause::Failed;
        throw e;
      }
      if (a == "fail") throw cf_image_client::CloudflareImageError("Worker answered 500.");
      return image_test::png(64, 36);
    };
    o.hooks.upload = [this](const custom_writer::MediaUpload& u) {
      std::lock_guard lock(mu);
      for (const auto& prefix : refuse_first_upload)
        if (u.filename.starts_with(prefix) && upload_tries[prefix]++ == 0)
          throw wp_client::WPError("WordPress refused the upload (HTTP 500).");
      uploads.push_back({u.filename, u.content_type, u.alt_text});
      const auto id = next_id++;
      return wp_client::UploadedMedia{id, "https://site.test/up/" + std::to_string(id) + ".jpg"};
    };
    return o;
  }

  std::size_t count(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.starts_with(prefix);
    return n;
  }
};

Json base_settings() {
  return Json{{"cf_worker_url", "https://w.test"},
              {"cf_worker_secret", "s"},
              {"image_webp_enabled", false},
              {"image_concurrency", 1}};
}

const std::string ARTICLE =
    "<p>Intro text about rooms.</p>"
    "<h2>Velvet Headboard</h2><p>A plush upholstered panel behind the bed.</p>"
    "<h2>Rattan Pendant</h2><p>A woven light over the side table.</p>"
    "<h2>Linen Bedding</h2><p>Soft washed linen sheets in sand.</p>"
    "<h2>Wool Rug</h2><p>A thick rug under the bed frame.</p>"
    "<h2>Conclusion</h2><p>That is all.</p>";

std::string without_figures(const std::string& html) {
  return rx::sub(R"(\n<figure class="wp-block-image size-large">.*?</figure>\n)", "", html, 0,
                 rx::S);
}

std::size_t figures(const std::string& html) {
  return rx::cached("<figure ").finditer(html).size();
}

}  // namespace

TEST(ArticleImages, Scenarios) {
  struct Scenario {
    std::string name;
    long total;
    std::string html;
    std::function<std::string(const std::string&, int)> answer;
    bool has_hero;
    std::size_t figures;
    std::vector<double> sleeps;
    bool images_done_line;
    bool still_failed_line;
  };
  const auto ok = [](const std::string&, int) { return std::string("ok"); };
  const std::vector<Scenario> scenarios = {
      {"hero only", 1, ARTICLE, ok, true, 0, {}, false, false},
      {"all made", 5, ARTICLE, ok, true, 4, {}, true, false},
      {"allowance spent at the second of four body images",
       5,
       ARTICLE,
       [](const std::string& p, int) {
         return std::string(p == "BODY Rattan Pendant" ? "quota" : "ok");
       },
       true,
       1,
       {},
       true,
       false},
      {"hero failed, body images made, hero back on the first pass",
       3,
       ARTICLE,
       [](const std::string& p, int n) {
         return std::string(p.starts_with("HERO") && n <= 2 ? "fail" : "ok");
       },
       true,
       2,
       {3, 5},
       true,
       false},
      {"a back-end that always fails",
       3,
       ARTICLE,
       [](const std::string&, int) { return std::string("fail"); },
       false,
       0,
       {3, 3, 3, 5, 3, 3, 3, 15, 3, 3, 3},
       true,
       true},
      {"no section takes an image",
       3,
       "<p>x</p><h2>FAQ</h2><p>q</p><h2>Conclusion</h2>",
       ok,
       true,
       0,
       {},
       false,
       false},
      {"hero alone failed, tried once more",
       1,
       ARTICLE,
       [](const std::string& p, int n) {
         return std::string(p.starts_with("HERO") && n <= 2 ? "fail" : "ok");
       },
       true,
       0,
       {3, 5},
       false,
       false},
  };
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    Fakes f;
    f.answer = sc.answer;
    Config cfg(base_settings());
    const auto r = custom_writer::generate_for_article(cfg, {"https://site.test", "u", "p"},
                                                       "Bedroom Makeover", "bedroom makeover",
                                                       sc.html, f.options(sc.total));
    EXPECT_EQ(r.featured_id.has_value(), sc.has_hero);
    EXPECT_EQ(r.hero_url.empty(), !sc.has_hero);
    EXPECT_EQ(figures(r.html), sc.figures);
    EXPECT_EQ(without_figures(r.html), sc.html);
    std::vector<double> sleeps = f.sleeps;
    std::sort(sleeps.begin(), sleeps.end());
    std::vector<double> want = sc.sleeps;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sleeps, want);
    EXPECT_EQ(f.count("  Images done: "), sc.images_done_line ? 1u : 0u);
    bool still = false;
    for (const auto& l : f.lines)
      still |= l.find("still failed after retries") != std::string::npos;
    EXPECT_EQ(still, sc.still_failed_line);
  }
}

TEST(ArticleImages, QuotaStopsLaterJobsAndNoRetryPassRuns) {
  Fakes f;
  f.answer = [](const std::string& p, int) {
    return std::string(p == "BODY Rattan Pendant" ? "quota" : "ok");
  };
  Config cfg(base_settings());
  const auto r = custom_writer::generate_for_article(cfg, {"https://site.test", "u", "p"}, "T",
                                                     "bedroom", ARTICLE, f.options(5));
  // hero, Velvet Headboard, then the quota at Rattan Pendant: nothing more is generated.
  EXPECT_EQ(f.prompts, (std::vector<std::string>{"HERO of bedroom", "BODY Velvet Headboard",
                                                 "BODY Rattan Pendant"}));
  EXPECT_EQ(f.count("  Generating image for section: "), 2u);
  EXPECT_EQ(f.count("  Cloudflare image quota exhausted: "), 1u);
  EXPECT_EQ(f.count("  Retrying "), 0u);
  EXPECT_NE(r.html.find("Velvet Headboard</h2>\n<figure"), std::string::npos);
  EXPECT_EQ(f.lines.back(), "  Images done: 2 of 5 requested.");
}

// A retry pass that runs into the allowance still ends with the summary of
// the images, the hero included, the article goes without.
TEST(ArticleImages, QuotaInARetryPassStillNamesTheMissingImages) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&, int)> answer;
    const char* summary;
  };
  const auto failing_then_quota = [](std::vector<std::string> prompts) {
    return [prompts](const std::string& p, int n) {
      if (std::find(prompts.begin(), prompts.end(), p) == prompts.end()) return std::string("ok");
      return std::string(n <= 2 ? "fail" : "quota");
    };
  };
  const Case cases[] = {
      {"one body image", failing_then_quota({"BODY Rattan Pendant"}),
       "  1 image(s) still failed after retries; publishing without them: Rattan Pendant"},
      {"the hero", failing_then_quota({"HERO of bedroom"}),
       "  1 image(s) still failed after retries; publishing without them: (hero)"},
      {"a body image and the hero", failing_then_quota({"BODY Wool Rug", "HERO of bedroom"}),
       "  2 image(s) still failed after retries; publishing without them: Wool Rug, (hero)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    f.answer = c.answer;
    Config cfg(base_settings());
    custom_writer::generate_for_article(cfg, {"https://site.test", "u", "p"}, "T", "bedroom",
                                        ARTICLE, f.options(5));
    EXPECT_EQ(f.count("  Retrying "), 1u);  // the quota ends the passes
    EXPECT_EQ(f.count(c.summary), 1u);
  }
}

// When only an upload failed, the retry uploads the finished image again:
// no second prompt, no second paid generation.
TEST(ArticleImages, AFailedUploadIsRetriedWithTheImageAlreadyMade) {
  struct Case {
    const char* name;
    std::vector<std::string> refused;  // file name prefixes
    std::vector<std::string> generated_once;
  };
  const Case cases[] = {
      {"a body image", {"rattan-pendant"}, {"BODY Rattan Pendant"}},
      {"the hero", {"bedroom"}, {"HERO of bedroom"}},
      {"two body images", {"velvet-headboard", "wool-rug"}, {"BODY Velvet Headboard", "BODY Wool Rug"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    f.refuse_first_upload = c.refused;
    Config cfg(base_settings());
    const auto r = custom_writer::generate_for_article(cfg, {"https://site.test", "u", "p"}, "T",
                                                       "bedroom", ARTICLE, f.options(5));
    for (const auto& p : c.generated_once) EXPECT_EQ(f.calls_per_prompt[p], 1) << p;
    EXPECT_EQ(f.prompts.size(), 5u);  // every image made once
    EXPECT_EQ(f.uploads.size(), 5u);
    EXPECT_TRUE(r.featured_id.has_value());
    EXPECT_EQ(figures(r.html), 4u);
    EXPECT_EQ(f.count("    Uploading the image made earlier again"), c.refused.size());
  }
}

// Images stop when the Worker pool gives up, but only a spent allowance is
// called one: a refused secret or another failure is said as it is.
TEST(ArticleImages, AnImageStopSaysItsOwnCause) {
  struct Case {
    const char* name;
    const char* answer;  // what the stopping generation does
    bool at_hero;        // the hero stops, else the second body image
    std::string line;    // the line that says why
  };
  const Case cases[] = {
      {"allowance at the hero", "quota", true,
       "  Cloudflare image quota exhausted: Daily allowance used up."},
      {"allowance in the pool", "quota", false,
       "  Cloudflare image quota exhausted: Daily allowance used up."},
      {"secret refused at the hero", "refused", true, "  " + REFUSED_SENTENCE},
      {"secret refused in the pool", "refused", false, "  " + REFUSED_SENTENCE},
      {"other failure at the hero", "failed", true, "  " + FAILED_SENTENCE},
      {"other failure in the pool", "failed", false, "  " + FAILED_SENTENCE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    const std::string stopper = c.at_hero ? "HERO of bedroom" : "BODY Rattan Pendant";
    f.answer = [&](const std::string& p, int) {
      return std::string(p == stopper ? c.answer : "ok");
    };
    Config cfg(base_settings());
    const auto r = custom_writer::generate_for_article(cfg, {"https://site.test", "u", "p"}, "T",
                                                       "bedroom", ARTICLE, f.options(5));
    EXPECT_EQ(f.count(c.line), 1u);
    const bool allowance = std::string(c.answer) == "quota";
    EXPECT_EQ(f.count("  Cloudflare image quota exhausted: "), allowance ? 1u : 0u);
    // The images stop as they do for the allowance: nothing after the stop.
    EXPECT_EQ(f.prompts.back(), stopper);
    EXPECT_EQ(f.count("  Retrying "), 0u);
    EXPECT_EQ(r.featured_id.has_value(), !c.at_hero);
  }
}

// The same through the real Worker client: a Worker that refuses the secret.
TEST(ArticleImages, AWorkerThatRefusesTheSecretIsNotCalledAQuota) {
  testkit::FakeServer worker;
  worker.on("POST", "/", {testkit::Reply::json({{"error", "Unauthorized"}}, 401)});
  Fakes f;
  auto o = f.options(3);
  o.hooks.generate = nullptr;
  Config cfg(Json{{"cf_worker_url", worker.base_url()},
                  {"cf_worker_secret", "s"},
                  {"image_webp_enabled", false},
                  {"image_concurrency", 1}});
  const auto r = custom_writer::generate_for_article(cfg, {"https://site.test", "u", "p"}, "T",
                                                     "bedroom", ARTICLE, o);
  EXPECT_FALSE(r.featured_id);
  EXPECT_EQ(f.count("  Cloudflare image quota exhausted: "), 0u);
  EXPECT_EQ(f.count("  " + REFUSED_SENTENCE), 1u);
  EXPECT_EQ(worker.requests().size(), 1u);
}

TEST(ArticleImages, HeroQuotaEndsTheCall) {
  Fakes f;
  f.answer = [](const std::string&, int) { return std::string("quota"); };
  Config cfg(base_settings());
  const auto r =
      custom_writer::generate_for_article(cfg, {}, "T", "bedroom", ARTICLE, f.options(5));
  EXPECT_FALSE(r.featured_id);
  EXPECT_EQ(r.html, ARTICLE);
  EXPECT_EQ(f.prompts.size(), 1u);  // no quick retry for the quota
  EXPECT_TRUE(f.uploads.empty());
}

TEST(ArticleImages, FiguresNamesAndAltTexts) {
  Fakes f;
  Config cfg(base_settings());
  const auto r = custom_writer::generate_for_article(
      cfg, {"https://site.test", "u", "p"}, "Bedroom Makeover", "bedroom", ARTICLE, f.options(3));
  ASSERT_EQ(f.uploads.size(), 3u);
  EXPECT_EQ(f.uploads[0].filename, "bedroom.jpg");
  EXPECT_EQ(f.uploads[0].content_type, "image/jpeg");
  EXPECT_EQ(f.uploads[0].alt, "bedroom");
  // Two of four candidates, spread: Velvet Headboard (1) and Linen Bedding (3).
  EXPECT_EQ(f.batch_headings, (std::vector<std::string>{"Velvet Headboard", "Linen Bedding"}));
  EXPECT_EQ(f.uploads[1].filename, "velvet-headboard.jpg");
  EXPECT_EQ(f.uploads[1].alt, "Velvet Headboard - bedroom");
  EXPECT_NE(r.html.find("<h2>Velvet Headboard</h2>\n<figure class=\"wp-block-image size-large\">"
                        "<img src=\"https://site.test/up/101.jpg\" alt=\"Velvet Headboard - "
                        "bedroom\" width=\"1024\" height=\"576\" class=\"wp-image-101\"/>"
                        "</figure>\n<p>A plush"),
            std::string::npos)
      << r.html;
  for (const auto& [ratio, featured] : f.ratios) {
    EXPECT_EQ(ratio, "16:9");
    EXPECT_TRUE(featured);
  }
}

TEST(ArticleImages, PinModeMakesPortraitBodies) {
  Fakes f;
  Config cfg(base_settings());
  const auto r =
      custom_writer::generate_for_article(cfg, {}, "T", "bedroom decor", ARTICLE, f.options(2));
  ASSERT_EQ(f.ratios.size(), 2u);
  EXPECT_EQ(f.ratios[0], (std::pair<std::string, bool>{"16:9", true}));  // the hero
  EXPECT_EQ(f.ratios[1], (std::pair<std::string, bool>{"3:4", false}));
  EXPECT_NE(r.html.find("width=\"1000\" height=\"1333\""), std::string::npos);
  EXPECT_TRUE(custom_writer::wants_pin_images("Best Office Chairs"));
  EXPECT_TRUE(custom_writer::wants_pin_images("DIY Bookshelf Ideas"));
  EXPECT_FALSE(custom_writer::wants_pin_images("Dog Puns"));
  EXPECT_FALSE(custom_writer::wants_pin_images(""));
}

TEST(ArticleImages, IdeaLayoutIllustratesEveryIdeaWithAPlainBackdrop) {
  const std::string html =
      "<p>Intro</p><h3>1. Navy Velvet Headboard</h3><p>a</p><h3>2. Rattan Pendant</h3><p>b</p>"
      "<h3>Is it hard?</h3><p>c</p><h3>3. Linen Bedding</h3><p>d</p><h2>FAQ</h2><h3>Q one</h3>";
  Fakes f;
  Json s = base_settings();
  s["custom_writer"] = {{"pin_plain_background", true}};
  s["image_concurrency"] = 4;
  Config cfg(s);
  std::string style;
  auto o = f.options(10);
  o.hooks.write_prompts = [&](const custom_writer::BatchPromptRequest& r) {
    style = r.style_hint;
    EXPECT_TRUE(r.diversify);
    EXPECT_TRUE(r.pinterest_mode);
    std::vector<std::string> out;
    for (const auto& sec : r.sections) out.push_back("BODY " + sec.heading);
    return out;
  };
  const auto r = custom_writer::generate_for_article(cfg, {}, "T", "bedroom", html, o);
  EXPECT_EQ(figures(r.html), 3u);
  EXPECT_EQ(without_figures(r.html), html);
  EXPECT_TRUE(style.starts_with("photographed against a plain, softly lit"));
  EXPECT_EQ(f.count("  Placing images on 3 ideas, not section wrappers."), 1u);
}

TEST(ArticleImages, BatchWriterFailureGivesPlainPrompts) {
  Fakes f;
  f.batch_throws = true;
  Config cfg(base_settings());
  custom_writer::generate_for_article(cfg, {}, "T", "bedroom", ARTICLE, f.options(2));
  EXPECT_EQ(f.count("    (Batch AI image-prompt failed: writer down; using plain prompts.)"), 1u);
  ASSERT_EQ(f.prompts.size(), 2u);
  EXPECT_EQ(f.prompts[1], cf_image_client::build_image_prompt("bedroom", "Velvet Headboard"));
}

// The prompt-writer switch is the top-level key that the Custom Writer's
// image panel and the Settings screen write: off, every prompt is the plain
// one, with no prompt writer asked; a key of that name among the Custom
// Writer's options is none of theirs.
TEST(ArticleImages, ThePromptWriterSwitchIsTheOneBothScreensWrite) {
  const std::vector<std::pair<Json, bool>> cases{{false, false}, {0, false},    {"off", false},
                                                 {true, true},   {"yes", true}, {Json(), true}};
  for (const auto& [stored, ai] : cases) {
    Fakes f;
    Json s = base_settings();
    if (!stored.is_null()) s["ai_written_image_prompts"] = stored;
    s["custom_writer"] = {{"ai_written_image_prompts", !ai}};
    Config cfg(s);
    custom_writer::generate_for_article(cfg, {}, "T", "bedroom", ARTICLE, f.options(2));
    ASSERT_EQ(f.prompts.size(), 2u) << stored.dump();
    EXPECT_EQ(f.prompts[0].starts_with("HERO of "), ai) << stored.dump() << " " << f.prompts[0];
    EXPECT_EQ(f.prompts[1].starts_with("BODY "), ai) << stored.dump() << " " << f.prompts[1];
    EXPECT_EQ(f.batch_headings.empty(), !ai) << stored.dump();
  }
}

TEST(ArticleImages, NoBackEndNoWork) {
  Fakes f;
  Config cfg(Json::object());
  const auto r =
      custom_writer::generate_for_article(cfg, {}, "T", "bedroom", ARTICLE, f.options(5));
  EXPECT_EQ(r.html, ARTICLE);
  EXPECT_EQ(f.lines, (std::vector<std::string>{
                         "  Skipping images: no Cloudflare Worker URL/secret set in Settings."}));
  EXPECT_TRUE(f.prompts.empty());
}

TEST(ArticleImages, FigureEscapesAttributes) {
  const auto fig =
      custom_writer::figure_html({0, "https://s.test/a.jpg?x=1&y=2"},
                                 "Salt & \"Pepper\" &amp; more", custom_writer::BODY_LANDSCAPE);
  EXPECT_EQ(fig,
            "\n<figure class=\"wp-block-image size-large\"><img src=\"https://s.test/a.jpg?x=1&amp;"
            "y=2\" alt=\"Salt &amp; &quot;Pepper&quot; &amp; more\" width=\"1024\" height=\"576\" "
            "class=\"\"/></figure>\n");
}

TEST(ArticleImages, RecipeModeHeroDishAndRoles) {
  const std::string html =
      "<p>Intro</p><h2>Ingredients</h2><ul><li>flour</li><li>milk</li></ul>"
      "<h2>Instructions</h2><ol><li>Mix.</li><li>Bake.</li></ol>"
      "<h2>Cook the Pancakes</h2><p>Pan.</p><h2>Serving Suggestions</h2><p>Syrup.</p>"
      "<h2>Storage</h2><p>Fridge.</p>";
  Fakes f;
  Config cfg(base_settings());
  const auto r = custom_writer::generate_for_article(cfg, {}, "Pancake Recipe", "pancake recipe",
                                                     html, f.options(4));
  EXPECT_EQ(f.count("  Recipe image mode: finished dish hero + preparation/cooking body images."),
            1u);
  EXPECT_TRUE(f.batch_headings.empty());  // recipe prompts never go to the writer
  ASSERT_EQ(f.prompts.size(), 4u);
  EXPECT_EQ(f.prompts[0],
            custom_writer::recipe_finished_prompt("Pancake Recipe", "pancake recipe", ""));
  EXPECT_TRUE(f.prompts[1].starts_with("A preparation scene for pancake,"));
  EXPECT_TRUE(f.prompts[2].starts_with("An active cooking step while making pancake,"));
  EXPECT_TRUE(f.prompts[3].starts_with("A close-up serving view"));
  EXPECT_EQ(without_figures(r.html), html);
  // The serving image closes its section; the others sit under their heading.
  EXPECT_NE(r.html.find("<p>Syrup.</p>\n<figure"), std::string::npos) << r.html;
  EXPECT_NE(r.html.find("<h2>Ingredients</h2>\n<figure"), std::string::npos);
}

TEST(ArticleImages, FlowIdeaModeOneByOneWithRewrittenRetries) {
  const std::string html =
      "<p>Intro</p><h3>1. Navy Velvet Headboard</h3><p>A deep blue panel.</p>"
      "<h3>2. Rattan Pendant</h3><p>A woven light.</p><h3>3. Linen Bedding</h3><p>Soft.</p>";
  Fakes f;
  f.answer = [](const std::string& p, int) {
    return std::string(p.find("Rattan") != std::string::npos ? "fail" : "ok");
  };
  Json s = base_settings();
  s["image_provider"] = " FLOW ";
  s["image_concurrency"] = 4;
  Config cfg(s);
  const auto r = custom_writer::generate_for_article(cfg, {}, "T", "bedroom", html, f.options(4));
  EXPECT_EQ(figures(r.html), 2u);
  EXPECT_EQ(f.count("  Flow Pinterest mode: generating idea images strictly one-by-one"), 1u);
  // The main batch keeps the article's order (no pool).
  EXPECT_EQ(std::vector<std::string>(f.prompts.begin() + 1, f.prompts.begin() + 5),
            (std::vector<std::string>{"BODY 1. Navy Velvet Headboard", "BODY 2. Rattan Pendant",
                                      "BODY 2. Rattan Pendant", "BODY 3. Linen Bedding"}));
  EXPECT_EQ(f.sleeps, (std::vector<double>{3, 4, 3, 8, 3, 12, 3, 18, 3, 25, 3, 35, 3}));
  for (int n = 1; n <= 6; ++n)
    EXPECT_EQ(f.count("  Retrying Flow image for section: 2. Rattan Pendant with rewritten "
                      "context prompt (attempt " +
                      std::to_string(n) + ")."),
              1u);
  std::vector<std::string> rewritten;
  for (const auto& p : f.prompts)
    if (p.starts_with("Create ")) rewritten.push_back(p);
  ASSERT_EQ(rewritten.size(), 12u);  // six attempts, each with its quick retry
  EXPECT_NE(rewritten[0], rewritten[2]);
  EXPECT_NE(rewritten[0].find("the idea '2. Rattan Pendant'"), std::string::npos);
  EXPECT_EQ(f.lines.back(), "  Images done: 3 of 4 requested.");
  EXPECT_EQ(f.count("  1 image(s) still failed after retries; publishing without them: 2. Rattan "
                    "Pendant"),
            1u);
}
