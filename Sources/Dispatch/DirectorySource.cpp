#include "Dispatch/DirectorySource.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <cerrno>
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

}  // namespace

struct DirectorySource::State : std::enable_shared_from_this<DirectorySource::State> {
  // Weak: the pending wait holds the state, so a strong reference would keep the queue alive for good.
  State(const std::shared_ptr<SerialQueue>& owner, int fd) : queue(owner), stream(owner->context(), fd) {}

  void post(SerialQueue::Work work) {
    if (auto owner = queue.lock()) owner->async(std::move(work));
  }

  // Everything below runs on the queue.
  void wait() {
    stream.async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](const std::error_code& error) {
      if (self->cancelled.load() || error) return;
      const DirectoryEvents events = self->readEvents();
      if (!events.empty() && self->eventHandler) self->eventHandler(events);
      if (!self->cancelled.load()) self->wait();
    });
  }

  DirectoryEvents readEvents() {
    DirectoryEvents events;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t length = ::read(stream.native_handle(), buffer, sizeof buffer);
      if (length <= 0) break;  // EAGAIN: everything pending has been read
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        events |= eventsOf(event->mask);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return events;
  }

  void finish() {
    // From here on the cancel handler owns the descriptor.
    stream.cancel();
    const int fd = stream.release();
    if (cancelHandler) {
      cancelHandler();
    } else {
      ::close(fd);
    }
    eventHandler = nullptr;
    cancelHandler = nullptr;
  }

  std::weak_ptr<SerialQueue> queue;
  asio::posix::stream_descriptor stream;
  EventHandler eventHandler;
  CancelHandler cancelHandler;
  std::atomic<bool> cancelled{false};
};

int DirectorySource::openDescriptor(const std::filesystem::path& folder) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  if (inotify_add_watch(fd, folder.c_str(), watchedEvents) < 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::shared_ptr<DirectorySource> DirectorySource::make(std::shared_ptr<SerialQueue> queue, int descriptor) {
  return std::shared_ptr<DirectorySource>(new DirectorySource(std::move(queue), descriptor));
}

DirectorySource::DirectorySource(std::shared_ptr<SerialQueue> queue, int descriptor)
    : state_(std::make_shared<State>(queue, descriptor)) {}

DirectorySource::~DirectorySource() = default;

void DirectorySource::setEventHandler(EventHandler handler) { state_->eventHandler = std::move(handler); }

void DirectorySource::setCancelHandler(CancelHandler handler) { state_->cancelHandler = std::move(handler); }

void DirectorySource::resume() {
  state_->post([state = state_] {
    if (!state->cancelled.load()) state->wait();
  });
}

void DirectorySource::cancel() {
  if (state_->cancelled.exchange(true)) return;
  // Posted even when called on the queue, so that the cancel handler runs after the caller's work.
  state_->post([state = state_] { state->finish(); });
}

}  // namespace Dispatch
