// The Varnisk form, its facet preview and its style builder, on the real
// interpreter with a fake chat on loopback and fake dialogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_server.h"
#include "lists/list_prompt_builder.h"
#include "lists/openai_client.h"
#include "runs/list_research.h"
#include "support/config_manager.h"
#include "support/http.h"
#include "support/json_io.h"
#include "support/settings_keys.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/list_app.h"
#include "ui/list_tab.h"
#include "ui/settings_tab.h"
#include "varnisk_app_fixture.h"

namespace {
namespace fs = std::filesystem;
using list_app::VarniskApp;
using ::testing::HasSubstr;
using testkit::FakeServer;
using testkit::Reply;

// Drives the app's list screen the way a user would and checks what it shows, logs, sends and
// stores. start() writes the config file first and then builds the app from it; the accessors
// dereference that app, so a test calls start() before it uses them. Preview adds a loopback chat
// whose answers the test hands out, which lets a test fix the order in which replies reach the
// workers. StyleBuilder adds helpers that find a dialog's widgets by class. What the screen does
// in answer to events is visible after the test has pumped them.
class VarniskForm : public tktest::VarniskAppTest {
 protected:
  // Reads the file on disk, not the app's in-memory settings, so a check on the result shows what
  // has really been saved. app->cfg() is the other side of that comparison.
  Json file_config() {
    std::ifstream f(config_manager::config_path());
    std::stringstream ss;
    ss << f.rdbuf();
    return json_io::parse(ss.str());
  }
  list_tab::ListTab& start(const Json& config = Json::object()) {
    // The file has to exist before the app is built, because the form takes its first values from
    // it during construction. The returned reference points into app and ends with it.
    write_config(config);
    app = std::make_unique<VarniskApp>(in(), hooks);
    pump();
    return app->list();
  }
  const list_tab::ListTab::Form& form() { return app->list().form(); }
  // The Settings screen's variables this screen reads or shows.
  const settings_tab::ModelsPanel::Form& models() { return app->settings().models().form(); }
  const settings_tab::ResearchPanel::Form& research() { return app->settings().research().form(); }
  const settings_tab::ImagesPanel::Form& images() { return app->settings().images().form(); }
  const settings_tab::SitesPanel::Form& sites() { return app->settings().sites().form(); }
  // A Tk text widget keeps a newline of its own after the last character. "end-1c" stops before
  // it, so an untouched log reads as "" and the exact comparisons below need no extra line break.
  std::string log_text() { return app->list().log_pane().call({"get", "1.0", "end-1c"}); }
  // The -variable of every check box under w, in stacking order.
  std::vector<std::string> check_vars(const tk::Widget& w) {
    std::vector<std::string> out;
    for (const tk::Widget& c : w.children()) {
      // Classic Tk and the themed set use different class names for a check box, and a screen may
      // mix them. The box's own variable is taken before those of its descendants, so the result
      // is in pre-order and can be compared as a whole list.
      const std::string cls = c.winfo("class");
      if (cls == "Checkbutton" || cls == "TCheckbutton") out.push_back(c.cget("-variable"));
      for (std::string& v : check_vars(c)) out.push_back(std::move(v));
    }
    return out;
  }
  // Whether a collapsible panel's body is shown.
  bool shown(const tk::Widget& body) { return !body.manager().empty(); }
};

// --- the form ------------------------------------------------------------------

TEST_F(VarniskForm, WithNothingStoredTheFormShowsItsDefaults) {
  start();
  const auto& f = form();
  EXPECT_EQ(f.content_type.get(), "Puns / one-liners");
  EXPECT_EQ(f.ct_hint.cget("-text"), "(4-12 words per item)");
  EXPECT_EQ(f.target.get(), 100);
  EXPECT_TRUE(f.dedupe.get());
  EXPECT_FALSE(f.outbound.get());
  EXPECT_FALSE(f.focus.get());
  EXPECT_FALSE(f.seo_terms.get());
  EXPECT_FALSE(f.seo_bold.get());
  EXPECT_EQ(f.seo_count.get(), 15);
  EXPECT_EQ(f.copy_label.get(), "Copy");
  EXPECT_DOUBLE_EQ(f.overgen.get(), 1.4);
  EXPECT_FALSE(f.resume.get());
  EXPECT_FALSE(shown(f.output));
  EXPECT_FALSE(shown(f.images));
  EXPECT_TRUE(shown(f.content));
  EXPECT_TRUE(shown(f.advanced));
  EXPECT_EQ(f.save_urls_button.cget("-state"), "disabled");
  for (const tk::Widget& b : {f.generate_button, f.preview_button, f.stop_button, f.import_button})
    EXPECT_EQ(b.cget("-state"), "normal");
  EXPECT_EQ(f.progress.cget("-value"), "0");
  EXPECT_EQ(f.progress.cget("-mode"), "determinate");
  EXPECT_EQ(f.progress_label.cget("-text"), "");
  EXPECT_EQ(f.corpus_label.cget("-text"), "");  // no site chosen
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(f.overgen_spin.cget("-format"), "%.1f");
  // The option comes back as one Tcl list string in which values with spaces are quoted, so it is
  // split by the interpreter and not at blanks.
  EXPECT_EQ(in().split_list(f.content_type_combo.cget("-values")),
            (std::vector<std::string>{"Puns / one-liners", "Captions (Instagram / social)",
                                      "Prayers / blessings", "Quotes / affirmations",
                                      "Bio / about-me lines", "Riddles / jokes"}));
  // Building the form writes nothing.
  EXPECT_FALSE(app->cfg().contains("list_target_items"));
  // The streamed part of a gtest assertion is evaluated only when the assertion fails, so
  // errors.front() is not reached on an empty list. The same holds for cut.front() further down.
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(VarniskForm, StoredValuesAreShownAsStored) {
  // Each stored value differs from the default checked in the test above, so a field that ignored
  // the config would fail here. The terms count comes from another section, custom_writer, and not
  // from a list_ key.
  start({{"list_content_type", "Prayers / blessings"},
         {"list_target_items", 40},
         {"list_dedupe_across", false},
         {"list_outbound_link", true},
         {"list_focus_keyphrase", true},
         {"list_seo_terms", true},
         {"list_seo_bold", true},
         {"list_copy_label", "Grab it"},
         {"list_overgen_ratio", 1.7},
         {"custom_writer", {{"seo_terms_count", 99}}},
         {"ui_collapsed", {{"vr_output", true}}}});
  const auto& f = form();
  EXPECT_EQ(f.content_type.get(), "Prayers / blessings");
  EXPECT_EQ(f.ct_hint.cget("-text"), "(30-95 words per item)");
  EXPECT_EQ(f.target.get(), 40);
  EXPECT_FALSE(f.dedupe.get());
  EXPECT_TRUE(f.outbound.get());
  EXPECT_TRUE(f.focus.get());
  EXPECT_TRUE(f.seo_terms.get());
  EXPECT_TRUE(f.seo_bold.get());
  EXPECT_EQ(f.copy_label.get(), "Grab it");
  EXPECT_DOUBLE_EQ(f.overgen.get(), 1.7);
  EXPECT_EQ(f.seo_count.get(), 99);  // unclamped: the run start clamps when it saves
  // Despite the name ui_collapsed, true under vr_output goes with an open panel; the test that
  // clicks the header reads the same value back after opening it. The images panel has no entry
  // and keeps its closed default.
  EXPECT_TRUE(shown(f.output));
  EXPECT_FALSE(shown(f.images));
}

// Calls the conversion directly, without building the app. A null section, a missing key, 0 and an
// empty string all give 15; a fraction is cut, so 7.9 gives 7, and blanks around digits are
// ignored, so " 30 " gives 30. Text that holds no number throws instead of falling back to 15.
TEST_F(VarniskForm, TheTermsCountStartsFromTheCustomWritersStoredCount) {
  struct Case {
    Json section;
    long long want;
  } cases[] = {{Json(), 15},
               {Json::object(), 15},
               {{{"seo_terms_count", 0}}, 15},
               {{{"seo_terms_count", ""}}, 15},
               {{{"seo_terms_count", 22}}, 22},
               {{{"seo_terms_count", 7.9}}, 7},
               {{{"seo_terms_count", " 30 "}}, 30}};
  for (const Case& c : cases)
    EXPECT_EQ(list_tab::initial_seo_count(c.section), c.want) << c.section.dump();
  EXPECT_THROW(list_tab::initial_seo_count({{"seo_terms_count", "many"}}),
               settings_keys::SettingError);
}

// The same "many" that makes initial_seo_count throw is met here while the form is being built.
// The error ends in a dialog and start() still returns, leaving a form whose later widgets were
// not created.
TEST_F(VarniskForm, AStoredTermsCountThatIsNoNumberStopsTheBuildInItsGuard) {
  start({{"custom_writer", {{"seo_terms_count", "many"}}}});
  // Fatal on purpose: the next lines index the first message, which must not happen on an empty
  // list.
  ASSERT_FALSE(dialogs->messages.empty());
  EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::error);
  EXPECT_THAT(dialogs->messages[0].message, HasSubstr("not a whole number"));
  // The form stopped before the Advanced panel.
  EXPECT_FALSE(form().advanced.outer);
}

// An unknown stored type is kept as text and not replaced by a known one; only its hint falls
// back, to the 4-12 range that the first type also has.
TEST_F(VarniskForm, TheHintFollowsTheChosenTypeAndAnUnknownTypeShowsTheDefaultRange) {
  start({{"list_content_type", "Limericks"}});
  const auto& f = form();
  EXPECT_EQ(f.content_type.get(), "Limericks");
  EXPECT_EQ(f.ct_hint.cget("-text"), "(4-12 words per item)");
  const std::pair<const char*, const char*> cases[] = {
      {"Captions (Instagram / social)", "(5-22 words per item)"},
      {"Quotes / affirmations", "(5-25 words per item)"},
      {"Bio / about-me lines", "(5-20 words per item)"},
      {"Riddles / jokes", "(6-30 words per item)"},
      {"Prayers / blessings", "(30-95 words per item)"}};
  for (const auto& [type, hint] : cases) {
    f.content_type.set(type);
    // Setting the variable changes the text in the box but does not raise the event that ttk sends
    // when a user picks an entry. The hint is refreshed by that event, so the test has to generate
    // it.
    in().call({"event", "generate", f.content_type_combo.path(), "<<ComboboxSelected>>"});
    pump();
    EXPECT_EQ(f.ct_hint.cget("-text"), hint) << type;
  }
}

TEST_F(VarniskForm, OpeningOutputOptionsStoresItsStateAtOnceAndNothingElseIsSaved) {
  start();
  const auto& f = form();
  f.target.set(250);  // a changed option is not stored
  // The header band is the label in the panel's inner frame.
  tk::Widget header;
  // There is no break, so with several labels the last one would win; the assertion below catches
  // the case where none is found. The click goes to the label because the band is not a button
  // that could be invoked.
  for (const tk::Widget& c : f.output.outer.children().at(0).children())
    if (c.winfo("class") == "Label") header = c;
  ASSERT_TRUE(header);
  in().call({"event", "generate", header.path(), "<Button-1>"});
  pump();
  EXPECT_TRUE(shown(f.output));
  // Read from disk right after the click, with no save in between. The panel state is there while
  // the target of 250, set before the click, is not, so opening a panel must not write the whole
  // form.
  const Json stored = file_config();
  EXPECT_EQ(stored["ui_collapsed"]["vr_output"], true);
  EXPECT_FALSE(stored.contains("list_target_items"));
}

TEST_F(VarniskForm, TheSitePickerAndTheImagesPanelShowTheSettingsVariables) {
  start({{"active_site", "Blog"},
         {"generate_ai_images", false},
         {"image_count", 3},
         {"sites",
          {{"Blog", {{"wp_site_url", "https://blog.example"}, {"wp_username", "ed"}}},
           {"Shop", {{"wp_site_url", "https://shop.example"}, {"wp_username", "sam"}}}}}});
  const auto& f = form();
  const auto& s = images();
  // Both screens name the same Tcl variable, so a change on one shows on the other with no code to
  // copy it. Comparing the names proves the sharing; comparing values could pass with two separate
  // variables that happen to agree.
  EXPECT_EQ(f.site_combo.cget("-textvariable"), app->settings().active_site().name());
  EXPECT_EQ(f.site_combo.cget("-state"), "readonly");
  EXPECT_EQ(in().split_list(f.site_combo.cget("-values")),
            (std::vector<std::string>{"Blog", "Shop"}));
  EXPECT_EQ(f.site_combo.call({"get"}), "Blog");
  EXPECT_EQ(f.corpus_label.cget("-text"), "0 items remembered for this site");

  // The comparison covers the complete list in stacking order, so adding, removing or reordering a
  // check box in this panel needs a change here too.
  EXPECT_EQ(check_vars(f.images),
            (std::vector<std::string>{s.generate_ai_images.name(), s.ai_written_prompts.name(),
                                      s.overlay_hero_title.name(), s.overlay_facet_item.name()}));
  EXPECT_EQ(f.image_count_spin.cget("-textvariable"), s.image_count.name());
  // Stored as the number 3 but read as text: the variable behind the spin box holds whatever is
  // typed into it.
  EXPECT_EQ(s.image_count.get(), "3");
  EXPECT_TRUE(s.ai_written_prompts.get());
  // Ticking the box on this screen ticks the Settings screen's.
  s.generate_ai_images.set(true);
  EXPECT_TRUE(s.generate_ai_images.get());

  // Choosing a site loads it into the Settings form and refreshes the count.
  corpus::add_items("Shop", "mugs", {"A mug for every single morning", "Tea tastes better hot"});
  app->settings().active_site().set("Shop");
  // As with the type picker, a changed variable alone does not count as a pick. The event is what
  // loads the site's address into the Settings form and recounts the remembered items.
  in().call({"event", "generate", f.site_combo.path(), "<<ComboboxSelected>>"});
  pump();
  EXPECT_EQ(sites().site_name.get(), "Shop");
  EXPECT_EQ(sites().wp_site_url.get(), "https://shop.example");
  EXPECT_EQ(f.corpus_label.cget("-text"), "2 items remembered for this site");
}

// A stored choice that names no saved site (deleted) is no choice: a picker
// never offers a site that is not saved.
TEST_F(VarniskForm, AStoredSiteWithoutAProfileIsNotOffered) {
  start({{"active_site", "Gone"}});
  // With no saved site both the choice and the list are empty, though the config still names one.
  EXPECT_EQ(form().site_combo.call({"get"}), "");
  EXPECT_TRUE(in().split_list(form().site_combo.cget("-values")).empty());
}

// A narrow window: the intro and the run's counter wrap instead of running
// past the right edge; the same at the three common sizes.
TEST_F(VarniskForm, NoTextRunsPastTheRightEdgeOfANarrowWindow) {
  start({{"sites", {{"Shop", {{"wp_site_url", "https://shop.example"}}}}},
         {"active_site", "Shop"}});
  app->show_section("list");
  // The counter is empty until a run fills it, and an empty label cannot be cut off. A long text
  // is put in so that there is something to wrap at 860 pixels.
  form().progress_label.configure({{"-text", "12 done, 3 failed, 40 total"}});
  for (const char* size : {"860x780", "1040x780", "1280x800", "1366x768"}) {
    SCOPED_TRACE(size);
    in().call({"wm", "geometry", ".", size});
    // The new size arrives as events, and handling them can change wrap lengths and so ask for
    // another layout pass. The second pump handles what the first one set off, before anything is
    // measured.
    pump();
    pump();
    const std::vector<std::string> cut = tktest::cut_at_right(app->section_body("list"), root());
    EXPECT_TRUE(cut.empty()) << cut.front();
  }
}

TEST_F(VarniskForm, StopOnlyRaisesTheFlag) {
  list_tab::ListTab& list = start();
  // Read before the click as well, so the later true is known to come from the button. No run is
  // active here, and pressing Stop still neither logs nor asks anything.
  EXPECT_FALSE(list.stop_requested());
  click(form().stop_button);
  EXPECT_TRUE(list.stop_requested());
  EXPECT_EQ(log_text(), "");
  EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(VarniskForm, TheWheelOverTheLogScrollsTheLogButNotThePage) {
  list_tab::ListTab& list = start();
  app->show_section("list");
  // Enough lines to overflow the pane; a log that fits in its box has nothing to scroll and the
  // check below could not succeed.
  for (int i = 0; i < 200; ++i) list.log("line " + std::to_string(i));
  pump();
  const tk::Widget pane = list.log_pane();
  // <Button-5> is X11's wheel-down, which cannot move a view that already stands at its end. The
  // log and the page are therefore both put at the top first.
  pane.call({"yview", "moveto", 0});
  // The canvas is reached through the widget tree: the progress bar's parent is the page, and the
  // page's parent is the canvas that scrolls it. The class check fails early if the layout gains a
  // level in between.
  const tk::Widget page(in(), form().progress.winfo("parent"));
  const tk::Widget canvas(in(), page.winfo("parent"));
  ASSERT_EQ(canvas.winfo("class"), "Canvas");
  canvas.call({"yview", "moveto", 0});
  pump();
  const std::string page_before = canvas.call({"yview"});
  const std::string log_before = pane.call({"yview"});
  for (int i = 0; i < 3; ++i) in().call({"event", "generate", pane.path(), "<Button-5>"});
  pump();
  EXPECT_NE(pane.call({"yview"}), log_before);
  EXPECT_EQ(canvas.call({"yview"}), page_before);
}

TEST_F(VarniskForm, TopicsAreTheStrippedNonEmptyLinesInOrder) {
  list_tab::ListTab& list = start();
  // Six lines go in and three topics come out. The two leading lines and the one in the middle are
  // empty, the blanks and the carriage return around the first topic are stripped, and the
  // repeated "Cat Captions" is kept, since topics are not deduplicated here.
  form().keywords_box.call(
      {"insert", "1.0", "\n\n  100+ Dog Puns  \r\nCat Captions\n\n Cat Captions"});
  EXPECT_EQ(list.topics(),
            (std::vector<std::string>{"100+ Dog Puns", "Cat Captions", "Cat Captions"}));
}

// --- the facet preview -----------------------------------------------------------

// The gateway on loopback: every answer is handed out by the test, to the
// waiting request whose body holds the answer's needle.
class Gateway {
 public:
  static constexpr const char* PATH = "/v1/chat/completions";
  // Points the chat client at this server and replaces its sleep with nothing, so a retry costs no
  // time. The credentials are emptied so that a key seen in a request comes from the press under
  // test and not from an earlier one.
  Gateway() {
    openai_client::Environment env;
    env.openai_endpoint = srv_.base_url() + PATH;
    env.sleeper = [](double) {};
    openai_client::set_environment(env);
    openai_client::set_credentials({});
    // The handler holds its request open until a fitting answer exists. cv_.wait releases mu_
    // while it sleeps, which is what lets a second request come in and lets answer() and waiting()
    // be called from the test's thread.
    srv_.on("POST", PATH, [this](const testkit::RecordedRequest& req) {
      std::unique_lock<std::mutex> lock(mu_);
      ++waiting_;
      cv_.notify_all();
      Reply r;
      cv_.wait(lock, [&] {
        // Answers are tried in the order they were queued. An empty needle is found in every body,
        // so it fits whichever request asks first; "Otter Quips" passes over a waiting "Dog Puns"
        // request and stays queued for its own. The answer is copied and erased before the
        // predicate returns, so one answer serves one request and the invalidated iterator is not
        // used again.
        for (auto it = answers_.begin(); it != answers_.end(); ++it)
          if (closed_ || req.body.find(it->first) != std::string::npos) {
            r = it->second;
            answers_.erase(it);
            return true;
          }
        // Reached once closing has begun and no queued answer is left. The request gets a 500, so
        // its worker ends with an error instead of waiting forever.
        if (closed_) r = Reply::text("gone", 500);
        return closed_;
      });
      --waiting_;
      return r;
    });
  }
  ~Gateway() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;  // frees a request nobody answered
      cv_.notify_all();
    }
    // Puts the default environment back, so that a later test does not send its requests to the
    // address of a server that has gone.
    openai_client::set_environment({});
  }
  // Wraps the text as choices[0].message.content, the part of a chat completion that carries the
  // model's words.
  static Reply chat_reply(const std::string& text) {
    return Reply::json(
        Json{{"choices", Json::array({Json{{"message", Json{{"content", text}}}}})}});
  }
  // May be called before or after the request arrives: an early answer stays in answers_ until a
  // body fits it. That is why most tests queue the reply first and press the button second.
  void answer(Reply r, const std::string& needle = "") {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.emplace_back(needle, std::move(r));
    cv_.notify_all();
  }
  // Counts the requests held at this moment, not those seen so far; it drops again when one is
  // answered. Waiting for 2 therefore means that both are open at the same time.
  int waiting() {
    std::lock_guard<std::mutex> lock(mu_);
    return waiting_;
  }
  std::vector<testkit::RecordedRequest> requests() const { return srv_.requests(PATH); }

