// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Clipboard/QtPasteboard.h"

#include "Dispatch/MainQueue.h"
#include "Dispatch/Post.h"
#include "Dispatch/ThreadChecks.h"
#include "PelagoCore/Platform/Clipboard/X11ClipboardReader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace pelago {

// What the callers on other threads share with the GUI thread.
struct QtPasteboard::Shared {
  Shared() : wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Shared() {
    if (wakeFd >= 0) close(wakeFd);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Readable once shutdown began: it ends the reads of another owner's data.
  const int wakeFd;
  // Whether Qt's clipboard is an X11 one, and the display (DISPLAY's value). Set before the
  // clipboard is shared with other threads.
  bool onX11 = false;
  QByteArray x11Display;
  std::mutex mutex;
  std::condition_variable finished;  // a posted call is done, or shutdown began
  bool shuttingDown = false;
  // Our item while it is the clipboard's content.
  std::optional<std::vector<PasteboardRepresentation>> ownItem;

  bool isShuttingDown() {
    std::lock_guard lock(mutex);
    return shuttingDown;
  }
  void setOwnItem(std::optional<std::vector<PasteboardRepresentation>> item) {
    std::lock_guard lock(mutex);
    ownItem = std::move(item);
  }
};

struct QtPasteboard::State {
  std::shared_ptr<Shared> shared;
  const QMimeData* written = nullptr;  // owned by the clipboard; compared, never dereferenced
  std::function<void()> onContentChanged;

  static QClipboard& clipboard() { return *QGuiApplication::clipboard(); }

  void clear() {
    written = nullptr;
    shared->setOwnItem(std::nullopt);
    clipboard().clear();
  }

  bool write(const std::vector<PasteboardRepresentation>& representations) {
    auto* item = new QMimeData;
    for (const PasteboardRepresentation& representation : representations) {
      item->setData(representation.type, representation.data);
    }
    // Set before the clipboard takes it: dataChanged fires inside setMimeData().
    written = item;
    shared->setOwnItem(representations);
    clipboard().setMimeData(item);  // the clipboard owns it now
    if (clipboard().mimeData() == item) return true;
    written = nullptr;
    shared->setOwnItem(std::nullopt);
    return false;
  }

  void contentChanged() {
    if (clipboard().mimeData() != written || written == nullptr) {
      written = nullptr;
      shared->setOwnItem(std::nullopt);
    }
    if (onContentChanged) onContentChanged();
  }

};

namespace {

// `work` done on the GUI thread with the state; none when the state is gone or shutdown began
// before the work ran.
template <typename Result, typename State, typename Shared, typename Work>
std::optional<Result> onGuiThread(const std::weak_ptr<State>& state, const std::shared_ptr<Shared>& shared, Work work) {
  if (Dispatch::MainQueue::isCurrent()) {
    const auto strong = state.lock();
    if (!strong || shared->isShuttingDown()) return std::nullopt;
    return work(*strong);
  }

  struct Call {
    std::optional<Result> result;
    bool done = false;
  };
  auto call = std::make_shared<Call>();
  Dispatch::MainQueue::post([call, state, shared, work = std::move(work)] {
    std::optional<Result> result;
    // beginShutdown() runs on this thread too: it cannot begin while the work runs.
    if (const auto strong = state.lock(); strong && !shared->isShuttingDown()) result = work(*strong);
    {
      std::lock_guard lock(shared->mutex);
      call->result = std::move(result);
      call->done = true;
    }
    shared->finished.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  shared->finished.wait(lock, [&] { return call->done || shared->shuttingDown; });
  return call->result;
}

std::optional<QByteArray> dataOf(const std::vector<PasteboardRepresentation>& item, const QString& type) {
  const auto found = std::find_if(item.begin(), item.end(),
                                  [&type](const PasteboardRepresentation& representation) { return representation.type == type; });
  if (found == item.end()) return std::nullopt;
  return found->data;
}

}  // namespace

QtPasteboard::QtPasteboard()
    : state_(std::make_shared<State>()),
      weakState_(state_),
      shared_(std::make_shared<Shared>()),
      connections_(std::make_unique<QObject>()) {
  Dispatch::assertOnMain();
  state_->shared = shared_;
  shared_->onX11 = QGuiApplication::platformName() == QLatin1String("xcb");
  shared_->x11Display = qgetenv("DISPLAY");
  QObject::connect(&State::clipboard(), &QClipboard::dataChanged, connections_.get(),
                   Dispatch::bindWeak(weakState_, [](State& state) { state.contentChanged(); }));
}

QtPasteboard::~QtPasteboard() = default;

void QtPasteboard::clearContents() {
  onGuiThread<bool>(weakState_, shared_, [](State& state) {
    state.clear();
    return true;
  });
}

bool QtPasteboard::writeItem(const std::vector<PasteboardRepresentation>& representations) {
  return onGuiThread<bool>(weakState_, shared_, [&representations](State& state) { return state.write(representations); })
      .value_or(false);
}

std::optional<PasteboardPeek> QtPasteboard::peek(const QString& type, qsizetype headBytes,
                                                 std::chrono::milliseconds timeout) {
  Dispatch::assertOffMain();
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->shuttingDown) return std::nullopt;
    if (shared_->ownItem) {
      const std::optional<QByteArray> data = dataOf(*shared_->ownItem, type);
      if (!data) return std::nullopt;
      return PasteboardPeek{data->left(headBytes), data->size()};
    }
  }
  if (!shared_->onX11) return std::nullopt;
  return readX11Clipboard(shared_->x11Display, type, headBytes, timeout, shared_->wakeFd, otherTransfersQuiet);
}

bool QtPasteboard::ownsContent() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->ownItem.has_value();
}

void QtPasteboard::setOnContentChanged(std::function<void()> onChange) {
  Dispatch::assertOnMain();
  if (state_) state_->onContentChanged = std::move(onChange);
}

void QtPasteboard::beginShutdown() {
  Dispatch::assertOnMain();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->shuttingDown = true;
  }
  shared_->finished.notify_all();
  if (shared_->wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(shared_->wakeFd, &one, sizeof one);
  }
  // What belongs to the GUI thread goes now, so that the last owner may be on any thread.
  connections_.reset();
  state_.reset();
}

}  // namespace pelago
