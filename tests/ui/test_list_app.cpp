// The main window: start-up order, title and size, the landing page and the
// navigation by clicks, the section build guard, and the wrapping help labels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "images/flow_bridge_server.h"
#include "images/image_provider.h"
#include "lists/openai_client.h"
#include "support/config_manager.h"
#include "support/json_io.h"
#include "support/platform.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/list_tab.h"
#include "ui/settings_tab.h"
#include "varnisk_app_fixture.h"

namespace {
namespace fs = std::filesystem;
using list_app::VarniskApp;

// Gives the failing-builder test an exception type of its own, so the dialog text can be checked
// for the type's name as well as for the message.
struct BuildError : TorvaneError {
  using TorvaneError::TorvaneError;
};

// Each test sets up settings and hooks first, then calls start(), which builds the whole window in
// the test's interpreter. The bridge is replaced by a recorder, so no port is opened, and dialogs
// land in a list instead of on the screen.
class MainWindow : public tktest::VarniskAppTest {
 protected:
  void SetUp() override {
    VarniskAppTest::SetUp();
    // A skip in the base's SetUp only returns from that function, so it has to be asked for here
    // before anything uses the interpreter.
    if (IsSkipped()) return;
    // Stands in for the real bridge. It notes the port asked for and how many widgets the main
    // window holds at that moment, then returns the port as a successful start would. Tests that
    // want a failing bridge replace this hook before start().
    hooks.start_bridge = [this](int port) {
      bridge_ports.push_back(port);
      children_at_bridge_start = in().call_list({"winfo", "children", "."}).size();
      return port;
    };
  }
  // The constructor runs the hooks, so a test must have set them before this call. The pump
  // afterwards lets Tk lay out and map the window; sizes and wrap lengths read earlier would not
  // be the final ones.
  VarniskApp& start() {
    app = std::make_unique<VarniskApp>(in(), hooks);
    pump();
    return *app;
  }
  // Pages are shown and hidden by packing and unpacking them, so the geometry manager's name tells
  // whether a page is on show. A widget that is not managed has an empty name here.
  bool packed(const tk::Widget& w) { return w.manager() == "pack"; }
  // The landing page's three cards, in order.
  std::vector<tk::Widget> cards() {
    // Widgets are found by their position among their parent's children, so a change in the order
    // in which the landing page creates them breaks this path. The at() calls then throw instead
    // of reading past the end.
    const tk::Widget outer = app->landing_frame().children().at(0);
    const tk::Widget centre = outer.children().at(0);
    const auto parts = centre.children();  // title, tagline, card row
    return parts.at(2).children();
  }
  // Relies on the home bar being the first child of a section and the button the first child of
  // the bar; the section's title comes second.
  tk::Widget home_button(const tk::Widget& section) {
    const tk::Widget bar = section.children().at(0);
    return bar.children().at(0);
  }

