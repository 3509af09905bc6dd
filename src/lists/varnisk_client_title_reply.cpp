// Reading the model's title reply: the line that holds the title, past
// code fences.
#include "lists/varnisk_client.h"
#include "support/json_io.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace varnisk_client {

namespace {

// A code-fence line: three or more backticks with an information string
// without backticks ("```html"), or three or more tildes with anything
// after them ("~~~ text").
bool fence_line(std::string_view line) { return rx::cached("^(?:`{3,}[^`]*|~{3,}.*)$").test(line); }

// The "title" text of a line that is a JSON object, as a fenced JSON reply
// holds it.
std::optional<std::string> json_title(std::string_view line) {
  if (!line.starts_with('{')) return std::nullopt;
  const auto value = json_io::try_parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  for (const char* key : {"title", "Title"}) {
    const auto it = value->find(key);
    if (it != value->end() && it->is_string()) return unicode::strip(it->get<std::string>());
  }
  return std::nullopt;
}

}  // namespace

std::string _title_reply_line(std::string_view raw) {
  std::size_t n = std::min(raw.size(), MAX_TITLE_REPLY_BYTES);
  while (n > 0 && n < raw.size() && (static_cast<unsigned char>(raw[n]) & 0xC0) == 0x80) --n;
  const std::string unified =
      rx::cached("\\r\\n|[\\r\\v\\f\\x1c\\x1d\\x1e\\x{85}\\x{2028}\\x{2029}]")
          .sub("\n", raw.substr(0, n));
  std::size_t start = 0;
  while (start <= unified.size()) {
    std::size_t stop = unified.find('\n', start);
    if (stop == std::string::npos) stop = unified.size();
    const std::string line = unicode::strip(std::string_view(unified).substr(start, stop - start));
    start = stop + 1;
    if (line.empty() || fence_line(line)) continue;
    if (auto title = json_title(line)) return *title;
    return line;
  }
  return "";
}

}  // namespace varnisk_client
