/*
 * Builds the list screen and runs the import of a site's published posts. build() fills one
 * scrollable page row by row, keeping its widgets and variables in form_; the site choice, voice
 * and image controls are bound to variables the Settings screen owns, so that screen has to be
 * built first. Button and combo box events call back into the tab on the Tk thread. The import
 * runs on a helper thread and reaches the widgets only through steps queued for the Tk thread, the
 * log included. The destructor joins the threads before the shared members go away.
 */
#include "ui/list_tab.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "lists/openai_client.h"
#include "support/json_io.h"
#include "support/regex.h"
#include "support/settings_keys.h"
#include "support/unicode.h"
#include "ui/settings_tab.h"
#include "ui/ui_theme.h"

namespace list_tab {

// Only stored state is read here. The handles in form_ and the log slot stay empty until build()
// has run, which is why topics(), refresh_corpus_count() and the log methods test theirs before
// use.
ListTab::ListTab(list_app::VarniskApp& app) : app_(app) {
  // The resume set of an interrupted batch. A hand-edited value of another
  // shape gives an empty set; entries that are not texts are skipped.
  batch_.resume = list_batch::ResumeSet::from_json(app_.cfg().get("list_resume"));
}

// The stop flag goes up before the joins; raised after them, it could no longer shorten the wait
// for a worker that watches it.
ListTab::~ListTab() {
  // The workers use the run state, the form's variables and this screen.
  batch_.stop_requested = true;
  // Joining in the destructor's body matters: members are destroyed only after the body ends, so a
  // thread still finishing its last step finds them intact.
  worker_.stop_and_join();
  // The import job started by import_corpus() runs here and uses imports_ through this, so it must
  // have ended before that member is destroyed.
  helpers_.stop_and_join();
}

namespace {

// The name of the chosen site profile: the shared picker variable once the
// Settings screen has made it, else the stored choice it starts from.
std::string active_site_name(list_app::VarniskApp& app) {
  // The test asks whether the variable exists, not whether it holds text. Once it exists, an empty
  // choice is returned as empty and the stored name is not consulted.
  const tk::StringVar& var = app.settings().active_site();
  if (var) return var.get();
  return settings_keys::text(app.cfg(), "active_site");
}

}  // namespace

namespace {

// A stored option as the first value of its variable: texts and numbers are
// taken as stored (a spin box may then show text that is not a number; its
// readers handle that), anything else gives the fallback.
void set_initial(const tk::Var& var, const Json& stored, const std::string& fallback) {
  // Numbers go in as their JSON text, so a stored 120 becomes "120". A stored true, null or list
  // is neither text nor number and ends at the fallback. An empty stored text counts as text and
  // is kept.
  if (stored.is_string()) var.set_text(stored.get<std::string>());
  else if (stored.is_number()) var.set_text(json_io::dump(stored));
  else var.set_text(fallback);
}

// A switch of the form as stored (false, 0, null and an empty text, list or
// map are off; any other value is on), its default from the settings table
// while the file lacks it. Only this form reads these keys.
bool stored_switch(const config_manager::Config& cfg, std::string_view key) {
  // The default passes through the same truth test as a stored value. A stored text "false" is not
  // empty and therefore switches the option on.
  return json_io::truthy(cfg.get(key, config_manager::default_of(key)));
}

std::vector<tk::Arg> args_of(const std::vector<std::string>& items) {
  std::vector<tk::Arg> out;
  for (const std::string& i : items) out.emplace_back(i);
  return out;
}

// Names are listed whatever their profile holds, so a malformed profile still appears in the
// picker; import_corpus() allows for that when it reads the fields. A "sites" value that is not a
// map gives an empty list.
std::vector<std::string> site_names(const config_manager::Config& cfg) {
  std::vector<std::string> names;
  const Json sites = cfg.get("sites");
  if (sites.is_object())
    for (const auto& [name, profile] : sites.items()) names.push_back(name);
  return names;
}

// A plain label on a panel's tint.
tk::Widget tinted_label(const tk::Widget& parent, const std::string& tint, const std::string& text,
                        const tk::Opts& extra = {}) {
  // The extras come after the defaults because Tk applies options from left to right and the last
  // one wins; an extra -bg would thus replace the tint.
  tk::Opts o{{"-text", text}, {"-bg", tint}};
  o.insert(o.end(), extra.begin(), extra.end());
  return tk::make(parent, "label", o);
}

// A classic check box on a panel's tint.
tk::Widget tinted_check(const tk::Widget& parent, const std::string& tint, const std::string& text,
                        const tk::Var& var) {
  // The classic widget is used because ttk check buttons have no -bg option. -activebackground
  // repeats the tint so that the box does not change colour under the pointer.
  return tk::make(parent, "checkbutton",
                  {{"-text", text},
                   {"-variable", var},
                   {"-bg", tint},
                   {"-activebackground", tint},
                   {"-highlightthickness", 0},
                   {"-anchor", "w"}});
}

tk::Widget tinted_row(const tk::Widget& parent, const std::string& tint) {
  return tk::make(parent, "frame", {{"-bg", tint}});
}

// The limits steer the arrows only; typed text is not checked against them. Typing 500 into a box
// that runs from 10 to 300 leaves 500 in the variable, so code that reads it must do its own range
// check.
tk::Widget spin(const tk::Widget& parent, const tk::Var& var, double from, double to,
                double increment, int width, const tk::Opts& extra = {}) {
  tk::Opts o{{"-textvariable", var},
             {"-from", from},
             {"-to", to},
             {"-increment", increment},
             {"-width", width}};
  o.insert(o.end(), extra.begin(), extra.end());
  return tk::make(parent, "ttk::spinbox", o);
}

// Grid options of a body row that spans both columns, 8 px at either side.
tk::Opts body_row(int row, const std::string& sticky, const tk::Arg& pady) {
  // pady takes one number for both sides or a pair for above and below: the run controls pass (8,
  // 6), giving 8 px above and 6 px below. The span of 2 matches the two columns that build_form()
  // gives weight.
  return {{"-row", row},       {"-column", 0}, {"-columnspan", 2},
          {"-sticky", sticky}, {"-padx", 8},   {"-pady", pady}};
}

}  // namespace

// A type with limits of 5 and 15 words would read "(5-15 words per item)".
std::string ct_hint_text(const std::string& content_type) {
  const varnisk_client::ContentType& ct = varnisk_client::get_content_type(content_type);
  return "(" + std::to_string(ct.min_words) + "-" + std::to_string(ct.max_words) +
         " words per item)";
}

// This goes through the shared option reader instead of set_initial(), so the count variable
// starts as a number even if the settings file holds something else.
long long initial_seo_count(const Json& section) {
  return settings_keys::option_count(section, "seo_terms_count");
}

// An exception can leave the page half built: if the images panel refuses, rows 0 to 4 are already
// there and the run controls, progress bar and log are not. The log slot then stays empty and
// logging throws.
void ListTab::build() {
  const tk::Widget page = app_.make_scrollable(app_.section_body("list"));
  build_form(page);
}

void ListTab::build_form(const tk::Widget& page) {
  // Checked before the first widget is made, because row 0 binds its combo box to this variable at
  // once.
  if (!app_.settings().active_site())
    throw tk::TkError("The Settings screen's site choice is missing; the Varnisk form needs it.");
  tk::Interp& in = app_.root();
  in.call({"grid", "columnconfigure", page.path(), 0, "-weight", 1});
  in.call({"grid", "columnconfigure", page.path(), 1, "-weight", 1});
  // Each builder names its own grid row, so the order of these calls does not set the layout. It
  // does set the keyboard order, since Tk moves the focus through siblings in the order they were
  // created unless they are restacked.
  build_site_row(page);
  build_intro(page);
  build_content_panel(page);
  build_output_panel(page);
  build_advanced_panel(page);
  build_images_panel(page);
  build_run_controls(page);
  build_progress_bar(page);
  build_log(page);
}

// Row 0: the site to publish to.
void ListTab::build_site_row(const tk::Widget& page) {
  // This is the Settings screen's own variable, not a copy: a pick here changes the choice there
  // as well, and the reverse.
  const tk::StringVar& active_site = app_.settings().active_site();
  tk::Interp& in = app_.root();
  const config_manager::Config& cfg = app_.cfg();
  Form& f = form_;
  const tk::Widget site_row = tk::make(page, "ttk::frame");
  site_row.grid(body_row(0, "w", tk::Arg::pair(10, 4)));
  tk::make(site_row, "ttk::label",
           {{"-text", "Publish to site:"}, {"-font", ui_theme::font(in, ui_theme::FONT_BOLD)}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 8)}});
  f.site_combo = ui_theme::combobox(
      site_row, {{"-textvariable", active_site}, {"-state", "readonly"}, {"-width", 30}});
  f.site_combo.pack({{"-side", "left"}});
  // The names are a snapshot taken while the form is built; a profile added afterwards shows up
  // only when the values are set again.
  ui_theme::set_combobox_values(f.site_combo, tk::Arg::list(args_of(site_names(cfg))));
  // Tk sends this event when the user picks an entry, not when code sets the variable, so loading
  // a profile from elsewhere does not come back through this handler.
  f.site_combo.bind("<<ComboboxSelected>>",
                    tk::handler([this](const tk::Event&) { on_site_selected(); }));
}

