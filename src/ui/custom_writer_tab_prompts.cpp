// The Custom Writer's two prompt dialogs: the AI Prompt Builder, where the
// model in Settings writes the prompt from an idea and fixed clauses go on
// top, and "Build a prompt", which assembles one from a form with a live
// preview. Both are modal, fill a prompt box of the screen and run on the Tk
// thread; the AI Prompt Builder's model call runs on a worker
// (runs/custom_writer_prompt) that reports through the screen's message queue.
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runs/custom_writer_prompt.h"
#include "support/unicode.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"
#include "ui/ui_theme.h"
#include "writing/prompt_builder.h"

namespace custom_writer_tab {

namespace {

constexpr const char* COLOR_OK = "#059669";
constexpr const char* COLOR_BUSY = "#2563EB";
constexpr const char* COLOR_FAIL = "#DC2626";
constexpr const char* COLOR_NOTE = "#6B7280";
constexpr const char* COLOR_WARN = "#B45309";
constexpr const char* COLOR_GREYED = "#B8BEC7";
constexpr const char* COLOR_LABEL = "#111827";
constexpr int FLASH_MS = 1200;
constexpr int FLASH_CHARS = 18;  // "✓ preview updated" and a little room

// The engine line's name for a provider family; another family as it is.
std::string engine_name(const std::string& active) {
  if (active == "openai") return "OpenAI";
  if (active == "gemini") return "Gemini";
  if (active == "anthropic") return "Anthropic";
  if (active == "cloudflare") return "Cloudflare";
  return active;
}

// A new modal top-level window over parent, transient for the main window.
tk::Widget make_modal(const tk::Widget& parent, const std::string& title,
                      const std::string& geometry, int min_w, int min_h) {
  tk::Interp& in = parent.interp();
  const tk::Widget dlg = tk::make(parent, "toplevel");
  in.call({"wm", "title", dlg.path(), title});
  in.call({"wm", "transient", dlg.path(), parent.winfo("toplevel")});
  in.call({"wm", "geometry", dlg.path(), geometry});
  in.call({"wm", "minsize", dlg.path(), min_w, min_h});
  return dlg;
}

// A dialog's body: a page that scrolls, so a screen too short for all of it
// still reaches every part (its buttons stay put below it).
tk::Widget scrolling_body(const tk::Widget& dlg) {
  const tk::Widget holder = tk::make(dlg, "ttk::frame");
  holder.pack({{"-fill", "both"}, {"-expand", true}, {"-padx", 12}, {"-pady", 10}});
  return ui_theme::make_scrollable(holder);
}

// The fixed first size suits the Windows fonts; where the fonts are larger
// the window opens as large as its content asks, but never taller than the
// screen it opens on (less room for the task bar): then the body scrolls.
void fit_to_content(const tk::Widget& dlg, const tk::Widget& body, int width, int height) {
  tk::Interp& in = dlg.interp();
  in.call({"update", "idletasks"});
  // The page asks for all of its content; the window decides what is shown.
  const tk::Widget canvas(in, body.winfo("parent"));
  canvas.configure(
      {{"-width", body.winfo_int("reqwidth")}, {"-height", body.winfo_int("reqheight")}});
  in.call({"update", "idletasks"});
  const int screen_w = dlg.winfo_int("screenwidth");
  const int screen_h = std::max(200, dlg.winfo_int("screenheight") - 60);
  const int w = std::min(screen_w, std::max(width, dlg.winfo_int("reqwidth")));
  const int h = std::min(screen_h, std::max(height, dlg.winfo_int("reqheight")));
  const std::vector<std::string> least = in.split_list(in.call({"wm", "minsize", dlg.path()}));
  if (least.size() == 2 && std::stoi(least[1]) > h)
    in.call({"wm", "minsize", dlg.path(), least[0], h});
  in.call({"wm", "geometry", dlg.path(), std::to_string(w) + "x" + std::to_string(h)});
}

// The grab needs the window on the screen; until it is mapped, take it then.
void take_grab(const tk::Widget& dlg) {
  tk::Interp& in = dlg.interp();
  try {
    in.call({"grab", "set", dlg.path()});
  } catch (const tk::TkError&) {
    dlg.bind("<Map>", tk::handler([dlg](const tk::Event& e) {
               if (e.widget == dlg.path() && dlg.exists())
                 dlg.interp().call({"grab", "set", dlg.path()});
             }));
  }
}

// Runs on_gone once the window itself (not one of its children) is destroyed.
void on_destroyed(const tk::Widget& dlg, std::function<void()> on_gone) {
  dlg.bind("<Destroy>", tk::handler([path = dlg.path(), on_gone](const tk::Event& e) {
             if (e.widget == path) on_gone();
           }));
}

tk::Widget grey_label(const tk::Widget& parent, const std::string& text, int wrap = 0) {
  tk::Opts o{{"-text", text}, {"-foreground", COLOR_NOTE}};
  if (wrap > 0) {
    o.emplace_back("-wraplength", wrap);
    o.emplace_back("-justify", "left");
  }
  return tk::make(parent, "ttk::label", o);
}

void set_status(const tk::Widget& status, const std::string& text, const char* color) {
  status.configure({{"-text", text}, {"-foreground", color}});
}

// The text of a box, trimmed at both ends.
std::string stripped(const tk::Widget& box) { return unicode::strip(tk::text_content(box)); }

// A callback that runs one of a dialog's closures while the dialog lives.
template <class Dialog>
std::function<void()> while_alive(const std::weak_ptr<Dialog>& weak,
                                  std::function<void()> Dialog::*closure) {
  return [weak, closure] {
    if (const auto s = weak.lock()) ((*s).*closure)();
  };
}

// The chosen prompt in place of what the target box holds, while the box is there.
void fill_target(const tk::Widget& target, const std::string& text) {
  if (!target || !target.exists()) return;
  tk::set_text_content(target, text);
}

}  // namespace

// ---- AI Prompt Builder ------------------------------------------------------

namespace {

// The engine that will answer, as Settings stands now: "OpenAI (gpt-4o-mini)",
// or why no provider can be made (the request will say so again).
std::string engine_line_of(const CustomWriterTab& screen) {
  try {
    const auto prov = screen.provider();
    return engine_name(prov->active) + " (" + prov->model + ")";
  } catch (const std::exception& e) {
    return std::string("unavailable: ") + e.what();
  }
}

// The engine line, the idea box and its example; then the toggle frame
// (returned, still empty) and the box of the generated prompt. The status
// line is not here: it stands beside the buttons, always in sight.
tk::Widget build_idea_and_result(const tk::Widget& body, AiPromptDialog& d) {
  tk::make(body, "ttk::label",
           {{"-text", "Builds the prompt using the engine active in Settings: " + d.engine_line},
            {"-foreground", COLOR_NOTE}})
      .pack({{"-anchor", "w"}});
  tk::make(body, "ttk::label", {{"-text", "Describe what you want, in your own words:"}})
      .pack({{"-anchor", "w"}, {"-pady", tk::Arg::pair(10, 2)}});
  const ScrolledText raw = scrolled_text(body, {{"-height", 5}});
  raw.frame.pack({{"-fill", "x"}});
  d.raw_box = raw.text;
  grey_label(body,
             "e.g. \"a friendly list of budget kitchen gadgets, nothing too salesy, include a "
             "quick tip with each one\"",
             660)
      .pack({{"-anchor", "w"}, {"-pady", tk::Arg::pair(2, 0)}});

  const tk::Widget tog = tk::make(body, "ttk::labelframe",
                                  {{"-text", "Always include (overrides the AI's own judgement)"}});
  tog.pack({{"-fill", "x"}, {"-pady", tk::Arg::pair(10, 6)}});
  tk::make(body, "ttk::label", {{"-text", "Generated prompt (review before using):"}})
      .pack({{"-anchor", "w"}, {"-pady", tk::Arg::pair(8, 2)}});
  const ScrolledText out = scrolled_text(body, {{"-height", 12}});
  out.frame.pack({{"-fill", "both"}, {"-expand", true}});
  d.out_box = out.text;
  return tog;
}

// The ten toggles in their frame, with their warning and notes. A click on
// the name-list or quoting box marks it the user's; switching Pinterest on
// brings the tip boxes.
void build_ai_toggles(tk::Interp& in, const tk::Widget& tog,
                      const std::shared_ptr<AiPromptDialog>& d) {
  const std::weak_ptr<AiPromptDialog> weak = d;
  tk::make(tog, "ttk::label",
           {{"-text",
             "\u26a0 These apply on top of your idea above, REGARDLESS of what it says -- if your "
             "idea already specifies its own voice, intro style, or a detail that conflicts with "
             "one of these (e.g. you ask for intentional typos, but \"Natural voice\" enforces "
             "correct grammar), uncheck the matching box below so the two instructions don't "
             "fight each other."},
            {"-foreground", COLOR_WARN},
            {"-wraplength", 660},
            {"-justify", "left"}})
      .pack({{"-anchor", "w"}, {"-padx", 6}, {"-pady", tk::Arg::pair(6, 4)}});
  d->v_intro = tk::BooleanVar(in, true);
  d->v_concl = tk::BooleanVar(in, true);
  d->v_faq = tk::BooleanVar(in, false);
  d->v_lists = tk::BooleanVar(in, true);
  d->v_tables = tk::BooleanVar(in, true);
  d->v_voice = tk::BooleanVar(in, true);
  d->v_namecount = tk::BooleanVar(in, false);
  d->v_recitation = tk::BooleanVar(in, false);
  d->v_pinterest = tk::BooleanVar(in, false);
  d->v_tipblocks = tk::BooleanVar(in, false);

  auto row = [&](const tk::Arg& pady) {
    const tk::Widget r = tk::make(tog, "ttk::frame");
    r.pack({{"-fill", "x"}, {"-padx", 6}, {"-pady", pady}});
    return r;
  };
  auto check = [](const tk::Widget& r, const std::string& text, const tk::BooleanVar& var,
                  std::function<void()> command = {}) {
    tk::Opts o{{"-text", text}, {"-variable", var}};
    if (command) o.emplace_back("-command", std::move(command));
    return tk::make(r, "ttk::checkbutton", o);
  };
  const tk::Widget row1 = row(tk::Arg::pair(6, 2));
  for (auto [text, var] :
       {std::pair{"Introduction", &d->v_intro}, std::pair{"Conclusion", &d->v_concl},
        std::pair{"FAQ section", &d->v_faq}})
    check(row1, text, *var).pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 10)}});
  const tk::Widget row2 = row(tk::Arg::pair(0, 2));
  for (auto [text, var] :
       {std::pair{"Bullet lists", &d->v_lists}, std::pair{"Tables", &d->v_tables},
        std::pair{"Natural voice", &d->v_voice}})
    check(row2, text, *var).pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 10)}});
  // A click is the user's; a write by Generate runs no command.
  d->namecount_cb = check(row(tk::Arg::pair(0, 2)),
                          "Names/list generator \u2014 scale total to the topic's number",
                          d->v_namecount, [weak] {
                            if (auto s = weak.lock()) s->user_touched_namecount = true;
                          });
  d->namecount_cb.pack({{"-side", "left"}});
  d->recitation_cb =
      check(row(tk::Arg::pair(0, 6)), "Bible verses/quotes \u2014 public-domain text only",
            d->v_recitation, [weak] {
              if (auto s = weak.lock()) s->user_touched_recitation = true;
            });
  d->recitation_cb.pack({{"-side", "left"}});
  grey_label(tog, "(these two auto-check based on your idea's wording \u2014 override anytime)")
      .pack({{"-anchor", "w"}, {"-padx", 6}, {"-pady", tk::Arg::pair(0, 4)}});
  d->pinterest_cb = check(row(tk::Arg::pair(0, 2)),
                          "Pinterest-style idea article \u2014 each idea gets its own image",
                          d->v_pinterest, [weak] {
                            // Switching Pinterest on brings the tip boxes; off leaves them.
                            auto s = weak.lock();
                            if (s && s->v_pinterest.get()) s->v_tipblocks.set(true);
                          });
  d->pinterest_cb.pack({{"-side", "left"}});
  grey_label(tog,
             "Forces each idea onto its own heading (layout only \u2014 your idea's "
             "voice/tone/formatting instructions above still apply) so Custom Writer's image "
             "step can automatically put one image on every idea, the same way Varnisk's "
             "Pinterest lists do. This mode is manual only and will never activate from your "
             "idea wording. Also switches on the tip/callout boxes below when enabled.",
             660)
      .pack({{"-anchor", "w"}, {"-padx", 6}, {"-pady", tk::Arg::pair(0, 4)}});
  d->tipblocks_cb = check(row(tk::Arg::pair(0, 6)),
                          "Custom colored tip/callout boxes (one per item)", d->v_tipblocks);
  d->tipblocks_cb.pack({{"-side", "left"}});
  grey_label(tog,
             "Turned on automatically by the Pinterest toggle above, but works on its own too "
             "for any list/how-to article, not just idea lists.",
             660)
      .pack({{"-anchor", "w"}, {"-padx", 6}, {"-pady", tk::Arg::pair(0, 4)}});
}

