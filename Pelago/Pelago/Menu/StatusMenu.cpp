// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/Menu/StatusMenu.h"

#include "Pelago/Menu/MenuAnchor.h"
#include "Pelago/Menu/MenuPlacement.h"
#include "Pelago/Menu/MenuToolTip.h"
#include "PelagoPanel/Contrast.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QScreen>
#include <QStyle>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace pelago {

namespace {

// An explicit tooltip: QAction's own answer without one is its text.
QString ownToolTip(const QAction& action) {
  const QString toolTip = action.toolTip();
  return toolTip == QAction(action.text()).toolTip() ? QString() : toolTip;
}

}  // namespace

StatusMenu::StatusMenu(QWidget* parent)
    : QMenu(parent), anchor_(new MenuAnchor(this)), toolTip_(new MenuToolTip(*this)) {
  updatePalette();
  connect(this, &QMenu::hovered, toolTip_, &QWidget::hide);
}

StatusMenu::~StatusMenu() { qApp->removeEventFilter(this); }

QPalette StatusMenu::withReadableText(QPalette palette) {
  // Styles paint a menu on the window colour or on the base colour (Fusion lightens it a little).
  const QColor window = palette.color(QPalette::Active, QPalette::Window);
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  const QColor text = palette.color(QPalette::Active, QPalette::Text);
  // The faintest colour on the way to the text colour that still reads on each of them.
  const auto readable = [&](const QColor& color) {
    // A translucent colour (Qt's own placeholder colour is the text colour at half strength) as it
    // shows on the menu.
    return nearestWithContrast(opaqueOver(color, window), text, {window, base, base.lighter(108)},
                               readableTextContrast);
  };
  // Disabled text (the report lines).
  const QColor dimmed = readable(palette.color(QPalette::Disabled, QPalette::Text));
  for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, dimmed);
  }
  // Secondary text (the metrics view's caption).
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::PlaceholderText, readable(palette.color(group, QPalette::PlaceholderText)));
  }
  // The item under the pointer or the keyboard: its text and shortcut on the highlight. The
  // highlight moves away from that text, keeping its hue: white on Fusion's own blue is 3.7:1.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    const QColor highlighted = palette.color(group, QPalette::HighlightedText);
    const QColor away = contrastRatio(highlighted, Qt::black) > contrastRatio(highlighted, Qt::white)
                            ? QColor(Qt::black)
                            : QColor(Qt::white);
    palette.setColor(group, QPalette::Highlight,
                     nearestWithContrast(palette.color(group, QPalette::Highlight), away, {highlighted},
                                         readableTextContrast));
  }
  // Some styles etch disabled text with the light colour, drawn a pixel off: a ghost beside every
  // letter, faint on a light menu and glaring on a dark one. Transparent, it draws nothing.
  palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
  return palette;
}

void StatusMenu::updatePalette() {
  if (updatingPalette_) return;
  updatingPalette_ = true;
  // Resolved afresh from the application's palette, so a change of theme is followed.
  setPalette(withReadableText(QApplication::palette(this)));
  updatingPalette_ = false;
}

void StatusMenu::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) updatePalette();
  QMenu::changeEvent(event);
}

bool StatusMenu::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    if (const QAction* action = actionAt(help->pos())) {
      const QRect item = actionGeometry(const_cast<QAction*>(action));
      toolTip_->showFor(ownToolTip(*action), QRect(mapToGlobal(item.topLeft()), item.size()));
    } else {
      toolTip_->hide();
    }
    return true;
  }
  return QMenu::event(event);
}

bool StatusMenu::eventFilter(QObject* watched, QEvent* event) {
  // The views inside the menu: their tooltips go beside the menu as the items' do.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget == this || widget->window() != this) return QMenu::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ToolTip:
      toolTip_->showFor(widget->toolTip(), QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
      return true;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
      toolTip_->hide();
      return false;
    default:
      return false;
  }
}