// Row 1: what the tool does.
void ListTab::build_intro(const tk::Widget& page) {
  const tk::Widget intro = tk::make(page, "ttk::label",
           {{"-text",
             "Generative-list articles: puns, captions, prayers, quotes, bio lines. The topic is "
             "split into distinct facets, each generated in its own call so items don't all "
             "sound alike, then duplicates are culled \u2014 within the article and against "
             "everything already published on this site. Every item gets a copy button. No web "
             "research is done: these topics have nothing to fact-check."},
            {"-foreground", "#555"},
            {"-justify", "left"}});
  intro.grid(body_row(1, "w", tk::Arg::pair(4, 6)));
  // The intro wraps to the window, however narrow.
  app_.wrap_to_window(intro);
}

// Row 2: Content.
void ListTab::build_content_panel(const tk::Widget& page) {
  tk::Interp& in = app_.root();
  const config_manager::Config& cfg = app_.cfg();
  Form& f = form_;
  f.content = ui_theme::group_panel(page, "Content", {.accent = "purple"});
  f.content.outer.grid(body_row(2, "ew", 4));
  const std::string& tint = f.content.tint;
  const tk::Widget r = tinted_row(f.content, tint);
  r.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(0, 4)}});
  tinted_label(r, tint, "Content type:").pack({{"-side", "left"}});
  std::vector<std::string> names;
  for (const auto& [name, ct] : varnisk_client::CONTENT_TYPES()) names.push_back(name);
  f.content_type = tk::StringVar(in);
  set_initial(f.content_type, cfg.get("list_content_type"),
              std::string(varnisk_client::DEFAULT_CONTENT_TYPE));
  f.content_type_combo = ui_theme::combobox(r, {{"-textvariable", f.content_type},
                                                {"-state", "readonly"},
                                                {"-width", 26},
                                                {"-values", tk::Arg::list(args_of(names))}});
  f.content_type_combo.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(4, 6)}});
  f.ct_hint = tinted_label(r, tint, "", {{"-fg", "#777"}});
  f.ct_hint.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 16)}});
  tinted_label(r, tint, "Items per article:").pack({{"-side", "left"}});
  f.target = tk::IntVar(in);
  // A stored number is shown as it stands, even outside the spin box's range of 10 to 300; 100
  // applies when the setting is absent or is neither text nor number.
  set_initial(f.target, cfg.get("list_target_items"), "100");
  f.target_spin = spin(r, f.target, 10, 300, 5, 6);
  f.target_spin.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(4, 16)}});
  f.content_type_combo.bind("<<ComboboxSelected>>",
                            tk::handler([this](const tk::Event&) { update_ct_hint(); }));
  // Setting the variable from code sends no selection event, so the first hint has to be written
  // by hand. The call needs both the variable and the hint label and therefore comes after them.
  update_ct_hint();

  tinted_label(f.content, tint, "Topics (one per line, e.g. \"100+ Dog Puns\"):")
      .pack({{"-anchor", "w"}});
  const tk::Widget box = tinted_row(f.content, tint);
  box.pack({{"-fill", "both"}, {"-expand", true}, {"-pady", tk::Arg::pair(2, 0)}});
  f.keywords_box = tk::make(box, "text", {{"-height", 6}, {"-wrap", "word"}});
  const tk::Widget bar = tk::make(
      box, "ttk::scrollbar",
      {{"-orient", "vertical"}, {"-command", tk::Arg::list({f.keywords_box.path(), "yview"})}});
  // The text box and its scroll bar name each other by path, so one link has to wait until both
  // exist. Without this one the box would scroll but the bar's slider would not follow.
  f.keywords_box.configure({{"-yscrollcommand", tk::Arg::list({bar.path(), "set"})}});
  // The bar is packed before the text because the packer serves earlier widgets first; in a narrow
  // window the text gives way and the bar keeps its width.
  bar.pack({{"-side", "right"}, {"-fill", "y"}});
  f.keywords_box.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  ui_theme::isolate_scroll(f.keywords_box);
}