// The preview: the model's reply as stored in the screen's slot, with the
// clauses of the toggles as they stand, rebuilt at every toggle change.
// Nothing before the first reply.
void wire_ai_preview(const CustomWriterTab& screen, const std::shared_ptr<AiPromptDialog>& d) {
  const std::weak_ptr<AiPromptDialog> weak = d;
  d->apply_toggles = [&screen, weak] {
    const auto s = weak.lock();
    if (!s || !s->out_box.exists()) return;
    const auto& slot = screen.ai_pb();
    if (!slot || !(slot->dlg == s->dlg) || slot->base_text.empty()) return;
    const std::string text = prompt_builder::augment_prompt(
        slot->base_text, {.include_intro = s->v_intro.get(),
                          .include_conclusion = s->v_concl.get(),
                          .include_faq = s->v_faq.get(),
                          .allow_lists = s->v_lists.get(),
                          .allow_tables = s->v_tables.get(),
                          .natural_voice = s->v_voice.get(),
                          .enforce_name_list_total = s->v_namecount.get(),
                          .avoid_recitation = s->v_recitation.get(),
                          .pinterest_idea_images = s->v_pinterest.get(),
                          .tip_blocks = s->v_tipblocks.get()});
    tk::set_text_content(s->out_box, text);
  };
  for (const tk::BooleanVar* v :
       {&d->v_intro, &d->v_concl, &d->v_faq, &d->v_lists, &d->v_tables, &d->v_voice,
        &d->v_namecount, &d->v_recitation, &d->v_pinterest, &d->v_tipblocks}) {
    v->on_write(while_alive(weak, &AiPromptDialog::apply_toggles));
  }
}

