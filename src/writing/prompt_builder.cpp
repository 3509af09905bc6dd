/*
 * Builds the text sent to a language model to get an article: a full prompt from menu options, a
 * user's own prompt extended with rule clauses, and the system prompt. Both prompt builders gather
 * paragraphs in a vector, in the order the model reads them, and join them with blank lines. The
 * article type arrives as its menu label and is recognised by the label's opening words, while
 * tones and item extras must equal their labels exactly. Names in braces such as {topic} and
 * {count} stay in the result as written, because nothing here fills them in. The shared tables and
 * clauses are function-local statics that never change after their first use.
 */
#include "writing/prompt_builder.h"

#include <algorithm>
#include <utility>

#include "support/regex.h"
#include "support/unicode.h"
#include "writing/seo_rules.h"

namespace prompt_builder {
namespace {

// The per-item extra texts, in ITEM_EXTRAS order.
std::vector<std::string> item_extra_texts(const std::string& limit) {
  // Position is the only link to ITEM_EXTRAS: add_list_parts finds the chosen label's index there
  // and takes the text at the same index here. Adding, removing or moving an entry must be done in
  // both places. Each text opens with a space because it is glued to the end of the item rule. The
  // last two texts do not use the limit.
  return {
      std::string(" Put the item in its own <p> tag. Then, in a SEPARATE <p> tag immediately after "
                  "it, give one related Bible verse — the reference in <strong> tags — followed by "
                  "a short explanation of no more than ") +
          limit +
          " words that deepens understanding. Do not number the verse paragraph and do not "
          "merge it into the item's paragraph.",
      std::string(
          " Put the item in its own <p> tag. Then, in a SEPARATE <p> tag immediately after "
          "it, give one practical, specific action step the reader can take, in no more than ") +
          limit + " words. Do not number the action step or merge it into the item's paragraph.",
      std::string(" Put the item in its own <p> tag. Then, in a SEPARATE <p> tag immediately after "
                  "it, give a brief concrete example or mini story in no more than ") +
          limit + " words. Do not number it or merge it into the item's paragraph.",
      std::string(
          " Put the item in its own <p> tag, then a separate <p> with a <strong>Pros:</strong> "
          "line and a separate <p> with a <strong>Cons:</strong> line."),
      std::string(" Put each item in its own <p> tag."),
  };
}

// Takes the place of the plain action-step text when the article is an ideas list, so the tip
// becomes a styled box instead of a further paragraph. The limit is already decimal text. The
// style is asked for inline, so the box does not depend on any style sheet. Like the other extras
// it starts with a space, since it continues the item rule.
std::string callout_box_text(const std::string& limit) {
  return std::string(
             " Then, immediately after the item's paragraph(s) and before the next heading, add "
             "ONE styled HTML callout box (Tip, Style Tip, or Practical Tip) giving one practical, "
             "specific action step in no more than ") +
         limit +
         " words -- new information, not a restatement of the item's own description. Use "
         "a <div> with an inline style (not a class or <style> tag) giving it a visible background "
         "color or gradient, a contrasting border with a thicker accent border on the left, "
         "rounded corners, comfortable padding, and margin above/below; include a prominent "
         "bold label line inside (e.g. \"💡 Tip\", \"✨ Style Tip\"); readable text colors. Use "
         "a structure like this, varying tasteful colors across ideas:\\n<div style=\"background:linear-gradient(135deg,#fff7ed "
         "0%,#fef3c7 100%);border:1px solid #f59e0b;border-left:6px solid #f59e0b;border-radius:12px;padding:18px "
         "20px;margin:22px 0;\"><p style=\"margin:0 0 8px 0;font-weight:700;color:#92400e;\">💡 "
         "Tip</p><p style=\"margin:0;color:#451a03;\">Write the action step here.</p></div>\\nNever "
         "make it just a plain paragraph or bold text with no styled <div> wrapper -- it must "
         "be visibly distinct from ordinary body text.";
}

// Puts the caller's wording first and the shared introduction rules on the next line, so both stay
// one part when the parts are joined with blank lines. The upper bound of 120 words is also
// written out in the clauses both callers pass, so changing it here alone would give the model two
// different limits.
std::string intro_part(std::string clause, bool body_uses_lists) {
  return std::move(clause) + "\n" +
         seo_rules::intro_rules({.keyword_ref = std::string(seo_rules::TOPIC_PHRASE),
                                 .min_words = 90,
                                 .max_words = 120,
                                 .body_uses_lists = body_uses_lists});
}

// Works like intro_part, but the clauses passed in name no word count, only one or two paragraphs.
// The range of 80 to 150 is therefore handed over solely through the rules call.
std::string conclusion_part(std::string clause) {
  return std::move(clause) + "\n" +
         seo_rules::conclusion_rules({.keyword_ref = std::string(seo_rules::TOPIC_PHRASE),
                                      .min_words = 80,
                                      .max_words = 150});
}

// Both fields are views that own nothing, so they must point at text that outlives the table. The
// rows in build_system_prompt use string literals, which meet that.
struct Persona {
  std::string_view tone;
  std::string_view sentence;
};

}  // namespace

// The opening words of these labels are also logic: article_kind and build_system_prompt test them
// with starts_with. Rewording the start of a label without changing those tests turns the type
// into an informational article, with no error. The text after the tested words can change freely.
// The informational label has no test of its own and is reached by matching nothing else.
const std::vector<std::string>& ARTICLE_TYPES() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // returned reference. The other label and clause functions follow the same pattern.
  static const std::vector<std::string> labels = {
      "Numbered list article (N tips / tools / ways / prayers)",
      "Pinterest-style ideas list (N home decor / tattoo / outfit ideas)",
      "Recipe (with Recipe schema)",
      "How-to / step-by-step guide",
      "Informational / explainer article",
      "Product roundup or review",
      "Comparison article (X vs Y)",
  };
  return labels;
}

