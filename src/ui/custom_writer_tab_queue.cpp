// The section's message handler and its log boxes.
#include <exception>

#include "ui/custom_writer_tab.h"

namespace custom_writer_tab {

namespace {

// Text colours for the result and status lines: green for success, amber for a warning or the
// daily cap, red for failure.
constexpr const char* COLOR_OK = "#059669";
constexpr const char* COLOR_WARN = "#B45309";
constexpr const char* COLOR_FAIL = "#DC2626";

// A payload value in its usual text form: texts as they are, null as "".
std::string text_of(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  // Numbers, booleans, arrays and objects become their JSON text, so a post_id of 42 reads "42".
  return v.dump();
}

// A payload that isn't an object, a missing key and a null all give "", so callers can't tell them
// apart.
std::string field(const Json& payload, const char* key) {
  if (!payload.is_object() || !payload.contains(key)) return {};
  return text_of(payload.at(key));
}

// The three helpers below skip an unset widget, so a message can arrive while some targets are
// empty.
void set_state(const tk::Widget& w, const char* state) {
  if (w) w.configure({{"-state", state}});
}

void show_result(const tk::Widget& w, const std::string& text, const char* color) {
  if (w) w.configure({{"-text", text}, {"-foreground", color}});
}

void log_to(const tk::Widget& w, std::string_view text) {
  if (w) log_line(w, text);
}

}  // namespace

// Tk ignores inserts into a disabled text widget, even from code, so the box is opened for the
// write and closed again to stay read-only for the user. Needs a set widget; log_to checks that
// first.
void log_line(const tk::Widget& log_box, std::string_view text) {
  log_box.configure({{"-state", "normal"}});
  log_box.call({"insert", "end", std::string(text) + "\n"});
  log_box.call({"see", "end"});
  log_box.configure({{"-state", "disabled"}});
}

void clear_log(const tk::Widget& log_box) {
  log_box.configure({{"-state", "normal"}});
  log_box.call({"delete", "1.0", "end"});
  log_box.configure({{"-state", "disabled"}});
}

// The callback holds the flag weakly, so a message still waiting in Tk's event loop neither keeps
// it alive nor reaches a destroyed handler. alive_ has to be initialised before queue_, because
// the capture reads it.
MessageHandler::MessageHandler(tk::Interp& interp)
    : interp_(interp),
      queue_([poster = interp.poster(), alive = std::weak_ptr<bool>(alive_),
              this](custom_writer::Message m) {
        // Checked on the Tk thread, where the handler is also destroyed.
        poster.post([alive, this, m = std::move(m)] {
          if (const auto a = alive.lock(); a && *a) deliver(m);
        });
      }) {}

// Cleared before the members go, so a callback that can still lock the flag reads false and drops
// its message.
MessageHandler::~MessageHandler() { *alive_ = false; }

void MessageHandler::deliver(const custom_writer::Message& m) {
  try {
    handle(m);
  } catch (...) {
    // The message is lost; the ones behind it are not.
    interp_.report_exception(
        "Custom Writer message \"" + std::string(custom_writer::kind_name(m.kind)) + "\"",
        std::current_exception());
  }
}

// An exception partway leaves the earlier steps done, which is why the generation cases free their
// button first.
void MessageHandler::handle(const custom_writer::Message& m) {
  using Kind = custom_writer::MessageKind;
  // A reference, so storing bulk_urls below changes the handler's own targets.
  MessageTargets& t = targets_;
  const Json& p = m.payload;
  // Every kind has its case: a new kind without one does not compile.
  switch (m.kind) {
    case Kind::gen_done: {
      set_state(t.gen_btn, "normal");
      const std::string warning = field(p, "warning");
      const std::string title = field(p, "title");
      // Any non-empty warning text replaces the success line. With title "Soup", post_id 42 and a
      // null warning, the result reads "Published: Soup (post 42)".
      if (!warning.empty()) {
        show_result(t.gen_result, "Published with warning", COLOR_WARN);
      } else {
        show_result(t.gen_result, "Published: " + title + " (post " + field(p, "post_id") + ")",
                    COLOR_OK);
      }
      log_to(t.gen_log, "\u2713 " + title + " \u2192 " + field(p, "link"));
      if (!warning.empty()) log_to(t.gen_log, "\u26a0 " + warning);
      if (t.refresh_history) t.refresh_history();
      return;
    }
    case Kind::gen_cap:
      set_state(t.gen_btn, "normal");
      show_result(t.gen_result, "Daily cap reached", COLOR_WARN);
      // Here the payload itself is the text, not an object with fields as in gen_done.
      log_to(t.gen_log, "\u23f8 " + text_of(p));
      if (t.refresh_history) t.refresh_history();
      return;
    case Kind::gen_err:
      set_state(t.gen_btn, "normal");
      show_result(t.gen_result, "Failed", COLOR_FAIL);
      log_to(t.gen_log, "\u2717 " + text_of(p));
      if (t.refresh_history) t.refresh_history();
      return;
    case Kind::gen_log: log_to(t.gen_log, text_of(p)); return;
    case Kind::bulk_log: log_to(t.bulk_log, text_of(p)); return;
    case Kind::bulk_progress:
      if (t.bulk_progress) t.bulk_progress.configure({{"-text", text_of(p)}});
      return;
    // Entries that aren't two-element arrays are skipped: [["a","b"],["c"]] keeps one pair. The
    // new list replaces the old one whole, and a payload that isn't an array leaves it empty.
    case Kind::bulk_urls: {
      std::vector<std::pair<std::string, std::string>> urls;
      if (p.is_array()) {
        for (const Json& pair : p) {
          if (pair.is_array() && pair.size() == 2)
            urls.emplace_back(text_of(pair[0]), text_of(pair[1]));
        }
      }
      t.bulk_urls = std::move(urls);
      set_state(t.bulk_save_urls_btn, "normal");
      return;
    }
    case Kind::bulk_finish:
      set_state(t.bulk_start_btn, "normal");
      set_state(t.bulk_stop_btn, "disabled");
      if (t.refresh_history) t.refresh_history();
      return;
    case Kind::ai_prompt_ok:
    case Kind::ai_prompt_err: {
      // Answers that arrive after the dialog was closed are dropped.
      if (!t.ai_pb || !t.ai_pb->dlg || !t.ai_pb->dlg.exists()) return;
      PromptBuilderSlot& pb = *t.ai_pb;
      if (m.kind == Kind::ai_prompt_ok) {
        // Stored before apply_toggles runs, so the callback finds the new text in place. A failed
        // answer leaves the earlier text untouched.
        pb.base_text = text_of(p);
        if (pb.apply_toggles) pb.apply_toggles();
        show_result(pb.status, "\u2713 Prompt ready \u2014 review before using.", COLOR_OK);
      } else {
        show_result(pb.status, "\u2717 " + text_of(p), COLOR_FAIL);
      }
      // Reached after success and failure alike, so another prompt can be requested.
      set_state(pb.gen_btn, "normal");
      return;
    }
  }
}

}  // namespace custom_writer_tab
