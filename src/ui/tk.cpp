/*
 * Wraps a Tcl interpreter and its Tk widgets for C++ callers. Calls become lists of Tcl objects
 * that are evaluated directly on the thread that created the interpreter; Tk calls back through
 * registered commands that turn C++ exceptions into reports. Other threads reach Tk through a
 * Poster, which queues closures, or through run_sync, which also waits for the result. Variables
 * use that second path, so they can be read and written from workers. A shared life flag and the
 * closable queue let handles, posts and waiting threads outlast the window.
 */
#include "ui/tk.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <typeinfo>

#include "support/ascii.h"
#include "support/net_retry.h"

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace tk {
namespace {

// Tcl wants this call before the first interpreter is created, and once per process is enough
// however many Interp objects follow.
std::once_flag g_tcl_once;
void init_tcl() {
  std::call_once(g_tcl_once, [] { Tcl_FindExecutable(nullptr); });
}

Tcl_ThreadId current_thread() { return Tcl_GetCurrentThread(); }

// Holds a reference to a Tcl object for the lifetime of the scope.
struct ObjRef {
  // A new Tcl object starts with a count of 0. Raising it to 1 here and lowering it in the
  // destructor frees the object, unless Tcl took a reference of its own meanwhile. A copied ObjRef
  // would lower the count twice, hence the deleted copies.
  Tcl_Obj* o;
  explicit ObjRef(Tcl_Obj* obj) : o(obj) { Tcl_IncrRefCount(o); }
  ~ObjRef() { Tcl_DecrRefCount(o); }
  ObjRef(const ObjRef&) = delete;
  ObjRef& operator=(const ObjRef&) = delete;
};

// The characters belong to the object and may go with it, so they are copied out at once.
std::string obj_text(Tcl_Obj* o) {
  int len = 0;
  const char* p = Tcl_GetStringFromObj(o, &len);
  return std::string(p, static_cast<size_t>(len));
}

// Returns an object nobody holds yet. The caller must pass it to something that takes a reference,
// or wrap it in an ObjRef, or it is never freed.
Tcl_Obj* text_obj(std::string_view s) {
  return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

// --- commands -------------------------------------------------------------

struct CommandData {
  // Created by add_command and owned by the Tcl command: command_delete frees it when the command
  // is removed or the interpreter goes.
  Interp* owner;
  std::function<std::string(const std::vector<std::string>&)> fn;
};

// The entry point from Tcl into a C++ callable. The command's own name in objv[0] is skipped and
// the rest arrive as strings. No exception may travel through Tcl's C frames, so all are caught
// and reported here, and TCL_OK is returned even then, which keeps Tcl from raising an error of
// its own for the same failure.
int command_proc(ClientData cd, Tcl_Interp* ti, int objc, Tcl_Obj* const objv[]) {
  auto* d = static_cast<CommandData*>(cd);
  Interp* owner = d->owner;
  // A copy, so that the callable survives when the command is deleted or
  // replaced while it runs.
  auto fn = d->fn;
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(objc > 0 ? objc - 1 : 0));
  for (int i = 1; i < objc; ++i) args.push_back(obj_text(objv[i]));
  try {
    std::string r = fn(args);
    Tcl_SetObjResult(ti, text_obj(r));
  } catch (...) {
    owner->report_exception("Tk callback", std::current_exception());
    Tcl_ResetResult(ti);
  }
  return TCL_OK;
}

void command_delete(ClientData cd) { delete static_cast<CommandData*>(cd); }

// Owned by the Tcl command behind one binding and freed by bind_delete.
struct BindData {
  Interp* owner;
  EventHandler fn;
};

int to_int(Tcl_Obj* o) {
  // Tk substitutes "??" for fields the event does not carry.
  Tcl_WideInt w = 0;
  if (Tcl_GetWideIntFromObj(nullptr, o, &w) == TCL_OK) return static_cast<int>(w);
  double d = 0;
  if (Tcl_GetDoubleFromObj(nullptr, o, &d) == TCL_OK) return static_cast<int>(d);
  return 0;
}

// Runs an event handler with the fields that Interp::bind asked Tk to fill in. As in command_proc,
// the handler is copied first, because it may rebind or unbind itself while it runs.
int bind_proc(ClientData cd, Tcl_Interp* ti, int objc, Tcl_Obj* const objv[]) {
  auto* d = static_cast<BindData*>(cd);
  Interp* owner = d->owner;
  auto fn = d->fn;
  Event ev;
  // The command name plus eight fields make nine words. The indexes follow the order of the %
  // fields in Interp::bind, so both places must change together.
  if (objc >= 9) {
    ev.widget = obj_text(objv[1]);
    ev.num = to_int(objv[2]);
    ev.delta = to_int(objv[3]);
    ev.x = to_int(objv[4]);
    ev.y = to_int(objv[5]);
    ev.width = to_int(objv[6]);
    ev.height = to_int(objv[7]);
    ev.keysym = obj_text(objv[8]);
    if (ev.keysym == "??") ev.keysym.clear();
  }
  Tcl_ResetResult(ti);
  try {
    // A handler that returns true ends the event here: TCL_BREAK keeps the widget's later binding
    // tags, such as its class behaviour, from seeing it.
    if (fn && fn(ev)) return TCL_BREAK;
  } catch (...) {
    owner->report_exception("Tk event handler", std::current_exception());
  }
  return TCL_OK;
}

void bind_delete(ClientData cd) { delete static_cast<BindData*>(cd); }

}  // namespace

// --- posts ------------------------------------------------------------------

struct Poster::Queue {
  // Guards the fields below against threads that post while the window closes.
  std::mutex mu;
  bool open = true;
  Tcl_ThreadId thread = nullptr;
  Interp* owner = nullptr;  // read on the Tk thread only, while open
};

namespace {

// Kept outside the event because Tcl frees an event as raw memory, without running destructors.
// The closure and the queue handle need theirs run.
struct PostPayload {
  std::shared_ptr<Poster::Queue> q;
  std::function<void()> fn;
};

struct PostEvent {
  Tcl_Event header;  // must come first: Tcl sees a Tcl_Event
  PostPayload* payload;
};

// Runs on the Tk thread for each posted closure. Returning 0 leaves the event in the queue for a
// later pass that accepts ordinary events; returning 1 lets Tcl free it.
int post_proc(Tcl_Event* e, int flags) {
  if (!(flags & (TCL_WINDOW_EVENTS | TCL_TIMER_EVENTS | TCL_FILE_EVENTS))) return 0;
  auto* pe = reinterpret_cast<PostEvent*>(e);
  // Ownership moves to this scope, so the closure is destroyed on each way out, whether it ran or
  // not.
  std::unique_ptr<PostPayload> p(pe->payload);
  pe->payload = nullptr;
  Interp* owner = nullptr;
  {
    // The lock covers only the look at the queue. It is released before the closure runs, because
    // a closure that posts again would otherwise lock the same mutex twice.
    std::lock_guard lock(p->q->mu);
    if (p->q->open) owner = p->q->owner;
  }
  if (owner && p->fn) {
    try {
      p->fn();
    } catch (...) {
      owner->report_exception("posted callback", std::current_exception());
    }
  }
  return 1;
}

// A filter for Tcl_DeleteEvents, where 1 means remove. The procedure is compared before the cast,
// since other kinds of event have another layout, and the queue is compared so that posts to
// another interpreter stay. Deleting the payload destroys the closure, which is what releases a
// caller waiting in run_sync.
int drop_posts(Tcl_Event* e, ClientData cd) {
  if (e->proc != post_proc) return 0;
  auto* pe = reinterpret_cast<PostEvent*>(e);
  if (!pe->payload || pe->payload->q.get() != cd) return 0;
  delete pe->payload;
  pe->payload = nullptr;
  return 1;
}

}  // namespace

// May be called from any thread. False means that the closure will not run, because the handle is
// empty or the window has closed. True means only that it was queued: it is dropped if the window
// closes first.
bool Poster::post(std::function<void()> fn) const {
  if (!q_) return false;
  std::lock_guard lock(q_->mu);
  if (!q_->open) return false;
  // Tcl frees the event with its own allocator, so it must come from Tcl_Alloc and not from new.
  auto* ev = reinterpret_cast<PostEvent*>(Tcl_Alloc(sizeof(PostEvent)));
  ev->header.proc = post_proc;
  ev->header.nextPtr = nullptr;
  ev->payload = new PostPayload{q_, std::move(fn)};
  // Queued and alerted under the lock, so the order of posts from every
  // thread is the order in which they took the lock.
  Tcl_ThreadQueueEvent(q_->thread, &ev->header, TCL_QUEUE_TAIL);
  // Wakes the Tk thread if it is sleeping in its event loop; without this the closure could wait
  // until some other event arrived.
  Tcl_ThreadAlert(q_->thread);
  return true;
}

// --- the interpreter --------------------------------------------------------

struct Interp::Timer {
  // Listed in the owner's timers_ until it fires; the destructor of Interp deletes whatever is
  // still listed.
  Interp* owner;
  std::function<void()> fn;
  Tcl_TimerToken token = nullptr;
};

namespace {
void timer_proc(ClientData cd);
}

// Gives the plain C callback timer_proc a way to the timer list inside Interp.
class InterpAccess {
 public:
  static void timer_fired(void* cd) {
    auto* t = static_cast<Interp::Timer*>(cd);
    Interp* owner = t->owner;
    auto& v = owner->timers_;
    // The timer leaves the list and is deleted before its callback runs, so the callback can start
    // new timers or wait for events without meeting a finished entry.
    v.erase(std::remove(v.begin(), v.end(), t), v.end());
    auto fn = std::move(t->fn);
    delete t;
    try {
      if (fn) fn();
    } catch (...) {
      owner->report_exception("timer callback", std::current_exception());
    }
  }
};

namespace {
void timer_proc(ClientData cd) { InterpAccess::timer_fired(cd); }
}  // namespace

namespace {
// Called for the root window's structure events, which include moves and resizes, hence the check
// for the destroy event. The list is emptied so that no font is given back twice.
void release_held_fonts(ClientData data, XEvent* event) {
  if (event->type != DestroyNotify) return;
  auto* fonts = static_cast<std::vector<void*>*>(data);
  for (void* f : *fonts) Tk_FreeFont(static_cast<Tk_Font>(f));
  fonts->clear();
}
}  // namespace

// Starts the toolkit in a fixed order: interpreter, removal of send, fonts, then the thread
// identity and the queue. A failure in the first two steps deletes the interpreter and throws,
// because the destructor does not run for an object whose constructor threw.
Interp::Interp() : life_(std::make_shared<std::atomic<bool>>(true)) {
  init_tcl();
  interp_ = Tcl_CreateInterp();
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    // The message is copied first, as it belongs to the interpreter deleted next.
    std::string msg = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TkError("The window toolkit could not start: " + msg);
  }
  // Any program on the same display could otherwise run Tcl (and through it
  // shell commands) in this process through X `send`. Deleting the command
  // also takes the interpreter's name off the display's registry, so no
  // sender can find it.
  {
    // Renaming a command to the empty string deletes it. It is evaluated directly because
    // eval_objs checks thread_, which is set only further down. If it fails, the window does not
    // start at all.
    Tcl_Obj* objs[3] = {text_obj("rename"), text_obj("send"), text_obj("")};
    for (auto* o : objs) Tcl_IncrRefCount(o);
    const int rc = Tcl_EvalObjv(interp_, 3, objs, TCL_EVAL_GLOBAL);
    for (auto* o : objs) Tcl_DecrRefCount(o);
    if (rc != TCL_OK) {
      std::string msg = Tcl_GetStringResult(interp_);
      Tcl_DeleteInterp(interp_);
      interp_ = nullptr;
      throw TkError("The window toolkit could not start: " + msg);
    }
  }
  // Tk opens a font when a widget first needs it and closes it when the last
  // widget using it goes. Every widget made with a -font of its own takes its
  // class's standard font for a moment first, so without a lasting holder
  // each such widget would open the standard font afresh (a match against
  // every installed font). Holding them keeps each one open once.
  if (Tk_Window main = Tk_MainWindow(interp_)) {
    for (const char* name : {"TkDefaultFont", "TkTextFont", "TkFixedFont"}) {
      ObjRef font_name(text_obj(name));
      // A font that cannot be had is skipped, and the error text Tk may leave behind is cleared
      // after the loop.
      if (Tk_Font f = Tk_AllocFontFromObj(interp_, main, font_name.o)) held_fonts_.push_back(f);
    }
    Tcl_ResetResult(interp_);
    // Given back while the root still exists, however the window goes.
    Tk_CreateEventHandler(main, StructureNotifyMask, release_held_fonts, &held_fonts_);
  }
  // Whichever thread constructs the object becomes the Tk thread. Direct calls from another one
  // are refused by eval_objs.
  thread_ = reinterpret_cast<std::uintptr_t>(current_thread());
  // The namespace of the commands and variables made here.
  Tcl_CreateNamespace(interp_, "::torvane", nullptr, nullptr);
  auto q = std::make_shared<Poster::Queue>();
  q->thread = current_thread();
  q->owner = this;
  poster_ = Poster(std::move(q));
  dialogs_ = native_dialogs();
}

