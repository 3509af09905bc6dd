// The option groups that the Generate and Bulk forms share: both copies on
// one set of variables, every change saved into Config at once, the counts
// read as typed (terms clamped, images not), the instruction boxes mirrored,
// and a typed terms count kept on focus-out and when a run starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/config_manager.h"
#include "support/secret_store.h"
#include "test_env.h"
#include "tk_test_support.h"
#include "ui/custom_writer_tab.h"

namespace {
using custom_writer_tab::OptionPanels;

constexpr const char* TINT = "#eef2ff";

class OptionPanelsTest : public tktest::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (IsSkipped()) return;
    active = tk::StringVar(in(), "");
  }
  void TearDown() override {
    if (interp) drop();
    active = tk::StringVar();
    TkTest::TearDown();
  }
  // The forms go before the panels whose callbacks they call.
  void drop() {
    for (tk::Widget* f : {&gen, &bulk})
      if (*f && f->exists()) f->destroy();
    pump();
    panels.reset();
  }

  // The screen's panels over cfg, with a save that records what was written.
  OptionPanels& make(Json map = Json::object()) {
    drop();
    saved.clear();
    cfg.assign(std::move(map));
    panels = std::make_unique<OptionPanels>(in(), cfg, active, [this](config_manager::Config& c) {
      if (save_error) throw config_manager::ConfigError(save_error);
      saved.push_back(c.snapshot());
    });
    return *panels;
  }
  // The two forms' frames, each with its own copy of every group.
  void build_both() {
    for (tk::Widget* f : {&gen, &bulk}) {
      *f = tk::make(root(), "frame", {{"-bg", TINT}});
      f->pack({{"-fill", "both"}, {"-expand", true}});
      panels->site_line(*f);
      panels->slug_control(*f, TINT);
      panels->research_controls(*f, TINT);
      panels->image_controls(*f, TINT);
      panels->image_instructions_box(*f, TINT);
    }
    pump();
  }
  Json cw() { return cfg.get("custom_writer"); }
  Json last_cw() { return saved.empty() ? Json() : saved.back().value("custom_writer", Json()); }

  // The first widget below w whose -text is text.
  tk::Widget find(const tk::Widget& w, const std::string& text) {
    return tktest::find_by_text(w, text);
  }
  // Every widget below w of a Tk class.
  void find_class(const tk::Widget& w, const std::string& cls, std::vector<tk::Widget>& out) {
    for (const tk::Widget& c : w.children()) {
      if (c.winfo("class") == cls) out.push_back(c);
      find_class(c, cls, out);
    }
  }
  tk::Widget nth_of_class(const tk::Widget& w, const std::string& cls, std::size_t n) {
    std::vector<tk::Widget> all;
    find_class(w, cls, all);
    return n < all.size() ? all[n] : tk::Widget();
  }
  // The terms count box and the image count box of a form.
  tk::Widget terms_spin(const tk::Widget& f) { return nth_of_class(f, "TSpinbox", 0); }
  tk::Widget image_spin(const tk::Widget& f) { return nth_of_class(f, "TSpinbox", 1); }
  // An arrow step as the arrow buttons and the Up/Down keys make it.
  void spin(const tk::Widget& s, int dir) {
    in().call({"ttk::spinbox::Spin", s.path(), dir});
    pump();
  }
  void invoke(const tk::Widget& button) {
    button.call({"invoke"});
    pump();
  }
  bool selected(const tk::Widget& check_or_radio, const tk::Var& var) {
    const std::string on =
        check_or_radio.cget(check_or_radio.winfo("class") == "Radiobutton" ? "-value" : "-onvalue");
    return var.text() == on;
  }
  std::string box_text(const tk::Widget& box) { return box.call({"get", "1.0", "end-1c"}); }
  // Key events go to the window that has the display's focus, which another
  // test on the same display may take: take it until this box holds it, then
  // send the key before any other event is handled.
  void key_release(const tk::Widget& box, const std::string& keysym) {
    for (int tries = 0; in().call({"focus"}) != box.path(); ++tries) {
      ASSERT_LT(tries, 1000) << "the test window never got the focus";
      in().call({"focus", "-force", box.path()});
      pump();
    }
    in().call({"event", "generate", box.path(), "<KeyRelease>", "-keysym", keysym});
    pump();
  }
  void type_into(const tk::Widget& box, const std::string& text) {
    box.call({"delete", "1.0", "end"});
    box.call({"insert", "1.0", text});
    key_release(box, "a");
  }

  config_manager::Config cfg;
  tk::StringVar active;
  std::unique_ptr<OptionPanels> panels;
  std::vector<Json> saved;
  const char* save_error = nullptr;
  tk::Widget gen, bulk;
};

