// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoBin/BinPanel.h"

#include "PelagoBin/BinFlowLayout.h"
#include "PelagoBin/BinGrid.h"
#include "PelagoBin/X11Desktop.h"
#include "PelagoPanel/ToolTipLabel.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QMoveEvent>
#include <QShowEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>

#include <cstdint>
#include <cstring>
#include <memory>

namespace pelago {

namespace {

// Asked once: the application has one X connection for its whole life.
xcb_atom_t frameExtentsAtom(xcb_connection_t* connection) {
  static const xcb_atom_t atom = x11::atom(connection, "_NET_FRAME_EXTENTS");
  return atom;
}

// A window manager reads _NET_WM_DESKTOP when the window is mapped; 0xFFFFFFFF means every desktop.
// Only on X11: other platforms have no such property, and Qt has no API for it.
void requestAllWorkspaces(QWidget& window) {
  xcb_connection_t* connection = x11::connection();
  if (connection == nullptr) return;
  const xcb_atom_t desktop = x11::atom(connection, "_NET_WM_DESKTOP");
  if (desktop == XCB_ATOM_NONE) return;
  const std::uint32_t allDesktops = 0xFFFFFFFF;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), desktop,
                      XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
  xcb_flush(connection);
}

QLabel* makeLabel(QWidget* parent, const QString& text, int pixelSize, QFont::Weight weight,
                  Qt::Alignment alignment) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  label->setFont(font);
  label->setAlignment(alignment);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, BinPanel::secondaryLabelColor());
  label->setPalette(palette);
  return label;
}

// A scroll bar that lies over its area's edge (a transient one, drawn by Fusion thin until the
// pointer comes near, fading out when the scrolling stops) instead of narrowing the area.
class OverlayScrollBarStyle : public QProxyStyle {
 public:
  OverlayScrollBarStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_ScrollBar_Transient) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    // The whole bar overlaps the area.
    if (metric == PM_ScrollView_ScrollBarOverlap) return pixelMetric(PM_ScrollBarExtent, option, widget);
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

QPalette darkPalette(const QPalette& base) {
  // The selection tint stays the system's; everything else is dark, whatever the desktop's theme.
  QPalette palette = base;
  const QColor window(44, 44, 46);
  const QColor text(235, 235, 240);
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, window);
    palette.setColor(group, QPalette::Base, QColor(30, 30, 32));
    palette.setColor(group, QPalette::AlternateBase, window);
    palette.setColor(group, QPalette::Button, QColor(70, 70, 74));
    palette.setColor(group, QPalette::Light, QColor(110, 110, 116));
    palette.setColor(group, QPalette::Midlight, QColor(90, 90, 96));
    palette.setColor(group, QPalette::Mid, QColor(60, 60, 64));
    palette.setColor(group, QPalette::Dark, QColor(24, 24, 26));
    palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::ButtonText, text);
    palette.setColor(group, QPalette::BrightText, Qt::white);
    palette.setColor(group, QPalette::HighlightedText, Qt::white);
    palette.setColor(group, QPalette::ToolTipBase, window);
    palette.setColor(group, QPalette::ToolTipText, text);
  }
  return palette;
}

}  // namespace

BinPanel::Frames BinPanel::framesFor(QSize size, bool titleInFrame) {
  const int width = size.width();
  const int height = size.height();
  const int emptyHeight = 20;
  const QRect slider(width - 136, height - 28, 120, 20);
  if (titleInFrame) {
    // The title bar names the panel: no band at the top for the count alone. The grid starts at the
    // top, the count goes beside the slider, and the empty-state text sits in the grid's middle.
    const QRect grid(0, 0, width, height - 36);
    return {
        .heading = QRect(),
        .count = {16, slider.top(), slider.left() - 24, slider.height()},
        .grid = grid,
        .thumbnailSize = slider,
        .empty = {24, grid.center().y() - emptyHeight / 2, width - 48, emptyHeight},
    };
  }
  // Both margins of the empty-state text grow in proportion: 174 above and 174 below at the start.
  const int emptyTop = (174 * (height - emptyHeight)) / (startSize.height() - emptyHeight);
  return {
      .heading = QRect(16, 10, 80, 18),
      .count = {width - 64, 10, 48, 18},
      .grid = {0, 36, width, height - 36 - 36},
      .thumbnailSize = slider,
      .empty = {24, emptyTop, width - 48, emptyHeight},
  };
}

