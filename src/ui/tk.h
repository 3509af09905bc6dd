#pragma once
// The window toolkit embedding: one Tcl interpreter with Tk, living on the
// thread that created it (the Tk thread).
//
// Every Tk command goes to Tcl as a list of objects through Tcl_EvalObjv, so
// no text ever passes through the Tcl parser: a user's text holding
// [exec ...], $name, { } or " reaches a widget exactly as typed. Callbacks are
// C++ callables registered as Tcl commands behind an exception barrier: an
// exception that escapes one is reported (standard error and an error dialog,
// or the reporter a test installs) and the window goes on.
//
// Only the ui library includes this header; the Tcl and Tk headers stay in
// tk.cpp.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/errors.h"
#include "support/log.h"
#include "support/worker.h"

struct Tcl_Interp;
struct Tcl_Obj;

namespace tk {

// A Tcl or Tk command failed; the message is Tcl's own error text.
struct TkError : TorvaneError {
  using TorvaneError::TorvaneError;
};

class Interp;
class Widget;
class Var;

// The fields of one Tk event that the handlers use. Fields that the event
// does not carry are 0 or empty.
struct Event {
  std::string widget;  // %W, the window the event is for
  int num = 0;         // %b, mouse button number
  int delta = 0;       // %D, wheel delta
  int x = 0;           // %x
  int y = 0;           // %y
  int width = 0;       // %w
  int height = 0;      // %h
  std::string keysym;  // %K
};

// A binding handler. Returning true stops the event there, as Tk's "break"
// does: later binding tags (class, toplevel, "all") do not see it.
using EventHandler = std::function<bool(const Event&)>;
// Adapts a handler that never breaks.
EventHandler handler(std::function<void(const Event&)> fn);

// One word of a Tk command: a text, a number, a flag, a nested list (for
// values such as "-pady {0 4}"), a callback, a widget or a variable.
class Arg {
 public:
  Arg(const char* s) : v_(std::string(s ? s : "")) {}
  Arg(std::string s) : v_(std::move(s)) {}
  Arg(std::string_view s) : v_(std::string(s)) {}
  Arg(int i) : v_(static_cast<std::int64_t>(i)) {}
  Arg(long i) : v_(static_cast<std::int64_t>(i)) {}
  Arg(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Arg(double d) : v_(d) {}
  Arg(bool b) : v_(b) {}
  Arg(std::function<void()> fn) : v_(std::move(fn)) {}
  Arg(const Widget& w);
  Arg(const Var& v);
  // A nested Tcl list.
  static Arg list(std::vector<Arg> items);
  // An option pair such as -padx 8 -pady 0 4 in one list: {8} {0 4}.
  static Arg pair(Arg a, Arg b) { return list({std::move(a), std::move(b)}); }

 private:
  friend class Interp;
  struct List {
    std::vector<Arg> items;
  };
  Arg() = default;
  std::variant<std::string, std::int64_t, double, bool, std::function<void()>, List> v_;
};

// Options of a widget or geometry command, in order: {{"-text", "Hi"}, {"-bg", "#fff"}}.
using Opts = std::vector<std::pair<std::string, Arg>>;

// The title of the dialog that shows an error no command of the window caught.
inline constexpr const char* UNEXPECTED_ERROR_TITLE = "Something went wrong";

// A message box request (tk_messageBox).
enum class MessageKind { info, warning, error, question };
struct MessageRequest {
  MessageKind kind = MessageKind::info;
  std::string title;
  std::string message;
  std::string type = "ok";  // "ok", "okcancel", "yesno", "yesnocancel", "retrycancel"
  std::string parent;       // window path; empty = the root
};
// A file dialog request (tk_getOpenFile, tk_getSaveFile).
struct FileRequest {
  enum class Kind { open, save };
  Kind kind = Kind::open;
  std::string title;
  std::string initialdir;
  std::string initialfile;
  std::string defaultextension;
  // (label, pattern list) pairs, for example {"CSV files", "*.csv"}.
  std::vector<std::pair<std::string, std::string>> filetypes;
  std::string parent;
};

// The seam through which every dialog goes, so that tests can answer them.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Returns the button pressed: "ok", "cancel", "yes", "no", "retry".
  virtual std::string message(Interp& interp, const MessageRequest& req) = 0;
  // Returns the chosen path, or empty when the user cancelled.
  virtual std::string file(Interp& interp, const FileRequest& req) = 0;
};
// The real Tk dialogs.
std::shared_ptr<Dialogs> native_dialogs();

// A handle through which any thread can hand work to the Tk thread. It stays
// valid after the interpreter is gone: posts then do nothing.
class Poster {
 public:
  Poster() = default;
  // Queues fn to run once on the Tk thread, after everything posted before
  // it; returns at once. Returns false (and drops fn) once the window is gone.
  bool post(std::function<void()> fn) const;
  explicit operator bool() const { return static_cast<bool>(q_); }
  struct Queue;  // opaque

