// The Settings screen's AI images panel: whether and how articles get AI
// images, the image back-end and its models, WebP output, the image count,
// Worker 1 with the set-up buttons, and the rows of the extra Workers.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "images/cf_image_client.h"
#include "images/cf_worker_pool.h"
#include "images/openai_image_client.h"
#include "support/config_manager.h"
#include "support/openai_models.h"
#include "support/settings_keys.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"
#include "ui/ui_theme.h"

namespace settings_tab {

const std::vector<std::pair<std::string, std::string>> PROMPT_ENGINE_LABELS = {
    {"same_as_writer", "Same as writing model (default)"},
    {"gemini", "Gemini (cheap/free)"},
    {"openai", "OpenAI"},
    {"plain", "Plain \u2014 no AI, free"}};

const std::vector<std::pair<std::string, std::string>> IMAGE_PROVIDER_LABELS = {
    {"cloudflare", "Cloudflare Workers AI"},
    {"openai", "OpenAI (GPT Image)"},
    {"flow", "Google Flow (Browser Extension)"}};

namespace {

constexpr const char* HINT_FG = "#777";
constexpr const char* HEADER_FG = "#555";

// The label of a stored value in a (value, label) table, else the first label.
std::string label_of(const std::vector<std::pair<std::string, std::string>>& table,
                     const std::string& value) {
  for (const auto& [v, l] : table)
    if (v == value) return l;
  return table.front().second;
}

std::vector<std::pair<std::string, std::string>> reversed(
    const std::vector<std::pair<std::string, std::string>>& table) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [v, l] : table) out.emplace_back(l, v);
  return out;
}

template <class Table>
tk::Arg keys_of(const Table& table) {
  std::vector<tk::Arg> out;
  for (const auto& entry : table) out.emplace_back(entry.first);
  return tk::Arg::list(std::move(out));
}

// Each row of the panel takes two grid rows: the row itself and, under it,
// the place its hint moves to when the column beside the fields is narrow.
int at(int row) { return 2 * row; }

tk::Opts cell(int row, int column, const tk::Arg& pady) {
  return {{"-row", at(row)}, {"-column", column}, {"-sticky", "w"}, {"-padx", 8}, {"-pady", pady}};
}

// The hints of the panel, in the column right of its fields (column 2, the
// one that takes the panel's spare width). While that column leaves a hint
// at least BESIDE_MIN pixels, every hint stands beside its field and wraps
// at the smaller of its own length and the column's width; below that, every
// hint goes under its field, across the field's column and its own, and
// wraps there. The fields keep the width of their entries either way. The
// hints follow every change of the panel's width.
class Hints {
 public:
  static constexpr int BESIDE_MIN = 240;
  static constexpr int WRAP_MIN = 120;

  explicit Hints(tk::Widget panel) : panel_(std::move(panel)) {}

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
    if (!panel_.exists()) return;
    const int width = panel_.winfo_int("width");
    if (width <= 1) return;  // not laid out yet
    tk::Interp& in = panel_.interp();
    auto column_x = [&](int column) {
      return std::stoi(in.split_list(in.call({"grid", "bbox", panel_.path(), column, 0})).at(0));
    };
    // Less the hint's padding, and a little for the label's own frame.
    const int beside = width - column_x(2) - 12 - 4;
    const bool below = beside < BESIDE_MIN;
    const int under = width - column_x(1) - 16 - 4;
    for (const Hint& h : hints_) {
      if (below != below_) place(h, below);
      const int wrap = std::max(WRAP_MIN, below ? under : std::min(h.wrap, beside));
      if (h.label.cget("-wraplength") != std::to_string(wrap))
        h.label.configure({{"-wraplength", wrap}});
    }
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
      h.label.grid({{"-row", at(h.row) + 1},
                    {"-column", 1},
                    {"-columnspan", 2},
                    {"-sticky", "w"},
                    {"-padx", 8},
                    {"-pady", tk::Arg::pair(0, 4)}});
    } else {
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
  bool below_ = false;
};

void row_label(const tk::Widget& panel, int row, const std::string& text, const tk::Arg& pady) {
  tk::make(panel, "ttk::label", {{"-text", text}}).grid(cell(row, 0, pady));
}

// Long check box texts wrap rather than run past the panel's edge (the
// style is set with the theme).
tk::Widget check(const tk::Widget& panel, int row, const std::string& text, const tk::Var& var,
                 const tk::Arg& pady) {
  tk::Widget w = tk::make(panel, "ttk::checkbutton",
                          {{"-text", text}, {"-variable", var}, {"-style", "Wrap.TCheckbutton"}});
  w.grid({{"-row", at(row)},
          {"-column", 0},
          {"-columnspan", 3},
          {"-sticky", "w"},
          {"-padx", 8},
          {"-pady", pady}});
  return w;
}

