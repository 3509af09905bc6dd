// The theme: colour arithmetic, buttons, image assets, scrolling pages with
// wheel isolation, and collapsible group panels that remember their state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

// Before Magick++.h, which otherwise leaves assert unusable after it.
#include <cassert>

#include <Magick++.h>

#include "support/config_manager.h"
#include "support/json_io.h"
#include "support/platform.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/ui_theme.h"

namespace {
namespace fs = std::filesystem;
using tktest::TkTest;

// Each channel moves toward white by the given share of what is left to 255, and the fraction is
// dropped. In #2f6fb0 with 0.12 the red 0x2f is 47, and 47 + 208 * 0.12 = 71.96 becomes 71, which
// is 0x47; rounding would give 0x48. A missing or doubled # is accepted, and the result comes back
// in lower case with a single #.
TEST(Lighten, CutsEachChannelTowardZero) {
  struct Case {
    const char* in;
    double amount;
    const char* want;
  };
  const Case cases[] = {
      {"#000000", 0.5, "#7f7f7f"},  // 127.5 is cut to 127
      {"#2f6fb0", 0.12, "#4780b9"},  {"2f6fb0", 0.12, "#4780b9"}, {"#3f8a4f", 0.12, "#569864"},
      {"#d98c1a", 0.12, "#dd9935"},  {"#ABCDEF", 0.0, "#abcdef"}, {"#123456", 1.0, "#ffffff"},
      {"##2f6fb0", 0.12, "#4780b9"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui_theme::lighten(c.in, c.amount), c.want) << c.in;
  EXPECT_THROW(ui_theme::lighten("#12", 0.1), std::invalid_argument);
  EXPECT_THROW(ui_theme::lighten("#zz0000", 0.1), std::invalid_argument);
  EXPECT_THROW(ui_theme::lighten("#2f6fb0ff", 0.1), std::invalid_argument);  // not six digits
  EXPECT_THROW(ui_theme::lighten("", 0.1), std::invalid_argument);
}

// The name orange is not among the accents, so header, tint and border must all come from purple
// together. The fields are C strings, hence STREQ: EXPECT_EQ would compare pointers, not text.
TEST(Accents, UnknownNamesFallBackToPurple) {
  EXPECT_STREQ(ui_theme::accent("blue").header, "#2f6fb0");
  EXPECT_STREQ(ui_theme::accent("rose").tint, "#fcf1f5");
  const auto& orange = ui_theme::accent("orange");
  EXPECT_STREQ(orange.header, "#5b4b9e");
  EXPECT_STREQ(orange.tint, "#f6f4fc");
  EXPECT_STREQ(orange.border, "#c9c2e0");
}

TEST(WheelSteps, NotchesAndSmallDeltas) {
  struct Case {
    int button, delta, want;
  };
  // Each from a fresh state: the wheel arithmetic of one event.
  const Case single[] = {{0, 120, -1}, {0, -120, 1}, {0, 240, -2}, {0, 60, 0},
                         {0, -180, 1}, {4, 0, -1},   {5, 0, 1},    {0, 0, 0}};
  // A notch is a delta of 120, and the sign is turned round because Tk counts a positive delta as
  // up while a positive scroll amount goes down. Partial notches are cut toward zero, so -180
  // gives 1 and 60 gives 0. Buttons 4 and 5 are the X11 form of the wheel and carry no delta.
  for (const Case& c : single) {
    ui_theme::WheelSteps s;
    EXPECT_EQ(s.units(c.button, c.delta), c.want) << c.button << " " << c.delta;
  }
  // A touchpad's small deltas add up instead of being lost.
  ui_theme::WheelSteps pad;
  EXPECT_EQ(pad.units(0, 40), 0);
  EXPECT_EQ(pad.units(0, 40), 0);
  // The third event brings the sum to 120, one whole notch, and leaves nothing over.
  EXPECT_EQ(pad.units(0, 40), -1);
  // Leaves 60 pending for the next check. If that were carried across the change of direction, 60
  // - 120 = -60 would give 0 steps instead of 1.
  EXPECT_EQ(pad.units(0, 60), 0);
  // Turning back starts afresh: the 60 left over is not owed first.
  EXPECT_EQ(pad.units(0, -120), 1);
}

class Theme : public TkTest {};

TEST_F(Theme, AccentButtonColoursByKind) {
  // Builds one button of the given kind and reads its options back from Tk. The active foreground
  // is compared with the same fg, so the text must keep its colour while the pointer is over the
  // button.
  const auto check = [&](const std::string& kind, const char* bg, const char* active,
                         const char* fg) {
    tk::Widget b = ui_theme::accent_button(
        root(), "Go", [] {}, kind);
    EXPECT_EQ(b.cget("-bg"), bg) << kind;
    EXPECT_EQ(b.cget("-activebackground"), active) << kind;
    EXPECT_EQ(b.cget("-fg"), fg) << kind;
    EXPECT_EQ(b.cget("-activeforeground"), fg) << kind;
    EXPECT_EQ(b.cget("-relief"), "flat");
    EXPECT_EQ(b.cget("-cursor"), "hand2");
    EXPECT_EQ(b.winfo("class"), "Button");  // a plain Tk button, not a themed one
  };
  check("primary", "#e8891c", "#cf7913", "#ffffff");
  check("accent", "#5b4b9e", "#4a3f82", "#ffffff");
  check("neutral", "#e2e0ea", "#d3d0e0", "#3a3350");
  // An unknown kind is no error: it gets the colours of primary.
  check("sparkly", "#e8891c", "#cf7913", "#ffffff");

  int clicks = 0;
  // The extra options reach the Tk button, here starting it disabled.
  tk::Widget b = ui_theme::accent_button(root(), "Count", [&clicks] { ++clicks; }, "primary",
                                         {{"-state", "disabled"}});
  EXPECT_EQ(b.cget("-state"), "disabled");
  // Tk's invoke does nothing on a disabled button, so the state has to be normal before the click
  // can be counted.
  b.configure({{"-state", "normal"}});
  b.call({"invoke"});
  EXPECT_EQ(clicks, 1);
  // The colours belong to the kind, so a caller may not pass a background of its own. Tk takes -bg
  // and -background as the same option, so both spellings have to be refused.
  EXPECT_THROW(ui_theme::accent_button(root(), "x", [] {}, "primary", {{"-bg", "red"}}),
               std::invalid_argument);
  EXPECT_THROW(ui_theme::accent_button(root(), "x", [] {}, "primary", {{"-background", "red"}}),
               std::invalid_argument);
}

TEST_F(Theme, AppliesTheWindowWideStyles) {
  // The ttk styles are shared by the whole interpreter, while the root window is a classic Tk
  // widget that ignores them; its background is therefore checked on its own with cget.
  ui_theme::apply_theme(in());
  EXPECT_EQ(in().call({"ttk::style", "theme", "use"}), "clam");
  EXPECT_EQ(root().cget("-bg"), "#f4f6fb");
  EXPECT_EQ(in().call({"ttk::style", "lookup", "TFrame", "-background"}), "#f4f6fb");
  EXPECT_EQ(in().call({"ttk::style", "lookup", "TButton", "-background"}), "#6C5BA7");
  // The last argument is a widget state: the lookup then goes through the style's state map, not
  // just its plain setting. The colours are compared as text, so the case of the letters matters
  // too.
  EXPECT_EQ(in().call({"ttk::style", "lookup", "TButton", "-background", "disabled"}), "#b9c2d0");
  EXPECT_EQ(in().call({"ttk::style", "lookup", "TNotebook.Tab", "-background", "selected"}),
            "#6C5BA7");
}

// A bar's filled part must stand out darker than its empty trough, or a full
// bar reads as empty.
TEST_F(Theme, AProgressBarsFillIsDarkerThanItsTrough) {
  ui_theme::apply_theme(in());
  // The bar is never queried itself. The checks read Horizontal.TProgressbar, the style ttk uses
  // for a horizontal bar that names no other.
  tk::Widget bar = tk::make(root(), "ttk::progressbar",
                            {{"-mode", "determinate"}, {"-orient", "horizontal"}, {"-value", 100}});
  const std::string style = "Horizontal.TProgressbar";
  // Weighs the three channels by how bright they look to the eye, green most. winfo rgb gives
  // values up to 65535 and they are left unscaled, as only the ratio of two results is used. An
  // empty colour means that the style does not set the option.
  auto lightness = [&](const std::string& colour) {
    EXPECT_FALSE(colour.empty());
    const std::vector<std::string> rgb = in().split_list(in().call({"winfo", "rgb", ".", colour}));
    return 0.2126 * std::stod(rgb.at(0)) + 0.7152 * std::stod(rgb.at(1)) +
           0.0722 * std::stod(rgb.at(2));
  };
  const double fill = lightness(in().call({"ttk::style", "lookup", style, "-background"}));
  const double trough = lightness(in().call({"ttk::style", "lookup", style, "-troughcolor"}));
  // The fill may have at most two thirds of the trough's lightness; being only slightly darker is
  // not enough.
  EXPECT_LT(fill * 1.5, trough) << "the filled part is not clearly darker than the trough";
  EXPECT_EQ(in().call({"ttk::style", "lookup", style, "-background"}), "#6C5BA7");
  (void)bar;
}

TEST_F(Theme, FontsAreSegoeUiOrAFallBackWithEverySymbol) {
  // DejaVu Sans (fonts-dejavu-core) draws every symbol the screens show.
  const std::string family = ui_theme::font_family(in());
  EXPECT_THAT(family, testing::AnyOf("Segoe UI", "DejaVu Sans"));
  // Sending the font through concat shows it as Tcl receives it. Split as a list it must have
  // three elements, so a family name with a space, such as Segoe UI, has to be quoted as one.
  const auto f = in().split_list(in().call({"concat", ui_theme::font(in(), 10, "bold")}));
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], family);
  EXPECT_EQ(f[1], family == "Segoe UI" ? "10" : "9");  // the wider fall-back is a tenth smaller
  EXPECT_EQ(f[2], "bold");
}

