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
#include "providers/custom_writer_provider.h"
#include "support/config_manager.h"
#include "support/openai_models.h"
#include "support/settings_value.h"
#include "support/unicode.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/list_tab.h"
#include "ui/ui_theme.h"
#include "writing/languages.h"

namespace settings_tab {
namespace {

constexpr const char* PANEL_BG = "#f4f6fb";
constexpr const char* NOTE_FG = "#6B7280";
constexpr const char* DEFAULT_MODEL = "gpt-4o-mini";
constexpr const char* DEFAULT_VOICE = "Custom (use my style prompt only)";

std::string header(std::string_view name) {
  return std::string(SECTION_HEADER_MARK) + " " + std::string(name) + " " +
         std::string(SECTION_HEADER_MARK);
}

// A stored value as a number by the settings rule (support/settings_value.h);
// the fallback when the key is absent.
double stored_double(const config_manager::Config& cfg, std::string_view key, double fallback) {
  const Json v = cfg.get(key);
  if (v.is_null()) return fallback;
  if (const auto d = settings_value::real(v)) return *d;
  throw SettingsError("The stored value of '" + std::string(key) + "' (" + v.dump() +
                      ") is not a number.");
}

long long stored_int(const config_manager::Config& cfg, std::string_view key, long long fallback) {
  const Json v = cfg.get(key);
  if (v.is_null()) return fallback;
  if (const auto n = settings_value::whole(v)) return *n;
  throw SettingsError("The stored value of '" + std::string(key) + "' (" + v.dump() +
                      ") is not a whole number.");
}

std::string stored_text(const config_manager::Config& cfg, std::string_view key,
                        std::string_view fallback = "") {
  const Json v = cfg.get(key);
  if (v.is_null()) return std::string(fallback);
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

std::string text_of(const tk::Widget& text_widget) {
  return text_widget.call({"get", "1.0", "end"});
}

void set_text(const tk::Widget& text_widget, const std::string& value) {
  text_widget.call({"delete", "1.0", "end"});
  text_widget.call({"insert", "1.0", value});
}

tk::Widget note(const tk::Widget& parent, const std::string& text) {
  return tk::make(parent, "ttk::label", {{"-text", text}, {"-foreground", NOTE_FG}});
}

// The text as a whole number of at least 0, else the fallback (also for a
// number too large to hold).
long long count_or(const std::string& text, long long fallback) {
  const auto n = settings_value::whole(text);
  return n && *n >= 0 ? *n : fallback;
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

}  // namespace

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

// --- AI models panel -----------------------------------------------------------------

void SettingsTab::build_models_panel(const tk::Widget& panel) {
  tk::Interp& in = panel.interp();
  const config_manager::Config& cfg = app_.cfg();
  Form& f = form_;
  const list_app::LabeledEntryOptions masked{.width = 64, .show = "*"};

  f.openai_key = tk::StringVar(in, stored_text(cfg, "openai_api_key"));
  app_.labeled_entry(panel, 0, "OpenAI API key:", f.openai_key, masked);
  app_.wrap_label(panel, 1,
                  "This is actually your OmniRoute dashboard key (all model calls route through "
                  "the local OmniRoute gateway) \u2014 NOT a real sk-... OpenAI key. Use \"Call "
                  "OpenAI directly\" below for a genuine one.",
                  {.columnspan = 3, .right_padding = 110});
  f.gemini_key = tk::StringVar(in, stored_text(cfg, "gemini_api_key"));
  app_.labeled_entry(panel, 2, "Gemini API key:", f.gemini_key, masked);
  f.anthropic_key = tk::StringVar(in, stored_text(cfg, "anthropic_api_key"));
  app_.labeled_entry(panel, 3, "Anthropic API key:", f.anthropic_key, masked);

  tk::make(panel, "ttk::label", {{"-text", "Model:"}})
      .grid({{"-row", 4}, {"-column", 0}, {"-sticky", "w"}, {"-padx", 8}, {"-pady", 5}});
  f.openai_model = tk::StringVar(in, stored_text(cfg, "openai_model", DEFAULT_MODEL));
  std::vector<tk::Arg> menu;
  for (std::string& m : model_menu()) menu.emplace_back(std::move(m));
  f.cmb_model = tk::make(panel, "ttk::combobox",
                         {{"-textvariable", f.openai_model},
                          {"-width", 82},
                          {"-values", tk::Arg::list(std::move(menu))}});
  f.cmb_model.grid({{"-row", 4},
                    {"-column", 1},
                    {"-columnspan", 2},
                    {"-sticky", "w"},
                    {"-padx", 8},
                    {"-pady", 5}});
  tk::make(panel, "ttk::button",
           {{"-text", "Fetch my models"},
            {"-command", std::function<void()>([this] { fetch_openai_models(); })}})
      .grid({{"-row", 5}, {"-column", 1}, {"-sticky", "w"}, {"-padx", 8}});
  note(panel,
       "Top = most capable/costly. Or type any model name. Cloudflare's free models need no key "
       "-- see AI images below.")
      .grid({{"-row", 6},
             {"-column", 1},
             {"-columnspan", 2},
             {"-sticky", "w"},
             {"-padx", 8},
             {"-pady", tk::Arg::pair(2, 0)}});

  auto row_frame = [&](int row, const tk::Arg& pady) {
    tk::Widget fr = tk::make(panel, "ttk::frame");
    fr.grid({{"-row", row},
             {"-column", 0},
             {"-columnspan", 3},
             {"-sticky", "w"},
             {"-padx", 8},
             {"-pady", pady}});
    return fr;
  };
  const auto left = [](const tk::Widget& w, const tk::Arg& padx = 0) {
    w.pack({{"-side", "left"}, {"-padx", padx}});
  };
  // A note beside a field wraps at the window's edge instead of running past it.
  const auto beside = [this](const tk::Widget& w) {
    app_.wrap_to_window(w);
    return w;
  };

  // Converted before any widget of the row exists, so a stored value that is
  // not a number stops the build here.
  f.temperature = tk::DoubleVar(in, stored_double(cfg, "temperature", 0.7));
  f.max_tokens = tk::IntVar(in, stored_int(cfg, "max_tokens", 4000));
  f.openai_max_tokens = tk::IntVar(in, stored_int(cfg, "openai_max_tokens", 0));

  const tk::Widget r7 = row_frame(7, tk::Arg::pair(6, 2));
  left(tk::make(r7, "ttk::label", {{"-text", "Temperature:"}}));
  left(spinbox(r7, f.temperature, 0.0, 2.0, 0.1, 6), tk::Arg::pair(6, 16));
  left(tk::make(r7, "ttk::label", {{"-text", "Max tokens:"}}));
  left(spinbox(r7, f.max_tokens, 256, 32000, 500, 8), tk::Arg::pair(6, 0));
  left(beside(note(r7, "(long list articles need room: ~150\u2013200 tokens/item)")),
       tk::Arg::pair(8, 0));

  const tk::Widget r8 = row_frame(8, tk::Arg::pair(2, 2));
  left(tk::make(r8, "ttk::label", {{"-text", "OpenAI max tokens (reasoning models):"}}));
  left(spinbox(r8, f.openai_max_tokens, 0, 128000, 1000, 8), tk::Arg::pair(6, 0));
  left(beside(note(r8,
                   "(0 = use Max tokens above. Raise this if o-series/gpt-5.x models return empty "
                   "text -- their reasoning tokens count against this budget too.)")),
       tk::Arg::pair(8, 0));

  lang_labels_ = language_labels();
  std::string code;
  if (const Json v = cfg.get("output_language"); v.is_string()) code = v.get<std::string>();
  if (code.empty()) code = std::string(languages::DEFAULT_LANG);
  std::string label = "English (en)";
  for (const auto& [l, c] : lang_labels_)
    if (c == code) {
      label = l;
      break;
    }
  f.output_lang = tk::StringVar(in, label);
  std::vector<tk::Arg> labels;
  for (const auto& [l, c] : lang_labels_) labels.emplace_back(l);
  const tk::Widget r9 = row_frame(9, tk::Arg::pair(2, 2));
  left(tk::make(r9, "ttk::label", {{"-text", "Output language:"}}));
  left(tk::make(r9, "ttk::combobox",
                {{"-textvariable", f.output_lang},
                 {"-state", "readonly"},
                 {"-width", 28},
                 {"-values", tk::Arg::list(std::move(labels))}}),
       tk::Arg::pair(6, 0));
  left(beside(note(r9, "(a site can override this in its own settings)")), tk::Arg::pair(8, 0));

  const tk::Widget r10 = row_frame(10, tk::Arg::pair(2, 6));
  left(tk::make(r10, "ttk::button",
                {{"-text", "Check Gemini quota"},
                 {"-command", std::function<void()>([this] { check_gemini_quota(); })}}));
  f.quota_lbl = tk::make(r10, "ttk::label", {{"-text", ""}, {"-foreground", "#2563EB"}});
  left(f.quota_lbl, tk::Arg::pair(8, 0));

  tk::make(panel, "ttk::label",
           {{"-text", "Custom Writer system prompt (blank = built-in default):"}})
      .grid({{"-row", 11},
             {"-column", 0},
             {"-columnspan", 3},
             {"-sticky", "w"},
             {"-padx", 8},
             {"-pady", tk::Arg::pair(6, 0)}});
  const tk::Widget box = tk::make(panel, "ttk::frame");
  box.grid({{"-row", 12},
            {"-column", 0},
            {"-columnspan", 3},
            {"-sticky", "ew"},
            {"-padx", 8},
            {"-pady", tk::Arg::pair(2, 8)}});
  f.cw_sysprompt = tk::make(box, "text", {{"-height", 6}, {"-wrap", "word"}});
  const tk::Widget bar = tk::make(
      box, "ttk::scrollbar",
      {{"-orient", "vertical"}, {"-command", tk::Arg::list({f.cw_sysprompt.path(), "yview"})}});
  f.cw_sysprompt.configure({{"-yscrollcommand", tk::Arg::list({bar.path(), "set"})}});
  bar.pack({{"-side", "right"}, {"-fill", "y"}});
  f.cw_sysprompt.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  ui_theme::isolate_scroll(f.cw_sysprompt);
  const Json cw = cfg.get("custom_writer");
  std::string prompt = custom_writer::DEFAULT_SYSTEM_PROMPT;
  if (cw.is_object() && cw.contains("system_prompt")) {
    const Json& sp = cw["system_prompt"];
    prompt = sp.is_string() ? sp.get<std::string>() : (sp.is_null() ? "" : sp.dump());
  }
  set_text(f.cw_sysprompt, prompt);

  f.openai_call_direct = tk::BooleanVar(in, json_io::truthy(cfg.get("openai_call_direct", false)));
  const tk::Widget r13 = row_frame(13, tk::Arg::pair(10, 0));
  left(tk::make(r13, "ttk::checkbutton",
                {{"-text",
                  "Call OpenAI directly with a real API key (bypasses the OmniRoute gateway "
                  "above)"},
                 {"-variable", f.openai_call_direct}}));
  tk::make(panel, "ttk::label",
           {{"-text",
             "  On: the \"Model:\" field above must be a real OpenAI model id (e.g. gpt-5.1) "
             "\u2014 OmniRoute \"provider/model\" strings won't work here. Off (default): "
             "unchanged, everything still goes through OmniRoute as before."},
            {"-foreground", NOTE_FG},
            {"-wraplength", 760},
            {"-justify", "left"}})
      .grid({{"-row", 14},
             {"-column", 0},
             {"-columnspan", 3},
             {"-sticky", "w"},
             {"-padx", 8},
             {"-pady", tk::Arg::pair(0, 2)}});
  f.openai_direct_key = tk::StringVar(in, stored_text(cfg, "openai_direct_api_key"));
  app_.labeled_entry(panel, 15, "Direct OpenAI API key:", f.openai_direct_key, masked);
}

// --- research panel ---------------------------------------------------------------------

void SettingsTab::build_research_panel(const tk::Widget& panel) {
  tk::Interp& in = panel.interp();
  const config_manager::Config& cfg = app_.cfg();
  Form& f = form_;
  f.serp_enabled = tk::BooleanVar(in, json_io::truthy(cfg.get("serp_enabled", false)));
  f.serp_provider = tk::StringVar(in, stored_text(cfg, "serp_provider", "serper"));
  f.serper_key = tk::StringVar(in, stored_text(cfg, "serper_api_key"));
  f.scrapeowl_key = tk::StringVar(in, stored_text(cfg, "scrapeowl_api_key"));
  f.serp_num = tk::IntVar(in, stored_int(cfg, "serp_num_results", 10));
  f.serp_headings = tk::BooleanVar(in, json_io::truthy(cfg.get("serp_fetch_headings", false)));
  f.serp_premium = tk::BooleanVar(in, json_io::truthy(cfg.get("serp_use_premium_proxies", true)));

  tk::make(panel, "ttk::checkbutton",
           {{"-text",
             "Research the SERP before writing (adds cost; results cached per keyword for a "
             "week)"},
            {"-variable", f.serp_enabled}})
      .grid({{"-row", 0},
             {"-column", 0},
             {"-columnspan", 2},
             {"-sticky", "w"},
             {"-padx", 8},
             {"-pady", tk::Arg::pair(6, 2)}});
  const tk::Widget prow = tk::make(panel, "ttk::frame");
  prow.grid({{"-row", 1},
             {"-column", 0},
             {"-columnspan", 2},
             {"-sticky", "w"},
             {"-padx", 8},
             {"-pady", 2}});
  tk::make(prow, "ttk::label", {{"-text", "Provider:"}}).pack({{"-side", "left"}});
  tk::make(
      prow, "ttk::radiobutton",
      {{"-text", "Serper.dev (recommended)"}, {"-variable", f.serp_provider}, {"-value", "serper"}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 10)}});
  tk::make(prow, "ttk::radiobutton",
           {{"-text", "ScrapeOwl (scrapes Google directly)"},
            {"-variable", f.serp_provider},
            {"-value", "scrapeowl"}})
      .pack({{"-side", "left"}});
  app_.labeled_entry(panel, 2, "Serper.dev API key:", f.serper_key, {.show = "*"});
  app_.labeled_entry(panel, 3, "ScrapeOwl API key:", f.scrapeowl_key, {.show = "*"});
  const tk::Widget orow = tk::make(panel, "ttk::frame");
  orow.grid({{"-row", 4},
             {"-column", 0},
             {"-columnspan", 2},
             {"-sticky", "w"},
             {"-padx", 8},
             {"-pady", tk::Arg::pair(2, 8)}});
  tk::make(orow, "ttk::label", {{"-text", "Results to read:"}}).pack({{"-side", "left"}});
  spinbox(orow, f.serp_num, 5, 20, 5, 5).pack({{"-side", "left"}, {"-padx", tk::Arg::pair(4, 16)}});
  tk::make(orow, "ttk::checkbutton",
           {{"-text",
             "Also read competitor page headings (1 extra fetch per page \u2014 the real "
             "subtopic signal)"},
            {"-variable", f.serp_headings}})
      .pack({{"-side", "left"}});
  tk::make(orow, "ttk::checkbutton", {{"-text", "Premium proxies"}, {"-variable", f.serp_premium}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(12, 0)}});
  app_.wrap_label(panel, 5,
                  "Serper.dev returns structured JSON including People Also Ask and related "
                  "searches in one call. ScrapeOwl scrapes google.com directly: it reuses a key "
                  "you may already have, but Google fights scrapers, so expect CAPTCHAs and "
                  "occasional selector breakage when Google changes its markup.",
                  {.grid = {{"-pady", tk::Arg::pair(0, 8)}}});
}

