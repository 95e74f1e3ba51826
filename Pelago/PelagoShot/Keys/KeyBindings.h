// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// pelago-shot --bind-keys and --unbind-keys: the Print keys of the running desktop (GNOME, KDE
// Plasma, Xfce, sway; found by the session rule of DesktopSession.h) start pelago-shot, and back
// again.
//
// --bind-keys frees Print, Alt+Print and Shift+Print from the desktop's own screenshot tool and binds
// them to pelago-shot (a region), pelago-shot --window and pelago-shot --screen, through the
// desktop's own settings store. Every setting it changes is recorded with the value it had
// (KeyState.h) before it is written, and read back after; when a step fails, what this run changed
// is put back. Binding twice changes nothing more and keeps the first record. --unbind-keys puts each
// recorded setting back as it was, as long as it still holds what --bind-keys set (a setting the
// user changed since stays as the user left it, and the report says so). Both print what they
// changed. pelago-shot's single thread only.
namespace pelago::shot {

// Exit status: 0 done, 1 failed (nothing left changed), 2 a desktop whose keys it does not know, or
// whose settings programs are missing.
int bindKeys();
int unbindKeys();

}  // namespace pelago::shot
