// The Settings screen's Cloudflare Worker fields, rows 20 to 30 of the AI
// images panel: the set-up buttons, Worker 1 with the image style hint, and
// the rows of the extra Workers. The set-up buttons ask, launch (the copy and
// the script's window, in runs/worker_setup) and say what came of it. The
// program does not wait for the script; it writes the Worker's address and
// secret into the settings file, and the next "Save all settings" takes them
// up where the form still shows what it loaded.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "images/cf_worker_pool.h"
#include "runs/worker_setup.h"
#include "support/config_manager.h"
#include "support/settings_keys.h"
#include "support/unicode.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"

namespace settings_tab {
namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
// Each branch must define both names. WINDOW_KIND goes into the question asked before a launch,
// MANUAL_STEP into the error shown when a launch fails.
constexpr const char* WINDOW_KIND = "PowerShell window";
constexpr const char* MANUAL_STEP = "double-click setup_ai_images.bat";
#else
constexpr const char* WINDOW_KIND = "terminal window";
constexpr const char* MANUAL_STEP = "run setup_ai_images.sh";
#endif

constexpr const char* COLUMN_HEADER_FG = "#555";

// Returns the text of the confirmation that run_worker_setup shows. The two variants promise
// different things: a first set-up fills in the fields, while a switch clears the cached login and
// overwrites the URL and secret. A change to what the script does has to be repeated here by hand.
std::string question_text(bool switch_account) {
  const std::string w = WINDOW_KIND;
  if (!switch_account)
    return "A " + w +
           " will open and walk you through setup. In it:\n\n"
           "  - Node.js and Wrangler install if needed (may ask for admin)\n"
           "  - YOUR browser opens to log into YOUR Cloudflare account\n"
           "  - your image Worker deploys\n"
           "  - the Worker URL and secret get filled in below automatically\n\n"
           "Do everything in that " +
           w +
           " \u2014 don't close it until it says it's finished. Then reopen this app's Settings "
           "to see the filled-in values.\n\n"
           "You'll need a free Cloudflare account. Continue?";
  return "A " + w +
         " will open. It will first clear the Cloudflare login this app has cached, then walk "
         "you through setup again:\n\n"
         "  - Node.js and Wrangler install if needed (may ask for admin)\n"
         "  - YOUR browser opens \u2014 log into the DIFFERENT Cloudflare account you want to use "
         "this time\n"
         "  - a new image Worker deploys under that account\n"
         "  - the Worker URL and secret below get overwritten automatically\n\n"
         "Do everything in that " +
         w +
         " \u2014 don't close it until it says it's finished. Then reopen this app's Settings to "
         "see the new values.\n\n"
         "Continue?";
}

}  // namespace

// --- rows 20 to 30: the set-up buttons, Worker 1, the extra Workers -------------------

void WorkerPanel::build(const tk::Widget& img) {
  // Each part names its own grid row, so the order of these calls does not decide where things
  // appear. It does decide the order in which the widgets are created, and Tk's Tab key follows
  // that order.
  build_setup_row(img);      // row 20
  build_first_worker(img);   // rows 21 to 24
  build_extra_section(img);  // rows 25 to 30, with the saved rows
}

// The buttons and the hint are packed side by side inside a frame of their own, and the frame
// alone is gridded into the panel. Tk does not let pack and grid manage children of the same
// parent, so a new widget in this row must be packed into setup_row.
void WorkerPanel::build_setup_row(const tk::Widget& img) {
  Form& f = form_;
  const tk::Widget setup_row = tk::make(img, "ttk::frame");
  setup_row.grid({{"-row", images_row(20)},
                  {"-column", 0},
                  {"-columnspan", 3},
                  {"-sticky", "w"},
                  {"-padx", 8},
                  {"-pady", tk::Arg::pair(6, 2)}});
  // The command captures this, so the panel has to outlive the button. The same holds for the
  // switch button and for the add and remove buttons further down.
  f.btn_worker_setup =
      tk::make(setup_row, "ttk::button",
               {{"-text", "Set up Cloudflare Worker (one-time)"},
                {"-command", std::function<void()>([this] { run_worker_setup(); })}});
  f.btn_worker_setup.pack({{"-side", "left"}});
  f.btn_worker_switch =
      tk::make(setup_row, "ttk::button",
               {{"-text", "Switch Cloudflare account (if this one's blocked)"},
                {"-command", std::function<void()>([this] { run_worker_setup(true); })}});
  f.btn_worker_switch.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(8, 0)}});
  tk::make(setup_row, "ttk::label",
           {{"-text",
             "  \u2190 first button if the fields below are empty; second if Cloudflare "
             "blocked/suspended the account currently in use. Only needed for the Cloudflare "
             "provider above."},
            {"-foreground", HINT_FG},
            {"-wraplength", 420},
            {"-justify", "left"}})
      .pack({{"-side", "left"}});
}

