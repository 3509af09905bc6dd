// PCRE2 with the pattern meanings regex.h lists. The pattern text is
// translated where they differ from PCRE2's own reading (\Z, the \u \U \N
// escapes, \v, the wider \s, {,n}, the a, u and L inline flags); the rest
// is PCRE2's syntax as it stands.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "support/regex.h"

#include <pcre2.h>
#include <unicode/uchar.h>
#include "support/ascii.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace rx {

namespace {

// A match call may spend this many backtracking steps; a search that needs
// more is a runaway pattern on hostile text and counts as "no match".
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 10'000'000;
constexpr uint32_t kHeapLimitKiB = 256 * 1024;
constexpr PCRE2_SIZE kJitStackStart = 64 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 16 * 1024 * 1024;

std::atomic<std::size_t> g_limit_hits{0};

// Per-thread match context, JIT stack and match data, reused by every call.
struct ThreadState {
  pcre2_match_context* mcontext = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  pcre2_match_data* data = nullptr;
  uint32_t data_pairs = 0;

  ThreadState() {
    mcontext = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(mcontext, kMatchLimit);
    pcre2_set_depth_limit(mcontext, kDepthLimit);
    pcre2_set_heap_limit(mcontext, kHeapLimitKiB);
    jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    if (jit_stack) pcre2_jit_stack_assign(mcontext, nullptr, jit_stack);
  }
  ~ThreadState() {
    if (data) pcre2_match_data_free(data);
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(mcontext);
  }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  pcre2_match_data* match_data(uint32_t pairs) {
    if (!data || data_pairs < pairs) {
      if (data) pcre2_match_data_free(data);
      data_pairs = std::max<uint32_t>(pairs, 32);
      data = pcre2_match_data_create(data_pairs, nullptr);
    }
    return data;
  }
};

ThreadState& thread_state() {
  thread_local ThreadState state;
  return state;
}

std::string hex_escape(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", cp);
  return buf;
}

// The inline flag letters: a (ASCII), i, L (locale), m, s, u (Unicode), x.
bool is_flag_letter(char c) { return c != '\0' && std::strchr("aiLmsux", c) != nullptr; }

// The white space of unicode::is_space, for \s: PCRE2's own \s lacks
// U+001C..U+001F and has U+180E.
constexpr const char* kSpaceSet =
    "\\t\\n\\x0b\\f\\r\\x1c-\\x20\\x85\\xa0\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}";

// Under the ASCII flag the classes are spelled out, so that matching stays
// in Unicode mode (where PCRE2's JIT is exact) while \w \d \s \b see ASCII only.
std::string ascii_class(char n, bool in_class) {
  static constexpr const char* kWord = "A-Za-z0-9_";
  switch (n) {
    case 'w': return in_class ? kWord : std::string("[") + kWord + "]";
    case 'W':
      return in_class ? "\\x00-\\x2f\\x3a-\\x40\\x5b-\\x5e\\x60\\x7b-\\x{10ffff}"
                      : std::string("[^") + kWord + "]";
    case 'd': return in_class ? "0-9" : "[0-9]";
    case 'D': return in_class ? "\\x00-\\x2f\\x3a-\\x{10ffff}" : "[^0-9]";
    case 's': return in_class ? "\\x20\\t\\n\\r\\f\\x0b" : "[\\x20\\t\\n\\r\\f\\x0b]";
    case 'S':
      return in_class ? "\\x00-\\x08\\x0e-\\x1f\\x21-\\x{10ffff}" : "[^\\x20\\t\\n\\r\\f\\x0b]";
    case 'b': return "(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_]))";
    default: return "(?:(?<=[A-Za-z0-9_])(?=[A-Za-z0-9_])|(?<![A-Za-z0-9_])(?![A-Za-z0-9_]))";
  }
}

// The class of \s or \S: inside a class, \s is spelled out as the white-space
// set and \S stays PCRE2's (it differs from the set's at U+001C..U+001F and
// U+180E only); outside a class, either is a class of the set.
std::string space_class(char n, bool in_class) {
  if (in_class) return n == 's' ? std::string(kSpaceSet) : std::string("\\S");
  return std::string(n == 's' ? "[" : "[^") + kSpaceSet + "]";
}

// The flag letters without a PCRE2 spelling: ASCII and Unicode, which the
// translation handles itself, and the locale flag, which has no meaning here.
bool pcre2_flag(char c) { return c != 'a' && c != 'u' && c != 'L'; }

struct Translated {
  std::string pattern;
  unsigned flags;
};

// Rewrites the parts of a pattern that PCRE2 reads otherwise, left to
// right: the global flag groups at its start, then one piece at a time.
class PatternTranslator {
 public:
  PatternTranslator(std::string_view p, unsigned flags)
      : p_(p), flags_(flags), verbose_(flags & X) {
    out_.reserve(p.size() + 16);
  }

