// The option groups that the Generate and Bulk forms share: the site line,
// research and SEO terms, the keyword slug, the image options and the image
// instructions. Every copy of a group is bound to one set of variables and
// every change is saved into Config at once.
#include <algorithm>

#include "support/json_io.h"
#include "support/settings_keys.h"
#include "support/unicode.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"
#include "ui/ui_theme.h"

namespace custom_writer_tab {

namespace {

constexpr const char* NOTE_FG = "#6B7280";
constexpr const char* RISK_FG = "#B91C1C";
constexpr int WRAP_PX = 760;  // long notes wrap here, inside the window's default width
// The same two limits bound the spin box's arrows, the value that is stored and the comparison in
// commit_fields(), so the three cannot drift apart.
constexpr std::int64_t SEO_COUNT_MIN = settings_keys::SEO_TERMS_MIN;
constexpr std::int64_t SEO_COUNT_MAX = settings_keys::SEO_TERMS_MAX;

// Returns a copy, which is fine for reading. A change to it would not reach Config; writers go
// through cfg_.update() and options_in().
Json section_of(const config_manager::Config& cfg) { return settings_keys::options(cfg); }

// A stored count as the panels show it: the option's reader, or its default
// for a value that is not a whole number (only a hand-edited file holds one;
// a run refuses it with the reader's sentence).
std::int64_t shown_count(const Json& cw, const char* key) {
  try {
    return settings_keys::option_count(cw, key);
  } catch (const settings_keys::SettingError&) {
    // An empty map has no such key, so the reader answers with the option's default.
    return settings_keys::option_count(Json::object(), key);
  }
}

// The Custom Writer options map inside the locked settings map, made an
// empty map when missing or not a map.
Json& options_in(Json& map) {
  // Indexing adds the key with null when it is missing, and the next line turns that into an empty
  // map. The returned reference points into the outer map, so add no other key there while it is
  // in use.
  Json& cw = map["custom_writer"];
  if (!cw.is_object()) cw = Json::object();
  return cw;
}

// The command runs after Tk has changed the variable, so a save function called from it reads the
// new state. The extra options are appended last, and Tk lets a later option override an earlier
// one with the same name.
tk::Widget check(const tk::Widget& parent, const std::string& tint, const std::string& text,
                 const tk::Var& var, std::function<void()> command, const tk::Opts& extra = {}) {
  tk::Opts opts{{"-text", text},
                {"-variable", var},
                {"-bg", tint},
                {"-activebackground", tint},
                {"-highlightthickness", 0},
                {"-anchor", "w"},
                {"-command", tk::Arg(std::move(command))}};
  opts.insert(opts.end(), extra.begin(), extra.end());
  return tk::make(parent, "checkbutton", opts);
}

// The value is what the shared variable receives when this button is chosen, and the save function
// stores that text unchanged. It must therefore match the text kept in the settings.
tk::Widget radio(const tk::Widget& parent, const std::string& tint, const std::string& text,
                 const tk::Var& var, const std::string& value, std::function<void()> command) {
  return tk::make(parent, "radiobutton",
                  {{"-text", text},
                   {"-variable", var},
                   {"-value", value},
                   {"-bg", tint},
                   {"-activebackground", tint},
                   {"-highlightthickness", 0},
                   {"-command", tk::Arg(std::move(command))}});
}

tk::Widget label(const tk::Widget& parent, const std::string& tint, const std::string& text,
                 const tk::Opts& extra = {}) {
  tk::Opts opts{{"-text", text}, {"-bg", tint}};
  opts.insert(opts.end(), extra.begin(), extra.end());
  return tk::make(parent, "label", opts);
}

void pack_left(const tk::Widget& w, tk::Arg padx = 0) {
  w.pack({{"-side", "left"}, {"-padx", std::move(padx)}});
}
void pack_west(const tk::Widget& w) { w.pack({{"-anchor", "w"}}); }

// Strips both ends, so blank lines around the text are neither stored nor counted as a difference
// between boxes.
std::string box_text(const tk::Widget& box) { return unicode::strip(tk::text_content(box)); }

}  // namespace

// The interpreter and the config are held by reference and must outlive the panels. The site
// variable and the save function may both be empty; site_line() and save() check for that.
OptionPanels::OptionPanels(tk::Interp& interp, config_manager::Config& cfg,
                           tk::StringVar active_site, SaveConfig save)
    : interp_(interp), cfg_(cfg), active_site_(std::move(active_site)), save_(std::move(save)) {}

// Writes through the supplied function when there is one, otherwise straight through
// config_manager. The setters here change the map first and then call this.
void OptionPanels::save() {
  if (save_) save_(cfg_);
  else config_manager::save_config(cfg_);
}

// --- site line -----------------------------------------------------------------

tk::Widget OptionPanels::site_line(const tk::Widget& parent) {
  const tk::Widget row = tk::make(parent, "ttk::frame");
  row.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(8, 2)}});
  pack_left(tk::make(row, "ttk::label", {{"-text", "Publish to site:"}}));

  std::vector<tk::Arg> names;
  // If the stored sites are not a map, the list stays empty and the picker is still built.
  const Json sites = cfg_.get("sites");
  if (sites.is_object())
    for (const auto& [name, profile] : sites.items()) names.emplace_back(name);
  tk::Opts opts{
      {"-values", tk::Arg::list(std::move(names))}, {"-state", "readonly"}, {"-width", 30}};
  // Site lines bound to the same variable show the same choice, so picking a site on one form
  // changes the other as well. Without a variable the picker works unbound.
  if (active_site_) opts.insert(opts.begin(), {"-textvariable", active_site_});
  const tk::Widget combo = ui_theme::combobox(row, opts);
  pack_left(combo, tk::Arg::pair(6, 0));
  pack_left(tk::make(row, "ttk::label",
                     {{"-text", "(manage sites in the Settings tab)"}, {"-foreground", NOTE_FG}}),
            tk::Arg::pair(8, 0));
  // Returned so that CustomWriterTab::site_line() can register the picker with the settings tab.
  return combo;
}