// Row 3: Output options (collapsible, closed unless stored open).
void ListTab::build_output_panel(const tk::Widget& page) {
  tk::Interp& in = app_.root();
  const config_manager::Config& cfg = app_.cfg();
  Form& f = form_;
  f.output = ui_theme::group_panel(page, "Output options",
                                   {.accent = "green",
                                    .collapsible = true,
                                    .key = "vr_output",
                                    .cfg = &app_.cfg(),
                                    .default_open = false});
  f.output.outer.grid(body_row(3, "ew", 4));
  const std::string& tint = f.output.tint;
  f.dedupe = tk::BooleanVar(in, stored_switch(cfg, "list_dedupe_across"));
  f.outbound = tk::BooleanVar(in, stored_switch(cfg, "list_outbound_link"));
  f.focus = tk::BooleanVar(in, stored_switch(cfg, "list_focus_keyphrase"));
  f.seo_terms = tk::BooleanVar(in, stored_switch(cfg, "list_seo_terms"));
  f.seo_bold = tk::BooleanVar(in, stored_switch(cfg, "list_seo_bold"));
  f.seo_count = tk::IntVar(in, initial_seo_count(settings_keys::options(cfg)));
  f.copy_label = tk::StringVar(in);
  // "Copy" stands in only for a missing or unusable value. A label stored as an empty text stays
  // empty.
  set_initial(f.copy_label, cfg.get("list_copy_label"), "Copy");

  const tk::Widget r1 = tinted_row(f.output, tint);
  r1.pack({{"-anchor", "w"}, {"-pady", tk::Arg::pair(0, 4)}});
  tinted_check(r1, tint, "Skip items already published on this site", f.dedupe)
      .pack({{"-side", "left"}});
  tinted_check(r1, tint, "Add outbound authority link (nofollow)", f.outbound)
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(16, 0)}});
  tinted_check(f.output, tint,
               "Set focus keyphrase + meta description (Yoast / Rank Math), auto-derived from "
               "each topic",
               f.focus)
      .pack({{"-anchor", "w"}, {"-pady", tk::Arg::pair(0, 4)}});
  // The extraction switch, the count and the bold switch share this frame so they stay together as
  // one group. Nothing here disables the count or the bold switch when extraction is off.
  const tk::Widget seo = tinted_row(f.output, tint);
  seo.pack({{"-anchor", "w"}, {"-pady", tk::Arg::pair(0, 4)}});
  tinted_check(seo, tint,
               "Extract & weave SEO terms / entities across the list (from topic + competitor "
               "headings)",
               f.seo_terms)
      .pack({{"-anchor", "w"}});
  const tk::Widget count_row = tinted_row(seo, tint);
  count_row.pack({{"-anchor", "w"}});
  tinted_label(count_row, tint, "How many terms:").pack({{"-side", "left"}});
  // The limits come from the settings table's constants, not from numbers written here, so a
  // change of range is made in one place.
  f.seo_count_spin = spin(count_row, f.seo_count, settings_keys::SEO_TERMS_MIN,
                          settings_keys::SEO_TERMS_MAX, 1, 5);
  f.seo_count_spin.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(4, 0)}});
  tinted_check(seo, tint, "Bold those SEO terms (first natural occurrence only)", f.seo_bold)
      .pack({{"-anchor", "w"}});
  const tk::Widget copy_row = tinted_row(f.output, tint);
  copy_row.pack({{"-anchor", "w"}});
  tinted_label(copy_row, tint, "Copy button label:").pack({{"-side", "left"}});
  f.copy_label_entry =
      tk::make(copy_row, "ttk::entry", {{"-textvariable", f.copy_label}, {"-width", 10}});
  f.copy_label_entry.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(4, 0)}});
}

