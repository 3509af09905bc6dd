// The system's block output, stored by a real WordPress and parsed with
// WordPress's own parse_blocks(): the content comes back as sent, no text
// stands outside a block, and every block carries the attributes its opening
// comment was written with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "editor_check/fixture_posts.h"
#include "html5_check.h"
#include "publishing/wp_client.h"
#include "support/regex.h"
#include "test_env.h"
#include "wp_test_site.h"
#include "writing/custom_writer_cleanup.h"

namespace {

namespace fs = std::filesystem;

// Runs `php parse_blocks.php <docroot>` with the markup on its standard input.
Json php_parse_blocks(const fs::path& docroot, const std::string& markup) {
  testkit::TempDir dir;
  const fs::path in = dir.path() / "in.html", out = dir.path() / "out.json",
                 err = dir.path() / "err.txt";
  std::ofstream(in, std::ios::binary) << markup;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string script =
      std::string(TORVANE_SOURCE_DIR) + "/tests/publishing/wordpress/parse_blocks.php";
  std::vector<std::string> args = {"php", script, docroot.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "php", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("php could not be started");
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream o(out), e(err);
  std::stringstream os, es;
  os << o.rdbuf();
  es << e.rdbuf();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("php failed: " + es.str());
  return Json::parse(os.str());
}

// The opening comments of the markup, in document order: name and attributes.
std::vector<std::pair<std::string, Json>> openings(const std::string& markup) {
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& m :
       rx::cached(R"(<!--\s+wp:([a-z][a-z0-9_-]*(?:/[a-z][a-z0-9_-]*)?)\s+(\{.*?\}\s+)?/?-->)",
                  rx::S)
           .finditer(markup)) {
    std::string name = m.str(1);
    if (name.find('/') == std::string::npos) name = "core/" + name;
    out.emplace_back(name, m.matched(2) ? Json::parse(m.str(2)) : Json::object());
  }
  return out;
}

// Every parsed block, depth first; free text outside blocks is collected apart.
void walk(const Json& blocks, std::vector<std::pair<std::string, Json>>& named,
          std::vector<std::string>& loose) {
  for (const Json& b : blocks) {
    if (b["blockName"].is_null()) {
      const std::string html = b["innerHTML"].get<std::string>();
      if (html.find_first_not_of(" \t\r\n") != std::string::npos) loose.push_back(html);
      continue;
    }
    const Json attrs = b["attrs"].is_array() && b["attrs"].empty() ? Json::object() : b["attrs"];
    named.emplace_back(b["blockName"].get<std::string>(), attrs);
    walk(b["innerBlocks"], named, loose);
  }
}

TEST(WordPressBlocks, ParseBlocksSeesExactlyTheBlocksWeWrote) {
  const auto state = wp_test_site::load_state();
  if (!state) GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\")";
  const std::string url = (*state)["url"], user = (*state)["admin_user"],
                    password = (*state)["admin_password"];
  const fs::path docroot = fs::path((*state)["runtime_dir"].get<std::string>()) / "htdocs";
  const fs::path data = fs::path(TORVANE_TEST_DATA) / "blocks";
  const std::pair<std::string, std::string> posts[] = {
      {"guide", fixture_posts::guide_post(data)},
      {"list", fixture_posts::list_article(false)},
      {"list-safe", fixture_posts::list_article(true)},
      {"recipe", fixture_posts::recipe_post(fixture_posts::read(data / "recipe.html"))},
  };
  std::mt19937 gen{std::random_device{}()};
  for (const auto& [name, markup] : posts) {
    const std::string title = "Blocks " + name + " " + std::to_string(gen() % 1000000);
    const auto post = wp_client::publish_post(
        url, user, password, {.title = title, .content_html = markup, .raw_blocks = true});
    ASSERT_TRUE(post.id.has_value()) << name;
    const auto r = wp_client::request(
        "GET", url + "/wp-json/wp/v2/posts/" + std::to_string(*post.id) + "?context=edit",
        wp_client::auth_header(user, password));
    ASSERT_EQ(r.status, 200) << name;
    const std::string stored = Json::parse(r.body)["content"]["raw"].get<std::string>();
    EXPECT_EQ(stored, markup) << name << ": WordPress changed the content";

    std::vector<std::pair<std::string, Json>> parsed;
    std::vector<std::string> loose;
    walk(php_parse_blocks(docroot, stored), parsed, loose);
    EXPECT_TRUE(loose.empty()) << name << ": text outside blocks: "
                               << (loose.empty() ? "" : loose[0].substr(0, 200));
    const auto written = openings(markup);
    ASSERT_GT(written.size(), 3u) << name;
    ASSERT_EQ(parsed.size(), written.size()) << name;
    for (size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(parsed[i].first, written[i].first) << name << " block " << i;
      EXPECT_EQ(parsed[i].second, written[i].second)
          << name << " block " << i << " (" << written[i].first << ")";
    }
  }
}

// Block delimiters written by the model, in every element the conversion keeps
// whole and in attribute values, never become blocks: WordPress's parser sees
// exactly the blocks that were built, and every block's own markup holds
// nothing outside the article allow-list.
TEST(WordPressBlocks, ContentCannotForgeBlocks) {
  const auto state = wp_test_site::load_state();
  if (!state) GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\")";
  const fs::path docroot = fs::path((*state)["runtime_dir"].get<std::string>()) / "htdocs";
  const std::string d =
      "<!-- wp:latest-posts /--><!-- wp:block {\"ref\":1} /--><!-- /wp:paragraph -->";
  const std::string e = "&lt;!-- wp:latest-posts /--&gt;&lt;!-- /wp:paragraph --&gt;";
  const std::string articles[] = {
      "<p>Intro " + d + " and " + e + " text</p>",
      "<h2>Head " + d + "</h2><h3>" + e + "</h3>",
      "<pre>" + d + e + "</pre><pre><code>" + d + "</code></pre>",
      "<table><caption>" + d + "</caption><tr><th>" + e + "</th></tr><tr><td>" + d +
          "</td></tr></table>",
      "<figure><img src=\"/a.png\" alt=\"" + d + "\"><figcaption>" + d + e +
          "</figcaption></figure>",
      "<div class=\"tip\" style=\"background:#fff\"><p>" + d + "</p>" + e + "</div>",
      "<blockquote><p>" + d + "</p><cite>" + e + "</cite></blockquote>",
      "<ul><li>" + d + "<ul><li>" + e + "</li></ul></li></ul><ol><li>" + d + "</li></ol>",
      "<p title=\"" + d + "\" class=\"--><!-- wp:latest-posts /-->\">x</p><div title=\"" + d +
          "\">y</div>",
      // Text that a removed comment or tag would join into a live tag.
      "<img src=x alt='<!--' onerror=alert(1)><p>--> <img src=x onerror=alert(2)></p>"
      "<p>a<!-- x --><img src=y <!-- --> onerror=alert(3)>b</p>",
      "<p>a</p><scr<script>x</script>ipt>alert(1)</script><figure><img src=\"/b.png\" "
      "alt=\"\\u002d\\u002d\"></figure>",
  };
  const std::set<std::string> kinds = {"core/paragraph", "core/heading", "core/list",
                                       "core/list-item", "core/image",   "core/table",
                                       "core/quote",     "core/html"};
  std::vector<std::string> inner;
  for (const auto& article : articles) {
    const std::string markup = custom_writer_blocks::article_post_markup(article);
    const Json parsed_blocks = php_parse_blocks(docroot, markup);
    std::vector<std::pair<std::string, Json>> parsed;
    std::vector<std::string> loose;
    walk(parsed_blocks, parsed, loose);
    EXPECT_TRUE(loose.empty()) << article << "\n" << markup;
    const auto written = openings(markup);
    ASSERT_EQ(parsed.size(), written.size()) << article << "\n" << markup;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      EXPECT_EQ(parsed[i].first, written[i].first) << article;
      EXPECT_EQ(parsed[i].second, written[i].second) << article;
      EXPECT_TRUE(kinds.count(parsed[i].first)) << parsed[i].first << " from " << article;
    }
    std::function<void(const Json&)> collect = [&](const Json& blocks) {
      for (const Json& b : blocks) {
        if (b["blockName"].is_null()) continue;
        inner.push_back(b["innerHTML"].get<std::string>());
        collect(b["innerBlocks"]);
      }
    };
    collect(parsed_blocks);
  }
  const auto found = html5_check::findings(inner);
  ASSERT_EQ(found.size(), inner.size());
  for (std::size_t i = 0; i < found.size(); ++i)
    EXPECT_TRUE(found[i].empty()) << inner[i] << "\n  " << (found[i].empty() ? "" : found[i][0]);
}

