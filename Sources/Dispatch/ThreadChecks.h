// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Thread contracts, checked in debug builds and in the builds the test suites run on. A function whose contract says where it runs ("on the
// queue", "GUI thread only") begins with one of these. A call from the wrong thread prints the
// function, its place in the source and the thread it needed to standard error, then aborts: a
// programming error, like a failed assert(). Other builds compile the checks out: the build sets
// PELAGO_THREAD_CHECKS to 1 for Debug and whenever the option PELAGO_THREAD_CHECKS is on.
//
// The GUI thread is the one MainQueue::bindToCurrentThread() marked; a test that calls GUI-thread
// code directly binds its own thread first.
#include "Dispatch/MainQueue.h"
#include "Dispatch/SerialQueue.h"

#include <string>

namespace Dispatch {

// Where a check stands in the source: what std::source_location gives, from the builtins GCC and
// clang share (libstdc++'s std::source_location needs one that clang 14, Debian 12's clang, lacks,
// and the fuzz build uses that clang). As a default argument it names the caller's place.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    return {file, line, function};
  }
  const char* file;
  unsigned line;
  const char* function;
};

namespace detail {
[[noreturn]] void threadContractBroken(const char* required, const std::string& name, const SourceLocation& where);
}  // namespace detail

// On `queue`'s own thread.
inline void assertOn([[maybe_unused]] const SerialQueue& queue,
                     [[maybe_unused]] const SourceLocation where = SourceLocation::current()) {
#if PELAGO_THREAD_CHECKS
  if (!queue.isCurrent()) detail::threadContractBroken("the queue", queue.label(), where);
#endif
}

// On the GUI thread.
inline void assertOnMain([[maybe_unused]] const SourceLocation where = SourceLocation::current()) {
#if PELAGO_THREAD_CHECKS
  if (!MainQueue::isCurrent()) detail::threadContractBroken("the GUI thread", {}, where);
#endif
}

// Anywhere but the GUI thread (work that may wait for as long as another program wants).
inline void assertOffMain([[maybe_unused]] const SourceLocation where = SourceLocation::current()) {
#if PELAGO_THREAD_CHECKS
  if (MainQueue::isCurrent()) detail::threadContractBroken("a thread other than the GUI thread", {}, where);
#endif
}

}  // namespace Dispatch
