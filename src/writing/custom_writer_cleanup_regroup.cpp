// Clean-up passes: list sections regrouped into seeded group sizes.
#include "writing/custom_writer_cleanup.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/seeded_random.h"
#include "support/regex.h"
#include "support/unicode.h"
#include "writing/custom_writer_cleanup_scan.h"

namespace custom_writer {

using namespace scan;

namespace {

// ---------------------------------------------------------------------------
// List regrouping helpers

struct Item {
  // All four are byte offsets: start and end enclose the whole paragraph, tags included, while
  // text_start lies past the number and its blanks and text_end is where the closing tag begins.
  std::size_t start, text_start, text_end, end;  // within the section body
};

// Every numbered item paragraph "<p\b[^>]*>\s*\d{1,3}[.)]\s*(.*?)</p>".
std::vector<Item> find_items(sv body) {
  std::vector<Item> items;
  ElemScanner sc(body, OpenTag{{"p"}, true, true}, {"p"});
  NextFinder lt(body, "<");
  std::size_t i = 0;
  while (true) {
    i = lt.at_or_after(i);
    if (i == npos) break;
    std::size_t oe = sc.open_at(i);
    if (oe == npos) {
      ++i;
      continue;
    }
    std::size_t q = skip_ws(body, oe);
    std::size_t digits = 0;
    // At most three digits are read, so a paragraph opening with "2024." stops at the "4", finds
    // no "." or ")" there and is not an item. Digits may be non-ASCII decimals, hence the step by
    // decoded length.
    while (digits < 3 && q < body.size()) {
      std::size_t len = 0;
      char32_t c = decode(body, q, &len);
      if (!unicode::is_decimal(c)) break;
      q += len;
      ++digits;
    }
    if (digits == 0 || q >= body.size() || (body[q] != '.' && body[q] != ')')) {
      ++i;
      continue;
    }
    std::size_t ts = skip_ws(body, q + 1);
    std::size_t c = sc.close_at_or_after(ts);
    // No closing tag after this point means none for a later opener either, so the search can end
    // here.
    if (c == npos) break;
    std::size_t end = c + sc.close_length(c);
    items.push_back({i, ts, c, end});
    i = end;
  }
  return items;
}

// Counts opening p tags, numbered or not, as the base for the share of items. The boundary test
// keeps "<pre" and "<param" out of the count.
std::size_t count_p_open(sv body) {
  std::size_t n = 0;
  std::size_t i = 0;
  while ((i = body.find('<', i)) != npos) {
    if (ci_at(body, i + 1, "p") && boundary_at(body, i + 2)) ++n;
    ++i;
  }
  return n;
}

// A section is a list when it has at least two items and they reach three fifths of its
// paragraphs, rounded down: with 9 paragraphs 27 / 5 gives 5 items, with 4 the floor of 2 applies.
bool is_list_section(sv body) {
  std::size_t items = find_items(body).size();
  if (items < 2) return false;
  std::size_t p = count_p_open(body);
  return items >= std::max<std::size_t>(2, (3 * p) / 5);
}

}  // namespace

// ===========================================================================
// List section regrouping

namespace detail {

int group_spread(int per_section) {
  if (per_section <= 6) return 1;
  // The integer nearest to per_section * 0.15, halves to the even neighbour.
  long long num = 3LL * per_section;
  // Works in twentieths to keep the ties exact: 10 gives 30 / 20, a remainder of 10 and an odd
  // quotient 1, so 2; 30 gives 90 / 20, a tie on the even 4, which stays 4.
  long long q = num / 20, r = num % 20;
  long long rounded = q;
  if (2 * r > 20 || (2 * r == 20 && (q % 2) != 0)) rounded = q + 1;
  return static_cast<int>(std::max<long long>(1, rounded));
}

// The sizes add up to total, which the caller relies on when it walks its items by them. The seed
// text is built from the arguments alone, so it changes with the item count and the target size as
// well as with the key.
std::vector<int> draw_group_sizes(int total, int per_section, std::string_view seed_key) {
  std::vector<int> sizes;
  if (total <= 0 || per_section < 1) return sizes;
  const int spread = group_spread(per_section);
  std::string seed =
      std::string(seed_key) + "|" + std::to_string(total) + "|" + std::to_string(per_section);
  seeded_random::Random rng(seed);
  long long remaining = total;
  while (true) {
    // Whatever fits in one largest group becomes the last one. Past this test, remaining exceeds
    // any size drawn below, so the subtraction cannot reach zero or less.
    if (remaining <= static_cast<long long>(per_section) + spread) {
      sizes.push_back(static_cast<int>(remaining));
      break;
    }
    long long d = rng.randint(-spread, spread);
    int size = static_cast<int>(std::max<long long>(2, per_section + d));
    sizes.push_back(size);
    remaining -= size;
  }
  // A short tail joins the group before it, which may then exceed the usual spread. With 25 items
  // at 10 per section, draws of 11 and 12 leave 2, below the threshold of 5, so the result is 11
  // and 14.
  const int threshold = std::max(2, per_section / 2);
  if (sizes.size() >= 2 && sizes.back() < threshold) {
    sizes[sizes.size() - 2] += sizes.back();
    sizes.pop_back();
  }
  return sizes;
}

}  // namespace detail

std::string regroup_list_sections(std::string_view content, int per_section,
                                  std::string_view seed_key) {
  return regroup_list_sections(content, per_section,
                               RegroupOptions{.seed_key = std::string(seed_key)});
}

std::string regroup_list_sections(std::string_view content, int per_section,
                                  const RegroupOptions& opts) {
  if (content.empty() || per_section < 2) return std::string(content);
  struct Section {
    std::size_t hs, he, be;  // heading [hs, he), body [he, be)
  };
  std::vector<Section> secs;
  {
    ElemScanner sc(content, OpenTag{{"h2"}, true, true}, {"h2"});
    std::size_t pos = 0;
    while (auto e = sc.find(pos)) {
      if (!secs.empty()) secs.back().be = e->start;
      // The body runs to the end of the content until the next heading is found and cuts it back.
      secs.push_back({e->start, e->end, content.size()});
      pos = e->end;
    }
  }
  if (secs.empty()) return std::string(content);
  auto heading = [&](const Section& s) { return content.substr(s.hs, s.he - s.hs); };
  auto body = [&](const Section& s) { return content.substr(s.he, s.be - s.he); };

  std::vector<char> flag(secs.size());
  std::size_t list_count = 0;
  for (std::size_t k = 0; k < secs.size(); ++k) {
    flag[k] = is_list_section(body(secs[k]));
    if (flag[k]) ++list_count;
  }
  if (list_count < 2) return std::string(content);
  // Just the first unbroken run of list sections, [r0, r1), is regrouped; a list section after a
  // gap is copied as it stands. The count checked above guarantees that the search for r0 ends.
  std::size_t r0 = 0;
  while (!flag[r0]) ++r0;
  std::size_t r1 = r0;
  while (r1 < secs.size() && flag[r1]) ++r1;

  // Items of the region in order. A table or a pre (an item's code)
  // standing among the items travels with the item before it (or with the
  // first item), so regrouping never drops table rows or code.
  std::vector<sv> headings;
  std::vector<std::string> items;
  std::vector<std::vector<std::string>> tables_after;  // per item
  std::vector<std::string> tables_before_first;
  // The run is rebuilt from its headings, items, tables and pre elements; other text between them
  // is not carried over. Items of all its sections go into one sequence.
  for (std::size_t k = r0; k < r1; ++k) {
    headings.push_back(heading(secs[k]));
    sv b = body(secs[k]);
    std::vector<Item> found = find_items(b);
    std::vector<std::pair<std::size_t, std::string>> tables;  // start offset, text
    for (sv name : {sv("table"), sv("pre")}) {
      ElemScanner ts(b, OpenTag{{name}, true, true}, {name});
      std::size_t pos = 0;
      while (auto e = ts.find(pos)) {
        // One that holds an item, or stands inside an item's own text,
        // already travels with that item.
        bool overlaps_item = std::any_of(found.begin(), found.end(), [&](const Item& it) {
          return (it.start >= e->start && it.start < e->end) ||
                 (e->start >= it.start && e->start < it.end);
        });
        if (!overlaps_item) tables.emplace_back(e->start, std::string(e->whole(b)));
        pos = e->end;
      }
    }
    // Tables and code in the order they stand; one inside another goes with it.
    std::stable_sort(tables.begin(), tables.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    {
      std::vector<std::pair<std::size_t, std::string>> outer;
      std::size_t covered = 0;
      for (auto& t : tables) {
        // Sorted by start, an element beginning before the last kept one ends is nested in it: a
        // pre at 120 inside a table spanning 100 to 200 is skipped, or its text would appear
        // twice.
        if (!outer.empty() && t.first < covered) continue;
        covered = t.first + t.second.size();
        outer.push_back(std::move(t));
      }
      tables = std::move(outer);
    }
    std::size_t t = 0;
    for (const Item& it : found) {
      // Since items spans sections, a table at the top of a later section follows the last item of
      // the section before.
      while (t < tables.size() && tables[t].first < it.start) {
        if (items.empty()) {
          tables_before_first.push_back(std::move(tables[t].second));
        } else {
          tables_after.back().push_back(std::move(tables[t].second));
        }
        ++t;
      }
      items.push_back(trim(b.substr(it.text_start, it.text_end - it.text_start)));
      // Keeps tables_after the same length as items, so one index serves both.
      tables_after.emplace_back();
    }
    for (; t < tables.size(); ++t) {
      if (items.empty()) {
        tables_before_first.push_back(std::move(tables[t].second));
      } else {
        tables_after.back().push_back(std::move(tables[t].second));
      }
    }
  }
  const int total = static_cast<int>(items.size());
  if (total <= per_section) return std::string(content);

  std::vector<int> sizes = detail::draw_group_sizes(total, per_section, opts.seed_key);
  static const rx::Regex& close_re = rx::cached(R"((</h2>)$)", rx::I);
  std::string regrouped;
  std::size_t pos = 0;
  int counter = 1;
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    std::string block;
    if (g < headings.size()) {
      block = std::string(headings[g]);
    } else {
      // Groups beyond the headings reuse them in turn: with 3 headings, the fourth and fifth
      // groups take the first and second, marked as continued. With fewer groups than headings,
      // the surplus headings are not written.
      block = close_re.sub(R"( (cont.)\1)", headings[g % headings.size()], 1);
    }
    block += "\n\n";
    std::string body_text;
    auto add = [&](const std::string& piece) {
      if (!body_text.empty()) body_text += "\n\n";
      body_text += piece;
    };
    if (g == 0) {
      for (const auto& t : tables_before_first) add(t);
    }
    for (int k = 0; k < sizes[g]; ++k, ++pos) {
      // The old number was cut off with the item's text, and numbering runs on across groups:
      // after a first group of 11, the second starts at 12. The new paragraph tag carries no
      // attributes.
      add("<p>" + std::to_string(counter + k) + ". " + items[pos] + "</p>");
      for (const auto& t : tables_after[pos]) add(t);
    }
    counter += sizes[g];
    block += body_text;
    if (g) regrouped += "\n\n";
    regrouped += block;
  }

  // Text before the first heading and the sections outside the run are copied byte for byte.
  std::string out(content.substr(0, secs[0].hs));
  for (std::size_t k = 0; k < r0; ++k)
    out.append(content.substr(secs[k].hs, secs[k].be - secs[k].hs));
  out += "\n\n";
  out += regrouped;
  out += "\n\n";
  for (std::size_t k = r1; k < secs.size(); ++k)
    out.append(content.substr(secs[k].hs, secs[k].be - secs[k].hs));
  return out;
}

}  // namespace custom_writer
