// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dispatch/DirectorySource.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <sys/inotify.h>
#include <unistd.h>

namespace Dispatch {

namespace {

constexpr std::uint32_t entryChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr std::uint32_t watchedEvents = entryChanges | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

DirectoryEvents eventsOf(std::uint32_t mask) {
  DirectoryEvents events;
  // IN_ATTRIB without a name is the folder's own attributes; with one it is an entry's (a marker set
  // after the file was written). Both count as a change worth a scan.
  if ((mask & (entryChanges | IN_Q_OVERFLOW)) != 0) events |= DirectoryEvent::write;
  if ((mask & IN_MOVE_SELF) != 0) events |= DirectoryEvent::rename;
  if ((mask & IN_DELETE_SELF) != 0) events |= DirectoryEvent::remove;
  if ((mask & (IN_UNMOUNT | IN_IGNORED)) != 0) events |= DirectoryEvent::revoke;
  return events;
}

// The inotify descriptor watching `folder`.
int openDescriptor(const std::filesystem::path& folder) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "inotify_init1");
  if (inotify_add_watch(fd, folder.c_str(), watchedEvents) < 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::system_category(), "inotify_add_watch");
  }
  return fd;
}

}  // namespace

// Held by the pending wait and by the cancellation posted to the queue. The handlers and the stream
// are only touched on the queue; the flag from any thread.
struct DirectorySource::State : std::enable_shared_from_this<DirectorySource::State> {
  State(asio::io_context& context, int fd, ChangeHandler onChanges, CancelHandler onCancel)
      : stream(context, fd), changeHandler(std::move(onChanges)), cancelHandler(std::move(onCancel)) {}

  // Everything below runs on the queue.
  void wait() {
    stream.async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](const std::error_code& error) {
      if (self->cancelled.load() || error) return;
      const DirectoryChanges changes = self->readChanges();
      if (!changes.events.empty() && self->changeHandler) self->changeHandler(changes);
      if (!self->cancelled.load()) self->wait();
    });
  }

  DirectoryChanges readChanges() {
    DirectoryChanges changes;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t length = ::read(stream.native_handle(), buffer, sizeof buffer);
      if (length <= 0) break;  // EAGAIN: everything pending has been read
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        changes.events |= eventsOf(event->mask);
        if ((event->mask & entryChanges) != 0) {
          if (event->len > 0 && event->name[0] != '\0') {
            changes.names.emplace_back(event->name);
          } else {
            changes.folderChanged = true;  // the folder's own attributes
          }
        }
        if ((event->mask & IN_Q_OVERFLOW) != 0) changes.folderChanged = true;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return changes;
  }

  void finish() {
    std::error_code ignored;
    stream.close(ignored);  // also ends the pending wait
    if (cancelHandler) cancelHandler();
    changeHandler = nullptr;
    cancelHandler = nullptr;
  }

  asio::posix::stream_descriptor stream;
  ChangeHandler changeHandler;
  CancelHandler cancelHandler;
  std::atomic<bool> cancelled{false};
};

DirectorySource::DirectorySource(std::shared_ptr<SerialQueue> queue, const std::filesystem::path& folder,
                                 ChangeHandler onChanges, CancelHandler onCancel)
    : queue_(std::move(queue)),
      state_(std::make_shared<State>(queue_->context(), openDescriptor(folder), std::move(onChanges),
                                     std::move(onCancel))) {}

DirectorySource::DirectorySource(std::shared_ptr<SerialQueue> queue, const std::filesystem::path& folder,
                                 EventHandler onEvents, CancelHandler onCancel)
    : DirectorySource(
          std::move(queue), folder,
          ChangeHandler([onEvents = std::move(onEvents)](const DirectoryChanges& changes) {
            if (onEvents) onEvents(changes.events);
          }),
          std::move(onCancel)) {}

DirectorySource::~DirectorySource() { cancel(); }

void DirectorySource::resume() {
  queue_->async([state = state_] {
    if (!state->cancelled.load()) state->wait();
  });
}

void DirectorySource::cancel() {
  if (state_->cancelled.exchange(true)) return;
  // Posted even when called on the queue, so that the cancel handler runs after the caller's work.
  queue_->async([state = state_] { state->finish(); });
}

}  // namespace Dispatch
