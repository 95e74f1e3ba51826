// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Tray/StatusNotifierItem.h"

#include "PelagoCore/Log.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QScreen>

namespace pelago {

namespace {

// Publishes the tray item on the bus and turns a host's clicks into activated(). The constructor
// takes a bus name and then exports the object through the adaptor, whose properties read the
// item's current state; show() then starts to watch for a watcher and registers. A new icon or
// tool tip travels from the item's signals through the adaptor's to the hosts, which read the
// property again. Registration is repeated when a watcher appears and, after a growing pause, when
// one drops the item. Without both the name and the object, exported_ stays false and show() does
// nothing.
const QString objectPath = QStringLiteral("/StatusNotifierItem");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

// Takes the first free org.kde.StatusNotifierItem-<pid>-<n>; empty when none could be had. Another
// client may hold a name of ours (by accident or to hide the icon): the next number serves as well.
QString takeServiceName(QDBusConnection& bus) {
  // Counts on across items, so a replacement item in the same process gets a name this one never
  // tried before. If number 1 is held by another client, number 2 is tried, up to 16 numbers per
  // call.
  static int count = 0;
  constexpr int attempts = 16;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const QString name =
        QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
    if (bus.registerService(name)) return name;
  }
  return {};
}

// Read at each activation, so screens plugged in or rescaled since the last click count.
QList<StatusNotifier::ScreenArea> screenAreas() {
  QList<StatusNotifier::ScreenArea> areas;
  for (const QScreen* screen : QGuiApplication::screens()) areas.append({screen->geometry(), screen->devicePixelRatio()});
  return areas;
}

// The object's interface as hosts see it; every property is read afresh from the item.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconThemePath READ emptyName)
  Q_PROPERTY(QString IconName READ emptyName)
  Q_PROPERTY(pelago::StatusNotifier::IconPixmapList IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ emptyName)
  Q_PROPERTY(pelago::StatusNotifier::IconPixmapList OverlayIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionIconName READ emptyName)
  Q_PROPERTY(pelago::StatusNotifier::IconPixmapList AttentionIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionMovieName READ emptyName)
  Q_PROPERTY(pelago::StatusNotifier::ToolTip ToolTip READ toolTip)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)

 public:
  // The item is the parent and deletes the adaptor, so item_ stays valid for the adaptor's life.
  // The adaptor's own signals are what goes out on the bus, hence the relay from the item's.
  explicit StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item_(item) {
    connect(item, &StatusNotifierItem::newIcon, this, &StatusNotifierItemAdaptor::NewIcon);
    connect(item, &StatusNotifierItem::newToolTip, this, &StatusNotifierItemAdaptor::NewToolTip);
  }

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return QStringLiteral("pelago"); }
  QString title() const { return QStringLiteral("Pelago"); }
  QString status() const { return QStringLiteral("Active"); }
  int windowId() const { return 0; }
  QString emptyName() const { return {}; }
  StatusNotifier::IconPixmapList iconPixmap() const { return item_->iconPixmaps(); }
  StatusNotifier::IconPixmapList noPixmaps() const { return {}; }
  StatusNotifier::ToolTip toolTip() const { return item_->toolTipValue(); }
  bool itemIsMenu() const { return false; }
  // D-Bus allows no empty object path, so an item without a menu has to name some path.
  QDBusObjectPath menu() const {
    return QDBusObjectPath(item_->menuPath().isEmpty() ? QStringLiteral("/NO_DBUSMENU") : item_->menuPath());
  }

 public slots:  // NOLINT: QtDBus exports the public slots as the interface's methods
  void Activate(int x, int y) { item_->activate(x, y); }
  void ContextMenu(int x, int y) { item_->activate(x, y); }
  void SecondaryActivate(int x, int y) { item_->activate(x, y); }
  void Scroll(int, const QString&) {}

 signals:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  StatusNotifierItem* item_;
};

}  // namespace

bool StatusNotifierItem::watcherAvailable(const QDBusConnection& bus) {
  // The interface pointer is null without a connection, so it is checked before it is asked.
  if (!bus.isConnected() || bus.interface() == nullptr) return false;
  return bus.interface()->isServiceRegistered(watcherService).value();
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, const QString& menuPath)
    : bus_(std::move(bus)), menuPath_(menuPath) {
  // The adaptor's properties use these types, so QtDBus has to know them before the object is
  // exported.
  StatusNotifier::registerTypes();
  new StatusNotifierItemAdaptor(this);
  if (!bus_.isConnected()) return;
  serviceName_ = takeServiceName(bus_);
  if (serviceName_.isEmpty()) return;
  // ExportAdaptors keeps the item's own slots, such as watcherDropped, off the bus. The path is
  // fixed, so one connection can carry one such item at a time.
  exported_ = bus_.registerObject(objectPath, this, QDBusConnection::ExportAdaptors);
  // Gives the name back, as the destructor skips an item that was not exported.
  if (!exported_) bus_.unregisterService(serviceName_);
}