// --- research and SEO terms -------------------------------------------------------

tk::Widget OptionPanels::research_controls(const tk::Widget& parent, const std::string& tint) {
  const tk::Widget row = tk::make(parent, "frame", {{"-bg", tint}});
  row.pack({{"-fill", "x"}, {"-padx", 0}, {"-pady", tk::Arg::pair(2, 2)}});

  // The first call creates the variables from the saved options. A later call, for the other form,
  // finds them and only adds widgets, so both forms stay in step and what is currently set is not
  // reset. The one switch stands for the whole group, so the variables must be created together.
  if (!v_.res_on) {
    const Json cw = section_of(cfg_);
    v_.res_on = tk::BooleanVar(interp_, settings_keys::option_flag(cw, "research_enabled"));
    v_.res_head = tk::BooleanVar(interp_, settings_keys::option_flag(cw, "research_headings"));
    v_.seo_terms = tk::BooleanVar(interp_, settings_keys::option_flag(cw, "seo_terms_enabled"));
    v_.seo_bold = tk::BooleanVar(interp_, settings_keys::option_flag(cw, "seo_terms_bold"));
    v_.seo_count = tk::IntVar(interp_, shown_count(cw, "seo_terms_count"));
    v_.seo_deep = tk::BooleanVar(interp_, settings_keys::option_flag(cw, "seo_terms_deep"));
  }
  // One command serves the whole group: a change to any of these controls stores all six options
  // again.
  auto save_cmd = [this] { save_research_opts(); };

  pack_left(check(row, tint, "Use SERP research", v_.res_on, save_cmd));
  pack_left(check(row, tint,
                  "Also fetch competitor headings (free direct fetch; falls back to ScrapeOwl "
                  "only if you set a key)",
                  v_.res_head, save_cmd),
            tk::Arg::pair(14, 0));

  const tk::Widget terms = tk::make(parent, "frame", {{"-bg", tint}});
  terms.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(2, 2)}});
  pack_west(check(terms, tint,
                  "Extract & use SEO terms / entities (from topic + competitor headings, via "
                  "your article model)",
                  v_.seo_terms, save_cmd));
  const tk::Widget count_row = tk::make(terms, "frame", {{"-bg", tint}});
  pack_west(count_row);
  pack_left(label(count_row, tint, "How many terms:"));
  // Tk runs the command for the arrows but not for typed text, which is why typing needs the focus
  // handler below.
  const tk::Widget spin = tk::make(count_row, "ttk::spinbox",
                                   {{"-from", SEO_COUNT_MIN},
                                    {"-to", SEO_COUNT_MAX},
                                    {"-increment", 1},
                                    {"-textvariable", v_.seo_count},
                                    {"-width", 5},
                                    {"-command", tk::Arg(std::function<void()>(save_cmd))}});
  pack_left(spin, tk::Arg::pair(4, 0));
  // A count typed into the box is kept when the box loses focus.
  spin.bind("<FocusOut>", tk::handler([this](const tk::Event&) { commit_fields(); }));
  pack_west(check(terms, tint,
                  "Deep terms: read full competitor pages (free, more accurate) \u2014 falls back "
                  "to model if blocked",
                  v_.seo_deep, save_cmd));
  pack_west(check(terms, tint,
                  "Bold those SEO terms in the article (first natural occurrence only)",
                  v_.seo_bold, save_cmd));
  return row;
}