// The order matters: mark the end, close the queue, drop what was queued, cancel the timers, then
// destroy the window and the interpreter. Callbacks must be gone before the things they use.
Interp::~Interp() {
  // Set first, so that variables released during the teardown skip their clean-up calls into the
  // interpreter.
  life_->store(false);
  {
    // Closing under the lock means a post is either already queued, and removed below, or refused.
    std::lock_guard lock(poster_.q_->mu);
    poster_.q_->open = false;
    poster_.q_->owner = nullptr;
  }
  Tcl_DeleteEvents(drop_posts, poster_.q_.get());
  for (Timer* t : timers_) {
    Tcl_DeleteTimerHandler(t->token);
    delete t;
  }
  timers_.clear();
  if (interp_) {
    if (alive()) {
      // The root goes while the interpreter still works; its destroy event gives back the held
      // fonts.
      Tcl_Obj* objs[2] = {text_obj("destroy"), text_obj(".")};
      for (auto* o : objs) Tcl_IncrRefCount(o);
      Tcl_EvalObjv(interp_, 2, objs, TCL_EVAL_GLOBAL);
      for (auto* o : objs) Tcl_DecrRefCount(o);
    }
    // This also deletes the commands made here, and with them the C++ callables they own.
    Tcl_DeleteInterp(interp_);
    // Let Tk finish the window's teardown before another interpreter starts.
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {}
  }
}

