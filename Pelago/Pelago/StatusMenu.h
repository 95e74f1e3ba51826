#pragma once
// The tray menu. It is never handed to the tray (trays that draw handed-over menus themselves drop
// custom views such as the metrics view): the application pops it up on every activation of the
// icon. GUI thread only.
//
// A click on the tray icon while the menu is open leaves it open: the press would close the menu and
// the tray's own handling of the same click (the second of a double click, say) could not be relied on
// to open it again.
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
  // While open, presses inside `iconGeometry` are ignored.
  void popUpAt(const QRect& iconGeometry);

  // The top left corner of a menu of `menuSize` opened for an icon at `iconGeometry` on a screen
  // whose usable area is `available`: below the icon when it fits there, else above it, aligned with
  // the icon's left edge and kept inside the area.
  static QPoint position(const QRect& iconGeometry, const QSize& menuSize, const QRect& available);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool onIcon(const QMouseEvent& event) const;

  QRect iconGeometry_;
};

}  // namespace pelago
