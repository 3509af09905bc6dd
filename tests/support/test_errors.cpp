// The sentence of a caught error, with the fall-back each caller names for an
// error that carries no message.
#include "support/errors.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace {

struct OwnError : TorvaneError {
  using TorvaneError::TorvaneError;
};

TEST(ErrorMessage, AnErrorsOwnMessageElseTheCallersFallBack) {
  const struct {
    std::exception_ptr error;
    std::string message;
  } cases[] = {
      {std::make_exception_ptr(std::runtime_error("the text")), "the text"},
      {std::make_exception_ptr(OwnError("Add your key in Settings first.", "HTTP 401")),
       "Add your key in Settings first."},
      {std::make_exception_ptr(std::invalid_argument("")), ""},  // an empty message stays so
      {std::make_exception_ptr(42), "An unexpected error stopped the job."},
      {std::make_exception_ptr(std::string("not an exception")),
       "An unexpected error stopped the job."},
      {std::exception_ptr(), ""},  // no error at all
  };
  for (const auto& c : cases)
    EXPECT_EQ(errors::message(c.error, "An unexpected error stopped the job."), c.message)
        << c.message;
  EXPECT_EQ(errors::message(std::make_exception_ptr(42), "unknown error"), "unknown error");
}

}  // namespace
