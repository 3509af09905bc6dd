// The toolkit embedding: text never evaluated, posts in order from any thread,
// the exception barrier, variable reading rules, bindings and the dialog seam.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <atomic>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_env.h"
#include "tk_test_support.h"
#include "ui/tk.h"

namespace {
namespace fs = std::filesystem;
using tktest::TkTest;

class TkEmbedding : public TkTest {};

TEST_F(TkEmbedding, UserTextWithTclSyntaxRoundTripsUnevaluated) {
  testkit::TempDir dir;
  const fs::path marker = dir.path() / "evaluated";
  const std::vector<std::string> texts = {
      "[exec touch " + marker.string() + "]",
      "$env(HOME) and $tcl_version",
      "{unbalanced brace",
      "closing } brace \" quote \\ backslash",
      "semi; colon [set x 1] \"quoted [exec touch " + marker.string() + "]\"",
      "line one\nline two\t\u00e9\u4e2d\U0001F600",
  };
  const tk::Widget top = root();
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    tk::Widget label = tk::make(top, "label", {{"-text", t}});
    EXPECT_EQ(label.cget("-text"), t);

    tk::Widget entry = tk::make(top, "ttk::entry");
    entry.call({"insert", 0, t});
    EXPECT_EQ(entry.call({"get"}), t);

    tk::Widget text = tk::make(top, "text");
    text.call({"insert", "1.0", t});
    EXPECT_EQ(text.call({"get", "1.0", "end-1c"}), t);

    tk::StringVar var(in(), t);
    EXPECT_EQ(var.get(), t);
    tk::Widget bound = tk::make(top, "ttk::entry", {{"-textvariable", var}});
    EXPECT_EQ(bound.call({"get"}), t);
  }
  pump();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(errors.empty());
}

// Tk ends every text widget's content with one line break of its own;
// text_content leaves exactly that one out, so every text, with line breaks
// of its own at either end or none, reads back as it was put in.
TEST_F(TkEmbedding, TextContentReadsBackWhatWasPutInAndADisabledBoxStaysDisabled) {
  const tk::Widget box = tk::make(root(), "text");
  for (const std::string t : {"", "one line", "ends with a break\n", "\n", "\n\n", "\nlead",
                              "a\n\nb\n\n", "  blanks  ", "\t\u00e9\u4e2d\U0001F600\r\n"}) {
    tk::set_text_content(box, t);
    EXPECT_EQ(tk::text_content(box), t) << '"' << t << '"';
    EXPECT_EQ(box.call({"get", "1.0", "end"}), t + "\n") << "Tk's own line break stays Tk's";
  }
  tk::set_text_content(box, "old");
  box.call({"insert", "end", " typed"});
  tk::set_text_content(box, "new");
  EXPECT_EQ(tk::text_content(box), "new") << "everything is replaced";

  const tk::Widget log = tk::make(root(), "text", {{"-state", "disabled"}});
  tk::set_text_content(log, "line 1\nline 2");
  EXPECT_EQ(tk::text_content(log), "line 1\nline 2");
  EXPECT_EQ(log.cget("-state"), "disabled");
  tk::set_text_content(log, "");
  EXPECT_EQ(tk::text_content(log), "");
  EXPECT_EQ(log.cget("-state"), "disabled");
  EXPECT_TRUE(errors.empty());
}

struct PipeRead {
  std::string text;
  bool done = false;
};

void read_pipe(ClientData cd, int) {
  auto* p = static_cast<std::pair<int, PipeRead*>*>(cd);
  char buf[256];
  const ssize_t n = ::read(p->first, buf, sizeof buf);
  if (n > 0) p->second->text.append(buf, static_cast<std::size_t>(n));
  else p->second->done = true;
}

