// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The result of an operation whose failure is expected and handled by its caller (a file that is
// not there, a cache entry that is missing): a T or the Error that says why there is none.
//
// Failures that the caller cannot handle where they happen stay thrown Errors; a caller that keeps
// exceptions turns a failed Result into one with value(), which throws the Error held. operator*,
// operator-> and error() are for a Result known to hold what they give (checked with ok() or operator
// bool; misused, they throw std::bad_variant_access). Not thread-safe, as a plain value is not.
#include "PelagoCore/Error.h"

#include <utility>
#include <variant>

namespace pelago {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : held_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; throws the Error when there is none.
  T& value() & { return checkedValue(*this); }
  const T& value() const& { return checkedValue(*this); }
  T value() && { return std::move(checkedValue(*this)); }

  T& operator*() & { return std::get<0>(held_); }
  const T& operator*() const& { return std::get<0>(held_); }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }

  // Why there is no value; only for a failed Result.
  const Error& error() const { return std::get<1>(held_); }

 private:
  template <typename Self>
  static auto& checkedValue(Self& self) {
    if (!self.ok()) throw std::get<1>(self.held_);
    return std::get<0>(self.held_);
  }
  std::variant<T, Error> held_;
};

}  // namespace pelago