void WorkerPanel::build_first_worker(const tk::Widget& img) {
  tk::Interp& in = img.interp();
  const config_manager::Config& cfg = screen_.cfg();
  list_app::VarniskApp& app = screen_.app();
  Form& f = form_;
  // Fills the fields from the settings in memory, then notes what they showed at that moment.
  // worker_values_to_save compares against these two notes to tell a field the user edited from
  // one left alone, so they must be taken before the user can type.
  f.cf_worker_url = tk::StringVar(in, settings_keys::text(cfg, "cf_worker_url"));
  f.cf_worker_secret = tk::StringVar(in, settings_keys::text(cfg, "cf_worker_secret"));
  // Read back from the variables rather than from cfg, so the note is exactly what the form holds.
  loaded_cf_url_ = f.cf_worker_url.get();
  loaded_cf_secret_ = f.cf_worker_secret.get();
  f.image_style_hint = tk::StringVar(in, settings_keys::text(cfg, "image_style_hint"));
  span_hint_column(
      app.labeled_entry(img, images_row(21), "Worker URL:", f.cf_worker_url, {.width = 60}));
  // The asterisks only mask the display; the variable holds the secret in plain text, and read()
  // takes it from there.
  span_hint_column(app.labeled_entry(img, images_row(22), "Worker shared secret:",
                                     f.cf_worker_secret, {.width = 40, .show = "*"}));
  span_hint_column(app.labeled_entry(img, images_row(23),
                                     "Style hint (optional):", f.image_style_hint, {.width = 60}));
  app.wrap_label(img, images_row(24),
                 "Requires a small Cloudflare Worker that proxies Workers AI -- see "
                 "cloudflare_worker/README.md for the one-time setup (free Cloudflare account + a "
                 "few terminal commands, no coding needed). This never sends your OpenAI key or "
                 "WordPress credentials to Cloudflare; the Worker only receives an image prompt "
                 "and returns an image. Not needed if Image provider above is set to OpenAI or "
                 "Flow.",
                 {.columnspan = 3, .grid = {{"-pady", tk::Arg::pair(0, 8)}}});
}