// Row 4: Advanced.
void ListTab::build_advanced_panel(const tk::Widget& page) {
  tk::Interp& in = app_.root();
  const config_manager::Config& cfg = app_.cfg();
  // The voice and the banned-words switch below use this form's variables directly. The list form
  // keeps no copy of them, so the two screens cannot disagree.
  const settings_tab::ResearchPanel::Form& sf = app_.settings().research().form();
  Form& f = form_;
  f.advanced = ui_theme::group_panel(page, "Advanced", {.accent = "slate"});
  f.advanced.outer.grid(body_row(4, "ew", 4));
  const std::string& tint = f.advanced.tint;
  const tk::Widget r = tinted_row(f.advanced, tint);
  r.pack({{"-anchor", "w"}});
  tinted_label(r, tint, "Over-generate \u00d7").pack({{"-side", "left"}});
  f.overgen = tk::DoubleVar(in);
  set_initial(f.overgen, cfg.get("list_overgen_ratio"), "1.4");
  f.overgen_spin = spin(r, f.overgen, 1.0, 2.0, 0.1, 5, {{"-format", "%.1f"}});
  // The format re-writes the value only on a spin; show the stored number as is.
  f.overgen_spin.pack({{"-side", "left"}, {"-padx", 4}});
  tinted_label(r, tint, "(make extra, then cull duplicates)", {{"-fg", "#777"}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 16)}});
  f.import_button = ui_theme::accent_button(
      r, "Import existing posts", [this] { import_corpus(); }, "neutral");
  f.import_button.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 6)}});
  f.corpus_label = tinted_label(r, tint, "", {{"-fg", "#777"}});
  f.corpus_label.pack({{"-side", "left"}});
  app_.wrap_to_window(f.corpus_label);
  // Called once the label exists, because refresh_corpus_count() writes nothing without it;
  // otherwise the label would stay blank until an import ended.
  refresh_corpus_count();

  // The style inputs of every list run (kept by the Settings screen).
  const tk::Widget style = tinted_row(f.advanced, tint);
  style.pack({{"-anchor", "w"}, {"-pady", tk::Arg::pair(6, 0)}});
  tinted_label(style, tint, "Voice:").pack({{"-side", "left"}});
  std::vector<std::string> voices;
  // Only the preset's name goes into the list and the variable; the sentence that belongs to it
  // has to be looked up by that name.
  for (const auto& [name, sentence] : openai_client::VOICE_PRESETS) voices.push_back(name);
  f.voice_combo = ui_theme::combobox(style, {{"-textvariable", sf.voice_preset},
                                             {"-state", "readonly"},
                                             {"-width", 32},
                                             {"-values", tk::Arg::list(args_of(voices))}});
  f.voice_combo.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(4, 12)}});
  tinted_check(style, tint, "Ban overused AI words", sf.nuke_ai_words)
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 12)}});
  f.style_button = ui_theme::accent_button(
      style, "Build a style prompt\u2026", [this] { open_style_builder(); }, "neutral");
  f.style_button.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 8)}});
  const tk::Widget kept =
      tinted_label(style, tint, "(kept by Save all settings in Settings)", {{"-fg", "#6B7280"}});
  kept.pack({{"-side", "left"}});
  app_.wrap_to_window(kept);
}

