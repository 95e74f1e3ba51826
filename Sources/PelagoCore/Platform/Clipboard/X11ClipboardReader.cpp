// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Clipboard/X11ClipboardReader.h"

#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace pelago {

namespace {

using std::chrono::steady_clock;

// How much of a property one GetProperty request asks for, in 32-bit units (4 MB).
constexpr std::uint32_t propertyChunkUnits = 1u << 20;

// RECORD's category of data that the server sent to a client (XRecordFromServer).
constexpr std::uint8_t recordedFromServer = 0;
constexpr int wireEventBytes = 32;

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename Reply>
using Owned = std::unique_ptr<Reply, FreeDeleter>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

enum class Wait { readable, timedOut, ended };

// Waits for `descriptor` to become readable until `until`; ended on a wake-up (`wakeFd` readable)
// or when polling fails.
Wait awaitReadable(int descriptor, steady_clock::time_point until, int wakeFd) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - steady_clock::now());
    if (left.count() <= 0) return Wait::timedOut;
    pollfd watched[2] = {{descriptor, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    const int ready = poll(watched, count, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return Wait::ended;
    if (count == 2 && watched[1].revents != 0) return Wait::ended;
    if (ready > 0) return Wait::readable;
  }
}

// Other programs' clipboard transfers, as the X server's RECORD extension shows them: the requests
// the clipboard's owner receives and answers, and the property deletions by which a requestor asks
// for each increment of a large transfer. Some owners (xclip) serve one requestor at a time and cut
// off or lose a transfer when another request arrives during it, so the reader asks nothing while
// these move. Where the server has no RECORD nothing can be seen, and every moment counts as quiet.
class OtherTransfers {
 public:
  OtherTransfers(xcb_connection_t* control, const QByteArray& display, xcb_window_t ours, xcb_atom_t clipboard)
      : control_(control), ours_(ours), clipboard_(clipboard) {
    const xcb_query_extension_reply_t* record = xcb_get_extension_data(control_, &xcb_record_id);
    if (record == nullptr || record->present == 0) return;
    // The recorded data comes on a connection of its own, which does nothing else.
    data_.reset(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr));
    if (xcb_connection_has_error(data_.get()) != 0) {
      data_.reset();
      return;
    }
    context_ = xcb_generate_id(control_);
    const xcb_record_client_spec_t everyone = XCB_RECORD_CS_ALL_CLIENTS;
    xcb_record_range_t range{};
    range.delivered_events.first = XCB_PROPERTY_NOTIFY;
    range.delivered_events.last = XCB_SELECTION_NOTIFY;
    if (const Owned<xcb_generic_error_t> refused{xcb_request_check(
            control_, xcb_record_create_context_checked(control_, context_, 0, 1, 1, &everyone, &range))}) {
      context_ = 0;
      data_.reset();
      return;
    }
    recording_ = xcb_record_enable_context(data_.get(), context_).sequence;
    xcb_flush(data_.get());
  }

  ~OtherTransfers() {
    if (context_ == 0) return;
    xcb_record_disable_context(control_, context_);
    xcb_record_free_context(control_, context_);
    xcb_flush(control_);
  }
  OtherTransfers(const OtherTransfers&) = delete;
  OtherTransfers& operator=(const OtherTransfers&) = delete;

  // True once nothing has moved for `quiet`; false when that has not happened by `deadline`, on a
  // wake-up, or when the recording breaks.
  bool awaitQuiet(std::chrono::milliseconds quiet, steady_clock::time_point deadline, int wakeFd) {
    if (!data_) return true;
    steady_clock::time_point lastSeen = steady_clock::now();
    for (;;) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      while (xcb_poll_for_reply(data_.get(), recording_, &reply, &error) != 0 && (reply != nullptr || error != nullptr)) {
        const Owned<xcb_record_enable_context_reply_t> recorded(static_cast<xcb_record_enable_context_reply_t*>(reply));
        const Owned<xcb_generic_error_t> failed(error);
        if (failed) return false;
        if (recorded->category == recordedFromServer && movesClipboardData(*recorded)) lastSeen = steady_clock::now();
        reply = nullptr;
      }
      if (xcb_connection_has_error(data_.get()) != 0) return false;
      const steady_clock::time_point now = steady_clock::now();
      if (now >= lastSeen + quiet) return true;
      if (now >= deadline) return false;
      if (awaitReadable(xcb_get_file_descriptor(data_.get()), std::min(lastSeen + quiet, deadline), wakeFd) == Wait::ended) {
        return false;
      }
    }
  }

 private:
  bool movesClipboardData(xcb_record_enable_context_reply_t& recorded) const {
    const auto* events = xcb_record_enable_context_data(&recorded);
    const int length = xcb_record_enable_context_data_length(&recorded);
    for (int at = 0; at + wireEventBytes <= length; at += wireEventBytes) {
      const std::uint8_t* event = events + at;
      switch (event[0] & 0x7f) {
        case XCB_SELECTION_REQUEST: {
          const auto request = wireEvent<xcb_selection_request_event_t>(event);
          if (request.selection == clipboard_ && request.requestor != ours_) return true;
          break;
        }
        case XCB_SELECTION_NOTIFY: {
          const auto notify = wireEvent<xcb_selection_notify_event_t>(event);
          if (notify.selection == clipboard_ && notify.requestor != ours_) return true;
          break;
        }
        case XCB_PROPERTY_NOTIFY: {
          const auto notify = wireEvent<xcb_property_notify_event_t>(event);
          if (notify.state == XCB_PROPERTY_DELETE && notify.window != ours_) return true;
          break;
        }
        default:
          break;
      }
    }
    return false;
  }

  template <typename Event>
  static Event wireEvent(const std::uint8_t* bytes) {
    static_assert(sizeof(Event) <= wireEventBytes);
    Event event;
    std::memcpy(&event, bytes, sizeof event);
    return event;
  }

  xcb_connection_t* control_;
  std::unique_ptr<xcb_connection_t, ConnectionDeleter> data_;
  xcb_record_context_t context_ = 0;
  unsigned int recording_ = 0;
  const xcb_window_t ours_;
  const xcb_atom_t clipboard_;
};

