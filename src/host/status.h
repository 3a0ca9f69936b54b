#pragma once

// The one way an operation of this program says that it failed. A check reads as what it
// asks, `if (writeFile(...).failed())`, so no call site depends on remembering whether a
// true value meant success or an error. Lookups that yield a value return std::optional
// instead, empty when the value could not be had.

#include <optional>
#include <string>
#include <utility>

namespace host {

template <class Error>
class [[nodiscard]] Outcome {
 public:
  static Outcome success() { return Outcome(); }
  static Outcome failure(Error error) {
    Outcome outcome;
    outcome.error_ = std::move(error);
    return outcome;
  }

  bool failed() const { return error_.has_value(); }
  bool succeeded() const { return !error_.has_value(); }
  // Only after failed().
  const Error& error() const { return *error_; }

 private:
  Outcome() = default;
  std::optional<Error> error_;
};

// Failures that carry their message, "open /etc/x: Permission denied".
using Status = Outcome<std::string>;

}  // namespace host
