// The Settings screen's AI images panel, rows 0 to 19: whether and how
// articles get AI images, the image back-end and its models, WebP output and
// the image count (the Worker rows below them are settings_tab_worker.cpp).
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "images/cf_image_client.h"
#include "images/openai_image_client.h"
#include "support/config_manager.h"
#include "support/openai_models.h"
#include "support/settings_keys.h"
#include "support/settings_value.h"
#include "support/unicode.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"
#include "ui/ui_theme.h"

namespace settings_tab {

// Each pair is the stored value and the label on screen. The order matters: label_of() falls back
// to the first entry, and read() falls back to "same_as_writer", so the two defaults agree while
// that entry stays first.
const std::vector<std::pair<std::string, std::string>> PROMPT_ENGINE_LABELS = {
    {"same_as_writer", "Same as writing model (default)"},
    {"gemini", "Gemini (cheap/free)"},
    {"openai", "OpenAI"},
    {"plain", "Plain \u2014 no AI, free"}};

// Keep "cloudflare" first: it is what an unknown stored provider is shown as, and also what read()
// saves for a label it cannot match.
const std::vector<std::pair<std::string, std::string>> IMAGE_PROVIDER_LABELS = {
    {"cloudflare", "Cloudflare Workers AI"},
    {"openai", "OpenAI (GPT Image)"},
    {"flow", "Google Flow (Browser Extension)"}};

namespace {

// The label of a stored value in a (value, label) table, else the first label.
std::string label_of(const std::vector<std::pair<std::string, std::string>>& table,
                     const std::string& value) {
  // A stored value missing from the table is displayed as the first entry, and the next save then
  // writes that entry's value. With an engine stored as "abc", the box shows "Same as writing
  // model (default)" and read() returns "same_as_writer". The table must not be empty, since
  // front() needs an element.
  for (const auto& [v, l] : table)
    if (v == value) return l;
  return table.front().second;
}

// Turns (value, label) into (label, value) so that read() can get from the text in a read-only box
// back to the value to store. The labels in a table have to differ, because the lookup stops at
// the first match.
std::vector<std::pair<std::string, std::string>> reversed(
    const std::vector<std::pair<std::string, std::string>>& table) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [v, l] : table) out.emplace_back(l, v);
  return out;
}

// Offers the keys of a table themselves as the choices, in table order. The box then holds the
// very value that is stored, so these settings need no reversed table in read(). Any table works
// whose entries have a first member that an Arg can be made from.
template <class Table>
tk::Arg keys_of(const Table& table) {
  std::vector<tk::Arg> out;
  for (const auto& entry : table) out.emplace_back(entry.first);
  return tk::Arg::list(std::move(out));
}

// Turns a row number of this panel into a row of the Tk grid. Every placement goes through it,
// including the calls to labeled_entry() and wrap_label(); a bare panel number mixed in would land
// on another row.
int at(int row) { return images_row(row); }

tk::Opts cell(int row, int column, const tk::Arg& pady) {
  return {{"-row", at(row)}, {"-column", column}, {"-sticky", "w"}, {"-padx", 8}, {"-pady", pady}};
}

void row_label(const tk::Widget& panel, int row, const std::string& text, const tk::Arg& pady) {
  tk::make(panel, "ttk::label", {{"-text", text}}).grid(cell(row, 0, pady));
}

// Long check box texts wrap rather than run past the panel's edge (the
// style is set with the theme).
tk::Widget check(const tk::Widget& panel, int row, const std::string& text, const tk::Var& var,
                 const tk::Arg& pady) {
  tk::Widget w = tk::make(panel, "ttk::checkbutton",
                          {{"-text", text}, {"-variable", var}, {"-style", "Wrap.TCheckbutton"}});
  // Spans all three columns, so a long text does not widen the label column and push the fields to
  // the right.
  w.grid({{"-row", at(row)},
          {"-column", 0},
          {"-columnspan", 3},
          {"-sticky", "w"},
          {"-padx", 8},
          {"-pady", pady}});
  return w;
}

// The text as a whole number of at least 0, else the fallback (also for a
// number too large to hold).
long long count_or(const std::string& text, long long fallback) {
  // For example "12" gives 12, while "-3", "abc" and a blank field all give the fallback.
  const auto n = settings_value::whole(text);
  return n && *n >= 0 ? *n : fallback;
}