// "Generate prompt" up to the request: the idea typed (else a status line
// and nothing), the two wording boxes the user has not clicked set from it,
// the button disabled and the status busy.
std::optional<std::string> begin_ai_request(AiPromptDialog& s) {
  std::string idea = stripped(s.raw_box);
  if (idea.empty()) {
    set_status(s.status, "Type an idea first.", COLOR_FAIL);
    return std::nullopt;
  }
  // Always written, also with an unchanged value: each write rebuilds the
  // preview from the previous reply.
  if (!s.user_touched_namecount)
    s.v_namecount.set(prompt_builder::looks_like_name_list_topic(idea));
  if (!s.user_touched_recitation)
    s.v_recitation.set(prompt_builder::looks_like_quoted_source_topic(idea));
  s.gen_btn.configure({{"-state", "disabled"}});
  set_status(s.status, "Building prompt\u2026", COLOR_BUSY);
  return idea;
}

// "Use this prompt": the shown prompt into the target box, then the window
// closes; with nothing shown yet a status line says so.
void use_ai_prompt(AiPromptDialog& s) {
  if (!s.dlg.exists()) return;
  const std::string text = stripped(s.out_box);
  if (text.empty()) {
    set_status(s.status, "Nothing to use yet \u2014 generate a prompt first.", COLOR_FAIL);
    return;
  }
  fill_target(s.target, text);
  s.close();
}

