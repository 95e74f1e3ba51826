// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop clipboard through QClipboard: one item is one QMimeData holding the types of
// Pasteboard.h in the order given.
//
// Threads
// - Construct on the GUI thread, while the QGuiApplication exists and after
//   Dispatch::MainQueue::bindToCurrentThread(). Destroy on the GUI thread, or on any thread once
//   beginShutdown() has run (it lets go of everything that belongs to the GUI thread), so that the
//   last owner may be a queue that is still finishing a copy.
// - clearContents() and writeItem() work directly on the GUI thread. From any other thread they
//   post the work through Dispatch::MainQueue and wait until the GUI thread has done it, or until
//   beginShutdown(): then writeItem() returns false (copyToPasteboard reports "Cannot write
//   clipboard"), clearContents() does nothing, and the posted work is dropped when the GUI thread
//   reaches it. This is the one place where a background thread waits for the GUI thread; the GUI
//   thread must therefore not wait for a thread that may be in here, unless it has called
//   beginShutdown() first.
// - A write is refused when the clipboard does not report the new item as its content afterwards.
// - peek() answers our own item from our copy of it, and reads another owner's data over a
//   connection of its own to the X server (X11ClipboardReader.h) on the calling thread, never through
//   QClipboard: the GUI thread takes no part, except when another part of this process put the
//   content there through QClipboard (Qt then serves it on the GUI thread). On platforms other than
//   xcb (offscreen, native Wayland) another owner's data is not read: none. Another owner is asked
//   nothing while other programs' transfers from the clipboard are seen (otherTransfersQuiet).
//   beginShutdown() ends a read in progress.
// - The content-changed observer follows QClipboard::dataChanged, which also fires for our writes.
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"

#include <QObject>

#include <memory>

namespace pelago {

class QtPasteboard final : public Pasteboard {
 public:
  QtPasteboard();
  ~QtPasteboard() override;
  QtPasteboard(const QtPasteboard&) = delete;
  QtPasteboard& operator=(const QtPasteboard&) = delete;

  void clearContents() override;
  bool writeItem(const std::vector<PasteboardRepresentation>& representations) override;
  std::optional<PasteboardPeek> peek(const QString& type, qsizetype headBytes, std::chrono::milliseconds timeout) override;
  bool ownsContent() const override;
  void setOnContentChanged(std::function<void()> onChange) override;
  void beginShutdown() override;

  // How long no other program's clipboard transfer must have been seen before another owner is
  // asked: longer than the pause between one paste and the next of a program that pastes in a loop.
  static constexpr std::chrono::milliseconds otherTransfersQuiet{500};

 private:
  struct State;
  struct Shared;
  std::shared_ptr<State> state_;          // GUI thread only; dropped by beginShutdown()
  const std::weak_ptr<State> weakState_;  // what other threads and posted work hold
  const std::shared_ptr<Shared> shared_;  // any thread
  std::unique_ptr<QObject> connections_;  // scopes the dataChanged connection
};

}  // namespace pelago
