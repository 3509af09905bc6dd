// The style-prompt toggles and the section writers of product-roundup
// articles. The writers ask for labelled plain-text replies and read them
// with forgiving parsers: a reply in another shape gives defaults, never an
// error.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "lists/openai_client.h"
#include "support/dates.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace openai_client {
namespace {

// The text after the first ":", trimmed.
std::string after_colon(std::string_view s) {
  // Without a colon the result is empty, which callers treat the same as a label with no value.
  // Only the first colon splits, so "VERDICT: Best: Overall" gives "Best: Overall".
  const std::size_t at = s.find(':');
  return at == std::string_view::npos ? std::string() : unicode::strip(s.substr(at + 1));
}

// Takes off the whole run of hyphens at the start, then the blanks around what is left, so "--
// Quiet motor" becomes "Quiet motor". Hyphens inside the text stay. A blank before the first
// hyphen would shield it, which is why callers pass lines they have already trimmed.
std::string without_leading_hyphens(std::string_view s) {
  return unicode::strip(unicode::lstrip_chars(s, "-"));
}

// Makes the list exactly three long: missing entries become empty strings and anything after the
// third is dropped. Code that reads the result can index 0 to 2 without a size check, but must
// expect blanks.
std::vector<std::string> padded_three(std::vector<std::string> v) {
  v.resize(3);
  return v;
}

// The lines are joined without a final newline, so the caller decides what follows. Both callers
// test for an empty list first and send "(none scraped)" instead.
std::string bullet_lines(const std::vector<std::string>& items, std::string_view indent) {
  std::vector<std::string> lines;
  for (const auto& b : items) lines.push_back(std::string(indent) + "- " + b);
  return unicode::join(lines, "\n");
}

}  // namespace

// ---- Style-prompt toggles ------------------------------------------------------

const std::vector<std::pair<std::string, std::string>> VOICE_PRESETS = {
    {"Custom (use my style prompt only)", ""},
    {"Professional",
     "Write in a professional, polished, trustworthy tone suitable for a business audience."},
    {"Casual", "Write in a relaxed, casual, conversational tone, like chatting with a friend."},
    {"Friendly", "Write in a warm, friendly, approachable tone."},
    {"Enthusiastic", "Write with high energy and genuine enthusiasm for the topic."},
    {"Luxury", "Write in an elevated, premium, aspirational tone befitting a luxury brand."},
    {"Technical",
     "Write in a precise, detail-oriented, technically rigorous tone for an informed audience."},
};

// Each entry is put in double quotes and listed in the style prompt when nuke_ai_words is set. The
// words are only an instruction to the model; no reply is searched for them.
const std::vector<std::string> AI_CLICHE_WORDS = {
    "delve",
    "tapestry",
    "moreover",
    "furthermore",
    "in today's world",
    "in conclusion",
    "it's important to note",
    "boasts",
    "seamless",
    "seamlessly",
    "robust",
    "cutting-edge",
    "unparalleled",
    "in the realm of",
    "navigate",
    "landscape",
    "testament to",
    "plethora",
    "elevate",
    "unlock",
    "game-changer",
    "game changer",
    "revolutionize",
    "dive into",
    "unleash",
    "harness",
    "embark",
    "in summary",
    "needless to say",
    "when it comes to",
    "at the end of the day",
    "in a nutshell",
    "picture this",
    "imagine a world where",
    "look no further",
    "whether you're a beginner or an expert",
    "stands out",
    "a world of",
};

// One ready-made piece of prompt text rather than a list, because generate_intro pastes it into a
// sentence and adds the full stop itself. It goes into each introduction request whatever the
// style options are, independently of AI_CLICHE_WORDS.
const std::string BANNED_LIST_PHRASES =
    "without breaking the bank, break the bank, bang for your buck, bang for the buck, more bang, "
    "budget-friendly without sacrificing, get the most out of, take it to the next level, "
    "game-changer, game changer, elevate your, unlock the, the perfect blend of, best of both "
    "worlds, treasure trove, finding a needle in a haystack, needle in a haystack, sea of options, "
    "navigating the options, with so many options/choices, overwhelmed by choices, in today's "
    "world, in this day and age, when it comes to, look no further, we've got you covered, dive "
    "in, delve, let's take a look, buckle up, whether you're a beginner or a pro, in conclusion, "
    "tired of, say goodbye to, look no further than, we all know that";

