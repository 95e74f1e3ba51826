#include "PelagoCore/Platform/Clipboard/X11ClipboardReader.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace pelago {

namespace {

using Clock = std::chrono::steady_clock;

// How much of a property one GetProperty request asks for, in 32-bit units (4 MB).
constexpr std::uint32_t propertyChunkUnits = 1u << 20;

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename Reply>
using Owned = std::unique_ptr<Reply, FreeDeleter>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// One transfer: the connection, the private window and the atoms it uses.
class Transfer {
 public:
  Transfer(xcb_connection_t* connection, Clock::time_point deadline, int wakeFd)
      : connection_(connection), deadline_(deadline), wakeFd_(wakeFd) {}

  bool open() {
    if (xcb_connection_has_error(connection_) != 0) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    if (screen == nullptr) return false;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    clipboard_ = atom("CLIPBOARD");
    property_ = atom("PELAGO_SELECTION");
    incr_ = atom("INCR");
    return clipboard_ != XCB_ATOM_NONE && property_ != XCB_ATOM_NONE && incr_ != XCB_ATOM_NONE;
  }

  // The selection's data of `target`, when the owner lists it among its TARGETS: some owners answer
  // every request with the one thing they hold.
  std::optional<PasteboardPeek> read(const QByteArray& target, qsizetype headBytes) {
    const xcb_atom_t targetAtom = atom(target);
    const std::optional<PasteboardPeek> targets = convert(atom("TARGETS"), 64 * 1024);
    if (!targetAtom || !targets || !lists(targets->head, targetAtom)) return std::nullopt;
    return convert(targetAtom, headBytes);
  }

 private:
  static bool lists(const QByteArray& targets, xcb_atom_t wanted) {
    for (qsizetype at = 0; at + 4 <= targets.size(); at += 4) {
      xcb_atom_t listed = 0;
      std::memcpy(&listed, targets.constData() + at, sizeof listed);
      if (listed == wanted) return true;
    }
    return false;
  }

  std::optional<PasteboardPeek> convert(xcb_atom_t target, qsizetype headBytes) {
    head_.clear();
    length_ = 0;
    headBytes_ = headBytes;
    xcb_convert_selection(connection_, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
    xcb_flush(connection_);

    const Owned<xcb_generic_event_t> notified = nextEvent([this](const xcb_generic_event_t& event) {
      if ((event.response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
      return reinterpret_cast<const xcb_selection_notify_event_t&>(event).requestor == window_;
    });
    if (!notified) return std::nullopt;
    // No owner, or the owner refuses the target.
    if (reinterpret_cast<const xcb_selection_notify_event_t*>(notified.get())->property == XCB_ATOM_NONE) {
      return std::nullopt;
    }
    bool incremental = false;
    if (!readProperty(&incremental)) return std::nullopt;
    if (incremental && !readIncrements()) return std::nullopt;
    return PasteboardPeek{std::exchange(head_, {}), length_};
  }

  xcb_atom_t atom(const QByteArray& name) {
    const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // The next event that `wanted` accepts, or none at the deadline, on a wake-up or a broken connection.
  template <typename Wanted>
  Owned<xcb_generic_event_t> nextEvent(const Wanted& wanted) {
    for (;;) {
      while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
        if (wanted(*event)) return event;
      }
      if (xcb_connection_has_error(connection_) != 0) return nullptr;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd watched[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      const nfds_t count = wakeFd_ >= 0 ? 2 : 1;
      if (poll(watched, count, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000))) < 0 && errno != EINTR) {
        return nullptr;
      }
      if (count == 2 && watched[1].revents != 0) return nullptr;
    }
  }

  // Reads and deletes the property, keeping the head and counting; the bytes it held, or none when
  // the server does not answer. An announcement of an INCR transfer (only ever the first property)
  // sets `incremental` and counts nothing.
  std::optional<std::int64_t> readProperty(bool* incremental = nullptr) {
    std::uint32_t offset = 0;
    std::int64_t bytes = 0;
    for (;;) {
      // With delete set, the server deletes the property once its last part has been read.
      const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          connection_,
          xcb_get_property(connection_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, offset, propertyChunkUnits),
          nullptr));
      if (!reply) return std::nullopt;
      if (incremental != nullptr && reply->type == incr_) {
        *incremental = true;
        break;
      }
      const int length = xcb_get_property_value_length(reply.get());
      const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
      head_.append(value, std::min<qsizetype>(length, std::max<qsizetype>(0, headBytes_ - head_.size())));
      bytes += length;
      if (reply->bytes_after == 0) break;
      offset += static_cast<std::uint32_t>(length) / 4;
    }
    length_ += bytes;
    // The deletion is what asks an INCR owner for its next increment.
    xcb_flush(connection_);
    return bytes;
  }

  // The owner writes each increment once it sees the property deleted; an empty one ends the data.
  bool readIncrements() {
    for (;;) {
      const Owned<xcb_generic_event_t> changed = nextEvent([this](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        return notify.window == window_ && notify.atom == property_ && notify.state == XCB_PROPERTY_NEW_VALUE;
      });
      if (!changed) return false;
      const std::optional<std::int64_t> read = readProperty();
      if (!read) return false;
      if (*read == 0) return true;
    }
  }

  xcb_connection_t* connection_;
  Clock::time_point deadline_;
  int wakeFd_;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = XCB_ATOM_NONE;
  xcb_atom_t property_ = XCB_ATOM_NONE;
  xcb_atom_t incr_ = XCB_ATOM_NONE;
  qsizetype headBytes_ = 0;
  QByteArray head_;
  std::int64_t length_ = 0;
};

}  // namespace

std::optional<PasteboardPeek> readX11Clipboard(const QByteArray& display, const QString& type, qsizetype headBytes,
                                               std::chrono::milliseconds timeout, int wakeFd) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(
      xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr));
  Transfer transfer(connection.get(), deadline, wakeFd);
  if (!transfer.open()) return std::nullopt;
  return transfer.read(type.toUtf8(), headBytes);
}

}  // namespace pelago