  Translated run() {
    leading_flags();
    ascii_ = flags_ & ASCII;
    while (i_ < p_.size()) piece();
    return {std::move(out_), flags_};
  }

 private:
  // "(?" + letters [+ "-" + letters] + ")" or ":", at the current place.
  struct FlagGroup {
    std::string on, off;
    std::size_t end;  // the place of the closing ')' or ':'
  };

  void copy(std::size_t n) {
    out_.append(p_.substr(i_, n));
    i_ += n;
  }
  void replace(std::size_t n, std::string_view with) {
    out_ += with;
    i_ += n;
  }

  // Global flags at the very start of the pattern (possibly several groups):
  // (?a) and (?u) have no PCRE2 spelling.
  void leading_flags() {
    while (i_ + 2 < p_.size() && p_[i_] == '(' && p_[i_ + 1] == '?' && is_flag_letter(p_[i_ + 2])) {
      const std::size_t before = i_;
      if (!inline_flags(true)) break;
      if (!out_.empty() && out_.back() == ':') break;  // a scoped group, not a global flag
      if (i_ == before) break;
    }
  }

  std::optional<FlagGroup> flag_group() const {
    FlagGroup g;
    std::size_t j = i_ + 2;
    while (j < p_.size() && is_flag_letter(p_[j])) g.on += p_[j++];
    bool has_minus = false;
    if (j < p_.size() && p_[j] == '-') {
      has_minus = true;
      ++j;
      while (j < p_.size() && is_flag_letter(p_[j])) g.off += p_[j++];
    }
    if (j >= p_.size() || (p_[j] != ')' && p_[j] != ':')) return std::nullopt;
    if (g.on.empty() && !has_minus) return std::nullopt;
    g.end = j;
    return g;
  }

  // An inline flag group at the current place, its letters without a PCRE2
  // spelling left out (a group left with none is dropped, or becomes a plain
  // group when it scopes). Leading (the pattern's global flags), (?a) sets
  // ASCII and (?x) verbose for the whole pattern. False when no flag group
  // stands here (nothing is consumed).
  bool inline_flags(bool leading) {
    const std::optional<FlagGroup> g = flag_group();
    if (!g) return false;
    const bool closes = p_[g->end] == ')';
    const bool global = leading && closes;
    std::string on;
    for (char c : g->on) {
      if (c == 'a') {
        if (global) flags_ |= ASCII;
      } else if (pcre2_flag(c)) {
        on += c;
        if (c == 'x' && global) verbose_ = true;
      }
    }
    std::string off;
    for (char c : g->off)
      if (pcre2_flag(c)) off += c;
    i_ = g->end + 1;
    if (on.empty() && off.empty()) {
      if (!closes) out_ += "(?:";  // "(?a)" is dropped entirely
      return true;
    }
    out_ += "(?" + on;
    if (!off.empty()) out_ += "-" + off;
    out_ += p_[g->end];
    return true;
  }

  void piece() {
    const char c = p_[i_];
    if (c == '\\') return escape();
    if (in_class_) return class_member(c);
    if (c == '[') return open_class();
    if (verbose_ && c == '#') return comment();
    if (c == '(' && i_ + 2 < p_.size() && p_[i_ + 1] == '?' &&
        (is_flag_letter(p_[i_ + 2]) || p_[i_ + 2] == '-') && inline_flags(false))
      return;
    if (c == '{' && open_lower_bound()) return;
    copy(1);
  }

  bool hex_run(std::size_t from, std::size_t count) const {
    if (from + count > p_.size()) return false;
    for (std::size_t k = from; k < from + count; ++k)
      if (!ascii::is_hex_digit(p_[k])) return false;
    return true;
  }

