// A run's generator and hooks from the section's options: which hooks exist,
// the counts as stored, the model's term list as read, and the research and
// terms hooks without a search key. The text model is a scripted fake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/custom_writer_tab.h"
#include "writing/custom_writer_jobs.h"

namespace {
using custom_writer_tab::WiringEnv;

class ScriptedWriter : public custom_writer::ArticleWriter {
 public:
  explicit ScriptedWriter(custom_writer::GeneratedArticle reply, bool fail = false)
      : reply_(std::move(reply)), fail_(fail) {}
  custom_writer::GeneratedArticle generate_article(std::string_view prompt,
                                                   std::string_view) const override {
    last_prompt = std::string(prompt);
    if (fail_) throw custom_writer::DailyCapError("Daily cap reached for gemini-2.5-pro.");
    return reply_;
  }
  std::string backend() const override { return "openai"; }
  std::string global_model() const override { return "gpt-test"; }
  mutable std::string last_prompt;

 private:
  custom_writer::GeneratedArticle reply_;
  bool fail_;
};

struct Wiring {
  config_manager::Config cfg;
  std::vector<std::string> lines;
  custom_writer::GeneratedArticle reply;
  bool fail = false;
  int providers = 0;
  WiringEnv env() {
    return {.cfg = &cfg, .make_provider = [this] {
              ++providers;
              return std::make_unique<ScriptedWriter>(reply, fail);
            }};
  }
  LogCallback log() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
};

TEST(CustomWriterWiring, StoredCountsFallBackAndTextsMustBeWholeNumbers) {
  const Json cw = {{"a", 0}, {"b", "20"}, {"c", ""}, {"d", 3.9}, {"e", "x1"}, {"f", nullptr}};
  EXPECT_EQ(custom_writer_tab::stored_count(cw, "a", 15), 15);
  EXPECT_EQ(custom_writer_tab::stored_count(cw, "b", 15), 20);
  EXPECT_EQ(custom_writer_tab::stored_count(cw, "c", 15), 15);
  EXPECT_EQ(custom_writer_tab::stored_count(cw, "d", 15), 3);
  EXPECT_EQ(custom_writer_tab::stored_count(cw, "f", 1), 1);
  EXPECT_EQ(custom_writer_tab::stored_count(cw, "absent", 1), 1);
  EXPECT_THROW(custom_writer_tab::stored_count(cw, "e", 15),
               custom_writer_tab::CustomWriterTabError);
}

TEST(CustomWriterWiring, ModelTermListIsReadAsTheUserExpects) {
  const std::string raw =
      "<p>1. Seed starting, soil pH; \"Raised beds\"\n- Companion planting, 3D printing, "
      "seed starting, a b c d e f, " +
      std::string(41, 'x') + "</p>";
  EXPECT_EQ(custom_writer_tab::parse_model_terms(raw, 15),
            (std::vector<std::string>{"Seed starting", "soil pH", "Raised beds",
                                      "Companion planting", "D printing", "seed starting"}));
  EXPECT_EQ(custom_writer_tab::parse_model_terms("a, b, c, d", 2),
            (std::vector<std::string>{"a", "b"}));
}

TEST(CustomWriterWiring, HooksFollowTheSwitchesAndTheModelPathWorksWithoutAKey) {
  Wiring w;
  custom_writer::JobStore store(std::filesystem::temp_directory_path() /
                                ("h24_wiring_" + std::to_string(::getpid()) + ".db"));
  {
    auto run = custom_writer_tab::make_generator(w.env(), store, w.log());
    EXPECT_TRUE(run.generator);
    EXPECT_EQ(w.providers, 1);
  }
  w.cfg.set("custom_writer",
            {{"research_enabled", true}, {"seo_terms_enabled", true}, {"seo_terms_count", 100}});
  // Research without a key: no search, one line, empty text.
  auto research = custom_writer_tab::research_hook(w.env(), w.log());
  EXPECT_EQ(research("tomatoes"), "");
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_THAT(w.lines[0], ::testing::HasSubstr("no Serper API key"));

  // Terms without a key: straight to the model, count clamped to 40.
  w.lines.clear();
  w.reply.content = "Soil pH, Raised beds";
  auto terms = custom_writer_tab::terms_hook(w.env(), w.log());
  EXPECT_EQ(terms("tomatoes", ""), (std::vector<std::string>{"Soil pH", "Raised beds"}));
  EXPECT_EQ(w.lines, (std::vector<std::string>{"  Extracting SEO terms for: tomatoes",
                                               "  2 SEO terms extracted (model)."}));

  // A failing model call: one line, no terms.
  w.lines.clear();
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
