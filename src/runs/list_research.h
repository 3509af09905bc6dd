#pragma once
// The research steps of a Varnisk run: the search-result research of a topic
// and its semantic SEO terms. They run on worker threads with the settings
// the screen read when the user started the run, and report back only
// through the log callback they are given; they never touch the window.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lists/openai_client.h"
#include "research/seo_terms.h"
#include "research/serp_client.h"
#include "support/config_manager.h"
#include "support/json_io.h"
#include "support/log.h"

namespace list_research {

// The research settings as the Settings screen showed them when the run
// started (saved or not). `num_results` stays the text of its box: a text
// that is not a number fails when the step reads it, and the failure is
// logged like any other research failure. The defaults are the settings'.
struct Settings {
  bool enabled = false;
  std::string provider = "serper";
  std::string serper_key;
  std::string scrapeowl_key;
  std::string num_results = "10";
  bool fetch_headings = false;
  bool use_premium_proxies = true;
};

// The research settings as Config holds them (before the Settings screen
// has made its form).
Settings from_config(const config_manager::Config& cfg);

// The chat call of the SEO-term step.
using ChatFn = std::function<std::string(
    const std::string& api_key, const std::string& model, const std::string& system_prompt,
    const std::string& user_prompt, const openai_client::ChatOptions& options)>;

// What a step reports through and reaches outside the process.
struct Context {
  LogCallback log;             // every line of the steps; may be empty
  serp_client::Services serp;  // search and page addresses, cache folder, clock
  ChatFn chat;                 // empty: openai_client::chat
};

// The search-result research of one topic, when the settings switch it on;
// nothing when it is off or failed (a failure is logged, never raised).
std::optional<serp_client::SerpAnalysis> research(const Settings& settings,
                                                  const std::string& topic, const Context& ctx);

// The semantic SEO terms of one topic: the competitor pages' TF-IDF terms
// when the deep option is on and two pages could be read, else the chat
// model's. `custom_writer_section` is Config's "custom_writer" value (the
// count and the deep option, read by settings_keys::seo_terms_count and
// option_flag). Logs its progress; a failing chat call gives an empty list.
// Throws settings_keys::SettingError for a stored count that is not a whole
// number.
std::vector<std::string> seo_terms(const Json& custom_writer_section, const std::string& topic,
                                   const std::optional<serp_client::SerpAnalysis>& serp,
                                   const std::string& api_key, const std::string& model,
                                   const Context& ctx);

// How the SEO-term step reads the chat model's reply: a tag holds at least
// one character between "<" and ">"; the list marks are white space, hyphens,
// asterisks, decimal digits of any script, full stops and closing
// parentheses.
inline constexpr ::seo_terms::ReplyRules TERM_REPLY_RULES{.tag = "<[^>]+>",
                                                          .list_mark = R"(^[\s\-\*\d.)]+)"};

}  // namespace list_research
