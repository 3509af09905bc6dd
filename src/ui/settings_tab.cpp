// The Settings screen's frame and save: the page with its panels in order,
// the save bar, the hidden style fields, the readers the panels share, and
// "Save all settings" (every field checked first, then all applied or none).
// Each panel is built in a source of its own: settings_tab_models.cpp,
// settings_tab_research.cpp, settings_tab_sites.cpp, settings_tab_images.cpp.
#include "ui/settings_tab.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <string_view>

#include "images/cf_image_client.h"
#include "images/openai_image_client.h"
#include "lists/openai_client.h"
#include "providers/custom_writer_anthropic.h"
#include "providers/custom_writer_cloudflare.h"
#include "providers/custom_writer_defs.h"
#include "support/config_manager.h"
#include "support/openai_models.h"
#include "support/settings_keys.h"
#include "support/settings_value.h"
#include "support/unicode.h"
#include "ui/list_app.h"
#include "ui/ui_theme.h"
#include "writing/languages.h"

namespace settings_tab {
namespace {

constexpr const char* PANEL_BG = "#f4f6fb";
constexpr const char* DEFAULT_VOICE = "Custom (use my style prompt only)";

std::string header(std::string_view name) {
  return std::string(SECTION_HEADER_MARK) + " " + std::string(name) + " " +
         std::string(SECTION_HEADER_MARK);
}

// The text as a whole number of at least 0, else the fallback (also for a
// number too large to hold).
long long count_or(const std::string& text, long long fallback) {
  const auto n = settings_value::whole(text);
  return n && *n >= 0 ? *n : fallback;
}

}  // namespace

// --- what the panels share ---------------------------------------------------------

std::string stored_text(const config_manager::Config& cfg, std::string_view key,
                        std::string_view fallback) {
  const Json v = cfg.get(key);
  if (v.is_null()) return std::string(fallback);
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

tk::Widget note(const tk::Widget& parent, const std::string& text) {
  return tk::make(parent, "ttk::label", {{"-text", text}, {"-foreground", NOTE_FG}});
}

std::vector<tk::Arg> args_of(const std::vector<std::string>& items) {
  std::vector<tk::Arg> out;
  for (const std::string& i : items) out.emplace_back(i);
  return out;
}

tk::Widget spinbox(const tk::Widget& parent, const tk::Var& var, double from, double to,
                   double increment, int width) {
  return tk::make(parent, "ttk::spinbox",
                  {{"-textvariable", var},
                   {"-from", from},
                   {"-to", to},
                   {"-increment", increment},
                   {"-width", width}});
}

std::vector<std::string> model_menu() {
  std::vector<std::string> menu{header("OpenAI")};
  for (std::string& v : openai_models::values()) menu.push_back(std::move(v));
  menu.push_back(header("Gemini"));
  for (std::string_view m : GEMINI_MENU_MODELS) menu.emplace_back(m);
  menu.push_back(header("Anthropic (Claude)"));
  for (const auto& [id, label] : custom_writer::ANTHROPIC_CURATED_MODELS)
    menu.push_back(id + " -- " + label);
  menu.push_back(header("OmniRoute Cloudflare (free)"));
  for (std::string_view m : GATEWAY_CLOUDFLARE_MODELS) menu.emplace_back(m);
  menu.push_back(header("Cloudflare Worker (free)"));
  for (const auto& [id, label] : custom_writer::CLOUDFLARE_FREE_MODELS)
    menu.push_back(id + " -- " + label);
  return menu;
}

std::vector<std::pair<std::string, std::string>> language_labels() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const languages::Language& l : languages::LANGUAGES())
    out.emplace_back(std::string(l.english_name) + " (" + std::string(l.code) + ")",
                     std::string(l.code));
  return out;
}

SettingsTab::SettingsTab(list_app::VarniskApp& app) : app_(app) {}

// --- frame ------------------------------------------------------------------------

void SettingsTab::build() {
  const tk::Widget body = app_.section_body("settings");
  build_save_bar(body);

  const tk::Widget page = app_.make_scrollable(body);
  page.interp().call({"grid", "columnconfigure", page.path(), 1, "-weight", 1});
  panels_.clear();

  build_models_panel(add_panel(page, 0, "OpenAI", "purple", "", false, tk::Arg::pair(10, 6)));
  build_research_panel(
      add_panel(page, 1, "SERP research (optional) \u2014 ground facets in what actually ranks",
                "blue", "vr_settings_research", false, 6));
  install_research_readers();
  build_style_fields();
  build_images_panel(add_panel(page, 2, "AI images (Cloudflare Worker) \u2014 optional", "amber",
                               "vr_settings_images", false, 6));
  const tk::Widget sites = add_panel(page, 4, "WordPress sites", "teal", "", true, 6);
  page.interp().call({"grid", "rowconfigure", page.path(), 4, "-weight", 1});
  build_sites_panel(sites);
}