// Row 5: Images (collapsible, closed unless stored open), on the Settings
// screen's image variables.
void ListTab::build_images_panel(const tk::Widget& page) {
  const settings_tab::ImagesPanel::Form& sf = app_.settings().images().form();
  Form& f = form_;
  f.images = ui_theme::group_panel(page, "Images",
                                   {.accent = "amber",
                                    .collapsible = true,
                                    .key = "vr_images",
                                    .cfg = &app_.cfg(),
                                    .default_open = false});
  f.images.outer.grid(body_row(5, "ew", 4));
  const std::string& tint = f.images.tint;
  // All five variables are tested before any control is made, so the panel gets either all of its
  // controls or none. The panel's frame itself already exists when this throws.
  if (!sf.generate_ai_images || !sf.image_count || !sf.ai_written_prompts ||
      !sf.overlay_hero_title || !sf.overlay_facet_item)
    throw tk::TkError(
        "The Settings screen's image settings are missing; the Varnisk form "
        "needs them.");
  tinted_check(f.images, tint,
               "Generate AI images (one hero/featured image + one per facet section)",
               sf.generate_ai_images)
      .pack({{"-anchor", "w"}, {"-pady", 2}});
  const tk::Widget count = tinted_row(f.images, tint);
  count.pack({{"-anchor", "w"}, {"-pady", 2}});
  tinted_label(count, tint, "Images per article (0 = one per section):").pack({{"-side", "left"}});
  // Zero is a real choice here, not an unset value: as the label says, it asks for one image per
  // section.
  f.image_count_spin = spin(count, sf.image_count, 0, 10, 1, 6);
  f.image_count_spin.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(4, 0)}});
  tinted_check(f.images, tint,
               "Let GPT write each image prompt from the section content (recommended \u2014 "
               "keeps images clean, no gibberish text)",
               sf.ai_written_prompts)
      .pack({{"-anchor", "w"}, {"-pady", 2}});
  tinted_check(f.images, tint, "Overlay the article title onto the hero image",
               sf.overlay_hero_title)
      .pack({{"-anchor", "w"}, {"-pady", 2}});
  tinted_check(f.images, tint, "Overlay one list item onto each facet image", sf.overlay_facet_item)
      .pack({{"-anchor", "w"}, {"-pady", 2}});
  tinted_label(f.images, tint,
               "More image settings (model, steps, watermark) are in Settings \u2192 AI images.",
               {{"-fg", "#6B7280"}})
      .pack({{"-anchor", "w"}, {"-pady", tk::Arg::pair(2, 2)}});
}

