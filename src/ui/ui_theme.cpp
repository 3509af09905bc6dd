/*
 * Builds the application's shared look on Tk: fonts, ttk styles, combo boxes, buttons, cards,
 * scrolling pages and collapsible panels. Widget builders take their fonts from one family that is
 * looked up once and cached behind a mutex, while decoded images are cached in the interpreter.
 * apply_theme sets styles and option defaults, so it has to run before widgets are created.
 * Builders return widget handles, and state that must outlive a builder lives in shared pointers
 * captured by event handlers. In a scrolling page, resize events queue one idle task that realigns
 * frame, scroll region and view.
 */
#include "ui/ui_theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "images/image_bytes.h"
#include "support/ascii.h"
#include "support/platform.h"

namespace ui_theme {
namespace {

struct NamedAccent {
  std::string_view name;
  Accent accent;
};
// The first entry doubles as the default that accent() returns for an unknown name, so changing
// the order changes that default.
constexpr std::array<NamedAccent, 7> ACCENTS{{
    {"purple", {"#5b4b9e", "#f6f4fc", "#c9c2e0"}},
    {"green", {"#3f8a4f", "#f3faf3", "#b8dab8"}},
    {"blue", {"#2f6fb0", "#f2f7fc", "#b5cfe6"}},
    {"amber", {"#d98c1a", "#fdf7ec", "#e6cfa0"}},
    {"slate", {"#556070", "#f4f6f8", "#c4ccd6"}},
    {"teal", {"#2b8a8a", "#f0faf9", "#a8d8d4"}},
    {"rose", {"#b0466b", "#fcf1f5", "#e6bccd"}},
}};

// Guards g_font_family, and is held through the whole lookup so that two threads cannot both
// resolve it.
std::mutex g_font_mu;
std::string g_font_family;  // resolved once per process

// Appends without looking for duplicates: an option present in both lists ends up in the result
// twice, with the one from more last.
tk::Opts with(tk::Opts base, const tk::Opts& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

}  // namespace

// Matches the name exactly, case included, and falls back to the first entry instead of failing.
// The reference points into a constant table, so callers may keep it.
const Accent& accent(std::string_view name) {
  for (const auto& a : ACCENTS)
    if (a.name == name) return a.accent;
  return ACCENTS[0].accent;
}

// An empty g_font_family means "not resolved yet". The first call asks Tk for its installed
// families and stores the first candidate found; later calls return the stored name, so a font
// installed while the program runs is not noticed.
std::string font_family(tk::Interp& interp) {
  std::lock_guard lock(g_font_mu);
  if (!g_font_family.empty()) return g_font_family;
  std::set<std::string> installed;
  for (auto& f : interp.call_list({"font", "families"})) installed.insert(f);
  // Fall-backs in order of likeness; DejaVu Sans has every symbol the screens use.
  for (const char* want : {FONT_FAMILY, "DejaVu Sans", "Noto Sans", "Liberation Sans", "Arial"}) {
    if (installed.count(want)) {
      g_font_family = want;
      return g_font_family;
    }
  }
  // None of the wanted families is installed, so the family behind Tk's own default font is used
  // and cached like the others.
  g_font_family = interp.call({"font", "actual", "TkDefaultFont", "-family"});
  return g_font_family;
}

// Builds a Tk font description as a list of family, size and, if given, weight. Being a list, it
// keeps a family name with spaces, such as "DejaVu Sans", as one element.
tk::Arg font(tk::Interp& interp, int size, std::string_view weight) {
  const std::string family = font_family(interp);
  // The fall-back families run about a tenth wider and taller than Segoe UI
  // at the same point size; a tenth smaller keeps texts inside the fixed-size
  // boxes (landing cards, header bands) laid out for it.
  if (family != FONT_FAMILY && size > 0)
    size = std::max(1, static_cast<int>(std::lround(size * 0.9)));
  std::vector<tk::Arg> parts{family, size};
  if (!weight.empty()) parts.emplace_back(std::string(weight));
  return tk::Arg::list(std::move(parts));
}

// The theme is chosen first because ttk stores style settings per theme: anything configured
// before the switch would belong to the theme being left.
void apply_theme(tk::Interp& in) {
  try {
    in.call({"ttk::style", "theme", "use", "clam"});
  } catch (const tk::TkError&) {
    // No "clam" here: keep the current theme with the colours below.
  }
  in.call({".", "configure", "-bg", WINDOW_BG});
  if (in.call({"tk", "windowingsystem"}) == "x11") {
    // X11 draws a light focus ring around plain buttons, which shows as a
    // frame on the coloured bars; the flat buttons go without it, as on Windows.
    in.call({"option", "add", "*Button.highlightThickness", 0, "widgetDefault"});
  }
  auto style = [&](const char* name, const tk::Opts& opts) {
    in.call({"ttk::style", "configure", name}, opts);
  };
  // Sets values that depend on widget state. Each list alternates state and value; Tk takes the
  // first state that matches and otherwise uses the value given through style().
  auto map = [&](const char* name, const tk::Opts& opts) {
    in.call({"ttk::style", "map", name}, opts);
  };
  using tk::Arg;
  style("TFrame", {{"-background", WINDOW_BG}});
  style("TLabel", {{"-background", WINDOW_BG}});
  style("TCheckbutton", {{"-background", WINDOW_BG}});
  // Check boxes whose long texts wrap rather than run past a panel's edge.
  // Styles are set here, before any widget exists: a style change made later
  // makes Tk revisit every widget of the window.
  style("Wrap.TCheckbutton", {{"-wraplength", 900}});
  style("TLabelframe", {{"-background", WINDOW_BG}});
  style("TLabelframe.Label",
        {{"-background", WINDOW_BG}, {"-foreground", "#2b3a55"}, {"-font", font(in, 9, "bold")}});
  style("TButton", {{"-padding", 6},
                    {"-relief", "flat"},
                    {"-background", "#6C5BA7"},
                    {"-foreground", "white"},
                    {"-font", font(in, 9)}});
  map("TButton", {{"-background", Arg::list({"active", "#57488B", "disabled", "#b9c2d0"})},
                  {"-foreground", Arg::list({"disabled", "#eef1f6"})}});
  // The filled part of a bar is the strong accent colour over a pale trough,
  // so a full bar reads as full.
  style("Horizontal.TProgressbar", {{"-background", "#6C5BA7"},
                                    {"-lightcolor", "#8677C0"},
                                    {"-darkcolor", "#57488B"},
                                    {"-bordercolor", "#c9cedb"},
                                    {"-troughcolor", "#e4e7f0"}});
  style(
      "TNotebook",
      {{"-background", WINDOW_BG}, {"-borderwidth", 0}, {"-tabmargins", Arg::list({4, 6, 4, 0})}});
  style("TNotebook.Tab", {{"-padding", Arg::list({18, 8})},
                          {"-font", font(in, 10, "bold")},
                          {"-background", "#dce3f0"},
                          {"-foreground", "#3a4256"}});
  map("TNotebook.Tab", {{"-background", Arg::list({"selected", "#6C5BA7"})},
                        {"-foreground", Arg::list({"selected", "white"})}});
}

// Widens a combo box until its longest entry fits. It measures in pixels with the font in use,
// then converts to the character units that -width expects. The width is only ever raised, so a
// larger width set by the caller survives.
void fit_menu_width(const tk::Widget& combo) {
  tk::Interp& in = combo.interp();
  // The widget's own font comes first, then the style's, then Tk's default; measuring with another
  // font would give a wrong width.
  std::string font = combo.cget("-font");
  if (font.empty()) font = in.call({"ttk::style", "lookup", "TCombobox", "-font"});
  if (font.empty()) font = "TkDefaultFont";
  // An entry's -width counts widths of the digit zero.
  const long long zero = std::max<long long>(1, in.call_int({"font", "measure", font, "0"}));
  std::vector<std::string> texts = in.split_list(combo.cget("-values"));
  // The text shown now need not be among the listed values, so it is measured too.
  texts.push_back(combo.call({"get"}));
  long long widest = 0;
  for (const std::string& t : texts)
    widest = std::max(widest, in.call_int({"font", "measure", font, t}));
  // Room for the arrow button and the field's inner padding.
  const long long chars = (widest + zero - 1) / zero + 3;
  long long now = 0;
  try {
    // stoll throws on an empty or non-numeric width; now then stays 0 and the computed width is
    // applied.
    now = std::stoll(combo.cget("-width"));
  } catch (const std::exception&) {
  }
  if (chars > now) combo.configure({{"-width", chars}});
}

namespace {

// The horizontal padding pack gives a slave: "8" or "8 4", as pack info says.
int pack_padx(tk::Interp& in, const std::string& slave) {
  // Tk reports an error for a widget that is not packed, so callers pass names taken from "pack
  // slaves". The answer alternates option and value, hence the step of two.
  const std::vector<std::string> info = in.split_list(in.call({"pack", "info", slave}));
  for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
    if (info[i] != "-padx") continue;
    int total = 0;
    const std::vector<std::string> parts = in.split_list(info[i + 1]);
    for (const std::string& p : parts) total += std::stoi(p);
    // A single number applies to both sides, two numbers are left and right: "8" gives 16, "8 4"
    // gives 12.
    return parts.size() == 1 ? 2 * total : total;
  }
  return 0;
}

}  // namespace

// Keeps a widget's text wrapped to the space its row has left, recomputed whenever the row is
// resized. The row is the widget's parent, and its packed children are assumed to stand side by
// side, since their widths are added up. Call it while the text is still on one line: the frame
// width measured here is reused for every later resize.
void wrap_in_row(const tk::Widget& widget, int min_wrap) {
  tk::Interp& in = widget.interp();
  const tk::Widget row(in, widget.winfo("parent"));
  std::string font = widget.cget("-font");
  if (font.empty()) font = "TkDefaultFont";
  // What the widget takes beside its text (an indicator, padding, border),
  // measured while the text is on one line.
  const int frame = std::max(
      0, widget.winfo_int("reqwidth") -
             static_cast<int>(in.call_int({"font", "measure", font, widget.cget("-text")})));
  widget.configure({{"-justify", "left"}});
  row.bind("<Configure>", tk::handler([widget, row, frame, min_wrap](const tk::Event& e) {
             // A resize of the row can still arrive after the widget has been destroyed.
             if (!widget.exists()) return;
             tk::Interp& in = widget.interp();
             int others = 0;
             for (const std::string& s : in.split_list(in.call({"pack", "slaves", row.path()}))) {
               // Padding counts for every child, this widget included, but the requested width
               // only for the siblings: the widget's own width is what is being worked out.
               const int padx = pack_padx(in, s);
               others += padx;
               if (s != widget.path()) others += in.call_int({"winfo", "reqwidth", s});
             }
             // For a row of 600 with one sibling of 80, padding of "8" on both children (16 + 16)
             // and a frame of 20, the text wraps at 600 - 112 - 20 = 468. On a very narrow row
             // min_wrap takes over.
             const int wrap = std::max(min_wrap, e.width - others - frame);
             // A new wrap length can change the row's height and so trigger another <Configure>.
             // Setting it only when it differs lets that cycle come to rest.
             if (widget.cget("-wraplength") != std::to_string(wrap))
               widget.configure({{"-wraplength", wrap}});
           }));
}

tk::Widget combobox(const tk::Widget& parent, const tk::Opts& options) {
  const tk::Widget combo = tk::make(parent, "ttk::combobox", options);
  fit_menu_width(combo);
  return combo;
}

// The values go in first because fit_menu_width reads them back from the widget. A shorter list
// does not make the box narrower again.
void set_combobox_values(const tk::Widget& combo, const tk::Arg& values) {
  combo.configure({{"-values", values}});
  fit_menu_width(combo);
}

// Makes a flat button in one of three palettes. Extra options may be written with or without the
// leading dash, but those the theme decides are refused with an exception before any widget is
// created.
tk::Widget accent_button(const tk::Widget& parent, const std::string& text,
                         std::function<void()> command, const std::string& kind,
                         const tk::Opts& options) {
  // Any kind other than "accent" or "neutral", including a misspelt one, gets the primary palette.
  const ButtonPalette& p = kind == "accent"    ? BTN_ACCENT
                           : kind == "neutral" ? BTN_NEUTRAL
                                               : BTN_PRIMARY;
  static const std::set<std::string> fixed{
      "text", "command", "bg",   "fg",    "activebackground", "activeforeground", "relief", "bd",
      "padx", "pady",    "font", "cursor"};
  for (const auto& [name, value] : options) {
    // Brings names to one spelling before the check, so that "-background", "background" and "bg"
    // are all recognised as the same fixed option.
    std::string n = name.starts_with('-') ? name.substr(1) : name;
    if (n == "background") n = "bg";
    if (n == "foreground") n = "fg";
    if (n == "borderwidth") n = "bd";
    if (fixed.count(n))
      throw std::invalid_argument("accent_button: the option -" + n + " is fixed by the theme");
  }
  tk::Interp& in = parent.interp();
  tk::Opts opts{{"-text", text},
                {"-command", std::move(command)},
                {"-bg", p.bg},
                {"-fg", p.fg},
                {"-activebackground", p.active},
                {"-activeforeground", p.fg},
                {"-relief", "flat"},
                {"-bd", 0},
                {"-padx", 14},
                {"-pady", 6},
                {"-font", font(in, FONT_BOLD)},
                {"-cursor", "hand2"}};
  for (const auto& [name, value] : options)
    opts.emplace_back(name.starts_with('-') ? name : "-" + name, value);
  return tk::make(parent, "button", opts);
}

// Moves each colour channel the given fraction of the way to 255: 0 keeps the colour, 1 gives
// white. "#5b4b9e" with 0.12 turns 91, 75, 158 into 110, 96, 169, which is "#6e60a9". Leading '#'
// signs are optional, but the three-digit short form is rejected.
std::string lighten(std::string_view hex_color, double amount) {
  while (!hex_color.empty() && hex_color.front() == '#') hex_color.remove_prefix(1);
  if (hex_color.size() != 6)
    throw std::invalid_argument("lighten: expected six hexadecimal digits");
  auto channel = [&](size_t pos) {
    int v = 0;
    for (size_t i = pos; i < pos + 2; ++i) {
      const int d = ascii::hex_value(hex_color[i]);
      if (d < 0) throw std::invalid_argument("lighten: expected six hexadecimal digits");
      v = v * 16 + d;
    }
    return v;
  };
  static const char* digits = "0123456789abcdef";
  std::string out = "#";
  for (size_t pos : {0, 2, 4}) {
    int c = channel(pos);
    int v = static_cast<int>(std::trunc(c + (255 - c) * amount));
    // An amount outside 0 to 1 can leave the byte range; clamping keeps both indexes into digits
    // between 0 and 15.
    v = std::clamp(v, 0, 255);
    out += digits[v / 16];
    out += digits[v % 16];
  }
  return out;
}

std::filesystem::path asset_dir() { return platform::executable_dir() / "assets"; }

// Returns the Tk name of an image, or nothing if it cannot be loaded. The cache belongs to the
// interpreter because a Tk image name has meaning only in the interpreter that created it.
std::optional<std::string> load_image(tk::Interp& in, const std::string& name) {
  auto& cache = in.image_cache();
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  const std::filesystem::path file = asset_dir() / name;
  std::error_code ec;
  // A missing file returns before the cache is written, so it is looked for again on the next
  // call. The error_code form makes a failed file query count as "not there" instead of throwing.
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // Tk reads the PNG assets itself; the image library (whose start-up costs
  // time and memory) is only asked for a file that Tk cannot read.
  std::optional<std::string> result;
  try {
    result = in.call({"image", "create", "photo", "-file", file.string()});
  } catch (...) {
    try {
      const image_bytes::Pixels px = image_bytes::read_rgba(file);
      result = in.create_photo(static_cast<int>(px.width), static_cast<int>(px.height), px.rgba);
    } catch (...) {
      result.reset();
    }
  }
  // Failures are stored as well: a file neither reader could decode is not tried again through
  // this cache.
  cache[name] = result;
  return result;
}

// Builds a clickable card of fixed size: a coloured icon band above a title and a description. The
// card itself is not packed here; the caller places the returned outer frame.
tk::Widget section_card(const tk::Widget& parent, const std::string& icon, const std::string& title,
                        const std::string& description, const std::string& accent_name,
                        std::function<void()> command, int width) {
  tk::Interp& in = parent.interp();
  const Accent& a = accent(accent_name);
  const std::string header = a.header;
  const std::string hover_header = lighten(header, 0.12);
  const std::string outline = a.border;
  const std::string hover_outline = header;

  tk::Widget outer = tk::make(
      parent, "frame",
      {{"-bg", outline}, {"-bd", 0}, {"-cursor", "hand2"}, {"-width", width}, {"-height", 170}});
  // Without this the frame would shrink or grow to fit its children, and the -width and -height
  // above would have no effect.
  outer.pack_propagate(false);
  tk::Widget inner = tk::make(outer, "frame", {{"-bg", "#ffffff"}, {"-bd", 0}});
  // The one-pixel gap lets the outer frame's background show through as the card's outline, which
  // is why changing the outline means recolouring outer.
  inner.pack({{"-fill", "both"}, {"-expand", true}, {"-padx", 1}, {"-pady", 1}});
  tk::Widget head = tk::make(inner, "label",
                             {{"-text", icon},
                              {"-bg", header},
                              {"-fg", "#ffffff"},
                              {"-font", font(in, 26)},
                              {"-pady", 16}});
  head.pack({{"-side", "top"}, {"-fill", "x"}});
  tk::Widget body = tk::make(inner, "frame", {{"-bg", "#ffffff"}});
  body.pack(
      {{"-fill", "both"}, {"-expand", true}, {"-padx", 12}, {"-pady", tk::Arg::pair(10, 12)}});
  tk::Widget title_lbl = tk::make(
      body, "label",
      {{"-text", title}, {"-bg", "#ffffff"}, {"-fg", header}, {"-font", font(in, 13, "bold")}});
  title_lbl.pack({{"-anchor", "center"}});
  // The wrap width allows for 26 pixels of outline and padding, 2 x (1 + 12), and leaves 4 more
  // for the label's own edges.
  tk::Widget desc = tk::make(body, "label",
                             {{"-text", description},
                              {"-bg", "#ffffff"},
                              {"-fg", "#666666"},
                              {"-font", font(in, 9)},
                              {"-wraplength", width - 30},
                              {"-justify", "center"}});
  desc.pack({{"-anchor", "center"}, {"-pady", tk::Arg::pair(4, 0)}});

  auto set_colours = [outer, head](const std::string& outline_c, const std::string& header_c) {
    outer.configure({{"-bg", outline_c}});
    head.configure({{"-bg", header_c}});
  };
  // Tk delivers pointer events to the widget under the pointer, and the children cover the card,
  // so every part needs the same handlers. Moving between parts may reset the colours on <Leave>,
  // and the next <Enter> sets them again.
  for (const tk::Widget& w : {outer, inner, head, body, title_lbl, desc}) {
    w.bind("<Enter>",
           tk::handler([=](const tk::Event&) { set_colours(hover_outline, hover_header); }));
    w.bind("<Leave>", tk::handler([=](const tk::Event&) { set_colours(outline, header); }));
    w.bind("<Button-1>", tk::handler([command](const tk::Event&) {
             if (command) command();
           }));
  }
  return outer;
}

// Builds the bar with its button and title; placing the returned bar is left to the caller.
tk::Widget home_bar(const tk::Widget& parent, const std::string& title,
                    std::function<void()> on_home) {
  tk::Interp& in = parent.interp();
  tk::Widget bar = tk::make(parent, "frame", {{"-bg", "#3d3550"}});
  tk::Widget home = tk::make(bar, "button",
                             {{"-text", "\u2190  Home"},
                              {"-command", std::move(on_home)},
                              {"-bg", "#5a4f78"},
                              {"-fg", "#ffffff"},
                              {"-activebackground", "#6b5f8c"},
                              {"-activeforeground", "#ffffff"},
                              {"-relief", "flat"},
                              {"-bd", 0},
                              {"-padx", 12},
                              {"-pady", 4},
                              {"-font", font(in, FONT_BOLD)},
                              {"-cursor", "hand2"}});
  home.pack({{"-side", "left"}, {"-padx", 8}, {"-pady", 6}});
  tk::Widget lbl = tk::make(
      bar, "label",
      {{"-text", title}, {"-bg", "#3d3550"}, {"-fg", "#ffffff"}, {"-font", font(in, 10, "bold")}});
  lbl.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
  return bar;
}

// Turns a wheel event into scroll units for yview, where positive means down. X11 reports notches
// as buttons 4 and 5; elsewhere delta carries the movement, 120 to a notch. Smaller deltas add up
// in pending_: three events of 50 return 0, 0 and -1, and leave 30 over.
int WheelSteps::units(int button, int delta) {
  if (button == 4) {
    pending_ = 0;
    return -1;
  }
  if (button == 5) {
    pending_ = 0;
    return 1;
  }
  if (delta == 0) return 0;
  // On a change of direction the old remainder is dropped; otherwise it would first have to be
  // cancelled out and the page would answer late.
  if ((pending_ > 0 && delta < 0) || (pending_ < 0 && delta > 0)) pending_ = 0;
  pending_ += delta;
  const int whole = pending_ / 120;  // toward zero
  // Keeps the remainder with its sign: -150 gives whole = -1, leaves -30 and returns 1.
  pending_ -= whole * 120;
  return -whole;
}

namespace {
const char* const WHEEL_EVENTS[] = {"<MouseWheel>", "<Button-4>", "<Button-5>"};
}

namespace {

// One scrolling page: its canvas, the frame the screen builds into and the
// canvas item that holds it.
struct PageState {
  tk::Widget canvas, inner;
  std::string item;
  std::string sync_command;  // runs sync_page at the next idle moment
  // True while an idle sync is queued, so that a burst of events leads to one run.
  bool pending = false;
};

// Brings the page in line with its content and its canvas: the inner frame
// as wide as the canvas, the scroll region exactly the frame's requested
// size, and a view that still lies within that region. Runs when the
// geometry has settled. A page whose content became shorter than the place
// its view was at (or that was laid out afresh while hidden) otherwise keeps
// a view past its end: the canvas then takes the inner frame off screen and
// never gives it its new size, and the page stays blank.
void sync_page(PageState& s) {
  // Cleared before any work, so that a change caused by this very run can queue another one.
  s.pending = false;
  if (!s.canvas.exists() || !s.inner.exists()) return;
  const int width = s.canvas.winfo_int("width");
  const int view_height = s.canvas.winfo_int("height");
  const int height = std::max(1, s.inner.winfo_int("reqheight"));
  // Tk reports a width of 1 for a window that has not been laid out yet; passing that on would
  // squeeze the content. The comparison, like the one for the scroll region, avoids setting off
  // further events when nothing has changed.
  if (width > 1 && s.canvas.call({"itemcget", s.item, "-width"}) != std::to_string(width))
    s.canvas.call({"itemconfigure", s.item}, {{"-width", width}});
  const std::string region =
      "0 0 " + std::to_string(std::max(width, 1)) + " " + std::to_string(height);
  if (s.canvas.cget("-scrollregion") != region)
    s.canvas.configure({{"-scrollregion", tk::Arg::list({0, 0, std::max(width, 1), height})}});
  const std::vector<std::string> view = s.canvas.interp().split_list(s.canvas.call({"yview"}));
  if (view.empty()) return;
  // yview gives the view's top as a fraction of the scroll region; times the height it becomes
  // pixels. With content of 400, a canvas of 300 and a fraction of 0.5, top is 200 but last_top is
  // 100, so the view moves to 100 / 400 = 0.25. The half pixel of slack absorbs rounding.
  const double top = std::stod(view.front()) * height;
  const double last_top = std::max(0, height - view_height);
  if (top > last_top + 0.5 || top < 0)
    s.canvas.call({"yview", "moveto", height > 0 ? last_top / height : 0.0});
}

void schedule_sync(const std::shared_ptr<PageState>& s) {
  if (s->pending) return;
  s->pending = true;
  s->canvas.interp().call({"after", "idle", s->sync_command});
}

}  // namespace

// Returns the inner frame, into which the caller builds the page. The surrounding frame is packed
// here already and fills the parent.
tk::Widget make_scrollable(const tk::Widget& parent, const std::string& bg) {
  tk::Interp& in = parent.interp();
  tk::Widget outer = tk::make(parent, "ttk::frame");
  outer.pack({{"-fill", "both"}, {"-expand", true}});
  tk::Widget canvas = tk::make(outer, "canvas", {{"-highlightthickness", 0}, {"-bg", bg}});
  tk::Widget bar =
      tk::make(outer, "ttk::scrollbar",
               {{"-orient", "vertical"}, {"-command", tk::Arg::list({canvas.path(), "yview"})}});
  canvas.configure({{"-yscrollcommand", tk::Arg::list({bar.path(), "set"})}});
  // The scroll bar is packed before the canvas because pack hands out space in order: in a narrow
  // window the canvas gives way and the bar stays visible.
  bar.pack({{"-side", "right"}, {"-fill", "y"}});
  canvas.pack({{"-side", "left"}, {"-fill", "both"}, {"-expand", true}});
  tk::Widget inner = tk::make(canvas, "ttk::frame");
  const std::string item =
      canvas.call({"create", "window", 0, 0}, {{"-window", inner.path()}, {"-anchor", "nw"}});

  auto page = std::make_shared<PageState>();
  page->canvas = canvas;
  page->inner = inner;
  page->item = item;
  // The command holds a weak pointer while the handlers below hold shared ones, so an idle call
  // that comes after the page's state is gone does nothing.
  page->sync_command = in.add_command([weak = std::weak_ptr<PageState>(page)] {
    if (const auto s = weak.lock()) sync_page(*s);
  });
  // Whatever changes the page's size, or the canvas's, or brings the page
  // back on screen (it then repaints) is followed by a sync. The canvas takes
  // the inner frame off screen (an Unmap) only when it lies outside the view.
  inner.bind("<Configure>", tk::handler([page](const tk::Event&) { schedule_sync(page); }));
  inner.bind("<Unmap>", tk::handler([page](const tk::Event&) { schedule_sync(page); }));
  canvas.bind("<Configure>", tk::handler([page](const tk::Event& e) {
                // The rows take the new width at once; the rest follows when
                // they have been laid out again.
                page->canvas.call({"itemconfigure", page->item}, {{"-width", e.width}});
                schedule_sync(page);
              }));
  canvas.bind("<Expose>", tk::handler([page](const tk::Event&) { schedule_sync(page); }));
  auto steps = std::make_shared<WheelSteps>();
  // Wheel events go to the widgets inside the page rather than to the canvas, so they are caught
  // on the "all" tag while the pointer is over it. The shared steps object keeps partial notches
  // across events. The interpreter is captured by reference and must outlive these handlers.
  canvas.bind("<Enter>", tk::handler([&in, canvas, steps](const tk::Event&) {
                for (const char* ev : WHEEL_EVENTS) {
                  in.bind("all", ev, tk::handler([canvas, steps](const tk::Event& e) {
                            const int n = steps->units(e.num, e.delta);
                            // The binding on "all" is not tied to the canvas and can fire after
                            // the canvas has been destroyed.
                            if (n != 0 && canvas.exists())
                              canvas.call({"yview", "scroll", n, "units"});
                          }));
                }
              }));
  canvas.bind("<Leave>", tk::handler([&in](const tk::Event&) {
                for (const char* ev : WHEEL_EVENTS) in.unbind("all", ev);
              }));
  return inner;
}

// Gives a widget with its own yview, such as a list or text box, sole use of the wheel. Tk by
// default runs a widget's own bindings before those on "all", so stopping the event here keeps it
// from the handler that make_scrollable installs.
void isolate_scroll(const tk::Widget& widget) {
  auto steps = std::make_shared<WheelSteps>();
  for (const char* ev : WHEEL_EVENTS) {
    widget.bind(ev, [widget, steps](const tk::Event& e) {
      const int n = steps->units(e.num, e.delta);
      if (n != 0) widget.call({"yview", "scroll", n, "units"});
      return true;  // the page under it never scrolls too
    });
  }
}

namespace {

struct PanelState {
  bool open = true;
  std::string key;
  std::string icon;
  std::string title;
  // Not owned: the configuration must live as long as the panel can be clicked. When null, the
  // open flag goes to private_map.
  config_manager::Config* cfg = nullptr;
  std::function<void(config_manager::Config&)> save;
  Json private_map = Json::object();
  tk::Widget header;
  tk::Widget body;
};

// Shared by the first layout and every reopening, because pack_forget discards a widget's packing
// options.
const tk::Opts BODY_PLACEMENT{
    {"-fill", "both"}, {"-expand", true}, {"-padx", 10}, {"-pady", tk::Arg::pair(8, 10)}};

// Makes the header text and the body's visibility match s.open. It changes no state, so it can be
// called again at any time.
void apply(PanelState& s) {
  std::string text = s.open ? "\u25BE" : "\u25B8";
  text += "  ";
  if (!s.icon.empty()) text += s.icon + "  ";
  text += s.title;
  s.header.configure({{"-text", text}});
  if (s.open) {
    s.body.pack(BODY_PLACEMENT);
  } else {
    s.body.pack_forget();
  }
}

// Flips the panel and, if it has a key, records the new state before redrawing. Without a key the
// state lasts only as long as the panel.
void toggle(PanelState& s) {
  s.open = !s.open;
  if (!s.key.empty()) {
    if (s.cfg) {
      s.cfg->update([&](Json& m) {
        if (!m.contains("ui_collapsed") || !m["ui_collapsed"].is_object())
          m["ui_collapsed"] = Json::object();
        // Despite the name of the map, the stored value is the open flag: true means expanded.
        // group_panel reads it the same way, so both places must change together.
        m["ui_collapsed"][s.key] = s.open;
      });
      try {
        if (s.save) {
          s.save(*s.cfg);
        } else {
          config_manager::save_config(*s.cfg);
        }
      } catch (...) {
        // Best effort: the flag stays in memory and reaches the file with the next save.
      }
    } else {
      s.private_map[s.key] = s.open;
    }
  }
  apply(s);
}

}  // namespace

// Builds a titled panel with a one-pixel border, which is the outer frame's background showing
// around inner. An empty body_bg selects the accent's tint.
Panel group_panel(const tk::Widget& parent, const std::string& title, const GroupPanelOptions& o) {
  tk::Interp& in = parent.interp();
  const Accent& a = accent(o.accent);
  const std::string body_bg = o.body_bg.empty() ? std::string(a.tint) : o.body_bg;

  tk::Widget outer = tk::make(parent, "frame", {{"-bg", a.border}, {"-bd", 0}});
  tk::Widget inner = tk::make(outer, "frame", {{"-bg", body_bg}, {"-bd", 0}});
  inner.pack({{"-fill", "both"}, {"-expand", true}, {"-padx", 1}, {"-pady", 1}});
  tk::Widget body = tk::make(inner, "frame", {{"-bg", body_bg}});
  const tk::Opts header_look{
      {"-bg", a.header}, {"-fg", "#ffffff"}, {"-font", font(in, FONT_HEADER)},
      {"-anchor", "w"},  {"-padx", 12},      {"-pady", 5}};

  if (o.collapsible) {
    auto s = std::make_shared<PanelState>();
    s->key = o.key;
    s->icon = o.icon;
    s->title = title;
    s->cfg = o.cfg;
    s->save = o.save;
    s->body = body;
    s->open = o.default_open;
    if (o.cfg) {
      // A missing or malformed "ui_collapsed" entry is replaced by an empty object, so the lookup
      // below is valid. The default set above stands unless a non-empty key has a stored value.
      o.cfg->update([&](Json& m) {
        if (!m.contains("ui_collapsed") || !m["ui_collapsed"].is_object())
          m["ui_collapsed"] = Json::object();
        const Json& stored = m["ui_collapsed"];
        if (!o.key.empty() && stored.contains(o.key)) s->open = json_io::truthy(stored[o.key]);
      });
    }
    s->header = tk::make(inner, "label", with(header_look, {{"-cursor", "hand2"}}));
    // The header must be packed before apply() packs the body. A reopened body joins the end of
    // the packing order and so lands below the header again.
    s->header.pack({{"-fill", "x"}});
    // The handler's shared pointer keeps the panel state alive after this function returns.
    s->header.bind("<Button-1>", tk::handler([s](const tk::Event&) { toggle(*s); }));
    apply(*s);
  } else {
    const std::string text = o.icon.empty() ? title : o.icon + "  " + title;
    tk::Widget header = tk::make(inner, "label", with(header_look, {{"-text", text}}));
    header.pack({{"-fill", "x"}});
    body.pack(BODY_PLACEMENT);
  }

  Panel p;
  // Fills in the widget part of Panel with the body, so callers can use the panel directly as a
  // parent for their content, while p.outer is the frame they place in the layout.
  static_cast<tk::Widget&>(p) = body;
  p.outer = outer;
  p.tint = body_bg;
  return p;
}

}  // namespace ui_theme
