// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoPanel/MetricsViewAccessibility.h"

#include "PelagoPanel/PelagoMenuMetricsView.h"
#include "PelagoPanel/ScreenshotThumbnailView.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWidgetAction>
#include <QWindow>

#include <vector>

namespace pelago {

namespace {

// Gives assistive technology a tree for the metrics view inside a menu: the hosting action is a
// group, and the thumbnails are its buttons. metricsFactory() makes both kinds of interface when
// Qt asks for one by class name. Parent and child links must agree in both directions, so the
// thumbnails find the group through hostingAction() and the group finds them through this list.
// Its order, the preview first and then the recent views, sets the child indexes.
std::vector<ScreenshotThumbnailView*> thumbnailsOf(const PelagoMenuMetricsView& view) {
  std::vector<ScreenshotThumbnailView*> views{&view.preview()};
  views.insert(views.end(), view.recentViews().begin(), view.recentViews().end());
  return views;
}

// The menu item that shows `view`, when a menu shows it.
QWidgetAction* hostingAction(const PelagoMenuMetricsView& view) {
  if (view.parentWidget() == nullptr) return nullptr;
  for (QAction* action : view.parentWidget()->actions()) {
    auto* host = qobject_cast<QWidgetAction*>(action);
    if (host != nullptr && host->defaultWidget() == &view) return host;
  }
  return nullptr;
}

// A thumbnail as a button. Its availability and its action are read from the view's file at each
// call, so they follow whatever the view shows at that moment.
class ThumbnailAccessible : public QAccessibleWidget {
 public:
  explicit ThumbnailAccessible(ScreenshotThumbnailView* view) : QAccessibleWidget(view, QAccessible::Button) {}

  QAccessibleInterface* parent() const override {
    // Skips the metrics view and names the menu item as the parent, because that item lists the
    // thumbnails as its children. Without a hosting menu, the ordinary widget parent applies.
    if (auto* metrics = qobject_cast<PelagoMenuMetricsView*>(view().parentWidget())) {
      if (QWidgetAction* host = hostingAction(*metrics)) return QAccessible::queryAccessibleInterface(host);
    }
    return QAccessibleWidget::parent();
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (!view().fileURL()) state.disabled = true;
    return state;
  }
  QStringList actionNames() const override {
    return view().fileURL() ? QStringList{pressAction()} : QStringList();
  }
  void doAction(const QString& action) override {
    // Checks the file again, since the view may have lost it after a client read the action names.
    if (action == pressAction() && view().fileURL() && view().onCopy) {
      // A copy of the path, so that the callback's argument stays valid even if the callback leads
      // to the view getting another file.
      const std::filesystem::path file = *view().fileURL();
      view().onCopy(file);
    }
  }

 private:
  ScreenshotThumbnailView& view() const { return *static_cast<ScreenshotThumbnailView*>(widget()); }
};

// The menu item as a group. It keeps only the action and looks the view up at each call, so every
// answer has to cope with a view that is gone.
class MetricsItemAccessible : public QAccessibleInterface {
 public:
  explicit MetricsItemAccessible(QWidgetAction* action) : action_(action) {}

  bool isValid() const override { return view() != nullptr; }
  QObject* object() const override { return action_.data(); }
  QWindow* window() const override { return view() != nullptr ? view()->window()->windowHandle() : nullptr; }
  // The parent is the menu, the widget that holds the view, and not the action's QObject parent.
  QAccessibleInterface* parent() const override {
    return view() != nullptr ? QAccessible::queryAccessibleInterface(view()->parentWidget()) : nullptr;
  }
  int childCount() const override { return view() != nullptr ? static_cast<int>(thumbnailsOf(*view()).size()) : 0; }
  QAccessibleInterface* child(int index) const override {
    // Index 0 is the preview and index 1 the first recent view; anything outside the range gives
    // null.
    if (view() == nullptr || index < 0 || index >= childCount()) return nullptr;
    return QAccessible::queryAccessibleInterface(thumbnailsOf(*view())[static_cast<std::size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (view() == nullptr || child == nullptr) return -1;
    const auto views = thumbnailsOf(*view());
    for (std::size_t i = 0; i < views.size(); ++i) {
      // Compares the underlying objects, which identify a thumbnail whichever interface instance
      // the caller holds.
      if (views[i] == child->object()) return static_cast<int>(i);
    }
    return -1;
  }
  // Takes global screen coordinates, as rect() returns them. A point in a gap between thumbnails
  // belongs to no child and gives null.
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i) {
      QAccessibleInterface* thumbnail = child(i);
      if (thumbnail != nullptr && thumbnail->rect().contains(x, y)) return thumbnail;
    }
    return nullptr;
  }
  QString text(QAccessible::Text kind) const override {
    return kind == QAccessible::Name && view() != nullptr ? view()->accessibleName() : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (view() == nullptr) return {};
    return {view()->mapToGlobal(QPoint(0, 0)), view()->size()};
  }
  QAccessible::Role role() const override { return QAccessible::Grouping; }
  QAccessible::State state() const override {
    QAccessible::State state;
    // Without its view the item is invalid, and isValid() says the same; a view that merely isn't
    // showing, as in a closed menu, is only invisible.
    if (view() == nullptr) {
      state.invalid = true;
    } else if (!view()->isVisible()) {
      state.invisible = true;
    }
    return state;
  }

 private:
  PelagoMenuMetricsView* view() const {
    return action_ ? qobject_cast<PelagoMenuMetricsView*>(action_->defaultWidget()) : nullptr;
  }

  // Becomes null when the action is destroyed, which makes view() null and the interface invalid
  // instead of leaving a dangling pointer.
  QPointer<QWidgetAction> action_;
};

QAccessibleInterface* metricsFactory(const QString& className, QObject* object) {
  // Asked with the most derived class name first, after Qt's own factory.
  if (className == QLatin1String(ScreenshotThumbnailView::staticMetaObject.className())) {
    auto* view = qobject_cast<ScreenshotThumbnailView*>(object);
    return view != nullptr ? new ThumbnailAccessible(view) : nullptr;
  }
  if (className == QLatin1String(QWidgetAction::staticMetaObject.className())) {
    // Qt's own factory makes nothing for an action: its menu asks here, and makes a plain menu item
    // where nothing comes.
    auto* action = qobject_cast<QWidgetAction*>(object);
    // Only an action that hosts a metrics view gets the group; for other widget actions null is
    // returned, and Qt's menu treats them as usual.
    if (action != nullptr && qobject_cast<PelagoMenuMetricsView*>(action->defaultWidget()) != nullptr) {
      return new MetricsItemAccessible(action);
    }
  }
  return nullptr;
}

}  // namespace

void installMetricsViewAccessibility() {
  // The initialiser of the static runs on the first call only, so each further metrics view can
  // call this from its constructor without installing the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(metricsFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace pelago