 private:
  friend class Interp;
  explicit Poster(std::shared_ptr<Queue> q) : q_(std::move(q)) {}
  std::shared_ptr<Queue> q_;
};

// The interpreter with Tk loaded: the application's Tk root.
class Interp {
 public:
  // Creates the interpreter and loads Tk; the calling thread becomes the Tk
  // thread. Throws TkError when Tk cannot start (for example no display).
  Interp();
  // Destroys the root window when it is still there, drops every post and
  // timer not yet run, and deletes the interpreter.
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  Tcl_Interp* raw() const { return interp_; }
  bool on_tk_thread() const;

  // Runs one Tk command built from the words given; returns its result text.
  // Throws TkError with Tcl's message on failure.
  std::string call(const std::vector<Arg>& words);
  // The same, with the options appended as -name value pairs.
  std::string call(std::vector<Arg> words, const Opts& opts);
  // The result read as a Tcl list / integer.
  std::vector<std::string> call_list(const std::vector<Arg>& words);
  long long call_int(const std::vector<Arg>& words);
  // Splits a Tcl list text into its elements.
  std::vector<std::string> split_list(const std::string& text);

  // Registers fn as a new Tcl command and returns its name. The arguments Tcl
  // passes come as texts; the returned text is the command's result.
  std::string add_command(std::function<std::string(const std::vector<std::string>&)> fn);
  // A command that takes no arguments and returns nothing (a -command value).
  std::string add_command(std::function<void()> fn);
  void remove_command(const std::string& name);

  // bind TAG SEQUENCE: replaces the tag's binding of the sequence with fn.
  void bind(const std::string& tag, const std::string& sequence, EventHandler fn);
  // Removes the tag's binding of the sequence.
  void unbind(const std::string& tag, const std::string& sequence);

  // Hands fn to the Tk thread (from any thread); see Poster::post.
  bool post(std::function<void()> fn) { return poster_.post(std::move(fn)); }
  Poster poster() const { return poster_; }
  // Runs fn on the Tk thread and waits for it: directly when called there,
  // else through post. Throws TkError ("The window is closed.") when the
  // window is gone first, or when the owner of the calling worker asks it to
  // stop before fn has started (that owner may be waiting for the worker on
  // the Tk thread); fn then never runs.
  void run_sync(const std::function<void()>& fn);
  // A timer: fn runs once on the Tk thread after ms (from another thread the
  // request is posted first). Posts are the zero-delay hand-over of workers.
  void after(int ms, std::function<void()> fn);

  // Runs the event loop until the root window is destroyed.
  void mainloop();
  // Processes every pending event, idle callbacks included (tests, dialogs).
  void update();
  // True while the root window exists.
  bool alive() const;
  // Destroys the root window (ends mainloop).
  void destroy();

  Widget root_window();

  // Dialogs go through this seam; tests put an answering fake in.
  Dialogs& dialogs() { return *dialogs_; }
  void set_dialogs(std::shared_ptr<Dialogs> d);

