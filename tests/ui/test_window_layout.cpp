// The whole window at the sizes people use it at (1040x780, 1280x800,
// 1366x768) and after changes between them: every scrolled page keeps its
// view on its content and its rows at the page's width; every drop-down list,
// on every screen and in every dialog, is at least as wide as its longest
// entry, also after its entries change; the prompt dialogs keep their status
// line in sight beside their buttons. With TORVANE_SCREENSHOT_CMD set, the
// screens are photographed along the way (the command gets a file name).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_server.h"
#include "support/json_io.h"
#include "tk_test_support.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/list_tab.h"
#include "ui/settings_tab.h"
#include "varnisk_app_fixture.h"
#include "writing/prompt_builder.h"

namespace {

using custom_writer_tab::CustomWriterTab;

constexpr const char* SIZES[] = {"1040x780", "1280x800", "1366x768"};

std::vector<double> numbers(tk::Interp& in, const std::string& list) {
  std::vector<double> out;
  for (const std::string& s : in.split_list(list)) out.push_back(std::stod(s));
  return out;
}

// Every widget of a class below w, depth first.
std::vector<tk::Widget> all_of_class(const tk::Widget& w, const std::string& cls) {
  std::vector<tk::Widget> out;
  std::function<void(const tk::Widget&)> walk = [&](const tk::Widget& p) {
    for (const tk::Widget& c : p.children()) {
      if (c.winfo("class") == cls) out.push_back(c);
      walk(c);
    }
  };
  walk(w);
  return out;
}

bool inside_a_canvas(const tk::Widget& w) {
  tk::Interp& in = w.interp();
  for (std::string p = w.winfo("parent"); !p.empty(); p = in.call({"winfo", "parent", p}))
    if (in.call({"winfo", "class", p}) == "Canvas") return true;
  return false;
}

class WindowLayout : public tktest::VarniskAppTest {
 protected:
  void SetUp() override {
    VarniskAppTest::SetUp();
    if (IsSkipped()) return;
    use_file_secret_store();
    Json open = Json::object();
    for (const char* key : {"vr_settings_images", "vr_settings_research", "vr_output", "vr_images",
                            "cw_gen_output", "cw_gen_research", "cw_gen_images", "cw_bulk_output",
                            "cw_bulk_images", "cw_bulk_research"})
      open[key] = true;
    write_config({{"openai_api_key", "sk-test"},
                  {"openai_model", "gpt-4o-mini"},
                  {"ui_collapsed", open},
                  {"sites", {{"Blog", {{"wp_site_url", "https://blog.example"}}}}},
                  {"active_site", "Blog"}});
  }
  list_app::VarniskApp& start() {
    app = std::make_unique<list_app::VarniskApp>(in(), hooks);
    pump();
    return *app;
  }
  CustomWriterTab& cw() {
    EXPECT_TRUE(app->custom_writer());
    return *app->custom_writer();
  }
  // Photographs the screen once everything is drawn: the X server is asked
  // a question first, so the repaints it has asked for are in before the
  // last round of events.
  void screenshot(const std::string& name) {
    const char* cmd = std::getenv("TORVANE_SCREENSHOT_CMD");
    if (!cmd || !*cmd) return;
    pump();
    in().call({"winfo", "pointerxy", "."});
    pump();
    const std::string line = std::string(cmd) + " " + name;
    if (std::system(line.c_str()) != 0) ADD_FAILURE() << "screenshot failed: " << line;
  }
  void resize(const std::string& size) {
    in().call({"wm", "geometry", ".", size});
    pump();
    pump();
  }

