// SPDX-License-Identifier: GPL-3.0-or-later
// The tray menu of the application controller: built once, rendered on every change of state, and
// brought up to date whenever it opens.
#include "Dispatch/Post.h"
#include "Dispatch/ThreadChecks.h"
#include "Pelago/Login/LaunchAtLogin.h"
#include "Pelago/PelagoApp.h"
#include "Pelago/Menu/StatusMenu.h"
#include "Pelago/Tray/Tray.h"
#include "PelagoBin/PelagoBin.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoPanel/ClipboardReport.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"

#include <QAccessible>
#include <QAction>
#include <QKeySequence>
#include <QWidgetAction>

namespace pelago {

namespace {

// Sets one of the menu's lines. Qt tells a screen reader an item's name only when it first reads the
// item, so a line that changes while the menu is open (the count arriving) is announced here.
void setLine(QMenu& menu, QAction& item, const QString& text) {
  if (item.text() == text) return;
  item.setText(text);
  if (!QAccessible::isActive()) return;
  QAccessibleInterface* menuAccessible = QAccessible::queryAccessibleInterface(&menu);
  const qsizetype index = menu.actions().indexOf(&item);
  QAccessibleInterface* line =
      menuAccessible != nullptr && index >= 0 ? menuAccessible->child(static_cast<int>(index)) : nullptr;
  if (line == nullptr) return;
  QAccessibleEvent changed(line, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

}  // namespace

void PelagoApp::configureMenu() {
  Dispatch::assertOnMain();
  metricsView_->onCopy = Dispatch::bindWeak(
      weak_from_this(), [](PelagoApp& controller, const std::filesystem::path& url) { controller.copyScreenshot(url); });
  bin_->onCopy = Dispatch::bindWeak(weak_from_this(), [](PelagoApp& controller, const PelagoBin::Files& urls) {
    controller.copyFiles(urls);
  });
  connect(menu_.get(), &QMenu::aboutToShow, this, &PelagoApp::menuWillOpen);
  connect(menu_.get(), &QMenu::aboutToHide, this, [this] { clipboardReport_->menuDidClose(); });
  // The login item's failures and its pending approval are told through tooltips.
  menu_->setToolTipsVisible(true);

  for (QAction* item : reportItems_) {
    item->setEnabled(false);
    menu_->addAction(item);
  }
  menu_->addSeparator();
  menu_->addAction(metricsItem_);
  connect(menu_->addAction(tr("Expand Bin")), &QAction::triggered, this, &PelagoApp::expandBin);
  menu_->addSeparator();
  folderItem_ = menu_->addAction(tr("Open Screenshot Folder"));
  connect(folderItem_, &QAction::triggered, this, &PelagoApp::openFolder);
  folderItem_->setToolTip(toQString(directory_));
  menu_->addSeparator();
  menu_->addAction(&launchAtLogin_->item());
  menu_->addAction(&launchAtLogin_->approvalItem());
  connect(menu_->addAction(tr("Clear Bin")), &QAction::triggered, bin_.get(), &PelagoBin::clear);
  QAction* quitItem = menu_->addAction(tr("Quit"));
  quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quitItem, &QAction::triggered, this, &PelagoApp::quit);
}

void PelagoApp::renderMenu() {
  Dispatch::assertOnMain();
  metricsView_->render(menuSnapshot_);
  // Until the first count arrives, the folder is being counted unless watching it failed.
  const bool counting = status_ == PanelWatchStatus::on;
  const auto lines =
      PelagoMenuMetricsView::reportLines(menuSnapshot_, status_, clipboardReport_->description(), counting);
  for (size_t i = 0; i < reportItems_.size() && i < lines.size(); ++i) setLine(*menu_, *reportItems_[i], lines[i]);
  tray_->setWatch(directory_, status_);
}

void PelagoApp::menuWillOpen() {
  Dispatch::assertOnMain();
  launchAtLogin_->refresh();
  if (monitor_) monitor_->checkNow();
  // Another program's clipboard is read only now, when the line is about to be seen.
  clipboardReport_->menuWillOpen();
  renderMenu();
}

}  // namespace pelago