tk::Widget menu(const tk::Widget& panel, const tk::Var& var, const tk::Arg& values, int width,
                bool read_only) {
  tk::Opts o{{"-textvariable", var}, {"-width", width}, {"-values", values}};
  // A read-only box limits the user to the listed choices, which the label lookups in read() rely
  // on. Without it the user can also type a model name that is not in the list.
  if (read_only) o.emplace_back("-state", "readonly");
  return ui_theme::combobox(panel, o);
}

}  // namespace

// The hints of the panel, in the column right of its fields (column 2, the
// one that takes the panel's spare width). While that column leaves a hint
// at least BESIDE_MIN pixels, every hint stands beside its field and wraps
// at the smaller of its own length and the column's width; below that, every
// hint goes under its field, across the field's column and its own, and
// wraps there. The fields keep the width of their entries either way. The
// hints follow every change of the panel's width.
class ImagesPanel::Hints {
 public:
  static constexpr int BESIDE_MIN = 240;
  // The floor for the wrap width in a very narrow panel. Tk takes a wrap length of zero or less as
  // no wrapping at all, so a negative remainder would turn the hint into one long line.
  static constexpr int WRAP_MIN = 120;

  explicit Hints(tk::Widget panel) : panel_(std::move(panel)) {}

  // A new hint is placed in the current arrangement, so it matches those already there. Its row,
  // padding and own wrap length are stored with it because arrange() needs them again whenever the
  // panel changes width.
  void add(int row, const std::string& text, const tk::Arg& pady, int wrap = 420) {
    Hint h{tk::make(panel_, "ttk::label",
                    {{"-text", text},
                     {"-foreground", HINT_FG},
                     {"-justify", "left"},
                     {"-wraplength", wrap}}),
           row, pady, wrap};
    place(h, below_);
    hints_.push_back(std::move(h));
  }

  void arrange() {
    // The resize handler keeps this object alive through a shared pointer, so it can outlast the
    // panel's widget. Asking a destroyed widget for its width would be a Tk error.
    if (!panel_.exists()) return;
    const int width = panel_.winfo_int("width");
    if (width <= 1) return;  // not laid out yet
    tk::Interp& in = panel_.interp();
    // "grid bbox" answers with x, y, width and height, and the first is the column's left edge
    // within the panel. Row 0 will do, since a column starts at the same x in every row.
    auto column_x = [&](int column) {
      return std::stoi(in.split_list(in.call({"grid", "bbox", panel_.path(), column, 0})).at(0));
    };
    // Less the hint's padding, and a little for the label's own frame.
    const int beside = width - column_x(2) - 12 - 4;
    // Worked example: with a width of 900 and column 2 starting at 500, beside is 900 - 500 - 16 =
    // 384, so hints stay beside their fields. At a width of 700 it is 184, below 240, and all of
    // them move under.
    const bool below = beside < BESIDE_MIN;
    // The 16 is the padding of 8 on both sides that place() gives a hint under its field; the 12
    // above is its 4 and 8 beside one. With a width of 700 and column 1 at 250, this leaves 430
    // pixels. Change these numbers together with the padding in place().
    const int under = width - column_x(1) - 16 - 4;
    for (const Hint& h : hints_) {
      if (below != below_) place(h, below);
      // Beside the field, the hint's own length is an upper limit: with 384 pixels free, a hint of
      // 420 wraps at 384, and with 600 free it still wraps at 420. Under the field that limit is
      // dropped and the hint uses all the width there is.
      const int wrap = std::max(WRAP_MIN, below ? under : std::min(h.wrap, beside));
      // Sets the option only when it differs. A new wrap length changes the label's size, which
      // can resize the panel and raise another <Configure>; the comparison lets that chain end
      // once the widths settle.
      if (h.label.cget("-wraplength") != std::to_string(wrap))
        h.label.configure({{"-wraplength", wrap}});
    }
    // Stored after the loop, because each hint in the loop is compared with the old arrangement to
    // decide whether it has to move.
    below_ = below;
  }

