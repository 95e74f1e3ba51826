// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Bin's suites share: picture files on disk, a Bin whose thumbnail jobs a test can wait for
// (on the suites' QApplication of TestApplication.h), and synthetic mouse events with explicit buttons.
#include "Dispatch/MainQueue.h"
#include "PelagoBin/BinGrid.h"
#include "PelagoBin/BinPanel.h"
#include "PelagoBin/PelagoBin.h"
#include "TestApplication.h"
#include "TestPictures.h"
#include "TestSupport.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSlider>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bin_testing {

// A PNG of one colour.
inline std::filesystem::path writePicture(const std::filesystem::path& file, QColor color,
                                          QSize size = {400, 300}) {
  testing_support::writeFile(file, testing_support::pngOf(size, color).toStdString());
  return file;
}

inline QColor colorAt(const QImage& image, QPointF point) { return image.pixelColor(point.toPoint()); }

inline bool near(QColor actual, QColor expected, int tolerance = 24) {
  return testing_support::colorsNear(actual, expected, tolerance);
}

// `color` at `alpha` painted over the opaque `below`.
inline QColor over(QColor color, qreal alpha, QColor below) {
  const auto mix = [alpha](int top, int bottom) { return static_cast<int>(std::lround(top * alpha + bottom * (1 - alpha))); };
  return {mix(color.red(), below.red()), mix(color.green(), below.green()), mix(color.blue(), below.blue())};
}

inline void sendMouse(QWidget& target, QEvent::Type type, QPoint position, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent event(type, QPointF(position), QPointF(target.mapToGlobal(position)), button, buttons, modifiers);
  QApplication::sendEvent(&target, &event);
}

// A fresh Bin and a folder of pictures; the grid's drags are recorded instead of run.
class BinTest : public ::testing::Test {
 protected:
  BinTest() {
    testing_support::application();
    bin = pelago::PelagoBin::create();
    grid().setDragStarter([this](pelago::BinGrid&, pelago::BinDrag drag) { drags.push_back(std::move(drag)); });
  }

  pelago::BinPanel& panel() const { return bin->panel(); }
  pelago::BinGrid& grid() const { return panel().grid(); }
  QWidget& viewport() const { return *grid().viewport(); }

  // Waits until every thumbnail job queued so far has run and its result has been delivered.
  void settle() const {
    bin->thumbnailQueue().sync([] {});
    Dispatch::MainQueue::drain();
    QApplication::processEvents();
  }

  std::filesystem::path picture(const std::string& name, QColor color = Qt::darkCyan) const {
    return writePicture(folder / name, color);
  }

  // Receives `count` pictures named "<stem><i>.png" in order and returns their files.
  std::vector<std::filesystem::path> receivePictures(int count, const std::string& stem = "shot") const {
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < count; ++i) {
      files.push_back(picture(stem + std::to_string(i) + ".png", QColor::fromHsv((i * 30) % 360, 200, 220)));
      bin->receive(files.back());
    }
    return files;
  }

  std::vector<int> selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : grid().selectionModel()->selectedIndexes()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  void selectRows(const std::vector<int>& rows) const {
    QItemSelection selection;
    for (int row : rows) selection.select(bin->index(row), bin->index(row));
    grid().selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  }

  // The centre of a cell in the viewport's coordinates.
  QPoint cellCentre(int row) const {
    return grid().itemFrame(row).translated(0, -grid().verticalScrollBar()->value()).center().toPoint();
  }

  testing_support::TempDir folder;
  std::shared_ptr<pelago::PelagoBin> bin;
  std::vector<pelago::BinDrag> drags;
};

}  // namespace bin_testing
