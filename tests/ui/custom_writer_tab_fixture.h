#pragma once
// A Custom Writer screen on a real main window under a temporary home: the
// settings file written first, the bridge never started, the secrets kept in
// a file store, and the screen built by the test with its own services.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "support/config_manager.h"
#include "support/json_io.h"
#include "support/secret_store.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"
#include "varnisk_app_fixture.h"

namespace cwtest {

inline std::string base64(std::string_view bytes) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(A[(v >> k) & 63]);
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(A[(v >> 18) & 63]);
    out.push_back(A[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? A[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Holds a fake server's answers until opened; it opens at the latest when it
// goes away, so a test that stops early never leaves a handler waiting.
class Gate {
 public:
  Gate() : f_(p_.get_future().share()) {}
  ~Gate() { open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void open() {
    if (!open_) {
      open_ = true;
      p_.set_value();
    }
  }
  std::shared_future<void> future() const { return f_; }

 private:
  std::promise<void> p_;
  std::shared_future<void> f_;
  bool open_ = false;
};

// An OpenAI-compatible AI service on loopback: chat completions (the article
// model) and image generations (the gateway's image route).
struct FakeAi {
  testkit::FakeServer server;
  std::string base() const { return server.base_url() + "/v1"; }
  static testkit::Reply chat_reply(const std::string& content) {
    return testkit::Reply::json(
        {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content}}},
                                   {"finish_reason", "stop"}}})},
         {"usage", {{"total_tokens", 1234}}}});
  }
  void chat(std::vector<testkit::Reply> replies) {
    server.on("POST", "/v1/chat/completions", std::move(replies));
  }
  void chat(testkit::Handler h) { server.on("POST", "/v1/chat/completions", std::move(h)); }
  void images(const std::string& bytes) {
    server.on("POST", "/v1/images/generations",
              {testkit::Reply::json({{"data", Json::array({{{"b64_json", base64(bytes)}}})}})});
  }
  std::size_t chat_calls() const { return server.count("/v1/chat/completions"); }
};

// The screen's services pointed at the fake AI service; no real waits.
inline custom_writer_tab::TabServices ai_services(const FakeAi& ai, testkit::FakeTime& time) {
  custom_writer_tab::TabServices s;
  s.client_env.openai_base = ai.base();
  s.client_env.sleeper = time.sleeper();
  s.images.gateway_base = ai.base();
  s.images.openai_direct_base = ai.base();
  s.images.sleeper = time.sleeper();
  s.image_hooks.sleep = time.sleeper();
  return s;
}

class CustomWriterScreen : public tktest::VarniskAppTest {
 protected:
  void SetUp() override {
    VarniskAppTest::SetUp();
    if (IsSkipped()) return;
    use_file_secret_store();
    hooks.build_custom = [](list_app::VarniskApp&) {};
  }
  void TearDown() override {
    // A test that stopped early lets its run end before the screen goes away.
    if (tab && gen().generate_btn && gen().generate_btn.exists() &&
        gen().generate_btn.cget("-state") == "disabled")
      wait_for_run_end();
    tab.reset();
    VarniskAppTest::TearDown();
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
  // The two forms' widgets and variables, as the screen built them.
  const custom_writer_tab::GenerateTab::Form& gen() const { return tab->generate().form(); }
  const custom_writer_tab::BulkTab::Form& bulk() const { return tab->bulk().form(); }
  // Types into an entry as a user would leave it (no focus change).
  void type_into(const tk::Widget& entry, const std::string& text) {
    entry.call({"delete", "0", "end"});
    entry.call({"insert", "0", text});
  }
  std::string label_text(const tk::Widget& w) { return w.cget("-text"); }
  std::string log_text() { return tk::text_content(gen().log); }
  // Presses "Generate & Publish" and handles events until the run has
  // reported its end (the button is enabled again).
  void press_generate() {
    ASSERT_EQ(gen().generate_btn.cget("-text"), "Generate & Publish");
    gen().generate_btn.call({"invoke"});
    pump();
  }
  // The History list's rows, top first, each as its column values.
  std::vector<std::vector<std::string>> history_rows() {
    std::vector<std::vector<std::string>> rows;
    const tk::Widget& tree = tab->history().tree();
    for (const std::string& item : in().call_list({tree.path(), "children", ""}))
      rows.push_back(in().call_list({tree.path(), "item", item, "-values"}));
    return rows;
  }
  // Handles events until the fake AI service has been asked, or the run has
  // already ended without asking it. The request reaches the service on a
  // thread of its own and gives the Tk thread no event, so the loop never
  // blocks waiting for one.
  void wait_for_model_call(const FakeAi& ai) {
    while (ai.chat_calls() < 1 && gen().generate_btn.cget("-state") != "normal") {
      if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::yield();
    }
  }
  void wait_for_run_end() {
    pump_until([this] { return gen().generate_btn.cget("-state") == "normal"; });
    pump();
  }

  std::unique_ptr<custom_writer_tab::CustomWriterTab> tab;
  int saves = 0;
};

}  // namespace cwtest
