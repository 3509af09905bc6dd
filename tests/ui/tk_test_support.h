#pragma once
// Shared by the window tests: a fresh Tk interpreter per test (skipped when
// there is no display), a dialog fake that records and answers, and helpers
// for pumping events and generating clicks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tcl.h>

#include "ui/tk.h"

namespace tktest {

// Records every dialog and answers from a queue ("ok" / "" when empty).
class ScriptedDialogs : public tk::Dialogs {
 public:
  std::vector<tk::MessageRequest> messages;
  std::vector<tk::FileRequest> files;
  std::deque<std::string> message_answers;
  std::deque<std::string> file_answers;
  std::function<void(const tk::MessageRequest&)> on_message;

  std::string message(tk::Interp&, const tk::MessageRequest& req) override {
    messages.push_back(req);
    if (on_message) on_message(req);
    if (message_answers.empty()) return "ok";
    std::string a = message_answers.front();
    message_answers.pop_front();
    return a;
  }
  std::string file(tk::Interp&, const tk::FileRequest& req) override {
    files.push_back(req);
    if (file_answers.empty()) return "";
    std::string a = file_answers.front();
    file_answers.pop_front();
    return a;
  }
};

inline bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

#define TORVANE_REQUIRE_DISPLAY()                                                             \
  do {                                                                                        \
    if (!::tktest::have_display())                                                            \
      GTEST_SKIP()                                                                            \
          << "DISPLAY is not set: the window tests need an X server (scripts/test.sh starts " \
             "Xvfb; locally run `Xvfb :77 &` and `export DISPLAY=:77`).";                     \
  } while (0)

// The first widget below w (depth first) whose -text is text; an empty
// widget when there is none. Widgets without a -text option are passed over.
inline tk::Widget find_by_text(const tk::Widget& w, const std::string& text) {
  for (const tk::Widget& c : w.children()) {
    try {
      if (c.cget("-text") == text) return c;
    } catch (const tk::TkError&) {}
    if (tk::Widget hit = find_by_text(c, text)) return hit;
  }
  return {};
}

// The texts below area that a user cannot read whole because they run past
// the right edge of clip (a page's canvas, the window), or because their
// widget got less width than it asked for; and the menus narrower than one
// of their entries. Each as "path: text". Only widgets on screen count.
inline std::vector<std::string> cut_at_right(const tk::Widget& area, const tk::Widget& clip) {
  std::vector<std::string> out;
  tk::Interp& in = area.interp();
  const int right = clip.winfo_int("rootx") + clip.winfo_int("width");
  std::function<void(const tk::Widget&)> walk = [&](const tk::Widget& w) {
    for (const tk::Widget& c : w.children()) {
      if (c.winfo("ismapped") != "1") continue;
      const std::string cls = c.winfo("class");
      const int x = c.winfo_int("rootx"), width = c.winfo_int("width");
      if (cls == "TLabel" || cls == "TCheckbutton" || cls == "Label") {
        const std::string text = c.cget("-text");
        const int req = c.winfo_int("reqwidth");
        if (!text.empty() && (x + width > right || width + 1 < req))
          out.push_back(c.path() + " (x " + std::to_string(x) + ", width " +
                        std::to_string(width) + " of " + std::to_string(req) + ", edge " +
                        std::to_string(right) + "): " + text);
      } else if (cls == "TCombobox") {
        if (x + width > right) out.push_back(c.path() + ": " + c.call({"get"}));
        std::string font = c.cget("-font");
        if (font.empty()) font = "TkTextFont";
        std::vector<std::string> texts = in.split_list(c.cget("-values"));
        texts.push_back(c.call({"get"}));
        for (const std::string& t : texts)
          if (in.call_int({"font", "measure", font, t}) > width - 18) {
            out.push_back(c.path() + ": " + t);
            break;
          }
      }
      walk(c);
    }
  };
  walk(area);
  return out;
}

// A fresh interpreter with the dialog fake and a recording error reporter.
class TkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TORVANE_REQUIRE_DISPLAY();
    interp = std::make_unique<tk::Interp>();
    dialogs = std::make_shared<ScriptedDialogs>();
    interp->set_dialogs(dialogs);
    interp->set_error_reporter([this](const std::string& text) { errors.push_back(text); });
  }
  void TearDown() override { interp.reset(); }

  tk::Interp& in() { return *interp; }
  tk::Widget root() { return interp->root_window(); }
  void pump() {
    interp->update();
    interp->call({"update", "idletasks"});
    interp->update();
  }
  // Handles events, waiting for each, until done() holds. No clock: a wait
  // that never ends is CTest's time-out to catch.
  template <class F>
  void pump_until(F&& done) {
    while (!done()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  }
  // A left click as the pointer makes it: enter, press, release.
  void click(const tk::Widget& w) {
    for (const char* ev : {"<Enter>", "<ButtonPress-1>", "<ButtonRelease-1>"})
      interp->call({"event", "generate", w.path(), ev, "-x", 2, "-y", 2});
    pump();
  }

  std::unique_ptr<tk::Interp> interp;
  std::shared_ptr<ScriptedDialogs> dialogs;
  std::vector<std::string> errors;
};

}  // namespace tktest
