// Unicode helpers over UTF-8 (ICU for case mapping, normalisation and
// character properties; the UTF-8 decoding is our own so that invalid input
// reads the same way everywhere: each maximal invalid subpart is U+FFFD, the
// Unicode Standard's substitution of maximal subparts).
#include "support/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>

#include "support/ascii.h"

namespace unicode {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; returns it and sets len to the bytes used
// (at least 1). An invalid sequence gives U+FFFD for its maximal subpart.
char32_t decode_one(std::string_view s, std::size_t i, std::size_t& len, bool* ok = nullptr) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (ok) *ok = false;
  if (b0 < 0x80) {
    if (ok) *ok = true;
    return b0;
  }
  int need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < need; ++k) {
    if (i + len >= s.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(s[i + len]);
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  if (ok) *ok = true;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ICU case mapping over (sanitised) UTF-8, root locale.
enum class CaseOp { Lower, Upper };

std::string icu_case(std::string_view in, CaseOp op) {
  std::string s = sanitize(in);
  UErrorCode err = U_ZERO_ERROR;
  static thread_local std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> csm(ucasemap_open("", 0, &err),
                                                                         ucasemap_close);
  if (!csm) return s;
  std::string out(s.size() * 3 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    err = U_ZERO_ERROR;
    int32_t n = 0;
    const auto cap = static_cast<int32_t>(out.size());
    const auto len = static_cast<int32_t>(s.size());
    switch (op) {
      case CaseOp::Lower:
        n = ucasemap_utf8ToLower(csm.get(), out.data(), cap, s.data(), len, &err);
        break;
      case CaseOp::Upper:
        n = ucasemap_utf8ToUpper(csm.get(), out.data(), cap, s.data(), len, &err);
        break;
    }
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return s;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return s;
}

bool is_cased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED); }
bool is_case_ignorable(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE);
}

// Unicode's Final_Sigma condition: a capital sigma lower-cases to ς when a
// cased letter precedes it (case-ignorables skipped) and none follows.
bool final_sigma(const std::u32string& t, std::size_t i) {
  std::size_t j = i;
  bool before = false;
  while (j > 0) {
    --j;
    if (is_case_ignorable(t[j])) continue;
    before = is_cased(t[j]);
    break;
  }
  if (!before) return false;
  for (std::size_t k = i + 1; k < t.size(); ++k) {
    if (is_case_ignorable(t[k])) continue;
    return !is_cased(t[k]);
  }
  return true;
}

void append_lower(std::string& out, const std::u32string& t, std::size_t i) {
  const char32_t c = t[i];
  if (c < 0x80) {
    out += ascii::lower(static_cast<char>(c));
  } else if (c == 0x03A3) {
    append_utf8(out, final_sigma(t, i) ? 0x03C2 : 0x03C3);
  } else {
    out += icu_case(to_utf8(c), CaseOp::Lower);
  }
}

// The full title-case mapping of one character (ß -> Ss, ǆ -> ǅ).
void append_title(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += ascii::upper(static_cast<char>(c));
    return;
  }
  // One character titled as a whole string: no word breaking, no
  // lower-casing of the rest, no adjustment to the next cased letter.
  UErrorCode err = U_ZERO_ERROR;
  static thread_local std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> csm(
      ucasemap_open(
          "", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT,
          &err),
      ucasemap_close);
  const std::string src = to_utf8(c);
  char dst[32];
  err = U_ZERO_ERROR;
  const int32_t n = csm ? ucasemap_utf8ToTitle(csm.get(), dst, sizeof dst, src.data(),
                                               static_cast<int32_t>(src.size()), &err)
                        : 0;
  if (!csm || U_FAILURE(err) || n <= 0) {
    append_utf8(out, static_cast<char32_t>(u_totitle(static_cast<UChar32>(c))));
    return;
  }
  out.append(dst, static_cast<std::size_t>(n));
}

std::u32string chars_of(std::string_view chars) { return to_u32(chars); }

template <typename Pred>
std::string strip_impl(std::string_view in, bool left, bool right, Pred pred) {
  const std::string s = sanitize(in);
  std::size_t b = 0, e = s.size();
  if (left) {
    while (b < e) {
      std::size_t len;
      char32_t c = decode(s, b, len);
      if (!pred(c)) break;
      b += len;
    }
  }
  if (right) {
    while (e > b) {
      std::size_t start = e - 1;
      while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
      std::size_t len;
      char32_t c = decode(s, start, len);
      if (!pred(c)) break;
      e = start;
    }
  }
  return s.substr(b, e - b);
}

}  // namespace

