#include "lists/list_prompt_builder.h"

#include "support/unicode.h"
#include "writing/seo_rules.h"

namespace list_prompt_builder {

const std::vector<std::pair<std::string, ItemKind>>& CONTENT_TYPES() {
  static const std::vector<std::pair<std::string, ItemKind>> table = {
      {"Puns / wordplay",
       {"You write puns. Every item must contain actual wordplay: a word doing double duty, a "
        "sound-alike substitution, or a twisted idiom.",
        "REJECT any item that is merely a sentence about the topic with no wordplay in it. A joke "
        "is not a pun. An observation is not a pun. If the item does not turn on a word, cut it "
        "and write another. The pun must be readable -- if it only works when spoken aloud, it "
        "does not count."}},
      {"Jokes / one-liners",
       {"You write short, punchy jokes with a clear setup and payoff.",
        "REJECT any item with no punchline, or where the payoff is just a statement of fact. "
        "Every item must land."}},
      {"Quotes / sayings",
       {"You write memorable, quotable lines.",
        "REJECT bland platitudes and anything that reads like filler. Each line must be worth "
        "repeating. Do not attribute lines to real people."}},
      {"Tips / advice",
       {"You write specific, actionable tips.",
        "REJECT vague advice ('be consistent', 'work hard'). Every tip must name a concrete "
        "action the reader can take today."}},
      {"Captions (social media)",
       {"You write short captions ready to paste under a post.",
        "REJECT anything too long to sit under a photo, and anything that needs context the post "
        "won't have."}},
      {"Prayers / devotional",
       {"You write sincere, warm prayers.",
        "REJECT anything that reads as generic or interchangeable. Each prayer must be specific "
        "to its theme."}},
      {"Ideas / prompts",
       {"You write concrete, usable ideas.",
        "REJECT anything abstract enough to apply to any topic. Each idea must be specific and "
        "immediately actionable."}},
      {"General list items",
       {"You write clear, specific list items.",
        "REJECT filler and anything that could apply to any topic."}},
  };
  return table;
}

const std::vector<std::string>& AUDIENCES() {
  static const std::vector<std::string> v = {"General audience", "Kids / family friendly", "Adults",
                                             "Professionals / workplace", "Students"};
  return v;
}

const std::vector<std::pair<std::string, std::string>>& HEADING_STYLES() {
  static const std::vector<std::pair<std::string, std::string>> v = {
      {"Short and natural (recommended)",
       "Section headings must be SHORT and natural -- two to four words naming the theme ('Food "
       "Puns', 'Breed Names', 'Workplace Humour'). Do NOT keyword-stuff headings. Never pad a "
       "heading with the article's keyword, the audience, or the use case: 'Funny Dog Puns About "
       "Food For Social Media Captions' is wrong; 'Food Puns' is right."},
      {"Descriptive",
       "Section headings should describe the theme in a natural phrase, without keyword stuffing "
       "or padding."},
  };
  return v;
}

namespace {

constexpr const char* FAMILY_FRIENDLY =
    "Keep everything clean and family-friendly: no innuendo, profanity, or adult themes.";
constexpr const char* NO_REPEATS =
    "Never reuse the same joke, word, or construction twice across the article. If two items "
    "lean on the same word, cut one and write something else.";
constexpr const char* ON_TOPIC =
    "Every item must be about the stated topic. Do not drift to an adjacent subject because it "
    "is easier to write.";

template <class T>
const T* lookup(const std::vector<std::pair<std::string, T>>& table, const std::string& key) {
  for (const auto& [k, v] : table)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

std::string build_style_prompt(const StyleAnswers& a) {
  const ItemKind* kind = lookup(CONTENT_TYPES(), a.content_type);
  if (!kind) kind = lookup(CONTENT_TYPES(), "General list items");
  std::vector<std::string> parts = {kind->definition};
  if (!a.audience.empty() && a.audience != "General audience")
    parts.push_back("Write for this audience: " + a.audience + ".");
  parts.push_back("QUALITY BAR -- apply to every single item: " + kind->reject_rule);
  const std::string* heading = lookup(HEADING_STYLES(), a.heading_style);
  if (!heading) heading = lookup(HEADING_STYLES(), "Descriptive");
  parts.push_back(*heading);
  if (a.family_friendly) parts.push_back(FAMILY_FRIENDLY);
  if (a.no_repeats) parts.push_back(NO_REPEATS);
  parts.push_back(ON_TOPIC);
  if (a.natural_voice) parts.push_back(seo_rules::natural_voice_rules());
  const std::string extra = unicode::strip(a.extra);
  if (!extra.empty()) parts.push_back(extra);
  return unicode::join(parts, " ");
}

}  // namespace list_prompt_builder