void SettingsTab::build_save_bar(const tk::Widget& body) {
  save_bar_ = tk::make(body, "ttk::frame");
  save_bar_.pack(
      {{"-side", "bottom"}, {"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(4, 8)}});
  tk::make(save_bar_, "ttk::separator", {{"-orient", "horizontal"}})
      .pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(0, 6)}});
  ui_theme::accent_button(
      save_bar_, "Save all settings", [this] { save_settings(); }, "primary")
      .pack({{"-side", "left"}});
  tk::make(save_bar_, "ttk::label",
           {{"-text",
             "Saves API keys, SERP options, and site defaults. Sites have their own Save site "
             "button."},
            {"-foreground", "#777"}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(10, 0)}});
}

tk::Widget SettingsTab::add_panel(const tk::Widget& page, int row, const std::string& title,
                                  const std::string& accent, const std::string& key,
                                  bool sticky_all, const tk::Arg& pady) {
  ui_theme::GroupPanelOptions o{.accent = accent, .body_bg = PANEL_BG};
  if (!key.empty()) {
    o.collapsible = true;
    o.key = key;
    o.cfg = &app_.cfg();
    o.default_open = false;
  }
  const ui_theme::Panel p = ui_theme::group_panel(page, title, o);
  p.outer.grid({{"-row", row},
                {"-column", 0},
                {"-columnspan", 2},
                {"-sticky", sticky_all ? "nsew" : "ew"},
                {"-padx", 8},
                {"-pady", pady}});
  page.interp().call({"grid", "columnconfigure", p.path(), 1, "-weight", 1});
  panels_.push_back(p.outer);
  return p;
}

// --- hidden style fields ---------------------------------------------------------------

void SettingsTab::build_style_fields() {
  tk::Interp& in = app_.root();
  const config_manager::Config& cfg = app_.cfg();
  // Never placed: the style text travels from the settings file to the
  // Varnisk style prompt and back without a widget on the page.
  form_.style_box = tk::make(in.root_window(), "text");
  tk::set_text_content(form_.style_box, stored_text(cfg, "style_prompt"));
  form_.voice_preset = tk::StringVar(in, stored_text(cfg, "voice_preset", DEFAULT_VOICE));
  form_.nuke_ai_words = tk::BooleanVar(in, json_io::truthy(cfg.get("nuke_ai_words", false)));

  // The image settings that the Varnisk Images panel shows as well.
  form_.generate_ai_images = tk::BooleanVar(in, settings_keys::flag(cfg, "generate_ai_images"));
  form_.image_count = tk::StringVar(in, std::to_string(settings_keys::whole(cfg, "image_count")));
  form_.ai_written_prompts =
      tk::BooleanVar(in, settings_keys::flag(cfg, "ai_written_image_prompts"));
  form_.overlay_hero_title = tk::BooleanVar(in, settings_keys::flag(cfg, "overlay_hero_title"));
  form_.overlay_facet_item = tk::BooleanVar(in, settings_keys::flag(cfg, "overlay_facet_item"));
}

void SettingsTab::off_tk_thread(std::function<std::function<void()>()> work) {
  const tk::Poster poster = app_.root().poster();
  const std::weak_ptr<char> alive = alive_;
  const unsigned generation = form_generation_;
  workers_.start([this, poster, alive, generation, work = std::move(work)] {
    std::function<void()> done = work();
    poster.post([this, alive, generation, done = std::move(done)] {
      if (alive.expired() || generation != form_generation_) return;
      done();
    });
  });
}

// --- saving ------------------------------------------------------------------------------

