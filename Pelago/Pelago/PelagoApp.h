// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application controller: owns everything that lives as long as the process (the instance lock,
// the tray icon and its menu, the metrics view, the Bin, the login items, the screenshot monitor),
// moves the monitor's callbacks onto the GUI thread, keeps the state the menu shows, measures the
// folder in the background without ever running two measurements at once, performs the menu's
// commands and shuts everything down.
//
// Ownership and threads
// - Made by make() and owned by std::shared_ptr, on the GUI thread; every member is for the GUI
//   thread only (the entry points check it in debug builds). Work sent to the queues "Pelago.metrics" and "Pelago.interactions" carries copies
//   of what it needs and returns to the main queue (Dispatch::postTaskAndReply), where it does
//   nothing once the controller is gone.
// - The monitor's four callbacks run on the monitor's queue and only post to the main queue, so
//   the monitor never waits for the GUI thread; the GUI thread waits for the monitor inside its
//   start() (at launch) and stop() (at termination).
// - One measurement at a time, at most one more asked for meanwhile (Dispatch::Coalesce). Stale
//   measurements are recognised by the snapshot generation, taken when the measurement started and
//   raised only when the monitor reports another folder: a second report of the folder being
//   measured lets the measurement under way finish and be shown, and asks for one more. A
//   measurement's steps (the listed folder first, then each picture as it is decoded) are shown as
//   they arrive, under the same rule; its end is handled once, after its last step.
// - The menu follows the watcher's model of the folder (the monitor's FolderListingFeed, whose news
//   reach listingDidChange() on the GUI thread): a change of the count or size alone is shown as it
//   comes, without measuring; the pictures are measured again only when the newest files or their
//   contents changed. While the model's first listing is on its way, a measurement waits for it
//   rather than list the folder a second time. Without a model (it cannot read the folder) every
//   change of the folder is measured, as the folder's events come.
// - The clipboard line comes from a ClipboardReport, which reads the clipboard on a queue of its own
//   ("Pelago.clipboardReport"): rendering the menu never reads the clipboard. The report hears when
//   the menu opens and closes, since another program's clipboard is read only for an open menu.
// - A measurement hands the entries it has for the desktop's shared thumbnail cache to the queue
//   "Pelago.thumbnailWrites" (utility priority), which it holds weakly: the measurement's result
//   never waits for their encoding, and entries not yet begun are dropped once the controller is gone.
// - Destruction never joins a running measurement or copy: each queue's last reference goes to a
//   final job, so its thread ends by itself once the work in hand is done (its result is dropped).
#include "Dispatch/Coalesce.h"
#include "Dispatch/Debounce.h"
#include "Dispatch/SerialQueue.h"
#include "Pelago/Login/ApplicationBundle.h"
#include "Pelago/Login/LoginItemService.h"
#include "PelagoCore/FolderSnapshot.h"
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"
#include "PelagoCore/ScreenshotCapture.h"
#include "PelagoPanel/PanelWatchStatus.h"
#include "ScreenshotMonitor/ScreenshotMonitor.h"
#include "SingleInstanceLock/SingleInstanceLock.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QScreen;
class QTimer;
class QWidgetAction;

namespace pelago {

class ClipboardReport;
class LaunchAtLogin;
class PelagoBin;
class PelagoMenuMetricsView;
class StatusItem;
class StatusMenu;
class Tray;

class PelagoApp : public QObject, public std::enable_shared_from_this<PelagoApp> {
  Q_OBJECT

 public:
  // Measures `folder` with the controller's options: the thumbnails of the measurement before (to
  // reuse and update), the screens' density, and the progress that shows each step in the menu.
  using Measure = std::function<ScreenshotMenuSnapshot(const std::filesystem::path& folder, MenuSnapshotOptions options)>;
  // Opens `folder` in the desktop's file manager without waiting; `done` is called on the GUI thread
  // with whether it was opened.
  using FolderOpener =
      std::function<void(const std::filesystem::path& folder, std::function<void(bool opened)> done)>;

  // What the controller works with. The clipboard is required: the one the monitor's watchers and
  // the menu's copies write and the report line reads (its owner keeps it alive until every copy has
  // returned; the termination path stops its waits). Empty members take the real ones:
  // the folder of the screenshot preference, screenshotMenuSnapshot() with the user's shared
  // thumbnail cache, the desktop's file manager (xdg-open, whose exit status tells whether the
  // folder opened), the autostart entry, the running executable.
  struct Services {
    std::shared_ptr<Pasteboard> pasteboard{};
    ScreenshotMonitor::DirectoryResolver resolveDirectory{};
    Measure measure{};
    FolderOpener openFolder{};
    std::shared_ptr<LoginItemService> loginItems{};
    std::optional<ApplicationBundle> bundle{};
  };

  static std::shared_ptr<PelagoApp> make(std::shared_ptr<SingleInstanceLock> instanceLock, Services services);
  ~PelagoApp() override;

  // Sets the icon, builds and renders the menu, starts the clipboard report and the monitor (its
  // first check runs before this returns) and logs "Pelago running" and "Waiting for screenshots...".
  // Once.
  void applicationDidFinishLaunching();
  // The termination path, whatever ended the run (Quit, Ctrl+Q, a termination signal): stops the
  // clipboard's waits, then the monitor and its watcher, then releases the lock. Once. Its
  // definition states the whole termination order.
  void applicationWillTerminate();

