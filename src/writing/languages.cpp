/*
 * Holds the table of output languages and what depends on it: choosing a language from
 * configuration, the prompt text that demands it, stop words and slugs. Codes are lower-cased
 * before they are looked up, and an unknown or empty one ends up as English, an empty instruction
 * or an empty word set, not as an error. unicode_slug is the end of the slug path: it reduces the
 * text by script, then limits it first by characters and then by percent-encoded size. The tables
 * are built on first use and stay constant.
 */
#include "writing/languages.h"

#include <map>

#include "support/regex.h"
#include "support/unicode.h"

namespace languages {
namespace {

using WordSet = std::set<std::string, std::less<>>;

// Lower-cases a code after replacing the empty code by English; no trimming.
std::string lookup_code(std::string_view code) {
  if (code.empty()) return std::string(DEFAULT_LANG);
  return unicode::lower(code);
}

// Relies on English being the first row of the table; reordering the rows would change the
// fallback of is_latin.
const Language& english_row() { return LANGUAGES().front(); }

// Trims as well as lower-cases, and gives an empty string for anything but an object, which
// resolve_language treats as "not set".
std::string normalised(const Json& map, std::string_view key) {
  if (!map.is_object()) return {};
  return unicode::lower(unicode::strip(json_io::get_string(map, key)));
}

}  // namespace

const std::vector<Language>& LANGUAGES() {
  static const std::vector<Language> rows = {
      {"en", "English", "English", "latin"},
      {"es", "Spanish", "Español", "latin"},
      {"fr", "French", "Français", "latin"},
      {"de", "German", "Deutsch", "latin"},
      {"it", "Italian", "Italiano", "latin"},
      {"pt", "Portuguese", "Português", "latin"},
      {"nl", "Dutch", "Nederlands", "latin"},
      {"pl", "Polish", "Polski", "latin"},
      {"tr", "Turkish", "Türkçe", "latin"},
      {"id", "Indonesian", "Bahasa Indonesia", "latin"},
      {"vi", "Vietnamese", "Tiếng Việt", "latin"},
      {"ur", "Urdu", "اردو", "other"},
      {"ar", "Arabic", "العربية", "other"},
      {"hi", "Hindi", "हिन्दी", "other"},
      {"bn", "Bengali", "বাংলা", "other"},
      {"fa", "Persian", "فارسی", "other"},
      {"ru", "Russian", "Русский", "other"},
      {"zh", "Chinese (Simplified)", "简体中文", "other"},
      {"ja", "Japanese", "日本語", "other"},
      {"ko", "Korean", "한국어", "other"},
      {"th", "Thai", "ไทย", "other"},
  };
  return rows;
}

// Compares exactly, so callers lower-case the code first. The pointer refers to the static table
// and stays valid after the call; null means an unknown code.
const Language* find_language(std::string_view code) {
  for (const auto& row : LANGUAGES())
    if (row.code == code) return &row;
  return nullptr;
}

bool is_latin(std::string_view code) {
  const Language* row = find_language(lookup_code(code));
  // An unknown code is treated as English and therefore counts as Latin, so callers fold or
  // lower-case its text.
  if (!row) row = &english_row();
  return row->script == "latin";
}

// The site setting wins over the general one, but an unknown code is skipped, not reported: a site
// value "xx" with a general value " DE " resolves to "de".
std::string resolve_language(const Json& cfg, const Json& site_cfg) {
  if (site_cfg.is_object() && !site_cfg.empty()) {
    std::string lang = normalised(site_cfg, "language");
    if (!lang.empty() && find_language(lang)) return lang;
  }
  if (cfg.is_object() && !cfg.empty()) {
    std::string lang = normalised(cfg, "output_language");
    if (!lang.empty() && find_language(lang)) return lang;
  }
  return std::string(DEFAULT_LANG);
}

std::string language_instruction(std::string_view code) {
  const std::string c = lookup_code(code);
  if (c == DEFAULT_LANG) return {};
  const Language* row = find_language(c);
  if (!row) return {};
  const std::string n(row->english_name);
  const std::string v(row->native_name);
  // The leading blank line lets the text be appended straight to a prompt. English and unknown
  // codes have returned an empty string by now, so appending the result changes nothing for them.
  std::string out = "\n\n";
  out += "LANGUAGE REQUIREMENT: Write the ENTIRE article in ";
  out += n + " (" + v + "). Everything must be in ";
  out += n +
         ": the title, all headings and subheadings, every paragraph, all list items, any "
         "table, the FAQ questions AND answers, the introduction, and the conclusion. Do not "
         "write any part in English. Use natural, fluent ";
  out += n +
         " as a native writer would — not a word-for-word translation. Keep proper nouns, "
         "brand names, and code/URLs as-is.";
  return out;
}

// Languages without a list, such as "nl", share one empty set, so the returned reference is valid
// for any code. Entries are lower-case and keep their accents ("für"), so words must be filtered
// before fold_latin_accents touches them.
const WordSet& stopwords_for(std::string_view code) {
  static const std::map<std::string, WordSet, std::less<>> table = {
      {"en",
       {"a", "an", "and", "are", "for", "from", "in", "is", "of", "on", "or", "that", "the", "this",
        "to", "with", "you", "your"}},
      {"es",
       {"a", "con", "de", "del", "el", "en", "la", "las", "los", "o", "para", "por", "que", "su",
        "tu", "un", "una", "y"}},
      {"fr",
       {"à", "ce", "dans", "de", "des", "du", "en", "et", "la", "le", "les", "ou", "par", "pour",
        "que", "qui", "un", "une", "votre"}},
      {"de",
       {"auf", "das", "dem", "den", "der", "des", "die", "ein", "eine", "für", "im", "in", "mit",
        "oder", "und", "von", "zu"}},
      {"it",
       {"a", "che", "con", "del", "della", "di", "e", "gli", "i", "il", "in", "la", "le", "lo", "o",
        "per", "un", "una"}},
      {"pt",
       {"a", "as", "com", "da", "de", "do", "e", "em", "na", "no", "o", "os", "ou", "para", "por",
        "que", "seu", "um", "uma"}},
  };
  static const WordSet empty;
  auto it = table.find(lookup_code(code));
  return it == table.end() ? empty : it->second;
}

// ---- slugs ----------------------------------------------------------------

std::string truncate_at_word_boundary(std::string_view slug, std::size_t max_len) {
  if (unicode::length(slug) <= max_len) return std::string(slug);
  std::string cut = unicode::prefix(slug, max_len);
  // Drops the last, possibly partial word: "rye-bread-tips" at 11 characters is first
  // "rye-bread-t", then "rye-bread". A single long word has no hyphen to go back to and is cut
  // hard.
  std::size_t hyphen = cut.rfind('-');
  if (hyphen != std::string::npos && hyphen > 0) return cut.substr(0, hyphen);
  return cut;
}

std::string fold_latin_accents(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // U+00DF is C3 9F in UTF-8.
    if (static_cast<unsigned char>(text[i]) == 0xC3 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x9F) {
      // Replaced by hand because "ß" has no decomposition and would pass through the folding below
      // unchanged.
      s += "ss";
      ++i;
    } else {
      s += text[i];
    }
  }
  // Decomposition splits "é" into "e" and a combining accent; the accent has a non-zero combining
  // class and is left out. Compatibility forms are resolved as well, so the ligature "ﬁ" becomes
  // "fi".
  std::u32string decomposed = unicode::to_u32(unicode::nfkd(s));
  std::u32string kept;
  kept.reserve(decomposed.size());
  for (char32_t c : decomposed)
    if (unicode::combining_class(c) == 0) kept += c;
  return unicode::to_utf8(kept);
}

