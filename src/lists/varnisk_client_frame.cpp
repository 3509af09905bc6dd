// The framing texts of a list article: title, introduction, conclusion,
// outbound link and navigation note, with their text passes.
#include <algorithm>
#include <mutex>
#include <random>

#include "lists/corpus.h"
#include "lists/openai_client.h"
#include "lists/varnisk_client.h"
#include "support/ascii.h"
#include "support/html_entities.h"
#include "support/regex.h"
#include "support/seeded_random.h"
#include "support/unicode.h"
#include "writing/custom_writer_cleanup.h"
#include "writing/seo_rules.h"

namespace varnisk_client {

// ---------------------------------------------------------------------------
// The rotating wording's generator

namespace {

// The static inside the function is built on first use, so a pick made while other globals are
// still being set up finds it ready. Both functions that touch the engine, seed_rotation and
// rotation_pick, hold this mutex while they do.
std::mutex& rotation_mutex() {
  static std::mutex m;
  return m;
}
// Seeded once per process from the system's random source, so picks differ between runs until
// seed_rotation is called. The reference comes back without a lock; the caller must hold
// rotation_mutex for as long as it uses it.
std::mt19937_64& rotation_engine() {
  static std::mt19937_64 e{std::random_device{}()};
  return e;
}

std::string dq(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The list must not be empty: rotation_pick gives 0 for a size of 0, and index 0 of an empty
// vector is undefined. The result refers into v, so v has to outlive it.
template <class T>
const T& pick(const std::vector<T>& v) {
  return v[rotation_pick(v.size())];
}

}  // namespace

// Puts the shared engine into a known state, after which the same order of picks gives the same
// wording again with the same standard library. Picks from other threads draw on the same sequence
// and shift what a caller gets.
void seed_rotation(std::uint64_t seed) {
  std::lock_guard lock(rotation_mutex());
  rotation_engine().seed(seed);
}

std::size_t rotation_pick(std::size_t n) {
  // Without this test n - 1 would wrap to the largest std::size_t and the result could lie far
  // outside the list.
  if (n == 0) return 0;
  std::lock_guard lock(rotation_mutex());
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rotation_engine());
}

// ---------------------------------------------------------------------------
// Title

std::string smart_title_case(std::string_view text) {
  const auto words = unicode::split_ws(text);
  // Text of blanks comes back as it is, and words.size() - 1 below cannot wrap.
  if (words.empty()) return std::string(text);
  const auto& lower_words = TITLE_LOWER();
  const std::size_t last = words.size() - 1;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const std::u32string u = unicode::to_u32(w);
    // One capital anywhere counts as a choice already made, so "NASA" and "iPhone" stay, and so
    // does a "The" in mid-title.
    if (std::any_of(u.begin(), u.end(), [](char32_t c) { return unicode::is_upper(c); })) {
      out.push_back(w);
      continue;
    }
    // The word is compared by its ASCII letters and apostrophes alone, so "(of" or "and," still
    // meets the list of small words.
    std::string core;
    for (char c : unicode::lower(w))
      if (ascii::is_lower(c) || c == '\'') core += c;
    // The first and the last word skip this test and go on to the capital step even when they are
    // on the list.
    if (i != 0 && i != last && lower_words.contains(core)) {
      out.push_back(unicode::lower(w));
      continue;
    }
    // A word that starts with a number ("2nd", "(3rd", "50+") keeps its
    // letters as written.
    const auto first_alnum = std::find_if(u.begin(), u.end(), [](char32_t c) {
      return unicode::is_alpha(c) || unicode::is_digit(c);
    });
    if (first_alnum != u.end() && unicode::is_digit(*first_alnum)) {
      out.push_back(w);
      continue;
    }
    std::u32string r = u;
    for (std::size_t k = 0; k < r.size(); ++k)
      if (unicode::is_alpha(r[k])) {
        // The capital is handled as a string and the word rebuilt around it, so a letter whose
        // upper-case form has more than one code point fits too. Stopping at the first letter
        // turns "(hello" into "(Hello" and leaves the rest alone.
        const std::u32string up = unicode::to_u32(unicode::upper(unicode::to_utf8(r[k])));
        r = r.substr(0, k) + up + r.substr(k + 1);
        break;
      }
    out.push_back(unicode::to_utf8(r));
  }
  return unicode::join(out, " ");
}

