// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoBin/BinGrid.h"

#include "PelagoBin/BinGridAccessibility.h"
#include "PelagoBin/BinItem.h"
#include "PelagoBin/X11Desktop.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelago {

namespace {

// Rectangles as closed sets: touching edges and zero-sized rectangles count, as the geometry the
// marquee's rules come from counts them.
bool touches(const QRectF& a, const QRectF& b) {
  return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

bool isSelectAll(const QKeyEvent& event) {
  return event.key() == Qt::Key_A && event.modifiers().testFlag(Qt::ControlModifier);
}

}  // namespace

BinGrid::BinGrid(QWidget* parent) : QAbstractItemView(parent) {
  installBinGridAccessibility();
  setSelectionMode(ExtendedSelection);
  setSelectionBehavior(SelectItems);
  setEditTriggers(NoEditTriggers);
  setDragEnabled(true);
  setDragDropMode(DragOnly);
  setDefaultDropAction(Qt::CopyAction);
  setAcceptDrops(false);
  setFrameShape(NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollMode(ScrollPerPixel);
  // The panel's dark background shows through.
  viewport()->setAutoFillBackground(false);
}

void BinGrid::setItemSize(QSizeF size) {
  layout_.setItemSize(size);
  updateGeometries();
  viewport()->update();
}

int BinGrid::columnCount() const { return layout_.columnCount(viewport()->width()); }

QRectF BinGrid::itemFrame(int row) const { return layout_.frame(row, viewport()->width()); }

int BinGrid::itemCount() const { return model() ? model()->rowCount(rootIndex()) : 0; }

QPointF BinGrid::contentPoint(QPoint viewportPoint) const {
  return QPointF(viewportPoint.x(), viewportPoint.y() + verticalOffset());
}

QItemSelection BinGrid::itemsTouching(const QRectF& rect) const {
  QItemSelection hits;
  for (int row = 0; row < itemCount(); ++row) {
    if (!touches(rect, itemFrame(row))) continue;
    const QModelIndex index = model()->index(row, 0, rootIndex());
    hits.select(index, index);
  }
  return hits;
}

void BinGrid::selectMarquee(const QRectF& rect, const QItemSelection& base) {
  QItemSelection selection = base;
  selection.merge(itemsTouching(rect), QItemSelectionModel::Select);
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void BinGrid::setDragStarter(DragStarter starter) { dragStarter_ = std::move(starter); }

void BinGrid::startSystemDrag(BinGrid& source, BinDrag drag) {
  // Qt deletes the QDrag once the drag has ended.
  auto* qdrag = new QDrag(&source);
  qdrag->setMimeData(drag.data.release());
  qdrag->setPixmap(drag.image);
  qdrag->setHotSpot(drag.hotSpot);
  qdrag->exec(Qt::CopyAction, Qt::CopyAction);
}

QRect BinGrid::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= itemCount()) return {};
  return itemFrame(index.row()).translated(0, -verticalOffset()).toAlignedRect();
}

QModelIndex BinGrid::indexAt(const QPoint& point) const {
  const QPointF content = contentPoint(point);
  for (int row = 0; row < itemCount(); ++row) {
    if (itemFrame(row).contains(content)) return model()->index(row, 0, rootIndex());
  }
  return {};
}

void BinGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.row() >= itemCount()) return;
  const QRectF frame = itemFrame(index.row());
  const qreal height = viewport()->height();
  const qreal top = verticalOffset();
  qreal target = top;
  switch (hint) {
    case PositionAtTop:
      target = frame.top();
      break;
    case PositionAtBottom:
      target = frame.bottom() - height;
      break;
    case PositionAtCenter:
      target = frame.center().y() - height / 2;
      break;
    case EnsureVisible:
      if (frame.top() < top) {
        target = frame.top();
      } else if (frame.bottom() > top + height) {
        target = frame.bottom() - height;
      }
      break;
  }
  verticalScrollBar()->setValue(static_cast<int>(std::lround(target)));
}

void BinGrid::reset() {
  QAbstractItemView::reset();
  // At once rather than on the next turn of the event loop: the content's height and the scroll
  // range follow the new item count before anything else asks for a frame.
  doItemsLayout();
}