// Collects the parts in a fixed order (base prompt, voice, literary devices, word ban) and joins
// the non-empty ones with a blank line. With the base " Be brief. ", the preset "Casual" and both
// toggles off, the result is "Be brief.", a blank line, then the Casual sentence.
std::string build_effective_style_prompt(std::string_view base_style_prompt,
                                         const StyleOptions& options) {
  std::vector<std::string> parts;
  parts.push_back(unicode::strip(base_style_prompt));
  // The name must match exactly, including case. An unknown preset adds nothing and raises no
  // error, and the Custom preset adds an empty sentence that the filter below removes, so both
  // leave the base prompt as it was.
  for (const auto& [name, sentence] : VOICE_PRESETS)
    if (name == options.voice_preset) parts.push_back(sentence);
  if (options.enable_literary_devices)
    parts.push_back(
        "Where it fits naturally, use literary devices (a metaphor, a simile, an analogy, or an "
        "occasional rhetorical question) to make the writing more vivid and engaging. Use them "
        "sparingly, for effect, not in every sentence.");
  if (options.nuke_ai_words) {
    std::vector<std::string> quoted;
    for (const auto& w : AI_CLICHE_WORDS) quoted.push_back("\"" + w + "\"");
    parts.push_back("Never use any of these overused, telltale-AI-sounding words or phrases: " +
                    unicode::join(quoted, ", ") +
                    ". If you'd naturally reach for one of these, use a simpler, more direct, more "
                    "human alternative instead.");
  }
  // Empty parts have to go before the join, otherwise an empty base prompt or the Custom preset
  // would leave stray blank lines in the result.
  std::vector<std::string> kept;
  for (auto& p : parts)
    if (!p.empty()) kept.push_back(std::move(p));
  return unicode::join(kept, "\n\n");
}

// ---- Product write-ups ---------------------------------------------------------

ProductWriteup parse_writeup(std::string_view raw, const std::vector<std::string>& schema_labels) {
  // The reply is read line by line, with the current section as the only state carried between
  // lines. A label line switches the section, and other lines are handled according to the section
  // they fall in. Lines before the first label, or of a shape the section does not accept, are
  // skipped, so even an empty reply yields a complete writeup made of blanks and the default
  // verdict.
  enum class Section { None, Analysis, Pros, Specs, Extras } section = Section::None;
  ProductWriteup w;
  // Cleared so that the emptiness test after the loop depends only on what the reply supplied.
  w.verdict.clear();
  std::vector<std::string> analysis;
  std::map<std::string, std::string> specs;
  for (const std::string& line : unicode::split_lines(raw)) {
    const std::string trimmed = unicode::strip(line);
    // The upper-case copy serves only to recognise labels, so "Verdict:" and an indented
    // "verdict:" both match. Values are cut from the trimmed line and keep their own case.
    const std::string up = unicode::upper(trimmed);
    // The label tests come before the section tests, so a label ends whatever section is open,
    // even in the middle of the analysis. The one-line fields also reset the section to None,
    // which makes the parser ignore stray lines after them. If such a field is repeated, the last
    // one wins.
    if (up.starts_with("CLEAN_TITLE:")) {
      w.clean_title = after_colon(trimmed);
      section = Section::None;
    } else if (up.starts_with("VERDICT:")) {
      w.verdict = after_colon(trimmed);
      section = Section::None;
    } else if (up.starts_with("ANALYSIS:")) {
      section = Section::Analysis;
      // The prompt puts the analysis below its label, but a reply may start it on the same line.
      // That text becomes the first line of the analysis.
      if (std::string rest = after_colon(trimmed); !rest.empty()) analysis.push_back(rest);
    } else if (up.starts_with("PROS:")) {
      section = Section::Pros;
    } else if (up.starts_with("SPEC_VALUES:")) {
      section = Section::Specs;
    } else if (up.starts_with("EXTRA_FEATURES:")) {
      section = Section::Extras;
    } else if (section == Section::Analysis) {
      // The line is kept untrimmed and blank lines are kept too, because they separate the
      // paragraphs. Only the outer blanks are removed, once the whole text has been joined.
      analysis.push_back(line);
    } else if (section == Section::Pros && trimmed.starts_with("-")) {
      // Only lines that start with a hyphen count as items, so a remark or blank line between the
      // bullets does not take up one of the three places.
      w.pros.push_back(without_leading_hyphens(trimmed));
    } else if (section == Section::Specs && trimmed.find(':') != std::string::npos) {
      // Both "- Capacity: 12 oz" and "Capacity: 12 oz" are accepted. The split is at the first
      // colon, so "Ratio: 3:1" gives the label "Ratio" and the value "3:1".
      const std::string item = without_leading_hyphens(trimmed);
      const std::size_t at = item.find(':');
      if (at == std::string::npos) continue;
      std::string label = unicode::strip(std::string_view(item).substr(0, at));
      std::string value = unicode::strip(std::string_view(item).substr(at + 1));
      // Half-filled lines are left out, so a label without a value ends up as if the model had
      // omitted it. A repeated label keeps its last value.
      if (!label.empty() && !value.empty()) specs[label] = value;
    } else if (section == Section::Extras && trimmed.starts_with("-")) {
      w.extra_features.push_back(without_leading_hyphens(trimmed));
    }
  }
  if (w.verdict.empty()) w.verdict = DEFAULT_VERDICT;
  w.analysis = unicode::strip(unicode::join(analysis, "\n"));
  // Done after the loop, when all bullets are in: a fourth pro is cut off here, and a reply with
  // one pro gets two blanks.
  w.pros = padded_three(std::move(w.pros));
  w.extra_features = padded_three(std::move(w.extra_features));
  // The output follows schema_labels, not the reply: one pair per label, in schema order, with an
  // empty value where nothing was found. For the labels Type and Weight and a reply with only
  // "Weight: 2 lb", the pairs are Type with "" and Weight with "2 lb". The lookup is exact and
  // case-sensitive, and labels outside the schema are dropped.
  for (const auto& label : schema_labels) {
    auto it = specs.find(label);
    w.spec_values.emplace_back(label, it == specs.end() ? std::string() : it->second);
  }
  return w;
}