// A dialog's status line, beside the buttons of its bar (outside the body
// that scrolls), so that what a button did is in sight however short the
// screen; a long text wraps in the room the buttons leave it.
tk::Widget status_line(const tk::Widget& bar, const tk::Opts& options = {}) {
  tk::Opts o{{"-text", ""}};
  o.insert(o.end(), options.begin(), options.end());
  const tk::Widget status = tk::make(bar, "ttk::label", o);
  status.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(12, 0)}});
  ui_theme::wrap_in_row(status);
  return status;
}

// "Generate prompt", "Use this prompt" and "Close", in the bar under the
// body, and the status line beside them.
void build_ai_buttons(const tk::Widget& btns, const std::shared_ptr<AiPromptDialog>& d) {
  const std::weak_ptr<AiPromptDialog> weak = d;
  d->gen_btn = ui_theme::accent_button(btns, "Generate prompt",
                                       while_alive(weak, &AiPromptDialog::generate));
  d->gen_btn.pack({{"-side", "left"}});
  d->use_btn = tk::make(
      btns, "ttk::button",
      {{"-text", "Use this prompt"}, {"-command", while_alive(weak, &AiPromptDialog::use_it)}});
  d->use_btn.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
  d->close_btn =
      tk::make(btns, "ttk::button",
               {{"-text", "Close"}, {"-command", while_alive(weak, &AiPromptDialog::close)}});
  d->close_btn.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
  d->status = status_line(btns);
}

}  // namespace

void CustomWriterTab::open_ai_prompt_builder(const tk::Widget& target) {
  tk::Interp& in = interp();
  // The grab keeps a second opening away; one still open from an earlier
  // call is closed first, so the slot and the window on screen agree.
  if (ai_prompt_dialog_ && ai_prompt_dialog_->dlg.exists()) ai_prompt_dialog_->close();

  auto d = std::make_shared<AiPromptDialog>();
  const std::weak_ptr<AiPromptDialog> weak = d;
  d->target = target ? target : generate_->form().prompt;
  d->dlg = make_modal(parent(), "AI Prompt Builder", "700x680", 640, 560);

  const tk::Widget btns = tk::make(d->dlg, "ttk::frame");
  btns.pack({{"-side", "bottom"}, {"-fill", "x"}, {"-padx", 12}, {"-pady", tk::Arg::pair(6, 10)}});
  tk::make(d->dlg, "ttk::separator", {{"-orient", "horizontal"}})
      .pack({{"-side", "bottom"}, {"-fill", "x"}, {"-padx", 12}});
  const tk::Widget body = scrolling_body(d->dlg);

  d->engine_line = engine_line_of(*this);
  const tk::Widget tog = build_idea_and_result(body, *d);
  build_ai_toggles(in, tog, d);
  wire_ai_preview(*this, d);

  d->generate = [this, weak] {
    const auto s = weak.lock();
    if (!s || !s->dlg.exists()) return;
    const std::optional<std::string> started = begin_ai_request(*s);
    if (!started) return;
    // The worker only asks the model and posts one message; the answer
    // reaches whichever AI Prompt Builder is open when it arrives.
    custom_writer::AiPromptRequest req{
        .idea = *started,
        .write = [settings = cfg().snapshot(), quota = quota_path(),
                  env = services().client_env](const std::string& idea) {
          return custom_writer::Provider(settings, quota, env).build_prompt_from_idea(idea);
        }};
    ai_pb_thread_.start(
        [req = std::move(req), &queue = msg_q()] { custom_writer::run_ai_prompt(req, queue); });
  };
  d->close = [this, weak] {
    const auto s = weak.lock();
    if (!s) return;
    if (ai_pb_slot() && ai_pb_slot()->dlg == s->dlg) ai_pb_slot().reset();
    if (s->dlg.exists()) s->dlg.destroy();
  };
  d->use_it = [weak] {
    if (const auto s = weak.lock()) use_ai_prompt(*s);
  };
  build_ai_buttons(btns, d);

  ai_pb_slot() =
      PromptBuilderSlot{.dlg = d->dlg,
                        .status = d->status,
                        .gen_btn = d->gen_btn,
                        .base_text = "",
                        .apply_toggles = while_alive(weak, &AiPromptDialog::apply_toggles)};
  in.call({"wm", "protocol", d->dlg.path(), "WM_DELETE_WINDOW",
           while_alive(weak, &AiPromptDialog::close)});
  // However the window goes, the slot and the dialog's state go with it.
  on_destroyed(d->dlg, [this, weak] {
    const auto s = weak.lock();
    if (!s) return;
    if (ai_pb_slot() && ai_pb_slot()->dlg == s->dlg) ai_pb_slot().reset();
    if (ai_prompt_dialog_ == s) ai_prompt_dialog_.reset();
  });
  ai_prompt_dialog_ = d;
  fit_to_content(d->dlg, body, 700, 680);
  take_grab(d->dlg);
}