// Puts the ending on the first word: "prayer for healing" becomes "prayers for healing". A head
// that already has a word ending in "s" before its first preposition, such as "cat puns", comes
// back unchanged, so no second plural is added.
std::string pluralize_head(std::string_view head) {
  if (head.empty()) return std::string(head);
  auto words = unicode::split_ws(head);
  if (words.empty()) return std::string(head);
  static const std::set<std::string, std::less<>> breaks = {"for", "of", "to",  "about",
                                                            "on",  "in", "with"};
  for (const auto& w : words) {
    const std::string lw = unicode::lower(w);
    // Words behind a preposition do not count as the plural: "poem about cats" still becomes
    // "poems about cats".
    if (breaks.contains(lw)) break;
    if (!lw.empty() && lw.back() == 's') return std::string(head);
  }
  std::string& first = words[0];
  const std::string lw = unicode::lower(first);
  auto ends = [&](std::string_view s) { return lw.size() >= s.size() && lw.ends_with(s); };
  // These endings take a full syllable: "wish" gives "wishes" and "box" gives "boxes".
  if (ends("ch") || ends("sh") || ends("x") || ends("z") || ends("ss")) {
    first += "es";
  } else if (ends("y") && unicode::length(lw) > 1 &&
             std::string_view("aeiou").find(lw[lw.size() - 2]) == std::string_view::npos) {
    // "story" loses its y, which is one byte, and becomes "stories". "day" has a vowel before the
    // y and goes to the branch below as "days".
    first = first.substr(0, first.size() - 1) + "ies";
  } else {
    first += "s";
  }
  return unicode::join(words, " ");
}

// Integer division rounds down, so the number in the title does not exceed the real count: 19
// stays 19, 47 gives 47 / 5 * 5 = 45, and 123 gives 123 / 10 * 10 = 120.
long long round_count(long long n) {
  if (n < 20) return n;
  if (n < 50) return n / 5 * 5;
  return n / 10 * 10;
}

namespace {

// A key for comparing title parts: "Cat Puns!" gives "catpuns". Text without ASCII letters or
// digits gives an empty key, which dedupe_title_head does not count as an echo.
std::string alnum_norm(std::string_view s) {
  std::string out;
  for (char c : unicode::lower(s))
    if (ascii::is_lower(c) || ascii::is_digit(c)) out += c;
  return out;
}

}  // namespace

// Splits the title at its colons and keeps a part only if it does not echo one kept before it.
// "Prayers for Healing: 50 Prayers for Healing" comes back as "Prayers for Healing", since the
// second key contains the first.
std::string dedupe_title_head(std::string_view title, std::string_view /*lead*/) {
  if (title.empty()) return std::string(title);
  std::vector<std::string> parts;
  std::size_t start = 0;
  const std::string t(title);
  // After the last part colon equals t.size(), so start moves one past it and the loop ends. A
  // title that ends in a colon gets one more pass with an empty part, which is dropped.
  while (start <= t.size()) {
    std::size_t colon = t.find(':', start);
    if (colon == std::string::npos) colon = t.size();
    std::string p = unicode::strip(std::string_view(t).substr(start, colon - start));
    if (!p.empty()) parts.push_back(std::move(p));
    start = colon + 1;
  }
  if (parts.size() < 2) return t;
  std::vector<std::string> accepted, norms;
  for (const auto& p : parts) {
    const std::string n = alnum_norm(p);
    bool echo = false;
    for (const auto& s : norms) {
      if (n.empty() || s.empty()) continue;
      // Equal keys are an echo at any length; the looser tests need longer ones. "50 Cat Puns: Cat
      // Puns" keeps both parts, as "catpuns" has 7 characters and containment asks for more than
      // 10. The similarity test catches near repeats.
      if (n == s ||
          (n.size() > 10 && (s.find(n) != std::string::npos || n.find(s) != std::string::npos)) ||
          (n.size() > 12 && s.size() > 12 && corpus::similarity_ratio(n, s) >= 0.82)) {
        echo = true;
        break;
      }
    }
    if (echo) continue;
    accepted.push_back(p);
    norms.push_back(n);
  }
  const std::string joined = unicode::join(accepted, ": ");
  return joined.empty() ? t : joined;
}

