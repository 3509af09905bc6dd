// The Custom Writer's message queue and poller under the real interpreter:
// each kind reaches its widgets, a tick drains everything waiting, the timer
// re-arms even after a handler failed, and workers on other threads post
// without waiting. Time is the poller's injected scheduler.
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
using custom_writer::MessageQueue;
using custom_writer_tab::MessagePoller;
using custom_writer_tab::PromptBuilderSlot;

class CustomWriterQueue : public tktest::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    if (IsSkipped()) return;
    poller = std::make_unique<MessagePoller>(in(), q, [this](int ms, std::function<void()> fn) {
      armed.push_back(ms);
      next_tick = std::move(fn);
    });
    auto& t = poller->targets();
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
    poller.reset();
    TkTest::TearDown();
  }
  // The box's text without Tk's own final line break.
  static std::string text_of(const tk::Widget& box) { return box.call({"get", "1.0", "end-1c"}); }
  void tick() {
    ASSERT_TRUE(next_tick);
    auto fn = std::move(next_tick);
    next_tick = nullptr;
    fn();
  }

  MessageQueue q;
  std::unique_ptr<MessagePoller> poller;
  std::vector<int> armed;
  std::function<void()> next_tick;
  int refreshes = 0;
};

TEST_F(CustomWriterQueue, GenerateOutcomesShowInButtonLabelLogAndHistory) {
  struct Case {
    const char* name;
    std::string kind;
    Json payload;
    std::string result, color, log;
  };
  const std::vector<Case> cases = {
      {"published",
       "gen_done",
       {{"title", "Tomatoes"},
        {"post_id", 42},
        {"link", "https://s.test/t/"},
        {"warning", nullptr}},
       "Published: Tomatoes (post 42)",
       "#059669",
       "\u2713 Tomatoes \u2192 https://s.test/t/"},
      {"warning",
       "gen_done",
       {{"title", "Tomatoes"},
        {"post_id", 42},
        {"link", "https://s.test/t/"},
        {"warning", "Short"}},
       "Published with warning",
       "#B45309",
       "\u2713 Tomatoes \u2192 https://s.test/t/\n\u26a0 Short"},
      {"no link",
       "gen_done",
       {{"title", "T"}, {"post_id", 7}},
       "Published: T (post 7)",
       "#059669",
       "\u2713 T \u2192 "},
      {"cap", "gen_cap", "Daily limit", "Daily cap reached", "#B45309", "\u23f8 Daily limit"},
      {"error", "gen_err", "Bad key", "Failed", "#DC2626", "\u2717 Bad key"},
  };
  auto& t = poller->targets();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    custom_writer_tab::clear_log(t.gen_log);
    t.gen_btn.configure({{"-state", "disabled"}});
    const int before = refreshes;
    q.post(c.kind, c.payload);
    poller->poll();
    EXPECT_EQ(t.gen_btn.cget("-state"), "normal");
    EXPECT_EQ(t.gen_result.cget("-text"), c.result);
    EXPECT_EQ(t.gen_result.cget("-foreground"), c.color);
    EXPECT_EQ(text_of(t.gen_log), c.log + "\n");
    EXPECT_EQ(t.gen_log.cget("-state"), "disabled");
    EXPECT_EQ(refreshes, before + 1);
  }
}

TEST_F(CustomWriterQueue, OneTickDrainsEverythingInOrderAndRearmsAt300ms) {
  auto& t = poller->targets();
  q.post("gen_log", "  Step one");
  q.post("bulk_log", "");
  q.post("no_such_kind", "dropped");
  q.post("gen_log", "  Step two");
  q.post("bulk_progress", "1 done, 0 failed, 3 total");
  q.post("bulk_urls", Json::array({Json::array({"Job 1", "https://s.test/a/"})}));
  q.post("bulk_finish");
  poller->poll();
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
  EXPECT_EQ(armed, std::vector<int>{300});

  // An empty tick changes nothing and arms the next one.
  tick();
  EXPECT_EQ(text_of(t.gen_log), "  Step one\n  Step two\n");
  EXPECT_EQ(armed, (std::vector<int>{300, 300}));

  // A later run without addresses keeps the earlier list.
  q.post("bulk_finish");
  tick();
  EXPECT_EQ(t.bulk_urls->size(), 1u);
  custom_writer_tab::clear_log(t.gen_log);
  custom_writer_tab::clear_log(t.gen_log);
  EXPECT_EQ(text_of(t.gen_log), "");
  EXPECT_EQ(t.gen_log.cget("-state"), "disabled");
}

