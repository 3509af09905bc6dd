// The Settings screen's AI images panel: its fields filled from the settings
// file, what "Save all settings" makes of them, the extra Worker rows, the
// Worker values the set-up script writes meanwhile and the research settings
// the Varnisk screen reads (the Worker set-up launcher's tests are in
// test_settings_worker_setup.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "fake_server.h"
#include "images/flow_bridge_server.h"
#include "lists/openai_client.h"
#include "research/serp_client.h"
#include "runs/list_research.h"
#include "runs/worker_setup.h"
#include "support/config_manager.h"
#include "support/json_io.h"
#include "support/platform.h"
#include "support/secret_store.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/list_app.h"
#include "ui/list_tab.h"
#include "settings_images_fixture.h"
#include "ui/settings_tab.h"
#include "varnisk_app_fixture.h"

namespace {
namespace fs = std::filesystem;
using list_app::VarniskApp;
using settings_tab::SettingsTab;
using ::testing::HasSubstr;
using settings_images_test::ImagesPanel;

// No settings are written before start(), so the values below are what the form shows when the
// keys are missing from the file. A changed default has to be changed here as well.
TEST_F(ImagesPanel, AFreshFileShowsTheDefaultsAndThePanelStartsClosed) {
  start();
  const auto& f = images();
  EXPECT_FALSE(f.generate_ai_images.get());
  EXPECT_TRUE(f.ai_written_prompts.get());
  EXPECT_EQ(f.image_prompt_engine_display.get(), "Same as writing model (default)");
  EXPECT_EQ(f.image_prompt_gemini_model.get(), "gemini-3-flash-preview");
  EXPECT_EQ(f.image_prompt_openai_model.get(), "gpt-4o-mini");
  EXPECT_FALSE(f.overlay_hero_title.get());
  EXPECT_FALSE(f.overlay_facet_item.get());
  EXPECT_FALSE(f.watermark_domain.get());
  EXPECT_EQ(f.watermark_text.get(), "");
  EXPECT_EQ(f.image_provider_display.get(), "Cloudflare Workers AI");
  // Port, steps and image count are text variables, hence the quoted digits, while the WebP
  // quality further down is compared as a number. An entry can therefore hold text that is no
  // number until the save converts or refuses it.
  EXPECT_EQ(f.flow_bridge_port.get(), "8765");
  EXPECT_EQ(f.image_model.get(), "flux-1-schnell");
  EXPECT_EQ(f.openai_image_model.get(), "gpt-image-2");
  EXPECT_EQ(f.openai_image_quality.get(), "medium");
  EXPECT_EQ(f.image_steps.get(), "0");
  EXPECT_EQ(f.image_size.get(), "balanced");
  EXPECT_TRUE(f.webp_enabled.get());
  EXPECT_EQ(f.webp_quality.get(), 82);
  // The label beside the quality control has to agree with the variable straight after the build,
  // before anyone has moved the control.
  EXPECT_EQ(f.webp_q_val.cget("-text"), "82");
  EXPECT_EQ(f.image_count.get(), "0");
  EXPECT_EQ(worker().cf_worker_url.get(), "");
  EXPECT_EQ(worker().cf_worker_secret.get(), "");
  EXPECT_EQ(worker().image_style_hint.get(), "");
  // The main Worker takes the first of the ten slots, so with no extra rows the label already
  // reads 1/10.
  EXPECT_EQ(worker().cf_worker_count_label.cget("-text"), "1/10 worker slots used");
  EXPECT_EQ(worker().cf_add_worker_btn.cget("-state"), "normal");
  // The menus and their entries.
  EXPECT_EQ(values(bound_to(f.image_prompt_engine_display)),
            (std::vector<std::string>{"Same as writing model (default)", "Gemini (cheap/free)",
                                      "OpenAI", "Plain \u2014 no AI, free"}));
  const auto openai = values(bound_to(f.image_prompt_openai_model));
  // The size is asserted before front() and back() are read. Together the three checks catch an
  // entry added or dropped in the middle as well as a change at either end.
  ASSERT_EQ(openai.size(), 17u);
  EXPECT_EQ(openai.front(), "gpt-5.6-sol -- flagship, best reasoning + coding, highest cost");
  EXPECT_EQ(openai.back(), "gpt-4o-mini");
  EXPECT_EQ(bound_to(f.image_prompt_openai_model).cget("-state"), "normal");  // typed ids too
  EXPECT_EQ(
      values(bound_to(f.image_model)),
      (std::vector<std::string>{"flux-1-schnell", "sdxl-base", "lucid-origin", "phoenix-1.0"}));
  // A readonly combobox takes a choice from its list but no typing, unlike the prompt model above,
  // whose "normal" state lets the user type an id.
  EXPECT_EQ(bound_to(f.image_model).cget("-state"), "readonly");
  EXPECT_EQ(values(bound_to(f.openai_image_quality)),
            (std::vector<std::string>{"low", "medium", "high"}));
  EXPECT_EQ(values(bound_to(f.image_size)),
            (std::vector<std::string>{"saver", "balanced", "quality"}));
  // Every key and secret entry masks its characters.
  EXPECT_EQ(bound_to(worker().cf_worker_secret).cget("-show"), "*");
  // Closed at first: the body is not shown under the header.
  const std::string body = bound_to(f.generate_ai_images).winfo("parent");
  // Tk answers an empty string for a widget that no geometry manager has placed. The check box's
  // parent is the panel's body, so the body exists with its fields filled but takes no room on the
  // screen.
  EXPECT_EQ(in().call({"winfo", "manager", body}), "");
  EXPECT_TRUE(dialogs->messages.empty());
  EXPECT_TRUE(errors.empty());
}

// Engine and provider are stored as codes and shown as labels, so a code without a label falls
// back to the default label, and the save then writes that label's code. The image model has no
// such translation, which is why its unknown value comes through the save unchanged.
TEST_F(ImagesPanel, ValuesWithoutAMenuEntryShowTheDefaultLabelAndSaveTheDefault) {
  // The stored types matter too: the text "yes" fills the check box as on and is saved back as the
  // boolean true, and the empty model names are replaced by their defaults.
  write_config({{"image_prompt_engine", "claude"},
                {"image_provider", "omniroute"},
                {"image_prompt_gemini_model", ""},
                {"image_prompt_openai_model", ""},
                {"image_model", "my-own-model"},
                {"generate_ai_images", "yes"},
                {"image_webp_quality", 64},
                {"image_count", 4}});
  start();
  const auto& f = images();
  EXPECT_EQ(f.image_prompt_engine_display.get(), "Same as writing model (default)");
  EXPECT_EQ(f.image_provider_display.get(), "Cloudflare Workers AI");
  // The variable behind the menu still holds the stored code while the menu shows the default
  // label. The save goes by the label, so the file ends up with "cloudflare" and not "omniroute".
  EXPECT_EQ(f.image_provider.get(), "omniroute");
  EXPECT_EQ(f.image_prompt_gemini_model.get(), "gemini-3-flash-preview");
  EXPECT_EQ(f.image_prompt_openai_model.get(), "gpt-4o-mini");
  EXPECT_EQ(f.image_model.get(), "my-own-model");  // shown as stored until another is picked
  EXPECT_TRUE(f.generate_ai_images.get());
  EXPECT_EQ(f.webp_q_val.cget("-text"), "64");
  EXPECT_EQ(f.image_count.get(), "4");
  press_save();
  EXPECT_EQ(titles(), std::vector<std::string>{"Saved"});
  const Json disk = reloaded();
  EXPECT_EQ(disk["image_prompt_engine"], "same_as_writer");
  EXPECT_EQ(disk["image_provider"], "cloudflare");
  EXPECT_EQ(disk["image_model"], "my-own-model");
  EXPECT_EQ(disk["image_prompt_gemini_model"], "gemini-3-flash-preview");
  EXPECT_EQ(disk["generate_ai_images"], true);
  EXPECT_EQ(disk["image_webp_quality"], 64);
  EXPECT_EQ(disk["image_count"], 4);
}

// One form serves all the rows: each types a text, saves, and compares both the running settings
// and the file. Values typed by earlier rows stay in the form, so a row added here must leave
// something that can be saved, or the rows after it fail too.
TEST_F(ImagesPanel, SaveConvertsEachImageFieldAsItsRuleSays) {
  start();
  const auto& f = images();
  struct Case {
    // Points at a variable inside the form, which lives as long as the app. The common base type
    // lets text, number and check box variables share one table, with set_text() putting in the
    // raw text as typed.
    const tk::Var* var;
    std::string typed;
    const char* key;
    Json want;
  };
  // The count is held to 0 to 10, so "12" gives 10 and "-1" gives 0, and "2.5" gives 0 rather than
  // 2. WebP quality instead drops the fraction (82.6 gives 82) and is held to 50 to 100. Steps are
  // not held to the count's limit: 40 stays 40.
  const std::vector<Case> cases = {
      {&f.image_count, "12", "image_count", 10},
      {&f.image_count, " 3 ", "image_count", 3},
      {&f.image_count, "-1", "image_count", 0},
      {&f.image_count, "2.5", "image_count", 0},
      {&f.image_count, "", "image_count", 0},
      {&f.image_steps, "40", "image_steps", 40},
      {&f.image_steps, "a", "image_steps", 0},
      {&f.flow_bridge_port, " 9001 ", "flow_bridge_port", 9001},
      {&f.flow_bridge_port, "", "flow_bridge_port", 8765},
      {&f.webp_quality, "82.6", "image_webp_quality", 82},
      {&f.webp_quality, "130", "image_webp_quality", 100},
      {&f.webp_quality, "20", "image_webp_quality", 50},
      {&f.openai_image_quality, "ultra", "openai_image_quality", "medium"},
      {&f.openai_image_quality, " high ", "openai_image_quality", "high"},
      {&f.image_prompt_openai_model, "gpt-5.4-mini -- good quality, cheaper than 5.4",
       "image_prompt_openai_model", "gpt-5.4-mini -- good quality, cheaper than 5.4"},
      {&f.image_prompt_gemini_model, "  my-gemini  ", "image_prompt_gemini_model", "my-gemini"},
      {&f.image_prompt_gemini_model, "   ", "image_prompt_gemini_model", "gemini-3-flash-preview"},
      {&f.image_model, " ", "image_model", "flux-1-schnell"},
      {&f.image_size, "", "image_size", "balanced"},
      {&f.openai_image_model, "", "openai_image_model", "gpt-image-2"},
      {&f.image_prompt_engine_display, "Plain \u2014 no AI, free", "image_prompt_engine", "plain"},
      {&f.image_prompt_engine_display, "Gemini (cheap/free)", "image_prompt_engine", "gemini"},
      {&f.image_provider_display, "Google Flow (Browser Extension)", "image_provider", "flow"},
      {&f.image_provider_display, "OpenAI (GPT Image)", "image_provider", "openai"},
      {&f.watermark_text, " blog.example ", "watermark_text", "blog.example"},
      {&worker().image_style_hint, " warm light ", "image_style_hint", "warm light"},
      {&worker().cf_worker_url, " https://w.example.workers.dev ", "cf_worker_url",
       "https://w.example.workers.dev"},
      {&f.overlay_facet_item, "1", "overlay_facet_item", true},
      {&f.watermark_domain, "1", "watermark_domain", true},
      {&f.webp_enabled, "0", "image_webp_enabled", false},
  };
  for (const Case& c : cases) {
    c.var->set_text(c.typed);
    // Cleared before each save, so that titles() holds just the dialogs of this row.
    dialogs->messages.clear();
    press_save();
    EXPECT_EQ(titles(), std::vector<std::string>{"Saved"}) << c.key << " '" << c.typed << "'";
    EXPECT_EQ(app->cfg().get(c.key), c.want) << c.key << " '" << c.typed << "'";
    // The null default turns a key missing from the file into a failed comparison that names the
    // row, instead of an exception that ends the test.
    EXPECT_EQ(file_json().value(c.key, Json()), c.want) << c.key << " '" << c.typed << "'";
  }
  // The port just written is the one the bridge is asked to serve.
  f.flow_bridge_port.set("9301");
  press_save();
  // The saves in the loop have left their own ports in the list, so the last entry is the one to
  // look at.
  EXPECT_EQ(bridge_ports.back(), 9301);
}

// Port 80 is a whole number in the accepted range, so the field check lets it through and the
// failure comes from starting the bridge. By then the file is written, which is why the dialog is
// a warning about the bridge and the new port stays stored.
TEST_F(ImagesPanel, APortTheBridgeCannotServeIsAWarningAfterTheFileIsWritten) {
  start();
  images().flow_bridge_port.set("80");
  // Set after start(), so the save is what meets the failing bridge.
  bridge_error = "Couldn't start the Flow bridge on port 80: permission denied";
  press_save();
  EXPECT_EQ(titles(), std::vector<std::string>{"Flow bridge"});
  EXPECT_EQ(file_json()["flow_bridge_port"], 80);
  EXPECT_EQ(bridge_ports, std::vector<int>{80});
}

// A typed port that no bridge can listen on is refused like any field that
// cannot be saved: the dialog says what the field takes, and nothing is
// written, so the file never holds a port the bridge and the Flow images
// would read differently.
TEST_F(ImagesPanel, ABridgePortThatIsNoPortIsRefusedAndNothingIsWritten) {
  write_config({{"openai_api_key", "k"}, {"flow_bridge_port", 9001}});
  start();
  const Json before = app->cfg().snapshot();
  // The texts cover both sides of the range (65536 is the first number above it), letters, a
  // fraction, and a number too long for an integer type. A blank is left out because it is
  // accepted and means 8765.
  for (const char* typed :
       {"0", "-1", "70000", "65536", "abc", "80.5", "99999999999999999999999"}) {
    SCOPED_TRACE(typed);
    dialogs->messages.clear();
    bridge_ports.clear();
    // A valid change made along with the bad port. The snapshot comparison below would show it if
    // the save had stored the good fields and skipped only the bad one.
    models().gemini_key.set("g2");
    images().flow_bridge_port.set(typed);
    press_save();
    ASSERT_EQ(titles(), std::vector<std::string>{"Invalid setting"});
    EXPECT_EQ(dialogs->messages[0].message,
              std::string("Flow bridge port must be a whole number from 1 to 65535 (blank for "
                          "8765); it reads '") +
                  typed + "'. Nothing was saved.");
    EXPECT_EQ(app->cfg().snapshot(), before);
    EXPECT_EQ(file_json()["flow_bridge_port"], 9001);
    // The bridge must not be asked for a port when the save was refused.
    EXPECT_TRUE(bridge_ports.empty());
  }
}

TEST_F(ImagesPanel, AWebpQualityThatIsNoNumberStopsTheSaveBeforeAnythingIsWritten) {
  write_config({{"openai_api_key", "k"}, {"image_count", 2}});
  start();
  const Json before = app->cfg().snapshot();
  // The count is valid and differs from the stored 2. Seeing 2 in the file afterwards shows that
  // the fields are checked before the first one is written.
  images().image_count.set("7");
  images().webp_quality.set_text("lots");
  press_save();
  EXPECT_EQ(titles(), std::vector<std::string>{"Invalid setting"});
  EXPECT_THAT(dialogs->messages[0].message, HasSubstr("WebP quality"));
  EXPECT_EQ(app->cfg().snapshot(), before);
  EXPECT_EQ(file_json()["image_count"], 2);
}

// --- the extra Worker rows ------------------------------------------------------

TEST_F(ImagesPanel, SavedWorkerRowsAreShownNumberedFromTwo) {
  write_config({{"cf_workers_extra",
                 Json::array({{{"label", "team"}, {"url", "https://a.dev"}, {"secret", "s1"}},
                              {{"url", "https://b.dev"}, {"secret", "s2"}}})}});
  settings_tab::WorkerPanel& s = start().worker();
  // The number of extra rows leaves out the main Worker. Row 0 is therefore "Worker 2", and two
  // rows make three used slots.
  ASSERT_EQ(s.cf_extra_rows().size(), 2u);
  EXPECT_EQ(s.cf_extra_rows()[0]->index_label.cget("-text"), "Worker 2:");
  EXPECT_EQ(s.cf_extra_rows()[0]->label_var.get(), "team");
  EXPECT_EQ(s.cf_extra_rows()[1]->index_label.cget("-text"), "Worker 3:");
  EXPECT_EQ(s.cf_extra_rows()[1]->label_var.get(), "");  // no label key: an empty entry
  EXPECT_EQ(s.cf_extra_rows()[1]->url_var.get(), "https://b.dev");
  EXPECT_EQ(worker().cf_worker_count_label.cget("-text"), "3/10 worker slots used");
}

TEST_F(ImagesPanel, RowsAreAddedUpToTheLimitRemovedRenumberedAndSaved) {
  write_config({{"openai_api_key", "k"}});
  settings_tab::WorkerPanel& s = start().worker();
  const auto& f = worker();
  // Nine presses plus the main Worker make ten, the limit, and the last press is the one that
  // disables the button.
  for (int i = 0; i < 9; ++i) f.cf_add_worker_btn.call({"invoke"});
  pump();
  EXPECT_EQ(s.cf_extra_rows().size(), 9u);
  EXPECT_EQ(f.cf_worker_count_label.cget("-text"), "10/10 worker slots used");
  EXPECT_EQ(f.cf_add_worker_btn.cget("-state"), "disabled");
  EXPECT_EQ(s.cf_extra_rows().back()->index_label.cget("-text"), "Worker 10:");
  // A caller that ignores the disabled button is refused with a dialog.
  s.add_cf_worker_row("x", "https://x.dev", "sx");
  EXPECT_EQ(titles(), std::vector<std::string>{"Limit reached"});
  EXPECT_EQ(dialogs->messages[0].message,
            "Torvane supports up to 10 Cloudflare Workers total (this one plus 9 more). Remove "
            "one below to add a different one.");
  EXPECT_EQ(s.cf_extra_rows().size(), 9u);

  // Removing any row enables the button again.
  const tk::Widget gone = s.cf_extra_rows()[4]->frame;
  s.cf_extra_rows()[4]->remove_btn.call({"invoke"});
  pump();
  EXPECT_FALSE(gone.exists());
  EXPECT_EQ(f.cf_worker_count_label.cget("-text"), "9/10 worker slots used");
  EXPECT_EQ(f.cf_add_worker_btn.cget("-state"), "normal");
  while (s.cf_extra_rows().size() > 3) s.remove_cf_worker_row(s.cf_extra_rows().back());

  // Three rows (Worker 2, 3, 4): removing Worker 3 renumbers the one below.
  const auto rows = s.cf_extra_rows();
  const std::vector<std::vector<std::string>> fill = {{"", "https://two.dev", "s2"},
                                                      {"three", "https://three.dev", "s3"},
                                                      {"four", " https://four.dev ", " s4 "}};
  for (size_t i = 0; i < 3; ++i) {
    rows[i]->label_var.set(fill[i][0]);
    rows[i]->url_var.set(fill[i][1]);
    rows[i]->secret_var.set(fill[i][2]);
  }
  rows[1]->remove_btn.call({"invoke"});
  pump();
  ASSERT_EQ(s.cf_extra_rows().size(), 2u);
  EXPECT_EQ(s.cf_extra_rows()[1], rows[2]);
  EXPECT_EQ(s.cf_extra_rows()[1]->index_label.cget("-text"), "Worker 3:");
  EXPECT_EQ(s.cf_extra_rows()[1]->label_var.get(), "four");
  // Adding, filling and removing rows changes the screen alone. The settings hold the empty list
  // until the save.
  EXPECT_EQ(app->cfg().get("cf_workers_extra"), Json::array());  // nothing saved yet

  // The save keeps rows with an address and a secret, in screen order.
  s.add_cf_worker_row("no secret", "https://n.dev", "");
  s.add_cf_worker_row("blanks", "   ", "   ");
  s.add_cf_worker_row("", "https://last.dev", "s9");
  dialogs->messages.clear();
  press_save();
  EXPECT_EQ(titles(), std::vector<std::string>{"Saved"});
  const Json want = Json::array({{{"label", ""}, {"url", "https://two.dev"}, {"secret", "s2"}},
                                 {{"label", "four"}, {"url", "https://four.dev"}, {"secret", "s4"}},
                                 {{"label", ""}, {"url", "https://last.dev"}, {"secret", "s9"}}});
  EXPECT_EQ(app->cfg().get("cf_workers_extra"), want);
  EXPECT_EQ(reloaded()["cf_workers_extra"], want);
  // The extra secrets are not in the file in the clear.
  std::ifstream file(config_manager::config_path());
  std::stringstream text;
  text << file.rdbuf();
  // The quotes are part of the search, so it looks for a whole JSON string and is not misled by
  // the same two characters inside a longer value.
  EXPECT_EQ(text.str().find("\"s4\""), std::string::npos);
}

// --- values the set-up script writes while the program runs ------------------------

// Writes the Worker's address and secret into the file as the set-up script
// does: in the clear, every other key kept.
void script_writes(const std::string& url, const std::string& secret) {
  std::ifstream in(config_manager::config_path());
  Json j = Json::parse(in);
  j["cf_worker_url"] = url;
  j["cf_worker_secret"] = secret;
  // The whole file has been parsed by now, so opening the same path for writing, which empties it,
  // loses nothing. The temporary stream closes at the end of the statement, so the text is on file
  // when the function returns.
  std::ofstream(config_manager::config_path()) << j.dump(2);
}

// For the address and the secret a save weighs three values: the one loaded, the one in the field
// and the one now in the file. A field that still shows the loaded value gives way to the file,
// and an edited field wins. Without this, saving an unrelated field would put the old Worker back.
TEST_F(ImagesPanel, ASaveKeepsWhatTheScriptWroteWhereTheFieldsStillShowTheLoadedValues) {
  write_config({{"openai_api_key", "k"},
                {"cf_worker_url", "https://old.workers.dev"},
                {"cf_worker_secret", "old-secret"}});
  start();
  script_writes("https://new.workers.dev", "new-secret");
  images().image_count.set("3");
  press_save();
  EXPECT_EQ(titles(), std::vector<std::string>{"Saved"});
  // The fields take over the script's values as well, so the screen agrees with what was stored
  // and the next save compares against the new values.
  EXPECT_EQ(worker().cf_worker_url.get(), "https://new.workers.dev");
  EXPECT_EQ(worker().cf_worker_secret.get(), "new-secret");
  EXPECT_EQ(app->cfg().get("cf_worker_secret"), "new-secret");
  Json disk = reloaded();
  EXPECT_EQ(disk["cf_worker_url"], "https://new.workers.dev");
  EXPECT_EQ(disk["cf_worker_secret"], "new-secret");
  EXPECT_EQ(disk["image_count"], 3);
  EXPECT_NE(file_json()["cf_worker_secret"], "new-secret");  // protected again
  EXPECT_EQ(openai_client::credentials().cf_worker_secret, "new-secret");

  // The file now holds references; a second run of the script after that
  // save is taken up as well, and a field the user edited wins over it.
  script_writes("https://third.workers.dev", "third-secret");
  // The address is edited while the secret is left alone, so one save has to decide differently
  // for the two: the typed address wins and the script's secret is taken up.
  worker().cf_worker_url.set("https://mine.workers.dev");
  dialogs->messages.clear();
  press_save();
  disk = reloaded();
  EXPECT_EQ(disk["cf_worker_url"], "https://mine.workers.dev");
  EXPECT_EQ(disk["cf_worker_secret"], "third-secret");
  EXPECT_EQ(worker().cf_worker_secret.get(), "third-secret");

  // Nothing written meanwhile: the fields' values are saved as they are.
  worker().cf_worker_secret.set("typed-secret");
  press_save();
  EXPECT_EQ(reloaded()["cf_worker_secret"], "typed-secret");
}

// The check starts from a secret in plain text both in the settings file and in a backup, and
// expects the start alone, with no save, to clear it from both while the value stays readable.
TEST_F(ImagesPanel, ASecretWrittenInTheClearIsProtectedAtTheNextStart) {
  write_config({{"openai_api_key", "k"},
                {"cf_worker_url", "https://w.workers.dev"},
                {"cf_worker_secret", "script-secret"}});
  // Copied before start(), so the backup holds the plain secret too. Protecting the main file
  // alone would leave it readable there.
  fs::copy_file(config_manager::config_path(), config_manager::backup_path("bak"));
  start();
  EXPECT_EQ(worker().cf_worker_secret.get(), "script-secret");
  EXPECT_TRUE(secret_store::is_reference(file_json()["cf_worker_secret"].get<std::string>()));
  // A backup that does not exist reads as empty text, so the loop does not depend on how many
  // backups the start has made.
  for (const char* suffix : {"bak", "bak2"}) {
    std::ifstream f(config_manager::backup_path(suffix));
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str().find("script-secret"), std::string::npos) << suffix;
  }
  EXPECT_EQ(reloaded()["cf_worker_secret"], "script-secret");
}

