// The Settings screen's research panel: the search-result research provider,
// its keys and options, and the readers the Varnisk screen takes them from;
// and the hidden style fields of the Varnisk writing.
#include "ui/settings_tab.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <string_view>

#include "support/config_manager.h"
#include "support/settings_keys.h"
#include "support/unicode.h"
#include "ui/list_app.h"
#include "ui/list_tab.h"

namespace settings_tab {

namespace {
// Used when no voice preset is stored. read() returns the field's text as it stands, so after the
// next save this exact string is in the settings file; changing it here does not change files that
// already hold it.
constexpr const char* DEFAULT_VOICE = "Custom (use my style prompt only)";
}  // namespace

// --- research panel ---------------------------------------------------------------------

void ResearchPanel::build(const tk::Widget& panel) {
  tk::Interp& in = panel.interp();
  const config_manager::Config& cfg = screen_.cfg();
  Form& f = form_;
  // The variables are created before any row because the rows are handed them as their -variable.
  // A widget built first would be tied to an empty variable object instead of the one read() uses.
  f.serp_enabled = tk::BooleanVar(in, settings_keys::flag(cfg, "serp_enabled"));
  f.serp_provider = tk::StringVar(in, settings_keys::text(cfg, "serp_provider"));
  f.serper_key = tk::StringVar(in, settings_keys::text(cfg, "serper_api_key"));
  f.scrapeowl_key = tk::StringVar(in, settings_keys::text(cfg, "scrapeowl_api_key"));
  f.serp_num = tk::IntVar(in, settings_keys::whole(cfg, "serp_num_results"));
  f.serp_headings = tk::BooleanVar(in, settings_keys::flag(cfg, "serp_fetch_headings"));
  f.serp_premium = tk::BooleanVar(in, settings_keys::flag(cfg, "serp_use_premium_proxies"));

  build_provider_rows(panel);  // rows 0 to 3
  build_options_row(panel);    // row 4
  screen_.app().wrap_label(
      panel, 5,
      "Serper.dev returns structured JSON including People Also Ask and related "
      "searches in one call. ScrapeOwl scrapes google.com directly: it reuses a key "
      "you may already have, but Google fights scrapers, so expect CAPTCHAs and "
      "occasional selector breakage when Google changes its markup.",
      {.grid = {{"-pady", tk::Arg::pair(0, 8)}}});
  // Installed once the variables above are assigned, since the reader takes its values from them
  // whenever the Varnisk screen calls it.
  install_research_readers();
  build_style_fields();
}

// The two radio buttons share one variable, and their -value strings are what is stored as
// serp_provider. A stored name that equals neither leaves both buttons unselected, and read()
// returns it unchanged until the user picks one.
void ResearchPanel::build_provider_rows(const tk::Widget& panel) {
  const Form& f = form_;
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
  screen_.app().labeled_entry(panel, 2, "Serper.dev API key:", f.serper_key, {.show = "*"});
  // Both providers have a key field of their own, shown whichever is selected, so switching
  // provider does not lose the other key.
  screen_.app().labeled_entry(panel, 3, "ScrapeOwl API key:", f.scrapeowl_key, {.show = "*"});
}

void ResearchPanel::build_options_row(const tk::Widget& panel) {
  const Form& f = form_;
  const tk::Widget orow = tk::make(panel, "ttk::frame");
  orow.grid({{"-row", 4},
             {"-column", 0},
             {"-columnspan", 2},
             {"-sticky", "w"},
             {"-padx", 8},
             {"-pady", tk::Arg::pair(2, 8)}});
  tk::make(orow, "ttk::label", {{"-text", "Results to read:"}}).pack({{"-side", "left"}});
  // From 5 to 20 in steps of 5, so the arrows offer 5, 10, 15 and 20. read() still converts the
  // field, because it is held as text until then.
  spinbox(orow, f.serp_num, 5, 20, 5, 5).pack({{"-side", "left"}, {"-padx", tk::Arg::pair(4, 16)}});
  tk::make(orow, "ttk::checkbutton",
           {{"-text",
             "Also read competitor page headings (1 extra fetch per page \u2014 the real "
             "subtopic signal)"},
            {"-variable", f.serp_headings}})
      .pack({{"-side", "left"}});
  tk::make(orow, "ttk::checkbutton", {{"-text", "Premium proxies"}, {"-variable", f.serp_premium}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(12, 0)}});
}