class Assets : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be tested for
    // here before going on.
    if (IsSkipped()) return;
    platform::set_executable_dir_override(dir.path());
    fs::create_directories(dir.path() / "assets");
  }
  void TearDown() override {
    // The override is held outside the fixture and would still be in force for later tests.
    // TearDown also runs after a skipped SetUp, so this line may clear an override that was never
    // set.
    platform::set_executable_dir_override(std::nullopt);
    TkTest::TearDown();
  }
  void write_png(const std::string& name) {
    // A 2x1 PNG written by Tk itself.
    std::string img = in().call({"image", "create", "photo", "-width", 2, "-height", 1});
    // The region runs from 0,0 up to but not including 2,1, so the single colour fills both
    // pixels.
    in().call({img, "put", "#ff0000", "-to", 0, 0, 2, 1});
    in().call({img, "write", (dir.path() / "assets" / name).string(), "-format", "png"});
    in().call({"image", "delete", img});
  }
  testkit::TempDir dir;
};

// Two kinds of failure are treated differently: a file that is absent is looked for again at the
// next call, while one that exists but cannot be decoded stays failed under its name.
TEST_F(Assets, LoadImageCachesAndLooksAgainForMissingFiles) {
  EXPECT_EQ(ui_theme::asset_dir(), dir.path() / "assets");
  EXPECT_FALSE(ui_theme::load_image(in(), "logo_banner.png").has_value());
  write_png("logo_banner.png");
  auto first = ui_theme::load_image(in(), "logo_banner.png");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(in().call({"image", "width", *first}), "2");
  EXPECT_EQ(ui_theme::load_image(in(), "logo_banner.png"), first);  // the same image object

  std::ofstream(dir.path() / "assets" / "broken.png") << "not a picture";
  EXPECT_FALSE(ui_theme::load_image(in(), "broken.png").has_value());
  write_png("broken.png");  // now readable, but the failure is remembered
  EXPECT_FALSE(ui_theme::load_image(in(), "broken.png").has_value());
}