 private:
  FakeServer srv_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Reply>> answers_;
  int waiting_ = 0;
  bool closed_ = false;
};

// The three entries cover the ways a facet can be incomplete: both fields filled, both empty, only
// "avoid" empty. The listing keeps an empty "uses:" line but leaves out an "avoids:" line with
// nothing in it.
const char* FACETS_JSON = R"([
  {"name": "Bark Puns", "vocabulary": "bark, woof, howl", "avoid": "cat words"},
  {"name": "Tail Tales", "vocabulary": "", "avoid": ""},
  {"name": "Vet Visits", "vocabulary": "vet, shots", "avoid": ""}
])";

// Adds the gateway to the form fixture. The gateway is built after the base set-up and destroyed
// before the base tear-down, so a request that is still held gets its answer while the rest of the
// fixture exists.
struct Preview : VarniskForm {
  std::unique_ptr<Gateway> gateway;
  void SetUp() override {
    VarniskForm::SetUp();
    // A skip raised in the base SetUp only returns from that function. Without this check the
    // gateway would be started for a test that is not going to run; TearDown copes, because
    // resetting an empty pointer does nothing.
    if (IsSkipped()) return;
    gateway = std::make_unique<Gateway>();
  }
  void TearDown() override {
    gateway.reset();
    VarniskForm::TearDown();
  }
  // The stored values carry padding and a description on purpose: the requests must show the key
  // as "gw-key", the model as "gpt-4o-mini" and the style text without its outer blanks.
  list_tab::ListTab& start_preview(const Json& extra = Json::object()) {
    Json cfg = {{"openai_api_key", " gw-key "},
                {"openai_model", "gpt-4o-mini -- fast and cheap"},
                {"style_prompt", "  Write warm, punchy lines.  \n"},
                {"voice_preset", "Casual"}};
    // Replaces whole top-level values; a nested object in extra is not merged into the default
    // one.
    for (const auto& [k, v] : extra.items()) cfg[k] = v;
    return start(cfg);
  }
  // The workers reach the gateway without the Tk thread: it handles no
  // events while it waits for them.
  void wait_for_requests(int n) {
    while (gateway->waiting() < n) std::this_thread::yield();
  }
  // Handles events while it waits, unlike wait_for_requests, so the lines a worker reports can
  // reach the log widget. Tests wait for a phrase from the last line they expect, because earlier
  // lines can appear while the worker is still busy.
  void wait_for_log(const std::string& needle) {
    pump_until([&] { return log_text().find(needle) != std::string::npos; });
  }
};