// ---- Build a prompt -----------------------------------------------------------

namespace {

// The answers of the form, with their first values.
void make_answers(tk::Interp& in, BuildPromptDialog& d) {
  d.v_type = tk::StringVar(in, prompt_builder::ARTICLE_TYPES().front());
  d.v_tone = tk::StringVar(in, prompt_builder::TONES().front());
  d.v_aud = tk::StringVar(in, "");
  d.v_group = tk::BooleanVar(in, true);
  d.v_per = tk::IntVar(in, 5);
  d.v_extra = tk::StringVar(in, prompt_builder::ITEM_EXTRAS().front());
  d.v_wl = tk::IntVar(in, 30);
  d.v_intro = tk::BooleanVar(in, true);
  d.v_concl = tk::BooleanVar(in, true);
  d.v_faq = tk::BooleanVar(in, false);
  d.v_lists = tk::BooleanVar(in, true);
  d.v_tables = tk::BooleanVar(in, true);
  d.v_voice = tk::BooleanVar(in, true);
  d.v_scr = tk::BooleanVar(in, false);
  d.v_sys = tk::BooleanVar(in, false);
}

// The form's body: a grid of a label and its answer per row, with parts
// across both columns in between; row is the next free one.
struct FormGrid {
  tk::Widget body;
  int row = 0;

