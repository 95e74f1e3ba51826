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

#include <source_location>
#include <string>

namespace Dispatch {

namespace detail {
[[noreturn]] void threadContractBroken(const char* required, const std::string& name, const std::source_location& where);
}  // namespace detail

// On `queue`'s own thread.
inline void assertOn([[maybe_unused]] const SerialQueue& queue,
                     [[maybe_unused]] const std::source_location where = std::source_location::current()) {
#if PELAGO_THREAD_CHECKS
  if (!queue.isCurrent()) detail::threadContractBroken("the queue", queue.label(), where);
#endif
}

// On the GUI thread.
inline void assertOnMain([[maybe_unused]] const std::source_location where = std::source_location::current()) {
#if PELAGO_THREAD_CHECKS
  if (!MainQueue::isCurrent()) detail::threadContractBroken("the GUI thread", {}, where);
#endif
}

// Anywhere but the GUI thread (work that may wait for as long as another program wants).
inline void assertOffMain([[maybe_unused]] const std::source_location where = std::source_location::current()) {
#if PELAGO_THREAD_CHECKS
  if (MainQueue::isCurrent()) detail::threadContractBroken("a thread other than the GUI thread", {}, where);
#endif
}

}  // namespace Dispatch
