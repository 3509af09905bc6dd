// The Custom Writer's two prompt dialogs under the real interpreter: the AI
// Prompt Builder with its worker against a fake chat server (answering,
// failing, returning nothing, answering after the dialog closed) and the
// "Build a prompt" form with its gates, live preview and system-prompt save.
// (The request's own messages are tested in tests/runs.)
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "custom_writer_tab_fixture.h"
#include "fake_server.h"
#include "providers/custom_writer_provider.h"
#include "support/config_manager.h"
#include "tk_test_support.h"
#include "ui/custom_writer_tab.h"
#include "ui/list_app.h"
#include "ui/settings_tab.h"
#include "writing/prompt_builder.h"

namespace {

using custom_writer_tab::AiPromptDialog;
using custom_writer_tab::BuildPromptDialog;
using custom_writer_tab::CustomWriterTab;
using tk::text_content;

// Builds the body of a chat completion the way the fake server sends it: one choice whose message
// holds the given text. The text goes in untouched, so a test can pass surrounding blanks to check
// the trimming.
Json chat_reply(const std::string& content) {
  return Json{
      {"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", content}}}}})},
      {"usage", {{"total_tokens", 42}}}};
}

// Fixture for both dialogs: the whole Custom Writer screen runs against a fake chat server, with
// saving replaced by a counter that can be told to fail. A request runs on a worker, so a test
// clicks, calls deliver() to wait for the worker and run what it posted, and only then looks at
// the widgets. Replies that must arrive late are held on the release promise.
class PromptDialogs : public cwtest::CustomWriterScreen {
 protected:
  void SetUp() override {
    CustomWriterScreen::SetUp();
    // A skip in the base SetUp does not stop this function by itself, so it returns here before
    // touching a screen that was not started.
    if (IsSkipped()) return;
    write_config({{"openai_model", "gpt-4o-mini"}});
    custom_writer_tab::TabServices services;
    services.client_env.openai_base = ai.base_url() + "/v1";
    // The client's waits return at once, so no test spends real time on a back-off.
    services.client_env.sleeper = [](double) {};
    // Stands in for writing the settings file. fail_save is read at each call, so a test can set
    // it after the screen has started, and a failing save is still counted because the counter
    // goes up before the throw.
    services.save = [this](config_manager::Config&) {
      ++saves;
      if (fail_save) throw std::runtime_error("The disk is full.");
    };
    start(std::move(services));
    app->cfg().update([](Json& m) { m["openai_api_key"] = "sk-test"; });
    // Counting starts here, so a save made while the screen started or the key was put in does not
    // show up in a test's total.
    saves = 0;
  }
  // The order matters: release is set first, because a handler still blocked on it would keep the
  // worker running and wait_worker() would then spin forever. A promise can be set only once, so a
  // test that has already released must leave a fresh promise behind, or set_value() throws here.
  void TearDown() override {
    if (tab) {
      release.set_value();
      wait_worker();
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
    CustomWriterScreen::TearDown();
  }

  // Waits for the AI Prompt Builder's request to end, then lets the Tk
  // thread handle what it posted.
  void wait_worker() {
    // Waits without running the event loop, so what the worker posted is still undelivered on
    // return. With a held reply, release must have been set before this is called.
    if (!tab) return;
    while (tab->prompt_request_running()) std::this_thread::yield();
  }
  void deliver() {
    wait_worker();
    pump();
  }
  // Sets the reply for the chat route. Tests call it before clicking Generate, since the worker
  // may send its request as soon as it starts.
  void answer(const std::string& content) {
    ai.on("POST", "/v1/chat/completions", {testkit::Reply::json(chat_reply(content))});
  }
  // A reply held back until release is set.
  void answer_when_released(const std::string& content) {
    // The handler reads the member released when the request arrives, not when it is registered. A
    // test that holds a second reply must therefore renew released as well as release before it
    // clicks Generate.
    ai.on("POST", "/v1/chat/completions", [this, content](const testkit::RecordedRequest&) {
      released.wait();
      return testkit::Reply::json(chat_reply(content));
    });
  }

  // Opens the dialog and runs the event loop once, so the window is built when the test gets it.
  // An empty target stands for the Generate form's prompt box. The check is an EXPECT because an
  // ASSERT cannot be used in a function that returns a value.
  std::shared_ptr<AiPromptDialog> open_ai(const tk::Widget& target = {}) {
    tab->open_ai_prompt_builder(target);
    pump();
    auto d = tab->ai_prompt_dialog();
    EXPECT_TRUE(d);
    return d;
  }
  std::shared_ptr<BuildPromptDialog> open_form(const tk::Widget& target = {}) {
    tab->open_prompt_builder(target);
    pump();
    auto d = tab->build_prompt_dialog();
    EXPECT_TRUE(d);
    return d;
  }
  // Replaces the idea instead of adding to it, so a test can use one dialog for several ideas in a
  // row.
  void type_idea(const AiPromptDialog& d, const std::string& idea) {
    d.raw_box.call({"delete", "1.0", "end"});
    d.raw_box.call({"insert", "1.0", idea});
  }
  // Asks the window manager protocol for the command bound to the close box and runs it, which is
  // what a click on the window's own close button would trigger. The dialog's own handler is
  // tested that way, not a plain destroy.
  void close_box(const tk::Widget& dlg) {
    const std::string cmd = in().call({"wm", "protocol", dlg.path(), "WM_DELETE_WINDOW"});
    in().call({cmd});
    pump();
  }
  // Reads the boxes at the moment of the call. An expected text has to be built after the last
  // toggle change, or it describes the older state. Designated initialisers must also stay in the
  // order in which AugmentOptions declares its members.
  static prompt_builder::AugmentOptions toggles_of(const AiPromptDialog& d) {
    return {.include_intro = d.v_intro.get(),
            .include_conclusion = d.v_concl.get(),
            .include_faq = d.v_faq.get(),
            .allow_lists = d.v_lists.get(),
            .allow_tables = d.v_tables.get(),
            .natural_voice = d.v_voice.get(),
            .enforce_name_list_total = d.v_namecount.get(),
            .avoid_recitation = d.v_recitation.get(),
            .pinterest_idea_images = d.v_pinterest.get(),
            .tip_blocks = d.v_tipblocks.get()};
  }
  // Assembles the prompt from the form's present answers with the same builder function, so the
  // tests check that the form passes its fields on, not the wording itself. The extra instructions
  // are read up to "end", which includes the newline Tk keeps at the end of a text widget.
  static std::string expected_form_prompt(const BuildPromptDialog& d) {
    return prompt_builder::build_prompt(
        {.article_type = d.v_type.get(),
         .tone = d.v_tone.get(),
         .audience = d.v_aud.get(),
         .per_section = static_cast<int>(d.v_per.get()),
         .item_extra = d.v_extra.get(),
         .item_word_limit = static_cast<int>(d.v_wl.get()),
         .include_intro = d.v_intro.get(),
         .include_conclusion = d.v_concl.get(),
         .include_faq = d.v_faq.get(),
         .allow_lists = d.v_lists.get(),
         .allow_tables = d.v_tables.get(),
         .natural_voice = d.v_voice.get(),
         .scripture = d.v_scr.get(),
         .group_into_categories = d.v_group.get(),
         .extra_instructions = d.t_extra.call({"get", "1.0", "end"})});
  }
  // The grab is taken once the window is on the screen; wait for that event.
  void expect_grab(const tk::Widget& dlg) {
    pump_until([&] { return in().call({"grab", "current"}) == dlg.path(); });
    EXPECT_EQ(in().call({"grab", "current"}), dlg.path());
  }
  // The instate command exists only on ttk widgets, so this cannot be used on a classic Tk text
  // box or label.
  static bool disabled(const tk::Widget& w) { return w.call({"instate", "disabled"}) == "1"; }
  // Gives an empty string when no system prompt is stored, so "not saved" and "saved as empty"
  // look the same to the caller.
  std::string cw_system_prompt() {
    const Json cw = tab->cw_cfg();
    return cw.contains("system_prompt") ? cw["system_prompt"].get<std::string>() : "";
  }

  testkit::FakeServer ai;
  bool fail_save = false;
  // The two members must stay in this order: released is made from release while the fixture is
  // constructed, and members are initialised in the order they are declared. The shared future
  // lets the handler wait on it for more than one request.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

// ---- AI Prompt Builder ----------------------------------------------------------

TEST_F(PromptDialogs, AiBuilderOpensModalWithEngineLineDefaultsAndRegistration) {
  auto d = open_ai();
  EXPECT_EQ(in().call({"wm", "title", d->dlg.path()}), "AI Prompt Builder");
  EXPECT_EQ(in().call({"wm", "minsize", d->dlg.path()}), "640 560");
  EXPECT_EQ(in().call({"wm", "transient", d->dlg.path()}), ".");
  expect_grab(d->dlg);
  EXPECT_EQ(d->engine_line, "OpenAI (gpt-4o-mini)");
  EXPECT_EQ(d->target, gen().prompt);
  const std::vector<std::pair<const tk::BooleanVar*, bool>> defaults = {
      {&d->v_intro, true},      {&d->v_concl, true},       {&d->v_faq, false},
      {&d->v_lists, true},      {&d->v_tables, true},      {&d->v_voice, true},
      {&d->v_namecount, false}, {&d->v_recitation, false}, {&d->v_pinterest, false},
      {&d->v_tipblocks, false}};
  for (const auto& [var, on] : defaults) EXPECT_EQ(var->get(), on);
  // An ASSERT, because the lines below look inside the optional and must not run when it is empty.
  ASSERT_TRUE(tab->ai_pb().has_value());
  EXPECT_EQ(tab->ai_pb()->dlg, d->dlg);
  EXPECT_EQ(tab->ai_pb()->status, d->status);
  EXPECT_EQ(tab->ai_pb()->gen_btn, d->gen_btn);
  EXPECT_EQ(d->status.cget("-text"), "");
}

// A dialog that opens on a screen too short for all of it: it opens within
// the screen, and every part of it (the generated prompt and the line under
// it, the preview, the buttons) can still be brought into its window.
TEST_F(PromptDialogs, BothDialogsKeepEveryPartReachableOnAShortScreen) {
  // Brings w into view by the page's own scrolling, as the wheel would, and
  // says whether all of it is then inside the window.
  auto reachable = [&](const tk::Widget& dlg, const tk::Widget& w) {
    // Walks from the widget up to the dialog and scrolls each canvas on the way, innermost first.
    // The widget must lie inside the dialog, since the dialog's path is what ends the loop.
    for (tk::Widget up(in(), w.winfo("parent")); up.path() != dlg.path();
         up = tk::Widget(in(), up.winfo("parent")))
      if (up.winfo("class") == "Canvas") {
        const double total = std::stod(in().split_list(up.cget("-scrollregion")).at(3));
        // The widget's place in the whole page is its distance from the canvas top plus what is
        // already scrolled away. With a page 1000 high, scrolled to 0.2, and the widget 300 below
        // the canvas top, this gives 300 + 200 = 500.
        const int top = w.winfo_int("rooty") - up.winfo_int("rooty") +
                        static_cast<int>(std::stod(in().split_list(up.call({"yview"})).at(0)) * total);
        // Leaves 10 pixels above the widget: a place of 500 on a page 1000 high scrolls to 0.49.
        // The max keeps a widget in the first 10 pixels from asking for a negative position.
        up.call({"yview", "moveto", std::max(0.0, (top - 10) / total)});
        // The positions read next, for an outer canvas or the final check, are only right once the
        // scrolling has been carried out.
        pump();
      }
    const int bottom = dlg.winfo_int("rooty") + dlg.winfo_int("height");
    return w.winfo_int("rooty") >= dlg.winfo_int("rooty") &&
           w.winfo_int("rooty") + w.winfo_int("height") <= bottom;
  };
  const int screen = root().winfo_int("screenheight");
  // Within this test the name ai means the dialog and hides the fixture's fake server, which is
  // not needed here.
  auto ai = open_ai();
  const auto height_of = [&](const tk::Widget& dlg) {
    // A geometry reads like 700x560+10+20. The text after the x is 560+10+20, and stoi stops at
    // the plus sign, which leaves the height 560.
    const std::string g = in().call({"wm", "geometry", dlg.path()});
    return std::stoi(g.substr(g.find('x') + 1));
  };
  EXPECT_LE(height_of(ai->dlg), screen - 60);
  // The window as a 768-pixel screen leaves it.
  in().call({"wm", "geometry", ai->dlg.path(), "700x560"});
  pump();
  for (const tk::Widget& w : {ai->out_box, ai->status, ai->raw_box, ai->use_btn, ai->close_btn})
    EXPECT_TRUE(reachable(ai->dlg, w)) << w.path();
  ai->close();
  pump();

  auto form = open_form();
  EXPECT_LE(height_of(form->dlg), screen - 60);
  in().call({"wm", "geometry", form->dlg.path(), "720x580"});
  pump();
  for (const tk::Widget& w : {form->preview, form->type_combo, form->use_btn, form->cancel_btn})
    EXPECT_TRUE(reachable(form->dlg, w)) << w.path();
}

TEST_F(PromptDialogs, AiBuilderAnswerShowsReplyWithClausesAndTogglesRebuildIt) {
  // The reply waits until the dialog's state during the request was seen.
  answer_when_released("  Write a list of {count} Norse names for {topic}.  \n");
  // The held reply keeps the worker busy, so the disabled button and the "Building" line can be
  // checked without a race against the answer.
  auto d = open_ai();
  type_idea(*d, "400 Norse names");
  d->gen_btn.call({"invoke"});
  pump();
  EXPECT_TRUE(d->v_namecount.get());  // the idea's wording ticks the names box
  EXPECT_FALSE(d->v_recitation.get());
  EXPECT_EQ(d->gen_btn.cget("-state"), "disabled");
  EXPECT_EQ(d->status.cget("-text"), "Building prompt\u2026");
  EXPECT_EQ(d->status.cget("-foreground"), "#2563EB");

  release.set_value();
  deliver();
  const std::string reply = "Write a list of {count} Norse names for {topic}.";
  EXPECT_EQ(tab->ai_pb()->base_text, reply);
  // The reply came with blanks around it, and both the stored base text and the preview start from
  // the trimmed form. The clauses are added for the toggles as they stand, with the names box
  // ticked by the idea.
  EXPECT_EQ(text_content(d->out_box), prompt_builder::augment_prompt(reply, toggles_of(*d)));
  EXPECT_NE(text_content(d->out_box).find(prompt_builder::name_list_total_clause()),
            std::string::npos);
  EXPECT_EQ(d->status.cget("-text"), "\u2713 Prompt ready \u2014 review before using.");
  EXPECT_EQ(d->status.cget("-foreground"), "#059669");
  EXPECT_EQ(d->gen_btn.cget("-state"), "normal");

  // The request: the idea alone, the prompt-building system prompt, 0.4.
  const auto reqs = ai.requests("/v1/chat/completions");
  // The size is asserted before the first request is read, and it also shows that one click sends
  // one request.
  ASSERT_EQ(reqs.size(), 1u);
  const Json body = reqs[0].json();
  EXPECT_EQ(body["model"], "gpt-4o-mini");
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.4);
  EXPECT_EQ(body["messages"][0]["content"], custom_writer::PROMPT_BUILDER_SYSTEM_PROMPT);
  EXPECT_EQ(body["messages"][1]["content"], "400 Norse names");

  // A hand edit is lost at the next toggle write, which rebuilds from the reply.
  d->out_box.call({"insert", "end", "my edit"});
  // Writing the variable is enough to rebuild the preview; no click on the box is needed.
  d->v_voice.set(false);
  pump();
  EXPECT_EQ(text_content(d->out_box), prompt_builder::augment_prompt(reply, toggles_of(*d)));
  EXPECT_EQ(text_content(d->out_box).find("my edit"), std::string::npos);
  release = std::promise<void>();  // TearDown releases once more
}

TEST_F(PromptDialogs, AiBuilderUseThisPromptFillsItsTargetTrimmedAndCloses) {
  answer("Base prompt for {topic}.");
  // A separate text box plays the Bulk form's prompt, so the test can tell a write to the dialog's
  // target from one to the Generate box.
  const custom_writer_tab::ScrolledText bulk_box = custom_writer_tab::scrolled_text(root());
  bulk_box.text.call({"insert", "1.0", "old bulk prompt"});
  gen().prompt.call({"delete", "1.0", "end"});
  gen().prompt.call({"insert", "1.0", "old generate prompt"});

  auto d = open_ai(bulk_box.text);
  type_idea(*d, "kitchen gadgets");
  d->gen_btn.call({"invoke"});
  deliver();
  // Ends in blanks and empty lines on purpose. Taking the prompt strips them at the end, but the
  // line break and the two spaces before "edited" are inside the text and stay.
  d->out_box.call({"insert", "end", "\n  edited by hand  \n\n"});
  const std::string shown = text_content(d->out_box);
  const tk::Widget dlg = d->dlg;
  d->use_btn.call({"invoke"});
  pump();
  // The window is gone by now, but the test's own pointer keeps the dialog object and its
  // variables alive, so toggles_of() can still read them.
  EXPECT_EQ(text_content(bulk_box.text),
            prompt_builder::augment_prompt("Base prompt for {topic}.", toggles_of(*d)) +
                "\n  edited by hand");
  EXPECT_EQ(text_content(gen().prompt), "old generate prompt");
  EXPECT_FALSE(dlg.exists());
  EXPECT_FALSE(tab->ai_pb().has_value());
  EXPECT_FALSE(tab->ai_prompt_dialog());
  (void)shown;
}

TEST_F(PromptDialogs, AiBuilderRefusesAnEmptyIdeaAndAnEmptyPreview) {
  auto d = open_ai();
  // Only spaces, a tab and line breaks: an idea counts as empty after trimming, not only when it
  // has no characters.
  type_idea(*d, "  \n\t \n");
  d->gen_btn.call({"invoke"});
  pump();
  EXPECT_EQ(d->status.cget("-text"), "Type an idea first.");
  EXPECT_EQ(d->status.cget("-foreground"), "#DC2626");
  EXPECT_EQ(d->gen_btn.cget("-state"), "normal");
  // The refusal comes before a worker is started, which is why the checks follow a plain pump()
  // and no deliver().
  EXPECT_FALSE(tab->prompt_request_started());
  EXPECT_EQ(ai.count("/v1/chat/completions"), 0u);

  gen().prompt.call({"insert", "1.0", "keep me"});
  d->out_box.call({"insert", "1.0", "  \n "});
  d->use_btn.call({"invoke"});
  pump();
  EXPECT_EQ(d->status.cget("-text"), "Nothing to use yet \u2014 generate a prompt first.");
  EXPECT_TRUE(d->dlg.exists());
  EXPECT_EQ(text_content(gen().prompt), "keep me");
}

TEST_F(PromptDialogs, AiBuilderShowsFailuresAndEmptyRepliesAndKeepsTheEarlierReply) {
  struct Case {
    const char* name;
    testkit::Reply reply;
    std::string status;
  };
  // Two ways to end without a prompt: a rejected request, whose message from the server's error
  // body is shown, and a successful answer that is blank once trimmed.
  const std::vector<Case> cases = {
      {"rejected key",
       testkit::Reply::json(Json{{"error", {{"message", "Incorrect API key provided."}}}}, 401),
       "\u2717 Incorrect API key provided."},
      {"empty reply", testkit::Reply::json(chat_reply("  \n ")),
       "\u2717 The model returned nothing usable. Try again."},
  };
  // A good reply comes first, so that each failure below has an earlier base text and preview that
  // it could wrongly overwrite.
  answer("First reply.");
  auto d = open_ai();
  type_idea(*d, "garden tips");
  d->gen_btn.call({"invoke"});
  deliver();
  const std::string preview = text_content(d->out_box);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ai.on("POST", "/v1/chat/completions", {c.reply});
    d->gen_btn.call({"invoke"});
    deliver();
    EXPECT_EQ(d->status.cget("-text"), c.status);
    EXPECT_EQ(d->status.cget("-foreground"), "#DC2626");
    EXPECT_EQ(d->gen_btn.cget("-state"), "normal");
    EXPECT_EQ(tab->ai_pb()->base_text, "First reply.");
    // Generate may rebuild the preview at the click, but the idea and so the toggles are the same,
    // so the text comes out equal to the one read before the loop.
    EXPECT_EQ(text_content(d->out_box), preview);
  }
}

