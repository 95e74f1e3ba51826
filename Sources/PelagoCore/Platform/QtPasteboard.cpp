#include "PelagoCore/Platform/QtPasteboard.h"

#include "Dispatch/MainQueue.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <mutex>

namespace pelago {

// What the callers on other threads share with the GUI thread.
struct QtPasteboard::Shared {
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

  void clear() { clipboard().clear(); }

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

  std::optional<QByteArray> foreignData(const QString& type) {
    const QMimeData* content = clipboard().mimeData();
    if (content == nullptr || !content->hasFormat(type)) return std::nullopt;
    return content->data(type);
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
  assert(Dispatch::MainQueue::isCurrent());
  state_->shared = shared_;
  QObject::connect(&State::clipboard(), &QClipboard::dataChanged, connections_.get(),
                   [weak = weakState_] {
                     if (const auto state = weak.lock()) state->contentChanged();
                   });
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

std::optional<PasteboardPeek> QtPasteboard::peek(const QString& type, qsizetype headBytes, std::chrono::milliseconds) {
  std::optional<QByteArray> data;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->ownItem) data = dataOf(*shared_->ownItem, type);
  }
  if (!data) {
    data = onGuiThread<std::optional<QByteArray>>(weakState_, shared_, [&type](State& state) { return state.foreignData(type); })
               .value_or(std::nullopt);
  }
  if (!data) return std::nullopt;
  return PasteboardPeek{data->left(headBytes), data->size()};
}

void QtPasteboard::setOnContentChanged(std::function<void()> onChange) {
  assert(Dispatch::MainQueue::isCurrent());
  if (state_) state_->onContentChanged = std::move(onChange);
}

void QtPasteboard::beginShutdown() {
  assert(Dispatch::MainQueue::isCurrent());
  {
    std::lock_guard lock(shared_->mutex);
    shared_->shuttingDown = true;
  }
  shared_->finished.notify_all();
  // What belongs to the GUI thread goes now, so that the last owner may be on any thread.
  connections_.reset();
  state_.reset();
}

}  // namespace pelago
