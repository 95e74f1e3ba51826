// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Tray/Tray.h"

#include "Pelago/Tray/StatusNotifierItem.h"
#include "Pelago/Tray/XEmbedStatusItem.h"
#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Files/Files.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QSystemTrayIcon>

namespace pelago {

namespace {

// Picks the tray item to run, swaps it when circumstances change, and falls back to a notification
// when no host shows it. The constructor makes an item, but icon, tool tip and clicks are attached
// by run(), first from show() and again for each replacement; icon_ and toolTip_ are kept for
// that. Watcher signals lead to watcherAppeared() and hostAppeared(). Two timers do the waiting:
// menuWait_ replaces an item whose menu GNOME Shell did not read, and noticeTimer_ asks once after
// show() whether a host is there.
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

}  // namespace

Tray::Tray(QDBusConnection bus, MenuExport menu, TrayNotification::Commands commands)
    : bus_(std::move(bus)), menu_(std::move(menu)), notification_(bus_, std::move(commands)) {
  item_ = statusNotifierItem();
  if (!item_) item_ = std::make_unique<XEmbedStatusItem>();
  menuWait_.setSingleShot(true);
  connect(&menuWait_, &QTimer::timeout, this, [this] {
    // The count is never reset, so with maxRenewals at 2 a tray makes at most two such
    // replacements in its life.
    if (menuRead_ || renewals_ >= maxRenewals) return;
    ++renewals_;
    // The old item goes first: the new one needs the object path, and the old name's end is what
    // makes the extension drop its placeholder.
    item_.reset();
    item_ = statusNotifierItem();
    if (!item_) item_ = std::make_unique<XEmbedStatusItem>();
    run(*item_);
    // Clears menuRead_ for the new item; its wait starts when the watcher has taken it.
    awaitMenuRead();
  });
  noticeTimer_.setSingleShot(true);
  connect(&noticeTimer_, &QTimer::timeout, this, [this] {
    // The answer may come later, so folder_ is read at that time and names the folder watched by
    // then.
    askForHost([this](bool present) {
      if (!present) notification_.show(folder_);
    });
  });
  // Without a bus the item is the XEmbed one and no watcher can appear; the notice timer still
  // works.
  if (!bus_.isConnected()) return;
  auto* watch = new QDBusServiceWatcher(StatusNotifierItem::watcherService, bus_,
                                        QDBusServiceWatcher::WatchForRegistration, this);
  connect(watch, &QDBusServiceWatcher::serviceRegistered, this, &Tray::watcherAppeared);
  bus_.connect(StatusNotifierItem::watcherService, watcherPath, StatusNotifierItem::watcherService,
               QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostAppeared()));
}

Tray::~Tray() = default;

std::unique_ptr<StatusItem> Tray::statusNotifierItem() {
  if (!StatusNotifierItem::watcherAvailable(bus_)) return nullptr;
  // Made once and kept through renewals, so the menu's object stays in place while items come and
  // go, and read is connected a single time.
  if (!exporter_ && menu_.menu != nullptr) {
    exporter_ = std::make_unique<DBusMenuExporter>(bus_, *menu_.menu, menu_.exports, menu_.aboutToShow);
    connect(exporter_.get(), &DBusMenuExporter::read, this, [this] {
      menuRead_ = true;
      menuWait_.stop();
    });
  }
  auto item = std::make_unique<StatusNotifierItem>(
      bus_, exporter_ && exporter_->exported() ? DBusMenuExporter::objectPath : QString());
  // The failed item is deleted on return, and the caller keeps or makes an XEmbed item.
  if (!item->exported()) return nullptr;
  return item;
}

void Tray::show(const QIcon& icon) {
  if (shown_) return;
  shown_ = true;
  icon_ = icon;
  // Only logged: the item runs anyway, as a tray may still turn up.
  if (!item_->trayAvailable()) logLine("No system tray is available; screenshots are still copied.");
  run(*item_);
  awaitMenuRead();
  noticeTimer_.start(noticeDelay);
}