TEST_F(PromptDialogs, AiBuilderReportsAMissingKeyFromTheWorker) {
  // Emptied in the running configuration after the fixture had set it. The dialog still opens and
  // accepts the click; the missing key comes back as a failed request, with no call made to the
  // server.
  app->cfg().update([](Json& m) { m["openai_api_key"] = ""; });
  auto d = open_ai();
  type_idea(*d, "garden tips");
  d->gen_btn.call({"invoke"});
  deliver();
  EXPECT_EQ(d->status.cget("-text"), "\u2717 OpenAI API key is not configured.");
  EXPECT_EQ(ai.count("/v1/chat/completions"), 0u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PromptDialogs, AiBuilderAnswerAfterTheDialogClosedIsDroppedOrGoesToTheNewOne) {
  answer_when_released("Late prompt.");
  auto d = open_ai();
  type_idea(*d, "dog names");
  d->gen_btn.call({"invoke"});
  pump();
  const tk::Widget first = d->dlg;
  d->close_btn.call({"invoke"});
  pump();
  EXPECT_FALSE(first.exists());
  EXPECT_FALSE(tab->ai_pb().has_value());
  EXPECT_FALSE(tab->ai_prompt_dialog());
  // Gives up the test's own reference, so the test does not keep the closed dialog alive when the
  // late answer is delivered.
  d.reset();

  release.set_value();
  deliver();  // dropped: no dialog, nothing reported
  EXPECT_FALSE(tab->ai_pb().has_value());
  EXPECT_TRUE(errors.empty());

  // A request left behind by a closed dialog answers the one open now.
  release = std::promise<void>();
  // Both halves must be renewed. With only a new promise, the handler would wait on the old
  // future, which is already set, and the second reply would not be held back.
  released = release.get_future().share();
  answer_when_released("Late prompt.");
  auto old = open_ai();
  type_idea(*old, "dog names");
  old->gen_btn.call({"invoke"});
  pump();
  close_box(old->dlg);  // the window's close box works like Close
  EXPECT_FALSE(tab->ai_pb().has_value());
  // Opened while the old dialog's request is still held, so the answer can only arrive after the
  // change of dialogs.
  auto fresh = open_ai();
  release.set_value();
  deliver();
  EXPECT_EQ(tab->ai_pb()->base_text, "Late prompt.");
  // The clauses come from the new dialog's toggles, not from those of the dialog that sent the
  // request.
  EXPECT_EQ(text_content(fresh->out_box),
            prompt_builder::augment_prompt("Late prompt.", toggles_of(*fresh)));
  EXPECT_EQ(fresh->status.cget("-text"), "\u2713 Prompt ready \u2014 review before using.");
  release = std::promise<void>();  // TearDown releases once more
}

TEST_F(PromptDialogs, AiBuilderWordFollowingTogglesStopFollowingOnceClicked) {
  answer("Reply.");
  auto d = open_ai();
  struct Step {
    std::string idea;
    bool names, quoting;
  };
  // The same dialog goes through all the ideas, so a false here also checks that a box is cleared
  // again: the second idea unticks the names box set by the first, and the last unticks the
  // quoting box set by the fourth.
  for (const Step& s : std::vector<Step>{{"400 Norse names", true, false},
                                         {"budget kitchen gadgets", false, false},
                                         {"song lyrics about rain", false, true},
                                         {"Bible verses for hope", false, true},
                                         {"wedding decor ideas", false, false}}) {
    SCOPED_TRACE(s.idea);
    type_idea(*d, s.idea);
    d->gen_btn.call({"invoke"});
    deliver();
    EXPECT_EQ(d->v_namecount.get(), s.names);
    EXPECT_EQ(d->v_recitation.get(), s.quoting);
    EXPECT_FALSE(d->v_pinterest.get());  // never from the wording
  }
  // Two clicks on the names box restore its value but it no longer follows.
  d->namecount_cb.call({"invoke"});
  // The last idea left the names box off, so two clicks go off, on, off. The value is back where
  // it was, and only the touched flag tells that the user has decided.
  d->namecount_cb.call({"invoke"});
  EXPECT_TRUE(d->user_touched_namecount);
  EXPECT_FALSE(d->user_touched_recitation);
  type_idea(*d, "cat names and poems");
  d->gen_btn.call({"invoke"});
  deliver();
  EXPECT_FALSE(d->v_namecount.get());
  // The quoting box was not clicked, so it still follows the wording. Clicking one box does not
  // stop the other.
  EXPECT_TRUE(d->v_recitation.get());
}

TEST_F(PromptDialogs, AiBuilderGenerateRebuildsThePreviewAtOnceWhileABoxStillFollows) {
  answer("Reply.");
  auto d = open_ai();
  type_idea(*d, "garden tips");
  d->gen_btn.call({"invoke"});
  deliver();
  const std::string rebuilt = text_content(d->out_box);
  // The next replies wait until the box has been looked at.
  answer_when_released("Second.");

  // The pre-set writes the unchanged value, which rebuilds from the old reply.
  d->out_box.call({"insert", "end", " hand edit"});
  d->gen_btn.call({"invoke"});
  pump();
  // Checked while the reply is still held, so the hand edit was removed by the click itself and
  // not by the answer.
  EXPECT_EQ(text_content(d->out_box), rebuilt);
  release.set_value();
  deliver();
  EXPECT_EQ(tab->ai_pb()->base_text, "Second.");

  // With both boxes clicked, Generate writes neither: the edit stays until
  // the reply arrives.
  release = std::promise<void>();
  // Renewed before the next request, because the handler would otherwise find the first future
  // already set and answer at once.
  released = release.get_future().share();
  answer_when_released("Second.");
  d->namecount_cb.call({"invoke"});
  d->recitation_cb.call({"invoke"});
  // Added after the two clicks, since each click writes its variable and so rebuilds the preview,
  // which would wipe out an earlier edit.
  d->out_box.call({"insert", "end", " hand edit"});
  const std::string edited = text_content(d->out_box);
  d->gen_btn.call({"invoke"});
  pump();
  EXPECT_EQ(text_content(d->out_box), edited);
  release.set_value();
  deliver();
  EXPECT_EQ(text_content(d->out_box), prompt_builder::augment_prompt("Second.", toggles_of(*d)));
  release = std::promise<void>();  // TearDown releases once more
}

TEST_F(PromptDialogs, AiBuilderTogglesLeaveTheBoxAloneBeforeAReplyAndPinterestBringsTipBoxes) {
  auto d = open_ai();
  d->out_box.call({"insert", "1.0", "typed by hand"});
  d->v_faq.set(true);
  d->v_voice.set(false);
  pump();
  // With no reply yet there is no base text to rebuild from, so toggle writes must not replace
  // what the user typed.
  EXPECT_EQ(text_content(d->out_box), "typed by hand");

  d->pinterest_cb.call({"invoke"});
  EXPECT_TRUE(d->v_pinterest.get());
  EXPECT_TRUE(d->v_tipblocks.get());
  d->pinterest_cb.call({"invoke"});
  EXPECT_FALSE(d->v_pinterest.get());
  EXPECT_TRUE(d->v_tipblocks.get());  // off leaves the tip boxes
  // The link runs one way: ticking the Pinterest box ticks the tip boxes, but changing the tip
  // boxes leaves the Pinterest box as it is.
  d->tipblocks_cb.call({"invoke"});
  EXPECT_FALSE(d->v_pinterest.get());
  // Before any reply, "Use this prompt" takes what the box holds.
  d->use_btn.call({"invoke"});
  pump();
  EXPECT_EQ(text_content(gen().prompt), "typed by hand");
}

TEST_F(PromptDialogs, OneDialogOfEachKindIsOpenAtATime) {
  auto first = open_ai();
  const tk::Widget first_dlg = first->dlg;
  auto second = open_ai();
  // Opening a second dialog closes the first, though the test still holds a pointer to the first.
  // The registration must then point at the second window.
  EXPECT_FALSE(first_dlg.exists());
  EXPECT_TRUE(second->dlg.exists());
  EXPECT_EQ(tab->ai_pb()->dlg, second->dlg);
  close_box(second->dlg);
  EXPECT_FALSE(tab->ai_pb().has_value());

  auto form1 = open_form();
  const tk::Widget form1_dlg = form1->dlg;
  auto form2 = open_form();
  EXPECT_FALSE(form1_dlg.exists());
  EXPECT_TRUE(form2->dlg.exists());
  expect_grab(form2->dlg);
}

TEST_F(PromptDialogs, TheGenerateTabButtonsOpenBothDialogsOntoItsPromptBox) {
  gen().ai_pb_btn.call({"invoke"});
  pump();
  ASSERT_TRUE(tab->ai_prompt_dialog());
  EXPECT_EQ(tab->ai_prompt_dialog()->target, gen().prompt);
  // Closed before the other button is tried, so the second dialog opens without the first one's
  // window and grab in the way.
  tab->ai_prompt_dialog()->close();
  pump();
  EXPECT_FALSE(tab->ai_prompt_dialog());
  gen().build_pb_btn.call({"invoke"});
  pump();
  ASSERT_TRUE(tab->build_prompt_dialog());
  EXPECT_EQ(tab->build_prompt_dialog()->target, gen().prompt);
}

// ---- Build a prompt -------------------------------------------------------------

TEST_F(PromptDialogs, FormOpensWithDefaultsAndTheirPreview) {
  // The preview's status line clears itself on a timer of the event loop:
  // it is read as the dialog opens, before the loop runs.
  tab->open_prompt_builder({});
  auto d = tab->build_prompt_dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->flash.cget("-text"), "\u2713 preview updated");
  pump();
  EXPECT_EQ(in().call({"wm", "title", d->dlg.path()}), "Build a prompt");
  EXPECT_EQ(in().call({"wm", "minsize", d->dlg.path()}), "680 580");
  expect_grab(d->dlg);
  EXPECT_EQ(d->v_type.get(), "Numbered list article (N tips / tools / ways / prayers)");
  EXPECT_EQ(d->v_tone.get(), "Warm and encouraging (personal guidance)");
  EXPECT_EQ(d->v_aud.get(), "");
  EXPECT_TRUE(d->v_group.get());
  EXPECT_EQ(d->v_per.get(), 5);
  EXPECT_EQ(d->v_extra.get(), "A Bible verse + short explanation");
  EXPECT_EQ(d->v_wl.get(), 30);
  EXPECT_FALSE(d->v_faq.get());
  EXPECT_FALSE(d->v_scr.get());
  EXPECT_FALSE(d->v_sys.get());
  EXPECT_FALSE(disabled(d->per_spin));
  EXPECT_FALSE(disabled(d->scr_cb));
  // An empty manager name means the note exists but is not placed in the window; it reads "grid"
  // once it is shown.
  EXPECT_EQ(d->pin_note.manager(), "");
  EXPECT_EQ(text_content(d->preview), expected_form_prompt(*d));
  EXPECT_FALSE(text_content(d->preview).empty());
}

