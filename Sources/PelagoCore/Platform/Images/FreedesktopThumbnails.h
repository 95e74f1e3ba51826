// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's shared thumbnail cache, as the freedesktop.org thumbnail standard lays it out:
// file managers and image viewers read and write the same entries, so a screenshot one of them has
// thumbnailed costs the menu no decode after a restart, and the menu's entries serve them in turn.
//
// An entry of a file is <root>/<size folder>/<MD5 of the file's URI, in hex>.png: a PNG at most
// <size> pixels on its longer side, upright, whose text keys Thumb::URI and Thumb::MTime give the
// file's URI and its modification time in whole seconds. It is valid only while both match the file
// (and Thumb::Size, the file's size in bytes, where an entry carries it). Entries are written with
// those keys, mode 0600, under a temporary name in their folder and then renamed over the old one,
// so a reader never sees half an entry; missing folders are made 0700 (existing ones are left as
// their owner set them).
//
// The cache is used only while it is the user's own: its folder, the size folders and the folder
// that holds the cache (isTrusted()). An entry in a folder someone else may write could be swapped
// under a reader, and a link planted there would lead a writer's entry anywhere.
//
// Only the two sizes the menu can use are handled: x-large and xx-large (Size). Stateless
// apart from its root: safe on any thread, and several processes may read and write at once. Every
// failure is silent and leaves the cache as it was (it is a cache; the caller decodes instead).
#include "PelagoCore/Platform/Files/Files.h"

#include <QImage>
#include <QString>

#include <filesystem>
#include <optional>

namespace pelago {

class FreedesktopThumbnails {
 public:
  enum class Size { xLarge = 512, xxLarge = 1024 };
  static constexpr Size sizes[] = {Size::xLarge, Size::xxLarge};  // smallest first

  explicit FreedesktopThumbnails(std::filesystem::path root) : root_(std::move(root)) {}

  // The user's cache: $XDG_CACHE_HOME/thumbnails when that is set to an absolute path, else
  // $HOME/.cache/thumbnails; none when neither can be had or when it is not trusted (isTrusted()).
  static std::optional<FreedesktopThumbnails> forUser();

  // Whether the cache is this user's alone: the cache folder and its size folders each missing or
  // a folder (not a symbolic link) owned by the user that neither its group nor others may write,
  // and the folder that holds the cache (links followed) missing or likewise. The standard asks
  // for mode 0700; a folder others may read is still the user's own.
  bool isTrusted() const;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path entryPath(const std::filesystem::path& file, Size size) const;

  // The valid entry of `file` (whose values `values` were read just now) at `size`; none when it is
  // missing, unreadable, larger than the size allows, corrupt, or names another file or another
  // version of this one.
  std::optional<QImage> read(const std::filesystem::path& file, const FileEntry& values, Size size) const;

  // Stores `thumbnail` (upright, at most `size` on its longer side) as the entry of `file`, whose
  // values were read before the thumbnail was decoded; `stored` is the file's own pixel size, kept in
  // the entry for other readers. False when it could not be written or the cache, once its folders
  // are made, is not trusted. Files inside the cache itself are never given entries.
  bool write(const std::filesystem::path& file, const FileEntry& values, QSize stored, Size size,
             const QImage& thumbnail) const;

 private:
  std::filesystem::path root_;
};

}  // namespace pelago
