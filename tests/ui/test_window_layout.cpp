// The whole window at the sizes people use it at (1040x780, 1280x800,
// 1366x768) and after changes between them: every scrolled page keeps its
// view on its content and its rows at the page's width; every drop-down list,
// on every screen and in every dialog, is at least as wide as its longest
// entry, also after its entries change. With TORVANE_SCREENSHOT_CMD set, the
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

namespace {

using custom_writer_tab::CustomWriterTab;

constexpr const char* SIZES[] = {"1040x780", "1280x800", "1366x768"};

void screenshot(const std::string& name) {
  const char* cmd = std::getenv("TORVANE_SCREENSHOT_CMD");
  if (!cmd || !*cmd) return;
  const std::string line = std::string(cmd) + " " + name;
  if (std::system(line.c_str()) != 0) ADD_FAILURE() << "screenshot failed: " << line;
}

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
    }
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
  app->settings().fetch_openai_models();
  pump_until([&] { return !dialogs->messages.empty(); });
  pump();
  EXPECT_EQ(dialogs->messages.front().title, "Models updated");
  expect_menus_fit(app->section_body("settings"), "after Fetch my models");

  app->settings().new_site();
  app->settings().form().site_name.set("The Long-Named Kitchen Gadget Review Site For Everyone");
  app->settings().form().wp_site_url.set("https://gadgets.example");
  app->settings().save_site();
  pump();
  expect_menus_fit(root(), "after a long site name was saved");
}

}  // namespace