void ResearchPanel::install_research_readers() {
  // The Varnisk screen reads the research settings as the form shows them
  // when a run starts, saved or not, on the Tk thread. Once this panel is
  // gone research is off.
  const std::weak_ptr<char> alive = alive_;
  // The reader belongs to the list screen and can outlive this panel. It holds a weak pointer,
  // which does not keep alive_ in being, and tests it before it uses this; touching form_ without
  // that test could reach a destroyed panel.
  screen_.app().list().set_research_settings([this, alive] {
    if (alive.expired()) return list_research::Settings{};
    const Form& f = form_;
    // The number of results is passed on as text, not converted, so a half-typed or empty field
    // cannot throw while a run is starting. read() is stricter and insists on a whole number
    // before it saves.
    return list_research::Settings{.enabled = f.serp_enabled.get(),
                                   .provider = f.serp_provider.text(),
                                   .serper_key = f.serper_key.text(),
                                   .scrapeowl_key = f.scrapeowl_key.text(),
                                   .num_results = f.serp_num.text(),
                                   .fetch_headings = f.serp_headings.get(),
                                   .use_premium_proxies = f.serp_premium.get()};
  });
}

// --- hidden style fields ---------------------------------------------------------------

void ResearchPanel::build_style_fields() {
  // The interpreter comes from the root window here, not from a panel, because these fields belong
  // to no page.
  tk::Interp& in = screen_.root();
  const config_manager::Config& cfg = screen_.cfg();
  // Never placed: the style text travels from the settings file to the
  // Varnisk style prompt and back without a widget on the page.
  form_.style_box = tk::make(in.root_window(), "text");
  // The stored style goes into an unplaced text widget, which keeps its line breaks, and read()
  // collects it from there. Without this step a save would return an empty style prompt and
  // overwrite the stored one.
  tk::set_text_content(form_.style_box, stored_text(cfg, "style_prompt"));
  form_.voice_preset = tk::StringVar(in, stored_text(cfg, "voice_preset", DEFAULT_VOICE));
  // The fallback makes a missing entry read as false, so the switch stays off until a stored value
  // turns it on.
  form_.nuke_ai_words = tk::BooleanVar(in, json_io::truthy(cfg.get("nuke_ai_words", false)));
}

// --- reading ---------------------------------------------------------------------------

Entries ResearchPanel::read() const {
  const Form& f = form_;
  // Converted before the list is begun, so a bad number ends the read while there is still nothing
  // to return.
  const long long serp_num = whole_field(f.serp_num, "Results to read");
  Entries out;
  // The hidden fields are returned along with the visible ones, so each save writes them back. The
  // strip drops blank space around the prompt but leaves the line breaks inside it.
  out.emplace_back("style_prompt", unicode::strip(tk::text_content(f.style_box)));
  out.emplace_back("voice_preset", f.voice_preset.text());
  out.emplace_back("nuke_ai_words", f.nuke_ai_words.get());
  out.emplace_back("serp_enabled", f.serp_enabled.get());
  out.emplace_back("serp_provider", f.serp_provider.text());
  // Both keys are trimmed because a pasted key can carry a space or line break at its ends; the
  // provider is taken as it stands, since it comes from a fixed button value.
  out.emplace_back("serper_api_key", trimmed(f.serper_key));
  out.emplace_back("scrapeowl_api_key", trimmed(f.scrapeowl_key));
  // Stored as a number, the form in which build() reads it back for its IntVar.
  out.emplace_back("serp_num_results", serp_num);
  out.emplace_back("serp_fetch_headings", f.serp_headings.get());
  out.emplace_back("serp_use_premium_proxies", f.serp_premium.get());
  return out;
}

}  // namespace settings_tab
