#pragma once
// Custom Writer prompt assembly: complete prompt templates for each article
// format, the mandatory clauses added to free-form prompts, two topic tests
// and the matching system prompt. Pure text assembly.
//
// Prompts are templates: "{topic}", "{topic_phrase}", "{count}",
// "{sections}", "{per_section}", "{per_section_min}" and "{per_section_max}"
// stay in place for the job pipeline to fill per job. List formats end with
// "\n<!--qz:per_section=N-->", which carries the items-per-section choice.
#include <string>
#include <string_view>
#include <vector>

namespace prompt_builder {

// Labels the "Build a prompt" dialog offers, in dialog order.
const std::vector<std::string>& ARTICLE_TYPES();
const std::vector<std::string>& TONES();
const std::vector<std::string>& ITEM_EXTRAS();

// The style phrase of a tone ("clear and engaging" for any other text).
std::string tone_style(std::string_view tone);

struct BuildPromptOptions {
  std::string article_type;
  std::string tone;
  std::string audience;
  int per_section = 5;
  std::string item_extra;
  int item_word_limit = 30;
  bool include_intro = true;
  bool include_conclusion = true;
  bool include_faq = false;
  bool allow_lists = true;
  bool allow_tables = true;
  bool natural_voice = true;
  bool scripture = false;
  bool group_into_categories = true;
  std::string extra_instructions;
};

std::string build_prompt(const BuildPromptOptions& opts);

// The public-domain Bible quoting guard of scripture articles.
const std::string& scripture_guard_clause();

// ---- free-form prompts ----------------------------------------------------

struct AugmentOptions {
  bool include_intro = false;
  bool include_conclusion = false;
  bool include_faq = false;
  bool allow_lists = false;
  bool allow_tables = false;
  bool natural_voice = false;
  bool enforce_name_list_total = false;
  bool avoid_recitation = false;
  bool pinterest_idea_images = false;
  bool tip_blocks = false;
};

// The base prompt, trimmed, followed by the mandatory clauses of the chosen
// switches (the title keyword clause always), one blank line between parts.
std::string augment_prompt(std::string_view base_prompt, const AugmentOptions& opts = {});

const std::string& title_keyword_clause();
const std::string& name_list_total_clause();
const std::string& public_domain_quoting_clause();
const std::string& pinterest_idea_images_clause();
const std::string& tip_block_clause();

// Default states of the quoting and name-list switches for an idea.
bool looks_like_quoted_source_topic(std::string_view raw_idea);
bool looks_like_name_list_topic(std::string_view raw_idea);

struct SystemPromptOptions {
  bool scripture = false;
  std::string article_type;
};

// One line: the tone's persona, the faith sentence when it applies, and the
// output contract ({"title":"..."} on the first line, a blank line, the HTML body).
std::string build_system_prompt(std::string_view tone, const SystemPromptOptions& opts = {});

}  // namespace prompt_builder
