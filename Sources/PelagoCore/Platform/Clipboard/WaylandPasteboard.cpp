// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoCore/Platform/Clipboard/WaylandPasteboard.h"

#include "Dispatch/Post.h"
#include "Dispatch/SerialQueue.h"
#include "Dispatch/ThreadChecks.h"
#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Clipboard/WaylandPasteboardTransfer.h"

#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace pelago {

namespace {

using std::chrono::steady_clock;

constexpr std::uint32_t highestManagerVersion = 2;

// Readers one selection of ours serves at once: a client that opens a thousand slow reads must not
// take every descriptor of the process. Requests beyond them are closed at once.
constexpr std::size_t transfersPerSource = 8;
// Of the process's descriptors (RLIMIT_NOFILE), the share all transfers together may hold: 1/4.
constexpr rlim_t transferDescriptorShare = 4;
// Types kept of one offer. An offer announcing more (no real program offers that many) is ignored:
// it reads as holding nothing.
constexpr std::size_t offerTypeLimit = 256;
// After the compositor breaks the connection: the first wait before connecting again, doubled after
// each failed attempt up to the longest.
constexpr std::chrono::milliseconds firstReconnectDelay{250};
constexpr std::chrono::milliseconds longestReconnectDelay{30000};

std::size_t transferDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024 / transferDescriptorShare;
  return static_cast<std::size_t>(std::max<rlim_t>(1, limit.rlim_cur / transferDescriptorShare));
}

// Work a waiting call started on the queue, and how to call it off there once the caller gives up.
struct Abandonable {
  std::function<void()> abandon;  // set and run on the queue
};