  // Where an exception that escaped a callback is reported. The text is the
  // error's type and sentence ("ConfigError: The settings file ..."). By
  // default it goes to standard error, after a line naming where it came
  // from, and to the user in an error dialog titled UNEXPECTED_ERROR_TITLE
  // over the root window. One such dialog at a time: what fails while it is
  // up (its event loop still runs callbacks), off the Tk thread, or once the
  // window is gone reaches standard error only. An installed reporter takes
  // the text in place of both (tests).
  void set_error_reporter(std::function<void(const std::string&)> fn);
  void report_exception(const std::string& where, std::exception_ptr e);

  // A fresh widget path below parent ("." for the root).
  std::string new_path(const std::string& parent, std::string_view kind);
  // A fresh global variable name.
  std::string new_var_name();

  // A new photo image holding width x height pixels of four bytes each (red,
  // green, blue, alpha), row by row from the top left; returns its name.
  // Throws TkError when Tk cannot make or fill it, or when rgba holds fewer
  // bytes than that; nothing is left behind then.
  std::string create_photo(int width, int height, std::span<const unsigned char> rgba);

  // Loaded images by asset name (absent = the file would not decode); lives
  // as long as the interpreter.
  std::map<std::string, std::optional<std::string>>& image_cache() { return image_cache_; }

  // Turns one word into a Tcl object (new, reference count 0).
  Tcl_Obj* to_obj(const Arg& a);
  // A token that is true while this interpreter lives.
  std::shared_ptr<const std::atomic<bool>> life() const { return life_; }

 private:
  struct Timer;
  friend class InterpAccess;
  std::string eval_objs(const std::vector<Tcl_Obj*>& objs);

  Tcl_Interp* interp_ = nullptr;
  std::uintptr_t thread_ = 0;
  Poster poster_;
  std::shared_ptr<Dialogs> dialogs_;
  std::function<void(const std::string&)> reporter_;
  bool showing_error_ = false;  // the error dialog of report_exception is up
  std::map<std::string, std::optional<std::string>> image_cache_;
  std::vector<Timer*> timers_;
  // The standard fonts, held for the interpreter's life (see the constructor).
  std::vector<void*> held_fonts_;
  std::map<std::string, std::string> bind_cmds_;  // "tag sequence" -> its command
  std::shared_ptr<std::atomic<bool>> life_;
  std::atomic<std::uint64_t> counter_{0};  // names may be made from any thread
};

// The worker threads of one owner on the window (a section, a controller):
// worker::Threads with the window's ways. The owner's destructor, after
// setting its runs' own stop flags, calls stop_and_join (or lets this
// object's destructor do it, when it goes before what the workers use).
class Workers {
 public:
  Workers() = default;
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts fn on a worker thread. An exception escaping fn is written to
  // standard error. With run_log, the retry lines of the calls fn makes (and
  // of the pool threads it starts) go there, the run's own log.
  void start(std::function<void()> fn, LogCallback run_log = {});
  // True while a worker started here has not returned.
  bool is_alive() const { return threads_.is_alive(); }
  // True once a worker was started here.
  explicit operator bool() const { return static_cast<bool>(threads_); }
  // Asks every worker to stop (see worker::Threads; a run_sync waiting
  // throws TkError) and waits for them. From then on what they posted
  // through post() and has not run yet is dropped. Tk thread.
  void stop_and_join();
  // Hands fn to the Tk thread through poster; it runs there only while this
  // owner has not stopped its workers. False when the window is gone.
  bool post(const Poster& poster, std::function<void()> fn) const;

 private:
  worker::Threads threads_;
  // Read and cleared on the Tk thread only.
  std::shared_ptr<bool> live_ = std::make_shared<bool>(true);
};

// The name of an exception's type without its namespaces ("FlowBridgeError",
// "runtime_error"); "unknown" when it is not derived from std::exception.
std::string exception_type_name(std::exception_ptr e);

// A window of the interpreter, by path. A cheap handle: copying it copies the
// path; destroying the handle leaves the window alone.
class Widget {
 public:
  Widget() = default;
  Widget(Interp& interp, std::string path) : interp_(&interp), path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  Interp& interp() const;
  explicit operator bool() const { return interp_ != nullptr; }
  bool operator==(const Widget& o) const { return interp_ == o.interp_ && path_ == o.path_; }