TEST_F(Preview, TheFirstTopicIsSplitIntoFacetsAndListedWithThePlan) {
  list_tab::ListTab& list = start_preview();
  form().keywords_box.call({"insert", "1.0", "\n\n   100+ Dog Puns  \nCat Captions\nBird Jokes"});
  gateway->answer(Gateway::chat_reply(FACETS_JSON));
  click(form().preview_button);
  wait_for_log("Re-run for a different split.");
  // The plan is worked out from the form: 100 items at a ratio of 1.4 make 140, which is 14 for
  // each of 10 facets. It is not corrected by the reply, which brings three facets. Only the first
  // topic appears, with its outer blanks gone.
  EXPECT_EQ(log_text(),
            "\n=== Facet preview: 100+ Dog Puns ===\n"
            "  Plan: 10 facets x 14 items = 140 generated, culled to 100\n"
            "  1. Bark Puns\n"
            "       uses:   bark, woof, howl\n"
            "       avoids: cat words\n"
            "  2. Tail Tales\n"
            "       uses:   \n"
            "  3. Vet Visits\n"
            "       uses:   vet, shots\n"
            "\n"
            "  Overlapping facets produce similar items. Re-run for a different split.\n");
  ASSERT_EQ(gateway->requests().size(), 1u);
  const Json body = gateway->requests()[0].json();
  // Everything from the " -- " on is a description for the reader of the menu and must not be sent
  // as part of the model's name.
  EXPECT_EQ(body["model"], "gpt-4o-mini");
  EXPECT_EQ(gateway->requests()[0].header("Authorization"), "Bearer gw-key");
  // The system message is the effective style prompt, read when the facets were asked.
  EXPECT_EQ(body["messages"][0]["content"], list.list_style_prompt());
  EXPECT_THAT(list.list_style_prompt(), HasSubstr("Write warm, punchy lines."));
  EXPECT_THAT(body["messages"][1]["content"].get<std::string>(), HasSubstr("100+ Dog Puns"));
  EXPECT_TRUE(dialogs->messages.empty());
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(Preview, WithResearchTheGapsAreReportedBeforeTheClosingLine) {
  list_tab::ListTab& list = start_preview();
  FakeServer web;
  testkit::TempDir cache;
  Json organic = Json::array();
  // Three pages with the same headings, because a subtopic is reported as skipped only when at
  // least three competitors have it. Bark Puns is on the pages and among the facets, Food Puns
  // only on the pages, and Vet Visits only among the facets.
  for (int i = 1; i <= 3; ++i) {
    const std::string path = "/page" + std::to_string(i);
    web.on("GET", path,
           {Reply::text("<html><body><h1>Dog puns</h1><h2>Bark Puns</h2><h2>Food Puns</h2>"
                        "<p>Plenty of words here.</p></body></html>",
                        200, "text/html")});
    organic.push_back({{"title", "Dog puns " + std::to_string(i)},
                       {"link", web.base_url() + path},
                       {"snippet", "Puns."}});
  }
  web.on("POST", "/search", {Reply::json({{"organic", organic}})});
  // Search and pages both live on loopback, so the page policy passed here accepts any
  // destination. The cache gets a fresh folder, so no earlier result can stand in for a request.
  list.set_services({.serp = {.serper_url = web.base_url() + "/search",
                              .page_policy = [](const http::Destination&) { return true; },
                              .cache_dir = cache.path(),
                              .sleeper = [](double) {}}});
  // Supplies the research settings directly instead of reading them from the Settings form; the
  // next test covers the form.
  list.set_research_settings([] {
    return list_research::Settings{.enabled = true,
                                   .provider = "serper",
                                   .serper_key = "sk",
                                   .num_results = "5",
                                   .fetch_headings = true};
  });
  form().keywords_box.call({"insert", "1.0", "100+ Dog Puns"});
  gateway->answer(Gateway::chat_reply(FACETS_JSON));
  list.preview_facets();
  // web and cache are locals and end with the test body, before TearDown. Waiting for the closing
  // line keeps them alive until the worker has no more use for them.
  wait_for_log("Re-run");
  const std::string text = log_text();
  const std::size_t listing = text.find("  3. Vet Visits\n");
  const std::size_t novel = text.find("\n\n  Facets no competitor covers (");
  const std::size_t missed =
      text.find("\n\n  Subtopics 3+ competitors cover that these facets skip:\n");
  const std::size_t closing = text.find("\n\n  Overlapping facets produce similar items.");
  ASSERT_NE(listing, std::string::npos) << text;
  ASSERT_NE(novel, std::string::npos) << text;
  ASSERT_NE(missed, std::string::npos) << text;
  EXPECT_LT(listing, novel);
  EXPECT_LT(novel, missed);
  EXPECT_LT(missed, closing);
  EXPECT_THAT(text, HasSubstr("      + Vet Visits\n"));
  // Bark Puns is a heading on the pages, so it must not be listed as a facet that no competitor
  // covers.
  EXPECT_EQ(text.find("      + Bark Puns\n"), std::string::npos) << text;
  EXPECT_THAT(text, HasSubstr("      - Food Puns\n"));
  // The facets were asked with the research in the prompt.
  EXPECT_THAT(gateway->requests().at(0).json()["messages"][1]["content"].get<std::string>(),
              HasSubstr("Food Puns"));
}

TEST_F(Preview, WithResearchOnInTheSettingsFormTheWorkerReachesTheModelWithoutTheTkThread) {
  list_tab::ListTab& list = start_preview();
  FakeServer serper;
  testkit::TempDir cache;
  serper.on("POST", "/search",
            {Reply::json({{"organic", Json::array({{{"title", "Dog puns galore"},
                                                    {"link", "https://a.example/1"},
                                                    {"snippet", "Puns."}}})}})});
  list.set_services({.serp = {.serper_url = serper.base_url() + "/search",
                              .cache_dir = cache.path(),
                              .sleeper = [](double) {}}});
  // Switched on in the form, not saved: the press reads the form.
  research().serp_enabled.set(true);
  research().serper_key.set(" serper-key ");
  form().keywords_box.call({"insert", "1.0", "Dog Puns"});
  list.preview_facets();
  // The research and the facet request need nothing of the Tk thread, which
  // handles no event until the request is at the gateway.
  wait_for_requests(1);
  ASSERT_EQ(serper.count("/search"), 1u);
  EXPECT_EQ(serper.requests("/search")[0].header("X-API-KEY"), "serper-key");
  EXPECT_EQ(gateway->requests().at(0).header("Authorization"), "Bearer gw-key");
  EXPECT_EQ(gateway->requests().at(0).json()["model"], "gpt-4o-mini");
  gateway->answer(Gateway::chat_reply(FACETS_JSON));
  wait_for_log("Re-run");
  const std::string text = log_text();
  EXPECT_LT(text.find("  Plan: "), text.find("  SERP: searching Serper for 'Dog Puns'..."));
  EXPECT_LT(text.find("  SERP: searching Serper"), text.find("  1. Bark Puns\n"));
  // The press used the switch as it stood in the form, and the setting is still off in the config:
  // a preview must not save the Settings screen.
  EXPECT_FALSE(app->cfg().get_bool("serp_enabled", false));
}

TEST_F(Preview, ASmallTargetPlansSixFacets) {
  start_preview();
  form().keywords_box.call({"insert", "1.0", "Dog Puns"});
  form().target.set(10);
  gateway->answer(Gateway::chat_reply(FACETS_JSON));
  app->list().preview_facets();
  wait_for_log("Re-run");
  // 10 items at 1.4 make 14. Spread over six facets that is 2.33, rounded up to 3, so the plan
  // generates 18 and not 14.
  EXPECT_THAT(log_text(), HasSubstr("  Plan: 6 facets x 3 items = 18 generated, culled to 10\n"));
}

TEST_F(Preview, AReplyWithoutFacetsEndsThePreviewWithTheErrorLine) {
  start_preview();
  form().keywords_box.call({"insert", "1.0", "Dog Puns"});
  gateway->answer(Gateway::chat_reply("Sorry, I can't help with that."));
  app->list().preview_facets();
  wait_for_log("ERROR");
  // Handles whatever is still pending, so a line that came after the error would be in the log
  // when it is compared in full.
  pump();
  EXPECT_EQ(log_text(),
            "\n=== Facet preview: Dog Puns ===\n"
            "  Plan: 10 facets x 14 items = 140 generated, culled to 100\n"
            "  ERROR: Could not parse facets as JSON. Raw model output:\n"
            "Sorry, I can't help with that.\n");
}

TEST_F(Preview, AFailingChatEndsThePreviewWithItsMessage) {
  start_preview();
  form().keywords_box.call({"insert", "1.0", "Dog Puns"});
  gateway->answer(Reply::text(R"({"error":{"message":"bad key"}})", 401));
  app->list().preview_facets();
  wait_for_log("ERROR");
  pump();
  const std::string text = log_text();
  EXPECT_THAT(text, HasSubstr("  ERROR: "));
  EXPECT_EQ(text.find("Re-run"), std::string::npos);
  // The other lines of a preview are indented by two spaces, so finding no further line break
  // followed by two spaces means that the error is the last thing reported.
  EXPECT_EQ(text.substr(text.find("  ERROR: ")).find("\n  "), std::string::npos);
}

TEST_F(Preview, NoTopicOrNoKeyWarnsAndStartsNothing) {
  start_preview({{"openai_api_key", "   "}});
  // Topic and key are both missing at this press, and the dialog names the topic: that check comes
  // first. The second press has a topic and reaches the key check, where a key made of blanks
  // counts as none.
  app->list().preview_facets();
  form().keywords_box.call({"insert", "1.0", "Dog Puns"});
  app->list().preview_facets();
  ASSERT_EQ(dialogs->messages.size(), 2u);
  EXPECT_EQ(dialogs->messages[0].title, "No topics");
  EXPECT_EQ(dialogs->messages[0].message, "Add at least one topic, one per line.");
  EXPECT_EQ(dialogs->messages[1].title, "Missing key");
  EXPECT_EQ(dialogs->messages[1].message, "Add your OpenAI API key in Settings first.");
  // A number box that holds no number ends the press before any thread, with
  // the dialog Generate shows: pressed as the user does, through the button.
  models().openai_key.set("k");
  const tk::Widget button = tktest::find_by_text(app->section_body("list"), "Preview facets only");
  ASSERT_TRUE(button);
  // Exactly one of the two fields is bad in each case, so each message is tied to its own field.
  const struct {
    const char* target;
    const char* overgen;
    const char* message;
  } cases[] = {{"lots", "1.5", "Items per article must be a whole number."},
               {"40", "x", "The over-generation ratio must be a number."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    dialogs->messages.clear();
    errors.clear();
    // The text is put in as typed, because a numeric setter could not hold "lots" or "x".
    form().target_spin.call({"set", c.target});
    form().overgen.set_text(c.overgen);
    button.call({"invoke"});
    pump();
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, "Check the numbers");
    EXPECT_EQ(dialogs->messages[0].message, c.message);
    // The bad number is reported through the dialog alone; it must not also surface as an uncaught
    // callback error.
    EXPECT_TRUE(errors.empty());
  }
  EXPECT_EQ(log_text(), "");
  EXPECT_TRUE(gateway->requests().empty());
}

// A section header of the Settings model menu, picked and not yet saved, is
// no model: the press says so with the Settings screen's sentence and asks
// no service anything.
TEST_F(Preview, ASectionHeaderInTheModelFieldIsRefusedBeforeAnyCall) {
  start_preview();
  form().keywords_box.call({"insert", "1.0", "Dog Puns"});
  // The second header is padded with blanks, so recognising one must not depend on the exact first
  // character. Topic and key are valid here, which leaves the model as the only thing to refuse.
  for (const char* header :
       {"\u2500\u2500 OpenAI \u2500\u2500", "  \u2500\u2500 Gemini \u2500\u2500 ",
        "\u2500\u2500 OmniRoute Cloudflare (free) \u2500\u2500"}) {
    SCOPED_TRACE(header);
    dialogs->messages.clear();
    models().openai_model.set(header);
    click(form().preview_button);
    pump();
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].title, "Not a model");
    EXPECT_EQ(dialogs->messages[0].message,
              "That's a section header, not a model -- pick an actual model from the list (e.g. "
              "one just above or below it).");
  }
  EXPECT_EQ(log_text(), "");
  EXPECT_TRUE(gateway->requests().empty());
}