// Tk reads PNG itself; the image library, whose start-up costs time and
// memory, is left alone for the window's assets.
TEST_F(Assets, APngAssetIsReadWithoutStartingTheImageLibrary) {
  // The flag is for the whole process. Once another test has started the library, the last check
  // could no longer tell whether load_image did it.
  if (MagickCore::IsMagickCoreInstantiated())
    GTEST_SKIP() << "an earlier test in this process started the image library";
  write_png("app_icon_64.png");
  auto icon = ui_theme::load_image(in(), "app_icon_64.png");
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(in().call({"image", "width", *icon}), "2");
  EXPECT_FALSE(MagickCore::IsMagickCoreInstantiated());
}

TEST_F(Assets, AFormatTkCannotReadStillLoadsThroughTheImageLibrary) {
  Magick::InitializeMagick(nullptr);
  // The sides differ, so a width and height that were swapped would show below.
  Magick::Image jpeg(Magick::Geometry(3, 2), Magick::Color("blue"));
  jpeg.magick("JPEG");
  jpeg.write((dir.path() / "assets" / "logo_banner.jpg").string());
  auto logo = ui_theme::load_image(in(), "logo_banner.jpg");
  ASSERT_TRUE(logo.has_value());
  EXPECT_EQ(in().call({"image", "width", *logo}), "3");
  EXPECT_EQ(in().call({"image", "height", *logo}), "2");
}