  // A label in the first column and its answer in the second, on a row of their own.
  void labelled(const std::string& label, const tk::Widget& w) {
    tk::make(body, "ttk::label", {{"-text", label}})
        .grid({{"-row", row}, {"-column", 0}, {"-sticky", "w"}, {"-pady", 5}});
    w.grid({{"-row", row}, {"-column", 1}, {"-sticky", "w"}, {"-pady", 5}});
    ++row;
  }
};

// A read-only choice of list on var.
tk::Widget choice(const tk::Widget& parent, const tk::StringVar& var,
                  const std::vector<std::string>& list, int width) {
  std::vector<tk::Arg> values(list.begin(), list.end());
  return ui_theme::combobox(parent, {{"-textvariable", var},
                                     {"-values", tk::Arg::list(std::move(values))},
                                     {"-state", "readonly"},
                                     {"-width", width}});
}

// The article's kind, its tone and its audience. Each answer is made
// before its label.
void build_kind_rows(FormGrid& g, BuildPromptDialog& d) {
  d.type_combo = choice(g.body, d.v_type, prompt_builder::ARTICLE_TYPES(), 48);
  g.labelled("What kind of article?", d.type_combo);
  g.labelled("Tone / voice:", choice(g.body, d.v_tone, prompt_builder::TONES(), 48));
  g.labelled("Audience (optional):",
             tk::make(g.body, "ttk::entry", {{"-textvariable", d.v_aud}, {"-width", 50}}));
}

// The list options with their two gates: grouping (the per-category
// count) and the Pinterest mode (grouping, count and word limit greyed).
void build_list_options(FormGrid& g, const std::shared_ptr<BuildPromptDialog>& d) {
  const std::weak_ptr<BuildPromptDialog> weak = d;
  const tk::Widget opts = tk::make(g.body, "ttk::labelframe", {{"-text", "List article options"}});
  opts.grid({{"-row", g.row},
             {"-column", 0},
             {"-columnspan", 2},
             {"-sticky", "ew"},
             {"-pady", tk::Arg::pair(10, 6)}});
  ++g.row;
  d->group_cb =
      tk::make(opts, "ttk::checkbutton",
               {{"-text", "Group items into named categories"}, {"-variable", d->v_group}});
  d->group_cb.grid({{"-row", 0},
                    {"-column", 0},
                    {"-columnspan", 2},
                    {"-sticky", "w"},
                    {"-padx", 6},
                    {"-pady", 4}});
  grey_label(opts, "(off = flat list, best for most small/medium idea lists)")
      .grid({{"-row", 0}, {"-column", 2}, {"-sticky", "w"}, {"-padx", 8}});
  d->per_label = tk::make(opts, "ttk::label", {{"-text", "Items per category:"}});
  d->per_label.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "w"}, {"-padx", 6}, {"-pady", 4}});
  d->per_spin = tk::make(
      opts, "ttk::spinbox",
      {{"-from", 1}, {"-to", 20}, {"-increment", 1}, {"-width", 8}, {"-textvariable", d->v_per}});
  d->per_spin.grid({{"-row", 1}, {"-column", 1}, {"-sticky", "w"}, {"-pady", 4}});
  grey_label(opts, "(the total comes from the number in your topic)")
      .grid({{"-row", 1}, {"-column", 2}, {"-sticky", "w"}, {"-padx", 8}});

  // The grouping gate: the per-category count only means something for a
  // grouped list that is not Pinterest-style. Its value is kept either way.
  d->sync_grouping = [weak] {
    const auto s = weak.lock();
    if (!s || !s->per_spin.exists()) return;
    const bool on = s->v_group.get() && !s->v_type.get().starts_with("Pinterest");
    s->per_spin.call({"state", on ? "!disabled" : "disabled"});
  };
  d->v_group.on_write(while_alive(weak, &BuildPromptDialog::sync_grouping));

  tk::make(opts, "ttk::label", {{"-text", "Include with each item:"}})
      .grid({{"-row", 2}, {"-column", 0}, {"-sticky", "w"}, {"-padx", 6}, {"-pady", 4}});
  d->extra_combo = choice(opts, d->v_extra, prompt_builder::ITEM_EXTRAS(), 36);
  d->extra_combo.grid(
      {{"-row", 2}, {"-column", 1}, {"-columnspan", 2}, {"-sticky", "w"}, {"-pady", 4}});
  d->wl_label = tk::make(opts, "ttk::label", {{"-text", "Max words per item:"}});
  d->wl_label.grid({{"-row", 3}, {"-column", 0}, {"-sticky", "w"}, {"-padx", 6}, {"-pady", 4}});
  d->wl_spin = tk::make(
      opts, "ttk::spinbox",
      {{"-from", 10}, {"-to", 200}, {"-increment", 10}, {"-width", 8}, {"-textvariable", d->v_wl}});
  d->wl_spin.grid({{"-row", 3}, {"-column", 1}, {"-sticky", "w"}, {"-pady", 4}});

  // The Pinterest gate: those lists have a fixed structure, so grouping,
  // the per-category count and the word limit are greyed and a note says why.
  d->pin_note = tk::make(
      opts, "ttk::label",
      {{"-text",
        "Pinterest-style lists use a fixed, built-in structure for grouping and length: exactly "
        "the number of ideas in your topic (e.g. \"10 Bedroom Ideas\" \u2192 10), one heading per "
        "idea, no extra category headings, length from the Target word count. \"Include with "
        "each item\" above still applies -- it's a good way to add real specifics (a tip, a "
        "product pick) that a pure look-description otherwise skips."},
       {"-foreground", COLOR_NOTE},
       {"-wraplength", 560},
       {"-justify", "left"}});
  d->sync_pin_mode = [weak] {
    const auto s = weak.lock();
    if (!s || !s->dlg.exists()) return;
    const bool pin = s->v_type.get().starts_with("Pinterest-style");
    const char* state = pin ? "disabled" : "!disabled";
    for (const tk::Widget* w : {&s->group_cb, &s->per_spin, &s->wl_spin}) w->call({"state", state});
    for (const tk::Widget* w : {&s->per_label, &s->wl_label})
      w->configure({{"-foreground", pin ? COLOR_GREYED : COLOR_LABEL}});
    if (pin) {
      s->pin_note.grid({{"-row", 4},
                        {"-column", 0},
                        {"-columnspan", 3},
                        {"-sticky", "w"},
                        {"-padx", 6},
                        {"-pady", 4}});
      // A Bible verse after every idea is what the scripture gate keeps out
      // of idea lists; a practical tip takes its place. Another choice stays.
      if (s->v_extra.get() == prompt_builder::ITEM_EXTRAS().front())
        s->v_extra.set(prompt_builder::ITEM_EXTRAS().at(1));
    } else {
      s->pin_note.grid_forget();
    }
    s->sync_grouping();
  };
  d->v_type.on_write(while_alive(weak, &BuildPromptDialog::sync_pin_mode));
  d->sync_pin_mode();
}

// The switches, Scripture last, with the scripture gate: no scripture in
// idea lists, recipes, roundups or comparisons. A blocked type clears the
// answer; nothing sets it back.
void build_switches(FormGrid& g, const std::shared_ptr<BuildPromptDialog>& d) {
  const std::weak_ptr<BuildPromptDialog> weak = d;
  const tk::Widget toggles = tk::make(g.body, "ttk::frame");
  toggles.grid({{"-row", g.row},
                {"-column", 0},
                {"-columnspan", 2},
                {"-sticky", "w"},
                {"-pady", tk::Arg::pair(4, 6)}});
  ++g.row;
  const std::initializer_list<std::pair<const char*, const tk::BooleanVar*>> switches = {
      {"Introduction", &d->v_intro}, {"Conclusion", &d->v_concl}, {"FAQ section", &d->v_faq},
      {"Bullet lists", &d->v_lists}, {"Tables", &d->v_tables},    {"Natural voice", &d->v_voice}};
  for (const auto& [text, var] : switches) {
    tk::make(toggles, "ttk::checkbutton", {{"-text", text}, {"-variable", *var}})
        .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 10)}});
  }
  d->scr_cb = tk::make(
      toggles, "ttk::checkbutton",
      {{"-text", "Scripture content (adds public-domain KJV/WEB rule)"}, {"-variable", d->v_scr}});
  d->scr_cb.pack({{"-side", "left"}});

  d->sync_scripture = [weak] {
    const auto s = weak.lock();
    if (!s || !s->scr_cb.exists()) return;
    const std::string type = s->v_type.get();
    const bool blocked = type.starts_with("Pinterest") || type.starts_with("Recipe") ||
                         type.starts_with("Product roundup") || type.starts_with("Comparison");
    s->scr_cb.call({"state", blocked ? "disabled" : "!disabled"});
    if (blocked && s->v_scr.get()) s->v_scr.set(false);
  };
  d->v_type.on_write(while_alive(weak, &BuildPromptDialog::sync_scripture));
  d->sync_scripture();
}

