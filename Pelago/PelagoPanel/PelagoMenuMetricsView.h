// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The view at the centre of the tray menu: the caption "Last Screenshot", a preview of the newest
// screenshot filling a square of previewSquarePoints, and a 3 x 3 grid (gridCount) of thumbnails
// filling squares of thumbnailSquarePoints, of the screenshots before it. It also hosts the three
// report lines of the menu.
//
// Its size is viewSize, or wider when the menu's row is; the content keeps its left edge
// (setContentLeft(), aligned by the menu with its items' text). It takes no keyboard focus.
//
// GUI thread only. The view owns its thumbnail views; each forwards its clicks to onCopy through a
// guarded pointer to this view, so onCopy may be set or replaced at any time. What it shows depends
// on the last snapshot given to render() alone.
#include "PelagoCore/FolderSnapshot.h"
#include "PelagoPanel/PanelWatchStatus.h"
#include "PelagoPanel/ScreenshotThumbnailView.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

class QLabel;

namespace pelago {

class Pasteboard;

class PelagoMenuMetricsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize viewSize{360, 202};
  static constexpr int gridCount = 9;

  explicit PelagoMenuMetricsView(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // Where the caption and the preview start (the grid follows them), from the view's left edge: the
  // menu aligns them with its items' text, a few points from where they start by themselves (the
  // right margin, defaultContentLeft, takes up the difference).
  static constexpr int defaultContentLeft = 24;
  void setContentLeft(int left);
  int contentLeft() const { return contentLeft_; }

  // Called with the file of a clicked thumbnail.
  ScreenshotThumbnailView::CopyHandler onCopy;

  // Shows `snapshot` (none before the first measurement): the preview shows recent[0], grid view i
  // recent[i + 1] with recentThumbnails[i + 1]; views beyond the snapshot are emptied.
  void render(const std::optional<ScreenshotMenuSnapshot>& snapshot);

  // [status line, folder line, clipboard line]; the clipboard line is "Clipboard item: " and
  // `clipboardDescription`. With no snapshot yet while the folder is being `counting`, the folder
  // line says so rather than show a count of 0 that nobody has counted.
  static std::array<QString, 3> reportLines(const std::optional<ScreenshotMenuSnapshot>& snapshot,
                                            PanelWatchStatus status, const QString& clipboardDescription,
                                            bool counting = false);
  // What the clipboard line says of `pasteboard`'s content: the length of its PNG data, else of its
  // TIFF data, and the image's size read from the header, as "1.2 MB - 1920 x 1080 px"; "None" for
  // anything else. Only the first bytes of the data are kept (enough for the header of a PNG, and for
  // a TIFF whose directory lies within them); the rest is only counted. Any thread but the GUI thread:
  // it waits up to clipboardReadTimeout for the clipboard's owner.
  static QString clipboardDescription(Pasteboard& pasteboard);
  static constexpr std::chrono::milliseconds clipboardReadTimeout{2000};
  // Decimal units, "." as the decimal point whatever the locale: "%.1f GB" from 10^9 bytes, "%.0f KB"
  // under 10^6 bytes (0 included), "%.1f MB" between.
  static QString formatBytes(std::int64_t bytes);

  const QLabel& lastLabel() const { return *lastLabel_; }
  ScreenshotThumbnailView& preview() const { return *preview_; }
  const std::array<ScreenshotThumbnailView*, gridCount>& recentViews() const { return recentViews_; }

 protected:
  // Presses and releases beside the thumbnails are taken here: passed on, the enclosing menu would
  // take a click on the caption for a choice of this item and close.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void configureImageView(ScreenshotThumbnailView& view);
  void layOut();

  int contentLeft_ = defaultContentLeft;
  QLabel* lastLabel_;
  ScreenshotThumbnailView* preview_;
  std::array<ScreenshotThumbnailView*, gridCount> recentViews_{};
};

}  // namespace pelago