// Reads the shared variable and brings it into the permitted range, so a number typed beyond the
// arrows' limits is stored as the nearest limit. Nothing is written here; commit_fields() uses the
// same result for its comparison.
std::int64_t OptionPanels::seo_count_to_store() const {
  try {
    return std::clamp<std::int64_t>(v_.seo_count.get(), SEO_COUNT_MIN, SEO_COUNT_MAX);
  } catch (const tk::TkError&) {
    // Empty or not a number: the option's default.
    return settings_keys::option_count(Json::object(), "seo_terms_count");
  }
}

// Reads the variables first and opens the settings map afterwards. The function given to update()
// then makes no Tk calls, so a Tk error cannot interrupt it halfway through the map.
void OptionPanels::save_research_opts() {
  // Before research_controls() has run there are no variables to read, so the stored options stay
  // as they are.
  if (!v_.res_on) return;
  const bool on = v_.res_on.get(), head = v_.res_head.get(), terms = v_.seo_terms.get(),
             bold = v_.seo_bold.get(), deep = v_.seo_deep.get();
  const std::int64_t count = seo_count_to_store();
  cfg_.update([&](Json& map) {
    Json& cw = options_in(map);
    cw["research_enabled"] = on;
    cw["research_headings"] = head;
    cw["seo_terms_enabled"] = terms;
    cw["seo_terms_bold"] = bold;
    cw["seo_terms_deep"] = deep;
    cw["seo_terms_count"] = count;
  });
  save();
}

// Called when a count box loses focus and again before a run. It saves only on a real difference:
// a box still showing a stored 20 gives the same number on both sides, so merely tabbing through
// it does not write the settings.
void OptionPanels::commit_fields() {
  if (!v_.seo_count) return;
  // What a run would read now (absent, 0 or empty is 15; clamped as the hook does).
  const std::int64_t stored = std::clamp<std::int64_t>(
      shown_count(section_of(cfg_), "seo_terms_count"), SEO_COUNT_MIN, SEO_COUNT_MAX);
  if (seo_count_to_store() != stored) save_research_opts();
}

// --- keyword slug ----------------------------------------------------------------

void OptionPanels::slug_control(const tk::Widget& parent, const std::string& tint) {
  // Created on first use and shared after that, so the checkbox of each form shows the same state.
  if (!v_.keyphrase_slug)
    v_.keyphrase_slug =
        tk::BooleanVar(interp_, settings_keys::option_flag(section_of(cfg_), "keyphrase_slug"));
  check(parent, tint,
        "Use a short keyword slug, not the full title (e.g. /eye-itching-spiritual-meaning/)",
        v_.keyphrase_slug, [this] { save_slug_opt(); })
      .pack({{"-anchor", "w"}, {"-pady", tk::Arg::pair(4, 0)}});
}

void OptionPanels::save_slug_opt() {
  if (!v_.keyphrase_slug) return;
  // Read before the update, as in the other save functions, so the function that changes the map
  // works on a plain value.
  const bool on = v_.keyphrase_slug.get();
  cfg_.update([&](Json& map) { options_in(map)["keyphrase_slug"] = on; });
  save();
}

// --- image options -----------------------------------------------------------------