void SettingsTab::install_research_readers() {
  // The Varnisk research step reads the research settings as the form shows
  // them now, saved or not, on the Tk thread.
  const std::weak_ptr<char> alive = alive_;
  app_.list().set_research_settings({
      .enabled = [this, alive] { return !alive.expired() && form_.serp_enabled.get(); },
      .read =
          [this, alive] {
            if (alive.expired()) throw SettingsError("The Settings screen is gone.");
            const Form& f = form_;
            return list_tab::ResearchSettings{.provider = f.serp_provider.text(),
                                              .serper_key = f.serper_key.text(),
                                              .scrapeowl_key = f.scrapeowl_key.text(),
                                              .num_results = f.serp_num.text(),
                                              .fetch_headings = f.serp_headings.get(),
                                              .use_premium_proxies = f.serp_premium.get()};
          },
  });
}

// --- hidden style fields ---------------------------------------------------------------

void SettingsTab::build_style_fields() {
  tk::Interp& in = app_.root();
  const config_manager::Config& cfg = app_.cfg();
  // Never placed: the style text travels from the settings file to the
  // Varnisk style prompt and back without a widget on the page.
  form_.style_box = tk::make(in.root_window(), "text");
  set_text(form_.style_box, stored_text(cfg, "style_prompt"));
  form_.voice_preset = tk::StringVar(in, stored_text(cfg, "voice_preset", DEFAULT_VOICE));
  form_.nuke_ai_words = tk::BooleanVar(in, json_io::truthy(cfg.get("nuke_ai_words", false)));

  // The image settings that the Varnisk Images panel shows as well.
  form_.generate_ai_images =
      tk::BooleanVar(in, json_io::truthy(cfg.get("generate_ai_images", false)));
  form_.image_count = tk::StringVar(in, stored_text(cfg, "image_count", "0"));
  form_.ai_written_prompts =
      tk::BooleanVar(in, json_io::truthy(cfg.get("ai_written_image_prompts", true)));
  form_.overlay_hero_title =
      tk::BooleanVar(in, json_io::truthy(cfg.get("overlay_hero_title", false)));
  form_.overlay_facet_item =
      tk::BooleanVar(in, json_io::truthy(cfg.get("overlay_facet_item", false)));
}