 private:
  struct Hint {
    tk::Widget label;
    int row;
    tk::Arg pady;
    int wrap;
  };
  static void place(const Hint& h, bool below) {
    if (below) {
      // The hint takes the grid row just after its field, so images_row() has to leave that row
      // free for every row that has a hint. Otherwise the hint would share cells with the next
      // field.
      h.label.grid({{"-row", at(h.row) + 1},
                    {"-column", 1},
                    {"-columnspan", 2},
                    {"-sticky", "w"},
                    {"-padx", 8},
                    {"-pady", tk::Arg::pair(0, 4)}});
    } else {
      // All options are given again, even the column span of 1: Tk keeps the earlier grid options
      // of a widget that is placed anew, so a hint coming back from below would otherwise still
      // span two columns.
      h.label.grid({{"-row", at(h.row)},
                    {"-column", 2},
                    {"-columnspan", 1},
                    {"-sticky", "w"},
                    {"-padx", tk::Arg::pair(4, 8)},
                    {"-pady", h.pady}});
    }
  }

  tk::Widget panel_;
  std::vector<Hint> hints_;
  // Hints start out beside their fields. The first <Configure> with a real width moves them if
  // there is too little room.
  bool below_ = false;
};

// --- rows 0 to 15: switches, prompt writer, back-end and models ------------------------

void ImagesPanel::build(const tk::Widget& img) {
  tk::Interp& in = img.interp();
  // The fields keep the width of their entries; the hints' column takes
  // what the panel has to spare, and gives way first.
  in.call({"grid", "columnconfigure", img.path(), 1, "-weight", 0});
  in.call({"grid", "columnconfigure", img.path(), 2, "-weight", 1});
  // Shared with the handler bound below, which needs the hints long after build() has returned.
  // The row builders use the same object just to add to it.
  const auto hints = std::make_shared<Hints>(img);
  img.bind("<Configure>", tk::handler([hints](const tk::Event&) { hints->arrange(); }));

  // Has to come before the row builders: rows 0 to 3 and the image count box bind to variables
  // that are created here, whereas the other rows create their own.
  make_shared_settings();
  // Created in the order the keyboard focus follows: 0, 1, 6, 7, 8, 2, 3, 4, 5, 9..15.
  build_prompt_rows(img, *hints);
  build_overlay_rows(img);
  build_backend_rows(img, *hints);
  build_webp_row(img);
  build_count_rows(img);
}

void ImagesPanel::make_shared_settings() {
  tk::Interp& in = screen_.root();
  const config_manager::Config& cfg = screen_.cfg();
  Form& f = form_;
  f.generate_ai_images = tk::BooleanVar(in, settings_keys::flag(cfg, "generate_ai_images"));
  f.image_count = tk::StringVar(in, std::to_string(settings_keys::whole(cfg, "image_count")));
  f.ai_written_prompts = tk::BooleanVar(in, settings_keys::flag(cfg, "ai_written_image_prompts"));
  f.overlay_hero_title = tk::BooleanVar(in, settings_keys::flag(cfg, "overlay_hero_title"));
  f.overlay_facet_item = tk::BooleanVar(in, settings_keys::flag(cfg, "overlay_facet_item"));
}