QPoint BinPanel::topLeftFor(const QRect& available, const QSize& frameSize, const QRect& icon) {
  const QPoint corner(available.x() + available.width() - frameSize.width() - screenMargin,
                      available.y() + screenMargin);
  if (!icon.isValid() || !QRect(corner, frameSize).intersects(icon)) return corner;
  const QPoint below(corner.x(), icon.y() + icon.height() + screenMargin);
  const QPoint left(icon.x() - screenMargin - frameSize.width(), corner.y());
  const bool belowFits = below.y() + frameSize.height() <= available.y() + available.height();
  const bool leftFits = left.x() >= available.x();
  if (belowFits && (!leftFits || below.y() - corner.y() <= corner.x() - left.x())) return below;
  return leftFits ? left : corner;
}

QColor BinPanel::backgroundColor() { return {30, 30, 32, 232}; }

QColor BinPanel::secondaryLabelColor() { return {235, 235, 245, 204}; }

BinPanel::BinPanel(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setWindowTitle(tr("Bin"));
  setAttribute(Qt::WA_TranslucentBackground);
  setPalette(darkPalette(QGuiApplication::palette()));
  setMinimumSize(minimumContentSize);
  auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
  if (fusion != nullptr) fusion->setParent(this);

  heading_ = makeLabel(this, tr("BIN"), 11, QFont::DemiBold, Qt::AlignLeft | Qt::AlignVCenter);
  count_ = makeLabel(this, QString(), 12, QFont::Medium, Qt::AlignRight | Qt::AlignVCenter);
  setCount(0);

  grid_ = new BinGrid(this);
  grid_->setAccessibleName(tr("Bin images"));
  auto* overlay = new OverlayScrollBarStyle;
  overlay->setParent(this);
  grid_->verticalScrollBar()->setStyle(overlay);

  thumbnailSize_ = new ThumbnailSizeSlider(Qt::Horizontal, this);
  thumbnailSize_->setRange(static_cast<int>(minimumThumbnailSide) * sliderStepsPerPoint,
                           static_cast<int>(maximumThumbnailSide) * sliderStepsPerPoint);
  thumbnailSize_->setValue(static_cast<int>(BinFlowLayout::defaultItemSide) * sliderStepsPerPoint);
  // From the keyboard in steps that show: ten arrow presses from the smallest side to the largest.
  thumbnailSize_->setSingleStep(static_cast<int>(sliderKeyStep) * sliderStepsPerPoint);
  thumbnailSize_->setPageStep(static_cast<int>(sliderPageStep) * sliderStepsPerPoint);
  // Continuous: the value changes (and the cells follow) while the knob moves.
  thumbnailSize_->setTracking(true);
  const QString sizeName = tr("Thumbnail size");
  thumbnailSize_->setAccessibleName(sizeName);
  thumbnailSize_->setToolTip(sizeName);
  if (fusion != nullptr) thumbnailSize_->setStyle(fusion);

  empty_ = makeLabel(this, tr("New screenshots appear here."), 12, QFont::Normal, Qt::AlignCenter);
  // Drawn over the grid, but a press on it is a press on the grid's empty space.
  empty_->setAttribute(Qt::WA_TransparentForMouseEvents);

  toolTip_ = new ToolTipLabel(*this);
  for (QWidget* explained : {static_cast<QWidget*>(grid_->viewport()), static_cast<QWidget*>(thumbnailSize_)}) {
    explained->installEventFilter(this);
  }

  resize(startSize);
  layOut();
}

bool BinPanel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip: {
      // In the panel's colours, below what it explains: a cell's file name, the slider's name.
      const auto* help = static_cast<QHelpEvent*>(event);
      if (watched == grid_->viewport()) {
        const QModelIndex index = grid_->indexAt(help->pos());
        const QRect cell = grid_->visualRect(index);
        toolTip_->showBelow(index.data(Qt::ToolTipRole).toString(),
                            QRect(grid_->viewport()->mapToGlobal(cell.topLeft()), cell.size()));
      } else if (watched == thumbnailSize_) {
        toolTip_->showBelow(thumbnailSize_->toolTip(),
                            QRect(thumbnailSize_->mapToGlobal(QPoint(0, 0)), thumbnailSize_->size()));
      }
      return true;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::Hide:
      toolTip_->hide();
      return false;
    default:
      return QWidget::eventFilter(watched, event);
  }
}

void BinPanel::setCount(std::size_t items) {
  items_ = items;
  const QString number = QString::number(items);
  // Under the heading "BIN" the number alone reads as the Bin's count; on its own it says what it counts.
  count_->setText(!titleInFrame() ? number
                                  : (items == 1 ? tr("%1 screenshot") : tr("%1 screenshots"))
                                        .arg(number));
  count_->setAccessibleName(tr("Bin item count: %1").arg(number));
}

