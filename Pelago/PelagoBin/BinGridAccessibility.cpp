// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoBin/BinGridAccessibility.h"

#include "PelagoBin/BinGrid.h"
#include "PelagoBin/BinPanel.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QSlider>
#include <QWidget>
#include <QWindow>

#include <utility>
#include <vector>

namespace pelago {

namespace {

// The row of the grid's item whose identityRole is `identity`; -1 when the grid shows none.
int rowOf(const BinGrid& grid, const QVariant& identity) {
  const QAbstractItemModel* model = grid.model();
  if (model == nullptr) return -1;
  // A search: the Bin holds a dozen items, and the model is reset on every capture.
  for (int row = 0; row < model->rowCount(grid.rootIndex()); ++row) {
    // The first match wins, so the lookup relies on identities being unique: two rows with equal
    // values would both resolve to the upper one.
    if (model->index(row, 0, grid.rootIndex()).data(BinGrid::identityRole) == identity) return row;
  }
  return -1;
}

// Keeps the item's identity and never its row. Every answer looks the row up again, so after a
// model reset the same object follows its item to the new row, or turns invalid when no row
// carries that identity.
class BinCellAccessible : public QAccessibleInterface {
 public:
  BinCellAccessible(BinGrid* grid, QVariant identity) : grid_(grid), identity_(std::move(identity)) {}

  const QVariant& identity() const { return identity_; }

  bool isValid() const override { return grid_ && rowOf(*grid_, identity_) >= 0; }
  // A cell has no QObject behind it, so Qt cannot find it through one; BinGridAccessible registers
  // it by hand and reaches it by its id.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text kind) const override {
    // This check has to come first: index() dereferences the grid without testing it, and a screen
    // reader may keep a cell after its item or the grid has gone.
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
    // visualRect() answers in viewport coordinates, so only the corner is mapped to the screen;
    // the size carries over unchanged.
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
    // The current item outlives the grid's loss of the keyboard, so being current is not enough to
    // report focus.
    state.focused = grid_->hasFocus() && grid_->currentIndex() == index();
    state.active = state.focused;
    // A cell scrolled wholly out of the viewport stays valid and keeps its place among the
    // children; only these two flags tell that it cannot be seen.
    state.invisible = !grid_->viewport()->rect().intersects(grid_->visualRect(index()));
    state.offscreen = state.invisible;
    return state;
  }

 private:
  // Call only after isValid() has returned true.
  QModelIndex index() const { return grid_->model()->index(rowOf(*grid_, identity_), 0, grid_->rootIndex()); }

  QPointer<BinGrid> grid_;
  QVariant identity_;
};

// Makes cells on demand and owns them through their ids. The interfaces themselves live in
// QAccessible's registry, which does not know that they belong to this list, so the destructor
// must delete each one.
class BinGridAccessible : public QAccessibleWidget {
 public:
  explicit BinGridAccessible(BinGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}
  ~BinGridAccessible() override {
    for (const QAccessible::Id id : cells_) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return grid().model() ? grid().model()->rowCount(grid().rootIndex()) : 0; }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    const QVariant identity = grid().model()->index(index, 0, grid().rootIndex()).data(BinGrid::identityRole);
    // Matching by identity hands back the object given out before. If a capture pushes an item
    // from row 0 to row 1, child(1) now returns the interface that child(0) returned earlier.
    for (const QAccessible::Id id : cells_) {
      if (cell(id).identity() == identity) return QAccessible::accessibleInterface(id);
    }
    // One interface per item, made when first asked for; those of items that left go then, so there
    // are never many more than the Bin holds.
    std::erase_if(cells_, [](QAccessible::Id id) {
      // Validity is read before the deletion, since cell() needs the id still registered. The id
      // leaves the vector in the same pass, so no later loop meets a deleted interface.
      if (cell(id).isValid()) return false;
      QAccessible::deleteAccessibleInterface(id);
      return true;
    });
    cells_.push_back(QAccessible::registerAccessibleInterface(new BinCellAccessible(&grid(), identity)));
    return QAccessible::accessibleInterface(cells_.back());
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (const QAccessible::Id id : cells_) {
      // Compares pointers only, so a foreign interface is never cast. A known cell whose item has
      // left also gives -1, by way of rowOf().
      if (QAccessible::accessibleInterface(id) == child) return rowOf(grid(), cell(id).identity());
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // Screen readers ask in screen coordinates, while indexAt() expects the viewport's.
    const QModelIndex index = grid().indexAt(grid().viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
  }

 private:
  BinGrid& grid() const { return *static_cast<BinGrid*>(widget()); }
  static BinCellAccessible& cell(QAccessible::Id id) {
    // The cast holds because child() alone fills cells_, and only with BinCellAccessible objects.
    return *static_cast<BinCellAccessible*>(QAccessible::accessibleInterface(id));
  }

  // Mutable because child(), const in Qt's interface, fills and prunes it.
  mutable std::vector<QAccessible::Id> cells_;
};

// The slider counts hundredths of a point; a listener hears the side in points.
class ThumbnailSizeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit ThumbnailSizeAccessible(QSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The result travels as a void pointer, so the cast to the second base must happen here, where
    // the compiler can still adjust the address.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return QString::number(points(slider().value()));
    return QAccessibleWidget::text(kind);
  }
  QVariant currentValue() const override { return points(slider().value()); }
  void setCurrentValue(const QVariant& value) override {
    // Rounds to the nearest step, so 128.456 points becomes 12846; QSlider then holds the value
    // within its own range.
    slider().setValue(qRound(value.toDouble() * BinPanel::sliderStepsPerPoint));
  }
  QVariant maximumValue() const override { return points(slider().maximum()); }
  QVariant minimumValue() const override { return points(slider().minimum()); }
  QVariant minimumStepSize() const override { return points(slider().singleStep()); }

 private:
  // The division is done in double to keep the fraction: 12850 steps give 128.5 points.
  static double points(int steps) { return static_cast<double>(steps) / BinPanel::sliderStepsPerPoint; }
  QSlider& slider() const { return *static_cast<QSlider*>(widget()); }
};

// A null result lets Qt go on looking, with other factories or the base class's name. A returned
// interface belongs to QAccessible from then on.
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
  // The static's initializer runs on the first call only, so further calls do not add the factory
  // again.
  static const bool installed = [] {
    QAccessible::installFactory(binFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace pelago
