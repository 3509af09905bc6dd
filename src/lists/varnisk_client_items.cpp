// Facet derivation, the readers of model replies, and facet item generation.
#include <algorithm>
#include <cmath>
#include <set>

#include "lists/openai_client.h"
#include "lists/varnisk_client.h"
#include "support/ascii.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace varnisk_client {

namespace {

// Bounds the work on an oversized reply; a shorter one comes back whole. JSON cut here takes the
// same salvage paths as JSON cut by the token cap.
std::string_view capped(std::string_view raw) { return raw.substr(0, MAX_REPLY_BYTES); }

std::string dq(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A member's text: a string unchanged, any other value in its JSON form.
std::string text_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // Missing and null read alike, so callers need one test for "nothing given".
  if (it == obj.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // A vocabulary that the model wrote as an array reaches the later prompt as its JSON text,
  // brackets included, instead of being lost.
  return json_io::dump(*it);
}

// The shared test of what counts as a facet object: salvage_json_objects filters with it, and
// derive_facets applies it to parsed elements, which may just as well be strings or numbers.
bool has_name(const Json& v) {
  if (!v.is_object()) return false;
  auto it = v.find("name");
  return it != v.end() && json_io::truthy(*it);
}

// The text without the commas that stand, outside strings, right before a
// closing bracket or brace (after blanks only). One pass: the blanks after
// a comma are looked at once more at most.
std::string without_trailing_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_str = false, esc = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_str) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string and a comma behind it is still text.
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == ',') {
      std::size_t j = i + 1;
      while (j < text.size() && ascii::is_json_space(text[j])) ++j;
      // Only the comma is dropped; the blanks after it are copied on the next turns, so ["a", ]
      // becomes ["a" ]. Of two commas in a row just the last one goes, and such text stays
      // malformed.
      if (j < text.size() && (text[j] == ']' || text[j] == '}')) continue;
    }
    out += c;
  }
  return out;
}

bool is_kind(const Json& v, char opener) { return opener == '{' ? v.is_object() : v.is_array(); }

// The complete elements (of an array) or members (of an object) of the
// container that opens at `open` and is cut off before it closes, as the
// model's token cap cuts a reply: the text up to the end of the last
// complete one, closed. Nothing when the container closes (it is malformed,
// not cut off) or holds no complete part.
std::optional<Json> salvage_cut_container(std::string_view text, std::size_t open) {
  // The position must be that of a '{' or '['. The scan starts on that opener, so depth 1 means
  // directly inside the container.
  const char closer = text[open] == '{' ? '}' : ']';
  long long depth = 0;
  bool in_str = false, esc = false;
  // The two places where the text may be cut: just past the last string or nested container that
  // ended at depth 1, and the last comma there. Numbers, true and null do not move the first one,
  // so [1,2,3 is rescued by the comma as [1,2].
  std::size_t after_value = std::string::npos, at_comma = std::string::npos;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (in_str) {
      if (esc) {
        esc = false;
      } else if (c == '\\') {
        esc = true;
      } else if (c == '"') {
        in_str = false;
        if (depth == 1) after_value = i + 1;
      }
    } else if (c == '"') {
      in_str = true;
    } else if (c == '{' || c == '[') {
      // Both kinds of bracket share one counter. A mismatch goes unnoticed here, but read_json
      // rejects the candidate it leads to.
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return std::nullopt;
      if (depth == 1) after_value = i + 1;
    } else if (c == ',' && depth == 1) {
      at_comma = i;
    }
  }
  // The end of a string at the top level may be a key of an object, so the
  // last separating comma is the second guess.
  for (const std::size_t cut : {after_value, at_comma}) {
    if (cut == std::string::npos) continue;
    // For ["a","b","c the first guess ends after "b" and gives ["a","b"]. For {"A":["x"],"B": it
    // gives {"A":["x"],"B"}, which does not parse, and the comma guess then gives {"A":["x"]}.
    std::string candidate(text.substr(open, cut - open));
    candidate += closer;
    if (auto v = read_json(candidate)) return v;
  }
  // A reply cut inside its first section, such as {"A":["x","y", ends here: the one string
  // complete at depth 1 is the key, and no comma stands at that depth. The items of a section cut
  // midway are dropped together with it.
  return std::nullopt;
}

