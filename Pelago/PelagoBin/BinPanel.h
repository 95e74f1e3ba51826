// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Bin's window: a tool window titled "Bin" that floats above normal windows and, on X11, is
// shown on every workspace (_NET_WM_DESKTOP 0xFFFFFFFF, written before each mapping, since a window
// manager drops the property of a withdrawn window). Dark and translucent whatever the desktop
// theme: its own dark palette, the Fusion style for the controls that would otherwise follow the
// desktop's colours, and a translucent fill where a compositor blends it (an opaque dark one where
// none does).
//
// GUI thread only. The panel owns its views; the Bin reaches them through the accessors. Closing
// only hides it: content, size, slider and selection stay.
//
// Geometry is in Qt's window coordinates (origin top left, y down). The content is laid out for the
// frame the window really gets: a window manager's title bar sits above it, so nothing is left empty
// for one inside, and where that title bar shows the title "Bin" the heading does not repeat it. At
// startSize: heading (16, 10, 80, 18) and count (384, 10, 48, 18) keep their
// distance from the top left and top right corners; the grid (0, 36, 448, 296) stretches both ways;
// the slider (312, 340, 120, 20) keeps its distance from the bottom right; the empty-state text
// (24, 174, 400, 20) stretches sideways and keeps its relative height. Under a title bar that shows
// the title, no band is kept at the top for the count alone: the grid starts at the top and the
// count, which then says what it counts ("5 screenshots"), sits at the bottom left beside the slider.
//
// The grid's scroll bar lies over the grid's right edge (shown while it scrolls or under the
// pointer) instead of taking a column's width from it.
//
// On X11 the frame is read from _NET_FRAME_EXTENTS, whenever the window manager sets it.
#include <QColor>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSlider>
#include <QWidget>

#include <cstddef>
#include <optional>

class QLabel;

namespace pelago {

class BinGrid;
class ToolTipLabel;

// The thumbnail size slider: a type of its own, so that screen readers get an interface that tells
// its value in points (BinGridAccessibility.h).
class ThumbnailSizeSlider : public QSlider {
  Q_OBJECT

 public:
  using QSlider::QSlider;
};

class BinPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize startSize{448, 368};
  static constexpr QSize minimumContentSize{300, 350};
  static constexpr qreal minimumThumbnailSide = 96;
  static constexpr qreal maximumThumbnailSide = 256;
  // The slider works in hundredths of a point, so a continuous drag passes through fractional sides.
  static constexpr int sliderStepsPerPoint = 100;
  // What an arrow key and Page Up or Down change the side by, in points.
  static constexpr qreal sliderKeyStep = 16;
  static constexpr qreal sliderPageStep = 32;
  // The corner's distance from the top and right edges of the screen's available area.
  static constexpr int screenMargin = 10;
  // How much taller (device pixels) than the frame's bottom its top must be to be a title bar.
  static constexpr int titleBarExcess = 8;

  struct Frames {
    QRect heading;  // empty: not shown
    QRect count;
    QRect grid;
    QRect thumbnailSize;
    QRect empty;
  };
  static Frames framesFor(QSize size, bool titleInFrame = false);
  // Where a frame of `frameSize` goes: its top right corner screenMargin from the top and right edges
  // of `available`; when the frame would cover `icon` there (the tray icon, on a panel that reserves no
  // space), moved just past it, screenMargin below or to its left, whichever is the shorter move and
  // keeps the frame inside `available` (below on a tie). Stays at the corner when neither does.
  static QPoint topLeftFor(const QRect& available, const QSize& frameSize, const QRect& icon = QRect());

  static QColor backgroundColor();
  // The labels' dimmed white, strong enough that the count's thin digits read at 4.5:1 over any
  // desktop behind the translucent panel (at 60% white they measured 3.6:1 over a white one).
  static QColor secondaryLabelColor();

  explicit BinPanel(QWidget* parent = nullptr);

  BinGrid& grid() const { return *grid_; }
  QSlider& thumbnailSize() const { return *thumbnailSize_; }
  QLabel& count() const { return *count_; }
  QLabel& empty() const { return *empty_; }
  // The tooltip of the cells (their file names) and of the slider, in the panel's colours.
  const ToolTipLabel& toolTip() const { return *toolTip_; }
  // Shows `items` in the count label (the number; "N screenshots" where no heading labels it), whose
  // accessible name carries the number too.
  void setCount(std::size_t items);
  // The slider's value in points.
  qreal thumbnailSide() const;

  // The window manager's frame around the panel (left, top, right, bottom) in device pixels, as the
  // window manager tells it; none until it is known.
  const std::optional<QMargins>& frameExtents() const { return frameExtents_; }
  // Whether that frame shows the title: its top is a title bar, markedly taller than its bottom.
  bool titleInFrame() const;

  // Shows the panel with its frame's top right corner screenMargin from the top and right edges of
  // `available`, clear of `icon` (topLeftFor), placed again once the frame is known; restores it when
  // minimised or hidden by the desktop, raises it and asks the window manager to activate it, as a
  // direct request of the user.
  void showAtCorner(const QRect& available, const QRect& icon = QRect());

 signals:
  void frameExtentsChanged();

 protected:
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void layOut();
  void readFrameExtents();
  void placeAtCorner();
  void requestActivation();

  std::optional<QMargins> frameExtents_;
  std::size_t items_ = 0;  // what the count shows
  // The area whose corner the panel was last shown at; placed there again when the frame of that
  // showing becomes known.
  QRect corner_;
  QRect icon_;
  bool cornerPending_ = false;

  QLabel* heading_;
  QLabel* count_;
  BinGrid* grid_;
  ThumbnailSizeSlider* thumbnailSize_;
  QLabel* empty_;
  ToolTipLabel* toolTip_;
};

}  // namespace pelago