  std::vector<int> bridge_ports;
  // Starts at a value other than zero, so the check for an empty window fails if the bridge hook
  // never ran.
  size_t children_at_bridge_start = 99;
};

// No settings are written first, so the port and the empty resume set seen here are the defaults.
TEST_F(MainWindow, FirstStartOpensOnTheLandingPageAtTheFixedSize) {
  VarniskApp& a = start();
  EXPECT_EQ(in().call({"wm", "title", "."}), "Torvane");
  EXPECT_EQ(root().winfo_int("width"), 1040);
  EXPECT_EQ(root().winfo_int("height"), 780);
  EXPECT_EQ(bridge_ports, std::vector<int>{8765});
  EXPECT_EQ(children_at_bridge_start, 0u);  // the bridge started before any widget
  EXPECT_TRUE(a.list().published_topics().empty());
  EXPECT_FALSE(a.list().running());
  EXPECT_FALSE(a.list().stop_requested());
  EXPECT_FALSE(a.settings().loading_site());
  EXPECT_TRUE(packed(a.landing_frame()));
  for (const auto& key : a.section_keys()) EXPECT_FALSE(packed(a.section_frame(key))) << key;
  ASSERT_EQ(a.section_keys().size(), 3u);
  EXPECT_EQ(a.section_keys()[0], "settings");
  EXPECT_EQ(a.section_keys()[1], "list");
  EXPECT_EQ(a.section_keys()[2], "custom");
  for (const auto& key : a.section_keys()) EXPECT_TRUE(a.section_body(key).exists()) << key;
  EXPECT_NE(a.custom_writer(), nullptr);
  EXPECT_EQ(&a.custom_writer()->cfg(), &a.cfg());  // the same map, not a copy
  EXPECT_TRUE(dialogs->messages.empty());
  EXPECT_TRUE(errors.empty());
}

// Tk revisits every widget after a theme or style change, at the next idle
// moment. Every style is set before the window's first widget exists and
// that moment is taken then, so the revisit finds an empty window rather
// than the three built sections; the window still opens at start.
TEST_F(MainWindow, TheThemeChangeIsHandledBeforeAnyWidgetExists) {
  // Replaces the Tcl procedure that Tk runs after a theme change with one that only notes how many
  // children the main window has. It must be in place before start(). The list does not exist
  // until the first visit, so reading it also depends on a visit having happened.
  in().call({"proc", "ttk::ThemeChanged", "",
             "lappend ::theme_visits [llength [winfo children .]]"});
  start();
  const auto visits = in().call_list({"set", "::theme_visits"});
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(visits.empty());
  for (const std::string& children : visits) EXPECT_EQ(children, "0");
  // Taking the idle moment early must not leave the window withdrawn or unmapped once the start is
  // over.
  EXPECT_EQ(in().call({"wm", "state", "."}), "normal");
  EXPECT_EQ(in().call({"winfo", "ismapped", "."}), "1");
  EXPECT_EQ(in().call({"ttk::style", "lookup", "Wrap.TCheckbutton", "-wraplength"}), "900");
}

TEST_F(MainWindow, SettingsFeedTheBridgeCredentialsAndResumeSet) {
  // The values show what the start tidies up: the key loses its surrounding blanks and becomes
  // "gem-key", and the topic listed twice counts once, so three entries give a set of two.
  write_config({{"flow_bridge_port", 9123},
                {"gemini_api_key", "  gem-key "},
                {"cf_worker_url", "https://w.example.workers.dev"},
                {"openai_max_tokens", 4000},
                {"openai_call_direct", true},
                {"list_resume", {{"published_topics", {"dog puns", "cat quotes", "dog puns"}}}}});
  // A state file left in the settings folder; the start is expected to delete it. The temporary
  // stream closes at the end of this statement, so the file is on disk before the window is built.
  std::ofstream(config_manager::config_dir() / "cf_worker_state.json") << "{}";
  VarniskApp& a = start();
  EXPECT_EQ(bridge_ports, std::vector<int>{9123});
  const auto creds = openai_client::credentials();
  EXPECT_EQ(creds.gemini_api_key, "gem-key");
  EXPECT_EQ(creds.cf_worker_url, "https://w.example.workers.dev");
  EXPECT_EQ(creds.openai_max_tokens_floor, 4000);
  EXPECT_TRUE(creds.openai_call_direct);
  EXPECT_EQ(a.list().published_topics(), (std::set<std::string>{"dog puns", "cat quotes"}));
  EXPECT_FALSE(fs::exists(config_manager::config_dir() / "cf_worker_state.json"));
}

// The port the window starts the bridge on is the port the Flow image
// back-end and the Settings field name. A stored value that is no port gives
// the default port in all three, never a back-end that says the bridge is
// not set up while it runs, nor a start that fails on a port that cannot be.
TEST_F(MainWindow, EveryReaderOfTheBridgePortNamesThePortTheBridgeStartsOn) {
  // Pairs of stored value and expected port. 65535 is the highest port and is kept, 65536 is the
  // first one too high. Text with blanks around a number is read as that number, but "80x" is
  // refused as a whole, not cut down to 80.
  const std::vector<std::pair<Json, int>> cases{
      {9123, 9123}, {65535, 65535}, {" 9001 ", 9001}, {-1, 8765},
      {0, 8765},    {70000, 8765},  {65536, 8765},    {"80x", 8765},
  };
  for (const auto& [stored, want] : cases) {
    // Flow is chosen as the provider so that credentials_configured() below answers for the
    // back-end that depends on the bridge port.
    write_config({{"flow_bridge_port", stored}, {"image_provider", "flow"}});
    bridge_ports.clear();
    // Held in a local instead of going through start(), because every case needs a window of its
    // own, built from the settings just written.
    auto a = std::make_unique<VarniskApp>(in(), hooks);
    EXPECT_EQ(bridge_ports, std::vector<int>{want}) << stored.dump();
    EXPECT_EQ(image_provider::flow_bridge_port(a->cfg()), want) << stored.dump();
    EXPECT_TRUE(image_provider::credentials_configured(a->cfg())) << stored.dump();
    EXPECT_EQ(a->settings().images().form().flow_bridge_port.get(), std::to_string(want))
        << stored.dump();
    // The order matters: the window object goes while its interpreter still exists, then the Tk
    // application is destroyed, and only then does a new interpreter replace the old one. The
    // dialogs recorder has to be attached again, since it was set on the interpreter that is gone.
    a.reset();
    in().destroy();
    interp = std::make_unique<tk::Interp>();
    interp->set_dialogs(dialogs);
  }
}

TEST_F(MainWindow, OddResumeValuesGiveAnEmptySet) {
  // The shapes are a null, an object without the list, a null list, a text where the list belongs
  // and an array where the object belongs. The text is not taken as a single topic. None of them
  // may make the start throw.
  for (const Json& resume : {Json(nullptr), Json::object(), Json{{"published_topics", nullptr}},
                             Json{{"published_topics", "dog puns"}}, Json::array({"x"})}) {
    write_config({{"list_resume", resume}});
    auto a = std::make_unique<VarniskApp>(in(), hooks);
    EXPECT_TRUE(a->list().published_topics().empty()) << resume.dump();
    a.reset();
    in().destroy();
    interp = std::make_unique<tk::Interp>();
    interp->set_dialogs(dialogs);
  }
}

TEST_F(MainWindow, ABridgeThatFailsToStartIsPrintedAndIgnored) {
  // The return type is written out because a lambda that only throws would otherwise return void
  // and not fit a hook that gives back a port.
  hooks.start_bridge = [](int) -> int {
    throw flow_bridge_server::FlowBridgeError(
        "Couldn't start the Flow bridge on port 8765: permission denied");
  };
  // Capture starts just before the window is built and ends before the checks, so the text
  // compared is what the start itself printed.
  testing::internal::CaptureStdout();
  VarniskApp& a = start();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(
      out, testing::HasSubstr(
               "[flow bridge] Couldn't start the Flow bridge on port 8765: permission denied\n"));
  EXPECT_TRUE(dialogs->messages.empty());
  EXPECT_TRUE(packed(a.landing_frame()));
}

TEST_F(MainWindow, AFailingBuilderShowsItsDialogAndTheOthersStillBuild) {
  std::vector<std::string> built;
  // Starts as true so that the later check fails if no dialog ever appeared.
  bool landing_shown_at_dialog = true;
  // The app member is still empty while the constructor runs, so the dialog callback needs another
  // way to the window. The settings builder, which runs first, stores its address here.
  VarniskApp* building = nullptr;
  // Runs at the moment the dialog is raised, which is the only time the order of dialog and
  // landing page can be seen.
  dialogs->on_message = [&](const tk::MessageRequest&) {
    landing_shown_at_dialog = packed(building->landing_frame());
  };
  hooks.build_settings = [&](VarniskApp& a) {
    building = &a;
    built.push_back("settings");
  };
  hooks.build_list = [&](VarniskApp& a) {
    // One widget is made before the throw, so the test can tell whether a half-built section keeps
    // what it already has.
    tk::make(a.section_body("list"), "ttk::label", {{"-text", "part of the form"}}).pack();
    built.push_back("list");
    throw BuildError("var_active_site is missing");
  };
  hooks.build_custom = [&](VarniskApp&) { built.push_back("custom"); };
  VarniskApp& a = start();
  EXPECT_EQ(built, (std::vector<std::string>{"settings", "list", "custom"}));
  ASSERT_EQ(dialogs->messages.size(), 1u);
  const auto& m = dialogs->messages[0];
  EXPECT_EQ(m.kind, tk::MessageKind::error);
  EXPECT_EQ(m.title, "Couldn't build the Varnisk tab");
  // The text names the exception's type without its namespace, then its message, then the settings
  // file with the promise that it is untouched.
  EXPECT_EQ(m.message, "BuildError: var_active_site is missing\n\nYour settings file is at:\n" +
                           config_manager::config_path().string() +
                           "\n\nIt has NOT been modified. Nothing was deleted.");
  EXPECT_FALSE(landing_shown_at_dialog);  // the landing page comes after the dialogs
  EXPECT_TRUE(packed(a.landing_frame()));
  // No settings file was written for this test, and a failing builder must not bring one into
  // being.
  EXPECT_FALSE(fs::exists(config_manager::config_path()));

  // The failed section still opens, with what was built of it.
  click(cards().at(1));
  EXPECT_TRUE(packed(a.section_frame("list")));
  EXPECT_EQ(a.section_body("list").children().size(), 1u);
}

TEST_F(MainWindow, EveryBuilderFailingGivesThreeDialogsInSectionOrder) {
  // All three hooks share this builder, so the dialogs differ only in their titles, and the titles
  // prove the order.
  const auto fail = [](VarniskApp&) { throw std::runtime_error("no settings variables"); };
  hooks.build_settings = fail;
  hooks.build_list = fail;
  hooks.build_custom = fail;
  start();
  ASSERT_EQ(dialogs->messages.size(), 3u);
  EXPECT_EQ(dialogs->messages[0].title, "Couldn't build the Settings tab");
  EXPECT_EQ(dialogs->messages[1].title, "Couldn't build the Varnisk tab");
  EXPECT_EQ(dialogs->messages[2].title, "Couldn't build the Custom Writer tab");
  // A standard exception is named without its "std::" as well.
  EXPECT_THAT(dialogs->messages[2].message,
              testing::StartsWith("runtime_error: no settings variables\n\n"));
}

TEST_F(MainWindow, ABuilderFailingWithoutAMessageSaysSoInItsDialog) {
  // An int is not a std::exception, so there is neither a message nor a type name to take from it.
  // The dialog uses fixed words for both, and the failure must still not escape from the
  // constructor.
  hooks.build_custom = [](VarniskApp&) { throw 42; };
  start();
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(dialogs->messages[0].title, "Couldn't build the Custom Writer tab");
  EXPECT_THAT(dialogs->messages[0].message, testing::StartsWith("unknown: unknown error\n\n"));
}

TEST_F(MainWindow, CardsOpenTheirSectionsAndHomeComesBack) {
  VarniskApp& a = start();
  const auto cs = cards();
  ASSERT_EQ(cs.size(), 3u);
  // Listed in the order of the cards, since the loop uses one index for both.
  const std::vector<std::pair<std::string, tk::Widget>> want = {
      {"settings", a.section_frame("settings")},
      {"list", a.section_frame("list")},
      {"custom", a.section_frame("custom")}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(want[i].first);
    // Clicking the description label deep inside the card.
    const tk::Widget inner = cs[i].children().at(0);
    // The card's inner frame holds the icon first and a text frame second; the description is the
    // second child of that frame. A click there only works if the binding reaches the nested
    // widgets too.
    const tk::Widget body = inner.children().at(1);
    const tk::Widget description = body.children().at(1);
    click(description);
    EXPECT_FALSE(packed(a.landing_frame()));
    // Exactly the clicked section may be packed: in the round for "list" this expects true for
    // "list" and false for the other two.
    for (const auto& key : a.section_keys())
      EXPECT_EQ(packed(a.section_frame(key)), key == want[i].first) << key;
    EXPECT_EQ(in().call({"wm", "title", "."}), "Torvane");

    const tk::Widget home_btn = home_button(want[i].second);
    EXPECT_EQ(home_btn.cget("-text"), "\u2190  Home");
    // Going home also sets up the next round, whose card has to be on show to be clicked.
    click(home_btn);
    EXPECT_TRUE(packed(a.landing_frame()));
    for (const auto& key : a.section_keys()) EXPECT_FALSE(packed(a.section_frame(key))) << key;
  }
  // The home bars carry the section titles.
  const tk::Widget bar = a.section_frame("custom").children().at(0);
  EXPECT_EQ(bar.children().at(1).cget("-text"), "Custom Writer");
  EXPECT_EQ(bar.cget("-bg"), "#3d3550");
}

TEST_F(MainWindow, CardClicksCountOnceAndHoverColoursTheWholeCard) {
  VarniskApp& a = start();
  const tk::Widget card = cards().at(0);  // Settings, blue
  const tk::Widget inner = card.children().at(0);
  const tk::Widget head = inner.children().at(0);
  EXPECT_EQ(head.cget("-text"), "\u2699");
  EXPECT_EQ(card.winfo_int("width"), 230);
  EXPECT_EQ(card.winfo_int("height"), 170);
  // The pointer enters only the icon, yet the icon's background and the card's own edge colour
  // must both change. Leaving puts both back.
  in().call({"event", "generate", head.path(), "<Enter>"});
  EXPECT_EQ(head.cget("-bg"), "#4780b9");
  EXPECT_EQ(card.cget("-bg"), "#2f6fb0");
  in().call({"event", "generate", head.path(), "<Leave>"});
  EXPECT_EQ(head.cget("-bg"), "#2f6fb0");
  EXPECT_EQ(card.cget("-bg"), "#b5cfe6");

  // Counts how often Tk maps the section's frame, so one click that hid and showed the section
  // twice could be told from one that showed it once.
  int shown = 0;
  a.section_frame("settings").bind("<Map>", tk::handler([&shown](const tk::Event&) { ++shown; }));
  // Only a button press is generated, with no release, so the card has to react to the press.
  in().call({"event", "generate", inner.path(), "<Button-1>"});
  pump();
  EXPECT_EQ(shown, 1);
  a.show_section("settings");  // already shown: no change
  pump();
  EXPECT_TRUE(packed(a.section_frame("settings")));
  // An unknown key raises no error: the section on show goes away and no other page takes its
  // place.
  a.show_section("nowhere");
  pump();
  EXPECT_FALSE(packed(a.landing_frame()));
  for (const auto& key : a.section_keys()) EXPECT_FALSE(packed(a.section_frame(key))) << key;
}

TEST_F(MainWindow, LandingShowsTheTextTitleWithoutALogo) {
  VarniskApp& a = start();
  // The same path as in cards(), stopped at the centre column, whose first child is the title and
  // second the tagline.
  const tk::Widget centre = a.landing_frame().children().at(0).children().at(0);
  const tk::Widget title = centre.children().at(0);
  EXPECT_EQ(title.cget("-text"), "Torvane");
  EXPECT_EQ(title.cget("-fg"), "#3d3550");
  EXPECT_EQ(centre.children().at(1).cget("-text"),
            "Bulk SEO content & list articles, straight to WordPress");
  EXPECT_EQ(a.landing_frame().children().at(0).cget("-bg"), "#eef0f6");
}

TEST_F(MainWindow, HelpLabelsRewrapWhenTheWindowIsResized) {
  VarniskApp& a = start();
  a.show_section("settings");
  const tk::Widget form = tk::make(a.section_body("settings"), "ttk::frame");
  form.pack();
  // With default options the wrap length is the window's width less 90: 1040 gives 950 and 700
  // gives 610.
  const tk::Widget help =
      a.wrap_label(form, 0, "A long help text that must wrap inside the window.");
  // Its own right padding of 300 takes the place of the 90, so 1040 gives 740 and 700 gives 400.
  const tk::Widget far = a.wrap_label(form, 1, "Third column help.",
                                      {.columnspan = 1, .column = 2, .right_padding = 300});
  const tk::Widget gone = a.wrap_label(form, 2, "Removed later.");
  EXPECT_EQ(help.cget("-foreground"), "#777");
  pump();
  EXPECT_EQ(help.cget("-wraplength"), "950");
  EXPECT_EQ(far.cget("-wraplength"), "740");

  // A label that no longer exists must be passed over at the next resize; the check for no errors
  // below covers this.
  gone.destroy();
  in().call({"wm", "geometry", ".", "700x500"});
  pump();
  EXPECT_EQ(help.cget("-wraplength"), "610");
  EXPECT_EQ(far.cget("-wraplength"), "400");
  in().call({"wm", "geometry", ".", "400x400"});
  pump();
  // 400 less 90 would be 310, so this shows the lower limit of 320 at work.
  EXPECT_EQ(help.cget("-wraplength"), "320");
  EXPECT_TRUE(errors.empty());

  // Configure events of other widgets leave the labels alone.
  help.configure({{"-wraplength", 111}});
  in().call({"event", "generate", form.path(), "<Configure>", "-width", 50, "-height", 50});
  pump();
  EXPECT_EQ(help.cget("-wraplength"), "111");
}

TEST_F(MainWindow, WrapLabelGridOptions) {
  VarniskApp& a = start();
  const tk::Widget form = tk::make(a.section_body("settings"), "ttk::frame");
  // One option replaces a default and the other adds to them; the padding below, the column span
  // and the left alignment stay as wrap_label() sets them.
  const tk::Widget l = a.wrap_label(form, 3, "help", {.grid = {{"-padx", 20}, {"-ipady", 2}}});
  const auto info = in().split_list(in().call({"grid", "info", l.path()}));
  std::map<std::string, std::string> opts;
  // Tk answers with one flat list of names and values in turn, so the loop takes two entries at a
  // time and stops before an incomplete pair.
  for (size_t i = 0; i + 1 < info.size(); i += 2) opts[info[i]] = info[i + 1];
  EXPECT_EQ(opts["-padx"], "20");
  EXPECT_EQ(opts["-pady"], "0 4");
  EXPECT_EQ(opts["-ipady"], "2");
  EXPECT_EQ(opts["-row"], "3");
  EXPECT_EQ(opts["-columnspan"], "2");
  EXPECT_EQ(opts["-sticky"], "w");
  // The row and the alignment are not open to the caller's extra options. Both are refused with an
  // exception, and the second call shows that leaving out the dash does not get a name past the
  // check.
  EXPECT_THROW(a.wrap_label(form, 4, "x", {.grid = {{"-sticky", "e"}}}), std::invalid_argument);
  EXPECT_THROW(a.wrap_label(form, 4, "x", {.grid = {{"row", 9}}}), std::invalid_argument);
}

TEST_F(MainWindow, LabeledEntryMasksOnlyWhenAsked) {
  VarniskApp& a = start();
  const tk::Widget form = tk::make(a.section_body("settings"), "ttk::frame");
  tk::StringVar key(in(), "sk-secret");
  tk::StringVar url(in(), "https://example.com");
  const tk::Widget masked = a.labeled_entry(form, 0, "API key", key, {.show = "*"});
  const tk::Widget plain =
      a.labeled_entry(form, 1, "Site URL", url, {.width = 30, .tint = "#f2f7fc"});
  EXPECT_EQ(masked.cget("-show"), "*");
  EXPECT_EQ(plain.cget("-show"), "");
  EXPECT_EQ(plain.cget("-width"), "30");
  // The entry shows the variable's text at once, which proves the two are linked.
  EXPECT_EQ(plain.call({"get"}), "https://example.com");
  // Only the labels sit in column 0, so asking for that column leaves the entries out.
  const auto labels = in().call_list({"grid", "slaves", form.path(), "-column", 0});
  ASSERT_EQ(labels.size(), 2u);
  // grid slaves lists the newest first: the tinted row-1 label is a plain Tk label.
  EXPECT_EQ(tk::Widget(in(), labels[0]).winfo("class"), "Label");
  EXPECT_EQ(tk::Widget(in(), labels[0]).cget("-bg"), "#f2f7fc");
  // Without a tint the label stays a themed one. Themed labels have no -bg option, which is why a
  // tinted row needs the plain kind.
  EXPECT_EQ(tk::Widget(in(), labels[1]).winfo("class"), "TLabel");
}

TEST_F(MainWindow, TheWindowIconComesFromTheAssetsBesideTheProgram) {
  platform::set_executable_dir_override(fs::path(TORVANE_SOURCE_DIR));
  start();
  // The override holds for the whole process, so it is taken back before the first check that
  // could end the test early.
  platform::set_executable_dir_override(std::nullopt);
  const auto& cache = in().image_cache();
  // The cache is keyed by file name, and its values are optional: an entry may exist without an
  // image, so presence and value are checked separately.
  ASSERT_TRUE(cache.count("app_icon_64.png"));
  ASSERT_TRUE(cache.at("app_icon_64.png").has_value());
  EXPECT_EQ(in().call({"image", "width", *cache.at("app_icon_64.png")}), "64");
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainWindow, WithoutAssetsTheWindowStillOpensQuietly) {
  // Declared first so that the empty folder still exists while the window looks for its assets
  // there.
  testkit::TempDir empty;
  platform::set_executable_dir_override(empty.path());
  testing::internal::CaptureStdout();
  VarniskApp& a = start();
  const std::string out = testing::internal::GetCapturedStdout();
  platform::set_executable_dir_override(std::nullopt);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(packed(a.landing_frame()));
  EXPECT_TRUE(dialogs->messages.empty());
}

// Leaves a mark on standard error if static objects are destroyed, which an ordinary exit() would
// do.
struct NoisyStatic {
  ~NoisyStatic() { std::fputs("static destructor ran\n", stderr); }
};

TEST(LeavingTheProcess, FlushesAndSkipsStaticDestructorsUnderLiveThreads) {
  // In this style the child process runs the test program afresh instead of continuing from a
  // fork, which suits a test that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static NoisyStatic noisy;
        (void)noisy;
        // Left in place at exit, as the application is.
        auto* workers = new tk::Workers;
        workers->start([] {
          // The thread never finishes, so an exit that waited for it would hang.
          for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        // Standard output goes to the captured standard error; a line
        // without its line feed stays in stdout's buffer until flushed.
        std::fflush(stdout);
        ::dup2(::fileno(stderr), ::fileno(stdout));
        std::printf("buffered line");
        list_app::exit_process(3);
      },
      testing::ExitedWithCode(3),
      testing::AllOf(testing::HasSubstr("buffered line"),
                     testing::Not(testing::HasSubstr("static destructor ran"))));
}

TEST(Workers, ReportWhetherOneRunsAndOutliveAFailure) {
  tk::Workers workers;
  EXPECT_FALSE(workers);
  // Holds the first thread open until the checks below are done; without it the thread could end
  // before is_alive() is asked.
  std::atomic<bool> go{false};
  workers.start([&go] {
    while (!go) std::this_thread::yield();
  });
  EXPECT_TRUE(workers);
  EXPECT_TRUE(workers.is_alive());
  go = true;
  // A thread that never ends is CTest's time-out.
  while (workers.is_alive()) std::this_thread::yield();
  // An exception that leaves a thread's function ends the whole process, so reaching the next
  // line's result shows that Workers caught it. The object is used a second time here, after its
  // first thread has ended.
  workers.start([] { throw std::runtime_error("worker failed"); });
  workers.stop_and_join();
  EXPECT_FALSE(workers.is_alive());
}

}  // namespace
