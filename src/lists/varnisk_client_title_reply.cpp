// Reading the model's title reply: the line that holds the title (past code
// fences, labels and the line that introduces it), the label before it, and
// the count it states.
#include "lists/varnisk_client.h"
#include "support/json_io.h"
#include "support/regex.h"
#include "support/unicode.h"
#include "writing/counts.h"

namespace varnisk_client {

namespace {

// A label before a title, in the languages of the sites: an optional word
// such as "SEO" or "Suggested", the label and an optional number ("Title
// 2"), with the emphasis marks and opening quotation marks before it.
const std::string& label_pattern() {
  static const std::string p =
      "^[\\s*_#\"\\x{201C}\\x{201D}\\x{AB}\\x{BB}\\x{300C}\\x{300E}]*"
      "(?:(?:seo|post|blog|article|page|list|listicle|suggested|proposed|final|new|main|catchy)"
      "\\s+)?"
      "(?:title|headline|heading|h1|titel|titre|t\\x{ED}tulo|titulo|titolo|tytu\\x{142}|"
      "ba\\x{15F}l\\x{131}k|\\x{437}\\x{430}\\x{433}\\x{43E}\\x{43B}\\x{43E}\\x{432}\\x{43E}\\x{43A}|"
      "\\x{43D}\\x{430}\\x{437}\\x{432}\\x{430}\\x{43D}\\x{438}\\x{435}|ti\\x{EA}u \\x{111}\\x{1EC1}|"
      "\\x{30BF}\\x{30A4}\\x{30C8}\\x{30EB}|\\x{6807}\\x{9898}|\\x{6A19}\\x{984C}|\\x{C81C}\\x{BAA9}|"
      "judul|tajuk|rubrik|otsikko|naslov|c\\x{ED}m|\\x{3C4}\\x{3AF}\\x{3C4}\\x{3BB}\\x{3BF}\\x{3C2}|"
      "\\x{627}\\x{644}\\x{639}\\x{646}\\x{648}\\x{627}\\x{646}|"
      "\\x{936}\\x{940}\\x{930}\\x{94D}\\x{937}\\x{915})"
      "(?:\\s*\\d{1,2})?";
  return p;
}

// The label's colon, or a dash with blanks around it ("Title - ...", never
// "Title-winning"), with the marks after it.
constexpr std::string_view LABEL_END =
    "(?:[\\s*_]*[:\\x{FF1A}]|\\s+[-\\x{2013}\\x{2014}](?=\\s))[\\s*_\"\\x{201C}\\x{AB}\\x{300C}\\x{300E}]*";

// A label with nothing after it ("Title:", "**Title:**", "<b>Title:</b>",
// "## Title").
bool label_alone(std::string_view line) {
  static const std::string alone =
      label_pattern() + "(?:" + std::string(LABEL_END) + "|[\\s*_]*)$";
  const std::string bare = unicode::strip(rx::cached("<[^>]*>?").sub("", line));
  return rx::cached(alone, rx::I).match(bare).has_value();
}

// The "title" text of a line that is a JSON object, as a fenced JSON reply
// holds it.
std::optional<std::string> json_title(std::string_view line) {
  if (!line.starts_with('{')) return std::nullopt;
  const auto value = json_io::try_parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  for (const char* key : {"title", "Title"}) {
    const auto it = value->find(key);
    if (it != value->end() && it->is_string()) return unicode::strip(it->get<std::string>());
  }
  return std::nullopt;
}

// Counts joined to a counter of items inside a text ("ダジャレ30選"): where
// each begins, where its digits end and where it ends.
struct CounterCount {
  std::size_t start = 0;
  std::size_t digits_end = 0;
  std::size_t end = 0;
};
std::vector<CounterCount> counter_counts(std::string_view text) {
  static const std::string digits =
      "(?<![\\d,.'\\x{2019}\\x{FF0C}\\x{FF0E}])(?:" + std::string(counts::GROUPED_DIGITS) +
      "|\\d++)(?=[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}])";
  std::vector<CounterCount> out;
  for (const auto& m : rx::cached(digits).finditer(text)) {
    const auto counter = counts::joined_counter(text, m.end());
    if (counter && !counter->joint.empty()) out.push_back({m.start(), m.end(), counter->end});
  }
  return out;
}

}  // namespace

std::string title_reply_line(std::string_view raw) {
  std::size_t n = std::min(raw.size(), MAX_TITLE_REPLY_BYTES);
  while (n > 0 && n < raw.size() && (static_cast<unsigned char>(raw[n]) & 0xC0) == 0x80) --n;
  for (const std::string& line : reply_lines(raw.substr(0, n))) {
    if (is_fence_line(line) || label_alone(line) || is_intro_line(line)) continue;
    if (auto title = json_title(line)) return *title;
    // "Here's a title: ..." on the title's own line.
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && is_intro_line(line.substr(0, colon + 1))) {
      const std::string rest = unicode::strip(std::string_view(line).substr(colon + 1));
      if (!rest.empty()) return rest;
      continue;
    }
    return line;
  }
  return "";
}

std::string strip_title_label(std::string_view title) {
  static const std::string labelled = label_pattern() + std::string(LABEL_END);
  return unicode::strip(rx::cached(labelled, rx::I).sub("", title, 1));
}

RestatedTitle restate_title_count(std::string_view title, std::string_view count, bool count_led) {
  const auto lead = leading_count(title);
  const std::string_view rest = lead ? title.substr(lead->end) : title;
  // Counts joined to their counter after the head go, but the first one
  // carries the count of a title that begins with none.
  std::string kept;
  bool in_place = false;
  std::size_t pos = 0;
  for (const auto& c : counter_counts(rest)) {
    kept += rest.substr(pos, c.start - pos);
    if (count_led && !lead && !in_place) {
      kept += std::string(count) + std::string(rest.substr(c.digits_end, c.end - c.digits_end));
      in_place = true;
    }
    pos = c.end;
  }
  kept += rest.substr(pos);
  kept = unicode::strip(rx::cached("\\s{2,}").sub(" ", strip_count_claims(kept)));
  if (!lead) return {kept, in_place};
  // A count-led title keeps what joined its own count to its words: a
  // counter ("個の"), or one blank when there are words.
  std::string joint;
  if (count_led)
    joint = !unicode::strip(lead->joint).empty() ? lead->joint : kept.empty() ? "" : " ";
  return {unicode::strip(std::string(count) + joint + kept), true};
}

}  // namespace varnisk_client
