// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoPanel/ScreenshotThumbnailView.h"

#include "Dispatch/MainQueue.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Recognition.h"

#include <QApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>

#include <cmath>

namespace pelago {

namespace {

// Bounds as a half-open rectangle: a release on the right or bottom edge is outside.
bool boundsContain(const QWidget& view, QPointF point) {
  return point.x() >= 0 && point.y() >= 0 && point.x() < view.width() && point.y() < view.height();
}

}  // namespace

ScreenshotThumbnailView::ScreenshotThumbnailView(QWidget* parent) : SquareThumbnailView(parent) {}

ScreenshotThumbnailView::~ScreenshotThumbnailView() { endTracking(); }

void ScreenshotThumbnailView::setFileURL(const std::optional<std::filesystem::path>& fileURL) {
  fileURL_ = fileURL;
  if (fileURL_) {
    const QString name = toQString(fileURL_->filename());
    setToolTip(tr("%1 \u2014 Click to copy; drag to copy file").arg(name));
    setAccessibleTexts(name, descriptionFormat_.arg(pictureKind(*fileURL_)));
  } else {
    setToolTip(QString());
    setAccessibleTexts(tr("No screenshot"), QString());
  }
}

void ScreenshotThumbnailView::setDescriptionFormat(const QString& format) {
  descriptionFormat_ = format;
  setFileURL(fileURL_);
}

void ScreenshotThumbnailView::setAccessibleTexts(const QString& name, const QString& description) {
  // Each setter tells screen readers of a change, even to the same text.
  if (accessibleName() != name) setAccessibleName(name);
  if (accessibleDescription() != description) setAccessibleDescription(description);
}

QString ScreenshotThumbnailView::pictureKind(const std::filesystem::path& file) {
  const std::string extension = lowercaseExtension(file);
  if (extension == "png") return tr("PNG image");
  if (extension == "jpg" || extension == "jpeg") return tr("JPEG image");
  if (extension == "heic") return tr("HEIC image");
  return tr("Image");
}

void ScreenshotThumbnailView::setDragStarter(DragStarter starter) { dragStarter_ = std::move(starter); }

bool ScreenshotThumbnailView::shouldDrag(QPointF from, QPointF to) {
  return std::hypot(to.x() - from.x(), to.y() - from.y()) >= dragThreshold;
}

void ScreenshotThumbnailView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || event->modifiers().testFlag(Qt::ControlModifier)) return;
  if (!fileURL_ || trackingStart_) return;
  beginTracking(event->scenePosition());
}

void ScreenshotThumbnailView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!trackingStart_ || !shouldDrag(*trackingStart_, event->scenePosition())) return;
  endTracking();
  beginDrag(event->position());
}

void ScreenshotThumbnailView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!trackingStart_ || event->button() != Qt::LeftButton) return;
  endTracking();
  if (!boundsContain(*this, event->position()) || !onCopy) return;
  // A copy of the path: the handler may render the menu again, which replaces this view's file.
  const std::filesystem::path file = *fileURL_;
  onCopy(file);
}

void ScreenshotThumbnailView::hideEvent(QHideEvent* event) {
  // The menu closed under the press: nothing more will arrive for this tracking.
  endTracking();
  SquareThumbnailView::hideEvent(event);
}

void ScreenshotThumbnailView::beginTracking(QPointF start) {
  trackingStart_ = start;
  // While the button is down every key is ours, whichever widget of the menu has the focus.
  qApp->installEventFilter(this);
}

void ScreenshotThumbnailView::endTracking() {
  if (!trackingStart_) return;
  trackingStart_.reset();
  qApp->removeEventFilter(this);
}

bool ScreenshotThumbnailView::eventFilter(QObject* watched, QEvent* event) {
  if (!trackingStart_) return SquareThumbnailView::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Claimed, so no shortcut of the menu or the application fires while tracking.
      event->accept();
      return true;
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        endTracking();
        closeEnclosingMenu();
      }
      return true;
    default:
      return false;
  }
}

void ScreenshotThumbnailView::beginDrag(QPointF position) {
  if (image().isNull() || !fileExists(*fileURL_)) return;
  // The drag image is the picture fitted into the view, where it sits in the view.
  const QRectF frame = centredRect(rect(), image().deviceIndependentSize(), Qt::KeepAspectRatio);
  const qreal density = devicePixelRatioF();
  QPixmap pixmap = QPixmap::fromImage(
      image().scaled((frame.size() * density).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  pixmap.setDevicePixelRatio(density);
  dragStarter_(*this, ThumbnailDrag{*fileURL_, pixmap, (position - frame.topLeft()).toPoint()});
  closeEnclosingMenu();
}

void ScreenshotThumbnailView::startSystemDrag(ScreenshotThumbnailView& source, const ThumbnailDrag& drag) {
  // Deferred: the caller closes the menu right after this returns, and the drag then takes the
  // pointer from a menu that is gone. The drag's own event loop runs inside the main queue's drain,
  // which goes on draining meanwhile (MainQueue.h). Posted from the GUI thread to the GUI thread, so
  // the QPointer is only read where the view lives: a view destroyed meanwhile starts no drag.
  Dispatch::MainQueue::post([view = QPointer<ScreenshotThumbnailView>(&source), drag] {
    if (!view) return;
    auto* mimeData = new QMimeData;
    mimeData->setUrls({pelago::fileURL(drag.file)});
    auto* qdrag = new QDrag(view.data());
    qdrag->setMimeData(mimeData);
    qdrag->setPixmap(drag.image);
    qdrag->setHotSpot(drag.hotSpot);
    // Qt deletes the drag itself, once the drop target has fetched the data (on X11 after exec()
    // returns): deleting it here would leave the target an empty URL list.
    qdrag->exec(Qt::CopyAction, Qt::CopyAction);
  });
}

QMenu* ScreenshotThumbnailView::enclosingMenu() const {
  for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
    if (auto* menu = qobject_cast<QMenu*>(ancestor)) return menu;
  }
  return nullptr;
}

void ScreenshotThumbnailView::closeEnclosingMenu() const {
  if (QMenu* menu = enclosingMenu()) menu->close();
}

}  // namespace pelago
