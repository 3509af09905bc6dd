// Cutting an article into sections, and the plain prose and alt text of one
// section. Text passes with regular expressions only: the chunks are slices of
// the article and join back to it unchanged.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "images/cf_image_client.h"
#include "images/custom_writer_images.h"
#include "support/html_entities.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace custom_writer {

namespace {

// Splits article HTML at its headings, decides which headings suit a picture, spreads pictures
// over them, and derives prose, alt text and retry prompts from a section. sections and
// idea_sections both go through cut, which keeps each heading element in front of its body so that
// callers can add to a chunk and join the list again. pick_sections turns the positions from
// pick_evenly into section indexes. Lengths are counted in characters through the unicode helpers,
// not in bytes.
const char* const SKIP_HEADING =
    R"(\b(?:faq|faqs|frequently asked|questions?|conclusion|final thoughts?|wrapping up|summary|)"
    R"(takeaways?|before you go|tips|notes?|references?|sources?|about the author|introduction|)"
    R"(overview|what is|getting started|in this article|quick answer|at a glance)\b)";

// The closing words must stand in the heading's text before any nested tag, because the pattern
// does not read past the next opening angle bracket.
const char* const CLOSING_H2 =
    R"(<h2\b[^>]*>\s*[^<]*\b(?:faq|frequently asked|final thoughts?|conclusion|wrapping up|)"
    R"(summary|before you go|final considerations?|refining your)\b)";

const char* const ITEM_NUMBER = R"(^\s*\d+[.)]\s*)";

// Tags leave no space behind, so a word that is partly bold stays whole.
std::string tags_removed(std::string_view html) { return rx::sub(R"(<[^>]+>)", "", html); }

// Cuts text at the heading elements that `split_pattern` captures; `opening`
// tells an unclosed opening heading at the start (no entries for it).
SectionList cut(std::string_view text, const char* split_pattern, const char* opening,
                bool idea_form) {
  // The pattern captures the heading, so the split alternates: leading text, heading, body,
  // heading, body.
  std::vector<std::string> pieces = rx::cached(split_pattern, rx::I | rx::S).split(text);
  SectionList out;
  std::size_t first = 0;
  if (pieces.empty()) pieces.emplace_back();
  // Text that opens with a complete heading gives an empty first piece, which still becomes entry
  // 0. Entry 0 is then the part before the first heading, and headings count from 1.
  if (!rx::cached(opening, rx::I).match(pieces[0])) {
    out.push_back({"", pieces[0]});
    first = 1;
  }
  for (std::size_t i = first; i + 1 < pieces.size(); i += 2) {
    const std::string& element = pieces[i];
    const std::string& body = pieces[i + 1];
    std::string heading = unicode::strip(tags_removed(element));
    // Only the label is blanked. The chunk stays in the list, so its text survives the join while
    // imageable() turns it down for a picture.
    if (idea_form && (heading.ends_with('?') || !imageable(heading))) heading.clear();
    out.push_back({std::move(heading), element + body});
  }
  return out;
}

}  // namespace

SectionList sections(std::string_view html) {
  return cut(html, R"((<h2\b[^>]*>.*?</h2>))", R"(^\s*<h2)", false);
}

// Everything from the first closing heading to the end becomes one unlabelled entry, so
// third-level headings inside an FAQ are not taken for ideas.
SectionList idea_sections(std::string_view html) {
  const auto closing = rx::cached(CLOSING_H2, rx::I).search(html);
  const std::size_t end = closing ? closing->start() : html.size();
  SectionList out = cut(html.substr(0, end), R"((<h3\b[^>]*>.*?</h3>))", R"(^\s*<h3)", true);
  if (closing) out.push_back({"", std::string(html.substr(end))});
  return out;
}

// A skip word anywhere in the heading rules it out, so "Lighting Tips for Small Rooms" fails. The
// length test ignores the list number: "3. Go" has 2 characters left and fails, "3. Rugs" has 4
// and passes.
bool imageable(std::string_view heading) {
  const std::string h = unicode::strip(heading);
  if (h.empty()) return false;
  if (rx::cached(SKIP_HEADING, rx::I).test(h)) return false;
  return unicode::length(rx::sub(ITEM_NUMBER, "", h, 1)) >= 3;
}

