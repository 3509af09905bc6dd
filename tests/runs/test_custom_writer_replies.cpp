// Replies as models write them, along the Custom Writer's road up to the
// post request: the provider's reading of the reply text, the job run's
// clean-up and meta description, and the publish step's sanitised blocks
// with the recipe card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runs/custom_writer_publish.h"
#include "test_env.h"
#include "writing/custom_writer_cleanup.h"
#include "writing/custom_writer_jobs.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace custom_writer;

// A provider whose model answered with `reply`: read as every text client
// reads its reply text.
struct ReplyWriter : ArticleWriter {
  std::string reply;
  GeneratedArticle generate_article(std::string_view, std::string_view) const override {
    return parse_title_body(strip_fences(reply), 0);
  }
  std::string backend() const override { return "openai"; }
  std::string global_model() const override { return "gpt-test"; }
};

struct Published {
  PublishRequest request;
  std::string markup;  // what the post request carries
};

struct ReplyRoad : ::testing::Test {
  testkit::TempDir dir;
  JobStore store{dir.path() / "jobs.db"};

  std::vector<std::string> terms;  // the SEO terms found for the topic, bolded when any

  Published run(const std::string& reply, const std::string& topic,
                const std::string& keyphrase = "") {
    ReplyWriter writer;
    writer.reply = reply;
    std::vector<PublishRequest> sent;
    GeneratorHooks hooks;
    hooks.wp_publish = [&](const PublishRequest& r) {
      sent.push_back(r);
      return Json{{"id", 5}, {"link", "https://site.example/?p=5"}};
    };
    const auto id = store.insert_job({{"job_name", topic},
                                      {"prompt", "Write about " + topic + "."},
                                      {"status", "pending"},
                                      {"focus_keyphrase", keyphrase}});
    if (!terms.empty()) {
      hooks.terms_hook = [this](const std::string&, const std::string&) { return terms; };
    }
    Generator g(writer, store, hooks, {.bold_terms = !terms.empty()});
    g.process_job(id, Json{{"wp_site_url", "https://site.example/"}, {"wp_username", "ann"}});
    if (sent.size() != 1) {
      ADD_FAILURE() << "published " << sent.size() << " times";
      return {};
    }
    return {sent[0], post_markup(sent[0])};
  }
};

TEST_F(ReplyRoad, AFencedBodyIsPublishedWithoutItsFence) {
  const std::string body =
      "<p>Great espresso at home starts with fresh beans and a good grinder.</p>\n"
      "<h2>Choosing a Machine</h2>\n<p>Look at the boiler first.</p>";
  const std::vector<std::string> replies = {
      "{\"title\":\"Home espresso machines\"}\n\n```html\n" + body + "\n```",
      "{\"title\":\"Home espresso machines\"}\n```html\n" + body + "\n```\n\nHope this helps!",
      "```json\n{\"title\":\"Home espresso machines\"}\n```\n\n```html\n" + body + "\n```",
  };
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply);
    const Published p = run(reply, "home espresso machines", "home espresso machines");
    EXPECT_EQ(p.request.title, "Home espresso machines");
    EXPECT_EQ(p.request.meta_description.find('`'), std::string::npos)
        << p.request.meta_description;
    EXPECT_THAT(p.request.meta_description, HasSubstr("Great espresso at home"));
    EXPECT_EQ(p.markup.find('`'), std::string::npos) << p.markup;
    EXPECT_EQ(p.markup.rfind("<!-- wp:paragraph -->\n<p>Great espresso at home", 0), 0u)
        << p.markup;
  }
}

// Code as the model wrote it reaches the post unchanged: the reply's
// Markdown reading, every clean-up pass, the sanitizer and the blocks.
TEST_F(ReplyRoad, PreTextReachesThePostAsWritten) {
  const std::string pre =
      "<pre><code>var s = document.createElement('script');\n"
      "s.src = `https://cdn.example.com/embed/${siteId}.js`;\n\n"
      "// the second snippet, how to embed a widget? takes a line\n"
      "# not a heading\n| a | b |\n|---|---|\nwidget.start(**options, _private_);\n\n\n"
      "done();</code></pre>";
  const std::string reply =
      "{\"title\":\"How to Embed a Widget\"}\n\n<p>Embedding a widget takes one snippet. Paste "
      "it before the closing tag. It loads the script. Then it starts the widget.</p>\n" +
      pre + "\n<p>That is all: the `siteId` comes from your **dashboard**.</p>";
  terms = {"snippet", "siteId", "widget", "script"};
  const Published p = run(reply, "how to embed a widget?");
  EXPECT_THAT(p.request.content_html, HasSubstr(pre));
  EXPECT_THAT(p.markup, HasSubstr("<!-- wp:html -->\n" + pre + "\n<!-- /wp:html -->")) << p.markup;
  // The conversions go on around it.
  EXPECT_THAT(p.markup, HasSubstr("<code>siteId</code>"));
  EXPECT_THAT(p.markup, HasSubstr("<strong>dashboard</strong>"));
}

