// The JSON writer's exact form, the reader of its bare words, and tolerant
// typed reads.
#include "support/json_io.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "support/ascii.h"
#include "support/unicode.h"

namespace json_io {

namespace {

// The shortest digits that read back as the same double, in fixed notation
// when the decimal exponent lies in [-4, 16), else as d.ddde+XX.
void write_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci looks like "-1.2345e+02" or "5e-324".
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  // The decimal point's place: value = 0.d1d2... * 10^decpt.
  const int decpt = exp10 + 1;
  if (neg) out += '-';
  const int nd = static_cast<int>(digits.size());
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-decpt), '0');
      out += digits;
    } else if (decpt >= nd) {
      out += digits;
      out.append(static_cast<std::size_t>(decpt - nd), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(decpt));
      out += '.';
      out.append(digits, static_cast<std::size_t>(decpt));
    }
  } else {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    const int a = exp10 < 0 ? -exp10 : exp10;
    if (a < 10) out += '0';
    out += std::to_string(a);
  }
}

void write_u_escape(std::string& out, unsigned v) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xF];
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  const std::u32string cps = unicode::to_u32(s);
  for (char32_t c : cps) {
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20) {
      write_u_escape(out, c);
    } else if (c < 0x7F) {
      out += static_cast<char>(c);
    } else if (!ensure_ascii) {
      out += unicode::to_utf8(c);
    } else if (c < 0x10000) {
      write_u_escape(out, c);
    } else {
      const char32_t v = c - 0x10000;
      write_u_escape(out, 0xD800 | (v >> 10));
      write_u_escape(out, 0xDC00 | (v & 0x3FF));
    }
  }
  out += '"';
}

struct Writer {
  const DumpOptions& opt;
  std::string item_sep;
  std::string out;

  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(opt.indent) * static_cast<std::size_t>(level), ' ');
  }

  void write(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded: out += "null"; break;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
      case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
      case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
      case Json::value_t::number_float: write_float(out, v.get<double>()); break;
      case Json::value_t::string:
        write_string(out, v.get_ref<const std::string&>(), opt.ensure_ascii);
        break;
      case Json::value_t::binary: {
        Json arr = Json::array();
        for (auto b : v.get_binary()) arr.push_back(static_cast<int>(b));
        write(arr, level);
        break;
      }
      case Json::value_t::array: {
        if (v.empty()) {
          out += "[]";
          break;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
          if (!first) out += item_sep;
          if (opt.indent >= 0) newline(level + 1);
          first = false;
          write(e, level + 1);
        }
        if (opt.indent >= 0) newline(level);
        out += ']';
        break;
      }
      case Json::value_t::object: {
        if (v.empty()) {
          out += "{}";
          break;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out += item_sep;
          if (opt.indent >= 0) newline(level + 1);
          first = false;
          write_string(out, it.key(), opt.ensure_ascii);
          out += opt.key_separator;
          write(it.value(), level + 1);
        }
        if (opt.indent >= 0) newline(level);
        out += '}';
        break;
      }
    }
  }
};

const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  return &*it;
}

}  // namespace

std::string dump(const Json& value, const DumpOptions& options) {
  Writer w{options, options.item_separator, {}};
  if (w.item_sep.empty()) w.item_sep = options.indent >= 0 ? "," : ", ";
  w.write(value, 0);
  return std::move(w.out);
}