// Each tone label with the style phrase of the opening line.
const std::vector<std::pair<std::string, std::string>>& tone_table() {
  // The labels are keys as well as menu text. The persona table in build_system_prompt repeats
  // them, so a label changed only here would still get its style phrase but lose its persona.
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"Warm and encouraging (personal guidance)", "warm, engaging, and uplifting"},
      {"Friendly and conversational", "friendly, conversational, and easy to read"},
      {"Professional and authoritative", "professional, authoritative, and well-researched"},
      {"Neutral and informative", "clear, neutral, and informative"},
      {"Enthusiastic and persuasive", "energetic and persuasive"},
  };
  return table;
}

const std::vector<std::string>& TONES() {
  // The labels are copied out of tone_table rather than typed again, so the menu and the lookup in
  // tone_style share one spelling and order. The lambda runs only for the first call.
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> out;
    for (const auto& entry : tone_table()) out.push_back(entry.first);
    return out;
  }();
  return labels;
}

// Compares whole labels, case included. "Neutral and informative" gives "clear, neutral, and
// informative", while "neutral" alone matches no row and gets the fallback.
std::string tone_style(std::string_view tone) {
  for (const auto& [label, style] : tone_table())
    if (label == tone) return style;
  // An empty or unknown tone is not an error. The opening line then reads "Write a clear and
  // engaging article on the theme: {topic}."
  return "clear and engaging";
}

// The order matters twice: the index selects the text in item_extra_texts, and index 1, the
// practical tip, is treated specially for ideas lists. The last entry is not a no-op either, since
// it still adds the rule that each item gets its own paragraph.
const std::vector<std::string>& ITEM_EXTRAS() {
  static const std::vector<std::string> labels = {
      "A Bible verse + short explanation", "A practical tip or action step",
      "A short example or mini story",     "Pros and cons",
      "Nothing extra — just the item",
  };
  return labels;
}

// Used only by build_prompt, through add_closing_parts. Free-form prompts get
// public_domain_quoting_clause instead, so a change to the permitted translations has to be made
// in both texts.
const std::string& scripture_guard_clause() {
  static const std::string text = std::string(
      "When citing Bible verses, quote only from the King James Version (KJV) or World "
      "English Bible (WEB), which are public domain. Paraphrase each verse's meaning in "
      "your own words rather than quoting at length, and keep any direct quote short. Vary "
      "the verse selection — avoid the most commonly cited verses where a fitting less-common "
      "one exists.");
  return text;
}