  // A scrolled page of the main window: how to bring it on screen, and its
  // inner frame (what the screen builds into).
  struct Page {
    std::string name;
    std::function<void()> show;
    tk::Widget inner;
  };
  std::vector<Page> pages() {
    auto section = [this](const std::string& key) {
      return [this, key] {
        app->show_section(key);
        pump();
      };
    };
    auto cw_tab = [this](bool bulk) {
      return [this, bulk] {
        app->show_section("custom");
        const tk::Widget nb(in(), cw().pages().generate.winfo("parent"));
        nb.call({"select", (bulk ? cw().pages().bulk : cw().pages().generate).path()});
        pump();
      };
    };
    const tk::Widget list_canvas = all_of_class(app->section_body("list"), "Canvas").at(0);
    return {
        {"settings", section("settings"),
         tk::Widget(in(), app->settings().panels().at(0).winfo("parent"))},
        {"varnisk", section("list"), list_canvas.children().at(0)},
        {"generate", cw_tab(false), cw().pages().generate_body},
        {"bulk", cw_tab(true), cw().pages().bulk_body},
    };
  }

  // What is wrong with a page on screen: its view outside the page or its
  // content out of sight, a scroll region that is not the page, an inner
  // frame not at the canvas's width, or rows asking for more width than the
  // page gives them. Empty when nothing is.
  std::vector<std::string> page_faults(const Page& p) {
    std::vector<std::string> out;
    const tk::Widget canvas(in(), p.inner.winfo("parent"));
    const std::vector<double> view = numbers(in(), canvas.call({"yview"}));
    if (view.size() != 2 || view[0] < 0 || view[1] > 1.0 + 1e-9)
      out.push_back("view " + canvas.call({"yview"}));
    const std::vector<double> region = numbers(in(), canvas.cget("-scrollregion"));
    const int req_h = p.inner.winfo_int("reqheight");
    if (region.size() != 4 || static_cast<int>(region[3]) != req_h)
      out.push_back("scroll region " + canvas.cget("-scrollregion") + " for a page of " +
                    std::to_string(req_h));
    const int top = canvas.winfo_int("rooty"), height = canvas.winfo_int("height");
    const int inner_top = p.inner.winfo_int("rooty");
    const int inner_bottom = inner_top + p.inner.winfo_int("height");
    if (p.inner.winfo("ismapped") != "1" || inner_top > top ||
        inner_bottom < top + std::min(height, req_h))
      out.push_back("content not in the view: page " + std::to_string(inner_top) + ".." +
                    std::to_string(inner_bottom) + ", view " + std::to_string(top) + ".." +
                    std::to_string(top + height));
    const int width = canvas.winfo_int("width");
    if (p.inner.winfo_int("width") != width)
      out.push_back("inner width " + p.inner.winfo("width") + " in a canvas of " +
                    std::to_string(width));
    if (p.inner.winfo_int("reqwidth") > width)
      out.push_back("rows ask for " + p.inner.winfo("reqwidth") + " of " + std::to_string(width));
    return out;
  }