namespace {

bool english(std::string_view language) {
  const std::string code = unicode::lower(unicode::strip(language));
  // An empty code counts as English. "en-GB" and "en_US" match by their start, while "eng" does
  // not.
  return code.empty() || code == "en" || code.starts_with("en-") || code.starts_with("en_");
}

// Titles in other languages: a capital first letter, the rest as written.
std::string first_letter_upper(std::string_view text) {
  std::u32string u = unicode::to_u32(text);
  for (std::size_t k = 0; k < u.size(); ++k) {
    // A digit ahead of the first letter ends the search, so "50 katzenwitze" keeps its small
    // letter.
    if (unicode::is_digit(u[k])) break;
    if (unicode::is_alpha(u[k])) {
      const std::u32string up = unicode::to_u32(unicode::upper(unicode::to_utf8(u[k])));
      return unicode::to_utf8(u.substr(0, k) + up + u.substr(k + 1));
    }
  }
  return std::string(text);
}

// Quotation marks of any script around or inside a title reply.
constexpr std::string_view TITLE_QUOTES_RE =
    "[\"\\x{201C}\\x{201D}\\x{201E}\\x{201F}\\x{00AB}\\x{00BB}\\x{300C}\\x{300D}\\x{300E}"
    "\\x{300F}]|^['\\x{2018}\\x{2019}]+|['\\x{2018}\\x{2019}]+$";

}  // namespace