// --- WordPress sites panel -------------------------------------------------------------

namespace {
constexpr const char* NO_CATEGORY = "(none)";
constexpr const char* GLOBAL_LANGUAGE = "(use global default)";

std::vector<tk::Arg> args_of(const std::vector<std::string>& items) {
  std::vector<tk::Arg> out;
  for (const std::string& i : items) out.emplace_back(i);
  return out;
}

// A profile field as text: a number shows its digits, absent is empty.
std::string field_text(const Json& profile, std::string_view key, std::string_view fallback = "") {
  if (!profile.is_object()) return std::string(fallback);
  const auto it = profile.find(key);
  if (it == profile.end() || it->is_null()) return std::string(fallback);
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}
}  // namespace

void SettingsTab::build_sites_panel(const tk::Widget& panel) {
  tk::Interp& in = panel.interp();
  Form& f = form_;
  // A stored choice that names no saved site (one deleted by hand, or by an
  // older version that kept the name) is no choice.
  std::string stored_site = stored_text(app_.cfg(), "active_site");
  {
    const std::vector<std::string> saved = site_names();
    if (std::find(saved.begin(), saved.end(), stored_site) == saved.end()) stored_site.clear();
  }
  var_active_site_ = tk::StringVar(in, stored_site);
  var_form_site_ = tk::StringVar(in, stored_site);
  // A site chosen in any picker (the Custom Writer's, Varnisk's) is the one
  // the site form shows, so "Delete site" acts on what the form shows.
  var_active_site_.on_write([this] {
    if (loading_site_) return;
    const std::string name = var_active_site_.get();
    if (name.empty() || name == var_form_site_.get()) return;
    const std::vector<std::string> saved = site_names();
    if (std::find(saved.begin(), saved.end(), name) == saved.end()) return;
    load_site_into_form(name);
  });

  const tk::Widget picker = tk::make(panel, "ttk::frame");
  picker.grid({{"-row", 0},
               {"-column", 0},
               {"-columnspan", 2},
               {"-sticky", "w"},
               {"-padx", 8},
               {"-pady", tk::Arg::pair(6, 4)}});
  tk::make(picker, "ttk::label", {{"-text", "Saved site:"}}).pack({{"-side", "left"}});
  f.site_combo =
      tk::make(picker, "ttk::combobox",
               {{"-textvariable", var_form_site_}, {"-state", "readonly"}, {"-width", 30}});
  f.site_combo.pack({{"-side", "left"}, {"-padx", 6}});
  f.site_combo.configure({{"-values", tk::Arg::list(args_of(site_names()))}});
  f.site_combo.bind("<<ComboboxSelected>>",
                    tk::handler([this](const tk::Event&) { on_site_selected(); }));
  f.btn_new_site = tk::make(
      picker, "ttk::button",
      {{"-text", "New site"}, {"-command", std::function<void()>([this] { new_site(); })}});
  f.btn_new_site.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 6)}});
  f.btn_delete_site = tk::make(
      picker, "ttk::button",
      {{"-text", "Delete site"}, {"-command", std::function<void()>([this] { delete_site(); })}});
  f.btn_delete_site.pack({{"-side", "left"}});

  const tk::Widget form = tk::make(panel, "ttk::frame");
  form.grid({{"-row", 1}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "ew"}});
  in.call({"grid", "columnconfigure", form.path(), 1, "-weight", 1});
  f.site_name = tk::StringVar(in);
  f.wp_site_url = tk::StringVar(in);
  f.wp_username = tk::StringVar(in);
  f.wp_app_password = tk::StringVar(in);
  f.wp_status = tk::StringVar(in, "draft");
  f.wp_category_id = tk::StringVar(in);
  f.wp_category_display = tk::StringVar(in);
  app_.labeled_entry(form, 0, "Site name (label):", f.site_name, {.width = 30});
  app_.labeled_entry(form, 1, "Site URL:", f.wp_site_url, {.width = 48});
  app_.labeled_entry(form, 2, "WP username:", f.wp_username, {.width = 30});
  app_.labeled_entry(form, 3, "Application password:", f.wp_app_password,
                     {.width = 48, .show = "*"});

  const tk::Opts cell{{"-sticky", "w"}, {"-padx", 8}, {"-pady", 5}};
  auto place = [&](const tk::Widget& w, int row, int column) {
    tk::Opts g{{"-row", row}, {"-column", column}};
    g.insert(g.end(), cell.begin(), cell.end());
    w.grid(g);
  };
  place(tk::make(form, "ttk::label", {{"-text", "Publish as:"}}), 4, 0);
  place(tk::make(form, "ttk::combobox",
                 {{"-textvariable", f.wp_status},
                  {"-state", "readonly"},
                  {"-width", 12},
                  {"-values", tk::Arg::list({"draft", "publish", "pending"})}}),
        4, 1);

  place(tk::make(form, "ttk::label", {{"-text", "Category:"}}), 5, 0);
  const tk::Widget cat = tk::make(form, "ttk::frame");
  place(cat, 5, 1);
  f.combo_wp_category = tk::make(cat, "ttk::combobox",
                                 {{"-textvariable", f.wp_category_display},
                                  {"-state", "readonly"},
                                  {"-width", 32},
                                  {"-values", tk::Arg::list({NO_CATEGORY})}});
  f.combo_wp_category.pack({{"-side", "left"}});
  f.combo_wp_category.bind("<<ComboboxSelected>>",
                           tk::handler([this](const tk::Event&) { on_category_selected(); }));
  f.btn_load_categories =
      tk::make(cat, "ttk::button",
               {{"-text", "Load categories"},
                {"-command", std::function<void()>([this] { load_wp_categories(); })}});
  f.btn_load_categories.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(8, 0)}});

  site_lang_labels_ = {{GLOBAL_LANGUAGE, ""}};
  for (auto& l : language_labels()) site_lang_labels_.push_back(std::move(l));
  f.site_language = tk::StringVar(in, GLOBAL_LANGUAGE);
  std::vector<std::string> labels;
  for (const auto& [l, c] : site_lang_labels_) labels.push_back(l);
  place(tk::make(form, "ttk::label", {{"-text", "Language:"}}), 6, 0);
  const tk::Widget lang = tk::make(form, "ttk::frame");
  place(lang, 6, 1);
  tk::make(lang, "ttk::combobox",
           {{"-textvariable", f.site_language},
            {"-state", "readonly"},
            {"-width", 28},
            {"-values", tk::Arg::list(args_of(labels))}})
      .pack({{"-side", "left"}});
  const tk::Widget lang_note = note(lang, "(overrides the global Output language for this site)");
  app_.wrap_to_window(lang_note);
  lang_note.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(8, 0)}});

  const tk::Widget buttons = tk::make(form, "ttk::frame");
  buttons.grid({{"-row", 7},
                {"-column", 0},
                {"-columnspan", 2},
                {"-sticky", "w"},
                {"-padx", 8},
                {"-pady", 8}});
  f.btn_test_wp = tk::make(buttons, "ttk::button",
                           {{"-text", "Test WordPress Connection"},
                            {"-command", std::function<void()>([this] { test_wp(); })}});
  f.btn_test_wp.pack({{"-side", "left"}});
  f.btn_save_site = tk::make(
      buttons, "ttk::button",
      {{"-text", "Save site"}, {"-command", std::function<void()>([this] { save_site(); })}});
  f.btn_save_site.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(8, 0)}});

  if (!var_active_site_.get().empty()) load_site_into_form(var_active_site_.get());
}