// Handles one product per request. The verdicts in used_verdicts are only mentioned in the prompt
// and the reply is not compared with them, so the returned verdict can still repeat one.
// generate_all_writeups_combined, by contrast, enforces distinct verdicts in code.
ProductWriteup generate_product_writeup(std::string_view api_key, std::string_view model,
                                        std::string_view style_prompt, std::string_view keyword,
                                        const ProductListing& product,
                                        const std::vector<std::string>& bullets, std::int64_t rank,
                                        const std::vector<std::string>& schema_labels,
                                        const std::vector<std::string>& used_verdicts) {
  const std::string bullet_text = bullets.empty() ? "(none scraped)" : bullet_lines(bullets, "");
  // This hint and the avoid text below each end in a blank line or are empty. They can therefore
  // be put directly in front of the format instruction in any combination without breaking the
  // layout.
  const std::string rank_hint =
      rank == 1 ? "This is the #1 / top-ranked product in the roundup, so its verdict tag should "
                  "reflect that (e.g. something like 'Best Overall' or 'Top Pick', adapted to fit "
                  "the category).\n\n"
                : "";
  const std::string avoid_text =
      used_verdicts.empty()
          ? ""
          : "Avoid reusing any of these verdict tags already used elsewhere in this article: " +
                unicode::join(used_verdicts, ", ") + ".\n\n";
  std::vector<std::string> schema_lines;
  for (const auto& l : schema_labels) schema_lines.push_back("- " + l);

  // The labels spelled out in this prompt are the prefixes parse_writeup looks for. Renaming one
  // here without changing the parser would make that section come back blank.
  const std::vector<std::string> lines = {
      "Write content for #" + std::to_string(rank) + " in a '" + std::string(keyword) +
          "' roundup.",
      "",
      "Raw Amazon product title: " + product.title,
      "Scraped feature bullets (may be empty):",
      bullet_text,
      "",
      rank_hint + avoid_text +
          "Respond in EXACTLY this format and nothing else (keep the labels exactly as shown):",
      "",
      "CLEAN_TITLE: <a short, clean display name for this product, 3-7 words: brand + core "
      "product name + the one most defining spec if there's room. Strip out marketing filler "
      "words, bracketed tags, and keyword-stuffing from the raw Amazon title.>",
      "",
      "VERDICT: <a punchy 2-4 word tag capturing this product's standout quality or ideal use "
      "case, Title Case, e.g. 'Precision Grinder', 'Lightweight Favorite', 'Sensitive Skin "
      "Essential', 'Dermatologist Recommended'. Must be unique within this article.>",
      "",
      "ANALYSIS:",
      "<2-3 short paragraphs covering who it's best for, 2-3 real strengths, and one honest "
      "limitation or caveat. Be specific, not generic. Don't invent precise specs you weren't "
      "given, speak generally if detail is missing. Don't use a heading, don't repeat the product "
      "title verbatim as a sentence opener. Do NOT mention price, cost, star rating, or number of "
      "reviews anywhere in this text, that information is shown separately elsewhere on the "
      "page.>",
      "",
      "PROS:",
      "- <short pro phrase, 5 words or fewer>",
      "- <short pro phrase, 5 words or fewer>",
      "- <short pro phrase, 5 words or fewer>",
      "",
      "SPEC_VALUES:",
      "(fill in a real value for whichever of these " + std::to_string(schema_labels.size()) +
          " labels you can genuinely determine from the raw title/bullets above, one per line, "
          "exactly as 'Label: value', same order as given. Keep each value under 6 words. If you "
          "can't determine a real value for a label, OMIT that line completely -- do NOT write "
          "'Not specified', 'N/A', 'Unknown', or any other placeholder text, just skip it. It's "
          "fine and expected for different products to end up with a different number of "
          "filled-in labels.)",
      unicode::join(schema_lines, "\n"),
      "",
      "EXTRA_FEATURES:",
      "- <a real standout feature/selling point mentioned in the title or bullets above, under 8 "
      "words>",
      "- <a second one, different from the first>",
      "- <a third one, different from the first two>",
  };
  // The style prompt is passed apart from the request text. The token limit covers the whole
  // reply, so one that is cut short loses its end first: EXTRA_FEATURES comes last and would be
  // padded with blanks.
  const std::string reply =
      chat(api_key, model, style_prompt, unicode::join(lines, "\n"), {.max_tokens = 650});
  return parse_writeup(reply, schema_labels);
}

