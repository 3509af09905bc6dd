#pragma once
// Regular expressions over UTF-8 text through PCRE2 (UTF + UCP, JIT). The
// rules are written in PCRE2's syntax, read with these meanings:
//   - flags I, M, S, X and ASCII, and inline flags such as (?i) and (?s); an
//     a (ASCII) in the flag groups that open the pattern, as in (?a) or
//     (?ai), sets ASCII for all of it, and is dropped anywhere else; u
//     (Unicode, the default) and L are accepted and change nothing;
//   - \w \s \d \b follow Unicode classes (UCP); under ASCII they are
//     [A-Za-z0-9_], [ \t\n\r\f\v], [0-9] and the boundaries of [A-Za-z0-9_];
//     case-insensitive matching uses Unicode case folding;
//   - `$` matches at the end and before a final line feed; \Z only at the
//     very end (PCRE2's \z);
//   - (?P<name>...) and (?P=name) name groups, and \g<name> names one in a
//     template;
//   - \uXXXX and \UXXXXXXXX (hex digits) and \N{name} (a Unicode character
//     name or name alias) stand for their character, \v for the vertical tab
//     only, {,n} for {0,n};
//   - \s is the white space of unicode::is_space (PCRE2's own lacks
//     U+001C..U+001F and has U+180E; \S inside a class is still PCRE2's).
// Under ASCII + I, letters outside ASCII still match case-insensitively; \B
// matches in an empty text; in invalid UTF-8 the bad bytes match nothing (not
// even . or \W).
// Offsets are byte offsets into the UTF-8 subject and are safe with NUL
// characters. A match limit and a depth limit guard every call: a pattern
// that would run away on hostile text is treated as "no match" there (and
// counted in limit_hits()), so no text can hang a pass.
// Match keeps a view of the subject: the subject must outlive the Match.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace rx {

enum Flag : unsigned {
  NONE = 0,
  I = 1u << 0,      // ignore case
  M = 1u << 1,      // ^ and $ at line boundaries
  S = 1u << 2,      // . matches a line feed
  X = 1u << 3,      // verbose
  ASCII = 1u << 4,  // \w \d \s \b in ASCII only
};

struct RegexError : TorvaneError {
  using TorvaneError::TorvaneError;
};

inline constexpr std::size_t npos = std::string_view::npos;

class Match {
 public:
  // Group 0 is the whole match. A group that did not take part gives an
  // empty view, matched(g) false and start/end npos.
  bool matched(int g = 0) const;
  std::string_view group(int g = 0) const;
  std::string_view group(std::string_view name) const;
  std::string str(int g = 0) const { return std::string(group(g)); }
  std::string str(std::string_view name) const { return std::string(group(name)); }
  std::size_t start(int g = 0) const;
  std::size_t end(int g = 0) const;
  int group_count() const;  // capturing groups, group 0 not counted
  // A replacement template: \1..\99, \g<1> and \g<name> name a group (an
  // unmatched group gives the empty text; an unknown one throws RegexError);
  // \n \t \r \f \v \a \b \\ their characters; \0 with up to two more octal
  // digits, or three octal digits up to \377, the character of that number;
  // any other escape stays as written. For tests: a substitution reads its
  // template once for all its matches.
  std::string expand(std::string_view tmpl) const;
  std::string_view subject() const { return subject_; }  // tests

 private:
  friend class Regex;
  std::string_view subject_;
  std::vector<std::size_t> ovector_;  // 2 per group, npos when unset
  std::shared_ptr<const void> code_;  // keeps the compiled pattern for names
};

class Regex {
 public:
  Regex(std::string_view pattern, unsigned flags = NONE);  // throws RegexError
  ~Regex();
  Regex(const Regex&);
  Regex& operator=(const Regex&);
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  const std::string& pattern() const;
  int group_count() const;

