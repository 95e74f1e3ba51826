// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A tooltip drawn in the colours of the window it explains, with room around its text: the desktop's
// tooltip colours (Qt's default is light yellow) stand out beside a dark menu or the dark Bin.
//
// GUI thread only; owned by the window it explains, whose palette it takes each time it is shown, so
// a change of theme is followed. Long texts wrap at maximumWidth.
#include <QLabel>
#include <QSize>
#include <QString>

namespace pelago {

class ToolTipLabel : public QLabel {
  Q_OBJECT

 public:
  static constexpr int maximumWidth = 360;
  static constexpr int horizontalPadding = 8;
  static constexpr int verticalPadding = 5;

  explicit ToolTipLabel(QWidget& owner);

  // Takes `text` and the owner's colours and sizes itself; the caller places and shows it. Returns
  // the size.
  QSize prepare(const QString& text);
  // prepare(), then shows it centred below `item` (global coordinates); an empty text hides it.
  void showBelow(const QString& text, const QRect& item);

  // The colours of a tip beside a window of `palette`: its background and text, and a frame between.
  static QPalette paletteFor(const QPalette& palette);

 private:
  QWidget& owner_;
};

}  // namespace pelago