std::vector<std::string> SettingsTab::site_names() const {
  std::vector<std::string> names;
  const Json sites = app_.cfg().get("sites");
  if (sites.is_object())
    for (const auto& [name, profile] : sites.items()) names.push_back(name);
  return names;
}

void SettingsTab::add_site_picker(const tk::Widget& combo) {
  if (!combo) return;
  site_pickers_.push_back(combo);
  combo.configure({{"-values", tk::Arg::list(args_of(site_names()))}});
}

void SettingsTab::refresh_site_pickers() {
  const tk::Arg names = tk::Arg::list(args_of(site_names()));
  form_.site_combo.configure({{"-values", names}});
  const tk::Widget& list_combo = app_.list().site_combo();
  if (list_combo && list_combo.exists()) list_combo.configure({{"-values", names}});
  std::erase_if(site_pickers_, [](const tk::Widget& w) { return !w.exists(); });
  for (const tk::Widget& w : site_pickers_) w.configure({{"-values", names}});
}

void SettingsTab::load_site_into_form(const std::string& name) {
  const Json sites = app_.cfg().get("sites");
  if (!sites.is_object() || !sites.contains(name)) return;
  const Json profile = sites[name];
  if (!profile.is_object() || profile.empty()) return;
  const Form& f = form_;
  ++form_generation_;
  loading_site_ = true;
  try {
    var_form_site_.set(name);
    f.site_name.set(name);
    f.wp_site_url.set(field_text(profile, "wp_site_url"));
    f.wp_username.set(field_text(profile, "wp_username"));
    f.wp_app_password.set(field_text(profile, "wp_app_password"));
    f.wp_status.set(field_text(profile, "wp_status", "draft"));
    const std::string category = field_text(profile, "wp_category_id");
    f.wp_category_id.set(category);
    sync_category_dropdown_to_saved_id(category);
    const Json lang = profile.value("language", Json());
    const std::string code = lang.is_string() ? lang.get<std::string>() : "";
    std::string label = GLOBAL_LANGUAGE;
    if (!code.empty())
      for (const auto& [l, c] : site_lang_labels_)
        if (c == code) {
          label = l;
          break;
        }
    f.site_language.set(label);
  } catch (...) {
    loading_site_ = false;
    throw;
  }
  loading_site_ = false;
  app_.list().refresh_corpus_count();
}