TEST_F(PromptDialogs, FormGatesFollowTheArticleType) {
  struct Case {
    std::size_t type;
    bool pinterest, scripture_blocked;
  };
  // The types are given by their place in ARTICLE_TYPES(), so a change to the order of that list
  // has to be followed here.
  const std::vector<Case> cases = {{0, false, false}, {1, true, true},   {2, false, true},
                                   {3, false, false}, {4, false, false}, {5, false, true},
                                   {6, false, true}};
  auto d = open_form();
  for (const Case& c : cases) {
    const std::string type = prompt_builder::ARTICLE_TYPES().at(c.type);
    SCOPED_TRACE(type);
    // Each case starts again from the first type, which allows scripture. Otherwise a blocked type
    // from the case before would still be in force when the scripture answer is set to true.
    d->v_type.set(prompt_builder::ARTICLE_TYPES().front());
    d->v_extra.set("Pros and cons");
    d->v_scr.set(true);
    d->v_type.set(type);
    pump();
    EXPECT_EQ(disabled(d->scr_cb), c.scripture_blocked);
    // A blocked type does more than grey the box out: it also clears the answer, so the preview
    // carries no scripture request the user cannot see or change.
    EXPECT_EQ(d->v_scr.get(), !c.scripture_blocked);
    EXPECT_EQ(disabled(d->per_spin), c.pinterest);
    EXPECT_EQ(disabled(d->wl_spin), c.pinterest);
    EXPECT_EQ(disabled(d->group_cb), c.pinterest);
    EXPECT_EQ(d->per_label.cget("-foreground"), c.pinterest ? "#B8BEC7" : "#111827");
    EXPECT_EQ(d->wl_label.cget("-foreground"), c.pinterest ? "#B8BEC7" : "#111827");
    EXPECT_EQ(d->pin_note.manager(), c.pinterest ? "grid" : "");
    EXPECT_EQ(d->v_extra.get(), "Pros and cons");  // a chosen extra stays
    EXPECT_EQ(text_content(d->preview), expected_form_prompt(*d));
  }
  // Back to an allowed type: the box is usable again, the answer stays off.
  d->v_type.set("Recipe (with Recipe schema)");
  d->v_type.set("Informational / explainer article");
  pump();
  EXPECT_FALSE(disabled(d->scr_cb));
  // The earlier answer is not remembered. The user has to tick the box again after passing through
  // a blocked type.
  EXPECT_FALSE(d->v_scr.get());
}

