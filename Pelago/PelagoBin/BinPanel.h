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
// Geometry is in Qt's window coordinates (origin top left, y down). At the start size of 448 x 368:
// heading (16, 30, 80, 18) and count (384, 30, 48, 18) keep their distance from the top left and
// top right corners; the grid (0, 56, 448, 276) stretches both ways; the slider (312, 340, 120, 20)
// keeps its distance from the bottom right; the empty-state text (24, 202, 400, 20) stretches
// sideways and keeps its relative height.
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class QLabel;
class QSlider;

namespace pelago {

class BinGrid;

class BinPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize startSize{448, 368};
  static constexpr QSize minimumContentSize{300, 350};
  static constexpr qreal minimumThumbnailSide = 96;
  static constexpr qreal maximumThumbnailSide = 256;
  // The slider works in hundredths of a point, so a continuous drag passes through fractional sides.
  static constexpr int sliderStepsPerPoint = 100;
  // The corner's distance from the top and right edges of the screen's available area.
  static constexpr int screenMargin = 10;

  struct Frames {
    QRect heading;
    QRect count;
    QRect grid;
    QRect thumbnailSize;
    QRect empty;
  };
  static Frames framesFor(QSize size);
  // Where a window `frameWidth` wide goes so that its top right corner sits screenMargin from the
  // top and right edges of `available`.
  static QPoint topLeftFor(const QRect& available, int frameWidth);

  static QColor backgroundColor();
  static QColor secondaryLabelColor();

  explicit BinPanel(QWidget* parent = nullptr);

  BinGrid& grid() const { return *grid_; }
  QSlider& thumbnailSize() const { return *thumbnailSize_; }
  QLabel& count() const { return *count_; }
  QLabel& empty() const { return *empty_; }
  // The slider's value in points.
  qreal thumbnailSide() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void layOut();

  QLabel* heading_;
  QLabel* count_;
  BinGrid* grid_;
  QSlider* thumbnailSize_;
  QLabel* empty_;
};

}  // namespace pelago
