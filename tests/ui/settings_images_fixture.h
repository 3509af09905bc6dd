/*
 * Runs the main window with its bridge start swapped for a recorder, so a test sees which ports
 * were asked for and can make the start fail. SetUp() installs that hook, start() builds the
 * window around it, and the form accessors and press_save() read from that same window, so they
 * need start() first. Saved settings can be checked from two sides, as the raw file and as a
 * configuration loaded afresh.
 */
#pragma once
// The Settings screen's AI images panel under test: the main window on a
// temporary settings file, with a stand-in for the browser-extension bridge
// and helpers that read the panel and the file (test_settings_images.cpp,
// test_settings_worker_setup.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "images/flow_bridge_server.h"
#include "support/config_manager.h"
#include "support/json_io.h"
#include "support/platform.h"
#include "tk_test_support.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"
#include "varnisk_app_fixture.h"

namespace settings_images_test {

class ImagesPanel : public tktest::VarniskAppTest {
 protected:
  void SetUp() override {
    VarniskAppTest::SetUp();
    // A skip inside the base SetUp() returns only from that function, so it has to be checked here
    // again.
    if (IsSkipped()) return;
    use_file_secret_store();
    hooks.start_bridge = [this](int port) {
      // Noted before the throw, so a failed attempt is counted too.
      bridge_ports.push_back(port);
      if (bridge_error) throw flow_bridge_server::FlowBridgeError(bridge_error);
      return port;
    };
  }
  void TearDown() override {
    VarniskAppTest::TearDown();
    platform::set_executable_dir_override(std::nullopt);
  }
  Json file_json() {
    std::ifstream in(config_manager::config_path());
    return Json::parse(in);
  }
  Json reloaded() {
    return config_manager::load_config({.log = [](const std::string&) {}}).snapshot();
  }
  settings_tab::SettingsTab& start() {
    app = std::make_unique<list_app::VarniskApp>(in(), hooks);
    pump();
    // Drops ports asked for while the window was built; a test sees only those its own actions
    // cause.
    bridge_ports.clear();
    return app->settings();
  }
  // The panels' forms, as the tests read them.
  const settings_tab::ModelsPanel::Form& models() { return app->settings().models().form(); }
  const settings_tab::ResearchPanel::Form& research() { return app->settings().research().form(); }
  const settings_tab::ImagesPanel::Form& images() { return app->settings().images().form(); }
  const settings_tab::WorkerPanel::Form& worker() { return app->settings().worker().form(); }
  const settings_tab::SitesPanel::Form& sites() { return app->settings().sites().form(); }
  std::vector<std::string> titles() {
    std::vector<std::string> t;
    for (const auto& m : dialogs->messages) t.push_back(m.title);
    return t;
  }
  void press_save() {
    // Taken by position, so the label is checked before the press. A failed ASSERT leaves only
    // this helper, and the calling test goes on.
    const tk::Widget button = app->settings().save_bar().children().at(1);
    ASSERT_EQ(button.cget("-text"), "Save all settings");
    button.call({"invoke"});
    pump();
  }
  std::vector<std::string> values(const tk::Widget& combo) {
    return in().split_list(combo.cget("-values"));
  }
  // The widget of a panel whose -textvariable (or -variable) is var.
  tk::Widget bound_to(const tk::Var& var) {
    std::vector<tk::Widget> todo{app->settings().panels().at(2)};
    while (!todo.empty()) {
      const tk::Widget w = todo.back();
      todo.pop_back();
      // Tk raises an error when cget names an option the widget lacks, so the option is looked for
      // in the configure list first.
      for (const char* opt : {"-textvariable", "-variable"})
        if (w.call({"configure"}).find(opt) != std::string::npos && w.cget(opt) == var.name())
          return w;
      for (const tk::Widget& c : w.children()) todo.push_back(c);
    }
    return {};
  }

  std::vector<int> bridge_ports;
  // Read at each bridge start, so a test may set it after start(); null lets the start succeed.
  const char* bridge_error = nullptr;
};

}  // namespace settings_images_test