std::vector<std::pair<std::string, Json>> SettingsTab::read_form() {
  const Form& f = form_;
  const config_manager::Config& cfg = app_.cfg();
  auto trimmed = [](const tk::Var& v) { return unicode::strip(v.text()); };

  // The numbers first: a field that cannot be read stops the save before
  // anything is written or asked.
  double temperature = 0;
  try {
    temperature = f.temperature.get();
  } catch (const tk::TkError&) {
    throw SettingsError("Temperature must be a number, such as 0.7; it reads '" +
                        f.temperature.text() + "'.");
  }
  if (!std::isfinite(temperature))
    throw SettingsError("Temperature must be a finite number, such as 0.7.");
  auto whole = [](const tk::IntVar& v, const std::string& field) {
    try {
      return v.get();
    } catch (const tk::TkError&) {
      throw SettingsError(field + " must be a whole number; it reads '" + v.text() + "'.");
    }
  };
  const long long max_tokens = whole(f.max_tokens, "Max tokens");
  const long long openai_max_tokens = whole(f.openai_max_tokens, "OpenAI max tokens");
  const long long serp_num = whole(f.serp_num, "Results to read");
  const long long webp_quality = whole(f.webp_quality, "WebP quality");
  // A window without the field saves the default port.
  const std::string port_text = f.flow_bridge_port ? trimmed(f.flow_bridge_port) : "";
  const std::optional<int> bridge_port = settings_keys::typed_port(port_text);
  if (!bridge_port)
    throw SettingsError("Flow bridge port must be a whole number from 1 to 65535 (blank for " +
                        std::to_string(config_manager::DEFAULT_BRIDGE_PORT) + "); it reads '" +
                        port_text + "'.");

  std::vector<std::pair<std::string, Json>> out;
  out.emplace_back("openai_api_key", trimmed(f.openai_key));
  out.emplace_back("openai_call_direct", f.openai_call_direct.get());
  out.emplace_back("openai_direct_api_key", trimmed(f.openai_direct_key));
  out.emplace_back("gemini_api_key", trimmed(f.gemini_key));
  out.emplace_back("anthropic_api_key", trimmed(f.anthropic_key));

  const std::string model = trimmed(f.openai_model);
  if (openai_models::is_section_header(model)) {
    tk::show_warning(
        app_.root(), "Not a model",
        std::string(openai_models::NOT_A_MODEL) + " Keeping the previous model setting.");
    f.openai_model.set(settings_keys::text(cfg, "openai_model"));
  } else {
    out.emplace_back("openai_model", openai_models::strip_hint(model));
  }

  out.emplace_back("style_prompt", unicode::strip(tk::text_content(f.style_box)));
  out.emplace_back("voice_preset", f.voice_preset.text());
  out.emplace_back("nuke_ai_words", f.nuke_ai_words.get());
  out.emplace_back("serp_enabled", f.serp_enabled.get());
  out.emplace_back("serp_provider", f.serp_provider.text());
  out.emplace_back("serper_api_key", trimmed(f.serper_key));
  out.emplace_back("scrapeowl_api_key", trimmed(f.scrapeowl_key));
  out.emplace_back("serp_num_results", serp_num);
  out.emplace_back("serp_fetch_headings", f.serp_headings.get());
  out.emplace_back("serp_use_premium_proxies", f.serp_premium.get());

  // The AI images panel.
  auto trimmed_or = [&](const tk::Var& v, std::string_view fallback) {
    std::string s = trimmed(v);
    return s.empty() ? std::string(fallback) : s;
  };
  auto value_of = [](const std::vector<std::pair<std::string, std::string>>& rev,
                     const std::string& label, std::string_view fallback) {
    for (const auto& [l, v] : rev)
      if (l == label) return v;
    return std::string(fallback);
  };
  out.emplace_back("generate_ai_images", f.generate_ai_images.get());
  out.emplace_back("ai_written_image_prompts", f.ai_written_prompts.get());
  out.emplace_back(
      "image_prompt_engine",
      value_of(prompt_engine_display_rev_, f.image_prompt_engine_display.text(), "same_as_writer"));
  out.emplace_back("image_prompt_gemini_model",
                   trimmed_or(f.image_prompt_gemini_model, "gemini-3-flash-preview"));
  out.emplace_back("image_prompt_openai_model",
                   trimmed_or(f.image_prompt_openai_model, "gpt-4o-mini"));
  out.emplace_back("overlay_hero_title", f.overlay_hero_title.get());
  out.emplace_back("overlay_facet_item", f.overlay_facet_item.get());
  out.emplace_back("watermark_domain", f.watermark_domain.get());
  out.emplace_back("watermark_text", trimmed(f.watermark_text));
  out.emplace_back("image_model", trimmed_or(f.image_model, cf_image_client::DEFAULT_MODEL));
  out.emplace_back("image_size", trimmed_or(f.image_size, cf_image_client::DEFAULT_IMAGE_SIZE));
  out.emplace_back("image_provider", value_of(image_provider_display_rev_,
                                              f.image_provider_display.text(), "cloudflare"));
  out.emplace_back("openai_image_model",
                   trimmed_or(f.openai_image_model, openai_image_client::DEFAULT_MODEL));
  const std::string quality = trimmed(f.openai_image_quality);
  out.emplace_back("openai_image_quality", openai_image_client::is_quality(quality)
                                               ? quality
                                               : std::string(openai_image_client::DEFAULT_QUALITY));
  out.emplace_back("flow_bridge_port", *bridge_port);
  out.emplace_back("image_steps", count_or(trimmed(f.image_steps), 0));
  out.emplace_back("image_count", std::min<long long>(count_or(trimmed(f.image_count), 0), 10));
  out.emplace_back("image_webp_enabled", f.webp_enabled.get());
  out.emplace_back("image_webp_quality", std::clamp<long long>(webp_quality, 50, 100));
  const auto [cf_url, cf_secret] = worker_values_to_save();
  out.emplace_back("cf_worker_url", cf_url);
  out.emplace_back("cf_worker_secret", cf_secret);
  Json extra = Json::array();
  for (const auto& row : cf_extra_rows_) {
    const std::string url = trimmed(row->url_var), secret = trimmed(row->secret_var);
    if (url.empty() || secret.empty()) continue;
    extra.push_back({{"label", trimmed(row->label_var)}, {"url", url}, {"secret", secret}});
  }
  out.emplace_back("cf_workers_extra", std::move(extra));
  out.emplace_back("image_style_hint", trimmed(f.image_style_hint));

  out.emplace_back("temperature", temperature);
  out.emplace_back("max_tokens", max_tokens);
  out.emplace_back("openai_max_tokens", openai_max_tokens);
  std::string code = std::string(languages::DEFAULT_LANG);
  for (const auto& [l, c] : lang_labels_)
    if (l == f.output_lang.text()) code = c;
  out.emplace_back("output_language", code);

  Json cw = cfg.get("custom_writer");
  if (!cw.is_object()) cw = Json::object();
  std::string prompt = unicode::strip(tk::text_content(f.cw_sysprompt));
  cw["system_prompt"] = prompt.empty() ? custom_writer::DEFAULT_SYSTEM_PROMPT : prompt;
  out.emplace_back("custom_writer", std::move(cw));
  return out;
}

