// The Settings screen's WordPress sites panel: the site profiles and their
// pickers, the category picker, the connection test and the category load
// (their requests run in runs/settings_checks), and saving and deleting a
// profile (a failed write leaves memory, file and pickers as they were).
#include "ui/settings_tab.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string_view>

#include "support/config_manager.h"
#include "support/settings_keys.h"
#include "support/unicode.h"
#include "ui/list_app.h"
#include "ui/list_tab.h"
#include "ui/ui_theme.h"

namespace settings_tab {

// --- WordPress sites panel -------------------------------------------------------------

namespace {
// The label for no category. Its id is the empty string, and that is what a profile stores, not
// this text.
constexpr const char* NO_CATEGORY = "(none)";
// The label for a site without a language of its own. It is paired with an empty code in
// site_lang_labels_, so choosing it stores an empty language.
constexpr const char* GLOBAL_LANGUAGE = "(use global default)";

// A profile field as text: a number shows its digits, absent is empty.
std::string field_text(const Json& profile, std::string_view key, std::string_view fallback = "") {
  if (!profile.is_object()) return std::string(fallback);
  const auto it = profile.find(key);
  // A JSON null is treated like a missing key, so the fallback is used for both.
  if (it == profile.end() || it->is_null()) return std::string(fallback);
  if (it->is_string()) return it->get<std::string>();
  // Text is returned directly above because dump() would put quotes round it. For a number dump()
  // gives the bare digits, so a category stored as 12 and one stored as "12" both come out as 12.
  return it->dump();
}
}  // namespace

void SitesPanel::build(const tk::Widget& panel) {
  // The order counts: the picker row is tied to var_form_site_, which this call creates, and a
  // profile can be loaded only when the form's variables and the category picker exist, hence
  // last.
  make_site_choice();
  build_picker_row(panel);    // row 0
  build_profile_form(panel);  // row 1
  if (!var_active_site_.get().empty()) load_site_into_form(var_active_site_.get());
}

void SitesPanel::make_site_choice() {
  // Two variables hold a site name. var_active_site_ is the choice that the pickers on other
  // screens share; var_form_site_ is the profile this form shows. They differ after new_site(),
  // which blanks the form and leaves the active site alone.
  tk::Interp& in = screen_.root();
  // A stored choice that names no saved site (one deleted by hand, or by an
  // older version that kept the name) is no choice.
  std::string stored_site = settings_keys::text(screen_.cfg(), "active_site");
  {
    const std::vector<std::string> saved = site_names();
    if (std::find(saved.begin(), saved.end(), stored_site) == saved.end()) stored_site.clear();
  }
  var_active_site_ = tk::StringVar(in, stored_site);
  var_form_site_ = tk::StringVar(in, stored_site);
  // A site chosen in any picker (the Custom Writer's, Varnisk's) is the one
  // the site form shows, so "Delete site" acts on what the form shows.
  var_active_site_.on_write([this] {
    // Ignores writes that happen while the form is being filled, when its fields belong partly to
    // the old profile and partly to the new one.
    if (loading_site_) return;
    const std::string name = var_active_site_.get();
    // When the form already shows this site there is nothing to load. on_site_selected(),
    // save_site() and delete_site() rely on this: they bring the form up to date first and set the
    // active site afterwards, which then causes no second load.
    if (name.empty() || name == var_form_site_.get()) return;
    const std::vector<std::string> saved = site_names();
    if (std::find(saved.begin(), saved.end(), name) == saved.end()) return;
    load_site_into_form(name);
  });
}

void SitesPanel::build_picker_row(const tk::Widget& panel) {
  Form& f = form_;
  const tk::Widget picker = tk::make(panel, "ttk::frame");
  picker.grid({{"-row", 0},
               {"-column", 0},
               {"-columnspan", 2},
               {"-sticky", "w"},
               {"-padx", 8},
               {"-pady", tk::Arg::pair(6, 4)}});
  tk::make(picker, "ttk::label", {{"-text", "Saved site:"}}).pack({{"-side", "left"}});
  // Tied to the form's variable, not to the active site, so it can go blank for a new profile
  // without changing the choice elsewhere.
  f.site_combo = ui_theme::combobox(
      picker, {{"-textvariable", var_form_site_}, {"-state", "readonly"}, {"-width", 30}});
  f.site_combo.pack({{"-side", "left"}, {"-padx", 6}});
  ui_theme::set_combobox_values(f.site_combo, tk::Arg::list(args_of(site_names())));
  // Tk sends this event when the user picks from the list, not when the variable is set by code,
  // so load_site_into_form() can set the variable without calling the handler again.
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
}

namespace {
// A label or control of the profile form, in column 0 or 1 of row.
void place(const tk::Widget& w, int row, int column) {
  w.grid({{"-row", row}, {"-column", column}, {"-sticky", "w"}, {"-padx", 8}, {"-pady", 5}});
}
}  // namespace

void SitesPanel::build_profile_form(const tk::Widget& panel) {
  tk::Interp& in = panel.interp();
  list_app::VarniskApp& app = screen_.app();
  Form& f = form_;
  const tk::Widget form = tk::make(panel, "ttk::frame");
  form.grid({{"-row", 1}, {"-column", 0}, {"-columnspan", 2}, {"-sticky", "ew"}});
  // Column 1 holds the fields, and the weight gives it the extra width when the form grows; the
  // label column keeps its size.
  in.call({"grid", "columnconfigure", form.path(), 1, "-weight", 1});
  f.site_name = tk::StringVar(in);
  f.wp_site_url = tk::StringVar(in);
  f.wp_username = tk::StringVar(in);
  f.wp_app_password = tk::StringVar(in);
  // Starts as draft, so a new profile does not publish posts live unless the user chooses that.
  f.wp_status = tk::StringVar(in, "draft");
  f.wp_category_id = tk::StringVar(in);
  // The category lives in two variables: wp_category_id is what gets saved and the display is the
  // label in the picker. Code that changes the choice has to keep them in step, because a new
  // label alone does not change the saved id.
  f.wp_category_display = tk::StringVar(in);
  app.labeled_entry(form, 0, "Site name (label):", f.site_name, {.width = 30});
  app.labeled_entry(form, 1, "Site URL:", f.wp_site_url, {.width = 48});
  app.labeled_entry(form, 2, "WP username:", f.wp_username, {.width = 30});
  app.labeled_entry(form, 3, "Application password:", f.wp_app_password,
                    {.width = 48, .show = "*"});
  place(tk::make(form, "ttk::label", {{"-text", "Publish as:"}}), 4, 0);
  // These words are WordPress post statuses and are stored just as shown, so unlike the language
  // and category labels they cannot be reworded freely.
  place(ui_theme::combobox(form, {{"-textvariable", f.wp_status},
                                  {"-state", "readonly"},
                                  {"-width", 12},
                                  {"-values", tk::Arg::list({"draft", "publish", "pending"})}}),
        4, 1);
  build_category_row(form, 5);
  build_language_row(form, 6);
  build_buttons_row(form, 7);
}

void SitesPanel::build_category_row(const tk::Widget& form, int row) {
  Form& f = form_;
  place(tk::make(form, "ttk::label", {{"-text", "Category:"}}), row, 0);
  const tk::Widget cat = tk::make(form, "ttk::frame");
  place(cat, row, 1);
  f.combo_wp_category = ui_theme::combobox(cat, {{"-textvariable", f.wp_category_display},
                                                 {"-state", "readonly"},
                                                 {"-width", 32},
                                                 {"-values", tk::Arg::list({NO_CATEGORY})}});
  f.combo_wp_category.pack({{"-side", "left"}});
  // A pick changes the display variable by itself; the handler carries the choice over to
  // wp_category_id, without which the save would keep the old id.
  f.combo_wp_category.bind("<<ComboboxSelected>>",
                           tk::handler([this](const tk::Event&) { on_category_selected(); }));
  f.btn_load_categories =
      tk::make(cat, "ttk::button",
               {{"-text", "Load categories"},
                {"-command", std::function<void()>([this] { load_wp_categories(); })}});
  f.btn_load_categories.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(8, 0)}});
}