// One transfer: the connection, the private window and the atoms it uses.
class Transfer {
 public:
  Transfer(xcb_connection_t* connection, std::chrono::milliseconds timeout, int wakeFd)
      : connection_(connection), timeout_(timeout), wakeFd_(wakeFd) {}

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

  xcb_window_t window() const { return window_; }
  xcb_atom_t clipboard() const { return clipboard_; }

  // The selection's data of `target`, when the owner lists it among its TARGETS: some owners answer
  // every request with the one thing they hold.
  std::optional<PasteboardPeek> read(const QByteArray& target, qsizetype headBytes) {
    deadline_ = steady_clock::now() + timeout_;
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
      if (awaitReadable(xcb_get_file_descriptor(connection_), deadline_, wakeFd_) != Wait::readable) return nullptr;
    }
  }

  // Reads what the head still needs of the property and counts the rest without fetching it, then
  // deletes the property; the bytes it held, or none when the server does not answer. An
  // announcement of an INCR transfer (only ever the first property) sets `incremental` and counts
  // nothing.
  std::optional<std::int64_t> readProperty(bool* incremental = nullptr) {
    std::int64_t fetched = 0;
    for (;;) {
      const qsizetype wanted = std::max<qsizetype>(0, headBytes_ - head_.size());
      const auto units = static_cast<std::uint32_t>(std::min<qsizetype>(wanted / 4 + 1, propertyChunkUnits));
      const Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          connection_,
          xcb_get_property(connection_, 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY,
                           static_cast<std::uint32_t>(fetched / 4), units),
          nullptr));
      if (!reply) return std::nullopt;
      const bool announcement = incremental != nullptr && reply->type == incr_;
      const int length = announcement ? 0 : xcb_get_property_value_length(reply.get());
      head_.append(static_cast<const char*>(xcb_get_property_value(reply.get())), std::min<qsizetype>(length, wanted));
      fetched += length;
      if (!announcement && reply->bytes_after != 0 && head_.size() < headBytes_) continue;
      // The deletion is what asks an INCR owner for its next increment.
      xcb_delete_property(connection_, window_, property_);
      xcb_flush(connection_);
      if (announcement) {
        *incremental = true;
        return 0;
      }
      const std::int64_t bytes = fetched + reply->bytes_after;
      length_ += bytes;
      return bytes;
    }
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
  const std::chrono::milliseconds timeout_;
  steady_clock::time_point deadline_;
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
                                               std::chrono::milliseconds timeout, int wakeFd,
                                               std::chrono::milliseconds quietFor) {
  const std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(
      xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr));
  Transfer transfer(connection.get(), timeout, wakeFd);
  if (!transfer.open()) return std::nullopt;
  if (quietFor.count() > 0 &&
      !OtherTransfers(connection.get(), display, transfer.window(), transfer.clipboard())
           .awaitQuiet(quietFor, steady_clock::now() + x11QuietWaitLimit, wakeFd)) {
    return std::nullopt;
  }
  return transfer.read(type.toUtf8(), headBytes);
}

}  // namespace pelago
