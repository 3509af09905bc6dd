// The Custom Writer's publish step against a fake WordPress: what the post
// request carries for the job's and the site's values, the recipe card made
// the jump link's one target, blank and hostile articles, and the client's
// error reaching the job unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server.h"
#include "publishing/wp_client.h"
#include "runs/custom_writer_publish.h"

namespace {
using ::testing::HasSubstr;
using ::testing::Not;
using testkit::FakeServer;
using testkit::Reply;

// Sends articles through wp_publish and post_markup and checks the JSON body or the block markup
// that results. The fixture's server answers the posts route with one fixed 201 reply, request()
// builds a request aimed at that server, and sent(i) reads back the body of the i-th recorded
// post. wp_publish therefore has to run before sent() in a test, while the recipe test calls
// post_markup directly and needs no post. RECIPE carries the recipe id twice, on the Ingredients
// heading and on the closing paragraph.
const std::string RECIPE =
    "<p>A moist, easy loaf.</p>\n<ul><li><strong>Prep Time:</strong> 10 minutes</li>"
    "<li><strong>Cook Time:</strong> 1 hour</li><li><strong>Servings:</strong> 8</li></ul>\n"
    "<h2 id=\"recipe\">Ingredients</h2>\n<ul><li>3 ripe bananas</li><li>2 cups flour</li></ul>\n"
    "<h2>Instructions</h2>\n<ol><li>Mash the bananas.</li><li>Bake at 350F.</li></ol>\n"
    "<p id=\"recipe\">Enjoy.</p>\n";

class PublishAdapter : public ::testing::Test {
 protected:
  // The reply's id, link and slug are constants, so a test that finds them in wp_publish's result
  // knows they came from the server's answer. The one registered reply also serves the tests that
  // post several times.
  void SetUp() override {
    server.on("POST", "/wp-json/wp/v2/posts",
              {Reply::json({{"id", 31},
                            {"link", "https://s.test/?p=31"},
                            {"status", "draft"},
                            {"slug", "banana-bread"}},
                           201)});
  }
  // Defaults describe a job with no category, no featured media and no hero image, so a test
  // switches on just the field it is about. Keys in site_extra replace the defaults of the same
  // name.
  custom_writer::PublishRequest request(Json site_extra = Json::object()) {
    Json site = {{"wp_site_url", server.base_url()},
                 {"wp_username", "editor"},
                 {"wp_app_password", "abcd efgh"}};
    // Merged after the defaults, so a passed wp_site_url can point the request at another server.
    site.update(site_extra);
    return {.site_cfg = site,
            .title = "Banana Bread",
            .content_html = "<h2>Why</h2>\n<p>Because <strong>bread</strong>.</p>",
            .post_status = "draft",
            .category_id = "",
            .slug = "banana-bread",
            .featured_media = nullptr,
            .hero_url = "",
            .focus_keyphrase = "banana bread",
            .meta_description = "A loaf."};
  }
  // Counts posts since the last clear_requests; at() throws when fewer have arrived.
  Json sent(std::size_t i = 0) { return server.requests("/wp-json/wp/v2/posts").at(i).json(); }

