// SPDX-License-Identifier: GPL-3.0-or-later
#include "PelagoBin/PelagoBin.h"

#include "Dispatch/Post.h"
#include "Dispatch/ThreadChecks.h"
#include "PelagoBin/BinGrid.h"
#include "PelagoBin/BinItem.h"
#include "PelagoBin/BinPanel.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Images/Images.h"
#include "PelagoPanel/ScreenshotThumbnailView.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QSlider>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace pelago {

namespace {

// Backs the panel's grid as a list model whose rows are the paths in the reference list, with
// decoded images cached beside them by path. A change to the list runs in a fixed order: note the
// selection and current item as paths, alter the list, drop images that lost their path, then
// reset the model and restore both. Decoding runs on a serial queue and its result comes back on
// the main thread, where it is checked against the list as it is by then. The grid's actions work
// on the selected paths.
const QString uriListType = QStringLiteral("text/uri-list");

}  // namespace

// Receiving a file posts its decode with weak_from_this(), which is empty unless a shared_ptr owns
// the object, so a Bin has to be created this way for thumbnails to reach it.
std::shared_ptr<PelagoBin> PelagoBin::create() { return std::shared_ptr<PelagoBin>(new PelagoBin); }

PelagoBin::PelagoBin()
    : panel_(std::make_unique<BinPanel>()),
      thumbnailQueue_(std::make_shared<Dispatch::SerialQueue>("Pelago.binThumbnails",
                                                              Dispatch::QualityOfService::utility)) {
  // The model goes in before the actions are configured: setting it gives the grid a new selection
  // model, and that is the one whose selectionChanged signal the actions must follow.
  panel_->grid().setModel(this);
  connect(&panel_->thumbnailSize(), &QSlider::valueChanged, this, &PelagoBin::changeThumbnailSize);
  configureActions();
}

void PelagoBin::configureActions() {
  BinGrid& grid = panel_->grid();
  // On the grid alone: Enter or Delete on the slider are the slider's.
  const auto make = [&](const QString& text, const QList<QKeySequence>& keys, auto perform) {
    auto* action = new QAction(text, &grid);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WidgetShortcut);
    connect(action, &QAction::triggered, this, perform);
    grid.addAction(action);
    return action;
  };
  actions_.copy = make(tr("Copy"), {QKeySequence::Copy, QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)},
                       [this] {
                         // Calling an empty std::function throws, so Copy does nothing while no
                         // handler is set.
                         if (onCopy) onCopy(selectedFiles());
                       });
  actions_.open = make(tr("Open"), {}, [this] { openers_.open(selectedFiles()); });
  actions_.showInFolder =
      make(tr("Show in Folder"), {}, [this] { openers_.showInFolder(selectedFiles()); });
  // The selection is passed as a set of its own, so it stays unchanged while the removal alters
  // the list and resets the grid.
  actions_.remove = make(tr("Remove from Bin"), {QKeySequence::Delete}, [this] { remove(selectedURLs()); });

  auto* close = new QAction(panel_.get());
  close->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence::Close});
  // Window scope lets the panel close from the slider as well as from the grid.
  close->setShortcutContext(Qt::WindowShortcut);
  connect(close, &QAction::triggered, panel_.get(), &QWidget::close);
  panel_->addAction(close);

  connect(grid.selectionModel(), &QItemSelectionModel::selectionChanged, this, &PelagoBin::updateActions);
  // Nothing is selected yet and no signal has come, so this first call is what disables the four
  // actions.
  updateActions();
}

void PelagoBin::updateActions() {
  const bool selected = panel_->grid().selectionModel()->hasSelection();
  for (QAction* action : {actions_.copy, actions_.open, actions_.showInFolder, actions_.remove}) {
    action->setEnabled(selected);
  }
}

PelagoBin::~PelagoBin() {
  // A decode that is running is not waited for.
  Dispatch::releaseSoon(thumbnailQueue_);
}

