// The Custom Writer's message handler under the real interpreter: each kind
// reaches its widgets on the Tk thread in the order posted, a failing handler
// loses its message only, workers on other threads post without waiting, and
// a message that arrives after the handler is gone is dropped.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runs/custom_writer_queue.h"
#include "tk_test_support.h"
#include "ui/custom_writer_tab.h"

namespace {
using custom_writer::MessageKind;
using custom_writer_tab::MessageHandler;
using custom_writer_tab::PromptBuilderSlot;

class CustomWriterQueue : public tktest::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (IsSkipped()) return;
    handler = std::make_unique<MessageHandler>(in());
    auto& t = handler->targets();
    t.gen_btn = tk::make(root(), "ttk::button", {{"-text", "Generate"}, {"-state", "disabled"}});
    t.gen_result = tk::make(root(), "ttk::label");
    t.gen_log = tk::make(root(), "text", {{"-state", "disabled"}});
    t.bulk_log = tk::make(root(), "text", {{"-state", "disabled"}});
    t.bulk_progress = tk::make(root(), "ttk::label");
    t.bulk_save_urls_btn = tk::make(root(), "ttk::button", {{"-state", "disabled"}});
    t.bulk_start_btn = tk::make(root(), "ttk::button", {{"-state", "disabled"}});
    t.bulk_stop_btn = tk::make(root(), "ttk::button", {{"-state", "normal"}});
    t.refresh_history = [this] { ++refreshes; };
  }
  void TearDown() override {
    handler.reset();
    TkTest::TearDown();
  }
  // The box's text without Tk's own final line break.
  static std::string text_of(const tk::Widget& box) { return box.call({"get", "1.0", "end-1c"}); }
  custom_writer::MessageQueue& q() { return handler->queue(); }

  std::unique_ptr<MessageHandler> handler;
  int refreshes = 0;
};

TEST_F(CustomWriterQueue, GenerateOutcomesShowInButtonLabelLogAndHistory) {
  struct Case {
    const char* name;
    MessageKind kind;
    Json payload;
    std::string result, color, log;
  };
  const std::vector<Case> cases = {
      {"published",
       MessageKind::gen_done,
       {{"title", "Tomatoes"},
        {"post_id", 42},
        {"link", "https://s.test/t/"},
        {"warning", nullptr}},
       "Published: Tomatoes (post 42)",
       "#059669",
       "\u2713 Tomatoes \u2192 https://s.test/t/"},
      {"warning",
       MessageKind::gen_done,
       {{"title", "Tomatoes"},
        {"post_id", 42},
        {"link", "https://s.test/t/"},
        {"warning", "Short"}},
       "Published with warning",
       "#B45309",
       "\u2713 Tomatoes \u2192 https://s.test/t/\n\u26a0 Short"},
      {"no link",
       MessageKind::gen_done,
       {{"title", "T"}, {"post_id", 7}},
       "Published: T (post 7)",
       "#059669",
       "\u2713 T \u2192 "},
      {"cap", MessageKind::gen_cap, "Daily limit", "Daily cap reached", "#B45309",
       "\u23f8 Daily limit"},
      {"error", MessageKind::gen_err, "Bad key", "Failed", "#DC2626", "\u2717 Bad key"},
  };
  auto& t = handler->targets();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    custom_writer_tab::clear_log(t.gen_log);
    t.gen_btn.configure({{"-state", "disabled"}});
    const int before = refreshes;
    q().post(c.kind, c.payload);
    pump();
    EXPECT_EQ(t.gen_btn.cget("-state"), "normal");
    EXPECT_EQ(t.gen_result.cget("-text"), c.result);
    EXPECT_EQ(t.gen_result.cget("-foreground"), c.color);
    EXPECT_EQ(text_of(t.gen_log), c.log + "\n");
    EXPECT_EQ(t.gen_log.cget("-state"), "disabled");
    EXPECT_EQ(refreshes, before + 1);
  }
}

TEST_F(CustomWriterQueue, MessagesWaitForTheTkThreadAndArriveInOrder) {
  auto& t = handler->targets();
  q().post(MessageKind::gen_log, "  Step one");
  q().post(MessageKind::bulk_log, "");
  q().post(MessageKind::gen_log, "  Step two");
  q().post(MessageKind::bulk_progress, "1 done, 0 failed, 3 total");
  q().post(MessageKind::bulk_urls, Json::array({Json::array({"Job 1", "https://s.test/a/"})}));
  q().post(MessageKind::bulk_finish);
  // Nothing changes before the Tk thread handles its events.
  EXPECT_EQ(text_of(t.gen_log), "");
  pump();
  EXPECT_EQ(text_of(t.gen_log), "  Step one\n  Step two\n");
  EXPECT_EQ(text_of(t.bulk_log), "\n");  // an empty line is a separator
  EXPECT_EQ(t.bulk_progress.cget("-text"), "1 done, 0 failed, 3 total");
  ASSERT_TRUE(t.bulk_urls.has_value());
  EXPECT_EQ(t.bulk_urls->size(), 1u);
  EXPECT_EQ((*t.bulk_urls)[0].second, "https://s.test/a/");
  EXPECT_EQ(t.bulk_save_urls_btn.cget("-state"), "normal");
  EXPECT_EQ(t.bulk_start_btn.cget("-state"), "normal");
  EXPECT_EQ(t.bulk_stop_btn.cget("-state"), "disabled");
  EXPECT_EQ(refreshes, 1);

  // A later run without addresses keeps the earlier list.
  q().post(MessageKind::bulk_finish);
  pump();
  EXPECT_EQ(t.bulk_urls->size(), 1u);
  custom_writer_tab::clear_log(t.gen_log);
  custom_writer_tab::clear_log(t.gen_log);
  EXPECT_EQ(text_of(t.gen_log), "");
  EXPECT_EQ(t.gen_log.cget("-state"), "disabled");
}

