// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finds where the tray menu opens for a click on the icon: what to open beside (the anchor) and the
// part of the screen the panels leave free (the usable area), from what the session tells.
//
// - The anchor is the icon's geometry (XEmbed) or the point the tray named (StatusNotifierItem). A
//   host that names the click's position inside its icon's widget rather than on the screen (Debian
//   12's waybar, 0.9.17: 1, 13 for a click at 1415, 13) is known by its program's name, read from its
//   bus connection. Its icon is then that offset back from the pointer: on Wayland the pointer's
//   position comes from PointerProbe, on a queue of its own ("Pelago.pointer"), on X11 from the X
//   server. When no compositor tells it, the icon is taken at the end of the panel where bars keep
//   the tray (MenuPlacement::panelEnd).
// - The usable area is the screen's work area: on X11 and under KWin the window manager's, which Qt
//   reads (_NET_WORKAREA); sway gives its X11 clients none, so there it is the rectangle of the
//   output's visible workspace, which sway's IPC reports (the output less every bar's exclusive
//   zone; the socket SWAYSOCK names, else the one in XDG_RUNTIME_DIR). Elsewhere it is judged from the host's point (MenuPlacement::usableBesidePoint).
//
// GUI thread only. Sway's IPC is asked asynchronously (QLocalSocket) and waited for at most
// ipcTimeoutMs, the pointer at most pointerTimeoutMs; `found` runs once per find(), on the GUI thread,
// possibly before find() returns. The probe's queue holds nothing of this object: its answer comes
// back through the main queue to a receiver that goes with it, tagged with the find() it belongs to.
#include "Dispatch/SerialQueue.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;
class QTimer;

namespace pelago {

class MenuAnchor : public QObject {
  Q_OBJECT

 public:
  static constexpr int ipcTimeoutMs = 250;
  static constexpr int pointerTimeoutMs = 300;

  struct Place {
    QRect anchor;  // invalid: open at the pointer
    QRect usable;  // invalid: the screen's available area
  };
  using Found = std::function<void(const Place&)>;

  explicit MenuAnchor(QObject* parent = nullptr);
  ~MenuAnchor() override;

  // The place for a click reported at `anchor` by the tray whose bus connection is `host` (empty for
  // XEmbed). A find() while another is under way replaces it: the earlier one's `found` never runs.
  void find(const QRect& anchor, const QString& host, Found found);
  bool finding() const { return static_cast<bool>(found_); }

  // Whether the host program `program` named `point` relative to its icon's widget.
  static bool namesWidgetRelativePoint(const QString& program, const QPoint& point);
  // sway's IPC socket when SWAYSOCK does not name it (a program started outside sway's own children,
  // by a service manager say): the socket sway-ipc.<uid>.<pid>.sock in `runtimeFolder` of a sway that
  // still runs, as sway names it; empty when there is none.
  static QString swaySocketIn(const QString& runtimeFolder);
  // The usable area of `screen` from sway's GET_WORKSPACES reply: the rectangle of the visible
  // workspace that lies on the screen; none when the reply names none.
  static std::optional<QRect> usableFromSwayWorkspaces(const QByteArray& reply, const QRect& screen);

 private:
  struct Receiver {
    MenuAnchor* anchor;
  };

  void askPointer();
  void pointerFound(std::uint64_t generation, const std::optional<QPoint>& pointer);
  void findUsableArea();
  void askSway(const QString& socketPath);
  void swayAnswered();
  void finish(const std::optional<QRect>& usable);
  void dropSway();

  Found found_;
  std::uint64_t generation_ = 0;  // of the find() under way
  QRect anchor_;
  QRect screen_;
  bool hostPoint_ = false;
  // The offset a host named inside its icon's widget, while the icon's place is still to be found.
  std::optional<QPoint> widgetOffset_;
  QLocalSocket* sway_ = nullptr;  // a child, while a question is out
  QTimer* timeout_;
  QByteArray reply_;
  std::shared_ptr<Receiver> receiver_;
  std::shared_ptr<Dispatch::SerialQueue> pointerQueue_;  // made at the first need
};

}  // namespace pelago