void abandon(Dispatch::SerialQueue& queue, std::shared_ptr<Abandonable> call) {
  queue.async([call = std::move(call)] {
    if (call->abandon) call->abandon();
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The callers' side: each call waits for its answer from the queue, its deadline, or shutdown.

struct WaylandPasteboard::Waits : std::enable_shared_from_this<WaylandPasteboard::Waits> {
  template <typename Result>
  using Answer = std::function<void(Result)>;

  // Calls `start` with the function that answers (from any thread, at most once) and waits.
  template <typename Result>
  std::optional<Result> await(steady_clock::time_point deadline, const std::function<void(Answer<Result>)>& start) {
    auto slot = std::make_shared<std::optional<Result>>();
    {
      std::lock_guard lock(mutex);
      if (shuttingDown) return std::nullopt;
    }
    start([self = shared_from_this(), slot](Result value) {
      {
        std::lock_guard lock(self->mutex);
        *slot = std::move(value);
      }
      self->answered.notify_all();
    });
    std::unique_lock lock(mutex);
    answered.wait_until(lock, deadline, [&] { return slot->has_value() || shuttingDown; });
    return std::move(*slot);
  }

  void shutDown() {
    {
      std::lock_guard lock(mutex);
      shuttingDown = true;
    }
    answered.notify_all();
  }

  std::mutex mutex;
  std::condition_variable answered;
  bool shuttingDown = false;
};

// ---------------------------------------------------------------------------------------------
// The queue's side: the compositor connection, the selection, our source and the transfers.

struct WaylandPasteboard::Connection : std::enable_shared_from_this<WaylandPasteboard::Connection> {
  using Notify = std::function<void()>;

  struct Source : std::enable_shared_from_this<Source> {
    Connection* connection = nullptr;
    zwlr_data_control_source_v1* proxy = nullptr;
    std::vector<PasteboardRepresentation> item;
    bool cancelled = false;
    std::size_t transfers = 0;  // readers being served
  };

  struct Offer {
    std::vector<QString> types;
    bool tooManyTypes = false;
  };

  struct PendingWrite {
    Connection* connection = nullptr;
    wl_callback* callback = nullptr;
    std::shared_ptr<Source> source;
    Waits::Answer<bool> answer;
  };

  Connection(asio::io_context& eventLoop, std::chrono::milliseconds timeout, std::chrono::milliseconds stallLimit,
             Notify notify)
      : context(eventLoop),
        connectTimeout(timeout),
        readerStallLimit(stallLimit),
        onSelectionChanged(std::move(notify)),
        reconnectTimer(std::in_place, eventLoop) {}

  // All of the below runs on the queue.

  // Connects, binds the first seat and the data-control manager, and starts watching the display.
  bool open(steady_clock::time_point deadline) {
    display = wl_display_connect(nullptr);
    if (display == nullptr) return false;
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, this);
    if (!roundtrip(deadline) || manager == nullptr || seat == nullptr) return false;
    device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    zwlr_data_control_device_v1_add_listener(device, &deviceListener, this);
    // The compositor answers with the current selection.
    if (!roundtrip(deadline)) return false;
    displayStream.emplace(context, wl_display_get_fd(display));
    watch();
    opened = true;
    return true;
  }

  // A round trip that blocks the queue, before the display is watched; false on a connection error
  // or when the compositor has not answered by `deadline`.
  bool roundtrip(steady_clock::time_point deadline) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    static const wl_callback_listener listener{[](void* data, wl_callback* finished, std::uint32_t) {
      *static_cast<bool*>(data) = true;
      wl_callback_destroy(finished);
    }};
    wl_callback_add_listener(callback, &listener, &done);
    while (!done) {
      if (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) break;
        continue;
      }
      if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        break;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
      pollfd readable{wl_display_get_fd(display), POLLIN, 0};
      const int ready = left > 0 ? poll(&readable, 1, static_cast<int>(left)) : 0;
      if (ready <= 0) {
        wl_display_cancel_read(display);
        if (ready < 0 && errno == EINTR) continue;
        break;
      }
      if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
    }
    if (!done) wl_callback_destroy(callback);
    return done;
  }

  void watch() {
    displayStream->async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](const std::error_code& error) {
      if (!error && self->displayStream) self->dispatchIncoming();
    });
  }

  void dispatchIncoming() {
    // This queue is the display's only reader, so nothing is read between here and the next wait.
    if (wl_display_prepare_read(display) == 0 && wl_display_read_events(display) < 0) return fail();
    if (wl_display_dispatch_pending(display) < 0) return fail();
    flush();
    if (!broken) watch();
  }

  // Sends the requests made so far; when the socket is full, the rest once it takes more.
  void flush() {
    if (broken || !displayStream) return;
    if (wl_display_flush(display) >= 0) return;
    if (errno != EAGAIN) return fail();
    if (flushWaiting) return;
    flushWaiting = true;
    displayStream->async_wait(asio::posix::stream_descriptor::wait_write, [self = shared_from_this()](const std::error_code& error) {
      self->flushWaiting = false;
      if (!error) self->flush();
    });
  }

  // The compositor is gone or broke the connection: nothing can be written or read until a new
  // connection is made, which is tried again and again, waiting longer each time.
  void fail() {
    if (broken) return;
    broken = true;
    const int error = wl_display_get_error(display);
    logLine("Clipboard: Wayland data-control connection lost (" +
            std::string(error != 0 ? std::strerror(error) : "closed by the compositor") + "); reconnecting");
    failPendingWrites();
    dropOffers();
    dropOurs();
    if (displayStream) {
      displayStream->release();  // the descriptor belongs to the display
      displayStream.reset();
    }
    selectionChanged();
    reconnectDelay = firstReconnectDelay;
    scheduleReconnect();
  }

  void scheduleReconnect() {
    if (!reconnectTimer) return;
    reconnectTimer->expires_after(reconnectDelay);
    reconnectTimer->async_wait([self = weak_from_this()](const std::error_code& error) {
      if (const auto connection = self.lock(); connection && !error) connection->reconnect();
    });
  }

  void reconnect() {
    disconnect();
    if (!open(steady_clock::now() + connectTimeout)) {
      disconnect();
      reconnectDelay = std::min(reconnectDelay * 2, longestReconnectDelay);
      return scheduleReconnect();
    }
    broken = false;
    logLine("Clipboard: Wayland data-control connection restored");
  }

  // The selection at connection time is no change; the observer hears of every one after it.
  void selectionChanged() {
    if (opened) onSelectionChanged();
  }

  void failPendingWrites() {
    for (PendingWrite& pending : pendingWrites) {
      wl_callback_destroy(pending.callback);
      pending.answer(false);
    }
    pendingWrites.clear();
  }

  // For good: the transfers end too, and no new connection is tried. The queue's event loop may go
  // before this object does, so nothing of the loop's is kept.
  void close() {
    reconnectTimer.reset();
    for (const auto& sender : senders) sender->close();
    senders.clear();
    for (const auto& receiver : receivers) receiver->close();
    receivers.clear();
    disconnect();
  }

  // Lets go of the compositor connection and everything made on it. Transfers under way go on: they
  // move bytes through pipes of their own.
  void disconnect() {
    if (display == nullptr) return;
    failPendingWrites();
    dropOffers();
    dropOurs();
    if (device != nullptr) zwlr_data_control_device_v1_destroy(device);
    if (manager != nullptr) zwlr_data_control_manager_v1_destroy(manager);
    if (seat != nullptr) wl_seat_destroy(seat);
    if (registry != nullptr) wl_registry_destroy(registry);
    device = nullptr;
    manager = nullptr;
    seat = nullptr;
    registry = nullptr;
    if (displayStream) {
      displayStream->release();
      displayStream.reset();
    }
    wl_display_disconnect(display);
    display = nullptr;
    flushWaiting = false;
  }

  // --- writing

  void write(const std::vector<PasteboardRepresentation>& item, Waits::Answer<bool> answer, Abandonable& call) {
    if (broken || device == nullptr) return answer(false);
    auto source = std::make_shared<Source>();
    source->connection = this;
    source->item = item;
    source->proxy = zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source->proxy, &sourceListener, source.get());
    for (const PasteboardRepresentation& representation : item) {
      zwlr_data_control_source_v1_offer(source->proxy, representation.type.toUtf8().constData());
    }
    zwlr_data_control_device_v1_set_selection(device, source->proxy);
    dropOurs();
    ours = source;
    // The compositor handles requests in order: once it answers this round trip it has either kept
    // our selection or sent `cancelled` before the answer.
    PendingWrite& pending = pendingWrites.emplace_back();
    pending.connection = this;
    pending.source = source;
    pending.answer = std::move(answer);
    pending.callback = wl_display_sync(display);
    static const wl_callback_listener listener{[](void* data, wl_callback*, std::uint32_t) {
      static_cast<PendingWrite*>(data)->connection->finishWrite(static_cast<PendingWrite*>(data));
    }};
    wl_callback_add_listener(pending.callback, &listener, &pending);
    // A caller that gave up takes its selection back: a copy reported as failed must not appear later.
    call.abandon = Dispatch::bindWeak(std::weak_ptr(source), [this](Source& abandoned) {
      if (&abandoned != ours.get()) return;
      dropOurs();
      flush();
    });
    flush();
  }

  void finishWrite(PendingWrite* pending) {
    wl_callback_destroy(pending->callback);
    pending->answer(!pending->source->cancelled && pending->source == ours);
    pendingWrites.remove_if([pending](const PendingWrite& other) { return &other == pending; });
  }

  void clear() {
    if (broken || device == nullptr) return;
    zwlr_data_control_device_v1_set_selection(device, nullptr);
    dropOurs();
    flush();
  }

  // Destroying our source withdraws it from the compositor when it is still the selection.
  void dropOurs() {
    ownsSelection = false;
    if (!ours) return;
    if (ours->proxy != nullptr) zwlr_data_control_source_v1_destroy(ours->proxy);
    ours->proxy = nullptr;
    ours.reset();
  }

  void serve(Source& source, const char* type, int descriptor) {
    const auto representation = std::find_if(source.item.begin(), source.item.end(),
                                              [type](const PasteboardRepresentation& each) { return each.type == QLatin1String(type); });
    if (representation == source.item.end() || source.transfers >= transfersPerSource || !transferAllowed()) {
      ::close(descriptor);
      return;
    }
    ++source.transfers;
    const auto entry = senders.insert(senders.end(), nullptr);
    *entry = PipeSender::start(context, descriptor, representation->data, readerStallLimit,
                               [this, entry, served = source.weak_from_this()](PipeSender::Outcome) {
                                 senders.erase(entry);
                                 if (const auto stillThere = served.lock()) --stillThere->transfers;
                               });
  }

  // Whether one more transfer keeps the descriptors of all of them within their share.
  bool transferAllowed() const { return senders.size() + receivers.size() < descriptorLimit; }

  void cancelled(Source& source) {
    source.cancelled = true;
    if (ours.get() == &source) dropOurs();
  }

  // --- reading

  void receive(const QString& type, qsizetype headBytes, Waits::Answer<std::optional<PasteboardPeek>> answer,
               Abandonable& call) {
    const auto offer = offerTypes.find(selection);
    if (broken || selection == nullptr || offer == offerTypes.end() || offer->second.tooManyTypes ||
        std::find(offer->second.types.begin(), offer->second.types.end(), type) == offer->second.types.end() ||
        !transferAllowed()) {
      return answer(std::nullopt);
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return answer(std::nullopt);
    zwlr_data_control_offer_v1_receive(selection, type.toUtf8().constData(), ends[1]);
    ::close(ends[1]);  // the request carries a duplicate
    flush();
    const auto entry = receivers.insert(receivers.end(), nullptr);
    *entry = PipeReceiver::start(context, ends[0], headBytes, [this, entry, answer](std::optional<PasteboardPeek> result) {
      receivers.erase(entry);
      answer(std::move(result));
    });
    call.abandon = Dispatch::bindWeak(std::weak_ptr(*entry), [this](PipeReceiver& receiver) {
      receiver.close();
      receivers.remove_if([&receiver](const auto& each) { return each.get() == &receiver; });
    });
  }

  void replaceOffer(zwlr_data_control_offer_v1*& slot, zwlr_data_control_offer_v1* offer) {
    if (slot != nullptr && slot != offer) {
      offerTypes.erase(slot);
      zwlr_data_control_offer_v1_destroy(slot);
    }
    slot = offer;
  }

  void dropOffers() {
    replaceOffer(selection, nullptr);
    replaceOffer(primarySelection, nullptr);
    for (const auto& [offer, types] : offerTypes) zwlr_data_control_offer_v1_destroy(offer);
    offerTypes.clear();
  }

  // --- protocol events (their listeners follow the struct)

  static const wl_registry_listener registryListener;
  static const zwlr_data_control_device_v1_listener deviceListener;
  static const zwlr_data_control_offer_v1_listener offerListener;
  static const zwlr_data_control_source_v1_listener sourceListener;

  asio::io_context& context;
  const std::chrono::milliseconds connectTimeout;
  const std::chrono::milliseconds readerStallLimit;
  const Notify onSelectionChanged;
  const std::size_t descriptorLimit = transferDescriptorLimit();
  std::optional<asio::steady_timer> reconnectTimer;  // none once closed
  std::chrono::milliseconds reconnectDelay = firstReconnectDelay;

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  std::uint32_t managerVersion = 0;
  zwlr_data_control_device_v1* device = nullptr;
  std::optional<asio::posix::stream_descriptor> displayStream;
  bool opened = false;
  bool flushWaiting = false;
  bool broken = false;

  // Offers the compositor introduced, with the types announced so far; which of them is the selection.
  std::map<zwlr_data_control_offer_v1*, Offer> offerTypes;
  zwlr_data_control_offer_v1* selection = nullptr;
  zwlr_data_control_offer_v1* primarySelection = nullptr;  // unused, destroyed when replaced

  std::shared_ptr<Source> ours;  // our selection while the compositor keeps it
  // Whether the selection the compositor announced last is ours; read on any thread.
  std::atomic<bool> ownsSelection = false;
  std::list<PendingWrite> pendingWrites;
  std::list<std::shared_ptr<PipeSender>> senders;
  std::list<std::shared_ptr<PipeReceiver>> receivers;
};

