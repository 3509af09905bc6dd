#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// One log line without a trailing newline; indentation carries its level.
// May be empty: callers test it before calling (or use log_line).
using LogCallback = std::function<void(const std::string&)>;

inline void log_line(const LogCallback& log, const std::string& line) {
  if (log) log(line);
}

// The same callback made safe for steps whose worker threads log at once:
// lines reach `log` one at a time, whole. An empty `log` stays empty.
inline LogCallback one_line_at_a_time(LogCallback log) {
  if (!log) return log;
  return [log = std::move(log), mu = std::make_shared<std::mutex>()](const std::string& line) {
    std::lock_guard lock(*mu);
    log(line);
  };
}