// Icon and tool tip are set before show(), so a host's first read finds them. The watcher's answer
// arrives through the event loop, so callers can call awaitMenuRead() after this returns and still
// be in time.
void Tray::run(StatusItem& item) {
  item.setIcon(icon_);
  item.setToolTip(toolTip_);
  connect(&item, &StatusItem::activated, this, &Tray::activated);
  if (auto* notifierItem = qobject_cast<StatusNotifierItem*>(&item)) {
    // From the watcher's answer on: a Shell still starting takes seconds to give it.
    connect(notifierItem, &StatusNotifierItem::registered, this, [this] {
      if (awaitingRead_ && !menuRead_) menuWait_.start(renewAfter);
    });
  }
  item.show();
}

void Tray::watcherAppeared() {
  // A StatusNotifierItem registers with the new watcher by itself.
  if (item_->kind() != StatusItem::Kind::statusNotifier) {
    std::unique_ptr<StatusItem> item = statusNotifierItem();
    // Without an exported replacement the XEmbed item stays in use.
    if (!item) return;
    item_ = std::move(item);
    // Before show() there is no icon yet; show() then runs the new item itself.
    if (shown_) run(*item_);
  }
  // The new watcher may belong to another program and has read nothing so far, so both flags are
  // set afresh.
  if (shown_) awaitMenuRead();
  // The watcher's host may have registered before our match rule for its signal was in place.
  askForHost([this](bool present) {
    if (present) hostAppeared();
  });
}

void Tray::awaitMenuRead() {
  // The kind is tested first because an XEmbed item may run without a bus, where the interface
  // pointer used by watchedByGnomeShell() is null.
  awaitingRead_ = item_->kind() == StatusItem::Kind::statusNotifier && watchedByGnomeShell();
  menuRead_ = false;
}

// Goes from the watcher's bus name to its process id and that process's name. A failure at any
// step gives false, which means no renewals. The kernel ends comm with a newline, hence trimmed().
bool Tray::watchedByGnomeShell() const {
  const QDBusReply<uint> pid = bus_.interface()->servicePid(StatusNotifierItem::watcherService);
  if (!pid.isValid()) return false;
  QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.value()));
  return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "gnome-shell";
}

// For an XEmbed item the answer runs before this returns; for a StatusNotifierItem it runs when
// the watcher replies.
void Tray::askForHost(std::function<void(bool present)> answer) {
  if (item_->kind() != StatusItem::Kind::statusNotifier) {
    // GNOME Shell owns the XEmbed tray's selection but shows no such icon itself (the AppIndicator
    // extension would, and it runs a watcher): there the XEmbed tray counts as none.
    const bool gnomeShell = bus_.isConnected() && bus_.interface()->isServiceRegistered(QStringLiteral("org.gnome.Shell")).value();
    answer(QSystemTrayIcon::isSystemTrayAvailable() && !gnomeShell);
    return;
  }
  QDBusMessage get = QDBusMessage::createMethodCall(StatusNotifierItem::watcherService, watcherPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << StatusNotifierItem::watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [answer = std::move(answer)](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *finished;
    // An error, such as a watcher that has gone, counts as no host.
    answer(!reply.isError() && reply.value().variant().toBool());
  });
}

void Tray::hostAppeared() {
  noticeTimer_.stop();
  notification_.withdraw();
}

// May be called before show(): the text is kept in toolTip_ and given again to whichever item
// run() gets.
void Tray::setWatch(const std::filesystem::path& folder, PanelWatchStatus status) {
  folder_ = displayed(folder);
  toolTip_ = toolTip(folder, status);
  item_->setToolTip(toolTip_);
}

QString Tray::toolTip(const std::filesystem::path& folder, PanelWatchStatus status) {
  if (status == PanelWatchStatus::on) return tr("Pelago \u2014 watching %1").arg(displayed(folder));
  return tr("Pelago \u2014 %1").arg(label(status));
}

// With the home folder /home/u, /home/u/Desktop becomes ~/Desktop, while /home/user2 stays whole
// because the prefix includes the slash. A home of / is not shortened, so the root folder is still
// shown as /.
QString Tray::displayed(const std::filesystem::path& folder) {
  const QString path = toQString(folder);
  const QString home = QDir::homePath();
  if (home.isEmpty() || home == QStringLiteral("/")) return path;
  if (path == home) return QStringLiteral("~");
  if (path.startsWith(home + u'/')) return u'~' + path.mid(home.size());
  return path;
}

}  // namespace pelago