TEST_F(PromptDialogs, FormPinterestModeSwapsTheBibleVerseExtraForATip) {
  auto d = open_form();
  d->v_type.set("Pinterest-style ideas list (N home decor / tattoo / outfit ideas)");
  pump();
  // Only the Bible verse extra, which is the form's default, is swapped; the gate test above shows
  // that another choice is left alone.
  EXPECT_EQ(d->v_extra.get(), "A practical tip or action step");
  EXPECT_EQ(text_content(d->preview), expected_form_prompt(*d));
  EXPECT_EQ(text_content(d->preview).find("Bible verse"), std::string::npos);
}

TEST_F(PromptDialogs, FormGroupingGateKeepsTheCountAndThePreviewFollows) {
  auto d = open_form();
  d->v_per.set(7);
  d->group_cb.call({"invoke"});
  pump();
  EXPECT_FALSE(d->v_group.get());
  EXPECT_TRUE(disabled(d->per_spin));
  // Disabling the spin box must not reset its number, so that the count is still there when
  // grouping is turned on again.
  EXPECT_EQ(d->v_per.get(), 7);
  EXPECT_EQ(text_content(d->preview), expected_form_prompt(*d));
  d->group_cb.call({"invoke"});
  pump();
  EXPECT_FALSE(disabled(d->per_spin));
}