  // A backslash and what follows it.
  void escape() {
    if (i_ + 1 >= p_.size()) return copy(1);
    const char n = p_[i_ + 1];
    if (n == 'Z' && !in_class_) return replace(2, "\\z");
    if (n == 'v') return replace(2, "\\x0b");
    if (n == 'u' && hex_run(i_ + 2, 4)) return code_point(4);
    if (n == 'U' && hex_run(i_ + 2, 8)) return code_point(8);
    if (n == 'N' && i_ + 2 < p_.size() && p_[i_ + 2] == '{') return named_character();
    if (ascii_ && n != '\0' && std::strchr("wWdDsSbB", n) && !(in_class_ && (n == 'b' || n == 'B')))
      return replace(2, ascii_class(n, in_class_));
    if (n == 's' || n == 'S') return replace(2, space_class(n, in_class_));
    copy(2);
  }

  // \u and four hex digits, or \U and eight.
  void code_point(std::size_t digits) {
    out_ += hex_escape(std::stoul(std::string(p_.substr(i_ + 2, digits)), nullptr, 16));
    i_ += 2 + digits;
  }

  // \N{name}: the character of that Unicode name or name alias.
  void named_character() {
    const std::size_t close = p_.find('}', i_ + 3);
    if (close == std::string_view::npos) throw RegexError("Invalid pattern: missing } after \\N{");
    const std::string name(p_.substr(i_ + 3, close - i_ - 3));
    UErrorCode err = U_ZERO_ERROR;
    UChar32 cp = u_charFromName(U_EXTENDED_CHAR_NAME, name.c_str(), &err);
    if (U_FAILURE(err) || cp < 0) {
      err = U_ZERO_ERROR;
      cp = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &err);
    }
    if (U_FAILURE(err) || cp < 0)
      throw RegexError("Invalid pattern: unknown character name " + name);
    out_ += hex_escape(static_cast<uint32_t>(cp));
    i_ = close + 1;
  }

  // A character inside a class: a ']' ends it unless it comes first.
  void class_member(char c) {
    if (c == ']' && i_ > class_start_) in_class_ = false;
    copy(1);
  }

  void open_class() {
    in_class_ = true;
    copy(1);
    if (i_ < p_.size() && p_[i_] == '^') copy(1);
    class_start_ = i_;  // a ']' right here is a literal
  }

  // A verbose pattern's comment, up to the end of its line.
  void comment() {
    std::size_t nl = p_.find('\n', i_);
    if (nl == std::string_view::npos) nl = p_.size();
    copy(nl - i_);
  }

  // {,n} means {0,n}. False when no such repeat stands here.
  bool open_lower_bound() {
    if (i_ + 1 >= p_.size() || p_[i_ + 1] != ',') return false;
    std::size_t j = i_ + 2;
    while (j < p_.size() && ascii::is_digit(p_[j])) ++j;
    if (j == i_ + 2 || j >= p_.size() || p_[j] != '}') return false;
    out_ += "{0,";
    out_.append(p_.substr(i_ + 2, j - i_ - 2));
    out_ += '}';
    i_ = j + 1;
    return true;
  }

  std::string_view p_;
  unsigned flags_;
  bool verbose_;
  bool ascii_ = false;
  std::string out_;
  std::size_t i_ = 0;
  bool in_class_ = false;
  std::size_t class_start_ = 0;
};

Translated translate(std::string_view p, unsigned flags) {
  return PatternTranslator(p, flags).run();
}

}  // namespace