bool Interp::on_tk_thread() const {
  return reinterpret_cast<std::uintptr_t>(current_thread()) == thread_;
}

// Converts a value to the matching Tcl type, so numbers need no trip through text. Lists are
// converted item by item and may be nested.
Tcl_Obj* Interp::to_obj(const Arg& a) {
  return std::visit(
      [this](const auto& v) -> Tcl_Obj* {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return text_obj(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return Tcl_NewDoubleObj(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return Tcl_NewIntObj(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::function<void()>>) {
          // Each conversion of a function registers a new command, which stays until
          // remove_command or the end of the interpreter. Setting a -command option repeatedly
          // therefore adds a command each time.
          return text_obj(add_command(v));
        } else {
          Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
          for (const Arg& item : v.items) Tcl_ListObjAppendElement(nullptr, list, to_obj(item));
          return list;
        }
      },
      a.v_);
}

// The one gate for calls built from Args. The words go to Tcl as separate objects and are not
// parsed as a script, so spaces, dollar signs or brackets in a text stay literal. It takes over
// objects with a count of 0 and releases them on both paths.
std::string Interp::eval_objs(const std::vector<Tcl_Obj*>& objs) {
  if (!on_tk_thread()) {
    for (auto* o : objs) {
      Tcl_IncrRefCount(o);
      Tcl_DecrRefCount(o);
    }
    throw TkError("A Tk command was called off the Tk thread.");
  }
  for (auto* o : objs) Tcl_IncrRefCount(o);
  int rc = Tcl_EvalObjv(interp_, static_cast<int>(objs.size()), const_cast<Tcl_Obj**>(objs.data()),
                        TCL_EVAL_GLOBAL);
  // Copied before anything else can run in the interpreter and replace the result.
  std::string result = obj_text(Tcl_GetObjResult(interp_));
  for (auto* o : objs) Tcl_DecrRefCount(o);
  if (rc == TCL_ERROR) throw TkError(result);
  return result;
}

std::string Interp::call(const std::vector<Arg>& words) {
  std::vector<Tcl_Obj*> objs;
  objs.reserve(words.size());
  for (const Arg& w : words) objs.push_back(to_obj(w));
  return eval_objs(objs);
}

// Appends the options as name and value words, in the order given: {"-row", 3} becomes the two
// words -row and 3.
std::string Interp::call(std::vector<Arg> words, const Opts& opts) {
  for (const auto& [name, value] : opts) {
    words.emplace_back(name);
    words.push_back(value);
  }
  return call(words);
}

// Parses the text by Tcl's list rules, so an element in braces stays whole. The items belong to
// the list object, which o keeps alive until each has been copied. Text that is not a valid list
// throws.
std::vector<std::string> Interp::split_list(const std::string& text) {
  ObjRef o(text_obj(text));
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp_, o.o, &n, &items) != TCL_OK)
    throw TkError(Tcl_GetStringResult(interp_));
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(obj_text(items[i]));
  return out;
}