// --- the Worker set-up launcher -----------------------------------------------------

TEST_F(ImagesPanel, TheVarniskResearchStepReadsTheFormAsItIsNowNotConfig) {
  testkit::FakeServer serper;
  // A cache folder of its own keeps answers stored by other runs out of the test, so the request
  // counts below depend on this test alone.
  testkit::TempDir cache;
  serper.on("POST", "/search",
            {testkit::Reply::json({{"organic", Json::array({{{"title", "Dog tips"},
                                                             {"link", "https://a.example/1"},
                                                             {"snippet", "Short."}}})}})});
  start();
  list_tab::ListTab& list = app->list();
  // The step is pointed at the fake server and the temporary cache, and the sleeper returns at
  // once, so a wait between requests costs the test no time.
  list.set_services({.serp = {.serper_url = serper.base_url() + "/search",
                              .cache_dir = cache.path(),
                              .sleeper = [](double) {}}});
  // The settings are read here, on the Tk thread, as a run reads them when it
  // starts; the step then runs on a thread of its own with no help from this one.
  auto research = [&] {
    const list_research::Settings settings = list.research_settings();
    const list_research::Context ctx = list.research_context();
    std::optional<serp_client::SerpAnalysis> r;
    // The result is written by the thread and read after join(), so the two never touch it
    // together. Settings and context are taken before the thread starts, which keeps the reading
    // of Tk variables on this thread.
    std::thread t([&] { r = list_research::research(settings, "dog training", ctx); });
    t.join();
    pump();
    return r;
  };
  // Off in the form: no request.
  EXPECT_FALSE(research());
  EXPECT_EQ(serper.count("/search"), 0u);
  // Switched on and filled in, not saved: the step uses the form's values.
  const settings_tab::ResearchPanel::Form& form = app->settings().research().form();
  form.serp_enabled.set(true);
  form.serper_key.set(" live-key ");
  form.serp_num.set_text("7");
  // The settings carry the form's raw text, blanks and all, with the number still a string. The
  // step tidies them later: the request below has the key without its blanks and the integer 7.
  const list_research::Settings read = list.research_settings();
  EXPECT_TRUE(read.enabled);
  EXPECT_EQ(read.serper_key, " live-key ");
  EXPECT_EQ(read.num_results, "7");
  const auto r = research();
  ASSERT_TRUE(r);
  // One request in total, since the call made while research was switched off sent none.
  ASSERT_EQ(serper.count("/search"), 1u);
  EXPECT_EQ(serper.requests("/search")[0].header("X-API-KEY"), "live-key");
  EXPECT_EQ(serper.requests("/search")[0].json(), (Json{{"q", "dog training"}, {"num", 7}}));
  // The form was not saved, so the stored setting is still off. The request can only have come
  // from the live fields.
  EXPECT_FALSE(app->cfg().get_bool("serp_enabled", false));
  // The step's lines reach the Varnisk log.
  EXPECT_THAT(list.log_pane().call({"get", "1.0", "end-1c"}),
              HasSubstr("  SERP: searching Serper for 'dog training'..."));
}

}  // namespace