class Pages : public TkTest {
 protected:
  // A page taller than its window, with an isolated text box inside.
  void build() {
    ui_theme::apply_theme(in());
    // The fixed size keeps the window far lower than the 40 rows and two text boxes, so there is
    // something to scroll.
    in().call({"wm", "geometry", ".", "300x200"});
    inner = ui_theme::make_scrollable(root());
    for (int i = 0; i < 40; ++i)
      tk::make(inner, "ttk::label", {{"-text", "row " + std::to_string(i)}}).pack();
    log = tk::make(inner, "text", {{"-height", 4}});
    log.pack();
    for (int i = 0; i < 50; ++i) log.call({"insert", "end", "line " + std::to_string(i) + "\n"});
    // Only log is isolated. The box plain is built the same way without this call, so a difference
    // between the two comes from the isolation.
    ui_theme::isolate_scroll(log);
    plain = tk::make(inner, "text", {{"-height", 4}});
    plain.pack();
    for (int i = 0; i < 50; ++i) plain.call({"insert", "end", "line " + std::to_string(i) + "\n"});
    pump();
    // make_scrollable returns the inner frame only; the canvas that does the scrolling is its
    // parent.
    canvas = tk::Widget(in(), in().call({"winfo", "parent", inner.path()}));
  }
  // yview gives the top and bottom of the view as fractions of the whole. The first one is 0.0 at
  // the very start and grows on the way down.
  double page_top() { return std::stod(in().split_list(canvas.call({"yview"}))[0]); }
  double text_top(const tk::Widget& t) { return std::stod(in().split_list(t.call({"yview"}))[0]); }
  void wheel(const tk::Widget& w, int delta) {
    // The event goes to the widget itself and from there through its binding tags, so bindings on
    // the widget, its class and the tag all can each react, as with a real wheel.
    in().call({"event", "generate", w.path(), "<MouseWheel>", "-delta", delta});
    pump();
  }
  void button(const tk::Widget& w, int n) {
    in().call({"event", "generate", w.path(), "<Button-" + std::to_string(n) + ">"});
    pump();
  }
  // These are empty until build() fills them. A test that lays out its own page sets just the
  // canvas.
  tk::Widget inner, log, plain, canvas;
};

TEST_F(Pages, InnerFrameFollowsTheCanvasWidthAndSetsTheScrollRegion) {
  build();
  EXPECT_EQ(canvas.winfo("class"), "Canvas");
  EXPECT_EQ(inner.winfo_int("width"), canvas.winfo_int("width"));
  in().call({"wm", "geometry", ".", "500x200"});
  pump();
  EXPECT_EQ(inner.winfo_int("width"), canvas.winfo_int("width"));
  auto region = in().split_list(canvas.cget("-scrollregion"));
  ASSERT_EQ(region.size(), 4u);
  // The fourth number is the bottom of the region. It must lie beyond the window's height of 200,
  // or the page could not scroll.
  EXPECT_GT(std::stoi(region[3]), 200);
}