void ImagesPanel::build_prompt_rows(const tk::Widget& img, Hints& hints) {
  tk::Interp& in = img.interp();
  const config_manager::Config& cfg = screen_.cfg();
  Form& f = form_;
  check(img, 0, "Generate AI images (one hero/featured image + one per facet section)",
        f.generate_ai_images, tk::Arg::pair(6, 2));
  check(img, 1,
        "Let AI write each image prompt from the actual section content (recommended -- "
        "otherwise prompts are just the heading text, which tends to produce vague/painterly "
        "images)",
        f.ai_written_prompts, tk::Arg::pair(0, 4));

  const tk::Arg p04 = tk::Arg::pair(0, 4);
  // Kept as a member because read() needs it at save time. Until build() has filled it, every
  // label would resolve to the fallback.
  prompt_engine_display_rev_ = reversed(PROMPT_ENGINE_LABELS);
  f.image_prompt_engine_display = tk::StringVar(
      in, label_of(PROMPT_ENGINE_LABELS, settings_keys::text(cfg, "image_prompt_engine")));
  row_label(img, 6, "Image prompt writer:", p04);
  std::vector<tk::Arg> engine_labels;
  for (const auto& [v, l] : PROMPT_ENGINE_LABELS) engine_labels.emplace_back(l);
  menu(img, f.image_prompt_engine_display, tk::Arg::list(std::move(engine_labels)), 28, true)
      .grid(cell(6, 1, p04));
  hints.add(6,
            "  which model writes the image prompt text -- independent of which model writes the "
            "article above",
            p04);

  f.image_prompt_gemini_model =
      tk::StringVar(in, settings_keys::text(cfg, "image_prompt_gemini_model"));
  row_label(img, 7, "  Gemini model (image prompts):", p04);
  std::vector<tk::Arg> gemini;
  for (std::string_view m : IMAGE_PROMPT_GEMINI_MODELS) gemini.emplace_back(m);
  // This box and the OpenAI one below accept typed names, so a model missing from the list can
  // still be used. read() stores the text as typed, trimmed, and replaces it just when it is
  // blank.
  menu(img, f.image_prompt_gemini_model, tk::Arg::list(std::move(gemini)), 28, false)
      .grid(cell(7, 1, p04));
  hints.add(
      7,
      "  used when Image prompt writer above is set to Gemini (or \"Same as writing model\" and "
      "that model is a gemini-* one)",
      p04);

  f.image_prompt_openai_model =
      tk::StringVar(in, settings_keys::text(cfg, "image_prompt_openai_model"));
  row_label(img, 8, "  OpenAI model (image prompts):", p04);
  std::vector<tk::Arg> openai;
  for (std::string& m : openai_models::values()) openai.emplace_back(std::move(m));
  // The same name that read() saves when the box is left blank, so the fallback can be picked
  // whatever values() returns.
  openai.emplace_back("gpt-4o-mini");
  menu(img, f.image_prompt_openai_model, tk::Arg::list(std::move(openai)), 28, false)
      .grid(cell(8, 1, p04));
  hints.add(
      8,
      "  used when Image prompt writer above is set to OpenAI (or \"Same as writing model\" and "
      "that model is an OpenAI one)",
      p04);
}

void ImagesPanel::build_overlay_rows(const tk::Widget& img) {
  tk::Interp& in = img.interp();
  const config_manager::Config& cfg = screen_.cfg();
  Form& f = form_;
  check(img, 2, "Overlay the article title onto the hero image", f.overlay_hero_title,
        tk::Arg::pair(0, 2));
  check(img, 3,
        "Overlay one list item onto each facet image (text is drawn afterwards with a real font "
        "-- image models cannot spell, so their 'text' is always gibberish)",
        f.overlay_facet_item, tk::Arg::pair(0, 4));
  f.watermark_domain = tk::BooleanVar(in, settings_keys::flag(cfg, "watermark_domain"));
  check(img, 4, "Stamp the site's domain in the bottom-right corner of every image",
        f.watermark_domain, tk::Arg::pair(0, 2));
  // A blank text is a valid setting here and means the site's URL, so read() stores it as it is
  // rather than putting in a default.
  f.watermark_text = tk::StringVar(in, settings_keys::text(cfg, "watermark_text"));
  span_hint_column(screen_.app().labeled_entry(
      img, at(5), "Watermark domain (blank = use site URL):", f.watermark_text, {.width = 40}));
}