// Builds the lead that the title has to open with, asks the model for the rest, then cleans the
// reply and forces the lead onto it. An empty reply or a refusal falls back to the lead alone.
std::string generate_title(std::string_view api_key, std::string_view model,
                           std::string_view style_prompt, std::string_view keyword,
                           long long item_count, const std::vector<std::string>& facet_names,
                           std::string_view language) {
  static const std::vector<std::string> shapes = {
      "follow the head with a colon and a specific, concrete promise",
      "follow the head with a short phrase naming who they're for",
      "follow the head with a phrase naming the occasions they suit",
      "follow the head with a wry aside that hints at the tone",
      "follow the head with a phrase about how they're organised",
      "follow the head with a phrase about what the reader can do with them",
      "follow the head with a light, self-aware remark",
      "let the head stand almost alone, with only a brief tag after it"};
  const auto kw_count = leading_count(keyword);
  const bool kw_has_count = kw_count.has_value();
  // A count of 0 means that no number is known; the title then opens with the keyword as given.
  const long long display_count = item_count != 0 ? round_count(item_count) : 0;
  const std::string head = head_term(keyword);
  // The end is held to the list's size, since stepping past it is undefined when there are fewer
  // than five names.
  std::vector<std::string> first_five(
      facet_names.begin(), facet_names.begin() + std::min<std::size_t>(5, facet_names.size()));
  const std::string sections = unicode::join(first_five, ", ");
  std::string lead, head_instruction;
  bool strict_lead;
  const std::string dc = std::to_string(display_count);
  const bool in_english = english(language);
  // With the keyword "cat puns" and 53 items, dc is "50" and the lead "50 cat puns". With "25 cat
  // puns" the other branch runs, and the lead is the keyword with its own number, whatever the
  // item count is.
  if (!kw_has_count && display_count != 0) {
    // The naive plural is English; other languages keep the noun as
    // written, and the prompt asks the model for its natural plural.
    const std::string plural = in_english ? pluralize_head(head) : head;
    lead = dc + " " + plural;
    strict_lead = false;
    head_instruction = "- The title MUST begin with the number " + dc +
                       ", immediately followed by the topic pluralised naturally. For " +
                       dq(keyword) + " with " + dc + " items that is: " + dq(dc + " " + plural) +
                       " (fix my grammar if it's off -- e.g. correct plural, correct casing).\n" +
                       "- That leading number (" + dc + ") is REAL and must not change.\n";
  } else {
    lead = std::string(keyword);
    strict_lead = true;
    head_instruction = "- The title MUST begin with " + dq(keyword) +
                       " (matching case as given, or naturally capitalised).\n";
  }
  const std::string prompt =
      "Write ONE article title for a listicle about " + dq(keyword) + ".\n\n" +
      "It genuinely contains " + std::to_string(item_count) +
      " items across sections like: " + sections + ".\n\n" +
      "The title must start with this exact head: " + dq(lead) + "\n" +
      "SHAPE FOR THE REST: " + pick(shapes) + "\n\nHard rules:\n" + head_instruction +
      "- Total length under 70 characters.\n" +
      "- Do NOT use: Ultimate, Definitive, Complete Guide, You Need, Must-Read, Epic, Best Ever, "
      "Hilarious, Perfect. These are worn out.\n" +
      "- Never use these phrases: " + openai_client::BANNED_LIST_PHRASES + ".\n" +
      "- No quotation marks around the title. No markdown, no asterisks.\n" +
      "- Respond with the title only, nothing else.";
  const std::string raw = openai_client::chat(api_key, model, style_prompt, prompt,
                                              {.max_tokens = 60, .temperature = 1.0});
  // The title's line, past fences, labels and the line that introduces it,
  // then without its label, markup, quotes, emphasis or fence marks; a
  // refusal is no title.
  std::string title = is_refusal(raw) ? std::string() : title_reply_line(raw);
  // Tags go before entities are decoded, so an escaped "&lt;" in the text is not taken for the
  // start of a tag. The closing bracket is optional in the pattern, which also drops a tag that
  // the reply breaks off in.
  title = html_entities::unescape(rx::cached("<[^>]*>?").sub("", title));
  title = strip_title_label(title);
  // Double quotes go anywhere, single ones only at the two ends, so the apostrophe in "who's"
  // stays. The inner strip comes first because blanks at the ends would keep ^ and $ from meeting
  // the quotes.
  title = unicode::strip(rx::cached(TITLE_QUOTES_RE).sub("", unicode::strip(title)));
  // Underscores go only at the edge of a word, which keeps "snake_case" whole; a lone tilde stays
  // too.
  title = unicode::strip(rx::cached("\\*+|`+|~{2,}|(?<!\\w)_+|_+(?!\\w)|^#+\\s*").sub("", title));
  title = unicode::strip(rx::cached("\\s{2,}").sub(" ", title));
  // The head's count is the title's one count.
  bool counted = false;
  if (!strict_lead) {
    // The counted flag is carried out of this block because the last step needs it: a title not
    // marked as counted gets the lead put in front.
    RestatedTitle restated = restate_title_count(title, dc, true);
    title = std::move(restated.title);
    counted = restated.counted;
  } else if (kw_count) {
    // The number is taken as the keyword writes it, not from the rounded item count, because this
    // lead keeps the keyword's own number. The offsets index into keyword itself.
    const std::string_view own =
        keyword.substr(kw_count->number_start, kw_count->end - kw_count->number_start);
    title = restate_title_count(title, own, false).title;
  }
  title = dedupe_title_head(title, lead);
  const auto cased = [&](std::string_view t) {
    return in_english ? smart_title_case(t) : first_letter_upper(t);
  };
  const std::string cased_lead = cased(lead);
  if (strict_lead) {
    // Only the first 14 characters of the lead are compared, without regard to case, so a reply
    // that varies the tail of a long keyword is not given the lead a second time.
    const std::string want = unicode::lower(unicode::prefix(cased_lead, 14));
    if (!title.empty() && !unicode::lower(title).starts_with(want)) {
      title = cased_lead + ": " + title;
    } else if (!title.empty()) {
      // The title's opening is overwritten by the cased lead, length for length. With the lead "25
      // cat puns" (11 characters), "25 cat puns for cards" becomes "25 Cat Puns" plus " for
      // cards". A title shorter than the lead cannot be sliced that way and becomes the lead.
      const std::size_t n = unicode::length(lead);
      if (unicode::length(title) < n) title = cased_lead;
      else title = cased_lead + unicode::slice_from(title, static_cast<long>(n));
    }
  } else {
    // A title that does carry the count keeps the model's own wording of the head, its plural
    // included.
    if (!title.empty() && !counted) title = cased_lead + ": " + title;
    else if (title.empty()) title = cased_lead;
  }
  return title.empty() ? cased_lead : cased(title);
}