// Returns ascending positions below n, without repeats. For n = 10 and k = 4 the step is 2.5,
// giving 0, 2, 5, 7. Position 0 is included whenever anything is picked, while the last one is
// reached only when k is at least n.
std::vector<std::size_t> pick_evenly(std::size_t n, long k) {
  std::vector<std::size_t> out;
  if (k <= 0 || n == 0) return out;
  if (static_cast<std::size_t>(k) >= n) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
  }
  const double step = static_cast<double>(n) / static_cast<double>(k);
  for (long i = 0; i < k; ++i)
    out.push_back(static_cast<std::size_t>(static_cast<double>(i) * step));
  return out;
}

std::vector<std::size_t> pick_sections(const std::vector<std::size_t>& body_idx, long k) {
  std::vector<std::size_t> out;
  for (std::size_t pos : pick_evenly(body_idx.size(), k)) out.push_back(body_idx[pos]);
  return out;  // positions ascend and body_idx ascends, so this ascends
}

std::string section_context(std::string_view chunk, std::string_view heading,
                            std::size_t max_chars) {
  // Scripts and styles go first, together with their content; the general tag removal further down
  // would leave their code behind as prose.
  std::string text =
      rx::cached(R"(<(script|style)\b[^>]*>.*?</\1>)", rx::I | rx::S).sub(" ", chunk);
  text = rx::cached(R"(^\s*<h[23]\b[^>]*>.*?</h[23]>)", rx::I | rx::S).sub(" ", text, 1);
  text = rx::cached(R"(<br\s*/?>|</p>|</li>|</div>)", rx::I).sub(" ", text);
  text = rx::sub(R"(<[^>]+>)", " ", text);
  // Decoded only after the tags are gone, so an escaped angle bracket in the prose is not mistaken
  // for markup.
  text = html_entities::unescape(text);
  text = unicode::strip(rx::sub(R"(\s+)", " ", text));
  const std::string h = unicode::strip(rx::sub(R"(\s+)", " ", heading));
  // Drops a heading repeated at the start of the prose: with heading "Warm Colors", "Warm Colors:
  // use reds" becomes "use reds".
  if (!h.empty() && unicode::lower(text).starts_with(unicode::lower(h))) {
    text = unicode::lstrip_chars(unicode::slice_from(text, static_cast<long>(unicode::length(h))),
                                 " :-\u2013\u2014");
  }
  return unicode::strip(unicode::prefix(text, max_chars));
}

std::vector<std::string> context_samples(std::string_view context, std::size_t max_items) {
  std::vector<std::string> out;
  if (context.empty()) return out;
  // The lookbehind leaves the end mark with its sentence, while semicolons, bullets and bars are
  // consumed.
  for (const std::string& raw : rx::split(R"((?<=[.!?])\s+|\s*[;\x{2022}|]\s*)", context)) {
    const std::string piece = unicode::strip(raw);
    if (unicode::length(piece) < 20) continue;
    out.push_back(unicode::prefix(piece, 240));
    // Tested after adding, so one usable piece is returned even when max_items is 0.
    if (out.size() >= max_items) break;
  }
  // When each piece is under 20 characters, the start of the whole context serves as the single
  // sample.
  if (out.empty()) out.push_back(unicode::prefix(context, 500));
  return out;
}

std::string truncate_at_boundary(std::string_view text, std::size_t max_chars) {
  // Cutting on code points means that no UTF-8 sequence is split.
  const std::u32string t = unicode::to_u32(unicode::strip(text));
  if (t.size() <= max_chars) return unicode::to_utf8(t);
  const std::u32string cut = t.substr(0, max_chars);
  long best = -1;
  for (const std::u32string mark : {U". ", U"! ", U"? "}) {
    const auto at = cut.rfind(mark);
    if (at != std::u32string::npos) best = std::max(best, static_cast<long>(at));
  }
  // A sentence end counts only if it keeps enough text: with a limit of 520 it must be at position
  // 208 or later, otherwise the cut falls back to the last space, and without a space to the plain
  // limit.
  if (best >= 0 && static_cast<double>(best) >= 0.4 * static_cast<double>(max_chars)) {
    return unicode::rstrip_chars(unicode::strip(unicode::to_utf8(cut.substr(0, best + 1))), ".!?");
  }
  const auto space = cut.rfind(U' ');
  if (space != std::u32string::npos && space > 0)
    return unicode::strip(unicode::to_utf8(cut.substr(0, space)));
  return unicode::strip(unicode::to_utf8(cut));
}