// The JSON object ('{') or array ('[') a reply holds: the whole reply
// without its fences; else the span from the first opener to the last
// closer, which leaves a sentence before or after it out; else the
// complete parts of a container cut off by the token cap. A reply that is
// JSON of another kind holds none.
std::optional<Json> json_reply(std::string_view raw, char opener) {
  const std::string text = strip_code_fence(capped(raw));
  if (text.empty()) return std::nullopt;
  if (auto v = read_json(text)) {
    // A reply that parses as a whole is final: an object is not searched for an array inside it
    // when the caller asked for an array.
    if (is_kind(*v, opener)) return v;
    return std::nullopt;
  }
  const std::size_t start = text.find(opener);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t end = text.rfind(opener == '{' ? '}' : ']');
  if (end != std::string::npos && end > start)
    if (auto v = read_json(std::string_view(text).substr(start, end - start + 1)))
      if (is_kind(*v, opener)) return v;
  // Reached when no closer follows the opener, or when the span between them does not parse or is
  // of the other kind.
  return salvage_cut_container(text, start);
}

}  // namespace

std::optional<Json> read_json(std::string_view text) {
  // The strict parse comes first, so the comma pass does not touch JSON that is valid already.
  if (auto v = json_io::try_parse(text)) return v;
  const std::string fixed = without_trailing_commas(text);
  // Equal sizes mean that no comma was dropped, and parsing the same text again would fail the
  // same way.
  if (fixed.size() == text.size()) return std::nullopt;
  return json_io::try_parse(fixed);
}

// "25 cat puns" gives "cat puns". A keyword that is nothing but its count would leave an empty
// head, so it is returned whole, stripped of outer blanks.
std::string head_term(std::string_view keyword) {
  const auto count = leading_count(keyword);
  const std::string stripped = count ? unicode::strip(keyword.substr(count->end)) : "";
  return stripped.empty() ? unicode::strip(keyword) : stripped;
}

// In multi-line mode ^ and $ match at every line, so fence marks go wherever they open or close a
// line, not just around the reply. The "json" tag goes with them; another language tag stays as
// text.
std::string strip_code_fence(std::string_view raw) {
  const std::string t = unicode::strip(raw);
  return unicode::strip(rx::cached("^\\s*```(?:json)?|```\\s*$", rx::I | rx::M).sub("", t));
}

// Collects the objects of a reply that does not parse as a whole, such as an array broken off
// midway. Each balanced outermost {...} is parsed by itself, so one bad or cut object does not
// cost the others. Square brackets are not counted, which makes the elements of an array outermost
// too.
std::vector<Json> salvage_json_objects(std::string_view raw_in) {
  const std::string_view raw = capped(raw_in);
  if (unicode::strip(raw).empty()) return {};
  const std::string text = strip_code_fence(raw);
  std::vector<Json> out;
  long long depth = 0;
  std::size_t start = std::string::npos;
  bool in_str = false, esc = false;
  // The limit counts the objects that parsed, before those without a name are sorted out.
  for (std::size_t i = 0; i < text.size() && out.size() < MAX_SALVAGED_OBJECTS; ++i) {
    const char c = text[i];
    if (esc) {
      esc = false;
    } else if (c == '\\') {
      esc = true;
    } else if (c == '"') {
      // Braces inside a string are skipped while this is set, so an item text with a "}" does not
      // upset the depth.
      in_str = !in_str;
    } else if (in_str) {
      continue;
    } else if (c == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}') {
      --depth;
      if (depth == 0 && start != std::string::npos) {
        // An object that does not parse even without its trailing commas is passed over, and the
        // scan goes on behind it.
        if (auto v = read_json(std::string_view(text).substr(start, i - start + 1)))
          out.push_back(std::move(*v));
        start = std::string::npos;
      }
    }
  }
  std::vector<Json> named;
  for (auto& v : out)
    if (has_name(v)) named.push_back(std::move(v));
  return named;
}

// An empty object stands for failure, so a reply of {} cannot be told from one without JSON.
// parse_json_array keeps the two apart with an empty optional.
Json parse_json_object(std::string_view raw) {
  if (auto v = json_reply(raw, '{')) return std::move(*v);
  return Json::object();
}

std::optional<Json> parse_json_array(std::string_view raw) { return json_reply(raw, '['); }

