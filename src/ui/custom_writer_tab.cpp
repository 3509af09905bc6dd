// The Custom Writer screen's controller: its data folder, job store and
// queue, the accessors every sub-tab reaches Config through, the stored
// system-prompt repair and the notebook of the three sub-tabs; and the rows
// the Generate and Bulk forms share.
#include "ui/custom_writer_tab.h"

#include "support/ascii.h"
#include "support/config_manager.h"
#include "support/settings_keys.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"
#include "ui/ui_theme.h"

namespace custom_writer_tab {

namespace {

constexpr std::string_view FAITH_SENTENCE =
    "You write about faith with sincerity and respect, never reducing it to platitudes.";

// Every pair of adjacent blanks becomes one, left to right without overlap
// (a run of three blanks becomes two).
std::string halve_double_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
  }
  return out;
}

}  // namespace

std::filesystem::path data_dir() {
  const std::filesystem::path dir = config_manager::config_dir() / "custom_writer";
  std::filesystem::create_directories(dir);
  return dir;
}

ScrolledText scrolled_text(const tk::Widget& parent, const tk::Opts& text_options) {
  ScrolledText st;
  st.frame = tk::make(parent, "ttk::frame");
  tk::Opts opts{{"-wrap", "word"}};
  for (const auto& o : text_options) {
    if (o.first == "-wrap") opts.front() = o;
    else opts.push_back(o);
  }
  st.text = tk::make(st.frame, "text", opts);
  const tk::Widget bar =
      tk::make(st.frame, "ttk::scrollbar",
               {{"-orient", "vertical"}, {"-command", tk::Arg::list({st.text.path(), "yview"})}});
  st.text.configure({{"-yscrollcommand", tk::Arg::list({bar.path(), "set"})}});
  bar.pack({{"-side", "right"}, {"-fill", "y"}});
  st.text.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  return st;
}

tk::Widget tinted(const tk::Widget& parent, const std::string& type, const std::string& tint,
                  tk::Opts opts) {
  opts.insert(opts.begin(), {"-background", tint});
  if (type == "checkbutton") {
    // No focus ring either: it would draw a grey box on the tinted body.
    opts.insert(opts.begin() + 1, {"-activebackground", tint});
    opts.insert(opts.begin() + 2, {"-highlightthickness", 0});
  }
  return tk::make(parent, type, opts);
}

tk::Widget word_count_row(const tk::Widget& parent, const std::string& tint,
                          const std::string& label, const tk::IntVar& word_count,
                          const tk::StringVar& status) {
  const tk::Widget row = tinted(parent, "frame", tint);
  row.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(0, 6)}});
  tinted(row, "label", tint, {{"-text", label}}).pack({{"-side", "left"}});
  const tk::Widget box = tk::make(row, "ttk::spinbox",
                                  {{"-textvariable", word_count},
                                   {"-from", 0},
                                   {"-to", 10000},
                                   {"-increment", 100},
                                   {"-width", 8}});
  box.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 20)}});
  tinted(row, "label", tint, {{"-text", "Post status:"}}).pack({{"-side", "left"}});
  ui_theme::combobox(row, {{"-textvariable", status},
                           {"-values", tk::Arg::list({"draft", "publish", "pending"})},
                           {"-state", "readonly"},
                           {"-width", 12}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
  return box;
}

LogPane log_pane(const tk::Widget& parent) {
  const tk::Widget row = tk::make(parent, "ttk::frame");
  row.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(8, 0)}});
  tk::make(row, "ttk::label", {{"-text", "Log:"}}).pack({{"-side", "left"}});
  // The button comes before the box it empties: it finds the box when pressed.
  const auto box = std::make_shared<tk::Widget>();
  LogPane pane;
  pane.clear_btn =
      tk::make(row, "ttk::button",
               {{"-text", "Clear log"},
                {"-command", std::function<void()>([box] { clear_log(*box); })}});
  pane.clear_btn.pack({{"-side", "right"}});
  const ScrolledText log = scrolled_text(parent, {{"-height", 20}, {"-state", "disabled"}});
  *box = log.text;
  pane.log = log.text;
  log.frame.pack(
      {{"-fill", "both"}, {"-expand", true}, {"-padx", 8}, {"-pady", tk::Arg::pair(0, 8)}});
  ui_theme::isolate_scroll(pane.log);
  return pane;
}