// Scrolled to its end, a page whose content becomes much shorter (by more
// than the view is high) keeps its view on what is left, whether it was on
// screen at the time or hidden and shown again later; so does a page made
// wider while hidden, and its content takes the new width.
TEST_F(Pages, APageThatBecomesShorterKeepsItsViewOnItsContent) {
  in().call({"wm", "geometry", ".", "300x200"});
  const tk::Widget holder = tk::make(root(), "ttk::frame");
  holder.pack({{"-fill", "both"}, {"-expand", true}});
  const tk::Widget page = ui_theme::make_scrollable(holder);
  // A bare frame with a requested height lets each case set the length of the content exactly.
  const tk::Widget content = tk::make(page, "frame", {{"-height", 3000}, {"-width", 50}});
  content.pack({{"-fill", "x"}});
  pump();
  canvas = tk::Widget(in(), page.winfo("parent"));
  // The page follows its content when the canvas is shown again, which it
  // learns from the X server (an Expose): on a display shared with other
  // windows, that comes only once nothing covers the canvas. So the test
  // waits for the page to be in place, then says what is not.
  auto in_place = [&] {
    const auto view = in().split_list(canvas.call({"yview"}));
    const int top = canvas.winfo_int("rooty");
    // The third condition compares the region's bottom with the height the page asks for, so a
    // region left over from the longer content keeps the wait going.
    return view.size() == 2 && std::stod(view[0]) >= 0.0 && std::stod(view[1]) <= 1.0 &&
           in().split_list(canvas.cget("-scrollregion")).at(3) == page.winfo("reqheight") &&
           page.winfo("ismapped") == "1" && page.winfo_int("rooty") <= top &&
           page.winfo_int("rooty") + page.winfo_int("height") >=
               top + std::min(canvas.winfo_int("height"), page.winfo_int("reqheight")) &&
           page.winfo_int("width") == canvas.winfo_int("width");
  };
  auto expect_on_content = [&](const char* what) {
    SCOPED_TRACE(what);
    pump_until(in_place);
    const auto view = in().split_list(canvas.call({"yview"}));
    // ASSERT leaves just this lambda, not the test; it guards the reads of view[1] below.
    ASSERT_EQ(view.size(), 2u);
    EXPECT_GE(std::stod(view[0]), 0.0);
    EXPECT_LE(std::stod(view[1]), 1.0);
    EXPECT_EQ(in().split_list(canvas.cget("-scrollregion")).at(3), page.winfo("reqheight"));
    EXPECT_EQ(page.winfo("ismapped"), "1");
    const int top = canvas.winfo_int("rooty");
    EXPECT_LE(page.winfo_int("rooty"), top);
    // The page has to reach the bottom of the view, or its own end if it is shorter. With 300
    // pixels of content in a view of 200 all 200 must be covered, with 120 only those 120.
    EXPECT_GE(page.winfo_int("rooty") + page.winfo_int("height"),
              top + std::min(canvas.winfo_int("height"), page.winfo_int("reqheight")));
    EXPECT_EQ(page.winfo_int("width"), canvas.winfo_int("width"));
  };
  struct Case {
    const char* what;
    bool hidden;  // the page is off screen while it changes
    int shorter;  // the content's new height
    const char* size;
  };
  const Case cases[] = {
      {"on screen, much shorter", false, 300, "300x200"},
      {"on screen, shorter than the view", false, 120, "300x200"},
      {"hidden, much shorter", true, 300, "300x200"},
      {"hidden, much shorter and wider", true, 400, "500x240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case first goes back to the long content and the small window, so it does not depend on
    // what the case before left behind.
    content.configure({{"-height", 3000}});
    in().call({"wm", "geometry", ".", "300x200"});
    pump();
    // At the end of 3000 pixels the view starts some 2800 down, far past the end of any of the
    // shorter contents. An offset left as it was would show an empty page.
    canvas.call({"yview", "moveto", 1.0});
    pump();
    if (c.hidden) {
      // Taking the holder out of the layout unmaps the canvas with it, so the changes of height
      // and window size below happen while the page is off screen.
      holder.pack_forget();
      pump();
    }
    content.configure({{"-height", c.shorter}});
    in().call({"wm", "geometry", ".", c.size});
    pump();
    if (c.hidden) {
      holder.pack({{"-fill", "both"}, {"-expand", true}});
      pump();
    }
    expect_on_content(c.what);
  }
}

TEST_F(Pages, TheWheelScrollsThePageOnlyWhileThePointerIsOverIt) {
  build();
  // A label has no wheel binding of its own, so any movement below comes from the page's.
  const tk::Widget label = inner.children().at(0);
  wheel(label, -120);  // the pointer never entered: nothing is bound
  EXPECT_EQ(page_top(), 0.0);

  in().call({"event", "generate", canvas.path(), "<Enter>"});
  wheel(label, -120);  // one notch toward the user: one unit down
  const double one = page_top();
  EXPECT_GT(one, 0.0);
  wheel(label, -240);
  EXPECT_GT(page_top(), one);
  const double before = page_top();
  wheel(label, 60);  // half a notch: nothing yet
  EXPECT_EQ(page_top(), before);
  wheel(label, 60);  // the second half completes one notch up
  EXPECT_LT(page_top(), before);
  button(label, 5);
  button(label, 5);
  const double down = page_top();
  button(label, 4);
  EXPECT_LT(page_top(), down);

  in().call({"event", "generate", canvas.path(), "<Leave>"});
  const double left = page_top();
  wheel(label, -120);
  EXPECT_EQ(page_top(), left);
  // The binding sits on the tag all, which widgets share across the window, so leaving must remove
  // it and not merely make it do nothing.
  EXPECT_EQ(in().call({"bind", "all", "<MouseWheel>"}), "");
}

TEST_F(Pages, AnIsolatedTextBoxScrollsAloneEvenAtItsEnd) {
  build();
  in().call({"event", "generate", canvas.path(), "<Enter>"});
  const double page = page_top();
  wheel(log, -120);
  EXPECT_GT(text_top(log), 0.0);
  EXPECT_EQ(page_top(), page);
  // At its end the box has nowhere left to go. This is where an event passed on to the page would
  // show as a jump.
  log.call({"yview", "moveto", 1.0});
  pump();
  const double end = text_top(log);
  wheel(log, -120);
  button(log, 5);
  EXPECT_EQ(text_top(log), end);
  EXPECT_EQ(page_top(), page);

  // A text box that is not isolated scrolls itself and the page as well.
  button(plain, 5);
  // Both move because the event runs through the binding tags: the Text class scrolls the box,
  // then the tag all scrolls the page.
  EXPECT_GT(text_top(plain), 0.0);
  EXPECT_GT(page_top(), page);
}

class Panels : public TkTest {
 protected:
  // The header band: the label inside the inner frame.
  tk::Widget header(const ui_theme::Panel& p) {
    for (const tk::Widget& w : p.outer.children().at(0).children())
      if (w.winfo("class") == "Label") return w;
    ADD_FAILURE() << "no header label";
    return {};
  }
  std::string header_text(const ui_theme::Panel& p) { return header(p).cget("-text"); }
  // Collapsing takes the body out of the packer, so its geometry manager tells the state even if
  // the panel is not on screen.
  bool body_shown(const ui_theme::Panel& p) { return p.manager() == "pack"; }
  void click_header(const ui_theme::Panel& p) {
    in().call({"event", "generate", header(p).path(), "<Button-1>"});
    pump();
  }
  // group_panel leaves placing the outer frame to its caller, so a test packs it before it looks
  // at or clicks the panel.
  void show(const ui_theme::Panel& p) {
    p.outer.pack();
    pump();
  }
};

TEST_F(Panels, ColoursFollowTheAccentAndBodyBackground) {
  // body_bg replaces the accent's tint for the body alone; the header and border keep the colours
  // of blue.
  auto p = ui_theme::group_panel(root(), "Sites", {.accent = "blue", .body_bg = "#f4f6fb"});
  show(p);
  EXPECT_EQ(p.tint, "#f4f6fb");
  EXPECT_EQ(p.cget("-bg"), "#f4f6fb");
  EXPECT_EQ(p.outer.cget("-bg"), "#b5cfe6");
  EXPECT_EQ(header(p).cget("-bg"), "#2f6fb0");
  EXPECT_EQ(header_text(p), "Sites");

  auto q = ui_theme::group_panel(root(), "Odd", {.accent = "orange", .icon = "\U0001F5BC"});
  show(q);
  EXPECT_EQ(q.tint, "#f6f4fc");
  EXPECT_EQ(header(q).cget("-bg"), "#5b4b9e");
  EXPECT_EQ(q.outer.cget("-bg"), "#c9c2e0");
  EXPECT_EQ(header_text(q), "\U0001F5BC  Odd");
  click_header(q);  // not collapsible: nothing happens
  EXPECT_TRUE(body_shown(q));
}

TEST_F(Panels, APanelNotPlacedIsNotShown) {
  auto p = ui_theme::group_panel(root(), "Hidden");
  pump();
  EXPECT_EQ(p.outer.winfo("ismapped"), "0");
}

// A panel can collapse without a key, but then there is no name to file its state under: the click
// changes the arrow and the body, while the map stays empty and save is not called.
TEST_F(Panels, CollapsingWithoutKeyStoresNothing) {
  int saves = 0;
  config_manager::Config cfg(Json::object());
  auto p = ui_theme::group_panel(
      root(), "Output options",
      {.collapsible = true, .cfg = &cfg, .save = [&saves](config_manager::Config&) { ++saves; }});
  show(p);
  EXPECT_EQ(header_text(p), "\u25BE  Output options");
  EXPECT_TRUE(body_shown(p));
  click_header(p);
  EXPECT_EQ(header_text(p), "\u25B8  Output options");
  EXPECT_FALSE(body_shown(p));
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(cfg.get("ui_collapsed"), Json::object());
}

TEST_F(Panels, DefaultClosedAndStoredFlagsWin) {
  // Despite the name ui_collapsed, a stored true means open. It outweighs default_open = false for
  // the first panel; the second has no stored flag and so starts closed.
  config_manager::Config cfg(Json{{"ui_collapsed", {{"vr_images", true}}}});
  auto stored_open = ui_theme::group_panel(root(), "Images",
                                           {.icon = "\U0001F5BC",
                                            .collapsible = true,
                                            .key = "vr_images",
                                            .cfg = &cfg,
                                            .default_open = false});
  auto closed = ui_theme::group_panel(
      root(), "Output",
      {.collapsible = true, .key = "vr_output", .cfg = &cfg, .default_open = false});
  show(stored_open);
  show(closed);
  EXPECT_EQ(header_text(stored_open), "\u25BE  \U0001F5BC  Images");
  EXPECT_TRUE(body_shown(stored_open));
  EXPECT_EQ(header_text(closed), "\u25B8  Output");
  EXPECT_FALSE(body_shown(closed));
  EXPECT_EQ(header(closed).cget("-cursor"), "hand2");
}

TEST_F(Panels, ClicksAreSavedUnderUiCollapsedAsOpenFlags) {
  testkit::TempHome home;
  config_manager::Config cfg = config_manager::load_config();
  EXPECT_FALSE(cfg.contains("ui_collapsed"));
  auto p = ui_theme::group_panel(
      root(), "Research",
      {.collapsible = true, .key = "cw_gen_research", .cfg = &cfg, .default_open = false});
  show(p);
  EXPECT_EQ(cfg.get("ui_collapsed"), Json::object());  // created in memory only
  EXPECT_FALSE(fs::exists(config_manager::config_path()));

  // No save function was given, so the click goes through the default one, which writes the config
  // file.
  click_header(p);
  EXPECT_TRUE(body_shown(p));
  // Reads the file directly and not through load_config, so the check is on what was really
  // written.
  auto on_disk = json_io::parse([&] {
    std::ifstream f(config_manager::config_path());
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }());
  EXPECT_EQ(on_disk["ui_collapsed"]["cw_gen_research"], true);

  click_header(p);
  EXPECT_FALSE(body_shown(p));
  // A fresh Config holds only what came from disk, so the false cannot be left over in cfg.
  config_manager::Config again = config_manager::load_config();
  EXPECT_EQ(again.get("ui_collapsed")["cw_gen_research"], false);

  // The next start shows the state of the last click.
  auto rebuilt = ui_theme::group_panel(
      root(), "Research", {.collapsible = true, .key = "cw_gen_research", .cfg = &again});
  show(rebuilt);
  // No default_open is given here and a panel is then open, so the closed body can only come from
  // the stored false.
  EXPECT_FALSE(body_shown(rebuilt));
}

TEST_F(Panels, AFailedSaveStillTogglesSilently) {
  config_manager::Config cfg(Json::object());
  auto p = ui_theme::group_panel(
      root(), "Images",
      {.collapsible = true, .key = "k", .cfg = &cfg, .save = [](config_manager::Config&) {
         throw config_manager::ConfigError("refusing to save an empty config");
       }});
  show(p);
  click_header(p);
  EXPECT_FALSE(body_shown(p));
  EXPECT_EQ(cfg.get("ui_collapsed")["k"], false);
  EXPECT_TRUE(dialogs->messages.empty());
  EXPECT_TRUE(errors.empty());
}

}  // namespace