// Selection and current item are read before the list changes because both turn grid rows into
// paths: with A selected in row 0, adding B first would make row 0 mean B. A path received again
// keeps its cached image until the new decode delivers another. The decode captures the path by
// value, since it runs after this call has returned.
void PelagoBin::receive(const std::filesystem::path& url) {
  Dispatch::assertOnMain();
  const std::set<std::filesystem::path> selected = selectedURLs();
  const std::optional<std::filesystem::path> current = currentURL();
  references_.add(url);
  pruneThumbnails();
  refresh(selected, current);
  // The shorter side covers the largest square a cell draws, on the densest screen.
  const int coverPixels = static_cast<int>(std::ceil(
      BinItem::thumbnailRect({0, 0, BinPanel::maximumThumbnailSide, BinPanel::maximumThumbnailSide}).width() *
      qGuiApp->devicePixelRatio()));
  // Once the Bin is gone nobody takes the result; a decode not yet begun is skipped.
  Dispatch::postTaskAndReply(
      *thumbnailQueue_, weak_from_this(),
      [url, coverPixels] { return thumbnailImage(url, thumbnailPixelSize, coverPixels); },
      [url](PelagoBin& bin, const std::optional<QImage>& image) { bin.deliverThumbnail(url, image); });
}

// Decodes still under way need no cancelling: their paths are no longer in the list, so their
// results are dropped on delivery.
void PelagoBin::clear() {
  Dispatch::assertOnMain();
  references_.clear();
  thumbnails_.clear();
  refresh({}, std::nullopt);
}

void PelagoBin::expand(QScreen* screen, const QRect& icon, const QRect& usable) {
  Dispatch::assertOnMain();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  // A valid usable area wins over the screen's own; with no screen at all the rectangle is empty.
  const QRect available = usable.isValid() ? usable : screen != nullptr ? screen->availableGeometry() : QRect();
  panel_->showAtCorner(available, icon);
  // The grid's shortcuts have widget scope, so they respond right after opening only if the grid
  // has the focus.
  panel_->grid().setFocus(Qt::OtherFocusReason);
}

void PelagoBin::remove(const std::set<std::filesystem::path>& urls) {
  Dispatch::assertOnMain();
  const auto& present = references_.urls();
  const auto first = std::find_if(present.begin(), present.end(), [&](const auto& url) { return urls.contains(url); });
  // When no path is present the model is not reset, which leaves selection and current item
  // untouched.
  if (first == present.end()) return;
  // Taken as a number now, because the removals below invalidate the iterator. It is where the
  // keyboard lands if its file goes: removing B and C from A, B, C, D with B current gives row 1,
  // which then holds D.
  const int firstRow = static_cast<int>(first - present.begin());
  std::set<std::filesystem::path> selected = selectedURLs();
  const std::optional<std::filesystem::path> current = currentURL();
  for (const std::filesystem::path& url : urls) {
    selected.erase(url);
    references_.remove(url);
  }
  pruneThumbnails();
  refresh(selected, current, firstRow);
}

// Walks the list rather than the set, so the files come newest first and not sorted by path.
PelagoBin::Files PelagoBin::selectedFiles() const {
  const std::set<std::filesystem::path> selected = selectedURLs();
  Files files;
  for (const std::filesystem::path& url : references_.urls()) {
    if (selected.contains(url)) files.push_back(url);
  }
  return files;
}

std::optional<std::filesystem::path> PelagoBin::currentURL() const {
  const QModelIndex current = panel_->grid().currentIndex();
  if (!current.isValid() || static_cast<std::size_t>(current.row()) >= references_.urls().size()) return std::nullopt;
  return references_.urls()[static_cast<std::size_t>(current.row())];
}

// Returns paths because they still name the same files after the list has shifted, which row
// numbers do not.
std::set<std::filesystem::path> PelagoBin::selectedURLs() const {
  std::set<std::filesystem::path> selected;
  const auto& urls = references_.urls();
  for (const QModelIndex& index : panel_->grid().selectionModel()->selectedIndexes()) {
    if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < urls.size()) {
      selected.insert(urls[static_cast<std::size_t>(index.row())]);
    }
  }
  return selected;
}