CustomWriterTab::CustomWriterTab(list_app::VarniskApp& app, const tk::Widget& parent,
                                 TabServices services)
    : app_(app),
      cfg_(app.cfg()),
      parent_(parent),
      services_(std::move(services)),
      data_dir_(data_dir()),
      quota_path_(data_dir_ / "gemini_quota.json"),
      messages_(parent.interp()) {
  // From here on the options section exists, so workers only ever read it.
  cfg_.update([](Json& m) {
    if (!m.contains("custom_writer") || m["custom_writer"].is_null())
      m["custom_writer"] = Json::object();
  });
  clean_stale_system_prompt();
  build();
}

CustomWriterTab::~CustomWriterTab() {
  // The runs use the message queue, the job store and the settings: they
  // are asked to stop and have ended before any of those goes. Each sub-tab
  // stops and waits for its own runs as it goes.
  bulk_.reset();
  generate_.reset();
  ai_pb_thread_.stop_and_join();
}

std::unique_ptr<custom_writer::Provider> CustomWriterTab::provider() const {
  return std::make_unique<custom_writer::Provider>(cfg_.snapshot(), quota_path_,
                                                   services_.client_env);
}

custom_writer::WiringEnv CustomWriterTab::wiring_env() const {
  custom_writer::WiringEnv env;
  env.cfg = &cfg_;
  env.make_provider = [this]() -> std::unique_ptr<custom_writer::ArticleWriter> {
    return provider();
  };
  env.services = services_.serp;
  env.publish = services_.publish;
  env.check_login = services_.check_login;
  env.login_sleeper = services_.client_env.sleeper;
  env.image_services = services_.images;
  env.image_hooks = services_.image_hooks;
  env.photo_hooks = services_.photo_hooks;
  return env;
}

custom_writer::RunGenerator CustomWriterTab::generator(LogCallback log) const {
  return custom_writer::make_generator(wiring_env(), store(), std::move(log));
}

custom_writer::JobStore& CustomWriterTab::store() const {
  std::lock_guard lock(store_mu_);
  if (!store_) store_ = std::make_unique<custom_writer::JobStore>(data_dir_ / "jobs.db");
  return *store_;
}

custom_writer::ImageHook CustomWriterTab::image_hook(LogCallback log) const {
  return custom_writer::default_image_hook(wiring_env(), std::move(log));
}

Json CustomWriterTab::cw_cfg() const { return settings_keys::options(cfg_); }

void CustomWriterTab::set_cw_option(const std::string& key, Json value) {
  cfg_.update([&](Json& m) {
    Json& cw = m["custom_writer"];
    if (!cw.is_object()) cw = Json::object();
    cw[key] = std::move(value);
  });
}

void CustomWriterTab::save_cfg() {
  if (services_.save) {
    services_.save(cfg_);
  } else {
    config_manager::save_config(cfg_);
  }
}

std::optional<ActiveSite> CustomWriterTab::active_site_cfg() const {
  const std::string name = app_.settings().active_site().get();
  if (name.empty()) return std::nullopt;
  return cfg_.read([&](const Json& m) -> std::optional<ActiveSite> {
    const auto sites = m.find("sites");
    if (sites == m.end() || !sites->is_object()) return std::nullopt;
    const auto it = sites->find(name);
    if (it == sites->end()) return std::nullopt;
    return ActiveSite{name, *it};
  });
}