TEST_F(OptionPanelsTest, FirstStartShowsTheDefaultsAndSavesNothing) {
  OptionPanels& p = make();
  build_both();
  const OptionPanels::Vars& v = p.vars();
  EXPECT_FALSE(v.res_on.get());
  EXPECT_FALSE(v.res_head.get());
  EXPECT_FALSE(v.seo_terms.get());
  EXPECT_EQ(v.seo_count.get(), 15);
  EXPECT_TRUE(v.seo_deep.get());
  EXPECT_FALSE(v.seo_bold.get());
  EXPECT_TRUE(v.keyphrase_slug.get());
  EXPECT_FALSE(v.img_on.get());
  EXPECT_EQ(v.img_n.get(), 1);
  EXPECT_EQ(v.img_source_mode.get(), "ai");
  EXPECT_TRUE(v.img_aiprompt.get());  // the top-level default
  for (const tk::BooleanVar* b :
       {&v.img_title, &v.img_cc_only, &v.img_hide_credit, &v.pin_plain_bg})
    EXPECT_FALSE(b->get());
  EXPECT_TRUE(selected(find(gen, "AI generated"), v.img_source_mode));
  ASSERT_EQ(p.image_instruction_boxes().size(), 2u);
  for (const tk::Widget& box : p.image_instruction_boxes()) EXPECT_EQ(box_text(box), "");
  EXPECT_TRUE(saved.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(OptionPanelsTest, StoredValuesAreShownAsThePanelsReadThem) {
  OptionPanels& p = make({{"ai_written_image_prompts", false},
                          {"custom_writer",
                           {{"research_enabled", 1},
                            {"research_headings", ""},
                            {"seo_terms_enabled", "yes"},
                            {"seo_terms_count", 60},
                            {"seo_terms_deep", 0},
                            {"keyphrase_slug", false},
                            {"images_enabled", true},
                            {"image_count", 0},
                            {"image_source_mode", ""},
                            {"image_instructions", "no lens jargon"}}}});
  build_both();
  const OptionPanels::Vars& v = p.vars();
  EXPECT_TRUE(v.res_on.get());
  EXPECT_FALSE(v.res_head.get());
  EXPECT_TRUE(v.seo_terms.get());
  EXPECT_EQ(v.seo_count.get(), 60);  // shown as stored; the next save clamps
  EXPECT_FALSE(v.seo_deep.get());
  EXPECT_FALSE(v.keyphrase_slug.get());
  EXPECT_TRUE(v.img_on.get());
  EXPECT_EQ(v.img_n.get(), 1);
  EXPECT_EQ(v.img_source_mode.get(), "ai");
  EXPECT_FALSE(v.img_aiprompt.get());
  for (const tk::Widget& box : p.image_instruction_boxes())
    EXPECT_EQ(box_text(box), "no lens jargon");

  // A hand-edited count that is no number shows the default.
  make({{"custom_writer", {{"seo_terms_count", "many"}, {"image_count", "lots"}}}});
  build_both();
  EXPECT_EQ(panels->vars().seo_count.get(), 15);
  EXPECT_EQ(panels->vars().img_n.get(), 1);
}

TEST_F(OptionPanelsTest, BothCopiesShareOneStateAndEveryClickSavesTheResearchKeys) {
  OptionPanels& p = make({{"custom_writer", {{"seo_terms_count", 60}}}});
  build_both();
  // Ticking research in the Bulk copy ticks it in the Generate copy and saves.
  click(find(bulk, "Use SERP research"));
  EXPECT_TRUE(selected(find(gen, "Use SERP research"), p.vars().res_on));
  ASSERT_EQ(saved.size(), 1u);
  const Json cwj = last_cw();
  EXPECT_EQ(cwj.at("research_enabled"), true);
  EXPECT_EQ(cwj.at("research_headings"), false);
  EXPECT_EQ(cwj.at("seo_terms_enabled"), false);
  EXPECT_EQ(cwj.at("seo_terms_bold"), false);
  EXPECT_EQ(cwj.at("seo_terms_deep"), true);
  EXPECT_EQ(cwj.at("seo_terms_count"), 40);  // a stored 60 is saved clamped
  EXPECT_EQ(cw(), cwj);                      // Config holds what was written
}

TEST_F(OptionPanelsTest, TheTermsCountIsClampedWhenSavedAndNotInTheBox) {
  OptionPanels& p = make();
  build_both();
  struct Case {
    const char* typed;
    int stored;
  };
  for (const Case& c : {Case{"3", 5}, Case{"", 15}, Case{"abc", 15}, Case{"25", 25}, Case{"60", 40},
                        Case{"7.9", 7}, Case{"-4", 5}}) {
    p.vars().seo_count.set_text(c.typed);
    click(find(gen, "Bold those SEO terms in the article (first natural occurrence only)"));
    EXPECT_EQ(cw().at("seo_terms_count"), c.stored) << c.typed;
    EXPECT_EQ(terms_spin(bulk).call({"get"}), c.typed);  // the box shows what was typed
  }
  // An arrow step saves at once.
  p.vars().seo_count.set(20);
  const std::size_t before = saved.size();
  spin(terms_spin(gen), 1);
  EXPECT_EQ(cw().at("seo_terms_count"), 21);
  EXPECT_EQ(saved.size(), before + 1);
}

TEST_F(OptionPanelsTest, ATypedTermsCountCountsOnFocusOutAndWhenARunStarts) {
  OptionPanels& p = make();
  build_both();
  // Nothing typed: the box shows what a run reads (15), so nothing is written.
  p.commit_fields();
  EXPECT_TRUE(saved.empty());
  // Typed, no click: the run's commit stores it, once.
  p.vars().seo_count.set_text("25");
  p.commit_fields();
  EXPECT_EQ(cw().at("seo_terms_count"), 25);
  EXPECT_EQ(saved.size(), 1u);
  p.commit_fields();
  EXPECT_EQ(saved.size(), 1u);  // nothing changed, nothing written

  // Leaving the box stores what it shows.
  p.vars().seo_count.set_text("33");
  in().call({"event", "generate", terms_spin(bulk).path(), "<FocusOut>"});
  pump();
  EXPECT_EQ(cw().at("seo_terms_count"), 33);
  EXPECT_EQ(saved.size(), 2u);
}

TEST_F(OptionPanelsTest, TheSlugBoxIsSharedSavedAndReadBackAtTheNextStart) {
  OptionPanels& p = make();
  build_both();
  const std::string text =
      "Use a short keyword slug, not the full title (e.g. /eye-itching-spiritual-meaning/)";
  click(find(bulk, text));
  EXPECT_FALSE(selected(find(gen, text), p.vars().keyphrase_slug));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(last_cw(), (Json{{"keyphrase_slug", false}}));

  make(saved.back());
  build_both();
  EXPECT_FALSE(panels->vars().keyphrase_slug.get());
}

TEST_F(OptionPanelsTest, TheSiteLineListsTheProfilesAndFollowsTheSharedVariable) {
  make({{"sites", {{"zeta", Json::object()}, {"alpha", Json::object()}}}, {"active_site", "zeta"}});
  build_both();
  const tk::Widget combo = nth_of_class(gen, "TCombobox", 0);
  EXPECT_EQ(in().split_list(combo.cget("-values")), (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ(combo.cget("-state"), "readonly");
  // Another screen sets a name that the list does not hold: both boxes show it.
  active.set("added-later");
  pump();
  EXPECT_EQ(nth_of_class(bulk, "TCombobox", 0).call({"get"}), "added-later");
  // Choosing in one copy shows in the other; active_site in Config is left alone.
  combo.call({"set", "alpha"});
  in().call({"event", "generate", combo.path(), "<<ComboboxSelected>>"});
  pump();
  EXPECT_EQ(active.get(), "alpha");
  EXPECT_EQ(cfg.get_string("active_site"), "zeta");
  EXPECT_TRUE(saved.empty());

  make();
  build_both();
  EXPECT_EQ(nth_of_class(gen, "TCombobox", 0).cget("-values"), "");
}

TEST_F(OptionPanelsTest, TheImageCountIsSavedAsTypedWithoutARange) {
  OptionPanels& p = make();
  build_both();
  struct Case {
    const char* typed;
    bool saves;
    int stored;
  };
  for (const Case& c :
       {Case{"", false, 0}, Case{"7", true, 7}, Case{"75", true, 75}, Case{"2.5", true, 2},
        Case{"0", true, 0}, Case{"-3", true, -3}, Case{"x", false, 0}}) {
    const std::size_t before = saved.size();
    p.vars().img_n.set_text(c.typed);  // one keystroke in either box
    pump();
    EXPECT_EQ(saved.size(), before + (c.saves ? 1 : 0)) << c.typed;
    if (c.saves) {
      EXPECT_EQ(last_cw().at("image_count"), c.stored) << c.typed;
    }
  }
  // The Bulk box shows what the Generate box holds.
  p.vars().img_n.set_text("12");
  EXPECT_EQ(image_spin(bulk).call({"get"}), "12");

  // With the field empty another control saves the count as 1.
  p.vars().img_n.set_text("");
  click(find(gen,
             "Overlay title on featured image (added afterwards with a real font, like "
             "Varnisk)"));
  EXPECT_EQ(last_cw().at("img_overlay_title"), true);
  EXPECT_EQ(last_cw().at("image_count"), 1);
}

TEST_F(OptionPanelsTest, TheImageArrowsStayInRangeAndSave) {
  OptionPanels& p = make({{"custom_writer", {{"image_count", 50}}}});
  build_both();
  spin(image_spin(gen), 1);
  EXPECT_EQ(p.vars().img_n.get(), 50);
  p.vars().img_n.set(1);
  pump();
  spin(image_spin(bulk), -1);
  EXPECT_EQ(p.vars().img_n.get(), 1);
  p.vars().img_n.set(4);
  pump();
  const std::size_t before = saved.size();
  spin(image_spin(gen), 1);
  EXPECT_EQ(last_cw().at("image_count"), 5);
  EXPECT_EQ(saved.size(), before + 2);  // the trace and the box's own command
}

TEST_F(OptionPanelsTest, EveryImageControlWritesAllEightOptions) {
  OptionPanels& p = make(
      {{"ai_written_image_prompts", true}, {"custom_writer", {{"image_source_mode", "sketches"}}}});
  build_both();
  // An unknown source selects neither button and is written back unchanged.
  EXPECT_FALSE(selected(find(gen, "AI generated"), p.vars().img_source_mode));
  click(find(bulk,
             "Let GPT write each image prompt from the section (recommended \u2014 keeps "
             "images clean, no gibberish text)"));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.back().at("ai_written_image_prompts"), false);  // top level
  EXPECT_EQ(last_cw(), (Json{{"image_source_mode", "sketches"},
                             {"images_enabled", false},
                             {"image_count", 1},
                             {"img_overlay_title", false},
                             {"real_photo_cc_only", false},
                             {"real_photo_hide_credit", false},
                             {"pin_plain_background", false}}));
  // Picking a source and the real-photo options.
  click(find(gen,
             "Real photos from Google Images (attributed \u2014 for travel, celebrity, "
             "landmark, etc.)"));
  click(find(bulk,
             "Remove source credits from real photos (higher copyright risk \u2014 accept "
             "at your own risk)"));
  click(find(gen,
             "Generate images (master switch \u2014 also gates \"Real photos\" mode below, "
             "not just AI)"));
  EXPECT_EQ(last_cw().at("image_source_mode"), "real_photos");
  EXPECT_EQ(last_cw().at("real_photo_hide_credit"), true);
  EXPECT_EQ(last_cw().at("images_enabled"), true);
  EXPECT_TRUE(selected(find(bulk,
                            "Real photos from Google Images (attributed \u2014 for travel, "
                            "celebrity, landmark, etc.)"),
                       p.vars().img_source_mode));
}

TEST_F(OptionPanelsTest, InstructionBoxesStoreTrimmedTextAndMirrorIt) {
  OptionPanels& p = make();
  build_both();
  const tk::Widget g = p.image_instruction_boxes()[0], b = p.image_instruction_boxes()[1];
  type_into(g, "  vary the angle each time \n");
  EXPECT_EQ(cw().at("image_instructions"), "vary the angle each time");
  EXPECT_EQ(box_text(b), "vary the angle each time");
  EXPECT_EQ(box_text(g), "  vary the angle each time \n");  // the typing box is left alone
  ASSERT_FALSE(saved.empty());

  // A key that changes nothing still saves and leaves the other box untouched.
  // (Another test on the display may take the focus meanwhile, and losing it
  // saves as well, so the saves are counted from below.)
  b.call({"edit", "modified", 0});
  const std::size_t before = saved.size();
  key_release(g, "Shift_L");
  EXPECT_GT(saved.size(), before);
  EXPECT_EQ(b.call({"edit", "modified"}), "0");

  // Leaving a box saves too.
  b.call({"insert", "end", " please"});
  in().call({"event", "generate", b.path(), "<FocusOut>"});
  pump();
  EXPECT_EQ(cw().at("image_instructions"), "vary the angle each time please");
  EXPECT_EQ(box_text(g), "vary the angle each time please");

  // "Clear" empties both boxes without asking.
  invoke(find(bulk, "Clear"));
  EXPECT_EQ(box_text(g), "");
  EXPECT_EQ(box_text(b), "");
  EXPECT_EQ(last_cw().at("image_instructions"), "");
  EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(OptionPanelsTest, AFailedSaveKeepsTheValueInConfigAndIsReported) {
  make();
  build_both();
  save_error = "The settings file could not be written.";
  click(find(gen, "Use SERP research"));
  EXPECT_EQ(cw().at("research_enabled"), true);  // the next run uses it
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("could not be written"), std::string::npos);
}

// The real settings save: the choice reaches the file and the next start.
TEST_F(OptionPanelsTest, AClickReachesTheSettingsFile) {
  testkit::TempHome home;
  secret_store::set_default_store(std::make_shared<secret_store::Store>(
      std::vector{secret_store::file_backend(home.path() / "secret.key")}));
  cfg.assign(config_manager::load_config({.log = [](const std::string&) {}}).snapshot());
  drop();
  panels = std::make_unique<OptionPanels>(in(), cfg, active);
  build_both();
  click(find(bulk, "Use SERP research"));
  invoke(find(gen, "Clear"));
  const Json file = config_manager::load_config({.log = [](const std::string&) {}}).snapshot();
  EXPECT_EQ(file.at("custom_writer").at("research_enabled"), true);
  EXPECT_EQ(file.at("custom_writer").at("image_instructions"), "");
  drop();
  secret_store::set_default_store(nullptr);
}

}  // namespace
