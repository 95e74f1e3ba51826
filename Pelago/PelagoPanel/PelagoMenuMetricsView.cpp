// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoPanel/PelagoMenuMetricsView.h"

#include "PelagoCore/Platform/Clipboard/Pasteboard.h"
#include "PelagoPanel/MetricsViewAccessibility.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

#include <cstdio>
#include <locale.h>

namespace pelago {

namespace {

// With the content's left edge at defaultContentLeft; setContentLeft() moves it all sideways.
constexpr QRect captionFrame{24, 10, 180, 15};
constexpr QRect previewFrame{24, 36, previewSquarePoints, previewSquarePoints};
constexpr int gridOrigin = 184;
constexpr int gridTop = 36;
constexpr int gridSide = thumbnailSquarePoints;
constexpr int gridGap = 7;
constexpr int gridPitch = gridSide + gridGap;
constexpr int gridColumns = 3;
constexpr int captionPixelSize = 11;
// The faint square that shows where there is no image: the text colour, nearly transparent.
constexpr qreal placeholderOpacity = 0.12;
// A PNG's header and the chunks before its pixels are far smaller; a TIFF written by libtiff has its
// directory after the pixels, so this covers an uncompressed 5K screenshot.
constexpr qsizetype pngHeadBytes = qsizetype{1} << 20;
constexpr qsizetype tiffHeadBytes = qsizetype{64} << 20;

QRect gridFrame(int index) {
  return {gridOrigin + gridPitch * (index % gridColumns), gridTop + gridPitch * (index / gridColumns),
          gridSide, gridSide};
}

// printf's own rounding (to nearest, ties to even on the exact value) with "." as the decimal point:
// QApplication adopts the user's locale for the C library, and QString::asprintf rounds ties away
// from zero. uselocale() changes the calling thread only.
class CNumericLocale {
 public:
  CNumericLocale() : previous_(uselocale(cLocale())) {}
  ~CNumericLocale() { uselocale(previous_); }
  CNumericLocale(const CNumericLocale&) = delete;
  CNumericLocale& operator=(const CNumericLocale&) = delete;

 private:
  static locale_t cLocale() {
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
  }
  locale_t previous_;
};

}  // namespace

PelagoMenuMetricsView::PelagoMenuMetricsView(QWidget* parent)
    : QWidget(parent),
      lastLabel_(new QLabel(tr("Last Screenshot"), this)),
      preview_(new ScreenshotThumbnailView(this)) {
  for (auto& view : recentViews_) view = new ScreenshotThumbnailView(this);
  installMetricsViewAccessibility();
  setAccessibleName(tr("Latest screenshots"));
  preview_->setDescriptionFormat(tr("Newest screenshot, %1"));
  // As wide as the menu makes its row (its shortcut column widens every row), never narrower.
  setMinimumWidth(viewSize.width());
  setFixedHeight(viewSize.height());
  resize(viewSize);

  QFont captionFont = font();
  captionFont.setPixelSize(captionPixelSize);
  captionFont.setWeight(QFont::Normal);
  lastLabel_->setFont(captionFont);
  // The placeholder role is the palette's text colour at half strength: a secondary label.
  lastLabel_->setForegroundRole(QPalette::PlaceholderText);
  lastLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lastLabel_->setTextInteractionFlags(Qt::NoTextInteraction);

  configureImageView(*preview_);
  for (auto* view : recentViews_) configureImageView(*view);
  layOut();
}

QSize PelagoMenuMetricsView::sizeHint() const { return viewSize; }

void PelagoMenuMetricsView::setContentLeft(int left) {
  if (left == contentLeft_) return;
  contentLeft_ = left;
  layOut();
}

void PelagoMenuMetricsView::layOut() {
  const int offset = contentLeft_ - defaultContentLeft;
  lastLabel_->setGeometry(captionFrame.translated(offset, 0));
  preview_->setGeometry(previewFrame.translated(offset, 0));
  for (int i = 0; i < gridCount; ++i) recentViews_[i]->setGeometry(gridFrame(i).translated(offset, 0));
}

void PelagoMenuMetricsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
}

void PelagoMenuMetricsView::configureImageView(ScreenshotThumbnailView& view) {
  view.onCopy = [metrics = QPointer(this)](const std::filesystem::path& file) {
    if (metrics && metrics->onCopy) metrics->onCopy(file);
  };
  view.setPlaceholderOpacity(placeholderOpacity);
}

void PelagoMenuMetricsView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void PelagoMenuMetricsView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void PelagoMenuMetricsView::render(const std::optional<ScreenshotMenuSnapshot>& snapshot) {
  const auto fileAt = [&](std::size_t index) -> std::optional<std::filesystem::path> {
    if (!snapshot || index >= snapshot->folder.recent.size()) return std::nullopt;
    return snapshot->folder.recent[index].fileURL;
  };
  const auto thumbnailAt = [&](std::size_t index) {
    if (!snapshot || index >= snapshot->recentThumbnails.size()) return QImage();
    return snapshot->recentThumbnails[index].value_or(QImage());
  };
  preview_->setImage(snapshot ? snapshot->preview.value_or(QImage()) : QImage());
  preview_->setFileURL(fileAt(0));
  // The grid starts at the second newest: entry 0 of the thumbnails is the preview's file again.
  for (std::size_t i = 0; i < recentViews_.size(); ++i) {
    recentViews_[i]->setImage(thumbnailAt(i + 1));
    recentViews_[i]->setFileURL(fileAt(i + 1));
  }
}

QString PelagoMenuMetricsView::clipboardDescription(Pasteboard& pasteboard) {
  std::optional<PasteboardPeek> data = pasteboard.peek(PasteboardType::png, pngHeadBytes, clipboardReadTimeout);
  if (!data) data = pasteboard.peek(PasteboardType::tiff, tiffHeadBytes, clipboardReadTimeout);
  if (!data) return tr("None");
  QBuffer buffer(&data->head);
  buffer.open(QIODevice::ReadOnly);
  // size() reads the header only; no pixel is decoded.
  const QSize size = QImageReader(&buffer).size();
  if (!size.isValid()) return tr("None");
  return formatBytes(data->length) + QStringLiteral(" - %1 x %2 px").arg(size.width()).arg(size.height());
}

std::array<QString, 3> PelagoMenuMetricsView::reportLines(
    const std::optional<ScreenshotMenuSnapshot>& snapshot, PanelWatchStatus status,
    const QString& clipboardDescription, bool counting) {
  const int count = snapshot ? snapshot->folder.count : 0;
  const std::int64_t total = snapshot ? snapshot->folder.totalBytes : 0;
  return {
      tr("Status: %1").arg(label(status)),
      !snapshot && counting
          ? tr("Archive: counting screenshots\u2026")
          : tr("Archive: %1 %2 - %3").arg(count).arg(count == 1 ? tr("screenshot") : tr("screenshots")).arg(formatBytes(total)),
      tr("Clipboard item: %1").arg(clipboardDescription),
  };
}

QString PelagoMenuMetricsView::formatBytes(std::int64_t bytes) {
  const double value = static_cast<double>(bytes);
  char text[48];
  const CNumericLocale cNumbers;
  if (bytes >= 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.1f GB", value / 1'000'000'000.0);
  } else if (bytes < 1'000'000) {
    std::snprintf(text, sizeof text, "%.0f KB", value / 1'000.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", value / 1'000'000.0);
  }
  return QString::fromLatin1(text);
}

}  // namespace pelago