TEST_F(PromptDialogs, FormSpinBoxesWithoutANumberEmptyThePreviewAndBlockUse) {
  auto d = open_form();
  gen().prompt.call({"insert", "1.0", "untouched"});
  // Cleared by hand so that the check further down means something: the line would read "preview
  // updated" if the failed refresh had been reported as a success.
  d->flash.configure({{"-text", ""}});
  d->v_wl.set_text("");
  pump();
  EXPECT_EQ(text_content(d->preview), "");
  EXPECT_EQ(d->flash.cget("-text"), "");
  d->use_btn.call({"invoke"});
  pump();
  // With no number in a spin box there is no prompt to hand over, so the click leaves both the
  // window and the target as they were.
  EXPECT_TRUE(d->dlg.exists());
  EXPECT_EQ(text_content(gen().prompt), "untouched");

  // Out of the arrows' range, and with a fraction: passed as typed, cut.
  d->v_wl.set_text("500");
  d->v_per.set_text("50.7");
  pump();
  // The spin box limits apply to the arrows only, so a typed 500 is used as it is. A fraction is
  // cut and not rounded: 50.7 becomes 50, not 51.
  EXPECT_EQ(d->v_wl.get(), 500);
  EXPECT_EQ(d->v_per.get(), 50);
  EXPECT_EQ(text_content(d->preview), expected_form_prompt(*d));
  EXPECT_NE(text_content(d->preview).find("500"), std::string::npos);
}