namespace {

// The compiled pattern; a Match keeps it alive to resolve group names.
pcre2_code* compile_code(const std::string& pattern, uint32_t options, int* err,
                         PCRE2_SIZE* erroff) {
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  pcre2_set_bsr(cctx, PCRE2_BSR_UNICODE);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, err, erroff, cctx);
  pcre2_compile_context_free(cctx);
  // Without JIT support (or memory for it) pcre2_match interprets instead.
  if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

struct Compiled {
  std::string pattern;
  std::string translated;
  unsigned flags = 0;
  uint32_t options = 0;
  pcre2_code* code = nullptr;
  int groups = 0;
  // Anchored forms for match() and fullmatch(), compiled on first use:
  // anchoring at compile time keeps them on the JIT, which anchoring at
  // match time would not.
  mutable std::once_flag anchored_once, full_once;
  mutable pcre2_code* anchored = nullptr;
  mutable pcre2_code* full = nullptr;
  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() {
    if (code) pcre2_code_free(code);
    if (anchored) pcre2_code_free(anchored);
    if (full) pcre2_code_free(full);
  }
  // The code to run for the match-time options, and the options left over.
  const pcre2_code* code_for(uint32_t& match_opts) const {
    int err;
    PCRE2_SIZE off;
    if ((match_opts & PCRE2_ANCHORED) && (match_opts & PCRE2_ENDANCHORED)) {
      std::call_once(full_once, [&] {
        full = compile_code(translated, options | PCRE2_ANCHORED | PCRE2_ENDANCHORED, &err, &off);
      });
      if (full) {
        match_opts &= ~(PCRE2_ANCHORED | PCRE2_ENDANCHORED);
        return full;
      }
    } else if (match_opts & PCRE2_ANCHORED) {
      std::call_once(anchored_once, [&] {
        anchored = compile_code(translated, options | PCRE2_ANCHORED, &err, &off);
      });
      if (anchored) {
        match_opts &= ~PCRE2_ANCHORED;
        return anchored;
      }
    }
    return code;
  }
  int group_number(std::string_view name) const {
    std::string n(name);
    int num = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
    return num;
  }
};

const Compiled* impl_of(const std::shared_ptr<const void>& p) {
  return static_cast<const Compiled*>(p.get());
}

}  // namespace

struct Regex::Impl : Compiled {};

// ---------------------------------------------------------------- Match

bool Match::matched(int g) const {
  if (g < 0 || static_cast<std::size_t>(2 * g + 1) >= ovector_.size()) return false;
  return ovector_[2 * g] != npos;
}

std::string_view Match::group(int g) const {
  if (!matched(g)) return {};
  return subject_.substr(ovector_[2 * g], ovector_[2 * g + 1] - ovector_[2 * g]);
}

std::string_view Match::group(std::string_view name) const {
  const Compiled* impl = impl_of(code_);
  if (!impl) return {};
  int g = impl->group_number(name);
  if (g < 0) {
    // Duplicate names ((?J)) fall back to the first set group of that name.
    return {};
  }
  return group(g);
}

std::size_t Match::start(int g) const { return matched(g) ? ovector_[2 * g] : npos; }
std::size_t Match::end(int g) const { return matched(g) ? ovector_[2 * g + 1] : npos; }
int Match::group_count() const {
  return ovector_.empty() ? 0 : static_cast<int>(ovector_.size() / 2) - 1;
}