// ---------------------------------------------------------------------------
// Text passes

std::string strip_counts(std::string_view text) {
  // The prompts forbid counts; this takes out those that come all the same. The white-space steps
  // follow both removals because each of them can leave gaps.
  std::string t = rx::cached(DOZENS_RE, rx::I).sub("", text);
  t = strip_count_claims(t);
  // Runs of white space become one blank, but a paragraph break stays one.
  t = rx::cached("\\s{2,}").sub(
      [](const rx::Match& m) {
        // Two newlines with nothing but blanks between them are the paragraph break. A newline
        // next to a blank turns into one blank and joins the lines, while a single newline is too
        // short for the outer pattern and stays.
        return rx::cached("\\n[^\\S\\n]*\\n").test(m.group()) ? std::string("\n\n")
                                                              : std::string(" ");
      },
      t);
  // A removed count can leave a blank in front of a mark: "this list of ." closes up to "this list
  // of.". Newlines are left out of the class, so a mark that opens a line stays there.
  t = rx::cached("[^\\S\\n]+([,.;:!?])").sub("\\1", t);
  return unicode::strip(t);
}

std::string fix_sentence_caps(std::string_view text) {
  // Both callers in these texts run this after strip_counts, whose removals can leave a sentence
  // starting with a small letter.
  std::string t = unicode::strip(text);
  if (t.empty()) return t;
  // A word with an inner capital ("iPhone", "eBay") keeps its casing.
  if (!rx::cached("^\\p{Ll}[\\p{Ll}\\p{N}]*\\p{Lu}").test(t))
    t = unicode::capitalize(unicode::prefix(t, 1)) + unicode::slice_from(t, 1);
  auto upper2 = [](const rx::Match& m) { return m.str(1) + unicode::upper(m.group(2)); };
  // The lookahead applies the same inner-capital rule to later sentences, so "eBay" after a full
  // stop stays. The pattern takes ASCII letters only; a later sentence that starts with an
  // accented letter is left as written.
  t = rx::cached("([.!?]\\s+)([a-z])(?![\\p{Ll}\\p{N}]*\\p{Lu})").sub(upper2, t);
  // Covers a line whose predecessor has no sentence mark at its end, where the pattern above finds
  // nothing.
  t = rx::cached("(\\n\\s*)([a-z])(?![\\p{Ll}\\p{N}]*\\p{Lu})").sub(upper2, t);
  return t;
}