TEST_F(PromptDialogs, FormRefreshesOnEveryKeyReleaseAndDropsPreviewEdits) {
  auto d = open_form();
  // Inserting into a text widget writes no variable, so neither this nor the next insert refreshes
  // the preview. Only the key release below does, and it then drops this text and picks up the
  // instruction.
  d->preview.call({"insert", "end", "typed into the preview"});
  d->t_extra.call({"insert", "1.0", "Mention winter care."});
  // Key events go to the focus window; a key that changes nothing refreshes too.
  in().call({"focus", "-force", d->t_extra.path()});
  in().call({"event", "generate", d->t_extra.path(), "<KeyRelease>", "-keysym", "Shift_L"});
  pump();
  EXPECT_EQ(text_content(d->preview), expected_form_prompt(*d));
  EXPECT_NE(text_content(d->preview).find("Mention winter care."), std::string::npos);
  // The audience is held in a variable, so its change refreshes the preview without any key event.
  d->v_aud.set("new gardeners");
  pump();
  EXPECT_NE(text_content(d->preview).find("new gardeners"), std::string::npos);
}

TEST_F(PromptDialogs, FormUseThisPromptAssemblesAfreshIntoItsTarget) {
  const custom_writer_tab::ScrolledText bulk_box = custom_writer_tab::scrolled_text(root());
  bulk_box.text.call({"insert", "1.0", "old bulk prompt"});
  gen().prompt.call({"insert", "1.0", "old generate prompt"});
  auto d = open_form(bulk_box.text);
  d->v_type.set("How-to / step-by-step guide");
  d->preview.call({"insert", "1.0", "hand edit "});
  // Built from the fields, so the hand edit in the preview is not part of it. This differs from
  // the AI dialog, where the text in the box is what gets used, edits included.
  const std::string expected = expected_form_prompt(*d);
  const tk::Widget dlg = d->dlg;
  d->use_btn.call({"invoke"});
  pump();
  EXPECT_EQ(text_content(bulk_box.text), expected);
  EXPECT_EQ(text_content(gen().prompt), "old generate prompt");
  EXPECT_FALSE(dlg.exists());
  EXPECT_FALSE(tab->build_prompt_dialog());
  EXPECT_EQ(saves, 0);  // the system-prompt option was off
  EXPECT_EQ(cw_system_prompt(), "");
}

