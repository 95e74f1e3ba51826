// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoBin/BinOpeners.h"

#include "PelagoCore/Platform/Files/Files.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>

namespace pelago {

namespace {

void openFiles(const BinOpeners::Files& files) {
  // xdg-open, started without a shell, once per file.
  for (const std::filesystem::path& file : files) QDesktopServices::openUrl(fileURL(file));
}

void showFilesInFolder(const BinOpeners::Files& files) {
  if (files.empty()) return;
  QStringList uris;
  for (const std::filesystem::path& file : files) uris << fileURLString(file);
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();
  const std::filesystem::path folder = files.front().parent_path();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(fileURL(folder));
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* finished) {
    // No file manager on the bus (or one that refused): the folder itself, in whatever opens folders.
    if (finished->isError()) QDesktopServices::openUrl(fileURL(folder));
    finished->deleteLater();
  });
}

}  // namespace

BinOpeners BinOpeners::desktop() { return {openFiles, showFilesInFolder}; }

}  // namespace pelago
