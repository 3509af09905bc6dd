#pragma once
// The main window on a real interpreter under a temporary home: the settings
// file written by the test, the bridge never started (its port handed back),
// and, for the screens that keep secrets, a file store inside the home.
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/config_manager.h"
#include "support/json_io.h"
#include "support/secret_store.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/list_app.h"

namespace tktest {

class VarniskAppTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (IsSkipped()) return;
    home = std::make_unique<testkit::TempHome>();
    hooks.start_bridge = [](int port) { return port; };
  }
  void TearDown() override {
    app.reset();
    TkTest::TearDown();
    if (file_secrets_) secret_store::set_default_store(nullptr);
    file_secrets_ = false;
    home.reset();
  }
  // Secrets go to a file store in the home; the default store is put back
  // at tear-down, before the home goes.
  void use_file_secret_store() {
    secret_store::set_default_store(std::make_shared<secret_store::Store>(
        std::vector{secret_store::file_backend(home->path() / "secret.key")}));
    file_secrets_ = true;
  }
  void write_config(const Json& j) {
    std::filesystem::create_directories(config_manager::config_dir());
    std::ofstream(config_manager::config_path()) << j.dump(2);
  }

  std::unique_ptr<testkit::TempHome> home;
  list_app::VarniskApp::Hooks hooks;
  std::unique_ptr<list_app::VarniskApp> app;

 private:
  bool file_secrets_ = false;
};

}  // namespace tktest
