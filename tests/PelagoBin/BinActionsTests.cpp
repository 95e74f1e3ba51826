// SPDX-License-Identifier: GPL-3.0-or-later
// What the user does with the selected files: copy (Ctrl+C, Enter), remove from the Bin (Delete),
// open, show in the folder, the context menu that offers them, and closing the panel (Ctrl+W,
// Escape with nothing selected).
#include "BinTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Files = pelago::PelagoBin::Files;

// Six pictures in the open panel with the keyboard in the grid; files[i] is at row 5 - i.
class BinActionsTest : public bin_testing::BinTest {
 protected:
  void SetUp() override {
    bin->onCopy = [this](const Files& copied) { copies.push_back(copied); };
    bin->setOpeners({[this](const Files& handed) { opened.push_back(handed); },
                     [this](const Files& handed) { shown.push_back(handed); }});
    files = receivePictures(6);
    settle();
    bin->expand(nullptr);
    ASSERT_TRUE(testing_support::waitUntil([&] {
      QApplication::processEvents();
      return QApplication::focusWidget() == &grid() && panel().isActiveWindow();
    }));
  }

  void TearDown() override { panel().hide(); }

  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&grid(), static_cast<Qt::Key>(key), modifiers);
  }

  // The texts of the context menu that `open` brings up (empty when none comes), closed again.
  std::vector<std::string> contextMenu(const std::function<void()>& open) {
    std::vector<std::string> texts;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      for (QAction* action : menu->actions()) texts.push_back(action->text().toStdString());
      menu->close();
    });
    open();
    QApplication::processEvents();
    return texts;
  }

  std::vector<std::filesystem::path> files;
  std::vector<Files> copies, opened, shown;
};

TEST_F(BinActionsTest, ControlCAndEnterCopyTheSelectedFilesNewestFirst) {
  selectRows({4, 1});
  key(Qt::Key_C, Qt::ControlModifier);
  key(Qt::Key_Return);
  key(Qt::Key_Enter, Qt::KeypadModifier);
  const Files expected{files[4], files[1]};
  EXPECT_THAT(copies, ElementsAre(expected, expected, expected));

  selectRows({});
  key(Qt::Key_C, Qt::ControlModifier);
  key(Qt::Key_Return);
  EXPECT_EQ(copies.size(), 3u) << "nothing selected, nothing copied";
}

TEST_F(BinActionsTest, DeleteRemovesTheSelectedFilesFromTheBinButNotFromTheDisk) {
  selectRows({1, 3});
  grid().selectionModel()->setCurrentIndex(bin->index(3), QItemSelectionModel::NoUpdate);
  key(Qt::Key_Delete);
  EXPECT_EQ(bin->references().urls(), (std::vector{files[5], files[3], files[1], files[0]}));
  EXPECT_TRUE(std::filesystem::exists(files[4]));
  EXPECT_TRUE(std::filesystem::exists(files[2]));
  EXPECT_EQ(panel().count().text(), "4");
  EXPECT_THAT(selectedRows(), IsEmpty());
  EXPECT_FALSE(bin->actions().remove->isEnabled());
  EXPECT_EQ(bin->thumbnails().size(), 4u) << "their thumbnails go with them";
  // The keyboard's place: the file that took the first removed one's place.
  EXPECT_EQ(grid().currentIndex().row(), 1);

  // The selection stays on the files that remain when others go.
  selectRows({0, 2});
  bin->remove({files[3]});
  EXPECT_EQ(bin->selectedFiles(), (Files{files[5], files[1]}));
}

TEST_F(BinActionsTest, EscapeClearsTheSelectionFirstAndThenClosesThePanel) {
  selectRows({2});
  key(Qt::Key_Escape);
  EXPECT_THAT(selectedRows(), IsEmpty());
  EXPECT_TRUE(panel().isVisible());
  key(Qt::Key_Escape);
  EXPECT_FALSE(panel().isVisible());
  EXPECT_EQ(bin->rowCount(), 6) << "closing keeps the content";
}

TEST_F(BinActionsTest, ControlWClosesThePanelWhateverIsSelected) {
  selectRows({0, 1});
  key(Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(panel().isVisible());
  bin->expand(nullptr);
  EXPECT_EQ(selectedRows(), (std::vector{0, 1}));
}

TEST_F(BinActionsTest, KeysWhileAMarqueeRunsDoNothing) {
  selectRows({0});
  const QPoint start(5, 3);
  bin_testing::sendMouse(viewport(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton,
                         Qt::ControlModifier);
  bin_testing::sendMouse(viewport(), QEvent::MouseMove, cellCentre(1), Qt::NoButton, Qt::LeftButton,
                         Qt::ControlModifier);
  key(Qt::Key_Delete);
  key(Qt::Key_C, Qt::ControlModifier);
  key(Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(bin->rowCount(), 6);
  EXPECT_THAT(copies, IsEmpty());
  EXPECT_TRUE(panel().isVisible());
  bin_testing::sendMouse(viewport(), QEvent::MouseButtonRelease, cellCentre(1), Qt::LeftButton, Qt::NoButton,
                         Qt::ControlModifier);
}

TEST_F(BinActionsTest, TheContextMenuActsOnTheSelectionAndARightPressOutsideItSelectsThatOne) {
  const auto rightPress = [&](QPoint point) {
    return contextMenu([&] {
      bin_testing::sendMouse(viewport(), QEvent::MouseButtonPress, point, Qt::RightButton, Qt::RightButton);
      QContextMenuEvent event(QContextMenuEvent::Mouse, point, viewport().mapToGlobal(point));
      QApplication::sendEvent(&viewport(), &event);
    });
  };
  const std::vector<std::string> items{"Copy", "Open", "Show in Folder", "Remove from Bin"};

  selectRows({0, 2});
  EXPECT_EQ(rightPress(cellCentre(2)), items);
  EXPECT_EQ(selectedRows(), (std::vector{0, 2})) << "a press inside the selection keeps it";
  EXPECT_EQ(rightPress(cellCentre(4)), items);
  EXPECT_EQ(selectedRows(), (std::vector{4})) << "one outside it selects that one alone";

  bin->actions().open->trigger();
  bin->actions().showInFolder->trigger();
  EXPECT_THAT(opened, ElementsAre(Files{files[1]}));
  EXPECT_THAT(shown, ElementsAre(Files{files[1]}));
  bin->actions().remove->trigger();
  EXPECT_EQ(bin->rowCount(), 5);

  // Empty space: nothing is selected, so there is nothing to offer.
  EXPECT_THAT(rightPress({5, 3}), IsEmpty());
  EXPECT_THAT(selectedRows(), IsEmpty());
  // The menu key offers it for the selection too.
  selectRows({1});
  EXPECT_EQ(contextMenu([&] {
              QContextMenuEvent event(QContextMenuEvent::Keyboard, {0, 0}, viewport().mapToGlobal(QPoint(0, 0)));
              QApplication::sendEvent(&viewport(), &event);
            }),
            items);
}

}  // namespace
