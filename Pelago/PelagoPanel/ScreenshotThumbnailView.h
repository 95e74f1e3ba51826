// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A thumbnail bound to one screenshot file: a click copies it, a drag carries the file out.
//
// GUI thread only. The owner sets the image and the file independently (a view may have a file and
// no image). A left press (without Control) on a view with a file starts tracking: a release inside
// the view calls onCopy, a release outside cancels, Escape closes the enclosing menu, other keys are
// swallowed, and a move of dragThreshold points or more from the press (window coordinates) ends the
// tracking and starts a drag of the file's URL alone, copy only. Presses with Control or with another
// button do nothing, and every press is consumed, so the enclosing menu never acts on one either.
//
// Inside an open QMenu the menu must close as the drag begins, not stay open over the desktop until
// the drop: QDrag::exec() blocks until the drop, so a drag started right away would leave the menu
// open (and run the drag loop inside the menu's mouse-event handling). The view therefore hands the
// drag to its starter and then closes the menu; the system starter runs the QDrag from a deferred
// call, once the menu has closed and given up its pointer grab, while the button is still down.
#include "PelagoPanel/SquareThumbnailView.h"

#include <QPixmap>
#include <QPoint>
#include <QPointF>

#include <filesystem>
#include <functional>
#include <optional>

class QMenu;

namespace pelago {

// One drag as the view asks for it: the file, the image that follows the pointer (aspect-fit into
// the view, at the screen's pixel density) and the pointer's place on that image.
struct ThumbnailDrag {
  std::filesystem::path file;
  QPixmap image;
  QPoint hotSpot;
};

class ScreenshotThumbnailView : public SquareThumbnailView {
  Q_OBJECT

 public:
  using CopyHandler = std::function<void(const std::filesystem::path&)>;
  using DragStarter = std::function<void(ScreenshotThumbnailView& source, const ThumbnailDrag&)>;

  static constexpr qreal dragThreshold = 5;

  explicit ScreenshotThumbnailView(QWidget* parent = nullptr);
  ~ScreenshotThumbnailView() override;

  const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }
  // Also sets the tooltip ("<name> — Click to copy; drag to copy file", none without a file), the
  // accessible name (the file name, "No screenshot" without a file) and the accessible description
  // (pictureKind() in the description format, none without a file). Screen readers hear of a name
  // or description only when it changes: the menu renders the same files again and again.
  void setFileURL(const std::optional<std::filesystem::path>& fileURL);
  // How the description puts pictureKind() ("%1", the default: the kind alone).
  void setDescriptionFormat(const QString& format);
  // What a screen reader says a file is, by its extension: "PNG image", "JPEG image", "HEIC image";
  // "Image" for any other.
  static QString pictureKind(const std::filesystem::path& file);

  // Called with the file when the view is clicked; may be replaced at any time.
  CopyHandler onCopy;

  // Replaces how a drag is run (tests observe drags without entering a drag loop).
  void setDragStarter(DragStarter starter);
  // The real one: a QDrag with the file's URL only, copy only, started from the main queue once the
  // caller has returned.
  static void startSystemDrag(ScreenshotThumbnailView& source, const ThumbnailDrag& drag);

  // True when `to` is at least dragThreshold from `from`.
  static bool shouldDrag(QPointF from, QPointF to);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void beginTracking(QPointF start);
  void endTracking();
  void beginDrag(QPointF position);
  QMenu* enclosingMenu() const;
  void closeEnclosingMenu() const;
  void setAccessibleTexts(const QString& name, const QString& description);

  std::optional<std::filesystem::path> fileURL_;
  QString descriptionFormat_ = QStringLiteral("%1");
  DragStarter dragStarter_ = startSystemDrag;
  // The press that started tracking, in window coordinates; none when not tracking.
  std::optional<QPointF> trackingStart_;
};

}  // namespace pelago