namespace {

// What the article type asks for, read from its menu label.
struct ArticleKind {
  // The tested prefixes exclude one another, so at most one kind is set, with one exception:
  // pinterest always comes together with list. With no flag set, the article is treated as
  // informational.
  bool pinterest = false;
  bool recipe = false;
  bool list = false;  // a numbered list, Pinterest-style ideas included
  bool how_to = false;
  bool roundup = false;
  bool comparison = false;
};

// Matches the start of the label, case included, so "Recipe (with Recipe schema)" sets recipe and
// nothing else. An empty or unknown label leaves all flags false, which build_prompt takes as
// informational.
ArticleKind article_kind(std::string_view type) {
  ArticleKind k;
  k.pinterest = type.starts_with("Pinterest-style");
  k.recipe = type.starts_with("Recipe");
  // Reads k.pinterest, so it has to come after the line that sets it. Because ideas lists count as
  // lists too, they also get the numbering rule, the request to produce all {count} items and the
  // per_section marker.
  k.list = type.starts_with("Numbered list") || k.pinterest;
  k.how_to = type.starts_with("How-to");
  k.roundup = type.starts_with("Product roundup");
  k.comparison = type.starts_with("Comparison");
  return k;
}

// The theme and the audience.
std::vector<std::string> opening_parts(const BuildPromptOptions& o) {
  std::vector<std::string> parts;
  // The tone is turned into its style phrase here, so the menu label itself does not appear in the
  // prompt. The label is used directly only for the persona in the system prompt.
  const std::string style = tone_style(o.tone);
  parts.push_back(std::string("Write a ") + std::string(style) + " article on the theme: {topic}.");
  // Stripped before the test, so an audience of blanks adds no part rather than a sentence with
  // nothing in it. The full stop is added here, after the stripped text.
  const std::string audience = unicode::strip(o.audience);
  if (!audience.empty()) parts.push_back(std::string("Write for this audience: ") + audience + ".");
  return parts;
}

// The count, grouping, numbering and item rules of a list or ideas article.
void add_list_parts(std::vector<std::string>& parts, const BuildPromptOptions& o, bool pinterest) {
  // The number goes into the text as given, with no range check here. A plain list uses it for the
  // item itself and again for an extra such as the action step. An ideas list has no limit on its
  // description, so there the number appears only through an extra that uses it.
  const std::string limit = std::to_string(o.item_word_limit);
  // Grouping is ignored for ideas lists, whose layout allows one heading per idea and none above
  // it. That leaves three layouts: sections, flat ideas and a flat list. All three ask for {count}
  // in total, but only the grouped one uses {sections} and the {per_section} family of
  // placeholders.
  if (o.group_into_categories && !pinterest)
    parts.push_back(std::string(
        "Structure the article as {sections} sections. Each section must contain about {per_section} "
        "items — this is a firm target, not a suggestion: every section must have at least "
        "{per_section_min} items and no more than {per_section_max}. Do NOT default to short "
        "sections of four or five items; the whole point is fuller sections of roughly {per_section}. "
        "Vary the exact count a little from one section to the next so it reads naturally, "
        "but never fall below {per_section_min}. The items across all sections must add up "
        "to exactly {count} in total. Give each section a distinct, descriptive heading that "
        "fits the theme."));
  else if (pinterest)
    parts.push_back(std::string(
        "Write exactly {count} ideas in total, one <h3> heading per idea (see below) — NEVER "
        "a separate category, theme, or section heading above or around it. Go straight from "
        "the introduction into the numbered ideas."));
  else
    parts.push_back(std::string(
        "Write exactly {count} items in total — a flat list, NOT grouped into named categories "
        "or themes. Do not invent section headings or category names anywhere in the body. "
        "Go straight from the introduction into the numbered items."));
  // Added for all three layouts. It matters most for the grouped one: with 3 sections of 5 items,
  // the second section starts at 6 and the last item is 15.
  parts.push_back(std::string(
      "Number the items continuously from 1 to {count} across the whole article — do not "
      "restart numbering at 1 in each section."));

  // The number has one place per layout. For ideas it belongs in the h3 heading and must not be
  // repeated in the paragraph; for plain items it opens the paragraph, as in "1. ". Later parts
  // and the extras must not contradict this, which is why several extras forbid numbering their
  // own paragraph.
  std::string item_rule =
      pinterest
          ? std::string(
                "Write a genuinely detailed, useful description for each idea — not a one-line blurb. "
                "Put the number ONLY in the <h3> heading (e.g. \"3. Terrazzo Vanity Trays\"). Do NOT "
                "repeat the number at the start of the paragraph — it is already in the heading.")
          : std::string("Each item must be no more than ") + limit +
                " words, and must start with its number followed by a period (e.g. \"1. \"). Put each "
                "item in its own <p> tag.";
  const auto& extras = ITEM_EXTRAS();
  // An exact match is needed. An empty or unknown extra is not reported: the item rule simply goes
  // out without an addition.
  const auto found = std::find(extras.begin(), extras.end(), o.item_extra);
  if (found != extras.end()) {
    // The distance from the start is the shared index. "Pros and cons" is the fourth label, so it
    // gives 3 and selects the fourth text.
    const std::size_t index = static_cast<std::size_t>(found - extras.begin());
    // Index 1 is "A practical tip or action step". Only this pairing with an ideas list gets the
    // styled box; the other four extras read the same for both list kinds.
    if (pinterest && index == 1) item_rule += callout_box_text(limit);
    else item_rule += item_extra_texts(limit)[index];
  }
  parts.push_back(std::move(item_rule));
  // Ideas lists get two more parts, an exact title and a guide to writing visual, varied
  // descriptions. A plain numbered list gets no title rule from build_prompt.
  if (pinterest) {
    parts.push_back(std::string(
        "TITLE: the title must be exactly \"{topic}\" (or as close as grammar allows). Pinterest "
        "and search traffic both key off the literal phrase — do not replace it with a creative "
        "alternative."));
    // The heading format here, number first and then the name, repeats what the item rule above
    // asks for. Change the two together, or the model is given two formats for the same heading.
    parts.push_back(std::string(
        "This is an ideas list for a visual, browse-first audience (Pinterest, Instagram). "
        "Write each idea so the reader can SEE it: name the specific style, colour, material, "
        "placement or layout. Describe what it looks like, not why it's nice. Give each idea "
        "its own <h3> heading: the number, then a short pinnable name — e.g. '3. Sage Green "
        "Floating Shelves', never 'Idea 4' and never an unnumbered heading. Under each, go "
        "beyond describing the look — give the reader something they could actually use: "
        "HOW to get it (a technique, a product type, an application method), what it's compatible "
        "with (nail shape/length, room style, skin tone, whatever fits the topic), or how "
        "it holds up (durability, effort to maintain, how long it lasts). Don't cover the "
        "same fixed checklist for every idea in the same order — pick whichever 1-2 of those "
        "angles are most useful for THIS specific idea, so idea #3 reads differently structured "
        "from idea #7, not like the same fill-in-the-blank paragraph with new nouns. Write "
        "in a full paragraph, not a single line, unless a longer length requirement elsewhere "
        "calls for more. Do NOT invent a specific price, percentage, or statistic to sound "
        "authoritative — a made-up '$15-$70' across every single idea is a credibility risk, "
        "not a feature; if you don't have real pricing data, describe cost qualitatively "
        "(budget-friendly, a splurge, similar to X) instead. Never say 'the possibilities "
        "are endless' or 'let your creativity shine' — give the reader something concrete "
        "they could actually copy."));
  }
}

// The exact title, the jump link and the fixed sections of a recipe.
void add_recipe_parts(std::vector<std::string>& parts) {
  // Stricter than the informational title rule, which allows added words around the topic. Here
  // the title should be the topic itself, as for ideas lists.
  parts.push_back(std::string(
      "TITLE: the title must be exactly \"{topic}\" (or as close as grammar allows). Do NOT "
      "invent a flowery alternative — \"Fluffy Pancake Recipe\" is the title, not \"How to "
      "Make Perfectly Light and Airy Homemade Pancakes\". People search the keyword; the "
      "title should match it."));
  // The link target "#recipe" and the heading's id "recipe" are two halves of one jump, so they
  // must stay equal. The Ingredients heading named here must also match section 2 of the structure
  // in the next part.
  parts.push_back(std::string(
      "Immediately after the opening paragraph, add a jump link exactly like this so readers "
      "can skip the intro: <p><a href=\"#recipe\"><strong>Jump to Recipe</strong></a></p>\nThen "
      "give the Ingredients heading the matching anchor: <h2 id=\"recipe\">Ingredients</h2>. "
      "Every recipe site does this because most visitors want the recipe, not the story."));
  // The details block is given as literal markup because the prompt asks for it to be readable
  // afterwards, so its class name and bold labels are a fixed format, not just an example. The
  // sample times agree with each other: 15 minutes of prep and 30 of cooking make the 45 in total.
  parts.push_back(std::string(
      "Write a complete recipe article for: {topic}.\nStructure it in this exact order, "
      "each under its own <h2>. Write each heading ONCE — do not repeat it as an <h3> underneath:\n1. "
      "A short intro — what the dish is, why it's worth making, what it tastes like. No "
      "life story.\n2. 'Ingredients' — a <ul> list. One ingredient per <li>, with exact "
      "quantities and units. Include preparation notes where they matter ('1 onion, finely "
      "diced').\n3. 'Instructions' — an <ol> list. One clear action per <li>. Include temperatures, "
      "times and what to look for ('until golden, about 5 minutes').\n4. 'Tips' — a short "
      "<ul> of practical notes: substitutions, make-ahead, storage, common mistakes.\nImmediately "
      "after the intro, include a details block exactly like this so the times can be read "
      "back out:\n<ul class=\"recipe-meta\">\n<li><strong>Prep time:</strong> 15 minutes</li>\n<li><strong>Cook "
      "time:</strong> 30 minutes</li>\n<li><strong>Total time:</strong> 45 minutes</li>\n<li><strong>Servings:</strong> "
      "4</li>\n<li><strong>Calories:</strong> 420 per serving</li>\n</ul>\nUse real numbers "
      "for that block, not placeholders. If you can't estimate calories, leave that line "
      "out entirely rather than guessing wildly."));
  parts.push_back(std::string(
      "QUALITY BAR: every quantity must be specific ('2 tbsp', not 'some'). Every step "
      "must be actionable. REJECT vague instructions like 'cook until done' — say what "
      "done looks like. Do not invent a traditional origin story for the dish if you don't "
      "know one."));
  // Recipes need their own paragraph rule because the similar one in add_informational_parts is
  // not reached for them. It exempts ingredients and instructions, which are list items rather
  // than prose.
  parts.push_back(std::string(
      "PARAGRAPH LENGTH: keep every prose paragraph to a maximum of 3 sentences (aim for "
      "2). Never write a 4+ sentence block — start a new <p> instead. Keep sentences a "
      "natural, readable length, not long run-ons. This applies to the intro and any explanatory "
      "prose (not to the ingredient/instruction list items)."));
}

// One part is enough here, since the introduction, FAQ, conclusion and HTML rules follow from
// add_closing_parts. The list and table options do not shape the body of this type, nor of
// roundups and comparisons; they only reach the introduction rules.
void add_how_to_parts(std::vector<std::string>& parts) {
  parts.push_back(std::string(
      "Structure the article as clear, ordered steps. Give each step its own heading, explain "
      "what to do and why it matters, and mention any common mistake to avoid."));
}

// Ruling out invented specifications, prices and quotes has to be said here, because the general
// accuracy part is added for informational articles only.
void add_roundup_parts(std::vector<std::string>& parts) {
  parts.push_back(std::string(
      "Cover each product in its own section with a heading. For each, explain who it suits "
      "best, its standout strengths, and its honest trade-offs. Do not invent specifications, "
      "prices, or review quotes — if a detail isn't known, describe the product in general "
      "terms instead."));
}

// The closing summary asked for here belongs to the comparison itself, so it is requested even
// when the options leave out the conclusion.
void add_comparison_parts(std::vector<std::string>& parts) {
  parts.push_back(std::string(
      "Compare the options across the criteria that actually matter to a reader making "
      "this decision. Use a section per criterion, be even-handed about the trade-offs, "
      "and end with a clear 'which should you pick' summary that names who each option "
      "is right for."));
}

// An informational article: the title rule, the answer first, the headings,
// paragraphs, the formatting it must use, and the quality and accuracy bars.
void add_informational_parts(std::vector<std::string>& parts, const BuildPromptOptions& o) {
  // Much of this wording also stands in title_keyword_clause, which serves free-form prompts. They
  // are separate strings, so an edit to the list of unwanted title openings must be made in both.
  parts.push_back(std::string(
      "TITLE: the title MUST contain the main keyword/topic \"{topic}\" (or a very close "
      "variation of it — you may adjust word order, add a year, a number, or a few compelling "
      "words for readability and SEO, e.g. \"{topic}: What the Numbers Really Show\" or \"How "
      "Much Is {topic}?\"). Do NOT replace the topic with an unrelated creative headline "
      "— a reader searching the keyword must recognise it in the title. Keep it under about "
      "65 characters where possible. Do NOT default to a formulaic \"Understanding X\" opener, "
      "and do not start the title with \"Understanding\", \"A Guide to\", \"Exploring\", \"The "
      "Ultimate Guide to\", \"Everything About\", or \"All About\" -- these generic wrappers "
      "look repetitive across a batch of similar keywords. Lead with the keyword itself "
      "or a specific, concrete angle."));
  // Tied to the introduction: the answer is to come right after it, not inside it, which leaves
  // the introduction's own word limit untouched.
  parts.push_back(std::string(
      "Answer the reader's actual question in the FIRST section, immediately after the "
      "introduction — do not make them scroll for it. If the topic asks for a figure, a "
      "date, a verdict, or a specific fact, state it plainly and early, then spend the "
      "rest of the article explaining, supporting, and adding context around it."));
  // The heading levels agree with the closing parts, where the FAQ and the conclusion each get an
  // h2 and the FAQ questions are h3 headings nested below.
  parts.push_back(std::string(
      "Organise the rest into clear, logically ordered sections. Every main section heading "
      "MUST be an <h2> (the post title is the page's only H1). Use <h3> ONLY for sub-points "
      "nested inside an <h2> section — never start a section at <h3>. Keep headings short "
      "and natural — do not keyword-stuff them."));
  parts.push_back(std::string(
      "Make it scannable, not a wall of prose. HARD RULE on paragraphs: a maximum of 3 "
      "sentences per paragraph — aim for 2. Never write a 4+ sentence paragraph; if a point "
      "needs more, start a new <p>. Keep the sentences themselves a natural, readable length "
      "— the way a person writes, not long run-ons stacked with clauses. Vary them: some "
      "short, some medium. Each paragraph makes ONE clear point backed by a specific detail "
      "— no meandering, no restating the same point in different words. "
      "Use <strong> to mark the specific facts and figures a skimming reader is hunting for."));
  // An allowed element is a required one: the four cases ask for both, a list without tables, a
  // table without lists, or plain prose. The case with both flags must be tested first, because
  // the lists-only branch would otherwise catch it and forbid the tables that were allowed.
  if (o.allow_lists && o.allow_tables)
    parts.push_back(std::string(
        "FORMATTING — MANDATORY, do not skip: this article MUST include at least ONE bulleted "
        "<ul>/<li> list AND at least ONE HTML <table>. These are not optional. Look for the "
        "natural places for them: put any set of parallel items (income sources, milestones, "
        "key dates, pros and cons, assets, career highlights) in a <ul> list, and put any "
        "data that compares values across categories (figures by year, this-vs-that, amounts "
        "by source, a peer comparison) in a <table> with a header row. A net-worth or informational "
        "piece almost always has both — a comparison table and at least one list. Do not "
        "bury this material in prose; an article with no list and no table does NOT meet "
        "the requirement."));
  else if (o.allow_lists)
    parts.push_back(std::string(
        "FORMATTING — MANDATORY: this article MUST include at least ONE bulleted <ul>/<li> "
        "list. Put any set of parallel items (key points, steps, dates, sources, pros and "
        "cons) in a list rather than burying it in prose. Do NOT use tables anywhere."));
  else if (o.allow_tables)
    parts.push_back(std::string(
        "FORMATTING — MANDATORY: this article MUST include at least ONE HTML <table> with "
        "a header row, used for data that compares values across categories (figures by year, "
        "this-vs-that, amounts by source). Do NOT use bulleted or numbered lists anywhere."));
  else
    parts.push_back(std::string(
        "Write in flowing prose throughout — do NOT use bulleted lists, numbered lists, or "
        "tables anywhere in the article."));
  parts.push_back(std::string(
      "QUALITY BAR — apply to every section: REJECT any sentence that would still be true "
      "if you swapped the subject for someone else in the same field. Vague praise ('a "
      "masterclass in leveraging talent', 'astute risk management', 'business acumen') "
      "is filler — cut it and put a concrete fact in its place: a number, a date, a title, "
      "a deal, a named property. If you do not know a specific, write around it or say "
      "it is not publicly known. Never pad a thin section to make it look substantial."));
  // Works with the quality part before it, which demands concrete facts in every section. This one
  // sets the limit on that demand: a fact the model is unsure of is to be left out rather than
  // guessed.
  parts.push_back(std::string(
      "ACCURACY: this is a factual topic. Do not invent figures, dates, or events. Where "
      "a number is an estimate or is disputed, say so and attribute it ('estimates published "
      "by outlets such as X put the figure near Y'). If you are not confident in a specific "
      "fact, leave it out rather than guessing — a wrong number is worse than a missing "
      "one."));
}

// What every type shares after its own parts: scripture, introduction, FAQ,
// conclusion, the HTML rules, the keyword phrase, the voice and the user's
// own instructions.
void add_closing_parts(std::vector<std::string>& parts, const BuildPromptOptions& o,
                       const ArticleKind& kind) {
  // Scripture makes no sense for recipes, idea lists, roundups and comparisons.
  const bool scripture =
      o.scripture && !kind.recipe && !kind.pinterest && !kind.roundup && !kind.comparison;
  // Of the types in the menu, this leaves numbered lists, how-to guides and informational
  // articles. build_system_prompt applies the same exclusion with its own prefix tests, so a new
  // type that should go without scripture has to be added there too.
  if (scripture) parts.push_back(scripture_guard_clause());

  // The flag passed along is true when either lists or tables are allowed, so it is false only for
  // a body of pure prose. The 120-word limit in this text has to match the maximum in intro_part.
  if (o.include_intro)
    parts.push_back(intro_part(
        std::string(
            "Begin with a tight introduction of one or two short paragraphs, before any section "
            "heading, that names the topic in its first sentence and explains why it matters "
            "and what the reader will gain. HARD LIMIT: the whole introduction must be no more "
            "than 120 words (aim for 100-120). Do not exceed it, and do not pad to reach it."),
        o.allow_lists || o.allow_tables));
  // Placed between the introduction and the conclusion so the instructions follow the order of the
  // article. The questions must stay unnumbered because a list article counts its items from 1 to
  // {count}, and numbered questions would read as further items.
  if (o.include_faq)
    parts.push_back(std::string(
        "Before the conclusion, add an FAQ section under an <h2> heading. Put each question "
        "in its own <h3> heading and its answer in a following <p>. Write 4–5 questions real "
        "readers actually ask about this topic. Do not number the questions — the numbering "
        "is reserved for the main list items."));
  if (o.include_conclusion)
    parts.push_back(conclusion_part(std::string(
        "End with a short conclusion of one or two tight paragraphs under an <h2> heading, "
        "summarising the key takeaways, giving practical next steps, and closing with a natural "
        "invitation to engage. Keep it concise — do not restate the whole article.")));
  // Added for every type, whatever the options. The ban on repeating the title pairs with the
  // system prompt, where the title travels in a JSON line ahead of the body.
  parts.push_back(std::string(
      "Format the entire article as clean HTML. Put each paragraph in its own <p> tag, "
      "use <h2> for section headings and <h3> for sub-headings, and <strong> for emphasis "
      "or references. Do NOT use markdown — no asterisks, no *text*, no ## headings, and "
      "no markdown tables (never write \"| Column | Column |\" with a \"| --- | --- |\" separator "
      "row — a comparison belongs in a real HTML <table> with <tr>/<th>/<td> tags, not "
      "pipe characters). Do not include separator lines or horizontal rules. Do not repeat "
      "the article title as a heading at the start of the body."));
  // Covers ideas lists too, since they also set list. Recipes and the remaining types have no
  // {count} to reach.
  if (kind.list)
    parts.push_back(std::string(
        "Produce all {count} items in full. Do not stop early and do not add a closing note "
        "about content you didn't include."));
  // Uses {topic_phrase}, a different placeholder from the {topic} in the opening and the titles.
  // Whatever fills the prompt has to know both names.
  parts.push_back(std::string(
      "Work the exact phrase \"{topic_phrase}\" into the article naturally a few times — "
      "including the introduction and the conclusion — and use close variations elsewhere. "
      "Do not force it into awkward sentences or repeat it so often it reads as spam. Write "
      "specific, concrete prose — avoid filler, padding, and generic statements that could "
      "apply to any topic."));
  if (o.natural_voice) parts.push_back(seo_rules::natural_voice_rules());
  // The user's own text goes in last, after the built-in rules, and without any wording around it.
  // If it strips to nothing, no part is added, so the prompt does not end in an empty paragraph.
  const std::string extra = unicode::strip(o.extra_instructions);
  if (!extra.empty()) parts.push_back(extra);
}

}  // namespace

