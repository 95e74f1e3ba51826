// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray menu. It is never handed to the tray (trays that draw handed-over menus themselves drop
// custom views such as the metrics view): the application pops it up on every activation of the
// icon. GUI thread only.
//
// A click on the tray icon opens the menu beside the icon, clear of the panel (MenuAnchor finds where
// that is, MenuPlacement has the rules); another click on the icon while it is open closes it, as
// every tray's menus do, except the second click of a double click, which leaves it open. Presses on
// the icon while the menu is open reach the menu (it holds the pointer), never the tray: the menu
// closes without handing the press on, so the tray cannot open it again at once.
//
// An open QMenu does not act on its actions' shortcuts, so this one does: a key press that matches
// the shortcut of one of its enabled, visible actions closes the menu and triggers that action (Ctrl+Q
// chooses "Quit").
//
// Also:
// - Disabled items (the report lines), the secondary text and the highlighted item stay readable:
//   their text has a contrast of at least readableTextContrast against what it is drawn on, in
//   light and dark palettes alike, and disabled text no etched shadow.
// - A view that takes no focus (the metrics view) is passed over by the arrow keys, which never
//   stop on it (so screen readers are not told it has the focus), and Return on it does nothing;
//   its thumbnails are the pointer's.
// - Tooltips, of items and of the views inside them, show beside the menu (MenuToolTip), never over
//   the item below.
// - The metrics view's caption and preview start where the items' text does, measured from the
//   style's own drawing of an item each time the menu opens.
#include <QElapsedTimer>
#include <QMenu>
#include <QRect>

namespace pelago {

class MenuAnchor;
class MenuToolTip;

class StatusMenu : public QMenu {
  Q_OBJECT

 public:
  explicit StatusMenu(QWidget* parent = nullptr);
  ~StatusMenu() override;

  // A click on the tray icon, `anchor` and `host` as the tray item reports them (StatusItem::activated,
  // StatusItem::activatingHost): opens the menu beside the icon once MenuAnchor has found its place;
  // while it is open, closes it unless the click is the second of a double click.
  void iconActivated(const QRect& anchor, const QString& host);

  // Opens beside `anchor` (global coordinates) inside `usable` (MenuPlacement::position) when `anchor`
  // is valid, else at the pointer. An invalid `usable` is the available area of the screen holding the
  // anchor. While open, presses inside `anchor` are clicks on the icon.
  void popUpAt(const QRect& anchor, const QRect& usable = QRect());
  // What the menu last opened beside, and the usable area it was kept in (invalid: unknown, or the
  // screen's available area).
  const QRect& anchor() const { return iconGeometry_; }
  const QRect& usableArea() const { return usable_; }

  // The palette with its disabled text and its secondary (placeholder) text made readable on its
  // window and base colours: each moved towards the text colour just as far as readableTextContrast
  // asks (left as it is when it reads already); the highlight moved as far away from the
  // highlighted text as that asks; disabled text is not etched.
  static QPalette withReadableText(QPalette palette);

  const MenuToolTip& toolTip() const { return *toolTip_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool onIcon(const QMouseEvent& event) const;
  // Another click on the icon while the menu is open.
  void iconClickedAgain();
  bool isPassedOver(const QAction* action) const;
  // Where the items' text starts in the menu (x), as its style draws it; -1 without a text item.
  int itemTextLeft();
  // Lines the metrics view's content up with the items' text.
  void alignViews();
  // The item the arrow keys choose from the active one, `step` 1 (down) or -1 (up); none when there
  // is none.
  QAction* nextChoosable(int step) const;
  void updatePalette();

  QRect iconGeometry_;
  QRect usable_;
  // Since the menu last opened: a click on the icon within the double-click interval is the second
  // click of the double click that opened it.
  QElapsedTimer opened_;
  MenuAnchor* anchor_;
  MenuToolTip* toolTip_;
  bool updatingPalette_ = false;
};

}  // namespace pelago