// Asks the model to split the topic into named facets and returns those that survive cleaning.
// facet_count shapes the prompt and the token budget but is not enforced, so the list may be
// shorter or longer. It throws VarniskError when no facet is left, so a returned list is not
// empty.
std::vector<ListFacet> derive_facets(std::string_view api_key, std::string_view model,
                                     std::string_view style_prompt, std::string_view keyword,
                                     long long facet_count, std::string_view content_type,
                                     const serp_client::SerpAnalysis* serp_analysis) {
  const std::string head = head_term(keyword);
  const ContentType& ct = get_content_type(content_type);
  std::vector<std::string> serp_block;
  // Search data is optional: a null pointer, an empty analysis or one that formats to nothing
  // leaves serp_block empty, and the prompt goes out without that section.
  if (serp_analysis && !serp_analysis->empty()) {
    const std::string formatted = serp_client::format_for_prompt(*serp_analysis);
    if (!formatted.empty()) {
      std::vector<std::string> covered;
      // A topic counts as well covered from three pages on; at most ten such topics go into the
      // prompt.
      for (const auto& [topic, pages] : serp_analysis->covered_by)
        if (pages >= 3) covered.push_back(topic);
      serp_block.push_back("");
      serp_block.push_back("REAL SERP DATA for this keyword (from the pages that currently rank):");
      for (const auto& l : unicode::split_lines(formatted)) serp_block.push_back(l);
      serp_block.push_back("");
      serp_block.push_back("How to use this:");
      serp_block.push_back(
          "- Prefer the modifier words that actually appear in ranking titles over your own "
          "guesses.");
      serp_block.push_back(
          "- Cover the subtopics that several ranking pages cover. Those are table stakes: a "
          "reader expects them.");
      serp_block.push_back(
          "- The People Also Ask questions are literal search intents. If one maps to a facet, use "
          "it.");
      serp_block.push_back(
          "- BUT: at least 2 of your facets MUST be angles that NONE of the ranking pages cover. "
          "Copying the consensus produces the article that already exists. Find what everyone "
          "missed.");
      if (!covered.empty()) {
        if (covered.size() > 10) covered.resize(10);
        serp_block.push_back("- Subtopics already well covered by competitors: " +
                             unicode::join(covered, "; "));
      }
    }
  }
  const std::string q = dq(head);
  std::vector<std::string> lines = {"Topic: " + dq(keyword),
                                    "Head term (the thing being listed): " + q};
  if (!serp_block.empty()) {
    lines.insert(lines.end(), serp_block.begin(), serp_block.end());
    lines.push_back("");
  }
  lines.push_back("Break this topic into exactly " + std::to_string(facet_count) +
                  " DISTINCT facets. Items written for one facet should be impossible to mistake "
                  "for items from another.");
  lines.push_back("");
  lines.push_back("HOW TO PARTITION (this is the most important instruction):");
  // The content type brings its own way of dividing a topic. A later rule speaks of "the partition
  // rule above", so this line has to stay ahead of it.
  lines.push_back(ct.facet_axis);
  lines.push_back("");
  lines.push_back("For each facet give:");
  lines.push_back(
      "  name       -- an H2 heading that reads like a real Google search. It MUST contain the "
      "head term " +
      q +
      ". Use natural search modifiers such as: funny, short, clever, cute, for kids, for "
      "Instagram captions, for cards, about <subtopic>. Examples of the right shape: \"Funny Cat "
      "Puns About Food\", \"Short Cat Puns for Instagram Captions\", \"Clever Cat Puns About "
      "Sleep\". Wrong shape (do not do this): \"Food and Cats\", \"Cultural References\", "
      "\"Playful Humour\".");
  lines.push_back("");
  lines.push_back(
      "  CRITICAL -- heading quality (this is what separates a real article from spam):");
  lines.push_back("  * Do NOT just repeat " + q +
                  " with one word bolted on the front each time. Headings like " +
                  dq(head + " for Protection") + ", " + dq(head + " for Healing") + ", " +
                  dq(head + " for Guidance") +
                  " all in a row are robotic keyword-stuffing and read as auto-generated. A reader "
                  "(and Google) can tell.");
  lines.push_back(
      "  * Each heading must add a DISTINCT, semantically meaningful angle -- a specific "
      "audience, occasion, situation, style, or subtopic that genuinely differs from the others. "
      "The differentiator should feel like a real thing people search for, not a synonym swap.");
  lines.push_back("  * Vary the SENTENCE SHAPE across headings. Not all should be " +
                  dq(head + " for X") +
                  ". Mix in forms like: an audience-first phrasing, a \"When You Need ...\" "
                  "phrasing, or a \"Short/Heartfelt/Modern <topic> for ...\" phrasing -- grounded "
                  "in the SERP vocabulary above when you have it.");
  lines.push_back(
      "  * If two headings differ only by a single interchangeable word, they are the SAME facet "
      "-- merge and replace one with a genuinely different angle.");
  lines.push_back("  vocabulary -- 4-8 concrete words/concepts this facet draws on");
  lines.push_back("  avoid      -- 2-4 words belonging to OTHER facets, to keep them separate");
  lines.push_back("");
  lines.push_back("Rules:");
  lines.push_back(
      "- A heading is a PROMISE. If you call a section 'Short ...', its items must be short. If "
      "you call it 'Funny ...', they must be funny. Do not use a modifier you cannot honour.");
  lines.push_back(
      "- Facets must not overlap. Apply the partition rule above strictly: if two facets would "
      "produce interchangeable items, they are the SAME facet and one must be replaced.");
  // This is the content type's plain range. The headings do not exist yet, so the changes that
  // bind_modifier makes for their modifiers come later, when items are requested.
  lines.push_back("- Every facet must be able to yield " + std::to_string(ct.min_words) + "-" +
                  std::to_string(ct.max_words) +
                  " word items of the required kind. Do NOT invent a facet that can only be filled "
                  "with prose, facts, or general sentiment about the subject.");
  lines.push_back("- Order them so the article flows sensibly.");
  lines.push_back("");
  lines.push_back("Respond with ONLY a JSON array, no prose and no markdown fences.");
  lines.push_back(
      "Each object has EXACTLY these three keys and nothing else \xE2\x80\x94 do not add a "
      "'content', 'examples', 'items' or 'description' key, and do not write sample items here. "
      "Extra keys blow the response budget and the array gets truncated mid-write, which fails "
      "the whole run.");
  lines.push_back("Keep 'vocabulary' and 'avoid' to a short comma-separated list, not sentences.");
  lines.push_back("[{\"name\":\"...\",\"vocabulary\":\"...\",\"avoid\":\"...\"}]");

  // Room grows with the facets above a floor: 6 facets give 110 * 6 + 400 = 1060, raised to 1100,
  // and 10 give 1500.
  const long long budget = std::max<long long>(1100, 110 * facet_count + 400);
  const std::string raw =
      openai_client::chat(api_key, model, style_prompt, unicode::join(lines, "\n"),
                          {.max_tokens = budget, .temperature = 0.9});

  Json parsed;
  if (auto v = read_json(strip_code_fence(capped(raw)))) {
    parsed = std::move(*v);
  } else {
    // Salvage goes object by object, so the facets finished before a cut are kept. It gets the raw
    // reply because it does its own capping and fence stripping.
    std::vector<Json> salvaged = salvage_json_objects(raw);
    if (salvaged.empty())
      throw VarniskError("Could not parse facets as JSON. Raw model output:\n" +
                         unicode::prefix(raw, 500));
    parsed = Json::array();
    for (auto& o : salvaged) parsed.push_back(std::move(o));
  }
  // A reply that is one valid object also ends here, since salvage is tried only when the parse
  // fails.
  if (!parsed.is_array() || parsed.empty()) throw VarniskError("Model returned no facets.");
  std::vector<ListFacet> facets;
  std::set<std::string, std::less<>> seen;
  for (const auto& el : parsed) {
    if (!has_name(el)) continue;
    std::string name = clean_facet_name(text_of(el, "name"));
    // Names are compared by their heading_key and the first of equal ones wins. The insert stands
    // last, so an empty or refused name does not take up a key.
    if (name.empty() || is_refusal(name) || !seen.insert(heading_key(name)).second) continue;
    facets.push_back({std::move(name), unicode::strip(text_of(el, "vocabulary")),
                      unicode::strip(text_of(el, "avoid"))});
  }
  // Reached when the array had elements but none of them gave a usable, named facet.
  if (facets.empty()) throw VarniskError("Model returned facets in an unexpected shape.");
  return facets;
}