std::size_t wp_encoded_length(std::string_view slug) {
  std::size_t n = 0;
  // Percent-encoding writes a non-ASCII byte as three characters, so "é" with its two bytes counts
  // as 6.
  for (unsigned char c : slug) n += c < 0x80 ? 1 : 3;
  return n;
}

std::string fit_encoded_length(std::string_view slug, std::size_t max_encoded) {
  if (wp_encoded_length(slug) <= max_encoded) return std::string(slug);
  // Longest prefix of whole code points whose encoded form fits.
  std::size_t used = 0, end = 0;
  while (end < slug.size()) {
    unsigned char lead = static_cast<unsigned char>(slug[end]);
    // Reads the sequence length from the lead byte so that a cut never divides a well-formed
    // character. A stray continuation byte counts as one byte, which keeps the loop moving on
    // malformed input.
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (end + len > slug.size()) len = slug.size() - end;
    // Charged per whole character: "日" has three bytes and costs 9, so a limit of 20 admits two of
    // them (18) and stops before the third (27).
    std::size_t cost = lead < 0x80 ? 1 : 3 * len;
    if (used + cost > max_encoded) break;
    used += cost;
    end += len;
  }
  std::string cut(slug.substr(0, end));
  std::size_t hyphen = cut.rfind('-');
  if (hyphen != std::string::npos && hyphen > 0) return cut.substr(0, hyphen);
  return cut;
}

std::string unicode_slug(std::string_view text, const SlugOptions& opts) {
  std::string s = rx::cached("<[^>]+>").sub("", text);
  std::string slug;
  if (opts.latin) {
    // Folding has to come before the ASCII filter, or "é" would become a hyphen instead of "e".
    s = unicode::lower(fold_latin_accents(s));
    s = rx::cached("[^a-z0-9]+").sub("-", s);
    slug = unicode::strip_chars(s, "-");
  } else {
    std::string built;
    built.reserve(s.size());
    for (char32_t c : unicode::to_u32(s)) {
      if (c == U'_') {
        built += '-';
        continue;
      }
      // Combining marks are kept next to letters and numbers because scripts such as Devanagari
      // write vowels with them; replacing those by hyphens would break words apart.
      const std::string cat = unicode::category(c);
      if (!cat.empty() && (cat[0] == 'L' || cat[0] == 'N' || cat[0] == 'M'))
        built += unicode::lower(unicode::to_utf8(c));
      else built += '-';
    }
    // The loop emits one hyphen per dropped character, so ", " leaves two in a row; the Latin
    // branch avoids this with the "+" in its pattern.
    built = rx::cached("-{2,}").sub("-", built);
    slug = unicode::strip_chars(built, "-");
  }
  // The character limit runs first and the encoded limit then shortens what is left. For a pure
  // ASCII slug both count the same units; for other scripts the second can be much the tighter.
  return fit_encoded_length(truncate_at_word_boundary(slug, opts.max_len));
}

}  // namespace languages