// Row 6: the run controls.
void ListTab::build_run_controls(const tk::Widget& page) {
  tk::Interp& in = app_.root();
  Form& f = form_;
  const tk::Widget run = tk::make(page, "ttk::frame");
  run.grid(body_row(6, "w", tk::Arg::pair(8, 6)));
  f.generate_button = ui_theme::accent_button(
      run, "Generate & Publish", [this] { start_list_generation(); }, "primary");
  f.generate_button.pack({{"-side", "left"}});
  f.preview_button = ui_theme::accent_button(
      run, "Preview facets only", [this] { preview_facets(); }, "accent");
  f.preview_button.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(8, 0)}});
  f.stop_button = ui_theme::accent_button(
      run, "Stop", [this] { request_stop(); }, "neutral");
  f.stop_button.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(8, 0)}});
  // Starts disabled because no batch has run yet when the form is built, so there is no URL list
  // to save.
  f.save_urls_button =
      ui_theme::accent_button(run, "Save URL list\u2026", [this] { save_list_urls(); }, "neutral",
                              {{"-state", "disabled"}});
  f.save_urls_button.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(8, 0)}});
  // Always starts off and is not read from the settings, although the constructor loads the stored
  // resume set. Resuming is thus something the user has to ask for in each session.
  f.resume = tk::BooleanVar(in, false);
  f.resume_check = tk::make(run, "ttk::checkbutton",
                            {{"-text", "Resume from where it stopped"}, {"-variable", f.resume}});
  f.resume_check.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(16, 0)}});
  f.progress_label = tk::make(run, "ttk::label", {{"-text", ""}, {"-foreground", "#2563EB"}});
  f.progress_label.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(12, 0)}});
  app_.wrap_to_window(f.progress_label);
}

// Row 7: the progress bar.
void ListTab::build_progress_bar(const tk::Widget& page) {
  Form& f = form_;
  // No maximum is given, so Tk's default of 100 applies and -value reads as a percentage.
  f.progress = tk::make(page, "ttk::progressbar",
                        {{"-mode", "determinate"}, {"-orient", "horizontal"}, {"-value", 0}});
  f.progress.grid(body_row(7, "ew", tk::Arg::pair(0, 6)));
}

