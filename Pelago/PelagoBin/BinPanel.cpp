#include "PelagoBin/BinPanel.h"

#include "PelagoBin/BinFlowLayout.h"
#include "PelagoBin/BinGrid.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace pelago {

namespace {

// A window manager reads _NET_WM_DESKTOP when the window is mapped; 0xFFFFFFFF means every desktop.
// Only on X11: other platforms have no such property, and Qt has no API for it.
void requestAllWorkspaces(QWidget& window) {
  // The offscreen platform offers the X11 interface too (for GLX), without a connection of ours.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return;
  static constexpr char name[] = "_NET_WM_DESKTOP";
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  if (!reply) return;
  const std::uint32_t allDesktops = 0xFFFFFFFF;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                      reply->atom, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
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

BinPanel::Frames BinPanel::framesFor(QSize size) {
  const int width = size.width();
  const int height = size.height();
  // Both margins of the empty-state text grow in proportion: 202 above and 146 below at the start.
  const int emptyHeight = 20;
  const int emptyTop = (202 * (height - emptyHeight)) / (startSize.height() - emptyHeight);
  return {
      .heading = {16, 30, 80, 18},
      .count = {width - 64, 30, 48, 18},
      .grid = {0, 56, width, height - 56 - 36},
      .thumbnailSize = {width - 136, height - 28, 120, 20},
      .empty = {24, emptyTop, width - 48, emptyHeight},
  };
}

QPoint BinPanel::topLeftFor(const QRect& available, int frameWidth) {
  return {available.x() + available.width() - frameWidth - screenMargin, available.y() + screenMargin};
}

QColor BinPanel::backgroundColor() { return {30, 30, 32, 232}; }

QColor BinPanel::secondaryLabelColor() { return {235, 235, 245, 153}; }

BinPanel::BinPanel(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Bin"));
  setAttribute(Qt::WA_TranslucentBackground);
  setPalette(darkPalette(QGuiApplication::palette()));
  setMinimumSize(minimumContentSize);
  auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
  if (fusion != nullptr) fusion->setParent(this);

  heading_ = makeLabel(this, QStringLiteral("BIN"), 11, QFont::DemiBold, Qt::AlignLeft | Qt::AlignVCenter);
  count_ = makeLabel(this, QStringLiteral("0"), 12, QFont::Medium, Qt::AlignRight | Qt::AlignVCenter);
  count_->setAccessibleName(QStringLiteral("Bin item count"));

  grid_ = new BinGrid(this);
  grid_->setAccessibleName(QStringLiteral("Bin images"));
  if (fusion != nullptr) grid_->verticalScrollBar()->setStyle(fusion);

  thumbnailSize_ = new QSlider(Qt::Horizontal, this);
  thumbnailSize_->setRange(static_cast<int>(minimumThumbnailSide) * sliderStepsPerPoint,
                           static_cast<int>(maximumThumbnailSide) * sliderStepsPerPoint);
  thumbnailSize_->setValue(static_cast<int>(BinFlowLayout::defaultItemSide) * sliderStepsPerPoint);
  thumbnailSize_->setSingleStep(sliderStepsPerPoint);
  thumbnailSize_->setPageStep(16 * sliderStepsPerPoint);
  // Continuous: the value changes (and the cells follow) while the knob moves.
  thumbnailSize_->setTracking(true);
  thumbnailSize_->setAccessibleName(QStringLiteral("Thumbnail size"));
  if (fusion != nullptr) thumbnailSize_->setStyle(fusion);

  empty_ = makeLabel(this, QStringLiteral("New screenshots appear here."), 12, QFont::Normal, Qt::AlignCenter);
  // Drawn over the grid, but a press on it is a press on the grid's empty space.
  empty_->setAttribute(Qt::WA_TransparentForMouseEvents);

  resize(startSize);
  layOut();
}

qreal BinPanel::thumbnailSide() const {
  return static_cast<qreal>(thumbnailSize_->value()) / sliderStepsPerPoint;
}

void BinPanel::layOut() {
  const Frames frames = framesFor(size());
  heading_->setGeometry(frames.heading);
  count_->setGeometry(frames.count);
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
}

}  // namespace pelago