// Builds from top to bottom and adds the saved rows last. add_cf_worker_row needs the rows frame
// as a parent and ends by updating the count label and the add button, so those three widgets must
// exist before the loop at the end.
void WorkerPanel::build_extra_section(const tk::Widget& img) {
  tk::Interp& in = img.interp();
  Form& f = form_;
  tk::make(img, "ttk::separator", {{"-orient", "horizontal"}})
      .grid({{"-row", images_row(25)},
             {"-column", 0},
             {"-columnspan", 3},
             {"-sticky", "ew"},
             {"-padx", 8},
             {"-pady", tk::Arg::pair(4, 6)}});
  // Asks Tk which family the default font really uses, so that the heading changes only the size
  // and the weight. Passing the font as a list keeps a family name with spaces, such as "DejaVu
  // Sans", together as one element.
  const std::string family = in.call({"font", "actual", "TkDefaultFont", "-family"});
  tk::make(img, "ttk::label",
           {{"-text", "Additional Cloudflare Workers (auto-failover on quota):"},
            {"-font", tk::Arg::list({family, 9, "bold"})}})
      .grid({{"-row", images_row(26)},
             {"-column", 0},
             {"-columnspan", 2},
             {"-sticky", "w"},
             {"-padx", 8},
             {"-pady", tk::Arg::pair(0, 2)}});
  screen_.app().wrap_label(
      img, images_row(27),
      "Optional. Each one needs its own Cloudflare account and its own deployed Worker "
      "(run \"Set up Cloudflare Worker\" again after logging into a different "
      "Cloudflare account, or a teammate's) -- these are NOT extra API keys for the "
      "same Worker. When the currently-used Worker's daily allowance runs out mid-run, "
      "the next one below is tried automatically, in order, before the run gives up.",
      {.columnspan = 3, .grid = {{"-pady", tk::Arg::pair(0, 6)}}});

  const tk::Widget hdr = tk::make(img, "ttk::frame");
  hdr.grid({{"-row", images_row(28)},
            {"-column", 0},
            {"-columnspan", 3},
            {"-sticky", "w"},
            {"-padx", 8}});
  // An empty spacer, as wide as the "Worker N:" label that starts each row, so that the captions
  // begin above the entries and not above the numbers.
  tk::make(hdr, "ttk::label", {{"-text", ""}, {"-width", 10}}).pack({{"-side", "left"}});
  for (const auto& [text, width] : {std::pair<const char*, int>{"Label (optional)", 14},
                                    {"Worker URL (https://\u2026.workers.dev)", 42},
                                    {"Shared secret", 20}})
    tk::make(hdr, "ttk::label",
             {{"-text", text}, {"-width", width}, {"-foreground", COLUMN_HEADER_FG}})
        .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 4)}});

  // The rows are packed into this one grid cell. Adding or removing a row therefore changes the
  // height of the frame and leaves the grid numbers of the buttons below untouched.
  f.cf_extra_rows_frame = tk::make(img, "ttk::frame");
  f.cf_extra_rows_frame.grid({{"-row", images_row(29)},
                              {"-column", 0},
                              {"-columnspan", 3},
                              {"-sticky", "w"},
                              {"-padx", 8}});
  // Rows left from an earlier build would otherwise count towards the limit and shift the
  // numbering.
  cf_extra_rows_.clear();

  const tk::Widget btn_row = tk::make(img, "ttk::frame");
  btn_row.grid({{"-row", images_row(30)},
                {"-column", 0},
                {"-columnspan", 2},
                {"-sticky", "w"},
                {"-padx", 8},
                {"-pady", tk::Arg::pair(4, 8)}});
  f.cf_add_worker_btn =
      tk::make(btn_row, "ttk::button",
               {{"-text", "+ Add another Worker"},
                {"-command", std::function<void()>([this] { add_cf_worker_row(); })}});
  f.cf_add_worker_btn.pack({{"-side", "left"}});
  f.cf_worker_count_label = tk::make(btn_row, "ttk::label", {{"-foreground", HINT_FG}});
  f.cf_worker_count_label.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(10, 0)}});

  // The list is fetched in full before the first row is made, so no widget is created inside the
  // read callback.
  for (const settings_keys::WorkerFields& w :
       screen_.cfg().read([](const Json& m) { return settings_keys::extra_workers(m); }))
    add_cf_worker_row(w.label, w.url, w.secret);
  // Needed when nothing was saved: the loop then adds no row, and the label would stay without
  // text.
  refresh_cf_worker_count();
}

// --- the extra Worker rows ---------------------------------------------------------------

