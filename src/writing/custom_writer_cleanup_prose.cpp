// Clean-up passes over the prose: topic-question repair, paragraph splitting, SEO-term bolding and
// outbound link attributes.
#include "writing/custom_writer_cleanup.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ascii.h"
#include "support/regex.h"
#include "support/unicode.h"
#include "writing/custom_writer_cleanup_scan.h"

namespace custom_writer {

using namespace scan;

namespace {

// ---------------------------------------------------------------------------
// Paragraph splitting helpers

bool is_void_element(sv name) {
  static const char* const kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                      "input", "link", "meta", "param", "source", "track", "wbr"};
  for (const char* v : kVoid) {
    if (name == v) return true;
  }
  return false;
}

// Name of a tag (lower case) and whether it opens or closes an element that
// can span text; an empty name for anything else (comments, void tags).
std::pair<std::string, int> tag_kind(sv tag) {
  // returns {name, +1 open, -1 close, 0 neither}
  std::size_t i = 1;
  int kind = 1;
  if (i < tag.size() && tag[i] == '/') {
    kind = -1;
    ++i;
  }
  std::string name;
  while (i < tag.size() && (ascii::is_alnum(tag[i]) || tag[i] == '-')) {
    name += ascii::lower(tag[i]);
    ++i;
  }
  if (name.empty() || !ascii::is_alpha(name[0])) return {"", 0};
  if (kind == 1 && (is_void_element(name) || (tag.size() >= 2 && tag[tag.size() - 2] == '/')))
    return {"", 0};
  return {name, kind};
}

// ---------------------------------------------------------------------------
// Outbound links

std::string host_key(sv host) {
  std::string h = unicode::lower(host);
  if (h.starts_with("www.")) h.erase(0, 4);
  return h;
}

const rx::Regex& abs_url_re() { return rx::cached(R"(^\s*(?:https?:)?//([^/]+))", rx::I); }

bool is_external(sv href_raw, const std::string& site_host) {
  std::string href = trim(href_raw);
  if (href.empty()) return false;
  char c0 = href[0];
  if (c0 == '#' || c0 == '?' || c0 == '.') return false;
  if (c0 == '/' && !(href.size() > 1 && href[1] == '/')) return false;
  if (ci_at(href, 0, "mailto:") || ci_at(href, 0, "tel:") || ci_at(href, 0, "javascript:"))
    return false;
  static const rx::Regex& re = rx::cached(R"(^(?:https?:)?//([^/]+))", rx::I);
  auto m = re.search(href);
  if (!m) return false;
  if (!site_host.empty() && site_host == host_key(m->group(1))) return false;
  return true;
}

std::string fix_anchor(sv tag, const std::string& site_host) {
  // Attribute names are matched whole: the end of a longer name (data-href,
  // data-rel, data-target) must not decide whether a link is external, take
  // the tokens meant for rel, or stand in for a real target.
  static const rx::Regex& href_re = rx::cached(R"((?<![\w.:-])href\s*=\s*["']([^"']*)["'])", rx::I);
  static const rx::Regex& rel_re = rx::cached(R"((?<![\w.:-])rel\s*=\s*["']([^"']*)["'])", rx::I);
  static const rx::Regex& target_re = rx::cached(R"((?<![\w.:-])target\s*=)", rx::I);
  auto h = href_re.search(tag);
  if (!h || !is_external(h->group(1), site_host)) return std::string(tag);
  static const char* const kRequired[] = {"nofollow", "noopener", "noreferrer"};
  std::string out;
  if (auto r = rel_re.search(tag)) {
    std::vector<std::string> tokens = unicode::split_ws(r->group(1));
    for (const char* req : kRequired) {
      if (std::find(tokens.begin(), tokens.end(), req) == tokens.end()) tokens.emplace_back(req);
    }
    std::string joined;
    for (const auto& t : tokens) {
      if (!joined.empty()) joined += ' ';
      joined += t;
    }
    out = std::string(tag.substr(0, r->start())) + "rel=\"" + joined + "\"" +
          std::string(tag.substr(r->end()));
  } else {
    out = "<a rel=\"nofollow noopener noreferrer\"" + std::string(tag.substr(2));
  }
  if (!target_re.test(out)) out = "<a target=\"_blank\"" + out.substr(2);
  return out;
}