// The free-text addition, the preview beside its label, and the
// system-prompt switch.
void build_extra_and_preview(FormGrid& g, BuildPromptDialog& d) {
  tk::make(g.body, "ttk::label", {{"-text", "Anything else to add? (optional)"}})
      .grid({{"-row", g.row}, {"-column", 0}, {"-sticky", "nw"}, {"-pady", tk::Arg::pair(6, 0)}});
  const ScrolledText extra = scrolled_text(g.body, {{"-height", 3}, {"-width", 52}});
  extra.frame.grid(
      {{"-row", g.row}, {"-column", 1}, {"-sticky", "w"}, {"-pady", tk::Arg::pair(6, 0)}});
  d.t_extra = extra.text;
  ++g.row;

  const tk::Widget side = tk::make(g.body, "ttk::frame");
  side.grid({{"-row", g.row}, {"-column", 0}, {"-sticky", "nw"}, {"-pady", tk::Arg::pair(8, 0)}});
  tk::make(side, "ttk::label", {{"-text", "Preview:"}}).pack({{"-anchor", "w"}});
  const ScrolledText prev = scrolled_text(g.body, {{"-height", 10}, {"-width", 52}});
  prev.frame.grid(
      {{"-row", g.row}, {"-column", 1}, {"-sticky", "w"}, {"-pady", tk::Arg::pair(8, 0)}});
  d.preview = prev.text;
  ++g.row;

  d.sys_cb = tk::make(g.body, "ttk::checkbutton",
                      {{"-text", "Also update the system prompt in Settings to match this tone"},
                       {"-variable", d.v_sys}});
  d.sys_cb.grid({{"-row", g.row},
                 {"-column", 0},
                 {"-columnspan", 2},
                 {"-sticky", "w"},
                 {"-pady", tk::Arg::pair(8, 0)}});
  ++g.row;
}

// The prompt for the answers as they stand, nothing converted on the way.
// A spin box that holds no number throws (TkError).
std::string assemble_prompt(const BuildPromptDialog& s) {
  prompt_builder::BuildPromptOptions o{
      .article_type = s.v_type.get(),
      .tone = s.v_tone.get(),
      .audience = s.v_aud.get(),
      .per_section = static_cast<int>(s.v_per.get()),
      .item_extra = s.v_extra.get(),
      .item_word_limit = static_cast<int>(s.v_wl.get()),
      .include_intro = s.v_intro.get(),
      .include_conclusion = s.v_concl.get(),
      .include_faq = s.v_faq.get(),
      .allow_lists = s.v_lists.get(),
      .allow_tables = s.v_tables.get(),
      .natural_voice = s.v_voice.get(),
      .scripture = s.v_scr.get(),
      .group_into_categories = s.v_group.get(),
      .extra_instructions = tk::text_content(s.t_extra),
  };
  return prompt_builder::build_prompt(o);
}

// The live preview: rebuilt at every change of an answer (the
// system-prompt switch aside) and every key in the free text, with a short
// "preview updated" flash; shown once now.
void wire_live_preview(tk::Interp& in, const std::shared_ptr<BuildPromptDialog>& d) {
  const std::weak_ptr<BuildPromptDialog> weak = d;
  d->assemble = [weak]() -> std::string {
    const auto s = weak.lock();
    if (!s) return {};
    return assemble_prompt(*s);
  };

  d->refresh = [&in, weak] {
    const auto s = weak.lock();
    if (!s || !s->preview.exists()) return;
    std::string text;
    try {
      text = s->assemble();
    } catch (const std::exception&) {
      // A spin box without a number: the preview stays empty until one is typed.
      tk::set_text_content(s->preview, "");
      return;
    }
    tk::set_text_content(s->preview, text);
    s->preview.call({"yview", "moveto", 0});
    s->flash.configure({{"-text", "\u2713 preview updated"}, {"-foreground", COLOR_OK}});
    // Each refresh schedules its own clear; none cancels an earlier one.
    in.after(FLASH_MS, [weak] {
      const auto t = weak.lock();
      if (t && t->flash.exists()) t->flash.configure({{"-text", ""}});
    });
  };
  for (const tk::Var* v : std::initializer_list<const tk::Var*>{
           &d->v_type, &d->v_tone, &d->v_aud, &d->v_group, &d->v_per, &d->v_extra, &d->v_wl,
           &d->v_intro, &d->v_concl, &d->v_faq, &d->v_lists, &d->v_tables, &d->v_voice,
           &d->v_scr}) {
    v->on_write(while_alive(weak, &BuildPromptDialog::refresh));
  }
  d->t_extra.bind("<KeyRelease>", tk::handler([weak](const tk::Event&) {
                    if (auto s = weak.lock()) s->refresh();
                  }));
  d->refresh();
}