namespace {

// The writer writes NaN, Infinity and -Infinity as bare words, and the
// reader takes them back; the JSON library knows none of them. Outside strings each bare word
// is replaced by a string token, and its place among the document's string
// tokens (keys included) is noted; the reader turns exactly those tokens
// back into numbers. A string in the text never lands on a noted place, so
// whatever it holds it stays a string.
struct Special {
  std::size_t token;  // index among the string tokens, in text order
  double value;
};

// A string value left in the text: its place among the string tokens and
// its text between the quotes.
struct Lift {
  std::size_t token;
  std::string_view text;
};

// The value of the four hex digits at raw[at], or -1.
long hex4(std::string_view raw, std::size_t at) {
  if (raw.size() < at + 4) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = ascii::hex_value(raw[at + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Whether a string's text, as written between its quotes, is what JSON
// allows (as the library's reader holds it): no raw control character,
// escapes well formed (a surrogate only in its pair), valid UTF-8.
bool well_formed_string(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20) return false;
    if (c != '\\') continue;
    if (++i >= raw.size()) return false;
    const char e = raw[i];
    if (e == 'u') {
      const long v = hex4(raw, i + 1);
      if (v < 0 || (v >= 0xDC00 && v < 0xE000)) return false;
      i += 4;
      if (v >= 0xD800 && v < 0xDC00) {
        const long low = raw.substr(i + 1, 2) == "\\u" ? hex4(raw, i + 3) : -1;
        if (low < 0xDC00 || low >= 0xE000) return false;
        i += 6;
      }
    } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
      return false;
    }
  }
  return unicode::is_valid_utf8(raw);
}

// The text made ready for the library's reader, walked once: the bare words
// outside strings replaced by string tokens (see above), and the long values
// of the keys asked for replaced by empty strings, their texts noted. The
// text is copied only when something is replaced.
struct Prepared {
  std::string text;  // the text with its replacements, when there are any
  bool replaced = false;
  std::vector<Special> specials;
  std::vector<Lift> lifts;
};

struct LiftRule {
  const std::vector<std::string_view>* keys = nullptr;
  std::size_t long_bytes = 0;
};

// False when a string to be lifted is not well formed (the text is no JSON).
bool prepare(std::string_view text, const LiftRule& lift, Prepared& out) {
  const bool words =
      text.find("NaN") != std::string_view::npos || text.find("Infinity") != std::string_view::npos;
  if (!words && !lift.keys) return true;
  std::size_t tokens = 0;
  std::size_t copied = 0;  // the text before this is in out.text
  std::string_view key;    // the last key, while its value is next
  bool after_colon = false;
  auto replace = [&](std::size_t from, std::size_t to) {
    if (!out.replaced) out.text.reserve(text.size());
    out.replaced = true;
    out.text.append(text.substr(copied, from - copied));
    out.text += "\"\"";
    copied = to;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      for (;; end += 2) {
        end = text.find_first_of("\"\\", end);
        if (end == std::string_view::npos || text[end] == '"') break;
      }
      if (end == std::string_view::npos) break;  // cut off: the reader says so
      const std::string_view raw = text.substr(i + 1, end - i - 1);
      std::size_t next = end + 1;
      while (next < text.size() && ascii::is_json_space(text[next])) ++next;
      const bool is_key = next < text.size() && text[next] == ':';
      if (is_key) {
        key = raw;
      } else if (after_colon && lift.keys && raw.size() >= lift.long_bytes &&
                 std::find(lift.keys->begin(), lift.keys->end(), key) != lift.keys->end()) {
        if (!well_formed_string(raw)) return false;
        out.lifts.push_back({tokens, raw});
        replace(i, end + 1);
      }
      ++tokens;
      after_colon = false;
      i = end;
      continue;
    }
    if (c == ':') {
      after_colon = true;
      continue;
    }
    if (ascii::is_json_space(c)) continue;
    after_colon = false;
    if (!words) continue;
    auto word = [&](std::string_view w, double value) {
      if (text.substr(i, w.size()) != w) return false;
      out.specials.push_back({tokens++, value});
      replace(i, i + w.size());
      i += w.size() - 1;
      return true;
    };
    if (word("NaN", std::numeric_limits<double>::quiet_NaN()) ||
        word("Infinity", std::numeric_limits<double>::infinity()) ||
        word("-Infinity", -std::numeric_limits<double>::infinity()))
      continue;
  }
  if (out.replaced) out.text.append(text.substr(copied));
  return true;
}

// Builds the document through the library's own DOM builder, refusing
// nesting past MAX_DEPTH, putting the special numbers in their places and
// the placeholders of the lifted strings in theirs (a binary value whose
// subtype is the string's number).
class Reader {
 public:
  Reader(Json& result, bool allow_exceptions, const Prepared& prepared)
      : dom_(result, allow_exceptions), prepared_(prepared) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) {
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) {
    const std::size_t token = strings_++;
    if (const Special* sp = special(token)) return dom_.number_float(sp->value, "");
    if (next_lift_ < prepared_.lifts.size() && prepared_.lifts[next_lift_].token == token) {
      Json::binary_t placeholder;
      placeholder.set_subtype(next_lift_++);
      return dom_.binary(placeholder);
    }
    return dom_.string(v);
  }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(Json::string_t& v) {
    if (special(strings_++)) return refuse("a bare number word used as a key");
    return dom_.key(v);
  }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t pos, const std::string& token, const Exception& ex) {
    return dom_.parse_error(pos, token, ex);
  }

  // Why the document was refused past what the library checks ("" when not).
  const std::string& refusal() const { return refusal_; }

 private:
  const Special* special(std::size_t token) {
    const auto& specials = prepared_.specials;
    if (next_special_ >= specials.size() || specials[next_special_].token != token) return nullptr;
    return &specials[next_special_++];
  }
  bool deeper() {
    if (++depth_ > MAX_DEPTH)
      return refuse("nested more than " + std::to_string(MAX_DEPTH) + " levels deep");
    return true;
  }
  bool refuse(std::string why) {
    refusal_ = std::move(why);
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  const Prepared& prepared_;
  std::size_t next_special_ = 0;
  std::size_t next_lift_ = 0;
  std::size_t strings_ = 0;
  std::size_t depth_ = 0;
  std::string refusal_;
};