// A wide entry reaches into the hint column, so the narrow menus and hints
// beside it keep the panel within the window.
void wide(const tk::Widget& entry) { entry.grid({{"-columnspan", 2}}); }

tk::Widget menu(const tk::Widget& panel, const tk::Var& var, const tk::Arg& values, int width,
                bool read_only) {
  tk::Opts o{{"-textvariable", var}, {"-width", width}, {"-values", values}};
  if (read_only) o.emplace_back("-state", "readonly");
  return ui_theme::combobox(panel, o);
}

}  // namespace

// --- rows 0 to 15: switches, prompt writer, back-end and models ------------------------

void SettingsTab::build_images_panel(const tk::Widget& img) {
  tk::Interp& in = img.interp();
  const config_manager::Config& cfg = app_.cfg();
  Form& f = form_;
  // The fields keep the width of their entries; the hints' column takes
  // what the panel has to spare, and gives way first.
  in.call({"grid", "columnconfigure", img.path(), 1, "-weight", 0});
  in.call({"grid", "columnconfigure", img.path(), 2, "-weight", 1});
  const auto hints = std::make_shared<Hints>(img);
  img.bind("<Configure>", tk::handler([hints](const tk::Event&) { hints->arrange(); }));

  // Created in the order the keyboard focus follows: 0, 1, 6, 7, 8, 2, 3, 4, 5, 9..15.
  // The five image settings the Varnisk Images panel shares exist already
  // (made with the style fields).
  check(img, 0, "Generate AI images (one hero/featured image + one per facet section)",
        f.generate_ai_images, tk::Arg::pair(6, 2));
  check(img, 1,
        "Let AI write each image prompt from the actual section content (recommended -- "
        "otherwise prompts are just the heading text, which tends to produce vague/painterly "
        "images)",
        f.ai_written_prompts, tk::Arg::pair(0, 4));

  const tk::Arg p04 = tk::Arg::pair(0, 4);
  prompt_engine_display_rev_ = reversed(PROMPT_ENGINE_LABELS);
  f.image_prompt_engine_display = tk::StringVar(
      in, label_of(PROMPT_ENGINE_LABELS, settings_keys::text(cfg, "image_prompt_engine")));
  row_label(img, 6, "Image prompt writer:", p04);
  std::vector<tk::Arg> engine_labels;
  for (const auto& [v, l] : PROMPT_ENGINE_LABELS) engine_labels.emplace_back(l);
  menu(img, f.image_prompt_engine_display, tk::Arg::list(std::move(engine_labels)), 28, true)
      .grid(cell(6, 1, p04));
  hints->add(6,
             "  which model writes the image prompt text -- independent of which model writes the "
             "article above",
             p04);

  f.image_prompt_gemini_model =
      tk::StringVar(in, settings_keys::text(cfg, "image_prompt_gemini_model"));
  row_label(img, 7, "  Gemini model (image prompts):", p04);
  std::vector<tk::Arg> gemini;
  for (std::string_view m : IMAGE_PROMPT_GEMINI_MODELS) gemini.emplace_back(m);
  menu(img, f.image_prompt_gemini_model, tk::Arg::list(std::move(gemini)), 28, false)
      .grid(cell(7, 1, p04));
  hints->add(
      7,
      "  used when Image prompt writer above is set to Gemini (or \"Same as writing model\" and "
      "that model is a gemini-* one)",
      p04);

  f.image_prompt_openai_model =
      tk::StringVar(in, settings_keys::text(cfg, "image_prompt_openai_model"));
  row_label(img, 8, "  OpenAI model (image prompts):", p04);
  std::vector<tk::Arg> openai;
  for (std::string& m : openai_models::values()) openai.emplace_back(std::move(m));
  openai.emplace_back("gpt-4o-mini");
  menu(img, f.image_prompt_openai_model, tk::Arg::list(std::move(openai)), 28, false)
      .grid(cell(8, 1, p04));
  hints->add(
      8,
      "  used when Image prompt writer above is set to OpenAI (or \"Same as writing model\" and "
      "that model is an OpenAI one)",
      p04);

  check(img, 2, "Overlay the article title onto the hero image", f.overlay_hero_title,
        tk::Arg::pair(0, 2));
  check(img, 3,
        "Overlay one list item onto each facet image (text is drawn afterwards with a real font "
        "-- image models cannot spell, so their 'text' is always gibberish)",
        f.overlay_facet_item, p04);
  f.watermark_domain = tk::BooleanVar(in, settings_keys::flag(cfg, "watermark_domain"));
  check(img, 4, "Stamp the site's domain in the bottom-right corner of every image",
        f.watermark_domain, tk::Arg::pair(0, 2));
  f.watermark_text = tk::StringVar(in, settings_keys::text(cfg, "watermark_text"));
  wide(app_.labeled_entry(img, at(5), "Watermark domain (blank = use site URL):", f.watermark_text,
                          {.width = 40}));

  const tk::Arg p40 = tk::Arg::pair(4, 0);
  f.image_provider = tk::StringVar(in, settings_keys::text(cfg, "image_provider"));
  image_provider_display_rev_ = reversed(IMAGE_PROVIDER_LABELS);
  f.image_provider_display =
      tk::StringVar(in, label_of(IMAGE_PROVIDER_LABELS, f.image_provider.get()));
  row_label(img, 9, "Image provider:", p40);
  std::vector<tk::Arg> provider_labels;
  for (const auto& [v, l] : IMAGE_PROVIDER_LABELS) provider_labels.emplace_back(l);
  menu(img, f.image_provider_display, tk::Arg::list(std::move(provider_labels)), 22, true)
      .grid(cell(9, 1, p40));
  hints->add(
      9,
      "  Cloudflare uses the Worker/model below; OpenAI uses the same key and \"Call OpenAI "
      "directly\" toggle from the OpenAI panel above (gateway key by default, or your direct key "
      "if that's toggled on).",
      p40);

  f.flow_bridge_port = tk::StringVar(in, std::to_string(settings_keys::bridge_port(cfg)));
  row_label(img, 10, "Flow bridge port:", p40);
  tk::make(img, "ttk::entry", {{"-textvariable", f.flow_bridge_port}, {"-width", 10}})
      .grid(cell(10, 1, p40));
  hints->add(10,
             "  Set the SAME port in the Flow extension Options. Default " +
                 std::to_string(config_manager::DEFAULT_BRIDGE_PORT) + ".",
             p40);

  f.image_model = tk::StringVar(in, settings_keys::text(cfg, "image_model"));
  row_label(img, 11, "Cloudflare image model:", p40);
  menu(img, f.image_model, keys_of(cf_image_client::MODELS), 22, true).grid(cell(11, 1, p40));

  f.openai_image_model = tk::StringVar(in, settings_keys::text(cfg, "openai_image_model"));
  row_label(img, 12, "OpenAI image model:", p40);
  menu(img, f.openai_image_model, keys_of(openai_image_client::MODELS), 22, true)
      .grid(cell(12, 1, p40));
  hints->add(
      12,
      "  gpt-image-2 = best quality/newest. gpt-image-1.5/gpt-image-1 = older, cheaper, being "
      "retired by OpenAI in late 2026.",
      p40);

  f.openai_image_quality = tk::StringVar(in, settings_keys::text(cfg, "openai_image_quality"));
  row_label(img, 13, "OpenAI image quality:", p40);
  menu(img, f.openai_image_quality, keys_of(openai_image_client::QUALITY_LEVELS), 22, true)
      .grid(cell(13, 1, p40));
  hints->add(
      13,
      "  Medium is a good default -- High costs roughly 4x more per image for little visible "
      "difference at blog sizes.",
      p40);

  f.image_steps = tk::StringVar(in, std::to_string(settings_keys::whole(cfg, "image_steps")));
  row_label(img, 14, "Steps (0 = model default, Cloudflare only):", 0);
  tk::make(img, "ttk::entry", {{"-textvariable", f.image_steps}, {"-width", 8}})
      .grid(cell(14, 1, 0));

  f.image_size = tk::StringVar(in, settings_keys::text(cfg, "image_size"));
  row_label(img, 15, "Image quality (Cloudflare):", p40);
  menu(img, f.image_size, keys_of(cf_image_client::IMAGE_QUALITY_PRESETS), 22, true)
      .grid(cell(15, 1, p40));
  hints->add(
      15,
      "  Sets the diffusion STEP count -- the real quota lever for flux (it always renders "
      "1024x1024 and is billed tiles x steps). saver = 4 steps (~half the neurons, still "
      "coherent). balanced = 6 steps (recommended). quality = 8 steps (flux max, best detail). "
      "Leave the Steps box above at 0 to use this. No redeploy needed.",
      p40, 520);

  build_images_output_rows(img);
}