// Row 8: the log, read-only, word-wrapped, every line kept; it takes the
// height left over.
void ListTab::build_log(const tk::Widget& page) {
  tk::Interp& in = app_.root();
  const tk::Widget log_frame = tk::make(page, "ttk::frame");
  log_frame.grid(body_row(8, "nsew", tk::Arg::pair(0, 8)));
  // A disabled Tk text widget ignores insertions from code as well as from the keyboard. Whoever
  // adds a line must switch the state to normal first and back afterwards, as log() and
  // append_log_now() do.
  const tk::Widget pane =
      tk::make(log_frame, "text", {{"-wrap", "word"}, {"-height", 24}, {"-state", "disabled"}});
  const tk::Widget bar =
      tk::make(log_frame, "ttk::scrollbar",
               {{"-orient", "vertical"}, {"-command", tk::Arg::list({pane.path(), "yview"})}});
  pane.configure({{"-yscrollcommand", tk::Arg::list({bar.path(), "set"})}});
  bar.pack({{"-side", "right"}, {"-fill", "y"}});
  pane.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  ui_theme::isolate_scroll(pane);
  // Row 8 is the one row given weight in this form, so it alone grows when the page is taller than
  // its contents. The pane enters the shared slot last, after its scroll bar is wired.
  in.call({"grid", "rowconfigure", page.path(), 8, "-weight", 1});
  *pane_ = pane;
}

void ListTab::update_ct_hint() {
  form_.ct_hint.configure({{"-text", ct_hint_text(form_.content_type.get())}});
}

// A pick made while a profile is still being loaded is ignored, so one load cannot start another
// halfway through filling the form. An empty name loads nothing.
void ListTab::on_site_selected() {
  settings_tab::SitesPanel& sites = app_.settings().sites();
  if (sites.loading_site()) return;
  const std::string name = sites.active_site().get();
  if (!name.empty()) sites.load_site_into_form(name);
}

