// The Settings screen: the frame and its panels, the AI models panel filled
// from the settings file, and "Save all settings" (every field checked
// before anything is written; Config and the file all or nothing).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include "fake_server.h"
#include "images/flow_bridge_server.h"
#include "lists/openai_client.h"
#include "providers/custom_writer_defs.h"
#include "support/config_manager.h"
#include "support/json_io.h"
#include "support/secret_store.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"
#include "varnisk_app_fixture.h"

namespace {
namespace fs = std::filesystem;
using list_app::VarniskApp;
using settings_tab::SettingsTab;

// The fixture runs the whole app on the test's Tk interpreter, with dialogs recorded instead of
// shown and the Flow bridge replaced by a hook. A test writes the settings file if it needs one,
// calls start(), changes the forms through the accessors, and presses the save button. It then
// compares the dialogs, the running settings and the file. bridge_ports and bridge_error are the
// link between the hook and the test.
class SettingsScreen : public tktest::VarniskAppTest {
 protected:
  void SetUp() override {
    VarniskAppTest::SetUp();
    // A skip in the base SetUp() returns from that function alone, so the derived one has to stop
    // by itself before it uses what the base did not set up.
    if (IsSkipped()) return;
    use_file_secret_store();
    // The hook reads bridge_error when it is called, so a test may set it before or after start().
    // The port is recorded before the throw, so a failed attempt is counted as well.
    hooks.start_bridge = [this](int port) {
      bridge_ports.push_back(port);
      if (bridge_error) throw flow_bridge_server::FlowBridgeError(bridge_error);
      return port;
    };
  }
  std::string file_text() {
    std::ifstream in(config_manager::config_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The settings file as the next start would see it (secrets resolved).
  Json reloaded() {
    // Loads the file afresh, apart from the running app, with the log lines dropped. A value that
    // changed in memory but did not reach the disk shows up as a difference here.
    return config_manager::load_config({.log = [](const std::string&) {}}).snapshot();
  }
  // Builds the app from the settings file as it is now, so write_config() has to come first. Ports
  // asked for during the build are forgotten at the end, which leaves bridge_ports with the
  // requests of the later saves.
  SettingsTab& start() {
    app = std::make_unique<VarniskApp>(in(), hooks);
    pump();
    bridge_ports.clear();
    return app->settings();
  }
  // The panels' forms, as the tests read them.
  const settings_tab::ModelsPanel::Form& models() { return app->settings().models().form(); }
  // Like its neighbours, this returns a reference into the running app. It is no longer valid
  // after app.reset() or another start(), so it has to be fetched again then.
  const settings_tab::ResearchPanel::Form& research() { return app->settings().research().form(); }
  const settings_tab::ImagesPanel::Form& images() { return app->settings().images().form(); }
  const settings_tab::WorkerPanel::Form& worker() { return app->settings().worker().form(); }
  const settings_tab::SitesPanel::Form& sites() { return app->settings().sites().form(); }
  // Tk's text widget keeps a newline of its own at the end; "end-1c" leaves it out, so an empty
  // box reads as "".
  std::string text_box(const tk::Widget& w) { return w.call({"get", "1.0", "end-1c"}); }
  void set_text_box(const tk::Widget& w, const std::string& text) {
    w.call({"delete", "1.0", "end"});
    w.call({"insert", "1.0", text});
  }
  // The titles of the dialogs shown so far.
  std::vector<std::string> titles() {
    // The titles keep the order in which the dialogs appeared, so a comparison checks the sequence
    // as well as the set.
    std::vector<std::string> t;
    for (const auto& m : dialogs->messages) t.push_back(m.title);
    return t;
  }
  // The save bar's button, as the user presses it.
  void press_save() {
    // The button is found by its place in the bar, and the text check stops the press if that
    // place changes. A failed ASSERT here returns from this helper, not from the test that called
    // it.
    const tk::Widget button = app->settings().save_bar().children().at(1);
    ASSERT_EQ(button.cget("-text"), "Save all settings");
    button.call({"invoke"});
    pump();
  }

  // Ports the bridge was asked to serve since start(), oldest first, with failed attempts
  // included.
  std::vector<int> bridge_ports;
  // Null lets the bridge start. Otherwise this is the text of the error the hook throws.
  const char* bridge_error = nullptr;
};

std::string panel_title(const tk::Widget& outer) {
  // The header band is the outer frame's first child; its last label holds the title.
  const tk::Widget head = outer.children().at(0);
  // The first label with more than three bytes of text wins, so a label holding a single
  // three-byte UTF-8 symbol is passed over. A header without such a label gives "", which the
  // caller's search for a title then reports.
  for (const tk::Widget& w : head.children())
    if (w.winfo("class") == "Label" && w.cget("-text").size() > 3) return w.cget("-text");
  return "";
}

// Checks the layout of the page as well as its defaults: the order in which the body's children
// were made, the grid row of each panel, and the values shown when the settings file has none of
// the keys.
TEST_F(SettingsScreen, BuildsTheSaveBarAndFourPanelsInOrderFromAFreshFile) {
  SettingsTab& s = start();
  const tk::Widget body = app->section_body("settings");
  // The save bar is packed first, at the bottom, so it stays visible under a tall page.
  EXPECT_EQ(body.children().at(0), s.save_bar());
  EXPECT_EQ(
      in().call({"pack", "info", s.save_bar().path()}).find("-side bottom") != std::string::npos,
      true);
  ASSERT_EQ(s.panels().size(), 4u);
  // Each pair is a grid row and a part of the panel's title. The rows are not the indexes: the
  // fourth panel, at index 3, sits in row 4.
  const std::vector<std::pair<int, std::string>> want = {
      {0, "OpenAI"},
      {1, "SERP research (optional) \u2014 ground facets in what actually ranks"},
      {2, "AI images (Cloudflare Worker) \u2014 optional"},
      {4, "WordPress sites"}};
  for (size_t i = 0; i < want.size(); ++i) {
    const auto info = in().call_list({"grid", "info", s.panels()[i].path()});
    std::map<std::string, std::string> g;
    // Tk returns the grid options as one flat list of names and values, here gathered in pairs
    // into a map. The k + 1 bound keeps the last name from being read without its value.
    for (size_t k = 0; k + 1 < info.size(); k += 2) g[info[k]] = info[k + 1];
    EXPECT_EQ(g["-row"], std::to_string(want[i].first)) << i;
    EXPECT_NE(panel_title(s.panels()[i]).find(want[i].second), std::string::npos)
        << panel_title(s.panels()[i]);
  }

  // A settings file without these keys gives the panel's own defaults.
  const auto& f = models();
  EXPECT_EQ(f.openai_key.get(), "");
  EXPECT_EQ(f.openai_model.get(), "gpt-4o-mini");
  EXPECT_DOUBLE_EQ(f.temperature.get(), 0.7);
  EXPECT_EQ(f.max_tokens.get(), 4000);
  EXPECT_EQ(f.openai_max_tokens.get(), 0);
  EXPECT_EQ(f.output_lang.get(), "English (en)");
  // The prompt box shows the built-in text rather than staying empty, so the user sees the prompt
  // that will be sent and can edit it.
  EXPECT_EQ(text_box(f.cw_sysprompt), custom_writer::DEFAULT_SYSTEM_PROMPT);
  EXPECT_FALSE(f.openai_call_direct.get());
  EXPECT_EQ(research().voice_preset.get(), "Custom (use my style prompt only)");
  EXPECT_FALSE(research().serp_enabled.get());
  EXPECT_EQ(research().serp_provider.get(), "serper");
  EXPECT_EQ(research().serp_num.get(), 10);
  EXPECT_FALSE(research().serp_headings.get());
  EXPECT_TRUE(research().serp_premium.get());
  EXPECT_EQ(f.quota_lbl.cget("-text"), "");
  // Tests that the variable for the active site exists, not that a site is chosen. The other
  // screens bind their pickers to it.
  EXPECT_TRUE(s.active_site());
  EXPECT_TRUE(dialogs->messages.empty());
  EXPECT_TRUE(errors.empty());
}

// Headers are ordinary entries of the same list, so they count towards its 35 and can be picked by
// the user. That is why the save and the quota check both have to recognise them.
TEST_F(SettingsScreen, TheModelMenuListsEachBackEndUnderItsHeader) {
  const auto menu = settings_tab::model_menu();
  ASSERT_EQ(menu.size(), 35u);
  EXPECT_EQ(menu[0], "\u2500\u2500 OpenAI \u2500\u2500");
  EXPECT_EQ(menu[1], "gpt-5.6-sol -- flagship, best reasoning + coding, highest cost");
  // The OpenAI header is at 0 and its models at 1 to 16, which puts the Gemini header at 17. Four
  // Gemini models then put the next header at 22. Adding a model shifts the positions after it.
  EXPECT_EQ(menu[17], "\u2500\u2500 Gemini \u2500\u2500");
  EXPECT_EQ(menu[18], "gemini-3-flash-preview");
  EXPECT_EQ(menu[22], "\u2500\u2500 Anthropic (Claude) \u2500\u2500");
  std::vector<std::string> headers;
  // rfind() with position 0 looks at the start of the text alone, so it works as a "starts with"
  // test for the header mark.
  for (const auto& m : menu)
    if (m.rfind(settings_tab::SECTION_HEADER_MARK, 0) == 0) headers.push_back(m);
  EXPECT_EQ(headers.size(), 5u);
  EXPECT_EQ(headers[3], "\u2500\u2500 OmniRoute Cloudflare (free) \u2500\u2500");
  EXPECT_EQ(headers[4], "\u2500\u2500 Cloudflare Worker (free) \u2500\u2500");

  const auto langs = settings_tab::language_labels();
  ASSERT_EQ(langs.size(), 21u);
  // Each pair is the label shown and the code stored. The forms turn one into the other when they
  // load and when they save.
  EXPECT_EQ(langs[0], (std::pair<std::string, std::string>{"English (en)", "en"}));
}

// Each case starts the app on a different file and looks at three fields, with a new interpreter
// in between. The stored model is shown even when no menu entry matches it, whereas a language
// code without a label falls back to English.
TEST_F(SettingsScreen, StoredValuesFillThePanel) {
  struct Case {
    Json cfg;
    std::string model, lang, prompt;
  };
  const std::vector<Case> cases = {
      // An empty stored prompt is the built-in one, which a run sends.
      {{{"openai_model", "o3 -- reasoning model"},
        {"output_language", "de"},
        {"custom_writer", {{"system_prompt", ""}}}},
       "o3 -- reasoning model",
       "German (de)",
       custom_writer::DEFAULT_SYSTEM_PROMPT},
      {{{"openai_model", "my-own-model"},
        {"output_language", "xx"},
        {"custom_writer", {{"tone", "dry"}}}},
       "my-own-model",
       "English (en)",
       custom_writer::DEFAULT_SYSTEM_PROMPT},
      {{{"output_language", ""}, {"custom_writer", {{"system_prompt", "Be brief."}}}},
       "gpt-4o-mini",
       "English (en)",
       "Be brief."},
  };
  for (const Case& c : cases) {
    write_config(c.cfg);
    start();
    EXPECT_EQ(models().openai_model.get(), c.model) << c.cfg.dump();
    EXPECT_EQ(models().output_lang.get(), c.lang) << c.cfg.dump();
    EXPECT_EQ(text_box(models().cw_sysprompt), c.prompt) << c.cfg.dump();
    // The app goes first because its widgets belong to the interpreter, which is destroyed next.
    // The new interpreter knows nothing of the recorder for dialogs and errors, so both are
    // attached again; without that the final check would miss what later cases report.
    app.reset();
    in().destroy();
    interp = std::make_unique<tk::Interp>();
    interp->set_dialogs(dialogs);
    interp->set_error_reporter([this](const std::string& t) { errors.push_back(t); });
  }
  EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(SettingsScreen, AStoredTemperatureThatIsNoNumberStopsTheBuildWithAReport) {
  // A text where a number is needed cannot fill the field. The build of the screen is given up
  // with a dialog that names the key, and the value is not quietly replaced by a default.
  write_config({{"temperature", "warm"}});
  start();
  // The Varnisk form needs the Settings screen's variables, so it fails too.
  ASSERT_EQ(titles(), (std::vector<std::string>{"Couldn't build the Settings tab",
                                                "Couldn't build the Varnisk tab"}));
  EXPECT_NE(dialogs->messages[0].message.find("temperature"), std::string::npos);
}

// The fields are filled with blanks, line ends and odd numbers on purpose, and one save is
// followed to its four results: the dialog, the running settings, the file, and the credentials
// the API client uses.
TEST_F(SettingsScreen, SaveWritesConfigTheFileAndTheCredentials) {
  write_config({{"openai_api_key", "old"},
                {"flow_bridge_port", 9200},
                {"sites", {{"Blog", {{"wp_site_url", "https://blog.example"}}}}},
                {"custom_writer", {{"tone", "dry"}}}});
  start();
  const auto& f = models();
  f.openai_key.set("  gw-key \n");
  f.gemini_key.set(" gem ");
  f.anthropic_key.set("ant");
  // Blanks are trimmed and the description after " -- " is cut, which leaves "gpt-4.1-mini". The
  // writing model is stored as a bare id, unlike the prompt model of the images panel, which keeps
  // its description.
  f.openai_model.set("  gpt-4.1-mini -- best value for large context ");
  f.temperature.set(1.3);
  // set_text() writes the raw text into a numeric variable, as typing in the entry does, so the
  // conversion at the save is tested and not just the variable's own.
  f.max_tokens.set_text("6000");
  f.openai_max_tokens.set_text(" 2.9 ");  // a decimal entry keeps its whole part
  f.output_lang.set("German (de)");
  set_text_box(f.cw_sysprompt, "\n\n   \n");  // blank: the built-in prompt is stored
  f.openai_call_direct.set(true);
  f.openai_direct_key.set(" sk-real ");
  research().serp_enabled.set(true);
  research().serp_provider.set("scrapeowl");
  research().serper_key.set(" sp ");
  research().serp_num.set_text("50");  // no range applied on save
  press_save();

  EXPECT_EQ(titles(), std::vector<std::string>{"Saved"});
  // The port was not touched: the form took 9200 from the file and the save passed it on. One save
  // asks the bridge once.
  EXPECT_EQ(bridge_ports, std::vector<int>{9200});
  const Json want = {{"openai_api_key", "gw-key"},   {"gemini_api_key", "gem"},
                     {"anthropic_api_key", "ant"},   {"openai_model", "gpt-4.1-mini"},
                     {"temperature", 1.3},           {"max_tokens", 6000},
                     {"openai_max_tokens", 2},       {"output_language", "de"},
                     {"openai_call_direct", true},   {"openai_direct_api_key", "sk-real"},
                     {"flow_bridge_port", 9200},     {"serp_enabled", true},
                     {"serp_provider", "scrapeowl"}, {"serper_api_key", "sp"},
                     {"serp_num_results", 50},       {"serp_use_premium_proxies", true},
                     {"serp_fetch_headings", false}};
  const Json disk = reloaded();
  for (const auto& [key, value] : want.items()) {
    EXPECT_EQ(app->cfg().get(key), value) << key;
    // Compared with the reloaded file as well as with memory, because secrets are stored there in
    // another form and have to come back as the same text.
    EXPECT_EQ(disk.value(key, Json()), value) << key;
  }
  // The save sets the prompt inside the existing object and leaves its other keys alone, so
  // "tone", which this screen does not show, survives.
  EXPECT_EQ(disk["custom_writer"],
            (Json{{"tone", "dry"}, {"system_prompt", custom_writer::DEFAULT_SYSTEM_PROMPT}}));
  EXPECT_EQ(disk["sites"]["Blog"]["wp_site_url"], "https://blog.example");
  EXPECT_EQ(file_text().find("gw-key"), std::string::npos);  // secrets never in the clear
  const auto creds = openai_client::credentials();
  EXPECT_EQ(creds.gemini_api_key, "gem");
  EXPECT_EQ(creds.anthropic_api_key, "ant");
  // The client's credentials are renewed by the save, so a request made afterwards uses the new
  // keys and the floor of 2 tokens without a restart.
  EXPECT_EQ(creds.openai_max_tokens_floor, 2);
  EXPECT_TRUE(creds.openai_call_direct);
  EXPECT_EQ(creds.openai_direct_api_key, "sk-real");

  // A second save with no change rewrites the same values and confirms again.
  press_save();
  EXPECT_EQ(titles(), (std::vector<std::string>{"Saved", "Saved"}));
  EXPECT_EQ(reloaded(), disk);
}

// Every field of every panel filled, from a settings file that holds none of
// the keys the store leaves out at a load: the file holds each value as the
// save converts it, the keys the store holds keep their places, and the
// others follow in the order the save writes them.
TEST_F(SettingsScreen, AFullyFilledFormIsSavedKeyForKeyInTheOrderOfTheSave) {
  write_config(
      {{"openai_api_key", "k"}, {"sites", {{"Blog", {{"wp_site_url", "https://b.example"}}}}}});
  start();
  // The expected order is built in two steps. The keys the settings hold after loading come first,
  // in their places; further down the keys of the expected values that are not among them are
  // added in the order listed there.
  std::vector<std::string> order;
  const Json held = app->cfg().snapshot();
  for (const auto& [key, value] : held.items()) order.push_back(key);

  const auto& m = models();
  m.openai_key.set(" gw-key ");
  m.gemini_key.set(" gem ");
  m.anthropic_key.set(" ant ");
  m.openai_model.set(" gpt-4.1-mini -- best value for large context ");
  m.temperature.set_text("1.1");
  m.max_tokens.set_text("5000");
  m.openai_max_tokens.set_text("7000");
  m.output_lang.set("French (fr)");
  set_text_box(m.cw_sysprompt, "  Be exact.\n");
  m.openai_call_direct.set(true);
  m.openai_direct_key.set(" sk-direct ");
  const auto& r = research();
  set_text_box(r.style_box, "\n House style. \n");
  r.voice_preset.set("Professional");
  r.nuke_ai_words.set(true);
  r.serp_enabled.set(true);
  r.serp_provider.set("scrapeowl");
  r.serper_key.set(" sp ");
  r.scrapeowl_key.set(" owl ");
  r.serp_num.set_text("15");
  r.serp_headings.set(true);
  r.serp_premium.set(false);
  const auto& i = images();
  i.generate_ai_images.set(true);
  i.image_count.set(" 4 ");
  i.ai_written_prompts.set(false);
  i.overlay_hero_title.set(true);
  i.overlay_facet_item.set(true);
  i.image_prompt_engine_display.set("Gemini (cheap/free)");
  i.image_prompt_gemini_model.set(" my-gemini ");
  i.image_prompt_openai_model.set(" gpt-5.4-mini ");
  i.watermark_domain.set(true);
  i.watermark_text.set(" blog.example ");
  i.image_provider_display.set("OpenAI (GPT Image)");
  i.flow_bridge_port.set(" 9123 ");
  i.image_model.set("sdxl-base");
  i.openai_image_model.set("gpt-image-1");
  i.openai_image_quality.set("high");
  i.image_steps.set("12");
  i.image_size.set("quality");
  i.webp_enabled.set(false);
  i.webp_quality.set_text("77.4");
  const auto& w = worker();
  w.cf_worker_url.set(" https://one.workers.dev ");
  w.cf_worker_secret.set(" s1 ");
  w.image_style_hint.set(" soft light ");
  // The first row is complete and gets trimmed. The second has a secret of one blank, which counts
  // as none, so the expected list below has a single Worker.
  app->settings().worker().add_cf_worker_row(" Two ", " https://two.workers.dev ", " s2 ");
  app->settings().worker().add_cf_worker_row("no secret", "https://three.workers.dev", " ");
  press_save();
  ASSERT_EQ(titles(), std::vector<std::string>{"Saved"});

  // The order of these entries is part of the test: it is the order in which the save adds keys
  // that were not held before. A newly saved key has to be placed here where the save writes it,
  // not simply at the end.
  const Json want = {
      {"openai_api_key", "gw-key"},
      {"openai_call_direct", true},
      {"openai_direct_api_key", "sk-direct"},
      {"gemini_api_key", "gem"},
      {"anthropic_api_key", "ant"},
      {"openai_model", "gpt-4.1-mini"},
      {"style_prompt", "House style."},
      {"voice_preset", "Professional"},
      {"nuke_ai_words", true},
      {"serp_enabled", true},
      {"serp_provider", "scrapeowl"},
      {"serper_api_key", "sp"},
      {"scrapeowl_api_key", "owl"},
      {"serp_num_results", 15},
      {"serp_fetch_headings", true},
      {"serp_use_premium_proxies", false},
      {"generate_ai_images", true},
      {"ai_written_image_prompts", false},
      {"image_prompt_engine", "gemini"},
      {"image_prompt_gemini_model", "my-gemini"},
      {"image_prompt_openai_model", "gpt-5.4-mini"},
      {"overlay_hero_title", true},
      {"overlay_facet_item", true},
      {"watermark_domain", true},
      {"watermark_text", "blog.example"},
      {"image_model", "sdxl-base"},
      {"image_size", "quality"},
      {"image_provider", "openai"},
      {"openai_image_model", "gpt-image-1"},
      {"openai_image_quality", "high"},
      {"flow_bridge_port", 9123},
      {"image_steps", 12},
      {"image_count", 4},
      {"image_webp_enabled", false},
      {"image_webp_quality", 77},
      {"cf_worker_url", "https://one.workers.dev"},
      {"cf_worker_secret", "s1"},
      {"cf_workers_extra",
       Json::array({{{"label", "Two"}, {"url", "https://two.workers.dev"}, {"secret", "s2"}}})},
      {"image_style_hint", "soft light"},
      {"temperature", 1.1},
      {"max_tokens", 5000},
      {"openai_max_tokens", 7000},
      {"output_language", "fr"},
      {"custom_writer", {{"system_prompt", "Be exact."}}},
  };
  // A key already held, such as openai_api_key, keeps its earlier place and is not added twice.
  for (const auto& [key, value] : want.items())
    if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
  // The raw file is parsed here instead of using reloaded(), since loading could add or move keys.
  // Values are compared further down on the reloaded settings, where the secrets are readable.
  const Json file = json_io::parse(file_text());
  std::vector<std::string> written;
  for (const auto& [key, value] : file.items()) written.push_back(key);
  // Comparing the whole list catches a key that is missing, one too many, or one out of place.
  EXPECT_EQ(written, order);
  const Json disk = reloaded();
  for (const auto& [key, value] : want.items()) {
    EXPECT_EQ(app->cfg().get(key), value) << key;
    EXPECT_EQ(disk.value(key, Json()), value) << key;
  }
  EXPECT_EQ(bridge_ports, std::vector<int>{9123});
}

// A header is a slip that can be put right without losing the rest of the save, so it is handled
// more mildly than a bad number. The user is warned, the field goes back to the stored "o3", and
// the other fields are written as usual.
TEST_F(SettingsScreen, ASectionHeaderAsModelKeepsTheStoredModelAndSavesTheRest) {
  write_config({{"openai_api_key", "k"}, {"openai_model", "o3"}});
  start();
  models().openai_model.set("\u2500\u2500 Gemini \u2500\u2500");
  models().gemini_key.set("new-gem");
  press_save();
  // Both dialogs come from the one press: the warning first, then the confirmation that the rest
  // was saved.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Not a model", "Saved"}));
  EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::warning);
  EXPECT_EQ(models().openai_model.get(), "o3");
  EXPECT_EQ(reloaded()["openai_model"], "o3");
  EXPECT_EQ(reloaded()["gemini_api_key"], "new-gem");
}

TEST_F(SettingsScreen, AFieldThatIsNoNumberLeavesConfigAndTheFileUntouched) {
  struct Case {
    std::string field;
    // Puts the bad text into the field. It runs inside the loop, after the snapshots are taken.
    std::function<void()> spoil;
  };
  // Each name is the start of the message the user must see for that field. An empty "Max tokens"
  // is an error, while an empty bridge port means its default, and "0,7" is refused because a
  // comma is no decimal point.
  const std::vector<Case> cases = {
      {"Max tokens", [this] { models().max_tokens.set_text(""); }},
      {"OpenAI max tokens", [this] { models().openai_max_tokens.set_text("lots"); }},
      {"Temperature", [this] { models().temperature.set_text("0,7"); }},
      {"Results to read", [this] { research().serp_num.set_text("ten"); }},
  };
  write_config({{"openai_api_key", "k"}, {"gemini_api_key", "g"}});
  start();
  for (const Case& c : cases) {
    dialogs->messages.clear();
    const std::string before_file = file_text();
    const Json before_cfg = app->cfg().snapshot();
    // A valid change that must be dropped along with the bad field, to show that the fields are
    // not saved one by one.
    models().gemini_key.set("changed");
    c.spoil();
    press_save();
    ASSERT_EQ(titles(), std::vector<std::string>{"Invalid setting"}) << c.field;
    EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::error);
    // The message has to begin with the field's name, so the user knows which entry to correct.
    EXPECT_EQ(dialogs->messages[0].message.rfind(c.field, 0), 0u) << dialogs->messages[0].message;
    EXPECT_EQ(file_text(), before_file) << c.field;
    EXPECT_EQ(app->cfg().snapshot(), before_cfg) << c.field;
    EXPECT_TRUE(bridge_ports.empty());
    // The four number fields are put back to valid values, so the next case fails because of its
    // own field and not because of the one before. The Gemini key may keep its unsaved text.
    models().max_tokens.set(4000);
    models().openai_max_tokens.set(0);
    models().temperature.set(0.7);
    research().serp_num.set(10);
  }
}

TEST_F(SettingsScreen, ARefusedWriteRestoresConfigAndSaysSo) {
  // No site and an emptied key while the file holds a key: the store refuses.
  write_config({{"openai_api_key", "real-key"}, {"gemini_api_key", "g"}});
  start();
  const std::string before_file = file_text();
  models().openai_key.set("");
  // Changed together with the emptied key, to show that a refused write takes back the other
  // fields too.
  models().gemini_key.set("other");
  press_save();
  ASSERT_EQ(titles(), std::vector<std::string>{"Settings not saved"});
  EXPECT_NE(dialogs->messages[0].message.find("Nothing was changed."), std::string::npos);
  // By the time the store refuses, the new values have to be out of the running settings again;
  // otherwise later work would use keys that are not in the file.
  EXPECT_EQ(app->cfg().get_string("openai_api_key"), "real-key");
  EXPECT_EQ(app->cfg().get_string("gemini_api_key"), "g");
  EXPECT_EQ(file_text(), before_file);
  // The bridge is asked after a write that succeeded, so a refusal leaves the running bridge
  // alone.
  EXPECT_TRUE(bridge_ports.empty());
}

// The disk takes only part of the new file: the dialog says nothing was
// changed, and nothing was (the file, both backups, no temporary file left).
TEST_F(SettingsScreen, ASaveTheDiskCannotTakeSaysNothingWasChangedAndNothingIs) {
  write_config({{"openai_api_key", "real-key"}, {"gemini_api_key", "g"}});
  start();
  // Two saves are needed to fill both backups. With one of them missing, the comparison at the end
  // could not tell whether it had been touched.
  for (const char* key : {"g1", "g2"}) {
    models().gemini_key.set(key);
    press_save();
  }
  ASSERT_EQ(titles(), (std::vector<std::string>{"Saved", "Saved"}));
  dialogs->messages.clear();
  // Maps each file name in the settings folder to its bytes and its time of last change. The time
  // reveals a file rewritten with the same content, and a temporary file left behind would appear
  // as an extra name.
  auto folder = [] {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
    for (const auto& e : fs::directory_iterator(config_manager::config_dir())) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      out[e.path().filename().string()] = {bytes.str(), fs::last_write_time(e.path())};
    }
    return out;
  };
  const auto before = folder();
  ASSERT_TRUE(before.count("config.json.bak2"));

