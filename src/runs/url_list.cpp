#include "runs/url_list.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "support/unicode.h"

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

std::string system_message(const std::error_code& ec, const fs::path& path) {
  return ec.message() + ": " + path.string();
}

}  // namespace

bool is_text(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return unicode::lower(std::string(name.begin(), name.end())).ends_with(".txt");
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
  const std::string bytes = content(pairs, is_text(path));
  fs::path tmp = path;
  tmp += ".saving.tmp";
  std::error_code ec;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) {
      ec = std::error_code(errno ? errno : EACCES, std::generic_category());
      throw UrlListError(system_message(ec, path));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) ec = std::error_code(errno ? errno : EIO, std::generic_category());
    out.close();
    if (!ec && out.fail()) ec = std::error_code(errno ? errno : EIO, std::generic_category());
  }
  if (!ec) fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw UrlListError(system_message(ec, path));
  }
}

}  // namespace url_list
