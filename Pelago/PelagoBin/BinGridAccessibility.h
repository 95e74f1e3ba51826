// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What screen readers see of the Bin. GUI thread only.
//
// - The panel is a window (not a bare "client" area), named by its title.
// - The grid is a list ("Bin images") whose children are its cells, each named by its file, its
//   kind as the description, selectable, and focused while it is the grid's current item with the
//   keyboard in the grid. Qt gives its own item views an accessible table, but not an item view of
//   our own, so the grid brings this one. Child i is the cell of row i (the numbering of the grid's
//   focus and selection events, BinGrid::notifyAccessibility); a cell stands for one item, told by
//   its BinGrid::identityRole, wherever a reset of the model puts it, so a screen reader's object
//   never turns into another file; it reads its item's data when asked, and is invalid once the
//   item has left.
// - The size slider tells its value in points (it works in hundredths of a point).
namespace pelago {

// Installs the factory that makes these interfaces; once per process, idempotent.
void installBinGridAccessibility();

}  // namespace pelago
