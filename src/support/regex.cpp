// PCRE2 behind a Python-flavoured interface. The pattern text is translated
// where the two dialects differ (\Z, \u/\U/\N escapes, \v, Python's wider \s,
// {,n}, the a/u inline flags); the rest is PCRE2's own syntax, which agrees
// with Python's for everything the text passes use.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "support/regex.h"

#include <pcre2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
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

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string hex_escape(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", cp);
  return buf;
}

// Python's inline flag letters.
bool is_flag_letter(char c) { return c != '\0' && std::strchr("aiLmsux", c) != nullptr; }

// Python's white space (str.isspace), for \s: PCRE2's own \s lacks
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

struct Translated {
  std::string pattern;
  unsigned flags;
};

// Rewrites the Python-only parts of a pattern into PCRE2 syntax.
Translated translate(std::string_view p, unsigned flags) {
  std::string out;
  out.reserve(p.size() + 16);
  // Leading global inline flags: (?a) and (?u) have no PCRE2 spelling.
  bool verbose = flags & X;
  std::size_t i = 0;
  auto scan_inline_flags = [&](std::size_t at, bool leading) -> bool {
    // at points to '(' of "(?" + letters + ')' or ':'
    std::size_t j = at + 2;
    std::string letters;
    while (j < p.size() && is_flag_letter(p[j])) letters += p[j++];
    bool has_minus = false;
    std::string minus;
    if (j < p.size() && p[j] == '-') {
      has_minus = true;
      ++j;
      while (j < p.size() && is_flag_letter(p[j])) minus += p[j++];
    }
    if (j >= p.size() || (p[j] != ')' && p[j] != ':')) return false;
    if (letters.empty() && !has_minus) return false;
    bool closes = p[j] == ')';
    std::string kept;
    for (char c : letters) {
      if (c == 'a') {
        if (leading && closes) flags |= ASCII;
      } else if (c != 'u' && c != 'L') {
        kept += c;
        if (c == 'x' && leading && closes) verbose = true;
      }
    }
    std::string kept_minus;
    for (char c : minus)
      if (c != 'a' && c != 'u' && c != 'L') kept_minus += c;
    if (kept.empty() && kept_minus.empty()) {
      if (closes) {
        i = j + 1;  // drop "(?a)" entirely
      } else {
        out += "(?:";
        i = j + 1;
      }
      return true;
    }
    out += "(?";
    out += kept;
    if (!kept_minus.empty()) out += "-" + kept_minus;
    out += p[j];
    i = j + 1;
    return true;
  };
  // Global flags at the very start of the pattern (possibly several groups).
  while (i + 2 < p.size() && p[i] == '(' && p[i + 1] == '?' && is_flag_letter(p[i + 2])) {
    std::size_t before = i;
    if (!scan_inline_flags(i, true)) break;
    if (out.size() && out.back() == ':') break;  // a scoped group, not a global flag
    if (i == before) break;
  }

  const bool ascii = flags & ASCII;
  bool in_class = false;
  std::size_t class_start = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) {
        out += c;
        ++i;
        continue;
      }
      char n = p[i + 1];
      if (n == 'Z' && !in_class) {
        out += "\\z";
        i += 2;
      } else if (n == 'v') {
        out += "\\x0b";
        i += 2;
      } else if (n == 'u' && i + 6 <= p.size() && is_hex(p[i + 2]) && is_hex(p[i + 3]) &&
                 is_hex(p[i + 4]) && is_hex(p[i + 5])) {
        out += hex_escape(std::stoul(std::string(p.substr(i + 2, 4)), nullptr, 16));
        i += 6;
      } else if (n == 'U' && i + 10 <= p.size() && [&] {
                   for (std::size_t k = i + 2; k < i + 10; ++k)
                     if (!is_hex(p[k])) return false;
                   return true;
                 }()) {
        out += hex_escape(std::stoul(std::string(p.substr(i + 2, 8)), nullptr, 16));
        i += 10;
      } else if (n == 'N' && i + 2 < p.size() && p[i + 2] == '{') {
        std::size_t close = p.find('}', i + 3);
        if (close == std::string_view::npos)
          throw RegexError("Invalid pattern: missing } after \\N{");
        std::string name(p.substr(i + 3, close - i - 3));
        UErrorCode err = U_ZERO_ERROR;
        UChar32 cp = u_charFromName(U_EXTENDED_CHAR_NAME, name.c_str(), &err);
        if (U_FAILURE(err) || cp < 0) {
          err = U_ZERO_ERROR;
          cp = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &err);
        }
        if (U_FAILURE(err) || cp < 0)
          throw RegexError("Invalid pattern: unknown character name " + name);
        out += hex_escape(static_cast<uint32_t>(cp));
        i = close + 1;
      } else if (ascii && n != '\0' && std::strchr("wWdDsSbB", n) &&
                 !(in_class && (n == 'b' || n == 'B'))) {
        out += ascii_class(n, in_class);
        i += 2;
      } else if (n == 's' || n == 'S') {
        // \S inside a class stays PCRE2's (it differs from Python's at
        // U+001C..U+001F and U+180E only).
        if (in_class) {
          out += n == 's' ? std::string(kSpaceSet) : std::string("\\S");
        } else {
          out += n == 's' ? "[" : "[^";
          out += kSpaceSet;
          out += ']';
        }
        i += 2;
      } else {
        out += c;
        out += n;
        i += 2;
      }
      continue;
    }
    if (in_class) {
      if (c == ']' && i > class_start) in_class = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      ++i;
      if (i < p.size() && p[i] == '^') out += p[i++];
      class_start = i;  // a ']' right here is a literal
      continue;
    }
    if (verbose && c == '#') {
      std::size_t nl = p.find('\n', i);
      if (nl == std::string_view::npos) nl = p.size();
      out.append(p.substr(i, nl - i));
      i = nl;
      continue;
    }
    if (c == '(' && i + 2 < p.size() && p[i + 1] == '?' &&
        (is_flag_letter(p[i + 2]) || p[i + 2] == '-')) {
      if (scan_inline_flags(i, false)) continue;
    }
    if (c == '{' && i + 1 < p.size() && p[i + 1] == ',') {
      // Python's {,n} means {0,n}.
      std::size_t j = i + 2;
      while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
      if (j > i + 2 && j < p.size() && p[j] == '}') {
        out += "{0,";
        out.append(p.substr(i + 2, j - i - 2));
        out += '}';
        i = j + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return {out, flags};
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
  auto is_oct = [](char c) { return c >= '0' && c <= '7'; };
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
        if (name.find_first_not_of("0123456789") == std::string_view::npos) {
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
        for (int d = 0; d < 2 && k < t.size() && is_oct(t[k]); ++d, ++k) v = v * 8 + (t[k] - '0');
        lit += static_cast<char>(v);
        i = k - 1;
        break;
      }
      default:
        if (n >= '1' && n <= '9') {
          // Three octal digits make an octal escape; otherwise one or two
          // digits name a group.
          if (i + 2 < t.size() && is_oct(n) && is_oct(t[i + 1]) && is_oct(t[i + 2])) {
            int v = (n - '0') * 64 + (t[i + 1] - '0') * 8 + (t[i + 2] - '0');
            if (v > 0xff) throw RegexError("Octal escape out of range in replacement");
            // Python gives the code point; as UTF-8 it may take two bytes.
            if (v < 0x80) {
              lit += static_cast<char>(v);
            } else {
              lit += static_cast<char>(0xC0 | (v >> 6));
              lit += static_cast<char>(0x80 | (v & 0x3F));
            }
            i += 2;
          } else {
            int g = n - '0';
            if (i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9') {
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
  if (pos > text.size()) pos = text.size();  // as Python clamps pos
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

// Walks the matches as Python 3.7+ does: after an empty match the next
// match may not be empty at the same place; after a non-empty match an
// empty match right at its end is allowed. exec(pos, not_empty_at_start)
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