TEST_F(Preview, AnAnswerThatArrivesAfterANewerPreviewShowedItsFacetsIsNotShown) {
  start_preview();
  // Replaces the topic instead of adding a line, since a preview takes the first topic in the box
  // and would otherwise ask for the old one again.
  auto preview = [&](const std::string& topic) {
    form().keywords_box.call({"delete", "1.0", "end"});
    form().keywords_box.call({"insert", "1.0", topic});
    app->list().preview_facets();
  };
  preview("Dog Puns");
  // Makes sure the older request is already open before the newer preview starts. With both held,
  // the needles decide which is answered, so the replies can be handed out in reverse order of the
  // presses.
  wait_for_requests(1);
  preview("Otter Quips");
  wait_for_requests(2);
  gateway->answer(Gateway::chat_reply(R"([{"name": "Whisker Wit", "vocabulary": "purr"}])"),
                  "Otter Quips");
  wait_for_log("Re-run");
  gateway->answer(Gateway::chat_reply(R"([{"name": "Bark Bits", "vocabulary": "woof"}])"),
                  "Dog Puns");
  wait_for_log("arrived after");
  pump();
  const std::string text = log_text();
  EXPECT_THAT(text, HasSubstr("  1. Whisker Wit\n"));
  EXPECT_EQ(text.find("Bark Bits"), std::string::npos) << text;
  // The note is the older preview's last line; the newer listing stays the last one shown.
  EXPECT_EQ(text.substr(text.rfind("  Overlapping")),
            "  Overlapping facets produce similar items. Re-run for a different split.\n"
            "  (The facets of this earlier preview of \"Dog Puns\" arrived after a newer "
            "preview's; they are not shown.)\n");
}

