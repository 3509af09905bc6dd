// The Settings screen's AI models panel: the API keys, the writing model and
// its menu, temperature and token limits, the output language and the Custom
// Writer's system prompt; "Fetch my models" and the Gemini quota check.
#include "ui/settings_tab.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <string_view>

#include "providers/custom_writer_defs.h"
#include "providers/custom_writer_provider.h"
#include "support/config_manager.h"
#include "support/openai_models.h"
#include "support/settings_keys.h"
#include "support/unicode.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/ui_theme.h"
#include "writing/languages.h"

namespace settings_tab {

// --- AI models panel -----------------------------------------------------------------

void SettingsTab::build_models_panel(const tk::Widget& panel) {
  tk::Interp& in = panel.interp();
  const config_manager::Config& cfg = app_.cfg();
  Form& f = form_;
  const list_app::LabeledEntryOptions masked{.width = 64, .show = "*"};

  f.openai_key = tk::StringVar(in, settings_keys::text(cfg, "openai_api_key"));
  app_.labeled_entry(panel, 0, "OpenAI API key:", f.openai_key, masked);
  app_.wrap_label(panel, 1,
                  "This is actually your OmniRoute dashboard key (all model calls route through "
                  "the local OmniRoute gateway) \u2014 NOT a real sk-... OpenAI key. Use \"Call "
                  "OpenAI directly\" below for a genuine one.",
                  {.columnspan = 3, .right_padding = 110});
  f.gemini_key = tk::StringVar(in, settings_keys::text(cfg, "gemini_api_key"));
  app_.labeled_entry(panel, 2, "Gemini API key:", f.gemini_key, masked);
  f.anthropic_key = tk::StringVar(in, settings_keys::text(cfg, "anthropic_api_key"));
  app_.labeled_entry(panel, 3, "Anthropic API key:", f.anthropic_key, masked);

  tk::make(panel, "ttk::label", {{"-text", "Model:"}})
      .grid({{"-row", 4}, {"-column", 0}, {"-sticky", "w"}, {"-padx", 8}, {"-pady", 5}});
  f.openai_model = tk::StringVar(in, settings_keys::text(cfg, "openai_model"));
  std::vector<tk::Arg> menu;
  for (std::string& m : model_menu()) menu.emplace_back(std::move(m));
  f.cmb_model = ui_theme::combobox(panel, {{"-textvariable", f.openai_model},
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
  f.temperature = tk::DoubleVar(in, settings_keys::real(cfg, "temperature"));
  f.max_tokens = tk::IntVar(in, settings_keys::whole(cfg, "max_tokens"));
  f.openai_max_tokens = tk::IntVar(in, settings_keys::whole(cfg, "openai_max_tokens"));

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
  const std::string code = settings_keys::text(cfg, "output_language");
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
  left(ui_theme::combobox(r9, {{"-textvariable", f.output_lang},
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
  tk::set_text_content(f.cw_sysprompt,
                       custom_writer::system_prompt_of(settings_keys::options(cfg)));

  f.openai_call_direct = tk::BooleanVar(in, settings_keys::flag(cfg, "openai_call_direct"));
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
  f.openai_direct_key = tk::StringVar(in, settings_keys::text(cfg, "openai_direct_api_key"));
  app_.labeled_entry(panel, 15, "Direct OpenAI API key:", f.openai_direct_key, masked);
}

void SettingsTab::fetch_openai_models() {
  const std::string key = unicode::strip(form_.openai_key.get());
  const openai_models::FetchOptions options = model_fetch_options;
  const tk::Poster poster = app_.root().poster();
  const std::weak_ptr<char> alive = alive_;
  // The menu is the screen's, not the site form's: the answer is applied
  // whichever profile the form shows by then.
  workers_.start([this, key, options, poster, alive] {
    std::function<void()> done;
    try {
      std::vector<std::string> ids = openai_models::fetch_models(key, options);
      done = [this, ids = std::move(ids)] {
        std::vector<std::string> menu = ids;
        for (std::string_view m : FETCHED_MENU_GEMINI_MODELS) menu.emplace_back(m);
        ui_theme::set_combobox_values(form_.cmb_model, tk::Arg::list(args_of(menu)));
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
  if (openai_models::is_section_header(form_.openai_model.get())) {
    form_.quota_lbl.configure({{"-text", std::string(openai_models::NOT_A_MODEL)}});
    return;
  }
  std::string model = openai_models::strip_hint(form_.openai_model.get());
  if (model.empty()) model = settings_keys::writing_model(app_.cfg());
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
  workers_.start([this, model, cfg, poster, alive] {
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

}  // namespace settings_tab
