// The Settings screen's AI models panel: the API keys, the writing model and
// its menu, temperature and token limits, the output language and the Custom
// Writer's system prompt; "Fetch my models" and the Gemini quota check, whose
// requests run in runs/settings_checks.
#include "ui/settings_tab.h"

#include <algorithm>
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

void ModelsPanel::build(const tk::Widget& panel) {
  // The builders share form_: each stores its Tk variables or widgets there, and read() takes the
  // values back from it. Row numbers are written into the builders, so adding a row in one of them
  // means renumbering the rows below it in the others.
  build_keys(panel);             // rows 0 to 3
  build_model_menu(panel);       // rows 4 to 6
  build_token_limits(panel);     // rows 7 and 8
  build_output_language(panel);  // row 9
  build_quota_row(panel);        // row 10
  build_system_prompt(panel);    // rows 11 and 12
  build_direct_call(panel);      // rows 13 to 15
}

// Makes one frame across the panel's three columns, so widgets packed side by side in it do not
// widen the columns that hold the labels and fields of the other rows. A pair for pady is the
// space above and below: pair(6, 2) leaves 6 above the row and 2 under it.
tk::Widget ModelsPanel::row_frame(const tk::Widget& panel, int row, const tk::Arg& pady) const {
  tk::Widget fr = tk::make(panel, "ttk::frame");
  fr.grid({{"-row", row},
           {"-column", 0},
           {"-columnspan", 3},
           {"-sticky", "w"},
           {"-padx", 8},
           {"-pady", pady}});
  return fr;
}

tk::Widget ModelsPanel::note_beside(const tk::Widget& parent, const std::string& text) const {
  // A note beside a field wraps at the window's edge instead of running past it.
  const tk::Widget w = note(parent, text);
  screen_.app().wrap_to_window(w);
  return w;
}

namespace {
// The order of the calls is the order on screen, left to right. A pair for padx is the space
// before and after the widget, so pair(6, 16) sets a field 6 from its label and 16 from what
// follows it.
void pack_left(const tk::Widget& w, const tk::Arg& padx = 0) {
  w.pack({{"-side", "left"}, {"-padx", padx}});
}
// The mask changes what is displayed, not what is held: read() takes the typed key from the
// variable behind the field.
const list_app::LabeledEntryOptions MASKED{.width = 64, .show = "*"};
}  // namespace

// Each field is tied to a variable in form_ that starts with the stored value, and later code
// reads the variable, not the entry. The first key here belongs to the gateway; the genuine OpenAI
// key is a separate setting, built in build_direct_call().
void ModelsPanel::build_keys(const tk::Widget& panel) {
  tk::Interp& in = panel.interp();
  const config_manager::Config& cfg = screen_.cfg();
  list_app::VarniskApp& app = screen_.app();
  Form& f = form_;
  f.openai_key = tk::StringVar(in, settings_keys::text(cfg, "openai_api_key"));
  app.labeled_entry(panel, 0, "OpenAI API key:", f.openai_key, MASKED);
  app.wrap_label(panel, 1,
                 "This is actually your OmniRoute dashboard key (all model calls route through "
                 "the local OmniRoute gateway) \u2014 NOT a real sk-... OpenAI key. Use \"Call "
                 "OpenAI directly\" below for a genuine one.",
                 {.columnspan = 3, .right_padding = 110});
  f.gemini_key = tk::StringVar(in, settings_keys::text(cfg, "gemini_api_key"));
  app.labeled_entry(panel, 2, "Gemini API key:", f.gemini_key, MASKED);
  f.anthropic_key = tk::StringVar(in, settings_keys::text(cfg, "anthropic_api_key"));
  app.labeled_entry(panel, 3, "Anthropic API key:", f.anthropic_key, MASKED);
}

// The combobox is not read-only, unlike the language one, so the variable can hold a picked menu
// line or anything typed. That is why read() has to recognise a section header and strip a hint
// before it stores the model.
void ModelsPanel::build_model_menu(const tk::Widget& panel) {
  Form& f = form_;
  tk::make(panel, "ttk::label", {{"-text", "Model:"}})
      .grid({{"-row", 4}, {"-column", 0}, {"-sticky", "w"}, {"-padx", 8}, {"-pady", 5}});
  f.openai_model =
      tk::StringVar(panel.interp(), settings_keys::text(screen_.cfg(), "openai_model"));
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
  // The button's command holds a plain pointer to this panel, so the panel must stay at its
  // address for as long as the button can be pressed.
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
}