void SitesPanel::build_language_row(const tk::Widget& form, int row) {
  Form& f = form_;
  // The entry for the global default comes first with an empty code, followed by the language
  // list. load_site_into_form() searches these pairs by code and form_to_site_dict() by label, so
  // both sides have to stay distinct.
  site_lang_labels_ = {{GLOBAL_LANGUAGE, ""}};
  for (auto& l : language_labels()) site_lang_labels_.push_back(std::move(l));
  f.site_language = tk::StringVar(form.interp(), GLOBAL_LANGUAGE);
  std::vector<std::string> labels;
  for (const auto& [l, c] : site_lang_labels_) labels.push_back(l);
  place(tk::make(form, "ttk::label", {{"-text", "Language:"}}), row, 0);
  const tk::Widget lang = tk::make(form, "ttk::frame");
  place(lang, row, 1);
  ui_theme::combobox(lang, {{"-textvariable", f.site_language},
                            {"-state", "readonly"},
                            {"-width", 28},
                            {"-values", tk::Arg::list(args_of(labels))}})
      .pack({{"-side", "left"}});
  const tk::Widget lang_note = note(lang, "(overrides the global Output language for this site)");
  screen_.app().wrap_to_window(lang_note);
  lang_note.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(8, 0)}});
}

void SitesPanel::build_buttons_row(const tk::Widget& form, int row) {
  Form& f = form_;
  const tk::Widget buttons = tk::make(form, "ttk::frame");
  buttons.grid({{"-row", row},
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
}

std::vector<std::string> SitesPanel::site_names() const {
  std::vector<std::string> names;
  // Held in a local because items() refers to the object it is called on, which must last as long
  // as the loop. Settings without a sites object give an empty list.
  const Json sites = screen_.cfg().get("sites");
  if (sites.is_object())
    for (const auto& [name, profile] : sites.items()) names.push_back(name);
  return names;
}

// Registers a picker from another screen and fills it at once; after that refresh_site_pickers()
// keeps it current. An empty widget handle is ignored.
void SitesPanel::add_site_picker(const tk::Widget& combo) {
  if (!combo) return;
  site_pickers_.push_back(combo);
  ui_theme::set_combobox_values(combo, tk::Arg::list(args_of(site_names())));
}

// Run after a save or delete has reached the file, so the pickers do not offer a change that
// failed.
void SitesPanel::refresh_site_pickers() {
  const tk::Arg names = tk::Arg::list(args_of(site_names()));
  ui_theme::set_combobox_values(form_.site_combo, names);
  const tk::Widget& list_combo = screen_.app().list().site_combo();
  if (list_combo && list_combo.exists()) ui_theme::set_combobox_values(list_combo, names);
  // Pickers whose window has been closed are dropped first, because configuring a widget that no
  // longer exists is an error in Tk and would stop the loop below before it reached the others.
  std::erase_if(site_pickers_, [](const tk::Widget& w) { return !w.exists(); });
  for (const tk::Widget& w : site_pickers_) ui_theme::set_combobox_values(w, names);
}

// Fills the form from a saved profile. A name that is not saved, or a profile that is empty or not
// an object, leaves the form exactly as it is.
void SitesPanel::load_site_into_form(const std::string& name) {
  const Json sites = screen_.cfg().get("sites");
  if (!sites.is_object() || !sites.contains(name)) return;
  const Json profile = sites[name];
  if (!profile.is_object() || profile.empty()) return;
  const Form& f = form_;
  // Marks the form as showing another profile. A category load started at generation 4 finds 5
  // here when its answer arrives, and the answer is dropped instead of landing in the wrong site's
  // form.
  ++form_generation_;
  // Raised before the first field is set, so the handlers that react to a site choice stay quiet
  // until the whole profile is in place.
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
    // Called after the id is set; it changes what the picker shows and leaves the id itself alone.
    sync_category_dropdown_to_saved_id(category);
    // A language that is missing or not a string is taken as an empty code, which shows the global
    // default. A code that is not in the list shows the same.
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
    // The flag has to come down on failure too. If it stayed up, later site choices would be
    // ignored for as long as the panel lives.
    loading_site_ = false;
    throw;
  }
  loading_site_ = false;
  screen_.app().list().refresh_corpus_count();
}

void SitesPanel::on_site_selected() {
  if (loading_site_) return;
  const std::string name = var_form_site_.get();
  if (name.empty()) return;
  // Loading comes before the active site is set. By then the form already shows the name, so the
  // write handler sees no difference and does not load the profile again.
  load_site_into_form(name);
  var_active_site_.set(name);
}

void SitesPanel::new_site() {
  const Form& f = form_;
  // Answers still on their way for the former profile no longer match and are dropped, so they
  // cannot fill the blank form.
  ++form_generation_;
  loading_site_ = true;
  f.site_name.set("");
  f.wp_site_url.set("");
  f.wp_username.set("");
  f.wp_app_password.set("");
  f.wp_status.set("draft");
  f.wp_category_id.set("");
  // The ids belong to the former site. Clearing them along with the list keeps the new profile
  // from taking over a category number that means something else there.
  wp_category_map_.clear();
  ui_theme::set_combobox_values(f.combo_wp_category, tk::Arg::list({NO_CATEGORY}));
  f.wp_category_display.set(NO_CATEGORY);
  loading_site_ = false;
  // Only the form's picker: the other screens keep publishing to their site.
  var_form_site_.set("");
}

// Chooses the label for a saved id: the empty label for no id, the known label when the map has
// the id, otherwise a placeholder. Id 12 with no categories loaded shows "(saved id 12 — click
// Load categories to see name)", so the user sees that a category is set.
void SitesPanel::sync_category_dropdown_to_saved_id(const std::string& saved) {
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
  // Tk returns -values as one string in list form. split_list() takes it apart correctly even
  // though the labels contain spaces and brackets.
  std::vector<std::string> values =
      f.combo_wp_category.interp().split_list(f.combo_wp_category.cget("-values"));
  // The placeholder may still be in the list from an earlier visit to this profile; adding it
  // again would show it twice.
  if (std::find(values.begin(), values.end(), placeholder) == values.end()) {
    values.push_back(placeholder);
    ui_theme::set_combobox_values(f.combo_wp_category, tk::Arg::list(args_of(values)));
  }
  // The placeholder is mapped to its id like a real label, so choosing another category and then
  // this line again brings back 12 and not an empty id.
  wp_category_map_.emplace_back(placeholder, id);
  f.wp_category_display.set(placeholder);
  ui_theme::fit_menu_width(f.combo_wp_category);
}

void SitesPanel::on_category_selected() {
  const std::string shown = form_.wp_category_display.get();
  // Stays empty when the label is not in the map. That is the right result for the no-category
  // label, which has no entry before the first load.
  std::string id;
  for (const auto& [label, cid] : wp_category_map_)
    if (label == shown) {
      id = cid;
      break;
    }
  form_.wp_category_id.set(id);
}

// Builds a profile from what the form shows, saved or not. The values are stored as text, the
// category id included, so 12 is kept as "12". It knows nothing of entries without a field;
// save_site() carries over the ones that must survive.
Json SitesPanel::form_to_site_dict() const {
  const Form& f = form_;
  // Remains empty for the global default, whose pair has an empty code, and the empty code is what
  // marks a site without its own language.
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

// Takes the login from the form, not from the saved profile, so details can be tested before they
// are saved. They are trimmed in the same way as in form_to_site_dict(), so what is tested is what
// would be stored.
settings_checks::SiteLogin SitesPanel::login() const {
  return {.url = unicode::strip(form_.wp_site_url.get()),
          .user = unicode::strip(form_.wp_username.get()),
          .password = unicode::strip(form_.wp_app_password.get())};
}

// Makes a wrapper for answers from a worker: what is passed to it runs on the Tk thread, and only
// if the form still shows the profile it showed when the request began. The generations are
// compared there too, on the thread that changes the counter, so no lock is needed.
std::function<void(std::function<void()>)> SitesPanel::to_this_form() {
  const tk::Poster poster = screen_.root().poster();
  const unsigned generation = form_generation_;
  return [this, poster, generation](std::function<void()> done) {
    workers_.post(poster, [this, generation, done = std::move(done)] {
      if (generation == form_generation_) done();
    });
  };
}

void SitesPanel::test_wp() {
  const settings_checks::SiteLogin site = login();
  // The test can take as long as the client's time-outs: the button says so
  // and takes no second press meanwhile.
  const tk::Widget button = form_.btn_test_wp;
  // The label is read from the button so that the answer can put back the same text without a
  // second copy of it in the code.
  const std::string label = button.cget("-text");
  button.configure({{"-state", "disabled"}, {"-text", "Testing\u2026"}});
  const tk::Poster poster = screen_.root().poster();
  // to_this_form() would not do here: it drops the whole closure for an old profile, and the
  // button would then stay disabled. The check is made after the button is restored instead.
  const unsigned generation = form_generation_;
  // On the Tk thread: the button comes back whatever the answer; an answer
  // for a profile the form no longer shows is dropped.
  auto answer = [this, poster, generation, button, label](std::function<void()> done) {
    workers_.post(poster, [this, generation, button, label, done = std::move(done)] {
      // The window may have been closed during the test, and configuring a destroyed button would
      // be an error.
      if (button.exists()) button.configure({{"-state", "normal"}, {"-text", label}});
      if (generation == form_generation_) done();
    });
  };
  const settings_checks::ConnectionCallbacks callbacks{
      .works =
          [this, answer] {
            answer([this] {
              tk::show_info(screen_.root(), "Success",
                            "WordPress connection works! Loading categories\u2026");
              // A second request, which reads the login from the form again and takes its own
              // generation. It runs inside the check, so it starts only while the tested profile
              // is still shown.
              load_wp_categories();
            });
          },
      .failed =
          [this, answer](const std::string& message) {
            answer(
                [this, message] { tk::show_error(screen_.root(), "Connection failed", message); });
          }};
  workers_.start([site, callbacks] { settings_checks::test_connection(site, callbacks); });
}

void SitesPanel::load_wp_categories() {
  const Form& f = form_;
  const settings_checks::SiteLogin site = login();
  // Without these three the request could not log in, so it is not sent, and the display and
  // category list stay as they are.
  if (site.url.empty() || site.user.empty() || site.password.empty()) {
    tk::show_warning(screen_.root(), "Missing details",
                     "Enter the Site URL, WP Username, and Application Password first.");
    return;
  }
  // The id is taken before the request and handed along, so the choice can be shown again when the
  // new list has replaced the old one.
  const std::string remembered = unicode::strip(f.wp_category_id.get());
  // Only the display says that a load is running. wp_category_id keeps its value, so a save made
  // meanwhile still stores the right category.
  f.wp_category_display.set("Loading\u2026");
  const auto answer = to_this_form();
  const settings_checks::CategoryCallbacks callbacks{
      .loaded =
          [this, answer, remembered](std::vector<wp_client::Category> cats) {
            answer([this, cats = std::move(cats), remembered] {
              categories_loaded(cats, remembered);
            });
          },
      .failed =
          [this, answer](const std::string& message) {
            answer([this, message] {
              form_.wp_category_display.set(NO_CATEGORY);
              tk::show_error(screen_.root(), "Couldn't load categories", message);
            });
          }};
  workers_.start([site, callbacks] { settings_checks::load_categories(site, callbacks); });
}

void SitesPanel::categories_loaded(const std::vector<wp_client::Category>& cats,
                                   const std::string& remembered_id) {
  const Form& f = form_;
  if (cats.empty()) {
    f.wp_category_display.set(NO_CATEGORY);
    tk::show_info(screen_.root(), "No categories", "No categories were returned for this site.");
    return;
  }
  // Starts over, so labels and placeholders from an earlier load do not remain beside the new
  // ones. Map and label list are filled together and must hold the same labels.
  wp_category_map_ = {{NO_CATEGORY, ""}};
  std::vector<std::string> labels{NO_CATEGORY};
  for (const wp_client::Category& c : cats) {
    // Gives labels such as "News (id 12, 34 posts)". The id in the label keeps two categories of
    // the same name apart, which matters because on_category_selected() finds the id by its label.
    const std::string label =
        c.name + " (id " + std::to_string(c.id) + ", " + std::to_string(c.count) + " posts)";
    wp_category_map_.emplace_back(label, std::to_string(c.id));
    labels.push_back(label);
  }
  ui_theme::set_combobox_values(f.combo_wp_category, tk::Arg::list(args_of(labels)));
  // Selects the earlier choice in the new list. If the site no longer has that category, its
  // placeholder is added, so the id is not lost silently.
  sync_category_dropdown_to_saved_id(remembered_id);
}

namespace {
// Puts back sites and active_site as they were before a failed write.
struct SiteRollback {
  // Members are set in this order, so cfg is ready when the two copies below are taken from it.
  // The object must therefore be made before the first change to the settings, or it would keep
  // the new values.
  config_manager::Config& cfg;
  Json sites = cfg.get("sites");
  Json active = cfg.get("active_site");
  void restore() const {
    for (const auto& [key, value] :
         {std::pair<const char*, const Json*>{"sites", &sites}, {"active_site", &active}}) {
      // A null copy stands for an entry that was not there. It is erased again, because writing
      // the null back would leave an entry the settings did not have before.
      if (value->is_null()) {
        cfg.erase(key);
      } else {
        cfg.set(key, *value);
      }
    }
  }
};
}  // namespace

// Checks name and address, asks before it points an existing name at another address, changes the
// settings in memory and then writes the file. The pickers and the two site variables follow only
// after the write has succeeded.
void SitesPanel::save_site() {
  tk::Interp& in = screen_.root();
  config_manager::Config& cfg = screen_.cfg();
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
  // Null for a new name, which is why the uses below first ask whether it is an object.
  const Json former = sites.contains(name) ? sites[name] : Json();
  if (former.is_object() && former.contains("wp_site_url")) {
    const std::string stored = field_text(former, "wp_site_url");
    // The question depends on the address alone. Saving a changed password or category for the
    // same address goes through without asking, while a different address may mean that the name
    // was reused by mistake.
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
    // The profile was built from the form, which has no fields for these two, so without the copy
    // each save would lose them. With another address or user they are left out, since the result
    // was found for the former login.
    for (const char* key : {"wp_unfiltered_html", "wp_unfiltered_html_checked_at"})
      if (former.contains(key)) profile[key] = former[key];
  }
  // Profiles are keyed by name, so saving under a changed name adds a second profile and leaves
  // the one with the old name in place.
  sites[name] = std::move(profile);

  // Taken before the two changes below, so restore() can return to the state the file still holds.
  const SiteRollback rollback{cfg};
  cfg.set("sites", sites);
  cfg.set("active_site", name);
  try {
    // A failed write arrives as an exception. Memory is then put back and the function ends before
    // the pickers are touched, which is what makes the message true.
    config_manager::save_config(cfg);
  } catch (const std::exception& e) {
    rollback.restore();
    tk::show_error(
        in, "Site not saved",
        "The site '" + name + "' could not be saved: " + e.what() + " Nothing was changed.");
    return;
  }
  refresh_site_pickers();
  // The form's variable goes first. The write handler on var_active_site_ then finds the form
  // already on this site and leaves the fields just saved as they are.
  var_form_site_.set(name);
  var_active_site_.set(name);
  screen_.app().list().refresh_corpus_count();
  tk::show_info(in, "Saved", "Site '" + name + "' saved.");
}

void SitesPanel::delete_site() {
  tk::Interp& in = screen_.root();
  config_manager::Config& cfg = screen_.cfg();
  // The site the form shows, which its picker names.
  const std::string name = var_form_site_.get();
  Json sites = cfg.get("sites");
  // After new_site() the name is empty, so pressing the button on an unsaved form does nothing.
  if (name.empty() || !sites.is_object() || !sites.contains(name)) return;
  if (!tk::ask_yes_no(in, "Delete site", "Delete the saved site '" + name + "'?")) return;
  // Removes the profile from the local copy; the settings keep it until the copy is set below.
  sites.erase(name);
  // The choice goes with the site, in memory and in the file: the first site
  // left takes its place, or none.
  std::string active = var_active_site_.get();
  // With sites A, B and C and B active, deleting B makes A the choice. An active site that is
  // still saved and is not the deleted one stays, and a choice that names no saved site is
  // replaced as well.
  if (active == name || !sites.contains(active))
    active = sites.empty() ? std::string() : sites.begin().key();
  const SiteRollback rollback{cfg};
  cfg.set("sites", sites);
  if (active.empty()) {
    // With no site left the entry is removed, not stored as an empty name, so the settings look as
    // they do before a first site is saved.
    cfg.erase("active_site");
  } else {
    cfg.set("active_site", active);
  }
  try {
    // As in save_site(), the pickers and the form wait for the write: if it fails, the profile is
    // back in memory and still on screen.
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
    // Also blanks var_form_site_, so the picker does not go on naming the deleted site.
    new_site();
  } else {
    load_site_into_form(active);
  }
  // Set last, when the form shows this site or is blank. The write handler returns at once in both
  // cases, while pickers tied to this variable on other screens get the new choice.
  var_active_site_.set(active);
}

}  // namespace settings_tab