// Patterns made from a job's own text (SEO terms, the topic), compiled once
// and kept for the next article; bounded, since every job brings new ones.
rx::PatternCache& runtime_patterns() {
  static auto* cache = new rx::PatternCache(512);  // never destroyed: workers may outlive exit
  return *cache;
}

}  // namespace

std::string fix_topic_question_in_prose(std::string_view content, std::string_view topic) {
  if (content.empty() || topic.empty()) return std::string(content);
  std::string base = trim(unicode::rstrip_chars(topic, " ?!."));
  if (base.empty() || topic.find('?') == npos) return std::string(content);
  try {
    const rx::Regex re = runtime_patterns().get("((?i:" + rx::escape(base) + R"())\?(?=\s+[a-z]))");
    // Only the prose: a tag's attribute values (an address holding the topic
    // and a "?") and code (pre and code elements) are masked and come back
    // unchanged.
    Masked m = mask_tags_and_code(content);
    return unmask(re.sub(R"(\1)", m.text), m.stash);
  } catch (const rx::RegexError&) {
    return std::string(content);  // a topic the pattern cannot hold changes nothing
  }
}

// ===========================================================================
// Outbound link attributes

std::string enforce_outbound_nofollow(std::string_view content, std::string_view site_url) {
  return enforce_outbound_nofollow(content, NofollowOptions{.site_url = std::string(site_url)});
}

std::string enforce_outbound_nofollow(std::string_view content, const NofollowOptions& opts) {
  if (content.empty()) return std::string(content);
  {
    bool found = false;
    for (std::size_t i = content.find('<'); i != npos; i = content.find('<', i + 1)) {
      if (i + 2 < content.size() && (content[i + 1] == 'a' || content[i + 1] == 'A') &&
          content[i + 2] == ' ') {
        found = true;
        break;
      }
    }
    if (!found) return std::string(content);
  }
  std::string site_host;
  if (!opts.site_url.empty()) {
    std::string u = trim(opts.site_url);
    if (auto m = abs_url_re().search(u)) site_host = host_key(m->group(1));
  }
  std::string out;
  NextFinder gt(content, ">");
  OpenTag a{{"a"}, true, true};
  std::size_t pos = 0, i = 0;
  while ((i = content.find('<', i)) != npos) {
    std::size_t oe = open_end(content, i, a, gt);
    if (oe == npos) {
      ++i;
      continue;
    }
    out.append(content.substr(pos, i - pos));
    out.append(fix_anchor(content.substr(i, oe - i), site_host));
    pos = i = oe;
  }
  out.append(content.substr(pos));
  return out;
}

// ===========================================================================
// Paragraph splitting

std::string split_long_paragraphs(std::string_view content, int max_sentences) {
  return split_long_paragraphs(content, SplitParagraphsOptions{.max_sentences = max_sentences});
}

