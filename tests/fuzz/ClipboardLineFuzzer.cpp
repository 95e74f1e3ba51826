// SPDX-License-Identifier: GPL-3.0-or-later
// The clipboard line of the menu's report on any clipboard image data, as PNG and as TIFF: it reads
// the header alone, never crashes, and is "None" or "<size> - <width> x <height> px".
#include "FuzzSupport.h"

#include "PelagoCore/Platform/Images/Images.h"
#include "MemoryPasteboard.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"

#include <QRegularExpression>

namespace {

void checkLine(const QString& type, const QByteArray& bytes) {
  static const QRegularExpression form(QStringLiteral("^Clipboard item: (None|(\\d+ KB|\\d+\\.\\d MB|\\d+\\.\\d GB) - \\d+ x \\d+ px)$"));
  pelago::MemoryPasteboard pasteboard;
  pasteboard.writeItem({{type, bytes}});
  const QString line = pelago::PelagoMenuMetricsView::reportLines(
      std::nullopt, pelago::PanelWatchStatus::on, pelago::PelagoMenuMetricsView::clipboardDescription(pasteboard))[2];
  if (!form.match(line).hasMatch()) fuzz_support::fail("a clipboard line of another form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool limited = (pelago::installImageLimits(), true);
  (void)limited;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  checkLine(pelago::PasteboardType::png, bytes);
  checkLine(pelago::PasteboardType::tiff, bytes);
  return 0;
}