  models().gemini_key.set("g3");
  {
    // As a full disk would: writes stop at half the file's size.
    std::signal(SIGXFSZ, SIG_IGN);
    // Going over this limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error, as it does on a full disk, and the program has to
    // deal with it.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // For a file of 1000 bytes the limit is 500, so writing starts well and then breaks off. Only
    // the soft limit is lowered: the hard one stays as it was, which is what allows the old value
    // to be set again.
    const rlimit small{static_cast<rlim_t>(fs::file_size(config_manager::config_path()) / 2),
                       old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    press_save();
    // Put back before the checks, since the limit holds for the whole process and would also hit
    // other files the test writes.
    setrlimit(RLIMIT_FSIZE, &old);
  }
  ASSERT_EQ(titles(), std::vector<std::string>{"Settings not saved"});
  EXPECT_NE(dialogs->messages[0].message.find("Nothing was changed."), std::string::npos);
  // "g2" is the last value that was saved, so the failed save has taken "g3" back out of memory.
  EXPECT_EQ(app->cfg().get_string("gemini_api_key"), "g2");
  EXPECT_EQ(folder(), before);
}

// The write and the start of the bridge are separate steps, and a failure of the second does not
// undo the first. The user gets one dialog, which says that the settings were saved and passes on
// the reason from the bridge.
TEST_F(SettingsScreen, ABridgeThatCannotStartIsAWarningAfterTheFileIsWritten) {
  write_config({{"openai_api_key", "k"}});
  bridge_error = "Couldn't start the Flow bridge on port 70000: bad port";
  start();
  models().gemini_key.set("g2");
  press_save();
  ASSERT_EQ(titles(), std::vector<std::string>{"Flow bridge"});
  EXPECT_EQ(dialogs->messages[0].message,
            "Settings were saved, but the Flow bridge couldn't start: Couldn't start the Flow "
            "bridge on port 70000: bad port");
  EXPECT_EQ(reloaded()["gemini_api_key"], "g2");
}

// --- site profiles -------------------------------------------------------------------

class SiteProfiles : public SettingsScreen {
 protected:
  // Three profiles with a purpose each: Alpha has the bare minimum, Beta is the active one and has
  // all the form's keys plus some the form does not show, and Gamma's language code is in
  // capitals. Tests build on these names and their order.
  void SetUp() override {
    SettingsScreen::SetUp();
    if (IsSkipped()) return;
    write_config({{"openai_api_key", "k"},
                  {"active_site", "Beta"},
                  {"sites",
                   {{"Alpha", {{"wp_site_url", "https://a.example"}, {"wp_username", "ann"}}},
                    {"Beta",
                     {{"wp_site_url", "https://b.example"},
                      {"wp_username", "bob"},
                      {"wp_app_password", "pw pw"},
                      {"wp_status", "publish"},
                      {"wp_category_id", 12},
                      {"language", "de"},
                      {"wp_unfiltered_html", true},
                      {"wp_unfiltered_html_checked_at", "2026-01-01T00:00:00Z"},
                      {"legacy_extra", "x"}}},
                    {"Gamma", {{"wp_site_url", "https://g.example"}, {"language", "DE"}}}}}});
  }
  // The menu's entries come as a Tcl list. Splitting it by Tcl's rules keeps a name with blanks in
  // it as one entry.
  std::vector<std::string> picker_values() {
    return in().split_list(sites().site_combo.cget("-values"));
  }
  // Read from the file and not from the running app, so a profile counts as stored only once it is
  // on disk.
  Json stored_sites() { return reloaded()["sites"]; }
};

// Follows the form through its states: filled at the build, changed by the picker, filled again
// for the same site, left alone for an unknown name, and blanked for a new site.
TEST_F(SiteProfiles, TheActiveSiteIsLoadedAtBuildAndReadBackAsSixTexts) {
  start();
  const auto& f = sites();
  EXPECT_EQ(picker_values(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(app->settings().active_site().get(), "Beta");
  EXPECT_EQ(f.site_name.get(), "Beta");
  EXPECT_EQ(f.wp_app_password.get(), "pw pw");
  EXPECT_EQ(f.wp_status.get(), "publish");
  EXPECT_EQ(f.wp_category_id.get(), "12");
  // Without a request to the site the name of category 12 is not known, so a placeholder carries
  // the id until the list is loaded.
  EXPECT_EQ(f.wp_category_display.get(), "(saved id 12 \u2014 click Load categories to see name)");
  EXPECT_EQ(f.site_language.get(), "German (de)");
  f.wp_site_url.set("  https://b.example/x y ");
  // The form yields texts throughout, so the id stored as the number 12 comes back as "12". The
  // address loses its outer blanks but keeps the one inside. Keys the form does not show are left
  // out, and it is up to the save to keep those that matter.
  EXPECT_EQ(app->settings().sites().form_to_site_dict(),
            (Json{{"wp_site_url", "https://b.example/x y"},
                  {"wp_username", "bob"},
                  {"wp_app_password", "pw pw"},
                  {"wp_status", "publish"},
                  {"wp_category_id", "12"},
                  {"language", "de"}}));

  // Choosing another profile in the picker loads it; a language code of
  // another letter case shows the global default and reads back empty.
  app->settings().active_site().set("Gamma");
  // Setting the variable does not by itself count as a choice by the user. The combobox sends this
  // event when an entry is picked, so the test has to send it.
  in().call({"event", "generate", f.site_combo.path(), "<<ComboboxSelected>>"});
  pump();
  EXPECT_EQ(f.site_name.get(), "Gamma");
  // Gamma has no status or category. The form must fall back to the defaults rather than keep what
  // Beta had shown.
  EXPECT_EQ(f.wp_status.get(), "draft");
  EXPECT_EQ(f.wp_category_display.get(), "(none)");
  EXPECT_EQ(f.site_language.get(), "(use global default)");
  EXPECT_EQ(app->settings().sites().form_to_site_dict()["language"], "");

  // Showing the same saved id twice adds its placeholder once.
  app->settings().sites().load_site_into_form("Beta");
  app->settings().sites().load_site_into_form("Beta");
  // Two entries: "(none)" and the placeholder for id 12.
  EXPECT_EQ(in().split_list(f.combo_wp_category.cget("-values")).size(), 2u);
  // A name without a profile changes nothing.
  app->settings().sites().load_site_into_form("Nope");
  EXPECT_EQ(f.site_name.get(), "Beta");

  // Remembered before New site is pressed, to compare with afterwards.
  const std::string target = app->settings().active_site().get();
  app->settings().sites().new_site();
  EXPECT_EQ(f.site_name.get(), "");
  EXPECT_EQ(f.wp_site_url.get(), "");
  EXPECT_EQ(f.wp_status.get(), "draft");
  EXPECT_EQ(f.wp_category_display.get(), "(none)");
  EXPECT_EQ(in().split_list(f.combo_wp_category.cget("-values")),
            std::vector<std::string>{"(none)"});
  // Only the form's picker is blanked: the other screens keep their target.
  EXPECT_EQ(app->settings().sites().form().site_combo.call({"get"}), "");
  // Asks the widget for the text it shows. That text is blank while the variable shared with the
  // other screens still holds the target, so the two have to be read separately.
  EXPECT_EQ(f.site_combo.call({"get"}), "");
  EXPECT_EQ(app->settings().active_site().get(), target);
  EXPECT_EQ(f.site_language.get(), "German (de)");  // kept for the next profile
  EXPECT_TRUE(dialogs->messages.empty());
}

// Each step uses the form as the step before left it, so their order matters. The rule under test
// is that a name may be saved again without a question as long as it points at the same address.
TEST_F(SiteProfiles, SaveAddsReplacesAndAsksBeforePointingANameElsewhere) {
  start();
  const auto& f = sites();
  settings_tab::SitesPanel& s = app->settings().sites();
  // Required fields.
  s.new_site();
  // The first save has an address but no name, the second a name but an address of blanks. Each is
  // stopped by its own dialog, and nothing is stored.
  f.wp_site_url.set("https://d.example");
  s.save_site();
  f.site_name.set("  Delta ");
  f.wp_site_url.set("  ");
  s.save_site();
  EXPECT_EQ(titles(), (std::vector<std::string>{"Name required", "URL required"}));

  // A new name goes to the end of the list and becomes the active site.
  dialogs->messages.clear();
  f.wp_site_url.set(" https://d.example ");
  s.save_site();
  EXPECT_EQ(titles(), std::vector<std::string>{"Saved"});
  EXPECT_EQ(dialogs->messages[0].message, "Site 'Delta' saved.");
  // The name was typed as "  Delta " and is listed without its blanks; otherwise the same name
  // could exist twice and look alike.
  EXPECT_EQ(picker_values(), (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Delta"}));
  EXPECT_EQ(s.active_site().get(), "Delta");
  EXPECT_EQ(reloaded()["active_site"], "Delta");
  EXPECT_EQ(stored_sites()["Delta"]["wp_site_url"], "https://d.example");

  // Same name, same address and user: replaced silently, the probe keys kept,
  // other keys gone, the place in the list kept.
  dialogs->messages.clear();
  s.load_site_into_form("Beta");
  f.wp_status.set("pending");
  s.save_site();
  EXPECT_EQ(titles(), std::vector<std::string>{"Saved"});
  Json beta = stored_sites()["Beta"];
  EXPECT_EQ(beta["wp_status"], "pending");
  // What the probe found belongs to this address and user, and neither has changed, so it is still
  // true. The key legacy_extra has no such protection and goes, because the profile is rebuilt
  // from the form.
  EXPECT_EQ(beta["wp_unfiltered_html"], true);
  EXPECT_FALSE(beta.contains("legacy_extra"));
  EXPECT_EQ(picker_values()[1], "Beta");

  // Another user name: no question, the probe keys go.
  dialogs->messages.clear();
  // With another user the stored finding of the probe no longer applies, so it must not be carried
  // over.
  f.wp_username.set("bea");
  s.save_site();
  EXPECT_FALSE(stored_sites()["Beta"].contains("wp_unfiltered_html"));

  // Another address (a trailing slash counts): asked first; No leaves all as it was.
  dialogs->messages.clear();
  const std::string before = file_text();
  f.wp_site_url.set("https://b.example/");
  // The recorder gives this answer to the next question, standing in for the user's click.
  dialogs->message_answers = {"no"};
  s.save_site();
  ASSERT_EQ(titles(), std::vector<std::string>{"Overwrite site?"});
  EXPECT_EQ(dialogs->messages[0].message,
            "A saved site called 'Beta' already points at\nhttps://b.example\n\nReplace it?");
  EXPECT_EQ(file_text(), before);
  dialogs->message_answers = {"yes"};
  // After "no" the form still holds the edited address, so saving again meets the same question,
  // this time answered with "yes".
  s.save_site();
  EXPECT_EQ(stored_sites()["Beta"]["wp_site_url"], "https://b.example/");
}

// The profile to delete is the picked one. The name field may hold half-typed text for another
// site, so it is made to differ here.
TEST_F(SiteProfiles, DeleteAsksThenRemovesThePickedProfile) {
  start();
  settings_tab::SitesPanel& s = app->settings().sites();
  s.active_site().set("Alpha");
  sites().site_name.set("Gamma");  // the typed name plays no part
  dialogs->message_answers = {"no"};
  s.delete_site();
  EXPECT_EQ(titles(), std::vector<std::string>{"Delete site"});
  EXPECT_EQ(dialogs->messages[0].message, "Delete the saved site 'Alpha'?");
  EXPECT_TRUE(stored_sites().contains("Alpha"));

  dialogs->message_answers = {"yes"};
  s.delete_site();
  EXPECT_EQ(picker_values(), (std::vector<std::string>{"Beta", "Gamma"}));
  // Beta is the first profile left, so it becomes the active site and its values replace the
  // deleted ones in the form. Otherwise the next save could bring the deleted site back.
  EXPECT_EQ(s.active_site().get(), "Beta");
  EXPECT_EQ(sites().site_name.get(), "Beta");
  EXPECT_FALSE(stored_sites().contains("Alpha"));

  // Nothing shown, or a name without a profile: nothing happens.
  dialogs->messages.clear();
  // New site leaves the picker blank, so there is nothing to delete and not even the question
  // appears. An unknown name in the picker is treated the same way.
  s.new_site();
  s.delete_site();
  sites().site_combo.call({"set", "Nope"});
  s.delete_site();
  EXPECT_TRUE(dialogs->messages.empty());
}

// At the default size and the common larger ones, no label, check box or
// menu of the Settings page is cut at the right edge, nor a menu narrower
// than one of its entries (the category placeholder included).
TEST_F(SiteProfiles, NoTextOrMenuIsCutAtTheRightEdge) {
  app.reset();
  // The file's own text is parsed and written back with one more key, so the three sites stay and
  // Beta's long category placeholder is among the texts measured.
  Json cfg = json_io::parse(file_text());
  cfg["ui_collapsed"] = {{"vr_settings_images", true}, {"vr_settings_research", true}};
  write_config(cfg);
  start();
  app->show_section("settings");
  for (const char* size : {"1040x780", "1280x800", "1366x768"}) {
    SCOPED_TRACE(size);
    in().call({"wm", "geometry", ".", size});
    pump();
    // The first pump() can leave new layout work behind, as a resized window makes its contents
    // resize in turn. The second gives that time to finish before the widths are measured.
    pump();
    const std::vector<std::string> cut =
        tktest::cut_at_right(app->section_body("settings"), root());
    // The text after the check is put together only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(cut.empty()) << cut.size() << " cut, the first: " << cut.front();
  }
}

// Every picker of a site, on every screen, lists the saved sites at every
// moment; a choice in any of them is the site the Settings form shows; a
// deleted site is gone everywhere, the stored choice included.
class SitePickers : public SiteProfiles {
 protected:
  // The pickers on the active site outside Settings (Varnisk, Generate, Bulk).
  std::vector<tk::Widget> other_pickers() {
    // Finds the pickers by the variable they are bound to, wherever they sit, so a new screen with
    // such a picker is covered without a change here. The form's own picker is checked apart,
    // through picker_values().
    std::vector<tk::Widget> out;
    const std::string var = app->settings().active_site().name();
    // A named std::function, because a lambda needs a name it can call to go down into the
    // children of each widget.
    std::function<void(const tk::Widget&)> walk = [&](const tk::Widget& w) {
      for (const tk::Widget& c : w.children()) {
        if (c.winfo("class") == "TCombobox" && c.cget("-textvariable") == var) out.push_back(c);
        walk(c);
      }
    };
    walk(root());
    return out;
  }
  void expect_every_picker_lists(const std::vector<std::string>& names) {
    EXPECT_EQ(picker_values(), names);
    const std::vector<tk::Widget> pickers = other_pickers();
    // Without a minimum, the loop below would pass when no picker was found at all.
    ASSERT_GE(pickers.size(), 3u);
    for (const tk::Widget& p : pickers)
      EXPECT_EQ(in().split_list(p.cget("-values")), names) << p.path();
  }
  tk::Widget custom_writer_picker() {
    // A widget's Tk path begins with the path of the frame it is in, so the prefix picks out the
    // one inside the "custom" section. If there is none, an empty widget is returned, which a
    // caller can test for.
    for (const tk::Widget& p : other_pickers())
      if (p.path().rfind(app->section_body("custom").path(), 0) == 0) return p;
    return {};
  }
};

// Goes both ways: a site saved in Settings must reach the pickers of the other screens, and a site
// chosen on another screen must reach the Settings form.
TEST_F(SitePickers, SaveNewAndChoosingElsewhereKeepEveryPickerAndTheFormInStep) {
  start();
  settings_tab::SitesPanel& s = app->settings().sites();
  expect_every_picker_lists({"Alpha", "Beta", "Gamma"});

  // A new site is listed by every picker at once and becomes the target.
  s.new_site();
  EXPECT_EQ(s.active_site().get(), "Beta");  // New site leaves the target alone
  sites().site_name.set("Delta");
  sites().wp_site_url.set("https://d.example");
  s.save_site();
  expect_every_picker_lists({"Alpha", "Beta", "Gamma", "Delta"});
  EXPECT_EQ(s.active_site().get(), "Delta");
  const tk::Widget cw = custom_writer_picker();
  // Stops here if the picker was not found, since the calls below need a real widget.
  ASSERT_TRUE(cw);
  EXPECT_EQ(cw.call({"get"}), "Delta");

  // A site chosen in the Custom Writer's picker is the one the form shows.
  cw.call({"set", "Alpha"});
  // The combobox's "set" changes the text without announcing a choice, so the event is sent by
  // hand, as Tk would after a click.
  in().call({"event", "generate", cw.path(), "<<ComboboxSelected>>"});
  pump();
  EXPECT_EQ(sites().site_combo.call({"get"}), "Alpha");
  EXPECT_EQ(sites().site_name.get(), "Alpha");
  EXPECT_EQ(sites().wp_site_url.get(), "https://a.example");
  dialogs->message_answers = {"no"};
  // The question names Alpha, which shows that Delete follows the choice made on the other screen.
  // The answer "no" keeps the site.
  s.delete_site();
  ASSERT_FALSE(dialogs->messages.empty());
  EXPECT_EQ(dialogs->messages.back().message, "Delete the saved site 'Alpha'?");
}

// Deletes the active site first and then the others down to none, and ends with a restart on a
// stored choice that names no profile.
TEST_F(SitePickers, ADeletedSiteIsGoneFromEveryPickerAndTheStoredChoice) {
  start();
  settings_tab::SitesPanel& s = app->settings().sites();
  // Beta is the target; deleting it moves the target to the first site left,
  // in memory and in the file.
  dialogs->message_answers = {"yes"};
  s.delete_site();
  expect_every_picker_lists({"Alpha", "Gamma"});
  EXPECT_EQ(s.active_site().get(), "Alpha");
  EXPECT_EQ(sites().site_name.get(), "Alpha");
  // The choice has to move in the file too, or the next start would look for a site that is gone.
  EXPECT_EQ(reloaded()["active_site"], "Alpha");
  EXPECT_EQ(custom_writer_picker().call({"get"}), "Alpha");

  // The last site gone: no choice left anywhere, the form blank.
  for (const char* name : {"Alpha", "Gamma"}) {
    // The picker's text and the form are both set by hand, as "set" alone does not load the
    // profile. The answer is scripted anew for each round.
    sites().site_combo.call({"set", name});
    s.load_site_into_form(name);
    dialogs->message_answers = {"yes"};
    s.delete_site();
  }
  expect_every_picker_lists({});
  EXPECT_EQ(s.active_site().get(), "");
  EXPECT_EQ(sites().site_name.get(), "");
  // A missing key and an empty text both mean that no site is chosen, so either is accepted.
  EXPECT_EQ(reloaded().value("active_site", Json("")), "");

  // A stored choice naming no saved site (left by an older version) is no
  // choice after a restart.
  app.reset();
  // Written while no app is running, so the start below reads exactly this and no running app can
  // write over it.
  write_config({{"openai_api_key", "k"},
                {"active_site", "Gone"},
                {"sites", {{"Alpha", {{"wp_site_url", "https://a.example"}}}}}});
  start();
  EXPECT_EQ(app->settings().active_site().get(), "");
  EXPECT_EQ(custom_writer_picker().call({"get"}), "");
}

// Saving and deleting a site both change memory, file and pickers, so a failed write has to leave
// the three in agreement. Both are tried under the same limit, one after the other.
TEST_F(SiteProfiles, AWriteThatFailsLeavesMemoryFileAndPickersAsTheyWere) {
  start();
  settings_tab::SitesPanel& s = app->settings().sites();
  const std::string before_file = file_text();
  const Json before_cfg = app->cfg().snapshot();
  // As a full disk would: not one byte of a new file is written.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const rlimit none{1, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &none);
  // A failed ASSERT leaves the test early, so the old limit is put back by a destructor. It would
  // otherwise stay in force for the tests that follow in this process.
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_FSIZE, &limit); }
  } restore{old};
  s.new_site();
  sites().site_name.set("Delta");
  sites().wp_site_url.set("https://d.example");
  s.save_site();
  ASSERT_EQ(titles(), std::vector<std::string>{"Site not saved"});
  EXPECT_EQ(app->cfg().snapshot(), before_cfg);
  EXPECT_EQ(file_text(), before_file);
  // The picker must not offer Delta: it was not stored, and choosing it would find no profile.
  EXPECT_EQ(picker_values(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));

  dialogs->messages.clear();
  s.active_site().set("Alpha");
  dialogs->message_answers = {"yes"};
  s.delete_site();
  // The question comes first and the failure after the answer, so the user learns that the
  // confirmed deletion did not happen.
  ASSERT_EQ(titles(), (std::vector<std::string>{"Delete site", "Site not deleted"}));
  EXPECT_EQ(app->cfg().snapshot(), before_cfg);
  EXPECT_EQ(file_text(), before_file);
  EXPECT_EQ(picker_values(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  // The target moves to another site only when the deletion has been written. Here Alpha is still
  // there and still chosen.
  EXPECT_EQ(s.active_site().get(), "Alpha");
}

// --- connection test and categories ------------------------------------------------

class SiteConnection : public SiteProfiles {
 protected:
  void SetUp() override {
    SiteProfiles::SetUp();
    if (IsSkipped()) return;
    server = std::make_unique<testkit::FakeServer>();
  }
  void TearDown() override {
    // The base is taken down first and the server last, so the server outlives what the base's
    // TearDown() ends.
    SiteProfiles::TearDown();
    server.reset();
  }
  // Starts from a blank form and gives no site name: testing a connection and loading categories
  // work on what is typed, without a saved profile. Because New site clears the fields, a test
  // sets further ones after this call.
  void fill_form(const std::string& password = "pw") {
    app->settings().sites().new_site();
    sites().wp_site_url.set(server->base_url());
    sites().wp_username.set("admin");
    sites().wp_app_password.set(password);
  }
  std::vector<std::string> category_values() {
    return in().split_list(sites().combo_wp_category.cget("-values"));
  }
  // Used as the condition of pump_until(), because the dialogs for answers from a site come later,
  // once the reply is in.
  size_t dialog_count() { return dialogs->messages.size(); }
  std::unique_ptr<testkit::FakeServer> server;
};

TEST_F(SiteConnection, ATestThatWorksLoadsTheCategoriesAndKeepsTheSavedId) {
  server->on("GET", "/wp-json/wp/v2/users/me", {testkit::Reply::json({{"id", 1}})});
  // The reply is not in alphabetical order and has a character reference in one name. The expected
  // menu below is sorted by name, with "&amp;" shown as "&" and "(none)" put first.
  server->on("GET", "/wp-json/wp/v2/categories",
             {testkit::Reply::json(Json::array({{{"id", 7}, {"name", "News"}, {"count", 1}},
                                                {{"id", 12}, {"name", "Tips"}, {"count", 30}},
                                                {{"id", 3}, {"name", "Home &amp; Garden"}, {"count", 2}}}))});
  start();
  fill_form();
  // An id without a known name, as a loaded profile has it. Once the list arrives it has to select
  // "Tips" and not be cleared.
  sites().wp_category_id.set("12");
  app->settings().sites().test_wp();
  // The request runs in the background, so the test keeps handling Tk events until the dialog
  // appears.
  pump_until([&] { return dialog_count() == 1; });
  EXPECT_EQ(titles(), std::vector<std::string>{"Success"});
  // The success dialog does not wait for the categories: they are requested after the test has
  // passed, and the field says so meanwhile.
  EXPECT_EQ(sites().wp_category_display.get(), "Loading\u2026");
  // Four entries are the three categories and "(none)".
  pump_until([&] { return category_values().size() == 4; });
  // Names are shown as the site's readers see them, character references decoded.
  EXPECT_EQ(category_values(),
            (std::vector<std::string>{"(none)", "Home & Garden (id 3, 2 posts)",
                                      "News (id 7, 1 posts)", "Tips (id 12, 30 posts)"}));
  EXPECT_EQ(sites().wp_category_display.get(), "Tips (id 12, 30 posts)");
  // Checks the kind of login and not the encoded text: user name and application password go out
  // as HTTP Basic.
  EXPECT_EQ(
      server->requests("/wp-json/wp/v2/users/me").at(0).header("Authorization").rfind("Basic ", 0),
      0u);

  // Choosing a label sets the id; "(none)" clears it.
  sites().wp_category_display.set("News (id 7, 1 posts)");
  // The label is only for display. The id that gets saved is set by the handler of this event, so
  // changing the text alone would leave the old id.
  in().call({"event", "generate", sites().combo_wp_category.path(), "<<ComboboxSelected>>"});
  pump();
  EXPECT_EQ(sites().wp_category_id.get(), "7");
  sites().wp_category_display.set("(none)");
  in().call({"event", "generate", sites().combo_wp_category.path(), "<<ComboboxSelected>>"});
  pump();
  EXPECT_EQ(sites().wp_category_id.get(), "");
}

TEST_F(SiteConnection, AWrongPasswordIsReportedAndLoadsNothing) {
  server->on("GET", "/wp-json/wp/v2/users/me",
             {testkit::Reply::json({{"code", "rest_not_logged_in"}}, 401)});
  start();
  fill_form("wrong");
  app->settings().sites().test_wp();
  pump_until([&] { return dialog_count() == 1; });
  EXPECT_EQ(titles(), std::vector<std::string>{"Connection failed"});
  // The status stays in the message, as it helps to find the cause, while the body of the reply is
  // kept out.
  EXPECT_NE(dialogs->messages[0].message.find("401"), std::string::npos)
      << dialogs->messages[0].message;
  // One plain sentence, not WordPress's JSON answer.
  EXPECT_EQ(dialogs->messages[0].message.rfind(
                "WordPress refused the user name or application password", 0),
            0u)
      << dialogs->messages[0].message;
  EXPECT_EQ(dialogs->messages[0].message.find("rest_not_logged_in"), std::string::npos);
  // A login that failed must not be followed by a second request, which would bring a second
  // error.
  EXPECT_EQ(server->count("/wp-json/wp/v2/categories"), 0u);
}

// A site that takes its time: the button shows the test is running and takes
// no second press until the answer is in, even when the form has moved on.
TEST_F(SiteConnection, TheTestButtonSaysTestingAndWaitsForTheAnswer) {
  for (const bool move_on : {false, true}) {
    SCOPED_TRACE(move_on ? "New site meanwhile" : "same form");
    // The handler on the server waits for this promise, which holds the answer back until the test
    // has looked at the button. The shared future is copied into the handler, so it can wait on
    // its own copy.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    server = std::make_unique<testkit::FakeServer>();
    server->on("GET", "/wp-json/wp/v2/users/me", [gate](const testkit::RecordedRequest&) {
      gate.wait();
      return testkit::Reply::json({{"code", "rest_not_logged_in"}}, 401);
    });
    app.reset();
    dialogs->messages.clear();
    start();
    fill_form();
    const tk::Widget button = sites().btn_test_wp;
    ASSERT_EQ(button.cget("-text"), "Test WordPress Connection");
    button.call({"invoke"});
    // Waits until the request has reached the server. From then on the test is surely under way,
    // and the answer cannot arrive before the release below.
    pump_until([&] { return server->count("/wp-json/wp/v2/users/me") == 1; });
    pump();
    EXPECT_EQ(button.cget("-state"), "disabled");
    EXPECT_EQ(button.cget("-text"), "Testing\u2026");
    button.call({"invoke"});  // a disabled button does nothing
    // In the second round the form is blanked while the answer is still out. The button has to
    // recover all the same, or it would stay disabled for good.
    if (move_on) app->settings().sites().new_site();
    release.set_value();
    pump_until([&] { return button.cget("-state") == "normal"; });
    EXPECT_EQ(button.cget("-text"), "Test WordPress Connection");
    pump();
    // One request although the button was invoked twice.
    EXPECT_EQ(server->count("/wp-json/wp/v2/users/me"), 1u);
    // An answer about details that are no longer in the form is dropped without a dialog, since it
    // would seem to be about the new site.
    EXPECT_EQ(dialog_count(), move_on ? 0u : 1u);
    // Ends this round's server while the promise its handler waited on still exists.
    server.reset();
  }
}

TEST_F(SiteConnection, TheWindowAnswersWhileALoadWaits) {
  // Holds the reply back until set_value(), so the state in between can be looked at without
  // relying on timing.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  server->on("GET", "/wp-json/wp/v2/categories", [gate](const testkit::RecordedRequest&) {
    gate.wait();
    return testkit::Reply::json(Json::array({{{"id", 3}, {"name", "Late"}, {"count", 0}}}));
  });
  start();
  fill_form();
  app->settings().sites().load_wp_categories();
  pump_until([&] { return server->count("/wp-json/wp/v2/categories") == 1; });
  // The Tk thread is free while the worker waits for the site.
  bool ran = false;
  // A callback that runs while the reply is still held back proves that the event loop is turning.
  // If the load blocked this thread, the wait below would not end in success.
  in().after(0, [&] { ran = true; });
  pump_until([&] { return ran; });
  EXPECT_EQ(sites().wp_category_display.get(), "Loading\u2026");
  release.set_value();
  pump_until([&] { return category_values().size() == 2; });
  // The form has no category id, so the arrival of the list selects "(none)" and replaces the
  // loading text.
  EXPECT_EQ(sites().wp_category_display.get(), "(none)");
  EXPECT_TRUE(dialogs->messages.empty());
}

// Two failures, one before a request and one after it. In both the field must not stay at
// "Loading…", and the second must keep the id 5, or a later save would lose the category because
// of a passing error.
TEST_F(SiteConnection, MissingDetailsAndAFailedLoadKeepTheIdAndTheList) {
  server->on("GET", "/wp-json/wp/v2/categories",
             {testkit::Reply::json({{"code", "rest_forbidden"}}, 403)});
  start();
  fill_form("");
  app->settings().sites().load_wp_categories();
  // Checked without waiting: missing details are noticed at once and no request is made.
  EXPECT_EQ(titles(), std::vector<std::string>{"Missing details"});
  EXPECT_EQ(sites().wp_category_display.get(), "(none)");
  sites().wp_app_password.set("pw");
  sites().wp_category_id.set("5");
  app->settings().sites().load_wp_categories();
  // The first dialog was not cleared, so the second brings the count to two.
  pump_until([&] { return dialog_count() == 2; });
  EXPECT_EQ(titles()[1], "Couldn't load categories");
  EXPECT_EQ(sites().wp_category_display.get(), "(none)");
  EXPECT_EQ(sites().wp_category_id.get(), "5");
}

// The fake server is given two replies for the same address, a list and then a refusal, so the
// second fetch shows what a failure does to a menu that was already replaced.
TEST_F(SiteConnection, FetchMyModelsReplacesTheMenuOrWarns) {
  server->on(
      "GET", "/v1/models",
      {testkit::Reply::json(
           {{"data", {{{"id", "gpt-4o"}}, {{"id", "gpt-5.4"}}, {{"id", "text-embedding-3"}}}}}),
       testkit::Reply::json({{"error", "bad key"}}, 401)});
  start();
  // Set before the first fetch, so that the request goes to the fake server.
  app->settings().model_fetch_options.base_url = server->base_url();
  models().openai_key.set(" gw-key ");
  models().openai_model.set("o3");
  app->settings().models().fetch_openai_models();
  pump_until([&] { return dialog_count() == 1; });
  EXPECT_EQ(titles(), std::vector<std::string>{"Models updated"});
  EXPECT_EQ(dialogs->messages[0].message, "Found 2 chat models available to this key.");
  // The embedding model is filtered out, which leaves the two models the message counts, followed
  // by four Gemini entries the reply did not contain. Those stay because the reply speaks for one
  // provider only.
  EXPECT_EQ(in().split_list(models().cmb_model.cget("-values")),
            (std::vector<std::string>{"gpt-5.4", "gpt-4o", "gemini-3-flash-preview",
                                      "gemini-3.1-flash-lite", "gemini-2.5-flash",
                                      "gemini-flash-latest"}));
  // The chosen model is kept though the new list lacks it, so fetching does not change what the
  // next run uses.
  EXPECT_EQ(models().openai_model.get(), "o3");
  EXPECT_EQ(server->requests("/v1/models").at(0).header("Authorization"), "Bearer gw-key");

  app->settings().models().fetch_openai_models();
  pump_until([&] { return dialog_count() == 2; });
  EXPECT_EQ(titles()[1], "Could not fetch models");
  EXPECT_EQ(dialogs->messages[1].message,
            "OpenAI rejected the API key (401). Check it in Settings.");
  // Still the six entries of the first fetch. A refused key must not empty the menu.
  EXPECT_EQ(in().split_list(models().cmb_model.cget("-values")).size(), 6u);
}

TEST_F(SettingsScreen, TheQuotaCheckShowsTodaysCountForTheChosenModel) {
  start();
  // The model is given with a description, as a menu entry may have it. The label below shows the
  // bare id, so the text after " -- " was cut before counting.
  models().openai_model.set("gemini-3-flash-preview -- hint");
  app->settings().models().check_gemini_quota();
  pump_until([&] { return !models().quota_lbl.cget("-text").empty(); });
  const std::string text = models().quota_lbl.cget("-text");
  // No request has been made today, hence the 0. The size of the cap is not spelled out, so the
  // test does not depend on it.
  EXPECT_EQ(text.rfind("0/", 0), 0u) << text;
  EXPECT_NE(text.find(" used today \u00b7 "), std::string::npos) << text;
  EXPECT_NE(text.find(" left (gemini-3-flash-preview)"), std::string::npos) << text;
  // The folder exists once the check has run, though the test did not create it.
  EXPECT_TRUE(fs::is_directory(config_manager::config_dir() / "custom_writer"));
  EXPECT_TRUE(dialogs->messages.empty());
}

// Only Gemini models have the daily cap: a count for any other model would
// say it has one.
TEST_F(SettingsScreen, TheQuotaCheckSaysTheQuotaIsForGeminiModelsOnly) {
  start();
  for (const char* model : {"gpt-4o-mini", "claude-sonnet-4-5", "cf-free/llama"}) {
    SCOPED_TRACE(model);
    // Emptied in each round, so the text of the round before cannot pass for the new one.
    models().quota_lbl.configure({{"-text", ""}});
    models().openai_model.set(model);
    app->settings().models().check_gemini_quota();
    // A single pump() is enough, unlike in the test above, which waits for its answer.
    pump();
    const std::string text = models().quota_lbl.cget("-text");
    EXPECT_EQ(text, "The daily quota applies to Gemini models only (" + std::string(model) +
                        " is not one).");
    EXPECT_EQ(text.find("used today"), std::string::npos);
  }
  // A section header picked in the menu names no model, Gemini or other.
  for (const char* header :
       {"\u2500\u2500 Gemini \u2500\u2500", " \u2500\u2500 OpenAI \u2500\u2500 "}) {
    // The second header has blanks around it and must still be recognised, so the text is trimmed
    // before it is compared with the header mark. The answer is the same even for the Gemini
    // header, whose text contains the provider's name.
    SCOPED_TRACE(header);
    models().quota_lbl.configure({{"-text", ""}});
    models().openai_model.set(header);
    app->settings().models().check_gemini_quota();
    pump();
    EXPECT_EQ(models().quota_lbl.cget("-text"),
              "That's a section header, not a model -- pick an actual model from the list (e.g. "
              "one just above or below it).");
  }
  EXPECT_TRUE(dialogs->messages.empty());
}

}  // namespace