tk::Widget OptionPanels::image_controls(const tk::Widget& parent, const std::string& tint) {
  // The variables and the write handler are set up once, whichever form asks first. Registering
  // the handler outside this block would add another save per keystroke for each further panel.
  if (!v_.img_on) {
    const Json cw = section_of(cfg_);
    v_.img_on = tk::BooleanVar(interp_, settings_keys::option_flag(cw, "images_enabled"));
    v_.img_n = tk::IntVar(interp_, shown_count(cw, "image_count"));
    v_.img_title = tk::BooleanVar(interp_, settings_keys::option_flag(cw, "img_overlay_title"));
    // This switch is a top-level setting and is read from the whole config, unlike its neighbours
    // from the Custom Writer section. save_image_opts() writes it back to the same top-level
    // place.
    v_.img_aiprompt =
        tk::BooleanVar(interp_, settings_keys::flag(cfg_, "ai_written_image_prompts"));
    // Holds "ai" or "real_photos" once a radio button has been chosen. A stored text that matches
    // neither leaves both unselected.
    v_.img_source_mode =
        tk::StringVar(interp_, settings_keys::option_text(cw, "image_source_mode"));
    v_.img_cc_only = tk::BooleanVar(interp_, settings_keys::option_flag(cw, "real_photo_cc_only"));
    v_.img_hide_credit =
        tk::BooleanVar(interp_, settings_keys::option_flag(cw, "real_photo_hide_credit"));
    v_.pin_plain_bg =
        tk::BooleanVar(interp_, settings_keys::option_flag(cw, "pin_plain_background"));
    // Both spin boxes share the variable: every keystroke that leaves a
    // number, and every arrow step, is saved.
    v_.img_n.on_write([this] {
      if (img_n_valid()) save_image_opts();
    });
  }
  // Captures just the panels object, so the copies held by the widgets stay valid after this
  // function returns. The panels must live as long as the widgets can call them.
  auto save_cmd = [this] { save_image_opts(); };
  // Captures locals by reference, which works because it is called only while this function runs.
  auto new_row = [&](int above, int below) {
    const tk::Widget r = tk::make(parent, "frame", {{"-bg", tint}});
    r.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(above, below)}});
    return r;
  };

  const tk::Widget row1 = new_row(2, 2);
  // Kept in a variable because wrap_in_row() needs it again once the other widgets of the row have
  // been packed.
  const tk::Widget master =
      check(row1, tint,
            "Generate images (master switch \u2014 also gates \"Real photos\" "
            "mode below, not just AI)",
            v_.img_on, save_cmd);
  pack_left(master);
  pack_left(label(row1, tint, "Images per article (Custom Writer only):"), tk::Arg::pair(14, 4));
  pack_left(tk::make(row1, "ttk::spinbox",
                     {{"-from", 1},
                      {"-to", 50},
                      {"-increment", 1},
                      {"-textvariable", v_.img_n},
                      {"-width", 6},
                      {"-command", tk::Arg(std::function<void()>(save_cmd))}}));
  // Where the row is narrower than the switch and the count (the Bulk form's
  // panel sits inside another), the switch's text wraps.
  ui_theme::wrap_in_row(master);
  // The hint does not fit beside the count at the window's width: it goes
  // on a line of its own right under it.
  label(parent, tint,
        "(1 = featured image only; more are placed under section headings. Separate "
        "from the global Settings -> AI images count, which only applies to Varnisk.)",
        {{"-fg", NOTE_FG}, {"-wraplength", WRAP_PX}, {"-justify", "left"}})
      .pack({{"-anchor", "w"}, {"-padx", tk::Arg::pair(8, 0)}});

  const tk::Widget row2 = new_row(2, 2);
  pack_west(check(row2, tint,
                  "Let GPT write each image prompt from the section (recommended \u2014 keeps "
                  "images clean, no gibberish text)",
                  v_.img_aiprompt, save_cmd));
  pack_west(check(row2, tint,
                  "Overlay title on featured image (added afterwards with a real font, like "
                  "Varnisk)",
                  v_.img_title, save_cmd));
  pack_west(check(row2, tint,
                  "Plain studio background for Pinterest idea images (no real-life scene \u2014 "
                  "subject alone against a plain gray/neutral backdrop, like a product photo)",
                  v_.pin_plain_bg, save_cmd, {{"-wraplength", WRAP_PX}, {"-justify", "left"}}));
  pack_west(label(row2, tint,
                  "Only affects idea images on Pinterest-style articles (the same "
                  "<h3>-per-idea detection used for one-image-per-idea) \u2014 other article "
                  "types (recipe, how-to, informational) are unaffected.",
                  {{"-fg", NOTE_FG}, {"-wraplength", WRAP_PX}, {"-justify", "left"}}));

  const tk::Widget row3 = new_row(4, 2);
  pack_left(label(row3, tint, "Image source:"));
  pack_left(radio(row3, tint, "AI generated", v_.img_source_mode, "ai", save_cmd),
            tk::Arg::pair(6, 0));
  pack_left(radio(row3, tint,
                  "Real photos from Google Images (attributed \u2014 for travel, celebrity, "
                  "landmark, etc.)",
                  v_.img_source_mode, "real_photos", save_cmd),
            tk::Arg::pair(10, 0));

  const tk::Widget row4 = new_row(0, 2);
  pack_west(check(row4, tint,
                  "Prefer Creative Commons\u2013licensed images only (fewer results, lower "
                  "copyright risk)",
                  v_.img_cc_only, save_cmd));
  // The active colour is set along with the normal one, so the warning stays red while the pointer
  // is over it.
  pack_west(check(row4, tint,
                  "Remove source credits from real photos (higher copyright risk \u2014 accept "
                  "at your own risk)",
                  v_.img_hide_credit, save_cmd,
                  {{"-fg", RISK_FG}, {"-activeforeground", RISK_FG}}));
  pack_west(label(row4, tint,
                  "Real photos are captioned with a clickable source link (uses the same Serper "
                  "key as SERP research). Attribution lowers risk but is not a license \u2014 "
                  "verify the source page's own terms before using anything commercially "
                  "sensitive. Removing the credit does not remove that underlying risk, it only "
                  "removes the mitigation.",
                  {{"-fg", NOTE_FG}, {"-wraplength", WRAP_PX}, {"-justify", "left"}}));
  return row1;
}