// The counterpart of the test above. A newer preview has been started here too, but it has shown
// nothing yet when the older answer arrives, so the older one is still listed. What counts is the
// order of the listings, not of the presses.
TEST_F(Preview, AnswersInTheOrderOfThePressesAreBothShown) {
  start_preview();
  auto preview = [&](const std::string& topic) {
    form().keywords_box.call({"delete", "1.0", "end"});
    form().keywords_box.call({"insert", "1.0", topic});
    app->list().preview_facets();
  };
  preview("Dog Puns");
  wait_for_requests(1);
  preview("Otter Quips");
  wait_for_requests(2);
  gateway->answer(Gateway::chat_reply(R"([{"name": "Bark Bits", "vocabulary": "woof"}])"),
                  "Dog Puns");
  // The second answer is held back until the first listing is on screen; queued together, the two
  // workers could finish in either order.
  wait_for_log("Bark Bits");
  gateway->answer(Gateway::chat_reply(R"([{"name": "Whisker Wit", "vocabulary": "purr"}])"),
                  "Otter Quips");
  wait_for_log("Whisker Wit");
  pump();
  const std::string text = log_text();
  EXPECT_LT(text.find("Bark Bits"), text.find("Whisker Wit"));
  EXPECT_EQ(text.find("arrived after"), std::string::npos);
}