// ---------------------------------------------------------------- encoding

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    out += decode(s, i, len);
    i += len;
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string to_utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  return decode_one(s, i, len);
}

std::size_t previous_start(std::string_view s, std::size_t i) {
  // The lead byte before at most three continuation bytes; the sequence
  // counts only when it is the one decoded from there and ends at i.
  std::size_t j = i - 1;
  for (int back = 0; j > 0 && back < 3 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80; ++back)
    --j;
  std::size_t len = 0;
  decode_one(s, j, len);
  return j + len == i ? j : i - 1;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    bool ok;
    decode_one(s, i, len, &ok);
    if (!ok) return false;
    i += len;
  }
  return true;
}

std::string sanitize(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t c = decode(s, i, len);
    append_utf8(out, c);
    i += len;
  }
  return out;
}

// ---------------------------------------------------------------- code points

namespace {

// Where a walk of at most `most` code points from the start of a text ends:
// the byte it stops at and the code points it passed (all of them when the
// text holds fewer).
struct Walk {
  std::size_t bytes = 0;
  std::size_t points = 0;
};

Walk walk(std::string_view s, std::size_t most) {
  Walk w;
  for (; w.points < most && w.bytes < s.size(); ++w.points) {
    if (static_cast<unsigned char>(s[w.bytes]) < 0x80) {
      ++w.bytes;
      continue;
    }
    std::size_t len;
    decode_one(s, w.bytes, len);
    w.bytes += len;
  }
  return w;
}

}  // namespace

std::size_t length(std::string_view s) { return walk(s, s.size()).points; }

std::size_t byte_offset(std::string_view s, std::size_t idx) { return walk(s, idx).bytes; }

std::string slice(std::string_view s, long start, long stop) {
  const long n = static_cast<long>(length(s));
  auto norm = [n](long v) {
    if (v < 0) v += n;
    return std::clamp(v, 0L, n);
  };
  start = norm(start);
  stop = norm(stop);
  if (start >= stop) return {};
  std::size_t b = byte_offset(s, static_cast<std::size_t>(start));
  std::size_t e = b + byte_offset(s.substr(b), static_cast<std::size_t>(stop - start));
  return sanitize(s.substr(b, e - b));
}

std::string slice_from(std::string_view s, long start) {
  return slice(s, start, static_cast<long>(length(s)));
}

std::string prefix(std::string_view s, std::size_t n) {
  return sanitize(s.substr(0, byte_offset(s, n)));
}

// ---------------------------------------------------------------- case

std::string lower(std::string_view s) {
  if (all_ascii(s)) return ascii::lower(s);
  return icu_case(s, CaseOp::Lower);
}

std::string upper(std::string_view s) {
  if (all_ascii(s)) return ascii::upper(s);
  return icu_case(s, CaseOp::Upper);
}

std::string title(std::string_view s) {
  const std::u32string t = to_u32(s);
  std::string out;
  out.reserve(s.size());
  bool previous_cased = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (previous_cased) append_lower(out, t, i);
    else append_title(out, t[i]);
    previous_cased = is_cased(t[i]);
  }
  return out;
}

std::string capitalize(std::string_view s) {
  const std::u32string t = to_u32(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i == 0) append_title(out, t[i]);
    else append_lower(out, t, i);
  }
  return out;
}

// ---------------------------------------------------------------- white space

bool is_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string strip(std::string_view s) { return strip_impl(s, true, true, is_space); }
std::string lstrip(std::string_view s) { return strip_impl(s, true, false, is_space); }
std::string rstrip(std::string_view s) { return strip_impl(s, false, true, is_space); }