// Tests the field by reading it: get() throws when the text is no number, and that becomes false.
// A variable not yet created also gives false, so callers need no check of their own.
bool OptionPanels::img_n_valid() const {
  if (!v_.img_n) return false;
  try {
    v_.img_n.get();
    return true;
  } catch (const tk::TkError&) {
    return false;
  }
}

// Stores the whole image group from the shared variables, called by the checkboxes, the radio
// buttons, the arrows and the write handler of the count.
void OptionPanels::save_image_opts() {
  if (!v_.img_on) return;
  std::int64_t count = 1;  // the field holds no number right now
  // The fallback of 1 matters when another control is used while the field is empty. The write
  // handler skips that state: typing 12 into a cleared field saves nothing while it is empty, then
  // 1, then 12.
  if (img_n_valid()) count = v_.img_n.get();
  const bool on = v_.img_on.get(), title = v_.img_title.get(), aiprompt = v_.img_aiprompt.get(),
             cc = v_.img_cc_only.get(), hide = v_.img_hide_credit.get(),
             plain = v_.pin_plain_bg.get();
  // Like the flags above, the mode is read before the map is opened.
  const std::string mode = v_.img_source_mode.get();
  cfg_.update([&](Json& map) {
    // The top-level key first: adding a key to the map may move the section.
    map["ai_written_image_prompts"] = aiprompt;
    Json& cw = options_in(map);
    cw["images_enabled"] = on;
    cw["image_count"] = count;
    cw["img_overlay_title"] = title;
    cw["image_source_mode"] = mode;
    cw["real_photo_cc_only"] = cc;
    cw["real_photo_hide_credit"] = hide;
    cw["pin_plain_background"] = plain;
  });
  save();
}

// --- image instructions ----------------------------------------------------------------

tk::Widget OptionPanels::image_instructions_box(const tk::Widget& parent, const std::string& tint) {
  // A text widget cannot be bound to a Tk variable, so these boxes are kept equal by hand: each is
  // listed in img_instr_boxes_, and a save from one copies its text into the others.
  const tk::Widget row = tk::make(parent, "frame", {{"-bg", tint}});
  row.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(4, 0)}});
  pack_left(label(row, tint,
                  "Image instructions (optional) \u2014 general guidance for the AI-written image "
                  "prompts, e.g. \"vary the setting and camera angle each time\", \"no "
                  "camera/lens jargon\", \"keep it simple and natural\".",
                  {{"-justify", "left"}, {"-wraplength", 560}}));
  tk::make(row, "ttk::button",
           {{"-text", "Clear"},
            {"-command", tk::Arg(std::function<void()>([this] { clear_image_instructions(); }))}})
      .pack({{"-side", "right"}});

  const tk::Widget holder = tk::make(parent, "frame", {{"-bg", tint}});
  holder.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(2, 8)}});
  const tk::Widget box = tk::make(holder, "text", {{"-height", 3}, {"-wrap", "word"}});
  const tk::Widget bar =
      tk::make(holder, "ttk::scrollbar",
               {{"-orient", "vertical"}, {"-command", tk::Arg::list({box.path(), "yview"})}});
  // The two widgets need each other's path: the bar moves the text through yview, and the text
  // reports its position back through set. The second half can therefore only be configured once
  // the bar exists.
  box.configure({{"-yscrollcommand", tk::Arg::list({bar.path(), "set"})}});
  // The bar is packed before the box, so it keeps its width when the row becomes narrow.
  bar.pack({{"-side", "right"}, {"-fill", "y"}});
  box.pack({{"-side", "left"}, {"-fill", "x"}, {"-expand", true}});

  // Filled from the settings before the handlers are bound, so building a box does not cause a
  // save.
  tk::set_text_content(box, settings_keys::option_text(section_of(cfg_), "image_instructions"));

  // The handler holds its own copy of the widget handle, which tells save_image_instructions()
  // which box was edited. KeyRelease catches typing; FocusOut catches changes made without a key,
  // such as a paste with the mouse.
  auto on_event = tk::handler([this, box](const tk::Event&) { save_image_instructions(box); });
  box.bind("<FocusOut>", on_event);
  box.bind("<KeyRelease>", on_event);
  img_instr_boxes_.push_back(box);
  return box;
}

