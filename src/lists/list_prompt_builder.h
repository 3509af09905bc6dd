#pragma once
// The list tool's style prompt, assembled from the answers of the style
// dialog: what kind of item is written (with an explicit rule for rejecting
// items that miss it), for whom, how headings look, and three switches.
#include <string>
#include <utility>
#include <vector>

namespace list_prompt_builder {

struct ItemKind {
  std::string definition;
  std::string reject_rule;
};

// Kind of list item -> (definition, reject rule), in menu order.
const std::vector<std::pair<std::string, ItemKind>>& CONTENT_TYPES();
// The audiences the dialog offers, in order.
const std::vector<std::string>& AUDIENCES();
// Heading style -> instruction.
const std::vector<std::pair<std::string, std::string>>& HEADING_STYLES();

struct StyleAnswers {
  std::string content_type = "General list items";
  std::string audience = "General audience";
  std::string heading_style = "Short and natural (recommended)";
  bool family_friendly = false;
  bool no_repeats = true;
  bool natural_voice = true;
  std::string extra;
};

// The parts joined with single blanks; never fails.
std::string build_style_prompt(const StyleAnswers& answers = {});

}  // namespace list_prompt_builder
