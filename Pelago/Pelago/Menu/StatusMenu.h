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
//
// Also:
// - Disabled items (the report lines) stay readable: their text has a contrast of at least
//   readableContrast against the menu's background, in light and dark palettes alike.
// - A view that takes no focus (the metrics view) is passed over by the arrow keys, and Return on it
//   does nothing; its thumbnails are the pointer's.
// - Tooltips, of items and of the views inside them, show beside the menu (MenuToolTip), never over
//   the item below.
#include <QMenu>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace pelago {

class MenuToolTip;

class StatusMenu : public QMenu {
  Q_OBJECT

 public:
  // WCAG's minimum for body text, with a little to spare for the rendering's rounding.
  static constexpr double readableContrast = 4.6;

  explicit StatusMenu(QWidget* parent = nullptr);
  ~StatusMenu() override;

  // Opens beside the tray icon when `iconGeometry` (global coordinates) is valid, else at the pointer.
  // While open, presses inside `iconGeometry` are ignored.
  void popUpAt(const QRect& iconGeometry);

  // The top left corner of a menu of `menuSize` opened for an icon at `iconGeometry` on a screen
  // whose usable area is `available`: below the icon when it fits there, else above it, aligned with
  // the icon's left edge and kept inside the area.
  static QPoint position(const QRect& iconGeometry, const QSize& menuSize, const QRect& available);

  // The palette with its disabled text made readable on its window and base colours: the text colour
  // blended towards the background as far as readableContrast allows (the disabled colour itself when
  // that is readable already).
  static QPalette withReadableDisabledText(QPalette palette);
  // WCAG's contrast ratio of two opaque colours, 1 to 21.
  static double contrast(const QColor& a, const QColor& b);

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
  bool isPassedOver(const QAction* action) const;
  void updatePalette();

  QRect iconGeometry_;
  MenuToolTip* toolTip_;
  bool updatingPalette_ = false;
};

}  // namespace pelago