// Runs in three steps: the opening, the parts of exactly one article kind, then the closing parts
// shared by all. The kind is worked out once and passed on, so the body and the closing rules
// cannot disagree about it.
std::string build_prompt(const BuildPromptOptions& o) {
  const ArticleKind kind = article_kind(o.article_type);
  std::vector<std::string> parts = opening_parts(o);
  if (kind.list) {
    add_list_parts(parts, o, kind.pinterest);
  } else if (kind.recipe) {
    add_recipe_parts(parts);
  } else if (kind.how_to) {
    add_how_to_parts(parts);
  } else if (kind.roundup) {
    add_roundup_parts(parts);
  } else if (kind.comparison) {
    add_comparison_parts(parts);
  } else {
    // Reached by the informational label and also by an empty or unknown type, so an unrecognised
    // label still yields a complete prompt.
    add_informational_parts(parts, o);
  }
  add_closing_parts(parts, o, kind);

  std::string prompt = unicode::join(parts, "\n\n");
  if (kind.list) {
    // Zero means not set and becomes 5, while a negative value is raised to 1: 0 gives 5, -3 gives
    // 1 and 8 gives 8. The marker is appended after the join, so it sits on its own last line as
    // an HTML comment. It is written for every list article, flat lists and ideas included, even
    // though their text has no per-section rule.
    const int n = o.per_section == 0 ? 5 : std::max(1, o.per_section);
    prompt += "\n<!--qz:per_section=" + std::to_string(n) + "-->";
  }
  return prompt;
}