void ImagesPanel::build_backend_rows(const tk::Widget& img, Hints& hints) {
  tk::Interp& in = img.interp();
  const config_manager::Config& cfg = screen_.cfg();
  Form& f = form_;
  const tk::Arg p40 = tk::Arg::pair(4, 0);
  // Holds the stored value and serves here to choose the label shown at first. The user's choice
  // goes into the display variable, and that is the one read() translates back.
  f.image_provider = tk::StringVar(in, settings_keys::text(cfg, "image_provider"));
  image_provider_display_rev_ = reversed(IMAGE_PROVIDER_LABELS);
  f.image_provider_display =
      tk::StringVar(in, label_of(IMAGE_PROVIDER_LABELS, f.image_provider.get()));
  row_label(img, 9, "Image provider:", p40);
  std::vector<tk::Arg> provider_labels;
  for (const auto& [v, l] : IMAGE_PROVIDER_LABELS) provider_labels.emplace_back(l);
  menu(img, f.image_provider_display, tk::Arg::list(std::move(provider_labels)), 22, true)
      .grid(cell(9, 1, p40));
  hints.add(
      9,
      "  Cloudflare uses the Worker/model below; OpenAI uses the same key and \"Call OpenAI "
      "directly\" toggle from the OpenAI panel above (gateway key by default, or your direct key "
      "if that's toggled on).",
      p40);

  // Held as text so that the user can type anything, including nothing. The check is made in
  // read(), which refuses the save rather than correcting the port.
  f.flow_bridge_port = tk::StringVar(in, std::to_string(settings_keys::bridge_port(cfg)));
  row_label(img, 10, "Flow bridge port:", p40);
  tk::make(img, "ttk::entry", {{"-textvariable", f.flow_bridge_port}, {"-width", 10}})
      .grid(cell(10, 1, p40));
  hints.add(10,
            "  Set the SAME port in the Flow extension Options. Default " +
                std::to_string(config_manager::DEFAULT_BRIDGE_PORT) + ".",
            p40);

  f.image_model = tk::StringVar(in, settings_keys::text(cfg, "image_model"));
  row_label(img, 11, "Cloudflare image model:", p40);
  // Read-only, so the user picks from the table, but the stored name is put into the box
  // unchecked. One that is not in the table stays visible and is saved again unless another is
  // picked.
  menu(img, f.image_model, keys_of(cf_image_client::MODELS), 22, true).grid(cell(11, 1, p40));

  f.openai_image_model = tk::StringVar(in, settings_keys::text(cfg, "openai_image_model"));
  row_label(img, 12, "OpenAI image model:", p40);
  menu(img, f.openai_image_model, keys_of(openai_image_client::MODELS), 22, true)
      .grid(cell(12, 1, p40));
  hints.add(
      12,
      "  gpt-image-2 = best quality/newest. gpt-image-1.5/gpt-image-1 = older, cheaper, being "
      "retired by OpenAI in late 2026.",
      p40);

  f.openai_image_quality = tk::StringVar(in, settings_keys::text(cfg, "openai_image_quality"));
  row_label(img, 13, "OpenAI image quality:", p40);
  menu(img, f.openai_image_quality, keys_of(openai_image_client::QUALITY_LEVELS), 22, true)
      .grid(cell(13, 1, p40));
  hints.add(13,
            "  Medium is a good default -- High costs roughly 4x more per image for little visible "
            "difference at blog sizes.",
            p40);

  // A plain entry: read() turns anything but a whole number of 0 or more into 0, which stands for
  // the model's default.
  f.image_steps = tk::StringVar(in, std::to_string(settings_keys::whole(cfg, "image_steps")));
  row_label(img, 14, "Steps (0 = model default, Cloudflare only):", 0);
  tk::make(img, "ttk::entry", {{"-textvariable", f.image_steps}, {"-width", 8}})
      .grid(cell(14, 1, 0));

  f.image_size = tk::StringVar(in, settings_keys::text(cfg, "image_size"));
  row_label(img, 15, "Image quality (Cloudflare):", p40);
  menu(img, f.image_size, keys_of(cf_image_client::IMAGE_QUALITY_PRESETS), 22, true)
      .grid(cell(15, 1, p40));
  hints.add(
      15,
      "  Sets the diffusion STEP count -- the real quota lever for flux (it always renders "
      "1024x1024 and is billed tiles x steps). saver = 4 steps (~half the neurons, still "
      "coherent). balanced = 6 steps (recommended). quality = 8 steps (flux max, best detail). "
      "Leave the Steps box above at 0 to use this. No redeploy needed.",
      p40, 520);
}

// --- rows 16 to 19: WebP and the image count -------------------------------------------