std::pair<std::string, std::string> SettingsTab::worker_values_to_save() {
  const Form& f = form_;
  std::string url = unicode::strip(f.cf_worker_url.get());
  std::string secret = unicode::strip(f.cf_worker_secret.get());
  const bool url_kept = url == unicode::strip(loaded_cf_url_);
  const bool secret_kept = secret == unicode::strip(loaded_cf_secret_);
  if (!url_kept && !secret_kept) return {url, secret};
  // The set-up script writes these two keys into the file while the program
  // runs; a field the user has not touched takes what the script wrote.
  const std::optional<Json> on_disk =
      config_manager::read_saved_keys({"cf_worker_url", "cf_worker_secret"});
  if (!on_disk) return {url, secret};
  auto take = [&](bool kept, const char* key, std::string& value, const tk::StringVar& var) {
    if (!kept || !on_disk->contains(key) || !(*on_disk)[key].is_string()) return;
    const std::string written = unicode::strip((*on_disk)[key].get<std::string>());
    if (written == value) return;
    value = written;
    var.set(written);
  };
  take(url_kept, "cf_worker_url", url, f.cf_worker_url);
  take(secret_kept, "cf_worker_secret", secret, f.cf_worker_secret);
  return {url, secret};
}

void SettingsTab::save_settings() {
  tk::Interp& in = app_.root();
  config_manager::Config& cfg = app_.cfg();

  std::vector<std::pair<std::string, Json>> values;
  try {
    values = read_form();
  } catch (const SettingsError& e) {
    tk::show_error(in, "Invalid setting", std::string(e.what()) + " Nothing was saved.");
    return;
  }

  // Each key is replaced on its own, so jobs running meanwhile read either
  // the old or the new value of it; the old ones come back if the file
  // cannot be written.
  std::vector<std::pair<std::string, std::optional<Json>>> before;
  for (const auto& [key, value] : values) {
    before.emplace_back(key, cfg.contains(key) ? std::optional<Json>(cfg.get(key)) : std::nullopt);
    cfg.set(key, value);
  }
  try {
    config_manager::save_config(cfg);
  } catch (const std::exception& e) {
    for (const auto& [key, old] : before) {
      if (old) {
        cfg.set(key, *old);
      } else {
        cfg.erase(key);
      }
    }
    tk::show_error(
        in, "Settings not saved",
        "The settings could not be saved: " + std::string(e.what()) + " Nothing was changed.");
    return;
  }
  // What the Worker fields now hold is what Config and the file hold.
  loaded_cf_url_ = settings_keys::text(cfg, "cf_worker_url");
  loaded_cf_secret_ = settings_keys::text(cfg, "cf_worker_secret");

  openai_client::set_credentials(openai_client::credentials_of(cfg));

  try {
    app_.start_bridge(settings_keys::bridge_port(cfg));
  } catch (const std::exception& e) {
    tk::show_warning(
        in, "Flow bridge",
        "Settings were saved, but the Flow bridge couldn't start: " + std::string(e.what()));
    return;
  }
  tk::show_info(in, "Saved", "Settings saved.");
}

}  // namespace settings_tab