namespace {

WaylandPasteboard::Connection& connectionOf(void* data) { return *static_cast<WaylandPasteboard::Connection*>(data); }

// A source's listener data is its Source, which outlives its proxy (dropOurs()).
WaylandPasteboard::Connection::Source& sourceOf(void* data) {
  return *static_cast<WaylandPasteboard::Connection::Source*>(data);
}

}  // namespace

const wl_registry_listener WaylandPasteboard::Connection::registryListener{
    .global =
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
          Connection& connection = connectionOf(data);
          if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && connection.manager == nullptr) {
            connection.managerVersion = std::min(version, highestManagerVersion);
            connection.manager = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, connection.managerVersion));
          } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && connection.seat == nullptr) {
            connection.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
          }
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

const zwlr_data_control_device_v1_listener WaylandPasteboard::Connection::deviceListener{
    .data_offer =
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          connectionOf(data).offerTypes[offer];
          zwlr_data_control_offer_v1_add_listener(offer, &offerListener, data);
        },
    .selection =
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          Connection& connection = connectionOf(data);
          connection.replaceOffer(connection.selection, offer);
          // The compositor cancels the source a selection replaces before it announces the new one.
          connection.ownsSelection = offer != nullptr && connection.ours && !connection.ours->cancelled;
          connection.selectionChanged();
        },
    .finished = [](void* data, zwlr_data_control_device_v1*) { connectionOf(data).fail(); },
    .primary_selection =
        [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          Connection& connection = connectionOf(data);
          connection.replaceOffer(connection.primarySelection, offer);
        },
};