std::string strip_chars(std::string_view s, std::string_view chars) {
  const auto set = chars_of(chars);
  return strip_impl(s, true, true, [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}
std::string lstrip_chars(std::string_view s, std::string_view chars) {
  const auto set = chars_of(chars);
  return strip_impl(s, true, false,
                    [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}
std::string rstrip_chars(std::string_view s, std::string_view chars) {
  const auto set = chars_of(chars);
  return strip_impl(s, false, true,
                    [&](char32_t c) { return set.find(c) != std::u32string::npos; });
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n' && s[i] != '\r') continue;
    lines.emplace_back(s.substr(start, i - start));
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < s.size()) lines.emplace_back(s.substr(start));
  return lines;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0, word = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len;
    char32_t c = decode(s, i, len);
    if (is_space(c)) {
      if (word != std::string_view::npos) out.push_back(sanitize(s.substr(word, i - word)));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = i;
    }
    i += len;
  }
  if (word != std::string_view::npos) out.push_back(sanitize(s.substr(word)));
  return out;
}

// ---------------------------------------------------------------- classes

bool is_alpha(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }

bool is_decimal(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_digit(char32_t c) {
  const int nt = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
  return nt == U_NT_DECIMAL || nt == U_NT_DIGIT;
}

bool is_alnum(char32_t c) {
  return is_alpha(c) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }

// ---------------------------------------------------------------- normalisation

namespace {

enum class Form { NFKC, NFKD };

std::string normalize(std::string_view in, Form form) {
  std::string s = sanitize(in);
  if (all_ascii(s)) return s;
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* norm = nullptr;
  switch (form) {
    case Form::NFKC: norm = icu::Normalizer2::getNFKCInstance(err); break;
    case Form::NFKD: norm = icu::Normalizer2::getNFKDInstance(err); break;
  }
  if (U_FAILURE(err) || !norm) return s;
  icu::UnicodeString src =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString dst = norm->normalize(src, err);
  if (U_FAILURE(err)) return s;
  std::string out;
  dst.toUTF8String(out);
  return out;
}

}  // namespace

std::string nfkd(std::string_view s) { return normalize(s, Form::NFKD); }
std::string nfkc(std::string_view s) { return normalize(s, Form::NFKC); }

// ---------------------------------------------------------------- properties

std::string category(char32_t c) {
  if (c > 0x10FFFF) return "Cn";
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: return "Lu";
    case U_LOWERCASE_LETTER: return "Ll";
    case U_TITLECASE_LETTER: return "Lt";
    case U_MODIFIER_LETTER: return "Lm";
    case U_OTHER_LETTER: return "Lo";
    case U_NON_SPACING_MARK: return "Mn";
    case U_ENCLOSING_MARK: return "Me";
    case U_COMBINING_SPACING_MARK: return "Mc";
    case U_DECIMAL_DIGIT_NUMBER: return "Nd";
    case U_LETTER_NUMBER: return "Nl";
    case U_OTHER_NUMBER: return "No";
    case U_SPACE_SEPARATOR: return "Zs";
    case U_LINE_SEPARATOR: return "Zl";
    case U_PARAGRAPH_SEPARATOR: return "Zp";
    case U_CONTROL_CHAR: return "Cc";
    case U_FORMAT_CHAR: return "Cf";
    case U_PRIVATE_USE_CHAR: return "Co";
    case U_SURROGATE: return "Cs";
    case U_DASH_PUNCTUATION: return "Pd";
    case U_START_PUNCTUATION: return "Ps";
    case U_END_PUNCTUATION: return "Pe";
    case U_CONNECTOR_PUNCTUATION: return "Pc";
    case U_OTHER_PUNCTUATION: return "Po";
    case U_INITIAL_PUNCTUATION: return "Pi";
    case U_FINAL_PUNCTUATION: return "Pf";
    case U_MATH_SYMBOL: return "Sm";
    case U_CURRENCY_SYMBOL: return "Sc";
    case U_MODIFIER_SYMBOL: return "Sk";
    case U_OTHER_SYMBOL: return "So";
    default: return "Cn";
  }
}

int combining_class(char32_t c) {
  if (c > 0x10FFFF) return 0;
  return u_getCombiningClass(static_cast<UChar32>(c));
}

bool unspaced_script(char32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF) ||  // Thai, Lao
         (c >= 0x1000 && c <= 0x109F) ||  // Myanmar
         (c >= 0x1780 && c <= 0x17FF) ||  // Khmer
         (c >= 0x3040 && c <= 0x30FF) ||  // Hiragana, Katakana
         (c >= 0x3400 && c <= 0x4DBF) ||  // CJK extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // CJK unified ideographs
         (c >= 0xF900 && c <= 0xFAFF) ||  // CJK compatibility ideographs
         (c >= 0x20000 && c <= 0x2FFFF);  // CJK extensions
}

std::vector<std::string> word_break(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  // Building a break iterator loads its rules and dictionaries: one per
  // thread, reused.
  thread_local std::unique_ptr<icu::BreakIterator> iter;
  UErrorCode status = U_ZERO_ERROR;
  if (!iter) {
    iter.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) iter.reset();
  }
  if (!iter) return split_ws(s);
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  iter->setText(text);
  int32_t start = iter->first();
  for (int32_t end = iter->next(); end != icu::BreakIterator::DONE;
       start = end, end = iter->next()) {
    if (iter->getRuleStatus() == UBRK_WORD_NONE) continue;
    std::string word;
    text.tempSubStringBetween(start, end).toUTF8String(word);
    out.push_back(std::move(word));
  }
  return out;
}

}  // namespace unicode