// Asks for all products in one request, then cuts the reply into pieces and gives each to
// parse_writeup. The result has one entry per product whatever the reply looks like, and pieces
// are matched to products by position, not by the number in their marker.
std::vector<ProductWriteup> generate_all_writeups_combined(
    std::string_view api_key, std::string_view model, std::string_view style_prompt,
    std::string_view keyword, const std::vector<ProductListing>& products,
    const std::vector<std::vector<std::string>>& bullets_per_product,
    const std::vector<std::string>& schema_labels) {
  std::vector<std::string> blocks;
  // The loop indexes both vectors, so it stops at the end of the shorter one. The length of the
  // result depends on products alone.
  const std::size_t paired = std::min(products.size(), bullets_per_product.size());
  for (std::size_t i = 0; i < paired; ++i) {
    // Numbers start at 1 to agree with the "===PRODUCT 1===" markers requested below, and only the
    // first product is announced as top-ranked.
    std::string block = "PRODUCT " + std::to_string(i + 1) +
                        (i == 0 ? " (this is the #1 top-ranked product)" : "") + ":\n";
    block += "  Raw Amazon title: " + products[i].title + "\n";
    block += "  Feature bullets:\n";
    const auto& bullets = bullets_per_product[i];
    block += bullets.empty() ? "  (none scraped)" : bullet_lines(bullets, "  ");
    blocks.push_back(std::move(block));
  }
  const std::size_t n = products.size();
  std::vector<std::string> schema_lines;
  for (const auto& l : schema_labels) schema_lines.push_back("- " + l);

  const std::vector<std::string> lines = {
      "Write roundup content for ALL " + std::to_string(n) + " products in a '" +
          std::string(keyword) + "' roundup.",
      "",
      unicode::join(blocks, "\n\n"),
      "",
      "For EACH product, output a block in EXACTLY this format (keep labels exact):",
      "",
      "===PRODUCT 1===",
      "CLEAN_TITLE: <short clean display name, 3-7 words: brand + core product + one defining "
      "spec; strip marketing filler and keyword-stuffing>",
      "VERDICT: <punchy 2-4 word Title Case tag capturing its standout quality/use case, e.g. "
      "'Precision Grinder', 'Sensitive Skin Essential'. MUST be unique across all products.>",
      "ANALYSIS:",
      "<2-3 short paragraphs: who it's best for, 2-3 real strengths, one honest limitation. "
      "Specific, not generic. Don't invent precise specs; don't mention price, rating, or review "
      "count. Give each product a DIFFERENT opening so the sections don't read templated.>",
      "PROS:",
      "- <pro, <=5 words>",
      "- <pro>",
      "- <pro>",
      "SPEC_VALUES:",
      "(fill real values for whichever of these labels you can determine, 'Label: value', under 6 "
      "words each; OMIT a label entirely if unknown -- no 'N/A'/'Unknown' placeholders)",
      unicode::join(schema_lines, "\n"),
      "EXTRA_FEATURES:",
      "- <real feature, <8 words>",
      "- <second>",
      "- <third>",
      "===PRODUCT 2===",
      "... repeat for every product, incrementing the number.",
      "",
      "Verdict tags must all be unique across the whole set.",
  };
  // Allows 700 tokens per product up to a ceiling of 4000: three products get 2100, five get 3500,
  // and from six on (4200) the ceiling applies, so larger sets leave less room for each product.
  const std::int64_t budget = std::min<std::int64_t>(4000, 700 * static_cast<std::int64_t>(n));
  const std::string reply =
      chat(api_key, model, style_prompt, unicode::join(lines, "\n"), {.max_tokens = budget});

  // Splits at marker lines, in any letter case and with loose spacing, provided the marker has the
  // line to itself. A reply that opens with a marker yields an empty piece in front of it;
  // dropping blank pieces makes pieces[0] the text of product 1.
  std::vector<std::string> pieces;
  for (auto& piece : rx::cached(R"((?im)^\s*===\s*PRODUCT\s*\d+\s*===\s*$)").split(reply))
    if (!unicode::strip(piece).empty()) pieces.push_back(std::move(piece));

  std::vector<ProductWriteup> out;
  // Holds the lower-case form of each verdict given out so far in this call, so that "Top Pick"
  // and "top pick" count as the same tag.
  std::set<std::string> taken;
  for (std::size_t i = 0; i < n; ++i) {
    // If the reply has too few pieces, the remaining products are parsed from empty text and get
    // blank fields with the default verdict. Surplus pieces are ignored.
    ProductWriteup w = parse_writeup(i < pieces.size() ? pieces[i] : "", schema_labels);
    std::string v = unicode::strip(w.verdict.empty() ? std::string(DEFAULT_VERDICT) : w.verdict);
    // The number is always added to the original tag, not to the previous attempt, so suffixes do
    // not pile up. Three products tagged "Top Pick" become "Top Pick", "Top Pick 2" and "Top Pick
    // 3": the third finds both the plain tag and the 2 taken. Earlier products keep the plain
    // form.
    const std::string base = v;
    for (int counter = 2; taken.count(unicode::lower(v)); ++counter)
      v = base + " " + std::to_string(counter);
    taken.insert(unicode::lower(v));
    w.verdict = v;
    out.push_back(std::move(w));
  }
  return out;
}