// Turns the modifier words found in a heading into instructions and a word range. It starts from
// the content type's range and applies the matches one after another, so the factors of two
// matching words multiply.
BoundHeading bind_modifier(std::string_view facet_name, const ContentType& ct) {
  const std::string lowered = unicode::lower(facet_name);
  BoundHeading b{"", ct.min_words, ct.max_words};
  std::vector<std::string> instructions;
  for (const auto& [word, mod] : HEADING_MODIFIERS()) {
    // The word boundaries keep a modifier from matching inside a longer word, as "short" would in
    // "shortbread".
    if (!rx::cached("\\b" + rx::escape(word) + "\\b").test(lowered)) continue;
    instructions.push_back(mod.instruction);
    // A factor of 0 adds the instruction and leaves the range alone.
    if (mod.max_words_factor > 0) {
      const int before = b.min_words;
      // For a range of 8 to 20 and a factor of 0.5 the maximum becomes max(9, 10) = 10 and the
      // minimum max(3, 4) = 4. For 3 to 4 the floors hold: max(4, 2) = 4 and max(3, 2) = 3, so the
      // range stays as it was.
      b.max_words = std::max(before + 1,
                             static_cast<int>(std::nearbyint(b.max_words * mod.max_words_factor)));
      b.min_words = std::max(3, static_cast<int>(std::nearbyint(before * mod.max_words_factor)));
    }
  }
  b.instruction = unicode::join(instructions, " ");
  return b;
}