// The parsed document; a discarded value when the text does not parse and
// exceptions are not allowed.
Json parse_impl(std::string_view text, bool allow_exceptions, const LiftRule& lift,
                Prepared& prepared) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The library's reader ends the text at a NUL byte; the walk before it
  // reads the same text.
  text = text.substr(0, text.find('\0'));
  if (!prepare(text, lift, prepared)) {
    if (allow_exceptions)
      throw JsonError("The text is not valid JSON (a string is not well formed).");
    return Json(Json::value_t::discarded);
  }
  const std::string_view input = prepared.replaced ? std::string_view(prepared.text) : text;
  Json result;
  Reader reader(result, allow_exceptions, prepared);
  const bool ok = Json::sax_parse(input.begin(), input.end(), &reader);
  if (ok) return result;
  if (!reader.refusal().empty() && allow_exceptions)
    throw JsonError("The text is not valid JSON (" + reader.refusal() + ").");
  return Json(Json::value_t::discarded);
}

Json parse_impl(std::string_view text, bool allow_exceptions) {
  Prepared prepared;
  return parse_impl(text, allow_exceptions, {}, prepared);
}

}  // namespace

Json parse(std::string_view text) {
  try {
    Json j = parse_impl(text, true);
    if (j.is_discarded()) throw JsonError("The text is not valid JSON.");
    return j;
  } catch (const Json::exception& e) {
    throw JsonError(std::string("The text is not valid JSON (") + e.what() + ").");
  }
}

std::optional<Json> try_parse(std::string_view text) {
  Json j = parse_impl(text, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<Lifted> try_parse_lifted(std::string_view text,
                                       const std::vector<std::string_view>& keys,
                                       std::size_t long_bytes) {
  Prepared prepared;
  Json j;
  try {
    j = parse_impl(text, false, {.keys = &keys, .long_bytes = long_bytes}, prepared);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (j.is_discarded()) return std::nullopt;
  Lifted out{.doc = std::move(j), .strings = {}};
  out.strings.reserve(prepared.lifts.size());
  for (const Lift& l : prepared.lifts) out.strings.push_back(l.text);
  return out;
}

std::optional<std::string_view> Lifted::text_of(const Json& value) const {
  if (!value.is_binary() || !value.get_binary().has_subtype()) return std::nullopt;
  const auto n = value.get_binary().subtype();
  if (n >= strings.size()) return std::nullopt;
  return strings[static_cast<std::size_t>(n)];
}

bool unescaped(std::string_view raw, const std::function<bool(std::string_view)>& piece) {
  std::size_t plain = 0;  // where the run of plain text began
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') continue;
    if (i > plain && !piece(raw.substr(plain, i - plain))) return false;
    if (i + 1 >= raw.size()) return false;
    const char e = raw[++i];
    std::string one;
    switch (e) {
      case 'b': one = "\b"; break;
      case 'f': one = "\f"; break;
      case 'n': one = "\n"; break;
      case 'r': one = "\r"; break;
      case 't': one = "\t"; break;
      case 'u': {
        const long high = hex4(raw, i + 1);
        if (high < 0) return false;
        i += 4;
        auto cp = static_cast<std::uint32_t>(high);
        const long low = raw.substr(i + 1, 2) == "\\u" ? hex4(raw, i + 3) : -1;
        if (cp >= 0xD800 && cp < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
          i += 6;
        }
        one = unicode::to_utf8(static_cast<char32_t>(cp));
        break;
      }
      default: one = std::string(1, e);  // the quote, the backslash, the slash
    }
    if (!piece(one)) return false;
    plain = i + 1;
  }
  return plain >= raw.size() || piece(raw.substr(plain));
}

std::string get_string(const Json& obj, std::string_view key, std::string_view def) {
  const Json* m = member(obj, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::string(def);
}

std::int64_t get_int(const Json& obj, std::string_view key, std::int64_t def) {
  const Json* m = member(obj, key);
  if (!m) return def;
  if (m->is_number_integer() && !m->is_number_unsigned()) return m->get<std::int64_t>();
  if (m->is_number_unsigned()) {
    const auto u = m->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return def;
    return static_cast<std::int64_t>(u);
  }
  if (m->is_number_float()) {
    const double d = m->get<double>();
    // 2^63 is the first double past the int64 range.
    if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0)
      return def;
    return static_cast<std::int64_t>(d);
  }
  return def;
}

double get_double(const Json& obj, std::string_view key, double def) {
  const Json* m = member(obj, key);
  if (m && m->is_number()) return m->get<double>();
  return def;
}

bool get_bool(const Json& obj, std::string_view key, bool def) {
  const Json* m = member(obj, key);
  if (m && m->is_boolean()) return m->get<bool>();
  return def;
}

Json get_object(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  if (m && m->is_object()) return *m;
  return Json::object();
}

Json get_array(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  if (m && m->is_array()) return *m;
  return Json::array();
}

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;  // NaN is not 0: true
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    case Json::value_t::binary: return !v.get_binary().empty();
  }
  return false;
}

}  // namespace json_io