// Order and duplicates are kept. The lines " 100+ Dog Puns ", "" and "Cat Puns" give two topics,
// "100+ Dog Puns" and "Cat Puns". Before the form is built the result is empty, not an error.
std::vector<std::string> ListTab::topics() const {
  std::vector<std::string> out;
  if (!form_.keywords_box) return out;
  for (const std::string& line : unicode::split_lines(tk::text_content(form_.keywords_box))) {
    std::string t = unicode::strip(line);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// The set is returned by value and is complete before the lock is released, so the caller can walk
// through it without holding the mutex.
std::set<std::string> ListTab::published_topics() const {
  const std::lock_guard<std::mutex> lock(batch_.mu);
  return batch_.resume.published_topics();
}

// ---------------------------------------------------------------------------
// The log

void ListTab::log(const std::string& msg) const {
  // The append step holds the pane's slot, not this object: a line still
  // queued never reaches a section that is gone.
  std::shared_ptr<tk::Widget> pane = pane_;
  // Posting lets any worker thread log, since only the queued step touches the widget. The message
  // is captured by copy because the caller's text may be gone by the time the step runs.
  const bool posted = app_.root().post([pane, msg] {
    // The slot is examined when the step runs, not when log() was called. A line queued before the
    // log was built is still shown if the queue is served afterwards.
    if (!*pane) throw tk::TkError("The Varnisk log is not built; a line was lost: " + msg);
    pane->configure({{"-state", "normal"}});
    pane->call({"insert", "end", msg + "\n"});
    pane->call({"see", "end"});
    pane->configure({{"-state", "disabled"}});
  });
  // This throws in the calling thread, so a worker that logs after the window has closed must
  // expect an exception from its log call.
  if (!posted) throw tk::TkError("The window is closed; the line was not logged: " + msg);
}

// For callers already on the Tk thread. The line is written at once and so appears ahead of lines
// that log() has queued but the event loop has not yet handled.
void ListTab::append_log_now(const std::string& msg) const {
  const tk::Widget& pane = *pane_;
  if (!pane) throw tk::TkError("The Varnisk log is not built; a line was lost: " + msg);
  pane.configure({{"-state", "normal"}});
  pane.call({"insert", "end", msg + "\n"});
  pane.call({"see", "end"});
  pane.configure({{"-state", "disabled"}});
}

// The callback holds a plain pointer to this tab and may be called only while the tab lives. The
// destructor's joins ensure that for jobs run by its workers.
LogCallback ListTab::logger() const {
  return [this](const std::string& msg) { log(msg); };
}

// ---------------------------------------------------------------------------
// The corpus

void ListTab::refresh_corpus_count() {
  // With no site chosen the label is blanked instead of showing a zero; with a site and 42 stored
  // items it reads "42 items remembered for this site".
  const std::string site = active_site_name(app_);
  int n = 0;
  if (!site.empty()) {
    try {
      n = corpus::count_for_site(site);
    } catch (const std::exception&) {
      n = 0;  // an unreadable corpus shows as nothing remembered
    }
  }
  if (!form_.corpus_label) return;
  form_.corpus_label.configure(
      {{"-text",
        site.empty() ? std::string() : std::to_string(n) + " items remembered for this site"}});
}

// A look only, which reserves nothing. The answer may be out of date a moment later, so starting
// an import depends on claim() and not on this.
bool ListTab::importing(const std::string& site) const { return imports_.contains(site); }

// Checks the profile, asks for confirmation, claims the site and hands the reading to a helper
// thread, all without waiting for the result. The outcome comes back through the callbacks as a
// new count and a dialog.
void ListTab::import_corpus() {
  tk::Interp& in = app_.root();
  const std::string site = active_site_name(app_);
  const Json sites = app_.cfg().get("sites");
  // The last test catches a chosen name whose profile no longer exists, for example when the
  // stored choice outlived a deleted site.
  if (site.empty() || !sites.is_object() || !sites.contains(site)) {
    tk::show_warning(in, "No site", "Pick a site first (set one up in Settings).");
    return;
  }
  const Json& profile = sites[site];
  // A profile that is not a map yields empty fields instead of an exception from the lookup.
  auto field = [&](const char* key) {
    return profile.is_object() ? json_io::get_string(profile, key) : std::string();
  };
  // The site's details are gathered here on the Tk thread so that the worker never reads the
  // settings map. Edits made while the import runs do not affect it.
  list_import::Request req{site, field("wp_site_url"), field("wp_username"),
                           field("wp_app_password")};
  // Tested before the question so the user is not asked to confirm something that would then be
  // refused.
  if (importing(site)) {
    tk::show_info(in, "Import existing posts",
                  "An import of " + site + " is already running. Wait for it to finish.");
    return;
  }
  if (!tk::ask_yes_no(in, "Import existing posts",
                      "Read every published post on " + req.url +
                          " and remember its list items, so future articles don't repeat "
                          "them?\n\nThis can take a few minutes."))
    return;
  // The question was answered while another click's import may have started.
  if (!imports_.claim(site)) return;
  // Items stored before a failure stay stored, so the count is read again
  // either way, before the dialog opens.
  const tk::Poster poster = in.poster();
  // These callbacks are for the worker's use, so they queue their effects instead of touching
  // widgets. Capturing in by reference is sound after this function returns: in is itself a
  // reference, so the capture refers to the application's interpreter and not to a local.
  list_import::Callbacks cb{
      .log = logger(),
      .done =
          [this, &in, poster](int n) {
            // The refresh uses this tab and is therefore posted through helpers_, with a poster
            // obtained on the Tk thread. The dialog step below needs only the interpreter and goes
            // straight to the root's queue.
            helpers_.post(poster, [this] { refresh_corpus_count(); });
            in.post([&in, n] {
              tk::show_info(in, "Import complete", "Remembered " + std::to_string(n) + " items.");
            });
          },
      .failed =
          [this, &in, poster](const std::string& error) {
            // A failed run refreshes the count just as a successful one does, and the error text
            // is copied into the dialog step because the reference may not outlive this call.
            helpers_.post(poster, [this] { refresh_corpus_count(); });
            in.post([&in, error] { tk::show_error(in, "Import failed", error); });
          }};
  // The request and the callbacks are moved into the job, which then owns them; this function's
  // locals are gone long before the import ends.
  helpers_.start([this, req = std::move(req), wp = services_.wp, cb = std::move(cb)] {
    list_import::run(req, wp, imports_, cb);
  });
}

}  // namespace list_tab
