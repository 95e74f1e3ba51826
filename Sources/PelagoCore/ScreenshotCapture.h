// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The records that leave the capture pipeline: one screenshot just copied to the clipboard, and why
// watching failed. Plain values, copied between threads.
#include "PelagoCore/Clock.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string_view>

namespace pelago {

class ScreenshotCapture {
 public:
  ScreenshotCapture(std::filesystem::path fileURL, std::int64_t byteCount, Timestamp capturedAt)
      : fileURL_(std::move(fileURL)), byteCount_(byteCount), capturedAt_(capturedAt) {}

  // The file as the folder listing returned it.
  const std::filesystem::path& fileURL() const { return fileURL_; }
  // Bytes of the file as read for the copy (not the size of the clipboard data).
  std::int64_t byteCount() const { return byteCount_; }
  // When the copy succeeded.
  Timestamp capturedAt() const { return capturedAt_; }

 private:
  std::filesystem::path fileURL_;
  std::int64_t byteCount_;
  Timestamp capturedAt_;
};

// The kind of a failure to watch, passed to every onError callback. Failures themselves travel as
// Error values; watchErrorFrom() classifies one where it leaves the pipeline.
enum class WatchError { permissionNeeded, watchError };

// The case name, as log lines show it.
std::string_view toString(WatchError error);

// The classification used at every boundary of the pipeline: permissionNeeded exactly when
// isPermission() holds.
WatchError watchErrorFrom(const std::exception& error);

}  // namespace pelago
