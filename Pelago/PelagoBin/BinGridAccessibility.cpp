// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoBin/BinGridAccessibility.h"

#include "PelagoBin/BinGrid.h"
#include "PelagoBin/BinPanel.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QSlider>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace pelago {

namespace {

class BinCellAccessible : public QAccessibleInterface {
 public:
  BinCellAccessible(BinGrid* grid, int row) : grid_(grid), row_(row) {}

  bool isValid() const override { return grid_ && grid_->model() && row_ < grid_->model()->rowCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text kind) const override {
    if (!isValid()) return {};
    switch (kind) {
      case QAccessible::Name:
        return index().data(Qt::AccessibleTextRole).toString();
      case QAccessible::Description:
        return index().data(Qt::AccessibleDescriptionRole).toString();
      default:
        return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect cell = grid_->visualRect(index());
    return {grid_->viewport()->mapToGlobal(cell.topLeft()), cell.size()};
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    state.selectable = true;
    state.multiSelectable = true;
    state.extSelectable = true;
    state.selected = grid_->selectionModel()->isSelected(index());
    state.focusable = true;
    state.focused = grid_->hasFocus() && grid_->currentIndex() == index();
    state.active = state.focused;
    state.invisible = !grid_->viewport()->rect().intersects(grid_->visualRect(index()));
    state.offscreen = state.invisible;
    return state;
  }

 private:
  QModelIndex index() const { return grid_->model()->index(row_, 0, grid_->rootIndex()); }

  QPointer<BinGrid> grid_;
  int row_;
};

class BinGridAccessible : public QAccessibleWidget {
 public:
  explicit BinGridAccessible(BinGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}
  ~BinGridAccessible() override {
    for (const QAccessible::Id id : cells_) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return grid().model() ? grid().model()->rowCount(grid().rootIndex()) : 0; }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // One interface per row, made when first asked for: at most one per place the Bin has.
    while (static_cast<int>(cells_.size()) <= index) {
      cells_.push_back(QAccessible::registerAccessibleInterface(
          new BinCellAccessible(&grid(), static_cast<int>(cells_.size()))));
    }
    return QAccessible::accessibleInterface(cells_[static_cast<std::size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      if (QAccessible::accessibleInterface(cells_[i]) == child) return static_cast<int>(i);
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QModelIndex index = grid().indexAt(grid().viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
  }

 private:
  BinGrid& grid() const { return *static_cast<BinGrid*>(widget()); }

  mutable std::vector<QAccessible::Id> cells_;
};

// The slider counts hundredths of a point; a listener hears the side in points.
class ThumbnailSizeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ThumbnailSizeAccessible(QSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return QString::number(points(slider().value()));
    return QAccessibleWidget::text(kind);
  }
  QVariant currentValue() const override { return points(slider().value()); }
  void setCurrentValue(const QVariant& value) override {
    slider().setValue(qRound(value.toDouble() * BinPanel::sliderStepsPerPoint));
  }
  QVariant maximumValue() const override { return points(slider().maximum()); }
  QVariant minimumValue() const override { return points(slider().minimum()); }
  QVariant minimumStepSize() const override { return points(slider().singleStep()); }

 private:
  static double points(int steps) { return static_cast<double>(steps) / BinPanel::sliderStepsPerPoint; }
  QSlider& slider() const { return *static_cast<QSlider*>(widget()); }
};

QAccessibleInterface* binFactory(const QString& className, QObject* object) {
  // Asked with the most derived class name first: Qt's own factory, asked before this one, knows
  // none of these classes.
  if (className == QLatin1String(BinGrid::staticMetaObject.className())) {
    auto* grid = qobject_cast<BinGrid*>(object);
    return grid != nullptr ? new BinGridAccessible(grid) : nullptr;
  }
  if (className == QLatin1String(BinPanel::staticMetaObject.className())) {
    // A top-level window: screen readers announce it by its title when it is activated.
    auto* panel = qobject_cast<BinPanel*>(object);
    return panel != nullptr ? new QAccessibleWidget(panel, QAccessible::Window) : nullptr;
  }
  if (className == QLatin1String(ThumbnailSizeSlider::staticMetaObject.className())) {
    auto* slider = qobject_cast<ThumbnailSizeSlider*>(object);
    return slider != nullptr ? new ThumbnailSizeAccessible(slider) : nullptr;
  }
  return nullptr;
}

}  // namespace

void installBinGridAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(binFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace pelago