namespace {

// One piece of a parsed replacement template: literal text or a group.
struct TemplatePiece {
  std::string literal;
  int group = -1;
};

std::vector<TemplatePiece> parse_template(std::string_view t, const Compiled* impl, int groups) {
  std::vector<TemplatePiece> pieces;
  std::string lit;
  auto flush = [&] {
    if (!lit.empty()) pieces.push_back({std::move(lit), -1});
    lit.clear();
  };
  auto add_group = [&](int g) {
    if (g < 0 || g > groups)
      throw RegexError("Invalid group reference " + std::to_string(g) + " in replacement");
    flush();
    pieces.push_back({"", g});
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c != '\\' || i + 1 >= t.size()) {
      lit += c;
      continue;
    }
    char n = t[++i];
    switch (n) {
      case 'n': lit += '\n'; break;
      case 't': lit += '\t'; break;
      case 'r': lit += '\r'; break;
      case 'f': lit += '\f'; break;
      case 'v': lit += '\v'; break;
      case 'a': lit += '\a'; break;
      case 'b': lit += '\b'; break;
      case '\\': lit += '\\'; break;
      case 'g': {
        if (i + 1 >= t.size() || t[i + 1] != '<')
          throw RegexError("Missing < after \\g in replacement");
        std::size_t close = t.find('>', i + 2);
        if (close == std::string_view::npos)
          throw RegexError("Missing > after \\g< in replacement");
        std::string_view name = t.substr(i + 2, close - i - 2);
        if (name.empty()) throw RegexError("Missing group name in replacement");
        int g = -1;
        if (ascii::all_digits(name)) {
          g = name.size() > 6 ? groups + 1 : std::stoi(std::string(name));
        } else {
          g = impl ? impl->group_number(name) : -1;
          if (g < 0)
            throw RegexError("Unknown group name " + std::string(name) + " in replacement");
        }
        add_group(g);
        i = close;
        break;
      }
      case '0': {
        // Octal escape: \0 plus up to two more octal digits.
        int v = 0;
        std::size_t k = i + 1;
        for (int d = 0; d < 2 && k < t.size() && ascii::is_octal_digit(t[k]); ++d, ++k)
          v = v * 8 + (t[k] - '0');
        lit += static_cast<char>(v);
        i = k - 1;
        break;
      }
      default:
        if (ascii::is_digit(n) && n != '0') {
          // Three octal digits make an octal escape; otherwise one or two
          // digits name a group.
          if (i + 2 < t.size() && ascii::is_octal_digit(n) && ascii::is_octal_digit(t[i + 1]) &&
              ascii::is_octal_digit(t[i + 2])) {
            int v = (n - '0') * 64 + (t[i + 1] - '0') * 8 + (t[i + 2] - '0');
            if (v > 0xff) throw RegexError("Octal escape out of range in replacement");
            // The number is a code point; as UTF-8 it may take two bytes.
            if (v < 0x80) {
              lit += static_cast<char>(v);
            } else {
              lit += static_cast<char>(0xC0 | (v >> 6));
              lit += static_cast<char>(0x80 | (v & 0x3F));
            }
            i += 2;
          } else {
            int g = n - '0';
            if (i + 1 < t.size() && ascii::is_digit(t[i + 1])) {
              g = g * 10 + (t[i + 1] - '0');
              ++i;
            }
            add_group(g);
          }
        } else {
          // Unknown escapes stay as written.
          lit += '\\';
          lit += n;
        }
    }
  }
  flush();
  return pieces;
}

void expand_into(std::string& out, const std::vector<TemplatePiece>& pieces, const Match& m) {
  for (const auto& p : pieces) {
    if (p.group < 0) out += p.literal;
    else out += m.group(p.group);
  }
}

}  // namespace

std::string Match::expand(std::string_view tmpl) const {
  auto pieces = parse_template(tmpl, impl_of(code_), group_count());
  std::string out;
  expand_into(out, pieces, *this);
  return out;
}

// ---------------------------------------------------------------- Regex

Regex::Regex(std::string_view pattern, unsigned flags) {
  auto impl = std::make_shared<Impl>();
  impl->pattern = std::string(pattern);
  Translated tr = translate(pattern, flags);
  impl->flags = tr.flags;
  // Always Unicode properties: the ASCII flag is handled in the translation.
  uint32_t opts = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX;
  if (tr.flags & I) opts |= PCRE2_CASELESS;
  if (tr.flags & M) opts |= PCRE2_MULTILINE;
  if (tr.flags & S) opts |= PCRE2_DOTALL;
  if (tr.flags & X) opts |= PCRE2_EXTENDED;
  int err = 0;
  PCRE2_SIZE erroff = 0;
  impl->translated = std::move(tr.pattern);
  impl->options = opts;
  impl->code = compile_code(impl->translated, opts, &err, &erroff);
  if (!impl->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw RegexError("Invalid regular expression \"" + std::string(pattern) + "\": " +
                     reinterpret_cast<const char*>(buf) + " at offset " + std::to_string(erroff));
  }
  uint32_t count = 0;
  pcre2_pattern_info(impl->code, PCRE2_INFO_CAPTURECOUNT, &count);
  impl->groups = static_cast<int>(count);
  impl_ = std::move(impl);
}

Regex::~Regex() = default;
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

const std::string& Regex::pattern() const { return impl_->pattern; }
int Regex::group_count() const { return impl_->groups; }