// A recipe whose ingredients and steps stand in groups under their own
// headings gets its card, with every group's items in order, and its
// structured data; the jump link has its target.
TEST_F(ReplyRoad, AGroupedRecipeGetsItsCard) {
  const std::string reply =
      "{\"title\":\"Classic Apple Pie\"}\n\n"
      "<p>A flaky apple pie with a buttery crust and a warm, spiced filling.</p>\n"
      "<p><a href=\"#recipe\"><strong>Jump to Recipe</strong></a></p>\n"
      "<ul><li><strong>Prep Time:</strong> 30 minutes</li><li><strong>Cook Time:</strong> 1 hour "
      "15 minutes</li><li><strong>Servings:</strong> 8</li></ul>\n"
      "<h2 id=\"recipe\">Ingredients</h2>\n<h3>For the Dough</h3>\n<ul><li>2 1/2 cups flour</li>"
      "<li>1 cup cold butter</li></ul>\n<h3>For the Filling</h3>\n<ul><li>6 apples</li>"
      "<li>3/4 cup sugar</li></ul>\n<h2>Instructions</h2>\n<h3>Make the Dough</h3>\n"
      "<ol><li>Cut the butter into the flour.</li><li>Chill the dough.</li></ol>\n"
      "<h3>Fill and Bake</h3>\n<ol><li>Slice the apples.</li><li>Bake until golden.</li></ol>\n"
      "<h2>Tips</h2>\n<p>Serve it warm.</p>";
  const Published p = run(reply, "classic apple pie");
  EXPECT_THAT(p.markup, HasSubstr("<div id=\"recipe\" class=\"qz-recipe-card\""));
  EXPECT_THAT(p.markup, HasSubstr("<a href=\"#recipe\"><strong>Jump to Recipe</strong></a>"));
  EXPECT_THAT(p.markup, HasSubstr("\"cookTime\": \"PT1H15M\""));
  EXPECT_THAT(p.markup, HasSubstr("<strong>Cook:</strong> 1 hr 15 mins"));
  const std::size_t card = p.markup.find("qz-recipe-card");
  ASSERT_NE(card, std::string::npos);
  std::size_t at = card;
  for (const char* item :
       {"2 1/2 cups flour", "1 cup cold butter", "6 apples", "3/4 cup sugar", "Cut the butter",
        "Chill the dough.", "Slice the apples.", "Bake until golden."}) {
    const std::size_t found = p.markup.find(item, at);
    ASSERT_NE(found, std::string::npos) << item << " in the card, in order\n" << p.markup;
    at = found;
  }
}

// An FAQ written as details elements is published with its questions as
// headings under the FAQ heading, each answer its own paragraph.
TEST_F(ReplyRoad, DetailsQuestionsArePublishedAsQuestions) {
  const std::string reply =
      "{\"title\":\"Sourdough Starter Basics\"}\n\n<p>A starter is flour, water and time.</p>\n"
      "<h2>Feeding</h2>\n<p>Feed it daily at room temperature.</p>\n"
      "<h2>Frequently Asked Questions</h2>\n"
      "<details><summary>Can I keep it in the fridge?</summary><p>Yes, and feed it weekly.</p>"
      "</details>\n<details>\n<summary><strong>Why does it smell sour?</strong></summary>\n"
      "The acids are normal.\n</details>";
  const Published p = run(reply, "sourdough starter basics");
  for (const char* q : {"Can I keep it in the fridge?", "Why does it smell sour?"}) {
    EXPECT_THAT(p.markup,
                HasSubstr("<!-- wp:heading {\"level\":3} -->\n<h3 class=\"wp-block-heading\">" +
                          std::string(q) + "</h3>"))
        << p.markup;
    EXPECT_THAT(p.markup, Not(HasSubstr("<p>" + std::string(q))));
  }
  EXPECT_THAT(p.markup, HasSubstr("<p>Yes, and feed it weekly.</p>"));
  EXPECT_THAT(p.markup, HasSubstr("<p>The acids are normal.</p>"));
  EXPECT_THAT(p.markup, Not(HasSubstr("summary")));
  EXPECT_THAT(p.markup, Not(HasSubstr("details")));
}

}  // namespace