// Keeps the prose at the top of a reply, up to the first line that looks like article structure,
// and reduces inline markup to its text. If that leaves too little, it tries again with the first
// paragraph minus its heading and list lines. The result can be empty.
std::string intro_only(std::string_view raw) {
  std::string text = unicode::strip(raw);
  if (text.empty()) return text;
  const std::string fence_free = strip_code_fence(text);
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start <= fence_free.size()) {
    std::size_t nl = fence_free.find('\n', start);
    if (nl == std::string::npos) nl = fence_free.size();
    const std::string line = fence_free.substr(start, nl - start);
    const std::string s = unicode::strip(line);
    // The loop ends here instead of skipping the line, because what follows a heading or a list
    // item belongs to the article itself. A bullet needs a blank after it, so a line that opens
    // with "**Bold**" is still prose.
    if (rx::cached("^(#{1,6})\\s").test(s) || rx::cached("^(\\*{3,}|-{3,}|_{3,})$").test(s) ||
        rx::cached("^[-*+]\\s+\\S").test(s) || rx::cached("^\\d+[.)]\\s+\\S").test(s) ||
        rx::cached("^<h[1-6]\\b", rx::I).test(s))
      break;
    kept.push_back(line);
    start = nl + 1;
  }
  auto inline_marks = [](std::string t) {
    // Bold goes first: on "**x**" the single-asterisk pattern would match the inner pair and leave
    // "*x*" behind.
    t = rx::cached("\\*\\*(.+?)\\*\\*").sub("\\1", t);
    // The look-arounds spare arithmetic: "2 * 3 * 4" has blanks inside its asterisks, and "2*3*4"
    // has word characters outside them.
    t = rx::cached("(?<!\\w)\\*(?!\\s)([^*\\n]+?)(?<!\\s)\\*(?!\\w)").sub("\\1", t);
    t = rx::cached("\\[([^\\]\\n]+)\\]\\([^)\\n]+\\)").sub("\\1", t);
    return t;
  };
  std::string result = inline_marks(unicode::strip(unicode::join(kept, "\n")));
  // Catches marks that the heading test lets through for want of a blank, as in "#cats", and quote
  // signs at the start of a line.
  result = rx::cached("(?m)^\\s*[>#]+\\s*").sub("", result);
  result = unicode::strip(rx::cached("\\n{3,}").sub("\n\n", result));
  // A reply that opens with a heading stops the loop at once and ends up below this test. For "#
  // Intro" with a line of prose right under it, nothing was kept, and the fallback returns the
  // prose.
  if (unicode::length(result) >= 40) return result;
  std::string block = fence_free;
  if (auto m = rx::cached("\\n\\s*\\n").search(fence_free))
    block = fence_free.substr(0, m->start());
  block = unicode::strip(block);
  std::vector<std::string> lines;
  // Here heading and list lines are skipped, not taken as the end, and the remaining lines are
  // joined into one.
  for (const auto& l : unicode::split_lines(block))
    if (!rx::cached("^\\s*(?:[-*+]\\s|\\d+[.)]\\s|#{1,6}\\s)").test(l))
      lines.push_back(unicode::strip(l));
  std::string joined = unicode::strip(unicode::join(lines, " "));
  joined = rx::cached("^\\s*[>#*\\-]+\\s*").sub("", joined, 1);
  return unicode::strip(inline_marks(joined));
}

// ---------------------------------------------------------------------------
// Framing texts

std::string generate_list_intro(std::string_view api_key, std::string_view model,
                                std::string_view style_prompt, std::string_view keyword,
                                const std::vector<std::string>& facet_names,
                                long long /*item_count*/) {
  static const std::vector<std::string> angles = {
      "Open with a specific, concrete moment where someone would actually reach for one of these.",
      "Open with a surprising observation about why this kind of thing lands so well.",
      "Open with a concrete detail about the topic that most people overlook.",
      "Open by naming the exact situations these are useful for.",
      "Open with a short, self-aware joke about the topic itself.",
      "Open with a vivid, specific image drawn from the topic itself."};
  const std::string& angle = pick(angles);
  std::vector<std::string> six(facet_names.begin(),
                               facet_names.begin() + std::min<std::size_t>(6, facet_names.size()));
  const std::string prompt =
      "Write ONLY the short opening paragraph for an article about " + dq(keyword) + "." +
      "\n\nOPENING ANGLE: " + angle +
      "\n\nFor context only, the article's sections are: " + unicode::join(six, ", ") +
      ". Do NOT write those sections, do NOT write their headings, and do NOT write any of the "
      "list items -- another process writes all of that. You are writing the intro paragraph and "
      "nothing else.\n\n" +
      seo_rules::intro_rules({.keyword_ref = std::string(keyword)}) +
      "\n- Do NOT state how many items the list contains. No numbers, no counts, no 'over 50', no "
      "'dozens of'. The reader can see the list. Refer to it as 'this list' or 'these prayers' or "
      "similar." +
      "\n- Output PLAIN PROSE only. No markdown, no ###, no ***, no --- rules, no bullet points, no "
      "headings, no quotes from anyone." +
      "\n- Stop after the paragraph. Do not continue into the article." +
      "\n- Never use these phrases: " + openai_client::BANNED_LIST_PHRASES + ".";
  const std::string raw = openai_client::chat(api_key, model, style_prompt, prompt,
                                              {.max_tokens = 200, .temperature = 1.0});
  // Works from the inside out. Capitals come last because strip_counts may take away the first
  // words of a sentence.
  return fix_sentence_caps(strip_counts(intro_only(framing_reply(raw))));
}

