// SPDX-License-Identifier: GPL-3.0-or-later
#include "Pelago/PelagoApp.h"

#include "Dispatch/MainQueue.h"
#include "Dispatch/Post.h"
#include "Dispatch/ThreadChecks.h"
#include "Pelago/DesktopProgram.h"
#include "Pelago/Login/LaunchAtLogin.h"
#include "Pelago/Tray/StatusItem.h"
#include "Pelago/Tray/Tray.h"
#include "Pelago/Menu/StatusMenu.h"
#include "PelagoBin/PelagoBin.h"
#include "PelagoCore/ClipboardCopy.h"
#include "PelagoCore/Error.h"
#include "PelagoCore/Log.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/FreedesktopThumbnails.h"
#include "PelagoCore/Platform/Files/Programs.h"
#include "PelagoCore/Recognition.h"
#include "PelagoPanel/ClipboardReport.h"
#include "PelagoPanel/PelagoMenuMetricsView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidgetAction>

#include <cerrno>
#include <exception>
#include <mutex>

namespace pelago {

namespace {

PelagoApp::Services withDefaults(PelagoApp::Services services) {
  if (!services.resolveDirectory) services.resolveDirectory = [] { return screenshotDirectory(); };
  if (!services.measure) {
    services.measure = [](const std::filesystem::path& folder, MenuSnapshotOptions options) {
      const std::optional<FreedesktopThumbnails> shared = FreedesktopThumbnails::forUser();
      options.sharedThumbnails = shared ? &*shared : nullptr;
      return screenshotMenuSnapshot(folder, options);
    };
  }
  if (!services.openFolder) {
    services.openFolder = [](const std::filesystem::path& folder, std::function<void(bool)> done) {
      const std::optional<std::filesystem::path> opener = findProgram("xdg-open");
      if (!opener || !DesktopProgram{*opener, {folder.string()}}.start(done)) done(false);
    };
  }
  if (!services.bundle) services.bundle = ApplicationBundle::running();
  return services;
}

// Several files as one item of their file URLs alone (which of the pictures would it be?), as a
// file manager copies them; the files that are gone are left out.
void copyFileURLs(const std::vector<std::filesystem::path>& urls, Pasteboard& pasteboard) {
  const std::lock_guard lock(clipboardCopyLock());
  QByteArray list;
  for (const std::filesystem::path& url : urls) {
    if (fileExists(url)) list += fileURLString(url).toUtf8() + "\r\n";
  }
  if (list.isEmpty()) throw Error::file(ENOENT, urls.front().string());
  pasteboard.clearContents();
  if (!pasteboard.writeItem({{PasteboardType::fileURL, list}})) throw Error::pelago(Error::cannotWriteClipboard);
}

}  // namespace

std::shared_ptr<PelagoApp> PelagoApp::make(std::shared_ptr<SingleInstanceLock> instanceLock, Services services) {
  Dispatch::assertOnMain();
  return std::shared_ptr<PelagoApp>(new PelagoApp(std::move(instanceLock), withDefaults(std::move(services))));
}

PelagoApp::PelagoApp(std::shared_ptr<SingleInstanceLock> instanceLock, Services services)
    : services_(std::move(services)),
      directory_(standardizedPath(services_.resolveDirectory())),
      metricsQueue_(std::make_shared<Dispatch::SerialQueue>("Pelago.metrics")),
      interactionQueue_(std::make_shared<Dispatch::SerialQueue>("Pelago.interactions",
                                                                Dispatch::QualityOfService::userInitiated)),
      thumbnailWritesQueue_(
          std::make_shared<Dispatch::SerialQueue>("Pelago.thumbnailWrites", Dispatch::QualityOfService::utility)),
      menu_(std::make_unique<StatusMenu>()),
      tray_(makeTray()),
      launchAtLogin_(std::make_unique<LaunchAtLogin>(services_.loginItems, *services_.bundle)),
      metricsItem_(new QWidgetAction(menu_.get())),
      metricsView_(new PelagoMenuMetricsView),
      bin_(PelagoBin::create()),
      // A member: its descriptions arrive only while the controller exists.
      clipboardReport_(ClipboardReport::make(services_.pasteboard, [this] { renderMenu(); })),
      changeMeasurement_(std::make_unique<QTimer>()) {
  for (QAction*& item : reportItems_) item = new QAction(menu_.get());
  changeMeasurement_->setSingleShot(true);
  connect(changeMeasurement_.get(), &QTimer::timeout, this, &PelagoApp::folderChangeSettled);
  metricsItem_->setDefaultWidget(metricsView_);
  instanceLock_ = std::move(instanceLock);
}

PelagoApp::~PelagoApp() {
  Dispatch::assertOnMain();
  // Owners stop a watcher before dropping it; after a termination this does nothing.
  if (monitor_) monitor_->stop();
  Dispatch::releaseSoon(metricsQueue_);
  Dispatch::releaseSoon(interactionQueue_);
  Dispatch::releaseSoon(thumbnailWritesQueue_);
}

void PelagoApp::applicationDidFinishLaunching() {
  Dispatch::assertOnMain();
  if (launched_) return;
  launched_ = true;
  launchStatusItem();

  configureMenu();
  clipboardReport_->start();
  renderMenu();

  // Each callback only posts to the main queue, so the monitor never waits for the GUI thread.
  const auto onMainThread = [this](auto handle) {
    return Dispatch::bindPost(Dispatch::Target::main(), weak_from_this(), std::move(handle));
  };
  monitor_ = ScreenshotMonitor::make(
      services_.pasteboard, services_.resolveDirectory,
      onMainThread([](PelagoApp& controller, const std::filesystem::path& folder) { controller.watching(folder); }),
      onMainThread([](PelagoApp& controller, const ScreenshotCapture& capture) { controller.didCapture(capture); }),
      onMainThread([](PelagoApp& controller) { controller.folderDidChange(); }),
      onMainThread([](PelagoApp& controller, WatchError error) { controller.didFail(error); }));
  monitor_->listings()->subscribe(onMainThread([](PelagoApp& controller) { controller.listingDidChange(); }));
  monitor_->start();

  logLine("Pelago running");
  logLine("Waiting for screenshots...");
}

void PelagoApp::applicationWillTerminate() {
  Dispatch::assertOnMain();
  if (terminated_) return;
  terminated_ = true;
  // The termination order, in full:
  // 1. The clipboard wakes every call waiting inside it (a copy waiting for this thread, a read of
  //    another program's data) and fails all later writes: the GUI thread is about to wait for the
  //    monitor, whose watcher may be in that very copy. From here on the clipboard may be destroyed
  //    on whichever thread lets go of it last.
  // 2. The monitor stops, with its watcher.
  // 3. The lock is released.
  // 4. The owner (main) drops the controller: its queues (metrics, interactions, the clipboard report,
  //    the Bin's thumbnails) are let go of without joining, and their work in hand finishes or fails
  //    on its own, holding what it needs; nobody takes its result.
  // 5. main ends the process with _Exit, so no queue still running meets the destructors of statics.
  services_.pasteboard->beginShutdown();
  if (monitor_) monitor_->stop();
  instanceLock_->release();
}

void PelagoApp::watching(const std::filesystem::path& folder) {
  Dispatch::assertOnMain();
  // The monitor reports a folder twice when its watcher starts at once (at start-up, after a
  // restart): a measurement of that same folder already under way still tells the truth, so it is
  // shown, and the request below measures once more after it. Only another folder makes it stale.
  if (folder != directory_) {
    snapshotRefresh_.invalidate();
    menuSnapshot_.reset();
    measuredListing_.reset();
    directory_ = folder;
  }
  if (folderItem_ != nullptr) folderItem_->setToolTip(toQString(folder));
  status_ = PanelWatchStatus::on;
  refreshFolderSnapshot();
  renderMenu();
}

void PelagoApp::didCapture(const ScreenshotCapture& capture) {
  Dispatch::assertOnMain();
  bin_->receive(capture.fileURL());
  status_ = PanelWatchStatus::on;
  refreshFolderSnapshot();
  renderMenu();
}

void PelagoApp::didFail(WatchError error) {
  Dispatch::assertOnMain();
  status_ = error == WatchError::permissionNeeded ? PanelWatchStatus::permission : PanelWatchStatus::watchError;
  logLine("Pelago error: " + std::string(toString(error)));
  renderMenu();
}

void PelagoApp::refreshFolderSnapshot() {
  Dispatch::assertOnMain();
  // The model's first listing is on its way: the measurement starts once it is there
  // (listingDidChange), instead of listing the folder beside it.
  if (const auto latest = listing(); latest && !latest->complete) {
    awaitingListing_ = true;
    return;
  }
  snapshotRefresh_.request();
}

std::shared_ptr<const FolderListing> PelagoApp::listing() const {
  if (!monitor_) return nullptr;
  std::shared_ptr<const FolderListing> latest = monitor_->listings()->latest();
  return latest && latest->folder == directory_ ? latest : nullptr;
}

bool PelagoApp::newestUnchanged(const FolderListing& latest) const {
  const std::shared_ptr<const FolderListing>& basis = snapshotRefresh_.inFlight() ? listingInFlight_ : measuredListing_;
  return basis && (menuSnapshot_ || snapshotRefresh_.inFlight()) && latest.sameNewest(*basis);
}

void PelagoApp::adoptCounts(std::shared_ptr<const FolderListing> latest) {
  if (menuSnapshot_) {
    menuSnapshot_->folder.count = latest->snapshot.count;
    menuSnapshot_->folder.totalBytes = latest->snapshot.totalBytes;
    if (!snapshotRefresh_.inFlight()) measuredListing_ = std::move(latest);
  }
  renderMenu();
}

void PelagoApp::listingDidChange() {
  Dispatch::assertOnMain();
  if (terminated_) return;
  const std::shared_ptr<const FolderListing> latest = listing();
  if (latest && !latest->complete) return;
  // The first listing is there, or none will come: the measurement that waited for it starts.
  if (std::exchange(awaitingListing_, false)) {
    refreshFolderSnapshot();
    return;
  }
  // No model: the folder's events are measured as they come (folderDidChange).
  if (!latest || latest == measuredListing_) return;
  if (!menuSnapshot_ && !snapshotRefresh_.inFlight()) {
    refreshFolderSnapshot();  // the count as soon as it is known
  } else if (newestUnchanged(*latest)) {
    adoptCounts(latest);
  } else {
    scheduleMeasurement();
  }
}

void PelagoApp::measureFolder() {
  Dispatch::assertOnMain();
  // The thumbnails are made for the densest screen, wherever the menu opens.
  const double density = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
  // The measurement works on a copy of the thumbnail cache and hands the updated one back with its
  // result; only one is in flight, so no update is lost.
  struct Measured {
    std::optional<ScreenshotMenuSnapshot> snapshot;
    ThumbnailCache thumbnails;
    std::optional<WatchError> failure;
  };
  const std::int64_t generation = snapshotRefresh_.generation();
  // Each step shows at once: the count and size before the first decode, then each picture.
  auto progress = Dispatch::bindPost(Dispatch::Target::main(), weak_from_this(),
                                     [generation](PelagoApp& controller, const ScreenshotMenuSnapshot& step) {
                                       if (!controller.snapshotRefresh_.isCurrent(generation)) return;
                                       controller.menuSnapshot_ = step;
                                       controller.renderMenu();
                                     });
  // The entries for the desktop's shared thumbnail cache are written on a queue of their own, so
  // neither this result nor the next measurement waits for them; the queue is held weakly, and
  // entries not yet begun are dropped once the controller is gone.
  auto writeLater = [writes = Dispatch::Target(thumbnailWritesQueue_), weak = weak_from_this()](DeferredWork work) {
    Dispatch::postTask(writes, weak, std::move(work));
  };
  // Nobody takes the result once the controller is gone: a measurement not yet begun is skipped.
  // The watcher's model of the folder stands in for a listing once it has one.
  std::shared_ptr<const FolderListing> listed = listing();
  if (listed && !listed->complete) listed = nullptr;
  listingInFlight_ = listed;
  Dispatch::postTaskAndReply(
      *metricsQueue_, weak_from_this(),
      [folder = directory_, measure = services_.measure, thumbnails = thumbnailCache_, density,
       progress = std::move(progress), writeLater = std::move(writeLater), listed]() mutable {
        Measured measured;
        MenuSnapshotOptions options;
        options.listed = std::move(listed);
        options.cache = &thumbnails;
        options.pixelDensity = density;
        options.progress = progress;
        options.deferSharedWrites = writeLater;
        try {
          measured.snapshot = measure(folder, options);
        } catch (const std::exception& error) {
          logLine("Error measuring screenshots: " + std::string(error.what()));
          measured.failure = watchErrorFrom(error);
        }
        measured.thumbnails = std::move(thumbnails);
        return measured;
      },
      [generation, listed = listingInFlight_](PelagoApp& controller, Measured measured) {
        // The thumbnails are kept even from a stale measurement: they are reused only for the very
        // files they were decoded from.
        if (measured.snapshot) controller.thumbnailCache_ = std::move(measured.thumbnails);
        const bool shown = controller.snapshotRefresh_.isCurrent(generation) && measured.snapshot;
        if (controller.snapshotRefresh_.isCurrent(generation)) {
          if (measured.snapshot) {
            controller.menuSnapshot_ = std::move(measured.snapshot);
            controller.measuredListing_ = listed;
          }
          if (measured.failure) controller.didFail(*measured.failure);
        }
        controller.snapshotRefreshDidFinish();
        // The model published while this ran: its count, or one more measurement.
        if (shown && listed && controller.listing() != listed) controller.listingDidChange();
      });
}

void PelagoApp::folderDidChange() {
  Dispatch::assertOnMain();
  // The model tells of the changes that matter to the menu (listingDidChange), and had published
  // them before this change's news came.
  if (listing()) return;
  scheduleMeasurement();
}

void PelagoApp::scheduleMeasurement() {
  using std::chrono::milliseconds;
  changeMeasurement_->start(std::chrono::duration_cast<milliseconds>(changeDebounce_.waitFor(changeDelay)));
}

void PelagoApp::folderChangeSettled() {
  changeDebounce_.served();
  // The newest files may have changed back meanwhile, or been measured already.
  if (const auto latest = listing(); latest && latest->complete && newestUnchanged(*latest)) {
    adoptCounts(latest);
    return;
  }
  refreshFolderSnapshot();
}

void PelagoApp::snapshotRefreshDidFinish() {
  Dispatch::assertOnMain();
  renderMenu();
  snapshotRefresh_.finished();
}

void PelagoApp::copyScreenshot(const std::filesystem::path& url) {
  Dispatch::assertOnMain();
  menu_->hide();
  copyFiles({url});
}

void PelagoApp::copyFiles(const std::vector<std::filesystem::path>& urls) {
  Dispatch::assertOnMain();
  if (urls.empty()) return;
  Dispatch::postTaskAndReply(
      *interactionQueue_, weak_from_this(),
      [urls, pasteboard = services_.pasteboard] {
        const std::string name = urls.size() == 1 ? urls.front().filename().string()
                                                  : std::to_string(urls.size()) + " files";
        try {
          if (urls.size() > 1) {
            copyFileURLs(urls, *pasteboard);
            logLine("Copied: " + name);
            return true;
          }
          const std::int64_t bytes = copyToPasteboard(urls.front(), *pasteboard);
          logLine("Copied: " + name + " \u2014 " + std::to_string(bytes) + " bytes");
          return true;
        } catch (const std::exception& error) {
          logLine("Cannot copy " + name + ": " + std::string(error.what()));
          return false;
        }
      },
      [](PelagoApp& controller, bool copied) {
        // A copy changes the clipboard line; a failed one may mean the file is gone.
        if (copied) {
          controller.renderMenu();
        } else {
          controller.refreshFolderSnapshot();
        }
      });
}

void PelagoApp::expandBin() {
  Dispatch::assertOnMain();
  Dispatch::MainQueue::post(Dispatch::bindWeak(weak_from_this(), [](PelagoApp& controller) {
    // Clear of the icon and of the panels, as the menu that offered the command found them.
    controller.bin_->expand(controller.statusItemScreen(), controller.menu_->anchor(), controller.menu_->usableArea());
  }));
}

void PelagoApp::openFolder() {
  Dispatch::assertOnMain();
  // The folder of this moment: the monitor may report another one before the opener has ended.
  services_.openFolder(directory_, [folder = directory_](bool opened) {
    if (!opened) logLine("Error opening screenshot folder: " + folder.string());
  });
}

void PelagoApp::quit() { QCoreApplication::quit(); }

QScreen* PelagoApp::statusItemScreen() const {
  const QRect geometry = statusItem().geometry();
  if (geometry.isValid()) {
    if (QScreen* screen = QGuiApplication::screenAt(geometry.center())) return screen;
  }
  if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
  return QGuiApplication::primaryScreen();
}

}  // namespace pelago
