// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The result of an operation whose failure is expected and handled by its caller (a file that is
// not there, a cache entry that is missing, a tool that cannot capture in this session): a T, or the
// failure E that says why there is none. E is the program's Error unless a caller needs to know more
// than an Error says (pelago-shot's capture failures also tell whether the next tool may be tried).
// Result<void, E> is an operation that gives nothing but may fail.
//
// Failures that the caller cannot handle where they happen stay thrown Errors; a caller that keeps
// exceptions turns a failed Result into one with value(), which throws the failure held. operator*,
// operator-> and error() are for a Result known to hold what they give (checked with ok() or operator
// bool; misused, they throw std::bad_variant_access or std::bad_optional_access). Not thread-safe, as
// a plain value is not.
#include "PelagoCore/Error.h"

#include <optional>
#include <utility>
#include <variant>

namespace pelago {

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : held_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; throws the failure when there is none.
  T& value() & { return checkedValue(*this); }
  const T& value() const& { return checkedValue(*this); }
  T value() && { return std::move(checkedValue(*this)); }

  T& operator*() & { return std::get<0>(held_); }
  const T& operator*() const& { return std::get<0>(held_); }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }

  // Why there is no value; only for a failed Result.
  const E& error() const { return std::get<1>(held_); }

 private:
  template <typename Self>
  static auto& checkedValue(Self& self) {
    if (!self.ok()) throw std::get<1>(self.held_);
    return std::get<0>(self.held_);
  }
  std::variant<T, E> held_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  // Done.
  Result() = default;
  Result(E error) : failure_(std::move(error)) {}

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }

  // Throws the failure, if there is one.
  void value() const {
    if (failure_) throw *failure_;
  }

  // Why it failed; only for a failed Result.
  const E& error() const { return failure_.value(); }

 private:
  std::optional<E> failure_;
};

}  // namespace pelago