std::pair<std::string, std::string> generate_conclusion(
    std::string_view api_key, std::string_view model, std::string_view style_prompt,
    std::string_view keyword, long long /*item_count*/,
    const std::vector<std::string>& facet_names) {
  static const std::vector<std::string> angles = {
      "End by suggesting one concrete way to actually use these today.",
      "End by naming the single situation where these land best.",
      "End with a light observation about why this kind of thing works.",
      "End by inviting the reader to pick a favourite and use it.",
      "End with a brief, honest note that not every item will suit everyone.",
      "End by pointing the reader back to whichever section fits their need."};
  // The heading comes from the fixed list and is returned apart from the text. It is drawn before
  // the angle; swapping the two picks would change the wording that a given seed produces.
  const std::string heading = pick(CONCLUSION_HEADINGS());
  const std::string& angle = pick(angles);
  std::vector<std::string> five(facet_names.begin(),
                                facet_names.begin() + std::min<std::size_t>(5, facet_names.size()));
  const std::string prompt =
      "Write a short conclusion (55-90 words, 2 short paragraphs) for a listicle about " +
      dq(keyword) + ", organised across sections like: " + unicode::join(five, ", ") +
      ".\n\nCLOSING ANGLE: " + angle + "\n\nHard rules:\n" +
      seo_rules::conclusion_rules({.keyword_ref = std::string(keyword)}) +
      "\n- Do NOT state how many items the list contains. No numbers, no counts, no 'over 50', no "
      "'dozens of'. Refer to it as 'this list' or 'these prayers' or similar." +
      "\n- Never use these phrases: " + openai_client::BANNED_LIST_PHRASES + ".";
  // Heading lines are removed before intro_only sees this reply, because intro_only stops at the
  // first heading and could lose the paragraphs behind it.
  const std::string raw = openai_client::chat(api_key, model, style_prompt, prompt,
                                              {.max_tokens = 220, .temperature = 1.0});
  // The model's own headings go wherever they stand; the text around them stays.
  return {heading,
          fix_sentence_caps(strip_counts(intro_only(framing_reply(without_heading_lines(raw)))))};
}