std::optional<Match> Regex::exec(std::string_view text, std::size_t pos, unsigned opts) const {
  if (pos > text.size()) pos = text.size();  // a start past the end is the end
  ThreadState& ts = thread_state();
  uint32_t pairs = static_cast<uint32_t>(impl_->groups) + 1;
  pcre2_match_data* md = ts.match_data(pairs);
  // An empty view may have a null data pointer; PCRE2 wants a valid one.
  static const char kEmpty[1] = {0};
  PCRE2_SPTR subject = reinterpret_cast<PCRE2_SPTR>(text.data() ? text.data() : kEmpty);
  uint32_t match_opts = opts;
  const pcre2_code* code = impl_->code_for(match_opts);
  int rc = pcre2_match(code, subject, text.size(), pos, match_opts, md, ts.mcontext);
  if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return std::nullopt;
  if (rc < 0) {
    // Match, depth, heap or JIT-stack limits: the text is treated as not
    // matching rather than letting one pattern hang a pass. Any other error
    // (a start offset inside a character) is simply no match.
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
        rc == PCRE2_ERROR_NOMEMORY)
      g_limit_hits.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  Match m;
  m.subject_ = text;
  m.code_ = std::shared_ptr<const void>(impl_, static_cast<const Compiled*>(impl_.get()));
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  m.ovector_.assign(2 * pairs, npos);
  for (uint32_t g = 0; g < pairs && g < static_cast<uint32_t>(rc); ++g) {
    if (ov[2 * g] == PCRE2_UNSET) continue;
    m.ovector_[2 * g] = ov[2 * g];
    m.ovector_[2 * g + 1] = ov[2 * g + 1];
  }
  // \K may put the start after the end; keep the view well-formed.
  if (m.ovector_[0] > m.ovector_[1]) m.ovector_[0] = m.ovector_[1];
  return m;
}

std::optional<Match> Regex::search(std::string_view text, std::size_t pos) const {
  return exec(text, pos, 0);
}

std::optional<Match> Regex::match(std::string_view text, std::size_t pos) const {
  return exec(text, pos, PCRE2_ANCHORED);
}

