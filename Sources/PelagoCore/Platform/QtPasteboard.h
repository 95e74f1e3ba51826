#pragma once
// The desktop clipboard through QClipboard: one item is one QMimeData holding the types of
// Pasteboard.h in the order given.
//
// Threads
// - Construct and destroy on the GUI thread, while the QGuiApplication exists and after
//   Dispatch::MainQueue::bindToCurrentThread(). The owner keeps the object alive until every call
//   on it has returned.
// - clearContents(), writeItem() and data() work directly on the GUI thread. From any other thread
//   they post the work through Dispatch::MainQueue and wait until the GUI thread has done it, or
//   until beginShutdown(): then writeItem() returns false (copyToPasteboard reports "Cannot write
//   clipboard"), data() none, clearContents() nothing, and the posted work is dropped when the GUI
//   thread reaches it. This is the one place where a background thread waits for the GUI thread;
//   the GUI thread must therefore not wait for a thread that may be in here, unless it has called
//   beginShutdown() first.
// - A write is refused when the clipboard does not report the new item as its content afterwards.
//
// Reading for the menu: on the GUI thread data() answers from a cache per type, dropped whenever the
// clipboard changes (QClipboard::dataChanged, and our own writes), so the menu can ask on every
// render and another program's image is transferred once per change, not once per render.
#include "PelagoCore/Platform/Pasteboard.h"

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
  std::optional<QByteArray> data(const QString& type) override;

  // Wakes every call waiting for the GUI thread and makes it and all later calls fail. For the
  // termination path, on the GUI thread, before it stops anything a copy may be running on. There
  // is no way back.
  static void beginShutdown();

 private:
  struct State;
  std::shared_ptr<State> state_;  // GUI thread only; posted work holds it weakly
  QObject connections_;          // scopes the dataChanged connection
};

}  // namespace pelago