// --- the style prompt and the style builder --------------------------------------

TEST_F(VarniskForm, TheStylePromptJoinsTheBaseTheVoiceAndTheBan) {
  list_tab::ListTab& list = start();
  const auto& s = research();
  auto set_base = [&](const std::string& t) {
    s.style_box.call({"delete", "1.0", "end"});
    s.style_box.call({"insert", "1.0", t});
  };
  // Looks the sentence up in the client's own table, so rewording the preset does not break this
  // test.
  const std::string casual = [] {
    for (const auto& [name, sentence] : openai_client::VOICE_PRESETS)
      if (name == "Casual") return sentence;
    return std::string();
  }();
  // A base text of nothing but white space counts as empty and must not leave a blank paragraph in
  // the prompt.
  set_base("  \n\t ");
  s.voice_preset.set("Custom (use my style prompt only)");
  s.nuke_ai_words.set(false);
  EXPECT_EQ(list.list_style_prompt(), "");
  s.voice_preset.set("Casual");
  EXPECT_EQ(list.list_style_prompt(), casual);
  // A voice name that is not in the table adds nothing, just like the Custom entry; it is not an
  // error.
  s.voice_preset.set("Pirate");
  EXPECT_EQ(list.list_style_prompt(), "");
  set_base("\n  Short lines. \n\n");
  s.voice_preset.set("Casual");
  s.nuke_ai_words.set(true);
  const std::string p = list.list_style_prompt();
  // rfind with position 0 asks whether the text starts with the given string. The parts come in
  // the order base, voice, ban with one blank line between them, and the base has lost its outer
  // blanks.
  EXPECT_EQ(p.rfind("Short lines.\n\n" + casual + "\n\n", 0), 0u) << p;
  const std::string ban =
      "Never use any of these overused, telltale-AI-sounding words or phrases: \"" +
      openai_client::AI_CLICHE_WORDS.front() + "\"";
  EXPECT_THAT(p, HasSubstr("\n\n" + ban));
}

