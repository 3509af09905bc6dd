// The counts of the list pipeline: the count pattern of the framing texts,
// the count at the start of a keyword or a title, and the removal of count
// claims. Both patterns read one grammar of numbers, so a keyword, a title
// and a paragraph hold the same counts.
#include "lists/varnisk_client.h"
#include "support/regex.h"
#include "support/unicode.h"
#include "writing/counts.h"

namespace varnisk_client {

namespace {

// The words before a count that belong to its claim ("over 50 puns").
constexpr std::string_view QUANTIFIER =
    "over|more than|about|around|nearly|almost|these|those|this list of|a list of|a collection of";
constexpr std::string_view NUMBER_WORDS =
    "one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|"
    "sixteen|seventeen|eighteen|nineteen|twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety|"
    "hundred|thousand|million|billion|dozen";
// The nouns a count claim counts ("50 jokes").
constexpr std::string_view ITEM_NOUNS =
    "prayers?|puns?|captions?|quotes?|jokes?|riddles?|lines?|ideas?|affirmations?|blessings?|"
    "items?|entries|examples?|sayings?|messages?|wishes";

// Where a count may begin: at the start, or after white space, a bracket, a
// quotation mark or sentence punctuation (the em dash included); never after
// the typographic apostrophe or any other mark that joins it to a word, nor
// after a digit and the separator of one number ("1,000", "10:30", "2,5")
// or a blank (digits never take a number word of their own before them).
const std::string& count_start() {
  static const std::string p =
      "(?<=^|[\\s\\p{Ps}\\p{Pe}\\p{Pi}\\p{Pf}\"!?.,:;*\\x{2014}\\x{2015}\\x{2026}\\x{A1}\\x{BF}"
      "\\x{3001}\\x{3002}"
      "\\x{FF01}\\x{FF0C}\\x{FF0E}\\x{FF1A}\\x{FF1B}\\x{FF1F}])(?<!\\x{2019})"
      "(?<!\\d[,.:'\\x{2019}\\x{FF0C}\\x{FF0E}\\s])";
  return p;
}

// Number words after the first one of a number phrase ("two hundred and
// fifty", "twenty-five").
std::string number_word_tail() {
  return "(?:(?:\\s+and\\s+|[\\s-]+)(?:" + std::string(NUMBER_WORDS) + ")\\b)*";
}

// Digits with the number words after them ("2 hundred", "1.5 million",
// "2,5 million": a decimal is one number only before its number word).
std::string digit_number(const std::string& digits) {
  const std::string scale = "(?:" + std::string(counts::SCALE_WORDS) + ")\\b";
  return "(?:" + digits + "|\\d{1,3}[.,]\\d{1,2}(?=\\s+" + scale + "))(?:\\s+" + scale +
         number_word_tail() + ")?";
}

// A whole number phrase ("one hundred", "a hundred", "twenty-five").
std::string word_number() {
  return "(?:an?\\s+(?=(?:" + std::string(counts::SCALE_WORDS) +
         ")\\b))?(?:" + std::string(NUMBER_WORDS) + ")" + number_word_tail();
}

// Digits that are one count: groups of three with one separator ("1,000",
// "10.000", "1’000", "10 000", with a no-break or thin space too), or one to
// four digits; never the tail of a longer number ("1,000" holds no count
// "000") nor the head of one ("2.5", "12345").
const std::string COUNT_DIGITS =
    "(?<!\\d[,.'\\x{2019} \\x{A0}\\x{202F}\\x{2009}])(?:" + std::string(counts::GROUPED_DIGITS) +
    "|\\d{1,4})(?!\\d|[.,'\\x{2019}]\\d)";

}  // namespace

const std::string COUNT_PREFIX_RE =
    "(?i)^\\s*(" + digit_number("(?:" + std::string(counts::GROUPED_DIGITS) + ")|\\d++") + "|" +
    word_number() + ")(?:(?=[\\s+\\x{FF0B}]|$)\\s*[+\\x{FF0B}]?\\s*()|(?=" +
    std::string(counts::JOINED_SCRIPT_LETTERS) + "))";

const std::string COUNT_RE =
    count_start() + "(?:(?:" + std::string(QUANTIFIER) + ")\\s+)?(?:" + digit_number(COUNT_DIGITS) +
    "\\s*\\+?|" + word_number() + ")\\s+((?:\\w+\\s+){0,3}?(?:" + std::string(ITEM_NOUNS) + ")\\b)";

std::optional<LeadingCount> leading_count(std::string_view text) {
  const auto m = rx::cached(COUNT_PREFIX_RE).match(text);
  if (!m || unicode::lower(m->group(1)) == "one") return std::nullopt;
  LeadingCount out{m->start(1), m->end(1), m->end(), ""};
  if (m->matched(2)) {
    out.joint = out.end == text.size() ? "" : " ";
    // A counter written apart from its digits ("100 個の", "100 개의") is
    // still the count's.
    if (out.end > out.number_end && out.end < text.size() &&
        text.substr(out.number_end, out.end - out.number_end).find('+') == std::string_view::npos &&
        rx::cached("[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}]").match(text, out.end))
      if (const auto counter = counts::joined_counter(text, out.end);
          counter && !counter->joint.empty()) {
        out.joint = " " + counter->joint;
        out.end = rx::cached("\\s*").match(text, counter->end)->end();
      }
    return out;
  }
  // Joined to a letter of a script written without blanks: a count only
  // with the counter its digits take there.
  const auto joined = counts::leading(text);
  if (!joined || !joined->joined || joined->number_end != out.number_end) return std::nullopt;
  out.end = joined->end;
  out.joint = joined->joint;
  if (unicode::rstrip(text.substr(0, out.end)).size() < out.end) out.joint += " ";
  return out;
}

std::string strip_count_claims(std::string_view text) {
  return rx::cached(COUNT_RE, rx::I)
      .sub(
          [](const rx::Match& m) {
            const std::string whole = m.str();
            const std::string rest = m.str(1);
            const std::string before = whole.substr(0, whole.size() - rest.size());
            // "one" is no count claim ("It takes one line."): keep it, but
            // still read the words after it.
            if (unicode::lower(unicode::strip(before)) == "one")
              return before + strip_count_claims(rest);
            return rest;
          },
          text);
}

}  // namespace varnisk_client