QModelIndex BinGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
  const int count = itemCount();
  if (count == 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return model()->index(0, 0, rootIndex());
  const int row = current.row();
  const int columns = columnCount();
  const qreal rowPitch = layout_.itemSize().height() + BinFlowLayout::minimumLineSpacing;
  const int page = columns * std::max(1, static_cast<int>(viewport()->height() / rowPitch));
  int target = row;
  switch (cursorAction) {
    case MoveLeft:
    case MovePrevious:
      target = row - 1;
      break;
    case MoveRight:
    case MoveNext:
      target = row + 1;
      break;
    case MoveUp:
      target = row - columns;
      break;
    case MoveDown:
      target = row + columns;
      break;
    case MovePageUp:
      target = std::max(0, row - page);
      break;
    case MovePageDown:
      target = std::min(count - 1, row + page);
      break;
    case MoveHome:
      target = 0;
      break;
    case MoveEnd:
      target = count - 1;
      break;
  }
  if (target < 0 || target >= count) target = row;
  return model()->index(target, 0, rootIndex());
}

int BinGrid::horizontalOffset() const { return 0; }

int BinGrid::verticalOffset() const { return verticalScrollBar()->value(); }

bool BinGrid::isIndexHidden(const QModelIndex&) const { return false; }

void BinGrid::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  // The item view hands over the anchor's point as the first corner and the pointer's (or the new
  // current item's) as the second, unnormalised: the run between their items, in reading order.
  const int anchor = nearestRow(contentPoint(rect.topLeft()));
  const int target = nearestRow(contentPoint(rect.bottomRight()));
  if (anchor < 0 || target < 0) return;
  const QModelIndex first = model()->index(std::min(anchor, target), 0, rootIndex());
  const QModelIndex last = model()->index(std::max(anchor, target), 0, rootIndex());
  selectionModel()->select(QItemSelection(first, last), command);
}

int BinGrid::nearestRow(QPointF content) const {
  int nearest = -1;
  qreal best = 0;
  for (int row = 0; row < itemCount(); ++row) {
    const QRectF frame = itemFrame(row);
    const qreal dx = std::max({frame.left() - content.x(), 0.0, content.x() - frame.right()});
    const qreal dy = std::max({frame.top() - content.y(), 0.0, content.y() - frame.bottom()});
    const qreal distance = dx * dx + dy * dy;
    if (nearest < 0 || distance < best) {
      nearest = row;
      best = distance;
    }
  }
  return nearest;
}

QRegion BinGrid::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  for (const QItemSelectionRange& range : selection) {
    for (int row = range.top(); row <= range.bottom(); ++row) {
      region += visualRect(model()->index(row, 0, rootIndex()));
    }
  }
  return region;
}

void BinGrid::updateGeometries() {
  const int height = viewport()->height();
  const int content = static_cast<int>(std::ceil(layout_.contentHeight(itemCount(), viewport()->width())));
  verticalScrollBar()->setRange(0, std::max(0, content - height));
  verticalScrollBar()->setPageStep(height);
  verticalScrollBar()->setSingleStep(static_cast<int>(BinFlowLayout::defaultItemSide / 4));
  horizontalScrollBar()->setRange(0, 0);
  QAbstractItemView::updateGeometries();
}

void BinGrid::startDrag(Qt::DropActions) {
  QModelIndexList dragged;
  QRectF bounds;
  for (const QModelIndex& index : selectedIndexes()) {
    if (!model()->flags(index).testFlag(Qt::ItemIsDragEnabled)) continue;
    dragged << index;
    bounds |= itemFrame(index.row());
  }
  if (dragged.isEmpty()) return;
  std::unique_ptr<QMimeData> carried(model()->mimeData(dragged));
  if (!carried) return;

  // The dragged cells as the grid draws them, where they are relative to one another.
  const qreal density = devicePixelRatioF();
  QPixmap image((bounds.size() * density).toSize());
  image.setDevicePixelRatio(density);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.translate(-bounds.topLeft());
    const BinItem::Look look = BinItem::lookFor(palette());
    for (const QModelIndex& index : dragged) {
      BinItem::paint(painter, itemFrame(index.row()), model()->data(index, Qt::DecorationRole).value<QImage>(),
                     true, false, look);
    }
  }
  if (!x11::blendsTranslucency()) {
    QPixmap opaque = QPixmap::fromImage(opaqueWhereDrawn(image.toImage(), palette().color(QPalette::Window)));
    opaque.setDevicePixelRatio(density);
    image = opaque;
  }
  const QPointF pointer = contentPoint(viewport()->mapFromGlobal(QCursor::pos()));
  dragStarter_(*this, BinDrag{std::move(carried), image, (pointer - bounds.topLeft()).toPoint()});
}