// Replies as models write them, read, cleaned and converted as a job does:
// WordPress stores the markup as built, and what it shows keeps the code to
// the character (its own typography leaves pre text alone), the FAQ's
// questions as headings, the recipe's card and no fence.
TEST(WordPressBlocks, RepliesAsModelsWriteThemAreShownAsRead) {
  const auto state = wp_test_site::load_state();
  if (!state) GTEST_SKIP() << "no test WordPress: run through ctest (fixture \"wordpress\")";
  const std::string url = (*state)["url"], user = (*state)["admin_user"],
                    password = (*state)["admin_password"];
  const std::string pre =
      "<pre><code>var s = document.createElement('script');\n"
      "s.src = `https://cdn.example.com/embed/${siteId}.js`;\n\n\n"
      "// the \"second\" snippet -- run it twice...\nwidget.start(**options, _private_);</code></pre>";
  struct Reply {
    std::string name, reply;
    std::vector<std::string> shown;
  };
  const std::vector<Reply> replies = {
      {"fenced body",
       "{\"title\":\"Home espresso machines\"}\n\n```html\n<p>Great espresso starts at home.</p>\n"
       "<h2>Grinders</h2>\n<p>Burr grinders are best.</p>\n```",
       {"<p>Great espresso starts at home.</p>"}},
      {"code", "{\"title\":\"Embed a Widget\"}\n\n<p>Paste this snippet.</p>\n" + pre, {pre}},
      {"details FAQ",
       "{\"title\":\"Sourdough\"}\n\n<p>Flour, water, time.</p>\n<h2>FAQ</h2>\n<details><summary>"
       "Can I keep it in the fridge?</summary><p>Yes.</p></details>",
       {"<h3 class=\"wp-block-heading\">Can I keep it in the fridge?</h3>"}},
      {"grouped recipe",
       "{\"title\":\"Apple Pie\"}\n\n<p>A flaky pie.</p>\n<h2>Ingredients</h2>\n<h3>For the Dough"
       "</h3>\n<ul><li>2 cups flour</li><li>1 cup butter</li></ul>\n<h3>For the Filling</h3>\n"
       "<ul><li>6 apples</li></ul>\n<h2>Instructions</h2>\n<ol><li>Mix.</li><li>Bake.</li></ol>",
       {"class=\"qz-recipe-card\"", "6 apples</li>", "application/ld+json"}},
  };
  for (const auto& r : replies) {
    SCOPED_TRACE(r.name);
    const auto art = custom_writer::parse_title_body(custom_writer::strip_fences(r.reply), 0);
    const std::string body = custom_writer::clean_body(art.content, {.titles = {art.title}});
    const std::string markup =
        custom_writer_blocks::article_post_markup(body, {.title = art.title});
    const auto post = wp_client::publish_post(
        url, user, password, {.title = art.title, .content_html = markup, .raw_blocks = true});
    ASSERT_TRUE(post.id.has_value());
    const auto got = wp_client::request(
        "GET", url + "/wp-json/wp/v2/posts/" + std::to_string(*post.id) + "?context=edit",
        wp_client::auth_header(user, password));
    ASSERT_EQ(got.status, 200);
    const Json content = Json::parse(got.body)["content"];
    EXPECT_EQ(content["raw"].get<std::string>(), markup) << "WordPress changed the content";
    const std::string shown = content["rendered"].get<std::string>();
    for (const auto& piece : r.shown)
      EXPECT_NE(shown.find(piece), std::string::npos) << piece << "\n" << shown;
    EXPECT_EQ(shown.find('`') != std::string::npos, r.name == "code") << shown;
  }
}

}  // namespace