namespace {

// A list marker a model puts before an item or a facet name: a number with
// its full stop, parenthesis, colon, slash or dash, alone or after "#",
// "No." or a label ("Item 3:", "Pun #4 -", "Section 2:"); a number in
// parentheses; a bullet. Digits that the word after them joins are the
// item's own: a hyphen or slash with no blank after it ("30-second",
// "24-7", "24/7", "1/2 cup"), a full stop or colon between digits ("2.5
// cups", "10:30"), and a letter or an apostrophe, which no marker holds
// ("90s", "3D", "80's"); so are "#1" and "No. 1" with no mark after them
// ("#1 fan", "No. 1 fan").
constexpr std::string_view ITEM_MARKER_RE =
    "^\\s*(?:(?:#\\s?|(?i:no\\.?|number|item|tip|idea|pun|line|caption|quote|joke|riddle|prayer|"
    "blessing|bio|facet|section|heading|category)\\s*#?\\s*)?\\d+\\s*(?:[.:](?!\\d)|\\)|"
    "[-\\x{2013}\\x{2014}](?!\\S))|\\(\\d+\\)|\\d+/(?=\\s)|[-*\\x{2022}]|[+\\x{2013}\\x{2023}"
    "\\x{2043}\\x{25AA}\\x{25B8}\\x{25BA}\\x{25CF}\\x{25E6}](?=\\s))\\s*";

// Numbering that is a marker only when it counts the items: a bare number
// (of up to four ASCII digits), "#" and a number, a roman numeral with its
// full stop or parenthesis.
constexpr std::string_view COUNTED_MARKER_RES[] = {
    "^#\\s?([0-9]{1,4})\\s+(?=\\S)",
    "^([0-9]{1,4})\\s+(?=\\S)",
    "^((?i)[ivxlc]{1,8})[.)]\\s+(?=\\S)",
};

// The value of a roman numeral, 0 when it is none.
long long roman_value(std::string_view s) {
  long long total = 0, prev = 0;
  // Read from the right, a letter smaller than the largest so far is subtracted: "xiv" gives 5,
  // then 5 - 1 = 4, then 4 + 10 = 14. The order of the letters is not checked, so "iix" gives 8.
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    long long v = 0;
    switch (ascii::lower(*it)) {
      case 'i': v = 1; break;
      case 'v': v = 5; break;
      case 'x': v = 10; break;
      case 'l': v = 50; break;
      case 'c': v = 100; break;
      default: return 0;
    }
    total += v < prev ? -v : v;
    prev = std::max(prev, v);
  }
  return total;
}

// The form of counted numbering that every item carries, its numbers
// going up one by one from item to item, or -1.
int counted_form(const std::vector<std::string>& items) {
  // One item cannot show a sequence, so "7 days of rest" alone keeps its number.
  if (items.size() < 2) return -1;
  for (int form = 0; form < static_cast<int>(std::size(COUNTED_MARKER_RES)); ++form) {
    const auto& re = rx::cached(COUNTED_MARKER_RES[form]);
    // -1 means that no item has been read yet. The first may carry any number above 0, so a list
    // that runs 3, 4, 5 counts as numbered too.
    long long expected = -1;
    bool all = true;
    for (const auto& item : items) {
      const auto m = re.match(item);
      // The patterns admit at most four digits, so std::stoll cannot overflow. Form 2 is the roman
      // pattern; changing the order of COUNTED_MARKER_RES means changing this index.
      const long long n = !m ? 0 : form == 2 ? roman_value(m->group(1)) : std::stoll(m->str(1));
      if (!m || n <= 0 || (expected >= 0 && n != expected)) {
        all = false;
        break;
      }
      expected = n + 1;
    }
    if (all) return form;
  }
  return -1;
}

