#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_test_support.h"
#include "images/custom_writer_images.h"
#include "support/regex.h"

using config_manager::Config;

using real_image_search::ImageSearchHit;

namespace {

struct PhotoFakes {
  std::vector<ImageSearchHit> hits;
  std::set<std::string> broken;      // image addresses that do not download
  std::set<std::string> refused;     // file names whose upload fails
  std::vector<std::string> fetched;  // image addresses downloaded
  std::vector<custom_writer::MediaUpload> uploads;
  std::vector<std::string> stored_bytes;
  std::vector<std::string> lines;
  bool search_fails = false;

  custom_writer::PhotoSlots slots(const Config& cfg) {
    custom_writer::PhotoSlots s{.cfg = cfg, .site = {"https://mysite.test", "u", "p"}};
    s.serper_key = "key";
    s.site_domain = "mysite.test";
    s.log = [this](const std::string& l) { lines.push_back(l); };
    s.hooks.search = [this](std::string_view, std::string_view,
                            const real_image_search::SearchOptions& o) {
      EXPECT_EQ(o.num, 15);
      if (search_fails) throw real_image_search::ImageSearchError("key rejected");
      return hits;
    };
    s.hooks.download = [this](std::string_view url, const real_image_search::DownloadOptions&)
        -> std::optional<real_image_search::DownloadedImage> {
      fetched.emplace_back(url);
      if (broken.count(std::string(url))) return std::nullopt;
      return real_image_search::DownloadedImage{image_test::png(1600, 800), "image/png"};
    };
    s.hooks.upload = [this](const custom_writer::MediaUpload& u) {
      if (refused.count(u.filename)) throw wp_client::WPError("HTTP 500");
      uploads.push_back(u);
      stored_bytes.emplace_back(u.bytes);
      uploads.back().bytes = stored_bytes.back();
      return wp_client::UploadedMedia{7, "https://mysite.test/p.jpg"};
    };
    return s;
  }
};

ImageSearchHit hit(const std::string& n, const std::string& title = "") {
  return {title,
          "https://img" + n + ".test/a.jpg",
          0,
          0,
          "",
          "img" + n + ".test",
          "https://img" + n + ".test/page"};
}

}  // namespace

TEST(RealPhotos, SecondCandidateAfterAFailedDownloadThenUploadFailureStaysUsed) {
  Config cfg(Json{{"image_webp_enabled", false}});
  PhotoFakes f;
  f.hits = {hit("1", "Eiffel Tower"),
            hit("2", "Tour Eiffel at night"),
            hit("3"),
            {"own", "https://mysite.test/x.jpg", 0, 0, "", "mysite.test", "https://mysite.test/"}};
  f.broken = {"https://img1.test/a.jpg"};
  auto slots = f.slots(cfg);
  const auto r = custom_writer::find_one(slots, "eiffel tower");
  ASSERT_TRUE(r.media);
  EXPECT_EQ(r.source_domain, "img2.test");
  EXPECT_EQ(r.page_url, "https://img2.test/page");
  EXPECT_EQ(r.width, 1200);  // shrunk to the bounds, measured on the uploaded bytes
  EXPECT_EQ(r.height, 600);
  ASSERT_EQ(f.uploads.size(), 1u);
  EXPECT_EQ(f.uploads[0].filename, "tour-eiffel-at-night.png");
  EXPECT_EQ(f.uploads[0].content_type, "image/png");
  EXPECT_EQ(f.uploads[0].alt_text, "Tour Eiffel at night");
  EXPECT_NE(f.uploads[0].caption_html.find("img2.test"), std::string::npos);
  EXPECT_EQ(slots.used_urls, (std::set<std::string>{"https://img2.test/a.jpg"}));

  // The next slot: img2 is used; img3 (no title) fails its upload and stays used.
  f.refused = {"louvre.png"};
  const auto next = custom_writer::find_one(slots, "louvre");
  EXPECT_FALSE(next.media);
  EXPECT_TRUE(slots.used_urls.count("https://img3.test/a.jpg"));
  EXPECT_EQ(f.lines.back(), "    Upload failed for img3.test photo (HTTP 500); trying next.");
  for (const auto& u : f.fetched) EXPECT_EQ(u.find("mysite"), std::string::npos);
}