// ---- Introduction and key takeaways ----------------------------------------------

const std::array<std::string_view, 8> INTRO_ANGLES = {
    "Open in the middle of a specific, concrete scenario where someone is actually using this "
    "kind of product.",
    "Open with a surprising or counterintuitive fact about this product category.",
    "Open with a common mistake buyers make in this category.",
    "Open with a sensory, in-the-moment description of the problem this product solves.",
    "Open by challenging a popular assumption people have about this product category.",
    "Open with a short, punchy question that a real buyer in this category would ask themselves.",
    "Open with a brief 'then vs now' contrast about how this category has changed.",
    "Open with the single most important thing that separates a good pick from a bad one in this "
    "category.",
};

// Returns the reply just as chat delivers it. The word count, the ban on product names and the
// other hard rules exist only in the prompt and are not checked afterwards.
std::string generate_intro(std::string_view api_key, std::string_view model,
                           std::string_view style_prompt, std::string_view keyword,
                           const std::vector<std::string>& /*product_titles*/) {
  // The introduction names no product, so the titles never reach the request.
  thread_local std::mt19937 rng{std::random_device{}()};
  // The upper bound of this distribution is inclusive, hence the minus one: with eight angles it
  // yields 0 to 7. The generator above is kept per thread, so concurrent calls share no state and
  // need no lock, and later calls on a thread continue its sequence instead of seeding again.
  std::uniform_int_distribution<std::size_t> pick(0, INTRO_ANGLES.size() - 1);
  const std::string_view angle = INTRO_ANGLES[pick(rng)];
  const std::vector<std::string> lines = {
      "Write a short, engaging introduction (about 45-70 words, 2-4 short paragraphs) for a "
      "product roundup article about \"" +
          std::string(keyword) + "\".",
      "",
      "OPENING ANGLE FOR THIS ARTICLE: " + std::string(angle),
      "",
      "Then, in a sentence or two, build a little momentum toward the comparison that follows and "
      "end with a natural nudge to keep reading. Vary your sentence rhythm and word choice; this "
      "should read like a specific human wrote it for THIS category, not a template.",
      "",
      "Hard rules:",
      "- Do NOT name any specific product, brand, or model (that content lives later in the "
      "article).",
      "- Do NOT give buying advice or list features to look for here.",
      "- Do NOT use a heading, bullets, or a numbered list.",
      "- Do NOT use any of these worn-out phrases or close variants of them: " +
          BANNED_LIST_PHRASES + ".",
      "- Avoid starting with 'Are you' or 'Looking for'.",
  };
  // This is the highest temperature set explicitly in this file. Together with the random angle it
  // makes repeated introductions for one keyword differ from each other.
  return chat(api_key, model, style_prompt, unicode::join(lines, "\n"),
              {.max_tokens = 180, .temperature = 1.0});
}

