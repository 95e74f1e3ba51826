// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Menu/MenuAnchor.h"

#include "Dispatch/Post.h"
#include "Dispatch/ThreadChecks.h"
#include "Pelago/Menu/MenuPlacement.h"
#include "Pelago/Menu/PointerProbe.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QScreen>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

#include <utility>

namespace pelago {

namespace {

// The framing of i3's IPC, which sway speaks: the magic, then the payload's length and the message's
// type as 32-bit integers in the host's byte order, then the payload.
constexpr char ipcMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr qsizetype ipcHeaderLength = sizeof ipcMagic + 2 * sizeof(quint32);
constexpr quint32 ipcGetWorkspaces = 1;

// The name of the program behind a connection to the session bus (its /proc comm); empty when unknown.
QString programOf(const QString& busName) {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (busName.isEmpty() || bus == nullptr) return {};
  const QDBusReply<uint> pid = bus->servicePid(busName);
  if (!pid.isValid()) return {};
  QFile comm(QStringLiteral("/proc/%1/comm").arg(pid.value()));
  if (!comm.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(comm.readAll()).trimmed();
}

// Whether the session is a Wayland one: there the X server (our windows go through XWayland) knows the
// pointer only while it is over an X11 window, and tells no panels.
bool waylandSession() { return qEnvironmentVariableIsSet("WAYLAND_DISPLAY"); }

}  // namespace

MenuAnchor::MenuAnchor(QObject* parent)
    : QObject(parent), timeout_(new QTimer(this)), receiver_(std::make_shared<Receiver>(Receiver{this})) {
  timeout_->setSingleShot(true);
  connect(timeout_, &QTimer::timeout, this, [this] { finish(std::nullopt); });
}

MenuAnchor::~MenuAnchor() {
  // A probe that is running is not waited for; its answer finds no receiver.
  if (pointerQueue_) Dispatch::releaseSoon(pointerQueue_);
}

bool MenuAnchor::namesWidgetRelativePoint(const QString& program, const QPoint& point) {
  // Inside an icon's widget: no farther from its corner than a panel is deep.
  return program == QLatin1String("waybar") && point.x() >= 0 && point.y() >= 0 &&
         point.x() < MenuPlacement::maximumPanelDepth && point.y() < MenuPlacement::maximumPanelDepth;
}

QString MenuAnchor::swaySocketIn(const QString& runtimeFolder) {
  const QString prefix = QStringLiteral("sway-ipc.%1.").arg(getuid());
  for (const QString& name : QDir(runtimeFolder).entryList({prefix + QStringLiteral("*.sock")}, QDir::System | QDir::Files)) {
    const QString pid = name.mid(prefix.size()).chopped(5);
    bool number = false;
    pid.toUInt(&number);
    if (number && QFileInfo::exists(QStringLiteral("/proc/") + pid)) return QDir(runtimeFolder).filePath(name);
  }
  return {};
}

std::optional<QRect> MenuAnchor::usableFromSwayWorkspaces(const QByteArray& reply, const QRect& screen) {
  for (const QJsonValue workspace : QJsonDocument::fromJson(reply).array()) {
    if (!workspace[QLatin1String("visible")].toBool()) continue;
    const QJsonObject rect = workspace[QLatin1String("rect")].toObject();
    const QRect area(rect[QLatin1String("x")].toInt(), rect[QLatin1String("y")].toInt(),
                     rect[QLatin1String("width")].toInt(), rect[QLatin1String("height")].toInt());
    if (!area.isEmpty() && screen.contains(area.center())) return area.intersected(screen);
  }
  return std::nullopt;
}

void MenuAnchor::find(const QRect& anchor, const QString& host, Found found) {
  Dispatch::assertOnMain();
  dropSway();
  timeout_->stop();
  ++generation_;
  found_ = std::move(found);
  anchor_ = anchor;
  hostPoint_ = !host.isEmpty();
  widgetOffset_.reset();
  if (!anchor.isValid()) {
    finish(std::nullopt);
    return;
  }
  if (hostPoint_ && namesWidgetRelativePoint(programOf(host), anchor.topLeft())) {
    widgetOffset_ = anchor.topLeft();
    if (waylandSession()) {
      askPointer();
      return;
    }
    anchor_ = MenuPlacement::anchorFromOffset(*widgetOffset_, QCursor::pos());
    widgetOffset_.reset();
  }
  findUsableArea();
}

void MenuAnchor::askPointer() {
  if (!pointerQueue_) {
    pointerQueue_ = std::make_shared<Dispatch::SerialQueue>("Pelago.pointer", Dispatch::QualityOfService::userInitiated);
  }
  Dispatch::postTaskAndReply(
      *pointerQueue_, std::weak_ptr<Receiver>(receiver_),
      [] { return PointerProbe::position(std::chrono::milliseconds(pointerTimeoutMs)); },
      [generation = generation_](Receiver& receiver, const std::optional<QPoint>& pointer) {
        receiver.anchor->pointerFound(generation, pointer);
      });
}

void MenuAnchor::pointerFound(std::uint64_t generation, const std::optional<QPoint>& pointer) {
  Dispatch::assertOnMain();
  if (generation != generation_ || !found_ || !widgetOffset_) return;
  if (pointer) {
    anchor_ = MenuPlacement::anchorFromOffset(*widgetOffset_, *pointer);
    widgetOffset_.reset();
  }
  findUsableArea();
}

void MenuAnchor::findUsableArea() {
  // A point inside an icon's widget says nothing of the screen: the pointer's does, as far as it is known.
  QScreen* screen = QGuiApplication::screenAt(widgetOffset_ ? QCursor::pos() : anchor_.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    finish(std::nullopt);
    return;
  }
  screen_ = screen->geometry();
  if (screen->availableGeometry() != screen_) {
    finish(screen->availableGeometry());
    return;
  }
  QString sway = qEnvironmentVariable("SWAYSOCK");
  if (sway.isEmpty() && waylandSession()) sway = swaySocketIn(qEnvironmentVariable("XDG_RUNTIME_DIR"));
  if (!sway.isEmpty()) {
    askSway(sway);
    return;
  }
  finish(std::nullopt);
}

void MenuAnchor::askSway(const QString& socketPath) {
  reply_.clear();
  sway_ = new QLocalSocket(this);
  connect(sway_, &QLocalSocket::connected, this, [this] {
    QByteArray request(ipcMagic, sizeof ipcMagic);
    const quint32 header[] = {0, ipcGetWorkspaces};
    request.append(reinterpret_cast<const char*>(header), sizeof header);
    sway_->write(request);
  });
  connect(sway_, &QLocalSocket::readyRead, this, &MenuAnchor::swayAnswered);
  connect(sway_, &QLocalSocket::errorOccurred, this, [this] { finish(std::nullopt); });
  timeout_->start(ipcTimeoutMs);
  sway_->connectToServer(socketPath);
}

void MenuAnchor::swayAnswered() {
  reply_ += sway_->readAll();
  if (reply_.size() < ipcHeaderLength) return;
  const auto length = qFromUnaligned<quint32>(reply_.constData() + sizeof ipcMagic);
  if (reply_.size() < ipcHeaderLength + qsizetype{length}) return;
  finish(usableFromSwayWorkspaces(reply_.mid(ipcHeaderLength, length), screen_));
}

void MenuAnchor::dropSway() {
  if (sway_ == nullptr) return;
  // Possibly inside one of its signals.
  sway_->disconnect(this);
  sway_->deleteLater();
  sway_ = nullptr;
}

void MenuAnchor::finish(const std::optional<QRect>& known) {
  timeout_->stop();
  dropSway();
  if (!found_) return;
  QRect usable = known.value_or(QRect());
  if (!usable.isValid() && hostPoint_ && !widgetOffset_ && waylandSession() && anchor_.isValid()) {
    usable = MenuPlacement::usableBesidePoint(anchor_.center(), screen_).value_or(QRect());
  }
  // No compositor told the pointer: the icon is where bars keep the tray.
  const QRect anchor =
      widgetOffset_ ? MenuPlacement::panelEnd(screen_, usable.isValid() ? usable : screen_) : anchor_;
  std::exchange(found_, nullptr)({anchor, usable});
}

}  // namespace pelago