void ImagesPanel::build_webp_row(const tk::Widget& img) {
  tk::Interp& in = img.interp();
  const config_manager::Config& cfg = screen_.cfg();
  Form& f = form_;
  f.webp_enabled = tk::BooleanVar(in, settings_keys::flag(cfg, "image_webp_enabled"));
  f.webp_quality =
      tk::IntVar(in, cfg.read([](const Json& m) { return settings_keys::webp_quality(m); }));

  // The row has a frame of its own because its parts are packed from left to right, and Tk does
  // not allow pack and grid to manage children of the same parent.
  const tk::Widget webp_row = tk::make(img, "ttk::frame");
  webp_row.grid({{"-row", at(16)},
                 {"-column", 0},
                 {"-columnspan", 3},
                 {"-sticky", "w"},
                 {"-padx", 8},
                 {"-pady", tk::Arg::pair(4, 0)}});
  tk::make(webp_row, "ttk::checkbutton",
           {{"-text", "Convert images to WebP (smaller files)"}, {"-variable", f.webp_enabled}})
      .pack({{"-side", "left"}});
  tk::make(webp_row, "ttk::label", {{"-text", "  Quality:"}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(12, 2)}});
  // The slider hands its position to the command; the label shows its whole part.
  const std::string on_move = in.add_command([this](const std::vector<std::string>& args) {
    if (!args.empty()) {
      try {
        const double pos = std::stod(args.front());
        // The slider reports fractions, and the cast cuts them off rather than rounding: "82.9" is
        // shown as 82.
        form_.webp_q_val.configure({{"-text", std::to_string(static_cast<long long>(pos))}});
      } catch (const std::exception&) {
        // Not a position: the label keeps its text.
      }
    }
    return std::string();
  });
  tk::make(webp_row, "ttk::scale",
           {{"-from", 50},
            {"-to", 100},
            {"-orient", "horizontal"},
            {"-length", 160},
            {"-variable", f.webp_quality},
            {"-command", on_move}})
      .pack({{"-side", "left"}});
  // Filled from the variable because the command has not run yet; without this the number would be
  // missing until the first move. It is created after the slider so that packing puts it to the
  // slider's right.
  f.webp_q_val = tk::make(webp_row, "ttk::label",
                          {{"-text", std::to_string(f.webp_quality.get())}, {"-width", 3}});
  f.webp_q_val.pack({{"-side", "left"}, {"-padx", tk::Arg::pair(4, 0)}});
  tk::make(webp_row, "ttk::label",
           {{"-text",
             "  higher = better quality, bigger file (82 \u2248 near-lossless for blogs; under "
             "~70 starts to show)"},
            {"-foreground", HINT_FG},
            {"-wraplength", 330},
            {"-justify", "left"}})
      .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(6, 0)}});
}

void ImagesPanel::build_count_rows(const tk::Widget& img) {
  list_app::VarniskApp& app = screen_.app();
  tk::make(img, "ttk::label", {{"-text", "Images per article (0 = one per section):"}})
      .grid(cell(17, 0, tk::Arg::pair(4, 0)));
  // The limits of 0 and 10 hold for the arrows, but the user can still type any text, so read()
  // applies them again.
  tk::make(img, "ttk::spinbox",
           {{"-textvariable", form_.image_count},
            {"-from", 0},
            {"-to", 10},
            {"-increment", 1},
            {"-width", 6}})
      .grid(cell(17, 1, tk::Arg::pair(4, 0)));
  app.wrap_label(img, at(18),
                 "Set 1-10 to cap how many images each article generates, to lower your image "
                 "API cost. The first is always the hero/featured image; the rest are spread "
                 "evenly across sections. 0 keeps the old behaviour (one image per section plus a "
                 "hero).",
                 {.columnspan = 3, .grid = {{"-pady", tk::Arg::pair(0, 4)}}});
  app.wrap_label(img, at(19),
                 "Cloudflare: flux-1-schnell is free and fast but distilled -- it caps at 8 "
                 "diffusion steps, which is why its output looks soft. sdxl-base is free, allows "
                 "20 steps, and supports a real negative prompt. lucid-origin and phoenix-1.0 are "
                 "PARTNER models: much more realistic, but billed per image AND per step. "
                 "OpenAI's GPT Image models are all billed per image regardless of steps. Note "
                 "this writer generates one image per section, so a paid model/provider "
                 "multiplies by the number of sections. Changing the model needs no redeploy.",
                 {.columnspan = 3, .grid = {{"-pady", tk::Arg::pair(0, 4)}}});
}

// --- reading ---------------------------------------------------------------------------

