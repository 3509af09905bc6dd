// The item corpus: import of the list items of a site's published posts.
#include "lists/corpus.h"

#include <string>
#include <vector>

#include "support/ascii.h"
#include "support/html_entities.h"
#include "support/json_io.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace corpus {

namespace {

// One item: a list item, or an item of this system's own list blocks, whose
// number span ("12.", the class of the rich mode or the inline style of the
// safe mode) is followed by the span of the item's text.
const rx::Regex& item_re() {
  return rx::cached(
      "<li[^>]*>(.*?)</li>|"
      "<span\\b[^>]*\\b(?:class\\s*=\\s*[\"'][^\"']*\\bkzp-item-num\\b|style\\s*=)[^>]*>\\s*"
      "\\d{1,6}\\.\\s*</span>\\s*<span\\b[^>]*>(.*?)</span>",
      rx::I | rx::S);
}
const rx::Regex& tag_re() { return rx::cached("<[^>]+>"); }

constexpr std::size_t kPostsPerPage = 100;

// A post's `content` or `title`: a missing or empty value counts as an empty
// object; anything else that is no object is an answer the import cannot read.
Json object_member(const Json& post, const char* key) {
  auto it = post.find(key);
  if (it == post.end() || !json_io::truthy(*it)) return Json::object();
  if (!it->is_object()) {
    throw CorpusError(std::string("A post in the WordPress answer has a '") + key +
                      "' that is not an object, so the import stopped.");
  }
  return *it;
}

std::string rendered(const Json& obj, const char* what) {
  auto it = obj.find("rendered");
  if (it == obj.end() || !json_io::truthy(*it)) return {};
  if (!it->is_string()) {
    throw CorpusError(std::string("A post in the WordPress answer has a rendered ") + what +
                      " that is not text, so the import stopped.");
  }
  return it->get<std::string>();
}

}  // namespace

std::string strip_tags(std::string_view html) {
  if (html.empty()) return {};
  return tag_re().sub(" ", html);
}

std::vector<std::string> extract_list_items(std::string_view html) {
  std::vector<std::string> out;
  if (html.empty()) return out;
  for (const rx::Match& m : item_re().finditer(html)) {
    const std::string_view inner = m.group(1).empty() ? m.group(2) : m.group(1);
    std::string text = html_entities::unescape(strip_tags(inner));
    std::string clean;
    for (const std::string& word : unicode::split_ws(text)) {
      if (!clean.empty()) clean.push_back(' ');
      clean += word;
    }
    if (unicode::length(clean) > MAX_IMPORTED_ITEM_LEN) continue;
    if (!is_dedupable(clean)) continue;
    out.push_back(std::move(clean));
  }
  return out;
}

int import_from_wordpress(const std::string& site_key, const std::string& site_url,
                          const std::string& username, const std::string& app_password,
                          const WpAccess& wp_client, const ImportOptions& options) {
  auto fail = [&](const std::string& message) {
    wp_client.fail(message);
    throw CorpusError(message);  // a `fail` that returned
  };
  if (wp_client.check_site) wp_client.check_site(site_url);
  init_db(DbOptions{.busy_timeout = options.busy_timeout});
  std::string base = site_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const WpHeaders headers = wp_client.auth_header(username, app_password);
  int total = 0;
  for (long page = 1;; ++page) {
    const std::string url = base +
                            "/wp-json/wp/v2/posts?per_page=100&page=" + std::to_string(page) +
                            "&status=publish&_fields=id,title,content";
    auto [status, body] = wp_client.request("GET", url, headers);
    if (status == 400 && ascii::lower(body).find("invalid_page") != std::string::npos) break;
    if (status != 200) fail(wp_client.diagnose(status, body));
    std::optional<Json> posts = json_io::try_parse(body);
    // A 200 answer that is no JSON at all is a firewall or maintenance page,
    // not the end of the posts.
    if (!posts) fail(wp_client.diagnose(status, body));
    if (!posts->is_array() || posts->empty()) break;
    for (const Json& post : *posts) {
      if (!post.is_object()) continue;
      const std::string html = rendered(object_member(post, "content"), "content");
      const std::string title = rendered(object_member(post, "title"), "title");
      std::vector<std::string> items = extract_list_items(html);
      if (items.empty()) continue;
      total += detail::add_new_items(
          site_key, title, items,
          AddOptions{
              .source = "wp_import", .busy_timeout = options.busy_timeout, .clock = options.clock});
    }
    log_line(options.log, "  Imported page " + std::to_string(page) + " (" + std::to_string(total) +
                              " items so far)...");
    if (posts->size() < kPostsPerPage) break;
  }
  return total;
}

}  // namespace corpus