// The items without their asterisks and one list marker each, the empties
// and the refusals left out. A marker that always is one goes from any
// item; bare numbering goes only when it counts the items.
std::vector<std::string> clean_items(const std::vector<std::string>& raw) {
  std::vector<std::string> texts;
  // Asterisks go first, so "**1.** text" becomes "1. text" and its marker stands at the start,
  // where the patterns look.
  for (const auto& r : raw) texts.push_back(unicode::strip(rx::cached("\\*+").sub("", r)));
  const auto& marker = rx::cached(ITEM_MARKER_RE);
  int form = -1;
  // One sure marker in the list turns the search for bare numbering off. "1 cat", "2 dogs", "3
  // birds" lose their numbers because these count up; "5 reasons", "9 lives" keep theirs.
  if (std::none_of(texts.begin(), texts.end(), [&](const auto& t) { return marker.test(t); }))
    form = counted_form(texts);
  std::vector<std::string> out;
  for (const auto& t : texts) {
    // At most one marker goes from an item, so "1. 2 cats" keeps its "2 cats".
    std::string c =
        form >= 0 ? rx::cached(COUNTED_MARKER_RES[form]).sub("", t, 1) : marker.sub("", t, 1);
    c = unicode::strip(c);
    // An item that was nothing but a marker is empty by now and is dropped with the refusals.
    if (!c.empty() && !is_refusal(c)) out.push_back(std::move(c));
  }
  return out;
}

// The strings of JSON that a single-facet reply is written as: an array of
// them, or an object of such arrays (the facet's own when it names it).
std::optional<std::vector<std::string>> json_reply_items(std::string_view text,
                                                         std::string_view facet_name) {
  std::optional<Json> items;
  if (text.starts_with('[')) {
    items = parse_json_array(text);
  } else if (const Json obj = parse_json_object(text); !obj.empty()) {
    // The name must match the key exactly. If it does not, or its value is no array, the elements
    // of all arrays in the object are pooled, since the request was for one section anyway.
    const auto own = obj.find(std::string(facet_name));
    if (own != obj.end() && own->is_array()) {
      items = *own;
    } else {
      items = Json::array();
      for (const auto& [key, value] : obj.items())
        if (value.is_array())
          for (const auto& v : value) items->push_back(v);
    }
  }
  // With no string among the values the reply is not a list of items, and the caller goes back to
  // reading it line by line.
  if (!items ||
      std::none_of(items->begin(), items->end(), [](const Json& v) { return v.is_string(); }))
    return std::nullopt;
  return clean_item_lines(*items);
}

// The items of a single-facet reply: one a line, or the strings of the JSON
// it is written as. What introduces or closes the answer, refuses or
// repeats the section's heading, fence lines and JSON's brackets are no
// items, and a line that is one JSON string (with its comma) is that
// string.
std::vector<std::string> reply_items(std::string_view raw, std::string_view facet_name) {
  std::vector<std::string> lines = answer_lines(reply_lines(capped(raw)), facet_name);
  // The lines are joined again because JSON may be spread over many of them. If it cannot be read,
  // the line-by-line reading below still gets what it can.
  if (!lines.empty() && (lines[0].starts_with('[') || lines[0].starts_with('{')))
    if (auto items = json_reply_items(unicode::join(lines, "\n"), facet_name)) return *items;
  std::vector<std::string> texts;
  // Matches lines that hold nothing but JSON's frame, such as "Funny Cat Puns": [ with its key, or
  // a closing ], by itself.
  const auto& structure = rx::cached("^(?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*:\\s*)?[\\[\\]{},\\s]+$");
  // Matches a line such as "item one", with its quotes and comma. The captured literal goes
  // through the JSON parser, so escapes inside it are resolved; if that fails, the line is kept as
  // plain text.
  const auto& literal = rx::cached("^\\[?\\s*(\"(?:[^\"\\\\]|\\\\.)*\")\\s*[,\\]]*$");
  for (auto& line : lines) {
    if (structure.test(line)) continue;
    if (const auto m = literal.match(line))
      if (auto v = json_io::try_parse(m->group(1)); v && v->is_string()) {
        texts.push_back(v->get<std::string>());
        continue;
      }
    texts.push_back(std::move(line));
  }
  return clean_items(texts);
}

// How many of the items may share one vocabulary word: 30 items give 10, and 4 give max(2, 1) = 2.
// The number goes into the prompt; the replies are not checked against it here.
long long rotation_cap(long long count) { return std::max<long long>(2, count / 3); }

// Twice the longest allowed length for all items, plus 200: 20 words and 10 items give 600. 30
// words and 50 items would give 3200 and are held at 2400. The 2LL makes the product a long long
// before it can overflow an int.
long long solo_budget(int max_w, long long count) {
  return std::min<long long>(2400, 2LL * max_w * count + 200);
}

}  // namespace

// Anything but an array gives an empty list, and values that are not strings are left out. Pass a
// section's whole array at once: clean_items recognises counted numbering only by looking at the
// items together.
std::vector<std::string> clean_item_lines(const Json& raw_items) {
  std::vector<std::string> texts;
  if (!raw_items.is_array()) return texts;
  for (const auto& v : raw_items)
    if (v.is_string()) texts.push_back(v.get<std::string>());
  return clean_items(texts);
}