TEST_F(CustomWriterQueue, AFailingHandlerLosesItsMessageOnly) {
  auto& t = handler->targets();
  t.refresh_history = [] { throw std::runtime_error("history store is locked"); };
  q().post(MessageKind::gen_err, "Bad key");
  q().post(MessageKind::gen_log, "after the failure");
  pump();
  EXPECT_EQ(text_of(t.gen_log), "\u2717 Bad key\nafter the failure\n");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("history store is locked"), std::string::npos);
  q().post(MessageKind::gen_log, "later");
  pump();
  EXPECT_EQ(text_of(t.gen_log), "\u2717 Bad key\nafter the failure\nlater\n");
}

TEST_F(CustomWriterQueue, PromptBuilderAnswersReachAnOpenDialogOnly) {
  auto& t = handler->targets();
  // No dialog open: dropped.
  q().post(MessageKind::ai_prompt_ok, "Write about tomatoes");
  pump();
  EXPECT_FALSE(t.ai_pb.has_value());

  tk::Widget dlg = tk::make(root(), "toplevel");
  std::string shown;
  t.ai_pb = PromptBuilderSlot{.dlg = dlg,
                              .status = tk::make(dlg, "label"),
                              .gen_btn = tk::make(dlg, "button", {{"-state", "disabled"}}),
                              .base_text = "",
                              .apply_toggles = [&] { shown = t.ai_pb->base_text + " +toggles"; }};
  q().post(MessageKind::ai_prompt_ok, "Write about tomatoes");
  pump();
  EXPECT_EQ(shown, "Write about tomatoes +toggles");
  EXPECT_EQ(t.ai_pb->status.cget("-text"), "\u2713 Prompt ready \u2014 review before using.");
  EXPECT_EQ(t.ai_pb->status.cget("-foreground"), "#059669");
  EXPECT_EQ(t.ai_pb->gen_btn.cget("-state"), "normal");

  t.ai_pb->gen_btn.configure({{"-state", "disabled"}});
  q().post(MessageKind::ai_prompt_err, "The model returned nothing usable. Try again.");
  pump();
  EXPECT_EQ(t.ai_pb->status.cget("-text"), "\u2717 The model returned nothing usable. Try again.");
  EXPECT_EQ(t.ai_pb->status.cget("-foreground"), "#DC2626");

  // Closed meanwhile: the answer changes nothing.
  dlg.destroy();
  q().post(MessageKind::ai_prompt_ok, "late");
  pump();
  EXPECT_EQ(shown, "Write about tomatoes +toggles");
  EXPECT_TRUE(errors.empty());
}

TEST_F(CustomWriterQueue, WorkersPostFromTheirThreadsAndLinesKeepTheirOrder) {
  auto& t = handler->targets();
  std::thread gen([&] {
    for (int i = 0; i < 50; ++i) q().post(MessageKind::gen_log, "g" + std::to_string(i));
    q().post(MessageKind::gen_done, {{"title", "T"}, {"post_id", 1}, {"link", "L"}});
  });
  std::thread bulk([&] {
    for (int i = 0; i < 50; ++i) q().post(MessageKind::bulk_log, "b" + std::to_string(i));
  });
  gen.join();
  bulk.join();
  pump();
  std::string want_gen, want_bulk;
  for (int i = 0; i < 50; ++i) {
    want_gen += "g" + std::to_string(i) + "\n";
    want_bulk += "b" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(text_of(t.gen_log), want_gen + "\u2713 T \u2192 L\n");
  EXPECT_EQ(text_of(t.bulk_log), want_bulk);
}

TEST_F(CustomWriterQueue, AMessageThatArrivesAfterTheHandlerIsGoneIsDropped) {
  tk::Widget box = handler->targets().gen_log;
  q().post(MessageKind::gen_log, "shown");
  pump();
  std::thread late([queue = &q()] { queue->post(MessageKind::gen_log, "never shown"); });
  late.join();
  handler.reset();  // before the Tk thread handled the late message
  pump();
  EXPECT_EQ(text_of(box), "shown\n");
  EXPECT_TRUE(errors.empty());
}

}  // namespace
