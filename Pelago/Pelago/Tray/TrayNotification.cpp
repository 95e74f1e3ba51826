// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Tray/TrayNotification.h"

#include "PelagoCore/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace pelago {

namespace {

const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString expandBinAction = QStringLiteral("expand-bin");
const QString quitAction = QStringLiteral("quit");
// The closing call at destruction waits no longer than this for the server.
constexpr int closeTimeoutMs = 500;

QDBusMessage call(const QString& method) { return QDBusMessage::createMethodCall(TrayNotification::service, path, interface, method); }

}  // namespace

TrayNotification::TrayNotification(QDBusConnection bus, Commands commands)
    : bus_(std::move(bus)), commands_(std::move(commands)) {
  if (!bus_.isConnected()) return;
  bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
  bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
               SLOT(notificationClosed(uint, uint)));
}

TrayNotification::~TrayNotification() {
  if (id_ == 0) return;
  QDBusMessage close = call(QStringLiteral("CloseNotification"));
  close << id_;
  bus_.call(close, QDBus::Block, closeTimeoutMs);
}

QString TrayNotification::summary() { return tr("Pelago is copying your screenshots"); }

QString TrayNotification::body(const QString& folder) {
  return tr("Every new screenshot in %1 goes to the clipboard. No tray shows Pelago’s icon here, so its "
            "menu is out of reach: on GNOME, install gnome-shell-extension-appindicator and turn on "
            "“AppIndicator and KStatusNotifierItem Support” in the Extensions app; the icon then "
            "appears in the top bar.")
      .arg(folder);
}

void TrayNotification::show(const QString& folder) {
  if (requested_ || !bus_.isConnected()) return;
  requested_ = true;
  // What the server can do decides how the text and the commands go out.
  auto* capabilities = new QDBusPendingCallWatcher(bus_.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
  connect(capabilities, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher* finished) {
    finished->deleteLater();
    const QDBusPendingReply<QStringList> offered = *finished;
    // No server runs and none can be started: the log line at start said that no tray shows the icon.
    if (offered.isError() || withdrawn_) return;
    const QStringList can = offered.value();
    QDBusMessage notify = call(QStringLiteral("Notify"));
    const QStringList actions = can.contains(QStringLiteral("actions"))
                                    ? QStringList{expandBinAction, tr("Expand Bin"), quitAction, tr("Quit")}
                                    : QStringList{};
    // Kept after an action is chosen (Expand Bin must not take Quit away); never expires.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("pelago")},
                            {QStringLiteral("resident"), true}};
    const QString text = can.contains(QStringLiteral("body-markup")) ? body(folder.toHtmlEscaped()) : body(folder);
    notify << QStringLiteral("Pelago") << uint{0} << QStringLiteral("pelago") << summary() << text << actions << hints
           << int{0};
    auto* shown = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
    connect(shown, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* reply) {
      reply->deleteLater();
      const QDBusPendingReply<uint> id = *reply;
      if (id.isError()) {
        logLine("Error showing the notification: " + id.error().message().toStdString());
        return;
      }
      id_ = id.value();
      logLine("No tray shows the icon: a notification offers Expand Bin and Quit.");
      if (withdrawn_) withdraw();
    });
  });
}

void TrayNotification::withdraw() {
  withdrawn_ = true;
  if (id_ == 0) return;
  QDBusMessage close = call(QStringLiteral("CloseNotification"));
  close << id_;
  id_ = 0;
  bus_.asyncCall(close);
  logLine("A tray shows the icon: the notification is withdrawn.");
}

void TrayNotification::actionInvoked(uint id, const QString& action) {
  if (id == 0 || id != id_) return;
  if (action == expandBinAction && commands_.expandBin) commands_.expandBin();
  if (action == quitAction && commands_.quit) commands_.quit();
}

void TrayNotification::notificationClosed(uint id, uint) {
  // Dismissed by the user (or expired on a server that ignores "never"): it is not shown again.
  if (id != 0 && id == id_) id_ = 0;
}

}  // namespace pelago
