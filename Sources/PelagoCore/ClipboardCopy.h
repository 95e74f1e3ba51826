// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Puts one screenshot file on a clipboard as one item: its file URL, PNG and TIFF.
//
// copyToPasteboard() may be called from any thread but the GUI thread when the clipboard is a
// QtPasteboard (which then waits for the GUI thread). Calls from all threads are serialised by
// clipboardCopyLock(), held from before the file is read until after the clipboard write or the
// failure (a prepared copy read the file before, without the lock; only its write is serialised).
// Everything the call decodes and encodes is freed when it returns.
#include "Dispatch/Marks.h"
#include "PelagoCore/Clock.h"
#include "PelagoCore/Platform/Files/Files.h"
#include "PelagoCore/Platform/Clipboard/Pasteboard.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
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

// Marks the clipboard copy of one file as under way, process-wide, for as long as it (or a copy of
// it) lives: the watcher's copy queue holds one from the moment it begins to prepare a screenshot
// until the item is written or dropped. Decodes of the same file that can wait (the menu's
// thumbnails of a new screenshot) wait for it first (waitForCopyOf), so that on a machine of few
// cores they do not take the cores the copy needs while the user waits for the clipboard.
// Any thread.
class CopyUnderWay {
 public:
  explicit CopyUnderWay(std::filesystem::path url);

 private:
  Dispatch::Marks<std::filesystem::path>::Mark mark_;
};

// Returns once no CopyUnderWay of `url` lives (at once when there is none). It blocks its thread:
// call it only where nothing a copy waits for waits for the caller (a measurement on its own
// queue; never the GUI thread, which a copy waits for, nor a watcher's queues).
void waitForCopyOf(const std::filesystem::path& url);

// The clipboard item of one regular file made ahead of its copy, without the lock: the file read,
// decoded, its TIFF made and checked to read back, its PNG chosen. The watcher prepares a screenshot while it
// waits to see that the file's size is stable, so that the copy itself is only the write. The copy
// of the file is under way while the item lives.
struct PreparedCopy {
  FileEntry file;        // the file's values, read before its bytes
  Timestamp preparedAt;  // the coarse clock before those values were read
  std::vector<PasteboardRepresentation> item;
  std::int64_t byteCount = 0;
  std::optional<CopyUnderWay> underWay;
};

// How long to put off preparing `url` so that its item can be vouched for at the copy: the kernel
// stamps file times from its coarse clock, so a file changed again within the tick of its last
// change keeps its times, and unchangedSince() wants the last change before the preparation. When
// the file last changed in the current tick, the rest of that tick (never more than a few ticks);
// else, and when the file cannot be read (its preparation says why), zero. A screenshot is
// usually prepared right after it appeared, within that tick.
std::chrono::nanoseconds preparationDelay(const std::filesystem::path& url);

// Reads the file now and makes its item; an item made within the tick of the file's last change
// (preparationDelay() not waited for) is not vouched for, and its copy reads the file afresh.
// Throws what copyToPasteboard() throws before its write.
PreparedCopy prepareCopy(const std::filesystem::path& url);

// Whether `prepared` may still be written for `url`: it was made from that path, and the file is
// unchanged since (unchangedSince()).
bool holdsFor(const PreparedCopy& prepared, const std::filesystem::path& url);

// copyToPasteboard() with an item prepared earlier: the item is written when it still holds for the
// file (holdsFor()), else the file is copied afresh. Either way the
// clipboard receives what copyToPasteboard(url, pasteboard) would put there, under the same lock.
std::int64_t copyToPasteboard(const std::filesystem::path& url, Pasteboard& pasteboard, const PreparedCopy& prepared);

}  // namespace pelago
