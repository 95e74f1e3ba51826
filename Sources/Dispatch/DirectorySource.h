#pragma once
// Directory events on inotify, delivered on a serial queue.
//
// The inotify descriptor stands for "the folder's descriptor": openDescriptor() makes it, the source
// waits on it, and the cancel handler, which owns it from then on, closes it. Events of one read are
// merged into one set:
//   write  - an entry was created, deleted, moved in or out, closed after writing, or had its
//            attributes changed; also an inotify queue overflow (some change was lost)
//   rename - the folder itself was moved
//   remove - the folder itself was deleted
//   revoke - its file system was unmounted, or the kernel dropped the watch
//
// Contract: handlers run on the queue. After cancel() no event handler starts; the cancel handler then
// runs once on the queue. cancel() may be called from any thread. A source that is never cancelled
// closes the descriptor itself when its queue goes away. Destroy the source before its queue.
#include "Dispatch/SerialQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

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

class DirectorySource : public std::enable_shared_from_this<DirectorySource> {
 public:
  using EventHandler = std::function<void(DirectoryEvents)>;
  using CancelHandler = std::function<void()>;

  // An inotify descriptor watching `folder` (which must be a directory), or -1 with errno set to
  // what inotify_add_watch reported.
  static int openDescriptor(const std::filesystem::path& folder);

  static std::shared_ptr<DirectorySource> make(std::shared_ptr<SerialQueue> queue, int descriptor);
  ~DirectorySource();

  void setEventHandler(EventHandler handler);    // before resume()
  void setCancelHandler(CancelHandler handler);  // before resume(); it must close the descriptor
  void resume();
  void cancel();

 private:
  DirectorySource(std::shared_ptr<SerialQueue> queue, int descriptor);
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace Dispatch
