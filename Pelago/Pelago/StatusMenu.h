#pragma once
// The tray menu. It is never handed to the tray (trays that draw handed-over menus themselves drop
// custom views such as the metrics view): the application pops it up on every activation of the
// icon. GUI thread only.
//
// An open QMenu does not act on its actions' shortcuts, so this one does: a key press that matches
// the shortcut of one of its enabled, visible actions closes the menu and triggers that action (Ctrl+Q
// chooses "Quit").
#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace pelago {

class StatusMenu : public QMenu {
  Q_OBJECT

 public:
  using QMenu::QMenu;

  // Opens beside the tray icon when `iconGeometry` (global coordinates) is valid, else at the pointer.
  void popUpAt(const QRect& iconGeometry);

  // The top left corner of a menu of `menuSize` opened for an icon at `iconGeometry` on a screen
  // whose usable area is `available`: below the icon when it fits there, else above it, aligned with
  // the icon's left edge and kept inside the area.
  static QPoint position(const QRect& iconGeometry, const QSize& menuSize, const QRect& available);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace pelago
