// The style prompt of the list runs and the "Build a style prompt" dialog,
// which writes the base style text from a few answers.
#include <memory>
#include <string>
#include <vector>

#include "lists/list_prompt_builder.h"
#include "lists/openai_client.h"
#include "support/unicode.h"
#include "ui/list_tab.h"
#include "ui/settings_tab.h"
#include "ui/ui_theme.h"

namespace list_tab {

// Builds the style prompt for list runs from the Settings form, and opens a window that can write
// its base text. The two meet in the form's style box: list_style_prompt reads it together with
// the voice preset and the nuke_ai_words flag, and the window overwrites it when its answers are
// accepted. The Settings form therefore has to be built before either is used. One StyleDialog,
// owned by the tab, holds the window's state, and its callbacks keep weak references that expire
// with it.
std::string ListTab::list_style_prompt() const {
  const settings_tab::ResearchPanel::Form& sf = app_.settings().research().form();
  const std::string base = unicode::strip(tk::text_content(sf.style_box));
  const std::string voice = sf.voice_preset.get();
  const bool nuke = sf.nuke_ai_words.get();
  return openai_client::build_effective_style_prompt(
      base, {.voice_preset = voice, .nuke_ai_words = nuke});
}

// One opening of the style builder: its answers, its widgets and the target.
struct ListTab::StyleDialog {
  tk::Widget top;
  // These stay empty handles until open_style_builder creates them, so assemble can run only after
  // that.
  tk::StringVar v_type, v_aud, v_head;
  tk::BooleanVar v_family, v_norep, v_voice;
  tk::Widget t_extra, preview, flash;
  tk::Widget style_box;  // the base style text it writes