// Adds lookups for the dialog, which is searched by class because its fields are not reached
// through a form struct. The tests index the results, so the stacking order of the combo boxes,
// texts and check boxes is part of what they rely on.
struct StyleBuilder : VarniskForm {
  std::string text_of(const tk::Widget& w) { return w.call({"get", "1.0", "end-1c"}); }
  // Widgets of the dialog by class, in stacking order.
  std::vector<tk::Widget> find(const tk::Widget& w, const std::string& cls) {
    std::vector<tk::Widget> out;
    for (const tk::Widget& c : w.children()) {
      // A match is added before its own descendants are searched, which gives the same pre-order
      // as check_vars.
      if (c.winfo("class") == cls) out.push_back(c);
      for (tk::Widget& d : find(c, cls)) out.push_back(std::move(d));
    }
    return out;
  }
  tk::Widget button(const tk::Widget& top, const std::string& text) {
    for (const tk::Widget& b : find(top, "TButton"))
      if (b.cget("-text") == text) return b;
    // Records the failure without ending the test, and returns an empty handle to the caller.
    ADD_FAILURE() << "no button " << text;
    return {};
  }
  // Sets only the content type and leaves the other answers at the struct's own defaults. These
  // have to agree with what the dialog's fields show when it opens, or the comparison with the
  // preview fails.
  std::string defaults() {
    return list_prompt_builder::build_style_prompt({.content_type = "Puns / wordplay"});
  }
};