std::string split_long_paragraphs(std::string_view content, const SplitParagraphsOptions& opts) {
  if (content.empty()) return std::string(content);
  {
    bool has_p = false;
    for (std::size_t i = content.find('<'); i != npos; i = content.find('<', i + 1)) {
      if (i + 1 < content.size() && (content[i + 1] == 'p' || content[i + 1] == 'P')) {
        has_p = true;
        break;
      }
    }
    if (!has_p) return std::string(content);
  }
  const std::size_t max_s = static_cast<std::size_t>(std::max(1, opts.max_sentences));
  static const rx::Regex& sentence_re =
      rx::cached(R"(.*?[.!?]["')\]]?(?=\s+[A-Z0-9"']|\s*$)|.+$)", rx::S);
  ElemScanner sc(content, OpenTag{{"p"}, true, true}, {"p"});
  // A paragraph inside a pre is the code's own; a pre or code element inside
  // a paragraph is one piece of its sentence.
  const std::vector<Elem> code = code_elements(content);
  return sub_elems(content, sc, [&](const Elem& e) -> std::string {
    std::string whole(e.whole(content));
    if (inside_content(code, e.start)) return whole;
    Masked m = mask_tags_and_code(e.inner(content));
    std::string masked = trim(m.text);
    struct Sentence {
      std::size_t start, end;
    };
    std::vector<Sentence> sentences;
    // Sentences are the contiguous spans up to each match end, so bytes the
    // pattern cannot step over (invalid UTF-8) stay with their sentence.
    auto add_sentence = [&](std::size_t from, std::size_t to) {
      sv piece = sv(masked).substr(from, to - from);
      std::size_t a = skip_ws(piece, 0);
      std::size_t b = skip_back(piece, piece.size(), is_ws);
      if (b > a) sentences.push_back({from + a, from + b});
    };
    std::size_t prev = 0;
    for (const auto& mm : sentence_re.finditer(masked)) {
      add_sentence(prev, mm.end());
      prev = mm.end();
    }
    if (prev < masked.size()) add_sentence(prev, masked.size());
    if (sentences.size() <= max_s) return whole;

    // Element pairs (opening and closing placeholder positions); a cut
    // between two sentences is allowed only where no element spans it.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    {
      std::vector<std::pair<std::string, std::size_t>> open;
      std::size_t i = 0;
      while ((i = masked.find('\0', i)) != npos) {
        std::size_t j = masked.find('\0', i + 1);
        if (j == npos) break;
        std::size_t idx = std::stoul(masked.substr(i + 1, j - i - 1));
        auto [name, kind] = tag_kind(m.stash[idx]);
        if (kind > 0) {
          open.emplace_back(name, i);
        } else if (kind < 0) {
          for (std::size_t k = open.size(); k-- > 0;) {
            if (open[k].first == name) {
              pairs.emplace_back(open[k].second, i);
              open.resize(k);
              break;
            }
          }
        }
        i = j + 1;
      }
    }
    // Units: runs of sentences with no allowed cut inside.
    std::vector<std::vector<std::size_t>> units;
    for (std::size_t k = 0; k < sentences.size(); ++k) {
      bool cut = k == 0;
      if (!cut) {
        std::size_t x = sentences[k].start;
        cut = std::none_of(pairs.begin(), pairs.end(),
                           [&](const auto& pr) { return pr.first < x && pr.second >= x; });
      }
      if (cut) units.emplace_back();
      units.back().push_back(k);
    }
    const std::size_t n = units.size();
    if (n <= max_s) return whole;
    const std::size_t g = (n + max_s - 1) / max_s;
    const std::size_t base = n / g, extra = n % g;
    std::string open_tag(e.open_tag(content));
    std::string out;
    std::size_t u = 0;
    for (std::size_t gi = 0; gi < g; ++gi) {
      std::size_t take = base + (gi < extra ? 1 : 0);
      std::string text;
      for (std::size_t t = 0; t < take; ++t, ++u) {
        for (std::size_t k : units[u]) {
          if (!text.empty()) text += ' ';
          text.append(masked, sentences[k].start, sentences[k].end - sentences[k].start);
        }
      }
      if (gi) out += '\n';
      out += open_tag + trim(unmask(text, m.stash)) + "</p>";
    }
    return out;
  });
}

// ===========================================================================
// SEO term bolding

