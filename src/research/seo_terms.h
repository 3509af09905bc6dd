#pragma once
// The semantic SEO terms of one topic, as both writing tools find them: the
// TF-IDF terms of the competitor pages when the deep route is taken and at
// least two pages could be read, otherwise the list a text model writes.
// What the tools do differently is the caller's: where the competitor pages
// come from, how the model is reached and what its request names, how its
// reply is cut, and how the last line of the model route reads.
//
// A model's reply is outside input: reading it is linear in its length (the
// client that received it bounds its size), and no piece longer than
// MAX_TERM_CHARS code points becomes a term.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "research/serp_client.h"
#include "support/log.h"

namespace seo_terms {

// A term longer than this, or of more words, is dropped from a reply.
inline constexpr std::size_t MAX_TERM_CHARS = 40;
inline constexpr std::size_t MAX_TERM_WORDS = 5;

// How a reply is cut into terms: two patterns of support/regex.h.
struct ReplyRules {
  std::string_view tag;        // an HTML tag; each one becomes a blank
  std::string_view list_mark;  // the leading run of list marks removed from each piece
};

// A model's reply as terms: every tag a blank, the text split at every run of
// commas, semicolons and line feeds; from each piece its leading list marks,
// then the white space around it, the double quotes at both ends and the
// white space again are removed; pieces that are empty, longer than
// MAX_TERM_CHARS or of more than MAX_TERM_WORDS words are dropped. Letter
// case, order and repeats are kept; at most `want` terms.
std::vector<std::string> parse_reply(std::string_view reply, const ReplyRules& rules,
                                     std::size_t want);

// The request the model is sent: `want` terms for the topic, grounded in
// `context` (the research block; "(none)" when it is empty). `examples`, when
// not empty, names in brackets the kinds of concrete terms wanted.
std::string model_prompt(int want, std::string_view topic, std::string_view context,
                         std::string_view examples = "");

// One topic's terms. The caller logs the opening line and reads the count.
struct Request {
  std::string topic;
  int want = 15;
  LogCallback log;  // may be empty

  // The deep route: the research whose organic results name the competitor
  // pages, asked only when the route is taken; empty: no deep route. An error
  // it raises, or one of reading the pages, is logged and the model route
  // follows. The pages are read by serp_client::research_terms through
  // `services` (at most its default 10 pages, no ScrapeOwl).
  std::function<serp_client::SerpAnalysis()> competitors;
  serp_client::Services services;

  // The model route: `ask` sends the request and returns the reply's text;
  // an error it raises is logged and gives no terms.
  std::function<std::string(const std::string& prompt)> ask;
  std::string context;   // the research block of the request
  std::string examples;  // see model_prompt
  ReplyRules rules;
  // The line after the model's terms: "  <n>" and this when there are some.
  std::string count_line = " SEO terms extracted.";
  // Whether "  No usable SEO terms returned." follows a failed call as well
  // as a reply without usable terms.
  bool none_after_failure = false;
};

// The terms, at most want, in the order of their source (TF-IDF rank, or the
// order of the reply); possibly empty. Logs the route taken and its outcome.
std::vector<std::string> extract(const Request& request);

}  // namespace seo_terms
