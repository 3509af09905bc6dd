#pragma once
// The common base of every error the system raises. Each module derives one
// type of its own; the message is the sentence shown to the user.
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

struct TorvaneError : std::runtime_error {
  explicit TorvaneError(const std::string& message, std::string detail = "")
      : std::runtime_error(message), detail(std::move(detail)) {}
  // What the other side answered, for a log's detail line; never shown on
  // screen. Empty for most errors.
  std::string detail;
};

namespace errors {

// The words for an error that carries no message, where the caller has no
// sentence of its own ("Image generation failed: unknown error").
inline constexpr std::string_view UNKNOWN_ERROR = "unknown error";

// The sentence of a caught error: its own message (an empty message stays
// empty), or `fallback` for an error that is not a std::exception and so
// carries none. No error at all (a null pointer) gives the empty text.
inline std::string message(const std::exception_ptr& e, std::string_view fallback) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return std::string(fallback);
  }
}

}  // namespace errors
