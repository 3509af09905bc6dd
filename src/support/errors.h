#pragma once
// The common base of every error the system raises. Each module derives one
// type of its own; the message is the sentence shown to the user.
#include <stdexcept>
#include <string>
#include <utility>

struct TorvaneError : std::runtime_error {
  explicit TorvaneError(const std::string& message, std::string detail = "")
      : std::runtime_error(message), detail(std::move(detail)) {}
  // What the other side answered, for a log's detail line; never shown on
  // screen. Empty for most errors.
  std::string detail;
};
