#pragma once
// The pictures the image back-ends' JSON answers carry in base64 (the
// OpenAI-style images answer of OpenAI and of the local gateway, the browser
// extension's scene results through the bridge), decoded from where they lie
// in the answer's text, once. The answer is read with its long picture
// members left in the text (json_io::try_parse_lifted), and a picture's
// base64 is decoded straight from there into its bytes, its JSON escapes
// read on the way ("\/" as PHP writes it, "\n" between lines): no parsed
// copy of the text, of the member or of the answer is ever made.
//
// Bounds: time linear in the answer; memory the answer's own text (the
// caller's), the document without its pictures, and the decoded bytes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_io.h"

namespace image_answer {

// Values of at least this many bytes of a picture member are left in the
// text; shorter ones are read as any other member.
inline constexpr std::size_t LIFTED_BYTES = 64 << 10;

// The answer read with the long values of `picture_keys` left in its text
// (which must outlive the result); nullopt when it is not JSON.
std::optional<json_io::Lifted> read(std::string_view answer,
                                    const std::vector<std::string_view>& picture_keys);

// A string member of an answer: its characters as they lie in the answer's
// text (escaped as written) when it was left there, else as read.
struct Text {
  std::string_view chars;
  bool escaped = false;
  bool empty() const { return chars.empty(); }
};
// The member as text; nullopt when it is not a string.
std::optional<Text> text(const json_io::Lifted& answer, const Json& member);

// Its first `most` characters after any leading white space (to tell a web
// address from a data address).
std::string head(const Text& text, std::size_t most);

// The bytes of standard base64 (padded, white space anywhere ignored), or of
// a "data:...," address holding it; nullopt when it is not base64.
std::optional<std::string> decode(const Text& text);
// decode() of a plain text (tests).
std::optional<std::string> from_base64(std::string_view text);

}  // namespace image_answer
