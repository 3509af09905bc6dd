#pragma once
// The common base of every error the system raises. Each module derives one
// type of its own; the message is the sentence shown to the user.
#include <stdexcept>
#include <string>

struct TorvaneError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
