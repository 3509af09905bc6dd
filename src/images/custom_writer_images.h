#pragma once
// The Custom Writer's article images: cutting a finished article into the
// sections that can carry a picture, the plain prose and alt text of each
// section, and the WebP re-encoding of a finished image.
//
// The article HTML is cut with regular expressions only, never parsed and
// re-serialised: joining the chunks of a section list gives the article back
// byte for byte.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.h"

namespace custom_writer {

// One section of an article: the heading's plain text (tags removed, entities
// left as written; empty for a chunk that never gets an image) and the chunk,
// which begins with the whole heading element.
struct Section {
  std::string heading;
  std::string chunk;
  bool operator==(const Section&) const = default;
};
using SectionList = std::vector<Section>;

// The h2 sections; index 0 is the text before the first h2 (possibly empty).
SectionList sections(std::string_view html);
// The h3 ideas before the FAQ or closing h2; every h3 that is a question or not
// imageable, and the closing part as one chunk, get an empty heading.
SectionList idea_sections(std::string_view html);
// Whether a heading names something that can be pictured.
bool imageable(std::string_view heading);
// k positions spread over n candidates (0 first, ascending); all of them when
// k >= n, none when k <= 0.
std::vector<std::size_t> pick_evenly(std::size_t n, long k);
// The section indices that the spread positions name in body_idx, ascending.
std::vector<std::size_t> pick_sections(const std::vector<std::size_t>& body_idx, long k);

// A section chunk as plain prose of at most max_chars characters: scripts,
// styles and the leading heading removed, entities decoded, white space
// collapsed, and the heading dropped when the prose starts by repeating it.
std::string section_context(std::string_view chunk, std::string_view heading = "",
                            std::size_t max_chars = 700);
// Up to max_items sentence-like samples (20 to 240 characters) of the prose.
std::vector<std::string> context_samples(std::string_view context, std::size_t max_items = 4);
// The text shortened to at most max_chars characters at a sentence end (past
// 40 % of the length, without the final mark) or else at a blank.
std::string truncate_at_boundary(std::string_view text, std::size_t max_chars);
// The alt text of the idx-th (from 1) section's image: "<heading> - <keyphrase>",
// or the heading alone when the keyphrase already holds it.
std::string alt_for_index(std::string_view keyphrase, std::string_view section_heading, long idx);
// Plain text: tags and lower-case named / decimal references removed.
std::string plain(std::string_view html, std::size_t limit = 220);

// The bytes to upload, the content type and the file extension (no dot).
struct EncodedImage {
  std::string bytes;
  std::string content_type;
  std::string extension;
};

struct WebpOptions {
  int quality = 80;
  LogCallback log;
};

// The image re-encoded as WebP (upright, metadata dropped, transparency kept)
// when that is smaller; otherwise, or when it cannot be converted, the input
// bytes with the type and extension their own signature names.
EncodedImage to_webp(std::string_view data, const WebpOptions& options = {});
// The type and extension of bytes as they are ("image/jpeg"/"jpg" when unknown).
EncodedImage as_is(std::string_view data);

}  // namespace custom_writer
