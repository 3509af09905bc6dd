#pragma once
// A Custom Writer screen on a real main window under a temporary home: the
// settings file written first, the bridge never started, the secrets kept in
// a file store, and the screen built by the test with its own services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/config_manager.h"
#include "support/json_io.h"
#include "support/secret_store.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"

namespace cwtest {

class CustomWriterScreen : public tktest::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (IsSkipped()) return;
    home = std::make_unique<testkit::TempHome>();
    secret_store::set_default_store(std::make_shared<secret_store::Store>(
        std::vector{secret_store::file_backend(home->path() / "secret.key")}));
    hooks.start_bridge = [](int port) { return port; };
    hooks.build_custom = [](list_app::VarniskApp&) {};
  }
  void TearDown() override {
    tab.reset();
    app.reset();
    TkTest::TearDown();
    secret_store::set_default_store(nullptr);
    home.reset();
  }
  void write_config(const Json& j) {
    std::filesystem::create_directories(config_manager::config_dir());
    std::ofstream(config_manager::config_path()) << j.dump(2);
  }
  // The settings file as the next start would see it.
  Json reloaded() {
    return config_manager::load_config({.log = [](const std::string&) {}}).snapshot();
  }
  // Starts the main window (Settings and Varnisk built) and then the screen.
  custom_writer_tab::CustomWriterTab& start(custom_writer_tab::TabServices services = {}) {
    if (!services.save) {
      services.save = [this](config_manager::Config& c) {
        ++saves;
        config_manager::save_config(c);
      };
    }
    app = std::make_unique<list_app::VarniskApp>(in(), hooks);
    tab = std::make_unique<custom_writer_tab::CustomWriterTab>(*app, app->section_body("custom"),
                                                               std::move(services));
    app->show_section("custom");
    pump();
    return *tab;
  }
  void set_active_site(const std::string& name) { app->settings().active_site().set(name); }

  std::unique_ptr<testkit::TempHome> home;
  list_app::VarniskApp::Hooks hooks;
  std::unique_ptr<list_app::VarniskApp> app;
  std::unique_ptr<custom_writer_tab::CustomWriterTab> tab;
  int saves = 0;
};

}  // namespace cwtest