// --- rows 16 to 30: WebP, count, Worker 1, the extra Workers ---------------------------

void SettingsTab::build_images_output_rows(const tk::Widget& img) {
  tk::Interp& in = img.interp();
  const config_manager::Config& cfg = app_.cfg();
  Form& f = form_;

  f.webp_enabled = tk::BooleanVar(in, settings_keys::flag(cfg, "image_webp_enabled"));
  f.webp_quality =
      tk::IntVar(in, cfg.read([](const Json& m) { return settings_keys::webp_quality(m); }));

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

  tk::make(img, "ttk::label", {{"-text", "Images per article (0 = one per section):"}})
      .grid(cell(17, 0, tk::Arg::pair(4, 0)));
  tk::make(img, "ttk::spinbox",
           {{"-textvariable", f.image_count},
            {"-from", 0},
            {"-to", 10},
            {"-increment", 1},
            {"-width", 6}})
      .grid(cell(17, 1, tk::Arg::pair(4, 0)));
  app_.wrap_label(img, at(18),
                  "Set 1-10 to cap how many images each article generates, to lower your image "
                  "API cost. The first is always the hero/featured image; the rest are spread "
                  "evenly across sections. 0 keeps the old behaviour (one image per section plus a "
                  "hero).",
                  {.columnspan = 3, .grid = {{"-pady", tk::Arg::pair(0, 4)}}});
  app_.wrap_label(img, at(19),
                  "Cloudflare: flux-1-schnell is free and fast but distilled -- it caps at 8 "
                  "diffusion steps, which is why its output looks soft. sdxl-base is free, allows "
                  "20 steps, and supports a real negative prompt. lucid-origin and phoenix-1.0 are "
                  "PARTNER models: much more realistic, but billed per image AND per step. "
                  "OpenAI's GPT Image models are all billed per image regardless of steps. Note "
                  "this writer generates one image per section, so a paid model/provider "
                  "multiplies by the number of sections. Changing the model needs no redeploy.",
                  {.columnspan = 3, .grid = {{"-pady", tk::Arg::pair(0, 4)}}});

  const tk::Widget setup_row = tk::make(img, "ttk::frame");
  setup_row.grid({{"-row", at(20)},
                  {"-column", 0},
                  {"-columnspan", 3},
                  {"-sticky", "w"},
                  {"-padx", 8},
                  {"-pady", tk::Arg::pair(6, 2)}});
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

  f.cf_worker_url = tk::StringVar(in, settings_keys::text(cfg, "cf_worker_url"));
  f.cf_worker_secret = tk::StringVar(in, settings_keys::text(cfg, "cf_worker_secret"));
  loaded_cf_url_ = f.cf_worker_url.get();
  loaded_cf_secret_ = f.cf_worker_secret.get();
  f.image_style_hint = tk::StringVar(in, settings_keys::text(cfg, "image_style_hint"));
  wide(app_.labeled_entry(img, at(21), "Worker URL:", f.cf_worker_url, {.width = 60}));
  wide(app_.labeled_entry(img, at(22), "Worker shared secret:", f.cf_worker_secret,
                          {.width = 40, .show = "*"}));
  wide(
      app_.labeled_entry(img, at(23), "Style hint (optional):", f.image_style_hint, {.width = 60}));
  app_.wrap_label(img, at(24),
                  "Requires a small Cloudflare Worker that proxies Workers AI -- see "
                  "cloudflare_worker/README.md for the one-time setup (free Cloudflare account + a "
                  "few terminal commands, no coding needed). This never sends your OpenAI key or "
                  "WordPress credentials to Cloudflare; the Worker only receives an image prompt "
                  "and returns an image. Not needed if Image provider above is set to OpenAI or "
                  "Flow.",
                  {.columnspan = 3, .grid = {{"-pady", tk::Arg::pair(0, 8)}}});

  tk::make(img, "ttk::separator", {{"-orient", "horizontal"}})
      .grid({{"-row", at(25)},
             {"-column", 0},
             {"-columnspan", 3},
             {"-sticky", "ew"},
             {"-padx", 8},
             {"-pady", tk::Arg::pair(4, 6)}});
  const std::string family = in.call({"font", "actual", "TkDefaultFont", "-family"});
  tk::make(img, "ttk::label",
           {{"-text", "Additional Cloudflare Workers (auto-failover on quota):"},
            {"-font", tk::Arg::list({family, 9, "bold"})}})
      .grid({{"-row", at(26)},
             {"-column", 0},
             {"-columnspan", 2},
             {"-sticky", "w"},
             {"-padx", 8},
             {"-pady", tk::Arg::pair(0, 2)}});
  app_.wrap_label(img, at(27),
                  "Optional. Each one needs its own Cloudflare account and its own deployed Worker "
                  "(run \"Set up Cloudflare Worker\" again after logging into a different "
                  "Cloudflare account, or a teammate's) -- these are NOT extra API keys for the "
                  "same Worker. When the currently-used Worker's daily allowance runs out mid-run, "
                  "the next one below is tried automatically, in order, before the run gives up.",
                  {.columnspan = 3, .grid = {{"-pady", tk::Arg::pair(0, 6)}}});

  const tk::Widget hdr = tk::make(img, "ttk::frame");
  hdr.grid({{"-row", at(28)}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "w"}, {"-padx", 8}});
  tk::make(hdr, "ttk::label", {{"-text", ""}, {"-width", 10}}).pack({{"-side", "left"}});
  for (const auto& [text, width] : {std::pair<const char*, int>{"Label (optional)", 14},
                                    {"Worker URL (https://\u2026.workers.dev)", 42},
                                    {"Shared secret", 20}})
    tk::make(hdr, "ttk::label", {{"-text", text}, {"-width", width}, {"-foreground", HEADER_FG}})
        .pack({{"-side", "left"}, {"-padx", tk::Arg::pair(0, 4)}});

  f.cf_extra_rows_frame = tk::make(img, "ttk::frame");
  f.cf_extra_rows_frame.grid(
      {{"-row", at(29)}, {"-column", 0}, {"-columnspan", 3}, {"-sticky", "w"}, {"-padx", 8}});
  cf_extra_rows_.clear();

  const tk::Widget btn_row = tk::make(img, "ttk::frame");
  btn_row.grid({{"-row", at(30)},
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

  for (const settings_keys::WorkerFields& w :
       cfg.read([](const Json& m) { return settings_keys::extra_workers(m); }))
    add_cf_worker_row(w.label, w.url, w.secret);
  refresh_cf_worker_count();
}

// --- the extra Worker rows ---------------------------------------------------------------

void SettingsTab::add_cf_worker_row(const std::string& label, const std::string& url,
                                    const std::string& secret) {
  constexpr std::size_t limit = cf_worker_pool::MAX_WORKERS - 1;
  tk::Interp& in = app_.root();
  if (cf_extra_rows_.size() >= limit) {
    tk::show_info(in, "Limit reached",
                  "Torvane supports up to " + std::to_string(cf_worker_pool::MAX_WORKERS) +
                      " Cloudflare Workers total (this one plus 9 more). Remove one below to add a "
                      "different one.");
    return;
  }
  auto row = std::make_shared<WorkerRow>();
  row->frame = tk::make(form_.cf_extra_rows_frame, "ttk::frame");
  row->frame.pack({{"-side", "top"}, {"-fill", "x"}, {"-pady", 2}});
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
  const std::weak_ptr<WorkerRow> self = row;
  row->remove_btn = tk::make(row->frame, "ttk::button",
                             {{"-text", "Remove"}, {"-command", std::function<void()>([this, self] {
                                                      if (auto r = self.lock())
                                                        remove_cf_worker_row(r);
                                                    })}});
  row->remove_btn.pack({{"-side", "left"}});
  cf_extra_rows_.push_back(std::move(row));
  refresh_cf_worker_count();
}

void SettingsTab::remove_cf_worker_row(const std::shared_ptr<WorkerRow>& row) {
  const auto it = std::find(cf_extra_rows_.begin(), cf_extra_rows_.end(), row);
  if (it == cf_extra_rows_.end()) return;
  const std::shared_ptr<WorkerRow> keep = row;  // row may be the erased element itself
  cf_extra_rows_.erase(it);
  keep->frame.destroy();
  for (std::size_t i = 0; i < cf_extra_rows_.size(); ++i)
    cf_extra_rows_[i]->index_label.configure({{"-text", "Worker " + std::to_string(i + 2) + ":"}});
  refresh_cf_worker_count();
}

void SettingsTab::refresh_cf_worker_count() {
  const std::size_t records = cf_extra_rows_.size();
  form_.cf_worker_count_label.configure(
      {{"-text", std::to_string(records + 1) + "/" + std::to_string(cf_worker_pool::MAX_WORKERS) +
                     " worker slots used"}});
  form_.cf_add_worker_btn.configure(
      {{"-state", records < cf_worker_pool::MAX_WORKERS - 1 ? "normal" : "disabled"}});
}

}  // namespace settings_tab