// Emphasis marks and hashes go first because they could hide the quotes and the list marker from
// the anchored patterns that follow.
std::string clean_facet_name(std::string_view name) {
  std::string t = unicode::strip(rx::cached("\\*+|`+|(?<!\\w)_+|_+(?!\\w)").sub("", name));
  t = unicode::strip(rx::cached("^#{1,6}\\s+").sub("", t, 1));
  const auto unquote = [](std::string s) {
    static const std::string quotes =
        "[\"'\\x{2018}\\x{2019}\\x{201A}\\x{201C}\\x{201D}\\x{201E}\\x{00AB}\\x{00BB}"
        "\\x{300C}\\x{300D}\\x{300E}\\x{300F}]";
    // Quotes are removed only when they stand at both ends, so Prayers for "Hard" Days and Puns
    // from the '90s keep theirs.
    if (!rx::cached("^" + quotes + "[\\s\\S]*" + quotes + "$").test(s)) return s;
    return unicode::strip(rx::cached("^" + quotes + "+|" + quotes + "+$").sub("", s));
  };
  // Unquoting runs before and after the marker is removed, since the quotes can stand outside it,
  // as in "1. Cat Puns", or inside it, as in 1. "Cat Puns".
  t = unquote(std::move(t));
  t = unicode::strip(rx::cached(ITEM_MARKER_RE).sub("", t, 1));
  t = unquote(std::move(t));
  // Drops a closing colon, plain or full-width, that the model puts after a heading.
  return unicode::strip(rx::cached("[:\\x{FF1A}\\s]+$").sub("", t));
}

// Requests the items of one facet and returns what is left of the reply after cleaning. The prompt
// states a count and a word range, but neither is checked here, so the list may be empty, short or
// too long.
std::vector<std::string> generate_facet_items(std::string_view api_key, std::string_view model,
                                              std::string_view style_prompt,
                                              std::string_view keyword, const ListFacet& facet,
                                              long long count, std::string_view content_type) {
  const ContentType& ct = get_content_type(content_type);
  const BoundHeading b = bind_modifier(facet.name, ct);
  // A clause stays empty when its facet field or instruction is empty, so the prompt holds no rule
  // that ends in nothing.
  std::string avoid_clause, rotation_clause, heading_clause;
  if (!facet.avoid.empty())
    avoid_clause =
        "\n- Do NOT use these words or their wordplay -- they belong to other sections: " +
        facet.avoid + ".";
  if (!facet.vocabulary.empty())
    rotation_clause =
        "\n- The vocabulary above is a palette, not a checklist. No single word from it may "
        "appear in more than " +
        std::to_string(rotation_cap(count)) + " of the " + std::to_string(count) +
        " items. Find different angles on this same situation rather than repeating its most "
        "obvious noun.";
  // The same BoundHeading also supplies the LENGTH line, so the promise in words and the range in
  // numbers agree.
  if (!b.instruction.empty())
    heading_clause = "\n\nTHIS SECTION'S HEADING PROMISES: " + b.instruction;
  const std::vector<std::string> lines = {
      "Topic: " + dq(keyword),
      "Section: " + facet.name,
      "Draw on this vocabulary: " + facet.vocabulary,
      "",
      "Write exactly " + std::to_string(count) + " original items for THIS section only.",
      "",
      "FORMAT FOR THIS CONTENT TYPE:",
      ct.rules + heading_clause,
      "",
      "LENGTH: every item must be between " + std::to_string(b.min_words) + " and " +
          std::to_string(b.max_words) +
          " words. Items outside that range are discarded, so stay "
          "inside it.",
      "",
      "Rules:",
      "- Each item stands alone and is immediately usable by a reader.",
      "- Each item must be specific to THIS section's situation. A reader should be able to tell "
      "which section it came from without being told." +
          avoid_clause + rotation_clause,
      "- Do NOT address the reader or ask them a question. These are written to go under the "
      "writer's own post, not to start a conversation with an audience.",
      "- Vary sentence length and structure between items. No two should share a template.",
      "- Never use these worn-out phrases: " + openai_client::BANNED_LIST_PHRASES + ".",
      "- No numbering, no bullets, no commentary, no section heading.",
      "- No markdown, no asterisks, no bold.",
      "- One item per line. Nothing else."};
  const std::string raw =
      openai_client::chat(api_key, model, style_prompt, unicode::join(lines, "\n"),
                          {.max_tokens = solo_budget(b.max_words, count), .temperature = 1.0});
  // The facet's name goes along for two uses: answer_lines gets it while the reply is split, and a
  // reply written as a JSON object is searched for it as a key.
  return reply_items(raw, facet.name);
}

