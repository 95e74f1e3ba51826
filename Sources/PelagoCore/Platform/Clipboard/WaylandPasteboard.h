// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Wayland clipboard through the wlroots data-control protocol (zwlr_data_control_manager_v1,
// offered by KDE Plasma, sway, Hyprland and other wlroots compositors): a program without a focused
// window may set and read the selection there. One item is one selection offering the types of
// Pasteboard.h in their order.
//
// Connection: a compositor connection of its own (wl_display_connect on WAYLAND_DISPLAY), run by the
// serial queue "Pelago.wayland": every Wayland request and event, and every transfer, happens there,
// waiting on the display's descriptor and the transfers' pipes through that queue's event loop. Qt's
// own platform plays no part; the program's windows may be on any platform.
//
// Writing: writeItem() hands the item to the queue, which keeps the bytes and serves every reader
// the compositor sends from them with non-blocking writes: any size, several readers at once. A
// reader that takes nothing for `readerStallLimit` is dropped; one still reading when another
// selection replaces ours finishes from its own reference to the bytes. A write counts once the
// compositor has answered a round trip after it without taking the selection away again
// (`cancelled`). Our bytes are released when another client takes the selection.
//
// Reading: peek() asks the current selection's owner for one type through a pipe (ours too: the
// compositor relays it to us), with a time limit; every selection event (another client's or ours)
// calls the content-changed observer on the GUI thread.
//
// Threads
// - connect() on any thread, after Dispatch::MainQueue has its wake-up. setOnContentChanged() and
//   beginShutdown() on the GUI thread; the observer runs there (posted through Dispatch::MainQueue).
// - clearContents(), writeItem() and peek() on any thread; they wait for the Wayland queue, never
//   for the GUI thread, each within a time limit. beginShutdown() wakes every waiting call, fails it
//   and every later one, and drops the observer.
// - Destroy on the GUI thread, or on any thread but the Wayland queue's once beginShutdown() has
//   run; the owner keeps the object alive until every call has returned.
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"

#include <chrono>
#include <memory>

namespace Dispatch {
class SerialQueue;
}

namespace pelago {

class WaylandPasteboard final : public Pasteboard {
 public:
  struct Options {
    std::chrono::milliseconds connectTimeout{2000};
    std::chrono::milliseconds writeTimeout{5000};
    std::chrono::milliseconds readerStallLimit{10000};
  };

  // The session compositor's data-control clipboard for its first seat; none when there is no
  // compositor to connect to, it offers no data control (or no seat), or it does not answer within
  // `connectTimeout`.
  static std::shared_ptr<WaylandPasteboard> connect(const Options& options);
  static std::shared_ptr<WaylandPasteboard> connect() { return connect(Options{}); }
  ~WaylandPasteboard() override;
  WaylandPasteboard(const WaylandPasteboard&) = delete;
  WaylandPasteboard& operator=(const WaylandPasteboard&) = delete;

  // Withdraws the selection (ours or another client's).
  void clearContents() override;
  bool writeItem(const std::vector<PasteboardRepresentation>& representations) override;
  std::optional<PasteboardPeek> peek(const QString& type, qsizetype headBytes, std::chrono::milliseconds timeout) override;
  bool ownsContent() const override;
  void setOnContentChanged(std::function<void()> onChange) override;
  void beginShutdown() override;

  // The version of the data-control protocol in use (1 or 2).
  unsigned protocolVersion() const;

  // Implementation: the queue's side and the callers' side.
  struct Connection;
  struct Waits;

 private:
  struct Observer;
  WaylandPasteboard(std::shared_ptr<Dispatch::SerialQueue> queue, std::shared_ptr<Connection> connection,
                    std::shared_ptr<Observer> observer, Options options);

  std::shared_ptr<Dispatch::SerialQueue> queue_;
  std::shared_ptr<Connection> connection_;  // used on the queue only, but for its ownsSelection
  std::shared_ptr<Observer> observer_;      // GUI thread only; the queue's notifications hold it weakly
  std::shared_ptr<Waits> waits_;
  const Options options_;
  const unsigned version_;
};

}  // namespace pelago