  // Reads the live answers on each call. The preview and the accepted text both come from here, so
  // the same answers go through the same steps. It needs t_extra, so call it before the window is
  // destroyed.
  std::string assemble() const {
    list_prompt_builder::StyleAnswers a;
    a.content_type = v_type.get();
    a.audience = v_aud.get();
    a.heading_style = v_head.get();
    a.family_friendly = v_family.get();
    a.no_repeats = v_norep.get();
    a.natural_voice = v_voice.get();
    a.extra = tk::text_content(t_extra);
    return list_prompt_builder::build_style_prompt(a);
  }
};

namespace {

std::vector<tk::Arg> names_of(const auto& table) {
  std::vector<tk::Arg> out;
  for (const auto& entry : table) {
    // Decided at compile time for each table: an entry with a member first, such as a pair, gives
    // that member, and a plain text gives itself.
    if constexpr (requires { entry.first; }) out.emplace_back(entry.first);
    else out.emplace_back(entry);
  }
  return out;
}

// A text box with a vertical scroll bar in a frame of its own.
tk::Widget scrolled_text(const tk::Widget& parent, int height, tk::Widget& text) {
  const tk::Widget frame = tk::make(parent, "frame");
  text = tk::make(frame, "text", {{"-height", height}, {"-width", 50}, {"-wrap", "word"}});
  const tk::Widget bar =
      tk::make(frame, "ttk::scrollbar",
               {{"-orient", "vertical"}, {"-command", tk::Arg::list({text.path(), "yview"})}});
  text.configure({{"-yscrollcommand", tk::Arg::list({bar.path(), "set"})}});
  // The bar is packed before the text because pack hands out space in order; in a narrow frame the
  // text shrinks first and the bar stays visible.
  bar.pack({{"-side", "right"}, {"-fill", "y"}});
  text.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  return frame;
}

}  // namespace

tk::Widget ListTab::style_builder() const {
  // The pointer alone is not enough, since the window can be destroyed without passing through
  // close, which is what clears the pointer.
  if (style_dialog_ && style_dialog_->top.exists()) return style_dialog_->top;
  return {};
}

void ListTab::open_style_builder() {
  tk::Interp& in = app_.root();
  // The grab keeps a second opening from the window; one still open from an
  // earlier call is closed first.
  if (style_dialog_ && style_dialog_->top.exists()) style_dialog_->top.destroy();
  auto d = std::make_shared<StyleDialog>();
  style_dialog_ = d;
  d->style_box = app_.settings().research().form().style_box;
  // Callbacks take this weak reference. A strong one, held by a variable's write callback inside
  // the dialog, would keep the state alive after the window has closed.
  const std::weak_ptr<StyleDialog> weak = d;

  // The window's own margin in the colour of the themed frames inside it.
  const std::string frame_bg = in.call({"ttk::style", "lookup", "TFrame", "-background"});
  d->top = tk::make(in.root_window(), "toplevel");
  if (!frame_bg.empty()) d->top.configure({{"-background", frame_bg}});
  in.call({"wm", "title", d->top.path(), "Build a style prompt"});
  in.call({"wm", "transient", d->top.path(), "."});
  in.call({"wm", "geometry", d->top.path(), "700x560"});
  // The lock also guards this: the tab holds the lasting reference, so once the tab is gone the
  // lock fails before this is touched. The comparison leaves a newer dialog alone if this closure
  // belongs to an older one.
  auto close = [this, weak] {
    const std::shared_ptr<StyleDialog> s = weak.lock();
    if (!s) return;
    if (s->top.exists()) s->top.destroy();
    if (style_dialog_ == s) style_dialog_.reset();
  };
  in.call({"wm", "protocol", d->top.path(), "WM_DELETE_WINDOW", std::function<void()>(close)});

  const tk::Widget body = tk::make(d->top, "ttk::frame");
  body.pack({{"-fill", "both"}, {"-expand", true}, {"-padx", 12}, {"-pady", 10}});
  // Shared by the row helper and the rows placed by hand, each of which must advance it: the menus
  // take rows 0 to 2, the check boxes 3, the free text 4 and the preview 5.
  int row_no = 0;
  auto row = [&](const std::string& lbl, const tk::Widget& w) {
    tk::make(body, "ttk::label", {{"-text", lbl}})
        .grid({{"-row", row_no}, {"-column", 0}, {"-sticky", "w"}, {"-pady", 5}});
    w.grid({{"-row", row_no}, {"-column", 1}, {"-sticky", "w"}, {"-pady", 5}});
    ++row_no;
  };

  // The type and heading defaults are written out here and not checked against their tables, so an
  // entry renamed there must be renamed here too. The audience default takes the table's first
  // entry and needs a table that is not empty.
  d->v_type = tk::StringVar(in, "Puns / wordplay");
  d->v_aud = tk::StringVar(in, list_prompt_builder::AUDIENCES().front());
  d->v_head = tk::StringVar(in, "Short and natural (recommended)");
  d->v_family = tk::BooleanVar(in, false);
  d->v_norep = tk::BooleanVar(in, true);
  d->v_voice = tk::BooleanVar(in, true);
  auto combo = [&](const tk::StringVar& var, std::vector<tk::Arg> values) {
    return ui_theme::combobox(body, {{"-textvariable", var},
                                     {"-state", "readonly"},
                                     {"-width", 44},
                                     {"-values", tk::Arg::list(std::move(values))}});
  };
  row("What are the list items?", combo(d->v_type, names_of(list_prompt_builder::CONTENT_TYPES())));
  row("Audience:", combo(d->v_aud, names_of(list_prompt_builder::AUDIENCES())));
  row("Section headings:", combo(d->v_head, names_of(list_prompt_builder::HEADING_STYLES())));

  const tk::Widget checks = tk::make(body, "ttk::frame");
  checks.grid({{"-row", row_no},
               {"-column", 0},
               {"-columnspan", 2},
               {"-sticky", "w"},
               {"-pady", tk::Arg::pair(4, 6)}});
  ++row_no;
  tk::make(checks, "ttk::checkbutton", {{"-text", "Family friendly"}, {"-variable", d->v_family}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 12)}});
  tk::make(checks, "ttk::checkbutton",
           {{"-text", "No repeated jokes/words"}, {"-variable", d->v_norep}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 12)}});
  tk::make(checks, "ttk::checkbutton", {{"-text", "Natural voice"}, {"-variable", d->v_voice}})
      .pack({{"-side", "left"}});

  const tk::Widget extra = scrolled_text(body, 3, d->t_extra);
  tk::make(body, "ttk::label", {{"-text", "Anything else? (optional)"}})
      .grid({{"-row", row_no}, {"-column", 0}, {"-sticky", "nw"}, {"-pady", tk::Arg::pair(6, 0)}});
  extra.grid({{"-row", row_no}, {"-column", 1}, {"-sticky", "w"}, {"-pady", tk::Arg::pair(6, 0)}});
  ++row_no;

  const tk::Widget side = tk::make(body, "ttk::frame");
  side.grid({{"-row", row_no}, {"-column", 0}, {"-sticky", "nw"}, {"-pady", tk::Arg::pair(8, 0)}});
  tk::make(side, "ttk::label", {{"-text", "Preview:"}}).pack({{"-anchor", "w"}});
  d->flash = tk::make(side, "ttk::label", {{"-text", ""}, {"-foreground", "#059669"}});
  d->flash.pack({{"-anchor", "w"}});
  const tk::Widget prev = scrolled_text(body, 12, d->preview);
  prev.grid({{"-row", row_no}, {"-column", 1}, {"-sticky", "w"}, {"-pady", tk::Arg::pair(8, 0)}});
  ++row_no;

  // Every answer renders the preview again; so does a key released in the
  // free-text box. The preview shows the text, it is never read back.
  auto refresh = [&in, weak] {
    const std::shared_ptr<StyleDialog> s = weak.lock();
    if (!s || !s->top.exists()) return;
    tk::set_text_content(s->preview, s->assemble());
    s->preview.call({"yview", "moveto", 0});
    s->flash.configure({{"-text", "\u2713 preview updated"}});
    // The timer may fire after the window has closed, so it looks up the state and the label again
    // instead of holding on to them.
    in.after(1200, [weak] {
      const std::shared_ptr<StyleDialog> t = weak.lock();
      if (t && t->flash.exists()) t->flash.configure({{"-text", ""}});
    });
  };
  // Hooked up only now, when the preview and flash widgets exist, so setting the defaults above
  // triggers no refresh; the first one is called by hand below. The free text has no variable to
  // watch, hence its key binding.
  for (const tk::Var* v : std::initializer_list<const tk::Var*>{
           &d->v_type, &d->v_aud, &d->v_head, &d->v_family, &d->v_norep, &d->v_voice})
    v->on_write(refresh);
  d->t_extra.bind("<KeyRelease>", tk::handler([refresh](const tk::Event&) { refresh(); }));
  refresh();

  const tk::Widget buttons = tk::make(d->top, "ttk::frame");
  buttons.pack({{"-fill", "x"}, {"-padx", 12}, {"-pady", tk::Arg::pair(0, 10)}});
  auto use_it = [weak, close] {
    const std::shared_ptr<StyleDialog> s = weak.lock();
    if (!s) return;
    // Assembled before close, which destroys the text box holding the free-text answer.
    const std::string text = s->assemble();
    // Replaces the whole base text. list_style_prompt reads this same box, so the next run uses
    // the new text even before the settings are saved.
    tk::set_text_content(s->style_box, text);
    close();
  };
  tk::make(buttons, "ttk::button",
           {{"-text", "Use this style prompt"}, {"-command", std::function<void()>(use_it)}})
      .pack({{"-side", "left"}});
  tk::make(buttons, "ttk::button",
           {{"-text", "Cancel"}, {"-command", std::function<void()>(close)}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
  tk::make(buttons, "ttk::label",
           {{"-text", "Then click Save Settings to keep it."}, {"-foreground", "#6B7280"}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(12, 0)}});

  // The grab needs the window on the screen; until it is mapped, take it then.
  try {
    in.call({"grab", "set", d->top.path()});
  } catch (const tk::TkError&) {
    // Tk refuses a grab on a window that is not viewable yet. Map events of the child widgets
    // reach this binding too, and setting the same grab again changes nothing.
    d->top.bind("<Map>", tk::handler([weak](const tk::Event&) {
                  const std::shared_ptr<StyleDialog> s = weak.lock();
                  if (s && s->top.exists()) s->top.interp().call({"grab", "set", s->top.path()});
                }));
  }
}

}  // namespace list_tab