std::vector<std::string> Interp::call_list(const std::vector<Arg>& words) {
  return split_list(call(words));
}

// Accepts a decimal as well and cuts it towards zero, so "12.7" gives 12. Text that is no number,
// including an empty result, throws.
long long Interp::call_int(const std::vector<Arg>& words) {
  std::string r = call(words);
  ObjRef o(text_obj(r));
  Tcl_WideInt w = 0;
  if (Tcl_GetWideIntFromObj(nullptr, o.o, &w) == TCL_OK) return w;
  double d = 0;
  if (Tcl_GetDoubleFromObj(nullptr, o.o, &d) == TCL_OK) return static_cast<long long>(d);
  throw TkError("expected integer but got \"" + r + "\"");
}

// One counter numbers commands, events, variables and widget paths alike, so a name is not used
// again after its owner is gone.
std::string Interp::add_command(std::function<std::string(const std::vector<std::string>&)> fn) {
  std::string name = "::torvane::cmd" + std::to_string(++counter_);
  Tcl_CreateObjCommand(interp_, name.c_str(), command_proc, new CommandData{this, std::move(fn)},
                       command_delete);
  return name;
}

// Fits a callable without arguments to the general form: words Tcl passes are ignored, and the
// result is empty.
std::string Interp::add_command(std::function<void()> fn) {
  return add_command([fn = std::move(fn)](const std::vector<std::string>&) -> std::string {
    if (fn) fn();
    return {};
  });
}

void Interp::remove_command(const std::string& name) { Tcl_DeleteCommand(interp_, name.c_str()); }

// Keeps one command for each pair of tag and sequence. The new binding is put in place before the
// old command is removed, so Tk never points at a deleted command. If Tk rejects the sequence, the
// new command is taken away again and the old binding stays.
void Interp::bind(const std::string& tag, const std::string& sequence, EventHandler fn) {
  std::string name = "::torvane::evt" + std::to_string(++counter_);
  Tcl_CreateObjCommand(interp_, name.c_str(), bind_proc, new BindData{this, std::move(fn)},
                       bind_delete);
  // The script is a list of our own command name and Tk's % fields; no
  // caller text is ever part of it.
  ObjRef script(Tcl_NewListObj(0, nullptr));
  for (const char* w : {name.c_str(), "%W", "%b", "%D", "%x", "%y", "%w", "%h", "%K"})
    Tcl_ListObjAppendElement(nullptr, script.o, text_obj(w));
  try {
    call({"bind", tag, sequence, obj_text(script.o)});
  } catch (...) {
    remove_command(name);
    throw;
  }
  std::string key = tag + " " + sequence;
  auto it = bind_cmds_.find(key);
  if (it != bind_cmds_.end()) {
    remove_command(it->second);
    it->second = name;
  } else {
    bind_cmds_.emplace(key, name);
  }
}

void Interp::unbind(const std::string& tag, const std::string& sequence) {
  // An empty script makes Tk drop the binding; only then is the command behind it deleted.
  call({"bind", tag, sequence, ""});
  auto it = bind_cmds_.find(tag + " " + sequence);
  if (it != bind_cmds_.end()) {
    remove_command(it->second);
    bind_cmds_.erase(it);
  }
}

namespace {

// One call handed over by run_sync. fn points into the waiting caller's
// frame: it is read on the Tk thread only while the caller still waits.
struct SyncCall {
  // The state goes from queued to running to done, or from queued to abandoned. Whoever moves it
  // out of queued under the lock decides whether fn runs.
  enum class State { queued, running, done, abandoned };
  std::mutex mu;
  std::condition_variable cv;
  State state = State::queued;
  const std::function<void()>* fn = nullptr;
  std::exception_ptr error;
  void settle(State to) {
    {
      std::lock_guard lock(mu);
      state = to;
    }
    cv.notify_all();
  }
};

// Held by the posted closure alone: a closure dropped unrun (the window
// closed) releases the caller.
struct SyncTicket {
  explicit SyncTicket(std::shared_ptr<SyncCall> c) : call(std::move(c)) {}
  SyncTicket(const SyncTicket&) = delete;
  SyncTicket& operator=(const SyncTicket&) = delete;
  std::shared_ptr<SyncCall> call;
  // After a normal run the state is done and nothing happens here. While it is still queued,
  // nobody will run the closure any more, so the waiting thread is told to give up.
  ~SyncTicket() {
    bool unrun = false;
    {
      std::lock_guard lock(call->mu);
      unrun = call->state == SyncCall::State::queued;
      if (unrun) call->state = SyncCall::State::abandoned;
    }
    if (unrun) call->cv.notify_all();
  }
};

}  // namespace

