// The Generate sub-tab: the single-article form and its button command,
// which starts the single run (custom_writer::run_generate).
#include "runs/custom_writer_generate.h"
#include "support/settings_keys.h"
#include "support/unicode.h"
#include "ui/custom_writer_tab.h"
#include "ui/ui_theme.h"
#include "writing/custom_writer_seo.h"

namespace custom_writer_tab {

namespace {

constexpr const char* COLOR_BLUE = "#2563EB";
constexpr const char* COLOR_HINT = "#6B7280";

}  // namespace

// Assembles the row from its arguments alone and stores nothing. generate() hands the result to
// the worker, so all the run needs to know about the form must be copied in here.
Json generate_job_row(const std::string& site_name, const Json& site_profile,
                      const std::string& topic, const std::string& prompt,
                      const std::string& keywords, const std::string& post_status,
                      std::int64_t word_count, bool outbound_link,
                      const std::string& focus_keyphrase, const custom_writer::Provider& provider) {
  // The category stays an empty string when the profile is no object, lacks the key or holds null
  // there. Otherwise the value is copied with its own JSON type, so a number 7 stays a number and
  // is not turned into "7".
  Json category = "";
  if (site_profile.is_object() && site_profile.contains("wp_category_id") &&
      !site_profile.at("wp_category_id").is_null())
    category = site_profile.at("wp_category_id");
  Json job = Json::object();
  job["job_name"] = topic;
  job["prompt"] = prompt;
  job["keywords"] = keywords;
  // Model and provider name are both fixed at the click, from the same provider object, so a
  // settings change during the run does not alter this row.
  job["model"] = provider.default_model();
  job["provider"] = provider.active;
  job["site"] = site_name;
  job["status"] = "pending";
  job["post_status"] = post_status;
  job["category_id"] = category;
  job["word_count"] = word_count;
  // The flag is stored as the number 1 or 0, not as a JSON boolean.
  job["outbound_link"] = outbound_link ? 1 : 0;
  job["focus_keyphrase"] = focus_keyphrase;
  return job;
}

// The worker's functions refer to the screen and its message queue, so the thread is stopped and
// joined before the tab's members go away.
GenerateTab::~GenerateTab() { gen_thread_.stop_and_join(); }

// Each helper packs its panel below the previous one, so the order of these calls is the order on
// the page. They also fill form_, which read_form() and generate() rely on, so build() has to run
// before either of them.
void GenerateTab::build(const tk::Widget& f) {
  screen_.site_line(f);
  build_article(f);
  build_output(f);
  build_research(f);
  build_images(f);
  build_button_row(f);
  build_log(f);
}

// The topic, the prompt with its two builders, the image instructions and
// the SEO keywords.
void GenerateTab::build_article(const tk::Widget& f) {
  const ui_theme::Panel article = ui_theme::group_panel(f, "Article", {.accent = "purple"});
  article.outer.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(8, 4)}});
  const std::string& tint = article.tint;
  tinted(article, "label", tint, {{"-text", "Topic / title:"}}).pack({{"-anchor", "w"}});
  form_.topic = tk::make(article, "ttk::entry", {{"-width", 80}});
  form_.topic.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(2, 8)}});
  build_prompt_row(article);

  const ScrolledText prompt = scrolled_text(article, {{"-height", 5}});
  // The inner text widget is kept for reading the prompt later, while the frame around it is what
  // gets packed.
  form_.prompt = prompt.text;
  prompt.frame.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(2, 8)}});

  // The box is not kept in form_: it saves its own text into Config on each key release, so
  // read_form() has nothing to collect from it.
  screen_.image_instructions_box(article, tint);

  tinted(article, "label", tint, {{"-text", "SEO keywords (comma-separated, optional):"}})
      .pack({{"-anchor", "w"}});
  form_.keywords = tk::make(article, "ttk::entry", {{"-width", 80}});
  form_.keywords.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(2, 0)}});
}

// The prompt's label with the buttons of the two prompt dialogs.
void GenerateTab::build_prompt_row(const ui_theme::Panel& article) {
  const std::string& tint = article.tint;
  const tk::Widget prow = tinted(article, "frame", tint);
  prow.pack({{"-fill", "x"}});
  tinted(prow, "label", tint,
         {{"-text",
           "Prompt (blank = auto-build). Placeholders: {topic}, {count}, {sections}, "
           "{per_section} \u2014 numbers are derived from the topic, so one prompt works for any "
           "count."},
          {"-justify", "left"},
          {"-wraplength", 620}})
      .pack({{"-side", "left"}});
  // Both buttons are packed to the right, and the one packed first takes the outer edge. The AI
  // builder therefore ends up to the right of "Build a prompt…", the reverse of the order in the
  // code.
  form_.ai_pb_btn = ui_theme::accent_button(
      prow, "\u2728 AI Prompt Builder", [this] { screen_.open_ai_prompt_builder(); }, "accent");
  form_.ai_pb_btn.pack({{"-side", "right"}, {"-padx", tk::Arg::pair(6, 0)}});
  form_.build_pb_btn = ui_theme::accent_button(
      prow, "Build a prompt\u2026", [this] { screen_.open_prompt_builder(); }, "accent");
  form_.build_pb_btn.pack({{"-side", "right"}});
}