TEST_F(StyleBuilder, OpensWithTheDefaultsAndAFreshPreview) {
  list_tab::ListTab& list = start({{"style_prompt", "House style."}});
  list.open_style_builder();
  const tk::Widget top = list.style_builder();
  ASSERT_TRUE(top);
  // The preview's status line clears itself on a timer of the event loop:
  // it is read as the window opens, before the loop runs.
  bool flash = false;
  for (const tk::Widget& l : find(top, "TLabel"))
    if (l.cget("-text") == "\u2713 preview updated") flash = true;
  EXPECT_TRUE(flash);
  pump();
  EXPECT_EQ(in().call({"wm", "title", top.path()}), "Build a style prompt");
  EXPECT_EQ(in().call({"wm", "transient", top.path()}), ".");
  // The grab sends input to the dialog, so the main window cannot be changed while it is open. A
  // later test checks that it is released on closing.
  EXPECT_EQ(in().call({"grab", "current"}), top.path());
  const auto combos = find(top, "TCombobox");
  ASSERT_EQ(combos.size(), 3u);
  EXPECT_EQ(combos[0].call({"get"}), "Puns / wordplay");
  EXPECT_EQ(in().split_list(combos[0].cget("-values")).size(), 8u);
  EXPECT_EQ(combos[1].call({"get"}), "General audience");
  EXPECT_EQ(combos[2].call({"get"}), "Short and natural (recommended)");
  const auto texts = find(top, "Text");
  ASSERT_EQ(texts.size(), 2u);  // the extra box, then the preview
  EXPECT_EQ(text_of(texts[1]), defaults());
}

TEST_F(StyleBuilder, EveryAnswerRendersThePreviewAndUseReplacesTheBaseText) {
  list_tab::ListTab& list = start({{"style_prompt", "House style."}});
  list.open_style_builder();
  pump();
  const tk::Widget top = list.style_builder();
  const auto combos = find(top, "TCombobox");
  const auto texts = find(top, "Text");
  const auto checks = find(top, "TCheckbutton");
  ASSERT_EQ(checks.size(), 3u);
  // A choice in a drop-down writes its variable.
  in().call({"set", combos[0].cget("-textvariable"), "Prayers / devotional"});
  in().call({"set", combos[1].cget("-textvariable"), "Kids / family friendly"});
  checks[0].call({"invoke"});  // family friendly on
  pump();
  // The same choices, given straight to the prompt builder. The preview has to match its output
  // exactly, so the wording itself is not repeated in this test.
  list_prompt_builder::StyleAnswers want{.content_type = "Prayers / devotional",
                                         .audience = "Kids / family friendly",
                                         .family_friendly = true};
  EXPECT_EQ(text_of(texts[1]), list_prompt_builder::build_style_prompt(want));
  // Inserting text from code raises no key event, and the preview is redrawn on one; hence the
  // generated <KeyRelease> below.
  texts[0].call({"insert", "end", "Mention the harvest."});
  // Key events go to the window with the focus, which another test on the
  // same display may take while events are handled: the key is sent before
  // any is.
  in().call({"focus", "-force", texts[0].path()});
  in().call({"event", "generate", texts[0].path(), "<KeyRelease>", "-keysym", "period"});
  pump();
  want.extra = "Mention the harvest.";
  EXPECT_EQ(text_of(texts[1]), list_prompt_builder::build_style_prompt(want));
  // What is typed into the preview is never used.
  texts[1].call({"insert", "1.0", "TYPED "});
  click(button(top, "Use this style prompt"));
  EXPECT_FALSE(list.style_builder());
  EXPECT_EQ(text_of(research().style_box), list_prompt_builder::build_style_prompt(want));
  // The new text replaces the one in the Settings form only. Both the settings in memory and the
  // file keep the old prompt until the user saves.
  EXPECT_EQ(app->cfg().get_string("style_prompt"), "House style.");
  EXPECT_EQ(file_config().value("style_prompt", ""), "House style.");
  EXPECT_EQ(in().call({"grab", "current"}), "");

  // A second opening starts from the defaults again.
  list.open_style_builder();
  pump();
  EXPECT_EQ(text_of(find(list.style_builder(), "Text")[1]), defaults());
}

TEST_F(StyleBuilder, CancelAndTheCloseBoxLeaveTheBaseText) {
  list_tab::ListTab& list = start({{"style_prompt", "House style."}});
  list.open_style_builder();
  pump();
  click(button(list.style_builder(), "Cancel"));
  EXPECT_FALSE(list.style_builder());
  list.open_style_builder();
  pump();
  const tk::Widget top = list.style_builder();
  // The window manager's close box cannot be pressed from here, so the command registered for it
  // is fetched and run. It comes back as a single command name, which is why it can be passed as
  // the only word of the call.
  const std::string on_close = in().call({"wm", "protocol", top.path(), "WM_DELETE_WINDOW"});
  in().call({on_close});
  pump();
  EXPECT_FALSE(list.style_builder());
  EXPECT_EQ(text_of(research().style_box), "House style.");
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(StyleBuilder, TheFormsButtonOpensIt) {
  list_tab::ListTab& list = start();
  click(form().style_button);
  EXPECT_TRUE(list.style_builder());
}

}  // namespace
