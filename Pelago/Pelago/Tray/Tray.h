// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which tray item runs, decided in this one place, and what stands in for it where no tray shows it.
//
// - At start: a StatusNotifierItem of our own when a StatusNotifierWatcher is on the session bus and
//   the item could be exported; else the XEmbed item (also when no tray runs yet: an XEmbed tray
//   that starts later embeds it).
// - A watcher that appears while the XEmbed item runs (a panel that starts after Pelago, as at
//   login, or GNOME's AppIndicator extension turned on later) replaces it by a StatusNotifierItem.
//   A StatusNotifierItem registers again by itself whenever a watcher comes back.
// - The menu's commands go out as a dbusmenu (DBusMenuExporter) on the same connection, made with
//   the first StatusNotifierItem, for the hosts that draw the item's menu themselves. activated() is
//   every click that asks for our own menu, from whichever item runs.
// - GNOME's AppIndicator extension fails to read some items it is told of while the Shell is still
//   starting, and shows a placeholder of dots for them for good (2 of 5 fresh sessions, Pelago started
//   as the extension's watcher appeared); it reads the menu of every item it shows at once. An item
//   whose menu the extension has not read renewAfter after it took the item is replaced by a new one
//   under the next bus name (the old name's end takes the placeholder away), up to maxRenewals times.
// - When no tray host has shown up noticeDelay after start (a watcher without a host counts as
//   none), a TrayNotification says how to reach Pelago; it is withdrawn once a host appears.
//
// GUI thread only. The menu outlives the tray.
#include "Pelago/Tray/DBusMenuExporter.h"
#include "Pelago/Tray/TrayNotification.h"
#include "PelagoPanel/PanelWatchStatus.h"

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

class QMenu;

namespace pelago {

class StatusItem;

class Tray : public QObject {
  Q_OBJECT

 public:
  // What the dbusmenu export shows of the menu, and what runs when a host is about to show it.
  struct MenuExport {
    QMenu* menu = nullptr;
    DBusMenuExporter::Filter exports;
    std::function<void()> aboutToShow;
  };

  // How long a session may take to bring its tray up before the notification stands in for it: a
  // panel or extension often starts a little after the programs of the login.
  static constexpr std::chrono::milliseconds noticeDelay{5000};
  static constexpr std::chrono::milliseconds renewAfter{1500};
  static constexpr int maxRenewals = 2;

  Tray(QDBusConnection bus, MenuExport menu, TrayNotification::Commands commands);
  ~Tray() override;

  // Puts the item with `icon` into the tray; logs "No system tray is available; screenshots are
  // still copied." when no tray takes it now. Once.
  void show(const QIcon& icon);

  StatusItem& item() const { return *item_; }

  // What the icon's tool tip and the notification say of the watch.
  void setWatch(const std::filesystem::path& folder, PanelWatchStatus status);
  // "Pelago — watching ~/Desktop", or the status when watching fails.
  static QString toolTip(const std::filesystem::path& folder, PanelWatchStatus status);
  // The folder as its user reads it: ~ for the home folder.
  static QString displayed(const std::filesystem::path& folder);

 signals:
  // A click that asks for our own menu, at the anchor StatusItem::activated describes.
  void activated(const QRect& anchor);

 private:
  // A StatusNotifierItem when a watcher runs and the item could be exported; else none.
  std::unique_ptr<StatusItem> statusNotifierItem();
  // Gives `item` the icon and the tool tip, relays its clicks and puts it into the tray.
  void run(StatusItem& item);
  void watcherAppeared();
  // For GNOME's extension: waits renewAfter for the new item's menu to be read, else renews the item.
  void awaitMenuRead();
  bool watchedByGnomeShell() const;
  // Asks whether some tray shows the item now; `answer` runs on the GUI thread, maybe later.
  void askForHost(std::function<void(bool present)> answer);

 private slots:  // NOLINT: QtDBus delivers the watcher's signal to a slot
  void hostAppeared();

 private:
  QDBusConnection bus_;
  MenuExport menu_;
  std::unique_ptr<DBusMenuExporter> exporter_;
  std::unique_ptr<StatusItem> item_;
  TrayNotification notification_;
  QTimer noticeTimer_;
  QTimer menuWait_;
  bool awaitingRead_ = false;  // the watcher is GNOME Shell's
  bool menuRead_ = false;
  int renewals_ = 0;
  QIcon icon_;
  QString toolTip_ = QStringLiteral("Pelago");
  QString folder_;
  bool shown_ = false;
};

}  // namespace pelago