// Output options: word count and post status, the outbound link, the focus
// keyphrase and the keyword slug.
void GenerateTab::build_output(const tk::Widget& f) {
  tk::Interp& in = screen_.interp();
  const ui_theme::Panel output = ui_theme::group_panel(
      f, "Output options", screen_.collapsed_panel_options("green", "cw_gen_output"));
  output.outer.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", 4}});
  const std::string& otint = output.tint;
  // Word count, post status and outbound link start from fixed values each time the form is built.
  // Of the four variables set here, the focus-keyphrase switch alone is loaded from the saved
  // options, and generate() writes it back.
  form_.word_count = tk::IntVar(in, 0);
  form_.status = tk::StringVar(in, "draft");
  form_.outbound = tk::BooleanVar(in, false);
  form_.focus_on =
      tk::BooleanVar(in, settings_keys::option_flag(screen_.cw_cfg(), "focus_keyphrase_on"));

  // The helper binds both the count and the post status. The box it returns is kept because
  // read_form() takes the count from the box's text instead of from the variable.
  form_.word_count_box = word_count_row(output, otint, "Target word count (0 = no target):",
                                        form_.word_count, form_.status);

  tinted(output, "checkbutton", otint,
         {{"-text", "Add one outbound link to a high-authority site (nofollow)"},
          {"-variable", form_.outbound}})
      .pack({{"-anchor", "w"}});
  build_focus_row(output);
  screen_.slug_control(output, otint);
}

// The focus-keyphrase box with its own keyphrase.
void GenerateTab::build_focus_row(const ui_theme::Panel& output) {
  const std::string& otint = output.tint;
  const tk::Widget row3 = tinted(output, "frame", otint);
  row3.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(4, 0)}});
  tinted(row3, "checkbutton", otint,
         {{"-text", "Set focus keyphrase (Yoast / Rank Math):"}, {"-variable", form_.focus_on}})
      .pack({{"-side", "left"}});
  // The entry stays editable while the switch beside it is off. Its text is simply not read then,
  // so a keyphrase survives switching off and on again.
  form_.focus_kp = tk::make(row3, "ttk::entry", {{"-width", 32}});
  form_.focus_kp.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
  tinted(row3, "label", otint, {{"-text", "(blank = use the topic)"}, {"-foreground", COLOR_HINT}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
}

void GenerateTab::build_research(const tk::Widget& f) {
  const ui_theme::Panel research = ui_theme::group_panel(
      f, "Research", screen_.collapsed_panel_options("blue", "cw_gen_research"));
  research.outer.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", 4}});
  // These controls are bound to variables shared with the other form and save themselves, so
  // nothing is kept in form_.
  screen_.research_controls(research, research.tint);
}

void GenerateTab::build_images(const tk::Widget& f) {
  const ui_theme::Panel images = ui_theme::group_panel(
      f, "Images", screen_.collapsed_panel_options("amber", "cw_gen_images"));
  images.outer.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", 4}});
  screen_.image_controls(images, images.tint);
}

// The button and the run's result.
void GenerateTab::build_button_row(const tk::Widget& f) {
  const tk::Widget brow = tk::make(f, "ttk::frame");
  brow.pack({{"-fill", "x"}, {"-padx", 8}, {"-pady", tk::Arg::pair(10, 4)}});
  // The click runs generate() on the interface thread. That function may disable the button, so
  // its handle is kept.
  form_.generate_btn = ui_theme::accent_button(brow, "Generate & Publish", [this] { generate(); });
  form_.generate_btn.pack({{"-side", "left"}});
  // Starts empty and packed, so a later text appears beside the button without any layout work.
  form_.result = tk::make(brow, "ttk::label", {{"-text", ""}, {"-foreground", COLOR_BLUE}});
  form_.result.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(12, 0)}});
}

void GenerateTab::build_log(const tk::Widget& f) { form_.log = log_pane(f).log; }

