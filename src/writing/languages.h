#pragma once
// Output languages: the table of the 21 languages an article can be written
// in, the choice of an article's language, its prompt clause, and the
// language-aware slug. Constant tables and pure functions only.
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_io.h"

namespace languages {

inline constexpr std::string_view DEFAULT_LANG = "en";

struct Language {
  std::string_view code;
  std::string_view english_name;
  std::string_view native_name;
  std::string_view script;  // "latin" or "other"
};

// The 21 rows, in the order the Settings screen lists them.
const std::vector<Language>& LANGUAGES();
// The row of a code (exact, lower-case), or nullptr.
const Language* find_language(std::string_view code);

// True when the language is written in Latin script; unknown codes count as Latin.
bool is_latin(std::string_view code);

// The site's `language` override before the config's `output_language`;
// always a code of the table ("en" when neither holds one).
std::string resolve_language(const Json& cfg, const Json& site_cfg);

// The prompt clause (starting with two line feeds) that makes the model
// write the whole article in the language; empty for English and unknown codes.
std::string language_instruction(std::string_view code);

// The words slug tidying drops for a language (empty for most languages).
const std::set<std::string, std::less<>>& stopwords_for(std::string_view code);

// ---- slugs ----------------------------------------------------------------

struct SlugOptions {
  bool latin = true;
  std::size_t max_len = 80;
};

// A slug in any language: ASCII with accents folded for Latin scripts, native
// letters, numbers and marks kept for the others. Also fits the length
// WordPress stores (200 characters once percent-encoded).
std::string unicode_slug(std::string_view text, const SlugOptions& opts);

// ß -> ss, compatibility decomposition, combining marks removed.
std::string fold_latin_accents(std::string_view text);

// Cuts a slug to max_len code points, back to the last hyphen inside the cut.
std::string truncate_at_word_boundary(std::string_view slug, std::size_t max_len);

// WordPress keeps a slug percent-encoded (non-ASCII bytes as "%xx") and cuts
// the stored form at this many characters.
inline constexpr std::size_t WP_SLUG_MAX_ENCODED = 200;
// Length of the percent-encoded form of a slug.
std::size_t wp_encoded_length(std::string_view slug);
// Shortens a slug, at whole code points and back to its last hyphen, until
// its encoded form fits max_encoded; a slug that fits comes back unchanged.
std::string fit_encoded_length(std::string_view slug,
                               std::size_t max_encoded = WP_SLUG_MAX_ENCODED);

}  // namespace languages