void SettingsTab::on_site_selected() {
  if (loading_site_) return;
  const std::string name = var_form_site_.get();
  if (name.empty()) return;
  load_site_into_form(name);
  var_active_site_.set(name);
}

void SettingsTab::new_site() {
  const Form& f = form_;
  ++form_generation_;
  loading_site_ = true;
  f.site_name.set("");
  f.wp_site_url.set("");
  f.wp_username.set("");
  f.wp_app_password.set("");
  f.wp_status.set("draft");
  f.wp_category_id.set("");
  wp_category_map_.clear();
  f.combo_wp_category.configure({{"-values", tk::Arg::list({NO_CATEGORY})}});
  f.wp_category_display.set(NO_CATEGORY);
  loading_site_ = false;
  // Only the form's picker: the other screens keep publishing to their site.
  var_form_site_.set("");
}

void SettingsTab::sync_category_dropdown_to_saved_id(const std::string& saved) {
  const std::string id = unicode::strip(saved);
  const Form& f = form_;
  if (id.empty()) {
    f.wp_category_display.set(NO_CATEGORY);
    return;
  }
  for (const auto& [label, cid] : wp_category_map_)
    if (cid == id) {
      f.wp_category_display.set(label);
      return;
    }
  const std::string placeholder = "(saved id " + id + " \u2014 click Load categories to see name)";
  std::vector<std::string> values =
      f.combo_wp_category.interp().split_list(f.combo_wp_category.cget("-values"));
  if (std::find(values.begin(), values.end(), placeholder) == values.end()) {
    values.push_back(placeholder);
    f.combo_wp_category.configure({{"-values", tk::Arg::list(args_of(values))}});
  }
  wp_category_map_.emplace_back(placeholder, id);
  f.wp_category_display.set(placeholder);
  ui_theme::fit_menu_width(f.combo_wp_category);
}