// Another program on the same display looks for this interpreter by its
// name and tries to run a command in it through X `send`. Other test
// processes may carry the same name for a moment while they start, so only
// an answer with this process's own pid counts as reaching it.
TEST_F(TkEmbedding, AnotherProgramOnTheDisplayCannotSendCommands) {
  const std::string name = in().call({"tk", "appname"});
  const std::string self = std::to_string(::getpid());
  testkit::TempDir dir;
  const fs::path script = dir.path() / "sender.tcl";
  std::ofstream(script) << R"(wm withdraw .
lassign $argv target self
set reached 0
foreach other [winfo interps] {
  if {$other eq $target && ![catch {send $other pid} answer] && $answer eq $self} {
    set reached 1
  }
}
puts "reached=$reached"
exit
)";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execlp("wish8.6", "wish8.6", script.c_str(), name.c_str(), self.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The sender waits on this interpreter's answer, so events run meanwhile.
  PipeRead out;
  std::pair<int, PipeRead*> handler{fds[0], &out};
  Tcl_CreateFileHandler(fds[0], TCL_READABLE, read_pipe, &handler);
  pump_until([&] { return out.done; });
  Tcl_DeleteFileHandler(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out.text, "reached=0\n") << name;
  EXPECT_EQ(in().call({"info", "commands", "send"}), "");
}

TEST_F(TkEmbedding, TclErrorsBecomeTkErrorWithTclsMessage) {
  try {
    in().call({"no_such_command_here"});
    FAIL() << "expected TkError";
  } catch (const tk::TkError& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_command_here"), std::string::npos);
  }
  EXPECT_THROW(tk::make(root(), "label", {{"-bogus", 1}}), tk::TkError);
}

