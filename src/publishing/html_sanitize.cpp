#include "publishing/html_sanitize.h"

#include <vector>

#include "support/html_entities.h"
#include "support/regex.h"
#include "support/unicode.h"

namespace html_sanitize {

namespace {

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether a value carries a javascript: address: the whole value, or one of
// the ";"-separated values an SVG animation assigns to an address attribute.
bool carries_script_url(std::string_view value) {
  if (detail::is_script_url(value)) return true;
  std::size_t pos = 0;
  while (pos <= value.size()) {
    std::size_t next = value.find(';', pos);
    if (next == std::string_view::npos) next = value.size();
    if (pos > 0 && detail::is_script_url(value.substr(pos, next - pos))) return true;
    pos = next + 1;
  }
  return false;
}

constexpr std::string_view ELEMENTS = "script|iframe|object|embed";

// Every script, iframe and object element with its content, and every embed
// tag. Each opening tag is paired with the first closing tag of its name
// after it; a name without a closing tag further on is remembered, so
// unclosed tags are scanned for once, not once each.
std::string remove_elements(std::string_view html) {
  const rx::Regex& open_re =
      rx::cached(std::string(R"(<()") + std::string(ELEMENTS) + R"()\b[^>]*>)", rx::I);
  std::string out;
  out.reserve(html.size());
  std::string unclosed;
  std::size_t pos = 0;
  while (auto m = open_re.search(html, pos)) {
    out.append(html.substr(pos, m->start() - pos));
    const std::string name = ascii_lower(m->group(1));
    std::size_t end = m->end();
    if (name != "embed" && unclosed.find("|" + name + "|") == std::string::npos) {
      if (auto close = rx::cached("</" + name + R"(\s*>)", rx::I).search(html, m->end())) {
        end = close->end();
      } else {
        unclosed += "|" + name + "|";
      }
    }
    pos = end;
  }
  out.append(html.substr(pos));
  return out;
}

// One pass of element and tag clean-up; the caller repeats it until nothing
// changes, so removing one piece cannot assemble a new element from the rest.
std::string one_pass(std::string_view html) {
  std::string s = remove_elements(html);
  s = rx::cached(std::string(R"(</?(?:)") + std::string(ELEMENTS) + R"()\b[^>]*>)", rx::I).sub("", s);

  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t lt = s.find('<', i);
    if (lt == std::string::npos) {
      out.append(s, i, std::string::npos);
      break;
    }
    out.append(s, i, lt - i);
    if (s.compare(lt, 4, "<!--") == 0) {
      const std::size_t close = s.find("-->", lt + 4);
      const std::size_t end = close == std::string::npos ? s.size() : close + 3;
      out.append(s, lt, end - lt);
      i = end;
      continue;
    }
    if (lt + 1 < s.size() && ascii_letter(s[lt + 1])) {
      std::size_t end = 0;
      std::string cleaned = detail::clean_tag(s, lt, end);
      if (end == std::string_view::npos) {
        // A tag that never ends would swallow whatever is appended after
        // this text: its "<" is written as text, so nothing is lost or run.
        out += "&lt;";
        i = lt + 1;
        continue;
      }
      out += cleaned;
      i = end;
      continue;
    }
    out += '<';
    i = lt + 1;
  }
  return out;
}

}  // namespace

namespace detail {

bool is_script_url(std::string_view value) {
  // Browsers decode references and ignore tabs, line breaks and leading
  // control characters and blanks before they read the scheme.
  const std::string decoded = html_entities::unescape(value);
  std::string compact;
  for (char c : decoded) {
    if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f) compact += c;
  }
  return ascii_lower(compact).rfind("javascript:", 0) == 0;
}

std::string clean_tag(std::string_view s, std::size_t lt, std::size_t& end) {
  // Tokenises the tag that opens at s[lt] as a browser does, so the tag ends
  // where the browser ends it, and drops the attributes that run script.
  std::size_t i = lt + 1;
  while (i < s.size() && !is_html_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
  std::string out(s.substr(lt, i - lt));
  while (true) {
    const std::size_t sep_start = i;
    while (i < s.size() && (is_html_space(s[i]) || s[i] == '/')) ++i;
    if (i >= s.size()) {
      end = std::string_view::npos;
      return out;
    }
    if (s[i] == '>') {
      out.append(s.substr(sep_start, i + 1 - sep_start));
      end = i + 1;
      return out;
    }
    const std::size_t name_start = i;
    ++i;  // a name may begin with '='
    while (i < s.size() && !is_html_space(s[i]) && s[i] != '/' && s[i] != '=' && s[i] != '>') ++i;
    const std::string name = ascii_lower(s.substr(name_start, i - name_start));
    std::string_view value;
    std::size_t j = i;
    while (j < s.size() && is_html_space(s[j])) ++j;
    if (j < s.size() && s[j] == '=') {
      ++j;
      while (j < s.size() && is_html_space(s[j])) ++j;
      if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
        const std::size_t e = s.find(s[j], j + 1);
        if (e == std::string_view::npos) {
          end = std::string_view::npos;
          return out;
        }
        value = s.substr(j + 1, e - j - 1);
        j = e + 1;
      } else {
        const std::size_t v = j;
        while (j < s.size() && !is_html_space(s[j]) && s[j] != '>') ++j;
        value = s.substr(v, j - v);
      }
      i = j;
    }
    const bool handler = name.size() > 2 && name[0] == 'o' && name[1] == 'n';
    const bool script_url = carries_script_url(value);
    if (handler || script_url) continue;  // dropped with the blanks before it
    out.append(s.substr(sep_start, i - sep_start));
  }
}

}  // namespace detail

std::string sanitize(std::string_view html) {
  std::string current(html);
  while (true) {
    std::string next = one_pass(current);
    if (next == current) return next;
    current = std::move(next);
  }
}

}  // namespace html_sanitize