std::optional<Match> Regex::fullmatch(std::string_view text) const {
  return exec(text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

namespace {

// Walks the matches: after an empty match the next match may not be empty
// at the same place; after a non-empty match an empty match right at its
// end is allowed. exec(pos, not_empty_at_start)
// runs one search; limit 0 means every match.
template <typename Exec, typename F>
void for_each_match(std::string_view text, std::size_t limit, Exec&& exec, F&& f) {
  std::size_t pos = 0;
  bool last_empty = false;
  for (std::size_t n = 0; pos <= text.size() && (limit == 0 || n < limit); ++n) {
    auto m = exec(pos, last_empty);
    if (!m) break;
    f(*m);
    last_empty = m->start() == m->end();
    pos = m->end();
  }
}

}  // namespace

std::vector<Match> Regex::finditer(std::string_view text) const {
  const auto next_match = [&](std::size_t pos, bool not_empty_at_start) {
    return exec(text, pos, not_empty_at_start ? PCRE2_NOTEMPTY_ATSTART : 0u);
  };
  std::vector<Match> out;
  for_each_match(text, 0, next_match, [&](const Match& m) { out.push_back(m); });
  return out;
}

std::vector<std::string> Regex::findall(std::string_view text) const {
  const auto next_match = [&](std::size_t pos, bool not_empty_at_start) {
    return exec(text, pos, not_empty_at_start ? PCRE2_NOTEMPTY_ATSTART : 0u);
  };
  std::vector<std::string> out;
  const int g = impl_->groups > 0 ? 1 : 0;
  for_each_match(text, 0, next_match, [&](const Match& m) { out.push_back(m.str(g)); });
  return out;
}

std::pair<std::string, std::size_t> Regex::subn(const std::function<std::string(const Match&)>& fn,
                                                std::string_view text, std::size_t count) const {
  std::string out;
  const auto next_match = [&](std::size_t pos, bool not_empty_at_start) {
    return exec(text, pos, not_empty_at_start ? PCRE2_NOTEMPTY_ATSTART : 0u);
  };
  std::size_t last = 0, n = 0;
  for_each_match(text, count, next_match, [&](const Match& m) {
    out.append(text.substr(last, m.start() - last));
    out += fn(m);
    last = m.end();
    ++n;
  });
  out.append(text.substr(last));
  return {std::move(out), n};
}

std::pair<std::string, std::size_t> Regex::subn(std::string_view tmpl, std::string_view text,
                                                std::size_t count) const {
  auto pieces = parse_template(tmpl, impl_.get(), impl_->groups);
  return subn(
      [&](const Match& m) {
        std::string r;
        expand_into(r, pieces, m);
        return r;
      },
      text, count);
}

std::string Regex::sub(std::string_view tmpl, std::string_view text, std::size_t count) const {
  return subn(tmpl, text, count).first;
}

std::string Regex::sub(const std::function<std::string(const Match&)>& fn, std::string_view text,
                       std::size_t count) const {
  return subn(fn, text, count).first;
}

std::vector<std::string> Regex::split(std::string_view text, std::size_t maxsplit) const {
  const auto next_match = [&](std::size_t pos, bool not_empty_at_start) {
    return exec(text, pos, not_empty_at_start ? PCRE2_NOTEMPTY_ATSTART : 0u);
  };
  std::vector<std::string> out;
  std::size_t last = 0;
  for_each_match(text, maxsplit, next_match, [&](const Match& m) {
    out.emplace_back(text.substr(last, m.start() - last));
    for (int g = 1; g <= impl_->groups; ++g) out.emplace_back(m.group(g));
    last = m.end();
  });
  out.emplace_back(text.substr(last));
  return out;
}

// ---------------------------------------------------------------- cache

const Regex& cached(std::string_view pattern, unsigned flags) {
  static std::shared_mutex mu;
  static auto* cache =
      new std::map<std::pair<std::string, unsigned>, std::unique_ptr<Regex>, std::less<>>();
  std::pair<std::string, unsigned> key{std::string(pattern), flags};
  {
    std::shared_lock lock(mu);
    auto it = cache->find(key);
    if (it != cache->end()) return *it->second;
  }
  auto re = std::make_unique<Regex>(pattern, flags);  // may throw; nothing stored then
  std::unique_lock lock(mu);
  auto [it, inserted] = cache->try_emplace(std::move(key), std::move(re));
  return *it->second;
}

// ---------------------------------------------------------------- PatternCache

struct PatternCache::Impl {
  using Key = std::pair<std::string, unsigned>;
  struct Entry {
    Key key;
    std::optional<Regex> regex;
    std::string error;  // the RegexError message when the pattern did not compile
  };
  std::size_t capacity;
  mutable std::mutex mu;
  std::list<Entry> lru;  // most recently used first
  std::map<Key, std::list<Entry>::iterator, std::less<>> index;
  std::size_t compiles = 0;
};

PatternCache::PatternCache(std::size_t capacity) : impl_(std::make_unique<Impl>()) {
  impl_->capacity = std::max<std::size_t>(1, capacity);
}

PatternCache::~PatternCache() = default;

Regex PatternCache::get(std::string_view pattern, unsigned flags) {
  Impl& c = *impl_;
  Impl::Key key{std::string(pattern), flags};
  auto answer = [](const Impl::Entry& e) -> Regex {
    if (!e.regex) throw RegexError(e.error);
    return *e.regex;
  };
  {
    std::lock_guard lock(c.mu);
    auto it = c.index.find(key);
    if (it != c.index.end()) {
      c.lru.splice(c.lru.begin(), c.lru, it->second);
      return answer(*it->second);
    }
  }
  // Compiled outside the lock, so a slow pattern holds up no other thread;
  // when two threads compile the same pattern, the first one stored wins.
  Impl::Entry fresh{key, std::nullopt, {}};
  try {
    fresh.regex.emplace(pattern, flags);
  } catch (const RegexError& e) {
    fresh.error = e.what();
  }
  std::lock_guard lock(c.mu);
  ++c.compiles;
  auto it = c.index.find(key);
  if (it != c.index.end()) {
    c.lru.splice(c.lru.begin(), c.lru, it->second);
    return answer(*it->second);
  }
  c.lru.push_front(std::move(fresh));
  c.index.emplace(std::move(key), c.lru.begin());
  while (c.lru.size() > c.capacity) {
    c.index.erase(c.lru.back().key);
    c.lru.pop_back();
  }
  return answer(c.lru.front());
}

std::size_t PatternCache::size() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lru.size();
}

std::size_t PatternCache::compiles() const {
  std::lock_guard lock(impl_->mu);
  return impl_->compiles;
}

std::string escape(std::string_view text) {
  static constexpr std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::size_t limit_hits() { return g_limit_hits.load(std::memory_order_relaxed); }

}  // namespace rx
