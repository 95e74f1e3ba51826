// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Directory events on inotify, delivered on a serial queue.
//
// Events of one read are merged into one set:
//   write  - an entry was created, deleted, moved in or out, closed after writing, or had its
//            attributes changed; also an inotify queue overflow (some change was lost)
//   rename - the folder itself was moved
//   remove - the folder itself was deleted
//   revoke - its file system was unmounted, or the kernel dropped the watch
//
// Ownership, the rule of every event source here (TimerSource's too): the owner holds the source
// alone (it is not copyable), and the source holds its queue, so the queue outlives it. The source
// owns what it waits on, here the inotify descriptor that stands for "the folder's descriptor", from
// its construction until its cancellation has run on the queue: there the source closes it, and lets
// go of its handlers, itself. Just before those go, the cancel handler runs, once, on the queue: it
// tells the owner that the descriptor is closed, and owns nothing. Destroying the source cancels it.
//
// Threads: the handlers run on the queue. cancel() may be called from any thread, a handler
// included; once it has returned no event handler starts.
#include "Dispatch/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Dispatch {

enum class DirectoryEvent : std::uint8_t { write = 1, rename = 2, remove = 4, revoke = 8 };

class DirectoryEvents {
 public:
  constexpr DirectoryEvents() = default;
  constexpr DirectoryEvents(DirectoryEvent event) : bits_(static_cast<std::uint8_t>(event)) {}
  constexpr bool contains(DirectoryEvent event) const { return (bits_ & static_cast<std::uint8_t>(event)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr DirectoryEvents& operator|=(DirectoryEvents other) { bits_ |= other.bits_; return *this; }
  friend constexpr DirectoryEvents operator|(DirectoryEvents a, DirectoryEvents b) { return a |= b; }
  friend constexpr bool operator==(DirectoryEvents, DirectoryEvents) = default;

 private:
  std::uint8_t bits_ = 0;
};

// The events of one read with what they name, for an owner that keeps a model of the folder.
struct DirectoryChanges {
  DirectoryEvents events;
  // The entries that were created, deleted, moved in or out, closed after writing or had their
  // attributes changed, in the kernel's order (a name may appear more than once).
  std::vector<std::string> names;
  // The folder's own attributes changed (its permissions, say), or the kernel's queue overflowed
  // and changes were lost: what the folder holds must be read afresh.
  bool folderChanged = false;
};

class DirectorySource {
 public:
  using EventHandler = std::function<void(DirectoryEvents)>;
  using ChangeHandler = std::function<void(const DirectoryChanges&)>;
  using CancelHandler = std::function<void()>;

  // Watches `folder`, which must be a directory; nothing is delivered before resume(). Throws
  // std::system_error with the errno of inotify when the folder cannot be watched. An empty
  // onCancel does nothing.
  DirectorySource(std::shared_ptr<SerialQueue> queue, const std::filesystem::path& folder, EventHandler onEvents,
                  CancelHandler onCancel = {});
  // The same, with the names of the changed entries.
  DirectorySource(std::shared_ptr<SerialQueue> queue, const std::filesystem::path& folder, ChangeHandler onChanges,
                  CancelHandler onCancel = {});
  ~DirectorySource();
  DirectorySource(const DirectorySource&) = delete;
  DirectorySource& operator=(const DirectorySource&) = delete;

  void resume();
  void cancel();

 private:
  struct State;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<State> state_;
};

}  // namespace Dispatch
