#pragma once
#include <functional>
#include <string>

// One log line without a trailing newline; indentation carries its level.
// May be empty: callers test it before calling (or use log_line).
using LogCallback = std::function<void(const std::string&)>;

inline void log_line(const LogCallback& log, const std::string& line) {
  if (log) log(line);
}
