#pragma once
// JSON through nlohmann::ordered_json (object members keep their order), with
// a writer of one exact form (the settings file and every stored value are
// written in it) and tolerant typed reads.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/errors.h"

using Json = nlohmann::ordered_json;

// Code built unoptimised (the tests) uses one compiled copy of the JSON type's
// members, made by whatever defines TORVANE_JSON_MEMBERS_ELSEWHERE (the test
// kit), instead of compiling them again in every source.
#ifdef TORVANE_JSON_MEMBERS_ELSEWHERE
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
#endif

namespace json_io {

struct JsonError : TorvaneError {
  using TorvaneError::TorvaneError;
};

struct DumpOptions {
  int indent = -1;                  // -1: one line; >= 0: pretty, this many spaces
  bool ensure_ascii = true;         // every character from U+007F up escaped (see dump)
  std::string item_separator = "";  // "": ", " on one line, "," when indented
  std::string key_separator = ": ";
};

// The value in this exact form:
//   - members and items in their order; empty arrays and objects as [] and {};
//     on one line, items separated by item_separator and keys by
//     key_separator; indented, every item on a line of its own `indent`
//     spaces a level deeper than its bracket, the separator at the end of
//     the line before, the closing bracket on a line of its own;
//   - integers in decimal; floats in the shortest digits that read back as
//     the same double, in fixed notation with a digit after the point when
//     the decimal exponent lies in [-4, 16) ("1.0", "0.7", "0.0001",
//     "1234.5"), else as d.ddd, "e", a sign and at least two digits
//     ("1e+16", "1.5e-05"); NaN, Infinity and -Infinity as those bare words;
//   - strings with \" \\ \n \r \t \b \f, the other characters below U+0020
//     as \u00XX (lower-case hex); with ensure_ascii every character from
//     U+007F up as \uXXXX (lower-case hex, a surrogate pair past U+FFFF),
//     without it as UTF-8; invalid UTF-8 as U+FFFD.
std::string dump(const Json& value, const DumpOptions& options = {});
// The settings-file form: 2-space indent, pure ASCII.
inline std::string dump_pretty(const Json& value) { return dump(value, DumpOptions{.indent = 2}); }

// The deepest nesting of arrays and objects a parse accepts. Deeper text is
// refused as not valid JSON, so nothing read can exhaust the stack of the
// writer or of a copy.
inline constexpr std::size_t MAX_DEPTH = 256;

// Strict parse (a leading UTF-8 byte-order mark is accepted), with the bare
// words NaN, Infinity and -Infinity read as numbers; throws JsonError. The
// text is read where it lies: it is copied only when it holds such a word
// outside its strings.
Json parse(std::string_view text);
std::optional<Json> try_parse(std::string_view text);

// A document read with the long string values of some keys left where they
// lie in the text, for answers that carry a large payload in one member (a
// picture in base64): every string value of at least `long_bytes` bytes of
// one of `keys` (at any depth, a direct value of its key) stands in the
// document as a placeholder, and text_of() gives its text as written
// between its quotes (escapes as they stand). Such a text is checked as
// JSON's (no raw control character, escapes well formed, valid UTF-8) but
// never copied: the text read must outlive the document. Time linear in the
// text; memory the document without those values.
struct Lifted {
  Json doc;
  std::vector<std::string_view> strings;  // the lifted values' texts, in text order
  // The text of a lifted value (its placeholder); nullopt for any other.
  std::optional<std::string_view> text_of(const Json& value) const;
};
std::optional<Lifted> try_parse_lifted(std::string_view text,
                                       const std::vector<std::string_view>& keys,
                                       std::size_t long_bytes);

// The characters a JSON string's text (as written between its quotes, well
// formed) stands for, handed to `piece` in order: runs of plain text as
// they lie, each escape as the UTF-8 of its character (a surrogate pair as
// one). Stops, returning false, when `piece` does or an escape is cut off.
bool unescaped(std::string_view raw, const std::function<bool(std::string_view)>& piece);

// Tolerant typed reads of one member: a missing member, null or a value of
// another type gives the default. get_int accepts an integral float; get_double
// accepts any number. No conversion from strings.
std::string get_string(const Json& obj, std::string_view key, std::string_view def = "");
std::int64_t get_int(const Json& obj, std::string_view key, std::int64_t def = 0);
double get_double(const Json& obj, std::string_view key, double def = 0.0);
bool get_bool(const Json& obj, std::string_view key, bool def = false);
// The member when it is an object / array, else an empty one.
Json get_object(const Json& obj, std::string_view key);
Json get_array(const Json& obj, std::string_view key);

}  // namespace json_io

namespace json_io {
// Whether a JSON value counts as set: null, false, 0, 0.0, "", [] and {} are
// false; anything else (NaN included) is true.
bool truthy(const Json& v);
}  // namespace json_io