const zwlr_data_control_offer_v1_listener WaylandPasteboard::Connection::offerListener{
    .offer =
        [](void* data, zwlr_data_control_offer_v1* offer, const char* type) {
          Offer& announced = connectionOf(data).offerTypes[offer];
          if (announced.types.size() < offerTypeLimit) {
            announced.types.push_back(QString::fromUtf8(type));
          } else if (!announced.tooManyTypes) {
            announced.tooManyTypes = true;
            announced.types = {};
          }
        },
};

const zwlr_data_control_source_v1_listener WaylandPasteboard::Connection::sourceListener{
    .send =
        [](void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t descriptor) {
          Source& source = sourceOf(data);
          source.connection->serve(source, type, descriptor);
        },
    .cancelled =
        [](void* data, zwlr_data_control_source_v1*) {
          Source& source = sourceOf(data);
          source.connection->cancelled(source);
        },
};

// ---------------------------------------------------------------------------------------------

struct WaylandPasteboard::Observer {
  std::function<void()> onChange;
};

std::shared_ptr<WaylandPasteboard> WaylandPasteboard::connect(const Options& options) {
  auto queue = std::make_shared<Dispatch::SerialQueue>("Pelago.wayland", Dispatch::QualityOfService::userInitiated);
  auto observer = std::make_shared<Observer>();
  auto notify = Dispatch::bindPost(Dispatch::Target::main(), std::weak_ptr(observer), [](Observer& receiver) {
    if (receiver.onChange) receiver.onChange();
  });
  auto connection =
      std::make_shared<Connection>(queue->context(), options.connectTimeout, options.readerStallLimit, std::move(notify));
  bool opened = false;
  const steady_clock::time_point deadline = steady_clock::now() + options.connectTimeout;
  queue->sync([&] {
    opened = connection->open(deadline);
    if (!opened) connection->close();
  });
  if (!opened) return nullptr;
  return std::shared_ptr<WaylandPasteboard>(
      new WaylandPasteboard(std::move(queue), std::move(connection), std::move(observer), options));
}