  FakeServer server;
};

TEST_F(PublishAdapter, PostCarriesTheJobsFieldsAsBlocksAndReturnsTheClientsPost) {
  auto req = request();
  req.featured_media = 77;
  const Json post = custom_writer::wp_publish(req);
  // 31 appears nowhere in the request, so it can only be the server's answer.
  EXPECT_EQ(post["id"], 31);
  EXPECT_EQ(post["link"], "https://s.test/?p=31");
  EXPECT_EQ(post["slug"], "banana-bread");
  const Json body = sent();
  EXPECT_EQ(body["title"], "Banana Bread");
  EXPECT_EQ(body["slug"], "banana-bread");
  EXPECT_EQ(body["featured_media"], 77);
  EXPECT_EQ(body["status"], "draft");
  // The meta description travels in the SEO meta fields checked below, not as the post's excerpt.
  EXPECT_FALSE(body.contains("excerpt"));
  EXPECT_FALSE(body.contains("categories"));
  EXPECT_EQ(body["meta"]["_yoast_wpseo_focuskw"], "banana bread");
  EXPECT_EQ(body["meta"]["rank_math_description"], "A loaf.");
  const std::string content = body["content"];
  EXPECT_THAT(content, HasSubstr("<!-- wp:heading -->"));
  EXPECT_THAT(content, HasSubstr("<!-- wp:paragraph -->"));
  EXPECT_THAT(content, Not(HasSubstr("<!-- wp:html -->"))) << "blocks are posted as they are";
  // rfind with position 0 can match only at the start, so 0 means the header begins with the Basic
  // scheme.
  EXPECT_EQ(server.requests("/wp-json/wp/v2/posts")[0].header("Authorization").rfind("Basic ", 0),
            0u);
}

TEST_F(PublishAdapter, StatusAndCategoryFallBackToTheSite) {
  struct Case {
    const char* name;
    std::string job_status, job_category;
    Json site;
    std::string status;
    Json categories;  // null: none sent
  };
  // A category of "0" counts as none, so the site's 12 is used, and a site category stored as text
  // "12" is sent as the number 12. With no status on the job or the site, the post is a draft.
  const std::vector<Case> cases = {
      {"job values win",
       "pending",
       "5",
       {{"wp_status", "publish"}, {"wp_category_id", 12}},
       "pending",
       Json::array({5})},
      {"site values",
       "",
       "0",
       {{"wp_status", "publish"}, {"wp_category_id", 12}},
       "publish",
       Json::array({12})},
      {"site category as text", "", "", {{"wp_category_id", "12"}}, "draft", Json::array({12})},
      {"nothing anywhere", "", "", Json::object(), "draft", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, sent() would read the first case's post in every round.
    server.clear_requests();
    auto req = request(c.site);
    req.post_status = c.job_status;
    req.category_id = c.job_category;
    custom_writer::wp_publish(req);
    const Json body = sent();
    EXPECT_EQ(body["status"], c.status);
    if (c.categories.is_null()) {
      EXPECT_FALSE(body.contains("categories"));
    } else {
      EXPECT_EQ(body["categories"], c.categories);
    }
  }
}

TEST_F(PublishAdapter, RecipeGetsCardAndStructuredDataAsTheJumpLinksTarget) {
  auto req = request();
  req.content_html = RECIPE;
  req.hero_url = "https://s.test/hero.jpg";
  bool is_blocks = false;
  const std::string markup = custom_writer::post_markup(req, &is_blocks);
  EXPECT_TRUE(is_blocks);
  EXPECT_THAT(markup, HasSubstr("qz-recipe-card"));
  EXPECT_THAT(markup, HasSubstr("application/ld+json"));
  EXPECT_THAT(markup, HasSubstr("https://s.test/hero.jpg"));
  EXPECT_THAT(markup, HasSubstr("\"editor\"")) << "the site's user is the recipe's author";
  // The heading's anchor went; the card carries it now.
  EXPECT_THAT(markup, Not(HasSubstr("<h2 id=\"recipe\"")));
  EXPECT_THAT(markup, HasSubstr("<div id=\"recipe\" class=\"qz-recipe-card\""));
  // If "Enjoy." were gone, find would give npos and the comparison would fail; a missing card is
  // caught by the check above.
  EXPECT_LT(markup.find("Enjoy."), markup.find("qz-recipe-card"));

  // The hero URL is still set, so this also shows that an image alone makes no card.
  req.content_html = "<h2>Why</h2><p>No food here, only words about <em>fonts</em>.</p>";
  EXPECT_THAT(custom_writer::post_markup(req), Not(HasSubstr("qz-recipe-card")));
}

TEST_F(PublishAdapter, BlankAndHostileArticles) {
  auto req = request();
  req.content_html = "   \n ";
  custom_writer::wp_publish(req);
  const std::string blank = sent(0)["content"];
  EXPECT_EQ(blank.rfind("<!-- wp:html -->", 0), 0u)
      << "nothing converts: the client wraps the text in one Custom HTML block";
  EXPECT_THAT(blank, Not(HasSubstr("wp:paragraph")));

  req.content_html =
      "<p>Fine<script>alert(1)</script></p><img src=x onerror=alert(2)>"
      "<div style=\"background:#fef3c7;padding:12px\">Tip: water daily.</div>";
  custom_writer::wp_publish(req);
  // The requests were not cleared, so the second post is at index 1.
  const std::string content = sent(1)["content"];
  EXPECT_THAT(content, Not(HasSubstr("<script")));
  EXPECT_THAT(content, Not(HasSubstr("onerror")));
  EXPECT_THAT(content, HasSubstr("background:#fef3c7")) << "the tip box keeps its filtered style";
  EXPECT_THAT(content, HasSubstr("Tip: water daily."));
}

TEST_F(PublishAdapter, TheClientsRejectionReachesTheJobUnchanged) {
  // A second server that answers only with 403; the fixture's own server stays registered but gets
  // no request here.
  FakeServer refusing;
  refusing.on("POST", "/wp-json/wp/v2/posts",
              {Reply::json({{"code", "rest_cannot_create"}, {"message", "Sorry"}}, 403)});
  auto req = request({{"wp_site_url", refusing.base_url()}});
  try {
    custom_writer::wp_publish(req);
    // Reached only when nothing was thrown. An exception of another type leaves the test body and
    // fails it too.
    ADD_FAILURE() << "no error";
  } catch (const wp_client::WPError& e) {
    EXPECT_THAT(e.what(), HasSubstr("WordPress rejected the request (HTTP 403)"));
  }
  EXPECT_EQ(refusing.count("/wp-json/wp/v2/posts"), 1u) << "published once, never twice";
}

}  // namespace
