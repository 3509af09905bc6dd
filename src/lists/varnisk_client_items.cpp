// Facet derivation, the readers of model replies, and facet item generation.
#include <algorithm>
#include <cmath>

#include "lists/openai_client.h"
#include "lists/varnisk_client.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace varnisk_client {

namespace {

std::string_view capped(std::string_view raw) { return raw.substr(0, MAX_REPLY_BYTES); }

std::string dq(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A member's text: a string unchanged, any other value in its JSON form.
std::string text_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return json_io::dump(*it);
}

bool has_name(const Json& v) {
  if (!v.is_object()) return false;
  auto it = v.find("name");
  return it != v.end() && json_io::truthy(*it);
}

}  // namespace

std::string _head_term(std::string_view keyword) {
  const auto count = _leading_count(keyword);
  const std::string stripped = count ? unicode::strip(keyword.substr(count->end)) : "";
  return stripped.empty() ? unicode::strip(keyword) : stripped;
}

std::string _strip_code_fence(std::string_view raw) {
  const std::string t = unicode::strip(raw);
  return unicode::strip(rx::cached("^\\s*```(?:json)?|```\\s*$", rx::I | rx::M).sub("", t));
}

std::vector<Json> _salvage_json_objects(std::string_view raw_in) {
  const std::string_view raw = capped(raw_in);
  if (unicode::strip(raw).empty()) return {};
  const std::string text = _strip_code_fence(raw);
  std::vector<Json> out;
  long long depth = 0;
  std::size_t start = std::string::npos;
  bool in_str = false, esc = false;
  for (std::size_t i = 0; i < text.size() && out.size() < MAX_SALVAGED_OBJECTS; ++i) {
    const char c = text[i];
    if (esc) {
      esc = false;
    } else if (c == '\\') {
      esc = true;
    } else if (c == '"') {
      in_str = !in_str;
    } else if (in_str) {
      continue;
    } else if (c == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}') {
      --depth;
      if (depth == 0 && start != std::string::npos) {
        if (auto v = json_io::try_parse(std::string_view(text).substr(start, i - start + 1)))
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

Json _parse_json_object(std::string_view raw_in) {
  const std::string_view raw = capped(raw_in);
  std::string text = unicode::strip(raw);
  if (text.empty()) return Json::object();
  text = rx::cached("^```(?:json)?\\s*").sub("", text, 1);
  text = rx::cached("\\s*```$").sub("", text, 1);
  if (auto v = json_io::try_parse(text)) return v->is_object() ? *v : Json::object();
  const std::size_t start = text.find('{');
  const std::size_t end = text.rfind('}');
  if (start != std::string::npos && end != std::string::npos && end > start)
    if (auto v = json_io::try_parse(std::string_view(text).substr(start, end - start + 1)))
      if (v->is_object()) return *v;
  return Json::object();
}

std::vector<ListFacet> derive_facets(std::string_view api_key, std::string_view model,
                                     std::string_view style_prompt, std::string_view keyword,
                                     long long facet_count, std::string_view content_type,
                                     const serp_client::SerpAnalysis* serp_analysis) {
  const std::string head = _head_term(keyword);
  const ContentType& ct = get_content_type(content_type);
  std::vector<std::string> serp_block;
  if (serp_analysis && !serp_analysis->empty()) {
    const std::string formatted = serp_client::format_for_prompt(*serp_analysis);
    if (!formatted.empty()) {
      std::vector<std::string> covered;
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

  const long long budget = std::max<long long>(1100, 110 * facet_count + 400);
  const std::string raw =
      openai_client::chat(api_key, model, style_prompt, unicode::join(lines, "\n"),
                          {.max_tokens = budget, .temperature = 0.9});

  Json parsed;
  if (auto v = json_io::try_parse(_strip_code_fence(capped(raw)))) {
    parsed = std::move(*v);
  } else {
    std::vector<Json> salvaged = _salvage_json_objects(raw);
    if (salvaged.empty())
      throw VarniskError("Could not parse facets as JSON. Raw model output:\n" +
                         unicode::prefix(raw, 500));
    parsed = Json::array();
    for (auto& o : salvaged) parsed.push_back(std::move(o));
  }
  if (!parsed.is_array() || parsed.empty()) throw VarniskError("Model returned no facets.");
  std::vector<ListFacet> facets;
  for (const auto& el : parsed) {
    if (!has_name(el)) continue;
    facets.push_back({unicode::strip(text_of(el, "name")),
                      unicode::strip(text_of(el, "vocabulary")),
                      unicode::strip(text_of(el, "avoid"))});
  }
  if (facets.empty()) throw VarniskError("Model returned facets in an unexpected shape.");
  return facets;
}

BoundHeading _bind_modifier(std::string_view facet_name, const ContentType& ct) {
  const std::string lowered = unicode::lower(facet_name);
  BoundHeading b{"", ct.min_words, ct.max_words};
  std::vector<std::string> instructions;
  for (const auto& [word, mod] : _HEADING_MODIFIERS()) {
    if (!rx::cached("\\b" + rx::escape(word) + "\\b").test(lowered)) continue;
    instructions.push_back(mod.instruction);
    if (mod.max_words_factor > 0) {
      const int before = b.min_words;
      b.max_words = std::max(before + 1,
                             static_cast<int>(std::nearbyint(b.max_words * mod.max_words_factor)));
      b.min_words = std::max(3, static_cast<int>(std::nearbyint(before * mod.max_words_factor)));
    }
  }
  b.instruction = unicode::join(instructions, " ");
  return b;
}

namespace {

// One leading list marker goes: a number with its full stop, parenthesis,
// colon or hyphen, or a bullet. Digits that the word after them joins are
// the item's own: a hyphen with no blank after it ("30-second", "24-7"), a
// full stop or colon between digits ("2.5 cups", "10:30"), and a letter or
// an apostrophe, which no marker holds ("90s", "3D", "80's").
std::string clean_item(std::string_view text) {
  std::string t = unicode::strip(text);
  t = unicode::strip(
      rx::cached("^\\s*(?:\\d+\\s*(?:[.:](?!\\d)|\\)|-(?!\\S))|[-*\\x{2022}])\\s*").sub("", t, 1));
  return unicode::strip(rx::cached("\\*+").sub("", t));
}

long long rotation_cap(long long count) { return std::max<long long>(2, count / 3); }

long long solo_budget(int max_w, long long count) {
  return std::min<long long>(2400, 2LL * max_w * count + 200);
}

}  // namespace

std::vector<std::string> _clean_item_lines(const Json& raw_items) {
  std::vector<std::string> out;
  if (!raw_items.is_array()) return out;
  for (const auto& v : raw_items) {
    if (!v.is_string()) continue;
    std::string t = clean_item(v.get<std::string>());
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> generate_facet_items(std::string_view api_key, std::string_view model,
                                              std::string_view style_prompt,
                                              std::string_view keyword, const ListFacet& facet,
                                              long long count, std::string_view content_type) {
  const ContentType& ct = get_content_type(content_type);
  const BoundHeading b = _bind_modifier(facet.name, ct);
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
  const std::string unified =
      rx::cached("\\r\\n|[\\r\\v\\f\\x1c\\x1d\\x1e\\x{85}\\x{2028}\\x{2029}]")
          .sub("\n", capped(raw));
  std::vector<std::string> out;
  for (const auto& line : unicode::split_lines(unified)) {
    if (unicode::strip(line).empty()) continue;
    std::string t = clean_item(line);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

FacetItems generate_facet_items_batch(std::string_view api_key, std::string_view model,
                                      std::string_view style_prompt, std::string_view keyword,
                                      const std::vector<ListFacet>& facets, long long count,
                                      std::string_view content_type) {
  const ContentType& ct = get_content_type(content_type);
  std::vector<std::string> blocks;
  long long budget = 0;
  for (const auto& f : facets) {
    const BoundHeading b = _bind_modifier(f.name, ct);
    budget += solo_budget(b.max_words, count);
    std::string line3 = "  Every item must be " + std::to_string(b.min_words) + "-" +
                        std::to_string(b.max_words) + " words.";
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
  const long long max_tokens = std::min<long long>(9000, budget + 300);
  const std::string raw = openai_client::chat(
      api_key, model, style_prompt, unicode::join(lines, "\n"),
      {.max_tokens = max_tokens, .temperature = 1.0, .apply_format_rules = false});
  const Json obj = _parse_json_object(raw);
  FacetItems out;
  if (obj.empty()) return out;
  for (const auto& f : facets) {
    auto it = obj.find(f.name);
    if (it == obj.end() || !it->is_array()) continue;
    std::vector<std::string> items = _clean_item_lines(*it);
    if (!items.empty()) out.set(f.name, std::move(items));
  }
  return out;
}

}  // namespace varnisk_client
