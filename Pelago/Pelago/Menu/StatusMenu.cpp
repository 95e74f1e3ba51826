#include "Pelago/Menu/StatusMenu.h"

#include "Pelago/Menu/MenuAnchor.h"
#include "Pelago/Menu/MenuPlacement.h"
#include "Pelago/Menu/MenuToolTip.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace pelago {

namespace {

double luminance(const QColor& color) {
  const auto channel = [](double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

QColor blend(const QColor& top, double weight, const QColor& below) {
  const auto mix = [weight](double a, double b) { return a * weight + b * (1 - weight); };
  return QColor::fromRgbF(static_cast<float>(mix(top.redF(), below.redF())),
                          static_cast<float>(mix(top.greenF(), below.greenF())),
                          static_cast<float>(mix(top.blueF(), below.blueF())));
}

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

double StatusMenu::contrast(const QColor& a, const QColor& b) {
  const double first = luminance(a);
  const double second = luminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QPalette StatusMenu::withReadableDisabledText(QPalette palette) {
  // Styles paint a menu on the window colour or on the base colour (Fusion lightens it a little).
  const QColor backgrounds[] = {palette.color(QPalette::Active, QPalette::Window),
                                palette.color(QPalette::Active, QPalette::Base),
                                palette.color(QPalette::Active, QPalette::Base).lighter(108)};
  const auto readable = [&](const QColor& color) {
    return std::all_of(std::begin(backgrounds), std::end(backgrounds),
                       [&](const QColor& background) { return contrast(color, background) >= readableContrast; });
  };
  const QColor text = palette.color(QPalette::Active, QPalette::Text);
  const QColor background = backgrounds[0];
  QColor dimmed = palette.color(QPalette::Disabled, QPalette::Text);
  if (!readable(dimmed)) {
    // The faintest blend that still reads: the weight of the text colour, found by bisection.
    double low = 0, high = 1;
    for (int step = 0; step < 20; ++step) {
      const double middle = (low + high) / 2;
      (readable(blend(text, middle, background)) ? high : low) = middle;
    }
    dimmed = blend(text, high, background);
  }
  for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, dimmed);
  }
  // Some styles etch disabled text with the light colour; on a light menu that is a faint ghost.
  palette.setColor(QPalette::Disabled, QPalette::Light, background);
  return palette;
}

void StatusMenu::updatePalette() {
  if (updatingPalette_) return;
  updatingPalette_ = true;
  // Resolved afresh from the application's palette, so a change of theme is followed.
  setPalette(withReadableDisabledText(QApplication::palette(this)));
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

void StatusMenu::showEvent(QShowEvent* event) {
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