WaylandPasteboard::WaylandPasteboard(std::shared_ptr<Dispatch::SerialQueue> queue, std::shared_ptr<Connection> connection,
                                     std::shared_ptr<Observer> observer, Options options)
    : queue_(std::move(queue)),
      connection_(std::move(connection)),
      observer_(std::move(observer)),
      waits_(std::make_shared<Waits>()),
      options_(options),
      version_(connection_->managerVersion) {}

WaylandPasteboard::~WaylandPasteboard() {
  waits_->shutDown();
  queue_->sync([connection = connection_] { connection->close(); });
  // Work still queued (an abandoned call's clean-up) refers to the connection: it goes with the queue.
  queue_.reset();
}

unsigned WaylandPasteboard::protocolVersion() const { return version_; }

void WaylandPasteboard::clearContents() {
  {
    std::lock_guard lock(waits_->mutex);
    if (waits_->shuttingDown) return;
  }
  queue_->async([connection = connection_] { connection->clear(); });
}

bool WaylandPasteboard::writeItem(const std::vector<PasteboardRepresentation>& representations) {
  auto call = std::make_shared<Abandonable>();
  const std::optional<bool> written = waits_->await<bool>(steady_clock::now() + options_.writeTimeout, [&](Waits::Answer<bool> answer) {
    queue_->async([connection = connection_, representations, answer = std::move(answer), call] {
      connection->write(representations, answer, *call);
    });
  });
  if (!written) abandon(*queue_, call);
  return written.value_or(false);
}

std::optional<PasteboardPeek> WaylandPasteboard::peek(const QString& type, qsizetype headBytes,
                                                      std::chrono::milliseconds timeout) {
  using Received = std::optional<PasteboardPeek>;
  auto call = std::make_shared<Abandonable>();
  const std::optional<Received> received = waits_->await<Received>(steady_clock::now() + timeout, [&](Waits::Answer<Received> answer) {
    queue_->async([connection = connection_, type, headBytes, answer = std::move(answer), call] {
      connection->receive(type, headBytes, answer, *call);
    });
  });
  if (!received) abandon(*queue_, call);
  return received.value_or(std::nullopt);
}

bool WaylandPasteboard::ownsContent() const { return connection_->ownsSelection; }

void WaylandPasteboard::setOnContentChanged(std::function<void()> onChange) {
  Dispatch::assertOnMain();
  observer_->onChange = std::move(onChange);
}

void WaylandPasteboard::beginShutdown() {
  Dispatch::assertOnMain();
  waits_->shutDown();
  observer_->onChange = nullptr;
}

}  // namespace pelago