// ---- free-form prompts ----------------------------------------------------

const std::string& title_keyword_clause() {
  // The one clause augment_prompt adds without asking an option. Its wording leaves room for a
  // changed word order, a year or a number, so it suits prompts whose topic is not already a good
  // title.
  static const std::string text = std::string(
      "TITLE: the title MUST contain the main keyword/topic \"{topic}\" (or a very close "
      "variation of it — you may adjust word order, add a year, a number, or a few compelling "
      "words for readability and SEO). Do NOT replace the topic with an unrelated creative "
      "headline — a reader searching the keyword must recognise it in the title. Keep it "
      "under about 65 characters where possible. Do NOT default to a formulaic \"Understanding "
      "X\" opener, and do not start the title with \"Understanding\", \"A Guide to\", \"Exploring\", "
      "\"The Ultimate Guide to\", \"Everything About\", or \"All About\" -- these generic wrappers "
      "look repetitive across a batch of similar keywords and add nothing. Lead with the "
      "keyword itself or a specific, concrete angle (the actual definition, origin, or "
      "use). For a \"{topic}\"-style term, titles like \"X: Meaning, Origin & Usage\" or \"What "
      "X Really Means\" beat \"Understanding X\".");
  return text;
}

// Guards against the model taking a per-category range as the whole size: {count} is the sum over
// all categories. With {count} at 200 and 8 categories, an even split is about 25 names each. When
// the topic gives no number, the text itself asks for at least 150.
const std::string& name_list_total_clause() {
  static const std::string text = std::string(
      "TOTAL COUNT — MANDATORY: this is a name/list-generation article. The TOTAL number "
      "of distinct names/items across every category and list in the whole article, added "
      "together, must equal exactly {count} (if the topic gives no number, use at least "
      "150 total). Do not treat any per-category range as the limit — categories are just "
      "how the total is organised, not a cap on it. Split {count} roughly evenly across "
      "the categories you use, adding more categories or lengthening existing ones if needed "
      "to reach the total. Never repeat the same name in two categories. Do NOT stop early, "
      "summarise, or add a closing note about names you didn't include — keep generating "
      "list items until the total is actually reached, even if that means very long list "
      "sections. Do NOT state this total number in the introduction/opening paragraphs "
      "as a hook (avoid clichés like \"Here are {count} names to inspire you\" or \"150 names "
      "for your next character\") — the introduction should read naturally and let the lists "
      "themselves carry the count.");
  return text;
}

