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

// Where a browser ends a comment that opens at s[lt] ("<!--"): "<!-->" and
// "<!--->" close at once, otherwise the first "-->" or "--!>"; npos when it
// never closes.
std::size_t comment_end(std::string_view s, std::size_t lt) {
  const std::size_t body = lt + 4;
  if (s.compare(body, 1, ">") == 0) return body + 1;
  if (s.compare(body, 2, "->") == 0) return body + 2;
  const std::size_t a = s.find("-->", body);
  const std::size_t b = s.find("--!>", body);
  if (a == std::string_view::npos && b == std::string_view::npos) return std::string_view::npos;
  return a <= b ? a + 3 : b + 4;
}

// Elements whose content a browser reads as text up to their own end tag,
// even where that end tag stands inside what looks like an attribute value.
bool is_raw_text(std::string_view name) {
  for (std::string_view n :
       {"style", "textarea", "title", "xmp", "noscript", "noembed", "noframes"}) {
    if (name == n) return true;
  }
  return false;
}

// Start of the end tag that closes the raw-text element name from pos on (npos: none).
std::size_t raw_text_end(std::string_view s, std::size_t pos, const std::string& name) {
  auto m = rx::cached("</" + name + R"((?=[\t\n\f\r />]|$))", rx::I).search(s, pos);
  return m ? m->start() : std::string_view::npos;
}

// One pass of element and tag clean-up; the caller repeats it until nothing
// changes, so removing one piece cannot assemble a new element from the rest.
// Inside the content of a raw-text element (in_raw_text) no further one is looked for.
std::string one_pass(std::string_view html, bool in_raw_text = false) {
  std::string s = remove_elements(html);
  s = rx::cached(std::string(R"(</?(?:)") + std::string(ELEMENTS) + R"()\b[^>]*>)", rx::I)
          .sub("", s);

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
      const std::size_t end = comment_end(s, lt);
      if (end == std::string_view::npos) {
        // Like an unfinished tag: it would hide whatever is appended after it.
        out += "&lt;";
        i = lt + 1;
        continue;
      }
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
      std::size_t name_end = lt + 1;
      while (name_end < s.size() && !is_html_space(s[name_end]) && s[name_end] != '/' &&
             s[name_end] != '>') {
        ++name_end;
      }
      const std::string name = ascii_lower(std::string_view(s).substr(lt + 1, name_end - lt - 1));
      if (!in_raw_text && is_raw_text(name)) {
        // The content ends at the element's end tag wherever that stands, so
        // it is cleaned on its own: nothing in it can reach past that tag.
        // (Inside SVG or MathML the same content is markup; it is cleaned as such.)
        const std::size_t close = raw_text_end(s, end, name);
        const std::size_t stop = close == std::string_view::npos ? s.size() : close;
        out += one_pass(std::string_view(s).substr(end, stop - end), true);
        i = stop;
      }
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