void WorkerPanel::add_cf_worker_row(const std::string& label, const std::string& url,
                                    const std::string& secret) {
  // Worker 1 has its own fields and is not in cf_extra_rows_, so the extra rows may number one
  // less than the total. With a total of 10 that allows 9 rows.
  constexpr std::size_t limit = cf_worker_pool::MAX_WORKERS - 1;
  tk::Interp& in = screen_.root();
  if (cf_extra_rows_.size() >= limit) {
    // The "9 more" is written out in the text, so it has to be changed together with MAX_WORKERS.
    tk::show_info(in, "Limit reached",
                  "Torvane supports up to " + std::to_string(cf_worker_pool::MAX_WORKERS) +
                      " Cloudflare Workers total (this one plus 9 more). Remove one below to add a "
                      "different one.");
    return;
  }
  // The row object holds the three StringVars as well as the widgets. An entry knows its variable
  // by name only, and the Tcl variable is unset when the last C++ handle goes, so the row must
  // live as long as its entries are on screen.
  auto row = std::make_shared<WorkerRow>();
  row->frame = tk::make(form_.cf_extra_rows_frame, "ttk::frame");
  row->frame.pack({{"-side", "top"}, {"-fill", "x"}, {"-pady", 2}});
  // The row is not in the list yet, hence the plus 2: with no extra rows the first becomes "Worker
  // 2", with three the next becomes "Worker 5".
  row->index_label = tk::make(
      row->frame, "ttk::label",
      {{"-text", "Worker " + std::to_string(cf_extra_rows_.size() + 2) + ":"}, {"-width", 10}});
  row->index_label.pack({{"-side", "left"}});
  row->label_var = tk::StringVar(in, label);
  tk::make(row->frame, "ttk::entry", {{"-textvariable", row->label_var}, {"-width", 12}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 4)}});
  row->url_var = tk::StringVar(in, url);
  tk::make(row->frame, "ttk::entry", {{"-textvariable", row->url_var}, {"-width", 42}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 4)}});
  row->secret_var = tk::StringVar(in, secret);
  tk::make(row->frame, "ttk::entry",
           {{"-textvariable", row->secret_var}, {"-width", 20}, {"-show", "*"}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 4)}});
  // The button's command stays registered with the interpreter after the button is gone. A
  // shared_ptr captured there would keep a removed row alive along with its variables; the weak
  // one lets it go, and lock() then fails harmlessly.
  const std::weak_ptr<WorkerRow> self = row;
  row->remove_btn = tk::make(row->frame, "ttk::button",
                             {{"-text", "Remove"}, {"-command", std::function<void()>([this, self] {
                                                      if (auto r = self.lock())
                                                        remove_cf_worker_row(r);
                                                    })}});
  row->remove_btn.pack({{"-side", "left"}});
  // Added before the refresh, which takes its count from the list.
  cf_extra_rows_.push_back(std::move(row));
  refresh_cf_worker_count();
}

// Takes the row out of the list first, then off the screen, and closes the gap in the numbering.
// The saved values change only when the settings are next read and saved.
void WorkerPanel::remove_cf_worker_row(const std::shared_ptr<WorkerRow>& row) {
  const auto it = std::find(cf_extra_rows_.begin(), cf_extra_rows_.end(), row);
  // A row that is no longer listed has already been removed, so a repeated request does nothing.
  if (it == cf_extra_rows_.end()) return;
  const std::shared_ptr<WorkerRow> keep = row;  // row may be the erased element itself
  cf_extra_rows_.erase(it);
  // Destroying the frame also destroys the label, entries and button inside it.
  keep->frame.destroy();
  // Labels follow the position in the list. After "Worker 3" is removed from 2, 3 and 4, the old 4
  // sits at index 1 and is renamed "Worker 3".
  for (std::size_t i = 0; i < cf_extra_rows_.size(); ++i)
    cf_extra_rows_[i]->index_label.configure({{"-text", "Worker " + std::to_string(i + 2) + ":"}});
  refresh_cf_worker_count();
}

// Must run after each change to cf_extra_rows_. Worker 1 counts as one used slot even when its
// fields are empty: with three extra rows and a maximum of 10 the label reads "4/10", and at nine
// rows the add button is disabled.
void WorkerPanel::refresh_cf_worker_count() {
  const std::size_t records = cf_extra_rows_.size();
  form_.cf_worker_count_label.configure(
      {{"-text", std::to_string(records + 1) + "/" + std::to_string(cf_worker_pool::MAX_WORKERS) +
                     " worker slots used"}});
  form_.cf_add_worker_btn.configure(
      {{"-state", records < cf_worker_pool::MAX_WORKERS - 1 ? "normal" : "disabled"}});
}

// --- reading ---------------------------------------------------------------------------

Entries WorkerPanel::read() {
  // Collects this panel's settings as key and value pairs. Reading can also change the form,
  // because worker_values_to_save puts values found in the settings file into untouched fields.
  Entries out;
  const auto [cf_url, cf_secret] = worker_values_to_save();
  out.emplace_back("cf_worker_url", cf_url);
  out.emplace_back("cf_worker_secret", cf_secret);
  Json extra = Json::array();
  for (const auto& row : cf_extra_rows_) {
    const std::string url = trimmed(row->url_var), secret = trimmed(row->secret_var);
    // A row counts only with both a URL and a secret. A half-filled one is left out of the saved
    // list but stays on the form, and a label alone is not enough.
    if (url.empty() || secret.empty()) continue;
    extra.push_back({{"label", trimmed(row->label_var)}, {"url", url}, {"secret", secret}});
  }
  // Written even when the array is empty; otherwise removing the last row would not clear the list
  // saved before.
  out.emplace_back("cf_workers_extra", std::move(extra));
  out.emplace_back("image_style_hint", trimmed(form_.image_style_hint));
  return out;
}

