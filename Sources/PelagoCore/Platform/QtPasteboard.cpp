#include "PelagoCore/Platform/QtPasteboard.h"

#include "Dispatch/MainQueue.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cassert>
#include <condition_variable>
#include <map>
#include <mutex>

namespace pelago {

struct QtPasteboard::State {
  std::map<QString, std::optional<QByteArray>> cache;

  static QClipboard& clipboard() { return *QGuiApplication::clipboard(); }

  void clear() {
    clipboard().clear();
    cache.clear();
  }

  bool write(const std::vector<PasteboardRepresentation>& representations) {
    auto* item = new QMimeData;
    for (const PasteboardRepresentation& representation : representations) {
      item->setData(representation.type, representation.data);
    }
    clipboard().setMimeData(item);  // the clipboard owns it now
    cache.clear();
    return clipboard().mimeData() == item;
  }

  std::optional<QByteArray> data(const QString& type) {
    const auto cached = cache.find(type);
    if (cached != cache.end()) return cached->second;
    const QMimeData* content = clipboard().mimeData();
    std::optional<QByteArray> value;
    if (content != nullptr && content->hasFormat(type)) value = content->data(type);
    cache.emplace(type, value);
    return value;
  }
};

namespace {

// The hand-over between the callers and the GUI thread, and the shutdown flag that ends all waits.
struct Handoff {
  std::mutex mutex;
  std::condition_variable finished;
  bool shuttingDown = false;
};

Handoff& handoff() {
  static Handoff shared;
  return shared;
}

bool isShuttingDown() {
  Handoff& shared = handoff();
  std::lock_guard lock(shared.mutex);
  return shared.shuttingDown;
}

// `work` done on the GUI thread with the state; none when the state is gone or shutdown began
// before the work ran.
template <typename Result, typename State, typename Work>
std::optional<Result> onGuiThread(const std::shared_ptr<State>& owner, Work work) {
  if (Dispatch::MainQueue::isCurrent()) {
    if (isShuttingDown()) return std::nullopt;
    return work(*owner);
  }
  const std::weak_ptr<State> state = owner;

  struct Call {
    std::optional<Result> result;
    bool done = false;
  };
  auto call = std::make_shared<Call>();
  Handoff& shared = handoff();
  Dispatch::MainQueue::post([call, state, work = std::move(work), &shared] {
    std::optional<Result> result;
    // beginShutdown() runs on this thread too: it cannot begin while the work runs.
    if (const auto strong = state.lock(); strong && !isShuttingDown()) result = work(*strong);
    {
      std::lock_guard lock(shared.mutex);
      call->result = std::move(result);
      call->done = true;
    }
    shared.finished.notify_all();
  });
  std::unique_lock lock(shared.mutex);
  shared.finished.wait(lock, [&] { return call->done || shared.shuttingDown; });
  return call->result;
}

}  // namespace

QtPasteboard::QtPasteboard() : state_(std::make_shared<State>()) {
  assert(Dispatch::MainQueue::isCurrent());
  QObject::connect(&State::clipboard(), &QClipboard::dataChanged, &connections_,
                   [weak = std::weak_ptr(state_)] {
                     if (const auto state = weak.lock()) state->cache.clear();
                   });
}

QtPasteboard::~QtPasteboard() = default;

void QtPasteboard::clearContents() {
  onGuiThread<bool>(state_, [](State& state) {
    state.clear();
    return true;
  });
}

bool QtPasteboard::writeItem(const std::vector<PasteboardRepresentation>& representations) {
  return onGuiThread<bool>(state_, [&representations](State& state) { return state.write(representations); })
      .value_or(false);
}

std::optional<QByteArray> QtPasteboard::data(const QString& type) {
  return onGuiThread<std::optional<QByteArray>>(state_, [&type](State& state) { return state.data(type); })
      .value_or(std::nullopt);
}

void QtPasteboard::beginShutdown() {
  Handoff& shared = handoff();
  {
    std::lock_guard lock(shared.mutex);
    shared.shuttingDown = true;
  }
  shared.finished.notify_all();
}

}  // namespace pelago