// Runs fn on the Tk thread and returns when it has finished, passing on its exception. On the Tk
// thread itself it is called directly, since waiting there for a posted closure would block the
// loop that has to run it.
void Interp::run_sync(const std::function<void()>& fn) {
  if (on_tk_thread()) {
    fn();
    return;
  }
  // The stop request belongs to the calling worker. One that is already set ends the call before
  // anything is queued.
  const std::stop_token stop = worker::current_stop_token();
  if (stop.stop_requested()) throw TkError("The window is closed.");
  auto call = std::make_shared<SyncCall>();
  call->fn = &fn;
  // A std::function must be copyable and a SyncTicket is not, so the closure holds it through a
  // shared_ptr. Its copies share one ticket, and the last to go settles the matter.
  const bool queued = post([ticket = std::make_shared<SyncTicket>(call)] {
    SyncCall& c = *ticket->call;
    {
      std::lock_guard lock(c.mu);
      // The caller has given up and left its frame, so fn no longer points at anything usable.
      if (c.state != SyncCall::State::queued) return;
      c.state = SyncCall::State::running;
    }
    try {
      (*c.fn)();
    } catch (...) {
      // Stored before settle takes the lock, so the caller sees the exception once it sees the
      // state done.
      c.error = std::current_exception();
    }
    c.settle(SyncCall::State::done);
  });
  if (!queued) throw TkError("The window is closed.");
  // The owner that asks for the stop may be on the Tk thread waiting for
  // this worker: the wait ends then, unless fn is already running there.
  const std::stop_callback wake(stop, [call] {
    // Taking the lock keeps the notice from falling between the waiter's check and its sleep. It
    // also fixes the order of the declarations: wake is built before the caller takes this mutex,
    // and is destroyed after the caller has released it, so neither waits for the other.
    std::lock_guard lock(call->mu);
    call->cv.notify_all();
  });
  std::unique_lock lock(call->mu);
  // A stop request ends the wait only while the call is queued. Once fn is running it uses the
  // caller's frame, so the caller must stay until it is done.
  call->cv.wait(lock, [&] {
    return call->state == SyncCall::State::done || call->state == SyncCall::State::abandoned ||
           (call->state == SyncCall::State::queued && stop.stop_requested());
  });
  if (call->state == SyncCall::State::done) {
    if (call->error) std::rethrow_exception(call->error);
    return;
  }
  // Still under the lock, so a closure that comes up later finds the call abandoned and returns.
  call->state = SyncCall::State::abandoned;
  throw TkError("The window is closed.");
}

// Calls fn once on the Tk thread. From another thread the delay starts when the Tk thread takes up
// the request, and the request is dropped if the window has closed.
void Interp::after(int ms, std::function<void()> fn) {
  if (!on_tk_thread()) {
    // A timer belongs to the Tk thread's notifier: hand the request over.
    post([this, ms, fn = std::move(fn)]() mutable { after(ms, std::move(fn)); });
    return;
  }
  auto* t = new Timer{this, std::move(fn)};
  timers_.push_back(t);
  // A negative delay counts as 0. Even then fn runs from the event loop and not inside this call.
  t->token = Tcl_CreateTimerHandler(std::max(0, ms), timer_proc, t);
}

// Sleeps between events and returns once the root window is gone.
void Interp::mainloop() {
  while (alive()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

// Handles what is pending and returns without waiting. Any callback may run inside this call, so
// the caller's widgets and state can have changed afterwards.
void Interp::update() {
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {}
}

bool Interp::alive() const {
  if (!interp_) return false;
  Tk_Window main = Tk_MainWindow(interp_);
  // Tk leaves an error text in the result when there is no main window; it is cleared so that it
  // does not show up as the result of something else.
  if (!main) Tcl_ResetResult(interp_);
  return main != nullptr;
}

void Interp::destroy() {
  if (alive()) call({"destroy", "."});
}

Widget Interp::root_window() { return Widget(*this, "."); }

// Null brings back the native dialogs, so dialogs_ always holds something to call.
void Interp::set_dialogs(std::shared_ptr<Dialogs> d) {
  dialogs_ = d ? std::move(d) : native_dialogs();
}

void Interp::set_error_reporter(std::function<void(const std::string&)> fn) {
  reporter_ = std::move(fn);
}

// Last stop for exceptions from callbacks. A reporter that is set and does not throw takes the
// message alone; otherwise it goes to standard error and, where possible, into a dialog.
void Interp::report_exception(const std::string& where, std::exception_ptr e) {
  std::string text = exception_type_name(e) + ": " + errors::message(e, errors::UNKNOWN_ERROR);
  if (reporter_) {
    try {
      reporter_(text);
      return;
    } catch (...) {}
  }
  std::cerr << "Exception in " << where << "\n" << text << std::endl;
  // A windowed process has no standard error in sight: the user is told in
  // the window.
  if (showing_error_ || !on_tk_thread() || !alive()) return;
  showing_error_ = true;
  try {
    show_error(*this, UNEXPECTED_ERROR_TITLE, text);
  } catch (...) {
    std::cerr << "The error dialog could not be shown." << std::endl;
  }
  showing_error_ = false;
}

// Builds an unused path from the last part of the type. "ttk::frame" with the counter at 12 gives
// ".!frame12" under the root and ".a.!frame12" under ".a"; the root is a case of its own because
// its path already is the dot.
std::string Interp::new_path(const std::string& parent, std::string_view kind) {
  std::string k(kind);
  if (auto pos = k.rfind("::"); pos != std::string::npos) k = k.substr(pos + 2);
  std::string name = "!" + ascii::lower(k) + std::to_string(++counter_);
  return parent == "." || parent.empty() ? "." + name : parent + "." + name;
}

std::string Interp::new_var_name() { return "::torvane::var" + std::to_string(++counter_); }

// Makes a photo image from RGBA pixels, four bytes each, without gaps between rows, and returns
// its name. The image stays until it is deleted by that name.
std::string Interp::create_photo(int width, int height, std::span<const unsigned char> rgba) {
  // Dividing instead of multiplying avoids overflow. A 2 by 3 image needs 24 bytes: 24 / 4 / 2 is
  // 3 and passes, while 23 bytes give 2 and are refused. The limit on the width keeps the row
  // length of width * 4 within an int.
  if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 4 ||
      rgba.size() / 4 / static_cast<std::size_t>(width) < static_cast<std::size_t>(height))
    throw TkError("The photo's pixels do not match its size.");
  std::string name = call({"image", "create", "photo"});
  Tk_PhotoHandle photo = Tk_FindPhoto(interp_, name.c_str());
  Tk_PhotoImageBlock block{};
  // Tk only reads the block.
  block.pixelPtr = const_cast<unsigned char*>(rgba.data());
  block.width = width;
  block.height = height;
  block.pitch = width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  if (!photo || Tk_PhotoPutBlock(interp_, photo, &block, 0, 0, width, height,
                                 TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    // Without this a half-made image would stay registered under a name nobody knows.
    call({"image", "delete", name});
    throw TkError("Tk could not fill the photo image.");
  }
  return name;
}

// --- exceptions -------------------------------------------------------------

// --- workers -----------------------------------------------------------------

Workers::~Workers() { stop_and_join(); }

// Runs fn on a thread of its own with run_log set as the log callback for that thread's duration.
// Exceptions end here, since one that left the thread function would end the program.
void Workers::start(std::function<void()> fn, LogCallback run_log) {
  threads_.start([fn = std::move(fn), run_log = std::move(run_log)] {
    try {
      const net_retry::ScopedLogCallback scope(run_log);
      if (fn) fn();
    } catch (...) {
      std::cerr << "Exception in worker thread\n"
                << exception_type_name(std::current_exception()) << ": "
                << errors::message(std::current_exception(), errors::UNKNOWN_ERROR) << std::endl;
    }
  });
}

void Workers::stop_and_join() {
  // Join first: while the threads still run they may post. Clearing the flag afterwards turns
  // closures that are queued but not yet run into no-ops.
  threads_.stop_and_join();
  *live_ = false;
}

// The closure shares the flag instead of pointing at this object, so it can be run after the
// Workers object is gone. True means queued, not that fn will run.
bool Workers::post(const Poster& poster, std::function<void()> fn) const {
  return poster.post([live = live_, fn = std::move(fn)] {
    if (*live && fn) fn();
  });
}

// Gives the short type name for error messages, "unknown" for a null pointer or for something not
// derived from std::exception. Rethrowing is the way to see the type behind an exception_ptr.
std::string exception_type_name(std::exception_ptr e) {
  if (!e) return "unknown";
  std::string name;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    name = typeid(ex).name();
#if defined(__GNUG__)
    int status = 0;
    // The demangled text is allocated with malloc and must be freed; on failure it is null, which
    // free accepts, and the mangled name is kept.
    char* dem = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && dem) name = dem;
    std::free(dem);
#endif
  } catch (...) {
    return "unknown";
  }
  // Drop the namespaces, keeping any template arguments whole.
  size_t angle = name.find('<');
  // The search starts at the first angle bracket and goes backwards, so "a::Box<b::C>" becomes
  // "Box<b::C>" and not "C>".
  size_t cut = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
  if (cut != std::string::npos) name = name.substr(cut + 2);
  // Some compilers put the kind of type in front. A qualified name has lost it with the
  // namespaces, so this is for names without one: "class Foo" becomes "Foo".
  if (name.starts_with("class ")) name = name.substr(6);
  if (name.starts_with("struct ")) name = name.substr(7);
  return name;
}