TEST_F(PromptDialogs, FormSavesTheMatchingSystemPromptWhenAsked) {
  auto d = open_form();
  d->v_tone.set("Professional and authoritative");
  d->v_scr.set(true);
  d->v_sys.set(true);
  // Built from the tone, the scripture answer and the article type alone. The type is the one the
  // form opens with, so a new default there has to be repeated here.
  const std::string expected_sys = prompt_builder::build_system_prompt(
      "Professional and authoritative",
      {.scripture = true,
       .article_type = "Numbered list article (N tips / tools / ways / prayers)"});
  const std::string expected = expected_form_prompt(*d);
  d->use_btn.call({"invoke"});
  pump();
  EXPECT_EQ(text_content(gen().prompt), expected);
  EXPECT_EQ(cw_system_prompt(), expected_sys);
  EXPECT_EQ(saves, 1);
  // The settings page has its own box for this prompt and must show the new text too, or the page
  // and the stored value would differ.
  EXPECT_EQ(text_content(app->settings().models().form().cw_sysprompt), expected_sys);
  EXPECT_FALSE(tab->build_prompt_dialog());
}

TEST_F(PromptDialogs, FormFailedSystemPromptSaveSaysSoAndStaysOpen) {
  fail_save = true;
  auto d = open_form();
  d->v_sys.set(true);
  // Read before the click, so the check at the end can tell that a failed save did not reach the
  // settings page.
  const std::string before = text_content(app->settings().models().form().cw_sysprompt);
  d->use_btn.call({"invoke"});
  pump();
  EXPECT_TRUE(d->dlg.exists());
  // The prompt is handed to its target even though the save fails, so a failure costs the user
  // only the system prompt. The window stays open for another try.
  EXPECT_EQ(text_content(gen().prompt), expected_form_prompt(*d));
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(dialogs->messages[0].title, "Couldn't save");
  EXPECT_NE(dialogs->messages[0].message.find("The disk is full."), std::string::npos);
  EXPECT_EQ(text_content(app->settings().models().form().cw_sysprompt), before);
}

TEST_F(PromptDialogs, FormCancelAndCloseBoxChangeNothing) {
  gen().prompt.call({"insert", "1.0", "mine"});
  for (int way = 0; way < 2; ++way) {
    auto d = open_form();
    // Turned on so that leaving the form by mistake through its "use" path would show up as a save
    // and a stored system prompt.
    d->v_sys.set(true);
    d->v_type.set("Recipe (with Recipe schema)");
    const tk::Widget dlg = d->dlg;
    // The first pass leaves by the Cancel button and the second by the window's close box; both
    // must have the same effect.
    if (way == 0) {
      d->cancel_btn.call({"invoke"});
      pump();
    } else {
      close_box(dlg);
    }
    EXPECT_FALSE(dlg.exists());
    EXPECT_FALSE(tab->build_prompt_dialog());
  }
  EXPECT_EQ(text_content(gen().prompt), "mine");
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(cw_system_prompt(), "");
}

}  // namespace