// Wider than scripture_guard_clause: besides the Bible translations it covers lyrics, poems and
// books, with a limit of under 15 words and one direct quote per source.
const std::string& public_domain_quoting_clause() {
  static const std::string text = std::string(
      "QUOTING RULE — MANDATORY: if this article quotes Bible verses, only quote from public-domain "
      "translations (King James Version or World English Bible) — never quote from copyrighted "
      "modern translations (NIV, ESV, NLT, MSG, etc.) verbatim. For any other quoted material "
      "(song lyrics, poems, quotations from books), paraphrase the meaning in your own "
      "words rather than reproducing the original wording at length; keep any direct quote "
      "under 15 words and use at most one per source.");
  return text;
}

// Relies on one h3 per idea, so that headings and ideas can be paired one to one. The FAQ also
// uses h3 headings for its questions, which is why it must come after the ideas and under its own
// h2; placed in between, its questions would look like more ideas.
const std::string& pinterest_idea_images_clause() {
  static const std::string text = std::string(
      "IDEA STRUCTURE — MANDATORY (Pinterest-style, for automatic per-idea images): this "
      "article is a list of distinct, visual ideas -- one idea = one design, look, project, "
      "outfit, or item. Give EACH individual idea its own short, pinnable <h3> heading "
      "naming just that one idea (a few descriptive words -- never phrase it as a question, "
      "and never fold two or more ideas under one heading or into one paragraph). Use exactly "
      "{count} ideas, each with its own <h3>, one after another. Place any FAQ or conclusion "
      "AFTER all of the idea headings, under its own <h2> heading, never mixed in between "
      "ideas. This is purely a layout requirement so the app can automatically place one "
      "image on every idea -- it does not change the article's voice, tone, intro style, "
      "or any other instruction elsewhere in this prompt.");
  return text;
}