std::string bold_seo_terms(std::string_view content, const std::vector<std::string>& terms,
                           const BoldTermsOptions& opts) {
  if (content.empty() || terms.empty()) return std::string(content);

  // Protect headings, links, existing bold, scripts, style sheets, code (pre
  // and code elements), and every other tag or comment.
  Masked m;
  {
    const std::vector<Elem> code = code_elements(content);
    ElemScanner hs(content, OpenTag{kH16, true, true}, kH16);
    ElemScanner as(content, OpenTag{{"a"}, true, true}, {"a"});
    ElemScanner bs(content, OpenTag{{"strong", "b"}, true, true}, {"strong", "b"});
    ElemScanner ss(content, OpenTag{{"script"}, true, true}, {"script"});
    // A style sheet is protected like a script: a bold element inside its
    // rules would break them.
    ElemScanner st(content, OpenTag{{"style"}, true, true}, {"style"});
    NextFinder gt(content, ">");
    std::size_t pos = 0, i = 0;
    while ((i = content.find('<', i)) != npos) {
      std::optional<Elem> e = hs.at(i);
      if (!e) e = as.at(i);
      if (!e) e = bs.at(i);
      if (!e) e = ss.at(i);
      if (!e) e = st.at(i);
      if (!e) {
        if (const Elem* c = element_at(code, i)) e = *c;
      }
      std::size_t end = npos;
      if (e) {
        end = e->end;
      } else {
        std::size_t g = gt.at_or_after(i + 1);
        if (g == npos) break;
        if (g > i + 1) end = g + 1;
      }
      if (end == npos) {
        ++i;
        continue;
      }
      copy_masking_nul(content.substr(pos, i - pos), m.text, m.stash);
      put_placeholder(m.text, m.stash, content.substr(i, end - i));
      pos = i = end;
    }
    copy_masking_nul(content.substr(pos), m.text, m.stash);
  }

  // Longest terms first, equal lengths in the given order, one per spelling.
  std::vector<std::string> cleaned;
  for (const auto& t : terms) {
    std::string c = trim(t);
    if (!c.empty()) cleaned.push_back(std::move(c));
  }
  std::stable_sort(cleaned.begin(), cleaned.end(), [](const std::string& a, const std::string& b) {
    return unicode::length(a) > unicode::length(b);
  });
  std::vector<std::string> ordered, seen;
  for (auto& t : cleaned) {
    std::string low = unicode::lower(t);
    if (std::find(seen.begin(), seen.end(), low) != seen.end()) continue;
    seen.push_back(std::move(low));
    ordered.push_back(std::move(t));
  }

  std::string work = std::move(m.text);
  int bolded = 0;
  for (const auto& term : ordered) {
    if (bolded >= opts.max_total) break;
    if (opts.max_per_term <= 0) break;
    std::optional<rx::Regex> compiled;
    try {
      compiled = runtime_patterns().get("(?<!\\w)(" + rx::escape(term) + ")(?!\\w)", rx::I);
    } catch (const rx::RegexError&) {
      continue;  // a term the pattern cannot hold is not bolded
    }
    const rx::Regex& re = *compiled;
    int count = 0;
    std::size_t scanned = 0;
    bool inside = false;  // inside a placeholder at `scanned`
    std::string next;
    std::size_t pos = 0;
    // Matches one at a time, left to right: the search stops as soon as the
    // term has its bold, rather than finding every later occurrence first.
    // A term is never empty, so no match is empty.
    for (std::size_t from = 0; count < opts.max_per_term;) {
      auto mm = re.search(work, from);
      if (!mm) break;
      const std::size_t at = mm->start();
      from = mm->end();
      // Every NUL opens or closes a placeholder.
      if (std::count(work.begin() + static_cast<std::ptrdiff_t>(scanned),
                     work.begin() + static_cast<std::ptrdiff_t>(at), '\0') %
              2 !=
          0)
        inside = !inside;
      scanned = at;
      if (inside || mm->group(0).find('\0') != npos) continue;
      next.append(work, pos, at - pos);
      put_placeholder(next, m.stash, "<strong>");
      next.append(mm->group(0));
      put_placeholder(next, m.stash, "</strong>");
      pos = from;
      ++count;
    }
    if (count > 0) {
      next.append(work, pos, npos);
      work = std::move(next);
      ++bolded;
    }
  }
  return unmask(work, m.stash);
}

}  // namespace custom_writer