std::vector<std::string> generate_key_takeaways(std::string_view api_key, std::string_view model,
                                                std::string_view style_prompt,
                                                std::string_view keyword,
                                                const std::vector<ProductListing>& products) {
  std::vector<std::string> titles;
  for (const auto& p : products) titles.push_back("- " + p.title);
  const std::vector<std::string> lines = {
      "Write exactly 5 'Key Takeaways' bullet points for a '" + std::string(keyword) +
          "' roundup covering these products:",
      unicode::join(titles, "\n"),
      "",
      "Each bullet should be one sentence of practical buying advice for this category (what to "
      "look for, which spec or feature matters most, etc.), not a summary of a specific product. "
      "Respond with exactly 5 lines, each starting with '- ', nothing else.",
  };
  const std::string reply = chat(api_key, model, style_prompt, unicode::join(lines, "\n"),
                                 {.max_tokens = 300, .temperature = 0.7});
  std::vector<std::string> items;
  for (const std::string& line : unicode::split_lines(reply)) {
    const std::string t = unicode::strip(line);
    // Keeps only the hyphen lines, so an opening sentence such as "Here are five takeaways:" does
    // not become a bullet.
    if (t.starts_with("-")) items.push_back(without_leading_hyphens(t));
  }
  // When no line starts with a hyphen, the whole reply is returned as a single item, so the text
  // is not lost. The list therefore has at least one entry, though that entry is blank if the
  // reply was.
  if (items.empty()) return {unicode::strip(reply)};
  // Enforces the upper limit only; a reply with three bullets gives three.
  if (items.size() > 5) items.resize(5);
  return items;
}

// ---- Buying guide and FAQ ----------------------------------------------------------

std::vector<std::pair<std::string, std::string>> parse_blocks(std::string_view raw,
                                                              std::string_view key1,
                                                              std::string_view key2) {
  // Gathers one block at a time in cur and moves it to done at a separator. A line starting with a
  // key opens that field, and later non-blank lines are added to the open field with a space.
  // "BODY: Check the size.", a blank line and "Measure first." give "Check the size. Measure
  // first.", so paragraph breaks are not kept.
  struct Block {
    std::optional<std::string> first, second;
  };
  std::vector<Block> done;
  Block cur;
  // Points at the field of cur that takes continuation lines, or is null when none is open, which
  // makes text before the first key of a block fall away. It stays valid because cur is
  // overwritten in place and done receives copies.
  std::optional<std::string>* active = nullptr;
  auto has_text = [](const Block& b) {
    return (b.first && !b.first->empty()) || (b.second && !b.second->empty());
  };
  // Lines are upper-cased before they are compared with these, so callers must pass the keys in
  // capitals, as in "HEADING"; a lower-case key would match nothing.
  const std::string k1 = std::string(key1) + ":";
  const std::string k2 = std::string(key2) + ":";
  for (const std::string& line : unicode::split_lines(raw)) {
    const std::string text = unicode::strip(line);
    // Only a line of exactly three equals signs ends a block. Blocks without text are skipped, so
    // doubled separators do no harm, and clearing active keeps text after the separator out of the
    // finished block.
    if (text == "===") {
      if (has_text(cur)) done.push_back(cur);
      cur = Block{};
      active = nullptr;
      continue;
    }
    const std::string up = unicode::upper(text);
    if (up.starts_with(k1)) {
      // A key met again before the next separator replaces the earlier value, and the continuation
      // lines then go to the new one.
      active = &cur.first;
      cur.first = after_colon(text);
    } else if (up.starts_with(k2)) {
      active = &cur.second;
      cur.second = after_colon(text);
    } else if (active && !text.empty()) {
      *active = active->value_or("") + " " + text;
    }
  }
  // The last block often has no separator after it, so it is stored here once the input ends.
  if (has_text(cur)) done.push_back(cur);
  std::vector<std::pair<std::string, std::string>> out;
  // A pair needs a non-empty first part; without one the block is dropped even if it has a second
  // part. A missing second part becomes an empty string. The final strip removes the space left in
  // front when a key stands alone on its line and its text starts on the next.
  for (const Block& b : done)
    if (b.first && !b.first->empty())
      out.emplace_back(unicode::strip(*b.first), unicode::strip(b.second.value_or("")));
  return out;
}