QImage BinGrid::opaqueWhereDrawn(const QImage& image, const QColor& background) {
  QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRgb below = background.rgb();
  for (int y = 0; y < result.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
    for (int x = 0; x < result.width(); ++x) {
      const int alpha = qAlpha(line[x]);
      if (alpha == 0 || alpha == 255) continue;
      // Premultiplied: the pixel over the background is its colour plus what it lets through.
      const auto over = [alpha](int top, int bottom) { return top + (bottom * (255 - alpha) + 127) / 255; };
      line[x] = qRgb(over(qRed(line[x]), qRed(below)), over(qGreen(line[x]), qGreen(below)),
                     over(qBlue(line[x]), qBlue(below)));
    }
  }
  return result;
}

bool BinGrid::handlesKey(const QKeyEvent& event) const {
  return tracking_ == Tracking::marquee || event.key() == Qt::Key_Escape || isSelectAll(event);
}

bool BinGrid::event(QEvent* event) {
  // Claimed before any shortcut of the window or the application can take them.
  if (event->type() == QEvent::ShortcutOverride && handlesKey(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QAbstractItemView::event(event);
}

void BinGrid::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const BinItem::Look look = BinItem::lookFor(palette());
  const QColor tint = look.tint;
  const QRectF dirty = event->rect();
  const qreal offset = verticalOffset();
  const QModelIndex current = hasFocus() ? currentIndex() : QModelIndex();
  for (int row = 0; row < itemCount(); ++row) {
    const QRectF cell = itemFrame(row).translated(0, -offset);
    if (!touches(BinItem::paintedRect(cell), dirty)) continue;
    const QModelIndex index = model()->index(row, 0, rootIndex());
    BinItem::paint(painter, cell, model()->data(index, Qt::DecorationRole).value<QImage>(),
                   selectionModel()->isSelected(index), index == current, look);
  }
  if (!marquee_) return;
  const QRectF band = marquee_->translated(0, -offset);
  QColor fill = tint;
  fill.setAlphaF(static_cast<float>(marqueeFillAlpha));
  painter.fillRect(band, fill);
  QColor stroke = tint;
  stroke.setAlphaF(static_cast<float>(marqueeStrokeAlpha));
  painter.setPen(QPen(stroke, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(band.adjusted(0.5, 0.5, -0.5, -0.5));
}

void BinGrid::mousePressEvent(QMouseEvent* event) {
  if (tracking_ == Tracking::marquee) {
    event->accept();
    return;
  }
  const QPoint point = event->position().toPoint();
  const QModelIndex pressed = indexAt(point);
  if (pressed.isValid() && event->button() == Qt::RightButton) {
    // The context menu acts on the selection: a thumbnail outside it becomes the selection first.
    event->accept();
    setFocus(Qt::MouseFocusReason);
    if (!selectionModel()->isSelected(pressed)) {
      selectionModel()->select(pressed, QItemSelectionModel::ClearAndSelect);
    }
    selectionModel()->setCurrentIndex(pressed, QItemSelectionModel::NoUpdate);
    return;
  }
  if (pressed.isValid()) {
    QAbstractItemView::mousePressEvent(event);
    return;
  }
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  marqueeBase_ = event->modifiers().testFlag(Qt::ControlModifier) ? selectionModel()->selection()
                                                                    : QItemSelection();
  selectionModel()->select(marqueeBase_, QItemSelectionModel::ClearAndSelect);
  marqueeStart_ = contentPoint(point);
  tracking_ = Tracking::marquee;
}

void BinGrid::mouseMoveEvent(QMouseEvent* event) {
  if (tracking_ == Tracking::idle) {
    QAbstractItemView::mouseMoveEvent(event);
    return;
  }
  event->accept();
  if (tracking_ == Tracking::marquee && event->buttons().testFlag(Qt::LeftButton)) {
    const QPoint point = event->position().toPoint();
    autoscroll(point);
    trackMarquee(point);
  }
}

void BinGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (tracking_ == Tracking::idle) {
    QAbstractItemView::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  // No movement threshold: the release of a plain click is a band of zero size at the press.
  if (tracking_ == Tracking::marquee) trackMarquee(event->position().toPoint());
  endMarquee(Tracking::idle);
}

void BinGrid::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (event->key() == Qt::Key_Escape) {
    if (tracking_ == Tracking::marquee) {
      endMarquee(Tracking::cancelled);
    } else if (!selectionModel()->hasSelection()) {
      // Nothing left to deselect: Escape leaves the window, as it leaves a dialog.
      window()->close();
    }
    selectionModel()->clearSelection();
    return;
  }
  if (tracking_ == Tracking::marquee) return;
  if (isSelectAll(*event)) {
    selectAll();
    return;
  }
  QAbstractItemView::keyPressEvent(event);
}

void BinGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Not the item view's own: it would announce the grid itself, since it numbers the children of
  // its own views only. The focus marker moves from one cell to the other.
  if (previous.isValid()) updateCell(previous);
  if (!current.isValid()) return;
  updateCell(current);
  if (hasAutoScroll() && isVisible()) scrollTo(current);
  announceLater();
}

void BinGrid::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QAbstractItemView::selectionChanged(selected, deselected);
  announceLater();
}

