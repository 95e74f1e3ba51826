// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Puts one screenshot file on a clipboard as one item: its file URL, PNG and TIFF.
//
// copyToPasteboard() may be called from any thread but the GUI thread when the clipboard is a
// QtPasteboard (which then waits for the GUI thread). Calls from all threads are serialised by
// clipboardCopyLock(), held from before the file is read until after the clipboard write or the
// failure (a prepared copy read the file before, without the lock; only its write is serialised).
// Everything the call decodes and encodes is freed when it returns.
#include "PelagoCore/Clock.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

namespace pelago {

// The one process-wide lock of clipboard copies (not recursive).
std::mutex& clipboardCopyLock();

// Reads the file, checks that it decodes, and replaces the clipboard's contents with one item of
// three representations, in this order: the file URL ("text/uri-list", CRLF-terminated), PNG (the
// file's own bytes when its extension is "png" in any case, else the picture encoded as PNG) and
// TIFF. Returns the number of bytes read from the file.
//
// Throws Error:
// - the file layer's error when the file cannot be read;
// - Error::cannotDecodeImage: not an image, or no TIFF of it that loads back;
// - Error::cannotCreatePNGClipboardData: a non-PNG picture that does not encode as PNG;
// - the file layer's missing-file error when the file vanished before the write;
// - Error::cannotWriteClipboard: the clipboard refused the item after it was cleared (it
//   stays empty).
// Every failure but the last leaves the clipboard untouched.
std::int64_t copyToPasteboard(const std::filesystem::path& url, Pasteboard& pasteboard);

// The clipboard item of one regular file made ahead of its copy, without the lock: the file read,
// decoded, its TIFF made and checked to read back, its PNG chosen. The watcher prepares a screenshot while it
// waits to see that the file's size is stable, so that the copy itself is only the write.
struct PreparedCopy {
  FileEntry file;        // the file's values, read before its bytes
  Timestamp preparedAt;  // the coarse clock before those values were read
  std::vector<PasteboardRepresentation> item;
  std::int64_t byteCount = 0;
};
// Reads the file once the coarse clock has moved past its last change (a few milliseconds at most
// after it appeared), so that an item prepared at once can still be vouched for at the copy. Throws
// what copyToPasteboard() throws before its write.
PreparedCopy prepareCopy(const std::filesystem::path& url);

// Whether `prepared` may still be written for `url`: it was made from that path, and the file is
// unchanged since (unchangedSince()).
bool holdsFor(const PreparedCopy& prepared, const std::filesystem::path& url);

// copyToPasteboard() with an item prepared earlier: the item is written when it still holds for the
// file (holdsFor()), else the file is copied afresh. Either way the
// clipboard receives what copyToPasteboard(url, pasteboard) would put there, under the same lock.
std::int64_t copyToPasteboard(const std::filesystem::path& url, Pasteboard& pasteboard, const PreparedCopy& prepared);

}  // namespace pelago