// --- Arg, Widget --------------------------------------------------------------

EventHandler handler(std::function<void(const Event&)> fn) {
  // Adapts a handler that has no say in the event: returning false lets Tk go on to the widget's
  // other bindings.
  return [fn = std::move(fn)](const Event& e) {
    if (fn) fn(e);
    return false;
  };
}

// Widgets and variables are passed to Tk by name. The argument does not keep them alive, so a
// variable given as -textvariable needs a handle held elsewhere.
Arg::Arg(const Widget& w) : v_(w.path()) {}
Arg::Arg(const Var& v) : v_(v.name()) {}

Arg Arg::list(std::vector<Arg> items) {
  Arg a;
  a.v_ = List{std::move(items)};
  return a;
}

Interp& Widget::interp() const {
  if (!interp_) throw TkError("The widget handle is empty.");
  return *interp_;
}

// In Tk a widget's path is itself a command, so the path goes in front: ".x" with "configure"
// becomes ".x configure".
std::string Widget::call(std::vector<Arg> words) const {
  words.insert(words.begin(), Arg(path_));
  return interp().call(words);
}

std::string Widget::call(std::vector<Arg> words, const Opts& opts) const {
  words.insert(words.begin(), Arg(path_));
  return interp().call(std::move(words), opts);
}

void Widget::configure(const Opts& opts) const { call({"configure"}, opts); }
std::string Widget::cget(const std::string& option) const { return call({"cget", option}); }
void Widget::pack(const Opts& opts) const { interp().call({"pack", "configure", path_}, opts); }
void Widget::pack_forget() const { interp().call({"pack", "forget", path_}); }
void Widget::grid(const Opts& opts) const { interp().call({"grid", "configure", path_}, opts); }
void Widget::grid_forget() const { interp().call({"grid", "forget", path_}); }
void Widget::place(const Opts& opts) const { interp().call({"place", "configure", path_}, opts); }
void Widget::pack_propagate(bool on) const { interp().call({"pack", "propagate", path_, on}); }
std::string Widget::manager() const { return winfo("manager"); }
void Widget::bind(const std::string& sequence, EventHandler fn) const {
  interp().bind(path_, sequence, std::move(fn));
}
bool Widget::exists() const {
  // Answers false for an empty handle or a closed window, where the other calls would throw.
  if (!interp_ || !interp_->alive()) return false;
  return interp_->call({"winfo", "exists", path_}) == "1";
}
void Widget::destroy() const { interp().call({"destroy", path_}); }
std::string Widget::winfo(const std::string& what) const {
  return interp().call({"winfo", what, path_});
}
int Widget::winfo_int(const std::string& what) const {
  return static_cast<int>(interp().call_int({"winfo", what, path_}));
}
std::vector<Widget> Widget::children() const {
  std::vector<Widget> out;
  for (auto& p : interp().call_list({"winfo", "children", path_})) out.emplace_back(*interp_, p);
  return out;
}

