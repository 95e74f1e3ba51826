// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Bin: the last captured screenshots (BinReferences::capacity of them), newest first, in a
// floating panel from which the user selects them and drags the files into other applications.
//
// Ownership and threads
// - Made by create() and owned by std::shared_ptr (the application controller holds it); it owns its
//   panel and its thumbnail queue. Every member is for the GUI thread only (the entry points check
//   it in debug builds).
// - receive() queues one thumbnail job on "Pelago.binThumbnails" (utility priority). The job sees
//   only its file: it decodes the file upright at thumbnailPixelSize pixels at most and replies to
//   the main queue (Dispatch::postTaskAndReply), where the Bin, if it still exists, stores it only if
//   the file is still in the Bin. Jobs are never cancelled; late results are dropped there.
// - Destruction does not wait for a decode that is running: the queue's last reference goes to a
//   final job, so its thread ends by itself once that decode is done (its result is dropped).
//
// Cache invariant, on the GUI thread: every key of thumbnails() is in references().urls(); every
// change to the references prunes the cache in the same call, so it never holds more than
// BinReferences::capacity images.
//
// The Bin is also the grid's model: one row per file (the newest first), its thumbnail as the
// decoration (none while it is decoding or when it failed), its file name as the accessible text and
// the tooltip, and, for a drag, the file URLs of those selected files that still exist (nothing
// else, copy only).
//
// Actions on the selected files, in the grid's context menu and on its keys: "Copy" (Ctrl+C, Enter:
// onCopy), "Open", "Show in Folder" (BinOpeners) and "Remove from Bin" (Delete: out of the Bin, not
// off the disk); each is enabled while something is selected. Ctrl+W closes the panel.
#include "Dispatch/SerialQueue.h"
#include "PelagoBin/BinOpeners.h"
#include "PelagoBin/BinReferences.h"

#include <QAbstractListModel>
#include <QImage>
#include <QRect>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QAction;
class QScreen;

namespace pelago {

class BinPanel;

class PelagoBin : public QAbstractListModel, public std::enable_shared_from_this<PelagoBin> {
  Q_OBJECT

 public:
  // A thumbnail's longer side, unless its shorter side must grow to cover the cell's square
  // (thumbnailSize()).
  static constexpr int thumbnailPixelSize = 220;

  static std::shared_ptr<PelagoBin> create();
  ~PelagoBin() override;

  // A new capture: the file goes first (moved there if it is already in the Bin), the oldest beyond
  // BinReferences::capacity leave, the selection stays on the same files, and its thumbnail is
  // decoded anew.
  void receive(const std::filesystem::path& url);

  // Shows the panel with its top right corner BinPanel::screenMargin points from the top and right
  // edges of `screen`'s available area (the primary screen's when none is given; `usable` instead when
  // valid, as the caller learnt it where the screen tells no panels), clear of the tray icon at `icon`
  // (global coordinates; invalid when unknown), activates it and gives the grid the keyboard focus.
  // Also when the panel is already open elsewhere; its size stays.
  void expand(QScreen* screen, const QRect& icon = QRect(), const QRect& usable = QRect());

  using Files = std::vector<std::filesystem::path>;
  // Called with the selected files, newest first, when the user copies them. Set by the owner.
  std::function<void(const Files&)> onCopy;
  // Replaces how files are opened and shown in their folder (tests observe instead).
  void setOpeners(BinOpeners openers) { openers_ = std::move(openers); }

  // The selected files, in the grid's order (newest first).
  Files selectedFiles() const;
  // Takes `urls` out of the Bin (the files stay on disk); the other files stay selected, and the
  // grid's current item is the one that took the place of the first removed.
  void remove(const std::set<std::filesystem::path>& urls);

  // The actions on the selection, in the order of the context menu.
  struct Actions {
    QAction* copy;
    QAction* open;
    QAction* showInFolder;
    QAction* remove;
  };
  const Actions& actions() const { return actions_; }

  const BinReferences& references() const { return references_; }
  const std::map<std::filesystem::path, QImage>& thumbnails() const { return thumbnails_; }
  BinPanel& panel() const { return *panel_; }
  Dispatch::SerialQueue& thumbnailQueue() const { return *thumbnailQueue_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override;

 public slots:
  // Empties the Bin (the "Clear Bin" command). Jobs still queued are not cancelled.
  void clear();

 private:
  PelagoBin();

  void configureActions();
  void updateActions();
  std::set<std::filesystem::path> selectedURLs() const;
  std::optional<std::filesystem::path> currentURL() const;
  // Reloads the grid and selects the rows of `selectedURLs`; the current item (the keyboard's
  // place) is `current`'s row, or row `fallbackCurrent` (the last one at most) when that file has
  // left, or none. Updates the count and the empty text.
  void refresh(const std::set<std::filesystem::path>& selectedURLs, const std::optional<std::filesystem::path>& current,
               int fallbackCurrent = -1);
  void pruneThumbnails();
  void deliverThumbnail(const std::filesystem::path& url, const std::optional<QImage>& image);
  void changeThumbnailSize();

  BinReferences references_;
  std::unique_ptr<BinPanel> panel_;
  std::shared_ptr<Dispatch::SerialQueue> thumbnailQueue_;
  std::map<std::filesystem::path, QImage> thumbnails_;
  BinOpeners openers_ = BinOpeners::desktop();
  Actions actions_{};
};

}  // namespace pelago