std::vector<BuyingGuideFactor> generate_buying_guide(std::string_view api_key,
                                                     std::string_view model,
                                                     std::string_view style_prompt,
                                                     std::string_view keyword) {
  const std::vector<std::string> lines = {
      "Write a buying guide section for a '" + std::string(keyword) +
          "' roundup article, covering the 5 or 6 most important factors a shopper should "
          "consider in this specific product category (for example: material, sizing, key specs, "
          "safety features, price ranges, compatibility -- pick whatever's actually relevant to "
          "THIS category, don't force a generic template).",
      "",
      "Respond in EXACTLY this format, nothing else, one factor per block:",
      "",
      "HEADING: <short factor name, 2-5 words, Title Case, plain text with NO markdown "
      "formatting, no asterisks>",
      "BODY: <1-2 paragraphs of practical advice about that factor>",
      "===",
      "(repeat the HEADING / BODY / === pattern for each factor)",
  };
  const std::string reply = chat(api_key, model, style_prompt, unicode::join(lines, "\n"),
                                 {.max_tokens = 1400, .temperature = 0.8});
  std::vector<BuyingGuideFactor> out;
  // The two keys must be the labels used in the prompt above. The number of factors is not
  // checked: the list is as long as the number of usable blocks, and empty if there are none.
  for (auto& [h, b] : parse_blocks(reply, "HEADING", "BODY")) out.push_back({h, b});
  return out;
}

std::vector<FaqEntry> generate_faq(std::string_view api_key, std::string_view model,
                                   std::string_view style_prompt, std::string_view keyword) {
  const std::vector<std::string> lines = {
      "Write 5 frequently asked questions (with answers) for a '" + std::string(keyword) +
          "' roundup article. Pick real questions shoppers actually have about this category.",
      "",
      "Respond in EXACTLY this format, nothing else, one Q&A per block:",
      "",
      "QUESTION: <question, phrased naturally, ending in a question mark, plain text with NO "
      "markdown formatting, no asterisks>",
      "ANSWER: <1-2 short paragraphs>",
      "===",
      "(repeat the QUESTION / ANSWER / === pattern for each of the 5 questions)",
  };
  const std::string reply = chat(api_key, model, style_prompt, unicode::join(lines, "\n"),
                                 {.max_tokens = 1200, .temperature = 0.8});
  std::vector<FaqEntry> out;
  // Works as in the buying guide, with its own pair of labels. A question that came without an
  // answer is still returned, with an empty answer.
  for (auto& [q, a] : parse_blocks(reply, "QUESTION", "ANSWER")) out.push_back({q, a});
  return out;
}

// ---- Spec labels and SEO meta --------------------------------------------------------

std::vector<std::string> generate_spec_schema(std::string_view api_key, std::string_view model,
                                              std::string_view style_prompt,
                                              std::string_view keyword) {
  const std::string prompt =
      "For a '" + std::string(keyword) +
      "' product roundup, define exactly 6 short spec labels that would make sense to compare "
      "across EVERY product in this category (like a shared spec sheet). Pick labels genuinely "
      "relevant to this specific product type (for skincare: SPF, comedogenic rating, texture; for "
      "grinders: capacity, burr type, adjustment; for electronics: battery life, connectivity, "
      "etc. -- tailor it). Favor labels whose value is typically stated directly in a product's "
      "Amazon listing TITLE (brand, type, size/capacity, material, power/speed, count), since the "
      "title may be the only data available for some products -- avoid labels that usually only "
      "appear in a deep spec sheet or manual, since those will end up unfillable most of the "
      "time.\n\nRespond with exactly 6 lines, each just the label (1-3 words, Title Case), nothing "
      "else, no numbering, no colons, no descriptions.";
  const std::string reply =
      chat(api_key, model, style_prompt, prompt, {.max_tokens = 100, .temperature = 0.6});
  std::vector<std::string> labels;
  for (const std::string& line : unicode::split_lines(reply)) {
    if (unicode::strip(line).empty()) continue;
    // Removes list marks and bold marks at the ends, so "- **Burr Type**" becomes "Burr Type".
    // Hyphens inside a label stay. parse_writeup matches labels exactly, so leftover marks would
    // also have to appear in its replies.
    labels.push_back(unicode::strip(unicode::strip_chars(line, "-* ")));
    // Stops at six labels. Blank lines were skipped above and do not count towards the limit.
    if (labels.size() == 6) break;
  }
  // The defaults stand in only when the reply gave no label at all; a shorter list is returned as
  // it is, so callers cannot rely on six.
  if (labels.empty()) return {DEFAULT_SPEC_LABELS.begin(), DEFAULT_SPEC_LABELS.end()};
  return labels;
}