// The counterpart of callout_box_text for free-form prompts. It sets no word limit, offers more
// kinds of block and applies to every main item or section. The sample markup is a second copy, so
// a change of style has to be made in both.
const std::string& tip_block_clause() {
  static const std::string text = std::string(
      "CUSTOM TIP BLOCKS — MANDATORY: after the main paragraph(s) of EACH main item/section "
      "in this article (before the next heading), add exactly one styled HTML callout box "
      "-- a Tip, Style Tip, Practical Tip, Quick Tip, or Personal Experience block. Each "
      "block must: contain genuinely new, practical information specific to that item (never "
      "a restatement of the paragraph above it); use a <div> with an inline style (not "
      "a class or <style> tag) giving it a visible background color or gradient, a contrasting "
      "border with a thicker accent border on the left, rounded corners, comfortable padding, "
      "and margin above/below; include a prominent bold label line inside (e.g. \"💡 Tip\", "
      "\"✨ Style Tip\", \"🛠️ Practical Tip\"); and use readable text colors. Use a structure "
      "like this, varying tasteful colors across items:\\n<div style=\"background:linear-gradient(135deg,#fff7ed "
      "0%,#fef3c7 100%);border:1px solid #f59e0b;border-left:6px solid #f59e0b;border-radius:12px;padding:18px "
      "20px;margin:22px 0;\"><p style=\"margin:0 0 8px 0;font-weight:700;color:#92400e;\">💡 "
      "Tip</p><p style=\"margin:0;color:#451a03;\">Write a specific, useful tip here.</p></div>\\nNever "
      "make the block just a plain paragraph or bold text with no styled <div> wrapper "
      "-- it must be visibly distinct from ordinary body text on a white WordPress page. "
      "Do not invent claims about customers, purchases, earnings, or studies inside a Personal "
      "Experience block.");
  return text;
}

// Keeps the user's prompt at the front and adds the built-in clauses behind it, each under its own
// option except the title clause. The options are taken as given: neither topic test below is
// called here, so the caller decides whether the name-list or quoting clause applies.
std::string augment_prompt(std::string_view base_prompt, const AugmentOptions& o) {
  std::vector<std::string> parts;
  parts.push_back(unicode::strip(base_prompt));
  parts.push_back(title_keyword_clause());
  if (o.enforce_name_list_total) parts.push_back(name_list_total_clause());
  if (o.avoid_recitation) parts.push_back(public_domain_quoting_clause());
  if (o.pinterest_idea_images) parts.push_back(pinterest_idea_images_clause());
  if (o.tip_blocks) parts.push_back(tip_block_clause());
  // Shorter than the introduction text in build_prompt, but with the same limit of 120 words,
  // because both pass through intro_part and its maximum.
  if (o.include_intro)
    parts.push_back(intro_part(
        std::string(
            "Begin with a tight introduction of one or two short paragraphs, before any section "
            "heading, that explains why the topic matters and what the reader will gain. HARD "
            "LIMIT: no more than 120 words (aim for 100-120)."),
        o.allow_lists || o.allow_tables));
  if (o.include_faq)
    parts.push_back(std::string(
        "Before the conclusion, add an FAQ section under an <h2> heading. Put each question "
        "in its own <h3> heading and its answer in a following <p>. Write 4-5 questions real "
        "readers actually ask about this topic. Do not number the questions."));
  if (o.include_conclusion)
    parts.push_back(conclusion_part(std::string(
        "End with a short conclusion of one or two tight paragraphs under an <h2> heading, "
        "summarising the key takeaways, giving practical next steps, and closing with a natural "
        "invitation to engage. Keep it concise -- do not restate the whole article.")));
  // As in the informational article, an allowed element becomes a required one, and the case with
  // both must be tested first. Two things differ: this applies to any free-form prompt, and when
  // neither is allowed nothing is added, so the user's own wording decides the format.
  if (o.allow_lists && o.allow_tables)
    parts.push_back(std::string(
        "FORMATTING — MANDATORY, do not skip: this article MUST include at least ONE bulleted "
        "<ul>/<li> list AND at least ONE HTML <table> with a header row. Find the natural "
        "places for them: put any set of parallel items (key points, steps, features, pros "
        "and cons) in a <ul> list, and put any data that compares values across categories "
        "in a <table>. Do not bury this material in prose — an article with no list and no "
        "table does NOT meet the requirement."));
  else if (o.allow_lists)
    parts.push_back(std::string(
        "FORMATTING — MANDATORY: this article MUST include at least ONE bulleted <ul>/<li> "
        "list. Put any set of parallel items (key points, steps, features, pros and cons) "
        "in a list rather than burying it in prose. Do NOT use tables anywhere."));
  else if (o.allow_tables)
    parts.push_back(std::string(
        "FORMATTING — MANDATORY: this article MUST include at least ONE HTML <table> with "
        "a header row, used for data that compares values across categories. Do NOT use bulleted "
        "or numbered lists anywhere."));
  if (o.natural_voice) parts.push_back(seo_rules::natural_voice_rules());

  std::vector<std::string> kept;
  // Drops parts that are blank, such as an empty base prompt, which would otherwise put a blank
  // line at the very start. The strip is only a test; a kept part is moved over unchanged. That
  // leaves parts emptied out, so only kept may be used from here on.
  for (auto& p : parts)
    if (!unicode::strip(p).empty()) kept.push_back(std::move(p));
  return unicode::join(kept, "\n\n");
}