// Collects the form into one Request without changing any setting. The site is checked before the
// topic, and the first failed check shows its warning and ends the read with nullopt, so the user
// sees one message at a time.
std::optional<GenerateTab::Request> GenerateTab::read_form() const {
  tk::Interp& in = screen_.interp();
  const std::string dialog_parent = screen_.parent().path();
  std::optional<ActiveSite> site = screen_.active_site_cfg();
  // A profile that is an empty object counts as no site, just like a missing selection or a
  // profile that is not a map.
  if (!site || !site->profile.is_object() || site->profile.empty()) {
    tk::show_warning(in, "No site", "Pick a site to publish to (set one up in the Settings tab).",
                     dialog_parent);
    return std::nullopt;
  }
  Request r;
  // The site is moved out after the checks above, which still had to read it. The local optional
  // must not be used after this.
  r.site = std::move(*site);
  r.topic = unicode::strip(form_.topic.call({"get"}));
  if (r.topic.empty()) {
    tk::show_warning(in, "No topic", "Enter a topic or title.", dialog_parent);
    return std::nullopt;
  }
  const std::string tmpl = unicode::strip(tk::text_content(form_.prompt));
  // A prompt of nothing but spaces or line breaks is stripped to empty and counts as blank, so the
  // default prompt is built from the topic. Any other text is treated as a template and expanded
  // with the topic.
  r.prompt = !tmpl.empty() ? custom_writer::expand_prompt(tmpl, r.topic)
                           : custom_writer::build_default_prompt(r.topic);
  r.keywords = unicode::strip(form_.keywords.call({"get"}));
  r.post_status = form_.status.get();
  // The box's own text: what was typed counts even before the box lost focus.
  r.word_count = custom_writer::whole_at_least_zero(form_.word_count_box.call({"get"}));
  r.outbound_link = form_.outbound.get();
  r.focus_on = form_.focus_on.get();
  // With the switch off, the field keeps its initial value and any typed keyphrase is ignored.
  // With it on, a blank or whitespace-only entry falls back to a keyphrase derived from the topic.
  if (r.focus_on) {
    r.focus_keyphrase = unicode::strip(form_.focus_kp.call({"get"}));
    if (r.focus_keyphrase.empty())
      r.focus_keyphrase = custom_writer::derive_focus_keyphrase(r.topic);
  }
  return r;
}

// Works in a fixed order: read and check the form, save the settings, get the provider, build the
// job, lock the button, start the worker. A failed check returns before any setting is touched.
void GenerateTab::generate() {
  std::optional<Request> r = read_form();
  if (!r) return;
  // A term count typed into the research box is normally stored when the box loses focus.
  // Committing it here covers a click that comes while the box still has the focus, and it must
  // happen before save_cfg().
  screen_.commit_option_fields();
  // Errors of the save or of the provider leave before anything is started.
  screen_.set_cw_option("focus_keyphrase_on", r->focus_on);
  screen_.save_cfg();
  // The provider object lives until this function returns. The job takes its values from it and
  // the worker is given no pointer to it.
  const std::unique_ptr<custom_writer::Provider> prov = screen_.provider();
  Json job =
      generate_job_row(r->site.name, r->site.profile, r->topic, r->prompt, r->keywords,
                       r->post_status, r->word_count, r->outbound_link, r->focus_keyphrase, *prov);

  // Disabled only after the steps above have succeeded, so an exception from them leaves the
  // button usable. From here on, a second click cannot start another run.
  form_.generate_btn.configure({{"-state", "disabled"}});
  form_.result.configure({{"-text", "Generating\u2026"}, {"-foreground", COLOR_BLUE}});
  // The line reads the model from the job, so it has to come before the job is moved into the
  // worker below.
  log_line(form_.log, "Generating \u201c" + r->topic + "\u201d with " + prov->active + "/" +
                          job["model"].get<std::string>() + "\u2026");

  // The worker never touches a widget and, once it has posted its end
  // message, nothing of the screen. It opens the job database itself, so a
  // database that cannot be opened ends the run in the log, not the click.
  const custom_writer::GenerateRunEnv env{
      .store = [&screen = screen_]() -> custom_writer::JobStore& { return screen.store(); },
      .queue = &screen_.msg_q(),
      .make_generator =
          [&screen = screen_](LogCallback log) { return screen.generator(std::move(log)); }};
  // The worker owns copies of the environment and the site profile and takes over the job, because
  // the request and the other locals are gone once this function returns. The environment still
  // points at the screen's queue and refers to the screen, which must therefore outlive the
  // thread.
  gen_thread_.start([env, job = std::move(job),
                     site = r->site.profile] { custom_writer::run_generate(env, job, site); },
                    [&screen = screen_](const std::string& line) {
                      // The line is posted to the queue instead of being written to the log pane,
                      // which keeps this callback free of widget calls.
                      screen.msg_q().post(custom_writer::MessageKind::gen_log, line);
                    });
}

}  // namespace custom_writer_tab