// Builds two rows of number fields whose variables read() converts again, because the user can
// leave text in them that is not a number.
void ModelsPanel::build_token_limits(const tk::Widget& panel) {
  tk::Interp& in = panel.interp();
  const config_manager::Config& cfg = screen_.cfg();
  Form& f = form_;
  // Converted before any widget of the rows exists, so a stored value that
  // is not a number stops the build here.
  f.temperature = tk::DoubleVar(in, settings_keys::real(cfg, "temperature"));
  f.max_tokens = tk::IntVar(in, settings_keys::whole(cfg, "max_tokens"));
  f.openai_max_tokens = tk::IntVar(in, settings_keys::whole(cfg, "openai_max_tokens"));

  const tk::Widget r7 = row_frame(panel, 7, tk::Arg::pair(6, 2));
  pack_left(tk::make(r7, "ttk::label", {{"-text", "Temperature:"}}));
  // The range and step belong to the widget; read() itself tests that the temperature is a finite
  // number.
  pack_left(spinbox(r7, f.temperature, 0.0, 2.0, 0.1, 6), tk::Arg::pair(6, 16));
  pack_left(tk::make(r7, "ttk::label", {{"-text", "Max tokens:"}}));
  // The note beside this field gives the scale: at 150 to 200 tokens an item, a list of 30 items
  // needs about 4500 to 6000 tokens, well above the lowest setting of 256.
  pack_left(spinbox(r7, f.max_tokens, 256, 32000, 500, 8), tk::Arg::pair(6, 0));
  pack_left(note_beside(r7, "(long list articles need room: ~150\u2013200 tokens/item)"),
            tk::Arg::pair(8, 0));

  const tk::Widget r8 = row_frame(panel, 8, tk::Arg::pair(2, 2));
  pack_left(tk::make(r8, "ttk::label", {{"-text", "OpenAI max tokens (reasoning models):"}}));
  // The range starts at 0, not at 256 as above, because 0 is a setting of its own here: it hands
  // the decision back to Max tokens.
  pack_left(spinbox(r8, f.openai_max_tokens, 0, 128000, 1000, 8), tk::Arg::pair(6, 0));
  pack_left(note_beside(r8,
                        "(0 = use Max tokens above. Raise this if o-series/gpt-5.x models return "
                        "empty text -- their reasoning tokens count against this budget too.)"),
            tk::Arg::pair(8, 0));
}

// The picker shows labels while the settings store codes. The pairs are kept in lang_labels_
// because read() needs the same list to turn the chosen label back into its code.
void ModelsPanel::build_output_language(const tk::Widget& panel) {
  Form& f = form_;
  lang_labels_ = language_labels();
  const std::string code = settings_keys::text(screen_.cfg(), "output_language");
  // Stands when the stored code matches no pair, for example an empty one, so the picker never
  // opens blank.
  std::string label = "English (en)";
  for (const auto& [l, c] : lang_labels_)
    if (c == code) {
      label = l;
      break;
    }
  f.output_lang = tk::StringVar(panel.interp(), label);
  std::vector<tk::Arg> labels;
  for (const auto& [l, c] : lang_labels_) labels.emplace_back(l);
  const tk::Widget r9 = row_frame(panel, 9, tk::Arg::pair(2, 2));
  pack_left(tk::make(r9, "ttk::label", {{"-text", "Output language:"}}));
  // Read-only, so that the user can choose a label from the list but not type one that read()
  // could not look up.
  pack_left(ui_theme::combobox(r9, {{"-textvariable", f.output_lang},
                                    {"-state", "readonly"},
                                    {"-width", 28},
                                    {"-values", tk::Arg::list(std::move(labels))}}),
            tk::Arg::pair(6, 0));
  pack_left(note_beside(r9, "(a site can override this in its own settings)"), tk::Arg::pair(8, 0));
}

void ModelsPanel::build_quota_row(const tk::Widget& panel) {
  const tk::Widget r10 = row_frame(panel, 10, tk::Arg::pair(2, 6));
  pack_left(tk::make(r10, "ttk::button",
                     {{"-text", "Check Gemini quota"},
                      {"-command", std::function<void()>([this] { check_gemini_quota(); })}}));
  // Starts empty and is kept in form_ because check_gemini_quota() writes its result, or its
  // reason for not asking, into it later.
  form_.quota_lbl = tk::make(r10, "ttk::label", {{"-text", ""}, {"-foreground", "#2563EB"}});
  pack_left(form_.quota_lbl, tk::Arg::pair(8, 0));
}

