#include "images/image_answer.h"

#include <array>
#include <cstdint>

#include "support/ascii.h"

namespace image_answer {
namespace {

// The blanks base64 may be broken with (as JSON's white space: space, tab,
// carriage return and line feed).
bool blank(unsigned char c) { return ascii::is_json_space(static_cast<char>(c)); }

// The base64 digits' values; -1 for every other byte.
constexpr std::array<std::int8_t, 256> kDigits = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < digits.size(); ++i)
    t[static_cast<unsigned char>(digits[i])] = static_cast<std::int8_t>(i);
  return t;
}();

// Base64 read piece by piece into its bytes: white space ignored anywhere,
// padding to whole groups of four required, nothing after it, and the bits
// the padding leaves over zero. A "data:" address is read from its comma.
class Decoder {
 public:
  explicit Decoder(std::size_t chars) { out_.reserve(chars / 4 * 3 + 3); }

  bool feed(std::string_view piece) {
    for (const char ch : piece) {
      const auto c = static_cast<unsigned char>(ch);
      if (blank(c)) continue;
      if (before_ < 5) {  // still telling "data:" from base64
        if (c == "data:"[before_]) {
          if (++before_ == 5) in_prefix_ = true;
          continue;
        }
        if (!read_prefix_as_digits()) return false;
      }
      if (in_prefix_) {
        if (c == ',') in_prefix_ = false;
        continue;
      }
      if (!digit(c)) return false;
    }
    return true;
  }

  std::optional<std::string> finish() && {
    if (before_ < 5 && !read_prefix_as_digits()) return std::nullopt;
    if (in_prefix_) return std::nullopt;  // a data address without its comma
    const std::size_t rest = count_ % 4;
    const std::size_t padding_needed = rest == 2 ? 2 : rest == 3 ? 1 : 0;
    if (rest == 1 || padding_ != padding_needed || acc_ != 0) return std::nullopt;
    return std::move(out_);
  }

 private:
  // The text began with only part of "data:": that part is read as base64
  // (its letters are digits of it, its ":" is not).
  bool read_prefix_as_digits() {
    const std::string_view taken = std::string_view("data:").substr(0, before_);
    before_ = 5;
    for (const char t : taken)
      if (!digit(static_cast<unsigned char>(t))) return false;
    return true;
  }

  bool digit(unsigned char c) {
    if (c == '=') {
      ++padding_;
      return padding_ <= 2;
    }
    const int v = kDigits[c];
    if (v < 0 || padding_ > 0) return false;
    ++count_;
    acc_ = (acc_ << 6) | static_cast<std::uint32_t>(v);
    bits_ += 6;
    if (bits_ >= 8) {
      bits_ -= 8;
      out_ += static_cast<char>((acc_ >> bits_) & 0xFF);
      acc_ &= (1u << bits_) - 1;
    }
    return true;
  }

  std::string out_;
  std::size_t before_ = 0;  // how much of "data:" the text began with
  bool in_prefix_ = false;
  std::size_t count_ = 0;    // digits read
  std::size_t padding_ = 0;  // "=" read
  std::uint32_t acc_ = 0;    // bits not yet in a byte
  int bits_ = 0;
};

// The text's characters, piece by piece.
bool each_piece(const Text& text, const std::function<bool(std::string_view)>& piece) {
  if (!text.escaped) return piece(text.chars);
  return json_io::unescaped(text.chars, piece);
}

}  // namespace

std::optional<json_io::Lifted> read(std::string_view answer,
                                    const std::vector<std::string_view>& picture_keys) {
  return json_io::try_parse_lifted(answer, picture_keys, LIFTED_BYTES);
}

std::optional<Text> text(const json_io::Lifted& answer, const Json& member) {
  if (const auto lifted = answer.text_of(member)) return Text{*lifted, true};
  if (member.is_string()) return Text{member.get_ref<const std::string&>(), false};
  return std::nullopt;
}

std::string head(const Text& text, std::size_t most) {
  std::string out;
  each_piece(text, [&](std::string_view piece) {
    for (const char c : piece) {
      if (out.empty() && blank(static_cast<unsigned char>(c))) continue;
      out += c;
      if (out.size() >= most) return false;
    }
    return true;
  });
  return out;
}

std::optional<std::string> decode(const Text& text) {
  Decoder d(text.chars.size());
  if (!each_piece(text, [&d](std::string_view piece) { return d.feed(piece); }))
    return std::nullopt;
  return std::move(d).finish();
}

std::optional<std::string> from_base64(std::string_view text) { return decode(Text{text, false}); }

}  // namespace image_answer