// Creates the widget but does not place it; it appears only after pack, grid or place. The
// returned handle is just a path, and letting it go does not destroy the widget.
Widget make(const Widget& parent, const std::string& type, const Opts& opts) {
  Interp& in = parent.interp();
  std::string path = in.new_path(parent.path(), type);
  in.call({type, path}, opts);
  return Widget(in, path);
}

std::string text_content(const Widget& text_box) {
  std::string s = text_box.call({"get", "1.0", "end"});
  // Tk adds a newline at the end of a text widget. Exactly one is removed, so a newline the user
  // typed at the end is kept.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void set_text_content(const Widget& text_box, std::string_view text) {
  // A disabled text widget ignores insert and delete even from code, so it is enabled for the
  // change and then disabled again.
  const bool disabled = text_box.cget("-state") == "disabled";
  if (disabled) text_box.configure({{"-state", "normal"}});
  text_box.call({"delete", "1.0", "end"});
  text_box.call({"insert", "1.0", std::string(text)});
  if (disabled) text_box.configure({{"-state", "disabled"}});
}

// --- variables ------------------------------------------------------------------

struct Var::State {
  // Shared by the copies of a Var. When the last copy goes, the Tcl variable and the commands of
  // its traces go with it.
  Interp* interp = nullptr;
  std::shared_ptr<const std::atomic<bool>> life;
  Poster poster;
  std::string name;
  std::vector<std::string> trace_cmds;

  ~State() {
    // With the window gone, its interpreter took the variable along, and interp must not be used
    // any more.
    if (!life || !life->load()) return;
    // Holds copies of the members, because a posted clean-up runs after this State has been
    // destroyed.
    auto cleanup = [in = interp, life = life, name = name, cmds = trace_cmds] {
      if (!life->load()) return;
      Tcl_UnsetVar2(in->raw(), name.c_str(), nullptr, TCL_GLOBAL_ONLY);
      for (const auto& c : cmds) in->remove_command(c);
    };
    if (interp->on_tk_thread()) {
      cleanup();
    } else {
      poster.post(cleanup);
    }
  }
};

// The variable comes into being in Tcl with the first write. From a worker this waits for the Tk
// thread.
Var::Var(Interp& interp, std::string_view initial) : s_(std::make_shared<State>()) {
  s_->interp = &interp;
  s_->life = interp.life();
  s_->poster = interp.poster();
  s_->name = interp.new_var_name();
  set_text(initial);
}

const std::string& Var::name() const {
  // Returned by reference, so the name of an empty handle has to come from something that outlives
  // the call.
  static const std::string empty;
  return s_ ? s_->name : empty;
}

// All reads and writes pass through here, which is what makes them usable from workers. An empty
// handle or a closed window throws; the flag is checked again on the Tk thread, as the window may
// have closed while the call was queued.
void Var::with_interp(const std::function<void(Interp&)>& fn) const {
  if (!s_) throw TkError("The variable handle is empty.");
  if (!s_->life->load()) throw TkError("The window is closed.");
  Interp* in = s_->interp;
  auto life = s_->life;
  in->run_sync([&] {
    if (!life->load()) throw TkError("The window is closed.");
    fn(*in);
  });
}

