#pragma once

// The one way an operation of this program says that it failed. A check reads as what it
// asks, `if (writeFile(...).failed())`, so no call site depends on remembering whether a
// true value meant success or an error. The error is always its message, naming the call and
// the path: "open /etc/x: Permission denied".
//
//   Status     an operation that yields nothing
//   Result<T>  an operation that yields a T, or the message of why it could not
//
// Where ignoring a failure is the design, the call is wrapped in bestEffort(), which says so.

#include <optional>
#include <string>
#include <utility>

namespace host {

class [[nodiscard]] Status {
 public:
  static Status success() { return Status(); }
  static Status failure(std::string error) {
    Status status;
    status.error_ = std::move(error);
    return status;
  }

  bool failed() const { return error_.has_value(); }
  bool succeeded() const { return !error_.has_value(); }
  // Only after failed().
  const std::string& error() const { return *error_; }

 private:
  Status() = default;
  std::optional<std::string> error_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
  static Result failure(std::string error) { return Result(Failed{}, std::move(error)); }

  bool failed() const { return !value_.has_value(); }
  bool succeeded() const { return value_.has_value(); }
  // Only after failed().
  const std::string& error() const { return error_; }

  // Only after succeeded().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  const T* operator->() const { return &*value_; }

  T valueOr(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

  // The same failure, for a caller that returns a Status.
  Status status() const { return failed() ? Status::failure(error_) : Status::success(); }

 private:
  struct Failed {};
  Result(Failed, std::string error) : error_(std::move(error)) {}

  std::optional<T> value_;
  std::string error_;
};

// For a failure that the design ignores: a step whose tool prints its own complaint, or one
// whose absence the next step copes with. The name says at the call that nothing is lost.
template <class Outcome>
void bestEffort(const Outcome&) {}

}  // namespace host
