#pragma once
// The generator of one Custom Writer run and the hooks it calls (research,
// SEO terms, article images, publishing), made from the section's options at
// the moment the run starts, and the readers of those options.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "images/custom_writer_images.h"
#include "images/image_provider.h"
#include "research/seo_terms.h"
#include "research/serp_client.h"
#include "support/config_manager.h"
#include "support/errors.h"
#include "support/json_io.h"
#include "support/log.h"
#include "support/timing.h"
#include "writing/custom_writer_jobs.h"

namespace custom_writer {

// A setting of the section cannot be used (for example a count that is not a
// whole number); the message names it.
struct WiringError : TorvaneError {
  using TorvaneError::TorvaneError;
};

using ResearchHook = std::function<std::string(const std::string& topic)>;
using TermsHook =
    std::function<std::vector<std::string>(const std::string& topic, const std::string& research)>;
using ImageHook = decltype(GeneratorHooks::image_hook);
using PublishHook = decltype(GeneratorHooks::wp_publish);

// What a run's generator and hooks are made from. The settings are the live
// Config: hooks read the keys, the search provider and the image options again
// at every call.
struct WiringEnv {
  config_manager::Config* cfg = nullptr;
  // A new text provider (one per run, and one per model term request).
  std::function<std::unique_ptr<ArticleWriter>()> make_provider;
  serp_client::Services services;  // search and page-fetch addresses, cache, clock
  ImageHook image_hook;            // empty: default_image_hook when images are on
  PublishHook publish;             // empty: wp_publish
  // The login check before a site's first paid call; empty: the WordPress
  // client's when publish is the real one, else none.
  decltype(GeneratorHooks::check_login) check_login;
  // The waits between the default login check's retries; empty: the
  // WordPress client's setting.
  timing::Sleeper login_sleeper;
  // What the default image hook calls outside itself.
  image_provider::Services image_services;  // the image back-ends' addresses
  ImageHooks image_hooks;                   // empty members: the defaults
  PhotoHooks photo_hooks;                   // empty members: the defaults
};

// A number box's text as a whole number of at least 0: a decimal is cut to
// its whole part, a text that is not a number gives 0.
std::int64_t whole_at_least_zero(std::string_view text);

// Search-result research for a topic as the prompt's research block; "" and
// one line when no Serper key is set. Search errors leave the hook.
ResearchHook research_hook(const WiringEnv& env, LogCallback log = {});
// SEO terms: TF-IDF over competitor pages when the deep path is on and a key
// is set, else (or when too few pages were read) the text model's list,
// written by the run's writer with the article's settings; empty (and one
// line) when that call fails.
TermsHook terms_hook(const WiringEnv& env, LogCallback log = {});
// How the terms hook reads the model's reply: a tag runs from "<" to the
// next ">"; the list marks are white space, hyphens, asterisks, the digits
// 0 to 9, full stops and closing parentheses.
inline constexpr seo_terms::ReplyRules TERM_REPLY_RULES{.tag = "<[^>]*>",
                                                        .list_mark = R"(^[\s\-*0-9.)]+)"};

// The article images of one job: image_count images (absent, empty or 0
// gives 1; hero included) from the back-end the settings name, or credited
// real photos when image_source_mode is exactly "real_photos" (trimmed).
// Both read at build; Config itself at every call. Throws
// settings_keys::SettingError when image_count is not a whole number.
ImageHook default_image_hook(const WiringEnv& env, LogCallback log = {});

// One run's generator with the provider it writes with.
struct RunGenerator {
  std::unique_ptr<ArticleWriter> provider;
  std::unique_ptr<Generator> generator;
};
// The generator of one run, its hooks following the options as they stand now.
// Throws WiringError (openai_models::NOT_A_MODEL) when the writing model is a
// section header of the model menu, before anything is called.
RunGenerator make_generator(const WiringEnv& env, JobStore& store, LogCallback log = {});

}  // namespace custom_writer