// A Tk text widget has no text variable, so the prompt is put in with set_text_content() and
// read() fetches it from the widget itself.
void ModelsPanel::build_system_prompt(const tk::Widget& panel) {
  Form& f = form_;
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
  // The text and the scrollbar each need the other's path. The text is made first, the bar is
  // given its path, and this call closes the circle once the bar exists.
  f.cw_sysprompt.configure({{"-yscrollcommand", tk::Arg::list({bar.path(), "set"})}});
  // The bar is packed before the text because Tk hands out space in packing order: when the box
  // gets narrow, the text shrinks and the bar keeps its width.
  bar.pack({{"-side", "right"}, {"-fill", "y"}});
  f.cw_sysprompt.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  ui_theme::isolate_scroll(f.cw_sysprompt);
  tk::set_text_content(f.cw_sysprompt,
                       custom_writer::system_prompt_of(settings_keys::options(screen_.cfg())));
}

// The switch and the direct key are stored apart from the gateway key at row 0. read() returns
// both keys whatever the switch says, so turning it on and off loses neither.
void ModelsPanel::build_direct_call(const tk::Widget& panel) {
  Form& f = form_;
  f.openai_call_direct =
      tk::BooleanVar(panel.interp(), settings_keys::flag(screen_.cfg(), "openai_call_direct"));
  const tk::Widget r13 = row_frame(panel, 13, tk::Arg::pair(10, 0));
  pack_left(tk::make(r13, "ttk::checkbutton",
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
  f.openai_direct_key =
      tk::StringVar(panel.interp(), settings_keys::text(screen_.cfg(), "openai_direct_api_key"));
  screen_.app().labeled_entry(panel, 15, "Direct OpenAI API key:", f.openai_direct_key, MASKED);
}

// --- reading ---------------------------------------------------------------------------

ModelsPanel::Saving ModelsPanel::read() const {
  // Gathers the form into two lists of setting names and values, keys and writing, and changes no
  // setting itself. The caller gets either a complete result or an exception, never half a form.
  const Form& f = form_;
  // The numbers first: a field that cannot be read stops the save before
  // anything is written or asked.
  double temperature = 0;
  // get() converts the field's text and throws when it is not a number, for instance '0,7' with a
  // comma. text() returns the characters as typed, which lets the message quote them.
  try {
    temperature = f.temperature.get();
  } catch (const tk::TkError&) {
    throw SettingsError("Temperature must be a number, such as 0.7; it reads '" +
                        f.temperature.text() + "'.");
  }
  // Tcl takes a word such as Inf for a number, so it can pass the conversion above. JSON has no
  // way to write an infinite value, so it is refused before it reaches the settings.
  if (!std::isfinite(temperature))
    throw SettingsError("Temperature must be a finite number, such as 0.7.");
  const long long max_tokens = whole_field(f.max_tokens, "Max tokens");
  const long long openai_max_tokens = whole_field(f.openai_max_tokens, "OpenAI max tokens");

  Saving out;
  // trimmed() matters for pasted keys, which often bring a space or line break along that would
  // make the key wrong.
  out.keys.emplace_back("openai_api_key", trimmed(f.openai_key));
  out.keys.emplace_back("openai_call_direct", f.openai_call_direct.get());
  out.keys.emplace_back("openai_direct_api_key", trimmed(f.openai_direct_key));
  out.keys.emplace_back("gemini_api_key", trimmed(f.gemini_key));
  out.keys.emplace_back("anthropic_api_key", trimmed(f.anthropic_key));
  const std::string model = trimmed(f.openai_model);
  // A section header is a title line in the menu, not a model. Picking one leaves openai_model out
  // of the list, so the stored model stays, and model_is_header tells the caller that this
  // happened.
  out.model_is_header = openai_models::is_section_header(model);
  if (!out.model_is_header) out.keys.emplace_back("openai_model", openai_models::strip_hint(model));

  out.writing.emplace_back("temperature", temperature);
  out.writing.emplace_back("max_tokens", max_tokens);
  out.writing.emplace_back("openai_max_tokens", openai_max_tokens);
  // The default language holds unless the shown label is found in the list, so a code is stored in
  // either case.
  std::string code = std::string(languages::DEFAULT_LANG);
  for (const auto& [l, c] : lang_labels_)
    if (l == f.output_lang.text()) code = c;
  out.writing.emplace_back("output_language", code);
  // The whole custom_writer object is copied and a single member replaced, because the entry is
  // stored as one value: a new object holding just the prompt would drop its other members. A
  // stored value that is not an object is replaced by an empty one first.
  Json cw = screen_.cfg().get("custom_writer");
  if (!cw.is_object()) cw = Json::object();
  const std::string prompt = unicode::strip(tk::text_content(f.cw_sysprompt));
  // A blank box stores the text of the built-in prompt, not an empty string. The strip above makes
  // a box with nothing but spaces or line breaks count as blank.
  cw["system_prompt"] = prompt.empty() ? custom_writer::DEFAULT_SYSTEM_PROMPT : prompt;
  out.writing.emplace_back("custom_writer", std::move(cw));
  return out;
}

// Puts the stored model back into the field over whatever it shows, which suits the case where
// read() met a section header and kept the old model. It is const because it changes the Tk
// variable, not the panel's members.
void ModelsPanel::show_stored_model() const {
  form_.openai_model.set(settings_keys::text(screen_.cfg(), "openai_model"));
}

// --- the model list and the quota check ----------------------------------------------------

void ModelsPanel::fetch_openai_models() {
  // The key is read here, on the Tk thread, and handed to the worker as a plain string, so the
  // worker touches no Tk variable. It comes from the field and not from the settings, so a new key
  // can be tried before it is saved.
  const std::string key = unicode::strip(form_.openai_key.get());
  const tk::Poster poster = screen_.root().poster();
  // The menu is the screen's, not the site form's: the answer is applied
  // whichever profile the form shows by then.
  const settings_checks::ModelListCallbacks callbacks{
      .fetched =
          [this, poster](std::vector<std::string> ids) {
            // The callback does no Tk work itself; it posts a closure that updates the menu and
            // opens the dialog on the Tk thread. The ids are moved into the closure, which then
            // owns them.
            workers_.post(poster, [this, ids = std::move(ids)] {
              // The menu is a copy so that ids keeps its own size for the message. With 40 fetched
              // ids and 3 Gemini models added, the menu would have 43 lines and the message would
              // still say 40, the number this key can use.
              std::vector<std::string> menu = ids;
              for (std::string_view m : FETCHED_MENU_GEMINI_MODELS) menu.emplace_back(m);
              ui_theme::set_combobox_values(form_.cmb_model, tk::Arg::list(args_of(menu)));
              tk::show_info(
                  screen_.root(), "Models updated",
                  "Found " + std::to_string(ids.size()) + " chat models available to this key.");
            });
          },
      .failed =
          [this, poster](const std::string& message) {
            workers_.post(poster, [this, message] {
              tk::show_warning(screen_.root(), "Could not fetch models", message);
            });
          }};
  // The key, options and callbacks are captured by value: the request runs after this function has
  // returned, and the options on the screen may have changed by then.
  workers_.start([key, options = screen_.model_fetch_options, callbacks] {
    settings_checks::fetch_models(key, options, callbacks);
  });
}

void ModelsPanel::check_gemini_quota() {
  // The subject is worked out from the model in the field together with the stored writing model,
  // so the check can follow a choice that is not saved yet.
  const settings_checks::QuotaSubject subject = settings_checks::quota_subject(
      form_.openai_model.get(), settings_keys::writing_model(screen_.cfg()));
  // A refusal is the reason why there is nothing to ask about. It goes into the label beside the
  // button, with no dialog and no request.
  if (!subject.refusal.empty()) {
    form_.quota_lbl.configure({{"-text", subject.refusal}});
    return;
  }
  // The worker gets a snapshot of the settings, so a save on the Tk thread during the check cannot
  // change them under it.
  settings_checks::QuotaRequest request{.model = subject.model,
                                        .settings = screen_.cfg().snapshot()};
  // Finding the data folder can throw. Caught here, the failure becomes a warning and no worker is
  // started; otherwise the exception would leave the button's command.
  try {
    request.quota_file = custom_writer_tab::data_dir() / "gemini_quota.json";
  } catch (const std::exception& e) {
    tk::show_warning(screen_.root(), "Quota check failed", e.what());
    return;
  }
  const tk::Poster poster = screen_.root().poster();
  // An answer replaces the text in the label, while a failure opens a dialog and leaves the label
  // as it was. Both are posted to the Tk thread.
  const settings_checks::QuotaCallbacks callbacks{
      .counted =
          [this, poster](const std::string& text) {
            workers_.post(poster, [this, text] { form_.quota_lbl.configure({{"-text", text}}); });
          },
      .failed =
          [this, poster](const std::string& message) {
            workers_.post(poster, [this, message] {
              tk::show_warning(screen_.root(), "Quota check failed", message);
            });
          }};
  workers_.start([request = std::move(request), callbacks] {
    settings_checks::check_quota(request, callbacks);
  });
}

}  // namespace settings_tab
