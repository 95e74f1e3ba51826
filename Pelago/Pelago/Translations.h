// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's language for what Pelago shows: the menu, the Bin, tooltips and notifications. Log
// lines stay English whatever the language, since scripts read them.
namespace pelago {

// Installs the translation of Pelago's texts for the user's locale (LC_ALL, LC_MESSAGES, LANG), when
// the program carries one; English otherwise. GUI thread, after the application object exists and
// before the first window or menu is made.
void installTranslations();

}  // namespace pelago
