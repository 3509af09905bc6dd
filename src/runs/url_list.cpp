#include "runs/url_list.h"

#include "support/ascii.h"
#include "support/atomic_file.h"

namespace url_list {

namespace fs = std::filesystem;

namespace {

// One CSV field of the common spreadsheet dialect: quoted only when it holds
// a comma, a double quote, a CR or an LF, inner quotes doubled.
std::string csv_field(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool is_text(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return ascii::lower(std::string(name.begin(), name.end())).ends_with(".txt");
}

std::string content(const UrlPairs& pairs, bool as_text) {
  std::string out;
  if (as_text) {
    for (const auto& [topic, url] : pairs) out += url + "\n";
    return out;
  }
  out = "Title,URL\r\n";
  for (const auto& [topic, url] : pairs) out += csv_field(topic) + "," + csv_field(url) + "\r\n";
  return out;
}

void write(const fs::path& path, const UrlPairs& pairs) {
  try {
    atomic_file::write(path, content(pairs, is_text(path)));
  } catch (const atomic_file::AtomicFileError& e) {
    throw UrlListError(e.what());
  }
}

}  // namespace url_list
