// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Bin's thumbnail grid: an item view of its own (its own vertical-only scroll area) over the
// Bin's model, laid out by a BinFlowLayout and drawn cell by cell with BinItem.
//
// GUI thread only. The selection is the view's selection model; the grid keeps no copy of it.
// - A press on a thumbnail is the item view's own: it selects (Control toggles; Shift, with a press
//   or an arrow key, selects the run from the anchor to the item in reading order, as file managers
//   do, not the rectangle between them) and a drag from a selected thumbnail carries what the
//   model's mimeData() gives for the selection (the file URLs of files that still exist), copy only.
//   The grid accepts no drops.
// - A left press on empty space starts a marquee: the selection becomes the base set (the current
//   selection with Control held, else nothing), and every move and the release select the base set
//   plus every item the rectangle from the press to the pointer touches, recomputed each time, so
//   items leave again when the band shrinks away from them. Moving past the top or bottom edge
//   scrolls. While the marquee runs, Escape ends it with nothing selected and every other key is
//   swallowed; after an Escape the rest of that press (moves, release) is swallowed too. Other
//   buttons on empty space do nothing.
// - Screen readers hear the current cell when it changes with the keyboard in the grid, and each
//   cell whose selected state changed (BinGridAccessibility.h). They hear the net change once the
//   event loop's turn ends: a model that is reset and given back its selection and current item
//   (as the Bin's is on every capture) says nothing, and no cell is announced twice for one key.
//   A cell is known to them by its item's identityRole, so it keeps its place in their view across
//   resets of the model.
// - Escape empties the selection, and closes the window when nothing is selected; Control+A
//   selects everything, whatever other modifiers are held.
// - The context menu (a right press, the menu key) offers the grid's actions (QWidget::actions())
//   while something is selected; a right press on a thumbnail outside the selection selects it
//   alone first, one inside keeps the selection.
#include "PelagoBin/BinFlowLayout.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QMimeData>
#include <QPixmap>
#include <QPoint>

#include <functional>
#include <memory>
#include <optional>

namespace pelago {

// One drag out of the grid: what it carries, the picture that follows the pointer and the pointer's
// place on it.
struct BinDrag {
  std::unique_ptr<QMimeData> data;
  QPixmap image;
  QPoint hotSpot;
};

class BinGrid : public QAbstractItemView {
  Q_OBJECT

 public:
  using DragStarter = std::function<void(BinGrid& source, BinDrag drag)>;

  // The model's role whose value tells one item from every other, across resets of the model.
  static constexpr int identityRole = Qt::UserRole;

  static constexpr qreal marqueeFillAlpha = 0.1;
  static constexpr qreal marqueeStrokeAlpha = 0.65;

  explicit BinGrid(QWidget* parent = nullptr);

  // The side of every cell; the grid reflows and redraws at once.
  void setItemSize(QSizeF size);
  QSizeF itemSize() const { return layout_.itemSize(); }
  // Items per row at the grid's current width.
  int columnCount() const;
  // The frame of `row` in content coordinates (y from the top of the scrolled content).
  QRectF itemFrame(int row) const;
  // The rubber band being dragged, in content coordinates; none when no marquee runs.
  const std::optional<QRectF>& marquee() const { return marquee_; }

  // Selects the base set plus every item whose frame touches `rect` (content coordinates), closed
  // edges included, so a band of zero width still selects what it crosses.
  void selectMarquee(const QRectF& rect, const QItemSelection& base = {});

  // Replaces how a drag is run (tests observe drags without entering a drag loop).
  void setDragStarter(DragStarter starter);
  // The real one: a QDrag that offers the copy action only.
  static void startSystemDrag(BinGrid& source, BinDrag drag);

  // Where no compositor blends the drag image, every pixel of it that is not wholly transparent
  // shows, over a white fill: the translucent ones (the selection tint, antialiased corners) made a
  // white box. There the image is this: each such pixel laid opaque over `background`, the wholly
  // transparent ones left out.
  static QImage opaqueWhereDrawn(const QImage& image, const QColor& background);

  QRect visualRect(const QModelIndex& index) const override;
  QModelIndex indexAt(const QPoint& point) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void reset() override;

 protected:
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void startDrag(Qt::DropActions supportedActions) override;

  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // idle: no marquee; marquee: a band is being dragged; cancelled: Escape ended the band and the
  // rest of that press is swallowed.
  enum class Tracking { idle, marquee, cancelled };

  int itemCount() const;
  QPointF contentPoint(QPoint viewportPoint) const;
  // The row whose frame lies nearest to `content` (the one it is in, if any); -1 without items.
  int nearestRow(QPointF content) const;
  QItemSelection itemsTouching(const QRectF& rect) const;
  void trackMarquee(QPoint viewportPoint);
  void endMarquee(Tracking next);
  void autoscroll(QPoint viewportPoint);
  bool handlesKey(const QKeyEvent& event) const;
  // Redraws the cell of `index` with its focus marker.
  void updateCell(const QModelIndex& index);
  // Tells screen readers, once this turn of the event loop ends, what changed of the current cell
  // and the selection since they last heard.
  void announceLater();
  void announce();
  // Tells screen readers about the cell of `row`.
  void notifyAccessibility(QAccessible::Event type, int row);

  BinFlowLayout layout_;
  Tracking tracking_ = Tracking::idle;
  QPointF marqueeStart_;
  QItemSelection marqueeBase_;
  std::optional<QRectF> marquee_;
  DragStarter dragStarter_ = startSystemDrag;
  // What screen readers last heard, by identityRole: the focused cell (none while the grid has no
  // focus) and the selected cells.
  bool announcing_ = false;
  QVariant announcedFocus_;
  QVariantList announcedSelection_;
};

}  // namespace pelago