bool CustomWriterTab::keyphrase_slug_enabled() const {
  return settings_keys::option_flag(cw_cfg(), "keyphrase_slug");
}
bool CustomWriterTab::terms_enabled() const {
  return settings_keys::option_flag(cw_cfg(), "seo_terms_enabled");
}
bool CustomWriterTab::bold_terms_enabled() const {
  return settings_keys::option_flag(cw_cfg(), "seo_terms_bold");
}
bool CustomWriterTab::research_enabled() const {
  return settings_keys::option_flag(cw_cfg(), "research_enabled");
}
bool CustomWriterTab::images_enabled() const {
  return settings_keys::option_flag(cw_cfg(), "images_enabled");
}

bool CustomWriterTab::clean_stale_system_prompt() {
  const Json cw = cw_cfg();
  const auto it = cw.find("system_prompt");
  if (it == cw.end() || !it->is_string()) return false;
  std::string text = it->get<std::string>();
  if (text.empty() || text.find(FAITH_SENTENCE) == std::string::npos) return false;
  for (auto pos = text.find(FAITH_SENTENCE); pos != std::string::npos;
       pos = text.find(FAITH_SENTENCE, pos)) {
    text.erase(pos, FAITH_SENTENCE.size());
  }
  set_cw_option("system_prompt", std::string(ascii::trim(halve_double_spaces(text))));
  try {
    save_cfg();
  } catch (...) {
    // The cleaned prompt stays in memory and reaches the file with the next save.
  }
  return true;
}

void CustomWriterTab::build() {
  const tk::Widget nb = tk::make(parent_, "ttk::notebook");
  nb.pack({{"-fill", "both"}, {"-expand", true}, {"-padx", 6}, {"-pady", 6}});
  pages_.generate = tk::make(nb, "ttk::frame");
  pages_.bulk = tk::make(nb, "ttk::frame");
  pages_.history = tk::make(nb, "ttk::frame");
  nb.call({"add", pages_.generate.path()}, {{"-text", "  Generate  "}});
  nb.call({"add", pages_.bulk.path()}, {{"-text", "  Bulk  "}});
  nb.call({"add", pages_.history.path()}, {{"-text", "  History  "}});
  nb.call({"select", pages_.generate.path()});

  MessageTargets& t = targets();
  pages_.generate_body = ui_theme::make_scrollable(pages_.generate);
  generate_ = std::make_unique<GenerateTab>(*this);
  generate_->build(pages_.generate_body);
  const GenerateTab::Form& g = generate_->form();
  t.gen_btn = g.generate_btn;
  t.gen_result = g.result;
  t.gen_log = g.log;

  pages_.bulk_body = ui_theme::make_scrollable(pages_.bulk);
  bulk_ = std::make_unique<BulkTab>(*this);
  bulk_->build(pages_.bulk_body);
  const BulkTab::Form& b = bulk_->form();
  t.bulk_log = b.log;
  t.bulk_progress = b.progress;
  t.bulk_save_urls_btn = b.save_urls_btn;
  t.bulk_start_btn = b.start_btn;
  t.bulk_stop_btn = b.stop_btn;

  // The job store opens when the History page is first shown, or when a job
  // is first stored, whichever comes first.
  history_ = std::make_unique<HistoryTab>([this]() -> custom_writer::JobStore& { return store(); });
  history_->build(pages_.history, /*load_now=*/false);
  // The reload at the end of a run: a job database that cannot be read is
  // said on the History page's own line; the run has already logged it.
  t.refresh_history = [this] {
    if (!history_) return;
    try {
      history_->refresh();
    } catch (const custom_writer::JobStoreError&) {}
  };
}

std::unique_ptr<CustomWriterTab> build_custom_writer_tab(list_app::VarniskApp& app,
                                                         const tk::Widget& parent) {
  return std::make_unique<CustomWriterTab>(app, parent);
}

}  // namespace custom_writer_tab