// "Use this prompt": the prompt into the target box and, when asked, the
// matching system prompt into Config, the settings file and the Settings
// screen's box; then the window closes. A spin box without a number does
// nothing (the empty preview shows it); a failed save keeps the window open.
void use_built_prompt(CustomWriterTab& screen, BuildPromptDialog& s) {
  if (!s.dlg.exists()) return;
  std::string prompt;
  try {
    prompt = s.assemble();
  } catch (const std::exception&) {
    return;
  }
  fill_target(s.target, prompt);
  if (s.v_sys.get()) {
    const std::string sys = prompt_builder::build_system_prompt(
        s.v_tone.get(), {.scripture = s.v_scr.get(), .article_type = s.v_type.get()});
    screen.set_cw_option("system_prompt", sys);
    try {
      screen.save_cfg();
    } catch (const std::exception& e) {
      // The prompt is in its box and the system prompt in memory; the
      // window stays so the user can try again.
      tk::show_error(s.dlg.interp(), "Couldn't save",
                     std::string("The system prompt could not be saved: ") + e.what(),
                     s.dlg.path());
      return;
    }
    const tk::Widget box = screen.app().settings().models().form().cw_sysprompt;
    if (box && box.exists()) tk::set_text_content(box, sys);
  }
  s.close();
}

// "Use this prompt", "Cancel", the status line of the preview (which keeps
// the room of its longest text, so the bar does not move when it shows) and
// the tip, in the bar under the body. The tip wraps where the bar is short.
void build_button_bar(const tk::Widget& bar, const std::shared_ptr<BuildPromptDialog>& d) {
  const std::weak_ptr<BuildPromptDialog> weak = d;
  d->use_btn = tk::make(
      bar, "ttk::button",
      {{"-text", "Use this prompt"}, {"-command", while_alive(weak, &BuildPromptDialog::use_it)}});
  d->use_btn.pack({{"-side", "left"}});
  d->cancel_btn =
      tk::make(bar, "ttk::button",
               {{"-text", "Cancel"}, {"-command", while_alive(weak, &BuildPromptDialog::close)}});
  d->cancel_btn.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
  d->flash = tk::make(bar, "ttk::label",
                      {{"-text", ""}, {"-foreground", COLOR_OK}, {"-width", FLASH_CHARS}});
  d->flash.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(12, 0)}});
  const tk::Widget tip = grey_label(
      bar, "Tip: put the number in the topic (e.g. \u201c45 prayers for the future\u201d).");
  tip.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(12, 0)}});
  ui_theme::wrap_in_row(tip);
}

}  // namespace

void CustomWriterTab::open_prompt_builder(const tk::Widget& target) {
  tk::Interp& in = interp();
  if (build_prompt_dialog_ && build_prompt_dialog_->dlg.exists()) build_prompt_dialog_->close();

  auto d = std::make_shared<BuildPromptDialog>();
  const std::weak_ptr<BuildPromptDialog> weak = d;
  d->target = target ? target : generate_->form().prompt;
  d->dlg = make_modal(parent(), "Build a prompt", "720x700", 680, 580);

  // The bar goes in first, at the bottom, so a short window never hides it.
  const tk::Widget bar = tk::make(d->dlg, "ttk::frame");
  bar.pack({{"-side", "bottom"}, {"-fill", "x"}, {"-padx", 12}, {"-pady", tk::Arg::pair(0, 10)}});
  FormGrid grid{.body = scrolling_body(d->dlg)};
  // Rows wider than both columns (the switches) widen the answers' column,
  // not the labels'.
  in.call({"grid", "columnconfigure", grid.body.path(), 1, "-weight", 1});

  make_answers(in, *d);
  build_kind_rows(grid, *d);
  build_list_options(grid, d);
  build_switches(grid, d);
  build_extra_and_preview(grid, *d);
  // The bar holds the preview's status line, which the first refresh shows.
  build_button_bar(bar, d);
  wire_live_preview(in, d);

  d->close = [this, weak] {
    const auto s = weak.lock();
    if (!s) return;
    if (s->dlg.exists()) s->dlg.destroy();
    if (build_prompt_dialog_ == s) build_prompt_dialog_.reset();
  };
  d->use_it = [this, weak] {
    if (const auto s = weak.lock()) use_built_prompt(*this, *s);
  };

  in.call({"wm", "protocol", d->dlg.path(), "WM_DELETE_WINDOW",
           while_alive(weak, &BuildPromptDialog::close)});
  on_destroyed(d->dlg, [this, weak] {
    const auto s = weak.lock();
    if (s && build_prompt_dialog_ == s) build_prompt_dialog_.reset();
  });
  build_prompt_dialog_ = d;
  fit_to_content(d->dlg, grid.body, 720, 700);
  take_grab(d->dlg);
}

}  // namespace custom_writer_tab