// The idea is lower-cased first, so the pattern needs lower-case words only. "Psalm 23 for hard
// days" and "Quotes about courage" match, but "Quote of the day" does not, because quote must be
// followed by "from" or "about". The word boundaries keep "poetry" from counting as "poem".
bool looks_like_quoted_source_topic(std::string_view raw_idea) {
  return rx::cached(
             "\\bbible\\s*verses?\\b|\\bscripture\\b|\\bpsalms?\\b|\\bhymn\\b|\\bquotes?\\s+(?:from|about)\\b|\\bsong\\s*lyrics?\\b|\\bpoems?\\b")
      .test(unicode::lower(raw_idea));
}

// The word "name" or "names" on its own is enough, so "100 dog names" matches, while "username
// tips" does not because no word starts at "name". The other two alternatives matter only for
// joined spellings such as "nameideas", since with a space the first one already matches.
bool looks_like_name_list_topic(std::string_view raw_idea) {
  return rx::cached("\\bnames?\\b|\\bname\\s*ideas?\\b|\\bname\\s*generator\\b")
      .test(unicode::lower(raw_idea));
}

std::string build_system_prompt(std::string_view tone, const SystemPromptOptions& o) {
  // The first field repeats the labels of tone_table and is compared exactly. A tone added there
  // without a row here still works, but gets the general opening sentence instead of a persona.
  static const std::vector<Persona> personas = {
      {"Warm and encouraging (personal guidance)",
       "You are a warm, encouraging writer who offers personal guidance and writes with "
       "genuine care for the reader."},
      {"Friendly and conversational",
       "You are a friendly, conversational writer who explains things clearly without being "
       "stiff or formal."},
      {"Professional and authoritative",
       "You are a professional subject-matter expert who writes with authority and precision, "
       "and never pads or speculates."},
      {"Neutral and informative",
       "You are a clear, neutral writer who informs without hype or bias."},
      {"Enthusiastic and persuasive",
       "You are an energetic writer who makes a compelling, honest case without resorting "
       "to hype or exaggeration."},
  };
  // The default for an empty or unknown tone. A matching row replaces it entirely rather than
  // being added to it, so the prompt opens with exactly one description of the writer.
  std::string out = "You are a skilled article writer.";
  for (const auto& p : personas)
    if (p.tone == tone) out = std::string(p.sentence);

  const std::string_view type = o.article_type;
  // An empty type is not gated, so for a caller that gives no article type the scripture option
  // alone decides. The four prefixes name the same types that add_closing_parts leaves out.
  const bool gated =
      !type.empty() && (type.starts_with("Pinterest") || type.starts_with("Recipe") ||
                        type.starts_with("Product roundup") || type.starts_with("Comparison"));
  // Begins with a space because it continues the persona on the same line. The format rules below
  // do the same, so the whole system prompt is a single paragraph.
  if (o.scripture && !gated)
    out += " You write about faith with sincerity and respect, never reducing it to platitudes.";
  // Fixes the shape of the reply whatever the tone or type: one line of JSON holding the title, a
  // blank line, then the HTML body. The JSON has to come first with nothing before it so that
  // title and body can be told apart. The escaped quotes belong to the sample the model is to
  // copy, so the key "title" must stay as it is.
  out += std::string(
      " Write comprehensive, well-structured, SEO-friendly articles in HTML. IMPORTANT: "
      "Your response MUST start with exactly this JSON on the very first line, nothing "
      "before it: {\"title\":\"Your Article Title Here\"} — then a blank line — then the HTML "
      "article body. No <html>/<body> tags and no preamble before the JSON. Do NOT repeat "
      "the title as a heading at the start of the body; begin with an intro paragraph and "
      "use <h2>/<h3> for headings only. Write natural, specific titles — never filler like "
      "\"The Complete Guide\", \"Ultimate Guide\", or \"Everything You Need to Know\".");
  return out;
}

}  // namespace prompt_builder