void SettingsTab::on_category_selected() {
  const std::string shown = form_.wp_category_display.get();
  std::string id;
  for (const auto& [label, cid] : wp_category_map_)
    if (label == shown) {
      id = cid;
      break;
    }
  form_.wp_category_id.set(id);
}

Json SettingsTab::form_to_site_dict() const {
  const Form& f = form_;
  std::string code;
  for (const auto& [l, c] : site_lang_labels_)
    if (l == f.site_language.get()) {
      code = c;
      break;
    }
  Json site = Json::object();
  site["wp_site_url"] = unicode::strip(f.wp_site_url.get());
  site["wp_username"] = unicode::strip(f.wp_username.get());
  site["wp_app_password"] = unicode::strip(f.wp_app_password.get());
  site["wp_status"] = f.wp_status.get();
  site["wp_category_id"] = unicode::strip(f.wp_category_id.get());
  site["language"] = code;
  return site;
}

void SettingsTab::off_tk_thread(std::function<std::function<void()>()> work) {
  const tk::Poster poster = app_.root().poster();
  const std::weak_ptr<char> alive = alive_;
  const unsigned generation = form_generation_;
  list_app::DaemonThread::start([this, poster, alive, generation, work = std::move(work)] {
    std::function<void()> done = work();
    poster.post([this, alive, generation, done = std::move(done)] {
      if (alive.expired() || generation != form_generation_) return;
      done();
    });
  });
}

void SettingsTab::fetch_openai_models() {
  const std::string key = unicode::strip(form_.openai_key.get());
  const openai_models::FetchOptions options = model_fetch_options;
  const tk::Poster poster = app_.root().poster();
  const std::weak_ptr<char> alive = alive_;
  // The menu is the screen's, not the site form's: the answer is applied
  // whichever profile the form shows by then.
  list_app::DaemonThread::start([this, key, options, poster, alive] {
    std::function<void()> done;
    try {
      std::vector<std::string> ids = openai_models::fetch_models(key, options);
      done = [this, ids = std::move(ids)] {
        std::vector<std::string> menu = ids;
        for (std::string_view m : FETCHED_MENU_GEMINI_MODELS) menu.emplace_back(m);
        form_.cmb_model.configure({{"-values", tk::Arg::list(args_of(menu))}});
        tk::show_info(
            app_.root(), "Models updated",
            "Found " + std::to_string(ids.size()) + " chat models available to this key.");
      };
    } catch (const std::exception& e) {
      done = [this, message = std::string(e.what())] {
        tk::show_warning(app_.root(), "Could not fetch models", message);
      };
    }
    poster.post([alive, done = std::move(done)] {
      if (!alive.expired()) done();
    });
  });
}

