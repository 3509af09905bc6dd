#pragma once
// Article HTML clean-up of the Custom Writer: the text passes that turn a
// model's reply into a title and an HTML body, and then tidy that body.
//
// Every pass is a pure function from text to text. The passes work with
// regular expressions and small scanners over the text (never a document
// tree), keep no state between calls, may run on any thread, never throw for
// any input, and give their input back byte for byte when there is nothing to
// do. Lengths and counts are in Unicode code points. The text of a closed pre
// or code element is code as the model wrote it: no pass rewrites it (its
// Markdown markers, blank lines, pipes, sentences and terms stay), and a pre
// travels whole with the content around it. Finding the code elements, the
// fence around a body and the details of an FAQ costs one forward scan each:
// time linear in the text.
//
// clean_body (at the end) runs the body passes in the order the job run
// applies them.
#include <string>
#include <string_view>
#include <vector>

namespace custom_writer {

// ---- reply unwrapping and title split -------------------------------------

// What a text client returns: the title, the body as HTML and the token count
// the provider reported. A client asked for the raw reply fills only
// `content` and `tokens_used`.
struct GeneratedArticle {
  std::string title;
  std::string content;
  long long tokens_used = 0;
};

// Removes a code fence (with or without a language tag), straight and
// typographic quotes, stray backticks and white space around the whole reply.
std::string strip_fences(std::string_view text);

// Splits the {"title":"..."} line off a reply already passed through
// strip_fences (falling back to the first h1/h2 heading for the title),
// drops a code fence around the body wherever it opens after the title line
// (or, without a title line, after a first line that reads as a title; a
// fence tagged with a code language only when it closes at the body's end or
// never, so a code example keeps its fence), converts the body to HTML,
// drops a fence fragment at its top and repairs generic title wrappers.
GeneratedArticle parse_title_body(std::string_view text, long long tokens);

// Removes a fence or quote fragment (a paragraph of backticks, quotes, "html",
// line breaks, or such characters right before the first tag) from the very
// top of the body, and the white space at its start.
std::string strip_leading_junk_fragment(std::string_view content);

// ---- Markdown to HTML -----------------------------------------------------

// Coerces a partly-Markdown body into HTML: inline bold, italics and code
// (never inside tags), "#" headings, horizontal rules, and bare text blocks
// wrapped in paragraphs or, when they read like a heading, in h2; a pre or
// code element's text takes part in none of it. An FAQ written as details
// elements keeps its questions visibly questions: each summary becomes a
// heading one level below the heading it stands under (h3 when none does),
// the rest of the details its answer.
std::string normalize_to_html(std::string_view content);

// ---- duplicate title and topic questions ------------------------------------

// Removes the first h1-h3 heading that repeats one of the titles, drops a
// leading h1 and turns every other h1 into h2. The result is trimmed.
std::string strip_duplicate_title_heading(std::string_view content,
                                          const std::vector<std::string>& titles);

// For a topic typed as a question, drops the "?" that follows the topic text
// in the middle of a sentence ("how to start a blog? takes time").
std::string fix_topic_question_in_prose(std::string_view content, std::string_view topic);

// ---- tables -----------------------------------------------------------------

// Rebuilds runs of Markdown pipe rows (one row per line, possibly each in its
// own paragraph) that hold a separator row as HTML tables.
std::string convert_markdown_tables(std::string_view content);

// Rebuilds a Markdown table packed into one paragraph, rows separated by line
// break tags, as an HTML table.
std::string fix_markdown_tables(std::string_view content);

// ---- headings -----------------------------------------------------------------

// Turns body h1 into h2; when no h2 is left but h3 or deeper are used, lifts
// every heading so the shallowest is h2, then nests FAQ questions under the
// FAQ heading.
std::string normalize_heading_levels(std::string_view content);

struct EnsureHeadingsOptions {
  std::string topic;  // fallback heading text (title-cased); "Overview" when empty
  int every = 5;      // longest run of paragraphs left without a heading
};

// Inserts an h2, made from the paragraph's first sentence, before a paragraph
// whenever `every` paragraphs have gone by without a heading. Numbered-list
// bodies and bodies with three or more h3 headings are left alone.
std::string ensure_headings(std::string_view content, const EnsureHeadingsOptions& opts = {});
std::string ensure_headings(std::string_view content, std::string_view topic, int every = 5);

// ---- list regrouping ------------------------------------------------------------

struct RegroupOptions {
  std::string seed_key;  // individualises the seeded variation (the job's topic)
};

// Re-cuts the numbered items of a list article's first run of list sections
// into sections of about `per_section` items (seeded, deterministic),
// re-using the section headings (" (cont.)" for extra sections) and
// renumbering the items from 1.
std::string regroup_list_sections(std::string_view content, int per_section,
                                  const RegroupOptions& opts = {});
std::string regroup_list_sections(std::string_view content, int per_section,
                                  std::string_view seed_key);

// ---- paragraphs -------------------------------------------------------------------

struct SplitParagraphsOptions {
  int max_sentences = 3;
};

// Splits every paragraph of more than `max_sentences` sentences into balanced
// paragraphs at sentence ends, keeping the opening tag and inline markup; a
// cut never falls inside an inline element.
std::string split_long_paragraphs(std::string_view content,
                                  const SplitParagraphsOptions& opts = {});
std::string split_long_paragraphs(std::string_view content, int max_sentences);

// ---- SEO terms ----------------------------------------------------------------------

struct BoldTermsOptions {
  int max_per_term = 1;
  int max_total = 20;
};

// Wraps the first whole-word, case-insensitive occurrence of each term in
// strong, longest terms first, at most `max_total` terms; never inside
// headings, links, existing bold, scripts, tags or comments.
std::string bold_seo_terms(std::string_view content, const std::vector<std::string>& terms,
                           const BoldTermsOptions& opts = {});

// ---- outbound links -------------------------------------------------------------------

struct NofollowOptions {
  std::string site_url;  // the publishing site; empty: every absolute web link is external
};

// Gives every external anchor rel="nofollow noopener noreferrer" (merged into
// an existing rel) and target="_blank" (unless it has a target).
std::string enforce_outbound_nofollow(std::string_view content, const NofollowOptions& opts = {});
std::string enforce_outbound_nofollow(std::string_view content, std::string_view site_url);

// ---- the whole body chain ----------------------------------------------------------------

struct CleanBodyOptions {
  std::vector<std::string> titles;  // a heading that repeats one of them goes
  std::string topic;                // the job's topic: questions, fallback headings, regroup seed
  int items_per_section = 0;        // regroup list sections when 2 or more
  int max_sentences = 3;            // longest paragraph kept whole
  std::vector<std::string> bold_terms;  // empty: nothing is bolded
  bool nofollow_outbound = false;       // mark external links (the job asked for one)
  std::string site_url;                 // the publishing site, for the external-link test
};

// The body passes in order: strip_duplicate_title_heading,
// fix_topic_question_in_prose, convert_markdown_tables,
// normalize_heading_levels, ensure_headings, regroup_list_sections (for two
// or more items per section), fix_markdown_tables, split_long_paragraphs,
// bold_seo_terms (with terms), enforce_outbound_nofollow (when asked).
std::string clean_body(std::string_view content, const CleanBodyOptions& opts = {});

// ---- seeded group sizes of the list regrouping -----------------------------------------------

namespace detail {

// Group sizes the regrouping draws for `total` items of about `per_section`
// each (after the merge of a short tail).
std::vector<int> draw_group_sizes(int total, int per_section, std::string_view seed_key);

// The largest deviation of a drawn group size from `per_section`.
int group_spread(int per_section);

}  // namespace detail

}  // namespace custom_writer