// Decides for Worker 1 whether the form or the settings file wins, separately for the URL and the
// secret. Suppose both fields were loaded empty, the user typed only a secret, and the script has
// since written both keys: the URL comes from the file and the secret from the form.
std::pair<std::string, std::string> WorkerPanel::worker_values_to_save() {
  const Form& f = form_;
  std::string url = unicode::strip(f.cf_worker_url.get());
  std::string secret = unicode::strip(f.cf_worker_secret.get());
  // Both sides are stripped, so stray spaces around a loaded value do not make the field look
  // edited.
  const bool url_kept = url == unicode::strip(loaded_cf_url_);
  const bool secret_kept = secret == unicode::strip(loaded_cf_secret_);
  // With both fields edited the form wins outright, and the file need not be read.
  if (!url_kept && !secret_kept) return {url, secret};
  // The set-up script writes these two keys into the file while the program
  // runs; a field the user has not touched takes what the script wrote.
  const std::optional<Json> on_disk =
      config_manager::read_saved_keys({"cf_worker_url", "cf_worker_secret"});
  // Without a readable file the form's values are saved as they stand.
  if (!on_disk) return {url, secret};
  auto take = [&](bool kept, const char* key, std::string& value, const tk::StringVar& var) {
    // An edited field, a missing key or a value that is not a string leaves the form's value in
    // place.
    if (!kept || !on_disk->contains(key) || !(*on_disk)[key].is_string()) return;
    const std::string written = unicode::strip((*on_disk)[key].get<std::string>());
    if (written == value) return;
    value = written;
    // The field is updated too, so that the form shows what is about to be saved.
    var.set(written);
  };
  take(url_kept, "cf_worker_url", url, f.cf_worker_url);
  take(secret_kept, "cf_worker_secret", secret, f.cf_worker_secret);
  return {url, secret};
}

// Moves the comparison point to the values now in the settings. Without this, a field typed and
// saved once would go on counting as edited, and a later save would put the old value over what
// the script had written since.
void WorkerPanel::saved() {
  loaded_cf_url_ = settings_keys::text(screen_.cfg(), "cf_worker_url");
  loaded_cf_secret_ = settings_keys::text(screen_.cfg(), "cf_worker_secret");
}

// --- the set-up buttons ----------------------------------------------------------------

void WorkerPanel::run_worker_setup(bool switch_account) {
  // Checks for the files before asking, so the user does not agree to something that cannot start.
  // Each early return leaves everything as it was.
  tk::Interp& in = screen_.root();
  const std::optional<fs::path> delivered = worker_setup::delivered_dir();
  if (!delivered) {
    tk::show_error(in, "Setup files not found",
                   "The Cloudflare Worker setup files weren't bundled with this build.\n\n"
                   "Rebuild the exe with build_exe.bat, which includes them.");
    return;
  }
  // Nothing is launched or cleared before this is confirmed.
  if (!tk::ask_ok_cancel(in,
                         switch_account ? "Switch Cloudflare account" : "Set up Cloudflare Worker",
                         question_text(switch_account)))
    return;
  // Only a LaunchError gets the advice on running the script by hand. Another exception passes out
  // of the button's command and is reported by the Tk wrapper.
  try {
    worker_setup::launch(*delivered, switch_account, screen_.worker_setup_options);
  } catch (const worker_setup::LaunchError& e) {
    tk::show_error(in, "Couldn't start setup",
                   e.kind + ": " + e.what() +
                       "\n\nYou can run it manually: open the cloudflare_worker folder and " +
                       MANUAL_STEP + ".");
    return;
  }
  // Reaching this point means the window was started, not that the set-up succeeded, so the text
  // sends the user there for the outcome.
  tk::show_info(
      in, "Setup started",
      "A setup window has opened. Follow the prompts there.\n\n"
      "When it says it's done, close and reopen this app's Settings \u2014 the Worker URL "
      "and secret will be filled in.");
}

}  // namespace settings_tab