void SettingsTab::check_gemini_quota() {
  std::string model = openai_models::strip_hint(form_.openai_model.get());
  if (model.empty()) model = app_.cfg().get_string("openai_model");
  if (model.empty()) model = "gemini-3-flash-preview";
  // Only Gemini models have a daily request cap here; a count for any other
  // model would read as if it had one.
  if (custom_writer::provider_for_model(model) != "gemini") {
    form_.quota_lbl.configure(
        {{"-text", "The daily quota applies to Gemini models only (" + model + " is not one)."}});
    return;
  }
  const Json cfg = app_.cfg().snapshot();
  const tk::Poster poster = app_.root().poster();
  const std::weak_ptr<char> alive = alive_;
  list_app::DaemonThread::start([this, model, cfg, poster, alive] {
    std::function<void()> done;
    try {
      const custom_writer::Provider provider(cfg,
                                             custom_writer_tab::data_dir() / "gemini_quota.json");
      const custom_writer::QuotaStatus q = provider.gemini_quota(model);
      const std::string text = std::to_string(q.used) + "/" + std::to_string(q.limit) +
                               " used today \u00b7 " + std::to_string(q.remaining) + " left (" +
                               model + ")";
      done = [this, text] { form_.quota_lbl.configure({{"-text", text}}); };
    } catch (const std::exception& e) {
      done = [this, message = std::string(e.what())] {
        tk::show_warning(app_.root(), "Quota check failed", message);
      };
    }
    poster.post([alive, done = std::move(done)] {
      if (!alive.expired()) done();
    });
  });
}

void SettingsTab::test_wp() {
  const Json site = form_to_site_dict();
  const std::string url = site["wp_site_url"], user = site["wp_username"],
                    password = site["wp_app_password"];
  // The test can take as long as the client's time-outs: the button says so
  // and takes no second press meanwhile.
  const tk::Widget button = form_.btn_test_wp;
  const std::string label = button.cget("-text");
  button.configure({{"-state", "disabled"}, {"-text", "Testing\u2026"}});
  const tk::Poster poster = app_.root().poster();
  const std::weak_ptr<char> alive = alive_;
  const unsigned generation = form_generation_;
  list_app::DaemonThread::start([this, url, user, password, button, label, poster, alive,
                                 generation] {
    std::function<void()> done;
    try {
      wp_client::test_connection(url, user, password);
      done = [this] {
        tk::show_info(app_.root(), "Success",
                      "WordPress connection works! Loading categories\u2026");
        load_wp_categories();
      };
    } catch (const std::exception& e) {
      done = [this, message = std::string(e.what())] {
        tk::show_error(app_.root(), "Connection failed", message);
      };
    }
    poster.post([this, alive, generation, button, label, done = std::move(done)] {
      if (alive.expired()) return;
      if (button.exists()) button.configure({{"-state", "normal"}, {"-text", label}});
      // An answer for a profile the form no longer shows is dropped.
      if (generation == form_generation_) done();
    });
  });
}

void SettingsTab::load_wp_categories() {
  const Form& f = form_;
  const std::string url = unicode::strip(f.wp_site_url.get());
  const std::string user = unicode::strip(f.wp_username.get());
  const std::string password = unicode::strip(f.wp_app_password.get());
  if (url.empty() || user.empty() || password.empty()) {
    tk::show_warning(app_.root(), "Missing details",
                     "Enter the Site URL, WP Username, and Application Password first.");
    return;
  }
  const std::string remembered = unicode::strip(f.wp_category_id.get());
  f.wp_category_display.set("Loading\u2026");
  off_tk_thread([this, url, user, password, remembered]() -> std::function<void()> {
    try {
      auto cats = wp_client::get_categories(url, user, password);
      return [this, cats = std::move(cats), remembered] { categories_loaded(cats, remembered); };
    } catch (const std::exception& e) {
      return [this, message = std::string(e.what())] {
        form_.wp_category_display.set(NO_CATEGORY);
        tk::show_error(app_.root(), "Couldn't load categories", message);
      };
    }
  });
}

void SettingsTab::categories_loaded(const std::vector<wp_client::Category>& cats,
                                    const std::string& remembered_id) {
  const Form& f = form_;
  if (cats.empty()) {
    f.wp_category_display.set(NO_CATEGORY);
    tk::show_info(app_.root(), "No categories", "No categories were returned for this site.");
    return;
  }
  wp_category_map_ = {{NO_CATEGORY, ""}};
  std::vector<std::string> labels{NO_CATEGORY};
  for (const wp_client::Category& c : cats) {
    const std::string label =
        c.name + " (id " + std::to_string(c.id) + ", " + std::to_string(c.count) + " posts)";
    wp_category_map_.emplace_back(label, std::to_string(c.id));
    labels.push_back(label);
  }
  f.combo_wp_category.configure({{"-values", tk::Arg::list(args_of(labels))}});
  ui_theme::fit_menu_width(f.combo_wp_category);
  sync_category_dropdown_to_saved_id(remembered_id);
}

namespace {
// Puts back sites and active_site as they were before a failed write.
struct SiteRollback {
  config_manager::Config& cfg;
  Json sites = cfg.get("sites");
  Json active = cfg.get("active_site");
  void restore() const {
    for (const auto& [key, value] :
         {std::pair<const char*, const Json*>{"sites", &sites}, {"active_site", &active}}) {
      if (value->is_null()) {
        cfg.erase(key);
      } else {
        cfg.set(key, *value);
      }
    }
  }
};
}  // namespace