qreal BinPanel::thumbnailSide() const {
  return static_cast<qreal>(thumbnailSize_->value()) / sliderStepsPerPoint;
}

bool BinPanel::titleInFrame() const {
  return frameExtents_ && frameExtents_->top() >= frameExtents_->bottom() + titleBarExcess;
}

void BinPanel::layOut() {
  const bool titled = titleInFrame();
  const Frames frames = framesFor(size(), titled);
  heading_->setVisible(!frames.heading.isEmpty());
  heading_->setGeometry(frames.heading);
  count_->setGeometry(frames.count);
  count_->setAlignment((titled ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
  setCount(items_);
  grid_->setGeometry(frames.grid);
  thumbnailSize_->setGeometry(frames.thumbnailSize);
  empty_->setGeometry(frames.empty);
}

void BinPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), backgroundColor());
}

void BinPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

void BinPanel::showEvent(QShowEvent* event) {
  // Sent before the window is mapped, so the window manager sees the property when it maps it.
  if (!event->spontaneous()) requestAllWorkspaces(*this);
  QWidget::showEvent(event);
  // Mapped: a window manager that set the frame before the mapping sent no change after it.
  if (event->spontaneous()) readFrameExtents();
}

void BinPanel::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The window manager has framed and placed the window; its frame is known by now.
  if (event->spontaneous() && !frameExtents_) readFrameExtents();
}

void BinPanel::showAtCorner(const QRect& available, const QRect& icon) {
  corner_ = available;
  icon_ = icon;
  // Until the window manager has told the frame of this showing, the placement is a first guess.
  cornerPending_ = !frameExtents_.has_value();
  placeAtCorner();
  // A minimised panel, or one the desktop hid ("show desktop"), comes back.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  placeAtCorner();
  raise();
  activateWindow();
  requestActivation();
}

void BinPanel::placeAtCorner() {
  // Without the window manager's word, Qt's idea of the frame (none before the first showing).
  const QSize frameSize =
      frameExtents_ ? size() + QSize(qRound((frameExtents_->left() + frameExtents_->right()) / devicePixelRatioF()),
                                     qRound((frameExtents_->top() + frameExtents_->bottom()) / devicePixelRatioF()))
                    : frameGeometry().size();
  const QPoint frameTopLeft = topLeftFor(corner_, frameSize, icon_);
  // Once the frame is known, the position asked for is explicitly the frame's; QWidget::move() would
  // convert it with Qt's own idea of the frame, which lags behind the window manager's.
  if (frameExtents_ && windowHandle() != nullptr) {
    windowHandle()->setFramePosition(frameTopLeft);
  } else {
    move(frameTopLeft);
  }
}

// Qt asks for activation as an application does, which a window manager may refuse (or answer by
// only marking the window) and which does not end "show desktop"; Expand Bin is the user's own
// request, which EWMH lets a client state as source 2.
void BinPanel::requestActivation() {
  xcb_connection_t* connection = x11::connection();
  if (connection == nullptr) return;
  const auto window = static_cast<xcb_window_t>(winId());
  const xcb_atom_t active = x11::atom(connection, "_NET_ACTIVE_WINDOW");
  const xcb_window_t root = x11::rootOf(connection, window);
  if (active == XCB_ATOM_NONE || root == XCB_WINDOW_NONE) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = active;
  message.data.data32[0] = 2;  // a direct action of the user
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

void BinPanel::readFrameExtents() {
  xcb_connection_t* connection = x11::connection();
  if (connection == nullptr) return;
  const auto cookie = xcb_get_property(connection, 0, static_cast<xcb_window_t>(winId()), frameExtentsAtom(connection),
                                       XCB_ATOM_CARDINAL, 0, 4);
  const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection, cookie, nullptr), &std::free);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) return;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The property's order is left, right, top, bottom.
  const QMargins frame(static_cast<int>(values[0]), static_cast<int>(values[2]), static_cast<int>(values[1]),
                       static_cast<int>(values[3]));
  if (frameExtents_ == frame) return;
  frameExtents_ = frame;
  layOut();
  if (cornerPending_ && isVisible()) placeAtCorner();
  cornerPending_ = false;
  emit frameExtentsChanged();
}

bool BinPanel::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (eventType == "xcb_generic_event_t") {
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
      const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
      xcb_connection_t* connection = x11::connection();
      if (connection != nullptr && change->window == static_cast<xcb_window_t>(winId()) &&
          change->atom == frameExtentsAtom(connection)) {
        readFrameExtents();
      }
    }
  }
  return QWidget::nativeEvent(eventType, message, result);
}

}  // namespace pelago