std::string alt_for_index(std::string_view keyphrase, std::string_view section_heading, long idx) {
  const std::string kp = unicode::strip(keyphrase);
  std::string h = rx::sub(ITEM_NUMBER, "", unicode::strip(section_heading), 1);
  h = unicode::strip(tags_removed(h));
  // "3. Velvet Sofas" with "living room ideas" gives "Velvet Sofas - living room ideas". A heading
  // already contained in the keyphrase stands alone, which avoids saying it twice.
  if (!h.empty() && !kp.empty() && unicode::lower(kp).find(unicode::lower(h)) == std::string::npos)
    return h + " - " + kp;
  if (!h.empty()) return h;
  // The index matters only without a heading, where it tells otherwise equal texts apart.
  if (!kp.empty()) return idx > 1 ? kp + " - image " + std::to_string(idx) : kp;
  return "image " + std::to_string(idx);
}

std::string flow_safe_retry_prompt(std::string_view base_prompt, std::string_view heading,
                                   std::string_view context, long attempt,
                                   std::string_view style_hint, bool hero) {
  static const char* const ANGLES[] = {
      "a natural editorial photograph with a clearly different camera angle and composition",
      "a detailed lifestyle photograph focused on the section's distinctive visual details",
      "a clean editorial scene using a different setting, framing, and focal point",
      "a realistic close-up or medium shot emphasizing the unique materials, colors, and styling",
      "a polished magazine-style photograph with a fresh composition and ordinary adult subjects "
      "when people are present",
      "a neutral, non-sensitive editorial photograph with a new viewpoint and clear subject "
      "separation"};
  // Order matters: "young girl" must come before "girl", or the shorter rule would leave "young
  // adult woman".
  static const std::pair<const char*, const char*> WORDING[] = {
      {R"(\byoung girl\b)", "adult woman"},
      {R"(\bgirl\b)", "adult woman"},
      {R"(\bteen(?:ager)?\b)", "adult person"},
      {R"(\byoung boy\b)", "adult man"},
      {R"(\bboy\b)", "adult man"},
      {R"(\bchild(?:ren)?\b)", "adult people"}};
  std::string source;
  // The most specific text wins: the section's context, then its heading, then the original
  // prompt.
  for (std::string_view s : {context, heading, base_prompt}) {
    if (!s.empty()) {
      source = unicode::strip(s);
      break;
    }
  }
  for (const auto& [pattern, word] : WORDING)
    source = rx::cached(pattern, rx::I)
                 .sub([word = word](const rx::Match&) { return std::string(word); }, source);
  // Shortened after the rewording, because the replacements can be longer than the words they
  // replace.
  source = truncate_at_boundary(source, 520);
  // Attempts count from 1 and wrap around: attempt 1 takes the first angle, attempt 7 takes it
  // again, and values below 1 also use the first.
  const std::string angle = ANGLES[std::max(0L, attempt - 1) % 6];
  const std::string subject = hero ? std::string("the complete article concept")
                                   : "the idea '" + std::string(heading) + "'";
  std::string look = unicode::strip(style_hint);
  if (look.empty()) look = std::string(cf_image_client::DEFAULT_LOOK);
  return "Create " + angle + " illustrating " + subject +
         ". Base the scene on these concrete details: " + source +
         ". Use adult subjects only when people are needed, ordinary fully clothed styling, no "
         "text or logos, " +
         look;
}

// Unlike section_context, this keeps the heading's text and turns the entities it matches into
// spaces instead of decoding them.
std::string plain(std::string_view html, std::size_t limit) {
  std::string text = rx::sub(R"(<[^>]+>)", " ", html);
  text = rx::sub(R"(&[a-z]+;|&#\d+;)", " ", text);
  text = unicode::strip(rx::sub(R"(\s+)", " ", text));
  return unicode::prefix(text, limit);
}

}  // namespace custom_writer