namespace {
// The object returned still belongs to the variable, so callers convert it within the same
// with_interp call.
Tcl_Obj* read_var(Interp& in, const std::string& name) {
  Tcl_Obj* o = Tcl_GetVar2Ex(in.raw(), name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!o) {
    std::string msg = Tcl_GetStringResult(in.raw());
    Tcl_ResetResult(in.raw());
    throw TkError(msg);
  }
  return o;
}
void write_var(Interp& in, const std::string& name, Tcl_Obj* value) {
  // Held so that the value is freed even when Tcl refuses to store it.
  ObjRef ref(value);
  if (!Tcl_SetVar2Ex(in.raw(), name.c_str(), nullptr, value, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    std::string msg = Tcl_GetStringResult(in.raw());
    Tcl_ResetResult(in.raw());
    throw TkError(msg);
  }
}
}  // namespace

std::string Var::text() const {
  std::string out;
  with_interp([&](Interp& in) { out = obj_text(read_var(in, s_->name)); });
  return out;
}

void Var::set_text(std::string_view value) const {
  with_interp([&](Interp& in) { write_var(in, s_->name, text_obj(value)); });
}

// Calls fn on the Tk thread after each write, whether the user typed or code set the value. The
// command is noted so that State can remove it. fn should not hold a copy of this same Var: the
// command would keep the Var, and the Var the command, until the interpreter goes.
void Var::on_write(std::function<void()> fn) const {
  with_interp([&](Interp& in) {
    std::string cmd = in.add_command([fn](const std::vector<std::string>&) -> std::string {
      if (fn) fn();
      return {};
    });
    s_->trace_cmds.push_back(cmd);
    in.call({"trace", "add", "variable", s_->name, "write", cmd});
  });
}

IntVar::IntVar(Interp& interp, long long value) : Var(interp, "") { set(value); }
// The text may be whatever the user typed. Whole numbers pass as they are and decimals are cut
// towards zero, so "3.9" gives 3 and "-3.9" gives -3; "1e30", infinities and other text throw.
long long IntVar::get() const {
  long long out = 0;
  with_interp([&](Interp& in) {
    Tcl_Obj* o = read_var(in, s_->name);
    Tcl_WideInt w = 0;
    double d = 0;
    if (Tcl_GetWideIntFromObj(nullptr, o, &w) == TCL_OK) {
      out = w;
    } else if (Tcl_GetDoubleFromObj(nullptr, o, &d) == TCL_OK && std::isfinite(d) &&
               std::trunc(d) >= -9.2e18 && std::trunc(d) <= 9.2e18) {
      // Beyond that range the cut would not fit a long long.
      out = static_cast<long long>(std::trunc(d));
    } else {
      throw TkError("expected integer but got \"" + obj_text(o) + "\"");
    }
  });
  return out;
}
void IntVar::set(long long v) const {
  with_interp([&](Interp& in) { write_var(in, s_->name, Tcl_NewWideIntObj(v)); });
}

DoubleVar::DoubleVar(Interp& interp, double value) : Var(interp, "") { set(value); }
double DoubleVar::get() const {
  double out = 0;
  with_interp([&](Interp& in) {
    Tcl_Obj* o = read_var(in, s_->name);
    if (Tcl_GetDoubleFromObj(nullptr, o, &out) != TCL_OK)
      throw TkError("expected floating-point number but got \"" + obj_text(o) + "\"");
  });
  return out;
}
void DoubleVar::set(double v) const {
  with_interp([&](Interp& in) { write_var(in, s_->name, Tcl_NewDoubleObj(v)); });
}

BooleanVar::BooleanVar(Interp& interp, bool value) : Var(interp, "") { set(value); }
// Follows Tcl's idea of a boolean, so "yes", "on" and "true" are accepted beside 1. Other text
// throws.
bool BooleanVar::get() const {
  int out = 0;
  with_interp([&](Interp& in) {
    Tcl_Obj* o = read_var(in, s_->name);
    if (Tcl_GetBooleanFromObj(nullptr, o, &out) != TCL_OK)
      throw TkError("expected boolean value but got \"" + obj_text(o) + "\"");
  });
  return out != 0;
}
void BooleanVar::set(bool v) const {
  with_interp([&](Interp& in) { write_var(in, s_->name, Tcl_NewIntObj(v ? 1 : 0)); });
}

// --- dialogs ----------------------------------------------------------------------

namespace {
const char* icon_name(MessageKind k) {
  // There is no default case, so a compiler can warn when a new kind has no icon; info leaves the
  // switch and shares the final return.
  switch (k) {
    case MessageKind::warning: return "warning";
    case MessageKind::error: return "error";
    case MessageKind::question: return "question";
    case MessageKind::info: break;
  }
  return "info";
}

// Shows Tk's own dialogs. Both calls return only when the user has answered, while the event loop
// goes on, so other callbacks can run in the meantime.
class NativeDialogs : public Dialogs {
 public:
  std::string message(Interp& in, const MessageRequest& req) override {
    // X11 sets -message in a large bold font: a message longer than a line
    // goes in -detail, in the ordinary font, under the title in bold.
    const bool long_text = req.message.size() > 72 && !req.title.empty();
    // A message of 73 bytes or more moves to the detail and the title takes its place. Without a
    // title it stays where it is, since nothing else could stand there.
    Opts o{{"-icon", icon_name(req.kind)},
           {"-type", req.type},
           {"-title", req.title},
           {"-message", long_text ? req.title : req.message}};
    if (long_text) o.emplace_back("-detail", req.message);
    if (!req.parent.empty()) o.emplace_back("-parent", req.parent);
    return in.call({"tk_messageBox"}, o);
  }
  // Passes on only the options that are set and leaves the rest to Tk's defaults. The result is
  // the chosen path, or an empty string when the user cancels.
  std::string file(Interp& in, const FileRequest& req) override {
    const char* cmd = req.kind == FileRequest::Kind::open ? "tk_getOpenFile" : "tk_getSaveFile";
    Opts o;
    if (!req.title.empty()) o.emplace_back("-title", req.title);
    if (!req.initialdir.empty()) o.emplace_back("-initialdir", req.initialdir);
    if (!req.parent.empty()) o.emplace_back("-parent", req.parent);
    if (!req.initialfile.empty()) o.emplace_back("-initialfile", req.initialfile);
    if (!req.defaultextension.empty()) o.emplace_back("-defaultextension", req.defaultextension);
    if (!req.filetypes.empty()) {
      std::vector<Arg> types;
      // Tk wants a list of label and patterns for each type. The patterns come as one text split
      // at spaces: "*.png *.jpg" becomes a list of two.
      for (const auto& [label, patterns] : req.filetypes) {
        std::vector<Arg> pats;
        std::istringstream ss(patterns);
        for (std::string p; ss >> p;) pats.emplace_back(p);
        types.push_back(Arg::list({label, Arg::list(std::move(pats))}));
      }
      o.emplace_back("-filetypes", Arg::list(std::move(types)));
    }
    return in.call({cmd}, o);
  }
};

// Goes through in.dialogs(), so a set given to set_dialogs answers these questions in place of the
// native one.
std::string ask(Interp& in, MessageKind kind, const std::string& type, const std::string& title,
                const std::string& message, const std::string& parent) {
  return in.dialogs().message(in, MessageRequest{kind, title, message, type, parent});
}
}  // namespace

std::shared_ptr<Dialogs> native_dialogs() { return std::make_shared<NativeDialogs>(); }

void show_info(Interp& in, const std::string& title, const std::string& message,
               const std::string& parent) {
  ask(in, MessageKind::info, "ok", title, message, parent);
}
void show_warning(Interp& in, const std::string& title, const std::string& message,
                  const std::string& parent) {
  ask(in, MessageKind::warning, "ok", title, message, parent);
}
void show_error(Interp& in, const std::string& title, const std::string& message,
                const std::string& parent) {
  ask(in, MessageKind::error, "ok", title, message, parent);
}
bool ask_yes_no(Interp& in, const std::string& title, const std::string& message,
                const std::string& parent) {
  // Only the named button counts as agreement; any other answer is false. ask_ok_cancel works the
  // same way with "ok".
  return ask(in, MessageKind::question, "yesno", title, message, parent) == "yes";
}
bool ask_ok_cancel(Interp& in, const std::string& title, const std::string& message,
                   const std::string& parent) {
  return ask(in, MessageKind::question, "okcancel", title, message, parent) == "ok";
}

}  // namespace tk