void SettingsTab::save_site() {
  tk::Interp& in = app_.root();
  config_manager::Config& cfg = app_.cfg();
  const std::string name = unicode::strip(form_.site_name.get());
  if (name.empty()) {
    tk::show_warning(in, "Name required", "Give this site a name before saving.");
    return;
  }
  const std::string url = unicode::strip(form_.wp_site_url.get());
  if (url.empty()) {
    tk::show_warning(in, "URL required", "Enter the site URL before saving.");
    return;
  }
  Json sites = cfg.get("sites");
  if (!sites.is_object()) sites = Json::object();
  const Json former = sites.contains(name) ? sites[name] : Json();
  if (former.is_object() && former.contains("wp_site_url")) {
    const std::string stored = field_text(former, "wp_site_url");
    if (stored != url && !tk::ask_yes_no(in, "Overwrite site?",
                                         "A saved site called '" + name + "' already points at\n" +
                                             stored + "\n\nReplace it?"))
      return;
  }
  Json profile = form_to_site_dict();
  // The rich-HTML probe result still holds for the same address and user.
  if (former.is_object() && !former.empty() &&
      field_text(former, "wp_site_url") == profile["wp_site_url"].get<std::string>() &&
      field_text(former, "wp_username") == profile["wp_username"].get<std::string>()) {
    for (const char* key : {"wp_unfiltered_html", "wp_unfiltered_html_checked_at"})
      if (former.contains(key)) profile[key] = former[key];
  }
  sites[name] = std::move(profile);

  const SiteRollback rollback{cfg};
  cfg.set("sites", sites);
  cfg.set("active_site", name);
  try {
    config_manager::save_config(cfg);
  } catch (const std::exception& e) {
    rollback.restore();
    tk::show_error(
        in, "Site not saved",
        "The site '" + name + "' could not be saved: " + e.what() + " Nothing was changed.");
    return;
  }
  refresh_site_pickers();
  var_form_site_.set(name);
  var_active_site_.set(name);
  app_.list().refresh_corpus_count();
  tk::show_info(in, "Saved", "Site '" + name + "' saved.");
}

void SettingsTab::delete_site() {
  tk::Interp& in = app_.root();
  config_manager::Config& cfg = app_.cfg();
  // The site the form shows, which its picker names.
  const std::string name = var_form_site_.get();
  Json sites = cfg.get("sites");
  if (name.empty() || !sites.is_object() || !sites.contains(name)) return;
  if (!tk::ask_yes_no(in, "Delete site", "Delete the saved site '" + name + "'?")) return;
  sites.erase(name);
  // The choice goes with the site, in memory and in the file: the first site
  // left takes its place, or none.
  std::string active = var_active_site_.get();
  if (active == name || !sites.contains(active))
    active = sites.empty() ? std::string() : sites.begin().key();
  const SiteRollback rollback{cfg};
  cfg.set("sites", sites);
  if (active.empty()) {
    cfg.erase("active_site");
  } else {
    cfg.set("active_site", active);
  }
  try {
    config_manager::save_config(cfg);
  } catch (const std::exception& e) {
    rollback.restore();
    tk::show_error(
        in, "Site not deleted",
        "The site '" + name + "' could not be deleted: " + e.what() + " Nothing was changed.");
    return;
  }
  refresh_site_pickers();
  // The form follows the new choice, as choosing it in a picker does; with no
  // site left it is blank.
  if (active.empty()) {
    new_site();
  } else {
    load_site_into_form(active);
  }
  var_active_site_.set(active);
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

  std::vector<std::pair<std::string, Json>> out;
  out.emplace_back("openai_api_key", trimmed(f.openai_key));
  out.emplace_back("openai_call_direct", f.openai_call_direct.get());
  out.emplace_back("openai_direct_api_key", trimmed(f.openai_direct_key));
  out.emplace_back("gemini_api_key", trimmed(f.gemini_key));
  out.emplace_back("anthropic_api_key", trimmed(f.anthropic_key));

  const std::string model = trimmed(f.openai_model);
  if (model.rfind(SECTION_HEADER_MARK, 0) == 0) {
    tk::show_warning(app_.root(), "Not a model",
                     "That's a section header, not a model -- pick an actual model from the list "
                     "(e.g. one just above or below it). Keeping the previous model setting.");
    f.openai_model.set(cfg.get_string("openai_model", DEFAULT_MODEL));
  } else {
    out.emplace_back("openai_model", openai_models::strip_hint(model));
  }

  out.emplace_back("style_prompt", unicode::strip(text_of(f.style_box)));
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
  out.emplace_back("flow_bridge_port",
                   count_or(f.flow_bridge_port ? trimmed(f.flow_bridge_port) : "", 8765));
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
  std::string prompt = unicode::strip(text_of(f.cw_sysprompt));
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
  loaded_cf_url_ = cfg.get_string("cf_worker_url");
  loaded_cf_secret_ = cfg.get_string("cf_worker_secret");

  openai_client::set_credentials(openai_client::Credentials{
      .gemini_api_key = cfg.get_string("gemini_api_key"),
      .anthropic_api_key = cfg.get_string("anthropic_api_key"),
      .cf_worker_url = cfg.get_string("cf_worker_url"),
      .cf_worker_secret = cfg.get_string("cf_worker_secret"),
      .openai_max_tokens_floor = cfg.get_int("openai_max_tokens", 0),
      .openai_call_direct = cfg.get_bool("openai_call_direct", false),
      .openai_direct_api_key = cfg.get_string("openai_direct_api_key"),
  });

  try {
    app_.start_bridge(static_cast<int>(cfg.get_int("flow_bridge_port", 8765)));
  } catch (const std::exception& e) {
    tk::show_warning(
        in, "Flow bridge",
        "Settings were saved, but the Flow bridge couldn't start: " + std::string(e.what()));
    return;
  }
  tk::show_info(in, "Saved", "Settings saved.");
}

}  // namespace settings_tab
