#pragma once
// The window's one look: palette and fonts, the themed-widget styles, the
// solid-colour command button, the landing cards and home bars, scrolling
// pages with wheel isolation, collapsible group panels and the image assets.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/config_manager.h"
#include "ui/tk.h"

namespace ui_theme {

// One accent: the solid header band (white text on it), the light body
// tint of a group panel, and the outline colour.
struct Accent {
  const char* header;
  const char* tint;
  const char* border;
};
// The seven accents by name; an unknown name gives "purple".
const Accent& accent(std::string_view name);

struct ButtonPalette {
  const char* bg;      // normal background
  const char* active;  // pressed background
  const char* fg;      // text, also when pressed
};
inline constexpr ButtonPalette BTN_PRIMARY{"#e8891c", "#cf7913", "#ffffff"};
inline constexpr ButtonPalette BTN_ACCENT{"#5b4b9e", "#4a3f82", "#ffffff"};
inline constexpr ButtonPalette BTN_NEUTRAL{"#e2e0ea", "#d3d0e0", "#3a3350"};

inline constexpr const char* WINDOW_BG = "#f4f6fb";
inline constexpr const char* LANDING_BG = "#eef0f6";

// Fonts are "Segoe UI"; where it is not installed the family falls back to
// one that has every symbol the screens show (▾ ▸ ✓ ⚠ ✗ — … · ⚙ ☰ ✎ ←).
inline constexpr const char* FONT_FAMILY = "Segoe UI";
struct FontSpec {
  int size;
  const char* weight;  // "" or "bold"
};
inline constexpr FontSpec FONT_BOLD{9, "bold"};
inline constexpr FontSpec FONT_HEADER{9, "bold"};
// The family used for FONT_FAMILY on this machine.
std::string font_family(tk::Interp& interp);
// A Tk font description {family size ?weight?}; with a fall-back family the
// size is a tenth smaller, to match Segoe UI's metrics.
tk::Arg font(tk::Interp& interp, int size, std::string_view weight = "");
inline tk::Arg font(tk::Interp& interp, FontSpec f) { return font(interp, f.size, f.weight); }

// Switches to the "clam" theme (when Tk has it) and sets the window-wide
// colours and the styles of the themed widgets.
void apply_theme(tk::Interp& interp);

// A flat plain Tk button coloured by kind ("primary", "accent", "neutral";
// anything else looks like "primary"). Further options are appended; one that
// repeats a fixed option throws std::invalid_argument. Not placed.
tk::Widget accent_button(const tk::Widget& parent, const std::string& text,
                         std::function<void()> command, const std::string& kind = "primary",
                         const tk::Opts& options = {});

// Lightens a "#rrggbb" (or "rrggbb") colour toward white by amount (0..1);
// each channel is cut toward zero. Returns "#" and six lower-case digits.
// Throws std::invalid_argument for any other text.
std::string lighten(std::string_view hex_color, double amount);

// The folder of the image assets: "assets" beside the executable.
std::filesystem::path asset_dir();
// The Tk image for an asset file, loaded once per interpreter; absent when
// the file is missing (not remembered, so a file added later is found) or
// does not decode (remembered).
std::optional<std::string> load_image(tk::Interp& interp, const std::string& name);

// A landing card: width x 170 pixels, coloured header band with the icon,
// title and wrapped description; a click anywhere on it calls command. Not placed.
tk::Widget section_card(const tk::Widget& parent, const std::string& icon, const std::string& title,
                        const std::string& description, const std::string& accent_name,
                        std::function<void()> command, int width = 230);
// The dark bar at the top of a section with its "←  Home" button. Not placed.
tk::Widget home_bar(const tk::Widget& parent, const std::string& title,
                    std::function<void()> on_home);

// Turns wheel events into whole scroll units. Button 4 is one unit up,
// button 5 one unit down; a MouseWheel delta of 120 is one unit up. Small
// deltas (touchpads) add up until they make a whole unit; a change of
// direction starts afresh.
class WheelSteps {
 public:
  int units(int button, int delta);

 private:
  int pending_ = 0;
};

// A vertically scrolling page inside parent (packed to fill it); returns the
// inner frame to build into. The wheel scrolls it while the pointer is over it.
tk::Widget make_scrollable(const tk::Widget& parent, const std::string& bg = WINDOW_BG);
// Makes the wheel over widget scroll only widget, never the page around it.
void isolate_scroll(const tk::Widget& widget);

// Lets a label or check button packed side by side with others in a row
// wrap its text so that the row keeps within its width: the text takes the
// room the others leave it (at least min_wrap pixels a line) and stays on one
// line while that is enough. Follows every change of the row's width; the
// row's own <Configure> binding is taken for it.
void wrap_in_row(const tk::Widget& widget, int min_wrap = 160);

// Widens a combobox (never narrows it) so that its longest entry, and the
// text it shows now, fit in it and in its drop-down list, measured in its
// own font; call it again after its entries change.
void fit_menu_width(const tk::Widget& combo);
// A drop-down list (ttk::combobox) with the options given. A -width among
// them is the least it takes: the field is as wide as its longest entry, so
// a chosen value is never cut off in the closed field. Not placed.
tk::Widget combobox(const tk::Widget& parent, const tk::Opts& options);
// Gives a drop-down list new entries, and the width they need.
void set_combobox_values(const tk::Widget& combo, const tk::Arg& values);

struct GroupPanelOptions {
  std::string accent = "purple";
  std::string icon;
  std::string body_bg;  // empty: the accent's tint
  bool collapsible = false;
  std::string key;                        // empty: the open state is not stored
  config_manager::Config* cfg = nullptr;  // null: nothing is saved
  bool default_open = true;
  // How a click saves cfg; empty: config_manager::save_config. Errors are ignored.
  std::function<void(config_manager::Config&)> save;
};

// The body frame of a group panel, with the outer frame the caller places
// and the body colour for plain widgets inside it.
struct Panel : tk::Widget {
  tk::Widget outer;
  std::string tint;
};

// A framed group with a coloured header band. A collapsible panel's header
// shows "▾" (open) or "▸" (closed) and folds the body on a click; with key and
// cfg the open flag is kept in Config "ui_collapsed" (true = open) and the
// settings file is saved at every click.
Panel group_panel(const tk::Widget& parent, const std::string& title,
                  const GroupPanelOptions& options = {});

}  // namespace ui_theme
