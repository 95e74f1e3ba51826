// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A screenshot through the desktop's portal (org.freedesktop.portal.Screenshot): the desktop's own
// capture and, when interactive, its own selection of a region or a window. The portal writes the
// file where its desktop keeps screenshots; the caller moves it into Pelago's folder.
//
// pelago-shot's one thread, after the QCoreApplication exists: the wait runs Qt's event loop.
#include "CaptureTools.h"
#include "ToolRun.h"

#include "PelagoCore/Result.h"

#include <chrono>
#include <filesystem>

namespace pelago::shot {

// Asks the portal for a screenshot and waits for its answer, at most `bound`, or until a stop signal
// arrives (the request is then closed). Gives the file the portal wrote, or why there is none (the
// session's fault when the portal cannot take screenshots here).
Result<std::filesystem::path, CaptureFailure> portalScreenshot(bool interactive, std::chrono::milliseconds bound,
                                                               const StopSignals& stop);

// Moves the portal's file to `target` (a hidden name in Pelago's folder), across file systems as
// well. Only a regular file of ours is moved. Fails with a POSIX Error naming the file.
Result<void> moveShot(const std::filesystem::path& file, const std::filesystem::path& target);

}  // namespace pelago::shot