SeoMeta generate_seo_meta(std::string_view api_key, std::string_view model,
                          std::string_view style_prompt, std::string_view keyword,
                          std::int64_t product_count, const SeoMetaOptions& options) {
  // The clock of the environment is used if one is set, otherwise the real time, so the year can
  // be controlled from outside. It is taken in the local zone, which matters in the hours around
  // New Year when UTC is already or still in another year.
  const Environment env = environment();
  const std::string year =
      dates::format(env.clock ? env.clock() : timing::now(), "%Y", dates::Zone::local);
  const std::string n = std::to_string(product_count);
  // Both versions state the count as digits, and the year appears only if the option asks for it.
  // The 60 and 155 character limits are requests to the model; nothing below shortens a longer
  // text.
  const std::string title_rule =
      options.include_year
          ? "1. An SEO title, under 60 characters, that includes the number " + n +
                " and the year " + year + ", following a pattern like '" + n +
                " Best {Keyword} in " + year +
                "' (adjust capitalization/wording naturally, optionally add a short parenthetical "
                "hook at the end like reference articles do, e.g. '(Buyer's Guide)'). Use the "
                "digits " +
                n + " and " + year +
                " exactly as given, don't write out numbers as words and don't use a different "
                "year.\n"
          : "1. An SEO title, under 60 characters, that includes the number " + n +
                ", following a pattern like '" + n +
                " Best {Keyword}' (adjust capitalization/wording naturally, optionally add a short "
                "parenthetical hook at the end like reference articles do, e.g. '(Buyer's "
                "Guide)'). Use the digit " +
                n +
                " exactly as given, don't write it out as a word. Do NOT include a year anywhere "
                "in the title.\n";
  const std::string prompt =
      "For a product roundup article targeting the keyword '" + std::string(keyword) +
      "', which reviews exactly " + n + " products, write:\n" + title_rule +
      "2. A meta description, under 155 characters, that includes the main keyword.\n\nBoth must "
      "be plain text with NO markdown formatting -- no asterisks, no bold, nothing wrapped in ** "
      "anywhere in either line.\n\nRespond in exactly this format, nothing else:\nTITLE: "
      "<title>\nMETA: <meta description>";
  const std::string reply =
      chat(api_key, model, style_prompt, prompt, {.max_tokens = 150, .temperature = 0.7});

  // Builds a title from the keyword first, so that a reply without a TITLE line still gives a
  // usable one. For 7 products, "coffee grinders" and "best coffee grinders" both give "7 Best
  // Coffee Grinders", plus the year if wanted. The space in "best " limits the test to the whole
  // word: "bestseller books" gives "7 Best Bestseller Books".
  const std::string k = unicode::title(keyword);
  const std::string suffix = options.include_year ? " in " + year : "";
  SeoMeta out;
  out.title =
      unicode::lower(k).starts_with("best ") ? n + " " + k + suffix : n + " Best " + k + suffix;
  // A TITLE line replaces the prepared title, and the last one wins if there are several. The
  // description has no such substitute: without a META line it keeps its initial value.
  for (const std::string& line : unicode::split_lines(reply)) {
    const std::string up = unicode::upper(unicode::strip(line));
    if (up.starts_with("TITLE:")) {
      out.title = after_colon(line);
    } else if (up.starts_with("META:")) {
      out.meta = after_colon(line);
    }
  }
  // The prompt forbids markdown, but a model may add it anyway, so "**7 Best Grinders**" is
  // reduced to "7 Best Grinders". Every asterisk goes, wherever it stands, and the strip removes
  // blanks this leaves at the ends. The prepared title passes through here as well.
  auto no_stars = [](const std::string& s) {
    std::string t;
    for (char c : s)
      if (c != '*') t += c;
    return unicode::strip(t);
  };
  out.title = no_stars(out.title);
  out.meta = no_stars(out.meta);
  return out;
}

}  // namespace openai_client