int StatusMenu::itemTextLeft() {
  QAction* sample = nullptr;
  for (QAction* action : actions()) {
    if (action->isVisible() && !action->isSeparator() && !action->text().isEmpty() &&
        qobject_cast<QWidgetAction*>(action) == nullptr) {
      sample = action;
      break;
    }
  }
  if (sample == nullptr) return -1;
  // Where the style draws an item's text: the first column in which the item drawn with its text
  // differs from the item drawn without it. Any style, any density.
  const QRect item = actionGeometry(sample);
  QStyleOptionMenuItem withText;
  initStyleOption(&withText, sample);
  withText.rect = QRect(QPoint(0, 0), item.size());
  withText.state &= ~QStyle::State_Selected;
  withText.text = sample->text();
  QStyleOptionMenuItem withoutText = withText;
  withoutText.text.clear();
  const qreal density = devicePixelRatioF();
  const auto drawn = [&](const QStyleOptionMenuItem& option) {
    QImage image((QSizeF(item.size()) * density).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(density);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    style()->drawControl(QStyle::CE_MenuItem, &option, &painter, this);
    return image;
  };
  const QImage text = drawn(withText);
  const QImage empty = drawn(withoutText);
  for (int x = 0; x < text.width(); ++x) {
    for (int y = 0; y < text.height(); ++y) {
      if (text.pixel(x, y) != empty.pixel(x, y)) return item.x() + static_cast<int>(x / density);
    }
  }
  return -1;
}

void StatusMenu::alignViews() {
  const int textLeft = itemTextLeft();
  if (textLeft < 0) return;
  for (QAction* action : actions()) {
    auto* host = qobject_cast<QWidgetAction*>(action);
    auto* metrics = host != nullptr ? qobject_cast<PelagoMenuMetricsView*>(host->defaultWidget()) : nullptr;
    if (metrics != nullptr) metrics->setContentLeft(textLeft - actionGeometry(host).x());
  }
}

void StatusMenu::showEvent(QShowEvent* event) {
  alignViews();
  qApp->installEventFilter(this);
  QMenu::showEvent(event);
}

void StatusMenu::hideEvent(QHideEvent* event) {
  qApp->removeEventFilter(this);
  toolTip_->hide();
  QMenu::hideEvent(event);
}

bool StatusMenu::isPassedOver(const QAction* action) const {
  const auto* view = qobject_cast<const QWidgetAction*>(action);
  return view != nullptr && view->defaultWidget() != nullptr && view->defaultWidget()->focusPolicy() == Qt::NoFocus;
}

void StatusMenu::iconActivated(const QRect& anchor, const QString& host) {
  if (isVisible()) {
    iconClickedAgain();
    return;
  }
  // A second click while the place is being found belongs to the same opening.
  if (anchor_->finding()) return;
  anchor_->find(anchor, host, [this](const MenuAnchor::Place& place) { popUpAt(place.anchor, place.usable); });
}

void StatusMenu::iconClickedAgain() {
  if (opened_.isValid() && opened_.elapsed() < QApplication::doubleClickInterval()) return;
  hide();
}

void StatusMenu::popUpAt(const QRect& anchor, const QRect& usable) {
  iconGeometry_ = anchor;
  usable_ = usable;
  opened_.start();
  if (!anchor.isValid()) {
    popup(QCursor::pos());
    return;
  }
  QRect area = usable;
  if (!area.isValid()) {
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
      popup(anchor.bottomLeft());
      return;
    }
    area = screen->availableGeometry();
  }
  popup(MenuPlacement::position(anchor, sizeHint(), area));
}

void StatusMenu::keyPressEvent(QKeyEvent* event) {
  toolTip_->hide();
  const QKeySequence pressed(event->keyCombination());
  for (QAction* action : actions()) {
    if (!action->isEnabled() || !action->isVisible() || action->shortcut().isEmpty()) continue;
    if (action->shortcut().matches(pressed) != QKeySequence::ExactMatch) continue;
    // As a click does: the menu closes first, then the action runs.
    hide();
    action->trigger();
    return;
  }
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && isPassedOver(activeAction())) {
    // The pointer rests on the metrics view: there is nothing to choose.
    event->accept();
    return;
  }
  if (key == Qt::Key_Up || key == Qt::Key_Down) {
    // Straight to the next item that can be chosen: a stop on the view on the way would tell screen
    // readers it has the focus.
    if (QAction* next = nextChoosable(key == Qt::Key_Down ? 1 : -1)) {
      setActiveAction(next);
      event->accept();
      return;
    }
  }
  QMenu::keyPressEvent(event);
}

QAction* StatusMenu::nextChoosable(int step) const {
  // The menu's own rules for the arrow keys, with the views it passes over left out.
  const QList<QAction*> items = actions();
  const auto count = items.size();
  const auto current = items.indexOf(activeAction());
  const bool wraps = style()->styleHint(QStyle::SH_Menu_SelectionWrap, nullptr, this);
  const bool disabledActive = style()->styleHint(QStyle::SH_Menu_AllowActiveAndDisabled, nullptr, this);
  auto at = current;
  for (qsizetype tried = 0; tried < count; ++tried) {
    at += step;
    if (at < 0 || at >= count) {
      if (current >= 0 && !wraps) return nullptr;
      at = at < 0 ? count - 1 : 0;
    }
    QAction* item = items[at];
    if (item->isSeparator() || !item->isVisible() || isPassedOver(item)) continue;
    if (item->isEnabled() || disabledActive) return item;
  }
  return nullptr;
}

void StatusMenu::mousePressEvent(QMouseEvent* event) {
  if (onIcon(*event)) {
    // Closing here is the icon's click, not a click outside: Qt hands the press of such a click on to
    // the window under it, which would be the icon, opening the menu again.
    setAttribute(Qt::WA_NoMouseReplay);
    iconClickedAgain();
    return;
  }
  QMenu::mousePressEvent(event);
}

// A release outside the menu closes it once the pointer has been over it: not the release of a press
// on the icon.
void StatusMenu::mouseReleaseEvent(QMouseEvent* event) {
  if (onIcon(*event)) return;
  QMenu::mouseReleaseEvent(event);
}

bool StatusMenu::onIcon(const QMouseEvent& event) const {
  return iconGeometry_.isValid() && !rect().contains(event.position().toPoint()) &&
         iconGeometry_.contains(event.globalPosition().toPoint());
}

}  // namespace pelago
