// The generator of one run and the hooks it calls, made from the section's
// options at the moment the run starts.
#include "runs/custom_writer_wiring.h"

#include <algorithm>

#include "lists/openai_client.h"
#include "publishing/wp_client.h"
#include "runs/custom_writer_publish.h"
#include "support/openai_models.h"
#include "support/settings_keys.h"
#include "support/settings_value.h"
#include "support/unicode.h"

namespace custom_writer {

namespace {

Json section_of(const config_manager::Config& cfg) { return settings_keys::options(cfg); }

LogCallback or_silent(LogCallback log) {
  if (log) return log;
  return [](const std::string&) {};
}

}  // namespace

std::int64_t whole_at_least_zero(std::string_view text) {
  const double v = settings_value::real(text).value_or(0);
  if (v <= 0) return 0;
  if (v >= 9.0e18) return static_cast<std::int64_t>(9.0e18);
  return static_cast<std::int64_t>(v);
}

ResearchHook research_hook(const WiringEnv& env, LogCallback log) {
  const bool headings = settings_keys::option_flag(section_of(*env.cfg), "research_headings");
  return [env, headings, log = or_silent(std::move(log))](const std::string& topic) {
    const config_manager::Config& cfg = *env.cfg;
    const std::string key = settings_keys::text(cfg, "serper_api_key");
    if (key.empty()) {
      log("  SERP research skipped: no Serper API key is set in Settings.");
      return std::string();
    }
    log("  Researching SERP for: " + topic);
    const std::string provider = settings_keys::text(cfg, "serp_provider");
    const std::string scrapeowl =
        provider == "scrapeowl" ? settings_keys::text(cfg, "scrapeowl_api_key") : "";
    const serp_client::SerpAnalysis analysis = serp_client::research({.keyword = topic,
                                                                      .provider = "serper",
                                                                      .serper_key = key,
                                                                      .scrapeowl_key = scrapeowl,
                                                                      .fetch_headings = headings,
                                                                      .log = log,
                                                                      .services = env.services});
    std::string text = serp_client::format_for_prompt(analysis);
    log(text.empty() ? "  SERP research returned nothing usable."
                     : "  SERP research added to the prompt.");
    return text;
  };
}

TermsHook terms_hook(const WiringEnv& env, LogCallback log) {
  const Json cw = section_of(*env.cfg);
  const int want = settings_keys::seo_terms_count(cw);
  const bool deep = settings_keys::option_flag(cw, "seo_terms_deep");
  return [env, want, deep, log = or_silent(std::move(log))](const std::string& topic,
                                                            const std::string& research) {
    log("  Extracting SEO terms for: " + topic);
    const std::string key = settings_keys::text(*env.cfg, "serper_api_key");
    seo_terms::Request r{.topic = topic, .want = want, .log = log, .services = env.services};
    // The deep route's own search asks for no headings and logs nothing.
    if (deep && !key.empty()) {
      r.competitors = [&env, &topic, &key] {
        return serp_client::research(
            {.keyword = topic, .provider = "serper", .serper_key = key, .services = env.services});
      };
    }
    // The article's own writer and settings write the terms.
    r.ask = [&env](const std::string& prompt) {
      const auto provider = env.make_provider();
      const GeneratedArticle reply = provider->generate_article(prompt);
      return unicode::strip(!reply.content.empty() ? reply.content : reply.title);
    };
    r.context = research;
    r.examples = "tools, concepts, entities";
    r.rules = TERM_REPLY_RULES;
    r.count_line = " SEO terms extracted (model).";
    r.none_after_failure = true;
    return seo_terms::extract(r);
  };
}

ImageHook default_image_hook(const WiringEnv& env, LogCallback log) {
  const Json cw = section_of(*env.cfg);
  const long n = static_cast<long>(settings_keys::option_count(cw, "image_count"));
  const bool real_photos = settings_keys::option_text(cw, "image_source_mode") == "real_photos";

  // The prompt writers live in the chat client, above the image library;
  // the back-ends are reached at the addresses of the services.
  ImageHooks hooks = env.image_hooks;
  if (!hooks.prompt_model) hooks.prompt_model = openai_client::image_prompt_model;
  if (!hooks.write_prompt) {
    hooks.write_prompt = [](const PromptRequest& r) {
      return openai_client::generate_image_prompt(r.api_key, r.model, r.topic,
                                                  {.facet_name = r.heading,
                                                   .sample_items = r.samples,
                                                   .style_hint = r.style_hint,
                                                   .extra_instructions = r.extra_instructions,
                                                   .pinterest_mode = r.pinterest_mode});
    };
  }
  if (!hooks.write_prompts) {
    hooks.write_prompts = [](const BatchPromptRequest& r) {
      std::vector<openai_client::SectionRecord> records;
      records.reserve(r.sections.size());
      for (const auto& s : r.sections) records.push_back({s.heading, s.context, s.samples});
      return openai_client::generate_image_prompts_batch(
          r.api_key, r.model, r.topic, records,
          {.style_hint = r.style_hint,
           .diversify = r.diversify,
           .extra_instructions = r.extra_instructions,
           .pinterest_mode = r.pinterest_mode});
    };
  }
  if (!hooks.generate) {
    hooks.generate = [services = env.image_services](const config_manager::Config& c,
                                                     std::string_view prompt,
                                                     const image_provider::GenerateOptions& o) {
      image_provider::GenerateOptions with = o;
      with.services = services;
      return image_provider::generate_image(c, prompt, with);
    };
  }

  return
      [cfg = env.cfg, n, real_photos, hooks = std::move(hooks), photo_hooks = env.photo_hooks,
       log = or_silent(std::move(log))](const Json& site_cfg, const std::string& title,
                                        const std::string& topic, const std::string& content_html) {
        const ImageSite site{json_io::get_string(site_cfg, "wp_site_url"),
                             json_io::get_string(site_cfg, "wp_username"),
                             json_io::get_string(site_cfg, "wp_app_password")};
        const ArticleImages images =
            real_photos ? generate_for_article_real_photos(
                              *cfg, site, title, topic, content_html,
                              {.total_images = n, .log = log, .hooks = photo_hooks})
                        : generate_for_article(*cfg, site, title, topic, content_html,
                                               {.total_images = n, .log = log, .hooks = hooks});
        ImageOutcome out;
        out.featured_media = images.featured_id ? Json(*images.featured_id) : Json(nullptr);
        out.hero_url = images.hero_url;
        out.content_html = images.html;
        return out;
      };
}

RunGenerator make_generator(const WiringEnv& env, JobStore& store, LogCallback log) {
  const Json cw = section_of(*env.cfg);
  GeneratorHooks hooks;
  hooks.wp_publish = env.publish ? env.publish : wp_publish;
  hooks.check_login = env.check_login;
  if (!hooks.check_login && !env.publish) {
    hooks.check_login = [sleeper = env.login_sleeper](const Json& site) {
      return wp_client::refused_login(json_io::get_string(site, "wp_site_url"),
                                      json_io::get_string(site, "wp_username"),
                                      json_io::get_string(site, "wp_app_password"), sleeper);
    };
  }
  if (settings_keys::option_flag(cw, "images_enabled"))
    hooks.image_hook = env.image_hook ? env.image_hook : default_image_hook(env, log);
  if (settings_keys::option_flag(cw, "research_enabled"))
    hooks.research_hook = research_hook(env, log);
  if (settings_keys::option_flag(cw, "seo_terms_enabled")) hooks.terms_hook = terms_hook(env, log);
  const std::string language = settings_keys::text(*env.cfg, "output_language");
  RunGenerator run;
  run.provider = env.make_provider();
  // A section header of the model menu in the settings (a file edited by
  // hand) ends the run here, before its research, terms or model calls.
  if (openai_models::is_section_header(run.provider->global_model()))
    throw WiringError(std::string(openai_models::NOT_A_MODEL));
  run.generator = std::make_unique<Generator>(
      *run.provider, store, std::move(hooks),
      GeneratorOptions{.bold_terms = settings_keys::option_flag(cw, "seo_terms_bold"),
                       .keyphrase_slug = settings_keys::option_flag(cw, "keyphrase_slug"),
                       .output_language = language});
  return run;
}

}  // namespace custom_writer
