#pragma once
// The shared introduction, conclusion, keyword-placement and natural-voice
// rules that both writing tools paste into their model prompts. Every result
// is returned without a trailing line break.
#include <string>
#include <string_view>

namespace seo_rules {

inline constexpr std::string_view TOPIC_PHRASE = "{topic_phrase}";

// One line: how the keyword is placed in the introduction and conclusion.
std::string keyword_rules(std::string_view keyword_ref = TOPIC_PHRASE);

// The fixed ten-line natural-voice block.
const std::string& natural_voice_rules();

struct IntroOptions {
  std::string keyword_ref = std::string(TOPIC_PHRASE);
  int min_words = 45;
  int max_words = 75;
  bool body_uses_lists = true;  // the body may use lists and tables
};
// Eight lines of introduction rules.
std::string intro_rules(const IntroOptions& opts = {});

struct ConclusionOptions {
  std::string keyword_ref = std::string(TOPIC_PHRASE);
  int min_words = 55;
  int max_words = 90;
};
// Six lines of conclusion rules.
std::string conclusion_rules(const ConclusionOptions& opts = {});

}  // namespace seo_rules