TEST_F(CustomWriterQueue, AFailingHandlerLosesItsMessageOnlyAndTheTimerRearms) {
  auto& t = poller->targets();
  t.refresh_history = [] { throw std::runtime_error("history store is locked"); };
  q.post("gen_err", "Bad key");
  q.post("gen_log", "after the failure");
  poller->poll();
  EXPECT_EQ(text_of(t.gen_log), "\u2717 Bad key\nafter the failure\n");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("history store is locked"), std::string::npos);
  EXPECT_EQ(armed, std::vector<int>{300});
  q.post("gen_log", "next tick");
  tick();
  EXPECT_EQ(text_of(t.gen_log), "\u2717 Bad key\nafter the failure\nnext tick\n");
}

TEST_F(CustomWriterQueue, PromptBuilderAnswersReachAnOpenDialogOnly) {
  auto& t = poller->targets();
  // No dialog open: dropped.
  q.post("ai_prompt_ok", "Write about tomatoes");
  poller->poll();
  EXPECT_FALSE(t.ai_pb.has_value());

  tk::Widget dlg = tk::make(root(), "toplevel");
  std::string shown;
  t.ai_pb = PromptBuilderSlot{.dlg = dlg,
                              .status = tk::make(dlg, "label"),
                              .gen_btn = tk::make(dlg, "button", {{"-state", "disabled"}}),
                              .base_text = "",
                              .apply_toggles = [&] { shown = t.ai_pb->base_text + " +toggles"; }};
  q.post("ai_prompt_ok", "Write about tomatoes");
  tick();
  EXPECT_EQ(shown, "Write about tomatoes +toggles");
  EXPECT_EQ(t.ai_pb->status.cget("-text"), "\u2713 Prompt ready \u2014 review before using.");
  EXPECT_EQ(t.ai_pb->status.cget("-foreground"), "#059669");
  EXPECT_EQ(t.ai_pb->gen_btn.cget("-state"), "normal");

  t.ai_pb->gen_btn.configure({{"-state", "disabled"}});
  q.post("ai_prompt_err", "The model returned nothing usable. Try again.");
  tick();
  EXPECT_EQ(t.ai_pb->status.cget("-text"), "\u2717 The model returned nothing usable. Try again.");
  EXPECT_EQ(t.ai_pb->status.cget("-foreground"), "#DC2626");

  // Closed meanwhile: the answer changes nothing.
  dlg.destroy();
  q.post("ai_prompt_ok", "late");
  tick();
  EXPECT_EQ(shown, "Write about tomatoes +toggles");
  EXPECT_TRUE(errors.empty());
}

TEST_F(CustomWriterQueue, WorkersPostFromTheirThreadsAndLinesKeepTheirOrder) {
  auto& t = poller->targets();
  std::thread gen([&] {
    for (int i = 0; i < 50; ++i) q.post("gen_log", "g" + std::to_string(i));
    q.post("gen_done", {{"title", "T"}, {"post_id", 1}, {"link", "L"}});
  });
  std::thread bulk([&] {
    for (int i = 0; i < 50; ++i) q.post("bulk_log", "b" + std::to_string(i));
  });
  gen.join();
  bulk.join();
  poller->poll();
  std::string want_gen, want_bulk;
  for (int i = 0; i < 50; ++i) {
    want_gen += "g" + std::to_string(i) + "\n";
    want_bulk += "b" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(text_of(t.gen_log), want_gen + "\u2713 T \u2192 L\n");
  EXPECT_EQ(text_of(t.bulk_log), want_bulk);
}

TEST_F(CustomWriterQueue, TheRealTimerDrivesThePollerAndStopsWithIt) {
  MessageQueue real_q;
  auto real = std::make_unique<MessagePoller>(in(), real_q);
  real->targets().gen_log = tk::make(root(), "text", {{"-state", "disabled"}});
  tk::Widget box = real->targets().gen_log;
  real->poll();
  real_q.post("gen_log", "from the timer");
  pump_until([&] { return text_of(box) == "from the timer\n"; });
  // A tick already armed when the poller goes finds it gone and does nothing.
  real.reset();
  real_q.post("gen_log", "never shown");
  bool fired = false;
  in().after(MessagePoller::POLL_MS + 50, [&] { fired = true; });
  pump_until([&] { return fired; });
  EXPECT_EQ(text_of(box), "from the timer\n");
}

}  // namespace