void BinGrid::focusInEvent(QFocusEvent* event) {
  QAbstractItemView::focusInEvent(event);
  // Later than the focus event of the grid itself, which the widget sends once this handler
  // returns: the current cell is what a screen reader reads last.
  announceLater();
}

void BinGrid::focusOutEvent(QFocusEvent* event) {
  QAbstractItemView::focusOutEvent(event);
  viewport()->update();  // the focus marker goes
  // The next focus in announces the current cell again.
  announcedFocus_.clear();
}

void BinGrid::updateCell(const QModelIndex& index) {
  viewport()->update(BinItem::paintedRect(visualRect(index)).toAlignedRect());
}

void BinGrid::announceLater() {
  if (announcing_) return;
  announcing_ = true;
  QMetaObject::invokeMethod(this, &BinGrid::announce, Qt::QueuedConnection);
}

void BinGrid::announce() {
  announcing_ = false;
  QVariant focus;
  QVariantList selection;
  std::vector<int> changedRows;
  for (int row = 0; row < itemCount(); ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    const QVariant identity = index.data(identityRole);
    if (hasFocus() && index == currentIndex()) focus = identity;
    const bool selected = selectionModel()->isSelected(index);
    if (selected) selection.push_back(identity);
    if (selected != announcedSelection_.contains(identity)) changedRows.push_back(row);
  }
  const int focusRow = focus.isValid() && focus != announcedFocus_ ? currentIndex().row() : -1;
  announcedFocus_ = focus;
  announcedSelection_ = selection;
  // The focus first: the selected state that follows is then the state of the cell a screen reader
  // reads (Qt's AT-SPI bridge passes a cell's Selection event on as its "selected" state; it drops
  // the events that would name the grid's selection or its active cell as a whole).
  if (focusRow >= 0) notifyAccessibility(QAccessible::Focus, focusRow);
  for (const int row : changedRows) notifyAccessibility(QAccessible::Selection, row);
}

void BinGrid::notifyAccessibility(QAccessible::Event type, int row) {
  if (!QAccessible::isActive()) return;
  QAccessibleEvent event(this, type);
  event.setChild(row);
  QAccessible::updateAccessibility(&event);
}

void BinGrid::contextMenuEvent(QContextMenuEvent* event) {
  if (tracking_ != Tracking::idle || !selectionModel()->hasSelection()) {
    event->ignore();
    return;
  }
  event->accept();
  QPoint at = event->globalPos();
  if (event->reason() != QContextMenuEvent::Mouse) {
    // From the keyboard: at the current item when it is selected, else at the first selected one.
    QModelIndex anchor = currentIndex();
    if (!selectionModel()->isSelected(anchor)) anchor = selectionModel()->selectedIndexes().value(0);
    at = viewport()->mapToGlobal(visualRect(anchor).center());
  }
  QMenu menu(this);
  menu.addActions(actions());
  menu.exec(at);
}

void BinGrid::hideEvent(QHideEvent* event) {
  // The panel closed under the press: no release will come.
  if (tracking_ != Tracking::idle) endMarquee(Tracking::idle);
  QAbstractItemView::hideEvent(event);
}

void BinGrid::trackMarquee(QPoint viewportPoint) {
  const QPointF point = contentPoint(viewportPoint);
  marquee_ = QRectF(std::min(marqueeStart_.x(), point.x()), std::min(marqueeStart_.y(), point.y()),
                    std::abs(marqueeStart_.x() - point.x()), std::abs(marqueeStart_.y() - point.y()));
  selectMarquee(*marquee_, marqueeBase_);
  viewport()->update();
}

void BinGrid::endMarquee(Tracking next) {
  tracking_ = next;
  marquee_.reset();
  marqueeBase_.clear();
  viewport()->update();
}

void BinGrid::autoscroll(QPoint viewportPoint) {
  // As far past the edge as the pointer is, so the point under it comes into view.
  const int height = viewport()->height();
  int delta = 0;
  if (viewportPoint.y() < 0) {
    delta = viewportPoint.y();
  } else if (viewportPoint.y() >= height) {
    delta = viewportPoint.y() - height + 1;
  }
  if (delta != 0) verticalScrollBar()->setValue(verticalScrollBar()->value() + delta);
}

}  // namespace pelago