void PelagoBin::refresh(const std::set<std::filesystem::path>& selectedURLs,
                        const std::optional<std::filesystem::path>& current, int fallbackCurrent) {
  BinGrid& grid = panel_->grid();
  // A model reset empties the selection without emitting selectionChanged. Clearing it first sends
  // the signal, so the actions do not stay enabled when nothing is selected afterwards.
  grid.selectionModel()->clearSelection();
  beginResetModel();
  endResetModel();
  QItemSelection selection;
  const auto& urls = references_.urls();
  for (std::size_t row = 0; row < urls.size(); ++row) {
    if (!selectedURLs.contains(urls[row])) continue;
    const QModelIndex item = index(static_cast<int>(row));
    selection.select(item, item);
  }
  // One call for all rows gives a single change signal instead of one for each row.
  grid.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  // The keyboard's place stays on its file, as the selection does.
  const auto kept = current ? std::find(urls.begin(), urls.end(), *current) : urls.end();
  int currentRow = kept != urls.end() ? static_cast<int>(kept - urls.begin()) : fallbackCurrent;
  // A fallback past the end moves to the last row: removing the current last of four files asks
  // for row 3 and gets row 2. An empty list gives -1, and no current item is set.
  if (currentRow >= static_cast<int>(urls.size())) currentRow = static_cast<int>(urls.size()) - 1;
  if (currentRow >= 0) {
    // Where the user scrolled to stays: only a move of the user's brings the current item into view.
    const bool autoScroll = grid.hasAutoScroll();
    grid.setAutoScroll(false);
    // NoUpdate moves the current item alone; the selection just restored stays as it is.
    grid.selectionModel()->setCurrentIndex(index(currentRow), QItemSelectionModel::NoUpdate);
    grid.setAutoScroll(autoScroll);
  }
  panel_->setCount(urls.size());
  panel_->empty().setVisible(urls.empty());
}

// Keeps the cache within the list's paths, so it can never hold more images than the list has
// entries. It must run after the list has changed.
void PelagoBin::pruneThumbnails() {
  std::erase_if(thumbnails_, [this](const auto& entry) { return !references_.contains(entry.first); });
}

void PelagoBin::deliverThumbnail(const std::filesystem::path& url, const std::optional<QImage>& image) {
  Dispatch::assertOnMain();
  // Pushed out or cleared meanwhile: the result is dropped, so the cache keeps its invariant.
  if (!references_.contains(url) || !image) return;
  thumbnails_[url] = *image;
  const auto& urls = references_.urls();
  // The row is looked up now, since files received or removed during the decode may have moved it.
  const int row = static_cast<int>(std::find(urls.begin(), urls.end(), url) - urls.begin());
  emit dataChanged(index(row), index(row), {Qt::DecorationRole});
}

void PelagoBin::changeThumbnailSize() {
  // The slider counts hundredths, so a value of 9650 makes square cells with a side of 96.5.
  const qreal side = panel_->thumbnailSide();
  panel_->grid().setItemSize({side, side});
}

int PelagoBin::rowCount(const QModelIndex& parent) const {
  // A valid parent is an item of this flat list, and items have no children.
  return parent.isValid() ? 0 : static_cast<int>(references_.urls().size());
}

QVariant PelagoBin::data(const QModelIndex& index, int role) const {
  // Also rejects rows beyond the list and indexes of other models, which keeps the subscript below
  // in range.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  const std::filesystem::path& url = references_.urls()[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DecorationRole: {
      const auto cached = thumbnails_.find(url);
      // An empty value stands for an image not delivered yet; the dataChanged signal on delivery
      // makes the view ask again.
      return cached != thumbnails_.end() ? QVariant(cached->second) : QVariant();
    }
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
      return toQString(url.filename());
    case Qt::AccessibleDescriptionRole:
      return ScreenshotThumbnailView::pictureKind(url);
    // The whole path tells apart files of the same name in different folders, which the file name
    // alone cannot.
    case BinGrid::identityRole:
      return toQString(url);
    default:
      return {};
  }
}

Qt::ItemFlags PelagoBin::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

// This is the format in which QMimeData::setUrls() stores the list that mimeData() builds.
QStringList PelagoBin::mimeTypes() const { return {uriListType}; }

QMimeData* PelagoBin::mimeData(const QModelIndexList& indexes) const {
  // Each file as its URL and nothing more; a file that is gone takes no part in the drag.
  QList<QUrl> urls;
  for (const QModelIndex& index : indexes) {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) continue;
    const std::filesystem::path& url = references_.urls()[static_cast<std::size_t>(index.row())];
    if (fileExists(url)) urls << fileURL(url);
  }
  // Given a null result, Qt's item views start no drag; otherwise the caller takes ownership of
  // the data.
  if (urls.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

// With copy as the only action, a finished drag is never a move, after which Qt's views would try
// to remove the dragged rows.
Qt::DropActions PelagoBin::supportedDragActions() const { return Qt::CopyAction; }

}  // namespace pelago