  // PATH word... : the widget's own command.
  std::string call(std::vector<Arg> words) const;
  std::string call(std::vector<Arg> words, const Opts& opts) const;
  void configure(const Opts& opts) const;
  std::string cget(const std::string& option) const;

  void pack(const Opts& opts = {}) const;
  void pack_forget() const;
  void grid(const Opts& opts = {}) const;
  void grid_forget() const;
  void place(const Opts& opts) const;
  void pack_propagate(bool on) const;
  // The geometry manager managing it ("pack", "grid", "place", or "") (tests).
  std::string manager() const;

  // Binds on the widget's own tag, replacing its binding of the sequence.
  void bind(const std::string& sequence, EventHandler fn) const;

  bool exists() const;
  void destroy() const;
  // winfo OPTION PATH.
  std::string winfo(const std::string& what) const;
  int winfo_int(const std::string& what) const;
  std::vector<Widget> children() const;

 private:
  Interp* interp_ = nullptr;
  std::string path_;
};

// Creates a widget of a Tk class ("frame", "label", "ttk::frame", ...) under parent.
Widget make(const Widget& parent, const std::string& type, const Opts& opts = {});

// The whole content of a text widget, without the line break Tk always ends
// it with: what set_text_content put in comes back unchanged.
std::string text_content(const Widget& text_box);
// Puts `text` in place of everything a text widget holds; a disabled one is
// made normal for the change and disabled again.
void set_text_content(const Widget& text_box, std::string_view text);

// A Tcl global variable, the -textvariable / -variable of widgets. Copies
// share the variable; the last copy unsets it. get and set may be called from
// any thread: off the Tk thread they run there and wait.
class Var {
 public:
  Var() = default;
  const std::string& name() const;
  explicit operator bool() const { return static_cast<bool>(s_); }
  // The stored text, as is.
  std::string text() const;
  void set_text(std::string_view value) const;
  // Calls fn on the Tk thread after every write of the variable.
  void on_write(std::function<void()> fn) const;

 protected:
  Var(Interp& interp, std::string_view initial);
  struct State;
  // Runs fn on the Tk thread with the live interpreter; throws TkError when
  // the interpreter is gone.
  void with_interp(const std::function<void(Interp&)>& fn) const;
  std::shared_ptr<State> s_;
};

class StringVar : public Var {
 public:
  StringVar() = default;
  explicit StringVar(Interp& interp, std::string_view value = "") : Var(interp, value) {}
  std::string get() const { return text(); }
  void set(std::string_view v) const { set_text(v); }
};

// Reads like Tk's integer rule; a real number text is cut toward zero ("3.9"
// gives 3). Any other text throws TkError.
class IntVar : public Var {
 public:
  IntVar() = default;
  explicit IntVar(Interp& interp, long long value = 0);
  long long get() const;
  void set(long long v) const;
};

class DoubleVar : public Var {
 public:
  DoubleVar() = default;
  explicit DoubleVar(Interp& interp, double value = 0.0);
  double get() const;
  void set(double v) const;
};

// Reads like Tcl's boolean rule: 1/0, true/false, yes/no, on/off in any case
// and their unique abbreviations, and numbers (non-zero is true).
class BooleanVar : public Var {
 public:
  BooleanVar() = default;
  explicit BooleanVar(Interp& interp, bool value = false);
  bool get() const;
  void set(bool v) const;
};

// Message boxes and file dialogs through the seam, one call per kind of box.
void show_info(Interp& interp, const std::string& title, const std::string& message,
               const std::string& parent = "");
void show_warning(Interp& interp, const std::string& title, const std::string& message,
                  const std::string& parent = "");
void show_error(Interp& interp, const std::string& title, const std::string& message,
                const std::string& parent = "");
bool ask_yes_no(Interp& interp, const std::string& title, const std::string& message,
                const std::string& parent = "");
// True when the user chose OK.
bool ask_ok_cancel(Interp& interp, const std::string& title, const std::string& message,
                   const std::string& parent = "");

}  // namespace tk