  // The drop-down lists below area that show less than their longest entry
  // (or the text they hold): too narrow a request, or less width on screen
  // than they asked for. Each as "path: text".
  std::vector<std::string> narrow_menus(const tk::Widget& area) {
    std::vector<std::string> out;
    for (const tk::Widget& c : all_of_class(area, "TCombobox")) {
      std::string font = c.cget("-font");
      if (font.empty()) font = "TkTextFont";
      // The field's frame and arrow: what a list of 10 zeros asks beyond their width.
      const tk::Widget probe = tk::make(root(), "ttk::combobox", {{"-width", 10}, {"-font", font}});
      const int zero = static_cast<int>(in().call_int({"font", "measure", font, "0"}));
      const int frame = probe.winfo_int("reqwidth") - 10 * zero;
      probe.destroy();
      int shown = c.winfo_int("reqwidth") - frame;
      if (c.winfo("ismapped") == "1") shown = std::min(shown, c.winfo_int("width") - frame);
      std::vector<std::string> texts = in().split_list(c.cget("-values"));
      texts.push_back(c.call({"get"}));
      for (const std::string& t : texts)
        if (in().call_int({"font", "measure", font, t}) > shown) {
          out.push_back(c.path() + " (" + std::to_string(shown) + " px): " + t);
          break;
        }
    }
    return out;
  }
  void expect_menus_fit(const tk::Widget& area, const std::string& where) {
    const std::vector<std::string> narrow = narrow_menus(area);
    EXPECT_TRUE(narrow.empty()) << where << ": " << narrow.size()
                                << " narrower than an entry, the first: " << narrow.front();
  }
};

// Scrolled to the end of each page at the default size, the window made
// larger while another screen is shown (maximised), then the page shown,
// then back to the default size: at each step the view is on the page's
// content, the rows are at the page's width, and back at the default size
// the page is laid out as it was at the start.
TEST_F(WindowLayout, EveryScrolledPageKeepsItsViewAndWidthThroughChangesOfSize) {
  start();
  for (const Page& p : pages()) {
    SCOPED_TRACE(p.name);
    resize("1040x780");
    p.show();
    const int first_height = p.inner.winfo_int("reqheight");
    const tk::Widget canvas(in(), p.inner.winfo("parent"));
    canvas.call({"yview", "moveto", 1.0});
    pump();
    for (const char* size : {"1366x768", "1280x800"}) {
      SCOPED_TRACE(size);
      app->show_home();
      pump();
      resize(size);
      p.show();
      std::vector<std::string> faults = page_faults(p);
      EXPECT_TRUE(faults.empty()) << faults.front();
      screenshot("after_maximise_" + p.name + "_" + size + ".png");
      canvas.call({"yview", "moveto", 1.0});
      pump();
      resize("1040x780");
      faults = page_faults(p);
      EXPECT_TRUE(faults.empty()) << faults.front();
      EXPECT_EQ(p.inner.winfo_int("reqheight"), first_height);
      screenshot("after_restore_" + p.name + "_" + size + ".png");
    }
  }
}

// Every drop-down list of the Settings, Varnisk and Custom Writer screens
// and of the form dialogs, at the three sizes, shows its longest entry whole;
// so do the model menu after "Fetch my models" and the site pickers after a
// site with a long name is saved.
TEST_F(WindowLayout, EveryDropDownListIsAtLeastAsWideAsItsLongestEntry) {
  start();
  for (const char* size : SIZES) {
    SCOPED_TRACE(size);
    resize(size);
    for (const Page& p : pages()) {
      p.show();
      expect_menus_fit(p.inner, p.name);
      screenshot(p.name + "_" + size + ".png");
    }
    // The Settings page at its AI images panel.
    const tk::Widget images = app->settings().panels().at(2);
    const tk::Widget page(in(), images.winfo("parent"));
    app->show_section("settings");
    tk::Widget(in(), page.winfo("parent"))
        .call({"yview", "moveto",
               images.winfo_int("y") / static_cast<double>(page.winfo_int("reqheight"))});
    pump();
    screenshot(std::string("settings_images_") + size + ".png");
  }
  cw().open_prompt_builder({});
  pump();
  expect_menus_fit(cw().build_prompt_dialog()->dlg, "Build a prompt");
  cw().build_prompt_dialog()->close();
  app->list().open_style_builder();
  pump();
  expect_menus_fit(app->list().style_builder(), "Build a style prompt");
  in().call({"destroy", app->list().style_builder().path()});
  pump();

  // Entries that arrive later.
  testkit::FakeServer server;
  server.on(
      "GET", "/v1/models",
      {testkit::Reply::json(
          {{"data",
            {{{"id", "gpt-4o"}},
             {{"id",
               "accounts/fireworks/models/a-very-long-reasoning-model-name-v3-preview"}}}}})});
  app->settings().model_fetch_options.base_url = server.base_url();
  app->show_section("settings");
  app->settings().models().fetch_openai_models();
  pump_until([&] { return !dialogs->messages.empty(); });
  pump();
  EXPECT_EQ(dialogs->messages.front().title, "Models updated");
  expect_menus_fit(app->section_body("settings"), "after Fetch my models");

  app->settings().sites().new_site();
  app->settings().sites().form().site_name.set(
      "The Long-Named Kitchen Gadget Review Site For Everyone");
  app->settings().sites().form().wp_site_url.set("https://gadgets.example");
  app->settings().sites().save_site();
  pump();
  expect_menus_fit(root(), "after a long site name was saved");
}

// On a 1366x768 screen (what it leaves a window, less the task bar) the
// status line of each prompt dialog is outside the scrolled body, beside the
// buttons and inside the window, whatever it says and wherever the body is
// scrolled to; a long message wraps there rather than running past the edge.
TEST_F(WindowLayout, BothPromptDialogsKeepTheirStatusLineInSightBesideTheButtons) {
  start();
  app->show_section("custom");
  pump();
  auto expect_in_sight = [&](const tk::Widget& dlg, const tk::Widget& status,
                             const tk::Widget& button, const std::string& what) {
    SCOPED_TRACE(what);
    for (const tk::Widget& canvas : all_of_class(dlg, "Canvas")) {
      for (double at : {0.0, 1.0}) {
        canvas.call({"yview", "moveto", at});
        pump();
        EXPECT_FALSE(inside_a_canvas(status)) << status.path();
        EXPECT_EQ(status.winfo("ismapped"), "1");
        const int top = dlg.winfo_int("rooty"), bottom = top + dlg.winfo_int("height");
        const int left = dlg.winfo_int("rootx"), right = left + dlg.winfo_int("width");
        const int y = status.winfo_int("rooty"), h = status.winfo_int("height");
        const int x = status.winfo_int("rootx"), w = status.winfo_int("width");
        EXPECT_GE(y, top);
        EXPECT_LE(y + h, bottom);
        EXPECT_GE(x, left);
        EXPECT_LE(x + w, right) << status.cget("-text");
        EXPECT_GE(w + 1, status.winfo_int("reqwidth")) << status.cget("-text");
        // Beside the buttons: on their line.
        const int by = button.winfo_int("rooty"), bh = button.winfo_int("height");
        EXPECT_LT(y, by + bh);
        EXPECT_GT(y + h, by);
      }
    }
  };
  const std::string height = "708";  // 768 less the task bar

  cw().open_ai_prompt_builder({});
  pump();
  auto ai = cw().ai_prompt_dialog();
  ASSERT_TRUE(ai);
  in().call({"wm", "geometry", ai->dlg.path(), ai->dlg.winfo("width") + "x" + height});
  pump();
  ai->use_it();  // nothing generated yet
  pump();
  EXPECT_EQ(ai->status.cget("-text"), "Nothing to use yet \u2014 generate a prompt first.");
  EXPECT_EQ(ai->status.cget("-foreground"), "#DC2626");
  expect_in_sight(ai->dlg, ai->status, ai->use_btn, "nothing to use");
  screenshot("ai_prompt_builder_status.png");
  ai->status.configure({{"-text", "\u2713 Prompt ready \u2014 review before using."}});
  pump();
  expect_in_sight(ai->dlg, ai->status, ai->use_btn, "ready");
  ai->status.configure(
      {{"-text",
        "\u2717 The AI gateway refused the request: the key has no access to this model. "
        "Check the key and the model in Settings, then try again."}});
  pump();
  expect_in_sight(ai->dlg, ai->status, ai->use_btn, "a long error");
  screenshot("ai_prompt_builder_error.png");
  ai->close();
  pump();

  cw().open_prompt_builder({});
  pump();
  auto form = cw().build_prompt_dialog();
  ASSERT_TRUE(form);
  in().call({"wm", "geometry", form->dlg.path(), form->dlg.winfo("width") + "x" + height});
  pump();
  form->v_tone.set(prompt_builder::TONES().at(1));  // the preview is rebuilt: the flash shows
  pump();
  EXPECT_EQ(form->flash.cget("-text"), "\u2713 preview updated");
  EXPECT_EQ(form->flash.cget("-foreground"), "#059669");
  expect_in_sight(form->dlg, form->flash, form->use_btn, "preview updated");
  screenshot("build_a_prompt_status.png");
  form->close();
  pump();
}

}  // namespace