TEST(RealPhotos, SearchFailureAndHiddenCreditAndWebp) {
  Config cfg(Json::object());
  PhotoFakes f;
  f.search_fails = true;
  auto slots = f.slots(cfg);
  EXPECT_FALSE(custom_writer::find_one(slots, "q").media);
  EXPECT_EQ(f.lines, (std::vector<std::string>{"    Image search failed (key rejected)."}));

  f.search_fails = false;
  f.hits = {hit("9")};
  slots.hide_credit = true;
  const auto r = custom_writer::find_one(slots, "!!!");
  ASSERT_TRUE(r.media);
  EXPECT_EQ(r.source_domain, "img9.test");
  EXPECT_EQ(f.uploads.back().caption_html, "");
  // WebP is on: the name's extension and the type follow the bytes uploaded.
  const auto& u = f.uploads.back();
  EXPECT_EQ(u.filename, "photo." + custom_writer::as_is(u.bytes).extension);
  EXPECT_EQ(u.content_type, custom_writer::as_is(u.bytes).content_type);
}

TEST(RealPhotos, ArticleWithOneSearchFailing) {
  Config cfg(Json{{"serper_api_key", " key "}, {"image_webp_enabled", false}});
  PhotoFakes f;
  const std::string html =
      "<p>Intro</p><h2>Eiffel Tower</h2><p>a</p><h2>Louvre</h2><p>b</p><h2>Montmartre</h2><p>c</p>";
  auto slots = f.slots(cfg);
  custom_writer::RealPhotoOptions o{.total_images = 4, .log = slots.log};
  int n = 0;
  o.hooks = slots.hooks;
  o.hooks.search = [&](std::string_view, std::string_view q,
                       const real_image_search::SearchOptions&) -> std::vector<ImageSearchHit> {
    ++n;
    if (q.starts_with("Louvre")) throw std::runtime_error("connection reset");
    return {hit(std::to_string(n), std::string(q))};
  };
  const auto r = custom_writer::generate_for_article_real_photos(
      cfg, {"https://mysite.test", "u", "p"}, "Paris Sights", "paris", html, o);
  EXPECT_TRUE(r.featured_id);
  EXPECT_EQ(f.uploads.size(), 3u);  // hero, Eiffel Tower, Montmartre
  EXPECT_EQ(rx::sub(R"(\n<figure .*?</figure>\n)", "", r.html, 0, rx::S), html);
  EXPECT_NE(r.html.find("<h2>Eiffel Tower</h2>\n<figure class=\"wp-block-image size-large\"><img "
                        "src=\"https://mysite.test/p.jpg\" alt=\"Eiffel Tower - paris\" "
                        "width=\"1200\" height=\"600\" class=\"wp-image-7\"/><figcaption>Photo "
                        "source: "),
            std::string::npos)
      << r.html;
  EXPECT_EQ(r.html.find("<h2>Louvre</h2>\n<figure"), std::string::npos);
  bool failed_line = false, missing_line = false;
  for (const auto& l : f.lines) {
    failed_line |= l == "    Image search failed (connection reset).";
    missing_line |=
        l == "    No usable photo found for \u201cLouvre\u201d; section left without one.";
  }
  EXPECT_TRUE(failed_line);
  EXPECT_TRUE(missing_line);
  EXPECT_EQ(f.lines.back(), "  Real photos done: 3 of 4 requested.");
}

TEST(RealPhotos, NoKeyNoSearch) {
  Config cfg(Json::object());
  std::vector<std::string> lines;
  const auto r = custom_writer::generate_for_article_real_photos(
      cfg, {}, "T", "t", "<h2>A b c</h2>",
      {.total_images = 3, .log = [&](const std::string& l) { lines.push_back(l); }});
  EXPECT_EQ(r.html, "<h2>A b c</h2>");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("  Skipping real photos: no "));
}