Entries ImagesPanel::read() const {
  const Form& f = form_;
  // The numbers first: a field that cannot be read stops the save before
  // anything is written or asked.
  const long long webp_quality = whole_field(f.webp_quality, "WebP quality");
  // A window without the field saves the default port.
  const std::string port_text = f.flow_bridge_port ? trimmed(f.flow_bridge_port) : "";
  // An empty result means the text is no usable port. The exception leaves read() without
  // returning any entries, and its message quotes the trimmed text so the user can find the field.
  const std::optional<int> bridge_port = settings_keys::typed_port(port_text);
  if (!bridge_port)
    throw SettingsError("Flow bridge port must be a whole number from 1 to 65535 (blank for " +
                        std::to_string(config_manager::DEFAULT_BRIDGE_PORT) + "); it reads '" +
                        port_text + "'.");

  // Replaces a blank field and nothing else. A model name that is not in any list passes through
  // unchanged.
  auto trimmed_or = [](const tk::Var& v, std::string_view fallback) {
    std::string s = trimmed(v);
    return s.empty() ? std::string(fallback) : s;
  };
  auto value_of = [](const std::vector<std::pair<std::string, std::string>>& rev,
                     const std::string& label, std::string_view fallback) {
    // Compares whole labels exactly, so "OpenAI" in the prompt writer box gives "openai". A label
    // that is not in the table gives the fallback instead of an error.
    for (const auto& [l, v] : rev)
      if (l == label) return v;
    return std::string(fallback);
  };
  Entries out;
  out.emplace_back("generate_ai_images", f.generate_ai_images.get());
  out.emplace_back("ai_written_image_prompts", f.ai_written_prompts.get());
  out.emplace_back(
      "image_prompt_engine",
      value_of(prompt_engine_display_rev_, f.image_prompt_engine_display.text(), "same_as_writer"));
  out.emplace_back("image_prompt_gemini_model",
                   trimmed_or(f.image_prompt_gemini_model, "gemini-3-flash-preview"));
  out.emplace_back("image_prompt_openai_model",
                   trimmed_or(f.image_prompt_openai_model, "gpt-4o-mini"));
  out.emplace_back("overlay_hero_title", f.overlay_hero_title.get());
  out.emplace_back("overlay_facet_item", f.overlay_facet_item.get());
  out.emplace_back("watermark_domain", f.watermark_domain.get());
  out.emplace_back("watermark_text", trimmed(f.watermark_text));
  out.emplace_back("image_model", trimmed_or(f.image_model, cf_image_client::DEFAULT_MODEL));
  out.emplace_back("image_size", trimmed_or(f.image_size, cf_image_client::DEFAULT_IMAGE_SIZE));
  out.emplace_back("image_provider", value_of(image_provider_display_rev_,
                                              f.image_provider_display.text(), "cloudflare"));
  out.emplace_back("openai_image_model",
                   trimmed_or(f.openai_image_model, openai_image_client::DEFAULT_MODEL));
  // Stricter than the model names: a quality that is_quality() does not know is replaced by the
  // default even when the field is not blank.
  const std::string quality = trimmed(f.openai_image_quality);
  out.emplace_back("openai_image_quality", openai_image_client::is_quality(quality)
                                               ? quality
                                               : std::string(openai_image_client::DEFAULT_QUALITY));
  out.emplace_back("flow_bridge_port", *bridge_port);
  // No upper limit is applied here, unlike for the image count below: 50 steps are stored as 50.
  out.emplace_back("image_steps", count_or(trimmed(f.image_steps), 0));
  // "25" is stored as 10 and "4" as 4, while "-2" or "abc" becomes 0, meaning one image per
  // section. The explicit long long is needed because std::min cannot deduce one type from a long
  // long and the int 10.
  out.emplace_back("image_count", std::min<long long>(count_or(trimmed(f.image_count), 0), 10));
  out.emplace_back("image_webp_enabled", f.webp_enabled.get());
  // Uses the same limits as the slider, 50 to 100, for a value that did not come from it: 30 would
  // be stored as 50. Change both places together.
  out.emplace_back("image_webp_quality", std::clamp<long long>(webp_quality, 50, 100));
  return out;
}

}  // namespace settings_tab