// Returns one paragraph with one link, or an empty string when the reply offers no usable one, so
// callers must allow for having nothing to insert.
std::string generate_outbound_link(std::string_view api_key, std::string_view model,
                                   std::string_view style_prompt, std::string_view keyword) {
  const std::string prompt =
      "For an article about " + dq(keyword) +
      ", suggest ONE genuinely relevant, high-authority external resource a reader might want (an "
      "established institution, official body, major reference site, or well-known publication). "
      "Write a single short sentence of 'further reading' that links to it, as HTML, e.g. <p>For "
      "more background, see <a href=\"https://www.example.org/overview\">this overview</a>.</p>\n"
      "Rules:\n"
      "- Output ONLY that one <p>...</p> line, nothing else.\n"
      "- Exactly one <a> link, with a real, plausible https URL and natural anchor text.\n"
      "- Never link to a competitor blog or a low-quality site.\n"
      "- If NO high-authority source is genuinely relevant to this topic (common for playful or "
      "purely creative topics), reply with the single word NONE and nothing else.";
  const std::string reply = unicode::strip(openai_client::chat(
      api_key, model, style_prompt, prompt, {.max_tokens = 120, .temperature = 0.5}));
  // The agreed NONE is matched by its start and in any case, so "None." counts as well.
  if (reply.empty() || unicode::upper(reply).starts_with("NONE") ||
      unicode::lower(reply).find("<a") == std::string::npos)
    return "";
  std::string snippet;
  // The first paragraph that holds a link (the reply may lead with prose).
  for (const auto& p : rx::cached("<p\\b[^>]*>.*?</p>", rx::I | rx::S).finditer(reply)) {
    if (rx::cached("<a\\b", rx::I).test(p.str())) {
      snippet = p.str();
      break;
    }
  }
  // The reply holds an anchor but no closed paragraph around one, so the whole reply is taken as
  // the paragraph.
  if (snippet.empty()) snippet = "<p>" + reply + "</p>";
  snippet = rx::cached("\\*\\*(.+?)\\*\\*").sub("\\1", snippet);
  snippet = rx::cached("(?<!\\w)\\*(?!\\s)([^*\\n<>]+?)(?<!\\s)\\*(?!\\w)").sub("\\1", snippet);
  // The model's markup is untrusted: keep only its text and one link to a
  // web address, rebuilt and escaped here.
  const auto text_of = [](std::string_view html) {
    // Each tag becomes a blank, so "one<br>two" does not run together. Decoding before escaping
    // keeps "&amp;" from turning into "&amp;amp;".
    const std::string plain = rx::cached("<[^>]*>").sub(" ", html);
    return html_entities::escape(
        unicode::strip(rx::cached("\\s+").sub(" ", html_entities::unescape(plain))), false);
  };
  // The paragraph is worth having only with its link: a web address
  // (quoted or not) and an anchor with text. Anything else, a script
  // address, a protocol-relative one, an image as the anchor, gives no
  // outbound paragraph at all.
  const auto& link = rx::cached(
      "<a\\b[^>]*?\\bhref\\s*=\\s*(?:([\"'])\\s*(https?://[^\"'\\s<>]+)\\s*\\1|"
      "(https?://[^\"'\\s<>]+))[^>]*>(.*?)</a>",
      rx::I | rx::S);
  // Group 2 holds a quoted address, group 3 a bare one and group 4 the anchor's content; the
  // back-reference makes the closing quote match the opening one.
  const auto m = link.search(snippet);
  if (!m) return "";
  const std::string anchor = text_of(m->group(4));
  if (anchor.empty()) return "";
  // The text on both sides goes through text_of as well, so a second link in the snippet is
  // reduced to its words.
  const std::string before = text_of(snippet.substr(0, m->start()));
  const std::string after = text_of(snippet.substr(m->end()));
  const std::string address(m->group(2).empty() ? m->group(3) : m->group(2));
  // "?a=1&amp;b=2" is decoded and escaped again, so an address comes out the same whether or not
  // the model had escaped its ampersands.
  const std::string href = html_entities::escape(html_entities::unescape(address), true);
  std::string body =
      before + (before.empty() ? "" : " ") + "<a href=\"" + href + "\">" + anchor + "</a>";
  // No blank is put before a closing mark, so a full stop stays right behind the link.
  if (!after.empty()) body += (rx::cached("^[,.;:!?)]").test(after) ? "" : " ") + after;
  return custom_writer::enforce_outbound_nofollow("<p>" + body + "</p>",
                                                  custom_writer::NofollowOptions{});
}

std::string pick_nav_note(std::string_view seed) {
  const auto& notes = NAV_NOTES();
  // Without a topic the note comes from the shared engine and follows seed_rotation like the other
  // picks.
  if (seed.empty()) return pick(notes);
  // A uniform pick from the generator seeded with the text (draws of as many
  // bits as the count of notes has, until one names a note): the same topic
  // gets the same note on every machine and run.
  seeded_random::Random r(seed);
  // Three bits give 0 to 7. A number past the end is drawn again, since folding it back with a
  // modulo would favour the first notes: with 5 notes, a 6 is thrown away. The list needs one to
  // eight notes; an empty one would never end the loop, and a ninth could not be drawn.
  std::uint32_t k;
  do k = r.getrandbits(3);
  while (k >= notes.size());
  return notes[k];
}

}  // namespace varnisk_client