// The edited box decides: its stripped text is stored, saved and then copied to the other boxes.
void OptionPanels::save_image_instructions(const tk::Widget& source) {
  const std::string text = box_text(source);
  cfg_.update([&](Json& map) { options_in(map)["image_instructions"] = text; });
  save();
  for (const tk::Widget& box : img_instr_boxes_) {
    // The source is left alone, because rewriting it during typing would disturb the cursor and
    // remove a space just typed at the end. Boxes whose widget no longer exists stay in the list
    // and are skipped.
    if (box == source || !box.exists()) continue;
    // Boxes that already hold the same text are not rewritten, so their cursor and scroll position
    // stay put.
    if (box_text(box) != text) tk::set_text_content(box, text);
  }
}

// Empties the boxes directly, since setting text by code raises no key event. The empty text is
// then stored once for all of them, whichever form's button was pressed.
void OptionPanels::clear_image_instructions() {
  for (const tk::Widget& box : img_instr_boxes_)
    if (box.exists()) tk::set_text_content(box, "");
  cfg_.update([&](Json& map) { options_in(map)["image_instructions"] = ""; });
  save();
}

// --- the screen's copies -----------------------------------------------------------

OptionPanels& CustomWriterTab::options() {
  // The panels are made at the first request and reused afterwards. This single object is what
  // lets both forms share one set of variables, so forms should get their controls through here
  // instead of making their own.
  if (!options_)
    options_ = std::make_unique<OptionPanels>(interp(), cfg_, app_.settings().active_site(),
                                              services_.save);
  return *options_;
}

void CustomWriterTab::commit_option_fields() {
  // Without panels no count box was ever shown, so there is nothing to commit. Calling options()
  // here would create them for no use.
  if (options_) options_->commit_fields();
}

// Prepares a panel that starts closed unless its state says otherwise. The key names the panel in
// the config, so two panels with the same key would share one state.
ui_theme::GroupPanelOptions CustomWriterTab::collapsed_panel_options(const char* accent,
                                                                     const char* key) const {
  ui_theme::GroupPanelOptions o{
      .accent = accent, .collapsible = true, .key = key, .cfg = &cfg_, .default_open = false};
  // The save function is set only when the screen was given one; otherwise the panel options keep
  // their own default.
  if (services_.save) o.save = services_.save;
  return o;
}

tk::Widget CustomWriterTab::site_line(const tk::Widget& parent) {
  const tk::Widget combo = options().site_line(parent);
  // Each form's picker is registered as it is built, so the settings tab knows about both.
  app_.settings().add_site_picker(combo);
  return combo;
}
tk::Widget CustomWriterTab::research_controls(const tk::Widget& parent, const std::string& tint) {
  return options().research_controls(parent, tint);
}
void CustomWriterTab::slug_control(const tk::Widget& parent, const std::string& tint) {
  options().slug_control(parent, tint);
}
void CustomWriterTab::image_controls(const tk::Widget& parent, const std::string& tint) {
  // The row that the panels return is not needed by the callers of this wrapper and is dropped.
  options().image_controls(parent, tint);
}
tk::Widget CustomWriterTab::image_instructions_box(const tk::Widget& parent,
                                                   const std::string& tint) {
  return options().image_instructions_box(parent, tint);
}

}  // namespace custom_writer_tab