// Requests the items of all facets in one call, answered as a JSON object keyed by facet name. A
// facet whose key is missing, whose value is no array or whose items all fall away is absent from
// the result, so callers must look for gaps instead of expecting an entry for each facet.
FacetItems generate_facet_items_batch(std::string_view api_key, std::string_view model,
                                      std::string_view style_prompt, std::string_view keyword,
                                      const std::vector<ListFacet>& facets, long long count,
                                      std::string_view content_type) {
  const ContentType& ct = get_content_type(content_type);
  std::vector<std::string> blocks;
  long long budget = 0;
  for (const auto& f : facets) {
    const BoundHeading b = bind_modifier(f.name, ct);
    // Each section adds what it would get in a call of its own: four at 600 make 2400, and with
    // the 300 added below the request allows 2700.
    budget += solo_budget(b.max_words, count);
    std::string line3 = "  Every item must be " + std::to_string(b.min_words) + "-" +
                        std::to_string(b.max_words) + " words.";
    // The promise goes with its section because the format block further down is shared by all of
    // them.
    if (!b.instruction.empty()) line3 += " This section's heading promises: " + b.instruction;
    if (!f.avoid.empty())
      line3 +=
          " Do NOT use these words or their wordplay -- they belong to other sections: " + f.avoid +
          ".";
    if (!f.vocabulary.empty())
      line3 +=
          " The vocabulary is a palette, not a checklist -- no single word from it may appear in "
          "more than " +
          std::to_string(rotation_cap(count)) + " of the " + std::to_string(count) + " items.";
    // The lookup after the reply is exact, so a key that comes back with other casing or wording
    // counts as missing.
    blocks.push_back("- SECTION KEY (use verbatim as the JSON key): " + dq(f.name));
    blocks.push_back(
        "  Vocabulary to draw on: " +
        (f.vocabulary.empty() ? std::string("(none given -- use your judgment)") : f.vocabulary));
    blocks.push_back(line3);
  }
  std::vector<std::string> lines = {
      "Topic: " + dq(keyword), "",
      "Write exactly " + std::to_string(count) + " original items for EACH of the following " +
          std::to_string(facets.size()) +
          " independent sections. An item must be specific enough to its own section that a "
          "reader could tell which section it came from without being told, and items in one "
          "section must not reuse another section's angle or vocabulary.",
      ""};
  lines.insert(lines.end(), blocks.begin(), blocks.end());
  const std::vector<std::string> tail = {
      "",
      "FORMAT FOR THIS CONTENT TYPE:",
      ct.rules,
      "",
      "Rules for every item, in every section:",
      "- Each item stands alone and is immediately usable by a reader.",
      "- Do NOT address the reader or ask them a question.",
      "- Vary sentence length and structure between items. No two should share a template.",
      "- Never use these worn-out phrases: " + openai_client::BANNED_LIST_PHRASES + ".",
      "- No numbering, no bullets, no commentary, no section heading inside an item.",
      "- No markdown, no asterisks, no bold.",
      "",
      "Return ONLY a single JSON object and nothing else -- no markdown code fences, no "
      "commentary before or after it. Its keys must be EXACTLY the section keys given above, "
      "verbatim, and each value a JSON array of that section's items as plain strings.",
      "Shape: {\"<section key 1>\": [\"item\", \"item\", ...], \"<section key 2>\": [...]}"};
  lines.insert(lines.end(), tail.begin(), tail.end());
  // The cap takes effect once the budget passes 8700. A reply cut off by it still yields its
  // finished sections, through the salvage in parse_json_object.
  const long long max_tokens = std::min<long long>(9000, budget + 300);
  // The format rules are switched off for this call, whose reply has to be one bare JSON object;
  // the other calls here leave the setting at its default.
  const std::string raw = openai_client::chat(
      api_key, model, style_prompt, unicode::join(lines, "\n"),
      {.max_tokens = max_tokens, .temperature = 1.0, .apply_format_rules = false});
  const Json obj = parse_json_object(raw);
  FacetItems out;
  // A reply without a readable object gives an empty result, not an exception as in derive_facets.
  if (obj.empty()) return out;
  for (const auto& f : facets) {
    // Going through the facets, not the reply, ignores keys the model made up and stores the
    // sections in the facets' own order.
    auto it = obj.find(f.name);
    if (it == obj.end() || !it->is_array()) continue;
    std::vector<std::string> items = clean_item_lines(*it);
    // An array with nothing usable in it is left out, so a stored section has at least one item.
    if (!items.empty()) out.set(f.name, std::move(items));
  }
  return out;
}

}  // namespace varnisk_client