TEST_F(TkEmbedding, PostsFromSeveralThreadsArriveInOrder) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 400;
  std::vector<std::pair<int, int>> seen;  // touched on the Tk thread only
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  tk::Poster poster = in().poster();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++started;
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_TRUE(poster.post([&seen, t, i] { seen.emplace_back(t, i); }));
      }
    });
  }
  for (auto& th : threads) th.join();
  pump_until([&] { return seen.size() == static_cast<size_t>(kThreads * kPerThread); });
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
  std::map<int, int> next;
  for (const auto& [t, i] : seen) {
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

TEST_F(TkEmbedding, PostsFromTheTkThreadKeepTheirOrderAmongOthers) {
  std::vector<int> order;
  for (int i = 0; i < 50; ++i) in().post([&order, i] { order.push_back(i); });
  std::thread([&] { in().post([&order] { order.push_back(50); }); }).join();
  in().post([&order] { order.push_back(51); });
  pump();
  ASSERT_EQ(order.size(), 52u);
  for (int i = 0; i < 52; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(TkEmbedding, PostsAfterTheWindowIsGoneAreHarmless) {
  int ran = 0;
  tk::Poster poster = in().poster();
  // Queued but never run before the interpreter goes away.
  ASSERT_TRUE(poster.post([&ran] { ++ran; }));
  interp.reset();
  EXPECT_FALSE(poster.post([&ran] { ++ran; }));
  std::thread([&] { EXPECT_FALSE(poster.post([&ran] { ++ran; })); }).join();
  // A new interpreter on the same thread must not run the old queue.
  tk::Interp fresh;
  fresh.update();
  EXPECT_EQ(ran, 0);
}

TEST_F(TkEmbedding, RunSyncFromAWorkerRunsOnTheTkThread) {
  tk::IntVar counter(in(), 5);
  std::atomic<bool> done{false};
  long long read_back = 0;
  bool worker_saw_tk_thread = true;
  std::thread worker([&] {
    worker_saw_tk_thread = in().on_tk_thread();
    counter.set(counter.get() + 1);  // variables marshal to the Tk thread
    read_back = counter.get();
    done = true;
    in().post([] {});  // wakes the waiting Tk thread
  });
  pump_until([&] { return done.load(); });
  worker.join();
  EXPECT_FALSE(worker_saw_tk_thread);
  EXPECT_EQ(read_back, 6);
  EXPECT_EQ(counter.get(), 6);
}

// The owner of a worker goes away on the Tk thread while the worker waits
// there for a run_sync: the wait ends (the Tk thread, joining the worker,
// would never run the call), the call never runs afterwards, and what the
// worker posted for its owner is dropped.
TEST_F(TkEmbedding, AWorkerWaitingForTheTkThreadIsReleasedWhenItsOwnerGoes) {
  int ran = 0;
  int posted_ran = 0;
  std::string error;
  std::promise<void> waiting;
  tk::IntVar counter(in(), 1);
  {
    tk::Workers workers;
    workers.start([&] {
      workers.post(in().poster(), [&posted_ran] { ++posted_ran; });
      waiting.set_value();
      try {
        in().run_sync([&ran] { ++ran; });
      } catch (const tk::TkError& e) {
        error = e.what();
      }
      // Later calls from the same worker fail at once, variables included.
      try {
        counter.set(2);
      } catch (const tk::TkError& e) {
        error += std::string(" / ") + e.what();
      }
    });
    waiting.get_future().wait();
    // Not one event handled here before the owner goes: the Tk thread is
    // busy in the owner's teardown.
  }
  EXPECT_EQ(error, "The window is closed. / The window is closed.");
  pump();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(posted_ran, 0);
  EXPECT_EQ(counter.get(), 1);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A call the Tk thread has already started is waited for, and a worker's
// posts run while its owner lives.
TEST_F(TkEmbedding, WorkersOfALiveOwnerRunSyncAndPostAsUsual) {
  tk::Workers workers;
  int posted_ran = 0;
  std::atomic<bool> done{false};
  tk::IntVar counter(in(), 1);
  workers.start([&] {
    counter.set(counter.get() + 1);
    workers.post(in().poster(), [&] {
      ++posted_ran;
      done = true;
    });
  });
  pump_until([&] { return done.load(); });
  EXPECT_EQ(counter.get(), 2);
  EXPECT_EQ(posted_ran, 1);
  workers.stop_and_join();
  EXPECT_FALSE(workers.is_alive());
}

TEST_F(TkEmbedding, TkCommandsOffTheTkThreadAreRefused) {
  bool threw = false;
  std::thread([&] {
    try {
      in().call({"winfo", "exists", "."});
    } catch (const tk::TkError&) {
      threw = true;
    }
  }).join();
  EXPECT_TRUE(threw);
}

TEST_F(TkEmbedding, ExceptionsEscapingCallbacksAreReportedAndTheWindowGoesOn) {
  tk::Widget button =
      tk::make(root(), "button", {{"-text", "x"}, {"-command", std::function<void()>([] {
                                                     throw std::runtime_error("boom in command");
                                                   })}});
  button.call({"invoke"});
  tk::Widget frame = tk::make(root(), "frame", {{"-width", 20}, {"-height", 20}});
  frame.pack();
  pump();
  frame.bind("<<Poke>>",
             [](const tk::Event&) -> bool { throw std::logic_error("boom in binding"); });
  in().call({"event", "generate", frame.path(), "<<Poke>>"});
  in().post([] { throw std::out_of_range("boom in post"); });
  in().after(0, [] { throw std::invalid_argument("boom in timer"); });
  in().post([] { throw 42; });
  pump();
  EXPECT_THAT(errors, ::testing::UnorderedElementsAre(
                          "runtime_error: boom in command", "logic_error: boom in binding",
                          "out_of_range: boom in post", "invalid_argument: boom in timer",
                          "unknown: unknown error"));
  EXPECT_TRUE(in().alive());
  EXPECT_EQ(in().call({"winfo", "exists", frame.path()}), "1");
}

// Without a reporter of its own the window shows what escaped a callback of
// any kind in an error dialog, as the error's kind and sentence, and writes
// it to standard error as well. An error while that dialog is up, and one
// after the window has gone, is written to standard error only.
TEST_F(TkEmbedding, WithoutAReporterAnEscapingExceptionShowsADialogAndGoesToStandardError) {
  in().set_error_reporter({});
  tk::Widget button =
      tk::make(root(), "button", {{"-text", "x"}, {"-command", std::function<void()>([] {
                                                     throw std::runtime_error("boom in command");
                                                   })}});
  tk::Widget frame = tk::make(root(), "frame", {{"-width", 20}, {"-height", 20}});
  frame.pack();
  pump();
  frame.bind("<<Poke>>",
             [](const tk::Event&) -> bool { throw std::logic_error("boom in binding"); });
  struct Case {
    const char* where;
    std::function<void()> raise;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Tk callback", [&] { button.call({"invoke"}); }, "runtime_error: boom in command"},
      {"Tk event handler",
       [&] {
         in().call({"event", "generate", frame.path(), "<<Poke>>"});
       },
       "logic_error: boom in binding"},
      {"posted callback",
       [&] { in().post([] { throw tk::TkError("The photo's pixels do not match its size."); }); },
       "TkError: The photo's pixels do not match its size."},
      {"timer callback",
       [&] { in().after(0, [] { throw std::invalid_argument("boom in timer"); }); },
       "invalid_argument: boom in timer"},
      {"posted callback", [&] { in().post([] { throw 42; }); }, "unknown: unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    dialogs->messages.clear();
    testing::internal::CaptureStderr();
    c.raise();
    pump();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::error);
    EXPECT_EQ(dialogs->messages[0].title, "Something went wrong");
    EXPECT_EQ(dialogs->messages[0].message, c.shown);
    EXPECT_EQ(err, std::string("Exception in ") + c.where + "\n" + c.shown + "\n");
  }

  // A callback that fails while the dialog is up (its own event loop runs
  // them) adds no dialog over it.
  dialogs->messages.clear();
  dialogs->on_message = [&](const tk::MessageRequest&) { button.call({"invoke"}); };
  testing::internal::CaptureStderr();
  in().post([] { throw std::out_of_range("boom in post"); });
  pump();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(dialogs->messages.size(), 1u);
  EXPECT_EQ(dialogs->messages[0].message, "out_of_range: boom in post");
  EXPECT_EQ(err,
            "Exception in posted callback\nout_of_range: boom in post\n"
            "Exception in Tk callback\nruntime_error: boom in command\n");
  dialogs->on_message = nullptr;
  // Once the dialog is closed the next failure has its own.
  button.call({"invoke"});
  EXPECT_EQ(dialogs->messages.size(), 2u);

  // The window is gone: nothing to show a dialog on.
  dialogs->messages.clear();
  in().destroy();
  testing::internal::CaptureStderr();
  in().report_exception("Tk callback",
                        std::make_exception_ptr(std::runtime_error("after the window")));
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dialogs->messages.empty());
  EXPECT_EQ(err, "Exception in Tk callback\nruntime_error: after the window\n");
}

TEST_F(TkEmbedding, ExceptionTypeNamesLoseTheirNamespaces) {
  struct LocalError : TorvaneError {
    using TorvaneError::TorvaneError;
  };
  EXPECT_EQ(tk::exception_type_name(std::make_exception_ptr(tk::TkError("x"))), "TkError");
  EXPECT_EQ(tk::exception_type_name(std::make_exception_ptr(std::runtime_error("x"))),
            "runtime_error");
}

// Pixels become a photo as given: each pixel's colour, a transparent one
// transparent; pixels too few for the size are refused and leave no image.
TEST_F(TkEmbedding, APhotoIsMadeFromRgbaPixels) {
  const std::vector<unsigned char> px = {255, 0, 0,   255, 0,   128, 0,   255, 0, 0, 0, 255,
                                         0,   0, 255, 255, 255, 255, 255, 255, 9, 9, 9, 0};
  const std::string photo = in().create_photo(3, 2, px);
  EXPECT_EQ(in().call({"image", "type", photo}), "photo");
  EXPECT_EQ(in().call({"image", "width", photo}), "3");
  EXPECT_EQ(in().call({"image", "height", photo}), "2");
  EXPECT_EQ(in().call({photo, "get", 0, 0}), "255 0 0");
  EXPECT_EQ(in().call({photo, "get", 1, 0}), "0 128 0");
  EXPECT_EQ(in().call({photo, "get", 0, 1}), "0 0 255");
  EXPECT_EQ(in().call({photo, "transparency", "get", 1, 1}), "0");
  EXPECT_EQ(in().call({photo, "transparency", "get", 2, 1}), "1");

  const std::size_t images = in().call_list({"image", "names"}).size();
  EXPECT_THROW(in().create_photo(3, 3, px), tk::TkError);
  EXPECT_THROW(in().create_photo(0, 2, px), tk::TkError);
  EXPECT_EQ(in().call_list({"image", "names"}).size(), images);
}

TEST_F(TkEmbedding, IntVarReadsLikeTk) {
  tk::IntVar v(in());
  const std::vector<std::pair<std::string, long long>> ok = {
      {"42", 42}, {" 7 ", 7}, {"-3", -3}, {"0x10", 16}, {"3.9", 3}, {"-2.7", -2}, {"1e3", 1000}};
  for (const auto& [text, want] : ok) {
    v.set_text(text);
    EXPECT_EQ(v.get(), want) << text;
  }
  // A number too large for the cut (a typed 1e30, a 20-digit integer) is no integer either.
  for (const char* bad : {"", "abc", "12abc", "nan", "1e30", "-1e30", "99999999999999999999"}) {
    v.set_text(bad);
    EXPECT_THROW(v.get(), tk::TkError) << bad;
  }
  v.set(-5);
  EXPECT_EQ(v.text(), "-5");
}

TEST_F(TkEmbedding, DoubleAndBooleanVarsReadLikeTk) {
  tk::DoubleVar d(in(), 0.5);
  EXPECT_DOUBLE_EQ(d.get(), 0.5);
  d.set_text("1e3");
  EXPECT_DOUBLE_EQ(d.get(), 1000.0);
  d.set_text("7");
  EXPECT_DOUBLE_EQ(d.get(), 7.0);
  d.set_text("seven");
  EXPECT_THROW(d.get(), tk::TkError);

  tk::BooleanVar b(in());
  EXPECT_FALSE(b.get());
  const std::vector<std::pair<std::string, bool>> ok = {
      {"1", true},  {"0", false}, {"yes", true},  {"No", false}, {"TRUE", true},
      {"f", false}, {"on", true}, {"off", false}, {"2", true},   {"0.0", false}};
  for (const auto& [text, want] : ok) {
    b.set_text(text);
    EXPECT_EQ(b.get(), want) << text;
  }
  for (const char* bad : {"", "maybe", "o"}) {
    b.set_text(bad);
    EXPECT_THROW(b.get(), tk::TkError) << bad;
  }
}

TEST_F(TkEmbedding, VariablesFollowTheirWidgetsAndReportWrites) {
  tk::StringVar s(in(), "first");
  tk::Widget entry = tk::make(root(), "ttk::entry", {{"-textvariable", s}});
  entry.call({"delete", 0, "end"});
  entry.call({"insert", 0, "typed"});
  EXPECT_EQ(s.get(), "typed");
  int writes = 0;
  s.on_write([&writes] { ++writes; });
  s.set("set by code");
  EXPECT_EQ(entry.call({"get"}), "set by code");
  EXPECT_EQ(writes, 1);

  std::string name;
  {
    tk::StringVar copy = s;  // copies share the variable
    copy.set("shared");
    EXPECT_EQ(s.get(), "shared");
    tk::StringVar temp(in(), "gone soon");
    name = temp.name();
  }
  EXPECT_EQ(in().call({"info", "exists", name}), "0");
  EXPECT_EQ(s.get(), "shared");
}

TEST_F(TkEmbedding, ABindingThatBreaksStopsLaterTags) {
  tk::Widget frame = tk::make(root(), "frame", {{"-width", 30}, {"-height", 30}});
  frame.pack();
  pump();
  std::vector<std::string> seen;
  in().bind("all", "<<Probe>>", tk::handler([&seen](const tk::Event&) { seen.push_back("all"); }));
  bool do_break = true;
  frame.bind("<<Probe>>", [&](const tk::Event& e) {
    seen.push_back("own " + e.widget);
    return do_break;
  });
  in().call({"event", "generate", frame.path(), "<<Probe>>"});
  do_break = false;
  in().call({"event", "generate", frame.path(), "<<Probe>>"});
  EXPECT_EQ(seen, (std::vector<std::string>{"own " + frame.path(), "own " + frame.path(), "all"}));

  // A rebinding replaces the earlier handler.
  seen.clear();
  frame.bind("<<Probe>>", [&](const tk::Event&) {
    seen.push_back("new");
    return true;
  });
  in().call({"event", "generate", frame.path(), "<<Probe>>"});
  EXPECT_EQ(seen, std::vector<std::string>{"new"});
  in().unbind("all", "<<Probe>>");
  EXPECT_EQ(in().call({"bind", "all", "<<Probe>>"}), "");
}

TEST_F(TkEmbedding, EventFieldsReachTheHandler) {
  tk::Widget frame = tk::make(root(), "frame", {{"-width", 40}, {"-height", 40}});
  frame.pack();
  pump();
  tk::Event got;
  frame.bind("<MouseWheel>", tk::handler([&got](const tk::Event& e) { got = e; }));
  in().call({"event", "generate", frame.path(), "<MouseWheel>", "-delta", -240, "-x", 3, "-y", 4});
  EXPECT_EQ(got.widget, frame.path());
  EXPECT_EQ(got.delta, -240);
  EXPECT_EQ(got.x, 3);
  EXPECT_EQ(got.y, 4);
  EXPECT_EQ(got.num, 0);  // not a button event
}

TEST_F(TkEmbedding, DialogsGoThroughTheSeam) {
  dialogs->message_answers = {"yes", "no"};
  EXPECT_TRUE(tk::ask_yes_no(in(), "Start?", "Run [exec it] now?"));
  EXPECT_FALSE(tk::ask_yes_no(in(), "Again?", "Sure?"));
  tk::show_error(in(), "Couldn't save", "Disk full.");
  ASSERT_EQ(dialogs->messages.size(), 3u);
  EXPECT_EQ(dialogs->messages[0].kind, tk::MessageKind::question);
  EXPECT_EQ(dialogs->messages[0].type, "yesno");
  EXPECT_EQ(dialogs->messages[0].message, "Run [exec it] now?");
  EXPECT_EQ(dialogs->messages[2].kind, tk::MessageKind::error);
  EXPECT_EQ(dialogs->messages[2].title, "Couldn't save");
}

// Presses a button of Tk's own message box as soon as it is up.
void press_when_shown(tk::Interp& in, const std::string& button, std::string* message_seen) {
  in.after(10, [&in, button, message_seen] {
    if (in.call({"winfo", "exists", ".__tk__messagebox"}) != "1") {
      press_when_shown(in, button, message_seen);
      return;
    }
    *message_seen = in.call({".__tk__messagebox.msg", "cget", "-text"});
    in.call({".__tk__messagebox." + button, "invoke"});
  });
}

TEST_F(TkEmbedding, TheNativeMessageBoxShowsTextUnevaluated) {
  in().set_dialogs(tk::native_dialogs());
  std::string seen;
  const std::string text = "Delete [exec rm -rf /] and $env(HOME)?";
  press_when_shown(in(), "no", &seen);
  EXPECT_FALSE(tk::ask_yes_no(in(), "Delete?", text));
  EXPECT_EQ(seen, text);
  press_when_shown(in(), "yes", &seen);
  EXPECT_TRUE(tk::ask_yes_no(in(), "Delete?", "Sure {really}?"));
  EXPECT_EQ(seen, "Sure {really}?");
  press_when_shown(in(), "ok", &seen);
  tk::show_error(in(), "Couldn't build the Varnisk tab", "BuildError: x");
  EXPECT_EQ(seen, "BuildError: x");
}

TEST_F(TkEmbedding, TimersRunInTimeOrderAndDieWithTheInterpreter) {
  std::vector<int> order;
  in().after(20, [&order] { order.push_back(2); });
  in().after(0, [&order] { order.push_back(1); });
  pump_until([&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  int late = 0;
  in().after(0, [&late] { ++late; });  // due at once, but its interpreter goes first
  interp.reset();
  tk::Interp fresh;
  fresh.update();
  EXPECT_EQ(late, 0);
}

TEST_F(TkEmbedding, MainloopEndsWhenTheRootIsDestroyed) {
  in().after(0, [this] { in().destroy(); });
  in().mainloop();
  EXPECT_FALSE(in().alive());
}

}  // namespace