  // The monitor's callbacks, after their hop to the GUI thread.
  void watching(const std::filesystem::path& folder);
  void didCapture(const ScreenshotCapture& capture);
  void didFail(WatchError error);
  // The monitor's listing feed published (after the hop to the GUI thread).
  void listingDidChange();

  // Measures the folder now, or once the measurement in flight has finished.
  void refreshFolderSnapshot();
  void snapshotRefreshDidFinish();
  // The watched folder changed. Without a model of it, or when the model's newest files changed,
  // it is measured changeDelay after the last change, but no later than changeCeiling after the
  // first change not measured yet, so a folder that changes all the time is measured once every
  // changeCeiling rather than at every change.
  void folderDidChange();
  static constexpr std::chrono::milliseconds changeDelay{150};
  static constexpr std::chrono::milliseconds changeCeiling{500};
  // A click on a thumbnail of the menu: closes the menu and copies the file on the interaction queue.
  void copyScreenshot(const std::filesystem::path& url);
  // Copies on the interaction queue: one file as a thumbnail's click does, several as their file
  // URLs (the Bin's "Copy").
  void copyFiles(const std::vector<std::filesystem::path>& urls);

  // The menu's commands.
  void expandBin();
  // Logs "Error opening screenshot folder: " with the folder once the opener has failed.
  void openFolder();
  void quit();

  // The menu (PelagoAppMenu.cpp).
  void configureMenu();
  void renderMenu();
  void menuWillOpen();

  // Read by tests and by the menu.
  const std::filesystem::path& directory() const { return directory_; }
  const std::optional<ScreenshotMenuSnapshot>& menuSnapshot() const { return menuSnapshot_; }
  PanelWatchStatus status() const { return status_; }
  StatusItem& statusItem() const;
  StatusMenu& menu() const { return *menu_; }
  const std::array<QAction*, 3>& reportItems() const { return reportItems_; }
  QAction* folderItem() const { return folderItem_; }
  PelagoMenuMetricsView& metricsView() const { return *metricsView_; }
  LaunchAtLogin& launchAtLogin() const { return *launchAtLogin_; }
  PelagoBin& bin() const { return *bin_; }
  const SingleInstanceLock& instanceLock() const { return *instanceLock_; }

  // The screen of the tray icon: under its geometry (for a StatusNotifierItem, the point of its last
  // activation), else under the pointer, else the primary one.
  QScreen* statusItemScreen() const;

 private:
  PelagoApp(std::shared_ptr<SingleInstanceLock> instanceLock, Services services);

  // The tray item (PelagoAppTray.cpp).
  std::unique_ptr<Tray> makeTray();
  void launchStatusItem();

  // Starts one measurement of directory_ on the metrics queue (run by snapshotRefresh_).
  void measureFolder();
  // The watcher's model of directory_ as last published (complete or on its way), else none.
  std::shared_ptr<const FolderListing> listing() const;
  // Whether the pictures shown, or being measured, are those of `latest`'s newest files.
  bool newestUnchanged(const FolderListing& latest) const;
  // Shows `latest`'s count and size with the pictures measured before.
  void adoptCounts(std::shared_ptr<const FolderListing> latest);
  void scheduleMeasurement();
  void folderChangeSettled();

  Services services_;
  std::shared_ptr<SingleInstanceLock> instanceLock_;
  std::filesystem::path directory_;
  std::shared_ptr<Dispatch::SerialQueue> metricsQueue_;
  std::shared_ptr<Dispatch::SerialQueue> interactionQueue_;
  std::shared_ptr<Dispatch::SerialQueue> thumbnailWritesQueue_;
  std::unique_ptr<StatusMenu> menu_;
  std::unique_ptr<Tray> tray_;  // after the menu, which it exports
  std::array<QAction*, 3> reportItems_{};
  std::unique_ptr<LaunchAtLogin> launchAtLogin_;
  QWidgetAction* metricsItem_;          // owned by the menu
  PelagoMenuMetricsView* metricsView_;  // owned by metricsItem_
  std::shared_ptr<PelagoBin> bin_;
  std::shared_ptr<ClipboardReport> clipboardReport_;  // the clipboard line, read off the GUI thread
  std::shared_ptr<ScreenshotMonitor> monitor_;
  QAction* folderItem_ = nullptr;
  std::optional<ScreenshotMenuSnapshot> menuSnapshot_;
  // The listings the pictures of menuSnapshot_ and of the measurement in flight come from (none: the
  // measurement listed the folder itself).
  std::shared_ptr<const FolderListing> measuredListing_;
  std::shared_ptr<const FolderListing> listingInFlight_;
  bool awaitingListing_ = false;  // a measurement waits for the model's first listing
  ThumbnailCache thumbnailCache_;  // the decoded images of the last measurement's recent files
  PanelWatchStatus status_ = PanelWatchStatus::on;
  std::unique_ptr<QTimer> changeMeasurement_;  // single shot, started by folderDidChange()
  Dispatch::Debounce changeDebounce_{changeCeiling};
  // The measurements: one in flight, one more requested, and the snapshot generation.
  Dispatch::Coalesce snapshotRefresh_{[this] { measureFolder(); }};
  bool launched_ = false;
  bool terminated_ = false;
};

}  // namespace pelago