StatusNotifierItem::~StatusNotifierItem() {
  // exported_ is true only when name and object are both held, so both are given up together.
  if (!exported_) return;
  bus_.unregisterObject(objectPath);
  bus_.unregisterService(serviceName_);
}

void StatusNotifierItem::show() {
  // A second call would connect the watcher's signals twice and register twice on each of them.
  if (shown_ || !exported_) return;
  shown_ = true;
  // A watcher that starts later (the panel comes up after us) or again (it crashed) knows nothing of
  // the item until it is told.
  watcherWatch_ = new QDBusServiceWatcher(watcherService, bus_, QDBusServiceWatcher::WatchForRegistration, this);
  connect(watcherWatch_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
    // A watcher that has just appeared gets the full number of retries again.
    rejoins_ = 0;
    registerWithWatcher();
  });
  // Connected before the first registration below, so that a drop right after it is noticed.
  bus_.connect(watcherService, watcherPath, watcherService, QStringLiteral("StatusNotifierItemUnregistered"), this,
               SLOT(watcherDropped(QString)));
  rejoin_.setSingleShot(true);
  connect(&rejoin_, &QTimer::timeout, this, &StatusNotifierItem::registerWithWatcher);
  registerWithWatcher();
}

// The slash in the prefix test matters: without it, an item whose name ends in -1 would also
// answer for the one ending in -10.
void StatusNotifierItem::watcherDropped(const QString& item) {
  // Watchers name an item by its bus name, some with the object path after it.
  if (item != serviceName_ && !item.startsWith(serviceName_ + u'/')) return;
  // With maxRejoins at 5, the sixth drop logs the line and raises the counter to 6; later drops
  // then return silently until a new watcher resets it.
  if (rejoins_ >= maxRejoins) {
    if (rejoins_++ == maxRejoins) logLine("The tray dropped the item again; it is not registered any more.");
    return;
  }
  // The pauses are 250, 500, 1000, 2000 and 4000 ms. A drop that comes while the timer runs
  // restarts it with the next pause, so two quick drops lead to one registration but use up two
  // attempts.
  rejoin_.start(rejoinDelay * (1 << rejoins_));
  ++rejoins_;
}

StatusNotifier::ToolTip StatusNotifierItem::toolTipValue() const { return {QString(), {}, toolTip(), QString()}; }

// Host and anchor are stored before activated() goes out, so a receiver that asks geometry() or
// activatingHost() gets this click's values. A direct call, not made over the bus, leaves the host
// empty.
void StatusNotifierItem::activate(int x, int y) {
  // QtDBus gives an adaptor's calls the context of the object it adapts.
  lastHost_ = calledFromDBus() ? message().service() : QString();
  if (x == 0 && y == 0) {
    lastAnchor_ = QRect();
  } else {
    lastAnchor_ = QRect(StatusNotifier::toDeviceIndependent({x, y}, screenAreas()), QSize(1, 1));
  }
  emit activated(lastAnchor_);
}

void StatusNotifierItem::iconChanged() {
  // The pixmaps are rendered once per icon and before the signal, since hosts answer it by reading
  // IconPixmap.
  pixmaps_ = StatusNotifier::iconPixmaps(icon());
  emit newIcon();
}

void StatusNotifierItem::registerWithWatcher() {
  QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherService,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  call << serviceName_;
  // The call does not block the GUI thread while a watcher is slow to answer. The pending watcher
  // is a child of the item, so an item deleted in the meantime gets no callback.
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    const QDBusPendingReply<> reply = *finished;
    if (!reply.isError()) emit registered();
    // No watcher now is no error: the item registers when one appears.
    if (reply.isError() && reply.error().type() != QDBusError::ServiceUnknown) {
      logLine("Error registering the tray item: " + reply.error().message().toStdString());
    }
    // Registration can happen many times, and the finished watchers would otherwise pile up until
    // the item goes.
    finished->deleteLater();
  });
}

}  // namespace pelago

#include "StatusNotifierItem.moc"