  // First match at or after byte offset pos (lookbehind may see before pos).
  std::optional<Match> search(std::string_view text, std::size_t pos = 0) const;
  // A match that starts at pos.
  std::optional<Match> match(std::string_view text, std::size_t pos = 0) const;
  // Match that spans the whole text.
  std::optional<Match> fullmatch(std::string_view text) const;
  bool test(std::string_view text) const { return search(text).has_value(); }

  // Every non-overlapping match, left to right, empty matches included: an
  // empty match may end a non-empty one's place but never follow another
  // empty match at the same place.
  std::vector<Match> finditer(std::string_view text) const;
  // The whole matches when the pattern has no group, else group 1 of each
  // (use finditer for several groups).
  std::vector<std::string> findall(std::string_view text) const;

  // Substitution; count 0 replaces every match.
  std::string sub(std::string_view tmpl, std::string_view text, std::size_t count = 0) const;
  std::string sub(const std::function<std::string(const Match&)>& fn, std::string_view text,
                  std::size_t count = 0) const;
  // Same, also giving the number of replacements made.
  std::pair<std::string, std::size_t> subn(std::string_view tmpl, std::string_view text,
                                           std::size_t count = 0) const;
  std::pair<std::string, std::size_t> subn(const std::function<std::string(const Match&)>& fn,
                                           std::string_view text, std::size_t count = 0) const;

  // The texts between the matches, each match's captured groups between
  // them (an unmatched group gives an empty text); maxsplit 0 means no limit.
  std::vector<std::string> split(std::string_view text, std::size_t maxsplit = 0) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
  std::optional<Match> exec(std::string_view text, std::size_t pos, unsigned opts) const;
};

// A process-wide, thread-safe cache of compiled patterns, for the module
// constants of the text passes: compiled once on first use.
const Regex& cached(std::string_view pattern, unsigned flags = NONE);

// A bounded, thread-safe cache for patterns built from run-time text (terms,
// topics), where a process-wide cache would grow without end: each pattern
// is compiled once and kept; past `capacity` patterns the least recently used
// one is dropped. A pattern that does not compile is remembered as well and
// throws its RegexError at every use.
class PatternCache {
 public:
  explicit PatternCache(std::size_t capacity);
  ~PatternCache();
  PatternCache(const PatternCache&) = delete;
  PatternCache& operator=(const PatternCache&) = delete;

  // The compiled pattern: a copy sharing the compiled code, so it stays valid
  // when another thread makes the cache drop it. Throws RegexError.
  Regex get(std::string_view pattern, unsigned flags = NONE);
  std::size_t size() const;      // patterns held now
  std::size_t compiles() const;  // patterns compiled since construction

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Convenience forms over the cache.
inline std::optional<Match> search(std::string_view pattern, std::string_view text,
                                   unsigned flags = NONE) {
  return cached(pattern, flags).search(text);
}
inline bool contains(std::string_view pattern, std::string_view text, unsigned flags = NONE) {
  return cached(pattern, flags).test(text);
}
inline std::string sub(std::string_view pattern, std::string_view tmpl, std::string_view text,
                       std::size_t count = 0, unsigned flags = NONE) {
  return cached(pattern, flags).sub(tmpl, text, count);
}
inline std::string sub(std::string_view pattern, const std::function<std::string(const Match&)>& fn,
                       std::string_view text, std::size_t count = 0, unsigned flags = NONE) {
  return cached(pattern, flags).sub(fn, text, count);
}
inline std::vector<std::string> split(std::string_view pattern, std::string_view text,
                                      std::size_t maxsplit = 0, unsigned flags = NONE) {
  return cached(pattern, flags).split(text, maxsplit);
}

// The text with a backslash before every character a pattern reads
// specially: ( ) [ ] { } ? * + - | ^ $ \\ . & ~ # and white space (space, tab,
// line feed, carriage return, vertical tab, form feed).
std::string escape(std::string_view text);

// Times a match or depth limit stopped a search, since the process started (tests).
std::size_t limit_hits();

}  // namespace rx
